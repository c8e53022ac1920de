// SPDX-License-Identifier: MIT
#include "platform/linux/DBusUserNotifications.h"

namespace platform::linux_impl {

// Reports notifications as unavailable and drops each title and text it is handed, so a delivery
// changes nothing on the desktop.
bool DBusUserNotifications::isAvailable() const
{
    return false;
}

void DBusUserNotifications::removeAllDeliveredNotifications() { }

void DBusUserNotifications::deliverNotification(const QString &title, const QString &informativeText)
{
    Q_UNUSED(title)
    Q_UNUSED(informativeText)
}

} // namespace platform::linux_impl
