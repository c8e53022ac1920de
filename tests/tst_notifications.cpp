// SPDX-License-Identifier: MIT
// Desktop notifications against a real notification daemon on a private session bus.
#include "SLBuildConfig.h"
#include "platform/linux/notify/DBusUserNotifications.h"
#include "support/PrivateSessionBus.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>

using platform::UserNotificationAction;
using platform::linux_impl::DBusUserNotifications;

namespace {

// The path and interface of the real service. The impostor signals carry them too, so that only
// the sender tells them apart from the server's.
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// connectToBus() hands back an existing connection when the name is already in use. A fresh name
// for each gives every user its own connection, and so its own sender address on the bus.
QString uniqueName()
{
    return QStringLiteral("skylamp-test-") + QUuid::createUuid().toString(QUuid::Id128);
}

// An action that counts how often it ran.
UserNotificationAction countingAction(int &runs)
{
    // Holds a reference to the caller's counter, which must therefore live for as long as the
    // action can be run.
    return UserNotificationAction {QStringLiteral("Open Status Page"), [&runs] { ++runs; }};
}

// Reads what the daemon has recorded up to now. A daemon started anew begins with an empty record,
// so the count starts over after a restart.
QList<PrivateSessionBus::Call> notifyCalls(const PrivateSessionBus &bus)
{
    return bus.notificationCalls(QStringLiteral("Notify"));
}

// Sends a signal as a program other than the server.
bool sendAsImpostor(QDBusConnection &impostor, const QString &member, const QVariantList &arguments)
{
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, member);
    signal.setArguments(arguments);
    // True only says that the message was handed to the connection; use a Barrier to know that it
    // has arrived.
    return impostor.send(signal);
}

} // namespace

// An object on the notifications' own connection. The connection hands on what it
// receives in order, so once a call to it from `sender` has been answered, every
// signal that reached the bus before the call has been seen by the notifications.
class Barrier final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.skylamp.Test.Barrier")
public:
    // The connection must be the one given to the notifications, as order is kept per connection.
    // A QDBusConnection is a handle, so the copy in the member refers to the same connection.
    explicit Barrier(QDBusConnection connection) : m_connection(std::move(connection))
    {
        m_connection.registerObject(QStringLiteral("/barrier"), this, QDBusConnection::ExportScriptableSlots);
    }
    ~Barrier() override { m_connection.unregisterObject(QStringLiteral("/barrier")); }

    bool pass(const QDBusConnection &sender)
    {
        // Addressed to the connection's unique bus name, so no service name has to be claimed. The
        // call is asynchronous because Pass() runs in this same thread: a blocking call would keep
        // the event loop from ever answering it.
        QDBusPendingCall call = sender.asyncCall(
            QDBusMessage::createMethodCall(m_connection.baseService(), QStringLiteral("/barrier"),
                QStringLiteral("io.github.skylamp.Test.Barrier"), QStringLiteral("Pass")));
        return QTest::qWaitFor([&call] { return call.isFinished(); }, 10000) && !call.isError();
    }

public slots:
    // Empty on purpose: the reply that QtDBus sends once the slot has run is all that pass() waits
    // for.
    Q_SCRIPTABLE void Pass() { }

private:
    QDBusConnection m_connection;
};

namespace {

} // namespace

// Each test runs a DBusUserNotifications against a private bus and reads the outcome from the
// Notify and CloseNotification calls the daemon recorded. The daemon numbers its notifications
// from 1, and argument 1 of Notify names the one to replace, 0 for none; most expectations rest on
// these two numbers. Where a signal must have been seen, or must have been ignored, a Barrier on
// the same connection is passed before the check.
class NotificationsTest final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void notificationCarriesNameTitleBodyIconAndDesktopEntry();
    void actionsGoToServersThatTakeThem_data();
    void actionsGoToServersThatTakeThem();
    void bodyIsEscapedOnlyForMarkupServers_data();
    void bodyIsEscapedOnlyForMarkupServers();
    void eachNotificationReplacesTheShownOneInPlace();
    void notificationsInQuickSuccessionLeaveOne();
    void closedNotificationIsNotReplaced();
    void newServerGetsANewNotification();
    void serverThatShowsTheReplacementAnewHasTheOldOneClosed();
    void actionsAreFollowedForTheShownNotificationOnly_data();
    void actionsAreFollowedForTheShownNotificationOnly();
    void whatTheServerSaysBeforeItAnswersIsFollowed_data();
    void whatTheServerSaysBeforeItAnswersIsFollowed();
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

void NotificationsTest::notificationCarriesNameTitleBodyIconAndDesktopEntry()
{
    PrivateSessionBus bus;
    QVERIFY(bus.isRunning());
    QVERIFY(bus.startNotificationDaemon());
    DBusUserNotifications center(bus.connect(uniqueName()));

    // Asked right after construction, with no turn of the event loop: a notification delivered
    // this early still has to go out.
    QVERIFY(center.isAvailable());
    center.deliverNotification(QStringLiteral("Skylamp"), QStringLiteral("Github is down :("));

    QTRY_COMPARE_WITH_TIMEOUT(notifyCalls(bus).size(), 1, 10000);
    const QVariantList arguments = notifyCalls(bus).constFirst().arguments;
    QCOMPARE(arguments.size(), 8);
    QCOMPARE(arguments.at(0).toString(), QStringLiteral("Skylamp"));
    // Nothing is on show yet, so there is nothing to replace.
    QCOMPARE(arguments.at(1).toUInt(), 0u);
    // The installed icon, by the name every icon theme lookup finds it under.
    QCOMPARE(arguments.at(2).toString(), QStringLiteral(SKYLAMP_APPLICATION_ID));
    QCOMPARE(arguments.at(3).toString(), QStringLiteral("Skylamp"));
    QCOMPARE(arguments.at(4).toString(), QStringLiteral("Github is down :("));
    QVERIFY(arguments.at(5).toStringList().isEmpty());
    // The hint lets the server link the notification to the application's desktop file.
    QCOMPARE(arguments.at(6).toMap().value(QStringLiteral("desktop-entry")).toString(),
        QStringLiteral(SKYLAMP_APPLICATION_ID));
    // In the protocol, -1 leaves it to the server how long the notification stays.
    QCOMPARE(arguments.at(7).toInt(), -1);
    QVERIFY(bus.notificationCalls(QStringLiteral("CloseNotification")).isEmpty());
}

void NotificationsTest::actionsGoToServersThatTakeThem_data()
{
    QTest::addColumn<QString>("capabilities");
    QTest::addColumn<bool>("withAction");
    QTest::addColumn<QStringList>("actions");

    // The click and the button; only the button has a label to show.
    const QStringList both {
        QStringLiteral("default"), QString(), QStringLiteral("open"), QStringLiteral("Open Status Page")};
    // The list holds pairs of key and label: "default" with an empty label for the click on the
    // notification, then "open" with the button's text.
    QTest::newRow("server with actions") << "body actions" << true << both;
    // Here "actions" stands first and in the row above last: its place among the capabilities
    // makes no difference.
    QTest::newRow("server with actions and markup") << "actions body body-markup" << true << both;
    QTest::newRow("server without actions") << "body body-markup" << true << QStringList();
    // A server with actions still gets an empty list when the caller passed none.
    QTest::newRow("notification without an action") << "body actions" << false << QStringList();
}

void NotificationsTest::actionsGoToServersThatTakeThem()
{
    QFETCH(QString, capabilities);
    QFETCH(bool, withAction);
    QFETCH(QStringList, actions);
    PrivateSessionBus bus;
    QVERIFY(bus.startNotificationDaemon(capabilities));
    DBusUserNotifications center(bus.connect(uniqueName()));
    int runs = 0;

    // Without an action an empty optional is passed, which has to end in the same empty list as a
    // server that takes no actions.
    center.deliverNotification(QStringLiteral("Skylamp"), QStringLiteral("Github is back online!"),
        withAction ? std::optional(countingAction(runs)) : std::nullopt);

    QTRY_COMPARE_WITH_TIMEOUT(notifyCalls(bus).size(), 1, 10000);
    QCOMPARE(notifyCalls(bus).constFirst().arguments.value(5).toStringList(), actions);
}

void NotificationsTest::bodyIsEscapedOnlyForMarkupServers_data()
{
    QTest::addColumn<QString>("capabilities");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("body");

    // Each & becomes &amp; once, and the ones that belong to &lt; and &gt; are not escaped again.
    QTest::newRow("server with body-markup") << "body body-markup"
                                             << "a < b && c > d"
                                             << "a &lt; b &amp;&amp; c &gt; d";
    // A server without markup would show the entities as they are, so the same text has to arrive
    // unchanged.
    QTest::newRow("server with plain bodies") << "body actions"
                                              << "a < b && c > d"
                                              << "a < b && c > d";
    // The line break survives the escaping, and tags inside the text arrive as visible characters
    // rather than as markup.
    QTest::newRow("second line, markup") << "body body-markup"
                                         << "Github is down :(\n<b>Webhooks</b> & more"
                                         << "Github is down :(\n&lt;b&gt;Webhooks&lt;/b&gt; &amp; more";
    QTest::newRow("second line, plain") << "body"
                                        << "Github is down :(\n<b>Webhooks</b> & more"
                                        << "Github is down :(\n<b>Webhooks</b> & more";
}

void NotificationsTest::bodyIsEscapedOnlyForMarkupServers()
{
    QFETCH(QString, capabilities);
    QFETCH(QString, text);
    QFETCH(QString, body);
    PrivateSessionBus bus;
    QVERIFY(bus.startNotificationDaemon(capabilities));
    DBusUserNotifications center(bus.connect(uniqueName()));

    center.deliverNotification(QStringLiteral("Skylamp"), text);

    QTRY_COMPARE_WITH_TIMEOUT(notifyCalls(bus).size(), 1, 10000);
    // Argument 4 is the body as the server received it, after any escaping.
    QCOMPARE(notifyCalls(bus).constFirst().arguments.value(4).toString(), body);
}

void NotificationsTest::eachNotificationReplacesTheShownOneInPlace()
{
    PrivateSessionBus bus;
    QVERIFY(bus.startNotificationDaemon(QStringLiteral("body actions")));
    DBusUserNotifications center(bus.connect(uniqueName()));
    const QStringList texts {QStringLiteral("Github is down :("), QStringLiteral("Github is back online!"),
        QStringLiteral("www.githubstatus.com is unreachable.")};

    // Waits for each call to be recorded before the next delivery, so that none is overtaken and
    // all three texts reach the server.
    for (int i = 0; i < texts.size(); ++i) {
        center.deliverNotification(QStringLiteral("Skylamp"), texts.at(i));
        QTRY_COMPARE_WITH_TIMEOUT(notifyCalls(bus).size(), i + 1, 10000);
    }
    const QList<PrivateSessionBus::Call> notified = notifyCalls(bus);
    // The first is new (the daemon gives it id 1); the others replace it in place.
    const QList<uint> replaced {0, 1, 1};
    for (int i = 0; i < texts.size(); ++i) {
        QCOMPARE(notified.at(i).arguments.value(1).toUInt(), replaced.at(i));
        QCOMPARE(notified.at(i).arguments.value(4).toString(), texts.at(i));
    }
    // Nothing was closed: the popup never goes away to come back.
    QVERIFY(bus.notificationCalls(QStringLiteral("CloseNotification")).isEmpty());
}

void NotificationsTest::notificationsInQuickSuccessionLeaveOne()
{
    PrivateSessionBus bus;
    QVERIFY(bus.startNotificationDaemon(QStringLiteral("body")));
    DBusUserNotifications center(bus.connect(uniqueName()));
    center.deliverNotification(QStringLiteral("Skylamp"), QStringLiteral("first"));
    // Makes sure the first call has gone out, so the burst can overtake only its own members and
    // "first" is always in the record.
    QTRY_COMPARE_WITH_TIMEOUT(notifyCalls(bus).size(), 1, 10000);

    // None of these waits for the server's answer to the one before.
    for (int i = 0; i < 5; ++i)
        center.deliverNotification(QStringLiteral("Skylamp"), QStringLiteral("quick %1").arg(i));

    // The newest text must win: however many of the others were skipped, "quick 4" has to be the
    // last call.
    QTRY_COMPARE_WITH_TIMEOUT(
        notifyCalls(bus).constLast().arguments.value(4).toString(), QStringLiteral("quick 4"), 10000);
    const QList<PrivateSessionBus::Call> notified = notifyCalls(bus);
    // One call at a time, each replacing the first: those that were overtaken while
    // waiting for the answer before them never went out.
    QVERIFY2(notified.size() <= 6, qPrintable(QString::number(notified.size())));
    // Had one gone out before the first answer was read, it would carry 0 here and leave a second
    // notification on the screen.
    for (const PrivateSessionBus::Call &call : notified.mid(1))
        QCOMPARE(call.arguments.value(1).toUInt(), 1u);
    QVERIFY(bus.notificationCalls(QStringLiteral("CloseNotification")).isEmpty());
}

void NotificationsTest::closedNotificationIsNotReplaced()
{
    PrivateSessionBus bus;
    QVERIFY(bus.startNotificationDaemon(QStringLiteral("body")));
    // Shared by the notifications and the barrier: only then does passing the barrier say
    // something about what the notifications have seen.
    const QDBusConnection connection = bus.connect(uniqueName());
    DBusUserNotifications center(connection);
    Barrier barrier(connection);
    // A second connection has an address of its own on the bus, which is how its signals can be
    // told from the server's.
    QDBusConnection impostor = bus.connect(uniqueName());
    center.deliverNotification(QStringLiteral("Skylamp"), QStringLiteral("Github is down :("));
    QTRY_COMPARE_WITH_TIMEOUT(notifyCalls(bus).size(), 1, 10000);

    // Another program on the bus says the notification closed: only the server knows.
    QVERIFY(sendAsImpostor(impostor, QStringLiteral("NotificationClosed"), {1u, 2u}));
    // The signal and this call leave the impostor in order, so after it the false signal has been
    // received, and ignoring it is a decision and not a delay.
    QVERIFY(barrier.pass(impostor));
    center.deliverNotification(QStringLiteral("Skylamp"), QStringLiteral("Github is back online!"));
    QTRY_COMPARE_WITH_TIMEOUT(notifyCalls(bus).size(), 2, 10000);
    // Still 1: the impostor's signal did not make the notifications forget the one on show.
    QCOMPARE(notifyCalls(bus).at(1).arguments.value(1).toUInt(), 1u);

    // The user closed it: the next one is a new notification.
    QVERIFY(bus.closeNotification(1));
    QVERIFY(barrier.pass(impostor));
    center.deliverNotification(
        QStringLiteral("Skylamp"), QStringLiteral("www.githubstatus.com is unreachable."));
    QTRY_COMPARE_WITH_TIMEOUT(notifyCalls(bus).size(), 3, 10000);
    // Back to 0 after the server's own signal. Naming the closed id 1 would ask the server to
    // replace something that is gone.
    QCOMPARE(notifyCalls(bus).at(2).arguments.value(1).toUInt(), 0u);
    // QtDBus keeps a named connection open until it is disconnected by its name; the handle going
    // out of scope is not enough.
    QDBusConnection::disconnectFromBus(impostor.name());
}

void NotificationsTest::newServerGetsANewNotification()
{
    PrivateSessionBus bus;
    QVERIFY(bus.startNotificationDaemon(QStringLiteral("body")));
    const QDBusConnection connection = bus.connect(uniqueName());
    DBusUserNotifications center(connection);
    Barrier barrier(connection);
    // Used only to pass the barrier; it sends no signals.
    QDBusConnection prober = bus.connect(uniqueName());
    center.deliverNotification(QStringLiteral("Skylamp"), QStringLiteral("Github is down :("));
    QTRY_COMPARE_WITH_TIMEOUT(notifyCalls(bus).size(), 1, 10000);

    // A new server on the name knows nothing of the first one's notifications.
    bus.stopNotificationDaemon();
    QVERIFY(bus.startNotificationDaemon(QStringLiteral("body")));
    // By now the news that the name changed hands has reached the notifications. Without this wait
    // the next delivery could still name the old server's id.
    QVERIFY(barrier.pass(prober));
    center.deliverNotification(QStringLiteral("Skylamp"), QStringLiteral("Github is back online!"));
    // One and not two: the new daemon's record starts empty.
    QTRY_COMPARE_WITH_TIMEOUT(notifyCalls(bus).size(), 1, 10000);
    // The new server would number its own first notification 1 as well, so an old id kept here
    // could hit a notification that belongs to someone else.
    QCOMPARE(notifyCalls(bus).constFirst().arguments.value(1).toUInt(), 0u);
    QDBusConnection::disconnectFromBus(prober.name());
}

void NotificationsTest::serverThatShowsTheReplacementAnewHasTheOldOneClosed()
{
    PrivateSessionBus bus;
    QVERIFY(bus.startNotificationDaemon(QStringLiteral("body")));
    // Against the protocol, this server gives every notification a new id.
    QVERIFY(bus.redefineNotificationMethod(QStringLiteral("Notify"), QStringLiteral("susssasa{sv}i"),
        QStringLiteral("u"), QStringLiteral("ret = self.next_id\nself.next_id += 1\n")));
    DBusUserNotifications center(bus.connect(uniqueName()));
    center.deliverNotification(QStringLiteral("Skylamp"), QStringLiteral("Github is down :("));
    QTRY_COMPARE_WITH_TIMEOUT(notifyCalls(bus).size(), 1, 10000);
    center.deliverNotification(QStringLiteral("Skylamp"), QStringLiteral("Github is back online!"));
    QTRY_COMPARE_WITH_TIMEOUT(notifyCalls(bus).size(), 2, 10000);
    // The request itself is the usual one; only the answer, 2 instead of 1, shows that the server
    // did not replace in place.
    QCOMPARE(notifyCalls(bus).at(1).arguments.value(1).toUInt(), 1u);

    // The first one would stay beside the second: it is closed.
    QTRY_COMPARE_WITH_TIMEOUT(bus.notificationCalls(QStringLiteral("CloseNotification")).size(), 1, 10000);
    // The id closed is the old one, 1, and not the 2 that has just been given out.
    QCOMPARE(
        bus.notificationCalls(QStringLiteral("CloseNotification")).constFirst().arguments.value(0).toUInt(),
        1u);
    // The third replaces the second's id.
    center.deliverNotification(
        QStringLiteral("Skylamp"), QStringLiteral("www.githubstatus.com is unreachable."));
    QTRY_COMPARE_WITH_TIMEOUT(notifyCalls(bus).size(), 3, 10000);
    // From here on the id from the latest answer counts, so the third names 2.
    QCOMPARE(notifyCalls(bus).at(2).arguments.value(1).toUInt(), 2u);
}

void NotificationsTest::actionsAreFollowedForTheShownNotificationOnly_data()
{
    // Before the action comes: "nothing", "closed by the server", "closed by another
    // program", "replaced without an action", "replaced with an action".
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<uint>("id");
    QTest::addColumn<QString>("actionKey");
    // How often the action of the first notification ran, and in the next column that of the
    // second one, which exists only in the row that replaces with an action.
    QTest::addColumn<int>("firstRuns");
    QTest::addColumn<int>("secondRuns");

    QTest::newRow("click on the notification") << "nothing"
                                               << "server" << 1u << "default" << 1 << 0;
    QTest::newRow("its button") << "nothing"
                                << "server" << 1u << "open" << 1 << 0;
    // ActionInvoked goes to every listener on the bus, so ids that belong to other applications
    // arrive here too. The notification on show has id 1, so 7 is someone else's.
    QTest::newRow("another application's notification") << "nothing"
                                                        << "server" << 7u << "default" << 0 << 0;
    QTest::newRow("a key it was not sent with") << "nothing"
                                                << "server" << 1u << "delete" << 0 << 0;
    // Same id and key as in the first row, only the sender differs: nothing may run.
    QTest::newRow("from another program on the bus") << "nothing"
                                                     << "impostor" << 1u << "default" << 0 << 0;
    QTest::newRow("after the server closed it") << "closed by the server"
                                                << "server" << 1u << "default" << 0 << 0;
    // The false close is ignored, so the real click that follows still runs the action.
    QTest::newRow("after another program said it closed") << "closed by another program"
                                                          << "server" << 1u << "default" << 1 << 0;
    // The replacement keeps id 1, so the id alone does not tell the two apart: the old action has
    // to be dropped when the new notification goes out.
    QTest::newRow("replaced by one without an action") << "replaced without an action"
                                                       << "server" << 1u << "default" << 0 << 0;
    // Same id again, but now the click belongs to the second notification, so only its action
    // runs.
    QTest::newRow("replaced by one with an action") << "replaced with an action"
                                                    << "server" << 1u << "default" << 0 << 1;
}

void NotificationsTest::actionsAreFollowedForTheShownNotificationOnly()
{
    QFETCH(QString, before);
    QFETCH(QString, sender);
    QFETCH(uint, id);
    QFETCH(QString, actionKey);
    QFETCH(int, firstRuns);
    QFETCH(int, secondRuns);
    PrivateSessionBus bus;
    QVERIFY(bus.startNotificationDaemon(QStringLiteral("body actions")));
    const QDBusConnection connection = bus.connect(uniqueName());
    DBusUserNotifications center(connection);
    Barrier barrier(connection);
    QDBusConnection impostor = bus.connect(uniqueName());
    int first = 0;
    int second = 0;

    center.deliverNotification(
        QStringLiteral("Skylamp"), QStringLiteral("Github is down :("), countingAction(first));
    // Shows that the server got the call, not that its answer was read; the barrier after it
    // covers the answer. Without the id, a click could not yet be matched to the notification.
    QTRY_COMPARE_WITH_TIMEOUT(notifyCalls(bus).size(), 1, 10000);
    // The server's answer, with the notification's id, has been read.
    QVERIFY(barrier.pass(impostor));
    if (before == QLatin1String("closed by the server")) {
        QVERIFY(bus.closeNotification(1));
    } else if (before == QLatin1String("closed by another program")) {
        // The arguments are the id and the reason for closing; 2 stands for dismissed by the user.
        QVERIFY(sendAsImpostor(impostor, QStringLiteral("NotificationClosed"), {1u, 2u}));
    } else if (before.startsWith(QLatin1String("replaced"))) {
        center.deliverNotification(QStringLiteral("Skylamp"),
            QStringLiteral("www.githubstatus.com is unreachable."),
            before == QLatin1String("replaced with an action") ? std::optional(countingAction(second))
                                                               : std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(notifyCalls(bus).size(), 2, 10000);
    }
    // Whatever the branch above caused, a close or the answer to a replacement, has been read
    // before the action is sent. Otherwise the two could be handled in the wrong order.
    QVERIFY(barrier.pass(impostor));

    if (sender == QLatin1String("server")) {
        // "us" is the D-Bus signature of the arguments: the id as an unsigned integer and the key
        // as a string.
        QVERIFY(bus.emitNotificationSignal(
            QStringLiteral("ActionInvoked"), QStringLiteral("us"), {QVariant::fromValue(id), actionKey}));
    } else {
        QVERIFY(sendAsImpostor(impostor, QStringLiteral("ActionInvoked"), {id, actionKey}));
    }
    // Needed most by the rows that expect 0: it shows that the signal came and was ignored, not
    // that it is still on its way.
    QVERIFY(barrier.pass(impostor));

    QCOMPARE(first, firstRuns);
    QCOMPARE(second, secondRuns);
    QDBusConnection::disconnectFromBus(impostor.name());
}

void NotificationsTest::whatTheServerSaysBeforeItAnswersIsFollowed_data()
{
    // Python lines that the server runs in Notify once it has picked the new id `ret`,
    // before it answers with it.
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("runs");
    // The id that the second notification asks to replace: 0 if the first was closed in the
    // meantime, otherwise 1.
    QTest::addColumn<uint>("replaced");

    const QString closed = QStringLiteral("self.EmitSignal('', 'NotificationClosed', 'uu', [ret, 1])\n");
    const QString clicked = QStringLiteral("self.EmitSignal('', 'ActionInvoked', 'us', [ret, 'default'])\n");
    // The close comes before the answer that carries the id, yet it must count: no action runs,
    // and the next notification is new.
    QTest::newRow("closed") << closed << 0 << 0u;
    QTest::newRow("clicked") << clicked << 1 << 1u;
    QTest::newRow("its button") << QStringLiteral(
        "self.EmitSignal('', 'ActionInvoked', 'us', [ret, 'open'])\n")
                                << 1 << 1u;
    // Both signals take effect, in their order: the action runs once, and the next notification
    // replaces nothing.
    QTest::newRow("clicked, then closed") << clicked + closed << 1 << 0u;
    QTest::newRow("a key it was not sent with")
        << QStringLiteral("self.EmitSignal('', 'ActionInvoked', 'us', [ret, 'delete'])\n") << 0 << 1u;
    // Here `ret` is 1, so the close is for id 2 and the notification on show stays.
    QTest::newRow("another application's notification closed")
        << QStringLiteral("self.EmitSignal('', 'NotificationClosed', 'uu', [ret + 1, 1])\n") << 0 << 1u;
    // With `ret` at 1 the closes are for the ids 2 to 30, 29 signals ahead of the one that
    // matters. What is held until the id is known must not run full before that click comes.
    QTest::newRow("clicked after many other applications' closes")
        << QStringLiteral("for other in range(ret + 1, ret + 30):\n"
                          "    self.EmitSignal('', 'NotificationClosed', 'uu', [other, 1])\n")
            + clicked
        << 1 << 1u;
}

void NotificationsTest::whatTheServerSaysBeforeItAnswersIsFollowed()
{
    QFETCH(QString, said);
    QFETCH(int, runs);
    QFETCH(uint, replaced);
    PrivateSessionBus bus;
    QVERIFY(bus.startNotificationDaemon(QStringLiteral("body actions")));
    // A server may close a notification at once, or the user click it, before the answer
    // with its id has reached the program.
    QString code = QStringLiteral("if args[1]:\n    ret = args[1]\nelse:\n    ret = self.next_id\n"
                                  "    self.next_id += 1\n");
    // Each line is indented by four spaces and so lands in the else branch: the signals are sent
    // for the first notification only, not for the one that replaces it. Lines that are indented
    // already, as in the loop row, keep their depth below that.
    for (const QString &line : said.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        code += QStringLiteral("    ") + line + QLatin1Char('\n');
    QVERIFY(bus.redefineNotificationMethod(
        QStringLiteral("Notify"), QStringLiteral("susssasa{sv}i"), QStringLiteral("u"), code));
    DBusUserNotifications center(bus.connect(uniqueName()));
    int first = 0;

    center.deliverNotification(
        QStringLiteral("Skylamp"), QStringLiteral("Github is down :("), countingAction(first));
    QTRY_COMPARE_WITH_TIMEOUT(notifyCalls(bus).size(), 1, 10000);
    // This one goes out once the answer to the first, and all said before it, has been read.
    center.deliverNotification(QStringLiteral("Skylamp"), QStringLiteral("Github is back online!"));
    QTRY_COMPARE_WITH_TIMEOUT(notifyCalls(bus).size(), 2, 10000);

    // No wait is needed for either check, since the second call went out only after all that the
    // server said had been handled. For "clicked, then closed" this is 0 with one run, for
    // "clicked" it is 1 with one run.
    QCOMPARE(notifyCalls(bus).at(1).arguments.value(1).toUInt(), replaced);
    QCOMPARE(first, runs);
}

void NotificationsTest::withoutDaemonNothingIsShownAndNothingFails()
{
    PrivateSessionBus bus;
    QVERIFY(bus.isRunning());
    DBusUserNotifications center(bus.connect(uniqueName()));

    // Whether a server is there is found out asynchronously, so a "not available" counts only once
    // the answer is known.
    QTRY_VERIFY_WITH_TIMEOUT(center.availabilityKnown(), 10000);
    QVERIFY(!center.isAvailable());
    // Dropped on the spot: a message about an outage would be out of date by the time a daemon
    // appears.
    center.deliverNotification(QStringLiteral("Skylamp"), QStringLiteral("Github is down :("));

    // Nothing was kept back to pop up once a daemon comes.
    QVERIFY(bus.startNotificationDaemon());
    QTRY_VERIFY_WITH_TIMEOUT(center.isAvailable(), 10000);
    // Gives a held back notification time to arrive, so that the empty record below means
    // something.
    QTest::qWait(300);
    QVERIFY(notifyCalls(bus).isEmpty());
}

void NotificationsTest::daemonThatAppearsLaterIsUsed()
{
    PrivateSessionBus bus;
    DBusUserNotifications center(bus.connect(uniqueName()));
    QTRY_VERIFY_WITH_TIMEOUT(center.availabilityKnown(), 10000);
    QVERIFY(!center.isAvailable());

    QVERIFY(bus.startNotificationDaemon());
    // The notifications have to notice the new owner of the name by themselves; the object is
    // neither made again nor asked to look.
    QTRY_VERIFY_WITH_TIMEOUT(center.isAvailable(), 10000);
    center.deliverNotification(QStringLiteral("Skylamp"), QStringLiteral("Github is back online!"));
    QTRY_COMPARE_WITH_TIMEOUT(notifyCalls(bus).size(), 1, 10000);

    // A daemon that leaves takes its notifications along: nothing is left to close.
    bus.stopNotificationDaemon();
    // The other direction: losing the server has to be noticed too. Since init() turns warnings
    // into failures, a complaint from QtDBus on the way would fail the test.
    QTRY_VERIFY_WITH_TIMEOUT(!center.isAvailable(), 10000);
}

void NotificationsTest::activatableDaemonCountsAsAvailable()
{
    PrivateSessionBus bus;
    // Only makes the daemon known to the bus; none is running when the notifications ask.
    bus.installActivatableNotificationDaemon();
    DBusUserNotifications center(bus.connect(uniqueName()));

    QTRY_VERIFY_WITH_TIMEOUT(center.availabilityKnown(), 10000);
    // A look at the name's current owner alone would say no here: a name the bus can activate has
    // to count as well.
    QVERIFY(center.isAvailable());
    center.deliverNotification(QStringLiteral("Skylamp"), QStringLiteral("Github is down :("));
    // The first call starts the daemon; it then records the notification.
    QTRY_COMPARE_WITH_TIMEOUT(notifyCalls(bus).size(), 1, 20000);
    QCOMPARE(
        notifyCalls(bus).constFirst().arguments.value(4).toString(), QStringLiteral("Github is down :("));
}

void NotificationsTest::withoutBusNothingIsShownAndNothingFails()
{
    // The directory exists but has no socket in it, so connecting fails and the notifications get
    // a connection that is not connected.
    QTemporaryDir nowhere;
    DBusUserNotifications center(QDBusConnection::connectToBus(
        QStringLiteral("unix:path=") + nowhere.filePath(QStringLiteral("no-bus")), uniqueName()));

    QVERIFY(!center.isAvailable());
    // Must return without a warning from QtDBus, as init() makes each one a failure.
    center.deliverNotification(QStringLiteral("Skylamp"), QStringLiteral("Github is down :("));
    // Lets anything that was queued run, so a late warning or a change of availability would still
    // show.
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
        // The inner scope ends before the clock is read, so the time taken by the destructor, with
        // a call still unanswered, is measured as well.
        DBusUserNotifications center(bus.connect(uniqueName()));
        QTRY_VERIFY_WITH_TIMEOUT(center.availabilityKnown(), 10000);
        // The silent server owns the name and so counts as available; that it never answers shows
        // only with the first call.
        QVERIFY(center.isAvailable());
        // The first call stays without an answer, and the two deliveries after it have to return
        // all the same.
        for (int i = 0; i < 3; ++i)
            center.deliverNotification(QStringLiteral("Skylamp"), QStringLiteral("Github is down :("));
        QTest::qWait(100);
    }
    // A blocking call would wait for QtDBus's time-out of about 25 seconds.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
}

// Runs with a QCoreApplication only: D-Bus needs an event loop but no display.
QTEST_GUILESS_MAIN(NotificationsTest)
#include "tst_notifications.moc"
