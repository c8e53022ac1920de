// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform::linux_impl {

// The [Desktop Entry] group of a desktop entry file, read without running anything.
class DesktopEntry final {
public:
    // Files larger than this are not read.
    static constexpr qint64 kMaximumFileSize = 64 * 1024;

    // None when the file cannot be read, is not a regular file, is larger than
    // kMaximumFileSize, or is not a desktop entry.
    static std::optional<DesktopEntry> fromFile(const QString &path);
    // None when the data is not UTF-8 or not a desktop entry.
    static std::optional<DesktopEntry> fromData(const QByteArray &data);

    // The value as written in the file, escapes kept; none when the key is absent.
    std::optional<QString> rawValue(const QString &key) const;
    // The value with the string escapes undone; none when absent or badly escaped.
    std::optional<QString> stringValue(const QString &key) const;
    // The value as GLib takes it to run the entry (Exec, TryExec): see unescapeCommand.
    std::optional<QString> commandValue(const QString &key) const;
    // "true" or "1", "false" or "0"; anything else gives fallback.
    bool booleanValue(const QString &key, bool fallback) const;
    // A ";"-separated list, escapes undone; empty when absent.
    QStringList listValue(const QString &key) const;

    // The file as read, with Hidden=true right after its first [Desktop Entry]
    // header, that header written plainly, no other Hidden line in the group,
    // no byte-order mark, and every other line unchanged.
    QByteArray dataWithHiddenTrue() const;

    // The text that an Exec key needs so that the path is its program and nothing
    // else: quoted, with the quoting and string escapes. None for a path that
    // holds "=" or a control character, which is never written.
    static std::optional<QString> execValueForProgram(const QString &path);
    // The words of an Exec value whose string escapes are already undone,
    // unquoted as g_shell_parse_argv unquotes them, with their field codes as
    // written. None when badly quoted.
    static std::optional<QStringList> execArguments(const QString &exec);
    // The program of such an Exec value: its first word with "%%" read as "%".
    // None when there is no word or the program holds another field code.
    static std::optional<QString> programOfExec(const QString &exec);
    // Undoes the string escapes \s \n \t \r \\; none for any other escape.
    static std::optional<QString> unescapeString(const QString &raw);
    // Undoes the string escapes as GLib does where it runs an entry: any other
    // backslash stays with the character after it ("\ " and "\$" are then
    // quoting for the Exec parser), and a backslash at the end is dropped.
    static QString unescapeCommand(const QString &raw);

private:
    explicit DesktopEntry(const QString &text) : m_text(text) { }

    QString m_text;
    QHash<QString, QString> m_values;
};

} // namespace platform::linux_impl
