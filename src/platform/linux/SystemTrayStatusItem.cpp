// SPDX-License-Identifier: MIT
#include "platform/linux/SystemTrayStatusItem.h"

#include "platform/Menu.h"
#include "platform/linux/StatusImageIconEngine.h"
#include "platform/linux/TrayMenuRenderer.h"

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

} // namespace

SystemTrayStatusItem::SystemTrayStatusItem()
    : m_widgetMenu(std::make_unique<QMenu>()),
      m_widgetRenderer(
          std::make_unique<TrayMenuRenderer>(*m_widgetMenu, TrayMenuRenderer::Escaping::WidgetMenu)),
      m_hostWatcher(new TrayHostWatcher(this))
{
    watchMenu(*m_widgetMenu, m_widgetMenuOpen);
    connect(m_hostWatcher, &TrayHostWatcher::hostFound, this, &SystemTrayStatusItem::createTrayIcon);
    m_hostWatcher->start();
}

SystemTrayStatusItem::~SystemTrayStatusItem() = default;

void SystemTrayStatusItem::setImage(const QImage &image)
{
    m_image = image;
    showImage();
}

void SystemTrayStatusItem::setAlternateImage(const QImage &image)
{
    m_alternateImage = image;
    showImage();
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
    if (m_exportedRenderer)
        m_exportedRenderer->setMenu(menu);
}

void SystemTrayStatusItem::setToolTip(const QString &title, const QString &text)
{
    m_toolTipTitle = title;
    m_toolTipText = text;
    showToolTip();
}

void SystemTrayStatusItem::remove()
{
    m_removed = true;
    delete m_hostWatcher;
    m_hostWatcher = nullptr;
    if (m_tray)
        m_tray->hide();
}

std::optional<qreal> SystemTrayStatusItem::iconHeight() const
{
    // A StatusNotifierItem host never says how large it draws the icon.
    if (!m_tray || m_protocol != TrayHostWatcher::Protocol::XEmbed)
        return std::nullopt;
    const QRect geometry = m_tray->geometry();
    if (geometry.height() <= 0)
        return std::nullopt;
    return geometry.height();
}

void SystemTrayStatusItem::createTrayIcon()
{
    if (m_removed || m_tray)
        return;
    m_tray = std::make_unique<QSystemTrayIcon>();

    // Qt exports the context menu over D-Bus exactly when it speaks StatusNotifierItem,
    // and gives the QMenu a platform menu for that; the two protocols need differently
    // escaped texts, so the exported menu is a QMenu of its own.
    auto exported = std::make_unique<QMenu>();
    m_tray->setContextMenu(exported.get());
    if (exported->platformMenu()) {
        m_protocol = TrayHostWatcher::Protocol::StatusNotifierItem;
        m_exportedMenu = std::move(exported);
        m_exportedRenderer
            = std::make_unique<TrayMenuRenderer>(*m_exportedMenu, TrayMenuRenderer::Escaping::DBusMenu);
        m_exportedRenderer->setMenu(m_menu);
        watchMenu(*m_exportedMenu, m_exportedMenuOpen);
    } else {
        // Qt would pop a context menu up at the pointer, over the icon; both buttons open
        // the widget menu beside the icon instead.
        m_protocol = TrayHostWatcher::Protocol::XEmbed;
        m_tray->setContextMenu(nullptr);
    }

    connect(
        m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger
                || (reason == QSystemTrayIcon::Context && m_protocol == TrayHostWatcher::Protocol::XEmbed))
                popUpMenu();
        });
    showImage();
    showToolTip();
    m_tray->show();
    // Under XEmbed, Qt makes the window to dock only now, and makes a new one each time
    // a tray appears again: every new one is fitted as it is shown.
    if (m_protocol == TrayHostWatcher::Protocol::XEmbed) {
        fitDockedWindow(m_shownImage);
        qApp->installEventFilter(this);
    }
}

bool SystemTrayStatusItem::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("QSystemTrayIconSys"))
        fitDockedWindow(m_shownImage);
    return QObject::eventFilter(watched, event);
}

void SystemTrayStatusItem::watchMenu(QMenu &menu, bool &open)
{
    // Under StatusNotifierItem the host draws the exported menu itself. Qt 6.4 reports the
    // host's AboutToShow call as aboutToShow and its "closed" event as aboutToHide; the
    // "opened" event is not reported.
    connect(&menu, &QMenu::aboutToShow, this, [this, &open] {
        open = true;
        showImage();
    });
    connect(&menu, &QMenu::aboutToHide, this, [this, &open] {
        open = false;
        showImage();
    });
}

void SystemTrayStatusItem::popUpMenu()
{
    if (!m_menu)
        return;
    if (m_widgetMenu->isVisible()) {
        m_widgetMenu->hide();
        return;
    }
    m_widgetMenu->popup(menuPosition());
}

QPoint SystemTrayStatusItem::menuPosition() const
{
    // A StatusNotifierItem host gives no geometry (and Qt 6.4 drops the position of
    // Activate): the menu opens at the pointer, which is on the icon.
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
    const bool highlighted = m_highlightMode && (m_widgetMenuOpen || m_exportedMenuOpen);
    const QImage &image = highlighted && !m_alternateImage.isNull() ? m_alternateImage : m_image;
    // Each new icon makes a StatusNotifierItem host fetch it again: an installation of
    // the image that is not shown changes nothing on screen.
    if (image.isNull() || image.cacheKey() == m_shownImage.cacheKey())
        return;
    m_shownImage = image;
    m_tray->setIcon(QIcon(new StatusImageIconEngine(image)));
    if (m_protocol == TrayHostWatcher::Protocol::XEmbed)
        fitDockedWindow(image);
}

void SystemTrayStatusItem::showToolTip()
{
    if (!m_tray)
        return;
    const QString plain
        = m_toolTipText.isEmpty() ? m_toolTipTitle : m_toolTipTitle + QLatin1Char('\n') + m_toolTipText;
    // Qt 6.4 sends the whole tooltip as the StatusNotifierItem's ToolTip title, which
    // hosts show as plain text. Under XEmbed a QToolTip draws it, and takes text that
    // merely looks like markup for rich text: there it goes out as escaped rich text,
    // which also wraps a long message instead of making one line as wide as the screen.
    if (m_protocol == TrayHostWatcher::Protocol::XEmbed)
        m_tray->setToolTip(Qt::convertFromPlainText(plain, Qt::WhiteSpaceNormal));
    else
        m_tray->setToolTip(plain);
}

void SystemTrayStatusItem::fitDockedWindow(const QImage &image)
{
    // Qt 6.4 docks a window of its own (QSystemTrayIconSys, 22 x 22 at least) and has no
    // API to size it. Trays that keep the width a window asks for (trayer) would squeeze
    // a larger image into it, so the window's width follows the image.
    if (image.isNull())
        return;
    const QSize size = (QSizeF(image.size()) / image.devicePixelRatio()).toSize();
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (widget->objectName() != QLatin1String("QSystemTrayIconSys"))
            continue;
        widget->setMinimumSize(size);
        widget->resize(size.width(), std::max(widget->height(), size.height()));
    }
}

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

qreal SystemTrayStatusBar::devicePixelRatio() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

} // namespace platform::linux_impl
