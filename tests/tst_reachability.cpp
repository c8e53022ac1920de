// SPDX-License-Identifier: MIT
// Reachability of the status host against the kernel's real routing table, in a
// network namespace of the test's own.
#include "SLConstants.h"
#include "platform/MenuItem.h"
#include "platform/linux/network/ProxyLookup.h"
#include "platform/linux/network/RouteReachability.h"
#include "support/DelegateFixture.h"
#include "support/NetworkNamespace.h"
#include "support/StatusAnswers.h"
#include "support/ThreadTimes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkProxyFactory>
#include <QSemaphore>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <atomic>
#include <chrono>

using platform::linux_impl::RouteReachability;

namespace {

const QString kStatusHost = QString::fromLatin1(kGithubReachabilityString);

// Probes and waits for the answer.
std::optional<bool> probeNow(RouteReachability &reachability, const QString &host)
{
    std::optional<bool> answer;
    QObject context;
    reachability.probe(host, &context, [&answer](bool reachable) { answer = reachable; });
    if (!QTest::qWaitFor([&answer] { return answer.has_value(); }, 20000))
        return std::nullopt;
    return answer;
}

// Holds every proxy query until the test lets it go.
class HeldProxyFactory final : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
    {
        entered.release();
        leave.acquire();
        returned = true;
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }
    QSemaphore entered;
    QSemaphore leave;
    std::atomic<bool> returned {false};
};

// The name lookups' threads of this process, counted by name: Qt, GLib and the
// sanitizers start and end threads of their own.
int lookupThreads()
{
    return int(threadsNamed(QStringLiteral("skylamp-resolve")).size());
}

bool setStatusLinkUp(bool up)
{
    return NetworkNamespace::setLinkUp(NetworkNamespace::linkName(), up);
}

// A delegate wired to the real reachability, with fakes for all else.
struct RealReachabilityDelegate {
    explicit RealReachabilityDelegate(std::chrono::milliseconds coalescing = std::chrono::seconds(1))
        : reachability(coalescing)
    {
        const platform::Services fakes = fixture.services();
        delegate = std::make_unique<SLAppDelegate>(platform::Services {fakes.application, fakes.statusBar,
            fakes.dialogs, fakes.userDefaults, fakes.userNotifications, fakes.http, reachability,
            fakes.loginItems, fakes.sleep, fakes.workspace, fakes.checkTimer});
        delegate->awakeFromNib();
    }
    ~RealReachabilityDelegate() { delegate.reset(); }

    bool showsUnreachable() const
    {
        return delegate->githubStatusItem()->title() == QLatin1String(GITHUB_UNREACHABLE);
    }

    DelegateFixture fixture;
    RouteReachability reachability;
    std::unique_ptr<SLAppDelegate> delegate;
};

} // namespace

class ReachabilityTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void reachableNowRule_data();
    void reachableNowRule();
    void namedHostOverRoutedLinkIsReachable();
    void hostIsNotReachableWhileItsLinkIsDown();
    void nameThatDoesNotResolveIsNotReachable();
    void lookupThatHangsLeavesEventLoopRunning();
    void destructionDoesNotWaitForALookup();
    void linkDownMeansNoExchangeAndLinkUpBringsCheckBack();
    void monitorStartedWhileReachableReportsAtOnce();
    void burstOfChangesGivesOneReport();
    void burstOfChangesStartsOneCheck();
    void destroyedMonitorReportsNothing();
    void twoHundredOutagesLeaveNoFileDescriptorBehind();
    void proxyQueryThatNeverEndsHoldsNothingUp();
};

void ReachabilityTest::initTestCase()
{
    if (NetworkNamespace::entered())
        QVERIFY(NetworkNamespace::setUpStatusHostLink(kStatusHost));
}

void ReachabilityTest::init()
{
    const QLatin1String test(QTest::currentTestFunction());
    if (test == QLatin1String("reachableNowRule"))
        return;
    if (!NetworkNamespace::entered())
        QSKIP(qPrintable(NetworkNamespace::missingReason()));
    QVERIFY(setStatusLinkUp(true));
}

void ReachabilityTest::cleanup()
{
    if (NetworkNamespace::entered())
        setStatusLinkUp(true);
}

void ReachabilityTest::reachableNowRule_data()
{
    QTest::addColumn<std::optional<unsigned>>("flags");
    QTest::addColumn<bool>("reachableNow");

    using namespace platform;
    QTest::newRow("flags unreadable") << std::optional<unsigned>() << false;
    QTest::newRow("no flags") << std::optional<unsigned>(0u) << false;
    QTest::newRow("reachable") << std::optional<unsigned>(kReachabilityReachable) << true;
    QTest::newRow("reachable, connection required")
        << std::optional<unsigned>(kReachabilityReachable | kReachabilityConnectionRequired) << true;
    QTest::newRow("reachable, transient connection")
        << std::optional<unsigned>(kReachabilityReachable | kReachabilityTransientConnection) << true;
    QTest::newRow("reachable, connection required and transient") << std::optional<unsigned>(
        kReachabilityReachable | kReachabilityConnectionRequired | kReachabilityTransientConnection)
                                                                  << false;
    QTest::newRow("connection required and transient without reachable")
        << std::optional<unsigned>(kReachabilityConnectionRequired | kReachabilityTransientConnection)
        << false;
    QTest::newRow("bit values") << std::optional<unsigned>(2u | 8u) << true;
}

void ReachabilityTest::reachableNowRule()
{
    QFETCH(std::optional<unsigned>, flags);
    QFETCH(bool, reachableNow);
    QCOMPARE(platform::isReachableNow(flags), reachableNow);
}

void ReachabilityTest::namedHostOverRoutedLinkIsReachable()
{
    RouteReachability reachability;
    QCOMPARE(probeNow(reachability, kStatusHost), std::optional<bool>(true));
    QCOMPARE(probeNow(reachability, NetworkNamespace::statusHostAddress()), std::optional<bool>(true));
}

void ReachabilityTest::hostIsNotReachableWhileItsLinkIsDown()
{
    RouteReachability reachability;
    QVERIFY(setStatusLinkUp(false));
    QCOMPARE(probeNow(reachability, kStatusHost), std::optional<bool>(false));
    QVERIFY(setStatusLinkUp(true));
    QCOMPARE(probeNow(reachability, kStatusHost), std::optional<bool>(true));
}

void ReachabilityTest::nameThatDoesNotResolveIsNotReachable()
{
    RouteReachability reachability;
    QCOMPARE(
        probeNow(reachability, QStringLiteral("no-such-host.skylamp.invalid")), std::optional<bool>(false));
    QCOMPARE(probeNow(reachability, QStringLiteral("not a host name")), std::optional<bool>(false));
    QVERIFY(!reachability.monitorForHost(QString()));
}

void ReachabilityTest::lookupThatHangsLeavesEventLoopRunning()
{
    // A name server that reads every question and answers none: each lookup
    // waits for the resolver's time-out of one second.
    QUdpSocket silentServer;
    QVERIFY(silentServer.bind(QHostAddress::LocalHost, 53));
    RouteReachability reachability;
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(20);

    std::optional<bool> answer;
    QObject context;
    // Lookups of the tests before have ended.
    QTRY_COMPARE_WITH_TIMEOUT(lookupThreads(), 0, 30000);
    QElapsedTimer clock;
    clock.start();
    reachability.probe(
        QStringLiteral("slow.skylamp.test"), &context, [&answer](bool reachable) { answer = reachable; });
    // A probe that shares the lookup in flight gets the same answer.
    std::optional<bool> second;
    reachability.probe(
        QStringLiteral("slow.skylamp.test"), &context, [&second](bool reachable) { second = reachable; });
    // One lookup thread for both.
    QTRY_COMPARE(lookupThreads(), 1);
    QTest::qWait(100);
    QCOMPARE(lookupThreads(), 1);
    QVERIFY(!answer);

    QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 30000);
    QCOMPARE(*answer, false);
    QCOMPARE(second, std::optional<bool>(false));
    QVERIFY2(clock.elapsed() >= 500, qPrintable(QString::number(clock.elapsed())));
    // The loop kept turning while the name was looked up.
    QVERIFY2(ticks >= clock.elapsed() / 20 / 3,
        qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks).arg(clock.elapsed())));
}

void ReachabilityTest::linkDownMeansNoExchangeAndLinkUpBringsCheckBack()
{
    RealReachabilityDelegate app;
    QVERIFY(setStatusLinkUp(false));

    app.delegate->checkStatus();
    QTRY_VERIFY_WITH_TIMEOUT(app.showsUnreachable(), 10000);
    QCOMPARE(app.fixture.http.started, 0);
    QCOMPARE(app.fixture.notifications.delivered, QStringList {QString::fromLatin1(GITHUB_UNREACHABLE)});
    QTest::qWait(300);
    QCOMPARE(app.fixture.http.started, 0);

    QElapsedTimer sinceLinkUp;
    sinceLinkUp.start();
    QVERIFY(setStatusLinkUp(true));
    // The monitor reports within about two seconds; the deadline leaves room for a loaded machine.
    QTRY_COMPARE_WITH_TIMEOUT(app.fixture.http.started, 1, 15000);
    qInfo("the check came back %lld ms after the link", qint64(sinceLinkUp.elapsed()));
    QCOMPARE(app.fixture.http.pending.constFirst().request.url.host(), kStatusHost);

    app.fixture.http.succeed(statusAnswer(QStringLiteral("good"), QStringLiteral("fine"), std::nullopt));
    QVERIFY(app.fixture.checkTimer.isActive());
    // Later changes start no further check: the monitor has gone.
    QVERIFY(setStatusLinkUp(false));
    QVERIFY(setStatusLinkUp(true));
    QTest::qWait(1500);
    QCOMPARE(app.fixture.http.started, 1);
}

void ReachabilityTest::monitorStartedWhileReachableReportsAtOnce()
{
    RouteReachability reachability;
    const auto monitor = reachability.monitorForHost(kStatusHost);
    QVERIFY(monitor);
    int reports = 0;
    monitor->setReachableCallback([&reports] { ++reports; });
    QVERIFY(monitor->start());
    // No change happens: the host came back before the monitor started.
    QTRY_COMPARE_WITH_TIMEOUT(reports, 1, 10000);
}

void ReachabilityTest::burstOfChangesGivesOneReport()
{
    RouteReachability reachability;
    QVERIFY(setStatusLinkUp(false));
    const auto monitor = reachability.monitorForHost(kStatusHost);
    int reports = 0;
    monitor->setReachableCallback([&reports] { ++reports; });
    QVERIFY(monitor->start());
    QTest::qWait(200);
    QCOMPARE(reports, 0);

    QStringList flapping;
    for (int i = 0; i < 10; ++i) {
        flapping << QStringLiteral("link set %1 up").arg(NetworkNamespace::linkName())
                 << QStringLiteral("link set %1 down").arg(NetworkNamespace::linkName());
    }
    flapping << QStringLiteral("link set %1 up").arg(NetworkNamespace::linkName());
    QVERIFY(NetworkNamespace::ipBatch(flapping));

    QTRY_COMPARE_WITH_TIMEOUT(reports, 1, 10000);
    QTest::qWait(1500);
    QCOMPARE(reports, 1);
}

void ReachabilityTest::burstOfChangesStartsOneCheck()
{
    RealReachabilityDelegate app;
    QVERIFY(setStatusLinkUp(false));
    app.delegate->checkStatus();
    QTRY_VERIFY_WITH_TIMEOUT(app.showsUnreachable(), 10000);

    // Two bursts further apart than the monitor gathers reports, both ending with
    // the host reachable: the first report retires the monitor.
    for (int burst = 0; burst < 2; ++burst) {
        QStringList flapping;
        for (int i = 0; i < 5; ++i) {
            flapping << QStringLiteral("link set %1 up").arg(NetworkNamespace::linkName())
                     << QStringLiteral("link set %1 down").arg(NetworkNamespace::linkName());
        }
        flapping << QStringLiteral("link set %1 up").arg(NetworkNamespace::linkName());
        QVERIFY(NetworkNamespace::ipBatch(flapping));
        QTest::qWait(1500);
    }

    QTRY_COMPARE_WITH_TIMEOUT(app.fixture.http.started, 1, 10000);
    QTest::qWait(1500);
    QCOMPARE(app.fixture.http.started, 1);
}

void ReachabilityTest::destroyedMonitorReportsNothing()
{
    RouteReachability reachability;
    QVERIFY(setStatusLinkUp(false));
    int reports = 0;
    {
        const auto monitor = reachability.monitorForHost(kStatusHost);
        monitor->setReachableCallback([&reports] { ++reports; });
        QVERIFY(monitor->start());
        QTest::qWait(100);
    }
    QVERIFY(setStatusLinkUp(true));
    QTest::qWait(1500);
    QCOMPARE(reports, 0);
}

void ReachabilityTest::twoHundredOutagesLeaveNoFileDescriptorBehind()
{
    // Short coalescing keeps 200 returns of the host quick.
    RealReachabilityDelegate app(std::chrono::milliseconds(10));
    const auto good = statusAnswer(QStringLiteral("good"), QStringLiteral("fine"), std::nullopt);
    auto outage = [&app, &good]() -> bool {
        const int started = app.fixture.http.started;
        if (!setStatusLinkUp(false))
            return false;
        app.delegate->checkStatus();
        if (!QTest::qWaitFor([&app] { return app.showsUnreachable(); }, 10000))
            return false;
        if (!setStatusLinkUp(true))
            return false;
        if (!QTest::qWaitFor([&] { return app.fixture.http.started == started + 1; }, 10000))
            return false;
        app.fixture.http.succeed(good);
        return !app.showsUnreachable();
    };

    // The first outage opens what stays open for good (the resolver's files, Qt's own).
    QVERIFY(outage());
    QTRY_COMPARE_WITH_TIMEOUT(lookupThreads(), 0, 30000);
    const int descriptors = NetworkNamespace::openFileDescriptors();

    for (int i = 0; i < 200; ++i)
        QVERIFY2(outage(), qPrintable(QStringLiteral("outage %1").arg(i + 1)));

    QCOMPARE(app.fixture.http.started, 201);
    QCOMPARE(app.fixture.notifications.delivered.size(), 201 * 2);
    // A lookup still ending holds its resolver's socket.
    QTRY_COMPARE(NetworkNamespace::openFileDescriptors(), descriptors);
    // The lookup threads have ended too.
    QTRY_COMPARE(lookupThreads(), 0);
}

void ReachabilityTest::proxyQueryThatNeverEndsHoldsNothingUp()
{
    // A PAC file that never comes holds the proxy query for good: libproxy has no limit
    // of its own. The probe answers after its wait for the proxy, from the route to the
    // host itself, and the reachability goes without waiting for the query.
    auto *factory = new HeldProxyFactory;
    QNetworkProxyFactory::setApplicationProxyFactory(factory);
    auto reachability
        = std::make_unique<RouteReachability>(std::chrono::seconds(1), std::chrono::milliseconds(300));
    QCOMPARE(probeNow(*reachability, kStatusHost), std::optional<bool>(true));
    QVERIFY(factory->entered.tryAcquire(1, 20000));
    // A second probe, while the first query is still held, waits as long and no longer.
    QVERIFY(setStatusLinkUp(false));
    QCOMPARE(probeNow(*reachability, kStatusHost), std::optional<bool>(false));
    QVERIFY(platform::linux_impl::ProxyLookup::lookupUnderWay());

    reachability.reset();
    QVERIFY(!factory->returned);
    factory->leave.release();
    QTRY_VERIFY_WITH_TIMEOUT(!platform::linux_impl::ProxyLookup::lookupUnderWay(), 20000);
    QVERIFY(factory->returned);
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
}

void ReachabilityTest::destructionDoesNotWaitForALookup()
{
    // A name server that reads every question and answers none.
    QUdpSocket silentServer;
    QVERIFY(silentServer.bind(QHostAddress::LocalHost, 53));
    QTRY_COMPARE_WITH_TIMEOUT(lookupThreads(), 0, 30000);
    auto reachability = std::make_unique<RouteReachability>();
    bool answered = false;
    QObject context;
    reachability->probe(
        QStringLiteral("slow.skylamp.test"), &context, [&answered](bool) { answered = true; });
    QTRY_VERIFY_WITH_TIMEOUT(silentServer.hasPendingDatagrams(), 20000);

    // The lookup thread still waits for the name server when the destruction is over.
    reachability.reset();
    QCOMPARE(lookupThreads(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(lookupThreads(), 0, 30000);
    QTest::qWait(100);
    QVERIFY(!answered);
}

int main(int argc, char **argv)
{
    // Before any thread exists: a process with several cannot change its mount namespace.
    NetworkNamespace::enter();
    QApplication application(argc, argv);
    ReachabilityTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_reachability.moc"
