// SPDX-License-Identifier: MIT
#include "platform/linux/StatusNotifierHostWatcher.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QXmlStreamReader>

namespace platform::linux_impl {
namespace {

// Finds out whether a StatusNotifier host is registered on the given bus and keeps the answer
// current. Each query runs two asynchronous calls in turn: readIntrospection checks that the
// watcher declares the host property, then readHostRegistered reads its value. Changes of the
// watcher's owner and its host signals start a new query, and m_generation makes replies to older
// ones count for nothing. Results reach listeners through setState, which emits stateChanged.
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kHostRegistered = QStringLiteral("IsStatusNotifierHostRegistered");
// Long enough for a busy session, short enough that a hung watcher does not keep
// an XEmbed tray waiting.
constexpr int kCallTimeoutMs = 5000;

// Qt 6.4 reads the property through an introspected QDBusInterface, so a watcher
// that does not list it in its introspection data counts as no host for Qt.
bool introspectionListsHostProperty(const QString &xml)
{
    QXmlStreamReader reader(xml);
    // Depth of the open watcher interface element, or 0 outside it. With the root node at depth 1
    // and the interface at 2, its closing tag is met at depth 2 and resets this, so a property of
    // the same name in another interface does not match.
    int interfaceDepth = 0;
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            // The access test takes both "read" and "readwrite". Malformed XML ends the loop, and
            // without an earlier match the answer is false.
            if (reader.name() == QLatin1String("interface")
                && reader.attributes().value(QLatin1String("name")) == kWatcherInterface)
                interfaceDepth = depth;
            else if (interfaceDepth && reader.name() == QLatin1String("property")
                && reader.attributes().value(QLatin1String("name")) == kHostRegistered)
                return reader.attributes().value(QLatin1String("type")) == QLatin1String("b")
                    && reader.attributes().value(QLatin1String("access")).contains(QLatin1String("read"));
            break;
        case QXmlStreamReader::EndElement:
            if (depth == interfaceDepth)
                interfaceDepth = 0;
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace

// Without a connected bus nothing is watched or asked, and the state keeps its initial value.
StatusNotifierHostWatcher::StatusNotifierHostWatcher(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_bus(bus)
{
    if (!m_bus.isConnected())
        return;
    // An owner change covers a watcher that starts, quits or is replaced by another process.
    m_serviceWatcher
        = new QDBusServiceWatcher(kWatcherService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(
        m_serviceWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &StatusNotifierHostWatcher::query);
    // A watcher that runs without a host announces the host when it arrives.
    m_bus.connect(kWatcherService, kWatcherPath, kWatcherInterface,
        QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(query()));
    // Another host may still be registered when one leaves, so the watcher is asked again instead
    // of the state being set to Absent.
    m_bus.connect(kWatcherService, kWatcherPath, kWatcherInterface,
        QStringLiteral("StatusNotifierHostUnregistered"), this, SLOT(query()));
    query();
}

void StatusNotifierHostWatcher::query()
{
    // If a host registers while query 1 is in flight, query 2 raises the counter, and the late
    // reply of query 1 finds 1 != 2 and is ignored.
    const quint64 generation = ++m_generation;
    // Listeners see Unknown between two answers, even when the new answer equals the old one.
    setState(State::Unknown);
    const QDBusMessage introspect = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    auto *call = new QDBusPendingCallWatcher(m_bus.asyncCall(introspect, kCallTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
        [this, generation](QDBusPendingCallWatcher *finished) { readIntrospection(finished, generation); });
}

void StatusNotifierHostWatcher::readIntrospection(QDBusPendingCallWatcher *call, quint64 generation)
{
    // Done before the generation check so that outdated calls are freed too, and deferred because
    // the call object is still emitting its finished signal.
    call->deleteLater();
    if (generation != m_generation)
        return;
    const QDBusPendingReply<QString> reply = *call;
    // An error here includes a missing service and a timeout. Each of the two calls has its own
    // limit of 5 s, so a slow watcher can hold the state at Unknown for nearly 10 s.
    if (reply.isError() || !introspectionListsHostProperty(reply.value())) {
        setState(State::Absent);
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kWatcherInterface << kHostRegistered;
    auto *next = new QDBusPendingCallWatcher(m_bus.asyncCall(get, kCallTimeoutMs), this);
    connect(next, &QDBusPendingCallWatcher::finished, this,
        [this, generation](QDBusPendingCallWatcher *finished) { readHostRegistered(finished, generation); });
}

void StatusNotifierHostWatcher::readHostRegistered(QDBusPendingCallWatcher *call, quint64 generation)
{
    call->deleteLater();
    if (generation != m_generation)
        return;
    const QDBusPendingReply<QDBusVariant> reply = *call;
    // The reply is read only when it is no error; a failed call counts as no host.
    const bool registered = !reply.isError() && reply.value().variant().toBool();
    setState(registered ? State::Present : State::Absent);
}

// The new state is stored before the signal, so a slot that reads it sees the new value; setting
// the same state again emits nothing.
void StatusNotifierHostWatcher::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

} // namespace platform::linux_impl
