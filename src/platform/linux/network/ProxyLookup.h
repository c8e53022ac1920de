// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

namespace platform::linux_impl {

// Asks the application's proxy factory, the system's (the proxy variables, the
// desktop's settings, a PAC file) unless one of its own is set, which proxies
// serve a URL, on a thread that nothing ever waits for. Qt 6.4 asks
// libproxy, which fetches a PAC file with no time limit of its own and holds
// every other query behind the one under way: a PAC server that never answers
// would hold the thread that asks, and the process's exit, for good.
class ProxyLookup final : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<void(const QList<QNetworkProxy> &proxies)>;

    explicit ProxyLookup(QObject *parent = nullptr);
    // Answers still to come are dropped; a lookup under way is not waited for.
    ~ProxyLookup() override;

    // Asks which proxies serve url, the first to try first. The answer runs on this
    // object's thread, unless the query is cancelled before. Queries for one URL share
    // the lookup; one lookup runs at a time in the process.
    quint64 lookUp(const QUrl &url, Answer answer);
    // Drops the query: its answer never runs.
    void cancel(quint64 query);

    // Whether a lookup is under way anywhere in the process. Qt's libproxy wrapper waits
    // for its lookup when the process exits.
    static bool lookupUnderWay();

    // The lookup thread's way back to this object.
    struct Relay;

private:
    void answered(quint64 query, const QList<QNetworkProxy> &proxies);

    std::shared_ptr<Relay> m_relay;
    QHash<quint64, Answer> m_waiting;
    quint64 m_lastQuery = 0;
};

} // namespace platform::linux_impl
