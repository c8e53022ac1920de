// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

// A private mount namespace for the whole calling process, in which a test lays small or
// read-only file systems over its own directories. As root a mount namespace; as a normal
// user a user namespace with it, in which the user is root (and so, for file access, the
// owner of the files it made, not of anyone else's). Everything vanishes with the process,
// the programs it starts see the same mounts.
class MountNamespace final {
public:
    // Call first thing in main, while the process has one thread. Returns why it could not.
    static std::optional<QString> enter();
    static bool entered();
    // Why the namespace is missing, for a skip message.
    static QString missingReason();
};

// A tmpfs of `bytes` (a whole number of pages) laid over a directory for the object's life.
class SmallFileSystem final {
public:
    SmallFileSystem(const QString &directory, qint64 bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool isMounted() const { return m_mounted; }
    // Takes up the free space with a hidden file (.filler), leaving `bytesLeft` (a whole
    // number of pages) free; false when it could not.
    bool fill(qint64 bytesLeft = 0);
    // Makes the file system refuse every change, for root too.
    bool makeReadOnly();

private:
    QString m_directory;
    bool m_mounted = false;
};
