// SPDX-License-Identifier: MIT
#include "support/HTTPSTestServer.h"

#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

namespace {

// Serves scripted HTTP replies, over TLS or plain, and counts what clients do with them. The
// listener passes each descriptor to accept, which makes a Connection and wires its socket's
// signals. Incoming bytes then go to readRequests, which records each request, picks a reply and
// either stays ready for more or hands over to writeFiller or startTrickle. Everything runs from
// the event loop of the server's thread, so that loop must be running for a client to get an
// answer.
constexpr qint64 kFillerChunk = 64 * 1024;
// Checked before each write, so the backlog may pass it by up to one filler. On a plain socket
// with 64 KiB chunks, four writes fill it from empty.
constexpr qint64 kFillerBacklog = 256 * 1024;

// Hands each accepted descriptor on, so that TLS sockets can be made on it.
class DescriptorListener final : public QTcpServer {
public:
    // Must be set before listening starts, because calling an empty std::function throws.
    std::function<void(qintptr)> incoming;

protected:
    void incomingConnection(qintptr descriptor) override { incoming(descriptor); }
};

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

// A child of the server that owns its socket and trickle timer, so deleting it frees all three.
struct HTTPSTestServer::Connection final : QObject {
    QTcpSocket *socket = nullptr;
    QByteArray buffer;
    // Set once the last reply is chosen; whatever the client sends afterwards is discarded.
    bool done = false;
    bool endless = false;
    QByteArray filler;
    QByteArray trickled;
    QTimer *trickle = nullptr;
};

QList<QByteArray> TestRequest::values(const QByteArray &name) const
{
    QList<QByteArray> found;
    for (const auto &[headerName, value] : headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0)
            found.append(value);
    }
    return found;
}

TestReply TestReply::http(int status, const std::optional<QByteArray> &contentType, const QByteArray &body,
    const QList<std::pair<QByteArray, QByteArray>> &extraHeaders)
{
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (contentType)
        bytes += "Content-Type: " + *contentType + "\r\n";
    // HTTP allows no Content-Length on a 204, which has no body.
    if (status != 204)
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    for (const auto &[name, value] : extraHeaders)
        bytes += name + ": " + value + "\r\n";
    bytes += "\r\n" + body;
    return TestReply {bytes};
}

TestReply TestReply::redirect(int status, const QByteArray &location)
{
    return http(status, QByteArray("text/html"), "<p>Moved</p>", {{"Location", location}});
}

HTTPSTestServer::HTTPSTestServer(std::optional<TestIdentity> identity, QObject *parent)
    : QObject(parent), m_identity(std::move(identity))
{
    auto *listener = new DescriptorListener;
    listener->setParent(this);
    listener->incoming = [this](qintptr descriptor) { accept(descriptor); };
    m_listener = listener;
}

HTTPSTestServer::~HTTPSTestServer() = default;

bool HTTPSTestServer::listen(const QHostAddress &address, quint16 port)
{
    return m_listener->listen(address, port);
}

quint16 HTTPSTestServer::port() const
{
    return m_listener->serverPort();
}

// The path is appended as it stands, so it needs its own leading slash. The port is known only
// after listen has succeeded.
QUrl HTTPSTestServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("%1://%2:%3%4")
                    .arg(m_identity ? QStringLiteral("https") : QStringLiteral("http"),
                        m_listener->serverAddress().toString())
                    .arg(port())
                    .arg(path));
}

void HTTPSTestServer::answer(const QByteArray &target, const TestReply &reply)
{
    m_answers.insert(target, reply);
}

void HTTPSTestServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

void HTTPSTestServer::accept(qintptr descriptor)
{
    ++m_connectionsAccepted;
    auto *connection = new Connection;
    connection->setParent(this);
    QSslSocket *tlsSocket = m_identity ? new QSslSocket(connection) : nullptr;
    connection->socket = tlsSocket ? tlsSocket : new QTcpSocket(connection);
    if (!connection->socket->setSocketDescriptor(descriptor)) {
        // Takes the socket along as its child; the attempt stays in the count of accepted
        // connections.
        delete connection;
        return;
    }
    // Connected before the mute check, so that muted connections are cleaned up too.
    connect(connection->socket, &QTcpSocket::disconnected, connection, [this, connection] {
        if (connection->endless)
            ++m_endlessClosed;
        if (connection->trickle) {
            // deleteLater waits for the event loop, so the timer is stopped here to keep a late
            // tick from writing to a closed socket.
            connection->trickle->stop();
            connection->trickle = nullptr;
            --m_trickling;
        }
        connection->deleteLater();
    });
    // Looked at only on accept: a later setMute leaves connections that already exist as they are.
    if (m_mute)
        return;

    connect(connection->socket, &QIODevice::readyRead, connection,
        [this, connection] { readRequests(*connection); });
    const auto moreFiller = [this, connection] {
        if (connection->endless)
            writeFiller(*connection);
    };
    connect(connection->socket, &QIODevice::bytesWritten, connection, moreFiller);
    if (tlsSocket) {
        // The backlog includes encrypted bytes, so their leaving must also prompt a refill.
        connect(tlsSocket, &QSslSocket::encryptedBytesWritten, connection, moreFiller);
        tlsSocket->setLocalCertificate(m_identity->certificate);
        tlsSocket->setPrivateKey(m_identity->key);
        tlsSocket->setPeerVerifyMode(QSslSocket::VerifyNone);
        tlsSocket->startServerEncryption();
    }
}

void HTTPSTestServer::readRequests(Connection &connection)
{
    if (connection.done) {
        connection.socket->readAll();
        return;
    }
    connection.buffer += connection.socket->readAll();
    // One read may bring part of a request or several at once. An unfinished head stays in the
    // buffer for the next readyRead, and whatever follows the blank line is taken as the start of
    // the next request.
    for (;;) {
        const qsizetype headEnd = connection.buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = connection.buffer.left(headEnd).split('\n');
        connection.buffer.remove(0, headEnd + 4);

        TestRequest request;
        // Trimming drops the carriage return that splitting at the newline leaves. "GET /a
        // HTTP/1.1" gives the method GET and the target /a; missing parts come out empty.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        // Recorded before the reply is chosen, so a handler that looks at requests() finds the
        // current one there.
        m_requests.append(request);

        const TestReply reply = m_handler
            ? m_handler(request)
            : m_answers.value(request.target, TestReply::http(404, QByteArray("text/plain"), "not here"));
        if (reply.trickle.count() > 0) {
            startTrickle(connection, reply);
            return;
        }
        connection.socket->write(reply.bytes);
        switch (reply.then) {
        case TestReply::Then::KeepOpen:
            // Continues the for loop, not the switch, to serve a further request already in the
            // buffer.
            continue;
        case TestReply::Then::Close:
            connection.done = true;
            // Closes only after the pending reply bytes have been written.
            connection.socket->disconnectFromHost();
            return;
        case TestReply::Then::Hang:
            connection.done = true;
            return;
        case TestReply::Then::Endless:
            connection.done = true;
            connection.endless = true;
            connection.filler = reply.filler.isEmpty() ? QByteArray(kFillerChunk, ' ') : reply.filler;
            writeFiller(connection);
            return;
        }
    }
}

void HTTPSTestServer::writeFiller(Connection &connection)
{
    // A TLS socket counts only plain bytes in bytesToWrite(); its encrypted backlog is apart.
    const auto *tlsSocket = qobject_cast<const QSslSocket *>(connection.socket);
    const auto backlog = [&] {
        return connection.socket->bytesToWrite() + (tlsSocket ? tlsSocket->encryptedBytesToWrite() : 0);
    };
    // Without the state check this would never end on a closed socket, where writes fail and the
    // backlog stays at 0. The filler must not be empty for the same reason; readRequests sees to
    // that.
    while (connection.socket->state() == QAbstractSocket::ConnectedState && backlog() < kFillerBacklog) {
        connection.socket->write(connection.filler);
        // Counts bytes handed to the socket, which may be more than the client has received.
        m_fillerWritten += connection.filler.size();
    }
}

void HTTPSTestServer::startTrickle(Connection &connection, const TestReply &reply)
{
    connection.done = true;
    connection.socket->write(reply.bytes);
    connection.trickled = reply.trickled;
    connection.trickle = new QTimer(&connection);
    ++m_trickling;
    Connection *const trickling = &connection;
    connect(connection.trickle, &QTimer::timeout, &connection, [trickling] {
        // With "abc" and 50 ms, a goes out after about 50 ms, b after 100, c after 150, and spaces
        // follow from 200 on.
        if (trickling->trickled.isEmpty()) {
            trickling->socket->write(" ");
        } else {
            trickling->socket->write(trickling->trickled.left(1));
            trickling->trickled.remove(0, 1);
        }
    });
    connection.trickle->start(reply.trickle);
}
