// SPDX-License-Identifier: MIT
#include "platform/linux/tray/SystemTrayStatusItem.h"

#include "platform/Logging.h"
#include "platform/Menu.h"
#include "platform/linux/tray/StatusImageIconEngine.h"
#include "platform/linux/tray/TrayMenuRenderer.h"
#include "platform/linux/tray/sni/StatusNotifierHostWatcher.h"
#include "platform/linux/tray/sni/StatusNotifierItem.h"
#include "platform/linux/tray/xembed/XEmbedTrayColours.h"
#include "platform/linux/tray/xembed/XEmbedTrayWatcher.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>

namespace platform::linux_impl {
namespace {

constexpr qreal kDefaultThickness = 22;
// How far from the pointer a host's Activate point may be and still be the click's place.
constexpr int kFarthestActivatePoint = 64;

} // namespace

SystemTrayStatusItem::SystemTrayStatusItem(const QDBusConnection &bus, const QString &currentDesktop)
    : m_widgetMenu(std::make_unique<QMenu>()),
      m_widgetRenderer(std::make_unique<TrayMenuRenderer>(*m_widgetMenu)),
      m_notifierItem(new StatusNotifierItem(bus, this)),
      m_hostWatcher(new StatusNotifierHostWatcher(bus, this)),
      m_xembedWatcher(new XEmbedTrayWatcher(this)),
      m_namesIcons(namesIconsFor(currentDesktop))
{
    connect(m_widgetMenu.get(), &QMenu::aboutToShow, this, [this] {
        m_widgetMenuOpen = true;
        showImage();
    });
    connect(m_widgetMenu.get(), &QMenu::aboutToHide, this, [this] {
        m_widgetMenuOpen = false;
        showImage();
    });
    // LXQt's and MATE's panels call Activate on a left click and draw nothing themselves: the
    // widget menu opens where they say. Only on X11: a Wayland client cannot put a popup at
    // a point of the screen, and there the host's own menu, on the error, is the way.
    m_notifierItem->setActivateHandler([this](const QPoint &point) {
        if (!m_menu || QGuiApplication::platformName() != QLatin1String("xcb"))
            return false;
        // MATE 1.26's Notification Area gives a point in its own window's coordinates, far
        // from the click: the menu then opens at the pointer, which is on the icon.
        const QPoint pointer = QCursor::pos();
        const QPoint at = (pointer - point).manhattanLength() > kFarthestActivatePoint ? pointer : point;
        QMetaObject::invokeMethod(
            this, [this, at] { popUpMenuAt(at); }, Qt::QueuedConnection);
        return true;
    });
    connect(m_hostWatcher, &StatusNotifierHostWatcher::stateChanged, this, &SystemTrayStatusItem::decide);
    connect(m_xembedWatcher, &XEmbedTrayWatcher::trayAppeared, this, &SystemTrayStatusItem::decide);
    // A host shows the item as soon as the watcher has it. Waiting for the watcher's answer
    // first would wait for the rest of the launch too, so the item registers at once, and
    // decide() takes it back when the answer says that it belongs elsewhere.
    if (bus.isConnected())
        showAsStatusNotifierItem();
    QMetaObject::invokeMethod(this, &SystemTrayStatusItem::decide, Qt::QueuedConnection);
}

SystemTrayStatusItem::~SystemTrayStatusItem()
{
    dropTrayIcon();
}

void SystemTrayStatusItem::prepareThemedIcons(const QList<std::pair<QString, QByteArray>> &icons)
{
    const QString themePath = m_iconTheme.themePathForAll(icons);
    if (!themePath.isEmpty())
        m_notifierItem->setIconThemePath(themePath);
}

bool SystemTrayStatusItem::namesIconsFor(const QString &currentDesktop)
{
    // LXQt's panel (Qt SVG) and MATE's (GTK's icon theme, loaded without its symbolic
    // colours) draw a named icon as its file has it and never recolour it: on their dark
    // themes the symbolic glyph, black for the hosts that recolour it, would read as a
    // thin ring. They draw the pixmap when no name comes, and that one is coloured for a
    // tray that says nothing of its colours (or, on MATE, in the colour its XEmbed tray
    // publishes). Their sessions name themselves in XDG_CURRENT_DESKTOP, as every desktop
    // does for programs that adapt to it; which process owns the watcher would say less,
    // since a desktop may run its panel under any name, or another's host beside it.
    const QStringList desktops = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return std::none_of(desktops.begin(), desktops.end(), [](const QString &desktop) {
        return desktop.compare(QLatin1String("LXQt"), Qt::CaseInsensitive) == 0
            || desktop.compare(QLatin1String("MATE"), Qt::CaseInsensitive) == 0;
    });
}

void SystemTrayStatusItem::setThemedIcon(const QString &name, const QByteArray &svg)
{
    // The file is in place, and the host told where, before the host hears the name.
    const QString themePath
        = name.isEmpty() || !m_namesIcons ? QString() : m_iconTheme.themePathFor(name, svg);
    if (!themePath.isEmpty())
        m_notifierItem->setIconThemePath(themePath);
    m_notifierItem->setIconName(themePath.isEmpty() ? QString() : name);
}

void SystemTrayStatusItem::setImage(const QImage &image, const ImageDrawing &drawing)
{
    m_image = image;
    m_notifierItem->setImage(image, drawing);
    showImage();
}

void SystemTrayStatusItem::setAlternateImage(const QImage &image)
{
    m_alternateImage = image;
    showImage();
}

void SystemTrayStatusItem::setNeedsAttention(bool needsAttention)
{
    m_notifierItem->setNeedsAttention(needsAttention);
}

void SystemTrayStatusItem::setHighlightMode(bool highlight)
{
    m_highlightMode = highlight;
    showImage();
}

void SystemTrayStatusItem::setMenu(Menu *menu)
{
    m_menu = menu;
    m_widgetRenderer->setMenu(menu);
    m_notifierItem->setMenu(menu);
}

void SystemTrayStatusItem::setToolTip(const QString &title, const QString &text)
{
    m_toolTipTitle = title;
    m_toolTipText = text;
    m_notifierItem->setToolTip(title, text);
    showToolTip();
}

void SystemTrayStatusItem::remove()
{
    m_removed = true;
    hideEverywhere();
}

std::optional<qreal> SystemTrayStatusItem::iconHeight() const
{
    // A StatusNotifierItem host never says how large it draws the icon.
    if (!m_tray || m_protocol != Protocol::XEmbed)
        return std::nullopt;
    const QRect geometry = m_tray->geometry();
    if (geometry.height() <= 0)
        return std::nullopt;
    return geometry.height();
}

void SystemTrayStatusItem::decide()
{
    if (m_removed)
        return;
    const auto state = m_hostWatcher->state();
    // While the watcher is being asked, the icon stays where it is.
    if (state == StatusNotifierHostWatcher::State::Unknown)
        return;
    const bool xembedTray = m_xembedWatcher->isTrayPresent();
    // A watcher without a host yet still takes the item, and hands it to the host that
    // registers later; only an XEmbed tray on screen is the better place meanwhile.
    if (state == StatusNotifierHostWatcher::State::WatcherWithHost
        || (state == StatusNotifierHostWatcher::State::WatcherWithoutHost && !xembedTray))
        showAsStatusNotifierItem();
    else if (xembedTray)
        showInXEmbedTray();
    else
        hideEverywhere();
}

void SystemTrayStatusItem::showAsStatusNotifierItem()
{
    if (m_protocol == Protocol::StatusNotifierItem)
        return;
    dropTrayIcon();
    m_protocol = m_notifierItem->publish() ? std::optional(Protocol::StatusNotifierItem) : std::nullopt;
    if (m_protocol)
        qCDebug(lcTray, "The icon is a StatusNotifierItem, %s", qPrintable(m_notifierItem->serviceName()));
}

void SystemTrayStatusItem::hideEverywhere()
{
    m_widgetMenu->hide();
    m_notifierItem->withdraw();
    dropTrayIcon();
    if (m_protocol && !m_removed)
        qCDebug(lcTray, "The icon waits for a tray");
    m_protocol.reset();
}

void SystemTrayStatusItem::dropTrayIcon()
{
    if (!m_tray)
        return;
    qApp->removeEventFilter(this);
    m_widgetMenu->hide();
    m_tray.reset();
    m_shownImage = QImage();
}

void SystemTrayStatusItem::showInXEmbedTray()
{
    if (m_protocol == Protocol::XEmbed)
        return;
    m_notifierItem->withdraw();
    // Qt 6.4 settles the protocol of QSystemTrayIcon once per process, when the first one
    // is made; it is made only here, with no StatusNotifierItem host on the bus, so it is
    // XEmbed for the whole run.
    m_tray = std::make_unique<QSystemTrayIcon>();
    m_protocol = Protocol::XEmbed;
    qCDebug(lcTray, "The icon docks in an XEmbed tray");
    // Qt 6.4 would pop a context menu up at the pointer, over the icon; both buttons open
    // the widget menu beside the icon instead.
    connect(
        m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
                popUpMenu();
        });
    showImage();
    showToolTip();
    m_tray->show();
    // Qt makes the window to dock only now, and makes a new one each time a tray appears
    // again: every new one is fitted as it is shown.
    fitDockedWindow(m_shownImage);
    qApp->installEventFilter(this);
}

bool SystemTrayStatusItem::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched->objectName() == kDockedWindowName)
        fitDockedWindow(m_shownImage);
    return QObject::eventFilter(watched, event);
}

void SystemTrayStatusItem::popUpMenu()
{
    popUpMenuAt(menuPosition());
}

void SystemTrayStatusItem::popUpMenuAt(const QPoint &point)
{
    if (!m_menu || m_removed)
        return;
    if (m_widgetMenu->isVisible()) {
        m_widgetMenu->hide();
        return;
    }
    // QMenu keeps the whole menu on the screen that holds the point.
    m_widgetMenu->popup(point);
}

QPoint SystemTrayStatusItem::menuPosition() const
{
    const QRect icon = m_tray ? m_tray->geometry() : QRect();
    const QScreen *screen = icon.isEmpty() ? nullptr : QGuiApplication::screenAt(icon.center());
    if (!screen)
        return QCursor::pos();
    // Beside the icon, towards the middle of the screen: QMenu would only push a menu
    // that overflows the screen's edge back over the icon.
    if (icon.center().y() > screen->geometry().center().y())
        return QPoint(icon.left(), icon.top() - m_widgetMenu->sizeHint().height());
    return QPoint(icon.left(), icon.bottom() + 1);
}

void SystemTrayStatusItem::showImage()
{
    if (!m_tray)
        return;
    // Under StatusNotifierItem the host draws its own highlight while its menu is open;
    // the alternate image serves the widget menu only.
    const bool highlighted = m_highlightMode && m_widgetMenuOpen;
    const QImage &image = highlighted && !m_alternateImage.isNull() ? m_alternateImage : m_image;
    if (image.isNull() || image.cacheKey() == m_shownImage.cacheKey())
        return;
    m_shownImage = image;
    m_tray->setIcon(QIcon(new StatusImageIconEngine(image)));
    fitDockedWindow(image);
}

void SystemTrayStatusItem::showToolTip()
{
    if (!m_tray)
        return;
    const QString plain
        = m_toolTipText.isEmpty() ? m_toolTipTitle : m_toolTipTitle + QLatin1Char('\n') + m_toolTipText;
    // A QToolTip draws it, and takes text that merely looks like markup for rich text: it
    // goes out as escaped rich text, which also wraps a long message instead of making
    // one line as wide as the screen.
    m_tray->setToolTip(Qt::convertFromPlainText(plain, Qt::WhiteSpaceNormal));
}

void SystemTrayStatusItem::fitDockedWindow(const QImage &image)
{
    // Qt 6.4 docks a window of its own (kDockedWindowName, 22 x 22 at least) and has no
    // API to size it; it is found by its private name. Trays that keep the width a window
    // asks for (trayer) would squeeze a larger image into it, so the window's width follows
    // the image.
    if (image.isNull())
        return;
    const QSize size = (QSizeF(image.size()) / image.devicePixelRatio()).toSize();
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (widget->objectName() != kDockedWindowName)
            continue;
        widget->setMinimumSize(size);
        widget->resize(size.width(), std::max(widget->height(), size.height()));
    }
}

SystemTrayStatusBar::SystemTrayStatusBar() : m_trayColours(std::make_unique<XEmbedTrayColours>())
{
    QObject::connect(m_trayColours.get(), &XEmbedTrayColours::foregroundChanged, m_trayColours.get(), [this] {
        if (m_foregroundColourHandler)
            m_foregroundColourHandler();
    });
}

SystemTrayStatusBar::~SystemTrayStatusBar() = default;

std::unique_ptr<StatusItem> SystemTrayStatusBar::statusItemWithVariableLength()
{
    auto item = std::make_unique<SystemTrayStatusItem>();
    m_item = item.get();
    return item;
}

void SystemTrayStatusBar::removeStatusItem(StatusItem &item)
{
    if (auto *trayItem = dynamic_cast<SystemTrayStatusItem *>(&item))
        trayItem->remove();
}

qreal SystemTrayStatusBar::thickness() const
{
    if (m_item) {
        if (const auto height = m_item->iconHeight())
            return *height;
    }
    return kDefaultThickness;
}

std::optional<QColor> SystemTrayStatusBar::foregroundColour() const
{
    return m_trayColours->foreground();
}

void SystemTrayStatusBar::setForegroundColourHandler(std::function<void()> handler)
{
    m_foregroundColourHandler = std::move(handler);
}

qreal SystemTrayStatusBar::devicePixelRatio() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

} // namespace platform::linux_impl
