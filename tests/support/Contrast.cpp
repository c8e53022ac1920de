// SPDX-License-Identifier: MIT
#include "support/Contrast.h"

#include <QHash>
#include <QList>
#include <QPoint>
#include <QString>

#include <algorithm>
#include <cmath>

namespace {

// Measures on a screenshot how well an icon stands out, with relative luminance as the basis of
// every contrast ratio. measureContrast() takes the panel's commonest colour as background and
// counts the slot's pixels that contrast with it. measureGlyphParts() goes further: it finds the
// largest connected patch of ink, fills it row by row, keeps the pixels well away from its edge
// and splits those into two tones, body and inner shape. Rectangles are clipped to the screenshot
// before pixels are read.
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
    // The lighter colour goes on top, so the order of the arguments doesn't matter. White and
    // black give 1.05 / 0.05 = 21, equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Counts every colour of the panel outside the slot and returns the most frequent. Alpha is forced
// to opaque, so that pixels which differ only in alpha count as one colour. If no pixel lies
// outside the slot, the result is an invalid colour.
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
            // The limits are inclusive: with a tolerance of 12, a channel of 100 accepts 88 to
            // 112. Alpha plays no part.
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
    // The ratio stays at its default of 3.0, which the text of describe() states.
    measure.contrasting = contrastingPixels(screen, slot, measure.background);
    return measure;
}

ContrastMeasure measureContrast(const QImage &screen, const QRect &slot)
{
    // The slot is taken out of the grown rectangle again: a 22 by 22 slot grows to 30 by 30, which
    // leaves 900 - 484 = 416 pixels to choose the background, less where the screen's edge cuts
    // it.
    return measureContrast(screen, slot, slot.adjusted(-4, -4, 4, 4));
}

QString GlyphParts::describe() const
{
    return QStringLiteral("body %1, inner shape %2 in %3 pixels, %4 of them at 3:1 or more against the body")
        .arg(body.name(), inner.name())
        .arg(innerPixels)
        .arg(contrastingInnerPixels);
}

GlyphParts measureGlyphParts(const QImage &screen, const QRect &slot, const QColor &background)
{
    const QRect area = slot & screen.rect();
    const int width = area.width();
    const int height = area.height();
    GlyphParts parts;
    if (area.isEmpty())
        return parts;
    // From here on coordinates count from the clipped area's corner, and the lists hold the pixel
    // (x, y) at y * width + x.
    const auto at
        = [&](int x, int y) { return QColor::fromRgb(screen.pixel(area.left() + x, area.top() + y)); };

    // The ink, and its largest 8-connected set: the glyph with its outline, without a
    // plugin's handle beside it.
    QList<int> component(width * height, -1);
    QList<bool> ink(width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ink[y * width + x] = contrastRatio(at(x, y), background) >= 2.0;
    int largest = -1;
    int largestSize = 0;
    for (int start = 0, label = 0; start < width * height; ++start) {
        if (!ink.at(start) || component.at(start) >= 0)
            continue;
        // A flood fill with its own stack. A pixel gets its label when it is pushed, not when it
        // is popped, so that it enters the stack once and is counted once.
        QList<int> stack {start};
        component[start] = label;
        int size = 0;
        while (!stack.isEmpty()) {
            const int index = stack.takeLast();
            ++size;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = index % width + dx;
                    const int y = index / width + dy;
                    // Checking x and y apart keeps a neighbour beyond the right edge from wrapping
                    // round to the next row.
                    if (x < 0 || y < 0 || x >= width || y >= height)
                        continue;
                    const int next = y * width + x;
                    if (ink.at(next) && component.at(next) < 0) {
                        component[next] = label;
                        stack.append(next);
                    }
                }
        }
        // Of two sets of equal size, the one met first in row order stays.
        if (size > largestSize) {
            largestSize = size;
            largest = label;
        }
        ++label;
    }
    if (largest < 0)
        return parts;

    // The glyph's area: each row from the first to the last pixel of that set.
    QList<bool> glyph(width * height);
    for (int y = 0; y < height; ++y) {
        // A row without pixels of the set keeps left above right, so it is neither filled nor
        // added to the bounds.
        int left = width;
        int right = -1;
        for (int x = 0; x < width; ++x)
            if (component.at(y * width + x) == largest) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        // This closes the gaps: with set pixels at 3 and 9, all of 3 to 9 becomes glyph, so a
        // shape cut into it in the background's colour counts as inside.
        for (int x = left; x <= right; ++x)
            glyph[y * width + x] = true;
        if (right >= left)
            parts.bounds |= QRect(area.left() + left, area.top() + y, right - left + 1, 1);
    }
    // How far each pixel of it lies from its edge (the chessboard distance to the nearest
    // pixel outside): 1 and 2 hold the outline and its blend with the body.
    const auto depth = [&](int x, int y) {
        // Tries growing squares round the pixel until one touches something outside. A pixel on
        // the edge gives 1, the centre of a 5 by 5 block 3. The search ends because everything
        // beyond the area counts as outside.
        for (int d = 0;; ++d) {
            for (int dy = -d; dy <= d; ++dy)
                for (int dx = -d; dx <= d; ++dx) {
                    const int px = x + dx;
                    const int py = y + dy;
                    if (px < 0 || py < 0 || px >= width || py >= height || !glyph.at(py * width + px))
                        return d;
                }
        }
    };
    QList<QPoint> inside;
    QList<QPoint> rim;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int d = depth(x, y);
            if (d >= 3)
                inside.append(QPoint(x, y));
            if (d == 3)
                rim.append(QPoint(x, y));
        }
    // A glyph without a solid 5 by 5 block has no inside; then only the bounds are filled in.
    if (inside.isEmpty())
        return parts;

    // Two tones inside, split where they differ most (Otsu's threshold on luminance); the
    // body is the tone that most of the pixels just inside the edge have.
    QList<double> tones;
    for (const QPoint &point : std::as_const(inside))
        tones.append(luminance(at(point.x(), point.y())));
    QList<double> sorted = tones;
    std::sort(sorted.begin(), sorted.end());
    double threshold = sorted.first();
    double best = -1;
    double below = 0;
    double total = 0;
    for (const double tone : std::as_const(sorted))
        total += tone;
    // Each step tries a split after the i-th tone and weighs the squared distance of the two means
    // by the sizes of both sides. For 0.1, 0.1, 0.9, 0.9 the split after the second gives 2 * 2 *
    // 0.64 = 2.56 and a threshold of 0.5. Equal neighbours are no place to split, since the
    // threshold couldn't part them.
    for (qsizetype i = 0; i + 1 < sorted.size(); ++i) {
        below += sorted.at(i);
        const double n = double(i + 1);
        const double m = double(sorted.size()) - n;
        const double spread = n * m * std::pow(below / n - (total - below) / m, 2);
        if (spread > best && sorted.at(i) < sorted.at(i + 1)) {
            best = spread;
            threshold = (sorted.at(i) + sorted.at(i + 1)) / 2;
        }
    }
    int rimAbove = 0;
    for (const QPoint &point : std::as_const(rim))
        rimAbove += luminance(at(point.x(), point.y())) > threshold;
    // With a single tone the threshold is that tone, so nothing lies above it, all pixels go to
    // the body and the inner shape stays empty.
    const bool bodyAbove = rimAbove * 2 > rim.size();

    // Each tone's colour: its middle pixel by luminance.
    QList<std::pair<double, QColor>> bodyTones;
    QList<std::pair<double, QColor>> innerTones;
    for (qsizetype i = 0; i < inside.size(); ++i) {
        const QColor colour = at(inside.at(i).x(), inside.at(i).y());
        ((tones.at(i) > threshold) == bodyAbove ? bodyTones : innerTones).append({tones.at(i), colour});
    }
    // Takes its list by value because it sorts it. The result is the colour of a real pixel, not a
    // blend; an even count takes the upper of the middle two.
    const auto middle = [](QList<std::pair<double, QColor>> list) {
        std::sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        return list.isEmpty() ? QColor() : list.at(list.size() / 2).second;
    };
    parts.body = middle(bodyTones);
    parts.inner = middle(innerTones);
    parts.innerPixels = int(innerTones.size());
    // This needs parts.body, so it has to come after the middle tones are chosen.
    for (const auto &tone : std::as_const(innerTones))
        parts.contrastingInnerPixels += contrastRatio(tone.second, parts.body) >= 3.0;
    return parts;
}
