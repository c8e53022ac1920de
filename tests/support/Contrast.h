// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

// What a person needs to make out an icon on a panel, measured on a screenshot: pixels
// whose WCAG 2 contrast ratio with the panel's background is 3:1 or more.

// The WCAG 2 contrast ratio of two colours, from 1 to 21.
double contrastRatio(const QColor &a, const QColor &b);
// The panel's colour: the colour most pixels of `panel` outside `slot` have.
QColor panelBackground(const QImage &screen, const QRect &panel, const QRect &slot);
// The pixels inside `slot` that stand out from `background` by at least `ratio`.
int contrastingPixels(const QImage &screen, const QRect &slot, const QColor &background, double ratio = 3.0);

// The pixels inside `slot` within `tolerance` of `colour` in each channel.
int pixelsNear(const QImage &screen, const QRect &slot, const QColor &colour, int tolerance = 12);

struct ContrastMeasure {
    QColor background;
    int contrasting = 0;
    // A line for a failure message.
    QString describe() const;
};
// The measure of the icon in `slot` of a screenshot, against the colour most pixels of
// `panel` outside the slot have: enough for a person when `contrasting` is at least
// kLeastContrastingPixels.
ContrastMeasure measureContrast(const QImage &screen, const QRect &slot, const QRect &panel);
// The same against the band of a few pixels round the slot.
ContrastMeasure measureContrast(const QImage &screen, const QRect &slot);
inline constexpr int kLeastContrastingPixels = 40;

// The parts of a glyph a person tells apart, measured on a screenshot: its body (the colour
// that lies just inside its edge all round) and what is cut into it (a warning's "!", the
// inner shape of a mark), the pixels well inside the glyph that differ from the body.
struct GlyphParts {
    QColor body;
    QColor inner;
    // Pixels of the inside that are inner shape, and of those, the ones at 3:1 or more
    // against the body.
    int innerPixels = 0;
    int contrastingInnerPixels = 0;
    // Where the glyph with its outline lies on the screen.
    QRect bounds;
    // A line for a failure message.
    QString describe() const;
};
// The glyph in `slot` on a panel of colour `background`: the largest connected set of pixels
// at 2:1 or more against the background, closed row by row.
GlyphParts measureGlyphParts(const QImage &screen, const QRect &slot, const QColor &background);
// What is cut into a glyph reads when this many of its pixels stand out from the body: the
// warning's "!" at 22 pixels has sixteen, the mark's inner shape about ninety.
inline constexpr int kLeastInnerPixels = 10;
