// SPDX-License-Identifier: MIT
#pragma once

#include "platform/HTTPClient.h"

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>

#include <chrono>
#include <optional>

namespace platform::linux_impl {

// Exchanges over one QNetworkAccessManager that lives on a network thread of its
// own; every answer is judged and parsed on one parsing thread shared by all
// exchanges, and its callback is delivered on the thread this object lives on.
class NetworkHTTPTransport final : public QObject, public HTTPTransport {
    Q_OBJECT
public:
    // The longest one exchange may take from start to end, however its bytes arrive.
    static constexpr std::chrono::milliseconds kExchangeLimit {60000};

    // Whether a new TLS connection offers the session of the last one to the same origin,
    // so that the server can skip the certificates and the key exchange.
    enum class TLSSessions { Resumed, NotResumed };

    // exchangeLimit bounds each exchange as a whole: lookup, connect, TLS, headers
    // and body. The additional authorities are trusted besides the system's roots.
    explicit NetworkHTTPTransport(std::chrono::milliseconds exchangeLimit = kExchangeLimit,
        const QList<QSslCertificate> &additionalAuthorities = {},
        TLSSessions sessions = TLSSessions::Resumed);
    // Exchanges still in flight end without a callback.
    ~NetworkHTTPTransport() override;

    void startJSONRequest(const HTTPRequest &request, JSONSuccess success, JSONFailure failure) override;

private:
    class NetworkWorker;
    struct Exchange;

    QThread m_networkThread;
    QThread m_parsingThread;
    NetworkWorker *m_network = nullptr; // lives on m_networkThread, deleted when it finishes
    QObject *m_parser = nullptr; // lives on m_parsingThread, deleted when it finishes
    const std::chrono::milliseconds m_exchangeLimit;
    QSslConfiguration m_sslConfiguration;
};

} // namespace platform::linux_impl
