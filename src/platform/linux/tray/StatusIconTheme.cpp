// SPDX-License-Identifier: MIT
#include "platform/linux/tray/StatusIconTheme.h"

#include "SLBuildConfig.h"
#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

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

bool writeIfChanged(const QString &path, const QByteArray &contents)
{
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == contents)
        return true;
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() && file.commit();
}

} // namespace

StatusIconTheme::StatusIconTheme()
    : StatusIconTheme(QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                          + QStringLiteral(SKYLAMP_ICONS_DIR_FROM_BINARY)),
        QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/skylamp/icons"))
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
    if (m_runtimePath.isEmpty() || svg.isEmpty())
        return QString();
    if (!writeIfChanged(m_runtimePath + QStringLiteral("/hicolor/index.theme"), kIndexTheme)
        || !writeIfChanged(iconFile(m_runtimePath, name), svg)) {
        qCWarning(lcTray) << "cannot write the status icon" << name << "under" << m_runtimePath;
        return QString();
    }
    return m_runtimePath;
}

} // namespace platform::linux_impl
