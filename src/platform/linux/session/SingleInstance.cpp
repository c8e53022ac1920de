// SPDX-License-Identifier: MIT
#include "platform/linux/session/SingleInstance.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cstdlib>

#include <unistd.h>

namespace platform::linux_impl {

SingleInstance::SingleInstance(const QString &lockFilePath) : m_lock(lockFilePath)
{
    // Never stale by age: only a lock whose owner has died is taken over.
    m_lock.setStaleLockTime(0);
}

bool SingleInstance::tryAcquire()
{
    if (m_lock.tryLock(0))
        return true;
    // The lock file is made first and its holder written into it a moment later: one that
    // still names no holder after a few seconds was left by an instance that died in
    // between, and would otherwise refuse every later start. Removing it fails while a
    // live process holds it.
    constexpr qint64 kGraceMs = 5000;
    qint64 pid = 0;
    QString host;
    QString application;
    if (m_lock.error() != QLockFile::LockFailedError || m_lock.getLockInfo(&pid, &host, &application))
        return false;
    const QDateTime modified = QFileInfo(m_lock.fileName()).lastModified();
    if (!modified.isValid() || std::abs(modified.msecsTo(QDateTime::currentDateTime())) < kGraceMs)
        return false;
    return m_lock.removeStaleLockFile() && m_lock.tryLock(0);
}

QString SingleInstance::defaultLockFilePath()
{
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtimeDir.isEmpty() && QFileInfo(runtimeDir).isAbsolute() && QFileInfo(runtimeDir).isDir())
        return runtimeDir + QStringLiteral("/skylamp.lock");
    return QDir::tempPath() + QStringLiteral("/skylamp-%1.lock").arg(getuid());
}

} // namespace platform::linux_impl
