// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QUrl>

namespace platform {
class SessionLoginItems;
}

// The session's login items, seen as a list of file URLs. Stateless: every
// call reads the list afresh.
class MPLoginItems final {
public:
    MPLoginItems() = delete;

    // The resolved URL of every entry that resolves, in list order.
    static QList<QUrl> loginItems(platform::SessionLoginItems &list);
    // True when some entry's path begins with url's path.
    static bool loginItemExists(platform::SessionLoginItems &list, const QUrl &url);
    // Adds an entry for url at the end of the list.
    static void addLoginItemWithURL(platform::SessionLoginItems &list, const QUrl &url);
    // Removes every entry whose path begins with url's path.
    static void removeLoginItemWithURL(platform::SessionLoginItems &list, const QUrl &url);
};
