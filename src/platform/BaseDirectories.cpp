// SPDX-License-Identifier: MIT
#include "platform/BaseDirectories.h"

#include <QDir>

namespace platform {

QString userConfigHome()
{
    // Not QStandardPaths: Qt 6.4 takes a relative XDG_CONFIG_HOME as given,
    // relative to whatever the working directory is.
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty() || QDir::isRelativePath(configHome))
        return QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(configHome);
}

} // namespace platform
