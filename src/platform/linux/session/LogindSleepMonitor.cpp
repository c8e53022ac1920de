// SPDX-License-Identifier: MIT
#include "platform/linux/session/LogindSleepMonitor.h"

#include "platform/Logging.h"

#include <QDBusError>

namespace platform::linux_impl {

LogindSleepMonitor::LogindSleepMonitor(const QDBusConnection &bus)
{
    if (!bus.isConnected()) {
        qCDebug(lcSession, "No system bus (%s): a wake from sleep will not be seen",
            qPrintable(bus.lastError().message()));
        return;
    }
    // A match rule on the bus: logind need not be running now, and the signal
    // is heard as soon as it is.
    QDBusConnection connection(bus);
    if (!connection.connect(QStringLiteral("org.freedesktop.login1"),
            QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
            QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool))))
        qCWarning(lcSession, "Cannot listen for logind's PrepareForSleep: %s",
            qPrintable(connection.lastError().message()));
}

void LogindSleepMonitor::setWakeCallback(std::function<void()> callback)
{
    m_wake = std::move(callback);
}

void LogindSleepMonitor::prepareForSleep(bool start)
{
    qCDebug(lcSession, start ? "The machine is going to sleep" : "The machine has woken");
    if (!start && m_wake)
        m_wake();
}

} // namespace platform::linux_impl
