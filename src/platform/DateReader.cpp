// SPDX-License-Identifier: MIT
#include "platform/DateReader.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>

namespace platform {
namespace {

// Zone names that RFC 2822 still lets a reader accept (obsolete syntax, section 4.3).
std::optional<int> namedZoneOffsetMinutes(const QString &zone)
{
    static const QHash<QString, int> offsets {
        {QStringLiteral("UT"), 0},
        {QStringLiteral("UTC"), 0},
        {QStringLiteral("GMT"), 0},
        {QStringLiteral("Z"), 0},
        {QStringLiteral("EST"), -5 * 60},
        {QStringLiteral("EDT"), -4 * 60},
        {QStringLiteral("CST"), -6 * 60},
        {QStringLiteral("CDT"), -5 * 60},
        {QStringLiteral("MST"), -7 * 60},
        {QStringLiteral("MDT"), -6 * 60},
        {QStringLiteral("PST"), -8 * 60},
        {QStringLiteral("PDT"), -7 * 60},
    };
    const auto found = offsets.constFind(zone.toUpper());
    if (found == offsets.cend())
        return std::nullopt;
    return *found;
}

std::optional<QDateTime> readISO8601(const QString &text)
{
    // Qt reads the extended form with Z, offsets and fractions; it wants a "T"
    // and an upper-case zone letter, and no space before the zone.
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})(?:[Tt "
                       "]+(\\d{2}:\\d{2}(?::\\d{2}(?:[.,]\\d+)?)?)\\s*([Zz]|[+-]\\d{2}(?::?\\d{2})?)?)?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    QString normal = match.captured(1);
    if (match.hasCaptured(2)) {
        normal += QLatin1Char('T') + match.captured(2);
        normal += match.captured(3).toUpper();
    }
    const QDateTime date = QDateTime::fromString(normal, Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<QDateTime> readRFC2822(const QString &text)
{
    // Qt's own reader insists on a matching weekday and a numeric zone; mail and
    // feeds often carry neither.
    static const QRegularExpression form(
        QStringLiteral(
            "^(?:(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun)[a-z]*\\s*,?\\s*)?"
            "(\\d{1,2})[\\s-]+(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)[a-z]*[\\s-]+(\\d{2,4})"
            "\\s+(\\d{1,2}):(\\d{2})(?::(\\d{2}))?"
            "(?:\\s*([+-]\\d{4}|[A-Za-z]{1,3}))?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    static const QStringList months {QStringLiteral("jan"), QStringLiteral("feb"), QStringLiteral("mar"),
        QStringLiteral("apr"), QStringLiteral("may"), QStringLiteral("jun"), QStringLiteral("jul"),
        QStringLiteral("aug"), QStringLiteral("sep"), QStringLiteral("oct"), QStringLiteral("nov"),
        QStringLiteral("dec")};
    const int month = int(months.indexOf(match.captured(2).toLower())) + 1;
    int year = match.captured(3).toInt();
    // RFC 2822 4.3: two digits below 50 are 20xx, others 19xx; three digits add 1900.
    if (match.captured(3).size() == 2)
        year += year < 50 ? 2000 : 1900;
    else if (match.captured(3).size() == 3)
        year += 1900;
    const QDate date(year, month, match.captured(1).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;

    const QString zone = match.captured(7);
    if (zone.isEmpty())
        return QDateTime(date, time);
    int offsetMinutes = 0;
    if (zone.front() == QLatin1Char('+') || zone.front() == QLatin1Char('-')) {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(3, 2).toInt();
        if (minutes > 59)
            return std::nullopt;
        offsetMinutes = (zone.front() == QLatin1Char('-') ? -1 : 1) * (hours * 60 + minutes);
    } else if (const auto named = namedZoneOffsetMinutes(zone)) {
        offsetMinutes = *named;
    } else if (zone.size() == 1) {
        // Military zone letters are too often wrong to trust; RFC 2822 reads them as -0000.
        offsetMinutes = 0;
    } else {
        return std::nullopt;
    }
    const QTimeZone offset(offsetMinutes * 60);
    if (!offset.isValid())
        return std::nullopt;
    return QDateTime(date, time, offset);
}

} // namespace

std::optional<QDateTime> DateReader::dateWithNaturalLanguageString(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    auto date = readISO8601(trimmed);
    if (!date)
        date = readRFC2822(trimmed);
    // A local time that the clock skips, in a daylight-saving gap, makes an
    // invalid date: that is no date either.
    if (!date || !date->isValid())
        return std::nullopt;
    return date;
}

} // namespace platform
