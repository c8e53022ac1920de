// SPDX-License-Identifier: MIT
#include "platform/linux/RouteReachability.h"

namespace platform::linux_impl {

// Neither method uses its arguments: a probe returns without calling answer, and monitorForHost
// yields a null pointer that callers have to check for.
void RouteReachability::probe(
    const QString &hostName, QObject *context, std::function<void(bool reachable)> answer)
{
    Q_UNUSED(hostName)
    Q_UNUSED(context)
    Q_UNUSED(answer)
}

std::unique_ptr<ReachabilityMonitor> RouteReachability::monitorForHost(const QString &hostName)
{
    Q_UNUSED(hostName)
    return nullptr;
}

} // namespace platform::linux_impl
