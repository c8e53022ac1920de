// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

namespace platform {

// The user's configuration directory: $XDG_CONFIG_HOME, or ~/.config when that
// is unset, empty or not an absolute path (which the XDG Base Directory rules
// say to ignore).
QString userConfigHome();

// $XDG_RUNTIME_DIR, cleaned; none when it is unset, empty or not an absolute path, which
// the same rules say to ignore.
std::optional<QString> xdgRuntimeDirectory();

// The user's runtime directory, for files that live as long as the session: Qt's
// (QStandardPaths::RuntimeLocation), which stands in a directory of its own in the temporary
// directory when $XDG_RUNTIME_DIR is unset; and there too when it is ignored. Empty when
// no such directory can be had.
QString userRuntimeDirectory();

} // namespace platform
