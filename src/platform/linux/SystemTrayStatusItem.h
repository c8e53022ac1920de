// SPDX-License-Identifier: MIT
#pragma once

#include "platform/StatusItem.h"
#include "platform/linux/TrayHostWatcher.h"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;

namespace platform::linux_impl {

class TrayMenuRenderer;

// A StatusItem drawn by QSystemTrayIcon under StatusNotifierItem or XEmbed,
// whichever the tray host speaks. The QSystemTrayIcon is made only once a host
// is known: Qt 6.4 settles the protocol for the whole process when the first
// one is made.
class SystemTrayStatusItem final : public QObject, public StatusItem {
    Q_OBJECT
public:
    SystemTrayStatusItem();
    ~SystemTrayStatusItem() override;

    void setImage(const QImage &image) override;
    void setAlternateImage(const QImage &image) override;
    void setHighlightMode(bool highlight) override;
    void setMenu(Menu *menu) override;
    void setToolTip(const QString &title, const QString &text) override;

    // Takes the icon out of the tray for good.
    void remove();
    // The height of the icon's place in the tray in logical pixels, once a tray has given one.
    std::optional<qreal> iconHeight() const;
    // The protocol the icon speaks, once it is in a tray.
    std::optional<TrayHostWatcher::Protocol> protocol() const { return m_protocol; }

private:
    void createTrayIcon();
    void watchMenu(QMenu &menu, bool &open);
    void popUpMenu();
    QPoint menuPosition() const;
    void showImage();
    void showToolTip();
    void fitDockedWindow(const QImage &image);
    bool eventFilter(QObject *watched, QEvent *event) override;

    QPointer<Menu> m_menu;
    // Drawn by Qt: the left-click menu, and under XEmbed the right-click one too.
    std::unique_ptr<QMenu> m_widgetMenu;
    std::unique_ptr<TrayMenuRenderer> m_widgetRenderer;
    // Under StatusNotifierItem, the menu Qt exports over D-Bus for the host to draw.
    std::unique_ptr<QMenu> m_exportedMenu;
    std::unique_ptr<TrayMenuRenderer> m_exportedRenderer;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    TrayHostWatcher *m_hostWatcher = nullptr;
    std::optional<TrayHostWatcher::Protocol> m_protocol;

    QImage m_image;
    QImage m_alternateImage;
    QImage m_shownImage;
    QString m_toolTipTitle;
    QString m_toolTipText;
    bool m_highlightMode = false;
    bool m_widgetMenuOpen = false;
    bool m_exportedMenuOpen = false;
    bool m_removed = false;
};

class SystemTrayStatusBar final : public StatusBar {
public:
    std::unique_ptr<StatusItem> statusItemWithVariableLength() override;
    void removeStatusItem(StatusItem &item) override;
    // The docked icon's height when the tray has given one, else 22.
    qreal thickness() const override;
    qreal devicePixelRatio() const override;

private:
    QPointer<SystemTrayStatusItem> m_item;
};

} // namespace platform::linux_impl
