// SPDX-License-Identifier: MIT
#include "platform/linux/autostart/DesktopEntry.h"

#include "platform/RegularFile.h"

#include <QStringDecoder>

namespace platform::linux_impl {
namespace {

const QString kDesktopEntryGroup = QStringLiteral("Desktop Entry");

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n');
}

// The white space that GLib's key file reader strips: ASCII only. A no-break
// space next to a key is part of the key for GLib, and so it is here.
bool isAsciiSpace(QChar c)
{
    return c == QLatin1Char(' ') || (c >= QLatin1Char('\t') && c <= QLatin1Char('\r'));
}

// One line of a desktop entry, as GLib's key file reader takes it.
struct Line {
    enum Kind { Comment, Group, Entry, Invalid } kind = Invalid;
    QString name; // of the group, or the key
    QString value;
};

Line readLine(QStringView line)
{
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    while (!line.isEmpty() && (line.front() == QLatin1Char(' ') || line.front() == QLatin1Char('\t')))
        line = line.sliced(1);
    if (line.isEmpty() || line.front() == QLatin1Char('#'))
        return {Line::Comment, {}, {}};

    // A group header. GLib allows only spaces and tabs after the "]"; other
    // white space around a header is read too, since writing Hidden=true
    // rewrites the header without it.
    const QStringView header = line.trimmed();
    if (header.startsWith(QLatin1Char('['))) {
        const qsizetype close = header.indexOf(QLatin1Char(']'));
        if (close == header.size() - 1 && close > 1)
            return {Line::Group, header.sliced(1, close - 1).toString(), {}};
        return {};
    }

    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals < 0)
        return {};
    QStringView key = line.first(equals);
    while (!key.isEmpty() && isAsciiSpace(key.back()))
        key.chop(1);
    if (key.isEmpty())
        return {};
    QStringView value = line.sliced(equals + 1);
    while (!value.isEmpty() && isAsciiSpace(value.front()))
        value = value.sliced(1);
    return {Line::Entry, key.toString(), value.toString()};
}

} // namespace

std::optional<DesktopEntry> DesktopEntry::fromFile(const QString &path)
{
    // An entry may be a link, as into /usr/share/applications.
    const auto data = RegularFile::read(path, kMaximumFileSize, RegularFile::Links::Follow);
    if (!data)
        return std::nullopt;
    return fromData(*data);
}

std::optional<DesktopEntry> DesktopEntry::fromData(const QByteArray &data)
{
    // The decoder drops a byte-order mark at the start, which GLib would refuse;
    // the file is still read as the user's entry, and rewriting it drops the mark.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(data);
    if (decoder.hasError() || text.contains(QChar(0)))
        return std::nullopt;

    DesktopEntry entry(text);
    std::optional<QString> group;
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        const Line read = readLine(line);
        switch (read.kind) {
        case Line::Comment:
            break;
        case Line::Invalid:
            return std::nullopt;
        case Line::Group:
            if (!group && read.name != kDesktopEntryGroup)
                return std::nullopt;
            group = read.name;
            break;
        case Line::Entry:
            if (!group)
                return std::nullopt;
            if (*group == kDesktopEntryGroup)
                entry.m_values.insert(read.name, read.value);
            break;
        }
    }
    if (!group)
        return std::nullopt;
    return entry;
}

std::optional<QString> DesktopEntry::rawValue(const QString &key) const
{
    const auto found = m_values.constFind(key);
    if (found == m_values.cend())
        return std::nullopt;
    return *found;
}

std::optional<QString> DesktopEntry::stringValue(const QString &key) const
{
    const auto raw = rawValue(key);
    if (!raw)
        return std::nullopt;
    return unescapeString(*raw);
}

bool DesktopEntry::booleanValue(const QString &key, bool fallback) const
{
    const auto raw = rawValue(key);
    if (!raw)
        return fallback;
    // As GLib reads a boolean: spaces after it count for nothing, but only ASCII ones.
    QStringView value(*raw);
    while (!value.isEmpty() && isAsciiSpace(value.back()))
        value.chop(1);
    if (value == QLatin1String("true") || value == QLatin1String("1"))
        return true;
    if (value == QLatin1String("false") || value == QLatin1String("0"))
        return false;
    return fallback;
}

QStringList DesktopEntry::listValue(const QString &key) const
{
    const auto raw = rawValue(key);
    if (!raw)
        return {};
    QStringList elements;
    QString element;
    auto finish = [&] {
        if (const auto value = unescapeString(element); value && !value->isEmpty())
            elements.append(*value);
        element.clear();
    };
    for (qsizetype i = 0; i < raw->size(); ++i) {
        const QChar c = raw->at(i);
        if (c == QLatin1Char('\\') && i + 1 < raw->size()) {
            if (raw->at(i + 1) == QLatin1Char(';'))
                element.append(QLatin1Char(';'));
            else
                element.append(c).append(raw->at(i + 1));
            ++i;
        } else if (c == QLatin1Char(';')) {
            finish();
        } else {
            element.append(c);
        }
    }
    finish();
    return elements;
}

QByteArray DesktopEntry::dataWithHiddenTrue() const
{
    // Lines are told apart exactly as fromData tells them apart, so that what is
    // written here is what the reader, and GLib, then read.
    QStringList lines;
    bool inEntryGroup = false;
    bool written = false;
    for (const QStringView line : QStringView(m_text).split(QLatin1Char('\n'))) {
        const Line read = readLine(line);
        const QString lineEnd = line.endsWith(QLatin1Char('\r')) ? QStringLiteral("\r") : QString();
        if (read.kind == Line::Group) {
            inEntryGroup = read.name == kDesktopEntryGroup;
            if (inEntryGroup && !written) {
                // The header as GLib wants it: no other space around it.
                lines.append(QStringLiteral("[Desktop Entry]") + lineEnd);
                lines.append(QStringLiteral("Hidden=true") + lineEnd);
                written = true;
                continue;
            }
        } else if (read.kind == Line::Entry && inEntryGroup && read.name == QLatin1String("Hidden")) {
            continue;
        }
        lines.append(line.toString());
    }
    return lines.join(QLatin1Char('\n')).toUtf8();
}

std::optional<QString> DesktopEntry::execValueForProgram(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : path) {
        // "=" is refused with the control characters: no reader of Exec may
        // take any part of the path for something other than the program.
        if (c == QLatin1Char('=') || c.category() == QChar::Other_Control)
            return std::nullopt;
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted.append(QLatin1Char('\\'));
        quoted.append(c);
    }
    quoted.append(QLatin1Char('"'));
    // The string escapes come on top of the quoting, and "%" is a field code.
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    quoted.replace(QLatin1String("%"), QLatin1String("%%"));
    return quoted;
}

std::optional<QStringList> DesktopEntry::execArguments(const QString &exec)
{
    // The quoting of the Desktop Entry rules, read the way the shell-like
    // parsers of the desktops read it: single quotes and backslashes outside
    // quotes are taken too.
    QStringList words;
    qsizetype i = 0;
    const qsizetype size = exec.size();
    for (;;) {
        while (i < size && isBlank(exec.at(i)))
            ++i;
        if (i >= size)
            return words;
        QString word;
        while (i < size && !isBlank(exec.at(i))) {
            const QChar c = exec.at(i);
            if (c == QLatin1Char('"')) {
                ++i;
                for (;;) {
                    if (i >= size)
                        return std::nullopt;
                    const QChar inside = exec.at(i);
                    if (inside == QLatin1Char('"')) {
                        ++i;
                        break;
                    }
                    if (inside == QLatin1Char('\\') && i + 1 < size
                        && QStringLiteral("\"`$\\\n").contains(exec.at(i + 1))) {
                        word.append(exec.at(i + 1));
                        i += 2;
                        continue;
                    }
                    word.append(inside);
                    ++i;
                }
            } else if (c == QLatin1Char('\'')) {
                const qsizetype end = exec.indexOf(QLatin1Char('\''), i + 1);
                if (end < 0)
                    return std::nullopt;
                word.append(QStringView(exec).mid(i + 1, end - i - 1));
                i = end + 1;
            } else if (c == QLatin1Char('\\')) {
                if (i + 1 >= size)
                    return std::nullopt;
                word.append(exec.at(i + 1));
                i += 2;
            } else {
                word.append(c);
                ++i;
            }
        }
        words.append(word);
    }
}

std::optional<QString> DesktopEntry::programOfExec(const QString &exec)
{
    const auto words = execArguments(exec);
    if (!words || words->isEmpty())
        return std::nullopt;
    const QString &word = words->constFirst();
    QString program;
    for (qsizetype j = 0; j < word.size(); ++j) {
        if (word.at(j) != QLatin1Char('%')) {
            program.append(word.at(j));
        } else if (j + 1 < word.size() && word.at(j + 1) == QLatin1Char('%')) {
            program.append(QLatin1Char('%'));
            ++j;
        } else {
            return std::nullopt;
        }
    }
    if (program.isEmpty())
        return std::nullopt;
    return program;
}

std::optional<QString> DesktopEntry::unescapeString(const QString &raw)
{
    QString value;
    value.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c != QLatin1Char('\\')) {
            value.append(c);
            continue;
        }
        if (++i >= raw.size())
            return std::nullopt;
        switch (raw.at(i).unicode()) {
        case 's':
            value.append(QLatin1Char(' '));
            break;
        case 'n':
            value.append(QLatin1Char('\n'));
            break;
        case 't':
            value.append(QLatin1Char('\t'));
            break;
        case 'r':
            value.append(QLatin1Char('\r'));
            break;
        case '\\':
            value.append(QLatin1Char('\\'));
            break;
        default:
            return std::nullopt;
        }
    }
    return value;
}

} // namespace platform::linux_impl
