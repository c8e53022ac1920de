// SPDX-License-Identifier: MIT
#include "support/PrivateSessionBus.h"

#include "support/BusConfig.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QUuid>

namespace {

// Runs a D-Bus daemon of the test's own in a temporary directory, with mock services on it that
// are started as child processes. The constructor starts the bus and opens m_control, the
// connection through which the other methods watch names and drive the mocks. isRunning() tells
// whether that worked and should be checked before anything else. Each start method waits until
// its service owns its name, so a test can call it right away. The notification server's process
// is held in one member, whether it is the mock or the silent one.
const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kLogind = QStringLiteral("org.freedesktop.login1");
// Debian's own interpreter: another python3 earlier on PATH may lack dbusmock.
const QString kPython = QStringLiteral("/usr/bin/python3");

// Asks the process to end, kills it after five seconds without success, and clears the pointer.
// Stopping twice, or stopping what never started, does nothing.
void stop(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    process.reset();
}

// QtDBus hands over containers inside a variant as an unread QDBusArgument. This turns a map, such
// as a notification's hints, into a QVariantMap and an array, such as its actions, into a
// QStringList, so that tests can compare them. Anything else is returned as it came.
QVariant plain(const QVariant &value)
{
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return value;
    const QDBusArgument argument = value.value<QDBusArgument>();
    switch (argument.currentType()) {
    case QDBusArgument::MapType:
        return qdbus_cast<QVariantMap>(argument);
    case QDBusArgument::ArrayType:
        return qdbus_cast<QStringList>(argument);
    default:
        return value;
    }
}

} // namespace

// Each early return leaves m_control null, which is how isRunning() learns of the failure.
PrivateSessionBus::PrivateSessionBus()
{
    const QString socket = m_directory.filePath(QStringLiteral("bus"));
    const QString services = m_directory.filePath(QStringLiteral("services"));
    // Has to exist before the daemon starts, since the configuration names it as the place for
    // service files.
    QDir().mkpath(services);
    QFile config(m_directory.filePath(QStringLiteral("session.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return;
    // The same bus as the tray tests': Skylamp may run in a user namespace, whose
    // credentials the bus cannot match (ANONYMOUS), as another user of the test's.
    config.write(privateBusConfig(socket, false, services).toUtf8());
    config.close();

    m_address = QStringLiteral("unix:path=") + socket;
    m_busDaemon = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Services the bus starts find their way back to it.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    m_busDaemon->setProcessEnvironment(environment);
    // The bus daemon chats on standard error about fd limits and activations.
    m_busDaemon->setStandardErrorFile(QProcess::nullDevice());
    m_busDaemon->start(QStringLiteral("dbus-daemon"),
        {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
            QStringLiteral("--print-address=1")});
    // The daemon prints its address on standard output once it listens, so the first output is the
    // sign that clients can connect. The text itself is not needed: the address follows from the
    // socket's path.
    if (!m_busDaemon->waitForStarted(5000) || !m_busDaemon->waitForReadyRead(10000)) {
        stop(m_busDaemon);
        return;
    }
    // Qt keeps connections by name for the whole process and returns the existing one for a name
    // in use. The UUID gives each bus object a control connection of its own.
    m_control = std::make_unique<QDBusConnection>(
        connect(QStringLiteral("skylamp-test-control-") + QUuid::createUuid().toString(QUuid::Id128)));
}

// Services end before the bus they are connected to, and the control connection is closed in
// between.
PrivateSessionBus::~PrivateSessionBus()
{
    stop(m_notificationDaemon);
    stop(m_logind);
    if (m_control) {
        // Copied first, because the name is still needed after the object is gone. Qt closes the
        // connection only when no QDBusConnection refers to it any more.
        const QString name = m_control->name();
        m_control.reset();
        QDBusConnection::disconnectFromBus(name);
    }
    stop(m_busDaemon);
}

bool PrivateSessionBus::isRunning() const
{
    return m_busDaemon && m_busDaemon->state() == QProcess::Running && m_control && m_control->isConnected();
}

// Opens a further connection to this bus. Qt keeps it under `name` until
// QDBusConnection::disconnectFromBus(name), so each client needs a different name.
QDBusConnection PrivateSessionBus::connect(const QString &name) const
{
    return QDBusConnection::connectToBus(m_address, name);
}

QStringList PrivateSessionBus::daemonCommand(const QString &capabilities) const
{
    QStringList command {kPython, QStringLiteral("-m"), QStringLiteral("dbusmock"),
        QStringLiteral("--template"), QStringLiteral("notification_daemon")};
    // The template takes its parameters as JSON: "body actions" becomes {"capabilities": "body
    // actions"}. The text goes in unescaped, so it must hold no quote or backslash.
    if (!capabilities.isEmpty())
        command << QStringLiteral("--parameters")
                << QStringLiteral("{\"capabilities\": \"%1\"}").arg(capabilities);
    return command;
}

bool PrivateSessionBus::waitForNotificationName() const
{
    return waitForName(kNotifications);
}

// Asks the bus every 20 ms, for 20 seconds at most. It uses m_control unchecked, so the bus must
// be running.
bool PrivateSessionBus::waitForName(const QString &name) const
{
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (m_control->interface()->isServiceRegistered(name))
            return true;
        QThread::msleep(20);
    }
    return false;
}

// Starts the logind mock on this bus. After a failure the process object stays in m_logind until
// the destructor stops it.
bool PrivateSessionBus::startLogind()
{
    if (!isRunning())
        return false;
    m_logind = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The template serves the system bus, whatever that address names.
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
    m_logind->setProcessEnvironment(environment);
    m_logind->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_logind->setStandardOutputFile(QProcess::nullDevice());
    m_logind->start(kPython,
        {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
            QStringLiteral("logind")});
    return m_logind->waitForStarted(5000) && waitForName(kLogind);
}

// Has the logind mock send PrepareForSleep, with true before a sleep and false after waking, as
// logind does. Needs a successful startLogind(). The result says that the mock took the request,
// not that a listener has handled the signal.
bool PrivateSessionBus::emitPrepareForSleep(bool start)
{
    const QDBusMessage reply
        = m_control->call(QDBusMessage::createMethodCall(kLogind, QStringLiteral("/org/freedesktop/login1"),
                              QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"))
            << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PrepareForSleep")
            << QStringLiteral("b") << QVariant::fromValue(QVariantList {start}));
    return reply.type() == QDBusMessage::ReplyMessage;
}

// Starts the notification mock and returns once it owns its name. `capabilities` is passed on to
// daemonCommand().
bool PrivateSessionBus::startNotificationDaemon(const QString &capabilities)
{
    if (!isRunning())
        return false;
    const QStringList command = daemonCommand(capabilities);
    m_notificationDaemon = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    m_notificationDaemon->setProcessEnvironment(environment);
    m_notificationDaemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_notificationDaemon->setStandardOutputFile(QProcess::nullDevice());
    // The first word is the program, the rest are its arguments.
    m_notificationDaemon->start(command.first(), command.mid(1));
    return m_notificationDaemon->waitForStarted(5000) && waitForNotificationName();
}

// Returns only when the bus has given up the name as well, or after ten seconds. The bus may
// notice the lost connection a little after the process ends, and a start right afterwards would
// otherwise mistake the old owner for the new one.
void PrivateSessionBus::stopNotificationDaemon()
{
    stop(m_notificationDaemon);
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && m_control->interface()->isServiceRegistered(kNotifications))
        QThread::msleep(20);
}

// Writes a service file instead of starting anything: the bus itself launches the mock when a
// client first calls the name.
void PrivateSessionBus::installActivatableNotificationDaemon(const QString &capabilities)
{
    QFile service(m_directory.filePath(QStringLiteral("services/org.freedesktop.Notifications.service")));
    if (!service.open(QIODevice::WriteOnly))
        return;
    QStringList command = daemonCommand(capabilities);
    // The bus splits the Exec line into words much as a shell does. The JSON parameter holds
    // spaces and double quotes, so it goes in single quotes to stay one argument.
    for (QString &word : command) {
        if (word.contains(QLatin1Char(' ')) || word.contains(QLatin1Char('"')))
            word = QLatin1Char('\'') + word + QLatin1Char('\'');
    }
    service.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n")
                      .arg(kNotifications, command.join(' '))
                      .toUtf8());
    // The file has to be complete on disk before the bus is told to read the directory.
    service.close();
    // The bus reads its service directories again on request.
    m_control->call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("ReloadConfig")));
}

// Starts a process that owns the notification name but leaves every call waiting, for tests of a
// server that hangs. It sits in the same member as the mock, so stopNotificationDaemon() ends it
// too, and otherwise it exits by itself after 600 seconds. The methods below that talk to the mock
// get no useful reply from it.
bool PrivateSessionBus::startSilentNotificationServer()
{
    if (!isRunning())
        return false;
    m_notificationDaemon = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    m_notificationDaemon->setProcessEnvironment(environment);
    m_notificationDaemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Without a main loop the process never reads its messages, so no call is answered.
    m_notificationDaemon->start(kPython,
        {QStringLiteral("-c"),
            QStringLiteral("import dbus, time\n"
                           "bus = dbus.SessionBus()\n"
                           "bus.request_name('%1')\n"
                           "time.sleep(600)\n")
                .arg(kNotifications)});
    return m_notificationDaemon->waitForStarted(5000) && waitForNotificationName();
}

// Makes the mock send a signal as the server. `signature` covers all arguments in one string:
// NotificationClosed takes "uu", with the id and the reason as two unsigned values in `arguments`.
bool PrivateSessionBus::emitNotificationSignal(
    const QString &name, const QString &signature, const QVariantList &arguments)
{
    if (!m_control)
        return false;
    const QDBusMessage reply = m_control->call(
        QDBusMessage::createMethodCall(kNotifications, QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"))
        << QString() << name << signature << QVariant::fromValue(arguments));
    // An error or a timeout comes back as another message type, so it gives false.
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool PrivateSessionBus::closeNotification(uint id)
{
    if (!m_control)
        return false;
    // The mock's method takes a signed id.
    const QDBusMessage reply = m_control->call(
        QDBusMessage::createMethodCall(kNotifications, QStringLiteral("/org/freedesktop/Notifications"),
            kNotifications, QStringLiteral("CloseNotification"))
        << int(id));
    return reply.type() == QDBusMessage::ReplyMessage;
}

// Gives the mock a new body for one of its methods. `code` is Python, which the mock runs at each
// call, and the signatures are D-Bus ones: Notify takes "susssasa{sv}i" and returns "u".
bool PrivateSessionBus::redefineNotificationMethod(
    const QString &name, const QString &inSignature, const QString &outSignature, const QString &code)
{
    if (!m_control)
        return false;
    const QDBusMessage reply = m_control->call(
        QDBusMessage::createMethodCall(kNotifications, QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddMethod"))
        << kNotifications << name << inSignature << outSignature << code);
    return reply.type() == QDBusMessage::ReplyMessage;
}

// Fetches the mock's log of the calls it received and unpacks it by hand, since the entries are
// nested structures. An empty list can also mean that there is no server or that the request
// failed.
QList<PrivateSessionBus::Call> PrivateSessionBus::notificationCalls() const
{
    QList<Call> calls;
    // Without an owner the request would make the bus launch an activatable server, so merely
    // looking at the log would change what the test observes.
    if (!m_control || !m_control->interface()->isServiceRegistered(kNotifications))
        return calls;
    const QDBusMessage reply = m_control->call(
        QDBusMessage::createMethodCall(kNotifications, QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetCalls")));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return calls;
    // The log is an array of (time, method, arguments), with the arguments as an array of
    // variants. Every begin call needs its matching end call, or the reading position is wrong for
    // the next entry.
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        Call call;
        quint64 timestamp = 0;
        list.beginStructure();
        // The time is read only to move on to the method's name.
        list >> timestamp >> call.method;
        list.beginArray();
        while (!list.atEnd()) {
            QDBusVariant argument;
            list >> argument;
            // Unwrapped so that callers get ordinary maps and string lists instead of arguments
            // still to be read.
            call.arguments.append(plain(argument.variant()));
        }
        list.endArray();
        list.endStructure();
        calls.append(call);
    }
    list.endArray();
    return calls;
}

// Keeps the calls of one method, in the order of the log. Each use asks the mock again, so two
// results may differ while a client is active.
QList<PrivateSessionBus::Call> PrivateSessionBus::notificationCalls(const QString &method) const
{
    QList<Call> matching;
    for (const Call &call : notificationCalls()) {
        if (call.method == method)
            matching.append(call);
    }
    return matching;
}
