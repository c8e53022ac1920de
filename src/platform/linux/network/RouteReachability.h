// SPDX-License-Identifier: MIT
#pragma once

#include "platform/NetworkReachability.h"

#include <QHash>
#include <QList>
#include <QNetworkProxy>
#include <QPointer>

#include <chrono>
#include <memory>
#include <vector>

namespace platform::linux_impl {

struct SocketAddress;
class ProxyLookup;

// Reachability from name resolution and the kernel's routing table: a host is
// reachable now when its name resolves and the kernel has a route to one of its
// addresses. When a proxy serves https for the host, the proxy's host is judged.
class RouteReachability final : public QObject, public NetworkReachability {
    Q_OBJECT
public:
    // Monitors gather the kernel's change reports for `coalescing` before they look again.
    // A probe waits `proxyWait` for the proxy lookup; after that the route to the host
    // itself is judged, and the exchange, under its own limit, tells what the proxy does.
    explicit RouteReachability(std::chrono::milliseconds coalescing = std::chrono::seconds(1),
        std::chrono::milliseconds proxyWait = std::chrono::seconds(5));
    // Waits for neither a proxy lookup nor a name lookup.
    ~RouteReachability() override;

    void probe(
        const QString &hostName, QObject *context, std::function<void(bool reachable)> answer) override;
    std::unique_ptr<ReachabilityMonitor> monitorForHost(const QString &hostName) override;

private:
    struct Waiter {
        QPointer<QObject> context;
        std::function<void(bool)> answer;
    };
    struct Relay;

    void startLookup(const QString &hostName);
    // Resolves the name of the host that a connection to hostName goes to.
    void resolve(const QString &hostName, const QString &connectionHost);
    void lookupFinished(const QString &hostName, const std::vector<SocketAddress> &addresses);

    std::chrono::milliseconds m_coalescing;
    std::chrono::milliseconds m_proxyWait;
    std::shared_ptr<Relay> m_relay;
    ProxyLookup *m_proxies = nullptr;
    // Probes of one name share the lookup in flight for it.
    QHash<QString, QList<Waiter>> m_waiting;
};

} // namespace platform::linux_impl
