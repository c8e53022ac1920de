// SPDX-License-Identifier: MIT
#include "SLStatusIcon.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

bool fontHasGlyph(const QFont &font, const QString &glyph)
{
    // Qt substitutes another family for a missing one; that family would draw a
    // box or nothing at a private-use code point.
    if (!QFontDatabase::families().contains(font.family()))
        return false;
    const QFontMetricsF metrics(font);
    for (const char32_t codePoint : glyph.toUcs4()) {
        if (!metrics.inFontUcs4(codePoint))
            return false;
    }
    return true;
}

void drawFallbackShape(QPainter &painter, const QString &glyph, qreal t, const QColor &colour)
{
    const qreal margin = t * 0.15;
    const QRectF box(margin, margin, t - 2 * margin, t - 2 * margin);
    painter.setRenderHint(QPainter::Antialiasing);
    if (glyph == QString(QChar(kWarningGlyph))) {
        QPainterPath triangle;
        triangle.moveTo(box.center().x(), box.top());
        triangle.lineTo(box.right(), box.bottom());
        triangle.lineTo(box.left(), box.bottom());
        triangle.closeSubpath();
        painter.fillPath(triangle, colour);
    } else {
        const qreal stroke = std::max<qreal>(1.5, t / 8);
        painter.setPen(QPen(colour, stroke));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2));
    }
}

} // namespace

QImage SLRenderStatusGlyph(const QString &glyph, bool highlighted, qreal thickness, qreal devicePixelRatio,
    const QString &fontFamily)
{
    const qreal t = thickness;
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1;
    const int side = std::max(1, int(std::lround(t * dpr)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);

    const QColor colour = highlighted ? Qt::white : Qt::black;
    QFont font(fontFamily);
    font.setPixelSize(std::max(1, int(std::lround(t - 1))));

    QPainter painter(&image);
    if (fontHasGlyph(font, glyph)) {
        painter.setFont(font);
        painter.setPen(colour);
        // The layout box stands one pixel above the image, so the glyph sits one
        // pixel higher and its overhang is clipped.
        painter.drawText(QRectF(0, -1, t, t), Qt::AlignHCenter | Qt::AlignTop, glyph);
    } else {
        drawFallbackShape(painter, glyph, t, colour);
    }
    return image;
}
