// SPDX-License-Identifier: MIT
#include "platform/NetworkReachability.h"

namespace platform {

// Judges reachability from flag bits: 2, 3 and 6 count as reachable, 7 does not, and flags that
// could not be read count as unreachable.
bool isReachableNow(std::optional<unsigned> flags)
{
    if (!flags)
        return false;
    const bool reachable = *flags & kReachabilityReachable;
    const bool needsConnection
        = (*flags & kReachabilityConnectionRequired) && (*flags & kReachabilityTransientConnection);
    return reachable && !needsConnection;
}

} // namespace platform
