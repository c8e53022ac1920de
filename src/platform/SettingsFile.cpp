// SPDX-License-Identifier: MIT
#include "platform/SettingsFile.h"

#include <QHashFunctions>

#include <algorithm>
#include <limits>

namespace platform::SettingsFile {
namespace {

// Looks up and changes single keys in an INI text while leaving its other bytes alone. The Index
// constructor walks the file once, cutting it with lineAt and classing each line with readLine,
// and keeps only key hashes and offsets. Lookups go back to an offset and cut and class that line
// again, so both passes depend on the same helpers. A change leaves the index as it is: withValue
// returns new bytes, and a caller who wants to go on builds a new Index from them. The views
// handed between the helpers point into the file's bytes, which must outlive them.
struct Line {
    qsizetype begin = 0;
    qsizetype contentEnd = 0; // where the line end begins
    qsizetype end = 0; // after the line end
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// A byte-order mark before the first line is skipped, as QSettings skips it (some
// editors write one); a change keeps it.
qsizetype byteOrderMarkSize(QByteArrayView file)
{
    return file.startsWith("\xef\xbb\xbf") ? 3 : 0;
}

// The line that begins at `at`.
Line lineAt(QByteArrayView file, qsizetype at)
{
    Line line;
    line.begin = at;
    while (at < file.size() && !isLineEnd(file[at]))
        ++at;
    line.contentEnd = at;
    // CRLF is taken as one line end: for "a=1\r\nb=2" the first line has contentEnd 3 and end 5. A
    // last line without a line end has end equal to contentEnd, which is how callers recognise it.
    if (at < file.size())
        at += file[at] == '\r' && at + 1 < file.size() && file[at + 1] == '\n' ? 2 : 1;
    line.end = at;
    return line;
}

// What one line is, as far as reading needs to know.
struct Reading {
    enum Kind { Other, Section, Setting } kind = Other;
    bool generalSection = false;
    // Both views stay empty unless kind is Setting. rawValue still has its blanks, quotes and
    // trailing comment, which readValue deals with.
    QByteArrayView key;
    QByteArrayView rawValue;
};

Reading readLine(QByteArrayView content)
{
    Reading reading;
    const QByteArrayView text = trimmed(content);
    if (text.isEmpty() || text.front() == ';' || text.front() == '#')
        return reading;
    // Only spaces and tabs may stand before a header, whereas trimmed also strips vertical tabs
    // and form feeds; hence the second pass over content.
    QByteArrayView indented = content;
    while (!indented.isEmpty() && (indented.front() == ' ' || indented.front() == '\t'))
        indented = indented.sliced(1);
    if (indented.startsWith('[')) {
        // As QSettings reads a header: the name ends at the first "]" (or at a ";", which
        // ends the line for QSettings) and what follows it is ignored.
        QByteArrayView name = indented.sliced(1);
        // With neither mark the name runs to the end of the line, so "[General" counts as General
        // too.
        for (qsizetype i = 0; i < name.size(); ++i) {
            if (name[i] == ']' || name[i] == ';') {
                name.truncate(i);
                break;
            }
        }
        reading.kind = Reading::Section;
        reading.generalSection = trimmed(name).compare("general", Qt::CaseInsensitive) == 0;
        return reading;
    }
    // The first "=" splits the line: "a=b=c" sets a to "b=c".
    const qsizetype equals = text.indexOf('=');
    if (equals < 0)
        return reading;
    reading.kind = Reading::Setting;
    reading.key = trimmed(text.first(equals));
    reading.rawValue = text.sliced(equals + 1);
    return reading;
}

std::optional<QByteArray> readValue(QByteArrayView raw)
{
    QByteArrayView text = trimmed(raw);
    // Between quotes, ";" and blanks belong to the value: "a; b" in quotes gives a; b, and
    // anything after the closing quote is dropped. A quote further into the value is ordinary
    // text.
    if (text.startsWith('"')) {
        const qsizetype close = text.indexOf('"', 1);
        if (close < 0)
            return std::nullopt;
        return text.sliced(1, close - 1).toByteArray();
    }
    if (const qsizetype comment = text.indexOf(';'); comment >= 0)
        text = trimmed(text.first(comment));
    return text.toByteArray();
}

bool writableKey(QByteArrayView key)
{
    // A key beginning with "[", ";" or "#" would turn its line into a header or a comment, and the
    // setting would not read back.
    if (key.isEmpty() || trimmed(key) != key || key.front() == '[' || key.front() == ';'
        || key.front() == '#')
        return false;
    return !key.contains('=') && !key.contains('\n') && !key.contains('\r');
}

bool writableValue(QByteArrayView value)
{
    // "#" may stay, as readValue cuts only at ";". An empty value passes and reads back empty.
    return trimmed(value) == value && !value.contains('\n') && !value.contains('\r') && !value.contains(';')
        && !value.contains('"');
}

} // namespace

Index::Index(QByteArray file) : m_file(std::move(file))
{
    // Taken from m_file because the parameter has been moved from.
    const QByteArrayView text(m_file);
    bool lineEndSeen = false;
    // Keys before the first section are [General]'s too.
    bool inGeneral = true;
    for (qsizetype at = byteOrderMarkSize(text); at < text.size();) {
        const Line line = lineAt(text, at);
        at = line.end;
        if (!lineEndSeen && line.end > line.contentEnd) {
            // This view points into m_file's bytes. A copied Index shares them through
            // QByteArray's implicit sharing, so the view holds as long as m_file is not modified.
            m_lineEnd = text.sliced(line.contentEnd, line.end - line.contentEnd);
            lineEndSeen = true;
        }
        const Reading reading = readLine(text.sliced(line.begin, line.contentEnd - line.begin));
        if (reading.kind == Reading::Section) {
            inGeneral = reading.generalSection;
            if (inGeneral && !m_firstGeneralHeader)
                m_firstGeneralHeader = line.begin;
        } else if (reading.kind == Reading::Setting && inGeneral) {
            // Lines with an unreadable value are indexed as well, so a later broken line hides an
            // earlier good one.
            m_settings.emplace_back(qHash(reading.key), line.begin);
        }
    }
    // lastSetting's binary search needs this order: by hash, then by offset.
    std::sort(m_settings.begin(), m_settings.end());
}

std::optional<qsizetype> Index::lastSetting(QByteArrayView key) const
{
    const QByteArrayView text(m_file);
    const size_t hash = qHash(key);
    const auto first
        = std::lower_bound(m_settings.cbegin(), m_settings.cend(), std::pair<size_t, qsizetype>(hash, 0));
    // Lines of one hash are in file order: the last whose key is key counts.
    for (auto it = std::upper_bound(first, m_settings.cend(),
             std::pair<size_t, qsizetype>(hash, std::numeric_limits<qsizetype>::max()));
         it != first;) {
        --it;
        // Different keys can share a hash, so the line's own key decides.
        const Line line = lineAt(text, it->second);
        if (readLine(text.sliced(line.begin, line.contentEnd - line.begin)).key == key)
            return it->second;
    }
    return std::nullopt;
}

std::optional<QByteArray> Index::value(QByteArrayView key) const
{
    const auto found = lastSetting(key);
    if (!found)
        return std::nullopt;
    const QByteArrayView text(m_file);
    const Line line = lineAt(text, *found);
    return readValue(readLine(text.sliced(line.begin, line.contentEnd - line.begin)).rawValue);
}

std::optional<QByteArray> Index::withValue(QByteArrayView key, QByteArrayView value) const
{
    if (!writableKey(key) || !writableValue(value))
        return std::nullopt;
    // A missing key or an unreadable value compares unequal even to an empty value, so the line
    // still gets written.
    if (this->value(key) == value)
        return m_file;

    const QByteArrayView file(m_file);
    const QByteArray setting = key.toByteArray() + '=' + value.toByteArray();
    const QByteArray lineEnd = m_lineEnd.toByteArray();
    if (const auto found = lastSetting(key)) {
        const Line line = lineAt(file, *found);
        // The whole content of the line goes, indentation and trailing comment included: "  a = 1
        // ; x" becomes "a=2".
        return file.first(line.begin).toByteArray() + setting + file.sliced(line.contentEnd).toByteArray();
    }
    if (m_firstGeneralHeader) {
        const Line header = lineAt(file, *m_firstGeneralHeader);
        // The header's own line end is reused: "[General]\r\nb=2" becomes
        // "[General]\r\na=1\r\nb=2".
        if (header.end > header.contentEnd)
            return file.first(header.end).toByteArray() + setting
                + file.sliced(header.contentEnd, header.end - header.contentEnd).toByteArray()
                + file.sliced(header.end).toByteArray();
        // The header is the last line and has no line end of its own.
        return m_file + lineEnd + setting + lineEnd;
    }
    QByteArray changed = m_file;
    // An unfinished last line is ended first, or the header would run on from it. A file that is
    // empty or just a byte-order mark gets no blank line.
    if (changed.size() > byteOrderMarkSize(file) && !isLineEnd(changed.back()))
        changed += lineEnd;
    return changed + "[General]" + lineEnd + setting + lineEnd;
}

std::optional<QByteArray> value(QByteArrayView file, QByteArrayView key)
{
    return Index(file.toByteArray()).value(key);
}

std::optional<QByteArray> withValue(QByteArrayView file, QByteArrayView key, QByteArrayView value)
{
    return Index(file.toByteArray()).withValue(key, value);
}

} // namespace platform::SettingsFile
