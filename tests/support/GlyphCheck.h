// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <optional>

// Which status glyph an image shows, drawn in `colour` at one of the given
// thicknesses, anywhere it fits: "normal", "warning", or empty for neither.
// The glyph's opaque pixels must show the colour and its transparent pixels
// must not, in all but a sliver of them, so a shifted or resampled glyph fails.
// An outline around the glyph in another colour does not count against it.
QString shownGlyph(const QImage &image, const QColor &colour, const QList<int> &thicknesses);
// Where in the image shownGlyph finds a glyph, if it does.
std::optional<QRect> shownGlyphRect(const QImage &image, const QColor &colour, const QList<int> &thicknesses);
