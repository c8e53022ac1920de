// SPDX-License-Identifier: MIT
#include "platform/linux/tray/sni/StatusNotifierHostWatcher.h"

#include "platform/linux/tray/sni/DBusTrayTypes.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace platform::linux_impl {
namespace {

// Long enough for a busy session, short enough that a hung watcher does not keep
// an XEmbed tray waiting.
constexpr int kCallTimeoutMs = 5000;

} // namespace

StatusNotifierHostWatcher::StatusNotifierHostWatcher(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_bus(bus)
{
    if (!m_bus.isConnected())
        return;
    m_serviceWatcher
        = new QDBusServiceWatcher(kWatcherService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(
        m_serviceWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &StatusNotifierHostWatcher::query);
    // A watcher that runs without a host announces the host when it arrives. No sender in
    // the match: naming the service would make QtDBus look its owner up with a blocking
    // call before the icon is out, and each signal only leads to asking the watcher.
    m_bus.connect(QString(), kWatcherPath, kWatcherInterface, QStringLiteral("StatusNotifierHostRegistered"),
        this, SLOT(query()));
    m_bus.connect(QString(), kWatcherPath, kWatcherInterface,
        QStringLiteral("StatusNotifierHostUnregistered"), this, SLOT(query()));
    query();
}

void StatusNotifierHostWatcher::query()
{
    const quint64 generation = ++m_generation;
    setState(State::Unknown);
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kWatcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    auto *call = new QDBusPendingCallWatcher(m_bus.asyncCall(get, kCallTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
        [this, generation](QDBusPendingCallWatcher *finished) { readHostRegistered(finished, generation); });
}

void StatusNotifierHostWatcher::readHostRegistered(QDBusPendingCallWatcher *call, quint64 generation)
{
    call->deleteLater();
    if (generation != m_generation)
        return;
    const QDBusPendingReply<QDBusVariant> reply = *call;
    if (!reply.isError()) {
        setState(reply.value().variant().toBool() ? State::WatcherWithHost : State::WatcherWithoutHost);
        return;
    }
    // A watcher that cannot say whether it has a host is still a watcher.
    const QDBusError::ErrorType error = reply.error().type();
    const bool gone = error == QDBusError::ServiceUnknown;
    setState(gone ? State::NoWatcher : State::WatcherWithoutHost);
}

void StatusNotifierHostWatcher::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

} // namespace platform::linux_impl
