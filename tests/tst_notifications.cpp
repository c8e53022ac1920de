// SPDX-License-Identifier: MIT
// Desktop notifications against a real notification daemon on a private session bus.
#include "SLBuildConfig.h"
#include "platform/linux/notify/DBusUserNotifications.h"
#include "support/PrivateSessionBus.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>

using platform::linux_impl::DBusUserNotifications;

namespace {

QString uniqueName()
{
    return QStringLiteral("skylamp-test-") + QUuid::createUuid().toString(QUuid::Id128);
}

// What the delegate does for each notification.
void replaceNotification(DBusUserNotifications &center, const QString &text)
{
    if (!center.isAvailable())
        return;
    center.removeAllDeliveredNotifications();
    center.deliverNotification(QStringLiteral("Skylamp"), text);
}

// The ids the mock daemon handed out and has not been asked to close: it numbers
// new notifications 1, 2, 3...
QList<uint> openIds(const PrivateSessionBus &bus)
{
    QList<uint> open;
    uint next = 1;
    for (const PrivateSessionBus::Call &call : bus.notificationCalls()) {
        if (call.method == QLatin1String("Notify"))
            open.append(next++);
        else if (call.method == QLatin1String("CloseNotification"))
            open.removeAll(call.arguments.value(0).toUInt());
    }
    return open;
}

} // namespace

class NotificationsTest final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void notificationCarriesNameTitleBodyAndDesktopEntry();
    void bodyIsEscapedOnlyForMarkupServers_data();
    void bodyIsEscapedOnlyForMarkupServers();
    void eachNotificationReplacesThePreviousOne();
    void notificationsInQuickSuccessionLeaveOne();
    void withoutDaemonNothingIsShownAndNothingFails();
    void daemonThatAppearsLaterIsUsed();
    void activatableDaemonCountsAsAvailable();
    void withoutBusNothingIsShownAndNothingFails();
    void serverThatNeverAnswersHoldsNothingUp();
};

void NotificationsTest::init()
{
    // "No error" includes no warning from QtDBus.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void NotificationsTest::notificationCarriesNameTitleBodyAndDesktopEntry()
{
    PrivateSessionBus bus;
    QVERIFY(bus.isRunning());
    QVERIFY(bus.startNotificationDaemon());
    DBusUserNotifications center(bus.connect(uniqueName()));

    QVERIFY(center.isAvailable());
    replaceNotification(center, QStringLiteral("Github is down :("));

    QTRY_COMPARE_WITH_TIMEOUT(bus.notificationCalls(QStringLiteral("Notify")).size(), 1, 10000);
    const QVariantList arguments = bus.notificationCalls(QStringLiteral("Notify")).constFirst().arguments;
    QCOMPARE(arguments.size(), 8);
    QCOMPARE(arguments.at(0).toString(), QStringLiteral("Skylamp"));
    QCOMPARE(arguments.at(1).toUInt(), 0u);
    QCOMPARE(arguments.at(3).toString(), QStringLiteral("Skylamp"));
    QCOMPARE(arguments.at(4).toString(), QStringLiteral("Github is down :("));
    QVERIFY(arguments.at(5).toStringList().isEmpty());
    QCOMPARE(arguments.at(6).toMap().value(QStringLiteral("desktop-entry")).toString(),
        QStringLiteral(SKYLAMP_APPLICATION_ID));
    QCOMPARE(arguments.at(7).toInt(), -1);
    QVERIFY(bus.notificationCalls(QStringLiteral("CloseNotification")).isEmpty());
}

void NotificationsTest::bodyIsEscapedOnlyForMarkupServers_data()
{
    QTest::addColumn<QString>("capabilities");
    QTest::addColumn<QString>("body");

    QTest::newRow("server with body-markup") << "body body-markup"
                                             << "a &lt; b &amp;&amp; c &gt; d";
    QTest::newRow("server with plain bodies") << "body actions"
                                              << "a < b && c > d";
}

void NotificationsTest::bodyIsEscapedOnlyForMarkupServers()
{
    QFETCH(QString, capabilities);
    QFETCH(QString, body);
    PrivateSessionBus bus;
    QVERIFY(bus.startNotificationDaemon(capabilities));
    DBusUserNotifications center(bus.connect(uniqueName()));

    replaceNotification(center, QStringLiteral("a < b && c > d"));

    QTRY_COMPARE_WITH_TIMEOUT(bus.notificationCalls(QStringLiteral("Notify")).size(), 1, 10000);
    QCOMPARE(
        bus.notificationCalls(QStringLiteral("Notify")).constFirst().arguments.value(4).toString(), body);
}

void NotificationsTest::eachNotificationReplacesThePreviousOne()
{
    PrivateSessionBus bus;
    QVERIFY(bus.startNotificationDaemon());
    DBusUserNotifications center(bus.connect(uniqueName()));
    const QStringList texts {QStringLiteral("Github is down :("), QStringLiteral("Github is back online!"),
        QStringLiteral("www.githubstatus.com is unreachable.")};

    for (int i = 0; i < texts.size(); ++i) {
        replaceNotification(center, texts.at(i));
        QTRY_COMPARE_WITH_TIMEOUT(bus.notificationCalls(QStringLiteral("Notify")).size(), i + 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(openIds(bus), QList<uint> {uint(i + 1)}, 10000);
    }
    const QList<PrivateSessionBus::Call> notified = bus.notificationCalls(QStringLiteral("Notify"));
    for (int i = 0; i < texts.size(); ++i)
        QCOMPARE(notified.at(i).arguments.value(4).toString(), texts.at(i));
}

void NotificationsTest::notificationsInQuickSuccessionLeaveOne()
{
    PrivateSessionBus bus;
    QVERIFY(bus.startNotificationDaemon(QStringLiteral("body")));
    DBusUserNotifications center(bus.connect(uniqueName()));
    replaceNotification(center, QStringLiteral("first"));
    QTRY_COMPARE_WITH_TIMEOUT(openIds(bus), QList<uint> {1}, 10000);

    // None of these waits for the server's answer to the one before.
    for (int i = 0; i < 5; ++i)
        replaceNotification(center, QStringLiteral("quick %1").arg(i));

    QTRY_COMPARE_WITH_TIMEOUT(bus.notificationCalls(QStringLiteral("Notify")).size(), 6, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(openIds(bus).size(), 1, 10000);
    const QList<PrivateSessionBus::Call> notified = bus.notificationCalls(QStringLiteral("Notify"));
    QCOMPARE(notified.constLast().arguments.value(4).toString(), QStringLiteral("quick 4"));
    QCOMPARE(openIds(bus), QList<uint> {uint(notified.size())});
}

void NotificationsTest::withoutDaemonNothingIsShownAndNothingFails()
{
    PrivateSessionBus bus;
    QVERIFY(bus.isRunning());
    DBusUserNotifications center(bus.connect(uniqueName()));

    QTRY_VERIFY_WITH_TIMEOUT(center.availabilityKnown(), 10000);
    QVERIFY(!center.isAvailable());
    center.removeAllDeliveredNotifications();
    center.deliverNotification(QStringLiteral("Skylamp"), QStringLiteral("Github is down :("));

    // Nothing was kept back to pop up once a daemon comes.
    QVERIFY(bus.startNotificationDaemon());
    QTRY_VERIFY_WITH_TIMEOUT(center.isAvailable(), 10000);
    QTest::qWait(300);
    QVERIFY(bus.notificationCalls(QStringLiteral("Notify")).isEmpty());
}

void NotificationsTest::daemonThatAppearsLaterIsUsed()
{
    PrivateSessionBus bus;
    DBusUserNotifications center(bus.connect(uniqueName()));
    QTRY_VERIFY_WITH_TIMEOUT(center.availabilityKnown(), 10000);
    QVERIFY(!center.isAvailable());

    QVERIFY(bus.startNotificationDaemon());
    QTRY_VERIFY_WITH_TIMEOUT(center.isAvailable(), 10000);
    replaceNotification(center, QStringLiteral("Github is back online!"));
    QTRY_COMPARE_WITH_TIMEOUT(bus.notificationCalls(QStringLiteral("Notify")).size(), 1, 10000);

    // A daemon that leaves takes its notifications along: nothing is left to close.
    bus.stopNotificationDaemon();
    QTRY_VERIFY_WITH_TIMEOUT(!center.isAvailable(), 10000);
}

void NotificationsTest::activatableDaemonCountsAsAvailable()
{
    PrivateSessionBus bus;
    bus.installActivatableNotificationDaemon();
    DBusUserNotifications center(bus.connect(uniqueName()));

    QTRY_VERIFY_WITH_TIMEOUT(center.availabilityKnown(), 10000);
    QVERIFY(center.isAvailable());
    replaceNotification(center, QStringLiteral("Github is down :("));
    // The first call starts the daemon; it then records the notification.
    QTRY_COMPARE_WITH_TIMEOUT(bus.notificationCalls(QStringLiteral("Notify")).size(), 1, 20000);
    QCOMPARE(bus.notificationCalls(QStringLiteral("Notify")).constFirst().arguments.value(4).toString(),
        QStringLiteral("Github is down :("));
}

void NotificationsTest::withoutBusNothingIsShownAndNothingFails()
{
    QTemporaryDir nowhere;
    DBusUserNotifications center(QDBusConnection::connectToBus(
        QStringLiteral("unix:path=") + nowhere.filePath(QStringLiteral("no-bus")), uniqueName()));

    QVERIFY(!center.isAvailable());
    center.removeAllDeliveredNotifications();
    center.deliverNotification(QStringLiteral("Skylamp"), QStringLiteral("Github is down :("));
    QTest::qWait(100);
    QVERIFY(!center.isAvailable());
}

void NotificationsTest::serverThatNeverAnswersHoldsNothingUp()
{
    PrivateSessionBus bus;
    QVERIFY(bus.startSilentNotificationServer());
    QElapsedTimer clock;
    clock.start();
    {
        DBusUserNotifications center(bus.connect(uniqueName()));
        QTRY_VERIFY_WITH_TIMEOUT(center.availabilityKnown(), 10000);
        QVERIFY(center.isAvailable());
        for (int i = 0; i < 3; ++i)
            replaceNotification(center, QStringLiteral("Github is down :("));
        QTest::qWait(100);
    }
    // A blocking call would wait for QtDBus's time-out of about 25 seconds.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
}

QTEST_GUILESS_MAIN(NotificationsTest)
#include "tst_notifications.moc"
