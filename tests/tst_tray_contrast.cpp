// SPDX-License-Identifier: MIT
// The skylamp binary's icon on XEmbed trays that say nothing of their colours, dark and
// light, and on one that does: a person must make the glyph out on each, with its menu
// closed and open. Screenshots go to screenshots/ in the test's working directory.
#include "support/Contrast.h"
#include "support/TraySession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

namespace {

// The docked icon's slot once it has settled: the tray docks Qt's window at its own size
// first and moves and widens it as the icon's image arrives, and a click or a screenshot
// in between lands on a slot that is about to change. Settled means docked inside the
// screen, in the same place and size on every read for half a second.
class SettledSlot {
public:
    bool read(const QRect &slot)
    {
        if (slot.isEmpty() || !QRect(0, 0, 640, 480).contains(slot) || slot != m_slot) {
            m_slot = slot;
            m_since.start();
            return false;
        }
        return m_since.elapsed() >= 500;
    }
    QRect slot() const { return m_slot; }

private:
    QRect m_slot;
    QElapsedTimer m_since;
};

} // namespace

class TrayContrastTest final : public QObject {
    Q_OBJECT

private slots:
    void glyphStandsOutFromTheTray_data();
    void glyphStandsOutFromTheTray();
    void glyphFollowsTheTraysColours();

private:
    static QImage screen(const TraySession &session) { return session.grab(QRect(0, 0, 640, 480)); }
    static void save(const QImage &screen, const QRect &slot, const QString &name);
    static bool clickIcon(TraySession &session, const QRect &slot);
    // The docked icon's slot, or an empty rectangle while it is not docked.
    static QRect slotOf(const TraySession &session) { return session.dockedIcon().value_or(QRect()); }
};

void TrayContrastTest::save(const QImage &screen, const QRect &slot, const QString &name)
{
    // The panel around the icon, large enough to judge by eye.
    const QRect around = slot.adjusted(-60, -12, 60, 12) & screen.rect();
    QDir().mkpath(QStringLiteral("screenshots"));
    screen.copy(around).save(QStringLiteral("screenshots/") + name + QStringLiteral(".png"));
}

bool TrayContrastTest::clickIcon(TraySession &session, const QRect &slot)
{
    // Only on the slot that was judged: a slot that moved since would make the click and
    // the screenshots after it speak of different places.
    return slotOf(session) == slot
        && session.xdotool({QStringLiteral("mousemove"), QString::number(slot.center().x()),
            QString::number(slot.center().y()), QStringLiteral("click"), QStringLiteral("1")});
}

void TrayContrastTest::glyphStandsOutFromTheTray_data()
{
    QTest::addColumn<QString>("tray");
    QTest::addColumn<QString>("iconColor");

    QTest::newRow("tint2, dark") << "tint2"
                                 << "";
    QTest::newRow("trayer, light") << "trayer"
                                   << "";
    QTest::newRow("trayer, light, iconColor black") << "trayer"
                                                    << "black";
    QTest::newRow("tint2, dark, iconColor white") << "tint2"
                                                  << "white";
}

void TrayContrastTest::glyphStandsOutFromTheTray()
{
    QFETCH(QString, tray);
    QFETCH(QString, iconColor);

    TraySession session;
    QVERIFY2(session.startDisplay(), qPrintable(session.error()));
    QVERIFY2(session.startBus(), qPrintable(session.error()));
    QVERIFY2(tray == QLatin1String("tint2") ? session.startTint2() : session.startXEmbedTray(),
        qPrintable(session.error()));
    if (!iconColor.isEmpty())
        QVERIFY(session.storeSetting(QStringLiteral("iconColor"), iconColor));
    QVERIFY2(session.startSkylamp(), qPrintable(session.error()));
    QTRY_VERIFY2_WITH_TIMEOUT(session.dockedIcon(), qPrintable(session.skylampOutput()), 20000);
    const QString name = QString::fromLatin1(QTest::currentDataTag())
                             .replace(QStringLiteral(", "), QStringLiteral("-"))
                             .replace(QLatin1Char(' '), QLatin1Char('-'));

    // The icon is drawn once it is docked, and again as its state changes; the tray shows
    // its own background in the slot for a moment each time. Wait for the glyph, then
    // judge it on that one screenshot.
    // The slot is read again after the screenshot, so the glyph is judged in the slot
    // it was drawn in.
    SettledSlot settled;
    QRect slot;
    QImage closedScreen;
    ContrastMeasure closed;
    const auto glyphShows = [&] {
        if (!settled.read(slotOf(session)))
            return false;
        slot = settled.slot();
        closedScreen = screen(session);
        closed = measureContrast(closedScreen, slot);
        return settled.read(slotOf(session)) && closed.contrasting >= kLeastContrastingPixels;
    };
    QVERIFY2(QTest::qWaitFor(glyphShows, 20000),
        qPrintable(closed.describe() + QStringLiteral(" in the slot ") + QDebug::toString(slot)
            + QStringLiteral(", last read ") + QDebug::toString(settled.slot()) + QLatin1Char('\n')
            + session.skylampOutput()));
    save(closedScreen, slot, name);
    qInfo("%s, menu closed: %s", qPrintable(name), qPrintable(closed.describe()));
    // What is cut into the mark stands out from the body round it: on tint2's dark panel
    // the black glyph reads by its white outline and its white inner shape.
    const GlyphParts parts = measureGlyphParts(closedScreen, slot, closed.background);
    qInfo("%s, menu closed: %s", qPrintable(name), qPrintable(parts.describe()));
    QVERIFY2(parts.contrastingInnerPixels >= kLeastInnerPixels, qPrintable(parts.describe()));

    QVERIFY2(clickIcon(session, slot), qPrintable(QDebug::toString(slotOf(session))));
    QTRY_VERIFY_WITH_TIMEOUT(session.popupMenuShown(), 10000);
    // Open, the highlighted image shows; a chosen colour stays as it is.
    QImage openScreen;
    ContrastMeasure open;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     openScreen = screen(session);
                     open = measureContrast(openScreen, slot);
                     return (!iconColor.isEmpty() || openScreen.copy(slot) != closedScreen.copy(slot))
                         && open.contrasting >= kLeastContrastingPixels;
                 },
                 10000),
        qPrintable(open.describe()));
    save(openScreen, slot, name + QStringLiteral("-open"));
    qInfo("%s, menu open: %s", qPrintable(name), qPrintable(open.describe()));
    QVERIFY(session.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    QTRY_VERIFY_WITH_TIMEOUT(!session.popupMenuShown(), 10000);
}

void TrayContrastTest::glyphFollowsTheTraysColours()
{
    TraySession session;
    QVERIFY2(session.startDisplay(), qPrintable(session.error()));
    QVERIFY2(session.startBus(), qPrintable(session.error()));
    QVERIFY2(session.startXEmbedTray(), qPrintable(session.error()));
    const QColor first(0x8b, 0x1a, 0x1a);
    QVERIFY2(session.setTrayColours(first), qPrintable(session.error()));
    QVERIFY2(session.startSkylamp(), qPrintable(session.error()));
    QTRY_VERIFY2_WITH_TIMEOUT(session.dockedIcon(), qPrintable(session.skylampOutput()), 20000);

    // The plain glyph in the tray's own colour, published before Skylamp started, and in
    // the new one when the tray changes it; each judged on one screenshot.
    SettledSlot settled;
    QRect slot;
    QImage shot;
    ContrastMeasure measure;
    const auto glyphIn = [&](const QColor &colour, const QColor &gone) {
        if (!settled.read(slotOf(session)))
            return false;
        slot = settled.slot();
        shot = screen(session);
        measure = measureContrast(shot, slot);
        return settled.read(slotOf(session)) && pixelsNear(shot, slot, colour) > 80
            && (!gone.isValid() || pixelsNear(shot, slot, gone) == 0);
    };
    QVERIFY2(QTest::qWaitFor([&] { return glyphIn(first, QColor()); }, 20000),
        qPrintable(session.skylampOutput()));
    const QColor second(0x1a, 0x3a, 0x8b);
    QVERIFY(session.setTrayColours(second));
    QVERIFY2(
        QTest::qWaitFor([&] { return glyphIn(second, first); }, 20000), qPrintable(session.skylampOutput()));
    save(shot, slot, QStringLiteral("trayer-tray-colours"));
    QVERIFY2(measure.contrasting >= kLeastContrastingPixels, qPrintable(measure.describe()));
    qInfo("trayer-tray-colours, menu closed: %s", qPrintable(measure.describe()));

    // Open, the highlighted glyph stands out from the tray too.
    const QImage closedSlot = shot.copy(slot);
    QVERIFY2(clickIcon(session, slot), qPrintable(QDebug::toString(slotOf(session))));
    QTRY_VERIFY_WITH_TIMEOUT(session.popupMenuShown(), 10000);
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     shot = screen(session);
                     measure = measureContrast(shot, slot);
                     return shot.copy(slot) != closedSlot && measure.contrasting >= kLeastContrastingPixels;
                 },
                 10000),
        qPrintable(measure.describe()));
    save(shot, slot, QStringLiteral("trayer-tray-colours-open"));
    qInfo("trayer-tray-colours, menu open: %s", qPrintable(measure.describe()));
    QVERIFY(session.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    QTRY_VERIFY_WITH_TIMEOUT(!session.popupMenuShown(), 10000);
}

QTEST_MAIN(TrayContrastTest)
#include "tst_tray_contrast.moc"
