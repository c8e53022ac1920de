// SPDX-License-Identifier: MIT
#include "support/MountNamespace.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Gives the calling process a mount namespace in which it is root, then lays size-limited tmpfs
// mounts over directories to get full or read-only file systems. One static value holds the reason
// the namespace is missing. It starts out set, enter() replaces it with the error of the step that
// failed or clears it at the end, and entered() reads it. A SmallFileSystem mounts only if
// entered() is true when it is constructed, so enter() comes first.
std::optional<QString> &failure()
{
    static std::optional<QString> reason
        = QStringLiteral("the process has not entered a mount namespace of its own");
    return reason;
}

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

bool writeProcFile(const char *path, const QByteArray &contents)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The kernel wants an id map in a single write, so a short write counts as a failure and is
    // not continued.
    const bool written = ::write(fd, contents.constData(), size_t(contents.size())) == contents.size();
    ::close(fd);
    return written;
}

} // namespace

std::optional<QString> MountNamespace::enter()
{
    // Read before unshare(): in a new user namespace without a mapping both calls give the
    // overflow id, and the maps below need the outer ids.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            return failure() = systemError("unshare(CLONE_NEWNS)");
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return failure() = systemError("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
        // As unshare --map-root-user does it.
        if (!writeProcFile("/proc/self/setgroups", "deny")
            || !writeProcFile("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1\n")
            || !writeProcFile("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1\n"))
            return failure() = systemError("mapping the user to root in its namespace");
    }
    // Mounts made here must not leak out to the host.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failure() = systemError("making mounts private");
    failure().reset();
    return std::nullopt;
}

bool MountNamespace::entered()
{
    return !failure().has_value();
}

QString MountNamespace::missingReason()
{
    return failure().value_or(QString());
}

SmallFileSystem::SmallFileSystem(const QString &directory, qint64 bytes) : m_directory(directory)
{
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    m_mounted = MountNamespace::entered()
        && ::mount("tmpfs", QFile::encodeName(directory).constData(), "tmpfs", 0, options.constData()) == 0;
}

SmallFileSystem::~SmallFileSystem()
{
    // MNT_DETACH takes the mount off even while files on it are still open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_directory).constData(), MNT_DETACH);
}

bool SmallFileSystem::fill(qint64 bytesLeft)
{
    if (!m_mounted)
        return false;
    const QByteArray path = QFile::encodeName(m_directory + QStringLiteral("/.filler"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray page(4096, 'f');
    qint64 size = 0;
    for (;;) {
        const ssize_t written = ::write(fd, page.constData(), size_t(page.size()));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        size += written;
    }
    // Taken before ftruncate() and close() can change errno. With 65536 bytes written and
    // bytesLeft 8192, the file is then cut to 57344.
    const bool full = errno == ENOSPC;
    // Giving back whole pages leaves exactly that much room.
    const bool left = bytesLeft == 0 || ::ftruncate(fd, size - bytesLeft) == 0;
    ::close(fd);
    return full && left;
}

bool SmallFileSystem::makeReadOnly()
{
    // The remount keeps the files and changes the flags. It fails while a file there is open for
    // writing.
    return m_mounted
        && ::mount(
               nullptr, QFile::encodeName(m_directory).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr)
        == 0;
}
