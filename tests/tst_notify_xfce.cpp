// SPDX-License-Identifier: MIT
// The notifications as xfce4-notifyd, Xfce's notification server, shows them under Xvfb,
// with the status answers of a local HTTPS server: the down notification with its second
// line, Skylamp's icon from the icon theme and one "Open Status Page" button; what a click
// on that button does (the incident's page opens through xdg-open) and what a click on the
// rest of the popup does (it closes, nothing opens). Screenshots go to screenshots/ in the
// test's working directory.
#include "SLBuildConfig.h"
#include "SLConstants.h"
#include "platform/linux/network/NetworkHTTPTransport.h"
#include "support/BusMonitor.h"
#include "support/HTTPSTestServer.h"
#include "support/NotificationServerFixture.h"
#include "support/RedirectedTransport.h"
#include "support/SessionProcesses.h"
#include "support/StatusAnswers.h"
#include "support/TestCertificates.h"
#include "support/TraySession.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using platform::linux_impl::NetworkHTTPTransport;

namespace {

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");

// Whether the colour is that of a button's frame in xfce4-notifyd's Default theme: a warm
// grey between the popup's white and its text.
bool isFrame(const QColor &colour)
{
    return colour.lightness() >= 175 && colour.lightness() <= 214 && colour.red() >= colour.blue()
        && colour.red() - colour.blue() <= 20;
}

// The buttons on a popup of xfce4-notifyd, in the popup's coordinates. Each button's frame
// has a straight line along its top that nothing else on the popup draws: 40 pixels and
// more of the frame's colour in one row. The button ends at its frame's bottom line.
QList<QRect> buttonsOn(const QImage &popup)
{
    for (int y = 1; y < popup.height() - 1; ++y) {
        QList<QRect> buttons;
        int x = 0;
        while (x < popup.width()) {
            if (!isFrame(popup.pixelColor(x, y))) {
                ++x;
                continue;
            }
            const int left = x;
            while (x < popup.width() && isFrame(popup.pixelColor(x, y)))
                ++x;
            if (x - left < 40)
                continue;
            // Down the inside of the left edge, where no label is drawn.
            int bottom = y + 1;
            while (bottom < popup.height() && !isFrame(popup.pixelColor(left + 1, bottom)))
                ++bottom;
            if (bottom < popup.height())
                buttons.append(QRect(QPoint(left, y), QPoint(x - 1, bottom)));
        }
        if (!buttons.isEmpty())
            return buttons;
    }
    return {};
}

} // namespace

class NotifyXfceTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void downNotificationShowsOneButtonAndTheIcon();
    void itsButtonOpensTheIncident();
    void aClickOnThePopupClosesItAndOpensNothing();
    void aButtonShowsForEachLabelledAction_data();
    void aButtonShowsForEachLabelledAction();

private:
    // Where xfce4-notifyd's popup is, once it shows with Skylamp's icon drawn.
    QRect shownPopup();
    // The id that xfce4-notifyd gave Skylamp's latest notification; 0 before an answer.
    uint latestId() const;
    // The signals xfce4-notifyd sent about the notification `id`, oldest first, as
    // "ActionInvoked <key>" and "NotificationClosed <reason>".
    QStringList signalsAbout(uint id) const;
    bool click(const QPoint &point);
    // Answers the next check with `answer` and runs that check once it is timed.
    bool checkAgainWith(const QJsonDocument &answer);

    TraySession m_session;
    QTemporaryDir m_home;
    std::unique_ptr<SessionProcesses> m_processes;
    BusMonitor m_monitor;
    TestCertificates m_certificates;
    HTTPSTestServer m_server {m_certificates.localhost()};
    QJsonDocument m_answer;
    std::unique_ptr<NetworkHTTPTransport> m_transport;
    std::unique_ptr<RedirectedTransport> m_redirected;
    NotificationServerFixture m_desktop;
    DelegateFixture &m_fixture = m_desktop.delegate;
    DownAnswer m_down = downAnswer();
};

void NotifyXfceTest::initTestCase()
{
    QVERIFY2(m_session.attach(), qPrintable(m_session.error()));
    QVERIFY2(m_desktop.error().isEmpty(), qPrintable(m_desktop.error()));
    QVERIFY(!m_down.document.isNull());
    QVERIFY(m_home.isValid());
    QVERIFY(m_monitor.start(m_session.busAddress(), m_home.filePath(QStringLiteral("monitor.json"))));

    // xfce4-notifyd reads its settings from xfconfd, which reads them from the channel's file:
    // as it comes, but for popups that stay until they are clicked. Under the session's
    // own home, so that nothing of the user's is read or written.
    const QString channel
        = m_home.filePath(QStringLiteral("config/xfce4/xfconf/xfce-perchannel-xml/xfce4-notifyd.xml"));
    QVERIFY(QDir().mkpath(QFileInfo(channel).path()));
    QFile settings(channel);
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-notifyd" version="1.0">
  <property name="expire-timeout" type="int" value="0"/>
</channel>
)");
    settings.close();
    QProcessEnvironment environment = m_desktop.serverEnvironment(m_session.environment());
    environment.insert(QStringLiteral("HOME"), m_home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    // No accessibility bus and no dconf: nothing here reads them.
    environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    m_processes = std::make_unique<SessionProcesses>(m_home.path());
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Started first: without it, xfce4-notifyd keeps its defaults.
    QVERIFY2(m_processes->start(QStringLiteral("xfconfd"),
                 QStringLiteral("/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"), {}, environment),
        qPrintable(m_processes->error()));
    QTRY_VERIFY_WITH_TIMEOUT(bus.interface()->isServiceRegistered(QStringLiteral("org.xfce.Xfconf")), 30000);
    QVERIFY2(m_processes->start(QStringLiteral("xfce4-notifyd"),
                 QStringLiteral("/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd"), {}, environment),
        qPrintable(m_processes->error()));
    QTRY_VERIFY_WITH_TIMEOUT(bus.interface()->isServiceRegistered(kNotifications), 30000);
    const QDBusMessage information = bus.call(
        QDBusMessage::createMethodCall(kNotifications, QStringLiteral("/org/freedesktop/Notifications"),
            kNotifications, QStringLiteral("GetServerInformation")));
    QCOMPARE(information.arguments().value(0).toString(), QStringLiteral("Xfce Notify Daemon"));

    // The status answers come from a server of the test's own, over the real exchange.
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
        qunsetenv(name);
    QVERIFY2(m_certificates.error().isEmpty(), qPrintable(m_certificates.error()));
    QVERIFY(m_server.listen());
    m_server.setHandler([this](const TestRequest &) {
        return TestReply::http(200, QByteArray("application/json"), m_answer.toJson());
    });
    m_transport = std::make_unique<NetworkHTTPTransport>(
        NetworkHTTPTransport::kExchangeLimit, QList<QSslCertificate> {m_certificates.authority()});
    m_redirected = std::make_unique<RedirectedTransport>(*m_transport, m_server.url());
    m_fixture.httpTransport = m_redirected.get();
    m_desktop.useDesktop(bus);
    // Away from where the popups show: one under the pointer would draw its button lit.
    QVERIFY(m_session.xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("479")}));
}

void NotifyXfceTest::cleanupTestCase()
{
    m_fixture.destroyDelegate();
    m_processes.reset();
}

QRect NotifyXfceTest::shownPopup()
{
    std::optional<QRect> popup;
    // The icon is the last thing drawn.
    const bool drawn = QTest::qWaitFor(
        [&] {
            popup = m_session.popup(QStringLiteral("xfce4-notifyd"));
            return popup && lanternPixels(m_session.grab(*popup)) > 100;
        },
        30000);
    return drawn ? *popup : QRect();
}

uint NotifyXfceTest::latestId() const
{
    const QList<QJsonObject> calls = m_monitor.calls(QStringLiteral("Notify"));
    const std::optional<QJsonObject> reply = calls.isEmpty() ? std::nullopt : m_monitor.replyTo(calls.last());
    if (!reply)
        return 0;
    return uint(reply->value(QLatin1String("payload"))
                    .toObject()
                    .value(QLatin1String("data"))
                    .toArray()
                    .at(0)
                    .toInteger());
}

QStringList NotifyXfceTest::signalsAbout(uint id) const
{
    const QString owner = m_session.bus().interface()->serviceOwner(kNotifications);
    QStringList seen;
    for (const QJsonObject &message : m_monitor.messages()) {
        const QJsonArray data
            = message.value(QLatin1String("payload")).toObject().value(QLatin1String("data")).toArray();
        if (message.value(QLatin1String("type")) != QLatin1String("signal")
            || message.value(QLatin1String("sender")) != owner
            || message.value(QLatin1String("interface")) != kNotifications || data.at(0).toInteger() != id)
            continue;
        seen.append(message.value(QLatin1String("member")).toString() + QLatin1Char(' ')
            + data.at(1).toVariant().toString());
    }
    return seen;
}

bool NotifyXfceTest::click(const QPoint &point)
{
    // Then away again.
    return m_session.xdotool({QStringLiteral("mousemove"), QString::number(point.x()),
        QString::number(point.y()), QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("mousemove"),
        QStringLiteral("0"), QStringLiteral("479")});
}

bool NotifyXfceTest::checkAgainWith(const QJsonDocument &answer)
{
    if (!QTest::qWaitFor([this] { return m_fixture.checkTimer.isActive(); }, 30000))
        return false;
    m_answer = answer;
    m_fixture.checkTimer.fire();
    return true;
}

void NotifyXfceTest::downNotificationShowsOneButtonAndTheIcon()
{
    m_answer = m_down.document;
    SLAppDelegate &delegate = m_fixture.launch();
    QTRY_VERIFY_WITH_TIMEOUT(!delegate.githubIsUp(), 30000);
    const QRect popup = shownPopup();
    QVERIFY2(!popup.isNull(), "xfce4-notifyd showed no popup with Skylamp's icon");
    const QImage screen = m_session.screenshot();
    QDir().mkpath(QStringLiteral("screenshots"));
    screen.copy(popup.adjusted(-20, -20, 20, 20)).save(QStringLiteral("screenshots/xfce4-notifyd-down.png"));
    // The click needs no button: the labelled action alone is one.
    const QList<QRect> buttons = buttonsOn(screen.copy(popup));
    QCOMPARE(buttons.size(), kGithubSpeaksStatusPage ? 1 : 0);
}

void NotifyXfceTest::itsButtonOpensTheIncident()
{
    if (!kGithubSpeaksStatusPage)
        QSKIP("the legacy API has no status page to open");
    const QRect popup = shownPopup();
    QVERIFY(!popup.isNull());
    const uint id = latestId();
    QVERIFY(id != 0);
    const QList<QRect> buttons = buttonsOn(m_session.grab(popup));
    QCOMPARE(buttons.size(), 1);
    QVERIFY(click(popup.topLeft() + buttons.first().center()));
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop.browser.openedLinks(), QStringList {m_down.page}, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(signalsAbout(id),
        (QStringList {QStringLiteral("ActionInvoked open"), QStringLiteral("NotificationClosed 2")}), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_session.popup(QStringLiteral("xfce4-notifyd")), 30000);
}

void NotifyXfceTest::aClickOnThePopupClosesItAndOpensNothing()
{
    const QStringList opened = m_desktop.browser.openedLinks();
    QVERIFY(checkAgainWith(statusAnswer(QStringLiteral("good"), QStringLiteral("All good."), std::nullopt)));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.delegate().githubIsUp(), 30000);
    // "Github is back online!", with the same button as the down notification.
    const QRect popup = shownPopup();
    QVERIFY(!popup.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(latestId() != 0, 30000);
    const uint id = latestId();
    const QImage back = m_session.grab(popup);
    back.save(QStringLiteral("screenshots/xfce4-notifyd-back.png"));
    QCOMPARE(buttonsOn(back).size(), kGithubSpeaksStatusPage ? 1 : 0);
    // On the body's text, well above the button.
    QVERIFY(click(popup.topLeft() + QPoint(popup.width() / 2, popup.height() / 3)));
    // Dismissed by the user, and no action.
    QTRY_COMPARE_WITH_TIMEOUT(signalsAbout(id), QStringList {QStringLiteral("NotificationClosed 2")}, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_session.popup(QStringLiteral("xfce4-notifyd")), 30000);
    if (!kGithubSpeaksStatusPage)
        return;

    // Had the click opened a page, it would be there before the one that the next button
    // opens: that of another incident, which Skylamp opens however soon after the first.
    const QByteArray incident = m_down.page.section(QLatin1Char('/'), -1).toLatin1();
    QVERIFY(
        checkAgainWith(QJsonDocument::fromJson(m_down.document.toJson().replace(incident, "k3cz0ty5dm9q"))));
    const QRect next = shownPopup();
    QVERIFY(!next.isNull());
    const QList<QRect> nextButtons = buttonsOn(m_session.grab(next));
    QCOMPARE(nextButtons.size(), 1);
    QVERIFY(click(next.topLeft() + nextButtons.first().center()));
    QString other = m_down.page;
    other.replace(QString::fromLatin1(incident), QStringLiteral("k3cz0ty5dm9q"));
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop.browser.openedLinks(), opened + QStringList {other}, 30000);
}

void NotifyXfceTest::aButtonShowsForEachLabelledAction_data()
{
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<int>("buttons");
    // What Skylamp sends: the click without a label.
    QTest::newRow("the click unlabelled") << QStringList {QStringLiteral("default"), QString(),
        QStringLiteral("open"), QStringLiteral("Open Status Page")}
                                          << 1;
    QTest::newRow("the click labelled too") << QStringList {QStringLiteral("default"),
        QStringLiteral("Open Status Page"), QStringLiteral("open"), QStringLiteral("Open Status Page")}
                                            << 2;
    QTest::newRow("no actions") << QStringList() << 0;
}

void NotifyXfceTest::aButtonShowsForEachLabelledAction()
{
    // Sent by the test itself, with Skylamp's popups gone: what xfce4-notifyd makes of
    // the actions, seen as buttonsOn() sees them.
    QFETCH(QStringList, actions);
    QFETCH(int, buttons);
    m_fixture.destroyDelegate();
    QTRY_VERIFY_WITH_TIMEOUT(!m_session.popup(QStringLiteral("xfce4-notifyd")), 30000);
    QDBusMessage notify = QDBusMessage::createMethodCall(kNotifications,
        QStringLiteral("/org/freedesktop/Notifications"), kNotifications, QStringLiteral("Notify"));
    notify.setArguments(
        {QStringLiteral("Skylamp"), 0u, QStringLiteral(SKYLAMP_APPLICATION_ID), QStringLiteral("Skylamp"),
            QStringLiteral("Github is down :(\n") + m_down.secondLine, actions, QVariantMap(), -1});
    const QDBusMessage reply = m_session.bus().call(notify);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const QRect popup = shownPopup();
    QVERIFY(!popup.isNull());
    const QImage shown = m_session.grab(popup);
    shown.save(QStringLiteral("screenshots/xfce4-notifyd-")
        + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))
        + QStringLiteral(".png"));
    QCOMPARE(buttonsOn(shown).size(), buttons);
    QDBusMessage close
        = QDBusMessage::createMethodCall(kNotifications, QStringLiteral("/org/freedesktop/Notifications"),
            kNotifications, QStringLiteral("CloseNotification"));
    close.setArguments({reply.arguments().value(0)});
    QCOMPARE(m_session.bus().call(close).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(!m_session.popup(QStringLiteral("xfce4-notifyd")), 30000);
}

SKYLAMP_TRAY_SESSION_TEST_MAIN(NotifyXfceTest, .watcher = false)
#include "tst_notify_xfce.moc"
