// SPDX-License-Identifier: MIT
#include "support/ConnectProxy.h"

#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

// Accepts loopback connections, reads each client's request head and, for a permitted CONNECT,
// copies bytes both ways between the client and the upstream address. A connection has two phases:
// one readyRead handler gathers the head up to its blank line, then the "tunnelled" property
// silences it and a second pair of handlers relays. Request lines are recorded before the
// permission check, so refused ones are listed too. listen() has to succeed before port() is of
// use.
ConnectProxy::ConnectProxy(const QHostAddress &upstream, QObject *parent)
    : QObject(parent), m_upstream(upstream), m_listener(new QTcpServer(this))
{
    connect(m_listener, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = m_listener->nextPendingConnection())
            accept(client);
    });
}

bool ConnectProxy::listen()
{
    // Port 0 lets the system pick a free port, which port() then reports.
    return m_listener->listen(QHostAddress::LocalHost, 0);
}

quint16 ConnectProxy::port() const
{
    return m_listener->serverPort();
}

void ConnectProxy::accept(QTcpSocket *client)
{
    client->setParent(this);
    // The head may arrive in several pieces, so the buffer is shared by all runs of the handler.
    auto head = std::make_shared<QByteArray>();
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    connect(client, &QIODevice::readyRead, client, [this, client, head] {
        if (client->property("tunnelled").toBool())
            return;
        *head += client->readAll();
        const qsizetype end = head->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray requestLine = head->left(head->indexOf("\r\n"));
        m_requestLines.append(requestLine);
        const QList<QByteArray> words = requestLine.split(' ');
        const QList<QByteArray> authority = words.value(1).split(':');
        // A registered authority must match the whole "host:port" text. Otherwise the host has to
        // be the upstream's address, and the port comes from the request. value() gives an empty
        // array for a missing word, so a short line is refused.
        const bool named = m_authorities.contains(words.value(1));
        if (words.value(0) != "CONNECT"
            || (!named && QHostAddress(QString::fromLatin1(authority.value(0))) != m_upstream)) {
            client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            client->disconnectFromHost();
            return;
        }
        // Whatever follows the blank line already belongs to the tunnel.
        const QByteArray early = head->mid(end + 4);
        client->setProperty("tunnelled", true);

        auto *upstream = new QTcpSocket(client);
        // The process may use the environment's proxy, which is this one.
        upstream->setProxy(QNetworkProxy::NoProxy);
        connect(upstream, &QTcpSocket::connected, client, [client, upstream, early] {
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            if (!early.isEmpty())
                upstream->write(early);
            connect(client, &QIODevice::readyRead, upstream,
                [client, upstream] { upstream->write(client->readAll()); });
            connect(upstream, &QIODevice::readyRead, client,
                [client, upstream] { client->write(upstream->readAll()); });
            // Bytes that came while the upstream was connecting stayed unread in the client, and
            // no new readyRead is certain to announce them.
            if (client->bytesAvailable() > 0)
                upstream->write(client->readAll());
        });
        connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
        // A failed connection attempt emits no disconnected signal, so the client is closed from
        // here.
        connect(upstream, &QTcpSocket::errorOccurred, client, [client] { client->disconnectFromHost(); });
        upstream->connectToHost(
            m_upstream, named ? m_authorities.value(words.value(1)) : authority.value(1).toUShort());
    });
}
