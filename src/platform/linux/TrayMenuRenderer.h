// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class QAction;
class QMenu;

namespace platform {
class Menu;
class MenuItem;
} // namespace platform

namespace platform::linux_impl {

// Draws the menu model into a QMenu and keeps it up to date. The QMenu is
// filled once and then only grows: tray hosts keep references to its entries.
class TrayMenuRenderer final : public QObject {
    Q_OBJECT
public:
    // How a title must be written so that it shows literally.
    enum class Escaping {
        WidgetMenu, // a QMenu drawn by Qt itself
        DBusMenu, // a QMenu that Qt 6.4 exports as com.canonical.dbusmenu
    };

    TrayMenuRenderer(QMenu &target, Escaping escaping, QObject *parent = nullptr);

    // Renders every entry of `menu` and follows its changes; null leaves the QMenu empty.
    void setMenu(Menu *menu);

    static QString widgetMenuText(const QString &text);
    static QString dbusMenuText(const QString &text);

private:
    void append(MenuItem *item);
    void render(const MenuItem *item);
    QString escaped(const QString &text) const;

    QMenu &m_target;
    const Escaping m_escaping;
    QPointer<Menu> m_menu;
    QHash<const MenuItem *, QAction *> m_actions;
};

} // namespace platform::linux_impl
