// SPDX-License-Identifier: MIT
#pragma once

#include "platform/NetworkReachability.h"

namespace platform::linux_impl {

// Reachability from name resolution and the kernel's routing table.
class RouteReachability final : public NetworkReachability {
public:
    void probe(
        const QString &hostName, QObject *context, std::function<void(bool reachable)> answer) override;
    std::unique_ptr<ReachabilityMonitor> monitorForHost(const QString &hostName) override;
};

} // namespace platform::linux_impl
