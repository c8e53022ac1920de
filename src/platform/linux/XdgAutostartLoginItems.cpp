// SPDX-License-Identifier: MIT
#include "platform/linux/XdgAutostartLoginItems.h"

namespace platform::linux_impl {

// Answers every request with nothing: the list is empty, no item resolves to a path, and adding or
// removing one returns false and changes nothing.
QList<LoginItem> XdgAutostartLoginItems::snapshot()
{
    return {};
}

std::optional<QString> XdgAutostartLoginItems::resolve(const LoginItem &item)
{
    Q_UNUSED(item)
    return std::nullopt;
}

bool XdgAutostartLoginItems::insertItemURL(const QUrl &url)
{
    Q_UNUSED(url)
    return false;
}

bool XdgAutostartLoginItems::remove(const LoginItem &item)
{
    Q_UNUSED(item)
    return false;
}

} // namespace platform::linux_impl
