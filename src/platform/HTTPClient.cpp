// SPDX-License-Identifier: MIT
#include "platform/HTTPClient.h"

#include "SLBuildConfig.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QSysInfo>

#include <algorithm>
#include <limits>

namespace platform {

// Builds requests against one base URL, hands them to an HTTPTransport, and reads the dates and
// waits found in response headers. HTTPClient computes its default headers once and copies them
// into each request; makeConditional may then add validators, and a JSONRequestOperation holds the
// request with its two callbacks until start passes them on. Neither class owns the transport, so
// it must outlive both.
void HTTPRequest::makeConditional(const QByteArray &entityTag, const QByteArray &lastModified)
{
    if (!entityTag.isEmpty())
        headers.append({"If-None-Match", entityTag});
    if (!lastModified.isEmpty())
        headers.append({"If-Modified-Since", lastModified});
}

bool HTTPRequest::isConditional() const
{
    // HTTP field names are case-insensitive, so a header added elsewhere as "if-none-match" counts
    // too.
    return std::any_of(headers.cbegin(), headers.cend(), [](const auto &header) {
        return header.first.compare("If-None-Match", Qt::CaseInsensitive) == 0
            || header.first.compare("If-Modified-Since", Qt::CaseInsensitive) == 0;
    });
}

std::optional<QDateTime> httpDate(const QByteArray &text)
{
    // Each form opens with the weekday, which says nothing the date does not (RFC 850's
    // two-digit year would make Qt check it against the wrong century). asctime pads the
    // day of the month with a space: "Sun Nov  6 08:49:37 1994".
    const QString plain = QString::fromLatin1(text).simplified();
    // The double space is already folded, so the asctime example is cut to "Nov 6 08:49:37 1994",
    // which the third format reads.
    const qsizetype weekdayEnd = plain.indexOf(QLatin1Char(' '));
    if (weekdayEnd < 0)
        return std::nullopt;
    const QString date = plain.mid(weekdayEnd + 1);
    // HTTP dates use English month names whatever the user's locale is.
    const QLocale c = QLocale::c();
    for (const char *format :
        {"dd MMM yyyy hh:mm:ss 'GMT'", "dd-MMM-yy hh:mm:ss 'GMT'", "MMM d hh:mm:ss yyyy"}) {
        const QDateTime read = c.toDateTime(date, QLatin1String(format));
        if (!read.isValid())
            continue;
        // RFC 850's two-digit year reads as 19xx; no answer comes from before 1970.
        const QDate day = read.date().year() < 1970 ? read.date().addYears(100) : read.date();
        // The quoted 'GMT' is matched as plain text and sets no zone, so the date and time are put
        // together again as UTC. A year "94" stays 1994, while "30" reads as 1930 and becomes
        // 2030.
        return QDateTime(day, read.time(), Qt::UTC);
    }
    return std::nullopt;
}

std::optional<std::chrono::seconds> retryAfterDelay(
    const QByteArray &retryAfter, const QByteArray &responseDate, const QDateTime &now)
{
    const QByteArray value = retryAfter.trimmed();
    if (value.isEmpty())
        return std::nullopt;
    // Digits only: "-5" or "1.5" falls through to the date reader and ends as no value.
    if (std::all_of(value.cbegin(), value.cend(), [](char c) { return c >= '0' && c <= '9'; })) {
        bool read = false;
        // toLongLong returns 0 on overflow, so without the flag a huge number would mean no wait
        // at all.
        const qlonglong seconds = value.toLongLong(&read);
        // More digits than a 64-bit number holds still mean a very long wait.
        return std::chrono::seconds(read ? seconds : std::numeric_limits<qlonglong>::max());
    }
    const std::optional<QDateTime> until = httpDate(value);
    if (!until)
        return std::nullopt;
    // The server's own clock, when it says what it is, keeps a wrong clock here out of the wait.
    const std::optional<QDateTime> serverNow = httpDate(responseDate);
    // With a Date of 08:49:37 and a Retry-After of 08:50:37 the wait is 60 seconds, even if the
    // clock here is an hour off.
    const qint64 seconds = (serverNow ? *serverNow : now).secsTo(*until);
    return std::chrono::seconds(std::max<qint64>(seconds, 0));
}

JSONRequestOperation::JSONRequestOperation(
    HTTPTransport &transport, HTTPRequest request, JSONSuccess success, JSONFailure failure)
    : m_transport(transport),
      m_request(std::move(request)),
      m_success(std::move(success)),
      m_failure(std::move(failure))
{
}

void JSONRequestOperation::start()
{
    // The callbacks are copied, not moved, so the operation still holds its own afterwards.
    m_transport.startJSONRequest(m_request, m_success, m_failure);
}

HTTPClient::HTTPClient(HTTPTransport &transport, const QUrl &baseURL)
    : m_transport(transport), m_baseURL(baseURL)
{
    const QString path = m_baseURL.path();
    // Without the final slash, resolving "items" against "/api" would replace the last segment and
    // give "/items" instead of "/api/items".
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
        m_baseURL.setPath(path + QLatin1Char('/'));
    m_defaultHeaders = {{"Accept-Language", acceptLanguage()}, {"User-Agent", userAgent()}};
}

HTTPRequest HTTPClient::requestWithMethod(const QByteArray &method, const QString &path) const
{
    // A path that starts with "/" drops the base URL's own path, and a full URL replaces the base
    // altogether.
    return HTTPRequest {method, m_baseURL.resolved(QUrl(path)), m_defaultHeaders};
}

JSONRequestOperation HTTPClient::JSONRequestOperationWithRequest(
    const HTTPRequest &request, JSONSuccess success, JSONFailure failure) const
{
    return JSONRequestOperation(m_transport, request, std::move(success), std::move(failure));
}

QStringList HTTPClient::preferredLanguages()
{
    QStringList languages;
    for (const QString &language : QLocale().uiLanguages()) {
        if (language == QLatin1String("C") || language == QLatin1String("POSIX"))
            continue;
        if (!languages.contains(language))
            languages.append(language);
    }
    // Keeps the Accept-Language value from starting with a bare comma when only C or POSIX was
    // found.
    if (languages.isEmpty())
        languages.append(QStringLiteral("en"));
    return languages;
}

QByteArray HTTPClient::acceptLanguage()
{
    return QStringLiteral("%1, en-us;q=0.8").arg(preferredLanguages().join(QLatin1String(", "))).toUtf8();
}

QByteArray HTTPClient::userAgent()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (name.isEmpty())
        name = QCoreApplication::applicationName();
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral(SKYLAMP_VERSION);
    // The three-argument arg() fills all places in one pass, so a "%1" inside a name is not
    // replaced again.
    return QStringLiteral("%1/%2 (Linux; %3)").arg(name, version, QSysInfo::prettyProductName()).toUtf8();
}

} // namespace platform
