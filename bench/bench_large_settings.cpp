// SPDX-License-Identifier: MIT
// A settings file of --megabytes (default 100) MB: the time to read it at launch,
// the time of a Refresh from the click to the shown answer, the longest time the
// event loop (and so the menu) stood still during the Refreshes, and the peak
// resident size. Each kind of file in turn: "keys" (a key on every line, the real
// ones last), "comments" (comment lines) and "line" (one line without an end).
// Run with --refreshes N (default 20) and --kind KIND for one kind only.
#include "BenchSupport.h"
#include "SLConstants.h"
#include "platform/Menu.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

QByteArray settingsFile(const QString &kind, qint64 bytes)
{
    QByteArray file = "[General]\n";
    file.reserve(bytes + 256);
    if (kind == QLatin1String("line")) {
        file += "filler=";
        file += QByteArray(bytes, 'x');
        file += '\n';
    } else {
        const bool keys = kind == QLatin1String("keys");
        for (qint64 n = 0; file.size() < bytes; ++n)
            file += (keys ? "key" : "; a comment ") + QByteArray::number(n) + (keys ? "=value\n" : "\n");
    }
    file += "refreshInterval=300\ndownRefreshInterval=60\niconColor=auto\n";
    return file;
}

qint64 peakResidentKiB()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool measure(const QString &kind, qint64 bytes, int refreshes)
{
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("skylamp.conf"));
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(settingsFile(kind, bytes)) < bytes)
            return false;
    }

    QElapsedTimer clock;
    clock.start();
    platform::UserDefaults userDefaults(path);
    const double loadMs = double(clock.nsecsElapsed()) / 1e6;
    if (userDefaults.intForKey(QLatin1String(SLSettingsKey::refreshInterval)) != 300)
        return false;

    FakeApplication application;
    NullStatusBar statusBar;
    FakeDialogs dialogs;
    CountingNotifications notifications;
    InstantTransport http(goodStatusBody());
    FakeReachability reachability;
    FakeSessionLoginItems loginItems;
    FakeSleepMonitor sleep;
    FakeWorkspace workspace;
    FakeCheckTimer checkTimer;
    SLAppDelegate delegate(platform::Services {application, statusBar, dialogs, userDefaults, notifications,
        http, reachability, loginItems, sleep, workspace, checkTimer});
    delegate.awakeFromNib();
    platform::MenuItem *refresh = delegate.statusMenu()->itemAtIndex(1);

    QList<double> times;
    EventLoopGapMeter gaps;
    gaps.start();
    for (int i = 0; i < refreshes; ++i) {
        const int before = checkTimer.starts;
        clock.restart();
        refresh->trigger();
        if (!runUntil([&] { return checkTimer.starts > before; }, 600'000))
            return false;
        times.append(double(clock.nsecsElapsed()) / 1e6);
    }
    gaps.stop();
    std::sort(times.begin(), times.end());
    std::printf("  %-8s: read at launch %8.1f ms; Refresh median %8.3f ms, slowest %8.3f ms; "
                "event loop still for at most %8.3f ms; peak resident %lld KiB\n",
        qPrintable(kind), loadMs, times.at(times.size() / 2), times.constLast(), gaps.longestGapMsPrecise(),
        peakResidentKiB());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const qint64 megabytes
        = option(arguments, QStringLiteral("--megabytes"), QStringLiteral("100")).toLongLong();
    const int refreshes = option(arguments, QStringLiteral("--refreshes"), QStringLiteral("20")).toInt();
    const QString only = option(arguments, QStringLiteral("--kind"), QString());
    std::printf("large settings: a %lld MB settings file, %d Refreshes each\n", megabytes, refreshes);
    bool ok = true;
    for (const QString &kind : {QStringLiteral("keys"), QStringLiteral("comments"), QStringLiteral("line")}) {
        if (!only.isEmpty() && kind != only)
            continue;
        if (!measure(kind, megabytes * 1024 * 1024, std::max(1, refreshes))) {
            std::printf("  %s: failed\n", qPrintable(kind));
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
