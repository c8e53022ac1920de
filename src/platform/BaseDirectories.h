// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace platform {

// The user's configuration directory: $XDG_CONFIG_HOME, or ~/.config when that
// is unset, empty or not an absolute path (which the XDG Base Directory rules
// say to ignore).
QString userConfigHome();

} // namespace platform
