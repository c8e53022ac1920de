// SPDX-License-Identifier: MIT
#pragma once

#include "support/TestCertificates.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QTcpServer;
class QTcpSocket;

// One request as the server read it off the wire.
struct TestRequest {
    QByteArray method;
    QByteArray target;
    QList<std::pair<QByteArray, QByteArray>> headers;

    // Every value of the header field, compared without regard to case.
    QList<QByteArray> values(const QByteArray &name) const;
};

// Bytes the server writes as they stand, and what it does once they are out.
struct TestReply {
    enum class Then {
        KeepOpen, // reads the next request on the same connection
        Close, // closes the connection
        Hang, // neither reads nor writes again
        Endless, // keeps writing filler until the client goes away
    };
    QByteArray bytes;
    Then then = Then::KeepOpen;
    // When set, the bytes go out at once, then the trickled bytes one at a time
    // this far apart, then spaces at that pace until the client goes away; `then`
    // is not used.
    std::chrono::milliseconds trickle {0};
    QByteArray trickled {};
    // With Endless: the filler, written again and again; spaces when empty.
    QByteArray filler {};

    // A whole response with a Content-Length; no Content-Type field when contentType is absent.
    static TestReply http(int status, const std::optional<QByteArray> &contentType, const QByteArray &body,
        const QList<std::pair<QByteArray, QByteArray>> &extraHeaders = {});
    static TestReply redirect(int status, const QByteArray &location);
};

// A local HTTP server on a free port of 127.0.0.1 (or another local address), speaking TLS when given an
// identity. Lives on the thread it is made on.
class HTTPSTestServer final : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<TestReply(const TestRequest &)>;

    explicit HTTPSTestServer(std::optional<TestIdentity> identity, QObject *parent = nullptr);
    ~HTTPSTestServer() override;

    // port 0 picks a free one.
    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const;
    // "https://<address>:<port>" followed by path (or "http://" without TLS).
    QUrl url(const QString &path = {}) const;

    // The reply to a request for exactly this target; others get a 404.
    void answer(const QByteArray &target, const TestReply &reply);
    // Answers every request, in place of the table of answer().
    void setHandler(Handler handler);
    // Accepts connections and then neither reads nor writes: no TLS handshake either.
    void setMute(bool mute) { m_mute = mute; }

    const QList<TestRequest> &requests() const { return m_requests; }
    int connectionsAccepted() const { return m_connectionsAccepted; }
    // Connections that the client closed while the server still wrote filler.
    int endlessConnectionsClosedByClient() const { return m_endlessClosed; }
    // Connections still open that trickle their reply.
    int tricklingConnections() const { return m_trickling; }
    qint64 fillerBytesWritten() const { return m_fillerWritten; }

private:
    struct Connection;
    void accept(qintptr descriptor);
    void readRequests(Connection &connection);
    void writeFiller(Connection &connection);
    void startTrickle(Connection &connection, const TestReply &reply);

    std::optional<TestIdentity> m_identity;
    QTcpServer *m_listener = nullptr;
    QHash<QByteArray, TestReply> m_answers;
    Handler m_handler;
    bool m_mute = false;
    QList<TestRequest> m_requests;
    QHash<QTcpSocket *, Connection *> m_connections;
    int m_connectionsAccepted = 0;
    int m_endlessClosed = 0;
    int m_trickling = 0;
    qint64 m_fillerWritten = 0;
};
