// SPDX-License-Identifier: MIT
// Memory after many checks: resident size and heap in use after --baseline
// checks (default 100) and after --checks checks (default 10000).
#include "BenchSupport.h"
#include "SLConstants.h"
#include "platform/linux/network/NetworkHTTPTransport.h"
#include "platform/linux/network/RouteReachability.h"
#include "support/NetworkNamespace.h"

#include <QApplication>

#include <cstdio>

// Runs status checks strictly one after another and compares two snapshots of the process's
// memory, one taken inside the chain of checks and one after it has drained. The end of each check
// is what starts the next, so the event loop must keep turning until the last one.
int main(int argc, char **argv)
{
    // Comes before QApplication, which may start threads: Linux moves only the calling thread into
    // a new network namespace.
    const std::optional<QString> refused = NetworkNamespace::enter();
    QApplication application(argc, argv);
    if (refused) {
        std::printf("memory: skipped: %s\n", qPrintable(*refused));
        return 0;
    }
    const QStringList arguments = QCoreApplication::arguments();
    const int checks = option(arguments, QStringLiteral("--checks"), QStringLiteral("10000")).toInt();
    const int baseline = option(arguments, QStringLiteral("--baseline"), QStringLiteral("100")).toInt();
    if (!pointStatusHostAtLoopback()) {
        std::printf("memory: failed to set up the namespace\n");
        return 1;
    }

    CountingNotifications notifications;
    LocalStatusServer server(goodStatusBody());
    server.listen();
    platform::linux_impl::NetworkHTTPTransport network;
    InstantTransport instant(goodStatusBody());
    const bool networkWorks = transportAnswers(network, server.port(), 10000);
    // The cast gives both branches the common base type, without which the conditional would not
    // compile.
    ObservedTransport http(networkWorks ? static_cast<platform::HTTPTransport &>(network) : instant,
        networkWorks ? server.port() : 0);
    platform::linux_impl::RouteReachability reachability;
    BenchDelegate delegate(notifications, http, reachability);

    int ended = 0;
    int failed = 0;
    ProcessFigures atBaseline;
    http.ended = [&](bool succeeded) {
        ++ended;
        failed += succeeded ? 0 : 1;
        // Equality takes the snapshot once, so the baseline must lie between 1 and the number of
        // checks; otherwise atBaseline keeps its initial values.
        if (ended == baseline)
            atBaseline = ProcessFigures::now();
        // The zero timer lets this callback return first, so 10000 checks don't nest on the stack.
        // With the defaults, check 9999 schedules the last one.
        if (ended < checks)
            QTimer::singleShot(0, &*delegate, [&delegate] { delegate->checkStatus(); });
    };
    delegate->checkStatus();
    const bool finished = runUntil([&] { return ended >= checks; }, 3'600'000);
    // The last lookup thread and queued clean-ups finish.
    runUntil([] { return false; }, 500);
    const ProcessFigures atEnd = ProcessFigures::now();

    std::printf("memory after %d checks against after %d (transport: %s):\n", checks, baseline,
        networkWorks ? "QNetworkAccessManager against a local server"
                     : "in-process stand-in (the real one never answered; the local server was not used)");
    std::printf("  resident: %lld KiB -> %lld KiB (%+lld KiB)\n", atBaseline.residentKiB, atEnd.residentKiB,
        atEnd.residentKiB - atBaseline.residentKiB);
    // The difference is taken in bytes before dividing, so it can disagree with the rounded
    // figures: 2047 to 2048 bytes prints 1 -> 2 but +0.
    std::printf("  heap in use: %lld KiB -> %lld KiB (%+lld KiB; goal: under 1024)\n",
        atBaseline.heapInUseBytes / 1024, atEnd.heapInUseBytes / 1024,
        (atEnd.heapInUseBytes - atBaseline.heapInUseBytes) / 1024);
    std::printf("  checks ended: %d, failed: %d, requests served by the local server: %d\n", ended, failed,
        server.requestsServed());
    // Only running out of time fails the run; failed checks or a missed heap goal are just
    // printed.
    return finished ? 0 : 1;
}
