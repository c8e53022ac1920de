// SPDX-License-Identifier: MIT
#include "platform/SettingsFile.h"

#include <QList>

namespace platform::SettingsFile {
namespace {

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

QList<Line> splitLines(QByteArrayView file)
{
    QList<Line> lines;
    qsizetype at = byteOrderMarkSize(file);
    while (at < file.size()) {
        Line line;
        line.begin = at;
        while (at < file.size() && !isLineEnd(file[at]))
            ++at;
        line.contentEnd = at;
        if (at < file.size())
            at += file[at] == '\r' && at + 1 < file.size() && file[at + 1] == '\n' ? 2 : 1;
        line.end = at;
        lines.append(line);
    }
    return lines;
}

// What one line is, as far as reading needs to know.
struct Reading {
    enum Kind { Other, Section, Setting } kind = Other;
    bool generalSection = false;
    QByteArrayView key;
    QByteArrayView rawValue;
};

Reading readLine(QByteArrayView content)
{
    Reading reading;
    const QByteArrayView text = trimmed(content);
    if (text.isEmpty() || text.front() == ';' || text.front() == '#')
        return reading;
    QByteArrayView indented = content;
    while (!indented.isEmpty() && (indented.front() == ' ' || indented.front() == '\t'))
        indented = indented.sliced(1);
    if (indented.startsWith('[')) {
        // As QSettings reads a header: the name ends at the first "]" (or at a ";", which
        // ends the line for QSettings) and what follows it is ignored.
        QByteArrayView name = indented.sliced(1);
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

// The file's lines, where key is set for the last time in Skylamp's sections,
// and where the first [General] header is.
struct Layout {
    QList<Line> lines;
    qsizetype lastSetting = -1;
    qsizetype firstGeneralHeader = -1;
};

Layout layoutOf(QByteArrayView file, QByteArrayView key)
{
    Layout layout;
    layout.lines = splitLines(file);
    // Keys before the first section are [General]'s too.
    bool inGeneral = true;
    for (qsizetype i = 0; i < layout.lines.size(); ++i) {
        const Line &line = layout.lines.at(i);
        const Reading reading = readLine(file.sliced(line.begin, line.contentEnd - line.begin));
        if (reading.kind == Reading::Section) {
            inGeneral = reading.generalSection;
            if (inGeneral && layout.firstGeneralHeader < 0)
                layout.firstGeneralHeader = i;
        } else if (reading.kind == Reading::Setting && inGeneral && reading.key == key) {
            layout.lastSetting = i;
        }
    }
    return layout;
}

bool writableKey(QByteArrayView key)
{
    if (key.isEmpty() || trimmed(key) != key || key.front() == '[' || key.front() == ';'
        || key.front() == '#')
        return false;
    return !key.contains('=') && !key.contains('\n') && !key.contains('\r');
}

bool writableValue(QByteArrayView value)
{
    return trimmed(value) == value && !value.contains('\n') && !value.contains('\r') && !value.contains(';')
        && !value.contains('"');
}

} // namespace

std::optional<QByteArray> value(QByteArrayView file, QByteArrayView key)
{
    const Layout layout = layoutOf(file, key);
    if (layout.lastSetting < 0)
        return std::nullopt;
    const Line &line = layout.lines.at(layout.lastSetting);
    return readValue(readLine(file.sliced(line.begin, line.contentEnd - line.begin)).rawValue);
}

std::optional<QByteArray> withValue(QByteArrayView file, QByteArrayView key, QByteArrayView value)
{
    if (!writableKey(key) || !writableValue(value))
        return std::nullopt;
    if (SettingsFile::value(file, key) == value)
        return file.toByteArray();

    const Layout layout = layoutOf(file, key);
    const QByteArray setting = key.toByteArray() + '=' + value.toByteArray();
    auto lineEndOf
        = [&file](const Line &line) { return file.sliced(line.contentEnd, line.end - line.contentEnd); };
    // New lines end the way the file's lines end.
    QByteArrayView fileLineEnd = "\n";
    for (const Line &line : layout.lines) {
        if (line.end > line.contentEnd) {
            fileLineEnd = lineEndOf(line);
            break;
        }
    }

    if (layout.lastSetting >= 0) {
        const Line &line = layout.lines.at(layout.lastSetting);
        return file.first(line.begin).toByteArray() + setting + file.sliced(line.contentEnd).toByteArray();
    }
    if (layout.firstGeneralHeader >= 0) {
        const Line &header = layout.lines.at(layout.firstGeneralHeader);
        if (header.end > header.contentEnd)
            return file.first(header.end).toByteArray() + setting + lineEndOf(header).toByteArray()
                + file.sliced(header.end).toByteArray();
        // The header is the last line and has no line end of its own.
        return file.toByteArray() + fileLineEnd.toByteArray() + setting + fileLineEnd.toByteArray();
    }
    QByteArray changed = file.toByteArray();
    if (changed.size() > byteOrderMarkSize(file) && !isLineEnd(changed.back()))
        changed += fileLineEnd.toByteArray();
    return changed + "[General]" + fileLineEnd.toByteArray() + setting + fileLineEnd.toByteArray();
}

} // namespace platform::SettingsFile
