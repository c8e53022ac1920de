// SPDX-License-Identifier: MIT
#include "platform/linux/network/RouteReachability.h"

#include "platform/Logging.h"
#include "platform/linux/network/ProxyLookup.h"
#include "platform/linux/network/RouteChangeWatcher.h"

#include <QMetaObject>
#include <QTimer>
#include <QUrl>

#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::linux_impl {

struct SocketAddress {
    sockaddr_storage storage {};
    socklen_t length = 0;
};

// The lookup threads' way back: cleared when the reachability goes away, so a
// lookup that ends later has nobody to tell.
struct RouteReachability::Relay {
    std::mutex mutex;
    RouteReachability *owner = nullptr;

    void tell(const QString &hostName, const std::vector<SocketAddress> &addresses)
    {
        const std::lock_guard lock(mutex);
        if (RouteReachability *const reachability = owner) {
            QMetaObject::invokeMethod(
                reachability,
                [reachability, hostName, addresses] { reachability->lookupFinished(hostName, addresses); },
                Qt::QueuedConnection);
        }
    }
};

namespace {

// The host whose route decides: a proxy that serves https for the name, else the name itself.
QString connectionHost(const QString &hostName, const QList<QNetworkProxy> &proxies)
{
    if (!proxies.isEmpty()) {
        const QNetworkProxy &proxy = proxies.first();
        if ((proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::Socks5Proxy)
            && !proxy.hostName().isEmpty())
            return proxy.hostName();
    }
    return hostName;
}

// getaddrinfo has no time-out of its own and may take tens of seconds on a bad network.
std::vector<SocketAddress> resolveName(const QByteArray &name)
{
    std::vector<SocketAddress> addresses;
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (::getaddrinfo(name.constData(), "443", &hints, &found) != 0)
        return addresses;
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        SocketAddress address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return addresses;
}

// Whether the kernel would route a datagram to one of the addresses now.
bool kernelRoutesToAny(const std::vector<SocketAddress> &addresses)
{
    for (const SocketAddress &address : addresses) {
        const int fd = ::socket(address.storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        const bool routed
            = ::connect(fd, reinterpret_cast<const sockaddr *>(&address.storage), address.length) == 0;
        ::close(fd);
        if (routed)
            return true;
    }
    return false;
}

// Watches the kernel's changes and looks again, one coalescing period after the
// first change of a burst.
class RouteReachabilityMonitor final : public QObject, public ReachabilityMonitor {
public:
    RouteReachabilityMonitor(
        RouteReachability &reachability, QString hostName, std::chrono::milliseconds coalescing)
        : m_reachability(&reachability), m_hostName(std::move(hostName))
    {
        m_settle.setSingleShot(true);
        m_settle.setInterval(coalescing);
        connect(&m_settle, &QTimer::timeout, this, &RouteReachabilityMonitor::lookAgain);
        connect(&m_watcher, &RouteChangeWatcher::changed, this, [this] {
            if (!m_settle.isActive())
                m_settle.start();
        });
    }

    void setReachableCallback(std::function<void()> callback) override { m_callback = std::move(callback); }

    bool start() override
    {
        if (!m_watcher.start())
            return false;
        // The host may have come back between the check that found it unreachable
        // and this start, and no change would then be reported: look once now.
        lookAgain();
        return true;
    }

private:
    void lookAgain()
    {
        if (!m_reachability)
            return;
        m_reachability->probe(m_hostName, this, [this](bool reachable) {
            if (!reachable || !m_callback)
                return;
            // The callback may destroy this monitor: call a copy and touch nothing after.
            const std::function<void()> callback = m_callback;
            callback();
        });
    }

    QPointer<RouteReachability> m_reachability;
    QString m_hostName;
    std::function<void()> m_callback;
    RouteChangeWatcher m_watcher;
    QTimer m_settle;
};

} // namespace

RouteReachability::RouteReachability(
    std::chrono::milliseconds coalescing, std::chrono::milliseconds proxyWait)
    : m_coalescing(coalescing),
      m_proxyWait(proxyWait),
      m_relay(std::make_shared<Relay>()),
      m_proxies(new ProxyLookup(this))
{
    m_relay->owner = this;
}

RouteReachability::~RouteReachability()
{
    const std::lock_guard lock(m_relay->mutex);
    m_relay->owner = nullptr;
}

void RouteReachability::probe(
    const QString &hostName, QObject *context, std::function<void(bool reachable)> answer)
{
    const bool lookupRunning = m_waiting.contains(hostName);
    m_waiting[hostName].append(Waiter {context, std::move(answer)});
    if (!lookupRunning)
        startLookup(hostName);
}

void RouteReachability::startLookup(const QString &hostName)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(hostName);
    auto *wait = new QTimer(this);
    wait->setSingleShot(true);
    const quint64 query = m_proxies->lookUp(url, [this, hostName, wait](const QList<QNetworkProxy> &proxies) {
        delete wait;
        resolve(hostName, connectionHost(hostName, proxies));
    });
    connect(wait, &QTimer::timeout, this, [this, hostName, wait, query] {
        m_proxies->cancel(query);
        wait->deleteLater();
        qCDebug(lcNetwork) << "No proxy lookup answer for" << hostName << "in time: judging the host itself";
        resolve(hostName, hostName);
    });
    wait->start(m_proxyWait);
}

void RouteReachability::resolve(const QString &hostName, const QString &connectionHost)
{
    // The name lookup runs on a detached thread, not a pool: a lookup that hangs must
    // never hold up the application's exit. That thread calls into Qt only through the
    // relay, and only while this object lives.
    const QByteArray name = QUrl::toAce(connectionHost);
    if (name.isEmpty()) {
        m_relay->tell(hostName, {});
        return;
    }
    try {
        std::thread([relay = m_relay, hostName, name] {
            // Named, so that a hanging lookup shows as what it is in ps and gdb.
            pthread_setname_np(pthread_self(), "skylamp-resolve");
            relay->tell(hostName, resolveName(name));
        }).detach();
    } catch (const std::system_error &) {
        m_relay->tell(hostName, {});
    }
}

void RouteReachability::lookupFinished(const QString &hostName, const std::vector<SocketAddress> &addresses)
{
    const QList<Waiter> waiters = m_waiting.take(hostName);
    // The route is judged now, on the main thread: connect() of a datagram socket
    // only asks the kernel's routing table and sends nothing.
    const unsigned flags = kernelRoutesToAny(addresses) ? unsigned(kReachabilityReachable) : 0u;
    const bool reachable = isReachableNow(flags);
    qCDebug(lcNetwork) << hostName << (addresses.empty() ? "did not resolve" : "resolved") << "and is"
                       << (reachable ? "reachable" : "not reachable");
    for (const Waiter &waiter : waiters) {
        if (waiter.context)
            waiter.answer(reachable);
    }
}

std::unique_ptr<ReachabilityMonitor> RouteReachability::monitorForHost(const QString &hostName)
{
    if (QUrl::toAce(hostName).isEmpty())
        return nullptr;
    return std::make_unique<RouteReachabilityMonitor>(*this, hostName, m_coalescing);
}

} // namespace platform::linux_impl
