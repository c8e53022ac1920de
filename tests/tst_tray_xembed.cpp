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

QPoint TrayXEmbedTest::iconCentre()
{
    const auto icon = m_session.dockedIcon();
    return icon ? icon->center() : QPoint();
}

void TrayXEmbedTest::iconDocksInTheTray()
{
    QTRY_VERIFY2_WITH_TIMEOUT(m_session.dockedIcon(), qPrintable(m_session.skylampOutput()), 20000);
    const QRect icon = *m_session.dockedIcon();
    // trayer's panel: 200 x 30 at the bottom left of the 640 x 480 screen.
    QVERIFY2(QRect(0, 450, 200, 30).contains(icon), qPrintable(QDebug::toString(icon)));
    QCOMPARE(icon.height(), 28);
    QVERIFY(icon.width() >= 22);
}

void TrayXEmbedTest::glyphIsBlack()
{
    QTRY_VERIFY_WITH_TIMEOUT(!glyphIn(Qt::black).isEmpty(), 10000);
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
    QTRY_VERIFY_WITH_TIMEOUT(!glyphIn(Qt::black).isEmpty(), 10000);
    QVERIFY(!m_session.popupMenuShown());

    const QPoint centre = iconCentre();
    QVERIFY(m_session.xdotool({QStringLiteral("mousemove"), QString::number(centre.x()),
        QString::number(centre.y()), QStringLiteral("click"), button}));
    QTRY_VERIFY_WITH_TIMEOUT(m_session.popupMenuShown(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!glyphIn(Qt::white).isEmpty(), 10000);
    QVERIFY(glyphIn(Qt::black).isEmpty());

    QVERIFY(m_session.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    QTRY_VERIFY_WITH_TIMEOUT(!m_session.popupMenuShown(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!glyphIn(Qt::black).isEmpty(), 10000);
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
}

QTEST_MAIN(TrayXEmbedTest)
#include "tst_tray_xembed.moc"
