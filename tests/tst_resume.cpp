// SPDX-License-Identifier: MIT
// A wake from sleep, as logind reports it on the system bus (python3-dbusmock's logind on a
// private bus in that role), runs one check; without logind or without a bus nothing changes.
#include "SLConstants.h"
#include "platform/linux/session/LogindSleepMonitor.h"
#include "support/DelegateFixture.h"
#include "support/PrivateSessionBus.h"
#include "support/StatusAnswers.h"

#include <QDBusMessage>
#include <QTest>

#include <memory>

using platform::linux_impl::LogindSleepMonitor;

namespace {

// Lets everything the bus has sent to the connection so far arrive and be handled.
void drain(QDBusConnection &connection)
{
    // The bus sends its messages to a connection in order, so when this blocking call has its
    // reply, whatever was sent before it has been received too.
    connection.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.Peer"),
        QStringLiteral("Ping")));
    // Received signals still need a turning event loop to reach their handlers and whatever those
    // start in turn.
    QTest::qWait(200);
}

// A connection of each test's own, so that none finds the closed one of a test before.
QString connectionName()
{
    // QtDBus hands out the existing connection for a name already in use. Tests without data rows
    // have no tag, and their names just end in a dash.
    return QStringLiteral("skylamp-test-system-bus-%1-%2")
        .arg(QString::fromLatin1(QTest::currentTestFunction()), QString::fromUtf8(QTest::currentDataTag()));
}

void registerIntervals(DelegateFixture &fixture)
{
    // Two different intervals let waitsInterval() tell which one an answer chose: 120 after
    // "good", 30 after "major".
    fixture.userDefaults->registerDefaults({{QLatin1String(SLSettingsKey::refreshInterval), 120},
        {QLatin1String(SLSettingsKey::downRefreshInterval), 30}});
}

QJsonDocument answer(const QString &status)
{
    return statusAnswer(status, QStringLiteral("message"), QStringLiteral("2026-03-01T12:34:56Z"));
}

} // namespace

class ResumeTest final : public QObject {
    Q_OBJECT
private slots:
    void wakeRunsOneCheckAndTheSequenceGoesOnFromIt();
    void logindStartedLaterIsHeard();
    void withoutLogindTheCycleRunsAsBefore_data();
    void withoutLogindTheCycleRunsAsBefore();
};

void ResumeTest::wakeRunsOneCheckAndTheSequenceGoesOnFromIt()
{
    // The private bus stands in for the system bus. The monitor is declared before the fixture
    // that points to it, so it is destroyed after it.
    PrivateSessionBus systemBus;
    QVERIFY(systemBus.isRunning());
    QVERIFY(systemBus.startLogind());
    QDBusConnection connection = systemBus.connect(connectionName());
    LogindSleepMonitor monitor(connection);

    DelegateFixture fixture;
    fixture.sleepMonitor = &monitor;
    registerIntervals(fixture);
    fixture.launch();
    QTRY_COMPARE(fixture.http.started, 1);
    fixture.http.succeed(answer(QStringLiteral("good")));
    QVERIFY(fixture.checkTimer.isActive());
    QVERIFY(fixture.checkTimer.waitsInterval(120));

    // True announces that sleep is about to begin, and false that it is over. Only the second may
    // start a check.
    QVERIFY(systemBus.emitPrepareForSleep(true));
    // QTRY_COMPARE would pass at once on an unchanged count, so the signal has to be handled
    // before the count of 1 means anything.
    drain(connection);
    QCOMPARE(fixture.http.started, 1);

    QVERIFY(systemBus.emitPrepareForSleep(false));
    QTRY_COMPARE(fixture.http.started, 2);
    // The count has reached 2. Draining once more gives a surplus check from the same wake time to
    // show itself.
    drain(connection);
    QCOMPARE(fixture.http.started, 2);

    // The answer of the wake's check sets the one timer, as any check's answer does.
    fixture.http.succeed(answer(QStringLiteral("major")));
    QVERIFY(fixture.checkTimer.isActive());
    QVERIFY(fixture.checkTimer.waitsInterval(30));
    QVERIFY(fixture.http.pending.isEmpty());
    QCOMPARE(fixture.http.started, 2);
}

// The monitor subscribes while nobody offers logind on the bus, so its subscription has to hold
// for a service that appears afterwards.
void ResumeTest::logindStartedLaterIsHeard()
{
    PrivateSessionBus systemBus;
    QVERIFY(systemBus.isRunning());
    QDBusConnection connection = systemBus.connect(connectionName());
    LogindSleepMonitor monitor(connection);

    DelegateFixture fixture;
    fixture.sleepMonitor = &monitor;
    registerIntervals(fixture);
    fixture.launch();
    QTRY_COMPARE(fixture.http.started, 1);
    fixture.http.succeed(answer(QStringLiteral("good")));

    QVERIFY(systemBus.startLogind());
    // No signal with true goes before this one: the end of sleep alone is enough to start a check.
    QVERIFY(systemBus.emitPrepareForSleep(false));
    QTRY_COMPARE(fixture.http.started, 2);
}

void ResumeTest::withoutLogindTheCycleRunsAsBefore_data()
{
    QTest::addColumn<bool>("withBus");
    QTest::newRow("a system bus without logind") << true;
    QTest::newRow("no system bus at all") << false;
}

void ResumeTest::withoutLogindTheCycleRunsAsBefore()
{
    QFETCH(bool, withBus);

    std::unique_ptr<PrivateSessionBus> systemBus;
    // Nothing listens at this path, so connecting fails and the monitor gets a connection that was
    // never open.
    QString address = QStringLiteral("unix:path=/nonexistent/skylamp-test-bus");
    if (withBus) {
        systemBus = std::make_unique<PrivateSessionBus>();
        QVERIFY(systemBus->isRunning());
        address = systemBus->address();
    }
    QDBusConnection connection = QDBusConnection::connectToBus(address, connectionName());
    // Confirms that the row really set up the case it is named after, before the monitor is built
    // on it.
    QCOMPARE(connection.isConnected(), withBus);
    LogindSleepMonitor monitor(connection);

    DelegateFixture fixture;
    fixture.sleepMonitor = &monitor;
    registerIntervals(fixture);
    SLAppDelegate &delegate = fixture.launch();
    QTRY_COMPARE(fixture.http.started, 1);
    fixture.http.succeed(answer(QStringLiteral("good")));
    QVERIFY(fixture.checkTimer.isActive());
    QVERIFY(fixture.checkTimer.waitsInterval(120));
    // A check asked for by hand must still work beside the one that the launch started, which
    // makes two.
    delegate.checkStatus();
    QTRY_COMPARE(fixture.http.started, 2);
}

QTEST_MAIN(ResumeTest)
#include "tst_resume.moc"
