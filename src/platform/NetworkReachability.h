// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace platform {

// Reachability flags, with the bit values the status check relies on.
enum ReachabilityFlag : unsigned {
    kReachabilityTransientConnection = 1,
    kReachabilityReachable = 2,
    kReachabilityConnectionRequired = 4,
};

// Reachable now: the flags could be read, the reachable bit is set, and the
// connection-required and transient-connection bits are not both set.
bool isReachableNow(std::optional<unsigned> flags);

// Watches one host name and reports when it becomes reachable. Destroying the
// monitor stops its reports; it may be destroyed from inside its own callback.
class ReachabilityMonitor {
public:
    virtual ~ReachabilityMonitor() = default;
    // Runs on the main thread for each change that leaves the host reachable now.
    virtual void setReachableCallback(std::function<void()> callback) = 0;
    // Starts the reports; false when they could not be set up.
    virtual bool start() = 0;
};

class NetworkReachability {
public:
    virtual ~NetworkReachability() = default;
    // Asks whether the host is reachable now. The name is looked up off the main
    // thread; the answer arrives on the main thread unless context is gone by then.
    virtual void probe(const QString &hostName, QObject *context, std::function<void(bool reachable)> answer)
        = 0;
    // A monitor for the host name, or null when the name is refused.
    virtual std::unique_ptr<ReachabilityMonitor> monitorForHost(const QString &hostName) = 0;
};

} // namespace platform
