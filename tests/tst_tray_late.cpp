// SPDX-License-Identifier: MIT
// The skylamp binary started before any tray host: the icon appears once one starts.
#include "support/GlyphCheck.h"
#include "support/StatusNotifierClient.h"
#include "support/TraySession.h"

#include <QDBusMessage>
#include <QTest>

// Runs the skylamp binary in a session of the test's own and checks that its icon follows the tray
// host as hosts start, stop and come back. Each test function builds a fresh TraySession for its
// row, starts the display first, then the bus, host and skylamp in the order its scenario needs.
// Two probes tell where the icon is: dockedIcon() for the XEmbed tray and registeredItems() for
// the watcher. Because hosts react in their own time, arrivals and departures are polled with a
// timeout.
class TrayLateHostTest final : public QObject {
    Q_OBJECT

private slots:
    void iconAppearsWhenTheHostStartsLater_data();
    void iconAppearsWhenTheHostStartsLater();
    void iconComesBackWhenTheHostRestarts_data();
    void iconComesBackWhenTheHostRestarts();
    void xembedGivesWayToTheWatcherAndBack_data();
    void xembedGivesWayToTheWatcherAndBack();
};

void TrayLateHostTest::iconAppearsWhenTheHostStartsLater_data()
{
    // The test reads this string by its two ends, so a new row has to keep the wording: "xembed,
    // no bus" matches the "xembed" start and the "no bus" end, "watcher, host later" only the
    // "host later" end.
    QTest::addColumn<QString>("host");
    QTest::newRow("XEmbed tray") << QStringLiteral("xembed");
    QTest::newRow("XEmbed tray, no session bus") << QStringLiteral("xembed, no bus");
    QTest::newRow("StatusNotifierWatcher with a host") << QStringLiteral("watcher");
    QTest::newRow("StatusNotifierWatcher whose host registers later")
        << QStringLiteral("watcher, host later");
}

void TrayLateHostTest::iconAppearsWhenTheHostStartsLater()
{
    QFETCH(QString, host);
    TraySession session;
    QVERIFY2(session.startDisplay(), qPrintable(session.error()));
    if (!host.endsWith(QLatin1String("no bus")))
        QVERIFY2(session.startBus(), qPrintable(session.error()));
    QProcess *skylamp = session.startSkylamp();
    QVERIFY2(skylamp, qPrintable(session.error()));
    QVERIFY2(session.waitForSkylampWindow(), qPrintable(session.skylampOutput()));

    // No host: Skylamp keeps running, with its icon nowhere.
    QTest::qWait(1000);
    QCOMPARE(skylamp->state(), QProcess::Running);
    // Checked once, after the wait, because a polled check would also pass for an icon that showed
    // briefly and went.
    QVERIFY(!session.dockedIcon());

    if (host.startsWith(QLatin1String("xembed"))) {
        QVERIFY2(session.startXEmbedTray(), qPrintable(session.error()));
        // Docking has to hold before the next check, which dereferences dockedIcon().
        QTRY_VERIFY2_WITH_TIMEOUT(session.dockedIcon(), qPrintable(session.skylampOutput()), 20000);
        // A docked window may not be painted yet, so the screen is grabbed anew on each try until
        // a glyph is found.
        QTRY_VERIFY_WITH_TIMEOUT(
            !shownGlyph(session.grab(*session.dockedIcon()), Qt::black, {22, 28}).isEmpty(), 10000);
        // What follows talks over the session bus, which the "no bus" row never started.
        return;
    }

    const bool hostLater = host.endsWith(QLatin1String("host later"));
    QVERIFY2(session.startWatcher(!hostLater), qPrintable(session.error()));
    if (hostLater) {
        // With no other tray on screen, a watcher without a host takes the item at once
        // and hands it to the host that registers later.
        QTRY_VERIFY2_WITH_TIMEOUT(
            session.registeredItems().size() == 1, qPrintable(session.skylampOutput()), 20000);
        QDBusMessage registerHost = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("RegisterStatusNotifierHost"));
        registerHost << QStringLiteral("org.kde.StatusNotifierHost-tst");
        // call() blocks for the answer, and an error reply has another type, so a refused
        // registration fails here.
        QCOMPARE(session.bus().call(registerHost).type(), QDBusMessage::ReplyMessage);
    }
    // In the "host later" row this held before the host registered; it now shows that the item was
    // neither lost nor doubled. first() below needs the list non-empty.
    QTRY_VERIFY2_WITH_TIMEOUT(
        session.registeredItems().size() == 1, qPrintable(session.skylampOutput()), 20000);
    StatusNotifierClient item(session.bus(), session.registeredItems().first());
    QTRY_VERIFY_WITH_TIMEOUT(!shownGlyph(item.iconPixmap(22), Qt::black, {22}).isEmpty(), 10000);
    // The icon must show in one place only.
    QVERIFY(!session.dockedIcon());
}

void TrayLateHostTest::iconComesBackWhenTheHostRestarts_data()
{
    QTest::addColumn<bool>("xembed");
    QTest::newRow("XEmbed tray") << true;
    QTest::newRow("StatusNotifierWatcher") << false;
}

void TrayLateHostTest::iconComesBackWhenTheHostRestarts()
{
    QFETCH(bool, xembed);
    TraySession session;
    QVERIFY2(session.startDisplay(), qPrintable(session.error()));
    QVERIFY2(session.startBus(), qPrintable(session.error()));
    QVERIFY2(xembed ? session.startXEmbedTray() : session.startWatcher(), qPrintable(session.error()));
    QProcess *skylamp = session.startSkylamp();
    QVERIFY2(skylamp, qPrintable(session.error()));
    // The icon has to be there first, or its later appearance would not prove a return.
    if (xembed)
        QTRY_VERIFY_WITH_TIMEOUT(session.dockedIcon(), 20000);
    else
        QTRY_COMPARE_WITH_TIMEOUT(session.registeredItems().size(), 1, 20000);

    // The host has to go here, though skylamp was started after it: the last check expects skylamp
    // still running.
    QVERIFY(session.stopNewest());
    // In the XEmbed row this keeps the old icon from passing for the new one. In the watcher row
    // no XEmbed tray ran, so it holds at once.
    QTRY_VERIFY_WITH_TIMEOUT(!session.dockedIcon(), 10000);
    QVERIFY2(xembed ? session.startXEmbedTray() : session.startWatcher(), qPrintable(session.error()));
    if (xembed) {
        QTRY_VERIFY2_WITH_TIMEOUT(session.dockedIcon(), qPrintable(session.skylampOutput()), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(
            !shownGlyph(session.grab(*session.dockedIcon()), Qt::black, {22, 28}).isEmpty(), 10000);
    } else {
        // Exactly one: an item registered twice would time out here just as a missing one would.
        QTRY_COMPARE_WITH_TIMEOUT(session.registeredItems().size(), 1, 20000);
    }
    QCOMPARE(skylamp->state(), QProcess::Running);
}

void TrayLateHostTest::xembedGivesWayToTheWatcherAndBack_data()
{
    QTest::addColumn<bool>("hostLater");
    QTest::newRow("watcher with a host") << false;
    QTest::newRow("watcher whose host registers later") << true;
}

void TrayLateHostTest::xembedGivesWayToTheWatcherAndBack()
{
    QFETCH(bool, hostLater);
    TraySession session;
    QVERIFY2(session.startDisplay(), qPrintable(session.error()));
    QVERIFY2(session.startBus(), qPrintable(session.error()));
    QVERIFY2(session.startXEmbedTray(), qPrintable(session.error()));
    QProcess *skylamp = session.startSkylamp();
    QVERIFY2(skylamp, qPrintable(session.error()));
    // The starting point for both rows: the icon is docked before any watcher exists.
    QTRY_VERIFY2_WITH_TIMEOUT(session.dockedIcon(), qPrintable(session.skylampOutput()), 20000);

    // As xfce4-panel's tray does: the XEmbed tray first, its watcher some seconds later.
    QVERIFY2(session.startWatcher(!hostLater), qPrintable(session.error()));
    if (hostLater) {
        // Until a host registers, the XEmbed tray is the one place the icon shows.
        QTest::qWait(1000);
        QVERIFY(session.dockedIcon());
        QVERIFY(session.registeredItems().isEmpty());
        QDBusMessage registerHost = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("RegisterStatusNotifierHost"));
        registerHost << QStringLiteral("org.kde.StatusNotifierHost-tst");
        QCOMPARE(session.bus().call(registerHost).type(), QDBusMessage::ReplyMessage);
    }
    QTRY_VERIFY2_WITH_TIMEOUT(
        session.registeredItems().size() == 1, qPrintable(session.skylampOutput()), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!session.dockedIcon(), 10000);

    // The watcher goes: the icon docks in the XEmbed tray again.
    QVERIFY(session.stopNewest());
    // No tray is started again, so this relies on stopNewest() having ended the watcher, started
    // after the XEmbed tray, and left the tray running.
    QTRY_VERIFY2_WITH_TIMEOUT(session.dockedIcon(), qPrintable(session.skylampOutput()), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(
        !shownGlyph(session.grab(*session.dockedIcon()), Qt::black, {22, 28}).isEmpty(), 10000);

    // And a watcher that comes back takes it once more.
    QVERIFY2(session.startWatcher(), qPrintable(session.error()));
    QTRY_VERIFY2_WITH_TIMEOUT(
        session.registeredItems().size() == 1, qPrintable(session.skylampOutput()), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!session.dockedIcon(), 10000);
    // The same process has to survive all three moves: tray to watcher, back to the tray, and to
    // the watcher again.
    QCOMPARE(skylamp->state(), QProcess::Running);
}

// Q_OBJECT in a .cpp file needs its moc output included after the class, or the meta-object is
// missing at link time.
QTEST_MAIN(TrayLateHostTest)
#include "tst_tray_late.moc"
