// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>

class QTcpServer;
class QTcpSocket;

// An HTTP proxy on 127.0.0.1 that answers no request: it keeps each connection open
// until told to drop them, so that a check through it waits as long as the test wants
// and then fails. Nothing goes further than this process.
class HeldProxy final : public QObject {
    Q_OBJECT
public:
    explicit HeldProxy(QObject *parent = nullptr);

    bool listen();
    // "http://127.0.0.1:<port>", for https_proxy.
    QByteArray url() const;
    // The request lines received so far, such as "CONNECT www.githubstatus.com:443 HTTP/1.1".
    const QList<QByteArray> &requestLines() const { return m_requestLines; }
    // Closes every connection held, and from now on each new one as soon as its request is in.
    void dropAll();

private:
    QTcpServer *m_listener = nullptr;
    QList<QPointer<QTcpSocket>> m_held;
    QList<QByteArray> m_requestLines;
    bool m_dropping = false;
};
