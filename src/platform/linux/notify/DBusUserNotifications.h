// SPDX-License-Identifier: MIT
#pragma once

#include "SLBuildConfig.h"
#include "platform/UserNotifications.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>

#include <memory>
#include <optional>

class QDBusPendingCall;
class QDBusServiceWatcher;

namespace platform::linux_impl {

// Notifications through org.freedesktop.Notifications on a D-Bus bus. Every
// call to the bus is asynchronous: the server may hang, or be started on
// demand, and the main thread must never wait for it.
class DBusUserNotifications final : public QObject, public UserNotifications {
    Q_OBJECT
public:
    explicit DBusUserNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
        QString applicationName = QStringLiteral("Skylamp"),
        QString desktopEntry = QStringLiteral(SKYLAMP_APPLICATION_ID));
    ~DBusUserNotifications() override;

    // False once the bus has said that nobody owns the name and nothing can be
    // started for it, and always without a bus; true while that is still unknown.
    bool isAvailable() const override;
    void removeAllDeliveredNotifications() override;
    // Waits, without blocking, for the availability and the server's
    // capabilities to be known; a later delivery replaces one still waiting.
    void deliverNotification(const QString &title, const QString &informativeText) override;

    // Whether both questions about the server have been answered.
    bool availabilityKnown() const { return m_presenceQuestions == 0; }

private slots:
    void notificationClosed(uint id, uint reason);

private:
    struct Notification {
        QString title;
        QString body;
    };

    void askPresence();
    void serviceOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);
    void askCapabilities();
    void deliverWaitingNotification();
    void closeNotification(uint id);
    QDBusPendingCall callServer(const QString &method, const QList<QVariant> &arguments) const;

    QDBusConnection m_bus;
    QString m_applicationName;
    QString m_desktopEntry;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;

    int m_presenceQuestions = 0;
    bool m_hasOwner = false;
    bool m_activatable = false;
    std::optional<bool> m_bodyMarkup;
    bool m_capabilitiesAsked = false;

    std::optional<Notification> m_waiting;
    // Ids of our notifications that the server may still show.
    QList<uint> m_shownIds;
    // Notify calls are numbered; those up to m_closeUpTo were withdrawn before
    // their id came back, and are closed as soon as it does.
    quint64 m_notifySerial = 0;
    quint64 m_closeUpTo = 0;
};

} // namespace platform::linux_impl
