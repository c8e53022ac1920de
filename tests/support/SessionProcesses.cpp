// SPDX-License-Identifier: MIT
#include "support/SessionProcesses.h"

#include <QDir>
#include <QFile>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

// Starts child programs, keeps those that came up in a vector in start order, and walks it
// backwards both to stop them and to pick one to kill. Finished processes stay in the vector, so
// both walks skip whatever is not running. The destructor tries terminate() first and kill() after
// 5 s, so one stubborn process can hold it up for 10 s.
SessionProcesses::~SessionProcesses()
{
    for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
        QProcess &process = **it;
        if (process.state() == QProcess::NotRunning)
            continue;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
}

QProcess *SessionProcesses::start(const QString &name, const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment, const Options &options)
{
    const QDir directory(m_directory);
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    if (!options.workingDirectory.isEmpty())
        process->setWorkingDirectory(options.workingDirectory);
    process->setStandardErrorFile(directory.filePath(name + QStringLiteral(".log")));
    if (!options.readOutput)
        process->setStandardOutputFile(directory.filePath(name + QStringLiteral(".out")));
    // Runs in the child between fork and exec, where _exit() leaves without running the parent's
    // exit handlers or flushing its copied buffers.
    process->setChildProcessModifier([setup = options.childSetup] {
        if (setup && !setup())
            ::_exit(127);
        // After the setup, since a change of user clears it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    process->start(program, arguments);
    // On failure the QProcess dies with this scope and the list stays unchanged.
    if (!process->waitForStarted(10000)) {
        m_error = name + QStringLiteral(" did not start: ") + process->errorString();
        return nullptr;
    }
    // The list owns the QProcess on the heap, so the returned pointer stays valid when the vector
    // grows.
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

bool SessionProcesses::killNewest(const QProcess *spared)
{
    for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
        QProcess &process = **it;
        if (&process == spared || process.state() == QProcess::NotRunning)
            continue;
        process.kill();
        return process.waitForFinished(10000);
    }
    return false;
}

QString SessionProcesses::output(const QString &name) const
{
    QString output;
    // Standard output comes first, then standard error; a file that cannot be opened adds nothing.
    for (const QString &suffix : {QStringLiteral(".out"), QStringLiteral(".log")}) {
        QFile file(QDir(m_directory).filePath(name + suffix));
        if (file.open(QIODevice::ReadOnly))
            output += QString::fromLocal8Bit(file.readAll());
    }
    return output;
}
