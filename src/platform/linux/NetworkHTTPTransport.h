// SPDX-License-Identifier: MIT
#pragma once

#include "platform/HTTPClient.h"

#include <QObject>

class QNetworkAccessManager;

namespace platform::linux_impl {

// Exchanges over QNetworkAccessManager.
class NetworkHTTPTransport final : public QObject, public HTTPTransport {
    Q_OBJECT
public:
    NetworkHTTPTransport();
    ~NetworkHTTPTransport() override;
    void startJSONRequest(const HTTPRequest &request, JSONSuccess success, JSONFailure failure) override;

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace platform::linux_impl
