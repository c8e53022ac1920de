// SPDX-License-Identifier: MIT
#include "platform/Menu.h"

namespace platform {

// Holds the menu's entries and passes on their changes: an added entry is announced by itemAdded,
// and its later changes come out as itemChanged.
Menu::Menu() = default;
Menu::~Menu() = default;

MenuItem *Menu::addItemWithTitle(
    const QString &title, std::function<void()> action, const QString &keyEquivalent)
{
    return addItem(std::make_unique<MenuItem>(title, std::move(action), keyEquivalent));
}

MenuItem *Menu::addItem(std::unique_ptr<MenuItem> item)
{
    // Taken before the move below, which leaves item null.
    MenuItem *added = item.get();
    m_items.push_back(std::move(item));
    connect(added, &MenuItem::changed, this, [this, added] { emit itemChanged(added); });
    emit itemAdded(added);
    return added;
}

} // namespace platform
