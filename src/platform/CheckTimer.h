// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <functional>

namespace platform {

// One pending run of a callback at most, on the main thread.
class CheckTimer {
public:
    virtual ~CheckTimer() = default;
    // Runs fire once after delay, in place of any run still pending.
    virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    // Drops the pending run, if there is one.
    virtual void stop() = 0;
};

} // namespace platform
