// SPDX-License-Identifier: MIT
#pragma once

#include "support/SessionProcesses.h"

#include <QColor>
#include <QDBusConnection>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The real desktop pieces a tray test needs, private to that test: an X server
// (Xvfb), a session bus, a light XEmbed tray (trayer), a StatusNotifierWatcher
// (tests/helpers/sni_watcher.py) and Skylamp itself. Everything started is
// stopped, newest first, when the session ends.
class TraySession final {
public:
    TraySession();
    ~TraySession();
    TraySession(const TraySession &) = delete;
    TraySession &operator=(const TraySession &) = delete;

    // Uses the display and the bus this process was started with, owning neither; the
    // icon and popups looked for are then this process's own.
    bool attach();
    bool startDisplay();
    // With `activation`, the bus starts services (such as xfconfd) when they are called.
    bool startBus(bool activation = false);
    // Uses a session bus that another helper started, owning it not.
    bool useBus(const QString &address);
    // trayer on a light panel; returns once it owns the tray selection.
    bool startXEmbedTray();
    // tint2 with its default, dark panel; returns once it owns the tray selection.
    bool startTint2();
    // Publishes colours on the tray manager's window as xfce4-panel does
    // (_NET_SYSTEM_TRAY_COLORS), with `foreground` for the icons' symbols.
    bool setTrayColours(const QColor &foreground);
    // Writes a value into the skylamp.conf that Skylamp reads in this session.
    bool storeSetting(const QString &key, const QString &value);
    // xfce4-panel's default panel, whose systray plugin is both an XEmbed tray and, some
    // seconds later, a StatusNotifierWatcher with a host; needs a bus with activation
    // (for xfconfd). Dark as it comes, or with its dark mode turned off: light. Returns
    // once the panel shows.
    bool startXfcePanel(bool dark = true);
    // Where xfce4-panel shows the plugin `library` (such as libsystray.so), which runs in
    // a wrapper process of its own, in root coordinates.
    std::optional<QRect> xfcePluginArea(const QString &library) const;
    // The foreground colour the tray manager publishes in _NET_SYSTEM_TRAY_COLORS.
    std::optional<QColor> trayForeground() const;
    // LXQt's panel along the bottom with its Status Notifier plugin alone (a watcher and a
    // host of its own), in the LXQt theme `theme` ("light", "dark").
    bool startLxqtPanel(const QString &theme);
    // MATE's panel along the bottom with its Notification Area alone (a watcher and a host
    // of its own), in GTK's Adwaita or Adwaita-dark. Both return once the panel shows and its
    // watcher has its host.
    bool startMatePanel(bool dark);
    // KDE Plasma's shell with one panel along the bottom that holds the system tray alone,
    // in the Breeze or the Breeze Dark colours, drawn by Qt Quick's software renderer. The
    // tray keeps the items whose Id `hiddenItems` names in its hidden area, as a user who
    // chose "Always hidden" would. Needs no activation on the bus. Returns once the panel
    // shows and kded's watcher has the tray as its host.
    bool startPlasma(bool dark, const QStringList &hiddenItems = {});
    // Where Plasma's panel is.
    std::optional<QRect> plasmaPanel() const;
    // Where the mapped top-level window of the X client `wmClass` is, such as a panel.
    std::optional<QRect> topLevelWindow(const QString &wmClass) const;
    // Returns once the watcher owns its name; without a host until one registers.
    bool startWatcher(bool withHost = true);
    // The skylamp binary (SKYLAMP_BINARY, or binary when given) in this session, with
    // the values of changes added to its environment, without network access when
    // the system allows a private network namespace (where it reaches the session's X
    // server through the socket that the session holds).
    // With `isolated` false it shares the test's network, for a test whose proxy (given in
    // `changes`) answers every request itself.
    QProcess *startSkylamp(const QString &binary = QString(),
        const QProcessEnvironment &changes = QProcessEnvironment(), bool isolated = true);
    // The skylamp binary on the test's own network, in a mount namespace of its own (inside
    // a user namespace when the test is not root) where the directory `authorities` lies
    // over /etc/ssl/certs: it trusts those certificate authorities alone.
    QProcess *startSkylampTrusting(const QString &authorities, const QProcessEnvironment &changes);
    // Stops the piece started last (other than Skylamp), as a crash of it would.
    bool stopNewest();
    // Waits until Skylamp has connected to the X server and made its application.
    bool waitForSkylampWindow(int timeoutMs = 20000);

    // What a program started in this session sees: display, bus, private XDG directories.
    QProcessEnvironment environment() const;
    QString display() const { return m_display; }
    QString busAddress() const { return m_busAddress; }
    QString directory() const { return m_directory.path(); }
    // Why the last step failed.
    QString error() const { return m_error; }
    QString skylampOutput() const;

    // The test's own connections to the session's X server and bus.
    xcb_connection_t *x() const { return m_x; }
    QDBusConnection bus() const;

    bool hasTraySelectionOwner() const;
    xcb_window_t traySelectionOwner() const;
    // The icon window inside a tray, in root coordinates.
    std::optional<QRect> dockedIcon() const;
    // How many of Skylamp's top-level windows whose title holds `title` are on screen.
    int shownWindows(const QString &title) const;
    // Whether a popup, such as the menu, of Skylamp or of the X client `clientName`
    // (by its WM_CLASS) is on screen.
    bool popupMenuShown(const QString &clientName = QString()) const;
    // Where that popup is, in root coordinates.
    std::optional<QRect> popup(const QString &clientName = QString()) const;
    // Moves the pointer to the middle of the screen and waits until no popup of the X client
    // `clientName` is left.
    bool movePointerAway(const QString &clientName);
    // The tooltip that the X client `clientName` shows once the pointer, coming from
    // elsewhere, rests at `point`: the same window and pixels on two reads half a second
    // apart. `screen` gets the screen with it.
    std::optional<QRect> toolTipAt(const QPoint &point, const QString &clientName, QImage &screen);
    // The whole screen.
    QImage screenshot() const;
    // The images of _NET_WM_ICON, the icon a task bar shows, of Skylamp's top-level
    // window whose title contains title; empty without such a window or icon.
    QList<QImage> windowIcon(const QString &title) const;
    QImage grab(const QRect &rect) const;
    // Runs xdotool on the session's display.
    bool xdotool(const QStringList &arguments);
    // Lines the watcher has printed since the last call.
    QStringList watcherOutput();
    // The items the watcher holds, as "service/path".
    QStringList registeredItems() const;

private:
    bool connectDisplay();
    // Links the socket of display `number` into the session's directory and makes the
    // session's connection through it, to `xvfb` only.
    bool holdDisplaySocket(const QProcess &xvfb, const QString &number);
    bool connectBus();
    // Standard error goes to <name>.log in the session's directory, and standard output
    // to <name>.out unless the caller reads it.
    QProcess *start(const QString &name, const QString &program, const QStringList &arguments,
        const QProcessEnvironment &environment, bool readOutput = false);
    bool readLine(QProcess &process, QString &line, int timeoutMs);
    bool writeConfig(const QString &path, const QByteArray &contents);
    bool waitForTopLevelWindow(const QString &wmClass);
    bool waitForWatcherWithHost();
    QString windowText(xcb_window_t window, xcb_atom_t property) const;
    // The first mapped window below the root's children for which `wanted` holds, in root
    // coordinates.
    std::optional<QRect> findWindow(const std::function<bool(xcb_window_t)> &wanted) const;
    xcb_atom_t atom(const char *name) const;

    QTemporaryDir m_directory;
    // After the directory that holds their output: they stop first.
    SessionProcesses m_processes {m_directory.path()};
    QProcess *m_skylamp = nullptr;
    QProcess *m_watcher = nullptr;
    QString m_display;
    // Where the session's link to its X server's socket is, for Skylamp in a network
    // namespace; empty when Skylamp uses /tmp/.X11-unix itself.
    QString m_x11Directory;
    QString m_busAddress;
    QString m_busName;
    QString m_error;
    // The X client whose windows are looked for, by its WM_CLASS.
    QString m_clientName = QStringLiteral("skylamp");
    xcb_connection_t *m_x = nullptr;
    xcb_window_t m_root = XCB_NONE;
};

// Runs a QtTest object in a process of its own whose QApplication draws on the
// session's X server and uses its bus: the test program starts the session and
// then runs itself again inside it.
struct TraySessionHosts {
    bool xembedTray = false;
    bool watcher = false;
};
int runTestInTraySession(int argc, char **argv, TraySessionHosts hosts, int (*runTest)(int, char **));

#define SKYLAMP_TRAY_SESSION_TEST_MAIN(TestObject, ...)                                                      \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        return runTestInTraySession(argc, argv, TraySessionHosts {__VA_ARGS__}, [](int c, char **v) {        \
            QApplication app(c, v);                                                                          \
            TestObject test;                                                                                 \
            return QTest::qExec(&test, c, v);                                                                \
        });                                                                                                  \
    }
