// SPDX-License-Identifier: MIT
#include "platform/linux/session/DesktopWorkspace.h"

#include "platform/Logging.h"

#include <QDesktopServices>

namespace platform::linux_impl {

// True means only that the desktop took the request, not that the page opened.
bool DesktopWorkspace::openURL(const QUrl &url)
{
    if (QDesktopServices::openUrl(url))
        return true;
    // toDisplayString keeps a password in the URL out of the log.
    qCWarning(lcSession) << "no handler could be started for" << url.toDisplayString();
    return false;
}

} // namespace platform::linux_impl
