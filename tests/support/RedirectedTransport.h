// SPDX-License-Identifier: MIT
#pragma once

#include "platform/HTTPClient.h"

#include <QUrl>

// Passes every exchange on with its scheme, host and port taken from origin and
// the rest of its URL kept, so that the delegate's request for the status host
// reaches a local server.
class RedirectedTransport final : public platform::HTTPTransport {
public:
    RedirectedTransport(platform::HTTPTransport &inner, QUrl origin);
    void startJSONRequest(const platform::HTTPRequest &request, platform::JSONSuccess success,
        platform::JSONFailure failure) override;

    int started = 0;

private:
    platform::HTTPTransport &m_inner;
    QUrl m_origin;
};
