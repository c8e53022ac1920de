// SPDX-License-Identifier: MIT
#include "platform/linux/session/DesktopApplication.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace platform::linux_impl {

void DesktopApplication::terminate()
{
    QCoreApplication::quit();
}

QUrl DesktopApplication::bundleURL() const
{
    // An AppImage runs from a temporary mount; the login item must start the image itself.
    // Autostart entries resolve to canonical paths, so the image's path is made canonical too.
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    const QFileInfo image(appImage);
    if (!appImage.isEmpty() && image.isAbsolute() && image.isFile())
        return QUrl::fromLocalFile(image.canonicalFilePath());
    return QUrl::fromLocalFile(QCoreApplication::applicationFilePath());
}

QString DesktopApplication::preferencesResourcePath() const
{
    return QStringLiteral(":/Preferences.plist");
}

} // namespace platform::linux_impl
