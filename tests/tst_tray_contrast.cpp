// SPDX-License-Identifier: MIT
// The skylamp binary's icon on XEmbed trays that say nothing of their colours, dark and
// light, and on one that does: a person must make the glyph out on each, with its menu
// closed and open. Screenshots go to screenshots/ in the test's working directory.
#include "support/Contrast.h"
#include "support/TraySession.h"

#include <QDir>
#include <QTest>

class TrayContrastTest final : public QObject {
    Q_OBJECT

private slots:
    void glyphStandsOutFromTheTray_data();
    void glyphStandsOutFromTheTray();
    void glyphFollowsTheTraysColours();

private:
    static QImage screen(const TraySession &session) { return session.grab(QRect(0, 0, 640, 480)); }
    static void save(const QImage &screen, const QRect &slot, const QString &name);
    static bool clickIcon(TraySession &session);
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

bool TrayContrastTest::clickIcon(TraySession &session)
{
    const auto icon = session.dockedIcon();
    return icon
        && session.xdotool({QStringLiteral("mousemove"), QString::number(icon->center().x()),
            QString::number(icon->center().y()), QStringLiteral("click"), QStringLiteral("1")});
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

    // The icon is drawn once it is docked; wait for the glyph, then judge it.
    ContrastMeasure closed;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (closed = measureContrast(screen(session), slotOf(session))).contrasting >= kLeastContrastingPixels,
        qPrintable(closed.describe() + QStringLiteral(" in the slot ") + QDebug::toString(slotOf(session))
            + QLatin1Char('\n') + session.skylampOutput()),
        20000);
    const QRect slot = slotOf(session);
    const QImage closedScreen = screen(session);
    closed = measureContrast(closedScreen, slot);
    save(closedScreen, slot, name);
    qInfo("%s, menu closed: %s", qPrintable(name), qPrintable(closed.describe()));

    QVERIFY(clickIcon(session));
    QTRY_VERIFY_WITH_TIMEOUT(session.popupMenuShown(), 10000);
    // Open, the highlighted image shows; a chosen colour stays as it is.
    if (iconColor.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(screen(session).copy(slot) != closedScreen.copy(slot), 10000);
    const QImage openScreen = screen(session);
    const ContrastMeasure open = measureContrast(openScreen, slot);
    save(openScreen, slot, name + QStringLiteral("-open"));
    qInfo("%s, menu open: %s", qPrintable(name), qPrintable(open.describe()));
    QVERIFY2(open.contrasting >= kLeastContrastingPixels, qPrintable(open.describe()));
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

    const auto pixelsOf = [&session](const QColor &colour) {
        const QImage slot = session.grab(slotOf(session));
        int count = 0;
        for (int y = 0; y < slot.height(); ++y)
            for (int x = 0; x < slot.width(); ++x) {
                const QRgb pixel = slot.pixel(x, y);
                count += qAbs(qRed(pixel) - colour.red()) <= 12 && qAbs(qGreen(pixel) - colour.green()) <= 12
                    && qAbs(qBlue(pixel) - colour.blue()) <= 12;
            }
        return count;
    };
    // The plain glyph in the tray's own colour, published before Skylamp started...
    QTRY_VERIFY_WITH_TIMEOUT(pixelsOf(first) > 80, 20000);
    // ... and in the new one when the tray changes it.
    const QColor second(0x1a, 0x3a, 0x8b);
    QVERIFY(session.setTrayColours(second));
    QTRY_VERIFY2_WITH_TIMEOUT(pixelsOf(second) > 80, qPrintable(session.skylampOutput()), 20000);
    QCOMPARE(pixelsOf(first), 0);
    const QRect slot = slotOf(session);
    const QImage shot = screen(session);
    save(shot, slot, QStringLiteral("trayer-tray-colours"));
    const ContrastMeasure measure = measureContrast(shot, slot);
    QVERIFY2(measure.contrasting >= kLeastContrastingPixels, qPrintable(measure.describe()));
}

QTEST_MAIN(TrayContrastTest)
#include "tst_tray_contrast.moc"
