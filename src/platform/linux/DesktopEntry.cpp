// SPDX-License-Identifier: MIT
#include "platform/linux/DesktopEntry.h"

#include <QFile>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::linux_impl {
namespace {

// Parses a desktop entry file into key and value pairs, and builds and takes apart the value of
// its Exec key. fromFile reads a bounded regular file and hands the bytes to fromData, which
// refuses the whole text at the first malformed line. The entry keeps the original bytes beside
// the parsed values: the value readers use the values, while dataWithHiddenTrue edits the bytes.
// An Exec value carries three layers, put on by execValueForProgram; stringValue removes the
// string escapes, execArguments the quoting and programOfExec the doubled percent signs, in that
// order.
const QString kDesktopEntryGroup = QStringLiteral("Desktop Entry");

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n');
}

// Reads at most limit + 1 bytes, so that a caller sees a file that is too large.
std::optional<QByteArray> readRegularFile(const QString &path, qint64 limit)
{
    // Opened by hand: O_NONBLOCK keeps a FIFO named *.desktop from blocking the
    // caller in open(), which QFile would do.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat status { };
    // The check is made on the open descriptor, so it concerns the same file that is read below
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > limit) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray data;
    char buffer[8192];
    while (data.size() <= limit) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal that arrives before any data makes read() fail with EINTR; the read is repeated
        // rather than counted as an error.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        data.append(buffer, got);
    }
    ::close(fd);
    // Catches a file that grew after fstat(), or one whose st_size does not tell its length, as in
    // procfs. A file of exactly limit bytes is accepted.
    if (data.size() > limit)
        return std::nullopt;
    return data;
}

} // namespace

std::optional<DesktopEntry> DesktopEntry::fromFile(const QString &path)
{
    const auto data = readRegularFile(path, kMaximumFileSize);
    if (!data)
        return std::nullopt;
    return fromData(*data);
}

// Accepts only valid UTF-8 without NUL characters. Repeated "Desktop Entry" groups are merged, and
// a key given twice keeps the later value. Other groups must have the same line syntax, but their
// values are not kept.
std::optional<DesktopEntry> DesktopEntry::fromData(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(data);
    if (decoder.hasError() || text.contains(QChar(0)))
        return std::nullopt;

    DesktopEntry entry(data);
    // Unset until the first header, which an empty string could not express, since "[]" is a
    // header with an empty name.
    std::optional<QString> group;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
            const QString name = trimmed.mid(1, trimmed.size() - 2).toString();
            // Only the first header must be "Desktop Entry"; later ones may have any name.
            // Comments and blank lines may stand before it, but a key may not.
            if (!group && name != kDesktopEntryGroup)
                return std::nullopt;
            group = name;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!group || equals < 0)
            return std::nullopt;
        // The key is everything before the first "=", so "Name[de]=Lampe" is stored under
        // "Name[de]", apart from "Name". Further "=" signs belong to the value.
        const QString key = line.left(equals).trimmed().toString();
        if (key.isEmpty())
            return std::nullopt;
        QStringView value = line.mid(equals + 1);
        // Only blanks after the "=" are dropped; trailing ones stay part of the value.
        while (!value.isEmpty() && (value.front() == QLatin1Char(' ') || value.front() == QLatin1Char('\t')))
            value = value.mid(1);
        if (*group == kDesktopEntryGroup)
            entry.m_values.insert(key, value.toString());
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

// None means either that the key is missing or that its value holds a broken escape.
std::optional<QString> DesktopEntry::stringValue(const QString &key) const
{
    const auto raw = rawValue(key);
    if (!raw)
        return std::nullopt;
    return unescapeString(*raw);
}

// The comparison is case-sensitive, so "True" gives the fallback, just as a missing key does.
bool DesktopEntry::booleanValue(const QString &key, bool fallback) const
{
    const auto raw = rawValue(key);
    if (!raw)
        return fallback;
    const QString value = raw->trimmed();
    if (value == QLatin1String("true") || value == QLatin1String("1"))
        return true;
    if (value == QLatin1String("false") || value == QLatin1String("0"))
        return false;
    return fallback;
}

// Splits at unescaped semicolons: "a\;b;c;" gives "a;b" and "c", the empty piece after the last
// semicolon being dropped. An element with a broken escape is left out while the others are kept.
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
            // "\;" is resolved here because unescapeString refuses it. Other escapes are copied as
            // a pair and both characters skipped, so in "a\\;b" the second backslash cannot escape
            // the semicolon, and the result is "a\" and "b".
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

// Works on the original bytes, so comments, order, other groups and unknown keys survive. Earlier
// Hidden lines of the entry group are dropped, and the new one goes directly under the first entry
// header, once even if that group is repeated.
QByteArray DesktopEntry::dataWithHiddenTrue() const
{
    QList<QByteArray> lines;
    bool inEntryGroup = false;
    bool written = false;
    for (const QByteArray &line : m_data.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[') && trimmed.endsWith(']')) {
            inEntryGroup = trimmed == "[Desktop Entry]";
            lines.append(line);
            if (inEntryGroup && !written) {
                lines.append(QByteArrayLiteral("Hidden=true"));
                written = true;
            }
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // The whole key is compared, so a key such as "Hidden[de]" or "NotHidden" stays.
        if (inEntryGroup && !trimmed.startsWith('#') && equals > 0 && line.left(equals).trimmed() == "Hidden")
            continue;
        lines.append(line);
    }
    return lines.join('\n');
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
        // These four characters keep a special meaning inside double quotes, so each gets a
        // backslash, the backslash itself included.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted.append(QLatin1Char('\\'));
        quoted.append(c);
    }
    quoted.append(QLatin1Char('"'));
    // The string escapes come on top of the quoting, and "%" is a field code.
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    // For the path /opt/a$b% the quoting gives "/opt/a\$b%", the string escapes "/opt/a\\$b%" and
    // this step "/opt/a\\$b%%". The backslashes must be doubled after the quoting, since those it
    // adds need escaping too.
    quoted.replace(QLatin1String("%"), QLatin1String("%%"));
    return quoted;
}

// Undoes the quoting only, so a raw value must have its string escapes removed first. Blank text
// gives an empty list; an unclosed quote or a backslash at the very end gives none.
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
        // Quoted and plain pieces that touch form one word: a"b c"d becomes "ab cd". An empty pair
        // of quotes still yields an empty word.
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
                    // Inside double quotes a backslash escapes only these characters; before
                    // another one it is kept, so "a\b" in quotes stays a\b.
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

// Only the first word is examined; field codes in later arguments do not matter.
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
            // A single "%" starts a field code, such as "%f", or ends the word. Neither names a
            // fixed program, so there is no answer; "100%%" in contrast reads as "100%".
            return std::nullopt;
        }
    }
    if (program.isEmpty())
        return std::nullopt;
    return program;
}

// An unknown escape or a lone backslash at the end fails the whole string rather than being passed
// through.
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
