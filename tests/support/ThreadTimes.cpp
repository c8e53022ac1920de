// SPDX-License-Identifier: MIT
#include "support/ThreadTimes.h"

#include <QDir>
#include <QFile>

#include <ctime>

namespace {

// Reads the CPU time of threads from /proc and that of the calling thread from its own CPU clock.
// threadTimes builds a fresh list at each call and threadsNamed filters it; a thread that ends
// meanwhile makes readAll return an empty array.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QList<ThreadTime> threadTimes()
{
    QList<ThreadTime> threads;
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString &id : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString task = tasks + QLatin1Char('/') + id;
        // schedstat: time on a CPU, time waiting for one, slices run; all in nanoseconds.
        const QList<QByteArray> schedstat = readAll(task + QStringLiteral("/schedstat")).split(' ');
        // An empty schedstat yields 0 here, so a thread that has just ended may appear without a
        // name or a time.
        threads.append({id.toInt(), QString::fromUtf8(readAll(task + QStringLiteral("/comm")).trimmed()),
            schedstat.value(0).toLongLong()});
    }
    return threads;
}

QList<ThreadTime> threadsNamed(const QString &name)
{
    QList<ThreadTime> named;
    for (const ThreadTime &thread : threadTimes()) {
        if (thread.name == name)
            named.append(thread);
    }
    return named;
}

qint64 currentThreadCpuNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
