// SPDX-License-Identifier: MIT
#include "platform/linux/autostart/DesktopEntry.h"

#include "platform/RegularFile.h"

#include <QStringDecoder>

namespace platform::linux_impl {
namespace {

const QString kDesktopEntryGroup = QStringLiteral("Desktop Entry");

// The white space that GLib's key file reader strips (g_ascii_isspace): ASCII
// only, and without the vertical tab. A no-break space or a vertical tab next
// to a key is part of the key for GLib, and so it is here.
bool isGLibSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
        || c == QLatin1Char('\f');
}

// One line of a desktop entry, as GLib's key file reader takes it.
struct Line {
    enum Kind { Comment, Group, Entry, Invalid } kind = Invalid;
    QString name; // of the group, or the key
    QString value;
};

// The lines of a file as GLib splits them: at LF alone, each without the one CR
// that may stand before its LF. A last line without an LF keeps its CR, as GLib keeps it.
struct RawLine {
    QStringView text; // without the line end
    QStringView end; // "\n", "\r\n", or empty for a last line without an LF
};

QList<RawLine> splitLines(QStringView text)
{
    QList<RawLine> lines;
    qsizetype begin = 0;
    for (;;) {
        const qsizetype feed = text.indexOf(QLatin1Char('\n'), begin);
        if (feed < 0) {
            lines.append({text.sliced(begin), {}});
            return lines;
        }
        qsizetype contentEnd = feed;
        if (contentEnd > begin && text.at(contentEnd - 1) == QLatin1Char('\r'))
            --contentEnd;
        lines.append(
            {text.sliced(begin, contentEnd - begin), text.sliced(contentEnd, feed + 1 - contentEnd)});
        begin = feed + 1;
    }
}

Line readLine(QStringView line)
{
    // As GLib: white space at the start is skipped, CR and form feed included, so that
    // "\rHidden=false" after LF-CR line ends still sets Hidden.
    while (!line.isEmpty() && isGLibSpace(line.front()))
        line = line.sliced(1);
    if (line.isEmpty() || line.front() == QLatin1Char('#'))
        return {Line::Comment, {}, {}};

    // A group header. GLib allows only spaces and tabs after the "]"; any white space
    // around a header is read here, since writing Hidden=true rewrites the header
    // without it. GLib refuses such a file, so GNOME starts nothing from it either.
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
    while (!key.isEmpty() && isGLibSpace(key.back()))
        key.chop(1);
    if (key.isEmpty())
        return {};
    QStringView value = line.sliced(equals + 1);
    while (!value.isEmpty() && isGLibSpace(value.front()))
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
    for (const RawLine &line : splitLines(text)) {
        const Line read = readLine(line.text);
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

std::optional<QString> DesktopEntry::commandValue(const QString &key) const
{
    const auto raw = rawValue(key);
    if (!raw)
        return std::nullopt;
    return unescapeCommand(*raw);
}

bool DesktopEntry::booleanValue(const QString &key, bool fallback) const
{
    const auto raw = rawValue(key);
    if (!raw)
        return fallback;
    // As GLib reads a boolean: white space after it counts for nothing, but only
    // what GLib takes for white space.
    QStringView value(*raw);
    while (!value.isEmpty() && isGLibSpace(value.back()))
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
    bool inEntryGroup = false;
    bool written = false;
    QString data;
    for (const RawLine &line : splitLines(m_text)) {
        const Line read = readLine(line.text);
        if (read.kind == Line::Group) {
            inEntryGroup = read.name == kDesktopEntryGroup;
            if (inEntryGroup && !written) {
                // The header as GLib wants it: no other space around it. A header that
                // ends the file gets a line end, so that Hidden=true has a line of its own.
                const QString lineEnd = line.end.isEmpty() ? QStringLiteral("\n") : line.end.toString();
                data += QStringLiteral("[Desktop Entry]") + lineEnd + QStringLiteral("Hidden=true");
                data += line.end;
                written = true;
                continue;
            }
        } else if (read.kind == Line::Entry && inEntryGroup && read.name == QLatin1String("Hidden")) {
            continue;
        }
        data += line.text;
        data += line.end;
    }
    return data.toUtf8();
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
    // The quoting of the Desktop Entry rules, read the way GLib's shell-like parser
    // (g_shell_parse_argv) reads it: single quotes and backslashes outside quotes are
    // taken too, a backslash before a line feed joins the lines, and a "#" at the start
    // or after a space or a line feed begins a comment that ends with the next line
    // feed, which goes with it.
    QStringList words;
    std::optional<QString> word; // none between words
    auto endWord = [&] {
        if (word)
            words.append(*word);
        word.reset();
    };
    auto current = [&word]() -> QString & { return word ? *word : word.emplace(); };
    const qsizetype size = exec.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = exec.at(i);
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            endWord();
        } else if (c == QLatin1Char('#')
            && (i == 0 || exec.at(i - 1) == QLatin1Char(' ') || exec.at(i - 1) == QLatin1Char('\n'))) {
            // GLib takes a "#" that ends the text for an open quote.
            if (i + 1 == size)
                return std::nullopt;
            const qsizetype feed = exec.indexOf(QLatin1Char('\n'), i + 1);
            if (feed < 0)
                break;
            i = feed;
        } else if (c == QLatin1Char('\\')) {
            if (++i >= size)
                return std::nullopt;
            if (exec.at(i) != QLatin1Char('\n'))
                current().append(exec.at(i));
        } else if (c == QLatin1Char('\'')) {
            const qsizetype end = exec.indexOf(QLatin1Char('\''), i + 1);
            if (end < 0)
                return std::nullopt;
            current().append(QStringView(exec).sliced(i + 1, end - i - 1));
            i = end;
        } else if (c == QLatin1Char('"')) {
            QString &quoted = current();
            for (++i;; ++i) {
                if (i >= size)
                    return std::nullopt;
                const QChar inside = exec.at(i);
                if (inside == QLatin1Char('"'))
                    break;
                if (inside == QLatin1Char('\\') && i + 1 < size
                    && QStringLiteral("\"`$\\\n").contains(exec.at(i + 1))) {
                    quoted.append(exec.at(++i));
                    continue;
                }
                quoted.append(inside);
            }
        } else {
            current().append(c);
        }
    }
    endWord();
    return words;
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

namespace {

// What one of the five escapes that desktop entries define stands for: \s \n \t \r \\.
std::optional<QChar> definedEscape(QChar letter)
{
    switch (letter.unicode()) {
    case 's':
        return QLatin1Char(' ');
    case 'n':
        return QLatin1Char('\n');
    case 't':
        return QLatin1Char('\t');
    case 'r':
        return QLatin1Char('\r');
    case '\\':
        return QLatin1Char('\\');
    default:
        return std::nullopt;
    }
}

} // namespace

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
        const std::optional<QChar> unescaped = definedEscape(raw.at(i));
        if (!unescaped)
            return std::nullopt;
        value.append(*unescaped);
    }
    return value;
}

QString DesktopEntry::unescapeCommand(const QString &raw)
{
    // GLib's key file reader undoes the five escapes, reports any other one as an
    // error, and still hands the text on with that escape kept; GLib's desktop
    // entries take the text and ignore the error. Skylamp writes only the five.
    QString value;
    value.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c != QLatin1Char('\\')) {
            value.append(c);
            continue;
        }
        if (++i >= raw.size())
            break;
        if (const std::optional<QChar> unescaped = definedEscape(raw.at(i)))
            value.append(*unescaped);
        else
            value.append(QLatin1Char('\\')).append(raw.at(i));
    }
    return value;
}

} // namespace platform::linux_impl
