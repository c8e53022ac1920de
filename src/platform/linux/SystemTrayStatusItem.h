// SPDX-License-Identifier: MIT
#pragma once

#include "platform/StatusItem.h"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace platform {
class MenuItem;
}

namespace platform::linux_impl {

// A StatusItem drawn by QSystemTrayIcon, with the menu model rendered into a QMenu.
class SystemTrayStatusItem final : public QObject, public StatusItem {
    Q_OBJECT
public:
    SystemTrayStatusItem();
    ~SystemTrayStatusItem() override;

    void setImage(const QImage &image) override;
    void setAlternateImage(const QImage &image) override;
    void setHighlightMode(bool highlight) override;
    void setMenu(Menu *menu) override;
    void hide();

private:
    void showImage();
    void rebuildMenu();
    void renderItem(const MenuItem *item);

    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QMenu> m_widgetMenu;
    QPointer<Menu> m_menu;
    QImage m_image;
    QImage m_alternateImage;
    bool m_highlightMode = false;
    bool m_highlighted = false;
};

class SystemTrayStatusBar final : public StatusBar {
public:
    std::unique_ptr<StatusItem> statusItemWithVariableLength() override;
    void removeStatusItem(StatusItem &item) override;
    qreal thickness() const override;
    qreal devicePixelRatio() const override;
};

} // namespace platform::linux_impl
