// SPDX-License-Identifier: MIT
#include "platform/BaseDirectories.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {
namespace {

#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
QString userName()
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd *found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return QString();
    return QString::fromLocal8Bit(found->pw_name);
}

// The directory that Qt's runtime location falls back to, made as Qt makes it: the user's
// alone (mode 0700), a directory and not a link to one.
QString fallbackRuntimeDirectory()
{
    const QString directory = QDir::tempPath() + QStringLiteral("/runtime-") + userName();
    const QByteArray name = QFile::encodeName(directory);
    if (::mkdir(name.constData(), 0700) == 0)
        return directory;
    struct stat status { };
    if (errno != EEXIST || ::lstat(name.constData(), &status) != 0 || !S_ISDIR(status.st_mode)
        || status.st_uid != ::geteuid())
        return QString();
    if ((status.st_mode & 07777) != 0700 && ::chmod(name.constData(), 0700) != 0)
        return QString();
    return directory;
}
#endif

} // namespace

QString userConfigHome()
{
    // Not QStandardPaths: Qt 6.4 takes a relative XDG_CONFIG_HOME as given,
    // relative to whatever the working directory is.
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty() || QDir::isRelativePath(configHome))
        return QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(configHome);
}

std::optional<QString> xdgRuntimeDirectory()
{
    const QString runtimeDirectory = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtimeDirectory.isEmpty() || QDir::isRelativePath(runtimeDirectory))
        return std::nullopt;
    return QDir::cleanPath(runtimeDirectory);
}

QString userRuntimeDirectory()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    // Qt 6.4 takes a relative XDG_RUNTIME_DIR as given: it makes that directory below the
    // working directory, and a tray host, whose working directory is another, is then told
    // a path that leads nowhere. Qt 6.5 ignores it.
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && !xdgRuntimeDirectory())
        return fallbackRuntimeDirectory();
#endif
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

} // namespace platform
