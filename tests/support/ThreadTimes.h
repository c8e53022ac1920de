// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

// One thread of this process as the kernel sees it.
struct ThreadTime {
    int id = 0;
    // The name the thread gave itself, at most 15 bytes.
    QString name;
    // Nanoseconds it has spent on a CPU.
    qint64 cpuNs = 0;
};

// Every thread of this process now, from /proc/self/task.
QList<ThreadTime> threadTimes();
// The threads among them with this name.
QList<ThreadTime> threadsNamed(const QString &name);
// CPU time of the calling thread in nanoseconds.
qint64 currentThreadCpuNs();
