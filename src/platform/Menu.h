// SPDX-License-Identifier: MIT
#pragma once

#include "platform/MenuItem.h"

#include <QObject>

#include <memory>
#include <vector>

namespace platform {

// The status menu as a model: an ordered list of entries that only grows. It
// owns its entries; the delegate keeps plain pointers to the ones it changes.
class Menu final : public QObject {
    Q_OBJECT
public:
    Menu();
    ~Menu() override;

    // Appends a command entry and returns it.
    MenuItem *addItemWithTitle(
        const QString &title, std::function<void()> action, const QString &keyEquivalent);
    // Appends an entry and returns it.
    MenuItem *addItem(std::unique_ptr<MenuItem> item);

    int numberOfItems() const { return int(m_items.size()); }
    MenuItem *itemAtIndex(int index) const { return m_items.at(std::size_t(index)).get(); }

signals:
    void itemAdded(platform::MenuItem *item);
    void itemChanged(platform::MenuItem *item);

private:
    std::vector<std::unique_ptr<MenuItem>> m_items;
};

} // namespace platform
