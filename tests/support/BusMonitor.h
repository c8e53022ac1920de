// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

#include <memory>
#include <optional>

// Watches every message on a bus (busctl monitor), so that a test can see what a
// real tray host asked and what it was answered.
class BusMonitor final {
public:
    ~BusMonitor();

    // Starts watching the bus at `address`, writing to `logFile`; returns once it watches.
    bool start(const QString &address, const QString &logFile);
    // The messages seen so far, oldest first, each as busctl's JSON form of it:
    // "type", "sender", "destination", "path", "interface", "member", "cookie",
    // "reply_cookie", and "payload" with "type" (the signature) and "data".
    QList<QJsonObject> messages() const;
    // Method calls of `member` sent by the connection `sender` (a unique name; empty for any).
    QList<QJsonObject> calls(const QString &member, const QString &sender = QString()) const;
    // The answer to a call seen in messages(), if it has come.
    std::optional<QJsonObject> replyTo(const QJsonObject &call) const;

private:
    std::unique_ptr<QProcess> m_process;
    QString m_logFile;
};
