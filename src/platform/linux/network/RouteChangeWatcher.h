// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace platform::linux_impl {

// Tells when the kernel's links, addresses or routes (IPv4 and IPv6) change,
// from a NETLINK_ROUTE socket read on the thread that made the watcher.
class RouteChangeWatcher final : public QObject {
    Q_OBJECT
public:
    RouteChangeWatcher();
    ~RouteChangeWatcher() override;

    // Joins the kernel's change groups; false when the socket could not be set up.
    bool start();

signals:
    // Once per batch of reports read together; also when reports were lost.
    void changed();

private:
    void readReports();

    int m_socket = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace platform::linux_impl
