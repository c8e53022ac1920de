// SPDX-License-Identifier: MIT
// The real StatusItem in this process, as Skylamp's own StatusNotifierItem on a
// private bus with the watcher of tests/helpers: what a host reads and sends,
// method by method, with the D-Bus types hosts insist on.
#include "SLStatusIcon.h"
#include "platform/Menu.h"
#include "platform/linux/tray/SystemTrayStatusItem.h"
#include "platform/linux/tray/sni/DBusTrayTypes.h"
#include "support/Contrast.h"
#include "support/OneLineTitles.h"
#include "support/StatusNotifierClient.h"
#include "support/TraySession.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <memory>

using platform::MenuItem;
using platform::linux_impl::DBusMenuEventList;
using platform::linux_impl::SystemTrayStatusBar;
using platform::linux_impl::SystemTrayStatusItem;

namespace {

// Passed to the client to read from the menu object instead of the item. propertiesHaveTheirTypes
// also compares against it to choose between the object paths /MenuBar and /StatusNotifierItem.
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

// Every signal the item and its menu send, in order.
class SignalRecorder final : public QObject {
    Q_OBJECT
public:
    // Grows for the whole run and is never cleared, so a test compares counts from before and
    // after its own change. The trailing underscore is needed because Qt defines signals as a
    // macro.
    QList<QDBusMessage> signals_;

    // Scans everything recorded so far. A test takes this number before it makes a change and then
    // waits for it to grow, which leaves signals from earlier tests out of the result.
    int count(const QString &member) const
    {
        int n = 0;
        for (const QDBusMessage &message : signals_)
            n += message.member() == member;
        return n;
    }

public slots:
    // QtDBus hands the whole message to a slot whose only parameter is a QDBusMessage, so this one
    // slot takes signals of every signature.
    void record(const QDBusMessage &message) { signals_.append(message); }
};

// The entries an ItemsPropertiesUpdated signal updates: id to changed properties.
QMap<int, QVariantMap> updatedProperties(const QDBusMessage &message)
{
    // Only the signal's first argument is read, an array of structures of id and property map.
    // Should an id occur twice, the later entry replaces the earlier one.
    QMap<int, QVariantMap> updates;
    // A composite D-Bus value arrives as a QDBusArgument that has to be streamed out in the exact
    // order of its signature: array, structure, id, properties. A skipped begin or end call would
    // leave the reader at the wrong place.
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(message.arguments().at(0));
    argument.beginArray();
    while (!argument.atEnd()) {
        int id = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> id >> properties;
        argument.endStructure();
        updates.insert(id, properties);
    }
    argument.endArray();
    return updates;
}

} // namespace

// All tests share one item, one menu and one recorder, and Qt Test runs the slots in the order
// they are declared here. That order matters: the menu has four entries until changesAreSignalled
// adds a fifth and clickOnAHiddenEntryDoesNothing a sixth, while layoutRequests counts exactly
// four, and the rows that expect an empty icon name and theme path must come before
// themedIconNameAndPath. In the exported menu an entry's id is its index plus one, and id 0 is the
// menu itself.
class TrayItemSniTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void registersUnderItsOwnName();
    void thicknessIsTheDefault();
    void propertiesHaveTheirTypes_data();
    void propertiesHaveTheirTypes();
    void activateOpensTheWidgetMenuAtThePoint_data();
    void activateOpensTheWidgetMenuAtThePoint();
    void otherItemMethodsDoNothing_data();
    void otherItemMethodsDoNothing();
    void labelsAreLiteral_data();
    void labelsAreLiteral();
    void labelsAreOneLine_data();
    void labelsAreOneLine();
    void layoutRequests_data();
    void layoutRequests();
    void groupAndPropertyCalls();
    void refreshCarriesControlR();
    void clickRunsTheActionOnce();
    void toolTipTextGoesOutAsLiteralMarkup_data();
    void toolTipTextGoesOutAsLiteralMarkup();
    void checkMarkFollowsTheModelOnly_data();
    void checkMarkFollowsTheModelOnly();
    void changesAreSignalled();
    void imagesGoOutAsDrawn_data();
    void imagesGoOutAsDrawn();
    void pixmapsAreDrawnAtEverySide_data();
    void pixmapsAreDrawnAtEverySide();
    void openMenuLeavesTheIconAlone();
    void themedIconNameAndPath();
    void attentionShowsTheIconInUse();
    void registersAgainWhenTheWatcherDropsIt();
    void dropSaidByAnotherConnectionCountsForNothing();
    void clickOnAHiddenEntryDoesNothing();
    void iconNamesGoToDesktopsThatRecolourThem_data();
    void iconNamesGoToDesktopsThatRecolourThem();
    void lxqtGetsThePixmapAlone();

private:
    // The index is the entry's place among the menu's children, counted from 0 with separators
    // included. It is not the D-Bus id, which is one higher.
    DBusMenuEntry exportedEntry(int index);
    // The second argument is the recorder's count for that member, taken before the change that
    // should send the signal.
    bool waitForSignal(const QString &member, int before);

    // Members are destroyed in reverse order: the recorder and the client first, then the item,
    // then the menu and the bar it was made with, and the session last. Moving m_item above m_menu
    // would destroy the menu while the item it was given to still exists.
    TraySession m_session;
    SystemTrayStatusBar m_bar;
    platform::Menu m_menu;
    std::unique_ptr<platform::StatusItem> m_item;
    // Borrowed: the menu took the entry over in addItem. It sits at index 1 with id 2, has no
    // action, and is the entry whose title and visibility the tests change.
    MenuItem *m_line = nullptr;
    // Borrowed from the menu as well, at index 3 with id 4. Its action only counts, so a click
    // never changes its state.
    MenuItem *m_toggle = nullptr;
    // Never reset. Tests remember the value they start from and compare with that, so they don't
    // depend on how many clicks came before.
    int m_refreshes = 0;
    int m_toggleTriggered = 0;
    std::unique_ptr<StatusNotifierClient> m_client;
    SignalRecorder m_recorder;
};

// Qt Test runs this once before the other slots and runs none of them if it fails, so they may all
// rely on m_item, m_client and the four menu entries being there.
void TrayItemSniTest::initTestCase()
{
    QVERIFY2(m_session.attach(), qPrintable(m_session.error()));
    m_menu.addItemWithTitle(
        QStringLiteral("Refresh"), [this] { ++m_refreshes; }, QStringLiteral("r"));
    // Added without a title or an action. The label tests give it its titles, and
    // clickRunsTheActionOnce uses it as an entry that can be clicked without effect.
    m_line = m_menu.addItem(std::make_unique<MenuItem>());
    m_menu.addItem(MenuItem::separatorItem());
    m_toggle = m_menu.addItemWithTitle(
        QStringLiteral("Open at Login"), [this] { ++m_toggleTriggered; }, QString());
    // Makes the entry go out with the toggle type "checkmark", which checkMarkFollowsTheModelOnly
    // reads back.
    m_toggle->setCheckable(true);

    m_item = m_bar.statusItemWithVariableLength();
    // The empty second argument gives the item no function to draw other sizes with, so it exports
    // this one image alone. pixmapsAreDrawnAtEverySide passes a drawing function and gets a list
    // of sizes.
    m_item->setImage(
        SLRenderStatusGlyph(QString(QChar(kNormalGlyph)), SLGlyphColours {Qt::black}, 22, 1), {});
    m_item->setAlternateImage(
        SLRenderStatusGlyph(QString(QChar(kNormalGlyph)), SLGlyphColours {Qt::white}, 22, 1));
    m_item->setHighlightMode(true);
    m_item->setMenu(&m_menu);
    // The bar hands out the platform-neutral interface, and protocol() belongs to the Linux class.
    // The cast is unchecked and relies on m_bar being a SystemTrayStatusBar.
    auto *item = static_cast<SystemTrayStatusItem *>(m_item.get());
    // The item settles on its protocol only while the event loop runs, so this has to be waited
    // for. The registration is awaited next, because first() below needs a list that is not empty.
    QTRY_VERIFY_WITH_TIMEOUT(item->protocol() == SystemTrayStatusItem::Protocol::StatusNotifierItem, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_session.registeredItems().size() == 1, 20000);
    // The watcher lists an item as its service name followed by its object path, and the client is
    // built from that string. Its service() is then used to select this item's signals.
    m_client = std::make_unique<StatusNotifierClient>(m_session.bus(), m_session.registeredItems().first());
    // The item and its menu are two objects with an interface each, so each needs a connection of
    // its own.
    for (const auto &[path, interface] :
        {std::pair {QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem")},
            std::pair {QStringLiteral("/MenuBar"), kMenuInterface}}) {
        // The empty signal name subscribes to every signal of the interface. What was sent before
        // this point is not in the recorder.
        QVERIFY(m_session.bus().connect(
            m_client->service(), path, interface, QString(), &m_recorder, SLOT(record(QDBusMessage))));
    }
}

// Asks for the layout anew on each call, so a QTRY macro around it sees changes as they are
// exported. A failed request or an index past the end gives a default entry, which lets such a
// wait go on instead of reading outside the list. Only the upper end is checked: the index must
// not be negative.
DBusMenuEntry TrayItemSniTest::exportedEntry(int index)
{
    const auto layout = m_client->layout();
    return layout && index < layout->children.size() ? layout->children.at(index) : DBusMenuEntry();
}

// Waits up to ten seconds and runs the event loop meanwhile, without which the recorder's slot
// would not be called. Because the count was taken before the change, a signal that arrives before
// the wait begins is still noticed.
bool TrayItemSniTest::waitForSignal(const QString &member, int before)
{
    return QTest::qWaitFor([&] { return m_recorder.count(member) > before; }, 10000);
}

void TrayItemSniTest::registersUnderItsOwnName()
{
    // The item lives in the test's own process, so the process id in its name is this one's. The
    // service name and the object path are joined in one string, as the watcher lists them.
    QCOMPARE(m_session.registeredItems(),
        QStringList {QStringLiteral("org.kde.StatusNotifierItem-%1-1/StatusNotifierItem")
                         .arg(QCoreApplication::applicationPid())});
    // The watcher's list only repeats what it was told. This asks the bus itself whether the name
    // has an owner.
    QVERIFY(m_session.bus().interface()->isServiceRegistered(m_client->service()));
}

void TrayItemSniTest::thicknessIsTheDefault()
{
    // A StatusNotifierItem host never tells the size it draws at.
    QCOMPARE(m_bar.thickness(), 22.0);
}

void TrayItemSniTest::propertiesHaveTheirTypes_data()
{
    // Tells the two D-Bus objects apart: rows carry either the item's interface or kMenuInterface,
    // and the test derives the object path from it.
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("signature");
    // Compared when valid; composite values are checked by signature alone here.
    QTest::addColumn<QVariant>("value");

    const QString item = QStringLiteral("org.kde.StatusNotifierItem");
    const QVariant composite;
    QTest::newRow("Category") << item << "Category"
                              << "s" << QVariant(QStringLiteral("ApplicationStatus"));
    QTest::newRow("Id") << item << "Id"
                        << "s" << QVariant(QStringLiteral("skylamp"));
    QTest::newRow("Title") << item << "Title"
                           << "s" << QVariant(QStringLiteral("Skylamp"));
    QTest::newRow("Status") << item << "Status"
                            << "s" << QVariant(QStringLiteral("Active"));
    QTest::newRow("WindowId") << item << "WindowId"
                              << "i" << QVariant(0);
    // An empty string is still a valid QVariant, so this row does compare the value. It holds
    // because no themed icon has been prepared or named when this test runs.
    QTest::newRow("IconName, empty") << item << "IconName"
                                     << "s" << QVariant(QString());
    QTest::newRow("IconThemePath, empty") << item << "IconThemePath"
                                          << "s" << QVariant(QString());
    QTest::newRow("IconPixmap") << item << "IconPixmap"
                                << "a(iiay)" << composite;
    QTest::newRow("OverlayIconName") << item << "OverlayIconName"
                                     << "s" << QVariant(QString());
    QTest::newRow("OverlayIconPixmap") << item << "OverlayIconPixmap"
                                       << "a(iiay)" << composite;
    QTest::newRow("AttentionIconName") << item << "AttentionIconName"
                                       << "s" << QVariant(QString());
    QTest::newRow("AttentionIconPixmap") << item << "AttentionIconPixmap"
                                         << "a(iiay)" << composite;
    QTest::newRow("AttentionMovieName") << item << "AttentionMovieName"
                                        << "s" << QVariant(QString());
    QTest::newRow("ToolTip") << item << "ToolTip"
                             << "(sa(iiay)ss)" << composite;
    QTest::newRow("ItemIsMenu") << item << "ItemIsMenu"
                                << "b" << QVariant(true);
    QTest::newRow("Menu") << item << "Menu"
                          << "o" << QVariant::fromValue(QDBusObjectPath("/MenuBar"));
    QTest::newRow("menu Version") << kMenuInterface << "Version"
                                  << "u" << QVariant(3u);
    QTest::newRow("menu TextDirection") << kMenuInterface << "TextDirection"
                                        << "s" << QVariant("ltr");
    QTest::newRow("menu Status") << kMenuInterface << "Status"
                                 << "s" << QVariant("normal");
    QTest::newRow("menu IconThemePath") << kMenuInterface << "IconThemePath"
                                        << "as" << composite;
}

void TrayItemSniTest::propertiesHaveTheirTypes()
{
    QFETCH(QString, interface);
    QFETCH(QString, name);
    QFETCH(QString, signature);
    QFETCH(QVariant, value);
    // The signature is checked apart from the value because a QVariant comparison may convert
    // between types, while a host that expects one D-Bus type can refuse another.
    QCOMPARE(m_client->propertySignature(name, interface), signature);
    if (value.isValid()) {
        const auto read = m_client->property(name, interface);
        QVERIFY2(read, qPrintable(m_client->error()));
        // Object paths are unwrapped and compared as strings, so a mismatch prints both paths.
        if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
            QCOMPARE(qvariant_cast<QDBusObjectPath>(*read).path(), value.value<QDBusObjectPath>().path());
        else
            QCOMPARE(*read, value);
    }
    // The introspection data, which some hosts read first, says the same.
    const QString path
        = interface == kMenuInterface ? QStringLiteral("/MenuBar") : QStringLiteral("/StatusNotifierItem");
    // For the Status row the text looked for is a property element with name "Status", type "s"
    // and access "read". It stops before the end of the tag, so whatever follows the access
    // attribute does not matter.
    QVERIFY(m_client->introspect(path).contains(
        QStringLiteral("<property name=\"%1\" type=\"%2\" access=\"read\"").arg(name, signature)));
}

void TrayItemSniTest::activateOpensTheWidgetMenuAtThePoint_data()
{
    // The pointer is where the mouse really is, the point is what the host sends with Activate,
    // and opensAt is which of the two the menu must follow.
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QPoint>("opensAt");
    // LXQt's panel gives the place of the click.
    QTest::newRow("at the point") << QPoint(40, 30) << QPoint(40, 30) << QPoint(40, 30);
    // Ten pixels away on both axes still counts as the place of the click: the menu goes to the
    // point at 90, 110 and not to the pointer at 100, 100.
    QTest::newRow("near the pointer") << QPoint(100, 100) << QPoint(90, 110) << QPoint(90, 110);
    // Two pixels from the corner of a 640 by 480 screen there is no room for the menu to the right
    // or below, so this row checks that it is pushed back inside.
    QTest::newRow("in the bottom right corner") << QPoint(638, 478) << QPoint(638, 478) << QPoint(638, 478);
    // MATE's Notification Area gives a point in its own window, far from the click.
    QTest::newRow("far from the pointer") << QPoint(600, 460) << QPoint(0, 32) << QPoint(600, 460);
    // A point outside the screen cannot be where the user clicked, so the menu opens at the
    // pointer, 320, 240.
    QTest::newRow("off the screen") << QPoint(320, 240) << QPoint(5000, -5000) << QPoint(320, 240);
}

void TrayItemSniTest::activateOpensTheWidgetMenuAtThePoint()
{
    QFETCH(QPoint, pointer);
    QFETCH(QPoint, point);
    QFETCH(QPoint, opensAt);
    QCursor::setPos(pointer);
    // Moving the pointer goes through the display server. Until the new position reads back, the
    // item could weigh the host's point against the old one.
    QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), pointer, 10000);
    // GNOME's extension finds no Activate, and keeps opening its own menu at once.
    QVERIFY(
        !m_client->introspect(QStringLiteral("/StatusNotifierItem")).contains(QLatin1String("\"Activate\"")));
    // Activate closes a menu that is already open, so a popup left by an earlier row would turn
    // the check below round.
    QVERIFY(!QApplication::activePopupWidget());

    // Hosts that call Activate whatever ItemIsMenu says, and draw nothing, get the menu
    // Skylamp draws, on the screen.
    QVERIFY2(m_client->callItem(QStringLiteral("Activate"), {point.x(), point.y()}),
        qPrintable(m_client->error()));
    // The reply to the call may come before the menu is on the screen, so the popup is waited for
    // and not read once.
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMenu *>(QApplication::activePopupWidget()), 10000);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QVERIFY2(screen.contains(menu->geometry()), qPrintable(QDebug::toString(menu->geometry())));
    // At the point, or where the screen's edge pushed it from there.
    QVERIFY2(menu->geometry().adjusted(-1, -1, 1, 1).contains(opensAt),
        qPrintable(QDebug::toString(menu->geometry())));
    // Hidden entries and separators are left out, as the list stands for what a user would see.
    // Only the first label and one other are checked, so the informational line's title is free to
    // vary.
    QStringList entries;
    for (const QAction *action : menu->actions())
        if (action->isVisible() && !action->isSeparator())
            entries << action->text();
    QCOMPARE(entries.first(), QStringLiteral("Refresh"));
    QVERIFY(entries.contains(QStringLiteral("Open at Login")));

    // A second Activate, as a second click, closes it.
    QVERIFY2(m_client->callItem(QStringLiteral("Activate"), {point.x(), point.y()}),
        qPrintable(m_client->error()));
    // Also leaves no popup behind, which the next row checks for before it starts.
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), 10000);
}

void TrayItemSniTest::otherItemMethodsDoNothing_data()
{
    QTest::addColumn<QString>("method");
    // The values are sent as they stand, so their C++ types decide the D-Bus types: the integers
    // go out as 32-bit ones, the texts as strings.
    QTest::addColumn<QVariantList>("arguments");
    QTest::newRow("ContextMenu") << "ContextMenu" << QVariantList {10, 10};
    QTest::newRow("SecondaryActivate") << "SecondaryActivate" << QVariantList {10, 10};
    QTest::newRow("Scroll") << "Scroll" << QVariantList {120, QStringLiteral("vertical")};
    QTest::newRow("ProvideXdgActivationToken")
        << "ProvideXdgActivationToken" << QVariantList {QStringLiteral("token")};
}

void TrayItemSniTest::otherItemMethodsDoNothing()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    const int refreshes = m_refreshes;
    QVERIFY2(m_client->callItem(method, arguments), qPrintable(m_client->error()));
    // That nothing happens cannot be waited for. The pause runs the event loop long enough for an
    // action or a popup set off by the call to show up in the checks below.
    QTest::qWait(200);
    QCOMPARE(m_refreshes, refreshes);
    QVERIFY(!QApplication::activePopupWidget());
    // The item must also have stayed registered through the call.
    QCOMPARE(m_session.registeredItems().size(), 1);
}

void TrayItemSniTest::labelsAreLiteral_data()
{
    // Three forms of the same text: the title given to the menu, the label sent over the bus, and
    // what a host shows once it has taken the mnemonic marks out.
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "All good"
                           << "All good"
                           << "All good";
    // The menu protocol marks mnemonics with an underscore, not with an ampersand as Qt's own
    // menus do, so an ampersand goes out single and unescaped.
    QTest::newRow("ampersand") << "&"
                               << "&"
                               << "&";
    QTest::newRow("ampersands in text") << "Fish & Chips && more"
                                        << "Fish & Chips && more"
                                        << "Fish & Chips && more";
    // A lone underscore would be taken as a mnemonic mark and vanish, so each one is doubled and
    // the host shows one.
    QTest::newRow("underscore") << "_"
                                << "__"
                                << "_";
    // Every underscore is doubled by itself: the two in the title become four on the bus, and the
    // host makes two of them again.
    QTest::newRow("doubled underscore") << "a__b"
                                        << "a____b"
                                        << "a__b";
    QTest::newRow("underscore before a letter") << "_x"
                                                << "__x"
                                                << "_x";
    // A tab becomes one space, and so does the newline in the next row, since a label is a single
    // line.
    QTest::newRow("tab") << "Status:\tgood"
                         << "Status: good"
                         << "Status: good";
    QTest::newRow("newline") << "line one\nline two"
                             << "line one line two"
                             << "line one line two";
    QTest::newRow("ampersand, underscore and tab") << "R&D_team\tis up"
                                                   << "R&D__team is up"
                                                   << "R&D_team is up";
}

void TrayItemSniTest::labelsAreLiteral()
{
    QFETCH(QString, title);
    QFETCH(QString, label);
    QFETCH(QString, shown);
    m_line->setTitle(title);
    // Index 1 is the informational line. The new title is exported some time after the setter
    // returns, so the label is read until it matches.
    QTRY_COMPARE_WITH_TIMEOUT(exportedEntry(1).label(), label, 10000);
    QCOMPARE(StatusNotifierClient::shownLabel(exportedEntry(1).label()), shown);
    // A change to one entry must leave its neighbour's label as it was.
    QCOMPARE(exportedEntry(0).label(), QStringLiteral("Refresh"));
}

void TrayItemSniTest::labelsAreOneLine_data()
{
    // The rows come from the shared helper. It has to provide the columns "title" and "line",
    // which the test fetches.
    addOneLineTitleRows();
}

void TrayItemSniTest::labelsAreOneLine()
{
    // Read back over the bus: QtDBus would end a label at a U+0000.
    QFETCH(QString, title);
    QFETCH(QString, line);
    // Rows share their lines: a label of another text first, so that no row reads the last one's.
    m_line->setTitle(QStringLiteral("before ") + QTest::currentDataTag());
    QTRY_COMPARE_WITH_TIMEOUT(
        exportedEntry(1).label(), QStringLiteral("before ") + QTest::currentDataTag(), 10000);
    // The label is known to be the "before" text at this point, so a match below can only come
    // from this call.
    m_line->setTitle(title);
    QTRY_COMPARE_WITH_TIMEOUT(exportedEntry(1).label(), line, 10000);
}

void TrayItemSniTest::layoutRequests_data()
{
    QTest::addColumn<int>("parentId");
    // Counts the levels below the parent: 0 asks for the parent alone, 1 for its direct children
    // too, and -1 sets no limit.
    QTest::addColumn<int>("depth");
    // The properties the host wants back. An empty list asks for all of them.
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("children");
    QTest::addColumn<QStringList>("firstChildKeys");

    // The key lists are compared exactly, so the order counts, and these are in alphabetical
    // order. The shortcut is among them because the first child is Refresh, which has a key.
    const QStringList all {QStringLiteral("enabled"), QStringLiteral("label"), QStringLiteral("shortcut"),
        QStringLiteral("visible")};
    // Four children are the entries added in initTestCase, the separator included. An entry added
    // by a test that runs earlier would break this row and the others that expect four.
    QTest::newRow("whole menu") << 0 << -1 << QStringList() << true << 4 << all;
    QTest::newRow("one level") << 0 << 1 << QStringList() << true << 4 << all;
    QTest::newRow("menu alone") << 0 << 0 << QStringList() << true << 0 << QStringList();
    QTest::newRow("only labels") << 0 << -1 << QStringList {QStringLiteral("label")} << true << 4
                                 << QStringList {QStringLiteral("label")};
    // Refresh has no submenu, so it answers with its own properties and no children.
    QTest::newRow("one entry") << 1 << -1 << QStringList() << true << 0 << QStringList();
    QTest::newRow("unknown entry") << 99 << -1 << QStringList() << false << 0 << QStringList();
}

void TrayItemSniTest::layoutRequests()
{
    QFETCH(int, parentId);
    QFETCH(int, depth);
    QFETCH(QStringList, names);
    QFETCH(bool, answered);
    QFETCH(int, children);
    QFETCH(QStringList, firstChildKeys);
    const auto layout = m_client->layout(parentId, depth, names);
    QCOMPARE(bool(layout), answered);
    // Without a layout there is nothing to look at further, and dereferencing the empty result
    // below would be undefined. What remains to check is that the refusal names the right D-Bus
    // error.
    if (!answered) {
        QCOMPARE(m_client->errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        return;
    }
    QCOMPARE(layout->id, parentId);
    QCOMPARE(layout->children.size(), children);
    // first() needs a list that is not empty, and three of the rows expect no children.
    if (children > 0)
        QCOMPARE(layout->children.first().properties.keys(), firstChildKeys);
    if (parentId == 1)
        QCOMPARE(layout->label(), QStringLiteral("Refresh"));
}

void TrayItemSniTest::groupAndPropertyCalls()
{
    // Asks for two known ids and one unknown, 77. The call succeeds and leaves the unknown id out,
    // so the answer holds 1 and 4, in the order they were asked for.
    auto reply = m_client->callMenu(
        QStringLiteral("GetGroupProperties"), {QVariant::fromValue(QList<int> {1, 4, 77}), QStringList()});
    QVERIFY2(reply, qPrintable(m_client->error()));
    QCOMPARE(reply->signature(), QStringLiteral("a(ia{sv})"));
    const QDBusArgument groups = qvariant_cast<QDBusArgument>(reply->arguments().first());
    QList<int> ids;
    groups.beginArray();
    // The property maps are streamed out although only the ids are used, because the reader has to
    // pass over them to reach the next structure.
    while (!groups.atEnd()) {
        int id = 0;
        QVariantMap properties;
        groups.beginStructure();
        groups >> id >> properties;
        groups.endStructure();
        ids << id;
    }
    groups.endArray();
    QCOMPARE(ids, (QList<int> {1, 4}));

    reply = m_client->callMenu(QStringLiteral("GetProperty"), {4, QStringLiteral("label")});
    QVERIFY2(reply, qPrintable(m_client->error()));
    // The method returns a D-Bus variant, so the label is wrapped once more than in the layout and
    // has to be taken out of a QDBusVariant.
    QCOMPARE(qvariant_cast<QDBusVariant>(reply->arguments().first()).variant().toString(),
        QStringLiteral("Open at Login"));
    // A property the entry lacks is answered with an error, not with an empty value.
    QVERIFY(!m_client->callMenu(QStringLiteral("GetProperty"), {4, QStringLiteral("no-such-property")}));

    reply = m_client->callMenu(QStringLiteral("AboutToShow"), {0});
    QVERIFY2(reply, qPrintable(m_client->error()));
    // False tells the host that the layout it has is current and need not be fetched again before
    // the menu opens.
    QCOMPARE(reply->arguments().first().toBool(), false);
    reply = m_client->callMenu(
        QStringLiteral("AboutToShowGroup"), {QVariant::fromValue(QList<int> {0, 1, 50})});
    QVERIFY2(reply, qPrintable(m_client->error()));
    QCOMPARE(reply->signature(), QStringLiteral("aiai"));
    // The reply holds two lists: the ids that need an update and the ids that are unknown. Here 0
    // is the menu and 1 is Refresh, so only 50 belongs in the second.
    QCOMPARE(qdbus_cast<QList<int>>(reply->arguments().at(1)), QList<int> {50});
}

void TrayItemSniTest::refreshCarriesControlR()
{
    const DBusMenuEntry refresh = exportedEntry(0);
    QCOMPARE(refresh.label(), QStringLiteral("Refresh"));
    // The menu was given only the letter "r". The item adds the Control modifier and the capital,
    // the form in which the protocol writes shortcuts.
    QCOMPARE(refresh.shortcut(), QStringList {QStringLiteral("Control+R")});
    // Open at Login was added with an empty key, so it must announce no shortcut at all.
    QVERIFY(exportedEntry(3).shortcut().isEmpty());
}

void TrayItemSniTest::clickRunsTheActionOnce()
{
    const int refreshes = m_refreshes;
    QVERIFY2(m_client->event(exportedEntry(0).id, QStringLiteral("clicked")), qPrintable(m_client->error()));
    // The action may run after the call has been answered, so the count is waited for.
    QTRY_COMPARE_WITH_TIMEOUT(m_refreshes, refreshes + 1, 10000);
    // Other events and the informational line run nothing.
    QVERIFY(m_client->event(exportedEntry(0).id, QStringLiteral("hovered")));
    QVERIFY(m_client->event(exportedEntry(1).id, QStringLiteral("clicked")));
    // An unknown id is refused with an error, while the informational line above accepts its click
    // and has nothing to run.
    QVERIFY(!m_client->event(99, QStringLiteral("clicked")));

    // Gives a second or late run of the action time to be counted before the total is compared.
    QTest::qWait(200);
    QCOMPARE(m_refreshes, refreshes + 1);

    // EventGroup: the known entry runs, the unknown one is named.
    const DBusMenuEventList events {{exportedEntry(0).id, QStringLiteral("clicked"), QDBusVariant(0), 0},
        {99, QStringLiteral("clicked"), QDBusVariant(0), 0}};
    const auto reply = m_client->callMenu(QStringLiteral("EventGroup"), {QVariant::fromValue(events)});
    QVERIFY2(reply, qPrintable(m_client->error()));
    // The reply lists only the ids that were not found, so the click on Refresh does not appear in
    // it.
    QCOMPARE(qdbus_cast<QList<int>>(reply->arguments().first()), QList<int> {99});
    // Two more than at the start: one from the single click and one from the group. The events for
    // 99 and for the informational line added nothing.
    QTRY_COMPARE_WITH_TIMEOUT(m_refreshes, refreshes + 2, 10000);
}

void TrayItemSniTest::toolTipTextGoesOutAsLiteralMarkup_data()
{
    // The rows show the rule: text with an ampersand, a less-than or a greater-than sign is
    // escaped and follows an empty bold element, while text with none of these goes out unchanged.
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("markup");
    QTest::newRow("plain") << "Skylamp: minor"
                           << "Actions are slow."
                           << "Actions are slow.";
    QTest::newRow("ampersand and less-than") << "Skylamp: major"
                                             << "Issues & Pull Requests < 5 min"
                                             << "<b></b>Issues &amp; Pull Requests &lt; 5 min";
    QTest::newRow("a tag from the server") << "Skylamp: minor"
                                           << "R&D_team <b>is</b> slow"
                                           << "<b></b>R&amp;D_team &lt;b&gt;is&lt;/b&gt; slow";
    // An ampersand is escaped even where it already begins an entity. A host that decodes the
    // markup once then shows the characters of the original text and not the sign they stand for.
    QTest::newRow("an entity stays the text it is") << "Skylamp"
                                                    << "&amp; &#60;"
                                                    << "<b></b>&amp;amp; &amp;#60;";
    QTest::newRow("line breaks stay") << "Skylamp: minor"
                                      << "first\nsecond > third"
                                      << "<b></b>first\nsecond &gt; third";
    // The title holds a tag and an ampersand and goes out untouched, as it is not read as markup.
    // Empty text stays empty and does not get the bold element.
    QTest::newRow("the title stays plain") << "Skylamp: <b>R&D</b>"
                                           << ""
                                           << "";
}

void TrayItemSniTest::toolTipTextGoesOutAsLiteralMarkup()
{
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, markup);
    // Taken before the setter, so that the wait below sees this row's signal and not one left by
    // the row before.
    const int before = m_recorder.count(QStringLiteral("NewToolTip"));
    m_item->setToolTip(title, text);
    QVERIFY(waitForSignal(QStringLiteral("NewToolTip"), before));
    // Hosts read the text as markup (StatusNotifierItem markup) and the title as
    // plain text.
    QCOMPARE(m_client->toolTip(), (std::optional<std::pair<QString, QString>>({title, markup})));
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
    // The model's state number is compared directly with the exported one, so OffState and OnState
    // must keep the numbers the menu protocol uses.
    QTRY_COMPARE_WITH_TIMEOUT(exportedEntry(3).toggleState(), state, 10000);
    QCOMPARE(exportedEntry(3).toggleType(), QStringLiteral("checkmark"));

    // A click runs the action; only the model, which the action leaves alone here, sets the mark.
    const int triggered = m_toggleTriggered;
    QVERIFY2(m_client->event(exportedEntry(3).id, QStringLiteral("clicked")), qPrintable(m_client->error()));
    // Waits until the action has really run. Read earlier, the unchanged state below would prove
    // nothing.
    QTRY_COMPARE_WITH_TIMEOUT(m_toggleTriggered, triggered + 1, 10000);
    QCOMPARE(exportedEntry(3).toggleState(), state);
    QCOMPARE(m_toggle->state(), state);
}

void TrayItemSniTest::changesAreSignalled()
{
    // A change of title, visibility or state reaches hosts as ItemsPropertiesUpdated,
    // all changes of one turn in one signal.
    int before = m_recorder.count(QStringLiteral("ItemsPropertiesUpdated"));
    // The three calls run without a return to the event loop between them, so they belong to one
    // turn. The first title must never reach a host.
    m_line->setTitle(QStringLiteral("first"));
    m_line->setTitle(QStringLiteral("second"));
    m_line->setHidden(true);
    QVERIFY(waitForSignal(QStringLiteral("ItemsPropertiesUpdated"), before));
    // One signal has arrived by now. The pause lets a second one come in, so the exact count below
    // can catch it.
    QTest::qWait(100);
    QCOMPARE(m_recorder.count(QStringLiteral("ItemsPropertiesUpdated")), before + 1);
    auto updates = updatedProperties(m_recorder.signals_.last());
    // Only the informational line, id 2, was changed, so no other entry may be in the update.
    QCOMPARE(updates.keys(), QList<int> {2});
    QCOMPARE(updates.value(2).value(QStringLiteral("label")).toString(), QStringLiteral("second"));
    QCOMPARE(updates.value(2).value(QStringLiteral("visible")).toBool(), false);

    before = m_recorder.count(QStringLiteral("ItemsPropertiesUpdated"));
    m_line->setHidden(false);
    QVERIFY(waitForSignal(QStringLiteral("ItemsPropertiesUpdated"), before));
    updates = updatedProperties(m_recorder.signals_.last());
    // The map is compared whole: only the visibility changed this time, so the label must not be
    // sent again.
    QCOMPARE(updates.value(2), (QVariantMap {{QStringLiteral("visible"), true}}));

    // A new entry changes the layout.
    before = m_recorder.count(QStringLiteral("LayoutUpdated"));
    // The first value in the reply is the revision of the layout. The signal's revision must be
    // higher, which is how a host knows that its copy is out of date.
    const uint revision = m_client->callMenu(QStringLiteral("GetLayout"), {0, -1, QStringList()})
                              ->arguments()
                              .first()
                              .toUInt();
    // This entry stays in the menu for the rest of the run as the fifth, with index 4 and id 5.
    // Tests that count entries and run after this one have to allow for it.
    m_menu.addItemWithTitle(
        QStringLiteral("Quit Skylamp"), [] {}, QString());
    QVERIFY(waitForSignal(QStringLiteral("LayoutUpdated"), before));
    const QDBusMessage layoutUpdated = m_recorder.signals_.last();
    QCOMPARE(layoutUpdated.signature(), QStringLiteral("ui"));
    // The signal carries the new revision and the id of the changed parent. Equal revisions would
    // let a host keep its old layout, so the comparison is strict.
    QVERIFY(layoutUpdated.arguments().first().toUInt() > revision);
    QCOMPARE(exportedEntry(4).label(), QStringLiteral("Quit Skylamp"));
}

void TrayItemSniTest::imagesGoOutAsDrawn_data()
{
    QTest::addColumn<qreal>("thickness");
    QTest::addColumn<qreal>("devicePixelRatio");
    // The expected side in pixels is the thickness times the device pixel ratio, with 64 as the
    // limit: 24 at 1.5 gives 36, while 48 at 2 would give 96 and is sent as 64.
    QTest::addColumn<int>("side");
    QTest::newRow("22 at 1x") << 22.0 << 1.0 << 22;
    QTest::newRow("16 at 1x") << 16.0 << 1.0 << 16;
    QTest::newRow("32 at 1x") << 32.0 << 1.0 << 32;
    QTest::newRow("22 at 2x") << 22.0 << 2.0 << 44;
    QTest::newRow("24 at 1.5x") << 24.0 << 1.5 << 36;
    QTest::newRow("48 at 2x, larger than hosts take") << 48.0 << 2.0 << 64;
}

void TrayItemSniTest::imagesGoOutAsDrawn()
{
    QFETCH(qreal, thickness);
    QFETCH(qreal, devicePixelRatio);
    QFETCH(int, side);
    const int before = m_recorder.count(QStringLiteral("NewIcon"));
    const QImage image = SLRenderStatusGlyph(
        QString(QChar(kWarningGlyph)), SLGlyphColours(Qt::black), thickness, devicePixelRatio);
    // No drawing function is passed, so the item has only this image to send and the list holds
    // one pixmap.
    m_item->setImage(image, {});
    QVERIFY(waitForSignal(QStringLiteral("NewIcon"), before));
    const QList<QImage> pixmaps = m_client->iconPixmaps();
    QCOMPARE(pixmaps.size(), 1);
    QCOMPARE(pixmaps.first().size(), QSize(side, side));
    // An image above 64 pixels is sent smaller than it was drawn, so it has no pixels to compare
    // one by one. Only the 48 at 2x row, 96 pixels wide, ends here.
    if (image.width() > 64)
        return;
    // The image itself, in network byte order, never a resampled copy while it fits.
    QImage expected = image.convertToFormat(QImage::Format_ARGB32);
    // QCOMPARE on images compares the device pixel ratio as well as the pixels. A pixmap on the
    // bus is only a width, a height and bytes, so the ratio has to be set to 1 here.
    expected.setDevicePixelRatio(1);
    QCOMPARE(pixmaps.first(), expected);
}

void TrayItemSniTest::pixmapsAreDrawnAtEverySide_data()
{
    QTest::addColumn<QString>("glyph");
    QTest::addColumn<QColor>("fill");
    // None where the glyph takes a tray's text colour.
    QTest::addColumn<QColor>("outline");
    QTest::addColumn<qreal>("devicePixelRatio");
    // The panel each pixmap is measured on: as dark as an outlined body, where only the
    // outline and what is cut into it show, or the tray whose text colour the glyph takes.
    QTest::addColumn<QColor>("panel");
    // The sizes expected on the bus, smallest first. The test compares the list exactly and then
    // takes the last pixmap as the largest.
    QTest::addColumn<QList<int>>("sides");

    const QString normal {QChar(kNormalGlyph)};
    const QString warning {QChar(kWarningGlyph)};
    const QList<int> sides {16, 22, 24, 32, 48, 64};
    QTest::newRow("warning, outlined")
        << warning << QColor(Qt::black) << QColor(Qt::white) << 1.0 << QColor(Qt::black) << sides;
    QTest::newRow("normal, outlined")
        << normal << QColor(Qt::black) << QColor(Qt::white) << 1.0 << QColor(Qt::black) << sides;
    QTest::newRow("warning in a dark tray's text colour")
        << warning << QColor(0xee, 0xee, 0xec) << QColor() << 1.0 << QColor(0x35, 0x35, 0x35) << sides;
    QTest::newRow("normal in a light tray's text colour")
        << normal << QColor(0x2e, 0x34, 0x36) << QColor() << 1.0 << QColor(0xf6, 0xf5, 0xf4) << sides;
    // The image drawn for a doubled screen is one size more.
    QTest::newRow("warning, outlined, at 2x") << warning << QColor(Qt::black) << QColor(Qt::white) << 2.0
                                              << QColor(Qt::black) << QList<int> {16, 22, 24, 32, 44, 48, 64};
}

void TrayItemSniTest::pixmapsAreDrawnAtEverySide()
{
    QFETCH(QString, glyph);
    QFETCH(QColor, fill);
    QFETCH(QColor, outline);
    QFETCH(qreal, devicePixelRatio);
    QFETCH(QColor, panel);
    QFETCH(QList<int>, sides);
    // A row without an outline holds an invalid colour, which becomes nullopt here. Passed on as a
    // colour, it would ask for an outline instead of none.
    const SLGlyphColours colours(fill, outline.isValid() ? std::optional(outline) : std::nullopt);
    // Serves twice: the item calls it for the sizes it exports, and the test calls it below to get
    // the image expected at each size.
    const auto draw
        = [&](qreal side, qreal ratio) { return SLRenderStatusGlyph(glyph, colours, side, ratio); };

    int before = m_recorder.count(QStringLiteral("NewIcon"));
    m_item->setImage(draw(22, devicePixelRatio), draw);
    QVERIFY(waitForSignal(QStringLiteral("NewIcon"), before));
    const QList<QImage> pixmaps = m_client->iconPixmaps();
    QList<int> sent;
    for (const QImage &pixmap : pixmaps) {
        QCOMPARE(pixmap.height(), pixmap.width());
        sent.append(pixmap.width());
    }
    // Checks which sizes were sent and their order. At ratio 2 the image of side 22 is 44 pixels
    // wide and takes its place between 32 and 48.
    QCOMPARE(sent, sides);

    const QImage largest = pixmaps.constLast();
    for (const QImage &pixmap : pixmaps) {
        const int side = pixmap.width();
        const QString where = QStringLiteral("at %1 pixels").arg(side);
        // The glyph drawn at that size, not another size scaled to it.
        QImage drawn = side == 44 ? draw(22, 2) : draw(side, 1);
        // The 44-pixel image is the one drawn at side 22 with ratio 2, so the expected one is
        // drawn the same way. Its ratio is then set to 1, the ratio of a pixmap read from the bus.
        drawn.setDevicePixelRatio(1);
        QCOMPARE(pixmap, drawn.convertToFormat(QImage::Format_ARGB32));
        // The largest is left out because scaling it to its own size would give the same image and
        // fail the check.
        if (side < largest.width())
            QVERIFY2(pixmap
                    != largest.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_ARGB32),
                qPrintable(where));

        // On the panel: the glyph at 3:1 against it, and what is cut into it at 3:1
        // against the body round it.
        QImage screen(side + 16, side + 16, QImage::Format_RGB32);
        // The canvas leaves eight pixels of panel on each side of the pixmap: a 16-pixel icon lies
        // at 8, 8 in an image of 32 by 32, so the measurement has background round the slot.
        screen.fill(panel);
        // The painter is a temporary and is gone at the end of this statement, so painting has
        // finished before the image is measured.
        QPainter(&screen).drawImage(8, 8, pixmap);
        const QRect slot(8, 8, side, side);
        const ContrastMeasure measure = measureContrast(screen, slot);
        const GlyphParts parts = measureGlyphParts(screen, slot, panel);
        qInfo("%s: %s; %s", qPrintable(where), qPrintable(measure.describe()), qPrintable(parts.describe()));
        // The counts below are taken against the background that was measured, so they mean
        // something only if it is the panel's own colour.
        QCOMPARE(measure.background, panel);
        QVERIFY2(
            measure.contrasting >= side * 2, qPrintable(where + QStringLiteral(": ") + measure.describe()));
        // The least number grows with the icon's area: 256 / 64 = 4 pixels at side 16, 484 / 64 =
        // 7 at 22 and 4096 / 64 = 64 at 64.
        QVERIFY2(parts.contrastingInnerPixels >= std::max(4, side * side / 64),
            qPrintable(where + QStringLiteral(": ") + parts.describe()));
    }

    // Asking for attention shows the same sizes.
    const int attentionIcons = m_recorder.count(QStringLiteral("NewAttentionIcon"));
    m_item->setNeedsAttention(true);
    QVERIFY(waitForSignal(QStringLiteral("NewAttentionIcon"), attentionIcons));
    // Whole lists are compared, so the sizes, their order and every pixel have to agree with the
    // normal icon's.
    QCOMPARE(m_client->iconPixmaps(QStringLiteral("AttentionIconPixmap")), pixmaps);
    m_item->setNeedsAttention(false);
    // Waits until the item is Active again, because the tests that follow start from that status.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_client->property(QStringLiteral("Status"))->toString(), QStringLiteral("Active"), 10000);
}

void TrayItemSniTest::openMenuLeavesTheIconAlone()
{
    // The host draws its own highlight: the alternate image is not sent.
    const QImage black = SLRenderStatusGlyph(QString(QChar(kNormalGlyph)), SLGlyphColours(Qt::black), 22, 1);
    m_item->setImage(black, {});
    m_item->setAlternateImage(
        SLRenderStatusGlyph(QString(QChar(kNormalGlyph)), SLGlyphColours(Qt::white), 22, 1));
    m_item->setHighlightMode(true);
    // Waits until this image is the one on the bus. The count is taken only after that, so the
    // image's own signal is not mistaken for one caused by opening the menu. value(0) gives a null
    // image while the list is empty.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_client->iconPixmaps().value(0) == black.convertToFormat(QImage::Format_ARGB32), 10000);
    const int before = m_recorder.count(QStringLiteral("NewIcon"));
    // These two calls are what a host sends when it opens the menu it draws from the exported
    // layout.
    QVERIFY(m_client->aboutToShow(0));
    QVERIFY(m_client->event(0, QStringLiteral("opened")));
    QTest::qWait(300);
    QCOMPARE(m_recorder.count(QStringLiteral("NewIcon")), before);
    QCOMPARE(m_client->iconPixmaps().value(0), black.convertToFormat(QImage::Format_ARGB32));
    // Tells the item that the menu is closed again, so later tests do not run with it open.
    QVERIFY(m_client->event(0, QStringLiteral("closed")));
}

void TrayItemSniTest::themedIconNameAndPath()
{
    int icons = m_recorder.count(QStringLiteral("NewIcon"));
    const int paths = m_recorder.count(QStringLiteral("NewIconThemePath"));
    const QList<std::pair<QString, QByteArray>> both {
        {QString::fromLatin1(kNormalIconName), SLStatusGlyphSVG(QString(QChar(kNormalGlyph)))},
        {QString::fromLatin1(kWarningIconName), SLStatusGlyphSVG(QString(QChar(kWarningGlyph)))}};
    // Both icons are handed over in one call, before either is named, so one announcement of the
    // path covers them both.
    m_item->prepareThemedIcons(both);
    QVERIFY(waitForSignal(QStringLiteral("NewIconThemePath"), paths));

    // Run from the build tree, the icons are written under the session's runtime directory,
    // all of them before any is named: GTK's icon theme (MATE's panel) lists the directory
    // when a name first comes, and never sees a file written after that.
    const QString themePath = m_client->property(QStringLiteral("IconThemePath"))->toString();
    QCOMPARE(themePath, qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/skylamp/icons"));
    // Preparing the icons must not name one: the name stays empty until setThemedIcon.
    QCOMPARE(m_client->property(QStringLiteral("IconName"))->toString(), QString());
    for (const auto &[name, svg] : both) {
        QFile file(themePath + QStringLiteral("/hicolor/scalable/status/") + name + QStringLiteral(".svg"));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QCOMPARE(file.readAll(), svg);
    }
    // Goes through the whole record and keeps the last path announced, the one a listening host
    // would be using now.
    QString announced;
    for (const QDBusMessage &message : m_recorder.signals_)
        if (message.member() == QLatin1String("NewIconThemePath"))
            announced = message.arguments().value(0).toString();
    QCOMPARE(announced, themePath);
    // The menu has a theme path property too. It is a list of strings, while the item's is a
    // single one.
    QCOMPARE(m_client->property(QStringLiteral("IconThemePath"), kMenuInterface)->toStringList(),
        QStringList {themePath});

    // Naming each then keeps the path: a host has nothing to read again.
    for (const auto &[name, svg] : both) {
        icons = m_recorder.count(QStringLiteral("NewIcon"));
        m_item->setThemedIcon(name, svg);
        QVERIFY(waitForSignal(QStringLiteral("NewIcon"), icons));
        QCOMPARE(m_client->property(QStringLiteral("IconName"))->toString(), name);
        QCOMPARE(m_client->property(QStringLiteral("IconThemePath"))->toString(), themePath);
    }
    // One announcement in all, from the preparation. Naming two icons afterwards must not add
    // another.
    QCOMPARE(m_recorder.count(QStringLiteral("NewIconThemePath")), paths + 1);

    // A chosen colour sends no name: only the pixmap shows.
    icons = m_recorder.count(QStringLiteral("NewIcon"));
    // An empty name takes the themed icon away again, and hosts are told with NewIcon just as when
    // one is set.
    m_item->setThemedIcon(QString(), QByteArray());
    QVERIFY(waitForSignal(QStringLiteral("NewIcon"), icons));
    QCOMPARE(m_client->property(QStringLiteral("IconName"))->toString(), QString());
}

void TrayItemSniTest::attentionShowsTheIconInUse()
{
    const QString warningName = QString::fromLatin1(kWarningIconName);
    const QImage warning
        = SLRenderStatusGlyph(QString(QChar(kWarningGlyph)), SLGlyphColours {Qt::black}, 22, 1);
    // Gives the argument of the newest NewStatus in the record, or an empty string if there has
    // been none.
    auto lastStatus = [this] {
        QString status;
        for (const QDBusMessage &message : m_recorder.signals_)
            if (message.member() == QLatin1String("NewStatus"))
                status = message.arguments().value(0).toString();
        return status;
    };

    // As the delegate installs the warning icon and then asks for attention.
    int statuses = m_recorder.count(QStringLiteral("NewStatus"));
    int attentionIcons = m_recorder.count(QStringLiteral("NewAttentionIcon"));
    m_item->setThemedIcon(warningName, SLStatusGlyphSVG(QString(QChar(kWarningGlyph))));
    m_item->setImage(warning, {});
    m_item->setNeedsAttention(true);
    QVERIFY(waitForSignal(QStringLiteral("NewStatus"), statuses));
    QVERIFY(waitForSignal(QStringLiteral("NewAttentionIcon"), attentionIcons));
    QCOMPARE(lastStatus(), QStringLiteral("NeedsAttention"));
    QCOMPARE(m_client->property(QStringLiteral("Status"))->toString(), QStringLiteral("NeedsAttention"));
    // While attention is asked for, the attention name and pixmap are those of the icon already in
    // use, so a host that switches to them shows the same glyph.
    QCOMPARE(m_client->property(QStringLiteral("AttentionIconName"))->toString(), warningName);
    const QList<QImage> attentionPixmaps = m_client->iconPixmaps(QStringLiteral("AttentionIconPixmap"));
    QCOMPARE(attentionPixmaps.size(), 1);
    QCOMPARE(attentionPixmaps.constFirst(), m_client->iconPixmaps().constFirst());
    QVERIFY(!attentionPixmaps.constFirst().isNull());

    // Asking again changes nothing and says nothing.
    statuses = m_recorder.count(QStringLiteral("NewStatus"));
    m_item->setNeedsAttention(true);
    // The highlight mode was already on, so this call has to be as silent as the repeated request
    // for attention.
    m_item->setHighlightMode(true);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_client->property(QStringLiteral("Status"))->toString(), QStringLiteral("NeedsAttention"), 10000);
    QCOMPARE(m_recorder.count(QStringLiteral("NewStatus")), statuses);

    // Back to normal: Active, and no attention icon left to draw.
    attentionIcons = m_recorder.count(QStringLiteral("NewAttentionIcon"));
    m_item->setNeedsAttention(false);
    m_item->setThemedIcon(
        QString::fromLatin1(kNormalIconName), SLStatusGlyphSVG(QString(QChar(kNormalGlyph))));
    m_item->setImage(
        SLRenderStatusGlyph(QString(QChar(kNormalGlyph)), SLGlyphColours {Qt::black}, 22, 1), {});
    // The earlier count still serves as the starting point, because the check above has just shown
    // that no NewStatus was added to it.
    QVERIFY(waitForSignal(QStringLiteral("NewStatus"), statuses));
    QVERIFY(waitForSignal(QStringLiteral("NewAttentionIcon"), attentionIcons));
    QCOMPARE(lastStatus(), QStringLiteral("Active"));
    QCOMPARE(m_client->property(QStringLiteral("Status"))->toString(), QStringLiteral("Active"));
    QCOMPARE(m_client->property(QStringLiteral("AttentionIconName"))->toString(), QString());
    QVERIFY(m_client->iconPixmaps(QStringLiteral("AttentionIconPixmap")).isEmpty());
}

void TrayItemSniTest::registersAgainWhenTheWatcherDropsIt()
{
    // GNOME Shell's AppIndicator extension drops an item it failed to read although the
    // item is still on the bus, and then shows nothing: the item must come back.
    const QStringList before = m_session.registeredItems();
    QCOMPARE(before.size(), 1);
    // ForgetItem belongs to the watcher the tests bring along. It makes the watcher drop an item
    // while the item's service stays on the bus.
    QDBusMessage forget = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
        QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.kde.StatusNotifierWatcher"),
        QStringLiteral("ForgetItem"));
    forget << before.first();
    QCOMPARE(m_session.bus().call(forget).type(), QDBusMessage::ReplyMessage);
    // Seeing the list empty first makes sure that the wait below ends because the item came back,
    // not because it had never been dropped.
    QCOMPARE(m_session.registeredItems(), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(m_session.registeredItems(), before, 20000);
    // Each drop brings it back, not only the first.
    QCOMPARE(m_session.bus().call(forget).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE_WITH_TIMEOUT(m_session.registeredItems(), before, 20000);
    // The client was made before the drops and still reaches the item, so the item kept its
    // service name and object.
    QCOMPARE(m_client->property(QStringLiteral("Id"))->toString(), QStringLiteral("skylamp"));
}

void TrayItemSniTest::dropSaidByAnotherConnectionCountsForNothing()
{
    // Any peer on the bus may send the watcher's signal. Sent more often than the item
    // registers again, a drop said by anyone would leave no icon after a real one: the
    // item would say it gives up.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("keeps dropping the tray icon")));
    const QStringList before = m_session.registeredItems();
    QCOMPARE(before.size(), 1);
    // A second connection has a unique name of its own on the bus, and that sender is what tells
    // its signals from the watcher's.
    QDBusConnection spoofer
        = QDBusConnection::connectToBus(m_session.busAddress(), QStringLiteral("skylamp-test-spoofer"));
    QVERIFY2(spoofer.isConnected(), qPrintable(spoofer.lastError().message()));
    // Each signal has the watcher's path, interface, member and argument, so only the sender gives
    // it away. Eight are sent so that, if they were counted, the item would reach the point of
    // giving up and log the warning that fails this test.
    for (int i = 0; i < 8; ++i) {
        QDBusMessage dropped = QDBusMessage::createSignal(QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.kde.StatusNotifierWatcher"),
            QStringLiteral("StatusNotifierItemUnregistered"));
        dropped << before.first();
        QVERIFY(spoofer.send(dropped));
    }
    // A call on the same connection returns once the bus has passed the signals on.
    QVERIFY(spoofer.interface()->isServiceRegistered(m_client->service()).value());
    QDBusConnection::disconnectFromBus(QStringLiteral("skylamp-test-spoofer"));

    // A real drop after the false ones must still bring the item back, which shows that they used
    // up none of its attempts.
    QDBusMessage forget = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
        QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.kde.StatusNotifierWatcher"),
        QStringLiteral("ForgetItem"));
    forget << before.first();
    QCOMPARE(m_session.bus().call(forget).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE_WITH_TIMEOUT(m_session.registeredItems(), before, 20000);
}

void TrayItemSniTest::clickOnAHiddenEntryDoesNothing()
{
    int opened = 0;
    MenuItem *page = m_menu.addItemWithTitle(
        QStringLiteral("Open Status Page"), [&opened] { ++opened; }, QString());
    page->setHidden(true);
    // Ids are handed out in the order of adding, starting at 1, so the newest entry's id equals
    // the number of entries. After the five earlier ones it is 6, at index 5.
    const int id = int(m_menu.numberOfItems());
    QTRY_VERIFY_WITH_TIMEOUT(exportedEntry(id - 1).id == id && !exportedEntry(id - 1).isVisible(), 10000);

    // A click on a hidden entry is answered without an error, since the id is known. It just runs
    // nothing.
    QVERIFY2(m_client->event(id, QStringLiteral("clicked")), qPrintable(m_client->error()));
    // The parentheses pick the constructor that takes a count and a value: three equal clicks on
    // the hidden entry in one group.
    const DBusMenuEventList events(3, {id, QStringLiteral("clicked"), QDBusVariant(0), 0});
    QVERIFY2(m_client->callMenu(QStringLiteral("EventGroup"), {QVariant::fromValue(events)}),
        qPrintable(m_client->error()));
    // The clicks run in order: once Refresh's has run, the hidden entry's have too.
    const int refreshes = m_refreshes;
    QVERIFY(m_client->event(exportedEntry(0).id, QStringLiteral("clicked")));
    QTRY_COMPARE_WITH_TIMEOUT(m_refreshes, refreshes + 1, 10000);
    QCOMPARE(opened, 0);

    // Shown, the same entry runs its action.
    page->setHidden(false);
    // The same id is clicked as before, so the visibility alone decides whether the action runs.
    QVERIFY(m_client->event(id, QStringLiteral("clicked")));
    QTRY_COMPARE_WITH_TIMEOUT(opened, 1, 10000);
    // The entry stays in the menu after this test, while its action refers to the local counter.
    // Hidden, it runs nothing when clicked.
    page->setHidden(true);
}

void TrayItemSniTest::iconNamesGoToDesktopsThatRecolourThem_data()
{
    // Written like XDG_CURRENT_DESKTOP, a list of names with colons between them. The rows show
    // how it is matched: entry by entry at any place in the list, without regard to case, and on
    // the whole name, so "mate" and "X-Custom:MATE" count as MATE and "MATELIKE" does not.
    QTest::addColumn<QString>("currentDesktop");
    QTest::addColumn<bool>("named");
    QTest::newRow("none") << "" << true;
    QTest::newRow("GNOME") << "GNOME" << true;
    QTest::newRow("Ubuntu's GNOME") << "ubuntu:GNOME" << true;
    QTest::newRow("KDE") << "KDE" << true;
    QTest::newRow("Xfce") << "XFCE" << true;
    QTest::newRow("sway") << "sway" << true;
    QTest::newRow("LXQt") << "LXQt" << false;
    QTest::newRow("MATE") << "MATE" << false;
    QTest::newRow("MATE, in capitals of its own") << "mate" << false;
    QTest::newRow("MATE after another name") << "X-Custom:MATE" << false;
    QTest::newRow("a name that only holds MATE") << "MATELIKE" << true;
    // Two colons give nothing but empty entries. They match no desktop, so icons are named as in
    // the row without any desktop.
    QTest::newRow("empty entries") << "::" << true;
}

void TrayItemSniTest::iconNamesGoToDesktopsThatRecolourThem()
{
    QFETCH(QString, currentDesktop);
    QFETCH(bool, named);
    // Called as a static function with the row's text, so neither the environment nor the shared
    // item has a part in the result.
    QCOMPARE(SystemTrayStatusItem::namesIconsFor(currentDesktop), named);
}

void TrayItemSniTest::lxqtGetsThePixmapAlone()
{
    // A second item, as LXQt's session would make it: every icon file is still written
    // and named as the theme path, but the item names no icon, and the pixmap is drawn.
    auto lxqtItem = std::make_unique<SystemTrayStatusItem>(m_session.bus(), QStringLiteral("LXQt"));
    const QList<std::pair<QString, QByteArray>> both {
        {QString::fromLatin1(kNormalIconName), SLStatusGlyphSVG(QString(QChar(kNormalGlyph)))},
        {QString::fromLatin1(kWarningIconName), SLStatusGlyphSVG(QString(QChar(kWarningGlyph)))}};
    lxqtItem->prepareThemedIcons(both);
    const QImage warning = SLRenderStatusGlyph(
        QString(QChar(kWarningGlyph)), SLGlyphColours {Qt::black, QColor(Qt::white)}, 22, 1);
    lxqtItem->setThemedIcon(both.last().first, both.last().second);
    lxqtItem->setImage(warning, {});
    lxqtItem->setNeedsAttention(true);
    QStringList items;
    // The assignment stands inside the condition, so each attempt reads the list anew and items is
    // left holding the one with both entries.
    QTRY_VERIFY_WITH_TIMEOUT((items = m_session.registeredItems()).size() == 2, 20000);
    // Takes out the shared item, so that the one entry left is the LXQt item and the client below
    // is not made for the wrong one.
    items.removeAll(m_client->service() + QStringLiteral("/StatusNotifierItem"));
    QCOMPARE(items.size(), 1);
    StatusNotifierClient client(m_session.bus(), items.first());
    QTRY_COMPARE_WITH_TIMEOUT(
        client.property(QStringLiteral("Status"))->toString(), QStringLiteral("NeedsAttention"), 10000);
    // A name was passed to setThemedIcon above, so an empty one here shows that the item held it
    // back for this desktop. The attention icon's name has to be held back as well.
    QCOMPARE(client.property(QStringLiteral("IconName"))->toString(), QString());
    QCOMPARE(client.property(QStringLiteral("AttentionIconName"))->toString(), QString());
    QCOMPARE(client.property(QStringLiteral("IconThemePath"))->toString(),
        qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/skylamp/icons"));
    // The outlined glyph goes out pixel for pixel, both as the normal icon and as the attention
    // one, since this host gets no name to draw from.
    QCOMPARE(client.iconPixmaps().value(0), warning.convertToFormat(QImage::Format_ARGB32));
    QCOMPARE(client.iconPixmaps(QStringLiteral("AttentionIconPixmap")).value(0),
        warning.convertToFormat(QImage::Format_ARGB32));

    // Destroying the item has to take it off the watcher's list and leave the shared item there
    // alone.
    lxqtItem.reset();
    QTRY_COMPARE_WITH_TIMEOUT(m_session.registeredItems().size(), 1, 20000);
}

// Stands where QTEST_MAIN would and asks for a session with the watcher, without which the item
// would have nowhere to register. The generated file included after it is needed because the
// classes with Q_OBJECT are defined in this source file and not in a header.
SKYLAMP_TRAY_SESSION_TEST_MAIN(TrayItemSniTest, .watcher = true)
#include "tst_tray_item_sni.moc"
