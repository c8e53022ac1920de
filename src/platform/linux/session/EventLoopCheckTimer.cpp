// SPDX-License-Identifier: MIT
#include "platform/linux/session/EventLoopCheckTimer.h"

namespace platform::linux_impl {

EventLoopCheckTimer::EventLoopCheckTimer()
{
    m_timer.setSingleShot(true);
    // A coarse timer may fire a little early, and timed checks keep a least interval apart.
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        // The run may start the timer again: call a copy.
        if (const std::function<void()> fire = m_fire)
            fire();
    });
}

void EventLoopCheckTimer::start(std::chrono::milliseconds delay, std::function<void()> fire)
{
    m_fire = std::move(fire);
    m_timer.start(delay);
}

void EventLoopCheckTimer::stop()
{
    m_timer.stop();
    m_fire = nullptr;
}

} // namespace platform::linux_impl
