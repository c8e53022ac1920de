// SPDX-License-Identifier: MIT
// The skylamp binary in a desktop panel that calls Activate on a left click and draws no
// menu then, and that neither recolours symbolic icons nor publishes its colours: LXQt's
// panel (its Status Notifier plugin) or MATE's panel (its Notification Area), built as
// tst_tray_lxqt and tst_tray_mate, each on its light and its dark theme under Xvfb. The
// icon before and after a change to warning, both clicks, a click on Refresh, the
// tooltip. Screenshots go to screenshots/ in the test's working directory.
#include "support/BusMonitor.h"
#include "support/Contrast.h"
#include "support/HeldProxy.h"
#include "support/StatusNotifierClient.h"
#include "support/TraySession.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

namespace {

const QString kPanel = QStringLiteral(SKYLAMP_PANEL);
const bool kMate = kPanel == QLatin1String("mate");
// The X client that draws the panel and its menus.
const QString kPanelClient = kMate ? QStringLiteral("mate-panel") : QStringLiteral("lxqt-panel");
// The X client that draws the icon's own menu and tooltip: MATE's Notification Area runs in a
// process of its own.
const QString kAreaClient = kMate ? QStringLiteral("notification-area-applet") : QStringLiteral("lxqt-panel");

void keep(const QImage &image, const QString &name)
{
    QDir().mkpath(QStringLiteral("screenshots"));
    image.save(QStringLiteral("screenshots/%1-%2.png").arg(kPanel, name));
}

// Where the panel shows anything but its background, row by row (a theme may draw a
// gradient from top to bottom): the icon, the panel's only content but for a plugin's
// faint handle.
std::optional<QRect> inkedArea(const QImage &screen, const QRect &panel)
{
    QRect inked;
    for (int y = panel.top(); y <= panel.bottom(); ++y) {
        const QColor background = panelBackground(screen, QRect(panel.left(), y, panel.width(), 1), QRect());
        for (int x = panel.left(); x <= panel.right(); ++x)
            if (contrastRatio(QColor::fromRgb(screen.pixel(x, y)), background) >= 2.0)
                inked |= QRect(x, y, 1, 1);
    }
    if (inked.isEmpty() || inked.width() > 64 || inked.height() > panel.height())
        return std::nullopt;
    return inked.adjusted(-2, -2, 2, 2) & panel;
}

// The icon's contrast against the panel beside it, in the same rows.
ContrastMeasure measureBeside(const QImage &screen, const QRect &slot, const QRect &panel)
{
    return measureContrast(screen, slot, QRect(panel.left(), slot.top(), panel.width(), slot.height()));
}

// Whether the pixels of `slot` that stand out from the background at 3:1 form a shape
// that widens downwards, as the warning triangle does and the round mark and GTK's
// square "image-missing" do not: the upper quarter of the inked rows holds less than
// two thirds of the ink per row that the lower quarter holds.
bool widensDownwards(const QImage &screen, const QRect &slot, const QColor &background)
{
    QList<int> widths;
    for (int y = slot.top(); y <= slot.bottom(); ++y) {
        int width = 0;
        for (int x = slot.left(); x <= slot.right(); ++x)
            width += contrastRatio(QColor::fromRgb(screen.pixel(x, y)), background) >= 3.0;
        if (width > 0 || !widths.isEmpty())
            widths.append(width);
    }
    while (!widths.isEmpty() && widths.last() == 0)
        widths.removeLast();
    if (widths.size() < 8)
        return false;
    const qsizetype quarter = widths.size() / 4;
    int upper = 0;
    int lower = 0;
    for (qsizetype i = 0; i < quarter; ++i) {
        upper += widths.at(i);
        lower += widths.at(widths.size() - 1 - i);
    }
    return upper * 3 < lower * 2;
}

} // namespace

class TrayPanelTest final : public QObject {
    Q_OBJECT

private slots:
    void iconMenusAndTooltip_data();
    void iconMenusAndTooltip();
};

void TrayPanelTest::iconMenusAndTooltip_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("dark");
    if (kMate) {
        QTest::newRow("Adwaita") << "Adwaita" << false;
        QTest::newRow("Adwaita-dark") << "Adwaita-dark" << true;
    } else {
        QTest::newRow("light") << "light" << false;
        QTest::newRow("dark") << "dark" << true;
    }
}

void TrayPanelTest::iconMenusAndTooltip()
{
    QFETCH(QString, theme);
    QFETCH(bool, dark);

    TraySession session;
    BusMonitor monitor;
    QVERIFY2(session.startDisplay(), qPrintable(session.error()));
    QVERIFY2(session.startBus(true), qPrintable(session.error()));
    QVERIFY(monitor.start(session.busAddress(), session.directory() + QStringLiteral("/monitor.json")));
    QVERIFY2(
        kMate ? session.startMatePanel(dark) : session.startLxqtPanel(theme), qPrintable(session.error()));

    // Every check waits in the proxy until the test lets it fail: the normal glyph shows
    // until then, the warning glyph after.
    HeldProxy proxy;
    QVERIFY(proxy.listen());
    QProcessEnvironment changes;
    for (const char *name : {"https_proxy", "http_proxy", "HTTPS_PROXY", "HTTP_PROXY"})
        changes.insert(QString::fromLatin1(name), QString::fromLatin1(proxy.url()));
    for (const char *name : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
        changes.insert(QString::fromLatin1(name), QString());
    // What the tray code decides, for a failure message.
    changes.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("skylamp.tray.debug=true"));
    QProcess *skylamp = session.startSkylamp(QString(), changes, false);
    QVERIFY2(skylamp, qPrintable(session.error()));
    // MATE's Notification Area is an applet that the bus starts: slow on a busy machine.
    QStringList items;
    QVERIFY2(QTest::qWaitFor([&] { return (items = session.registeredItems()).size() == 1; }, 120000),
        qPrintable(session.skylampOutput() + QLatin1Char('\n')
            + session.bus().interface()->registeredServiceNames().value().join(QLatin1Char(' '))));
    StatusNotifierClient item(session.bus(), items.first());
    const QString skylampConnection = session.bus().interface()->serviceOwner(item.service());
    const QString panelConnection
        = session.bus().interface()->serviceOwner(QStringLiteral("org.kde.StatusNotifierWatcher"));
    QTRY_VERIFY_WITH_TIMEOUT(!proxy.requestLines().isEmpty(), 30000);

    // What the panel shows once it has settled: MATE's panel slides in and grows to its
    // size only once its applet is in, and each panel draws the icon anew as it changes.
    // Settled means inside the screen, with the same panel, slot and pixels on two reads
    // half a second apart.
    QRect panel;
    QRect slot;
    QImage screen;
    QImage lastSlotImage;
    QRect lastPanel;
    QElapsedTimer since;
    const auto settled = [&] {
        panel = session.topLevelWindow(kPanelClient).value_or(QRect());
        screen = session.screenshot();
        slot = QRect(0, 0, 640, 480).contains(panel) ? inkedArea(screen, panel).value_or(QRect()) : QRect();
        const QImage slotImage = slot.isEmpty() ? QImage() : screen.copy(slot);
        if (slot.isEmpty() || panel != lastPanel || slotImage != lastSlotImage) {
            lastPanel = panel;
            lastSlotImage = slotImage;
            since.start();
            return false;
        }
        return since.elapsed() >= 500;
    };

    // The normal glyph, on the panel's own background.
    ContrastMeasure normal;
    const bool normalShows = QTest::qWaitFor(
        [&] {
            if (!settled())
                return false;
            normal = measureBeside(screen, slot, panel);
            return normal.contrasting >= kLeastContrastingPixels;
        },
        30000);
    keep(screen, theme + QStringLiteral("-normal-screen"));
    QVERIFY2(normalShows,
        qPrintable(normal.describe() + QStringLiteral(" in ") + QDebug::toString(slot)
            + QStringLiteral(" of ") + QDebug::toString(panel) + QLatin1Char('\n')
            + session.skylampOutput()));
    QCOMPARE(
        contrastRatio(normal.background, Qt::black) > contrastRatio(normal.background, Qt::white), !dark);
    keep(screen.copy(panel.adjusted(panel.width() - 200, 0, 0, 0)), theme + QStringLiteral("-normal"));
    qInfo("%s, normal: %s in %s", qPrintable(theme), qPrintable(normal.describe()),
        qPrintable(QDebug::toString(slot)));
    const QImage normalSlot = screen.copy(slot);
    QTRY_COMPARE_WITH_TIMEOUT(
        item.toolTip().value_or(std::pair<QString, QString>()).first, QStringLiteral("Skylamp"), 10000);

    // The check fails: the warning triangle, found by name in the files written at start.
    proxy.dropAll();
    QTRY_COMPARE_WITH_TIMEOUT(item.toolTip().value_or(std::pair<QString, QString>()).first,
        QStringLiteral("Skylamp: Error checking status"), 30000);
    ContrastMeasure warning;
    const bool warningShows = QTest::qWaitFor(
        [&] {
            if (!settled() || screen.copy(slot) == normalSlot)
                return false;
            warning = measureBeside(screen, slot, panel);
            return warning.contrasting >= kLeastContrastingPixels
                && widensDownwards(screen, slot, warning.background);
        },
        30000);
    keep(screen, theme + QStringLiteral("-warning-screen"));
    QVERIFY2(warningShows, qPrintable(warning.describe() + QStringLiteral(" in ") + QDebug::toString(slot)));
    keep(screen.copy(panel.adjusted(panel.width() - 200, 0, 0, 0)), theme + QStringLiteral("-warning"));
    qInfo("%s, warning: %s", qPrintable(theme), qPrintable(warning.describe()));

    // A left click: the panel calls Activate and draws nothing; Skylamp's own menu opens.
    const auto activateCalls
        = [&] { return monitor.calls(QStringLiteral("Activate"), panelConnection).size(); };
    const qsizetype activatedBefore = activateCalls();
    QVERIFY(session.xdotool({QStringLiteral("mousemove"), QString::number(slot.center().x()),
        QString::number(slot.center().y()), QStringLiteral("click"), QStringLiteral("1")}));
    QTRY_VERIFY_WITH_TIMEOUT(activateCalls() > activatedBefore, 10000);
    qInfo("%s: Activate %s for a click at %d, %d", qPrintable(theme),
        QJsonDocument(monitor.calls(QStringLiteral("Activate"), panelConnection)
                          .last()
                          .value(QLatin1String("payload"))
                          .toObject())
            .toJson(QJsonDocument::Compact)
            .constData(),
        slot.center().x(), slot.center().y());
    QTRY_VERIFY_WITH_TIMEOUT(session.popupMenuShown(), 10000);
    QTest::qWait(300);
    keep(session.screenshot(), theme + QStringLiteral("-left-click"));
    // Its second entry is Refresh, which starts a check at once.
    const qsizetype checksBefore = proxy.requestLines().size();
    QVERIFY(session.xdotool(
        {QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")}));
    QTRY_VERIFY_WITH_TIMEOUT(!session.popupMenuShown(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(proxy.requestLines().size() > checksBefore, 20000);

    // A right click: the panel draws the menu it reads from Skylamp.
    const auto menuCalls = [&] {
        int calls = 0;
        for (const QJsonObject &message : monitor.messages())
            calls += message.value(QLatin1String("type")) == QLatin1String("method_call")
                && message.value(QLatin1String("interface")) == QLatin1String("com.canonical.dbusmenu")
                && message.value(QLatin1String("sender")) == panelConnection
                && (message.value(QLatin1String("destination")) == skylampConnection
                    || message.value(QLatin1String("destination")) == item.service());
        return calls;
    };
    const int menuCallsBefore = menuCalls();
    QTest::qWait(600);
    QVERIFY(session.xdotool({QStringLiteral("mousemove"), QString::number(slot.center().x()),
        QString::number(slot.center().y()), QStringLiteral("click"), QStringLiteral("3")}));
    QTRY_VERIFY_WITH_TIMEOUT(session.popupMenuShown(kAreaClient), 10000);
    // MATE's applet reads the layout once and follows its changes; LXQt's reads it again.
    QTRY_VERIFY_WITH_TIMEOUT(menuCalls() > (kMate ? 0 : menuCallsBefore), 10000);
    QVERIFY(!session.popupMenuShown());
    QTest::qWait(300);
    keep(session.screenshot(), theme + QStringLiteral("-right-click"));
    QVERIFY(session.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    QTRY_VERIFY_WITH_TIMEOUT(!session.popupMenuShown(kAreaClient), 10000);

    // The tooltip under the pointer, for a person to read: its title carries the state.
    QVERIFY(session.xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")}));
    QTest::qWait(500);
    QVERIFY(session.xdotool({QStringLiteral("mousemove"), QString::number(slot.center().x()),
        QString::number(slot.center().y())}));
    // Without a window manager no panel window is active, and Qt (LXQt) shows no tooltip then.
    if (QTest::qWaitFor([&] { return session.popupMenuShown(kAreaClient); }, 5000)) {
        QTest::qWait(500);
        keep(session.screenshot(), theme + QStringLiteral("-tooltip"));
    } else {
        qInfo("%s: the panel shows no tooltip without a window manager", qPrintable(theme));
    }
    QCOMPARE(skylamp->state(), QProcess::Running);
}

QTEST_MAIN(TrayPanelTest)
#include "tst_tray_panel.moc"
