// SPDX-License-Identifier: MIT
#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace platform::linux_impl {

// One Skylamp per user: a lock file that the running instance holds. A lock
// left by a process that has died is taken over, and so is one that still names no holder
// a few seconds after it was made.
class SingleInstance final {
public:
    explicit SingleInstance(const QString &lockFilePath = defaultLockFilePath());
    // False when another live process holds the lock.
    bool tryAcquire();

    // $XDG_RUNTIME_DIR/skylamp.lock, or a per-user name in the temporary directory.
    static QString defaultLockFilePath();

private:
    QLockFile m_lock;
};

} // namespace platform::linux_impl
