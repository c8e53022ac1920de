// SPDX-License-Identifier: MIT
#pragma once

#include "platform/CheckTimer.h"

#include <QTimer>

namespace platform::linux_impl {

// A single-shot QTimer on the thread that makes it.
class EventLoopCheckTimer final : public CheckTimer {
public:
    EventLoopCheckTimer();
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override;
    void stop() override;

private:
    QTimer m_timer;
    std::function<void()> m_fire;
};

} // namespace platform::linux_impl
