// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace platform {

// The desktop's notifications. No call blocks, and none fails visibly.
class UserNotifications {
public:
    virtual ~UserNotifications() = default;
    // Whether the desktop offers notifications at all, as far as is known now.
    virtual bool isAvailable() const = 0;
    // Withdraws every notification this application has shown.
    virtual void removeAllDeliveredNotifications() = 0;
    // Shows a notification.
    virtual void deliverNotification(const QString &title, const QString &informativeText) = 0;
};

} // namespace platform
