// SPDX-License-Identifier: MIT
#pragma once

#include "platform/ApplicationDelegate.h"
#include "platform/Services.h"

#include <functional>
#include <memory>

namespace platform {

using DelegateFactory = std::function<std::unique_ptr<ApplicationDelegate>(const Services &)>;

// Makes the application, refuses a second instance, creates the one delegate,
// delivers its two start-up calls in order and runs the event loop.
int applicationMain(int argc, char **argv, const DelegateFactory &makeDelegate);

} // namespace platform
