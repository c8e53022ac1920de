// SPDX-License-Identifier: MIT
#include "platform/linux/tray/xembed/XEmbedTrayWatcher.h"

#include "platform/linux/tray/xembed/XcbReply.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>

namespace platform::linux_impl {
namespace {

// The screen that Qt's X11 platform draws on by default: the one $DISPLAY names.
int defaultScreenNumber()
{
    char *host = nullptr;
    int display = 0;
    int screen = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &screen))
        screen = 0;
    std::free(host);
    return screen;
}

} // namespace

XEmbedTrayWatcher::XEmbedTrayWatcher(QObject *parent) : QObject(parent)
{
    // XEmbed trays exist only for applications drawn through Qt's X11 platform.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    m_connection = x11->connection();
    m_selection = internAtom(m_connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(defaultScreenNumber()));
    m_manager = internAtom(m_connection, "MANAGER");
    // A tray that starts later broadcasts MANAGER to the root window, whose structure events
    // Qt's X11 platform already selects on this connection.
    QCoreApplication::instance()->installNativeEventFilter(this);
}

XEmbedTrayWatcher::~XEmbedTrayWatcher()
{
    if (m_connection && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool XEmbedTrayWatcher::isTrayPresent() const
{
    if (!m_connection || m_selection == XCB_NONE)
        return false;
    const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(m_connection, m_selection);
    const auto reply = ownedReply(xcb_get_selection_owner_reply(m_connection, cookie, nullptr));
    return reply && reply->owner != XCB_NONE;
}

bool XEmbedTrayWatcher::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result)
{
    Q_UNUSED(result)
    if (eventType != "xcb_generic_event_t" || m_manager == XCB_NONE)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto *clientMessage = reinterpret_cast<const xcb_client_message_event_t *>(event);
    if (clientMessage->type == m_manager && clientMessage->format == 32
        && clientMessage->data.data32[1] == m_selection)
        QMetaObject::invokeMethod(this, &XEmbedTrayWatcher::trayAppeared, Qt::QueuedConnection);
    return false;
}

} // namespace platform::linux_impl
