// SPDX-License-Identifier: MIT
// The skylamp binary on an X server with a notification daemon but with no tray of either
// kind, as on GNOME's own shell: it says so in one notification, again when it is started a
// second time, and its icon still shows in a tray that comes later.
#include "support/GlyphCheck.h"
#include "support/PrivateSessionBus.h"
#include "support/StatusNotifierClient.h"
#include "support/ToolRun.h"
#include "support/TraySession.h"

#include <QDBusMessage>
#include <QTest>

#include <memory>

namespace {

// The wording that marks a notice: notices() looks for it inside the body of each Notify call. It
// has to stay in step with the text Skylamp sends, because one test expects that nothing matches
// it.
const QString kNoTray = QStringLiteral("This desktop shows no tray icons");
const QString kPackage = QStringLiteral("gnome-shell-extension-appindicator");

// The two kinds of tray, as rows.
void addTrayRows()
{
    // The rows share the column name "host", which both tests fetch. "xembed" starts an XEmbed
    // tray; the other value starts a StatusNotifierWatcher.
    QTest::addColumn<QString>("host");
    QTest::newRow("XEmbed tray") << QStringLiteral("xembed");
    QTest::newRow("StatusNotifierWatcher with a host") << QStringLiteral("watcher");
}

} // namespace

// Each test starts a private bus with a notification daemon, an X display and the real binary, and
// judges Skylamp from outside: by the Notify calls the daemon recorded and by the debug lines in
// the process's output. Since nothing runs in process, a result is polled for with a time-out, and
// a check that no more comes needs a fixed wait or a debug line first.
class NoTrayTest final : public QObject {
    Q_OBJECT
private slots:
    void noticeComesOnceWhenNothingShowsTheIcon_data();
    void noticeComesOnceWhenNothingShowsTheIcon();
    void noNoticeWhereATrayShowsTheIcon_data();
    void noNoticeWhereATrayShowsTheIcon();
    void trayThatComesLaterStillGetsTheIcon_data();
    void trayThatComesLaterStillGetsTheIcon();
    void secondStartSaysItAgainOnce();
    void peerCannotMakeItSpeakOverAndOver();
    void cleanup();

private:
    // A display without any tray, a bus with a notification daemon, and Skylamp in them;
    // on the bus a StatusNotifierWatcher that no host has joined, when asked for.
    bool startWithoutTray(
        const QProcessEnvironment &changes = QProcessEnvironment(), bool watcherWithoutHost = false);
    // The Notify calls that carry the notice.
    QList<QVariantList> notices() const;
    // Empty when there is no session, so a failure message can be built at any stage of the
    // set-up.
    QString output() const { return m_session ? m_session->skylampOutput() : QString(); }

    // Declared before the session, so that the session, which uses this bus's address, is
    // destroyed first.
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<TraySession> m_session;
    // Comes from m_session and is not deleted here; cleanup() drops the pointer along with the
    // session.
    QProcess *m_skylamp = nullptr;
    // The variables the first Skylamp was started with, kept so that a second start runs under the
    // same ones.
    QProcessEnvironment m_changes;
};

// The order matters: the daemon is up before Skylamp so that the first notice is recorded, and a
// watcher is there before Skylamp looks for one. Failures are logged and returned as false, since
// QVERIFY returns without a value and cannot be used in a function that returns bool; the callers
// wrap the call in QVERIFY.
bool NoTrayTest::startWithoutTray(const QProcessEnvironment &changes, bool watcherWithoutHost)
{
    m_bus = std::make_unique<PrivateSessionBus>();
    m_session = std::make_unique<TraySession>();
    if (!m_bus->isRunning() || !m_bus->startNotificationDaemon()) {
        qWarning("no bus with a notification daemon");
        return false;
    }
    if (!m_session->startDisplay() || !m_session->useBus(m_bus->address())) {
        qWarning("%s", qPrintable(m_session->error()));
        return false;
    }
    if (watcherWithoutHost && !m_session->startWatcher(false)) {
        qWarning("%s", qPrintable(m_session->error()));
        return false;
    }
    m_changes = changes;
    // Turns on the debug lines that the tests look for in output(). Inserted after the caller's
    // changes, so it wins over a rule set there.
    m_changes.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("skylamp.tray.debug=true"));
    m_skylamp = m_session->startSkylamp(QString(), m_changes);
    if (!m_skylamp || !m_session->waitForSkylampWindow()) {
        qWarning("Skylamp did not start: %s %s", qPrintable(m_session->error()), qPrintable(output()));
        return false;
    }
    return true;
}

QList<QVariantList> NoTrayTest::notices() const
{
    // Built anew from the daemon's record at each call, which is why the tests can poll it.
    // Argument 4 of Notify is the body; a call with fewer arguments gives an empty string and does
    // not match.
    QList<QVariantList> found;
    for (const PrivateSessionBus::Call &call : m_bus->notificationCalls(QStringLiteral("Notify"))) {
        if (call.arguments.value(4).toString().contains(kNoTray))
            found.append(call.arguments);
    }
    return found;
}

void NoTrayTest::cleanup()
{
    // Runs after each row, also after a failed one. The session goes before the bus it is
    // connected to.
    m_session.reset();
    m_bus.reset();
    m_skylamp = nullptr;
}

void NoTrayTest::noticeComesOnceWhenNothingShowsTheIcon_data()
{
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<bool>("watcherWithoutHost");
    QTest::addColumn<bool>("namesTheExtension");
    QTest::newRow("GNOME") << QStringLiteral("GNOME") << false << true;
    // XDG_CURRENT_DESKTOP is a list separated by colons, so GNOME has to be found behind another
    // name too.
    QTest::newRow("GNOME as the second name (Ubuntu)") << QStringLiteral("ubuntu:GNOME") << false << true;
    QTest::newRow("no desktop named") << QString() << false << false;
    // A watcher alone shows no icon: without a host on it the notice is still due, here without
    // the advice meant for GNOME.
    QTest::newRow("a watcher that no host has joined") << QStringLiteral("X-Cinnamon") << true << false;
}

void NoTrayTest::noticeComesOnceWhenNothingShowsTheIcon()
{
    QFETCH(QString, desktop);
    QFETCH(bool, watcherWithoutHost);
    QFETCH(bool, namesTheExtension);
    QProcessEnvironment changes;
    // The row without a desktop adds no variable at all, rather than one with an empty value.
    if (!desktop.isEmpty())
        changes.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
    QVERIFY(startWithoutTray(changes, watcherWithoutHost));

    QTRY_COMPARE_WITH_TIMEOUT(notices().size(), 1, 15000);
    const QVariantList notice = notices().constFirst();
    // Argument 0 is the application's name, 3 the title and 4 the body.
    QCOMPARE(notice.value(0).toString(), QStringLiteral("Skylamp"));
    QCOMPARE(notice.value(3).toString(), QStringLiteral("Skylamp"));
    const QString text = notice.value(4).toString();
    // Compared with the flag rather than just verified, so the rows with false also check that the
    // extension is not mentioned.
    QCOMPARE(text.contains(kPackage), namesTheExtension);
    QCOMPARE(text.contains(QStringLiteral("AppIndicator extension")), namesTheExtension);
    QCOMPARE(text.contains(QStringLiteral("Extensions")), namesTheExtension);
    // Once: nothing more comes while Skylamp keeps running without a tray.
    QTest::qWait(3000);
    QCOMPARE(notices().size(), 1);
    // Shows that the quiet of the last seconds does not come from a Skylamp that has ended.
    QCOMPARE(m_skylamp->state(), QProcess::Running);
    QVERIFY2(output().contains(QLatin1String("No tray is there: the user is told")), qPrintable(output()));
}

void NoTrayTest::noNoticeWhereATrayShowsTheIcon_data()
{
    addTrayRows();
}

void NoTrayTest::noNoticeWhereATrayShowsTheIcon()
{
    QFETCH(QString, host);
    // Set up by hand rather than with startWithoutTray(), because the tray has to be there before
    // Skylamp starts.
    m_bus = std::make_unique<PrivateSessionBus>();
    m_session = std::make_unique<TraySession>();
    QVERIFY(m_bus->isRunning() && m_bus->startNotificationDaemon());
    QVERIFY2(
        m_session->startDisplay() && m_session->useBus(m_bus->address()), qPrintable(m_session->error()));
    QVERIFY2(host == QLatin1String("xembed") ? m_session->startXEmbedTray() : m_session->startWatcher(),
        qPrintable(m_session->error()));
    QProcessEnvironment changes;
    // GNOME is named although a tray is there: the desktop's name alone must not bring the notice.
    changes.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    changes.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("skylamp.tray.debug=true"));
    m_skylamp = m_session->startSkylamp(QString(), changes);
    QVERIFY2(m_skylamp, qPrintable(m_session->error()));
    // Skylamp says in its debug output when it has looked.
    QTRY_VERIFY2_WITH_TIMEOUT(
        output().contains(QLatin1String("A tray is there: nothing to tell")), qPrintable(output()), 30000);
    // Means something only after the debug line above; before Skylamp has looked, the list would
    // be empty in any case.
    QVERIFY(notices().isEmpty());
}

void NoTrayTest::trayThatComesLaterStillGetsTheIcon_data()
{
    addTrayRows();
}

void NoTrayTest::trayThatComesLaterStillGetsTheIcon()
{
    QFETCH(QString, host);
    QVERIFY(startWithoutTray());
    // Waits for the notice first, so that the tray surely comes after Skylamp has found none.
    QTRY_COMPARE_WITH_TIMEOUT(notices().size(), 1, 15000);
    if (host == QLatin1String("xembed")) {
        QVERIFY2(m_session->startXEmbedTray(), qPrintable(m_session->error()));
        // Docking and drawing are polled one after the other, as a docked icon need not have been
        // painted yet.
        QTRY_VERIFY2_WITH_TIMEOUT(m_session->dockedIcon(), qPrintable(output()), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(
            !shownGlyph(m_session->grab(*m_session->dockedIcon()), Qt::black, {22, 28}).isEmpty(), 10000);
    } else {
        QVERIFY2(m_session->startWatcher(), qPrintable(m_session->error()));
        QTRY_VERIFY2_WITH_TIMEOUT(m_session->registeredItems().size() == 1, qPrintable(output()), 20000);
        // The glyph is read through the registered item itself, since a watcher has no tray window
        // to grab.
        StatusNotifierClient item(m_session->bus(), m_session->registeredItems().first());
        QTRY_VERIFY_WITH_TIMEOUT(!shownGlyph(item.iconPixmap(22), Qt::black, {22}).isEmpty(), 10000);
    }
    // With a tray there, a second start has nothing to add.
    QProcess second;
    // Puts m_changes over the session's environment, so the second process meets the same display,
    // bus and logging rules as the first.
    second.setProcessEnvironment([this] {
        QProcessEnvironment environment = m_session->environment();
        environment.insert(m_changes);
        return environment;
    }());
    second.start(qEnvironmentVariable("SKYLAMP_BINARY"), {});
    QVERIFY(processEnds(second, 30000));
    // The second process ends by itself with success; the debug line awaited next is read from the
    // first one, which keeps running.
    QCOMPARE(second.exitCode(), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(
        output().contains(QLatin1String("A tray is there: nothing to tell")), qPrintable(output()), 20000);
    // Still the notice from before the tray came: the second start added none.
    QCOMPARE(notices().size(), 1);
}

void NoTrayTest::secondStartSaysItAgainOnce()
{
    QVERIFY(startWithoutTray());
    QTRY_COMPARE_WITH_TIMEOUT(notices().size(), 1, 15000);

    QProcess second;
    QProcessEnvironment environment = m_session->environment();
    environment.insert(m_changes);
    second.setProcessEnvironment(environment);
    second.start(qEnvironmentVariable("SKYLAMP_BINARY"), {});
    QVERIFY(processEnds(second, 30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    // The whole of standard error is compared, so the second process may print nothing besides
    // this line.
    QCOMPARE(QString::fromLocal8Bit(second.readAllStandardError()).trimmed(),
        QStringLiteral("Skylamp is already running."));

    // One notice from the first look and one for the second start.
    QTRY_COMPARE_WITH_TIMEOUT(notices().size(), 2, 15000);
    // The reminder takes the place of the first notice, updated in place, rather than
    // stacking on it.
    QVERIFY(notices().at(1).value(1).toUInt() != 0);
    QVERIFY(m_bus->notificationCalls(QStringLiteral("CloseNotification")).isEmpty());
    QTest::qWait(3000);
    QCOMPARE(notices().size(), 2);
    QCOMPARE(m_skylamp->state(), QProcess::Running);
}

void NoTrayTest::peerCannotMakeItSpeakOverAndOver()
{
    QVERIFY(startWithoutTray());
    QTRY_COMPARE_WITH_TIMEOUT(notices().size(), 1, 15000);
    // Any program on the session bus can call Activate: a burst of calls brings one
    // reminder, not one each.
    QDBusMessage activate = QDBusMessage::createMethodCall(QStringLiteral("io.github.skylamp.Skylamp"),
        QStringLiteral("/io/github/skylamp/Skylamp"), QStringLiteral("org.freedesktop.Application"),
        QStringLiteral("Activate"));
    // Activate takes one argument, a map of platform data; an empty one is enough.
    activate << QVariantMap();
    for (int i = 0; i < 20; ++i) {
        // A blocking call, so each Activate has been answered before the next goes out, and an
        // error fails the test at once.
        const QDBusMessage reply = m_session->bus().call(activate);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }
    // The first notice plus one reminder for all 20 calls. The wait that follows would reveal
    // reminders that were merely put off.
    QTRY_COMPARE_WITH_TIMEOUT(notices().size(), 2, 15000);
    QTest::qWait(3000);
    QCOMPARE(notices().size(), 2);
    QCOMPARE(m_skylamp->state(), QProcess::Running);
}

QTEST_MAIN(NoTrayTest)
#include "tst_no_tray.moc"
