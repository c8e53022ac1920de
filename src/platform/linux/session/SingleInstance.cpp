// SPDX-License-Identifier: MIT
#include "platform/linux/session/SingleInstance.h"

#include "platform/BaseDirectories.h"
#include "platform/Logging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSysInfo>
#include <QTemporaryFile>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace platform::linux_impl {
namespace {

// The lock file is made first and its holder written into it a moment later: one that
// still names no holder after this long was left by an instance that died in between.
constexpr qint64 kGraceMs = 5000;
// Larger than any lock file QLockFile writes.
constexpr qsizetype kLargestLockFile = 4096;

// Whether the process runs the program that the lock names, as QLockFile judges it: a
// process id that now belongs to another program was reused.
bool processRuns(qint64 pid, const QByteArray &program)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return false;
    char target[4096];
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    // Another user's process cannot be looked into: it may be the holder.
    if (length < 0)
        return errno != ENOENT;
    QByteArray path(target, length);
    if (path.endsWith(" (deleted)"))
        path.chop(10);
    return program.isEmpty() || path.mid(path.lastIndexOf('/') + 1) == program;
}

// Whether the holder that the lock file names (process id, program, host name, host id
// and boot id, a line each) has gone. The host is not asked about: the file is on this
// machine, and a holder on another machine that shares the directory would hold the file
// lock that the caller took.
bool holderIsGone(const QByteArray &contents, const QDateTime &modified)
{
    const QList<QByteArray> lines = contents.split('\n');
    bool numbered = false;
    const qint64 pid = lines.value(0).toLongLong(&numbered);
    if (!numbered || pid <= 0)
        return !modified.isValid() || std::abs(modified.msecsTo(QDateTime::currentDateTime())) >= kGraceMs;
    const QByteArray bootId = lines.value(4);
    if (!bootId.isEmpty() && bootId != QSysInfo::bootUniqueId())
        return true;
    return !processRuns(pid, lines.value(1));
}

} // namespace

SingleInstance::SingleInstance(const QString &lockFilePath) : m_lock(lockFilePath)
{
    // Never stale by age: only a lock whose owner has died is taken over.
    m_lock.setStaleLockTime(0);
}

SingleInstance::Acquisition SingleInstance::tryAcquire()
{
    // QLockFile reads a lock file that it cannot make: it would wait for good on a FIFO
    // there, and read through a link.
    struct stat status { };
    if (::lstat(QFile::encodeName(m_lock.fileName()).constData(), &status) == 0 && !S_ISREG(status.st_mode)) {
        m_failure = QStringLiteral("the lock file %1 is not a regular file").arg(m_lock.fileName());
        return Acquisition::Unavailable;
    }
    // A take-over that finds another file in place looks again; a few times at most.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (m_lock.tryLock(0))
            return Acquisition::Acquired;
        if (m_lock.error() != QLockFile::LockFailedError)
            return unavailable();
        switch (removeDeadLock()) {
        case TakeOver::HolderLives:
            return Acquisition::HeldByAnother;
        case TakeOver::Unavailable:
            return unavailable();
        case TakeOver::Removed:
        case TakeOver::FileChanged:
            break;
        }
    }
    return Acquisition::HeldByAnother;
}

SingleInstance::TakeOver SingleInstance::removeDeadLock()
{
    // One start at a time takes a lock over. Qt's own take-over of a lock whose holder has
    // died (inside tryLock) holds this same lock while it does so.
    QLockFile removal(m_lock.fileName() + QStringLiteral(".rmlock"));
    if (!removal.tryLock(0))
        return removal.error() == QLockFile::LockFailedError ? TakeOver::HolderLives : TakeOver::Unavailable;

    const QByteArray name = QFile::encodeName(m_lock.fileName());
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? TakeOver::FileChanged : TakeOver::HolderLives;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return TakeOver::HolderLives;
    }
    // A live holder keeps the file locked (QLockFile takes flock and fcntl locks on it).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return TakeOver::HolderLives;
    // Locked, and then the name checked: the file judged must be the file at the name when
    // it goes, not one that a start stopped until now finds in place of the one it read.
    struct stat opened { };
    struct stat named { };
    if (::fstat(fd, &opened) != 0 || ::lstat(name.constData(), &named) != 0 || opened.st_dev != named.st_dev
        || opened.st_ino != named.st_ino)
        return TakeOver::FileChanged;
    if (!S_ISREG(opened.st_mode))
        return TakeOver::HolderLives;

    const QByteArray contents = file.read(kLargestLockFile);
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(opened.st_mtim.tv_sec);
    if (!holderIsGone(contents, modified))
        return TakeOver::HolderLives;

    qCDebug(lcSession) << "Taking over the lock file" << m_lock.fileName() << "of a holder that has gone";
    // Nothing replaces the file while it is locked here: a take-over locks it first, and
    // its holder, the one other remover, is gone.
    if (::unlink(name.constData()) != 0)
        return TakeOver::HolderLives;
    return TakeOver::Removed;
}

SingleInstance::Acquisition SingleInstance::unavailable()
{
    // QLockFile says only that it could not make the file: a file made in the same place
    // tells why (a read-only file system, a full one, no permission).
    QTemporaryFile probe(QFileInfo(m_lock.fileName()).path() + QStringLiteral("/.skylamp-lock-XXXXXX"));
    const QByteArray holder(256, '\n');
    QString reason;
    if (!probe.open() || probe.write(holder) != holder.size() || !probe.flush())
        reason = probe.errorString();
    else
        reason = QStringLiteral("it cannot be written");
    m_failure = QStringLiteral("the lock file %1 cannot be made (%2)").arg(m_lock.fileName(), reason);
    return Acquisition::Unavailable;
}

QString SingleInstance::defaultLockFilePath()
{
    if (const auto runtimeDirectory = xdgRuntimeDirectory();
        runtimeDirectory && QFileInfo(*runtimeDirectory).isDir())
        return *runtimeDirectory + QStringLiteral("/skylamp.lock");
    return QDir::tempPath() + QStringLiteral("/skylamp-%1.lock").arg(getuid());
}

} // namespace platform::linux_impl
