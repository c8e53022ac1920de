// SPDX-License-Identifier: MIT
#pragma once

#include "support/BusMonitor.h"
#include "support/SessionProcesses.h"

#include <QDBusConnection>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// A Wayland desktop of the test's own: a headless sway whose bar is waybar with
// its tray, on a private session bus that a BusMonitor watches. sway refuses to
// run as root, so when the test is root the session runs as the unprivileged
// user nobody, with a runtime directory, home and bus of its own; Skylamp runs
// there too. Everything started is stopped, newest first, when the session ends.
class SwaySession final {
public:
    enum class Panel { Light, Dark };

    explicit SwaySession(Panel panel = Panel::Light);
    ~SwaySession();
    SwaySession(const SwaySession &) = delete;
    SwaySession &operator=(const SwaySession &) = delete;

    // Starts the bus, the monitor, sway and waybar; returns once waybar's
    // StatusNotifierWatcher has a host.
    bool start();
    // The skylamp binary (SKYLAMP_BINARY) as a Wayland client of the session, without
    // network access when the system allows a private network namespace.
    QProcess *startSkylamp();
    // A pointer on sway's seat: the SKYLAMP_VIRTUAL_INPUT helper, a client of the
    // compositor's virtual pointer protocol. False when there is none; pointerUnsupported()
    // then tells a compositor without the protocol from a failure.
    bool startPointer();
    bool pointerUnsupported() const { return m_pointerUnsupported; }
    // Moves the pointer to `point` of the output and clicks `button` ("left" or "right").
    bool click(const QPoint &point, const QString &button);
    // A grim screenshot of the whole output, also saved as <name>.png in directory().
    QImage screenshot(const QString &name);
    // Where waybar is: a bar of 30 pixels along the top of the 800 x 600 output, its
    // tray at the right end.
    QRect bar() const { return QRect(0, 0, 800, 30); }

    QDBusConnection bus() const;
    const BusMonitor &monitor() const { return m_monitor; }
    // The bus's unique name of waybar's connection that owns the watcher.
    QString hostConnection() const;
    // The items the watcher holds, as "service/path".
    QStringList registeredItems() const;
    // The titles of the windows sway manages, as its tree lists them.
    QStringList windowTitles();
    QString directory() const { return m_directory.path(); }
    QString error() const { return m_error; }
    QString skylampOutput() const;

private:
    QProcess *start(
        const QString &name, const QString &program, const QStringList &arguments, bool readOutput = false);
    QProcessEnvironment environment() const;
    bool writeFile(const QString &name, const QString &contents);
    // A copy of the program that `variable` names, where the desktop's user can run it.
    QString copyProgram(const char *variable, const QString &name);
    bool tellPointer(const QString &command);
    bool waitForHost();

    const Panel m_panel;
    QTemporaryDir m_directory;
    // After the directory that holds their output: they stop first.
    SessionProcesses m_processes {m_directory.path()};
    QProcess *m_skylamp = nullptr;
    QProcess *m_pointer = nullptr;
    bool m_pointerUnsupported = false;
    BusMonitor m_monitor;
    QString m_busAddress;
    QString m_busName;
    QString m_waylandDisplay;
    QString m_error;
};
