// SPDX-License-Identifier: MIT
#include "platform/linux/tray/TrayMenuRenderer.h"

#include "platform/Menu.h"

#include <QAction>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>

namespace platform::linux_impl {

TrayMenuRenderer::TrayMenuRenderer(QMenu &target, QObject *parent) : QObject(parent), m_target(target)
{
    m_target.installEventFilter(this);
}

QString TrayMenuRenderer::widgetMenuText(const QString &text)
{
    // On one line: a tab would also open the shortcut column.
    QString literal = MenuItem::oneLineText(text);
    literal.replace(QLatin1Char('&'), QLatin1String("&&"));
    return literal;
}

void TrayMenuRenderer::setMenu(Menu *menu)
{
    if (m_menu == menu)
        return;
    if (m_menu)
        disconnect(m_menu, nullptr, this, nullptr);
    m_target.clear();
    m_actions.clear();
    m_menu = menu;
    if (!m_menu)
        return;
    for (int i = 0; i < m_menu->numberOfItems(); ++i)
        append(m_menu->itemAtIndex(i));
    connect(m_menu, &Menu::itemAdded, this, &TrayMenuRenderer::append);
    connect(m_menu, &Menu::itemChanged, this, &TrayMenuRenderer::render);
}

void TrayMenuRenderer::append(MenuItem *item)
{
    QAction *action = item->isSeparatorItem() ? m_target.addSeparator() : m_target.addAction(QString());
    m_actions.insert(item, action);
    if (!item->isSeparatorItem()) {
        // The state of an entry changes only when its owner sets it, never by a click.
        // A checkable QAction flips its own check mark first; the model's state is put back
        // afterwards.
        connect(action, &QAction::triggered, this,
            [self = QPointer<TrayMenuRenderer>(this), entry = QPointer<MenuItem>(item)] {
                if (entry)
                    entry->trigger();
                if (self && entry)
                    self->render(entry);
            });
        action->setShortcut(item->shortcut());
    }
    render(item);
}

void TrayMenuRenderer::render(const MenuItem *item)
{
    QAction *action = m_actions.value(item);
    if (!action)
        return;
    action->setVisible(!item->isHidden());
    if (item->isSeparatorItem())
        return;
    action->setText(widgetMenuText(item->title()));
    action->setEnabled(item->isEnabled());
    action->setCheckable(item->showsCheckMark());
    action->setChecked(item->isChecked());
}

bool TrayMenuRenderer::eventFilter(QObject *watched, QEvent *event)
{
    // Qt 6.4 shows an action's shortcut in an open popup QMenu but never runs it there:
    // the menu takes every key for its own navigation. So the menu's keys are matched
    // against the shortcuts here.
    if (watched != &m_target || event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    const QKeySequence pressed(key->keyCombination());
    for (QAction *action : m_actions) {
        if (action->isVisible() && action->isEnabled() && !action->shortcut().isEmpty()
            && action->shortcut().matches(pressed) == QKeySequence::ExactMatch) {
            m_target.hide();
            action->trigger();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace platform::linux_impl
