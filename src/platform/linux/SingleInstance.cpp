// SPDX-License-Identifier: MIT
#include "platform/linux/SingleInstance.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace platform::linux_impl {

SingleInstance::SingleInstance(const QString &lockFilePath) : m_lock(lockFilePath)
{
    // Never stale by age: only a lock whose owner has died is taken over.
    m_lock.setStaleLockTime(0);
}

bool SingleInstance::tryAcquire()
{
    return m_lock.tryLock(0);
}

QString SingleInstance::defaultLockFilePath()
{
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtimeDir.isEmpty() && QFileInfo(runtimeDir).isAbsolute() && QFileInfo(runtimeDir).isDir())
        return runtimeDir + QStringLiteral("/skylamp.lock");
    return QDir::tempPath() + QStringLiteral("/skylamp-%1.lock").arg(getuid());
}

} // namespace platform::linux_impl
