// SPDX-License-Identifier: MIT
// The notice that the desktop shows no tray icons, in process with short times against a
// real StatusNotifierWatcher on a private bus: for which watcher it goes out, what it says
// on which desktop, and how the reminders that any peer can ask for are spaced.
#include "platform/Logging.h"
#include "platform/linux/tray/NoTrayNotice.h"
#include "support/Fakes.h"
#include "support/TraySession.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTest>

#include <chrono>

using platform::linux_impl::NoTrayNotice;
using namespace std::chrono_literals;

namespace {

// Kept outside the test class because a Qt message handler is a plain function without an object
// to store into.
QStringList trayMessages;
// The handler that was installed before; messages of other categories go on to it.
QtMessageHandler otherMessages = nullptr;

// Takes the tray category's messages out of the stream: they are stored and not printed. The
// category is checked for null before it is compared.
void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QLatin1String(context.category) == QLatin1String("skylamp.tray"))
        trayMessages.append(message);
    else if (otherMessages)
        otherMessages(type, context, message);
}

} // namespace

// Each test builds a NoTrayNotice on a private bus with a fake that records deliveries instead of
// showing them. The last two constructor arguments are the delay before the first look and the
// spacing of the reminders, picked per test so that the one under test passes quickly and the
// other stays out of the way.
class NoTrayNoticeTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void goesOutUnlessAHostShowsTheIcon_data();
    void goesOutUnlessAHostShowsTheIcon();
    void namesTheExtensionOnGnome_data();
    void namesTheExtensionOnGnome();
    void remindersAreSpacedAndReplaceTheNotice();
    void reminderBeforeTheFirstLookCountsForNothing();
};

void NoTrayNoticeTest::initTestCase()
{
    // Without this rule the debug lines would not reach the handler, and the waits for them would
    // time out.
    QLoggingCategory::setFilterRules(QStringLiteral("skylamp.tray.debug=true"));
    otherMessages = qInstallMessageHandler(recordMessage);
}

void NoTrayNoticeTest::init()
{
    // A line left from the row before would end the next row's wait too early.
    trayMessages.clear();
}

void NoTrayNoticeTest::goesOutUnlessAHostShowsTheIcon_data()
{
    QTest::addColumn<QString>("watcher");
    QTest::addColumn<bool>("told");
    QTest::newRow("no watcher") << "none" << true;
    QTest::newRow("a watcher without a host") << "without host" << true;
    QTest::newRow("a watcher with a host") << "with host" << false;
}

void NoTrayNoticeTest::goesOutUnlessAHostShowsTheIcon()
{
    QFETCH(QString, watcher);
    QFETCH(bool, told);
    TraySession session;
    QVERIFY2(session.startBus(), qPrintable(session.error()));
    if (watcher != QLatin1String("none"))
        QVERIFY2(session.startWatcher(watcher == QLatin1String("with host")), qPrintable(session.error()));
    // Declared before the notice that holds on to it, so it is destroyed after it.
    FakeUserNotifications notifications;
    NoTrayNotice notice(notifications, session.bus(), QString(), 200ms, 60s);
    // Either outcome ends the wait, so a wrong one fails in the comparison below and not by a
    // time-out.
    QTRY_VERIFY_WITH_TIMEOUT(trayMessages.contains(QStringLiteral("A tray is there: nothing to tell"))
            || trayMessages.contains(QStringLiteral("No tray is there: the user is told")),
        20000);
    // Checked without waiting: the delivery has to happen in the same turn of the event loop as
    // the debug line.
    QCOMPARE(notifications.delivered.size(), told ? 1 : 0);
    if (told) {
        QCOMPARE(notifications.lastTitle, QStringLiteral("Skylamp"));
        QVERIFY(notifications.delivered.constFirst().startsWith(
            QLatin1String("This desktop shows no tray icons")));
    }
}

void NoTrayNoticeTest::namesTheExtensionOnGnome_data()
{
    QTest::addColumn<QString>("currentDesktop");
    QTest::addColumn<bool>("namesTheExtension");
    QTest::newRow("GNOME") << "GNOME" << true;
    QTest::newRow("GNOME after a vendor's name (Ubuntu)") << "ubuntu:GNOME" << true;
    QTest::newRow("GNOME Classic") << "GNOME-Classic:GNOME" << true;
    QTest::newRow("KDE") << "KDE" << false;
    // Names are compared whole: "ubuntu:GNOME" holds the name GNOME, while "X-GNOMELIKE" only
    // holds its letters.
    QTest::newRow("a name that only contains the letters") << "X-GNOMELIKE" << false;
    QTest::newRow("no desktop named") << "" << false;
}

void NoTrayNoticeTest::namesTheExtensionOnGnome()
{
    QFETCH(QString, currentDesktop);
    QFETCH(bool, namesTheExtension);
    // A static function of the desktop's name, so this test needs neither a bus nor a wait.
    const QString text = NoTrayNotice::text(currentDesktop);
    QVERIFY(text.startsWith(QLatin1String("This desktop shows no tray icons")));
    QCOMPARE(text.contains(QLatin1String("AppIndicator extension")), namesTheExtension);
    QCOMPARE(text.contains(QLatin1String("gnome-shell-extension-appindicator")), namesTheExtension);
    QCOMPARE(text.contains(QLatin1String("turn it on in Extensions")), namesTheExtension);
}

// The 20 calls have to fit into the spacing of 2 s. The last wait calls remind() at every poll
// through its comma expression, so a call that comes too early must not start the spacing over, or
// the third delivery would never come.
void NoTrayNoticeTest::remindersAreSpacedAndReplaceTheNotice()
{
    TraySession session;
    QVERIFY2(session.startBus(), qPrintable(session.error()));
    FakeUserNotifications notifications;
    NoTrayNotice notice(notifications, session.bus(), QStringLiteral("GNOME"), 50ms, 2s);
    QTRY_COMPARE_WITH_TIMEOUT(notifications.delivered.size(), 1, 20000);

    // A burst of calls: one reminder, which takes the first notice's place.
    for (int i = 0; i < 20; ++i)
        notice.remind();
    // The first notice plus one reminder. No wait is needed, as remind() delivers before it
    // returns.
    QCOMPARE(notifications.delivered.size(), 2);
    // Two deliveries but one notification on show: the reminder replaced the notice.
    QCOMPARE(notifications.shown.size(), 1);
    QCOMPARE(notifications.delivered.at(1), notifications.delivered.at(0));

    // Once the spacing has passed, the next call brings the next reminder.
    QTRY_VERIFY_WITH_TIMEOUT((notice.remind(), notifications.delivered.size() == 3), 20000);
    QCOMPARE(notifications.shown.size(), 1);
}

void NoTrayNoticeTest::reminderBeforeTheFirstLookCountsForNothing()
{
    TraySession session;
    QVERIFY2(session.startBus(), qPrintable(session.error()));
    FakeUserNotifications notifications;
    // The first look comes after 500 ms, which leaves time to call remind() before it.
    NoTrayNotice notice(notifications, session.bus(), QString(), 500ms, 60s);
    // A second start before the first look: that look tells the user anyway.
    notice.remind();
    QCOMPARE(notifications.delivered.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(notifications.delivered.size(), 1, 20000);
    // And the early call did not use up the first reminder.
    notice.remind();
    // Delivered at once despite the spacing of 60 s: the spacing counts from the last reminder,
    // not from the first notice.
    QCOMPARE(notifications.delivered.size(), 2);
}

QTEST_MAIN(NoTrayNoticeTest)
#include "tst_no_tray_notice.moc"
