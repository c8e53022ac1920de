// SPDX-License-Identifier: MIT
// The skylamp binary in an XEmbed tray: trayer on a light panel under Xvfb.
#include "support/GlyphCheck.h"
#include "support/ToolRun.h"
#include "support/TraySession.h"

#include <QTest>

class TrayXEmbedTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void iconDocksInTheTray();
    void glyphIsBlack();
    void clickOpensMenuWithWhiteGlyph_data();
    void clickOpensMenuWithWhiteGlyph();
    void quitEndsWithStatusZero();

private:
    // The glyph the docked icon shows in `colour` now, or empty.
    QString glyphIn(const QColor &colour);
    // Whether the docked icon comes to show a glyph in `colour`. The first look that finds
    // it decides: QTRY looks once more after its wait, and so fails when it catches the
    // tray repainting the icon (as it does when it widens the icon's slot).
    bool comesToShowGlyphIn(const QColor &colour);
    QPoint iconCentre();

    TraySession m_session;
    QProcess *m_skylamp = nullptr;
};

void TrayXEmbedTest::initTestCase()
{
    QVERIFY2(m_session.startDisplay(), qPrintable(m_session.error()));
    QVERIFY2(m_session.startBus(), qPrintable(m_session.error()));
    QVERIFY2(m_session.startXEmbedTray(), qPrintable(m_session.error()));
    m_skylamp = m_session.startSkylamp();
    QVERIFY2(m_skylamp, qPrintable(m_session.error()));
}

QString TrayXEmbedTest::glyphIn(const QColor &colour)
{
    const auto icon = m_session.dockedIcon();
    if (!icon)
        return QString();
    // Drawn for the default thickness, or for the docked height once an installation
    // has happened after docking.
    return shownGlyph(m_session.grab(*icon), colour, {22, icon->height()});
}

bool TrayXEmbedTest::comesToShowGlyphIn(const QColor &colour)
{
    return QTest::qWaitFor([this, colour] { return !glyphIn(colour).isEmpty(); }, 10000);
}

QPoint TrayXEmbedTest::iconCentre()
{
    const auto icon = m_session.dockedIcon();
    return icon ? icon->center() : QPoint();
}

void TrayXEmbedTest::iconDocksInTheTray()
{
    // trayer's panel: 200 x 30 at the bottom left of the 640 x 480 screen. While trayer
    // docks the icon, the icon's window can stand off the panel for a moment (seen at twice
    // its place, as if its place on the root window were kept inside the tray's window).
    // The first look that finds it in the panel decides.
    const QRect panel(0, 450, 200, 30);
    std::optional<QRect> icon;
    const bool docked = QTest::qWaitFor(
        [&] {
            icon = m_session.dockedIcon();
            return icon && panel.contains(*icon);
        },
        20000);
    QVERIFY2(docked, qPrintable(icon ? QDebug::toString(*icon) : m_session.skylampOutput()));
    QCOMPARE(icon->height(), 28);
    QVERIFY(icon->width() >= 22);
}

void TrayXEmbedTest::glyphIsBlack()
{
    QVERIFY(comesToShowGlyphIn(Qt::black));
    QVERIFY(glyphIn(Qt::white).isEmpty());
}

void TrayXEmbedTest::clickOpensMenuWithWhiteGlyph_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("left click") << QStringLiteral("1");
    QTest::newRow("right click") << QStringLiteral("3");
}

void TrayXEmbedTest::clickOpensMenuWithWhiteGlyph()
{
    QFETCH(QString, button);
    QVERIFY(comesToShowGlyphIn(Qt::black));
    QVERIFY(!m_session.popupMenuShown());

    const QPoint centre = iconCentre();
    QVERIFY(m_session.xdotool({QStringLiteral("mousemove"), QString::number(centre.x()),
        QString::number(centre.y()), QStringLiteral("click"), button}));
    QTRY_VERIFY_WITH_TIMEOUT(m_session.popupMenuShown(), 10000);
    QVERIFY(comesToShowGlyphIn(Qt::white));
    QVERIFY(glyphIn(Qt::black).isEmpty());

    QVERIFY(m_session.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    QTRY_VERIFY_WITH_TIMEOUT(!m_session.popupMenuShown(), 10000);
    QVERIFY(comesToShowGlyphIn(Qt::black));
    QVERIFY(glyphIn(Qt::white).isEmpty());
}

void TrayXEmbedTest::quitEndsWithStatusZero()
{
    const QPoint centre = iconCentre();
    QVERIFY(m_session.xdotool({QStringLiteral("mousemove"), QString::number(centre.x()),
        QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")}));
    QTRY_VERIFY_WITH_TIMEOUT(m_session.popupMenuShown(), 10000);
    // Up from no selection picks the last entry: "Quit Skylamp".
    QVERIFY(m_session.xdotool({QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return")}));
    QVERIFY2(processEnds(*m_skylamp, 20000), qPrintable(m_session.skylampOutput()));
    QCOMPARE(m_skylamp->exitStatus(), QProcess::NormalExit);
    QVERIFY2(m_skylamp->exitCode() == 0, qPrintable(m_session.skylampOutput()));
    // A session without a StatusNotifierWatcher is no fault of the icon's, and nothing
    // about one is said for the whole run.
    QVERIFY2(!m_session.skylampOutput().contains(QLatin1String("StatusNotifierWatcher")),
        qPrintable(m_session.skylampOutput()));
}

QTEST_MAIN(TrayXEmbedTest)
#include "tst_tray_xembed.moc"
