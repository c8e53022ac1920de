// SPDX-License-Identifier: MIT
// The real StatusItem in this process, docked in trayer under Xvfb: the tray's
// icon height, images drawn for it, and the widget menu's texts.
#include "SLStatusIcon.h"
#include "platform/Menu.h"
#include "platform/linux/tray/SystemTrayStatusItem.h"
#include "support/GlyphCheck.h"
#include "support/MenuText.h"
#include "support/TraySession.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <memory>

using platform::MenuItem;
using platform::linux_impl::SystemTrayStatusBar;
using platform::linux_impl::SystemTrayStatusItem;

class TrayItemXEmbedTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void thicknessIsTheDockedIconHeight();
    void imageForTheThicknessIsDrawnPixelForPixel_data();
    void imageForTheThicknessIsDrawnPixelForPixel();
    void dockedWindowIsFoundByItsName();
    // Before the menu opens: after a popup that the test itself hid, the docked window
    // gets no pointer events under Xvfb.
    void toolTipShowsLiterally();
    void widgetMenuTextsAreLiteral();
    void controlRInTheOpenMenuRefreshes_data();
    void controlRInTheOpenMenuRefreshes();
    void removedItemLeavesTheTray();

private:
    TraySession m_session;
    SystemTrayStatusBar m_bar;
    platform::Menu m_menu;
    std::unique_ptr<platform::StatusItem> m_item;
    MenuItem *m_line = nullptr;
    int m_refreshes = 0;
};

void TrayItemXEmbedTest::initTestCase()
{
    QVERIFY2(m_session.attach(), qPrintable(m_session.error()));
    QCOMPARE(m_bar.thickness(), 22.0);
    m_menu.addItemWithTitle(
        QStringLiteral("Refresh"), [this] { ++m_refreshes; }, QStringLiteral("r"));
    m_line = m_menu.addItem(std::make_unique<MenuItem>());
    m_item = m_bar.statusItemWithVariableLength();
    m_item->setImage(
        SLRenderStatusGlyph(QString(QChar(kNormalGlyph)), SLGlyphColours {Qt::black}, m_bar.thickness(), 1),
        {});
    m_item->setAlternateImage(
        SLRenderStatusGlyph(QString(QChar(kNormalGlyph)), SLGlyphColours {Qt::white}, m_bar.thickness(), 1));
    m_item->setHighlightMode(true);
    m_item->setMenu(&m_menu);
    auto *item = static_cast<SystemTrayStatusItem *>(m_item.get());
    QTRY_VERIFY_WITH_TIMEOUT(item->protocol() == SystemTrayStatusItem::Protocol::XEmbed, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_session.dockedIcon(), 20000);
}

void TrayItemXEmbedTest::thicknessIsTheDockedIconHeight()
{
    // trayer's panel is 30 pixels high and gives its icons 28.
    QTRY_COMPARE_WITH_TIMEOUT(m_bar.thickness(), 28.0, 10000);
    QCOMPARE(m_session.dockedIcon()->height(), 28);
}

void TrayItemXEmbedTest::imageForTheThicknessIsDrawnPixelForPixel_data()
{
    QTest::addColumn<bool>("warning");
    QTest::addColumn<bool>("attention");
    QTest::newRow("normal glyph") << false << false;
    QTest::newRow("warning glyph") << true << false;
    // An XEmbed tray knows no attention: the icon stays as it is drawn.
    QTest::newRow("warning glyph asking for attention") << true << true;
}

void TrayItemXEmbedTest::imageForTheThicknessIsDrawnPixelForPixel()
{
    QFETCH(bool, warning);
    QFETCH(bool, attention);
    const qreal thickness = m_bar.thickness();
    const QString glyph(QChar(warning ? kWarningGlyph : kNormalGlyph));
    m_item->setImage(
        SLRenderStatusGlyph(glyph, SLGlyphColours {Qt::black}, thickness, m_bar.devicePixelRatio()), {});
    m_item->setAlternateImage(
        SLRenderStatusGlyph(glyph, SLGlyphColours {Qt::white}, thickness, m_bar.devicePixelRatio()));
    m_item->setNeedsAttention(attention);
    // The icon's place widens to the image, and the image fills it unscaled.
    QTRY_COMPARE_WITH_TIMEOUT(m_session.dockedIcon()->size(), QSize(28, 28), 10000);
    const QString expected = warning ? QStringLiteral("warning") : QStringLiteral("normal");
    QTRY_COMPARE_WITH_TIMEOUT(
        shownGlyph(m_session.grab(*m_session.dockedIcon()), Qt::black, {28}), expected, 10000);
    QCOMPARE(static_cast<SystemTrayStatusItem *>(m_item.get())->protocol(),
        SystemTrayStatusItem::Protocol::XEmbed);
    m_item->setNeedsAttention(false);
}

void TrayItemXEmbedTest::dockedWindowIsFoundByItsName()
{
    // The icon's window is fitted to the image through Qt's private name for it; if a Qt
    // release renames the window, the fitting silently stops, and this says so.
    QWidget *docked = nullptr;
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (widget->objectName() == SystemTrayStatusItem::kDockedWindowName)
            docked = widget;
    }
    QVERIFY2(docked, "Qt's docked tray window is no longer named QSystemTrayIconSys");
    QCOMPARE(docked->minimumSize(), QSize(28, 28));
}

void TrayItemXEmbedTest::widgetMenuTextsAreLiteral()
{
    // Every line break and control shows as one space, and U+0000 as nothing.
    m_line->setTitle(QString::fromUtf16(u"R&D_team\tis\r\nup\u2028&\u0000 running", 26));
    const QPoint centre = m_session.dockedIcon()->center();
    QVERIFY(m_session.xdotool({QStringLiteral("mousemove"), QString::number(centre.x()),
        QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")}));
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMenu *>(QApplication::activePopupWidget()), 10000);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QCOMPARE(shownWidgetMenuText(menu->actions().at(1)->text()), QStringLiteral("R&D_team is up & running"));
    // The menu opens beside the icon, never over it.
    QVERIFY(!menu->geometry().intersects(*m_session.dockedIcon()));
    QTRY_COMPARE_WITH_TIMEOUT(
        shownGlyph(m_session.grab(*m_session.dockedIcon()), Qt::white, {28}).isEmpty(), false, 10000);
    menu->hide();
    QTRY_COMPARE_WITH_TIMEOUT(
        shownGlyph(m_session.grab(*m_session.dockedIcon()), Qt::black, {28}).isEmpty(), false, 10000);
}

void TrayItemXEmbedTest::toolTipShowsLiterally()
{
    const QString text = QStringLiteral("minor\nR&D_team <b>is</b> slow");
    m_item->setToolTip(QStringLiteral("Skylamp"), text);
    const QPoint centre = m_session.dockedIcon()->center();
    QVERIFY(m_session.xdotool(
        {QStringLiteral("mousemove"), QString::number(centre.x() - 1), QString::number(centre.y()),
            QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())}));
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 10000);
    // What the tooltip's label draws, read back as plain text.
    const QLabel *label = nullptr;
    for (const QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && qobject_cast<const QLabel *>(widget))
            label = qobject_cast<const QLabel *>(widget);
    QVERIFY(label);
    QCOMPARE(label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text()), false);
    QTextDocument shown;
    shown.setHtml(label->text());
    QCOMPARE(shown.toPlainText(), QStringLiteral("Skylamp\n") + text);
    QToolTip::hideText();
}

void TrayItemXEmbedTest::controlRInTheOpenMenuRefreshes_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("menu opened by a left click") << QStringLiteral("1");
    QTest::newRow("menu opened by a right click") << QStringLiteral("3");
}

void TrayItemXEmbedTest::controlRInTheOpenMenuRefreshes()
{
    QFETCH(QString, button);
    // Two clicks closer together than this are one double click, which opens nothing.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    const QPoint centre = m_session.dockedIcon()->center();
    QVERIFY(m_session.xdotool({QStringLiteral("mousemove"), QString::number(centre.x()),
        QString::number(centre.y()), QStringLiteral("click"), button}));
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMenu *>(QApplication::activePopupWidget()), 10000);
    const int refreshes = m_refreshes;
    QVERIFY(m_session.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+r")}));
    QTRY_COMPARE_WITH_TIMEOUT(m_refreshes, refreshes + 1, 10000);
    // Refresh runs once, and the menu closes as it does when Refresh is chosen.
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), 10000);
    QTest::qWait(300);
    QCOMPARE(m_refreshes, refreshes + 1);
}

void TrayItemXEmbedTest::removedItemLeavesTheTray()
{
    m_bar.removeStatusItem(*m_item);
    QTRY_VERIFY_WITH_TIMEOUT(!m_session.dockedIcon(), 10000);
    m_item.reset();
    QCOMPARE(m_bar.thickness(), 22.0);
}

SKYLAMP_TRAY_SESSION_TEST_MAIN(TrayItemXEmbedTest, .xembedTray = true)
#include "tst_tray_item_xembed.moc"
