// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace platform {

// What a notification offers to do: a click on it, or on its button with this title,
// runs perform().
struct UserNotificationAction {
    QString title;
    std::function<void()> perform;
};

// The desktop's notifications. No call blocks, and none fails visibly.
class UserNotifications {
public:
    virtual ~UserNotifications() = default;
    // Whether the desktop offers notifications at all, as far as is known now.
    virtual bool isAvailable() const = 0;
    // Shows a notification in place of the one this application shows now, so that at
    // most one is on screen. Its action runs while it is the one shown, and only where
    // the desktop lets the user act on notifications.
    virtual void deliverNotification(const QString &title, const QString &informativeText,
        const std::optional<UserNotificationAction> &action = std::nullopt)
        = 0;
};

} // namespace platform
