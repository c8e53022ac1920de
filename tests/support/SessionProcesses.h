// SPDX-License-Identifier: MIT
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// The programs that a test's own desktop session runs, with their output in the session's
// directory: standard error in <name>.log, standard output in <name>.out unless the caller
// reads it. Each ends with the test (a test killed on its deadline leaves nothing behind),
// and all are stopped, newest first, when this ends.
class SessionProcesses final {
public:
    explicit SessionProcesses(const QString &directory) : m_directory(directory) { }
    ~SessionProcesses();
    SessionProcesses(const SessionProcesses &) = delete;
    SessionProcesses &operator=(const SessionProcesses &) = delete;

    struct Options {
        // Standard output stays with the caller, to read.
        bool readOutput = false;
        // The working directory; the caller's when empty.
        QString workingDirectory;
        // Runs in the child before the program, such as a change of user; the child then
        // ends with status 127 if it returns false.
        std::function<bool()> childSetup;
    };

    // Null when the program did not start; error() then says why.
    QProcess *start(const QString &name, const QString &program, const QStringList &arguments,
        const QProcessEnvironment &environment, const Options &options);
    QProcess *start(const QString &name, const QString &program, const QStringList &arguments,
        const QProcessEnvironment &environment)
    {
        return start(name, program, arguments, environment, Options());
    }
    // Kills the newest one still running other than `spared`, as a crash would; false when
    // none is left or it does not end.
    bool killNewest(const QProcess *spared);
    // What the program started as `name` has written to its two files.
    QString output(const QString &name) const;
    QString error() const { return m_error; }

private:
    QString m_directory;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QString m_error;
};
