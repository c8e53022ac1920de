// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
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
    // The request lines received, such as "CONNECT 127.0.0.1:4711 HTTP/1.1".
    const QList<QByteArray> &requestLines() const { return m_requestLines; }

private:
    void accept(QTcpSocket *client);

    QHostAddress m_upstream;
    QTcpServer *m_listener = nullptr;
    QList<QByteArray> m_requestLines;
};
