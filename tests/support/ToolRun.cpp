// SPDX-License-Identifier: MIT
#include "support/ToolRun.h"

#include <QProcess>
#include <QTest>

// Runs a command-line tool within time limits and reports its output and exit status, with
// failures told in the output. A result starts as not finished with exit code -1, and the early
// returns leave it so. processEnds waits by polling the state while events are handled.
ToolRun ToolRun::run(const QString &program, const QStringList &arguments, Channels channels, int timeoutMs,
    const QProcessEnvironment &environment)
{
    ToolRun result;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(
        channels == MergedChannels ? QProcess::MergedChannels : QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        result.output = program + QStringLiteral(" did not start: ") + process.errorString();
        return result;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Reaps the killed tool and collects what it had printed, so the output read next shows
        // how far it came.
        process.waitForFinished(5000);
        result.output = QString::fromLocal8Bit(process.readAllStandardOutput())
            + QStringLiteral("\n%1 did not finish within %2 s").arg(program).arg(timeoutMs / 1000);
        return result;
    }
    result.finished = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    if (channels == SeparateErrors)
        result.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

bool processEnds(QProcess &process, int timeoutMs)
{
    return QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, timeoutMs);
}
