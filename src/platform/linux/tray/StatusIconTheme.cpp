// SPDX-License-Identifier: MIT
#include "platform/linux/tray/StatusIconTheme.h"

#include "SLBuildConfig.h"
#include "platform/BaseDirectories.h"
#include "platform/Logging.h"
#include "platform/RegularFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include <algorithm>

namespace platform::linux_impl {
namespace {

// Qt looks a theme's directories up in its index.theme and finds no icon without one;
// GTK hosts read the system's hicolor index first and only fall back to this one.
const char kIndexTheme[] = "[Icon Theme]\n"
                           "Name=Hicolor\n"
                           "Comment=Skylamp's status icons\n"
                           "Hidden=true\n"
                           "Directories=scalable/status\n"
                           "\n"
                           "[scalable/status]\n"
                           "Size=22\n"
                           "MinSize=8\n"
                           "MaxSize=512\n"
                           "Context=Status\n"
                           "Type=Scalable\n";

// Larger than any icon Skylamp draws; a larger file there is not one of them.
constexpr qint64 kLargestIcon = 1024 * 1024;

// The directory, made when missing; anything else that stands at its name (a link, a
// FIFO, a file) is taken away first, so that nothing is written through it elsewhere.
bool makeRealDirectory(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) == 0)
        return true;
    struct stat status { };
    if (errno != EEXIST || ::lstat(name.constData(), &status) != 0)
        return false;
    if (S_ISDIR(status.st_mode))
        return true;
    return ::unlink(name.constData()) == 0 && ::mkdir(name.constData(), 0700) == 0;
}

// Writes the file unless it already holds contents. Only a regular file is read, without
// following a link: a FIFO there would block the main thread, and a link is replaced, never
// written through.
std::optional<QString> writeIfChanged(const QString &path, const QByteArray &contents)
{
    if (RegularFile::read(path, kLargestIcon, RegularFile::Links::DoNotFollow) == contents)
        return std::nullopt;
    return RegularFile::replace(path, contents, RegularFile::Links::DoNotFollow);
}

QString runtimeThemePath()
{
    const QString runtimeDirectory = userRuntimeDirectory();
    return runtimeDirectory.isEmpty() ? QString() : runtimeDirectory + QStringLiteral("/skylamp/icons");
}

} // namespace

StatusIconTheme::StatusIconTheme()
    : StatusIconTheme(QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                          + QStringLiteral(SKYLAMP_ICONS_DIR_FROM_BINARY)),
        runtimeThemePath())
{
}

StatusIconTheme::StatusIconTheme(const QString &installedPath, const QString &runtimePath)
    : m_installedPath(installedPath), m_runtimePath(runtimePath)
{
}

QString StatusIconTheme::iconFile(const QString &themePath, const QString &name)
{
    return themePath + QStringLiteral("/hicolor/scalable/status/") + name + QStringLiteral(".svg");
}

QString StatusIconTheme::themePathFor(const QString &name, const QByteArray &svg) const
{
    if (!m_installedPath.isEmpty() && QFileInfo::exists(iconFile(m_installedPath, name)))
        return m_installedPath;
    return writtenToRuntime(name, svg) ? m_runtimePath : QString();
}

bool StatusIconTheme::writtenToRuntime(const QString &name, const QByteArray &svg) const
{
    if (m_runtimePath.isEmpty() || svg.isEmpty())
        return false;
    // The theme's own directories are made one by one, each a real directory.
    QString directory = QFileInfo(m_runtimePath).path();
    bool made = QDir().mkpath(directory);
    for (const QString &step : {QFileInfo(m_runtimePath).fileName(), QStringLiteral("hicolor"),
             QStringLiteral("scalable"), QStringLiteral("status")}) {
        if (!made)
            break;
        directory += QLatin1Char('/') + step;
        made = makeRealDirectory(directory);
    }
    if (!made) {
        qCWarning(lcTray).noquote() << "Cannot make the directory" << directory << "for the status icons";
        return false;
    }
    // The theme is named only once both of its files are whole.
    for (const auto &[path, contents] :
        {std::pair(m_runtimePath + QStringLiteral("/hicolor/index.theme"), QByteArray(kIndexTheme)),
            std::pair(iconFile(m_runtimePath, name), svg)}) {
        if (const auto failure = writeIfChanged(path, contents)) {
            qCWarning(lcTray).noquote().nospace()
                << "Cannot write the status icon " << path << ": " << *failure;
            return false;
        }
    }
    return true;
}

QString StatusIconTheme::themePathForAll(const QList<std::pair<QString, QByteArray>> &icons) const
{
    // The installed theme serves only when it holds every icon: one path is all a host takes.
    const bool installed = !m_installedPath.isEmpty() && !icons.isEmpty()
        && std::all_of(icons.begin(), icons.end(),
            [this](const auto &icon) { return QFileInfo::exists(iconFile(m_installedPath, icon.first)); });
    if (installed)
        return m_installedPath;
    const bool written = !icons.isEmpty()
        && std::all_of(icons.begin(), icons.end(),
            [this](const auto &icon) { return writtenToRuntime(icon.first, icon.second); });
    return written ? m_runtimePath : QString();
}

} // namespace platform::linux_impl
