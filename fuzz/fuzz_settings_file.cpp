// SPDX-License-Identifier: MIT
// The settings file's reader and its one-line writer, and the reader held against
// QSettings where the two must agree. Input: the key, a line break, the value, a line
// break, then the file. Each file is also written with Skylamp's own Open at Login values.
#include "FuzzCheck.h"

#include "platform/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>

namespace SettingsFile = platform::SettingsFile;

namespace {

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// The file's lines, each with its line end (LF, CR or CRLF; none for a last line without one).
QList<QByteArray> linesOf(const QByteArray &file)
{
    QList<QByteArray> lines;
    qsizetype begin = 0;
    while (begin < file.size()) {
        qsizetype end = begin;
        while (end < file.size() && !isLineEnd(file[end]))
            ++end;
        if (end < file.size())
            end += file[end] == '\r' && end + 1 < file.size() && file[end + 1] == '\n' ? 2 : 1;
        lines.append(file.mid(begin, end - begin));
        begin = end;
    }
    return lines;
}

QByteArray lineEndOf(const QByteArray &line)
{
    qsizetype content = line.size();
    while (content > 0 && isLineEnd(line[content - 1]))
        --content;
    return line.sliced(content);
}

QByteArray trimmed(QByteArray text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text.remove(0, 1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// A header as QSettings reads one: "[" after spaces and tabs, the name up to the first
// "]" or ";" with the blanks around it removed.
bool isGeneralHeader(const QByteArray &line)
{
    QByteArray content = line.chopped(lineEndOf(line).size());
    while (!content.isEmpty() && (content.front() == ' ' || content.front() == '\t'))
        content.remove(0, 1);
    if (!content.startsWith('['))
        return false;
    QByteArray name = content.sliced(1);
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] == ']' || name[i] == ';') {
            name.truncate(i);
            break;
        }
    }
    return trimmed(name).compare(QByteArrayLiteral("general"), Qt::CaseInsensitive) == 0;
}

const QByteArray kByteOrderMark = "\xef\xbb\xbf";

// A key or value the writer must take: nothing in it that means something in the file.
bool isPlain(const QByteArray &text)
{
    for (const char c : text) {
        if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9') && c != '.'
            && c != '-')
            return false;
    }
    return true;
}

// The keys of the file's "key=value" lines, in any section, up to a few.
QList<QByteArray> keysOf(const QList<QByteArray> &lines)
{
    QList<QByteArray> keys;
    for (const QByteArray &line : lines) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0 && !keys.contains(trimmed(line.first(equals))))
            keys.append(trimmed(line.first(equals)));
        if (keys.size() == 16)
            break;
    }
    return keys;
}

// Writing key = value changes the one line that sets key, or adds that line (after a
// [General] header, or with one at the end); every other line stays as it was, and the
// file then reads value for key and what it read before for every other key.
void checkWrite(const QByteArray &file, const QByteArray &key, const QByteArray &value)
{
    const auto written = SettingsFile::withValue(file, key, value);
    if (!written) {
        fuzzRequire(!(!key.isEmpty() && isPlain(key) && isPlain(value)), "a plain key and value are written",
            QString::fromUtf8(key + '=' + value));
        return;
    }
    const QByteArray setting = key + '=' + value;
    fuzzRequire(SettingsFile::value(*written, key) == value, "the written file reads the value written",
        QString::fromUtf8(setting));
    fuzzRequire(SettingsFile::withValue(*written, key, value) == *written,
        "writing the same value again changes nothing");
    if (SettingsFile::value(file, key) == value) {
        fuzzRequire(*written == file, "a value that reads as it is already is not written");
        return;
    }

    // A byte-order mark stays where it is, before the lines.
    const bool marked = file.startsWith(kByteOrderMark);
    fuzzRequire(written->startsWith(kByteOrderMark) == marked, "a byte-order mark is kept",
        QString::fromUtf8(setting));
    const QList<QByteArray> before = linesOf(marked ? file.sliced(3) : file);
    const QList<QByteArray> after = linesOf(marked ? written->sliced(3) : *written);
    for (const QByteArray &other : keysOf(before)) {
        if (other != key)
            fuzzRequire(SettingsFile::value(*written, other) == SettingsFile::value(file, other),
                "every other key reads as it did", QString::fromUtf8(other));
    }

    // The lines before and after the change that stay as they were.
    qsizetype same = 0;
    while (same < before.size() && same < after.size() && before[same] == after[same])
        ++same;
    qsizetype sameAtEnd = 0;
    while (sameAtEnd < before.size() - same && sameAtEnd < after.size() - same
        && before[before.size() - 1 - sameAtEnd] == after[after.size() - 1 - sameAtEnd])
        ++sameAtEnd;
    const QList<QByteArray> removed = before.mid(same, before.size() - same - sameAtEnd);
    const QList<QByteArray> added = after.mid(same, after.size() - same - sameAtEnd);

    // New lines end as the file's first line ends.
    QByteArray fileLineEnd = "\n";
    for (const QByteArray &line : before) {
        if (!lineEndOf(line).isEmpty()) {
            fileLineEnd = lineEndOf(line);
            break;
        }
    }
    const QString detail = QString::fromUtf8(setting);
    const bool setsKey = removed.size() == 1 && removed[0].contains('=')
        && trimmed(removed[0].first(removed[0].indexOf('='))) == key;
    if (setsKey && added.size() == 1) {
        fuzzRequire(added[0] == setting + lineEndOf(removed[0]),
            "a changed line is key=value with its own line end", detail);
    } else if (removed.isEmpty() && added.size() == 1 && same > 0) {
        // After a [General] header, ending as the header does.
        qsizetype header = same - 1;
        while (header >= 0 && after[header] == added[0])
            --header;
        fuzzRequire(header >= 0 && isGeneralHeader(after[header]), "a line is added after a [General] header",
            detail);
        fuzzRequire(added[0] == setting + lineEndOf(after[header]) && !lineEndOf(after[header]).isEmpty(),
            "an added line is key=value with the header's line end", detail);
    } else {
        // At the end: a last line without a line end gets one, then [General] and the line.
        fuzzRequire(sameAtEnd == 0 && removed.size() <= 1, "only the end of the file is changed", detail);
        QList<QByteArray> expected;
        if (!removed.isEmpty()) {
            fuzzRequire(
                lineEndOf(removed[0]).isEmpty(), "only a last line without a line end is changed", detail);
            expected.append(removed[0] + fileLineEnd);
        }
        const bool headerLast = !removed.isEmpty() && isGeneralHeader(removed[0]);
        if (!headerLast)
            expected.append("[General]" + fileLineEnd);
        expected.append(setting + fileLineEnd);
        fuzzRequire(added == expected, "added at the end: key=value under a [General] header", detail);
    }
}

// The last line that sets a key counts: one more [General] section at the end wins.
void checkLastLineCounts(const QByteArray &file, const QByteArray &key)
{
    if (key.isEmpty() || !isPlain(key))
        return;
    fuzzRequire(SettingsFile::value(file + "\n[General]\n" + key + "=last\n", key) == "last",
        "the last line that sets a key counts", QString::fromUtf8(key));
}

// Where QSettings and Skylamp's reader must agree: files of plain keys, values, comments
// and headers. Quotes, escapes, lists (",") and QSettings' own notations ("%", "@") are
// left out: Skylamp's values are plain numbers and flags, and it unescapes nothing.
bool isPlainFile(const QByteArray &file)
{
    const QByteArray body = file.startsWith(kByteOrderMark) ? file.sliced(3) : file;
    return std::all_of(body.begin(), body.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || QByteArrayView(" \t\r\n[]=;#.-").contains(c);
    });
}

void checkAgainstQSettings(const QByteArray &file, const QList<QByteArray> &keys)
{
    if (!isPlainFile(file))
        return;
    // A new name for each file: QSettings keeps what it read of a name. In memory, where
    // there is a memory file system: a file a run keeps each run short.
    static QTemporaryDir directory(
        (QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath())
        + QStringLiteral("/skylamp-fuzz-XXXXXX"));
    static int count = 0;
    const QString path = directory.filePath(QStringLiteral("settings-%1.conf").arg(++count));
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size())
            std::abort();
    }
    {
        const QSettings settings(path, QSettings::IniFormat);
        for (const QByteArray &key : keys) {
            if (key.isEmpty() || !isPlain(key))
                continue;
            const QVariant read = settings.value(QString::fromLatin1(key));
            const auto expected
                = read.isValid() ? std::optional<QByteArray>(read.toString().toUtf8()) : std::nullopt;
            fuzzRequire(SettingsFile::value(file, key) == expected, "a key reads as QSettings reads it",
                QString::fromLatin1(key + ": " + file.toPercentEncoding()));
        }
    }
    QFile::remove(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzInput(data, size);
    const qsizetype keyEnd = input.indexOf('\n');
    const qsizetype valueEnd = keyEnd < 0 ? -1 : input.indexOf('\n', keyEnd + 1);
    if (valueEnd >= 0) {
        const QByteArray file = input.sliced(valueEnd + 1);
        checkWrite(file, input.first(keyEnd), input.sliced(keyEnd + 1, valueEnd - keyEnd - 1));
        checkWrite(file, "openAtLogin", "true");
        checkWrite(file, "openAtLogin", "false");
        checkLastLineCounts(file, input.first(keyEnd));
        checkLastLineCounts(file, "openAtLogin");
        checkAgainstQSettings(file, {input.first(keyEnd), "openAtLogin", "refreshInterval"});
    }
    // The whole input as a file: reading never fails, whatever it holds.
    SettingsFile::value(input, "refreshInterval");
    return 0;
}
