// SPDX-License-Identifier: MIT
// The skylamp binary in a desktop panel that calls Activate on a left click and draws no
// menu then, and that draws icons named to it as their files have them, never recoloured:
// LXQt's panel (its Status Notifier plugin) or MATE's panel (its Notification Area), built
// as tst_tray_lxqt and tst_tray_mate, each on its light and its dark theme under Xvfb. The
// icon before and after a change to warning (the glyph, its body and what is cut into it),
// both clicks, a click on Refresh, the tooltip. Screenshots go to screenshots/ in the
// test's working directory.
#include "SLStatusIcon.h"
#include "support/BusMonitor.h"
#include "support/Contrast.h"
#include "support/HeldProxy.h"
#include "support/PanelIcon.h"
#include "support/StatusNotifierClient.h"
#include "support/TraySession.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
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
    QString file = name;
    file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9-]+")), QStringLiteral("-"));
    image.save(QStringLiteral("screenshots/%1-%2.png").arg(kPanel, file));
}

// The side the panel gives an icon: MATE's the height of its panel, LXQt's its iconSize.
int iconSide(const QRect &panel)
{
    return kMate ? panel.height() : 22;
}

// The rows that the opaque pixels of a drawn glyph span.
int inkHeight(const QImage &image)
{
    int top = image.height();
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) >= 128) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return bottom - top + 1;
}

// The glyph on the panel is as tall as it is drawn at the size the panel gives an icon,
// give or take its outline: the pixmap of that size, or the named icon drawn at it.
bool showsAtTheIconSize(const GlyphParts &parts, const QString &glyph, const QRect &panel)
{
    const int drawn = inkHeight(SLRenderStatusGlyph(glyph, SLGlyphColours(Qt::black), iconSide(panel), 1));
    return std::abs(parts.bounds.height() - drawn) <= 2;
}

// The icon's contrast against the panel beside it, in the same rows.
ContrastMeasure measureBeside(const QImage &screen, const QRect &slot, const QRect &panel)
{
    return measureContrast(screen, slot, QRect(panel.left(), slot.top(), panel.width(), slot.height()));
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
    // XDG_CURRENT_DESKTOP as the desktop's session sets it, or none.
    QTest::addColumn<QString>("desktop");
    // Whether the item names its icon, or sends the pixmap alone.
    QTest::addColumn<bool>("named");
    // Whether the glyph's body itself stands out from the panel: not where the panel is
    // as dark as the body and says nothing of its colours (LXQt's dark theme), where the
    // glyph reads by its light outline and the light shapes cut into it.
    QTest::addColumn<bool>("bodyStandsOut");
    if (kMate) {
        // MATE's XEmbed tray publishes its colours, and the pixmap takes them.
        QTest::newRow("Adwaita") << "Adwaita" << false << "MATE" << false << true;
        QTest::newRow("Adwaita-dark") << "Adwaita-dark" << true << "MATE" << false << true;
        // Elsewhere (mate-panel in another session) the name goes out, its file written
        // before the panel first looks.
        QTest::newRow("Adwaita, no desktop named") << "Adwaita" << false << "" << true << true;
    } else {
        QTest::newRow("light") << "light" << false << "LXQt" << false << true;
        QTest::newRow("dark") << "dark" << true << "LXQt" << false << false;
    }
}

void TrayPanelTest::iconMenusAndTooltip()
{
    QFETCH(QString, theme);
    QFETCH(bool, dark);
    QFETCH(QString, desktop);
    QFETCH(bool, named);
    QFETCH(bool, bodyStandsOut);
    const QString row = QString::fromUtf8(QTest::currentDataTag());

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
    changes.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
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

    // The glyph with its outline at 3:1 against the panel; what is cut into it at 3:1 against
    // the body round it; the body itself at 3:1 against the panel where it can be.
    PanelIcon icon(session, kPanelClient);
    const auto readable = [&](ContrastMeasure &measure, GlyphParts &parts) {
        measure = measureBeside(icon.screen(), icon.slot(), icon.panel());
        parts = measureGlyphParts(icon.screen(), icon.slot(), measure.background);
        const QColor shown = bodyStandsOut ? parts.body : parts.inner;
        return measure.contrasting >= kLeastContrastingPixels
            && parts.contrastingInnerPixels >= kLeastInnerPixels
            && contrastRatio(shown, measure.background) >= 3.0;
    };
    const auto describe = [&](const ContrastMeasure &measure, const GlyphParts &parts) {
        return QStringLiteral("%1; %2; body at %3:1 and inner shape at %4:1 against the panel")
            .arg(measure.describe(), parts.describe())
            .arg(contrastRatio(parts.body, measure.background), 0, 'f', 1)
            .arg(contrastRatio(parts.inner, measure.background), 0, 'f', 1);
    };

    // The normal glyph, on the panel's own background.
    ContrastMeasure normal;
    GlyphParts normalParts;
    const bool normalShows
        = QTest::qWaitFor([&] { return icon.settled() && readable(normal, normalParts); }, 30000);
    keep(icon.screen(), row + QStringLiteral("-normal-screen"));
    QVERIFY2(normalShows,
        qPrintable(describe(normal, normalParts) + QStringLiteral(" in ") + QDebug::toString(icon.slot())
            + QStringLiteral(" of ") + QDebug::toString(icon.panel()) + QLatin1Char('\n')
            + session.skylampOutput()));
    QCOMPARE(
        contrastRatio(normal.background, Qt::black) > contrastRatio(normal.background, Qt::white), !dark);
    QCOMPARE(item.property(QStringLiteral("IconName")).value_or(QVariant()).toString(),
        named ? QString::fromLatin1(kNormalIconName) : QString());
    keep(icon.screen().copy(icon.panel().adjusted(icon.panel().width() - 200, 0, 0, 0)),
        row + QStringLiteral("-normal"));
    qInfo("%s, normal: %s in %s, the glyph %d by %d on a panel %d high", qPrintable(row),
        qPrintable(describe(normal, normalParts)), qPrintable(QDebug::toString(icon.slot())),
        normalParts.bounds.width(), normalParts.bounds.height(), icon.panel().height());
    // MATE never enlarges a pixmap: the glyph is as large as a named icon only where a pixmap
    // of the size it gives comes.
    QVERIFY2(showsAtTheIconSize(normalParts, QString(QChar(kNormalGlyph)), icon.panel()),
        qPrintable(QStringLiteral("the glyph is %1 pixels high, not as drawn at %2")
                       .arg(normalParts.bounds.height())
                       .arg(iconSide(icon.panel()))));
    const QImage normalSlot = icon.slotImage();
    QTRY_COMPARE_WITH_TIMEOUT(
        item.toolTip().value_or(std::pair<QString, QString>()).first, QStringLiteral("Skylamp"), 10000);

    // The check fails: the warning triangle, found by name in the files written at start, or
    // drawn in the pixmap.
    proxy.dropAll();
    QTRY_COMPARE_WITH_TIMEOUT(item.toolTip().value_or(std::pair<QString, QString>()).first,
        QStringLiteral("Skylamp: Error checking status"), 30000);
    ContrastMeasure warning;
    GlyphParts warningParts;
    const bool warningShows = QTest::qWaitFor(
        [&] {
            return icon.settled() && icon.slotImage() != normalSlot && readable(warning, warningParts)
                && widensDownwards(icon.screen(), icon.slot(), warning.background);
        },
        30000);
    keep(icon.screen(), row + QStringLiteral("-warning-screen"));
    QVERIFY2(warningShows,
        qPrintable(describe(warning, warningParts) + QStringLiteral(" in ") + QDebug::toString(icon.slot())));
    QCOMPARE(item.property(QStringLiteral("IconName")).value_or(QVariant()).toString(),
        named ? QString::fromLatin1(kWarningIconName) : QString());
    keep(icon.screen().copy(icon.panel().adjusted(icon.panel().width() - 200, 0, 0, 0)),
        row + QStringLiteral("-warning"));
    qInfo("%s, warning: %s, the glyph %d by %d", qPrintable(row), qPrintable(describe(warning, warningParts)),
        warningParts.bounds.width(), warningParts.bounds.height());
    QVERIFY2(showsAtTheIconSize(warningParts, QString(QChar(kWarningGlyph)), icon.panel()),
        qPrintable(QStringLiteral("the triangle is %1 pixels high, not as drawn at %2")
                       .arg(warningParts.bounds.height())
                       .arg(iconSide(icon.panel()))));
    const QRect slot = icon.slot();

    // A left click: the panel calls Activate and draws nothing; Skylamp's own menu opens.
    const auto activateCalls
        = [&] { return monitor.calls(QStringLiteral("Activate"), panelConnection).size(); };
    const qsizetype activatedBefore = activateCalls();
    QVERIFY(session.xdotool({QStringLiteral("mousemove"), QString::number(slot.center().x()),
        QString::number(slot.center().y()), QStringLiteral("click"), QStringLiteral("1")}));
    QTRY_VERIFY_WITH_TIMEOUT(activateCalls() > activatedBefore, 10000);
    qInfo("%s: Activate %s for a click at %d, %d", qPrintable(row),
        QJsonDocument(monitor.calls(QStringLiteral("Activate"), panelConnection)
                          .last()
                          .value(QLatin1String("payload"))
                          .toObject())
            .toJson(QJsonDocument::Compact)
            .constData(),
        slot.center().x(), slot.center().y());
    QTRY_VERIFY_WITH_TIMEOUT(session.popupMenuShown(), 10000);
    QTest::qWait(300);
    keep(session.screenshot(), row + QStringLiteral("-left-click"));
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
    keep(session.screenshot(), row + QStringLiteral("-right-click"));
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
        keep(session.screenshot(), row + QStringLiteral("-tooltip"));
    } else {
        qInfo("%s: the panel shows no tooltip without a window manager", qPrintable(row));
    }
    QCOMPARE(skylamp->state(), QProcess::Running);
}

QTEST_MAIN(TrayPanelTest)
#include "tst_tray_panel.moc"
