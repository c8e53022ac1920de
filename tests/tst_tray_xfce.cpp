// SPDX-License-Identifier: MIT
// The skylamp binary in xfce4-panel under Xvfb: an X11 desktop panel whose
// systray plugin is an XEmbed tray at once and a StatusNotifierItem host some
// seconds later. Which protocol the icon ends with, and what a left and a right
// click on it open.
#include "support/BusMonitor.h"
#include "support/GlyphCheck.h"
#include "support/StatusNotifierClient.h"
#include "support/TraySession.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTest>

#include <memory>

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

// Keeps a screenshot where SKYLAMP_SCREENSHOT_DIR says, for a person to look at.
void keep(const QImage &image, const QString &name)
{
    const QString directory = qEnvironmentVariable("SKYLAMP_SCREENSHOT_DIR");
    if (!directory.isEmpty() && QDir().mkpath(directory))
        image.save(QDir(directory).filePath(name + QStringLiteral(".png")));
}

} // namespace

class TrayXfceTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void iconEndsAsAStatusNotifierItem();
    void clickOpensTheHostsMenu_data();
    void clickOpensTheHostsMenu();

private:
    // Calls the panel made to Skylamp's menu so far.
    int menuCallsFromThePanel() const;

    TraySession m_session;
    BusMonitor m_monitor;
    QProcess *m_skylamp = nullptr;
    std::unique_ptr<StatusNotifierClient> m_item;
    QString m_skylampConnection;
    QRect m_icon;
};

void TrayXfceTest::initTestCase()
{
    QVERIFY2(m_session.startDisplay(), qPrintable(m_session.error()));
    QVERIFY2(m_session.startBus(true), qPrintable(m_session.error()));
    QVERIFY(m_monitor.start(m_session.busAddress(), m_session.directory() + QStringLiteral("/monitor.json")));
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(m_session.startXfcePanel(), qPrintable(m_session.error()));
    QTRY_VERIFY_WITH_TIMEOUT(m_session.hasTraySelectionOwner(), 30000);
    const qint64 xembedAfter = clock.elapsed();
    // Skylamp starts while the panel has only its XEmbed tray, as at a login.
    const bool watcherYet = m_session.bus().interface()->isServiceRegistered(kWatcher);
    m_skylamp = m_session.startSkylamp();
    QVERIFY2(m_skylamp, qPrintable(m_session.error()));
    QTRY_VERIFY_WITH_TIMEOUT(m_session.bus().interface()->isServiceRegistered(kWatcher), 60000);
    qInfo("xfce4-panel: XEmbed tray after %lld ms, StatusNotifierWatcher after %lld ms%s", xembedAfter,
        clock.elapsed(), watcherYet ? " (already there when Skylamp started)" : "");
    QTRY_VERIFY2_WITH_TIMEOUT(
        m_session.registeredItems().size() == 1, qPrintable(m_session.skylampOutput()), 30000);
    m_item = std::make_unique<StatusNotifierClient>(m_session.bus(), m_session.registeredItems().first());
    m_skylampConnection = m_session.bus().interface()->serviceOwner(m_item->service());
}

int TrayXfceTest::menuCallsFromThePanel() const
{
    const QString panel = m_session.bus().interface()->serviceOwner(kWatcher);
    int calls = 0;
    for (const QJsonObject &message : m_monitor.messages()) {
        const QString destination = message.value(QLatin1String("destination")).toString();
        calls += message.value(QLatin1String("type")) == QLatin1String("method_call")
            && message.value(QLatin1String("interface")) == QLatin1String("com.canonical.dbusmenu")
            && message.value(QLatin1String("sender")) == panel
            && (destination == m_skylampConnection || destination == m_item->service());
    }
    return calls;
}

void TrayXfceTest::iconEndsAsAStatusNotifierItem()
{
    // The XEmbed icon, if it docked before the watcher came, gives way to the item.
    QTRY_VERIFY_WITH_TIMEOUT(!m_session.dockedIcon(), 20000);
    QCOMPARE(m_item->property(QStringLiteral("ItemIsMenu")), std::optional<QVariant>(true));
    // The panel draws the pixmap in its bar along the top of the screen.
    const QRect panel(0, 0, 640, 40);
    std::optional<QRect> icon;
    QTRY_VERIFY2_WITH_TIMEOUT((icon = shownGlyphRect(m_session.grab(panel), Qt::black, {22})),
        qPrintable(m_session.skylampOutput()), 20000);
    m_icon = *icon;
    keep(m_session.grab(QRect(m_icon.center().x() - 100, 0, 200, 40)), QStringLiteral("xfce4-panel"));
    QCOMPARE(m_skylamp->state(), QProcess::Running);
}

void TrayXfceTest::clickOpensTheHostsMenu_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("left click") << QStringLiteral("1");
    QTest::newRow("right click") << QStringLiteral("3");
}

void TrayXfceTest::clickOpensTheHostsMenu()
{
    QFETCH(QString, button);
    QVERIFY(!m_icon.isNull());
    QVERIFY(!m_session.popupMenuShown(QStringLiteral("wrapper-2.0")));
    const int before = menuCallsFromThePanel();
    // Two clicks closer together than this are one double click.
    QTest::qWait(600);
    QVERIFY(m_session.xdotool({QStringLiteral("mousemove"), QString::number(m_icon.center().x()),
        QString::number(m_icon.center().y()), QStringLiteral("click"), button}));
    // The panel's systray plugin (in its wrapper process) draws the menu it read from Skylamp.
    QTRY_VERIFY_WITH_TIMEOUT(m_session.popupMenuShown(QStringLiteral("wrapper-2.0")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(menuCallsFromThePanel() > before, 10000);
    // Skylamp draws no menu of its own.
    QVERIFY(!m_session.popupMenuShown());
    QTest::qWait(500);
    keep(m_session.screenshot(),
        button == QLatin1String("1") ? QStringLiteral("xfce4-panel-left-click")
                                     : QStringLiteral("xfce4-panel-right-click"));
    QVERIFY(m_session.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    QTRY_VERIFY_WITH_TIMEOUT(!m_session.popupMenuShown(QStringLiteral("wrapper-2.0")), 10000);
}

QTEST_MAIN(TrayXfceTest)
#include "tst_tray_xfce.moc"
