// SPDX-License-Identifier: MIT
#pragma once

#include <QLockFile>
#include <QString>

namespace platform::linux_impl {

// One Skylamp per user: a lock file that the running instance holds. A lock left by a
// process that has died is taken over, and so is one that still names no holder a few
// seconds after it was made.
class SingleInstance final {
public:
    enum class Acquisition {
        Acquired,
        // Another live process holds the lock, or is taking a dead one over right now.
        HeldByAnother,
        // No lock can be made here; failure() says why.
        Unavailable,
    };

    explicit SingleInstance(const QString &lockFilePath = defaultLockFilePath());
    Acquisition tryAcquire();
    // Why the lock could not be made, as one clause, after Unavailable.
    QString failure() const { return m_failure; }

    // $XDG_RUNTIME_DIR/skylamp.lock, or a per-user name in the temporary directory.
    static QString defaultLockFilePath();

private:
    enum class TakeOver { Removed, HolderLives, FileChanged, Unavailable };
    TakeOver removeDeadLock();
    Acquisition unavailable();

    QLockFile m_lock;
    QString m_failure;
};

} // namespace platform::linux_impl
