// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <xcb/xcb.h>

namespace platform::linux_impl {

// Looks for an XEmbed system tray on the X server the application draws on:
// an owner of the selection _NET_SYSTEM_TRAY_S<screen>.
class XEmbedTrayWatcher final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit XEmbedTrayWatcher(QObject *parent = nullptr);
    ~XEmbedTrayWatcher() override;

    // Whether a tray owns the selection now; always false off X11.
    bool isTrayPresent() const;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    // A tray has announced itself; emitted from the event loop.
    void trayAppeared();

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_atom_t m_selection = XCB_NONE;
    xcb_atom_t m_manager = XCB_NONE;
};

} // namespace platform::linux_impl
