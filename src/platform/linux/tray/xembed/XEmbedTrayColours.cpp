// SPDX-License-Identifier: MIT
#include "platform/linux/tray/xembed/XEmbedTrayColours.h"

#include "platform/Logging.h"
#include "platform/linux/tray/xembed/XcbReply.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <cstdlib>

namespace platform::linux_impl {

XEmbedTrayColours::XEmbedTrayColours(QObject *parent) : QObject(parent)
{
    // Only applications drawn through Qt's X11 platform dock in an XEmbed tray.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    // A connection of our own: X keeps one event mask per client and window, and Qt's
    // tray code sets its own on the tray manager's window, which would drop our interest
    // in the window's properties.
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        qCWarning(lcTray) << "no connection to the X server for the tray's colours";
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    // Past the last screen the iterator points beyond the server's list.
    if (screenNumber < 0 || screens.rem <= 0) {
        qCWarning(lcTray) << "the X server has no screen" << screenNumber << "for the tray's colours";
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        return;
    }
    m_root = screens.data->root;
    m_selection = internAtom(m_connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber));
    m_manager = internAtom(m_connection, "MANAGER");
    m_colours = internAtom(m_connection, "_NET_SYSTEM_TRAY_COLORS");
    // A tray that starts, or starts again, announces itself to the root window's structure listeners.
    const uint32_t rootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &rootEvents);
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &XEmbedTrayColours::readEvents);
    followManager();
}

XEmbedTrayColours::~XEmbedTrayColours()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

void XEmbedTrayColours::followManager()
{
    auto owner = ownedReply(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, m_selection), nullptr));
    m_managerWindow = owner ? owner->owner : xcb_window_t(XCB_NONE);
    if (m_managerWindow != XCB_NONE) {
        // Our own interest in the tray's window: its property changes, and its end.
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_managerWindow, XCB_CW_EVENT_MASK, &events);
    }
    xcb_flush(m_connection);
    qCDebug(lcTray) << "following the tray manager window" << m_managerWindow;
    readColours();
}

void XEmbedTrayColours::readColours()
{
    std::optional<QColor> foreground;
    if (m_managerWindow != XCB_NONE) {
        auto reply = ownedReply(xcb_get_property_reply(m_connection,
            xcb_get_property(m_connection, 0, m_managerWindow, m_colours, XCB_ATOM_CARDINAL, 0, 12),
            nullptr));
        // Foreground, error, warning and success, each as three 16-bit channels.
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 12) {
            const auto *values = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
            foreground = QColor::fromRgba64(
                quint16(values[0] & 0xffff), quint16(values[1] & 0xffff), quint16(values[2] & 0xffff));
        }
    }
    if (foreground == m_foreground)
        return;
    qCDebug(lcTray) << "the tray's foreground colour:"
                    << (foreground ? foreground->name() : QStringLiteral("none"));
    m_foreground = foreground;
    emit foregroundChanged();
}

void XEmbedTrayColours::readEvents()
{
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        handleEvent(event);
        std::free(event);
    }
    if (xcb_connection_has_error(m_connection)) {
        // The X server is gone: the application ends with it.
        m_notifier->setEnabled(false);
    }
}

void XEmbedTrayColours::handleEvent(const xcb_generic_event_t *event)
{
    switch (event->response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE: {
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
        if (destroy->window == m_managerWindow)
            followManager();
        break;
    }
    default:
        break;
    }
}

} // namespace platform::linux_impl
