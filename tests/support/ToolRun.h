// SPDX-License-Identifier: MIT
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A command-line tool run to its end, with what it printed.
struct ToolRun {
    enum Channels { MergedChannels, SeparateErrors };

    bool finished = false;
    int exitCode = -1;
    // Standard output, with standard error unless SeparateErrors.
    QString output;
    QString errors;

    bool succeeded() const { return finished && exitCode == 0; }

    // Waits up to timeoutMs; a tool still running then is killed and counts as failed.
    static ToolRun run(const QString &program, const QStringList &arguments,
        Channels channels = MergedChannels, int timeoutMs = 120000,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
};

class QProcess;

// Whether the process has ended, or ends within timeoutMs. Unlike QProcess::waitForFinished,
// it also holds for a process that an event loop already reaped (a QTest wait, a nested
// QEventLoop): waitForFinished returns false for a process that is no longer running.
bool processEnds(QProcess &process, int timeoutMs);
