// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

class TraySession;

// The one icon a panel holds, read from screenshots of a tray session: a panel that
// shows nothing but its background and the icon (LXQt's and MATE's, with one plugin).
class PanelIcon final {
public:
    // `panelClient` is the X client that draws the panel, by its WM_CLASS.
    PanelIcon(const TraySession &session, const QString &panelClient);
    // `findPanel` says where the panel is, for a client with larger windows of its own
    // (Plasma's shell draws the desktop too).
    PanelIcon(const TraySession &session, std::function<std::optional<QRect>()> findPanel);

    // Takes a screenshot; true once the panel, the icon's place and its pixels have stayed
    // the same for half a second, inside the screen. MATE's panel slides in and grows to
    // its size only once its applet is in, and each panel draws the icon anew as it changes.
    bool settled();

    QRect panel() const { return m_panel; }
    // Where the panel shows anything but its background, with a margin of two pixels.
    QRect slot() const { return m_slot; }
    QImage screen() const { return m_screen; }
    QImage slotImage() const { return m_screen.copy(m_slot); }

private:
    const TraySession &m_session;
    std::function<std::optional<QRect>()> m_findPanel;
    QRect m_panel;
    QRect m_slot;
    QImage m_screen;
    QRect m_lastPanel;
    QImage m_lastSlotImage;
    QElapsedTimer m_since;
};

// Where `panel` shows anything but its background, row by row (a theme may draw a gradient
// from top to bottom): the icon, the panel's only content but for a plugin's faint handle.
std::optional<QRect> inkedArea(const QImage &screen, const QRect &panel);

// Whether the pixels of `slot` that stand out from the background at 3:1 form a shape
// that widens downwards, as the warning triangle does and the round mark and GTK's
// square "image-missing" do not.
bool widensDownwards(const QImage &screen, const QRect &slot, const QColor &background);
