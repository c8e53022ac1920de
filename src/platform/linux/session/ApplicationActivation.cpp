// SPDX-License-Identifier: MIT
#include "platform/linux/session/ApplicationActivation.h"

#include "platform/Logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace platform::linux_impl {
namespace {

const QString kInterface = QStringLiteral("org.freedesktop.Application");
// The running instance answers from its event loop, which a loaded machine may hold up.
constexpr int kActivateTimeoutMs = 5000;
// RequestName's flag DBUS_NAME_FLAG_DO_NOT_QUEUE, and its answer for a name now ours.
constexpr uint kDoNotQueue = 4;
constexpr uint kPrimaryOwner = 1;

} // namespace

ApplicationActivation::ApplicationActivation(
    std::function<void()> activated, const QDBusConnection &bus, QString applicationId)
    : m_activated(std::move(activated)), m_bus(bus), m_path(objectPath(applicationId))
{
    if (!m_bus.isConnected())
        return;
    // The object is there before the name, so that a call which finds the name finds it too.
    if (!m_bus.registerObject(m_path, this, QDBusConnection::ExportScriptableInvokables)) {
        qCWarning(lcSession) << "Cannot export" << m_path << "on the session bus";
        return;
    }
    // Asked without waiting: the bus answers after the icon is out.
    QDBusMessage request = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("RequestName"));
    request << applicationId << kDoNotQueue;
    auto *call = new QDBusPendingCallWatcher(m_bus.asyncCall(request), this);
    connect(
        call, &QDBusPendingCallWatcher::finished, this, [applicationId](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            const QDBusPendingReply<uint> reply = *finished;
            if (reply.isError() || reply.value() != kPrimaryOwner)
                qCDebug(lcSession, "The name %s is not ours: a second start will not reach this instance",
                    qPrintable(applicationId));
        });
}

ApplicationActivation::~ApplicationActivation()
{
    if (m_bus.isConnected())
        m_bus.unregisterObject(m_path);
}

bool ApplicationActivation::activateRunningInstance(const QDBusConnection &bus, const QString &applicationId)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage activate = QDBusMessage::createMethodCall(
        applicationId, objectPath(applicationId), kInterface, QStringLiteral("Activate"));
    activate << QVariantMap();
    // Only a running instance counts: the bus must not start one.
    activate.setAutoStartService(false);
    // A second start has nothing else to do: it waits, so that the call is out before it exits.
    const QDBusMessage reply = bus.call(activate, QDBus::Block, kActivateTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCDebug(lcSession, "The running instance did not answer: %s", qPrintable(reply.errorName()));
        return false;
    }
    return true;
}

QString ApplicationActivation::objectPath(const QString &applicationId)
{
    QString path = QLatin1Char('/') + applicationId;
    path.replace(QLatin1Char('.'), QLatin1Char('/')).replace(QLatin1Char('-'), QLatin1Char('_'));
    return path;
}

void ApplicationActivation::Activate(const QVariantMap &platformData)
{
    Q_UNUSED(platformData)
    qCDebug(lcSession, "Another start found this instance running");
    if (m_activated)
        m_activated();
}

} // namespace platform::linux_impl
