// SPDX-License-Identifier: MIT
#pragma once

#include "platform/StatusItem.h"
#include "platform/linux/tray/StatusIconTheme.h"

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;

namespace platform::linux_impl {

class StatusNotifierHostWatcher;
class StatusNotifierItem;
class TrayMenuRenderer;
class XEmbedTrayColours;
class XEmbedTrayWatcher;

// A StatusItem shown as Skylamp's own StatusNotifierItem whenever the session
// bus has a StatusNotifierWatcher, and through QSystemTrayIcon in an XEmbed
// tray on an X11 session without one. It follows the watcher as it comes and
// goes, changing protocol both ways.
class SystemTrayStatusItem final : public QObject, public StatusItem {
    Q_OBJECT
public:
    // The object name of the window that Qt 6.4's QSystemTrayIcon docks in an XEmbed tray.
    // It is Qt's private name: the XEmbed item test fails when Qt renames it.
    static constexpr QLatin1StringView kDockedWindowName {"QSystemTrayIconSys"};

    enum class Protocol { StatusNotifierItem, XEmbed };
    Q_ENUM(Protocol)

    // `currentDesktop` as XDG_CURRENT_DESKTOP gives it.
    explicit SystemTrayStatusItem(const QDBusConnection &bus = QDBusConnection::sessionBus(),
        const QString &currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    ~SystemTrayStatusItem() override;

    void setThemedIcon(const QString &name, const QByteArray &svg) override;
    void prepareThemedIcons(const QList<std::pair<QString, QByteArray>> &icons) override;
    void setImage(const QImage &image, const ImageDrawing &drawing) override;
    void setAlternateImage(const QImage &image) override;
    // Under StatusNotifierItem only: an XEmbed tray has no such state.
    void setNeedsAttention(bool needsAttention) override;
    void setHighlightMode(bool highlight) override;
    void setMenu(Menu *menu) override;
    void setToolTip(const QString &title, const QString &text) override;

    // Takes the icon out of the tray for good.
    void remove();
    // The height of the icon's place in the tray in logical pixels, once a tray has given one.
    std::optional<qreal> iconHeight() const;
    // The protocol the icon speaks, while it is in a tray.
    std::optional<Protocol> protocol() const { return m_protocol; }
    // Whether a StatusNotifierItem host on the desktop that XDG_CURRENT_DESKTOP names
    // `currentDesktop` is sent the icon's name, or only its pixmap.
    static bool namesIconsFor(const QString &currentDesktop);

private:
    void decide();
    void showAsStatusNotifierItem();
    void showInXEmbedTray();
    void hideEverywhere();
    void dropTrayIcon();
    void popUpMenu();
    void popUpMenuAt(const QPoint &point);
    QPoint menuPosition() const;
    void showImage();
    void showToolTip();
    void fitDockedWindow(const QImage &image);
    bool eventFilter(QObject *watched, QEvent *event) override;

    QPointer<Menu> m_menu;
    // The menu Qt draws: under XEmbed, opened by either button; as a StatusNotifierItem, on
    // a host's Activate.
    std::unique_ptr<QMenu> m_widgetMenu;
    std::unique_ptr<TrayMenuRenderer> m_widgetRenderer;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    StatusNotifierItem *m_notifierItem = nullptr;
    StatusNotifierHostWatcher *m_hostWatcher = nullptr;
    XEmbedTrayWatcher *m_xembedWatcher = nullptr;
    std::optional<Protocol> m_protocol;
    StatusIconTheme m_iconTheme;
    const bool m_namesIcons;

    QImage m_image;
    QImage m_alternateImage;
    QImage m_shownImage;
    QString m_toolTipTitle;
    QString m_toolTipText;
    bool m_highlightMode = false;
    bool m_widgetMenuOpen = false;
    bool m_removed = false;
};

class SystemTrayStatusBar final : public StatusBar {
public:
    SystemTrayStatusBar();
    ~SystemTrayStatusBar() override;

    std::unique_ptr<StatusItem> statusItemWithVariableLength() override;
    void removeStatusItem(StatusItem &item) override;
    // The docked icon's height when an XEmbed tray has given one, else 22.
    qreal thickness() const override;
    qreal devicePixelRatio() const override;
    // What an XEmbed tray publishes in _NET_SYSTEM_TRAY_COLORS.
    std::optional<QColor> foregroundColour() const override;
    void setForegroundColourHandler(std::function<void()> handler) override;

private:
    QPointer<SystemTrayStatusItem> m_item;
    std::unique_ptr<XEmbedTrayColours> m_trayColours;
    std::function<void()> m_foregroundColourHandler;
};

} // namespace platform::linux_impl
