// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace platform {

// One entry of the session's login items, as a snapshot saw it.
struct LoginItem {
    // Names the entry for the list that made it.
    QString id;
};

// The programs started when the user logs in.
class SessionLoginItems {
public:
    virtual ~SessionLoginItems() = default;
    // The entries as they are now, in their order; entries that would not start are left out.
    virtual QList<LoginItem> snapshot() = 0;
    // The canonical path of the program an entry starts, or none when it cannot be resolved.
    virtual std::optional<QString> resolve(const LoginItem &item) = 0;
    // Adds an entry that starts the file at url, at the end; false when it could not,
    // also when url cannot be written as an entry.
    virtual bool insertItemURL(const QUrl &url) = 0;
    // Removes an entry of a snapshot; false when it could not.
    virtual bool remove(const LoginItem &item) = 0;
};

} // namespace platform
