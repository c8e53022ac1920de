// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace platform::linux_impl {

// Follows the StatusNotifierWatcher of the session bus: whether there is one,
// and whether a host has registered with it.
class StatusNotifierHostWatcher final : public QObject {
    Q_OBJECT
public:
    enum class State {
        Unknown, // a question to the watcher is under way
        NoWatcher,
        WatcherWithoutHost,
        WatcherWithHost,
    };

    explicit StatusNotifierHostWatcher(const QDBusConnection &bus, QObject *parent = nullptr);

    State state() const { return m_state; }

signals:
    void stateChanged();

private slots:
    void query();

private:
    void readHostRegistered(QDBusPendingCallWatcher *call, quint64 generation);
    void setState(State state);

    QDBusConnection m_bus;
    QDBusServiceWatcher *m_serviceWatcher = nullptr;
    State m_state = State::NoWatcher;
    // Answers to an older question are dropped.
    quint64 m_generation = 0;
};

} // namespace platform::linux_impl
