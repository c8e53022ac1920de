// SPDX-License-Identifier: MIT
#include "platform/linux/TrayMenuRenderer.h"

#include "platform/Menu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

namespace platform::linux_impl {
namespace {

// A tab would open the shortcut column of a QMenu and a newline a second line.
QString singleLine(const QString &text)
{
    QString line = text;
    line.replace(QLatin1Char('\t'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line;
}

} // namespace

TrayMenuRenderer::TrayMenuRenderer(QMenu &target, Escaping escaping, QObject *parent)
    : QObject(parent), m_target(target), m_escaping(escaping)
{
}

QString TrayMenuRenderer::widgetMenuText(const QString &text)
{
    QString literal = singleLine(text);
    literal.replace(QLatin1Char('&'), QLatin1String("&&"));
    return literal;
}

QString TrayMenuRenderer::dbusMenuText(const QString &text)
{
    // dbusmenu marks an access key with "_" and writes "__" for a literal one. Qt turns
    // the first "&" of a label into "_" and passes the rest through, so the first "&"
    // goes out as "&&", which Qt makes "_&": an access key on a literal "&".
    QString literal = singleLine(text);
    literal.replace(QLatin1Char('_'), QLatin1String("__"));
    const qsizetype ampersand = literal.indexOf(QLatin1Char('&'));
    if (ampersand >= 0)
        literal.insert(ampersand, QLatin1Char('&'));
    return literal;
}

QString TrayMenuRenderer::escaped(const QString &text) const
{
    return m_escaping == Escaping::WidgetMenu ? widgetMenuText(text) : dbusMenuText(text);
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
        if (item->keyEquivalent().size() == 1)
            action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + item->keyEquivalent().toUpper()));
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
    action->setText(escaped(item->title()));
    // Informational lines have no action and are drawn disabled.
    action->setEnabled(item->hasAction());
    action->setCheckable(item->isCheckable() || item->state() == MenuItem::OnState);
    action->setChecked(item->state() == MenuItem::OnState);
}

} // namespace platform::linux_impl
