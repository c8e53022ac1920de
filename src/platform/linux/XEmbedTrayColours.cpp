// SPDX-License-Identifier: MIT
#include "platform/linux/XEmbedTrayColours.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>
#include <memory>

namespace platform::linux_impl {
namespace {

// Follows the foreground colour that an XEmbed tray publishes as a property on its window. The
// constructor finds the tray through the owner of the screen's tray selection, and the native
// event filter then keeps up: a new or destroyed tray leads to followManager, a changed property
// straight to readColours. Without an X11 connection nothing is installed and no colour is ever
// read. The replies are allocated by xcb with malloc, hence the owner that calls free.
template<typename Reply>
using XReply = std::unique_ptr<Reply, decltype(&std::free)>;

template<typename Reply>
XReply<Reply> owned(Reply *reply)
{
    return XReply<Reply>(reply, &std::free);
}

xcb_atom_t internAtom(xcb_connection_t *connection, const QByteArray &name)
{
    // The 0 asks the server to create a missing atom, so the names can be matched even before a
    // tray has used them.
    auto reply = owned(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_NONE);
}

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

XEmbedTrayColours::XEmbedTrayColours(QObject *parent) : QObject(parent)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    m_connection = x11->connection();
    // The selection is named per screen: screen 0 gives _NET_SYSTEM_TRAY_S0.
    m_selection = internAtom(m_connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(defaultScreenNumber()));
    m_manager = internAtom(m_connection, "MANAGER");
    m_colours = internAtom(m_connection, "_NET_SYSTEM_TRAY_COLORS");
    QCoreApplication::instance()->installNativeEventFilter(this);
    followManager();
}

XEmbedTrayColours::~XEmbedTrayColours()
{
    // A set connection means that the filter was installed; the application may already be gone.
    if (m_connection && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void XEmbedTrayColours::followManager()
{
    auto owner = owned(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, m_selection), nullptr));
    m_managerWindow = owner ? owner->owner : xcb_window_t(XCB_NONE);
    if (m_managerWindow != XCB_NONE) {
        // Our own interest in the tray's window: its property changes, and its end.
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // Selected before the colours are read, so that a change made after the read still arrives
        // as an event.
        xcb_change_window_attributes(m_connection, m_managerWindow, XCB_CW_EVENT_MASK, &events);
    }
    readColours();
}

void XEmbedTrayColours::readColours()
{
    std::optional<QColor> foreground;
    if (m_managerWindow != XCB_NONE) {
        auto reply = owned(xcb_get_property_reply(m_connection,
            xcb_get_property(m_connection, 0, m_managerWindow, m_colours, XCB_ATOM_CARDINAL, 0, 12),
            nullptr));
        // Foreground, error, warning and success, each as three 16-bit channels.
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 12) {
            // The length checked is in bytes: 12 are the three 32-bit values read here, with a
            // channel in the low 16 bits of each.
            const auto *values = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
            foreground = QColor::fromRgba64(
                quint16(values[0] & 0xffff), quint16(values[1] & 0xffff), quint16(values[2] & 0xffff));
        }
    }
    // No tray or no usable property leaves this empty, so losing the tray also counts as a change.
    if (foreground == m_foreground)
        return;
    m_foreground = foreground;
    emit foregroundChanged();
}

bool XEmbedTrayColours::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result)
{
    Q_UNUSED(result)
    if (eventType != "xcb_generic_event_t" || !m_connection)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks events sent by another client, as MANAGER messages are: 161 & 0x7f gives
    // 33, a client message.
    switch (event->response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE: {
        // A tray that starts, or starts again, announces itself to the root window.
        const auto *clientMessage = reinterpret_cast<const xcb_client_message_event_t *>(event);
        if (clientMessage->type == m_manager && clientMessage->format == 32
            && clientMessage->data.data32[1] == m_selection)
            followManager();
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto *property = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (property->window == m_managerWindow && property->atom == m_colours)
            readColours();
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto *destroy = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
        // Asking again finds either a successor or no owner, which clears the colour.
        if (destroy->window == m_managerWindow)
            followManager();
        break;
    }
    default:
        break;
    }
    // False lets Qt handle the event as well.
    return false;
}

} // namespace platform::linux_impl
