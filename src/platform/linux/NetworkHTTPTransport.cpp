// SPDX-License-Identifier: MIT
#include "platform/linux/NetworkHTTPTransport.h"

#include <QNetworkAccessManager>

namespace platform::linux_impl {

NetworkHTTPTransport::NetworkHTTPTransport() : m_manager(std::make_unique<QNetworkAccessManager>()) { }

NetworkHTTPTransport::~NetworkHTTPTransport() = default;

void NetworkHTTPTransport::startJSONRequest(
    const HTTPRequest &request, JSONSuccess success, JSONFailure failure)
{
    Q_UNUSED(request)
    Q_UNUSED(success)
    Q_UNUSED(failure)
}

} // namespace platform::linux_impl
