// SPDX-License-Identifier: MIT
// The unchanged skylamp binary against a status server of the test's own: the
// status host is named 127.0.0.1 in a private network namespace, the test
// authority is the only one trusted there, and the test reads what the user
// sees through a StatusNotifierItem host and a notification daemon.
#include "SLConstants.h"
#include "SLStatusIcon.h"
#include "platform/linux/tray/sni/DBusTrayTypes.h"
#include "support/Compressed.h"
#include "support/GlyphCheck.h"
#include "support/HTTPSTestServer.h"
#include "support/NetworkNamespace.h"
#include "support/PrivateSessionBus.h"
#include "support/StatusAnswers.h"
#include "support/StatusNotifierClient.h"
#include "support/TestBrowser.h"
#include "support/TestCertificates.h"
#include "support/ToolRun.h"
#include "support/TraySession.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/prctl.h>

#include <algorithm>
#include <csignal>
#include <memory>

namespace {

const QString kStatusHost = QString::fromLatin1(kGithubReachabilityString);
const QByteArray kStatusTarget = QUrl(QString::fromLatin1(kGithubAPIURLString))
                                     .resolved(QUrl(QString::fromLatin1(kGithubMainAPIString)))
                                     .path()
                                     .toUtf8();

const QString kOperationalDate = QStringLiteral("2026-03-01T12:34:56.000Z");
const QString kOutageDate = QStringLiteral("2026-03-02T07:05:00.000Z");
const QString kOutageMessage = QStringLiteral("Partial outage & degraded_performance");

const QString kHidden = QStringLiteral("(hidden)");
const QString kFrontPage = QStringLiteral("https://") + kStatusHost + QStringLiteral("/");
const QString kIncidentPage
    = QStringLiteral("https://") + kStatusHost + QStringLiteral("/incidents/p6hw2mz9tq4c");
// What a notification that opens the status page offers on a server with actions.
const QStringList kPageActions = kGithubSpeaksStatusPage ? QStringList {QStringLiteral("default"), QString(),
                                     QStringLiteral("open"), QStringLiteral("Open Status Page")}
                                                         : QStringList();

// Where each line sits in the exported menu.
// The Statuspage menu has the Affected line between the message and updated lines,
// and Open Status Page below them.
enum MenuLine {
    LastCheckedLine = 2,
    StatusLine = 4,
    MessageLine = 5,
    AffectedLine = 6, // Statuspage only
    UpdatedLine = kGithubSpeaksStatusPage ? 7 : 6,
};
constexpr int kMenuEntries = kGithubSpeaksStatusPage ? 12 : 10;

TestReply statusReply(const QString &status, const QString &message, const QString &date)
{
    return TestReply::http(200, QByteArray("application/json"), statusAnswer(status, message, date).toJson());
}

// The Updated line as the user's locale and time zone write the date.
QString updatedLine(const QString &isoDate)
{
    return QStringLiteral("Updated: ")
        + QLocale().toString(
            QDateTime::fromString(isoDate, Qt::ISODateWithMs).toLocalTime(), QLocale::ShortFormat);
}

} // namespace

class EndToEndTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void operationalServiceShowsItsLinesAndTheGitHubGlyph();
    void outageShowsTheMessageLiterallyAndNotifiesOnce();
    void incidentShowsItsLatestUpdateAndOpensInTheBrowser();
    void refusedAnswerShowsTheErrorWithoutSecondNotification();
    void compressedBombIsTooLarge();
    void recoveryReplacesTheDownNotificationAndEndsTheAttention();
    void burstOfRefreshClicksMakesOneMoreCheck();
    void burstOfClicksOnAFailingOpenAtLoginShowsOneAlert();
    void quitEndsWithStatusZero();
    void everyRequestIsTheStatusGetOfSkylamp();
    void proxyFileThatDoesNotComeEndsTheCheckAndSkylampEndsOnSIGTERM_data();
    void proxyFileThatDoesNotComeEndsTheCheckAndSkylampEndsOnSIGTERM();

private:
    // The shown text of a line of the menu, or kHidden; a failed comparison then names both.
    QString line(MenuLine index);
    // The id of the entry the user sees under this label, or -1.
    int entryId(const QString &shownLabel);
    // The glyph every pixmap of the icon shows in black, or empty.
    QString iconGlyph();
    bool click(const QString &shownLabel);
    // The server's signal that the user chose an action of a notification.
    bool invokeAction(uint id, const QString &actionKey);
    // The item's Status and AttentionIconName, and whether its AttentionIconPixmap is its IconPixmap.
    QString attention();
    QList<PrivateSessionBus::Call> notifications() const;
    QString skylampOutput() const;
    // How many notification actions Skylamp has followed, by its log.
    int actionsFollowed() const;
    // Clicks Refresh and waits until its request has reached the status server.
    bool refreshReachesTheServer();

    std::unique_ptr<TestCertificates> m_certificates;
    std::unique_ptr<QTemporaryDir> m_trustedAuthorities;
    std::unique_ptr<HTTPSTestServer> m_server;
    TestReply m_reply;
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<TraySession> m_session;
    std::unique_ptr<QProcess> m_skylamp;
    std::unique_ptr<StatusNotifierClient> m_item;
    // The browser that xdg-open starts, a script that writes down each link it is given,
    // and empty system directories for XDG.
    TestBrowser m_browser;
    QTemporaryDir m_systemDirectories;
};

void EndToEndTest::initTestCase()
{
    if (!NetworkNamespace::entered())
        QSKIP(qPrintable(NetworkNamespace::missingReason()));
    QVERIFY(NetworkNamespace::makeXSocketDirectoryPrivate());

    m_certificates = std::make_unique<TestCertificates>(QStringList(), QStringList {kStatusHost});
    QVERIFY2(m_certificates->error().isEmpty(), qPrintable(m_certificates->error()));
    m_trustedAuthorities = std::make_unique<QTemporaryDir>();
    QVERIFY(m_trustedAuthorities->isValid());
    QVERIFY(QFile::copy(m_certificates->authorityPath(),
        m_trustedAuthorities->filePath(QStringLiteral("skylamp-test-ca.pem"))));
    QVERIFY(NetworkNamespace::run(
        QStringLiteral("openssl"), {QStringLiteral("rehash"), m_trustedAuthorities->path()}));
    QVERIFY(NetworkNamespace::replaceSystemDirectory(
        QStringLiteral("/etc/ssl/certs"), m_trustedAuthorities->path()));

    QVERIFY(NetworkNamespace::setLinkUp(QStringLiteral("lo"), true));
    QVERIFY(NetworkNamespace::replaceSystemFile(QStringLiteral("/etc/hosts"),
        QStringLiteral("127.0.0.1 localhost\n127.0.0.1 %1\n").arg(kStatusHost).toUtf8()));
    // Any other name fails at once: nothing answers on loopback.
    QVERIFY(NetworkNamespace::replaceSystemFile(QStringLiteral("/etc/resolv.conf"),
        QByteArrayLiteral("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")));

    m_reply = statusReply(QString::fromLatin1(kGithubNormalStatus), QStringLiteral("All Systems Operational"),
        kOperationalDate);
    m_server = std::make_unique<HTTPSTestServer>(m_certificates->localhost());
    m_server->setHandler([this](const TestRequest &request) {
        return request.target == kStatusTarget ? m_reply
                                               : TestReply::http(404, QByteArray("text/plain"), "not here");
    });
    // The binary asks the default port of https.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 443));

    m_bus = std::make_unique<PrivateSessionBus>();
    QVERIFY(m_bus->isRunning());
    // A server that takes actions and plain bodies, as dunst and xfce4-notifyd are.
    QVERIFY(m_bus->startNotificationDaemon(QStringLiteral("body actions")));
    m_session = std::make_unique<TraySession>();
    QVERIFY2(m_session->startDisplay(), qPrintable(m_session->error()));
    QVERIFY2(m_session->useBus(m_bus->address()), qPrintable(m_session->error()));
    QVERIFY2(m_session->startWatcher(), qPrintable(m_session->error()));

    QProcessEnvironment environment = m_session->environment();
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
        environment.remove(QString::fromLatin1(name));
    // xdg-open finds no desktop of its own and, on this display, the handler of https
    // links in mimeapps.list: the test's browser.
    QVERIFY(m_browser.isValid());
    QVERIFY(m_systemDirectories.isValid());
    environment.insert(m_browser.environment());
    environment.remove(QStringLiteral("BROWSER"));
    for (const char *name :
        {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), m_systemDirectories.path());
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), m_systemDirectories.path());
    // Skylamp says in its log when it follows a notification's action.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("skylamp.notify.debug=true"));
    m_skylamp = std::make_unique<QProcess>();
    m_skylamp->setProcessEnvironment(environment);
    m_skylamp->setProcessChannelMode(QProcess::MergedChannels);
    m_skylamp->setStandardOutputFile(m_session->directory() + QStringLiteral("/skylamp.log"));
    m_skylamp->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_skylamp->start(qEnvironmentVariable("SKYLAMP_BINARY"), {});
    QVERIFY2(m_skylamp->waitForStarted(10000), qPrintable(m_skylamp->errorString()));
    QTRY_VERIFY2_WITH_TIMEOUT(m_session->registeredItems().size() == 1, qPrintable(skylampOutput()), 30000);
    m_item = std::make_unique<StatusNotifierClient>(m_session->bus(), m_session->registeredItems().first());
}

void EndToEndTest::cleanupTestCase()
{
    if (m_skylamp && m_skylamp->state() != QProcess::NotRunning) {
        m_skylamp->kill();
        processEnds(*m_skylamp, 10000);
    }
}

QString EndToEndTest::line(MenuLine index)
{
    const auto layout = m_item->layout();
    if (!layout || layout->children.size() != kMenuEntries)
        return QStringLiteral("(no menu: %1)").arg(m_item->error());
    if (!layout->children.at(index).isVisible())
        return kHidden;
    return StatusNotifierClient::shownLabel(layout->children.at(index).label());
}

int EndToEndTest::entryId(const QString &shownLabel)
{
    const auto layout = m_item->layout();
    if (!layout)
        return -1;
    for (const DBusMenuEntry &entry : layout->children) {
        if (entry.isVisible() && StatusNotifierClient::shownLabel(entry.label()) == shownLabel)
            return entry.id;
    }
    return -1;
}

QString EndToEndTest::iconGlyph()
{
    const QList<QImage> pixmaps = m_item->iconPixmaps();
    QString glyph;
    for (const QImage &pixmap : pixmaps) {
        const QString shown = shownGlyph(pixmap, Qt::black, {pixmap.height()});
        if (shown.isEmpty() || (!glyph.isEmpty() && shown != glyph))
            return QString();
        glyph = shown;
    }
    return glyph;
}

bool EndToEndTest::click(const QString &shownLabel)
{
    const int id = entryId(shownLabel);
    return id >= 0 && m_item->event(id, QStringLiteral("clicked"));
}

bool EndToEndTest::invokeAction(uint id, const QString &actionKey)
{
    return m_bus->emitNotificationSignal(
        QStringLiteral("ActionInvoked"), QStringLiteral("us"), {QVariant::fromValue(id), actionKey});
}

QString EndToEndTest::attention()
{
    const auto status = m_item->property(QStringLiteral("Status"));
    const auto name = m_item->property(QStringLiteral("AttentionIconName"));
    if (!status || !name)
        return QStringLiteral("(no item: %1)").arg(m_item->error());
    const QList<QImage> pixmaps = m_item->iconPixmaps(QStringLiteral("AttentionIconPixmap"));
    const bool iconsAgree = !pixmaps.isEmpty() && pixmaps == m_item->iconPixmaps();
    return QStringLiteral("%1 %2 %3")
        .arg(status->toString(), name->toString(),
            pixmaps.isEmpty() ? QStringLiteral("none")
                              : (iconsAgree ? QStringLiteral("icon") : QStringLiteral("other")));
}

QList<PrivateSessionBus::Call> EndToEndTest::notifications() const
{
    return m_bus->notificationCalls(QStringLiteral("Notify"));
}

QString EndToEndTest::skylampOutput() const
{
    QFile log(m_session->directory() + QStringLiteral("/skylamp.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
}

bool EndToEndTest::refreshReachesTheServer()
{
    const qsizetype before = m_server->requests().size();
    return click(QStringLiteral("Refresh"))
        && QTest::qWaitFor([&] { return m_server->requests().size() > before; }, 30000);
}

int EndToEndTest::actionsFollowed() const
{
    return int(skylampOutput().count(QLatin1String("The notification's action was chosen")));
}

void EndToEndTest::operationalServiceShowsItsLinesAndTheGitHubGlyph()
{
    QTRY_COMPARE_WITH_TIMEOUT(line(StatusLine), QStringLiteral("good"), 30000);
    QCOMPARE(line(MessageLine), QStringLiteral("All Systems Operational"));
    QCOMPARE(line(UpdatedLine), updatedLine(kOperationalDate));
    const QString lastChecked = line(LastCheckedLine);
    QVERIFY2(lastChecked.startsWith(QLatin1String("Last Checked: ")), qPrintable(lastChecked));
    QTRY_COMPARE_WITH_TIMEOUT(iconGlyph(), QStringLiteral("normal"), 10000);
    QCOMPARE(attention(), QStringLiteral("Active  none"));
    // The service counts as up from the launch on, so an answer that it is up says nothing.
    QCOMPARE(notifications().size(), 0);
}

void EndToEndTest::outageShowsTheMessageLiterallyAndNotifiesOnce()
{
    m_reply = statusReply(QStringLiteral("major"), kOutageMessage, kOutageDate);
    QVERIFY2(click(QStringLiteral("Refresh")), qPrintable(m_item->error()));

    QTRY_COMPARE_WITH_TIMEOUT(line(StatusLine), QStringLiteral("major"), 30000);
    QCOMPARE(line(MessageLine), kOutageMessage);
    QCOMPARE(line(UpdatedLine), updatedLine(kOutageDate));
    QTRY_COMPARE_WITH_TIMEOUT(iconGlyph(), QStringLiteral("warning"), 10000);
    // While GitHub is down the item asks for attention, with the warning icon.
    QTRY_COMPARE_WITH_TIMEOUT(attention(),
        QStringLiteral("NeedsAttention %1 icon").arg(QString::fromLatin1(kWarningIconName)), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(notifications().size(), 1, 20000);
    const QVariantList arguments = notifications().constFirst().arguments;
    QCOMPARE(arguments.value(0).toString(), QStringLiteral("Skylamp"));
    QCOMPARE(arguments.value(1).toUInt(), 0u);
    QCOMPARE(arguments.value(2).toString(), QStringLiteral(SKYLAMP_APPLICATION_ID));
    QCOMPARE(arguments.value(3).toString(), QStringLiteral("Skylamp"));
    // What is wrong, on a line of its own, as the menu's message line says it.
    QCOMPARE(arguments.value(4).toString(), QStringLiteral("Github is down :(\n") + kOutageMessage);
    QCOMPARE(arguments.value(5).toStringList(), kPageActions);
    if (!kGithubSpeaksStatusPage)
        return;

    // A click on the down notification opens the page the menu opens: the front page, as
    // the answer names no incident.
    QVERIFY(invokeAction(1, QStringLiteral("default")));
    QTRY_COMPARE_WITH_TIMEOUT(m_browser.openedLinks(), QStringList {kFrontPage}, 30000);
    QCOMPARE(actionsFollowed(), 1);
}

void EndToEndTest::incidentShowsItsLatestUpdateAndOpensInTheBrowser()
{
    if (!kGithubSpeaksStatusPage)
        QSKIP("the legacy API has no incidents");
    QFile summary(qEnvironmentVariable("SKYLAMP_SOURCE_DIR")
        + QStringLiteral("/tests/data/statuspage/summary-two-incidents.json"));
    QVERIFY(summary.open(QIODevice::ReadOnly));
    m_reply = TestReply::http(200, QByteArray("application/json; charset=utf-8"), summary.readAll());
    QVERIFY2(click(QStringLiteral("Refresh")), qPrintable(m_item->error()));

    QTRY_COMPARE_WITH_TIMEOUT(line(MessageLine),
        QStringLiteral(
            "A fix for slow pull request pages has been deployed and we are monitoring the results."),
        30000);
    QCOMPARE(line(StatusLine), QStringLiteral("major"));
    QCOMPARE(line(AffectedLine),
        QStringLiteral("Affected: Webhooks (major outage), Pull Requests (degraded performance)"));
    QCOMPARE(line(UpdatedLine), updatedLine(QStringLiteral("2026-03-04T09:01:17.700Z")));

    QVERIFY2(click(QStringLiteral("Open Status Page")), qPrintable(m_item->error()));
    QTRY_COMPARE_WITH_TIMEOUT(m_browser.openedLinks(), QStringList({kFrontPage, kIncidentPage}), 30000);
    // Still down: nothing new to tell.
    QCOMPARE(notifications().size(), 1);

    // Another application's notification, and the same signal from another program
    // than the server, open nothing.
    QVERIFY(invokeAction(7, QStringLiteral("default")));
    QVERIFY(m_session->bus().send(
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"))
        << 1u << QStringLiteral("open")));
    // Skylamp reads its bus in order: once the Refresh after them has reached the server,
    // both signals have been seen, and an action they started would be in the log.
    QVERIFY(refreshReachesTheServer());
    QCOMPARE(actionsFollowed(), 1);
    QCOMPARE(m_browser.openedLinks(), QStringList({kFrontPage, kIncidentPage}));
}

void EndToEndTest::refusedAnswerShowsTheErrorWithoutSecondNotification()
{
    m_reply = TestReply::http(503, QByteArray("text/html"), "<p>Unavailable</p>");
    QVERIFY2(click(QStringLiteral("Refresh")), qPrintable(m_item->error()));

    QTRY_COMPARE_WITH_TIMEOUT(line(StatusLine), QStringLiteral("Error checking status"), 30000);
    QCOMPARE(line(MessageLine), QStringLiteral("Expected status code in (200-299), got 503"));
    QCOMPARE(line(UpdatedLine), kHidden);
    QVERIFY(line(LastCheckedLine).startsWith(QLatin1String("Last Checked: ")));
    QCOMPARE(iconGlyph(), QStringLiteral("warning"));
    // Already down: the failure tells the user nothing new.
    QCOMPARE(notifications().size(), 1);
}

void EndToEndTest::compressedBombIsTooLarge()
{
    // Gzip that inflates to a megabyte of zeros in each kilobyte, for as long as it is read.
    const EndlessGzip endless = endlessGzipOfZeros();
    m_reply = TestReply {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n\r\n"
            + endless.opening,
        TestReply::Then::Endless};
    m_reply.filler = endless.repeated;
    QVERIFY2(click(QStringLiteral("Refresh")), qPrintable(m_item->error()));

    // Long before the check's minute is up.
    QTRY_COMPARE_WITH_TIMEOUT(line(MessageLine), QStringLiteral("Response too large"), 30000);
    QCOMPARE(line(StatusLine), QStringLiteral("Error checking status"));
    QTRY_VERIFY_WITH_TIMEOUT(m_server->endlessConnectionsClosedByClient() >= 1, 30000);
    QCOMPARE(notifications().size(), 1);
}

void EndToEndTest::recoveryReplacesTheDownNotificationAndEndsTheAttention()
{
    m_reply = statusReply(QString::fromLatin1(kGithubNormalStatus), QStringLiteral("All Systems Operational"),
        kOperationalDate);
    QVERIFY2(click(QStringLiteral("Refresh")), qPrintable(m_item->error()));

    QTRY_COMPARE_WITH_TIMEOUT(notifications().size(), 2, 30000);
    const QVariantList arguments = notifications().at(1).arguments;
    // The down notification is updated in place.
    QCOMPARE(arguments.value(1).toUInt(), 1u);
    QCOMPARE(arguments.value(2).toString(), QStringLiteral(SKYLAMP_APPLICATION_ID));
    QCOMPARE(arguments.value(4).toString(), QStringLiteral("Github is back online!"));
    QCOMPARE(arguments.value(5).toStringList(), kPageActions);
    QVERIFY(m_bus->notificationCalls(QStringLiteral("CloseNotification")).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(attention(), QStringLiteral("Active  none"), 10000);
    QCOMPARE(iconGlyph(), QStringLiteral("normal"));
    if (!kGithubSpeaksStatusPage)
        return;

    // Its button opens the page the menu opens now: the front page.
    const int opened = m_browser.openedLinks().size();
    QVERIFY(invokeAction(1, QStringLiteral("open")));
    QTRY_COMPARE_WITH_TIMEOUT(m_browser.openedLinks().size(), opened + 1, 30000);
    QCOMPARE(m_browser.openedLinks().constLast(), kFrontPage);
    QCOMPARE(actionsFollowed(), 2);

    // Once the server has closed it, a click that comes late opens nothing.
    QVERIFY(m_bus->closeNotification(1));
    QVERIFY(invokeAction(1, QStringLiteral("default")));
    QVERIFY(refreshReachesTheServer());
    QCOMPARE(actionsFollowed(), 2);
}

void EndToEndTest::burstOfRefreshClicksMakesOneMoreCheck()
{
    using platform::linux_impl::DBusMenuEventList;
    platform::linux_impl::registerDBusTrayTypes();
    m_reply
        = statusReply(QString::fromLatin1(kGithubNormalStatus), QStringLiteral("Burst"), kOperationalDate);
    const qsizetype before = m_server->requests().size();
    const int refresh = entryId(QStringLiteral("Refresh"));
    QVERIFY(refresh > 0);

    // One EventGroup of 2000 clicks: the first click's check and one more after it.
    const DBusMenuEventList burst(2000, {refresh, QStringLiteral("clicked"), QDBusVariant(0), 0});
    QVERIFY2(m_item->callMenu(QStringLiteral("EventGroup"), {QVariant::fromValue(burst)}),
        qPrintable(m_item->error()));
    QTRY_COMPARE_WITH_TIMEOUT(line(MessageLine), QStringLiteral("Burst"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requests().size() >= before + 2, 30000);

    // A last Refresh with its own answer: once that shows, no request of the burst is left.
    m_reply
        = statusReply(QString::fromLatin1(kGithubNormalStatus), QStringLiteral("After"), kOperationalDate);
    QVERIFY2(click(QStringLiteral("Refresh")), qPrintable(m_item->error()));
    QTRY_COMPARE_WITH_TIMEOUT(line(MessageLine), QStringLiteral("After"), 30000);
    QCOMPARE(m_server->requests().size(), before + 3);
    QCOMPARE(line(StatusLine), QStringLiteral("good"));
}

void EndToEndTest::burstOfClicksOnAFailingOpenAtLoginShowsOneAlert()
{
    using platform::linux_impl::DBusMenuEventList;
    platform::linux_impl::registerDBusTrayTypes();
    // A regular file where the autostart directory belongs: every addition fails. Skylamp's
    // configuration is the browser's (xdg-open reads mimeapps.list there), not the session's.
    const QString configHome = m_skylamp->processEnvironment().value(QStringLiteral("XDG_CONFIG_HOME"));
    QVERIFY(!configHome.isEmpty());
    QFile blocker(configHome + QStringLiteral("/autostart"));
    QVERIFY(blocker.open(QIODevice::NewOnly));
    blocker.write("not a directory\n");
    blocker.close();
    const int toggle = entryId(QStringLiteral("Open at Login"));
    QVERIFY(toggle > 0);

    const DBusMenuEventList burst(3000, {toggle, QStringLiteral("clicked"), QDBusVariant(0), 0});
    QVERIFY2(m_item->callMenu(QStringLiteral("EventGroup"), {QVariant::fromValue(burst)}),
        qPrintable(m_item->error()));
    QTRY_VERIFY_WITH_TIMEOUT(m_session->shownWindows(QStringLiteral("Skylamp")) > 0, 30000);
    // The menu still answers while the alert shows, and the clicks have all arrived by then.
    QVERIFY2(m_item->layout(), qPrintable(m_item->error()));
    QVERIFY2(m_item->layout(), qPrintable(m_item->error()));
    QCOMPARE(m_session->shownWindows(QStringLiteral("Skylamp")), 1);
    const QImage screen = m_session->screenshot();
    QDir().mkpath(QStringLiteral("screenshots"));
    screen.save(QStringLiteral("screenshots/open-at-login-alert-after-3000-clicks.png"));
    QCOMPARE(line(StatusLine), QStringLiteral("good"));
    // Nothing was added, so the check mark stays off.
    const auto layout = m_item->layout();
    QVERIFY2(layout, qPrintable(m_item->error()));
    const auto entry = std::find_if(layout->children.cbegin(), layout->children.cend(),
        [toggle](const DBusMenuEntry &child) { return child.id == toggle; });
    QVERIFY(entry != layout->children.cend());
    QCOMPARE(entry->toggleState(), 0);
    // The alert stays until Quit: its event loop ends with the application's.
    QVERIFY(blocker.remove());
}

void EndToEndTest::quitEndsWithStatusZero()
{
    QVERIFY2(click(QStringLiteral("Quit Skylamp")), qPrintable(m_item->error()));
    QVERIFY2(processEnds(*m_skylamp, 30000), qPrintable(skylampOutput()));
    QCOMPARE(m_skylamp->exitStatus(), QProcess::NormalExit);
    QVERIFY2(m_skylamp->exitCode() == 0, qPrintable(skylampOutput()));
    // Everything Skylamp sent has reached the daemon by now: the down and the back notification.
    QCOMPARE(notifications().size(), 2);
}

void EndToEndTest::everyRequestIsTheStatusGetOfSkylamp()
{
    const QList<TestRequest> requests = m_server->requests();
    // The launch, the Refreshes and the burst's; a timed check may add more.
    QVERIFY2(requests.size() >= 7, qPrintable(QString::number(requests.size())));
    for (const TestRequest &request : requests) {
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, kStatusTarget);
        QCOMPARE(request.values("Host"), QList<QByteArray> {kStatusHost.toUtf8()});
        const QList<QByteArray> agents = request.values("User-Agent");
        QCOMPARE(agents.size(), 1);
        QVERIFY2(agents.first().startsWith("skylamp/"), agents.first().constData());
        QCOMPARE(request.values("Accept-Encoding"), QList<QByteArray> {"gzip, deflate"});
    }
}

void EndToEndTest::proxyFileThatDoesNotComeEndsTheCheckAndSkylampEndsOnSIGTERM_data()
{
    QTest::addColumn<bool>("trickles");

    QTest::newRow("the PAC server never answers") << false;
    // 57 bytes a byte every two seconds: the file is whole after nearly two minutes.
    QTest::newRow("the PAC file trickles") << true;
}

void EndToEndTest::proxyFileThatDoesNotComeEndsTheCheckAndSkylampEndsOnSIGTERM()
{
    QFETCH(bool, trickles);
    QVERIFY(m_skylamp->state() == QProcess::NotRunning);
    // libproxy, under Qt's proxy lookup, fetches the PAC file with no limit of its own.
    HTTPSTestServer pacServer(std::nullopt);
    QVERIFY(pacServer.listen());
    if (trickles) {
        TestReply reply {"HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                         "Content-Length: 57\r\n\r\n"};
        reply.trickle = std::chrono::seconds(2);
        reply.trickled = "function FindProxyForURL(url, host) { return \"DIRECT\"; }";
        pacServer.setHandler([reply](const TestRequest &) { return reply; });
    } else {
        pacServer.setMute(true);
    }
    const qsizetype requestsBefore = m_server->requests().size();

    QProcess skylamp;
    QProcessEnvironment environment = m_skylamp->processEnvironment();
    environment.insert(QStringLiteral("https_proxy"),
        QStringLiteral("pac+") + pacServer.url(QStringLiteral("/proxy.pac")).toString());
    skylamp.setProcessEnvironment(environment);
    skylamp.setProcessChannelMode(QProcess::MergedChannels);
    skylamp.setStandardOutputFile(m_session->directory() + QStringLiteral("/skylamp-pac.log"));
    skylamp.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    skylamp.start(qEnvironmentVariable("SKYLAMP_BINARY"), {});
    QVERIFY(skylamp.waitForStarted(10000));
    QTRY_COMPARE_WITH_TIMEOUT(m_session->registeredItems().size(), 1, 30000);
    m_item = std::make_unique<StatusNotifierClient>(m_session->bus(), m_session->registeredItems().first());
    QTRY_VERIFY_WITH_TIMEOUT(pacServer.connectionsAccepted() > 0, 30000);

    // The check ends at the exchange's limit of one minute, the proxy lookup included.
    QTRY_COMPARE_WITH_TIMEOUT(line(MessageLine), QStringLiteral("The request timed out."), 150000);
    QCOMPARE(line(StatusLine), QStringLiteral("Error checking status"));
    QCOMPARE(m_server->requests().size(), requestsBefore);

    // The lookup is still under way, and SIGTERM ends Skylamp all the same.
    QVERIFY(skylamp.state() == QProcess::Running);
    ::kill(pid_t(skylamp.processId()), SIGTERM);
    QVERIFY2(processEnds(skylamp, 20000), "Skylamp did not end on SIGTERM");
    QCOMPARE(skylamp.exitStatus(), QProcess::NormalExit);
    QCOMPARE(skylamp.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_session->registeredItems().isEmpty(), 30000);
}

int main(int argc, char **argv)
{
    // Before any thread exists: a process with several cannot change its mount namespace.
    // Everything the test starts, Skylamp too, inherits the namespace.
    NetworkNamespace::enter();
    QApplication application(argc, argv);
    EndToEndTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_end_to_end.moc"
