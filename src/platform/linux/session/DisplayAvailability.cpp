// SPDX-License-Identifier: MIT
#include "platform/linux/session/DisplayAvailability.h"

#include "platform/Logging.h"

#include <QByteArray>
#include <QList>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>

namespace platform::linux_impl {
namespace {

bool canOpenXDisplay()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    // The same connection Qt's xcb platform makes, authentication included.
    int screen = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screen);
    const int error = xcb_connection_has_error(connection);
    // xcb_connect does not look at the screen that DISPLAY names (":0.3"); Qt aborts
    // when the server has no such screen.
    const int screens = error ? 0 : xcb_setup_roots_length(xcb_get_setup(connection));
    xcb_disconnect(connection);
    if (error) {
        qCDebug(lcSession, "The X display %s cannot be opened (xcb error %d)", qgetenv("DISPLAY").constData(),
            error);
        return false;
    }
    if (screen < 0 || screen >= screens) {
        qCDebug(lcSession, "The X display %s has no screen %d (it has %d)", qgetenv("DISPLAY").constData(),
            screen, screens);
        return false;
    }
    return true;
}

bool canOpenWaylandDisplay()
{
    const QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty())
        return false;
    const QByteArray path = name.startsWith('/') ? name : qgetenv("XDG_RUNTIME_DIR") + '/' + name;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    const bool connected
        = ::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(socket);
    if (!connected)
        qCDebug(lcSession, "The Wayland display %s cannot be opened", path.constData());
    return connected;
}

} // namespace

bool displayIsAvailable()
{
    bool wantsX = false;
    bool wantsWayland = false;
    for (const QByteArray &entry : qgetenv("QT_QPA_PLATFORM").split(';')) {
        // "xcb:option=value" passes options to the platform.
        const QByteArray platform = entry.trimmed().split(':').constFirst();
        if (platform == "xcb")
            wantsX = true;
        else if (platform.startsWith("wayland"))
            wantsWayland = true;
        else if (!platform.isEmpty())
            return true;
    }
    // Without a choice Qt picks X or Wayland from the session: either one will do.
    if (!wantsX && !wantsWayland)
        wantsX = wantsWayland = true;
    return (wantsWayland && canOpenWaylandDisplay()) || (wantsX && canOpenXDisplay());
}

} // namespace platform::linux_impl
