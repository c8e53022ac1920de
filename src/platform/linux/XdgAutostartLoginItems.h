// SPDX-License-Identifier: MIT
#pragma once

#include "platform/SessionLoginItems.h"

namespace platform::linux_impl {

// The session's login items as XDG autostart entries.
class XdgAutostartLoginItems final : public SessionLoginItems {
public:
    QList<LoginItem> snapshot() override;
    std::optional<QString> resolve(const LoginItem &item) override;
    bool insertItemURL(const QUrl &url) override;
    bool remove(const LoginItem &item) override;
};

} // namespace platform::linux_impl
