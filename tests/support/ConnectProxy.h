// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>

class QTcpServer;
class QTcpSocket;

// An HTTP proxy on 127.0.0.1 that tunnels CONNECT requests to the one address it
// is told to serve, and refuses everything else.
class ConnectProxy final : public QObject {
    Q_OBJECT
public:
    explicit ConnectProxy(const QHostAddress &upstream, QObject *parent = nullptr);

    bool listen();
    quint16 port() const;
    // Tunnels a CONNECT for `authority` ("host:port") to `port` of the upstream address too,
    // so that a client that asks for a host by name reaches the local server.
    void tunnelAuthority(const QByteArray &authority, quint16 port) { m_authorities.insert(authority, port); }
    // The request lines received, such as "CONNECT 127.0.0.1:4711 HTTP/1.1".
    const QList<QByteArray> &requestLines() const { return m_requestLines; }

private:
    void accept(QTcpSocket *client);

    QHostAddress m_upstream;
    QHash<QByteArray, quint16> m_authorities;
    QTcpServer *m_listener = nullptr;
    QList<QByteArray> m_requestLines;
};
