// SPDX-License-Identifier: MIT
// What Skylamp costs between two timed checks: wake-ups of each thread and CPU
// time while it waits for the next check. Run with --seconds N (default 300).
#include "BenchSupport.h"
#include "SLConstants.h"
#include "platform/linux/network/NetworkHTTPTransport.h"
#include "platform/linux/network/RouteReachability.h"
#include "platform/linux/notify/DBusUserNotifications.h"
#include "platform/linux/session/EventLoopCheckTimer.h"
#include "support/NetworkNamespace.h"
#include "support/PrivateSessionBus.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDateTime>

#include <cstdio>
#include <unistd.h>

namespace {

// The real check timer, which says when a run starts, before the check does any work.
class TimerWatch final : public platform::CheckTimer {
public:
    // Passes the delay on and wraps the callback, so that fired can take its readings first. It
    // does so for one run: fired sets at, and later runs find it non-zero.
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        m_timer.start(delay, [this, fire] {
            if (at == 0 && fired)
                fired();
            fire();
        });
    }
    void stop() override { m_timer.stop(); }

    // Empty until main sets it after the first check, so a run before then is not recorded.
    std::function<void()> fired;
    ProcessFigures figures;
    int sleeps = 0;
    // Milliseconds since the epoch at the recorded run; 0 means that none has been recorded.
    qint64 at = 0;

private:
    platform::linux_impl::EventLoopCheckTimer m_timer;
};

} // namespace

// Lets a first check end, reads the process's figures, waits for the timer to start the second
// check and subtracts the readings. Setup and the checks' own work thus stay outside the measured
// span.
int main(int argc, char **argv)
{
    const std::optional<QString> refused = NetworkNamespace::enter();
    QApplication application(argc, argv);
    if (refused) {
        std::printf("idle: skipped: %s\n", qPrintable(*refused));
        return 0;
    }
    const int seconds
        = option(QCoreApplication::arguments(), QStringLiteral("--seconds"), QStringLiteral("300")).toInt();
    if (!pointStatusHostAtLoopback()) {
        std::printf("idle: failed to set up the namespace\n");
        return 1;
    }

    PrivateSessionBus bus;
    const bool daemon = bus.startNotificationDaemon();
    platform::linux_impl::DBusUserNotifications notifications(
        bus.connect(QStringLiteral("skylamp-bench-idle")));
    LocalStatusServer server(goodStatusBody());
    server.listen();
    platform::linux_impl::NetworkHTTPTransport network;
    InstantTransport instant(goodStatusBody());
    // The real transport gets 10 s to answer; if it does not, the in-process one takes its place
    // and the port passed on is 0.
    const bool networkWorks = transportAnswers(network, server.port(), 10000);
    ObservedTransport http(networkWorks ? static_cast<platform::HTTPTransport &>(network) : instant,
        networkWorks ? server.port() : 0);
    int ended = 0;
    http.ended = [&ended](bool) { ++ended; };
    platform::linux_impl::RouteReachability reachability;
    TimerWatch watch;
    BenchDelegate delegate(notifications, http, reachability, &watch);
    // Both intervals get the same value, so the wait is the same whichever of the two applies.
    delegate.userDefaults().registerDefaults({{QLatin1String(SLSettingsKey::refreshInterval), seconds},
        {QLatin1String(SLSettingsKey::downRefreshInterval), seconds}});

    delegate->checkStatus();
    if (!runUntil([&ended] { return ended == 1; }, 30000)) {
        std::printf("idle: the first check did not end\n");
        return 1;
    }
    // Let the first check's stragglers (its lookup thread, the bus) settle.
    runUntil([] { return false; }, 500);

    int sleeps = 0;
    // aboutToBlock comes each time the main loop is about to sleep. It is connected after the
    // settling time, so the first check's sleeps are not counted.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
        &application, [&sleeps] { ++sleeps; });
    const ProcessFigures before = ProcessFigures::now();
    const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
    // The figures are taken as the timer's run starts, before the check does any work.
    watch.fired = [&] {
        watch.figures = ProcessFigures::now();
        // Copied, because the counter can go on rising during the second check.
        watch.sleeps = sleeps;
        watch.at = QDateTime::currentMSecsSinceEpoch();
    };
    // The timer gets 120 s beyond its interval: 420,000 ms in all for the default of 300 s.
    runUntil([&watch] { return watch.at != 0; }, (seconds + 120) * 1000);
    runUntil([&ended] { return ended == 2; }, 30000);
    const ProcessFigures &atTimer = watch.figures;
    // On Linux the main thread's ID equals the process ID. The # keeps 4242 from matching a thread
    // numbered 14242.
    const QString mainThread = QStringLiteral("#%1").arg(::getpid());

    std::printf("idle between two timed checks (%d s apart; transport: %s; notifications: %s):\n", seconds,
        networkWorks ? "QNetworkAccessManager against a local server"
                     : "in-process stand-in (the real one never answered)",
        daemon ? "D-Bus mock daemon on a private bus" : "none");
    qint64 mainWakeUps = 0;
    for (const auto &[thread, switches] : atTimer.contextSwitchesByThread) {
        if (thread.endsWith(mainThread))
            mainWakeUps = switches - before.contextSwitchesByThread.at(thread);
    }
    std::printf("  waited %.1f s until the timer; the main loop went to sleep %d times and the main thread\n"
                "  woke %lld times, the timer's own wake-up included (goal: 1)\n",
        double(watch.at - startedAt) / 1000, watch.sleeps, mainWakeUps);
    std::printf("  CPU time: %.3f s\n", atTimer.cpuSeconds - before.cpuSeconds);
    std::printf(
        "  context switches of all threads: %lld\n", atTimer.contextSwitches - before.contextSwitches);
    for (const auto &[thread, switches] : atTimer.contextSwitchesByThread) {
        // A thread that started during the wait has no earlier figure and counts from 0: 7
        // switches now give 7, while 12 before and 15 now give 3.
        const auto earlier = before.contextSwitchesByThread.find(thread);
        const qint64 delta
            = switches - (earlier == before.contextSwitchesByThread.end() ? 0 : earlier->second);
        if (delta != 0)
            std::printf("    %s: %lld\n", qPrintable(thread), delta);
    }
    std::printf("  checks completed: %d\n", ended);
    // The wake-up goal is not tested here: success means that the timer ran and exactly two checks
    // ended.
    return watch.at != 0 && ended == 2 ? 0 : 1;
}
