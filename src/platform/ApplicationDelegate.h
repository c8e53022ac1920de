// SPDX-License-Identifier: MIT
#pragma once

namespace platform {

// What the application main calls on the one delegate, in this order.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    // Called once, before the event loop runs.
    virtual void awakeFromNib() = 0;
    // Called once, on the first turn of the event loop.
    virtual void applicationDidFinishLaunching() = 0;
};

} // namespace platform
