// SPDX-License-Identifier: MIT
#pragma once

#include "platform/HTTPClient.h"

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>

#include <chrono>
#include <functional>
#include <optional>

namespace platform::linux_impl {

// Exchanges over one QNetworkAccessManager that lives on a network thread of its
// own; every answer is judged and parsed on one parsing thread shared by all
// exchanges, and its callback is delivered on the thread this object lives on.
class NetworkHTTPTransport final : public QObject, public HTTPTransport {
    Q_OBJECT
public:
    NetworkHTTPTransport();
    // Exchanges still in flight end without a callback.
    ~NetworkHTTPTransport() override;

    void startJSONRequest(const HTTPRequest &request, JSONSuccess success, JSONFailure failure) override;

    // The longest the transfer may go without progress, lookup, connect and TLS
    // included; 60 s unless set. Applies to exchanges started afterwards.
    void setTransferTimeout(std::chrono::milliseconds timeout);
    // Trusts these authorities besides the system's own roots. Only tests call it.
    void setAdditionalCACertificates(const QList<QSslCertificate> &certificates);
    // Runs on the parsing thread before each answer is judged. Only tests call it.
    void setJudgeHookForTesting(std::function<void()> hook);

private:
    class NetworkWorker;
    struct Exchange;

    QThread m_networkThread;
    QThread m_parsingThread;
    NetworkWorker *m_network = nullptr; // lives on m_networkThread, deleted when it finishes
    QObject *m_parser = nullptr; // lives on m_parsingThread, deleted when it finishes
    std::chrono::milliseconds m_transferTimeout {60000};
    std::optional<QSslConfiguration> m_sslConfiguration;
    std::function<void()> m_judgeHook;
};

} // namespace platform::linux_impl
