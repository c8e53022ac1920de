// SPDX-License-Identifier: MIT
// The real StatusItem in this process, as a StatusNotifierItem on a private bus
// with a watcher: menu texts, check marks and images as a host receives them.
#include "SLStatusIcon.h"
#include "platform/Menu.h"
#include "platform/linux/SystemTrayStatusItem.h"
#include "support/MenuText.h"
#include "support/StatusNotifierClient.h"
#include "support/TraySession.h"

#include <QApplication>
#include <QMenu>
#include <QTest>

#include <memory>

using platform::MenuItem;
using platform::linux_impl::SystemTrayStatusBar;
using platform::linux_impl::SystemTrayStatusItem;
using platform::linux_impl::TrayHostWatcher;

class TrayItemSniTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void thicknessIsTheDefault();
    void textsShowLiterally_data();
    void textsShowLiterally();
    void toolTipGoesOutAsPlainText();
    void checkMarkFollowsTheModelOnly_data();
    void checkMarkFollowsTheModelOnly();
    void imagesGoOutAsDrawn_data();
    void imagesGoOutAsDrawn();
    void alternateImageFollowsHighlightMode_data();
    void alternateImageFollowsHighlightMode();

private:
    DBusMenuEntry exportedEntry(int index);
    // Opens the widget menu as a left click does and returns it.
    QMenu *popUpWidgetMenu();

    TraySession m_session;
    SystemTrayStatusBar m_bar;
    platform::Menu m_menu;
    std::unique_ptr<platform::StatusItem> m_item;
    MenuItem *m_line = nullptr;
    MenuItem *m_toggle = nullptr;
    int m_toggleTriggered = 0;
    std::unique_ptr<StatusNotifierClient> m_client;
};

void TrayItemSniTest::initTestCase()
{
    QVERIFY2(m_session.attach(), qPrintable(m_session.error()));
    m_menu.addItemWithTitle(
        QStringLiteral("Refresh"), [] {}, QStringLiteral("r"));
    m_line = m_menu.addItem(std::make_unique<MenuItem>());
    m_toggle = m_menu.addItemWithTitle(
        QStringLiteral("Open at Login"), [this] { ++m_toggleTriggered; }, QString());
    m_toggle->setCheckable(true);

    m_item = m_bar.statusItemWithVariableLength();
    m_item->setImage(SLRenderStatusGlyph(QString(QChar(kNormalGlyph)), false, 22, 1));
    m_item->setAlternateImage(SLRenderStatusGlyph(QString(QChar(kNormalGlyph)), true, 22, 1));
    m_item->setHighlightMode(true);
    m_item->setMenu(&m_menu);
    auto *item = static_cast<SystemTrayStatusItem *>(m_item.get());
    QTRY_VERIFY_WITH_TIMEOUT(item->protocol() == TrayHostWatcher::Protocol::StatusNotifierItem, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_session.registeredItems().size() == 1, 20000);
    m_client = std::make_unique<StatusNotifierClient>(m_session.bus(), m_session.registeredItems().first());
}

DBusMenuEntry TrayItemSniTest::exportedEntry(int index)
{
    const auto layout = m_client->layout();
    return layout && index < layout->children.size() ? layout->children.at(index) : DBusMenuEntry();
}

QMenu *TrayItemSniTest::popUpWidgetMenu()
{
    if (!m_client->activate(QPoint(50, 50)))
        return nullptr;
    if (!QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 10000))
        return nullptr;
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

void TrayItemSniTest::thicknessIsTheDefault()
{
    // A StatusNotifierItem host never tells the size it draws at.
    QCOMPARE(m_bar.thickness(), 22.0);
}

void TrayItemSniTest::textsShowLiterally_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QStringLiteral("All good") << QStringLiteral("All good");
    QTest::newRow("ampersand") << QStringLiteral("Fish & Chips") << QStringLiteral("Fish & Chips");
    QTest::newRow("leading ampersand") << QStringLiteral("&Refresh") << QStringLiteral("&Refresh");
    QTest::newRow("trailing ampersand") << QStringLiteral("Q&") << QStringLiteral("Q&");
    QTest::newRow("three ampersands") << QStringLiteral("A & B & C") << QStringLiteral("A & B & C");
    QTest::newRow("doubled ampersand") << QStringLiteral("a && b") << QStringLiteral("a && b");
    QTest::newRow("underscore") << QStringLiteral("snake_case_name") << QStringLiteral("snake_case_name");
    QTest::newRow("underscore before a letter") << QStringLiteral("_x") << QStringLiteral("_x");
    QTest::newRow("doubled underscore") << QStringLiteral("a__b") << QStringLiteral("a__b");
    QTest::newRow("underscores and ampersands") << QStringLiteral("_&_&") << QStringLiteral("_&_&");
    QTest::newRow("tab") << QStringLiteral("Status:\tgood") << QStringLiteral("Status: good");
    QTest::newRow("newline") << QStringLiteral("line one\nline two") << QStringLiteral("line one line two");
    QTest::newRow("ampersand, underscore and tab")
        << QStringLiteral("R&D_team\tis up") << QStringLiteral("R&D_team is up");
}

void TrayItemSniTest::textsShowLiterally()
{
    QFETCH(QString, title);
    QFETCH(QString, shown);
    m_line->setTitle(title);

    // As a dbusmenu host draws the exported menu.
    QTRY_COMPARE_WITH_TIMEOUT(StatusNotifierClient::shownLabel(exportedEntry(1).label()), shown, 10000);

    // As Qt draws the menu that a left click pops up.
    QMenu *menu = popUpWidgetMenu();
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 3);
    QCOMPARE(shownWidgetMenuText(menu->actions().at(1)->text()), shown);
    QCOMPARE(shownWidgetMenuText(menu->actions().at(0)->text()), QStringLiteral("Refresh"));
    QCOMPARE(menu->actions().at(0)->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
    menu->hide();
    QTRY_VERIFY(!QApplication::activePopupWidget());
}

void TrayItemSniTest::toolTipGoesOutAsPlainText()
{
    const QString text = QStringLiteral("minor\nR&D_team <b>is</b> slow");
    m_item->setToolTip(QStringLiteral("Skylamp"), text);
    // Qt's item has only one tooltip text, which it sends as the title.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_client->toolTip() && m_client->toolTip()->first == QStringLiteral("Skylamp\n") + text, 10000);
}

void TrayItemSniTest::checkMarkFollowsTheModelOnly_data()
{
    QTest::addColumn<int>("state");
    QTest::newRow("off") << int(MenuItem::OffState);
    QTest::newRow("on") << int(MenuItem::OnState);
}

void TrayItemSniTest::checkMarkFollowsTheModelOnly()
{
    QFETCH(int, state);
    m_toggle->setState(state);
    QTRY_COMPARE_WITH_TIMEOUT(exportedEntry(2).toggleState(), state, 10000);
    QCOMPARE(exportedEntry(2).toggleType(), QStringLiteral("checkmark"));

    // A click runs the action; only the model, which the action leaves alone here, sets the mark.
    const int triggered = m_toggleTriggered;
    QVERIFY2(m_client->event(exportedEntry(2).id, QStringLiteral("clicked")), qPrintable(m_client->error()));
    QTRY_COMPARE_WITH_TIMEOUT(m_toggleTriggered, triggered + 1, 10000);
    QCOMPARE(exportedEntry(2).toggleState(), state);
    QCOMPARE(m_toggle->state(), state);

    QMenu *menu = popUpWidgetMenu();
    QVERIFY(menu);
    QVERIFY(menu->actions().at(2)->isCheckable());
    QCOMPARE(menu->actions().at(2)->isChecked(), state == MenuItem::OnState);
    menu->actions().at(2)->trigger();
    QCOMPARE(m_toggleTriggered, triggered + 2);
    QCOMPARE(menu->actions().at(2)->isChecked(), state == MenuItem::OnState);
    menu->hide();
    QTRY_VERIFY(!QApplication::activePopupWidget());
}

void TrayItemSniTest::imagesGoOutAsDrawn_data()
{
    QTest::addColumn<qreal>("thickness");
    QTest::addColumn<qreal>("devicePixelRatio");
    QTest::newRow("22 at 1x") << 22.0 << 1.0;
    QTest::newRow("16 at 1x") << 16.0 << 1.0;
    QTest::newRow("32 at 1x") << 32.0 << 1.0;
    QTest::newRow("22 at 2x") << 22.0 << 2.0;
    QTest::newRow("24 at 1.5x") << 24.0 << 1.5;
}

void TrayItemSniTest::imagesGoOutAsDrawn()
{
    QFETCH(qreal, thickness);
    QFETCH(qreal, devicePixelRatio);
    const QImage image
        = SLRenderStatusGlyph(QString(QChar(kWarningGlyph)), false, thickness, devicePixelRatio);
    m_item->setImage(image);
    QImage expected = image.convertToFormat(QImage::Format_ARGB32);
    expected.setDevicePixelRatio(1);
    // Every pixmap Qt sends is the image itself, never a resampled copy.
    QTRY_VERIFY_WITH_TIMEOUT(
        !m_client->iconPixmaps().isEmpty() && m_client->iconPixmaps().first() == expected, 10000);
    for (const QImage &pixmap : m_client->iconPixmaps())
        QCOMPARE(pixmap, expected);
}

void TrayItemSniTest::alternateImageFollowsHighlightMode_data()
{
    QTest::addColumn<bool>("highlightMode");
    QTest::newRow("highlight mode on") << true;
    QTest::newRow("highlight mode off") << false;
}

void TrayItemSniTest::alternateImageFollowsHighlightMode()
{
    QFETCH(bool, highlightMode);
    const QImage black = SLRenderStatusGlyph(QString(QChar(kNormalGlyph)), false, 22, 1);
    const QImage white = SLRenderStatusGlyph(QString(QChar(kNormalGlyph)), true, 22, 1);
    m_item->setImage(black);
    m_item->setAlternateImage(white);
    m_item->setHighlightMode(highlightMode);
    auto shows = [this](const QImage &image) {
        const QList<QImage> pixmaps = m_client->iconPixmaps();
        return !pixmaps.isEmpty() && pixmaps.first() == image.convertToFormat(QImage::Format_ARGB32);
    };
    QTRY_VERIFY_WITH_TIMEOUT(shows(black), 10000);

    QVERIFY(m_client->aboutToShow(0));
    QVERIFY(m_client->event(0, QStringLiteral("opened")));
    QTRY_VERIFY_WITH_TIMEOUT(shows(highlightMode ? white : black), 10000);
    // An installation while the menu is open keeps to the open state.
    m_item->setAlternateImage(white);
    m_item->setImage(black);
    QTRY_VERIFY_WITH_TIMEOUT(shows(highlightMode ? white : black), 10000);

    QVERIFY(m_client->event(0, QStringLiteral("closed")));
    QTRY_VERIFY_WITH_TIMEOUT(shows(black), 10000);
    m_item->setHighlightMode(true);
}

SKYLAMP_TRAY_SESSION_TEST_MAIN(TrayItemSniTest, .watcher = true)
#include "tst_tray_item_sni.moc"
