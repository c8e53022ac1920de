// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

// A private network and mount namespace for the whole calling process, with a
// veth link that leads to the status host, and /etc/hosts and /etc/resolv.conf
// of its own. Root only; everything vanishes with the process.
class NetworkNamespace final {
public:
    // Moves the process into new network and mount namespaces. Call first thing
    // in main, while the process has one thread. Returns why it could not.
    static std::optional<QString> enter();
    static bool entered();
    // Why the namespace is missing, for a skip message.
    static QString missingReason();

    // Brings up loopback and a veth pair whose first end holds 10.201.0.1/24;
    // the status host is named 10.201.0.2 in /etc/hosts, routable only through
    // that end. The names hold the process id, so every run has its own. IPv6
    // is off, so the kernel reports only what the test changes.
    static bool setUpStatusHostLink(const QString &statusHost);
    static QString linkName();
    static QString statusHostAddress() { return QStringLiteral("10.201.0.2"); }

    // Replaces /etc/hosts or /etc/resolv.conf inside this namespace.
    static bool replaceSystemFile(const QString &target, const QByteArray &contents);
    // A fresh, empty /tmp/.X11-unix for this namespace. An X server started here must not
    // see the host's /tmp/.X11-unix: its abstract sockets are private to the
    // namespace, so it would take a display number in use outside and replace
    // that server's socket file. Call before any X server starts.
    static bool makeXSocketDirectoryPrivate();
    // Lays the caller's directory over a system directory, such as /etc/ssl/certs,
    // inside this namespace; the caller keeps the source until the process ends.
    static bool replaceSystemDirectory(const QString &target, const QString &source);

    // Takes a link up or down directly, without a helper process.
    static bool setLinkUp(const QString &name, bool up);
    // Runs a program to its end; false unless it exits with status 0.
    static bool run(const QString &program, const QStringList &arguments);
    // Runs `ip -batch` with the given commands, one a line.
    static bool ipBatch(const QStringList &commands);

    // Open file descriptors of this process.
    static int openFileDescriptors();
};
