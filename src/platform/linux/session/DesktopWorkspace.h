// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Workspace.h"

namespace platform::linux_impl {

// Opens links through QDesktopServices: the desktop portal inside a sandbox,
// else xdg-open, which hands the link to the user's browser.
class DesktopWorkspace final : public Workspace {
public:
    bool openURL(const QUrl &url) override;
};

} // namespace platform::linux_impl
