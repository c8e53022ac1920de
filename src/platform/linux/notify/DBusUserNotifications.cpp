// SPDX-License-Identifier: MIT
#include "platform/linux/notify/DBusUserNotifications.h"

#include "platform/Logging.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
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

// Runs `done` with the finished call on the thread of `context`, unless it is gone by then.
template<typename Done>
void whenFinished(const QDBusPendingCall &call, QObject *context, Done done)
{
    auto *watcher = new QDBusPendingCallWatcher(call, context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
        [watcher, done = std::move(done)](QDBusPendingCallWatcher *) {
            done(*watcher);
            watcher->deleteLater();
        });
}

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
    QDBusConnection bus, QString applicationName, QString desktopEntry)
    : m_bus(std::move(bus)),
      m_applicationName(std::move(applicationName)),
      m_desktopEntry(std::move(desktopEntry))
{
    if (!m_bus.isConnected())
        return;
    m_watcher
        = std::make_unique<QDBusServiceWatcher>(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
        &DBusUserNotifications::serviceOwnerChanged);
    // No sender in the match: naming the service would make QtDBus look its
    // owner up with a blocking call. The ids are ours to tell apart anyway.
    m_bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
        SLOT(notificationClosed(uint, uint)));
    askPresence();
}

DBusUserNotifications::~DBusUserNotifications() = default;

void DBusUserNotifications::askPresence()
{
    m_presenceQuestions = 2;
    auto ask = [this](const QString &method, const QList<QVariant> &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusInterface, method);
        message.setArguments(arguments);
        return m_bus.asyncCall(message);
    };
    whenFinished(
        ask(QStringLiteral("NameHasOwner"), {kService}), this, [this](QDBusPendingCallWatcher &call) {
            const QDBusPendingReply<bool> reply = call;
            // The bus keeps its messages in order: an owner change signalled before
            // this answer is older than it, one signalled later newer.
            if (!reply.isError())
                m_hasOwner = reply.value();
            --m_presenceQuestions;
            deliverWaitingNotification();
        });
    whenFinished(
        ask(QStringLiteral("ListActivatableNames"), {}), this, [this](QDBusPendingCallWatcher &call) {
            const QDBusPendingReply<QStringList> reply = call;
            m_activatable = !reply.isError() && reply.value().contains(kService);
            --m_presenceQuestions;
            deliverWaitingNotification();
        });
}

void DBusUserNotifications::serviceOwnerChanged(
    const QString &name, const QString &oldOwner, const QString &newOwner)
{
    if (name != kService)
        return;
    m_hasOwner = !newOwner.isEmpty();
    // A server that left took its notifications along; one that replaced it may
    // speak differently.
    if (!oldOwner.isEmpty()) {
        m_shownIds.clear();
        m_closeUpTo = m_notifySerial;
        m_bodyMarkup.reset();
        m_capabilitiesAsked = false;
    }
    deliverWaitingNotification();
}

bool DBusUserNotifications::isAvailable() const
{
    if (!m_bus.isConnected())
        return false;
    return !availabilityKnown() || m_hasOwner || m_activatable;
}

void DBusUserNotifications::removeAllDeliveredNotifications()
{
    m_waiting.reset();
    const QList<uint> ids = std::exchange(m_shownIds, {});
    for (const uint id : ids)
        closeNotification(id);
    m_closeUpTo = m_notifySerial;
}

void DBusUserNotifications::deliverNotification(const QString &title, const QString &informativeText)
{
    if (!m_bus.isConnected())
        return;
    m_waiting = Notification {title, informativeText};
    deliverWaitingNotification();
}

void DBusUserNotifications::askCapabilities()
{
    m_capabilitiesAsked = true;
    whenFinished(
        callServer(QStringLiteral("GetCapabilities"), {}), this, [this](QDBusPendingCallWatcher &call) {
            const QDBusPendingReply<QStringList> reply = call;
            if (!m_capabilitiesAsked)
                return; // the server changed meanwhile; a new question is on its way
            m_bodyMarkup = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
            deliverWaitingNotification();
        });
}

void DBusUserNotifications::deliverWaitingNotification()
{
    if (!m_waiting || !availabilityKnown())
        return;
    if (!m_hasOwner && !m_activatable) {
        qCDebug(lcNotify, "No notification server on the session bus: the notification is dropped");
        m_waiting.reset();
        return;
    }
    // Asking for the capabilities also starts an activatable server.
    if (!m_bodyMarkup) {
        if (!m_capabilitiesAsked)
            askCapabilities();
        return;
    }
    const Notification notification = *std::exchange(m_waiting, std::nullopt);
    const QVariantMap hints {{QStringLiteral("desktop-entry"), m_desktopEntry}};
    const QDBusPendingCall call = callServer(QStringLiteral("Notify"),
        {m_applicationName, uint(0), QString(), notification.title,
            *m_bodyMarkup ? escapedBody(notification.body) : notification.body, QStringList(), hints,
            int(-1)});
    const quint64 serial = ++m_notifySerial;
    whenFinished(call, this, [this, serial](QDBusPendingCallWatcher &answered) {
        const QDBusPendingReply<uint> reply = answered;
        if (!reply.isError()) {
            if (serial <= m_closeUpTo)
                closeNotification(reply.value());
            else
                m_shownIds.append(reply.value());
        } else {
            qCWarning(lcNotify) << "The notification server refused the notification:" << reply.error().name()
                                << reply.error().message();
        }
    });
}

void DBusUserNotifications::closeNotification(uint id)
{
    callServer(QStringLiteral("CloseNotification"), {id});
}

void DBusUserNotifications::notificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason)
    m_shownIds.removeAll(id);
}

QDBusPendingCall DBusUserNotifications::callServer(
    const QString &method, const QList<QVariant> &arguments) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(arguments);
    return m_bus.asyncCall(message);
}

} // namespace platform::linux_impl
