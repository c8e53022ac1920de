// SPDX-License-Identifier: MIT
#include "support/TraySession.h"

#include "platform/linux/tray/xembed/XcbReply.h"
#include "support/BusConfig.h"
#include "support/StatusNotifierClient.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using platform::linux_impl::ownedReply;

namespace {

// How Skylamp is kept off the network: a private network namespace, as root or
// inside a user namespace of its own; empty when neither is allowed here. With
// `x11Directory`, a mount namespace too, where that directory lies over /tmp/.X11-unix.
QStringList networkIsolation(const QString &x11Directory)
{
    QStringList command {QStringLiteral("unshare")};
    if (::geteuid() != 0) {
        // Without root, a user namespace that maps this user to root gives the right to make the
        // others. A system may forbid that, so a probe runs true in such namespaces first; it asks
        // for the mount namespace even when x11Directory is empty.
        const QStringList userNamespace {QStringLiteral("--user"), QStringLiteral("--map-root-user")};
        QProcess probe;
        probe.start(command.first(),
            userNamespace
                + QStringList {QStringLiteral("--net"), QStringLiteral("--mount"), QStringLiteral("true")});
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit
            || probe.exitCode() != 0)
            return {};
        command << userNamespace;
    }
    command << QStringLiteral("--net");
    if (x11Directory.isEmpty())
        return command << QStringLiteral("--");
    // The shell takes the first word after the script as $0 and the rest as $@: with /tmp/s/x11
    // here and skylamp appended by the caller, it mounts /tmp/s/x11 and executes skylamp. unshare
    // and exec both replace their process, so the QProcess has Skylamp itself as its child, not a
    // shell.
    return command << QStringLiteral("--mount") << QStringLiteral("--") << QStringLiteral("/bin/sh")
                   << QStringLiteral("-c")
                   << QStringLiteral(R"(mount --bind "$0" /tmp/.X11-unix && exec "$@")") << x11Directory;
}

// A connection to the X server `pid` through the Unix socket at `path`, or null when the
// process listening there is another one or the server does not answer.
xcb_connection_t *connectThrough(const QString &path, qint64 pid)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // sun_path needs room for a closing zero, which the zeroed address supplies: of Linux's 108
    // bytes, a path may fill 107.
    if (size_t(name.size()) >= sizeof address.sun_path)
        return nullptr;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return nullptr;
    ucred peer = {};
    socklen_t length = sizeof peer;
    // The kernel reports the process behind the listening socket, so a file that now belongs to
    // another server is told apart even though the connection succeeds.
    if (::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid != pid) {
        ::close(socket);
        return nullptr;
    }
    // The connection owns the socket from here on, and closes it.
    xcb_connection_t *connection = xcb_connect_to_fd(socket, nullptr);
    // xcb hands back an object even when the X handshake failed, and it still has to be
    // disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return connection;
}

} // namespace

// Makes the two directories that environment() points programs to. The runtime one is limited to
// its owner, since the XDG base directory rules ask for mode 0700 and programs may complain about
// another.
TraySession::TraySession()
{
    QDir(m_directory.path()).mkpath(QStringLiteral("config"));
    QDir(m_directory.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(m_directory.filePath(QStringLiteral("runtime")),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// connectBus() sets m_busName before it tries to connect, so a failed connection is removed from
// Qt's list as well. m_x may likewise hold a failed connection, which xcb_disconnect still has to
// free.
TraySession::~TraySession()
{
    if (!m_busName.isEmpty())
        QDBusConnection::disconnectFromBus(m_busName);
    if (m_x)
        xcb_disconnect(m_x);
}

// Hands the process to m_processes under a name by which its output can be asked for later, as
// skylampOutput() does. On failure it returns null and takes over the error text. The callers that
// go on to readLine() pass readOutput as true.
QProcess *TraySession::start(const QString &name, const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment, bool readOutput)
{
    SessionProcesses::Options options;
    options.readOutput = readOutput;
    QProcess *process = m_processes.start(name, program, arguments, environment, options);
    if (!process)
        m_error = m_processes.error();
    return process;
}

// Waits for one whole line and returns it trimmed. A line already buffered is returned even if the
// process has since ended; without one, a process that is not running fails at once.
bool TraySession::readLine(QProcess &process, QString &line, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!process.canReadLine()) {
        if (process.state() != QProcess::Running || deadline.hasExpired())
            return false;
        // The one deadline covers the whole loop, so output without a line end does not extend it.
        // At least 1 ms is passed, as a negative time would mean no limit.
        process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    line = QString::fromLocal8Bit(process.readLine()).trimmed();
    return true;
}

// Built anew at each call from what the session has so far: no DISPLAY before startDisplay(), the
// session's own after it. A process keeps what it got at its start, so display and bus have to be
// up before the programs that need them.
QProcessEnvironment TraySession::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Nothing of a desktop the tests may run in reaches the session.
    for (const char *name : {"WAYLAND_DISPLAY", "SESSION_MANAGER", "QT_QPA_PLATFORMTHEME",
             "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "XDG_SESSION_TYPE", "XAUTHORITY"})
        environment.remove(QString::fromLatin1(name));
    if (!m_display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), m_display);
    else
        environment.remove(QStringLiteral("DISPLAY"));
    // Leaving the address out would let D-Bus libraries look for a bus on their own, through the
    // runtime directory or autolaunch; one that leads nowhere makes the connection fail.
    if (!m_busAddress.isEmpty())
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    else
        environment.insert(
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_directory.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_directory.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

// Joins a session that is already running: runTestInTraySession() passes its display and bus in
// the environment. The program's file name is kept because Qt puts it into WM_CLASS, by which
// dockedIcon(), popup(), shownWindows() and windowIcon() tell this process's windows.
bool TraySession::attach()
{
    m_clientName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    m_display = qEnvironmentVariable("DISPLAY");
    m_busAddress = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (m_display.isEmpty() || m_busAddress.isEmpty()) {
        m_error = QStringLiteral("no display or bus to attach to");
        return false;
    }
    return connectDisplay() && connectBus();
}

bool TraySession::startDisplay()
{
    // Xvfb picks a free display number itself and writes it once it accepts clients. A
    // number is free to it when it can bind the abstract socket; it then replaces whatever
    // file lies at /tmp/.X11-unix/X<number>. An Xvfb of a parallel test that is leaving that
    // number closes its abstract socket first and unlinks that file a moment later, and may so
    // unlink the new server's socket. The test and the panels still reach the display through
    // the abstract socket, but Skylamp in a network namespace of its own has only the file:
    // it would find no display. The session holds a hard link to its own server's socket and
    // gives Skylamp that; a server whose socket is already gone is replaced.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // With -displayfd 1 the number comes on standard output, so the output has to be read.
        // m_display is set below only once an attempt succeeds, so a further attempt does not get
        // the failed server's DISPLAY.
        QProcess *xvfb = start(QStringLiteral("xvfb"), QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp")},
            environment(), true);
        QString number;
        if (!xvfb || !readLine(*xvfb, number, 30000) || number.isEmpty()) {
            m_error = QStringLiteral("Xvfb gave no display number");
            return false;
        }
        if (holdDisplaySocket(*xvfb, number)) {
            m_display = QLatin1Char(':') + number;
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
            return true;
        }
        std::fprintf(stderr, "tray session: %s; starting another Xvfb\n", qPrintable(m_error));
        // Killed, it unlinks nothing in /tmp/.X11-unix on its way out. No event loop has
        // run since it started, so waitForFinished sees it end.
        xvfb->kill();
        xvfb->waitForFinished(10000);
    }
    return false;
}

// Links first and connects through the link where it can, so that the socket checked is the one
// Skylamp will get. If the shared name has meanwhile passed to another Xvfb, connectThrough()
// rejects it by its process ID. After success the checked connection is in m_x.
bool TraySession::holdDisplaySocket(const QProcess &xvfb, const QString &number)
{
    const QString shared = QStringLiteral("/tmp/.X11-unix/X") + number;
    const QString held = m_directory.filePath(QStringLiteral("x11/X") + number);
    QDir().mkpath(QFileInfo(held).path());
    // link() does not replace an existing name, and an earlier attempt may have got the same
    // number.
    QFile::remove(held);
    QString socket = held;
    // A hard link names the socket itself, not its path, so it goes on working after the shared
    // file is unlinked or replaced.
    if (::link(QFile::encodeName(shared).constData(), QFile::encodeName(held).constData()) != 0) {
        // Where /tmp/.X11-unix is a file system of its own, Skylamp uses the shared socket.
        if (errno != EXDEV) {
            m_error = QStringLiteral("the socket of display :%1 is gone (%2)")
                          .arg(number, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        socket = shared;
    }
    // The connection that checks the socket stays the session's own: Xvfb 21.1 resets now
    // and then a client that connects just after another one has closed (81 and 131 of 2000
    // in a row), as the panel or Skylamp would.
    m_x = connectThrough(socket, xvfb.processId());
    if (!m_x) {
        m_error = QStringLiteral("the socket of display :%1 is not its Xvfb's").arg(number);
        return false;
    }
    // An empty directory tells networkIsolation() to leave /tmp/.X11-unix as it is; with display
    // 99 held, this is the x11 directory that contains X99.
    m_x11Directory = socket == held ? QFileInfo(held).path() : QString();
    return true;
}

// Used when attaching, where the display is known by name only. The screen number comes from that
// name: ":99" gives 0 and the loop does not run, ":99.1" gives 1 and one step leads to the second
// screen's root window.
bool TraySession::connectDisplay()
{
    int screenNumber = 0;
    m_x = xcb_connect(m_display.toLocal8Bit().constData(), &screenNumber);
    if (xcb_connection_has_error(m_x)) {
        m_error = QStringLiteral("no connection to ") + m_display;
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_x));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    m_root = screens.data->root;
    return true;
}

// Services that an activating bus starts inherit the daemon's environment, DISPLAY included, so
// the display has to be started before the bus.
bool TraySession::startBus(bool activation)
{
    const QString config = m_directory.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(privateBusConfig(m_directory.filePath(QStringLiteral("bus")), activation).toUtf8())
            < 0) {
        m_error = QStringLiteral("cannot write ") + config;
        return false;
    }
    // Closing writes out what QFile still buffers; the daemon reads the configuration as soon as
    // it starts.
    file.close();
    // Without forking, the process that m_processes holds is the daemon itself. It prints its
    // address on standard output, and that line also tells that clients can connect.
    QProcess *daemon = start(QStringLiteral("dbus-daemon"), QStringLiteral("dbus-daemon"),
        {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
            QStringLiteral("--print-address=1")},
        environment(), true);
    QString address;
    if (!daemon || !readLine(*daemon, address, 20000) || address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon gave no address");
        return false;
    }
    m_busAddress = address;
    return connectBus();
}

// Takes a bus that is already running; environment() then hands its address to programs started
// from now on.
bool TraySession::useBus(const QString &address)
{
    m_busAddress = address;
    return connectBus();
}

// Opens a connection under a name of its own, as Qt's shared session connection would follow this
// process's environment, not m_busAddress. The object's address keeps sessions that exist at the
// same time apart. Qt returns the existing connection for a name in use, so a session stays with
// its first bus.
bool TraySession::connectBus()
{
    m_busName = QStringLiteral("tray-session-%1").arg(quintptr(this));
    if (!QDBusConnection::connectToBus(m_busAddress, m_busName).isConnected()) {
        m_error = QStringLiteral("no connection to the session bus");
        return false;
    }
    return true;
}

QDBusConnection TraySession::bus() const
{
    return QDBusConnection(m_busName);
}

// Runs trayer, 200 by 30 pixels at the bottom left, as a tray that embeds icon windows. The
// display has to be connected first.
bool TraySession::startXEmbedTray()
{
    const QStringList arguments {QStringLiteral("--edge"), QStringLiteral("bottom"),
        QStringLiteral("--align"), QStringLiteral("left"), QStringLiteral("--widthtype"),
        QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("200"),
        QStringLiteral("--heighttype"), QStringLiteral("pixel"), QStringLiteral("--height"),
        QStringLiteral("30"), QStringLiteral("--transparent"), QStringLiteral("true"),
        QStringLiteral("--alpha"), QStringLiteral("0"), QStringLiteral("--tint"), QStringLiteral("0xeeeeee"),
        QStringLiteral("--SetDockType"), QStringLiteral("false")};
    QProcess *trayer = start(QStringLiteral("trayer"), QStringLiteral("trayer"), arguments, environment());
    if (!trayer)
        return false;
    // A started process is no tray yet: icons can dock only once it owns the tray selection. The
    // check does not ask who owns it, so a second tray in the same session would pass before it is
    // ready.
    if (!QTest::qWaitFor([this] { return hasTraySelectionOwner(); }, 20000)) {
        m_error = QStringLiteral("trayer took no tray selection");
        return false;
    }
    return true;
}

bool TraySession::startTint2()
{
    // With no configuration of its own, tint2 writes and uses its default one: a dark panel
    // along the bottom with the system tray at its right end.
    QProcess *tint2 = start(QStringLiteral("tint2"), QStringLiteral("tint2"), {}, environment());
    if (!tint2)
        return false;
    if (!QTest::qWaitFor([this] { return hasTraySelectionOwner(); }, 20000)) {
        m_error = QStringLiteral("tint2 took no tray selection");
        return false;
    }
    return true;
}

// Publishes the colours as a panel would, on the tray manager's window, where trayForeground()
// reads them back. A tray must own the selection first.
bool TraySession::setTrayColours(const QColor &foreground)
{
    const xcb_window_t owner = traySelectionOwner();
    if (owner == XCB_NONE) {
        m_error = QStringLiteral("no tray manager to publish colours on");
        return false;
    }
    // The property holds 16 bits a channel, as QRgba64 does: an 8-bit 0x33 becomes 0x3333.
    const QRgba64 fg = foreground.rgba64();
    // Foreground, error, warning and success; only the first matters to an icon of one colour.
    const uint32_t values[12]
        = {fg.red(), fg.green(), fg.blue(), 0xffff, 0, 0, 0xffff, 0xffff, 0, 0, 0xffff, 0};
    xcb_change_property(m_x, XCB_PROP_MODE_REPLACE, owner, atom("_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL,
        32, 12, values);
    // The change has no reply to wait for and would stay in xcb's buffer without the flush. The
    // round trip in atom() comes before the request is queued, so it does not send it.
    return xcb_flush(m_x) > 0;
}

// Writes into a file below the session's XDG_CONFIG_HOME. A key such as "tray/icon" becomes icon
// in the group [tray]; a key without a slash goes to [General].
bool TraySession::storeSetting(const QString &key, const QString &value)
{
    QSettings settings(
        m_directory.filePath(QStringLiteral("config/skylamp/skylamp.conf")), QSettings::IniFormat);
    settings.setValue(key, value);
    // Writes now, so that status() covers the file access; otherwise the write would be left to
    // the destructor, after the result is known.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// Starts the panel and returns once its window is on the screen. A dark panel uses the system's
// defaults as they are; a light one gets an edited copy, which must be in place before the start.
bool TraySession::startXfcePanel(bool dark)
{
    if (!dark) {
        // The default panel as the panel itself would store it, with its dark mode off. Its
        // plugins, in processes of their own, read the mode only as they start.
        QFile defaults(QStringLiteral("/etc/xdg/xfce4/panel/default.xml"));
        const QString stored
            = m_directory.filePath(QStringLiteral("config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml"));
        QByteArray channel = defaults.open(QIODevice::ReadOnly) ? defaults.readAll() : QByteArray();
        const QByteArray darkMode = R"(<property name="dark-mode" type="bool" value="true"/>)";
        QFile file(stored);
        // If the defaults did not hold exactly this property, the replacement would silently
        // change nothing and the panel would come up dark; hence the search first, which also
        // catches an unreadable file. The new file closes at the end of this block, before the
        // panel starts.
        if (!channel.contains(darkMode) || !QDir().mkpath(QFileInfo(stored).path())
            || !file.open(QIODevice::WriteOnly)
            || file.write(
                   channel.replace(darkMode, R"(<property name="dark-mode" type="bool" value="false"/>)"))
                < 0) {
            m_error = QStringLiteral("cannot write xfce4-panel's settings for a light panel");
            return false;
        }
    }
    // HOME, cache and data move into the temporary directory as well, so that the panel does not
    // pick up or change those of the user.
    QProcessEnvironment panelEnvironment = environment();
    panelEnvironment.insert(QStringLiteral("HOME"), m_directory.path());
    panelEnvironment.insert(QStringLiteral("XDG_CACHE_HOME"), m_directory.filePath(QStringLiteral("cache")));
    panelEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), m_directory.filePath(QStringLiteral("data")));
    // No accessibility bus: nothing here reads it, and it would start services of its own.
    panelEnvironment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    // No window manager runs here; the panel would wait for one.
    if (!start(QStringLiteral("xfce4-panel"), QStringLiteral("xfce4-panel"),
            {QStringLiteral("--disable-wm-check")}, panelEnvironment))
        return false;
    const xcb_atom_t wmClass = atom("WM_CLASS");
    const bool shown = QTest::qWaitFor(
        [&] {
            // The tree is asked for anew at each try, as windows come and go. A window that
            // vanished between two requests gives a null reply and is passed over.
            auto tree = ownedReply(xcb_query_tree_reply(m_x, xcb_query_tree(m_x, m_root), nullptr));
            if (!tree)
                return false;
            const xcb_window_t *children = xcb_query_tree_children(tree.get());
            for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
                auto attributes = ownedReply(xcb_get_window_attributes_reply(
                    m_x, xcb_get_window_attributes(m_x, children[i]), nullptr));
                if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE
                    && windowText(children[i], wmClass).contains(QLatin1String("xfce4-panel")))
                    return true;
            }
            return false;
        },
        30000);
    if (!shown)
        m_error = QStringLiteral("xfce4-panel showed no panel");
    return shown;
}

// Runs the Python helper on the session's bus and waits for its first line, which has to be
// "ready". m_watcher is set only then, and watcherOutput() returns the lines that follow.
// SKYLAMP_SOURCE_DIR must be set for the script to be found.
bool TraySession::startWatcher(bool withHost)
{
    QStringList arguments {
        qEnvironmentVariable("SKYLAMP_SOURCE_DIR") + QStringLiteral("/tests/helpers/sni_watcher.py")};
    if (!withHost)
        arguments << QStringLiteral("--no-host");
    QProcess *watcher = start(
        QStringLiteral("watcher"), QStringLiteral("/usr/bin/python3"), arguments, environment(), true);
    QString line;
    if (!watcher || !readLine(*watcher, line, 20000) || line != QLatin1String("ready")) {
        m_error = QStringLiteral("the StatusNotifierWatcher did not start");
        return false;
    }
    m_watcher = watcher;
    return true;
}

// Writes a file below the session's XDG_CONFIG_HOME, making its directories and replacing an
// earlier one. It is closed on return, so a program started afterwards can read it; a short write
// counts as a failure.
bool TraySession::writeConfig(const QString &path, const QByteArray &contents)
{
    const QString file = m_directory.filePath(QStringLiteral("config/") + path);
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(contents) != contents.size()) {
        m_error = QStringLiteral("cannot write ") + file;
        return false;
    }
    return true;
}

// Finds a panel by a part of its WM_CLASS among the direct children of the root window, so the
// geometry is already in screen coordinates. Override-redirect windows, such as menus and
// tooltips, do not count.
std::optional<QRect> TraySession::topLevelWindow(const QString &wmClass) const
{
    const xcb_atom_t wmClassAtom = atom("WM_CLASS");
    auto tree = ownedReply(xcb_query_tree_reply(m_x, xcb_query_tree(m_x, m_root), nullptr));
    if (!tree)
        return std::nullopt;
    // A panel maps small helper windows of its own too: the largest is the panel.
    std::optional<QRect> largest;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        auto attributes = ownedReply(
            xcb_get_window_attributes_reply(m_x, xcb_get_window_attributes(m_x, children[i]), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->override_redirect
            || !windowText(children[i], wmClassAtom).contains(wmClass))
            continue;
        auto geometry = ownedReply(xcb_get_geometry_reply(m_x, xcb_get_geometry(m_x, children[i]), nullptr));
        // A window that is gone by now becomes an empty rectangle, which the size test drops. Of a
        // 640 by 32 panel (20480 pixels) and a 30 by 30 helper (900), the panel is kept whichever
        // comes first.
        const QRect window
            = geometry ? QRect(geometry->x, geometry->y, geometry->width, geometry->height) : QRect();
        if (window.width() > 16 && window.height() > 16
            && (!largest || window.width() * window.height() > largest->width() * largest->height()))
            largest = window;
    }
    return largest;
}

bool TraySession::waitForTopLevelWindow(const QString &wmClass)
{
    if (QTest::qWaitFor([&] { return topLevelWindow(wmClass).has_value(); }, 30000))
        return true;
    m_error = wmClass + QStringLiteral(" showed no panel");
    return false;
}

// A visible panel is not enough: an item that looks for a host before the panel's tray has
// registered would find none. So the watcher is asked until it reports one.
bool TraySession::waitForWatcherWithHost()
{
    const auto hostRegistered = [this] {
        QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
            QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierWatcher")
            << QStringLiteral("IsStatusNotifierHostRegistered");
        // While nobody owns the watcher's name the call gives an error, which counts as not yet.
        // One call may block for up to 5 s of the 60 s.
        const QDBusMessage reply = bus().call(get, QDBus::Block, 5000);
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            && qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toBool();
    };
    if (QTest::qWaitFor(hostRegistered, 60000))
        return true;
    m_error = QStringLiteral("the panel's StatusNotifierWatcher got no host");
    return false;
}

bool TraySession::startLxqtPanel(const QString &theme)
{
    // The plugin is the panel's only one: what the panel shows beside its background is the icon.
    if (!writeConfig(QStringLiteral("lxqt/panel.conf"),
            "panels=panel1\n\n[panel1]\nplugins=statusnotifier\nposition=Bottom\ndesktop=0\n"
            "panelSize=32\niconSize=22\n\n[statusnotifier]\nalignment=Right\ntype=statusnotifier\n")
        || !writeConfig(QStringLiteral("lxqt/lxqt.conf"), "[General]\ntheme=" + theme.toUtf8() + "\n"))
        return false;
    // Waits for the process, its window and its tray host in this order; the first step that fails
    // ends the chain and leaves its reason in m_error.
    return start(QStringLiteral("lxqt-panel"), QStringLiteral("lxqt-panel"), {}, environment())
        && waitForTopLevelWindow(QStringLiteral("lxqt-panel")) && waitForWatcherWithHost();
}

// Needs a bus that starts services. The order matters: the bus first learns the environment for
// the applet, then the files are written, and only then does the panel start and ask for its
// applet.
bool TraySession::startMatePanel(bool dark)
{
    // The panel's settings in a key file of the session's own, holding one panel with the
    // Notification Area alone; GTK takes its theme from settings.ini without a settings daemon.
    QProcessEnvironment panelEnvironment = environment();
    panelEnvironment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    panelEnvironment.insert(
        QStringLiteral("GTK_THEME"), dark ? QStringLiteral("Adwaita:dark") : QStringLiteral("Adwaita"));
    // The Notification Area is an applet that the bus starts: it gets the same.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage update = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("UpdateActivationEnvironment"));
    // The map goes out as a dictionary of strings, for which its type had to be registered with Qt
    // D-Bus. The bus gives these variables to services it starts later, not to those already
    // running.
    update << QVariant::fromValue(QMap<QString, QString> {
        {QStringLiteral("GSETTINGS_BACKEND"), panelEnvironment.value(QStringLiteral("GSETTINGS_BACKEND"))},
        {QStringLiteral("GTK_THEME"), panelEnvironment.value(QStringLiteral("GTK_THEME"))}});
    if (bus().call(update).type() != QDBusMessage::ReplyMessage) {
        m_error = QStringLiteral("the bus took no activation environment");
        return false;
    }
    // The names link the groups: 'bottom' in toplevel-id-list stands for toplevels/bottom,
    // 'notification-area' for objects/notification-area, and toplevel-id puts that object on the
    // panel. A name changed in one place has to change in the others.
    const QByteArray settings = "[org/mate/panel/general]\n"
                                "toplevel-id-list=['bottom']\n"
                                "object-id-list=['notification-area']\n"
                                "\n[org/mate/panel/toplevels/bottom]\n"
                                "orientation='bottom'\n"
                                "size=32\n"
                                "expand=true\n"
                                "\n[org/mate/panel/objects/notification-area]\n"
                                "object-type='applet'\n"
                                "applet-iid='NotificationAreaAppletFactory::NotificationArea'\n"
                                "toplevel-id='bottom'\n"
                                "position=10\n"
                                "panel-right-stick=true\n"
                                "locked=true\n";
    const QByteArray gtk = QByteArray("[Settings]\ngtk-theme-name=") + (dark ? "Adwaita-dark" : "Adwaita")
        + "\ngtk-application-prefer-dark-theme=" + (dark ? "true" : "false") + "\n";
    if (!writeConfig(QStringLiteral("glib-2.0/settings/keyfile"), settings)
        || !writeConfig(QStringLiteral("gtk-3.0/settings.ini"), gtk))
        return false;
    return start(QStringLiteral("mate-panel"), QStringLiteral("mate-panel"), {}, panelEnvironment)
        && waitForTopLevelWindow(QStringLiteral("mate-panel")) && waitForWatcherWithHost();
}

// Writes colours and layout, starts three KDE processes and waits for the panel and a tray host.
// The entries of hiddenItems are joined with commas for the tray's configuration: a and b become
// hiddenItems=a,b.
bool TraySession::startPlasma(bool dark, const QStringList &hiddenItems)
{
    // The colour scheme's own file is what kdeglobals holds once a user picks the scheme.
    const QString scheme = dark ? QStringLiteral("BreezeDark") : QStringLiteral("BreezeLight");
    QFile colours(QStringLiteral("/usr/share/color-schemes/%1.colors").arg(scheme));
    if (!colours.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("no colour scheme ") + scheme;
        return false;
    }
    const QByteArray globals = colours.readAll() + "\n[General]\nColorScheme=" + scheme.toUtf8()
        + "\n\n[Icons]\nTheme=" + (dark ? "breeze-dark" : "breeze") + "\n";
    // One panel (containment 1) whose system tray applet (2) shows the tray containment (3).
    // The tray's own applets (battery, volume, notifications ...) count as known and turned
    // off, so that the tray holds the status notifier items alone.
    const QByteArray layout
        = "[Containments][1]\nactivityId=\nformfactor=2\nimmutability=1\n"
          "lastScreen=0\nlocation=4\nplugin=org.kde.panel\n"
          "wallpaperplugin=org.kde.color\n\n"
          "[Containments][1][Applets][2]\nimmutability=1\nplugin=org.kde.plasma.systemtray\n\n"
          "[Containments][1][Applets][2][Configuration]\nSystrayContainmentId=3\n\n"
          "[Containments][1][General]\nAppletOrder=2\n\n"
          "[Containments][3]\nactivityId=\nformfactor=2\nimmutability=1\n"
          "lastScreen=0\nlocation=4\nplugin=org.kde.plasma.private.systemtray\n"
          "wallpaperplugin=org.kde.color\n\n"
          "[Containments][3][General]\nextraItems=\nhiddenItems="
        + hiddenItems.join(QLatin1Char(',')).toUtf8()
        + "\nknownItems=org.kde.plasma.battery,org.kde.plasma.clipboard,org.kde.plasma.devicenotifier,"
          "org.kde.plasma.keyboardlayout,org.kde.plasma.manage-inputmethod,"
          "org.kde.plasma.mediacontroller,org.kde.plasma.notifications\n";
    // No item of the shell's own that says it draws without OpenGL.
    const QByteArray shell = "[PlasmaViews][Panel 1][Defaults]\nthickness=36\n\n"
                             "[softwarerenderer]\nneverShow=true\n";
    if (!writeConfig(QStringLiteral("kdeglobals"), globals)
        || !writeConfig(QStringLiteral("plasmarc"), "[Theme]\nname=default\n")
        || !writeConfig(QStringLiteral("plasma-org.kde.plasma.desktop-appletsrc"), layout)
        || !writeConfig(QStringLiteral("plasmashellrc"), shell))
        return false;

    QProcessEnvironment plasmaEnvironment = environment();
    plasmaEnvironment.insert(QStringLiteral("HOME"), m_directory.path());
    plasmaEnvironment.insert(QStringLiteral("XDG_CACHE_HOME"), m_directory.filePath(QStringLiteral("cache")));
    plasmaEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), m_directory.filePath(QStringLiteral("data")));
    // environment() took the outer desktop's name away; with these three variables the programs
    // see a full Plasma 5 session.
    plasmaEnvironment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    plasmaEnvironment.insert(QStringLiteral("KDE_FULL_SESSION"), QStringLiteral("true"));
    plasmaEnvironment.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("5"));
    // Xvfb has no OpenGL: Qt Quick draws with its software renderer.
    plasmaEnvironment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    plasmaEnvironment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    plasmaEnvironment.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    // The shell waits for the activity manager, which a bus with activation would start from
    // this file; one without starts nothing else that outlives the session either (the
    // splash screen's stand-in, which waits a minute for a name that never comes).
    QSettings activityService(
        QStringLiteral("/usr/share/dbus-1/services/org.kde.ActivityManager.service"), QSettings::IniFormat);
    // The slash separates group and key: this is Exec in the group [D-BUS Service]. A missing file
    // gives an empty string. The value is started as a program without arguments, so it has to be
    // a bare path.
    const QString activityManager = activityService.value(QStringLiteral("D-BUS Service/Exec")).toString();
    if (activityManager.isEmpty()) {
        m_error = QStringLiteral("no D-Bus service file for the activity manager");
        return false;
    }
    // kded's statusnotifierwatcher module owns the watcher; the shell's tray is its host.
    if (!start(QStringLiteral("kactivitymanagerd"), activityManager, {}, plasmaEnvironment)
        || !start(QStringLiteral("kded5"), QStringLiteral("kded5"), {}, plasmaEnvironment)
        || !start(QStringLiteral("plasmashell"), QStringLiteral("plasmashell"),
            {QStringLiteral("--no-respawn")}, plasmaEnvironment))
        return false;
    if (!QTest::qWaitFor([this] { return plasmaPanel().has_value(); }, 60000)) {
        m_error = QStringLiteral("plasmashell showed no panel");
        return false;
    }
    return waitForWatcherWithHost();
}

// plasmashell maps other windows of the same class, such as the desktop, so the panel is told by
// its dock window type as well.
std::optional<QRect> TraySession::plasmaPanel() const
{
    const xcb_atom_t wmClass = atom("WM_CLASS");
    const xcb_atom_t windowType = atom("_NET_WM_WINDOW_TYPE");
    const xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    auto tree = ownedReply(xcb_query_tree_reply(m_x, xcb_query_tree(m_x, m_root), nullptr));
    if (!tree)
        return std::nullopt;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        auto attributes = ownedReply(
            xcb_get_window_attributes_reply(m_x, xcb_get_window_attributes(m_x, children[i]), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE
            || !windowText(children[i], wmClass).contains(QLatin1String("plasmashell")))
            continue;
        auto types = ownedReply(xcb_get_property_reply(
            m_x, xcb_get_property(m_x, 0, children[i], windowType, XCB_ATOM_ATOM, 0, 16), nullptr));
        // A window without the property gives a reply of format 0.
        if (!types || types->format != 32)
            continue;
        const auto *values = static_cast<const xcb_atom_t *>(xcb_get_property_value(types.get()));
        // The length is in bytes and an atom takes four: 8 bytes are two atoms.
        const int count = xcb_get_property_value_length(types.get()) / 4;
        if (std::find(values, values + count, dock) == values + count)
            continue;
        auto geometry = ownedReply(xcb_get_geometry_reply(m_x, xcb_get_geometry(m_x, children[i]), nullptr));
        if (geometry && geometry->width > 16 && geometry->height > 16)
            return QRect(geometry->x, geometry->y, geometry->width, geometry->height);
    }
    return std::nullopt;
}

// Starts Skylamp with the directory authorities in the place of /etc/ssl/certs, seen only inside a
// mount namespace of its own. The network stays the machine's. Unlike networkIsolation() it probes
// nothing: where the namespaces are not allowed, unshare ends with an error and Skylamp does not
// run.
QProcess *TraySession::startSkylampTrusting(const QString &authorities, const QProcessEnvironment &changes)
{
    QStringList command {QStringLiteral("unshare")};
    if (::geteuid() != 0)
        command << QStringLiteral("--user") << QStringLiteral("--map-root-user");
    // In the script $0 is authorities and $1 the binary. The exec puts Skylamp in the shell's
    // place, so the state of m_skylamp is Skylamp's own.
    command << QStringLiteral("--mount") << QStringLiteral("--") << QStringLiteral("/bin/sh")
            << QStringLiteral("-c") << QStringLiteral(R"(mount --bind "$0" /etc/ssl/certs && exec "$1")")
            << authorities << qEnvironmentVariable("SKYLAMP_BINARY");
    QProcessEnvironment skylampEnvironment = environment();
    skylampEnvironment.insert(changes);
    m_skylamp = start(QStringLiteral("skylamp"), command.first(), command.mid(1), skylampEnvironment);
    return m_skylamp;
}

// Starts the given binary, or the one in SKYLAMP_BINARY when none is named. With isolation the
// command is unshare with its options and the binary at the end; without it the list holds the
// binary alone and mid(1) is empty. The caller's changes go in last and so win over the session's
// values.
QProcess *TraySession::startSkylamp(const QString &binary, const QProcessEnvironment &changes, bool isolated)
{
    QStringList command = isolated ? networkIsolation(m_x11Directory) : QStringList();
    if (command.isEmpty() && isolated)
        std::fputs(
            "tray session: no private network namespace allowed here; Skylamp runs without one\n", stderr);
    command << (binary.isEmpty() ? qEnvironmentVariable("SKYLAMP_BINARY") : binary);
    QProcessEnvironment skylampEnvironment = environment();
    skylampEnvironment.insert(changes);
    m_skylamp = start(QStringLiteral("skylamp"), command.first(), command.mid(1), skylampEnvironment);
    return m_skylamp;
}

// Works on m_skylamp, the process of the latest startSkylamp() or startSkylampTrusting() call.
bool TraySession::stopNewest()
{
    return m_processes.killNewest(m_skylamp);
}

QString TraySession::skylampOutput() const
{
    return m_processes.output(QStringLiteral("skylamp"));
}

// Has the server make the atom if it does not exist. Each call is a round trip, so the searches
// fetch their atoms before they loop. XCB_NONE stands for a failed request.
xcb_atom_t TraySession::atom(const char *name) const
{
    auto reply = ownedReply(
        xcb_intern_atom_reply(m_x, xcb_intern_atom(m_x, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_NONE);
}

// Reads up to 4096 bytes, as the length is counted in units of four. WM_CLASS holds two strings,
// each closed by a zero byte: "panel", zero, "Panel", zero becomes "panel Panel", which is why
// callers search it with contains(). A missing property has format 0 and gives an empty string.
QString TraySession::windowText(xcb_window_t window, xcb_atom_t property) const
{
    auto reply = ownedReply(xcb_get_property_reply(
        m_x, xcb_get_property(m_x, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    if (!reply || reply->format != 8)
        return QString();
    QByteArray bytes(static_cast<const char *>(xcb_get_property_value(reply.get())),
        xcb_get_property_value_length(reply.get()));
    bytes.replace('\0', ' ');
    return QString::fromUtf8(bytes).trimmed();
}

// Waits until Qt in the Skylamp process has connected to the X server. The window is a helper that
// need not be visible, so its map state is not asked.
bool TraySession::waitForSkylampWindow(int timeoutMs)
{
    // Qt's X11 platform makes this window, named after the application, as it connects.
    const xcb_atom_t name = atom("WM_NAME");
    return QTest::qWaitFor(
               [&] {
                   // Ends the wait early when the process is gone. The wait then counts as met,
                   // and the test of the state after it turns the result into false.
                   if (m_skylamp && m_skylamp->state() != QProcess::Running)
                       return true;
                   auto tree = ownedReply(xcb_query_tree_reply(m_x, xcb_query_tree(m_x, m_root), nullptr));
                   if (!tree)
                       return false;
                   const xcb_window_t *children = xcb_query_tree_children(tree.get());
                   for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
                       if (windowText(children[i], name) == QLatin1String("Qt Selection Owner for skylamp"))
                           return true;
                   }
                   return false;
               },
               timeoutMs)
        && m_skylamp && m_skylamp->state() == QProcess::Running;
}

bool TraySession::hasTraySelectionOwner() const
{
    return traySelectionOwner() != XCB_NONE;
}

// The system tray protocol gives each screen a selection of its own; S0 is that of screen 0.
// Without an owner the server answers XCB_NONE, and a failed request is reported the same way.
xcb_window_t TraySession::traySelectionOwner() const
{
    const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S0");
    auto reply
        = ownedReply(xcb_get_selection_owner_reply(m_x, xcb_get_selection_owner(m_x, selection), nullptr));
    return reply ? reply->owner : xcb_window_t(XCB_NONE);
}

// Searches the window tree depth first, with a stack instead of recursion, and returns the first
// visible match in screen coordinates. A window that vanishes during the search is skipped.
std::optional<QRect> TraySession::findWindow(const std::function<bool(xcb_window_t)> &wanted) const
{
    std::vector<xcb_window_t> parents {m_root};
    while (!parents.empty()) {
        const xcb_window_t parent = parents.back();
        parents.pop_back();
        auto tree = ownedReply(xcb_query_tree_reply(m_x, xcb_query_tree(m_x, parent), nullptr));
        if (!tree)
            continue;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const xcb_window_t window = children[i];
            parents.push_back(window);
            // Top-level windows are searched through but not offered to wanted: a docked icon or
            // plugin is embedded in a panel, and a program's ordinary windows of the same class
            // have to be left out.
            if (parent == m_root || !wanted(window))
                continue;
            auto attributes = ownedReply(
                xcb_get_window_attributes_reply(m_x, xcb_get_window_attributes(m_x, window), nullptr));
            auto geometry = ownedReply(xcb_get_geometry_reply(m_x, xcb_get_geometry(m_x, window), nullptr));
            // Geometry is relative to the parent, so the corner is translated to the root: at (3,
            // 4) in a panel at (0, 450), an icon is at (3, 454).
            auto origin = ownedReply(xcb_translate_coordinates_reply(
                m_x, xcb_translate_coordinates(m_x, window, m_root, 0, 0), nullptr));
            if (attributes && geometry && origin && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        }
    }
    return std::nullopt;
}

// Finds the icon only once a tray has embedded its window; as a child of the root window it would
// be left out by findWindow().
std::optional<QRect> TraySession::dockedIcon() const
{
    const xcb_atom_t wmClass = atom("WM_CLASS");
    return findWindow(
        [&](xcb_window_t window) { return windowText(window, wmClass).contains(m_clientName); });
}

// Xfce runs external plugins in processes that share the class wrapper-2.0, so the class does not
// tell them apart; the window's process ID leads to the command line that does.
std::optional<QRect> TraySession::xfcePluginArea(const QString &library) const
{
    const xcb_atom_t wmClass = atom("WM_CLASS");
    const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    return findWindow([&](xcb_window_t window) {
        if (!windowText(window, wmClass).contains(QLatin1String("wrapper-2.0")))
            return false;
        auto reply = ownedReply(xcb_get_property_reply(
            m_x, xcb_get_property(m_x, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4)
            return false;
        const uint32_t pid = *static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        // The wrapper's command line names the plugin's library.
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!commandLine.open(QIODevice::ReadOnly))
            return false;
        // The slash makes the file name match as a whole: libtray.so fits /usr/lib/libtray.so but
        // not /usr/lib/mylibtray.so.
        const QByteArray wanted = '/' + library.toUtf8();
        const QList<QByteArray> arguments = commandLine.readAll().split('\0');
        return std::any_of(arguments.begin(), arguments.end(),
            [&](const QByteArray &argument) { return argument.endsWith(wanted); });
    });
}

std::optional<QColor> TraySession::trayForeground() const
{
    const xcb_window_t owner = traySelectionOwner();
    if (owner == XCB_NONE)
        return std::nullopt;
    auto reply = ownedReply(xcb_get_property_reply(m_x,
        xcb_get_property(m_x, 0, owner, atom("_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL, 0, 12), nullptr));
    // Twelve bytes are the three 32-bit values of red, green and blue; the colours for error,
    // warning and success may be absent.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 12)
        return std::nullopt;
    const auto *values = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    return QColor::fromRgba64(quint16(values[0]), quint16(values[1]), quint16(values[2]));
}

// True for a tooltip as well, as popup() does not tell it from a menu.
bool TraySession::popupMenuShown(const QString &clientName) const
{
    return popup(clientName).has_value();
}

// An empty clientName means the attached test itself. The X server lists the children from bottom
// to top, so of several popups the lowest is returned.
std::optional<QRect> TraySession::popup(const QString &clientName) const
{
    const QString client = clientName.isEmpty() ? m_clientName : clientName;
    // Popups, such as Qt's menus, are override-redirect windows at the top of the tree.
    const xcb_atom_t wmClass = atom("WM_CLASS");
    auto tree = ownedReply(xcb_query_tree_reply(m_x, xcb_query_tree(m_x, m_root), nullptr));
    if (!tree)
        return std::nullopt;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        auto attributes = ownedReply(
            xcb_get_window_attributes_reply(m_x, xcb_get_window_attributes(m_x, children[i]), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || !attributes->override_redirect
            || !windowText(children[i], wmClass).contains(client))
            continue;
        auto geometry = ownedReply(xcb_get_geometry_reply(m_x, xcb_get_geometry(m_x, children[i]), nullptr));
        if (geometry)
            return QRect(geometry->x, geometry->y, geometry->width, geometry->height);
    }
    return std::nullopt;
}

// Counts ordinary windows of the attached test, without its popups. An empty title fits any of
// them, and a failed request gives 0 just as no window does.
int TraySession::shownWindows(const QString &title) const
{
    const xcb_atom_t wmClass = atom("WM_CLASS");
    const xcb_atom_t wmName = atom("WM_NAME");
    auto tree = ownedReply(xcb_query_tree_reply(m_x, xcb_query_tree(m_x, m_root), nullptr));
    if (!tree)
        return 0;
    int shown = 0;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        auto attributes = ownedReply(
            xcb_get_window_attributes_reply(m_x, xcb_get_window_attributes(m_x, children[i]), nullptr));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !attributes->override_redirect
            && windowText(children[i], wmClass).contains(m_clientName)
            && windowText(children[i], wmName).contains(title))
            ++shown;
    }
    return shown;
}

// Moves the pointer near the middle of the 640 by 480 screen, off a panel at the edge, and waits
// until the client's popup has closed.
bool TraySession::movePointerAway(const QString &clientName)
{
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("320"), QStringLiteral("200")})
        && QTest::qWaitFor([&] { return !popup(clientName); }, 10000);
}

// Starts from a closed tooltip, since an old one would be taken for the new, then points at the
// icon and waits until the popup has kept its place, size and pixels for half a second. The screen
// image is set on success alone.
std::optional<QRect> TraySession::toolTipAt(const QPoint &point, const QString &clientName, QImage &screen)
{
    if (!movePointerAway(clientName)
        || !xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())}))
        return std::nullopt;
    std::optional<QRect> window;
    std::optional<QRect> last;
    QImage lastImage;
    QElapsedTimer since;
    const bool shown = QTest::qWaitFor(
        [&] {
            window = popup(clientName);
            const QImage image = window ? grab(*window) : QImage();
            // Each change starts the time anew: a tooltip that appears at 0 ms and grows at 200 ms
            // is accepted from about 700 ms on. The first popup differs from the empty last, so
            // the timer runs before elapsed() is asked.
            if (!window || window != last || image != lastImage) {
                last = window;
                lastImage = image;
                since.start();
                return false;
            }
            return since.elapsed() >= 500;
        },
        20000);
    if (!shown)
        return std::nullopt;
    screen = screenshot();
    return window;
}

QImage TraySession::screenshot() const
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data;
    return grab(QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels));
}

// Takes the first window of the attached test whose title contains the given text, shown or not.
// No such window and a window without an icon both give an empty list.
QList<QImage> TraySession::windowIcon(const QString &title) const
{
    const xcb_atom_t wmClass = atom("WM_CLASS");
    const xcb_atom_t wmName = atom("WM_NAME");
    const xcb_atom_t icon = atom("_NET_WM_ICON");
    auto tree = ownedReply(xcb_query_tree_reply(m_x, xcb_query_tree(m_x, m_root), nullptr));
    if (!tree)
        return {};
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        if (!windowText(children[i], wmClass).contains(m_clientName)
            || !windowText(children[i], wmName).contains(title))
            continue;
        // The limit is in units of four bytes, so up to 4 MiB are read; what lies beyond is cut
        // off.
        auto reply = ownedReply(xcb_get_property_reply(
            m_x, xcb_get_property(m_x, 0, children[i], icon, XCB_ATOM_CARDINAL, 0, 1u << 20), nullptr));
        if (!reply || reply->format != 32)
            return {};
        // Width, height, then that many ARGB pixels, for each image in turn.
        const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        QList<QImage> images;
        // At least a width and a height must be left. A 16 by 16 image takes 2 + 256 values, so
        // the next begins at index 258.
        for (int at = 0; at + 2 <= count;) {
            const int width = int(data[at]);
            const int height = int(data[at + 1]);
            at += 2;
            // An image that claims more pixels than are left ends the list, and those before it
            // are kept. The product is taken in 64 bits, as 65536 by 65536 would overflow an int.
            if (width <= 0 || height <= 0 || qint64(width) * height > count - at)
                break;
            QImage image(width, height, QImage::Format_ARGB32);
            for (int y = 0; y < height; ++y)
                std::memcpy(image.scanLine(y), data + at + y * width, std::size_t(width) * 4);
            at += width * height;
            images.append(image);
        }
        return images;
    }
    return {};
}

// Reads from the root window, so the windows that lie there are in the image. The area has to be
// within the screen: the X server refuses one that reaches beyond it, which gives a null image.
QImage TraySession::grab(const QRect &rect) const
{
    auto reply = ownedReply(xcb_get_image_reply(m_x,
        xcb_get_image(m_x, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(rect.x()), int16_t(rect.y()),
            uint16_t(rect.width()), uint16_t(rect.height()), ~0u),
        nullptr));
    if (!reply || reply->depth != 24 || rect.height() <= 0)
        return QImage();
    // A 24-bit Xvfb screen stores 32 bits a pixel, in the byte order of this machine.
    const int stride = xcb_get_image_data_length(reply.get()) / rect.height();
    QImage image(rect.size(), QImage::Format_RGB32);
    const uint8_t *data = xcb_get_image_data(reply.get());
    // The stride comes from the reply's length: 24000 bytes for 30 rows are 800 a row, or 200
    // pixels. Copying by rows leaves it to QImage how long its own are.
    for (int y = 0; y < rect.height(); ++y)
        std::memcpy(image.scanLine(y), data + y * stride, std::size_t(rect.width()) * 4);
    return image;
}

// Runs on the session's display and waits for the program to end. One that cannot be started makes
// waitForFinished false and so counts as a failure.
bool TraySession::xdotool(const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// Returns the lines printed since the last call. A line without its end yet stays for the next
// call.
QStringList TraySession::watcherOutput()
{
    QStringList lines;
    if (!m_watcher)
        return lines;
    // Takes in what lies in the pipe without waiting; QProcess otherwise fills its buffer only
    // while an event loop or another wait runs.
    m_watcher->waitForReadyRead(0);
    while (m_watcher->canReadLine())
        lines << QString::fromLocal8Bit(m_watcher->readLine()).trimmed();
    return lines;
}

QStringList TraySession::registeredItems() const
{
    return StatusNotifierClient::registeredItems(bus());
}

// Runs the test program twice. The outer run builds the session and starts the same file again
// with display, bus and the marker in its environment; the inner run finds the marker and goes
// straight to runTest, where a TraySession can attach(). The inner run's exit code is passed on.
int runTestInTraySession(int argc, char **argv, TraySessionHosts hosts, int (*runTest)(int, char **))
{
    const char *childMarker = "SKYLAMP_TRAY_SESSION_CHILD";
    if (qEnvironmentVariableIsSet(childMarker))
        return runTest(argc, argv);

    QCoreApplication application(argc, argv);
    TraySession session;
    // The display and the bus come first, as the tray and the watcher need them; the first step
    // that fails ends the chain.
    if (!session.startDisplay() || !session.startBus() || (hosts.xembedTray && !session.startXEmbedTray())
        || (hosts.watcher && !session.startWatcher())) {
        std::fprintf(stderr, "tray session: %s\n", qPrintable(session.error()));
        return 1;
    }
    QProcessEnvironment environment = session.environment();
    environment.insert(QString::fromLatin1(childMarker), QStringLiteral("1"));
    QProcess test;
    test.setProcessEnvironment(environment);
    test.setProcessChannelMode(QProcess::ForwardedChannels);
    // Runs in the child between fork and exec, and the setting outlasts the exec: should the outer
    // run die, the kernel sends the test SIGTERM, so that it does not stay behind.
    test.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    test.start(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
    if (!test.waitForStarted(10000))
        return 1;
    // Well inside ctest's own limit, so that a hung test says where it is blocked.
    if (!test.waitForFinished(200000)) {
        std::fprintf(stderr, "tray session: the test did not finish within 200 s; its threads wait in:\n");
        // A thread's wchan names the kernel function it sleeps in. This is read before the kill,
        // as the entries vanish with the process.
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(test.processId()));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile wchan(tasks.filePath(task + QStringLiteral("/wchan")));
            QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
            if (wchan.open(QIODevice::ReadOnly) && comm.open(QIODevice::ReadOnly))
                std::fprintf(
                    stderr, "  %s: %s\n", comm.readAll().trimmed().constData(), wchan.readAll().constData());
        }
        test.kill();
        test.waitForFinished(5000);
        return 1;
    }
    // A crash leaves no meaningful exit code, so it is reported as 1.
    return test.exitStatus() == QProcess::NormalExit ? test.exitCode() : 1;
}
