// SPDX-License-Identifier: MIT
// The main thread during a check whose name lookup takes seconds: the longest
// stretch in which the event loop did not turn, with Skylamp's probe and with a
// probe that resolves the name on the main thread and blocks it meanwhile.
#include "BenchSupport.h"
#include "SLConstants.h"
#include "platform/MenuItem.h"
#include "platform/linux/network/RouteReachability.h"
#include "support/NetworkNamespace.h"

#include <QApplication>
#include <QProcess>

#include <cstdio>

namespace {

struct Run {
    bool reachedExchange = false;
    qint64 checkMs = 0;
    double longestGapMs = 0;
};

Run measure(platform::NetworkReachability &reachability)
{
    CountingNotifications notifications;
    FakeHTTPTransport http;
    BenchDelegate delegate(notifications, http, reachability);
    EventLoopGapMeter meter;
    QElapsedTimer clock;
    meter.start();
    // Let the meter tick a little before the check starts.
    QTimer::singleShot(100, &*delegate, [&] {
        clock.start();
        delegate->checkStatus();
    });
    const QString unreachable = QString::fromLatin1(GITHUB_UNREACHABLE);
    runUntil(
        [&] { return http.started > 0 || delegate->githubStatusItem()->title() == unreachable; }, 120000);
    Run run;
    run.checkMs = clock.elapsed();
    run.reachedExchange = http.started > 0;
    // One more turn, so that the gap the check left is seen by the meter.
    runUntil([] { return false; }, 20);
    meter.stop();
    run.longestGapMs = meter.longestGapMsPrecise();
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    const std::optional<QString> refused = NetworkNamespace::enter();
    QApplication application(argc, argv);
    if (refused) {
        std::printf("slow lookup: skipped: %s\n", qPrintable(*refused));
        return 0;
    }
    const QStringList arguments = QCoreApplication::arguments();
    const double delay = option(arguments, QStringLiteral("--delay"), QStringLiteral("5")).toDouble();
    const QString host = QString::fromLatin1(kGithubReachabilityString);

    // The status host is routable, but only the slow name server knows its name.
    if (!NetworkNamespace::setUpStatusHostLink(host)
        || !NetworkNamespace::replaceSystemFile(QStringLiteral("/etc/hosts"), "127.0.0.1 localhost\n")
        || !NetworkNamespace::replaceSystemFile(QStringLiteral("/etc/resolv.conf"),
            QStringLiteral("nameserver 127.0.0.1\noptions timeout:%1 attempts:1\n")
                .arg(int(delay) * 2 + 5)
                .toUtf8())) {
        std::printf("slow lookup: failed to set up the namespace\n");
        return 1;
    }
    QProcess nameServer;
    nameServer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    nameServer.start(QStringLiteral("/usr/bin/python3"),
        {QStringLiteral(SKYLAMP_BENCH_DIR "/slow_dns.py"), host, NetworkNamespace::statusHostAddress(),
            QString::number(delay)});
    if (!nameServer.waitForStarted(5000) || !nameServer.waitForReadyRead(20000)) {
        std::printf("slow lookup: the name server (python3-dnslib) did not start\n");
        return 1;
    }

    platform::linux_impl::RouteReachability skylampProbe;
    BlockingReachability blockingProbe;
    const Run skylamp = measure(skylampProbe);
    const Run blocking = measure(blockingProbe);

    std::printf("slow lookup (name server answers after %.1f s):\n", delay);
    std::printf(
        "  Skylamp's probe:  check reached the exchange: %s after %lld ms; longest event-loop gap %.1f ms "
        "(goal: under 50 ms)\n",
        skylamp.reachedExchange ? "yes" : "no", skylamp.checkMs, skylamp.longestGapMs);
    std::printf(
        "  blocking probe:   check reached the exchange: %s after %lld ms; longest event-loop gap %.1f ms\n",
        blocking.reachedExchange ? "yes" : "no", blocking.checkMs, blocking.longestGapMs);
    nameServer.terminate();
    nameServer.waitForFinished(5000);
    return skylamp.reachedExchange && blocking.reachedExchange ? 0 : 1;
}
