// SPDX-License-Identifier: MIT
#include "support/PanelIcon.h"

#include "support/Contrast.h"
#include "support/TraySession.h"

#include <QList>

#include <utility>

// Finds a panel's icon in screenshots by contrast with the background of each pixel row. Callers
// poll settled(), which takes a new screenshot each time and compares it with the last one;
// panel(), slot() and slotImage() describe the latest screenshot. The free functions do the
// measuring: one bounds the inked pixels, the other judges the shape within them.
PanelIcon::PanelIcon(const TraySession &session, const QString &panelClient)
    : PanelIcon(session, [&session, panelClient] { return session.topLevelWindow(panelClient); })
{
}

PanelIcon::PanelIcon(const TraySession &session, std::function<std::optional<QRect>()> findPanel)
    : m_session(session), m_findPanel(std::move(findPanel))
{
    m_since.start();
}

bool PanelIcon::settled()
{
    m_panel = m_findPanel().value_or(QRect());
    m_screen = m_session.screenshot();
    // A panel partly off the screen, as while it slides in, gives an empty slot and so cannot
    // settle.
    m_slot = m_screen.rect().contains(m_panel) ? inkedArea(m_screen, m_panel).value_or(QRect()) : QRect();
    const QImage image = m_slot.isEmpty() ? QImage() : slotImage();
    // Any change restarts the clock, so the half second counts from the last difference seen.
    if (m_slot.isEmpty() || m_panel != m_lastPanel || image != m_lastSlotImage) {
        m_lastPanel = m_panel;
        m_lastSlotImage = image;
        m_since.start();
        return false;
    }
    return m_since.elapsed() >= 500;
}

std::optional<QRect> inkedArea(const QImage &screen, const QRect &panel)
{
    QRect inked;
    for (int y = panel.top(); y <= panel.bottom(); ++y) {
        const QColor background = panelBackground(screen, QRect(panel.left(), y, panel.width(), 1), QRect());
        for (int x = panel.left(); x <= panel.right(); ++x)
            if (contrastRatio(QColor::fromRgb(screen.pixel(x, y)), background) >= 2.0)
                inked |= QRect(x, y, 1, 1);
    }
    // Ink wider than 64 pixels is not taken for a single icon.
    if (inked.isEmpty() || inked.width() > 64 || inked.height() > panel.height())
        return std::nullopt;
    // Ink from x 10 to 31 gives 8 to 33, cut at the panel's edge.
    return inked.adjusted(-2, -2, 2, 2) & panel;
}

bool widensDownwards(const QImage &screen, const QRect &slot, const QColor &background)
{
    // The upper quarter of the inked rows holds less than two thirds of the ink per row
    // that the lower quarter holds.
    QList<int> widths;
    for (int y = slot.top(); y <= slot.bottom(); ++y) {
        int width = 0;
        for (int x = slot.left(); x <= slot.right(); ++x)
            width += contrastRatio(QColor::fromRgb(screen.pixel(x, y)), background) >= 3.0;
        // Skips empty rows above the shape but keeps gaps inside it. The loop below drops the
        // empty rows underneath.
        if (width > 0 || !widths.isEmpty())
            widths.append(width);
    }
    while (!widths.isEmpty() && widths.last() == 0)
        widths.removeLast();
    if (widths.size() < 8)
        return false;
    const qsizetype quarter = widths.size() / 4;
    int upper = 0;
    int lower = 0;
    for (qsizetype i = 0; i < quarter; ++i) {
        upper += widths.at(i);
        lower += widths.at(widths.size() - 1 - i);
    }
    // Upper below two thirds of lower, in whole numbers. For 16 rows a quarter is 4: a triangle
    // with rows of 2, 4, up to 32 pixels has 20 above and 116 below, and 60 < 232 holds. A square
    // of 16 has 64 in both, and 192 < 128 fails.
    return upper * 3 < lower * 2;
}
