// SPDX-License-Identifier: MIT
#include "support/NetworkNamespace.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Moves the process into network and mount namespaces of its own, builds a veth link to the status
// host there and binds test files over system files. The static reason is set until enter()
// succeeds, and the functions that build the link or replace files and directories return false
// while it is. The replacements share one ReplacedFiles object, which keeps their contents on a
// tmpfs and lists the targets in mount order, so that its destructor can undo them at exit. Links
// change either through ioctl() or through the ip program.
std::optional<QString> &failure()
{
    static std::optional<QString> reason
        = QStringLiteral("the process has not entered a namespace of its own");
    return reason;
}

// The files laid over system files live on a tmpfs that only this mount
// namespace sees; at exit everything is taken off again and the directory goes.
struct ReplacedFiles {
    // Sets `directory` only once both the temporary directory and the tmpfs on it exist. An empty
    // `directory` therefore means that there is nothing to clean up, and makes each replacement
    // fail.
    ReplacedFiles()
    {
        // mkdtemp() writes the final name over the X's in this array, so the later calls use the
        // real path.
        QByteArray path = QFile::encodeName(QDir::tempPath()) + "/skylamp-netns-XXXXXX";
        if (!::mkdtemp(path.data()))
            return;
        if (::mount("tmpfs", path.constData(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
            ::rmdir(path.constData());
            return;
        }
        directory = QFile::decodeName(path);
    }
    // Runs with the static objects' destruction. Targets come off in the reverse order of
    // mounting, then the tmpfs they were bound from. The rmdir() matters because the mount point
    // was made in the host's temporary directory and would outlast the namespace.
    ~ReplacedFiles()
    {
        if (directory.isEmpty())
            return;
        for (auto target = targets.crbegin(); target != targets.crend(); ++target)
            ::umount2(QFile::encodeName(*target).constData(), MNT_DETACH);
        ::umount2(QFile::encodeName(directory).constData(), MNT_DETACH);
        ::rmdir(QFile::encodeName(directory).constData());
    }
    QString directory;
    QStringList targets;
};

// Built on the first call, which has to come after enter(): the constructor mounts in whichever
// namespace the process is in at that moment.
ReplacedFiles &replacedFiles()
{
    static ReplacedFiles files;
    return files;
}

} // namespace

std::optional<QString> NetworkNamespace::enter()
{
    if (::geteuid() != 0) {
        failure() = QStringLiteral("network namespaces need root; run the test as root (CI does)");
        return failure();
    }
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        failure() = QStringLiteral("unshare(CLONE_NEWNET | CLONE_NEWNS) failed: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return failure();
    }
    // As unshare(1) does: mounts made here must not leak out to the host.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        failure() = QStringLiteral("making mounts private failed: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return failure();
    }
    failure().reset();
    return std::nullopt;
}

bool NetworkNamespace::entered()
{
    return !failure().has_value();
}

QString NetworkNamespace::missingReason()
{
    return failure().value_or(QString());
}

QString NetworkNamespace::linkName()
{
    // The process id in hexadecimal keeps the name short, as Linux allows 15 characters for an
    // interface. Process 4660 gets "sl1234a", and its far end "sl1234b".
    return QStringLiteral("sl%1a").arg(::getpid(), 0, 16);
}

bool NetworkNamespace::setUpStatusHostLink(const QString &statusHost)
{
    if (!entered())
        return false;
    const QString near = linkName();
    const QString far = QStringLiteral("sl%1b").arg(::getpid(), 0, 16);
    // Without IPv6 no link-local address turns up a second after each link-up,
    // so the kernel reports exactly the changes the caller makes.
    for (const char *scope : {"all", "default"}) {
        // "all" covers the interfaces that exist and "default" those made later, so this has to
        // run before the veth pair is added. A kernel without these files is no error.
        QFile disable(QStringLiteral("/proc/sys/net/ipv6/conf/%1/disable_ipv6").arg(QLatin1String(scope)));
        if (disable.open(QIODevice::WriteOnly))
            disable.write("1\n");
    }
    // The chain stops at the first step that fails and leaves the earlier ones in place. The far
    // end goes up before the near one because a veth end has carrier only while its peer is up, so
    // the near end has it as soon as it is raised.
    return setLinkUp(QStringLiteral("lo"), true)
        && run(QStringLiteral("ip"),
            {QStringLiteral("link"), QStringLiteral("add"), near, QStringLiteral("type"),
                QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), far})
        && run(QStringLiteral("ip"),
            {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.201.0.1/24"),
                QStringLiteral("dev"), near})
        && setLinkUp(far, true) && setLinkUp(near, true)
        && replaceSystemFile(QStringLiteral("/etc/hosts"),
            QStringLiteral("127.0.0.1 localhost\n%1 %2\n").arg(statusHostAddress(), statusHost).toUtf8())
        // Names the hosts file lacks fail at once: nothing answers on loopback.
        && replaceSystemFile(QStringLiteral("/etc/resolv.conf"),
            QByteArrayLiteral("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"));
}

// The first call for a target binds a new file over it, and later calls rewrite that file in
// place. A bind mount needs an existing target.
bool NetworkNamespace::replaceSystemFile(const QString &target, const QByteArray &contents)
{
    ReplacedFiles &replaced = replacedFiles();
    if (!entered() || replaced.directory.isEmpty())
        return false;
    if (replaced.targets.contains(target)) {
        // Already our own file: write through the mount rather than stack another
        // one on it, which gVisor handles badly.
        QFile file(target);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(contents) == contents.size();
    }
    // Files are named by the number of targets so far: the first is "0". A number whose mount
    // failed is used again by the next file.
    QFile file(replaced.directory + QLatin1Char('/') + QString::number(replaced.targets.size()));
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return false;
    // Flushes the buffered contents before the file appears at the target.
    file.close();
    if (::mount(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(target).constData(),
            nullptr, MS_BIND, nullptr)
        != 0)
        return false;
    // Recorded only after the mount succeeded, so the destructor never unmounts a target that is
    // not ours.
    replaced.targets.append(target);
    return true;
}

bool NetworkNamespace::makeXSocketDirectoryPrivate()
{
    // Only the sockets' directory: the rest of /tmp may hold the sources and the build.
    // The mount is gone with the namespace; nothing outside ever sees it.
    const char *directory = "/tmp/.X11-unix";
    ::mkdir(directory, 01777);
    // The result of mkdir() does not matter: the directory may exist already, and if there is none
    // the mount fails. This mount is not among the recorded targets, so it stays until the
    // namespace ends.
    return entered() && ::mount("tmpfs", directory, "tmpfs", 0, "mode=1777") == 0;
}

// Binds the source itself, not a copy, so later changes in it show at the target. Unlike
// replaceSystemFile(), it refuses a target that has been replaced before.
bool NetworkNamespace::replaceSystemDirectory(const QString &target, const QString &source)
{
    ReplacedFiles &replaced = replacedFiles();
    if (!entered() || replaced.directory.isEmpty() || replaced.targets.contains(target))
        return false;
    if (::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), nullptr,
            MS_BIND, nullptr)
        != 0)
        return false;
    replaced.targets.append(target);
    return true;
}

bool NetworkNamespace::setLinkUp(const QString &name, bool up)
{
    // The socket carries no traffic. It only gives the ioctl() calls a descriptor to work on.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request {};
    const QByteArray interface = name.toLatin1();
    // The request is zeroed and one byte is left over, so the name stays terminated. Anything past
    // 15 characters is cut off.
    std::strncpy(request.ifr_name, interface.constData(), IFNAMSIZ - 1);
    // Reads the current flags first, so that only IFF_UP changes and the others are written back
    // as they were.
    bool done = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (done) {
        if (up)
            request.ifr_flags |= IFF_UP;
        else
            request.ifr_flags &= ~IFF_UP;
        done = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return done;
}

bool NetworkNamespace::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    // False as well when the program cannot start or takes longer than 30 seconds. In the latter
    // case the QProcess destructor kills it.
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

bool NetworkNamespace::ipBatch(const QStringList &commands)
{
    QTemporaryFile batch;
    if (!batch.open())
        return false;
    batch.write(commands.join(QLatin1Char('\n')).toUtf8() + '\n');
    // Closing flushes the commands for ip to read. The file itself goes with `batch`, after run()
    // has waited for ip to end.
    batch.close();
    return run(QStringLiteral("ip"), {QStringLiteral("-batch"), batch.fileName()});
}

int NetworkNamespace::openFileDescriptors()
{
    // Listing the directory takes a descriptor of its own, so compare two counts instead of
    // reading one as exact.
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}
