// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QObject>

class QSocketNotifier;

#include <xcb/xcb.h>

#include <optional>

namespace platform::linux_impl {

// The colours an XEmbed tray publishes for the icons it holds (_NET_SYSTEM_TRAY_COLORS
// on the tray manager's window: xfce4-panel, GNOME Shell, MATE and polybar set it;
// trayer, tint2 and stalonetray do not), followed as the tray changes them, leaves
// or comes back.
class XEmbedTrayColours final : public QObject {
    Q_OBJECT
public:
    explicit XEmbedTrayColours(QObject *parent = nullptr);
    ~XEmbedTrayColours() override;

    // The colour the tray draws its own symbols in; none without a tray, off X11, or
    // when the tray does not say.
    std::optional<QColor> foreground() const { return m_foreground; }

signals:
    void foregroundChanged();

private:
    void readEvents();
    void handleEvent(const xcb_generic_event_t *event);
    void followManager();
    void readColours();

    xcb_connection_t *m_connection = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    xcb_window_t m_root = XCB_NONE;
    xcb_atom_t m_selection = XCB_NONE;
    xcb_atom_t m_manager = XCB_NONE;
    xcb_atom_t m_colours = XCB_NONE;
    xcb_window_t m_managerWindow = XCB_NONE;
    std::optional<QColor> m_foreground;
};

} // namespace platform::linux_impl
