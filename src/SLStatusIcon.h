// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

#include <optional>

inline constexpr char16_t kNormalGlyph = u'\uF09B';
inline constexpr char16_t kWarningGlyph = u'\uF071';
inline constexpr char kIconFontFamily[] = "FontAwesome";

// The names under which hosts that draw icons by name find the two glyphs.
inline constexpr char kNormalIconName[] = "skylamp-normal-symbolic";
inline constexpr char kWarningIconName[] = "skylamp-warning-symbolic";

// How a glyph is coloured: its fill, and an outline about a pixel wide around it
// that keeps the glyph apart from a background as dark or as light as the fill; the
// holes cut into the glyph take the outline's colour too.
struct SLGlyphColours {
    SLGlyphColours(const QColor &fillColour, const std::optional<QColor> &haloColour = std::nullopt)
        : fill(fillColour), halo(haloColour)
    {
    }

    QColor fill;
    std::optional<QColor> halo;

    bool operator==(const SLGlyphColours &) const = default;
};

// Whether black shows better on the colour than white does (WCAG 2 luminance).
bool SLIsLightColour(const QColor &colour);

// Draws a one-glyph status image of side `thickness` logical pixels at the
// device pixel ratio. When the font lacks the glyph, a ring (normal) or a
// triangle (warning) stands in for it, so the tray never shows a blank icon.
QImage SLRenderStatusGlyph(const QString &glyph, const SLGlyphColours &colours, qreal thickness,
    qreal devicePixelRatio, const QString &fontFamily = QString::fromLatin1(kIconFontFamily));

// The glyph as a scalable symbolic icon in the place and size the image of side
// 22 gives it: only path elements, the glyph's fill in the ColorScheme-Text colour
// (black unless the host recolours it) over an outline in the ColorScheme-Background
// colour (white unless the host recolours it) drawn by strokes, which GTK and GNOME
// leave alone, so that it shows on a dark panel even where nothing recolours it.
// Empty when the font lacks the glyph.
QByteArray SLStatusGlyphSVG(
    const QString &glyph, const QString &fontFamily = QString::fromLatin1(kIconFontFamily));
