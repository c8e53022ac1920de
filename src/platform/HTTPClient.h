// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace platform {

using HTTPHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HTTPRequest {
    QByteArray method;
    QUrl url;
    HTTPHeaders headers;

    // Asks for the answer only if it differs from the one these validators came with: an
    // empty one is left out. A server that holds the same answer replies 304 Not Modified.
    void makeConditional(const QByteArray &entityTag, const QByteArray &lastModified);
    // Whether the request carries If-None-Match or If-Modified-Since.
    bool isConditional() const;
};

struct HTTPResponse {
    // 0 when no response header arrived.
    int statusCode = 0;
    // The Content-Type without its parameters, in lower case; empty when the response named none.
    QByteArray mediaType;
    // ETag and Last-Modified as the server sent them; empty when it sent none.
    QByteArray entityTag {};
    QByteArray lastModified {};
    // How long the server asked the client to wait before its next request (Retry-After),
    // when it asked in a form that reads.
    std::optional<std::chrono::seconds> retryAfter {};

    // A 304 to a conditional request: the answer held with the request's validators is current.
    bool isNotModified() const { return statusCode == 304; }
};

// A Retry-After value: whole seconds, or an HTTP date (of the three forms HTTP allows) that is
// measured from the response's Date when it has one that reads, else from now. A date already
// past waits no time; anything else is no value.
std::optional<std::chrono::seconds> retryAfterDelay(
    const QByteArray &retryAfter, const QByteArray &responseDate, const QDateTime &now);
// A date in one of the three forms HTTP allows (IMF-fixdate, RFC 850, asctime), in UTC.
std::optional<QDateTime> httpDate(const QByteArray &text);

struct HTTPError {
    QString localizedDescription;
};

// Exactly one of the two runs per exchange, on the main thread. The answer is
// std::nullopt when the body was empty, and for a 304 to a conditional request.
using JSONSuccess = std::function<void(
    const HTTPRequest &, const HTTPResponse &, const std::optional<QJsonDocument> &answer)>;
using JSONFailure = std::function<void(const HTTPRequest &, const HTTPResponse &, const HTTPError &,
    const std::optional<QJsonDocument> &partial)>;

// The network under every exchange; the real one runs on QNetworkAccessManager.
class HTTPTransport {
public:
    virtual ~HTTPTransport() = default;
    // Starts the transfer and returns at once. The answer is judged and parsed
    // off the main thread; the exchange lives until its one callback has run.
    virtual void startJSONRequest(const HTTPRequest &request, JSONSuccess success, JSONFailure failure) = 0;
};

// One JSON exchange, ready to start.
class JSONRequestOperation final {
public:
    JSONRequestOperation(
        HTTPTransport &transport, HTTPRequest request, JSONSuccess success, JSONFailure failure);
    const HTTPRequest &request() const { return m_request; }
    // Returns at once; one callback runs later on the main thread.
    void start();

private:
    HTTPTransport &m_transport;
    HTTPRequest m_request;
    JSONSuccess m_success;
    JSONFailure m_failure;
};

// A client for one base URL. Its default header fields are computed when it is made.
class HTTPClient final {
public:
    HTTPClient(HTTPTransport &transport, const QUrl &baseURL);

    // A request for path resolved against the base URL (RFC 3986), with the default headers.
    HTTPRequest requestWithMethod(const QByteArray &method, const QString &path) const;
    JSONRequestOperation JSONRequestOperationWithRequest(
        const HTTPRequest &request, JSONSuccess success, JSONFailure failure) const;

    // "en, fr, en-us;q=0.8" from the user's preferred languages.
    static QByteArray acceptLanguage();
    // "skylamp/0.1.0 (Linux; Debian GNU/Linux 12 (bookworm))".
    static QByteArray userAgent();
    // The user's preferred languages, most preferred first, without C, POSIX or repeats.
    static QStringList preferredLanguages();

private:
    HTTPTransport &m_transport;
    // With a final "/" when its path is non-empty and lacked one.
    QUrl m_baseURL;
    HTTPHeaders m_defaultHeaders;
};

} // namespace platform
