// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UserNotifications.h"

namespace platform::linux_impl {

// Notifications through org.freedesktop.Notifications on the session bus.
class DBusUserNotifications final : public UserNotifications {
public:
    bool isAvailable() const override;
    void removeAllDeliveredNotifications() override;
    void deliverNotification(const QString &title, const QString &informativeText) override;
};

} // namespace platform::linux_impl
