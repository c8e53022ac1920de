// SPDX-License-Identifier: MIT
#include "support/RedirectedTransport.h"

// Copies each request, puts the origin into the copy's URL and hands it with both callbacks to the
// inner transport, which is held by reference and must outlive this object.
RedirectedTransport::RedirectedTransport(platform::HTTPTransport &inner, QUrl origin)
    : m_inner(inner), m_origin(std::move(origin))
{
}

void RedirectedTransport::startJSONRequest(
    const platform::HTTPRequest &request, platform::JSONSuccess success, platform::JSONFailure failure)
{
    ++started;
    platform::HTTPRequest redirected = request;
    redirected.url.setScheme(m_origin.scheme());
    redirected.url.setHost(m_origin.host());
    // An origin without a port gives -1, which clears the request's port too.
    redirected.url.setPort(m_origin.port());
    m_inner.startJSONRequest(redirected, std::move(success), std::move(failure));
}
