// SPDX-License-Identifier: MIT
#pragma once

#include "platform/NetworkReachability.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QThread>

#include <chrono>
#include <memory>
#include <vector>

namespace platform::linux_impl {

struct SocketAddress;

// Reachability from name resolution and the kernel's routing table: a host is
// reachable now when its name resolves and the kernel has a route to one of its
// addresses. When a proxy serves https for the host, the proxy's host is judged.
class RouteReachability final : public QObject, public NetworkReachability {
    Q_OBJECT
public:
    // Monitors gather the kernel's change reports for `coalescing` before they look again.
    explicit RouteReachability(std::chrono::milliseconds coalescing = std::chrono::seconds(1));
    // Waits for a proxy query under way, never for a name lookup.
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
    void lookupFinished(const QString &hostName, const std::vector<SocketAddress> &addresses);

    std::chrono::milliseconds m_coalescing;
    std::shared_ptr<Relay> m_relay;
    QThread m_proxyThread;
    QObject *m_proxyQueries = nullptr; // lives on m_proxyThread, deleted when it finishes
    // Probes of one name share the lookup in flight for it.
    QHash<QString, QList<Waiter>> m_waiting;
};

} // namespace platform::linux_impl
