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

// Draws the menu model into a QMenu that Qt draws itself, and keeps it up to
// date. The QMenu is filled once and then only grows.
class TrayMenuRenderer final : public QObject {
    Q_OBJECT
public:
    explicit TrayMenuRenderer(QMenu &target, QObject *parent = nullptr);

    // Renders every entry of `menu` and follows its changes; null leaves the QMenu empty.
    void setMenu(Menu *menu);

    // A title as a QMenu text that shows it literally, on one line as
    // MenuItem::oneLineText lays it out: "&" marks a mnemonic there, so it is doubled.
    static QString widgetMenuText(const QString &text);

private:
    void append(MenuItem *item);
    void render(const MenuItem *item);
    bool eventFilter(QObject *watched, QEvent *event) override;

    QMenu &m_target;
    QPointer<Menu> m_menu;
    QHash<const MenuItem *, QAction *> m_actions;
};

} // namespace platform::linux_impl
