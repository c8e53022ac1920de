// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QUrl>

#include <optional>

// tls_front.py in front of a local plain-HTTP server: TLS with one server context for every
// connection, so that sessions resume as they do at a real host, and the bytes on the wire
// counted in both directions, TLS included. Lives on the thread it is made on.
class TLSFront final : public QObject {
    Q_OBJECT
public:
    // One connection, reported when it has closed.
    struct Connection {
        bool resumed = false;
        QString version;
        qint64 received = 0; // from the client
        qint64 sent = 0; // to the client
        QString error;
    };
    // Over all connections so far, open ones included.
    struct Tally {
        qint64 received = 0;
        qint64 sent = 0;
        int connections = 0;
        int resumed = 0;
        int open = 0;
        int failed = 0;
    };

    // chainPath: PEM with the leaf first, then the intermediates; keyPath: the leaf's key.
    TLSFront(const QString &chainPath, const QString &keyPath, quint16 upstreamPort, int tickets = 2);
    ~TLSFront() override;

    // Empty once the front listens; otherwise what went wrong.
    QString error() const { return m_error; }
    quint16 port() const { return m_port; }
    // "https://127.0.0.1:<port>" followed by path.
    QUrl url(const QString &path = {}) const;
    // The connections that have closed, in the order they did.
    const QList<Connection> &connections() const { return m_connections; }
    // Asks the front for its totals and waits for them.
    std::optional<Tally> tally(int timeoutMs = 10000);

private:
    void readLines();
    // Handles one line of the front's output; returns a tally when the line is one.
    std::optional<Tally> handleLine(const QByteArray &line);

    QProcess m_process;
    QString m_error;
    quint16 m_port = 0;
    QList<Connection> m_connections;
    QByteArray m_buffer;
    std::optional<Tally> m_lastTally;
};
