// SPDX-License-Identifier: MIT
#include "platform/linux/network/RouteChangeWatcher.h"

#include "platform/Logging.h"

#include <QSocketNotifier>

#include <cerrno>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::linux_impl {

RouteChangeWatcher::RouteChangeWatcher() = default;

RouteChangeWatcher::~RouteChangeWatcher()
{
    m_notifier.reset();
    if (m_socket >= 0)
        ::close(m_socket);
}

bool RouteChangeWatcher::start()
{
    if (m_socket >= 0)
        return true;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        qCWarning(lcNetwork,
            "Cannot watch the network for changes (%s): a host that comes back shows on "
            "Refresh only",
            qPrintable(qt_error_string(errno)));
        return false;
    }
    sockaddr_nl address {};
    address.nl_family = AF_NETLINK;
    address.nl_groups
        = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        qCWarning(lcNetwork,
            "Cannot watch the network for changes (%s): a host that comes back shows on "
            "Refresh only",
            qPrintable(qt_error_string(errno)));
        ::close(fd);
        return false;
    }
    m_socket = fd;
    m_notifier = std::make_unique<QSocketNotifier>(qintptr(fd), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &RouteChangeWatcher::readReports);
    return true;
}

void RouteChangeWatcher::readReports()
{
    // Every report of the joined groups counts as a change, so the content is not parsed.
    char buffer[8192];
    bool changedNow = false;
    for (;;) {
        const ssize_t length = ::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (length > 0) {
            changedNow = true;
            continue;
        }
        if (length < 0 && errno == EINTR)
            continue;
        // The kernel dropped reports because the socket buffer was full: what they
        // said is unknown, so treat it as a change and look afresh.
        if (length < 0 && errno == ENOBUFS) {
            qCDebug(lcNetwork, "The kernel dropped network change reports: looking afresh");
            changedNow = true;
            continue;
        }
        if (length == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // A socket that can no longer be read would wake the loop for ever.
            m_notifier->setEnabled(false);
        }
        break;
    }
    if (changedNow)
        emit changed();
}

} // namespace platform::linux_impl
