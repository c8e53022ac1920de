// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <utility>
#include <vector>

namespace platform {

// Skylamp's INI settings file, read and changed line by line so that a change
// touches one line and leaves every other byte of the file as the user wrote it.
//
// Reading, line by line (a line ends at LF, CR or CRLF), as QSettings reads
// Skylamp's keys:
// - a UTF-8 byte-order mark at the start of the file is skipped (one anywhere
//   else is text of its line, where QSettings' reading of such bytes varies);
// - blank lines and lines that begin with ";" or "#" are comments;
// - a line that begins with "[" (after spaces and tabs) begins a section, named
//   by the text up to the first "]" or ";" with the spaces around it removed;
//   whatever follows is ignored. Skylamp's keys live in [General] (any letter
//   case: "[ general ]" too) and before the first section; "[]" and every other
//   section are not read;
// - "key=value" sets key; the key is compared as written, spaces around it aside;
// - the value is the text after "=" up to a ";", spaces around it removed, or
//   the text between a pair of double quotes; a value that opens a quote and
//   does not close it on its line is unreadable;
// - the last line that sets a key counts; every other line is ignored.
// Nothing is unescaped: Skylamp's values are plain numbers and flags.
namespace SettingsFile {

// The file, read once: where each key of Skylamp's sections is set for the last
// time and where the first [General] header is, so that looking a key up or
// changing it reads no other line. A file of any size is gone through once.
class Index final {
public:
    explicit Index(QByteArray file = QByteArray());

    const QByteArray &file() const { return m_file; }
    // As SettingsFile::value.
    std::optional<QByteArray> value(QByteArrayView key) const;
    // As SettingsFile::withValue.
    std::optional<QByteArray> withValue(QByteArrayView key, QByteArrayView value) const;

private:
    // Where the line that counts for key begins.
    std::optional<qsizetype> lastSetting(QByteArrayView key) const;

    QByteArray m_file;
    // Where the lines begin. A file may set millions of keys: the settings are kept as
    // a key's hash and where its line begins, sorted by both, 16 bytes a line.
    std::vector<std::pair<size_t, qsizetype>> m_settings;
    std::optional<qsizetype> m_firstGeneralHeader;
    // How the file's first line that has a line end ends it; "\n" when none does.
    QByteArrayView m_lineEnd = "\n";
};

// The value the file gives key, as written; none when no line sets key or the
// line that counts is unreadable.
std::optional<QByteArray> value(QByteArrayView file, QByteArrayView key);

// The file with key set to value: the line that counts for key is replaced by
// "key=value" (its line end kept), or, when there is none, the line is added
// after the first [General] header, else a [General] section with it is added
// at the end. Every other byte stays as it was; the file comes back unchanged
// when key already reads as value. None when key or value cannot be written as
// one line that reads back the same (a line end, "=" in the key, ";" or a
// quote in the value, spaces around either).
std::optional<QByteArray> withValue(QByteArrayView file, QByteArrayView key, QByteArrayView value);

} // namespace SettingsFile
} // namespace platform
