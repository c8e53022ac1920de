// SPDX-License-Identifier: MIT
#include "platform/linux/TrayHostWatcher.h"

#include "platform/linux/StatusNotifierHostWatcher.h"
#include "platform/linux/XEmbedTrayWatcher.h"

#include <QDBusConnection>

namespace platform::linux_impl {

// Runs a StatusNotifierItem watcher and an XEmbed watcher side by side until one protocol can be
// named. Signals from both, and one queued call from start, lead to decide, which reads their
// current state and either waits on or settles the matter once.
TrayHostWatcher::TrayHostWatcher(QObject *parent) : QObject(parent) { }

TrayHostWatcher::~TrayHostWatcher() = default;

void TrayHostWatcher::start()
{
    if (m_statusNotifier || m_found)
        return;
    m_statusNotifier = new StatusNotifierHostWatcher(QDBusConnection::sessionBus(), this);
    m_xembed = new XEmbedTrayWatcher(this);
    connect(m_statusNotifier, &StatusNotifierHostWatcher::stateChanged, this, &TrayHostWatcher::decide);
    connect(m_xembed, &XEmbedTrayWatcher::trayAppeared, this, &TrayHostWatcher::decide);
    // Queued, so a host that is already there is still announced from the event loop, not inside
    // start.
    QMetaObject::invokeMethod(this, &TrayHostWatcher::decide, Qt::QueuedConnection);
}

void TrayHostWatcher::decide()
{
    if (m_found || !m_statusNotifier)
        return;
    // Qt 6.4 prefers StatusNotifierItem whenever a host is registered, so an XEmbed
    // tray counts only once the bus has said that there is none.
    const auto state = m_statusNotifier->state();
    Protocol protocol;
    if (state == StatusNotifierHostWatcher::State::Present)
        protocol = Protocol::StatusNotifierItem;
    else if (state == StatusNotifierHostWatcher::State::Absent && m_xembed->isTrayPresent())
        protocol = Protocol::XEmbed;
    else
        return;
    m_found = true;
    // Deferred deletion, because decide may be running inside a signal of either watcher; the null
    // pointer turns later calls away.
    m_statusNotifier->deleteLater();
    m_statusNotifier = nullptr;
    m_xembed->deleteLater();
    m_xembed = nullptr;
    emit hostFound(protocol);
}

} // namespace platform::linux_impl
