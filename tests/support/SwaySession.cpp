// SPDX-License-Identifier: MIT
#include "support/SwaySession.h"

#include "support/BusConfig.h"
#include "support/StatusNotifierClient.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <grp.h>
#include <unistd.h>

#include <cstdio>

namespace {

// The unprivileged user a root test runs the desktop as.
constexpr uid_t kDesktopUser = 65534;
// The chown in start() and the setgid in each child use this same number, so the files handed over
// and the processes that open them agree.
constexpr gid_t kDesktopGroup = 65534;

// Tests the effective id, since that is the one that decides whether chown, setgid and setuid may
// succeed.
bool runsAsRoot()
{
    return ::geteuid() == 0;
}

// The "name" of every window in a sway tree: the nodes that belong to a client.
void collectWindowTitles(const QJsonObject &node, QStringList &titles)
{
    // Outputs and workspaces have names too but no pid; a missing key reads as 0 and fails the
    // test. A window whose name is still null is left out by isString().
    if (node.value(QLatin1String("pid")).toInt() > 0 && node.value(QLatin1String("name")).isString())
        titles.append(node.value(QLatin1String("name")).toString());
    // sway keeps floating windows in an array apart from the tiled ones, so both are walked. A
    // missing or empty array ends the recursion.
    for (const char *children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
            collectWindowTitles(child.toObject(), titles);
    }
}

} // namespace

// Only lays out the directories; nothing runs until start().
SwaySession::SwaySession(Panel panel) : m_panel(panel)
{
    QDir(m_directory.path()).mkpath(QStringLiteral("runtime"));
    QDir(m_directory.path()).mkpath(QStringLiteral("config"));
    // XDG_RUNTIME_DIR has to be open to its owner alone (0700), and mkpath leaves the mode to the
    // umask.
    QFile::setPermissions(m_directory.filePath(QStringLiteral("runtime")),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Qt keeps a named connection in a process-wide table until it is removed by name. The name is
// empty when start() never got as far as the bus address.
SwaySession::~SwaySession()
{
    if (!m_busName.isEmpty())
        QDBusConnection::disconnectFromBus(m_busName);
}

QProcessEnvironment SwaySession::environment() const
{
    // Only what a desktop session would give its programs, and the sanitizers' settings.
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    // Starts empty, so that a WAYLAND_DISPLAY, DISPLAY or bus address of the developer's own
    // desktop cannot reach the session's programs.
    QProcessEnvironment environment;
    for (const QString &name : system.keys()) {
        if (name == QLatin1String("PATH") || name == QLatin1String("LANG")
            || name.startsWith(QLatin1String("ASAN_")) || name.startsWith(QLatin1String("LSAN_"))
            || name.startsWith(QLatin1String("UBSAN_")))
            environment.insert(name, system.value(name));
    }
    environment.insert(QStringLiteral("HOME"), m_directory.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_directory.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_directory.filePath(QStringLiteral("config")));
    // Still empty while dbus-daemon itself is started; whatever start() launches after reading the
    // address gets the real one.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    // Left out until start() has found the socket, so sway runs without it and its later clients
    // with it. The value is a bare name such as wayland-1, which clients look up in
    // XDG_RUNTIME_DIR.
    if (!m_waylandDisplay.isEmpty())
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_waylandDisplay);
    return environment;
}

// Builds the environment anew at each call, so what a program sees depends on how far start() has
// come. Returns null on failure, with the reason copied into m_error.
QProcess *SwaySession::start(
    const QString &name, const QString &program, const QStringList &arguments, bool readOutput)
{
    SessionProcesses::Options options;
    options.readOutput = readOutput;
    options.workingDirectory = m_directory.path();
    // The order matters: after setuid the process may no longer change its groups, so the user
    // goes last. The first call that fails makes the result false. A test that is not root changes
    // nothing and gets true.
    options.childSetup = [] {
        return !runsAsRoot()
            || (::setgroups(0, nullptr) == 0 && ::setgid(kDesktopGroup) == 0 && ::setuid(kDesktopUser) == 0);
    };
    QProcess *process = m_processes.start(name, program, arguments, environment(), options);
    if (!process)
        m_error = m_processes.error();
    return process;
}

// The name is relative to the session's directory, and an earlier file of that name is truncated.
bool SwaySession::writeFile(const QString &name, const QString &contents)
{
    QFile file(m_directory.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(contents.toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write ") + file.fileName();
        return false;
    }
    return true;
}

bool SwaySession::start()
{
    const QString bar = m_panel == Panel::Light ? QStringLiteral("#eeeeee") : QStringLiteral("#222222");
    // The bar height of 30 and the 800x600 output are repeated in bar() and click(), so change
    // them together. The chain stops at the first file that fails, and m_error names that one.
    if (!writeFile(
            QStringLiteral("bus.conf"), privateBusConfig(m_directory.filePath(QStringLiteral("runtime/bus"))))
        || !writeFile(QStringLiteral("waybar.json"),
            QStringLiteral(R"({"layer": "top", "position": "top", "height": 30, "modules-right": ["tray"],)"
                           R"( "tray": {"icon-size": 22, "spacing": 4}})"))
        || !writeFile(QStringLiteral("waybar.css"),
            QStringLiteral("window#waybar { background: %1; }\n#tray { padding: 0 4px; }\n").arg(bar))
        || !writeFile(QStringLiteral("sway.conf"),
            QStringLiteral("output HEADLESS-1 resolution 800x600\n"
                           "exec waybar -c %1/waybar.json -s %1/waybar.css\n")
                .arg(m_directory.path())))
        return false;
    // Everything the desktop's user runs or reads must be its own.
    if (runsAsRoot()) {
        // Runs after the files are written and before any program starts. The temporary directory
        // admits only its owner, so without this the desktop's user could not even enter it.
        QProcess chown;
        chown.start(QStringLiteral("chown"),
            {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(kDesktopUser).arg(kDesktopGroup),
                m_directory.path()});
        if (!chown.waitForFinished(10000) || chown.exitCode() != 0) {
            m_error = QStringLiteral("cannot hand the session's directory to the desktop's user");
            return false;
        }
    }

    // With --nofork the daemon stays our own child instead of detaching, and --print-address=1
    // sends its address to standard output, which is read below.
    QProcess *daemon = start(QStringLiteral("dbus-daemon"), QStringLiteral("dbus-daemon"),
        {QStringLiteral("--config-file=") + m_directory.filePath(QStringLiteral("bus.conf")),
            QStringLiteral("--nofork"), QStringLiteral("--print-address=1")},
        true);
    // canReadLine() insists on the newline, so half an address is not taken for a whole one.
    if (!daemon || !daemon->waitForReadyRead(20000) || !daemon->canReadLine()) {
        m_error = QStringLiteral("dbus-daemon gave no address");
        return false;
    }
    m_busAddress = QString::fromLocal8Bit(daemon->readLine()).trimmed();
    // The object's address makes the name unique among live sessions; two of them under one name
    // would share a connection.
    m_busName = QStringLiteral("sway-session-%1").arg(quintptr(this));
    if (!QDBusConnection::connectToBus(m_busAddress, m_busName).isConnected()) {
        m_error = QStringLiteral("no connection to the session bus");
        return false;
    }
    // The monitor goes ahead of sway, so that it is there before waybar makes its first calls on
    // the bus.
    if (!m_monitor.start(m_busAddress, m_directory.filePath(QStringLiteral("monitor.json")))) {
        m_error = QStringLiteral("busctl monitor did not start");
        return false;
    }

    // env sets these for sway and what sway itself starts, such as waybar, but not for the other
    // programs of the session. They ask for no real output, no input devices and rendering without
    // a GPU.
    if (!start(QStringLiteral("sway"), QStringLiteral("env"),
            {QStringLiteral("WLR_BACKENDS=headless"), QStringLiteral("WLR_LIBINPUT_NO_DEVICES=1"),
                QStringLiteral("WLR_RENDERER=pixman"), QStringLiteral("sway"), QStringLiteral("-c"),
                m_directory.filePath(QStringLiteral("sway.conf"))}))
        return false;
    // sway names its socket in its own runtime directory once it accepts clients.
    const QDir runtime(m_directory.filePath(QStringLiteral("runtime")));
    if (!QTest::qWaitFor(
            [&] {
                // A socket is neither a regular file nor a directory, so entryList() needs
                // QDir::System to list it.
                const QStringList sockets = runtime.entryList({QStringLiteral("wayland-*")}, QDir::System);
                for (const QString &socket : sockets) {
                    // The lock file beside the socket matches the pattern too: of wayland-1 and
                    // wayland-1.lock only wayland-1 may become the display.
                    if (!socket.endsWith(QLatin1String(".lock")))
                        m_waylandDisplay = socket;
                }
                return !m_waylandDisplay.isEmpty();
            },
            20000)) {
        m_error = QStringLiteral("sway made no Wayland socket");
        return false;
    }
    return waitForHost();
}

// Polls the watcher's property for up to 30 seconds. While waybar is not up yet the call gives an
// error reply, which counts as "not yet" and not as a failure.
bool SwaySession::waitForHost()
{
    const bool hosted = QTest::qWaitFor(
        [this] {
            QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
                QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("Get"));
            get << QStringLiteral("org.kde.StatusNotifierWatcher")
                << QStringLiteral("IsStatusNotifierHostRegistered");
            const QDBusMessage reply = bus().call(get, QDBus::Block, 2000);
            // Get wraps the value in a D-Bus variant, hence the QDBusVariant to unpack. A reply
            // without arguments yields an invalid variant and so false.
            return reply.type() == QDBusMessage::ReplyMessage
                && qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant().toBool();
        },
        30000);
    if (!hosted)
        m_error = QStringLiteral("waybar registered no StatusNotifierItem host");
    return hosted;
}

QString SwaySession::copyProgram(const char *variable, const QString &name)
{
    // The build may lie where the desktop's user cannot go; the programs link only system
    // libraries, so a copy runs anywhere.
    const QString copy = m_directory.filePath(name);
    // QFile::copy() does not overwrite, so a second call under the same name would fail without
    // this.
    QFile::remove(copy);
    // Under root the copy belongs to root and the desktop's user comes in as "other", so a mode of
    // 0750 has to become 0755. An unset variable gives an empty source path, and the copy fails.
    if (!QFile::copy(qEnvironmentVariable(variable), copy)
        || !QFile::setPermissions(
            copy, QFile::permissions(copy) | QFileDevice::ExeOther | QFileDevice::ReadOther)) {
        m_error = QStringLiteral("cannot copy %1 (%2)").arg(name, QString::fromLatin1(variable));
        return QString();
    }
    return copy;
}

// The helper speaks first, with one line: "ready" is success, and any other line, its exit or 20
// seconds of silence is failure.
bool SwaySession::startPointer()
{
    const QString helper = copyProgram("SKYLAMP_VIRTUAL_INPUT", QStringLiteral("virtual_input"));
    if (helper.isEmpty())
        return false;
    m_pointer = start(QStringLiteral("virtual_input"), helper, {}, true);
    if (!m_pointer)
        return false;
    QByteArray answer;
    if (!QTest::qWaitFor(
            [&] {
                // The line is read before the state is looked at, so an answer given just before
                // the helper exits still counts.
                if (m_pointer->canReadLine())
                    answer = m_pointer->readLine().trimmed();
                return !answer.isEmpty() || m_pointer->state() == QProcess::NotRunning;
            },
            20000)
        || answer != "ready") {
        m_pointerUnsupported = answer == "unsupported";
        m_error = m_pointerUnsupported ? QStringLiteral("the compositor offers no virtual pointer")
                                       : QStringLiteral("the virtual pointer did not start");
        // A null m_pointer makes later tellPointer() and click() calls fail at once instead of
        // waiting for answers.
        m_pointer = nullptr;
        return false;
    }
    return true;
}

// Sends one command line and waits for its one-line answer before returning, so that answers stay
// paired with commands. Needs a successful startPointer() first.
bool SwaySession::tellPointer(const QString &command)
{
    if (!m_pointer) {
        m_error = QStringLiteral("no virtual pointer");
        return false;
    }
    m_pointer->write((command + QLatin1Char('\n')).toUtf8());
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            if (m_pointer->canReadLine())
                answer = m_pointer->readLine().trimmed();
            return !answer.isEmpty() || m_pointer->state() == QProcess::NotRunning;
        },
        20000);
    // The answer is still empty after a timeout or the helper's exit, so those fail here as well.
    if (answer != "ok") {
        m_error = QStringLiteral("the virtual pointer did not take \"%1\": %2")
                      .arg(command, QString::fromLocal8Bit(answer));
        return false;
    }
    return true;
}

bool SwaySession::click(const QPoint &point, const QString &button)
{
    const QSize output(800, 600);
    // The position goes with the output's size: a left click at 790,15 sends "move 790 15 800 600"
    // and then "click left". The click is sent only when the move was answered with "ok".
    return tellPointer(QStringLiteral("move %1 %2 %3 %4")
                           .arg(point.x())
                           .arg(point.y())
                           .arg(output.width())
                           .arg(output.height()))
        && tellPointer(QStringLiteral("click ") + button);
}

QProcess *SwaySession::startSkylamp()
{
    const QString binary = copyProgram("SKYLAMP_BINARY", QStringLiteral("skylamp"));
    if (binary.isEmpty())
        return nullptr;
    // The user namespace gives an unprivileged user the right to make the network namespace. The
    // Wayland socket is a path in the file system, so it stays reachable from inside.
    const QStringList isolated {QStringLiteral("unshare"), QStringLiteral("--user"),
        QStringLiteral("--map-root-user"), QStringLiteral("--net"), QStringLiteral("--")};
    // Some systems forbid user namespaces, so the same unshare first runs the harmless program
    // true. Without this trial Skylamp itself would fail to start there.
    QProcess *probe
        = start(QStringLiteral("probe"), isolated.first(), isolated.mid(1) << QStringLiteral("true"));
    const bool canIsolate = probe && probe->waitForFinished(10000)
        && probe->exitStatus() == QProcess::NormalExit && probe->exitCode() == 0;
    QStringList command {QStringLiteral("env"), QStringLiteral("QT_QPA_PLATFORM=wayland")};
    if (canIsolate)
        command << isolated;
    else
        std::fputs(
            "sway session: no private network namespace allowed here; Skylamp runs without one\n", stderr);
    // The whole command is env, the variable, the unshare arguments if allowed, then the copy. env
    // and unshare each replace themselves with the next program, so the returned process is
    // Skylamp itself.
    command << binary;
    m_skylamp = start(QStringLiteral("skylamp"), command.first(), command.mid(1));
    return m_skylamp;
}

// grim finds the compositor through WAYLAND_DISPLAY, so start() must have found the socket. Every
// failure gives a null image, also a file that cannot be loaded.
QImage SwaySession::screenshot(const QString &name)
{
    const QString file = m_directory.filePath(name + QStringLiteral(".png"));
    QProcess *grim = start(QStringLiteral("grim-") + name, QStringLiteral("grim"), {file});
    if (!grim || !grim->waitForFinished(20000) || grim->exitCode() != 0) {
        m_error = QStringLiteral("grim took no screenshot");
        return QImage();
    }
    return QImage(file);
}

// Looks the connection up by name; it is connected only after start() has made it.
QDBusConnection SwaySession::bus() const
{
    return QDBusConnection(m_busName);
}

// Needs the connection that start() makes, as interface() is null without one. The result is empty
// when nobody owns the watcher's name.
QString SwaySession::hostConnection() const
{
    return bus().interface()->serviceOwner(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

QStringList SwaySession::registeredItems() const
{
    return StatusNotifierClient::registeredItems(bus());
}

// An empty list stands both for no windows and for a failure; the failure paths shown here also
// set m_error.
QStringList SwaySession::windowTitles()
{
    // sway makes its IPC socket in its runtime directory, named after its user and process.
    const QDir runtime(m_directory.filePath(QStringLiteral("runtime")));
    const QStringList sockets = runtime.entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
    if (sockets.isEmpty()) {
        m_error = QStringLiteral("sway has no IPC socket");
        return {};
    }
    // The environment holds no SWAYSOCK, so the socket is passed with -s. Output is asked for as
    // raw JSON, which collectWindowTitles() then walks from the root node.
    QProcess *swaymsg = start(QStringLiteral("swaymsg"), QStringLiteral("swaymsg"),
        {QStringLiteral("-s"), runtime.filePath(sockets.first()), QStringLiteral("-t"),
            QStringLiteral("get_tree"), QStringLiteral("-r")},
        true);
    if (!swaymsg || !swaymsg->waitForFinished(10000) || swaymsg->exitCode() != 0) {
        m_error = QStringLiteral("swaymsg gave no tree");
        return {};
    }
    QStringList titles;
    collectWindowTitles(QJsonDocument::fromJson(swaymsg->readAllStandardOutput()).object(), titles);
    return titles;
}

QString SwaySession::skylampOutput() const
{
    // Must stay the name that startSkylamp() gives the process.
    return m_processes.output(QStringLiteral("skylamp"));
}
