// SPDX-License-Identifier: MIT
#include "support/Contrast.h"

#include <QHash>
#include <QString>

#include <algorithm>
#include <cmath>

namespace {

double luminance(const QColor &colour)
{
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF())
        + 0.0722 * linear(colour.blueF());
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor panelBackground(const QImage &screen, const QRect &panel, const QRect &slot)
{
    const QRect band = panel & screen.rect();
    QHash<QRgb, int> counts;
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x)
            if (!slot.contains(x, y))
                ++counts[screen.pixel(x, y) | 0xff000000];
    const auto most = std::max_element(counts.cbegin(), counts.cend());
    return most == counts.cend() ? QColor() : QColor::fromRgb(most.key());
}

int contrastingPixels(const QImage &screen, const QRect &slot, const QColor &background, double ratio)
{
    int count = 0;
    const QRect inside = slot & screen.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += contrastRatio(QColor::fromRgb(screen.pixel(x, y)), background) >= ratio;
    return count;
}

int pixelsNear(const QImage &screen, const QRect &slot, const QColor &colour, int tolerance)
{
    int count = 0;
    const QRect inside = slot & screen.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = screen.pixel(x, y);
            count += qAbs(qRed(pixel) - colour.red()) <= tolerance
                && qAbs(qGreen(pixel) - colour.green()) <= tolerance
                && qAbs(qBlue(pixel) - colour.blue()) <= tolerance;
        }
    return count;
}

QString ContrastMeasure::describe() const
{
    return QStringLiteral("%1 pixels at 3:1 or more against the background %2")
        .arg(contrasting)
        .arg(background.name());
}

ContrastMeasure measureContrast(const QImage &screen, const QRect &slot, const QRect &panel)
{
    ContrastMeasure measure;
    measure.background = panelBackground(screen, panel, slot);
    measure.contrasting = contrastingPixels(screen, slot, measure.background);
    return measure;
}

ContrastMeasure measureContrast(const QImage &screen, const QRect &slot)
{
    return measureContrast(screen, slot, slot.adjusted(-4, -4, 4, 4));
}
