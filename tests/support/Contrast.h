// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

// What a person needs to make out an icon on a panel, measured on a screenshot: pixels
// whose WCAG 2 contrast ratio with the panel's background is 3:1 or more.

// The WCAG 2 contrast ratio of two colours, from 1 to 21.
double contrastRatio(const QColor &a, const QColor &b);
// The panel's colour around the icon's slot: the dominant colour of a band of `margin`
// pixels round it, inside the screenshot.
QColor backgroundAround(const QImage &screen, const QRect &slot, int margin = 4);
// The pixels inside `slot` that stand out from `background` by at least `ratio`.
int contrastingPixels(const QImage &screen, const QRect &slot, const QColor &background, double ratio = 3.0);

struct ContrastMeasure {
    QColor background;
    int contrasting = 0;
    // A line for a failure message.
    QString describe() const;
};
// The measure of the icon in `slot` of a screenshot: enough for a person when
// `contrasting` is at least kLeastContrastingPixels.
ContrastMeasure measureContrast(const QImage &screen, const QRect &slot);
inline constexpr int kLeastContrastingPixels = 40;
