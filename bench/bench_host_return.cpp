// SPDX-License-Identifier: MIT
// How soon the check comes back once the status host's link does: from taking
// the link up to the start of the exchange, over --rounds outages (default 20).
#include "BenchSupport.h"
#include "SLConstants.h"
#include "platform/MenuItem.h"
#include "platform/linux/network/RouteReachability.h"
#include "support/NetworkNamespace.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>

// Takes the namespace's link down and up again once per round and times how long the delegate
// needs to start an exchange after the link returns. The HTTP transport is a fake that counts
// started exchanges, while the reachability monitor is the real one, so the time covers noticing
// the route and reacting to it, not an answer. A round that times out ends the loop, and the run
// then fails for want of rounds.
int main(int argc, char **argv)
{
    const std::optional<QString> refused = NetworkNamespace::enter();
    QApplication application(argc, argv);
    if (refused) {
        std::printf("host return: skipped: %s\n", qPrintable(*refused));
        return 0;
    }
    const int rounds
        = option(QCoreApplication::arguments(), QStringLiteral("--rounds"), QStringLiteral("20")).toInt();
    if (!NetworkNamespace::setUpStatusHostLink(QString::fromLatin1(kGithubReachabilityString))) {
        std::printf("host return: failed to set up the namespace\n");
        return 1;
    }
    const QString link = NetworkNamespace::linkName();
    const QString unreachable = QString::fromLatin1(GITHUB_UNREACHABLE);

    CountingNotifications notifications;
    FakeHTTPTransport http;
    platform::linux_impl::RouteReachability reachability;
    BenchDelegate delegate(notifications, http, reachability);

    QList<qint64> latencies;
    for (int round = 0; round < rounds; ++round) {
        NetworkNamespace::setLinkUp(link, false);
        delegate->checkStatus();
        // The outage must show in the title before the link returns, or the round would time a
        // check that had not noticed it.
        if (!runUntil([&] { return delegate->githubStatusItem()->title() == unreachable; }, 10000))
            break;
        // Let the monitor's first look end, as it would on a real outage.
        runUntil([] { return false; }, 300);
        const int started = http.started;
        QElapsedTimer clock;
        clock.start();
        NetworkNamespace::setLinkUp(link, true);
        if (!runUntil([&] { return http.started > started; }, 20000))
            break;
        latencies.append(clock.elapsed());
        http.pending.clear();
        // Without this, the next round's wait could end at once on a title left over from this
        // one.
        delegate->githubStatusItem()->setTitle(QString());
    }

    if (latencies.size() != rounds) {
        std::printf("host return: only %lld of %d rounds came back\n", qint64(latencies.size()), rounds);
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("host return over %d outages (link up to exchange started; goal: within 2000 ms):\n", rounds);
    // With 20 rounds the median is index 10 of the sorted list, the upper of the two middle
    // values.
    std::printf("  min %lld ms, median %lld ms, max %lld ms\n", latencies.first(),
        latencies.at(latencies.size() / 2), latencies.last());
    return latencies.last() <= 2000 ? 0 : 1;
}
