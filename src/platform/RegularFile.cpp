// SPDX-License-Identifier: MIT
#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::RegularFile {
namespace {

// As many links in a row as the kernel follows (SYMLOOP_MAX on Linux).
constexpr int kMostLinks = 40;

// Closes the descriptor when it goes, unless it was closed by hand.
class Descriptor final {
public:
    explicit Descriptor(int fd) : m_fd(fd) { }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    // Closes it now; the close's own answer, which a file system may keep an error for.
    int close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

QString failure(const char *step, int error)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(step), qt_error_string(error));
}

// The name that path stands for once every link at it is followed.
std::optional<QString> followedPath(const QString &path)
{
    QFileInfo info(path);
    for (int links = 0; info.isSymLink(); ++links) {
        if (links == kMostLinks)
            return std::nullopt;
        info.setFile(info.symLinkTarget());
    }
    return info.filePath();
}

// A name for the new file beside the one it replaces: hidden, and ending in none of the
// suffixes that the readers of these directories look for (.desktop, .svg, .conf).
QString temporaryNameFor(const QString &path)
{
    const QFileInfo info(path);
    return info.path() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.')
        + QString::number(QRandomGenerator::global()->generate(), 36);
}

bool writeAll(int fd, QByteArrayView contents)
{
    qsizetype written = 0;
    while (written < contents.size()) {
        const ssize_t done = ::write(fd, contents.data() + written, size_t(contents.size() - written));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (done == 0)
                errno = ENOSPC;
            return false;
        }
        written += done;
    }
    return true;
}

} // namespace

std::optional<QByteArray> read(const QString &path, qint64 limit, Links links)
{
    // O_NONBLOCK: a FIFO would block open() until a writer came, QFile's open too.
    const int flags
        = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (links == Links::Follow ? 0 : O_NOFOLLOW);
    Descriptor fd(::open(QFile::encodeName(path).constData(), flags));
    if (fd.get() < 0)
        return std::nullopt;
    struct stat status { };
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > limit)
        return std::nullopt;
    QByteArray data;
    char buffer[8192];
    // One byte more than the limit tells a file that grew meanwhile.
    while (data.size() <= limit) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        data.append(buffer, got);
    }
    if (data.size() > limit)
        return std::nullopt;
    return data;
}

std::optional<QString> replace(const QString &path, QByteArrayView contents, Links links)
{
    // Not QSaveFile: Qt 6.4's commit() does not look at the flush that its close makes, so
    // a write that a full disk refuses there still renames the short file into place and
    // reports success; and it ignores a failed fsync. Later versions do the same.
    const auto target = links == Links::Follow ? followedPath(path) : std::optional<QString>(path);
    if (!target)
        return failure("cannot follow the link", ELOOP);
    const QByteArray targetName = QFile::encodeName(*target);
    struct stat existing { };
    const bool replacesRegularFile
        = ::lstat(targetName.constData(), &existing) == 0 && S_ISREG(existing.st_mode);

    QByteArray temporaryName;
    int created = -1;
    for (int attempt = 0; attempt < 100 && created < 0; ++attempt) {
        temporaryName = QFile::encodeName(temporaryNameFor(*target));
        created
            = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (created < 0 && errno != EEXIST)
            return failure("cannot create a file beside it", errno);
    }
    if (created < 0)
        return failure("cannot create a file beside it", EEXIST);
    Descriptor fd(created);
    auto abandon = [&temporaryName](const char *step) {
        const int error = errno;
        ::unlink(temporaryName.constData());
        return failure(step, error);
    };

    if (replacesRegularFile && ::fchmod(fd.get(), existing.st_mode & 07777) != 0)
        return abandon("cannot give it the old file's permissions");
    if (!writeAll(fd.get(), contents))
        return abandon("cannot write");
    if (::fsync(fd.get()) != 0)
        return abandon("cannot flush to the disk");
    if (fd.close() != 0)
        return abandon("cannot close");
    if (::rename(temporaryName.constData(), targetName.constData()) != 0)
        return abandon("cannot rename into place");

    // The new name reaches the disk too. The file is whole either way: a failure here
    // decides only whether a crash brings back the old one.
    const Descriptor directory(
        ::open(QFile::encodeName(QFileInfo(*target).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        ::fsync(directory.get());
    return std::nullopt;
}

} // namespace platform::RegularFile
