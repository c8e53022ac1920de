// SPDX-License-Identifier: MIT
#include "platform/linux/network/ProxyLookup.h"

#include "platform/Logging.h"

#include <QMetaObject>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>

#include <algorithm>
#include <deque>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>

namespace platform::linux_impl {

// A ProxyLookup's way back from the lookup thread: cleared when it goes away, so
// a lookup that ends later has nobody to tell.
struct ProxyLookup::Relay {
    std::mutex mutex;
    ProxyLookup *owner = nullptr;

    void tell(quint64 query, const QList<QNetworkProxy> &proxies)
    {
        const std::lock_guard lock(mutex);
        if (ProxyLookup *const lookup = owner) {
            QMetaObject::invokeMethod(
                lookup, [lookup, query, proxies] { lookup->answered(query, proxies); }, Qt::QueuedConnection);
        }
    }
};

namespace {

struct Query {
    QUrl url;
    std::weak_ptr<ProxyLookup::Relay> relay;
    quint64 id = 0;
};

// The queries of the whole process, and whether a lookup thread runs. libproxy is
// one per process too, behind one lock.
struct Queries {
    std::mutex mutex;
    std::deque<Query> waiting;
    bool threadRunning = false;
};

Queries &queries()
{
    // Never destroyed: a lookup thread that never ends still reads it at exit.
    static Queries *const all = new Queries;
    return *all;
}

void tellAll(const std::vector<Query> &answered, const QList<QNetworkProxy> &proxies)
{
    for (const Query &query : answered) {
        if (const auto relay = query.relay.lock())
            relay->tell(query.id, proxies);
    }
}

// Looks up one URL after another until no query waits.
void runLookups()
{
    pthread_setname_np(pthread_self(), "skylamp-proxy");
    Queries &all = queries();
    for (;;) {
        QUrl url;
        {
            const std::lock_guard lock(all.mutex);
            if (all.waiting.empty()) {
                all.threadRunning = false;
                return;
            }
            url = all.waiting.front().url;
        }
        const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
        std::vector<Query> answered;
        {
            const std::lock_guard lock(all.mutex);
            const auto forUrl = [&url](const Query &query) { return query.url == url; };
            std::copy_if(all.waiting.begin(), all.waiting.end(), std::back_inserter(answered), forUrl);
            all.waiting.erase(
                std::remove_if(all.waiting.begin(), all.waiting.end(), forUrl), all.waiting.end());
        }
        tellAll(answered, proxies);
    }
}

} // namespace

ProxyLookup::ProxyLookup(QObject *parent) : QObject(parent), m_relay(std::make_shared<Relay>())
{
    m_relay->owner = this;
}

ProxyLookup::~ProxyLookup()
{
    const std::lock_guard lock(m_relay->mutex);
    m_relay->owner = nullptr;
}

quint64 ProxyLookup::lookUp(const QUrl &url, Answer answer)
{
    const quint64 id = ++m_lastQuery;
    m_waiting.insert(id, std::move(answer));
    Queries &all = queries();
    const std::lock_guard lock(all.mutex);
    all.waiting.push_back(Query {url, m_relay, id});
    if (all.threadRunning)
        return id;
    try {
        std::thread(runLookups).detach();
        all.threadRunning = true;
    } catch (const std::system_error &error) {
        // No thread for the lookup: no proxy, as without any proxy settings.
        qCWarning(lcNetwork) << "No thread for the proxy lookup:" << error.what();
        std::vector<Query> unanswered(all.waiting.begin(), all.waiting.end());
        all.waiting.clear();
        tellAll(unanswered, {QNetworkProxy(QNetworkProxy::NoProxy)});
    }
    return id;
}

void ProxyLookup::cancel(quint64 query)
{
    m_waiting.remove(query);
    Queries &all = queries();
    const std::lock_guard lock(all.mutex);
    const Relay *const relay = m_relay.get();
    all.waiting.erase(std::remove_if(all.waiting.begin(), all.waiting.end(),
                          [relay, query](const Query &waiting) {
                              return waiting.id == query && waiting.relay.lock().get() == relay;
                          }),
        all.waiting.end());
}

bool ProxyLookup::lookupUnderWay()
{
    Queries &all = queries();
    const std::lock_guard lock(all.mutex);
    return all.threadRunning;
}

void ProxyLookup::answered(quint64 query, const QList<QNetworkProxy> &proxies)
{
    const Answer answer = m_waiting.take(query);
    if (answer)
        answer(proxies);
}

} // namespace platform::linux_impl
