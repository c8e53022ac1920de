// SPDX-License-Identifier: MIT
#pragma once

#include "platform/SleepMonitor.h"

#include <QDBusConnection>
#include <QObject>

namespace platform::linux_impl {

// Listens for logind's PrepareForSleep signal on the system bus; its argument
// false means the machine has woken. Nothing is inhibited and nothing waits on
// the bus: without a system bus or without logind no wake is ever reported.
class LogindSleepMonitor final : public QObject, public SleepMonitor {
    Q_OBJECT
public:
    explicit LogindSleepMonitor(const QDBusConnection &bus = QDBusConnection::systemBus());
    void setWakeCallback(std::function<void()> callback) override;

private slots:
    void prepareForSleep(bool start);

private:
    std::function<void()> m_wake;
};

} // namespace platform::linux_impl
