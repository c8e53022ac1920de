// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

#include <memory>

// A D-Bus session bus of the test's own, with python3-dbusmock's notification
// daemon on demand. Everything it starts ends with it.
class PrivateSessionBus final {
public:
    struct Call {
        QString method;
        QVariantList arguments;
    };

    PrivateSessionBus();
    ~PrivateSessionBus();

    bool isRunning() const;
    QString address() const { return m_address; }
    // A new connection of the test process to this bus.
    QDBusConnection connect(const QString &name) const;

    // Starts the mock daemon and waits until it owns org.freedesktop.Notifications.
    // capabilities: space-separated, or empty for the mock's defaults.
    bool startNotificationDaemon(const QString &capabilities = QString());
    void stopNotificationDaemon();
    // Makes the bus start the mock daemon itself on the first call to the name.
    void installActivatableNotificationDaemon(const QString &capabilities = QString());
    // Owns the notification name without ever answering a call.
    bool startSilentNotificationServer();

    // python3-dbusmock's logind on this bus, which then stands in for the system bus;
    // waits until it owns org.freedesktop.login1.
    bool startLogind();
    // logind's PrepareForSleep signal: true before the machine sleeps, false once it has woken.
    bool emitPrepareForSleep(bool start);

    // Makes the mock daemon send a signal of org.freedesktop.Notifications, as a
    // server does when the user acts on a notification.
    bool emitNotificationSignal(const QString &name, const QString &signature, const QVariantList &arguments);
    // Has the mock daemon close a notification, which it then announces.
    bool closeNotification(uint id);
    // Gives the mock daemon's method `name` new Python code (python3-dbusmock's AddMethod).
    bool redefineNotificationMethod(
        const QString &name, const QString &inSignature, const QString &outSignature, const QString &code);

    // The calls the mock daemon has received, oldest first; empty without one.
    QList<Call> notificationCalls() const;
    // The calls of one method.
    QList<Call> notificationCalls(const QString &method) const;

private:
    QStringList daemonCommand(const QString &capabilities) const;
    bool waitForNotificationName() const;
    bool waitForName(const QString &name) const;

    QTemporaryDir m_directory;
    QString m_address;
    std::unique_ptr<QProcess> m_busDaemon;
    std::unique_ptr<QProcess> m_notificationDaemon;
    std::unique_ptr<QProcess> m_logind;
    std::unique_ptr<QDBusConnection> m_control;
};
