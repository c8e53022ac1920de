// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

namespace platform {

// Tells when the machine wakes from sleep. Timers count time only while the
// machine runs, so a timed check may be due long before they say so.
class SleepMonitor {
public:
    virtual ~SleepMonitor() = default;
    // Runs on the main thread each time the machine has resumed from suspend or
    // hibernation; never when the resume cannot be seen.
    virtual void setWakeCallback(std::function<void()> callback) = 0;
};

} // namespace platform
