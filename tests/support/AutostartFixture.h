// SPDX-License-Identifier: MIT
#pragma once

#include "SLBuildConfig.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <utility>

// The name Skylamp gives the autostart entry it writes, and the name of the
// number-th when the earlier names are taken. Earlier versions named it skylamp.desktop.
inline QString skylampEntryName(int number = 1)
{
    const QString id = QStringLiteral(SKYLAMP_APPLICATION_ID);
    return number == 1 ? id + QStringLiteral(".desktop")
                       : QStringLiteral("%1-%2.desktop").arg(id).arg(number);
}

// Temporary XDG directories with real autostart files, set in the process
// environment for the fixture's life: a home, the user's configuration
// directory, two system configuration directories and a directory of programs
// put first on PATH. XDG_CURRENT_DESKTOP is unset. The environment is restored
// when the fixture goes.
class AutostartFixture final {
public:
    AutostartFixture();
    ~AutostartFixture();
    AutostartFixture(const AutostartFixture &) = delete;
    AutostartFixture &operator=(const AutostartFixture &) = delete;

    // Canonical, so that it compares with resolved paths.
    QString root() const { return m_root; }
    QString home() const { return m_root + QStringLiteral("/home"); }
    // $XDG_CONFIG_HOME; neither it nor its autostart directory exists at first.
    QString configHome() const { return m_root + QStringLiteral("/config"); }
    QString userDirectory() const { return configHome() + QStringLiteral("/autostart"); }
    // The autostart directories of the two entries of $XDG_CONFIG_DIRS, most important first.
    QString systemDirectory(int index) const;
    QString programDirectory() const { return m_root + QStringLiteral("/bin"); }

    // Sets an environment variable until the fixture goes; none unsets it.
    void setEnvironment(const char *name, const std::optional<QString> &value);

    // Writes the file, making its directory; returns its path.
    QString writeFile(const QString &path, const QByteArray &contents) const;
    // A desktop entry named name in directory: Type, Name, the given raw Exec
    // value, and extra lines.
    QString writeEntry(const QString &directory, const QString &name, const QString &exec,
        const QByteArray &extraLines = {}) const;
    // A desktop entry whose Exec is written the way Skylamp writes a program.
    QString writeEntryForProgram(const QString &directory, const QString &name, const QString &program,
        const QByteArray &extraLines = {}) const;
    // An executable file at path, made with its directory; returns path.
    QString makeProgram(const QString &path) const;
    // A directory, made with its parents; returns path.
    QString makeDirectory(const QString &path) const;
    // The names of the files in directory, sorted.
    static QStringList fileNames(const QString &directory);
    static QByteArray contents(const QString &path);

    // Makes the directory refuse new and removed names, for root too (the
    // immutable attribute; permission bits when not root). False when this
    // user and file system cannot; the test then skips.
    bool makeUnchangeable(const QString &directory);

    struct Validation {
        bool passed = false;
        QString output;
    };
    // desktop-file-validate from Debian's desktop-file-utils: passed when it
    // exits with 0 and reports no error.
    static Validation validate(const QString &path);
    // How GLib's GKeyFile reads the entry at path, through python3-gi: "hidden",
    // "shown", "refused" when it cannot load the file, or why it did not run.
    static QString glibReading(const QString &path);
    // The program that GLib's desktop entries (GDesktopAppInfo) would run for the
    // entry at path, as g_shell_parse_argv reads its Exec; "refused" when GLib
    // would run nothing.
    static QString glibProgram(const QString &path);

private:
    QTemporaryDir m_directory;
    QString m_root;
    QList<std::pair<QByteArray, std::optional<QByteArray>>> m_savedEnvironment;
    QStringList m_immutableDirectories;
    QStringList m_lockedDirectories;
};
