// SPDX-License-Identifier: MIT
#include "platform/linux/notify/DBusUserNotifications.h"

#include "platform/Logging.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QStringList>
#include <QVariantMap>

namespace platform::linux_impl {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kBusInterface = QStringLiteral("org.freedesktop.DBus");
// A click on the notification itself; servers draw no button for it.
const QString kDefaultAction = QStringLiteral("default");
// The action's button.
const QString kButtonAction = QStringLiteral("open");

// The most signals kept for a notification whose id is not known yet. The server sends
// its signals to every client, so those about other programs' notifications come too.
constexpr qsizetype kHeldSignalsMax = 8;

// Hands the answer to one call on, as a reply or an error message, then goes.
//
// Qt 6.4's QDBusPendingCallWatcher can hand an answer on behind signals that came after it:
// when the answer came in before the watcher was made, the watcher's finished() goes
// through two queued events, and a NotificationClosed queued between them is seen first.
// The receiver of QDBusConnection::callWithCallback gets its event when the answer comes
// in, in the order in which the bus sent the answer and the signals.
class BusAnswer final : public QObject {
    Q_OBJECT
public:
    BusAnswer(std::function<void(const QDBusMessage &)> done, QObject *parent)
        : QObject(parent), m_done(std::move(done))
    {
    }

public slots:
    void replied(const QDBusMessage &reply) { finish(reply); }
    void failed(const QDBusError &error) { finish(QDBusMessage::createError(error)); }

private:
    void finish(const QDBusMessage &answer)
    {
        // Once only: the callback may delete the parent.
        const std::function<void(const QDBusMessage &)> done = std::exchange(m_done, {});
        deleteLater();
        if (done)
            done(answer);
    }

    std::function<void(const QDBusMessage &)> m_done;
};

// The body of a server with body-markup is markup: the three characters the
// Desktop Notifications protocol names must be written as entities.
QString escapedBody(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            escaped += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            escaped += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            escaped += QLatin1String("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

DBusUserNotifications::DBusUserNotifications(
    QDBusConnection bus, QString applicationName, QString applicationId)
    : m_bus(std::move(bus)),
      m_applicationName(std::move(applicationName)),
      m_applicationId(std::move(applicationId))
{
    if (!m_bus.isConnected())
        return;
    m_watcher
        = std::make_unique<QDBusServiceWatcher>(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
        &DBusUserNotifications::serviceOwnerChanged);
    // No sender in the match: naming the service would make QtDBus look its
    // owner up with a blocking call. Each signal's sender is checked instead.
    m_bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
        SLOT(notificationClosed(uint, uint, QDBusMessage)));
    m_bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
        SLOT(actionInvoked(uint, QString, QDBusMessage)));
    askPresence();
}

DBusUserNotifications::~DBusUserNotifications() = default;

void DBusUserNotifications::askPresence()
{
    m_presenceQuestions = 2;
    auto ask = [](const QString &method, const QList<QVariant> &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusInterface, method);
        message.setArguments(arguments);
        return message;
    };
    callBus(ask(QStringLiteral("GetNameOwner"), {kService}), [this](const QDBusMessage &answer) {
        const QDBusReply<QString> reply(answer);
        // The bus keeps its messages in order: an owner change signalled before this
        // answer is older than it, one signalled later newer. An error is the bus saying
        // that nobody owns the name.
        m_serverOwner = reply.isValid() ? reply.value() : QString();
        --m_presenceQuestions;
        deliverWaitingNotification();
    });
    callBus(ask(QStringLiteral("ListActivatableNames"), {}), [this](const QDBusMessage &answer) {
        const QDBusReply<QStringList> reply(answer);
        m_activatable = reply.isValid() && reply.value().contains(kService);
        --m_presenceQuestions;
        deliverWaitingNotification();
    });
}

void DBusUserNotifications::serviceOwnerChanged(
    const QString &name, const QString &oldOwner, const QString &newOwner)
{
    if (name != kService)
        return;
    m_serverOwner = newOwner;
    // A server that left took its notifications along; one that replaced it may
    // speak differently.
    if (!oldOwner.isEmpty()) {
        ++m_serverGeneration;
        m_shown.reset();
        m_held.clear();
        m_capabilities.reset();
        m_capabilitiesAsked = false;
    }
    deliverWaitingNotification();
}

bool DBusUserNotifications::isAvailable() const
{
    if (!m_bus.isConnected())
        return false;
    return !availabilityKnown() || !m_serverOwner.isEmpty() || m_activatable;
}

void DBusUserNotifications::deliverNotification(
    const QString &title, const QString &informativeText, const std::optional<UserNotificationAction> &action)
{
    if (!m_bus.isConnected())
        return;
    m_waiting = Notification {title, informativeText, action};
    deliverWaitingNotification();
}

void DBusUserNotifications::askCapabilities()
{
    m_capabilitiesAsked = true;
    callServer(QStringLiteral("GetCapabilities"), {}, [this](const QDBusMessage &answer) {
        const QDBusReply<QStringList> reply(answer);
        if (!m_capabilitiesAsked)
            return; // the server changed meanwhile; a new question is on its way
        const QStringList capabilities = reply.isValid() ? reply.value() : QStringList();
        m_capabilities = Capabilities {capabilities.contains(QStringLiteral("body-markup")),
            capabilities.contains(QStringLiteral("actions"))};
        deliverWaitingNotification();
    });
}

void DBusUserNotifications::deliverWaitingNotification()
{
    if (!m_waiting || !availabilityKnown() || m_notifyPending)
        return;
    if (m_serverOwner.isEmpty() && !m_activatable) {
        qCDebug(lcNotify, "No notification server on the session bus: the notification is dropped");
        m_waiting.reset();
        return;
    }
    // Asking for the capabilities also starts an activatable server.
    if (!m_capabilities) {
        if (!m_capabilitiesAsked)
            askCapabilities();
        return;
    }
    const Notification notification = *std::exchange(m_waiting, std::nullopt);
    QStringList actions;
    std::optional<UserNotificationAction> action;
    if (notification.action && m_capabilities->actions) {
        action = notification.action;
        // The click needs no label. xfce4-notifyd draws a button for every action with
        // one, and would show the button twice.
        actions = QStringList {kDefaultAction, QString(), kButtonAction, action->title};
    }
    // Until the server has answered, its id still stands for the notification the user
    // sees, and a click on it for that one's action.
    const uint replaced = m_shown ? m_shown->id : 0;
    const QVariantMap hints {{QStringLiteral("desktop-entry"), m_applicationId}};
    m_notifyPending = true;
    callServer(QStringLiteral("Notify"),
        {m_applicationName, replaced, m_applicationId, notification.title,
            m_capabilities->bodyMarkup ? escapedBody(notification.body) : notification.body, actions, hints,
            int(-1)},
        [this, replaced, action, generation = m_serverGeneration](
            const QDBusMessage &answer) { notifyAnswered(answer, replaced, action, generation); });
}

void DBusUserNotifications::notifyAnswered(const QDBusMessage &answer, uint replaced,
    const std::optional<UserNotificationAction> &action, quint64 generation)
{
    m_notifyPending = false;
    const QList<HeldSignal> held = std::exchange(m_held, {});
    const QDBusReply<uint> reply(answer);
    if (!reply.isValid()) {
        qCWarning(lcNotify) << "The notification server refused the notification:" << reply.error().name()
                            << reply.error().message();
    } else if (generation == m_serverGeneration) {
        const uint id = reply.value();
        // A server may show a replacement under a new id, and leave the old one.
        if (replaced != 0 && id != replaced)
            callServer(QStringLiteral("CloseNotification"), {replaced});
        m_shown = Shown {id, action};
        // What the server said of it before it answered, in the order it said it.
        for (const HeldSignal &signal : held) {
            if (signal.id != id)
                continue;
            if (signal.actionKey)
                followAction(id, *signal.actionKey);
            else
                followClose(id);
        }
    }
    deliverWaitingNotification();
}

bool DBusUserNotifications::isFromServer(const QDBusMessage &signal) const
{
    // Anyone on the bus may send a signal that looks like the server's.
    return !m_serverOwner.isEmpty() && signal.service() == m_serverOwner;
}

bool DBusUserNotifications::holdUntilAnswered(const HeldSignal &signal)
{
    // The notification shown until the answer comes keeps its id meanwhile.
    if (!m_notifyPending || (m_shown && m_shown->id == signal.id))
        return false;
    if (m_held.size() == kHeldSignalsMax)
        m_held.removeFirst();
    m_held.append(signal);
    return true;
}

void DBusUserNotifications::notificationClosed(uint id, uint reason, const QDBusMessage &signal)
{
    Q_UNUSED(reason)
    if (isFromServer(signal) && !holdUntilAnswered(HeldSignal {id, std::nullopt}))
        followClose(id);
}

void DBusUserNotifications::actionInvoked(uint id, const QString &actionKey, const QDBusMessage &signal)
{
    if (isFromServer(signal) && !holdUntilAnswered(HeldSignal {id, actionKey}))
        followAction(id, actionKey);
}

void DBusUserNotifications::followClose(uint id)
{
    if (m_shown && m_shown->id == id)
        m_shown.reset();
}

void DBusUserNotifications::followAction(uint id, const QString &actionKey)
{
    // Only our own notification while it shows, and only for the keys it was sent with.
    if (!m_shown || m_shown->id != id || !m_shown->action)
        return;
    if (actionKey != kDefaultAction && actionKey != kButtonAction)
        return;
    qCDebug(lcNotify, "The notification's action was chosen (%s)", qPrintable(actionKey));
    // The action may deliver another notification, which changes m_shown.
    const std::function<void()> perform = m_shown->action->perform;
    if (perform)
        perform();
}

void DBusUserNotifications::callBus(
    const QDBusMessage &message, std::function<void(const QDBusMessage &)> done)
{
    auto *answer = new BusAnswer(std::move(done), this);
    if (!m_bus.callWithCallback(message, answer, SLOT(replied(QDBusMessage)), SLOT(failed(QDBusError))))
        // Not sent: the connection has closed. The error still comes later, as for a call sent.
        QMetaObject::invokeMethod(
            answer,
            [answer] {
                answer->failed(
                    QDBusError(QDBusError::Disconnected, QStringLiteral("Not connected to the bus")));
            },
            Qt::QueuedConnection);
}

void DBusUserNotifications::callServer(
    const QString &method, const QList<QVariant> &arguments, std::function<void(const QDBusMessage &)> done)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(arguments);
    callBus(message, std::move(done));
}

} // namespace platform::linux_impl

#include "DBusUserNotifications.moc"
