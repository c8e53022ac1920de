// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QString>

inline constexpr char16_t kNormalGlyph = u'\uF09B';
inline constexpr char16_t kWarningGlyph = u'\uF071';
inline constexpr char kIconFontFamily[] = "FontAwesome";

// Draws a one-glyph status image of side `thickness` logical pixels at the
// device pixel ratio: black, or white when highlighted. When the font lacks
// the glyph, a ring (normal) or a triangle (warning) stands in for it, so the
// tray never shows a blank icon.
QImage SLRenderStatusGlyph(const QString &glyph, bool highlighted, qreal thickness, qreal devicePixelRatio,
    const QString &fontFamily = QString::fromLatin1(kIconFontFamily));
