// SPDX-License-Identifier: MIT
#pragma once

#include "SLBuildConfig.h"
#include "platform/UserNotifications.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QDBusMessage;
class QDBusServiceWatcher;

namespace platform::linux_impl {

// Notifications through org.freedesktop.Notifications on a D-Bus bus. Every
// call to the bus is asynchronous: the server may hang, or be started on
// demand, and the main thread must never wait for it.
class DBusUserNotifications final : public QObject, public UserNotifications {
    Q_OBJECT
public:
    // The application id names the desktop entry and the installed icon.
    explicit DBusUserNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
        QString applicationName = QStringLiteral("Skylamp"),
        QString applicationId = QStringLiteral(SKYLAMP_APPLICATION_ID));
    ~DBusUserNotifications() override;

    // False once the bus has said that nobody owns the name and nothing can be
    // started for it, and always without a bus; true while that is still unknown.
    bool isAvailable() const override;
    // Waits, without blocking, for the availability and the server's capabilities
    // to be known, and for the server's answer to the notification before; a later
    // delivery replaces one still waiting. The action goes to servers with the
    // "actions" capability only.
    void deliverNotification(const QString &title, const QString &informativeText,
        const std::optional<UserNotificationAction> &action = std::nullopt) override;

    // Whether both questions about the server have been answered.
    bool availabilityKnown() const { return m_presenceQuestions == 0; }

private slots:
    void notificationClosed(uint id, uint reason, const QDBusMessage &signal);
    void actionInvoked(uint id, const QString &actionKey, const QDBusMessage &signal);

private:
    struct Notification {
        QString title;
        QString body;
        std::optional<UserNotificationAction> action;
    };
    struct Capabilities {
        bool bodyMarkup = false;
        bool actions = false;
    };
    // The notification on screen, as far as is known: the server's id for it, and
    // what a click on it does.
    struct Shown {
        uint id = 0;
        std::optional<UserNotificationAction> action;
    };
    // A signal of the server about a notification whose id is not known yet: an
    // ActionInvoked with its key, or a NotificationClosed without one.
    struct HeldSignal {
        uint id = 0;
        std::optional<QString> actionKey;
    };

    void askPresence();
    void serviceOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);
    void askCapabilities();
    void deliverWaitingNotification();
    void notifyAnswered(const QDBusMessage &answer, uint replaced,
        const std::optional<UserNotificationAction> &action, quint64 generation);
    // Whether a signal comes from the server that owns the name now.
    bool isFromServer(const QDBusMessage &signal) const;
    // Keeps a signal about a notification that may be the one whose Notify is still
    // unanswered; false when it can be followed now.
    bool holdUntilAnswered(const HeldSignal &signal);
    void followClose(uint id);
    void followAction(uint id, const QString &actionKey);
    // Sends a call to the bus; `done` gets the reply or the error.
    void callBus(const QDBusMessage &message, std::function<void(const QDBusMessage &)> done);
    void callServer(const QString &method, const QList<QVariant> &arguments,
        std::function<void(const QDBusMessage &)> done = {});

    QDBusConnection m_bus;
    QString m_applicationName;
    QString m_applicationId;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;

    int m_presenceQuestions = 0;
    // The unique bus name of the server, empty while nobody owns the name.
    QString m_serverOwner;
    bool m_activatable = false;
    std::optional<Capabilities> m_capabilities;
    bool m_capabilitiesAsked = false;
    // Counts the servers seen: an answer of one that has gone since is not looked at.
    quint64 m_serverGeneration = 0;

    std::optional<Notification> m_waiting;
    // One Notify at a time: the next one replaces the notification that this one
    // shows, and needs its id for that.
    bool m_notifyPending = false;
    std::optional<Shown> m_shown;
    // A server may announce a close or a click before it answers the Notify that gave
    // the notification its id: those signals wait here for the answer, the newest few.
    QList<HeldSignal> m_held;
};

} // namespace platform::linux_impl
