// SPDX-License-Identifier: MIT
// The skylamp binary in KDE Plasma 5.27's system tray (plasmashell and kded5 under Xvfb, drawn
// by Qt Quick's software renderer) on the Breeze and the Breeze Dark colours, checking a status
// service of the test's own: the icon and the warning triangle, the left click (Plasma calls
// Activate and Skylamp opens its own menu), Refresh and Quit from that menu, the right click
// (Plasma's menu), and the tooltip, which shows a message with "&" and "<b>" as it stands.
// Screenshots go to screenshots/ in the test's working directory.
#include "support/Contrast.h"
#include "support/LocalStatusService.h"
#include "support/PanelIcon.h"
#include "support/StatusNotifierClient.h"
#include "support/ToolRun.h"
#include "support/ToolTipWidth.h"
#include "support/TraySession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace {

const QString kShell = QStringLiteral("plasmashell");

void keep(const QImage &image, const QString &name)
{
    QDir().mkpath(QStringLiteral("screenshots"));
    image.save(QStringLiteral("screenshots/plasma-%1.png").arg(name));
}

// What the panel shows once it has settled, when it is what the caller wants. The tray holds
// Skylamp's item alone, so the inked area is its icon (or the tray's arrow, when the item is
// in the tray's hidden area).
struct PanelView {
    QRect panel;
    QRect slot;
    QImage screen;
    ContrastMeasure measure;
};

// `view` holds the last read, for a failure message.
bool settledPanel(
    const TraySession &session, PanelView &view, const std::function<bool(const PanelView &)> &wanted)
{
    PanelIcon icon(session, [&session] { return session.plasmaPanel(); });
    return QTest::qWaitFor(
        [&] {
            const bool settled = icon.settled();
            view.panel = icon.panel();
            view.slot = icon.slot();
            view.screen = icon.screen();
            view.measure = view.slot.isEmpty()
                ? ContrastMeasure()
                : measureContrast(view.screen, view.slot,
                    QRect(view.panel.left(), view.slot.top(), view.panel.width(), view.slot.height()));
            return settled && wanted(view);
        },
        30000);
}

QString describe(const PanelView &view)
{
    return view.measure.describe() + QStringLiteral(" in ") + QDebug::toString(view.slot)
        + QStringLiteral(" of ") + QDebug::toString(view.panel);
}

} // namespace

class TrayPlasmaTest final : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void iconMenusAndTooltip_data();
    void iconMenusAndTooltip();
    void alwaysHiddenItemStaysHiddenWhileGitHubIsDown();

private:
    // Plasma's shell and Skylamp, which checks the test's status service, until its item is
    // in the tray and its first check has come through the proxy and TLS.
    void startSkylampInPlasma(bool dark, const QStringList &hiddenItems = {});
    std::pair<QString, QString> toolTip()
    {
        return m_item->toolTip().value_or(std::pair<QString, QString>());
    }

    std::unique_ptr<LocalStatusService> m_service;
    std::unique_ptr<TraySession> m_session;
    QProcess *m_skylamp = nullptr;
    std::unique_ptr<StatusNotifierClient> m_item;
};

void TrayPlasmaTest::cleanup()
{
    m_item.reset();
    m_skylamp = nullptr;
    m_session.reset();
    m_service.reset();
}

void TrayPlasmaTest::startSkylampInPlasma(bool dark, const QStringList &hiddenItems)
{
    m_service = std::make_unique<LocalStatusService>();
    m_session = std::make_unique<TraySession>();
    QVERIFY2(m_service->error().isEmpty(), qPrintable(m_service->error()));
    QVERIFY2(m_session->startDisplay(), qPrintable(m_session->error()));
    QVERIFY2(m_session->startBus(), qPrintable(m_session->error()));
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(m_session->startPlasma(dark, hiddenItems), qPrintable(m_session->error()));
    qInfo("the panel and the watcher's host after %lld ms", clock.elapsed());

    QProcessEnvironment changes = m_service->environment();
    changes.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("skylamp.tray.debug=true"));
    // As Plasma's session names itself.
    changes.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    m_skylamp = m_session->startSkylampTrusting(m_service->authorities(), changes);
    QVERIFY2(m_skylamp, qPrintable(m_session->error()));
    QStringList items;
    QVERIFY2(QTest::qWaitFor([&] { return (items = m_session->registeredItems()).size() == 1; }, 60000),
        qPrintable(m_session->skylampOutput()));
    m_item = std::make_unique<StatusNotifierClient>(m_session->bus(), items.first());
    QTRY_COMPARE_WITH_TIMEOUT(toolTip().first, QStringLiteral("Skylamp: good"), 30000);
    QCOMPARE(toolTip().second, QStringLiteral("All Systems Operational"));
}

void TrayPlasmaTest::iconMenusAndTooltip_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("Breeze") << false;
    QTest::newRow("Breeze Dark") << true;
}

void TrayPlasmaTest::iconMenusAndTooltip()
{
    QFETCH(bool, dark);
    const QString theme = dark ? QStringLiteral("breeze-dark") : QStringLiteral("breeze");
    startSkylampInPlasma(dark);
    if (QTest::currentTestFailed())
        return;
    TraySession &session = *m_session;
    LocalStatusService &service = *m_service;
    StatusNotifierClient &item = *m_item;
    QProcess *skylamp = m_skylamp;

    // The normal glyph, in the colour Plasma gives symbolic icons on this panel.
    PanelView normal;
    const bool normalShows = settledPanel(session, normal,
        [](const PanelView &view) { return view.measure.contrasting >= kLeastContrastingPixels; });
    keep(normal.screen, theme + QStringLiteral("-normal-screen"));
    QVERIFY2(normalShows, qPrintable(describe(normal) + QLatin1Char('\n') + session.skylampOutput()));
    QCOMPARE(contrastRatio(normal.measure.background, Qt::black)
            > contrastRatio(normal.measure.background, Qt::white),
        !dark);
    keep(normal.screen.copy(normal.panel.adjusted(0, 0, 200 - normal.panel.width(), 0)),
        theme + QStringLiteral("-normal"));
    qInfo("%s, normal: %s in %s", qPrintable(theme), qPrintable(normal.measure.describe()),
        qPrintable(QDebug::toString(normal.slot)));
    const QPoint icon = normal.slot.center();

    // A left click: Plasma calls Activate, and Skylamp opens its own menu there.
    QVERIFY(session.xdotool({QStringLiteral("mousemove"), QString::number(icon.x()),
        QString::number(icon.y()), QStringLiteral("click"), QStringLiteral("1")}));
    QTRY_VERIFY_WITH_TIMEOUT(session.popupMenuShown(), 10000);
    QTest::qWait(300);
    keep(session.screenshot(), theme + QStringLiteral("-left-click"));
    // Its second entry is Refresh, which checks at once: now a minor outage.
    service.answer(QStringLiteral("minor"), QStringLiteral("Webhooks are delayed"));
    const qsizetype checksBefore = service.requests().size();
    QVERIFY(session.xdotool(
        {QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")}));
    QTRY_VERIFY_WITH_TIMEOUT(!session.popupMenuShown(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(service.requests().size() > checksBefore, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(toolTip().first, QStringLiteral("Skylamp: minor"), 20000);

    // The warning triangle.
    QVERIFY(session.movePointerAway(kShell));
    PanelView warning;
    const bool warningShows = settledPanel(session, warning, [&](const PanelView &view) {
        return view.screen.copy(view.slot) != normal.screen.copy(normal.slot)
            && view.measure.contrasting >= kLeastContrastingPixels
            && widensDownwards(view.screen, view.slot, view.measure.background);
    });
    keep(warning.screen, theme + QStringLiteral("-warning-screen"));
    QVERIFY2(warningShows, qPrintable(describe(warning)));
    keep(warning.screen.copy(warning.panel.adjusted(0, 0, 200 - warning.panel.width(), 0)),
        theme + QStringLiteral("-warning"));
    qInfo("%s, warning: %s", qPrintable(theme), qPrintable(warning.measure.describe()));

    // The tooltip shows a message with "&" and "<b>" as it stands, and one with "&" alone,
    // which Plasma takes for markup only when the text says so.
    for (const QString &message : {QStringLiteral("Issues & Pull Requests <b>degraded</b>"),
             QStringLiteral("Issues & Pull Requests are degraded")}) {
        const auto reference = toolTipFor(session, service, item, QStringLiteral("minor"),
            markupCharactersReplaced(message), kShell, [&] { return warning.slot.center(); });
        QVERIFY2(reference, "no tooltip");
        const auto shown = toolTipFor(session, service, item, QStringLiteral("minor"), message, kShell,
            [&] { return warning.slot.center(); });
        QVERIFY2(shown, "no tooltip");
        const QString name = message.contains(QLatin1Char('<')) ? QStringLiteral("tooltip")
                                                                : QStringLiteral("tooltip-ampersand");
        keep(reference->screen, theme + QLatin1Char('-') + name + QStringLiteral("-reference"));
        keep(shown->screen, theme + QLatin1Char('-') + name);
        qInfo("%s: the tooltip of \"%s\" is %d pixels wide, %d with \"+\" for its markup characters",
            qPrintable(theme), qPrintable(message), shown->width, reference->width);
        QVERIFY2(std::abs(shown->width - reference->width) <= 4,
            qPrintable(QStringLiteral("%1 against %2").arg(shown->width).arg(reference->width)));
    }

    // A right click: Plasma's own menu, read from Skylamp's.
    QVERIFY(session.movePointerAway(kShell));
    QTest::qWait(600);
    QVERIFY(session.xdotool({QStringLiteral("mousemove"), QString::number(icon.x()),
        QString::number(icon.y()), QStringLiteral("click"), QStringLiteral("3")}));
    QTRY_VERIFY_WITH_TIMEOUT(session.popup(kShell).value_or(QRect()).height() > 100, 10000);
    QVERIFY(!session.popupMenuShown());
    QTest::qWait(300);
    keep(session.screenshot(), theme + QStringLiteral("-right-click"));
    QVERIFY(session.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    QTRY_VERIFY_WITH_TIMEOUT(!session.popup(kShell), 10000);

    // Quit, the last entry of Skylamp's own menu, ends it.
    QTest::qWait(600);
    QVERIFY(session.xdotool({QStringLiteral("mousemove"), QString::number(icon.x()),
        QString::number(icon.y()), QStringLiteral("click"), QStringLiteral("1")}));
    std::optional<QRect> menu;
    QTRY_VERIFY_WITH_TIMEOUT((menu = session.popup()), 10000);
    QTest::qWait(300);
    QVERIFY(session.xdotool({QStringLiteral("mousemove"), QString::number(menu->center().x()),
        QString::number(menu->bottom() - 10), QStringLiteral("click"), QStringLiteral("1")}));
    QVERIFY2(processEnds(*skylamp, 30000), qPrintable(session.skylampOutput()));
    QCOMPARE(skylamp->exitStatus(), QProcess::NormalExit);
    QCOMPARE(skylamp->exitCode(), 0);
}

void TrayPlasmaTest::alwaysHiddenItemStaysHiddenWhileGitHubIsDown()
{
    // What a user who set Skylamp's entry to "Always hidden" sees during an outage: Plasma
    // 5.27 keeps such an item in the tray's hidden area whatever its status, and draws the
    // attention icon there.
    startSkylampInPlasma(false, {QStringLiteral("skylamp")});
    if (QTest::currentTestFailed())
        return;
    TraySession &session = *m_session;
    // The panel shows the tray's arrow alone, far smaller than the icon.
    const auto arrowAlone = [](const PanelView &view) { return view.slot.height() <= 14; };
    PanelView normal;
    QVERIFY2(settledPanel(session, normal, arrowAlone), qPrintable(describe(normal)));
    keep(normal.screen, QStringLiteral("hidden-normal-screen"));

    // The arrow opens the hidden area, which holds the normal glyph, above the arrow.
    const QRect above(0, 0, 300, normal.panel.top());
    const auto hiddenArea = [&](const QImage &unlike, QImage &shown) {
        if (!session.xdotool({QStringLiteral("mousemove"), QString::number(normal.slot.center().x()),
                QString::number(normal.slot.center().y()), QStringLiteral("click"), QStringLiteral("1")}))
            return false;
        QImage last;
        QElapsedTimer since;
        return QTest::qWaitFor(
            [&] {
                shown = session.grab(above);
                if (shown != last) {
                    last = shown;
                    since.start();
                    return false;
                }
                return since.elapsed() >= 500 && shown != unlike;
            },
            20000);
    };
    const QImage desktop = session.grab(above);
    QImage normalArea;
    QVERIFY(hiddenArea(desktop, normalArea));
    keep(session.screenshot(), QStringLiteral("hidden-area-normal"));
    QImage closed;
    QVERIFY(hiddenArea(normalArea, closed));

    // A major outage: the item needs attention, and stays in the hidden area, drawn there
    // with the warning triangle.
    m_service->answer(QStringLiteral("major"), QStringLiteral("Webhooks are down"));
    QVERIFY2(m_item->click(QStringLiteral("Refresh")), qPrintable(m_item->error()));
    QTRY_COMPARE_WITH_TIMEOUT(m_item->property(QStringLiteral("Status")).value_or(QVariant()).toString(),
        QStringLiteral("NeedsAttention"), 20000);
    QImage warningArea;
    QVERIFY(hiddenArea(closed, warningArea));
    keep(session.screenshot(), QStringLiteral("hidden-area-warning"));
    QVERIFY(warningArea != normalArea);
    QVERIFY(hiddenArea(warningArea, closed));
    PanelView down;
    QVERIFY2(settledPanel(session, down, arrowAlone), qPrintable(describe(down)));
    keep(down.screen, QStringLiteral("hidden-warning-screen"));
    QCOMPARE(down.slot, normal.slot);
}

QTEST_MAIN(TrayPlasmaTest)
#include "tst_tray_plasma.moc"
