// SPDX-License-Identifier: MIT
// The skylamp binary in xfce4-panel under Xvfb: an X11 desktop panel whose
// systray plugin is an XEmbed tray at once and a StatusNotifierItem host some
// seconds later. Which protocol the icon ends with, that its glyph takes the panel's
// text colour on the dark and the light panel, and what a left and a right click on it
// open. Screenshots of the panel go to screenshots/ in the test's working directory.
#include "support/BusMonitor.h"
#include "support/Contrast.h"
#include "support/LocalStatusService.h"
#include "support/StatusNotifierClient.h"
#include "support/ToolTipWidth.h"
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

bool isLight(const QColor &colour)
{
    return contrastRatio(colour, Qt::black) > contrastRatio(colour, Qt::white);
}

// What the panel shows in its systray plugin's area, which holds Skylamp's item alone: the
// icon's slot. Read afresh each time, as the panel lays its plugins out again when one
// changes (the icon coming, the clock's width).
struct SlotView {
    QRect slot;
    QImage screen;
    ContrastMeasure measure;
    // The screen along the panel, round the slot.
    QImage around() const { return screen.copy(QRect(slot.center().x() - 100, 0, 200, slot.bottom() + 1)); }
};

SlotView viewSlot(const TraySession &session)
{
    SlotView view;
    view.slot = session.xfcePluginArea(QStringLiteral("libsystray.so")).value_or(QRect());
    view.screen = session.screenshot();
    if (!view.slot.isNull())
        view.measure = measureContrast(view.screen, view.slot, QRect(0, 0, 640, view.slot.bottom() + 1));
    return view;
}

} // namespace

class TrayXfceTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void iconEndsAsAStatusNotifierItem();
    void glyphTakesThePanelsTextColour_data();
    void glyphTakesThePanelsTextColour();
    void clickOpensTheHostsMenu_data();
    void clickOpensTheHostsMenu();
    void toolTipShowsMarkupCharactersAsWritten();

private:
    // Calls the panel made to Skylamp's menu so far.
    int menuCallsFromThePanel() const;

    TraySession m_session;
    BusMonitor m_monitor;
    QProcess *m_skylamp = nullptr;
    std::unique_ptr<StatusNotifierClient> m_item;
    QString m_skylampConnection;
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
    // The panel draws the themed icon in the systray plugin's area.
    SlotView view;
    QVERIFY2(QTest::qWaitFor(
                 [&] { return (view = viewSlot(m_session)).measure.contrasting >= kLeastContrastingPixels; },
                 20000),
        qPrintable(view.measure.describe() + QLatin1Char('\n') + m_session.skylampOutput()));
    keep(view.around(), QStringLiteral("xfce4-panel"));
    QCOMPARE(m_skylamp->state(), QProcess::Running);
}

void TrayXfceTest::glyphTakesThePanelsTextColour_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("dark panel") << true;
    QTest::newRow("light panel") << false;
}

void TrayXfceTest::glyphTakesThePanelsTextColour()
{
    QFETCH(bool, dark);

    // A panel of its own, dark or light from its start.
    TraySession session;
    QVERIFY2(session.startDisplay(), qPrintable(session.error()));
    QVERIFY2(session.startBus(true), qPrintable(session.error()));
    QVERIFY2(session.startXfcePanel(dark), qPrintable(session.error()));
    QVERIFY2(session.startSkylamp(), qPrintable(session.error()));
    QTRY_VERIFY2_WITH_TIMEOUT(
        session.registeredItems().size() == 1, qPrintable(session.skylampOutput()), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!session.dockedIcon(), 20000);

    // The panel's text colour, as its systray plugin publishes it for XEmbed icons.
    std::optional<QColor> text;
    QTRY_VERIFY_WITH_TIMEOUT((text = session.trayForeground()), 20000);
    QCOMPARE(isLight(*text), dark);
    // The panel draws the glyph's fill in that colour, and a person makes it out.
    SlotView view;
    int inTextColour = 0;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     view = viewSlot(session);
                     inTextColour = view.slot.isNull() ? 0 : pixelsNear(view.screen, view.slot, *text);
                     return inTextColour >= 40 && view.measure.contrasting >= kLeastContrastingPixels;
                 },
                 20000),
        qPrintable(QStringLiteral("%1; %2 pixels of the text colour %3 in the slot %4")
                       .arg(view.measure.describe())
                       .arg(inTextColour)
                       .arg(text->name(), QDebug::toString(view.slot))));
    QCOMPARE(isLight(view.measure.background), !dark);
    qInfo("%s: %s; %d pixels of the text colour %s", QTest::currentDataTag(),
        qPrintable(view.measure.describe()), inTextColour, qPrintable(text->name()));
    QDir().mkpath(QStringLiteral("screenshots"));
    view.around().save(QStringLiteral("screenshots/xfce4-panel-%1.png")
                           .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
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
    std::optional<QRect> icon;
    QVERIFY((icon = m_session.xfcePluginArea(QStringLiteral("libsystray.so"))));
    QVERIFY(!m_session.popupMenuShown(QStringLiteral("wrapper-2.0")));
    const int before = menuCallsFromThePanel();
    // Two clicks closer together than this are one double click.
    QTest::qWait(600);
    QVERIFY(m_session.xdotool({QStringLiteral("mousemove"), QString::number(icon->center().x()),
        QString::number(icon->center().y()), QStringLiteral("click"), button}));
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

void TrayXfceTest::toolTipShowsMarkupCharactersAsWritten()
{
    // A panel of its own, whose Skylamp checks a status service of the test's own.
    TraySession session;
    LocalStatusService service;
    QVERIFY2(service.error().isEmpty(), qPrintable(service.error()));
    QVERIFY2(session.startDisplay(), qPrintable(session.error()));
    QVERIFY2(session.startBus(true), qPrintable(session.error()));
    QVERIFY2(session.startXfcePanel(), qPrintable(session.error()));
    QVERIFY2(session.startSkylampTrusting(service.authorities(), service.environment()),
        qPrintable(session.error()));
    QTRY_VERIFY2_WITH_TIMEOUT(
        session.registeredItems().size() == 1, qPrintable(session.skylampOutput()), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!session.dockedIcon(), 20000);
    StatusNotifierClient item(session.bus(), session.registeredItems().first());
    const auto toolTipText = [&] { return item.toolTip().value_or(std::pair<QString, QString>()).second; };
    QTRY_COMPARE_WITH_TIMEOUT(toolTipText(), QStringLiteral("All Systems Operational"), 30000);

    // A message with "&" and "<b>" shows as it stands.
    const QString message = QStringLiteral("Issues & Pull Requests <b>degraded</b>");
    const auto icon
        = [&] { return session.xfcePluginArea(QStringLiteral("libsystray.so")).value_or(QRect()).center(); };
    const QString host = QStringLiteral("wrapper-2.0");
    const auto reference = toolTipFor(
        session, service, item, QStringLiteral("minor"), markupCharactersReplaced(message), host, icon);
    QVERIFY2(reference, "no tooltip");
    const auto shown = toolTipFor(session, service, item, QStringLiteral("minor"), message, host, icon);
    QVERIFY2(shown, "no tooltip");
    keep(reference->screen, QStringLiteral("xfce4-panel-tooltip-reference"));
    keep(shown->screen, QStringLiteral("xfce4-panel-tooltip"));
    qInfo("the tooltip is %d pixels wide, %d with \"+\" for the message's markup characters", shown->width,
        reference->width);
    QVERIFY2(std::abs(shown->width - reference->width) <= 4,
        qPrintable(QStringLiteral("%1 against %2").arg(shown->width).arg(reference->width)));
}

QTEST_MAIN(TrayXfceTest)
#include "tst_tray_xfce.moc"
