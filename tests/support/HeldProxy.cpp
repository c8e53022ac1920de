// SPDX-License-Identifier: MIT
#include "support/HeldProxy.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

// Accepts connections and leaves their requests unanswered. Each client's bytes gather in a head
// shared with its readyRead handler; once the blank line arrives, the request line is recorded and
// the client is held, or closed if dropAll has run. Later bytes are read and thrown away, so each
// connection is recorded once.
HeldProxy::HeldProxy(QObject *parent) : QObject(parent), m_listener(new QTcpServer(this))
{
    connect(m_listener, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = m_listener->nextPendingConnection()) {
            client->setParent(this);
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            auto head = std::make_shared<QByteArray>();
            connect(client, &QIODevice::readyRead, client, [this, client, head] {
                if (head->contains("\r\n\r\n")) {
                    client->readAll();
                    return;
                }
                *head += client->readAll();
                if (!head->contains("\r\n\r\n"))
                    return;
                m_requestLines.append(head->left(head->indexOf("\r\n")));
                if (m_dropping)
                    client->disconnectFromHost();
                else
                    m_held.append(client);
            });
        }
    });
}

bool HeldProxy::listen()
{
    return m_listener->listen(QHostAddress::LocalHost, 0);
}

QByteArray HeldProxy::url() const
{
    return "http://127.0.0.1:" + QByteArray::number(m_listener->serverPort());
}

void HeldProxy::dropAll()
{
    m_dropping = true;
    // Clients that left by themselves have been deleted, which makes their QPointer null. One
    // whose head is still incomplete is not in this list and is closed when the head is in.
    for (const QPointer<QTcpSocket> &client : std::as_const(m_held))
        if (client)
            client->disconnectFromHost();
    m_held.clear();
}
