// SPDX-License-Identifier: MIT
// The down notification as dunst, a real notification server, shows it under Xvfb:
// its second line, Skylamp's icon from the icon theme, and the action that opens the
// status page through xdg-open. Screenshots go to screenshots/ in the test's working
// directory.
#include "SLBuildConfig.h"
#include "SLConstants.h"
#include "support/NotificationServerFixture.h"
#include "support/ToolRun.h"
#include "support/TraySession.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <memory>

namespace {

const QString kApplicationId = QStringLiteral(SKYLAMP_APPLICATION_ID);

} // namespace

class NotifyDunstTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void downNotificationShowsWhatIsWrongAndTheIcon();
    void itsActionOpensTheStatusPage();
    void dunstKeepsTheLinesAndTheIconFound();

private:
    ToolRun dunstctl(const QStringList &arguments) const;
    int displayed() const;

    TraySession m_session;
    std::unique_ptr<QProcess> m_dunst;
    NotificationServerFixture m_desktop;
    DelegateFixture &m_fixture = m_desktop.delegate;
    DownAnswer m_down = downAnswer();
};

ToolRun NotifyDunstTest::dunstctl(const QStringList &arguments) const
{
    return ToolRun::run(QStringLiteral("dunstctl"), arguments, ToolRun::SeparateErrors, 30000);
}

int NotifyDunstTest::displayed() const
{
    const ToolRun count = dunstctl({QStringLiteral("count"), QStringLiteral("displayed")});
    return count.succeeded() ? count.output.trimmed().toInt() : -1;
}

void NotifyDunstTest::initTestCase()
{
    QVERIFY2(m_session.attach(), qPrintable(m_session.error()));
    QVERIFY2(m_desktop.error().isEmpty(), qPrintable(m_desktop.error()));
    QVERIFY(!m_down.document.isNull());

    // dunst as it comes, but for a font that every test machine has, a popup that stays
    // until it is closed, and the icon drawn large enough to be seen.
    QFile config(m_desktop.dataDirectory() + QStringLiteral("/dunstrc"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[global]\n"
                 "    font = DejaVu Sans 11\n"
                 "    origin = top-left\n"
                 "    offset = 20x20\n"
                 "    width = 460\n"
                 "    format = \"<b>%s</b>\\n%b\"\n"
                 "    icon_position = left\n"
                 "    enable_recursive_icon_lookup = true\n"
                 "    icon_theme = hicolor\n"
                 "    min_icon_size = 48\n"
                 "    max_icon_size = 48\n"
                 "[urgency_normal]\n"
                 "    timeout = 0\n");
    config.close();

    m_dunst = std::make_unique<QProcess>();
    m_dunst->setProcessEnvironment(m_desktop.serverEnvironment(QProcessEnvironment::systemEnvironment()));
    m_dunst->setProcessChannelMode(QProcess::MergedChannels);
    m_dunst->setStandardOutputFile(m_desktop.dataDirectory() + QStringLiteral("/dunst.log"));
    m_dunst->start(QStringLiteral("dunst"), {QStringLiteral("-config"), config.fileName()});
    QVERIFY2(m_dunst->waitForStarted(10000), qPrintable(m_dunst->errorString()));
    QDBusConnection bus = QDBusConnection::sessionBus();
    QTRY_VERIFY_WITH_TIMEOUT(
        bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")), 30000);

    m_desktop.useDesktop(bus);
}

void NotifyDunstTest::cleanupTestCase()
{
    m_fixture.destroyDelegate();
    if (m_dunst && m_dunst->state() != QProcess::NotRunning) {
        m_dunst->terminate();
        processEnds(*m_dunst, 10000);
    }
}

void NotifyDunstTest::downNotificationShowsWhatIsWrongAndTheIcon()
{
    SLAppDelegate &delegate = m_fixture.launch();
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.http.pending.size(), 1, 10000);
    m_fixture.http.succeed(m_down.document);
    QVERIFY(!delegate.githubIsUp());

    QTRY_COMPARE_WITH_TIMEOUT(displayed(), 1, 30000);
    // dunst draws the popup once it is mapped; the icon is the last thing in it to come.
    QImage screen;
    QTRY_VERIFY_WITH_TIMEOUT(lanternPixels(screen = m_session.screenshot()) > 100, 20000);
    QDir().mkpath(QStringLiteral("screenshots"));
    screen.copy(0, 0, 520, 200).save(QStringLiteral("screenshots/dunst-down.png"));
}

void NotifyDunstTest::itsActionOpensTheStatusPage()
{
    if (!kGithubSpeaksStatusPage)
        QSKIP("the legacy API has no status page to open");
    // What a middle click does with dunst's own settings: the default action.
    const ToolRun action = dunstctl({QStringLiteral("action"), QStringLiteral("0")});
    QVERIFY2(action.succeeded(), qPrintable(action.output + action.errors));
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop.browser.openedLinks(), QStringList {m_down.page}, 30000);
}

void NotifyDunstTest::dunstKeepsTheLinesAndTheIconFound()
{
    // dunst tells what it showed once the notification is in its history.
    if (displayed() > 0)
        QVERIFY(dunstctl({QStringLiteral("close-all")}).succeeded());
    QTRY_COMPARE_WITH_TIMEOUT(displayed(), 0, 30000);
    const ToolRun history = dunstctl({QStringLiteral("history")});
    QVERIFY2(history.succeeded(), qPrintable(history.errors));
    const QJsonArray shown = QJsonDocument::fromJson(history.output.toUtf8())
                                 .object()
                                 .value(QStringLiteral("data"))
                                 .toArray()
                                 .at(0)
                                 .toArray();
    QCOMPARE(shown.size(), 1);
    const QJsonObject notification = shown.at(0).toObject();
    auto field = [&notification](const char *name) {
        return notification.value(QLatin1String(name)).toObject().value(QStringLiteral("data")).toString();
    };
    QCOMPARE(field("appname"), QStringLiteral("Skylamp"));
    QCOMPARE(field("summary"), QStringLiteral("Skylamp"));
    // As it came: escaped, for dunst takes markup (the legacy answer's line has an "&").
    QCOMPARE(field("body"), QStringLiteral("Github is down :(\n") + m_down.secondLine.toHtmlEscaped());
    // The icon came from the theme, by the application's id.
    QCOMPARE(QFileInfo(field("icon_path")).completeBaseName(), kApplicationId);
    QVERIFY2(field("icon_path").startsWith(m_desktop.dataDirectory()), qPrintable(field("icon_path")));
}

SKYLAMP_TRAY_SESSION_TEST_MAIN(NotifyDunstTest, .watcher = false)
#include "tst_notify_dunst.moc"
