// SPDX-License-Identifier: MIT
#include "SLStatusIcon.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRawFont>
#include <QTransform>

#include <algorithm>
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

// The glyph's place in an image of side t: font size t - 1, centred across the
// width, its layout box standing one pixel above the image so that the glyph sits
// one pixel higher and its overhang is clipped.
QFont glyphFont(const QString &family, qreal t)
{
    QFont font(family);
    font.setPixelSize(std::max(1, int(std::lround(t - 1))));
    return font;
}

QRectF glyphBox(qreal t)
{
    return QRectF(0, -1, t, t);
}

// Every pixel within `radius` of an inked one takes the halo colour, as strongly as
// the strongest ink near it: the glyph's outline grown outward by that much.
QImage haloOf(const QImage &glyph, const QColor &colour, int radius)
{
    const QImage ink = glyph.convertToFormat(QImage::Format_ARGB32);
    QImage halo(ink.size(), QImage::Format_ARGB32);
    halo.setDevicePixelRatio(glyph.devicePixelRatio());
    for (int y = 0; y < ink.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(halo.scanLine(y));
        for (int x = 0; x < ink.width(); ++x) {
            int alpha = 0;
            for (int dy = -radius; dy <= radius; ++dy) {
                const int sy = y + dy;
                if (sy < 0 || sy >= ink.height())
                    continue;
                const auto *source = reinterpret_cast<const QRgb *>(ink.constScanLine(sy));
                for (int dx = -radius; dx <= radius; ++dx) {
                    const int sx = x + dx;
                    if (sx >= 0 && sx < ink.width())
                        alpha = std::max(alpha, qAlpha(source[sx]));
                }
            }
            line[x] = qRgba(colour.red(), colour.green(), colour.blue(), alpha * colour.alpha() / 255);
        }
    }
    return halo;
}

QString svgNumber(qreal value)
{
    QString text = QString::number(value, 'f', 2);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

QString svgPathData(const QPainterPath &path)
{
    QStringList parts;
    const auto point = [](qreal x, qreal y) { return svgNumber(x) + QLatin1Char(' ') + svgNumber(y); };
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        switch (element.type) {
        case QPainterPath::MoveToElement:
            if (!parts.isEmpty())
                parts << QStringLiteral("Z");
            parts << QLatin1Char('M') + point(element.x, element.y);
            break;
        case QPainterPath::LineToElement:
            parts << QLatin1Char('L') + point(element.x, element.y);
            break;
        case QPainterPath::CurveToElement: {
            if (i + 2 >= path.elementCount())
                return QString();
            const QPainterPath::Element second = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            parts << QLatin1Char('C') + point(element.x, element.y) + QLatin1Char(' ')
                    + point(second.x, second.y) + QLatin1Char(' ') + point(end.x, end.y);
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    if (!parts.isEmpty())
        parts << QStringLiteral("Z");
    return parts.join(QLatin1Char(' '));
}

// The glyph's contours, split into its outer edges and the edges of the holes cut into
// it (those lying inside an odd number of other contours).
struct GlyphContours {
    QPainterPath outer;
    QPainterPath holes;
};

GlyphContours contoursOf(const QPainterPath &path)
{
    QList<QPainterPath> contours;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        switch (element.type) {
        case QPainterPath::MoveToElement:
            contours.append(QPainterPath(element));
            break;
        case QPainterPath::LineToElement:
            if (!contours.isEmpty())
                contours.last().lineTo(element);
            break;
        case QPainterPath::CurveToElement:
            if (!contours.isEmpty() && i + 2 < path.elementCount()) {
                contours.last().cubicTo(element, path.elementAt(i + 1), path.elementAt(i + 2));
                i += 2;
            }
            break;
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    QList<QPolygonF> polygons;
    for (const QPainterPath &contour : contours)
        polygons.append(contour.toFillPolygon());

    GlyphContours split;
    for (qsizetype i = 0; i < contours.size(); ++i) {
        int around = 0;
        for (qsizetype j = 0; j < contours.size(); ++j)
            around += j != i && !polygons.at(i).isEmpty()
                && polygons.at(j).containsPoint(polygons.at(i).first(), Qt::OddEvenFill);
        (around % 2 ? split.holes : split.outer).addPath(contours.at(i));
    }
    return split;
}

// The glyph's outline in an image of side t, where drawing the text puts it: placed by the
// metrics the text layout uses, the outline itself taken at a large size and scaled down,
// free of any fitting to this screen's pixels. Empty when the font has no single glyph for it.
QPainterPath glyphPath(const QString &glyph, const QFont &font, qreal t)
{
    const QFontMetricsF metrics(font);
    const qreal left = (t - metrics.horizontalAdvance(glyph)) / 2;
    const qreal baseline = glyphBox(t).top() + metrics.ascent();
    QFont outlineFont = font;
    outlineFont.setHintingPreference(QFont::PreferNoHinting);
    QRawFont raw = QRawFont::fromFont(outlineFont);
    const QList<quint32> indexes = raw.glyphIndexesForString(glyph);
    if (!raw.isValid() || indexes.size() != 1)
        return QPainterPath();
    constexpr qreal kOutlineSize = 2048;
    const qreal scale = font.pixelSize() / kOutlineSize;
    raw.setPixelSize(kOutlineSize);
    QPainterPath path = QTransform::fromScale(scale, scale).map(raw.pathForGlyph(indexes.first()));
    path.translate(left, baseline);
    return path;
}

// The smallest convex polygon round the points (Andrew's monotone chain).
QPolygonF convexHull(QPolygonF points)
{
    std::sort(points.begin(), points.end(), [](const QPointF &a, const QPointF &b) {
        return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y());
    });
    if (points.size() < 3)
        return points;
    const auto cross = [](const QPointF &o, const QPointF &a, const QPointF &b) {
        return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
    };
    QPolygonF hull(2 * points.size());
    qsizetype k = 0;
    for (qsizetype i = 0; i < points.size(); ++i) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], points[i]) <= 0)
            --k;
        hull[k++] = points[i];
    }
    for (qsizetype i = points.size() - 1, lower = k + 1; i > 0; --i) {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i - 1]) <= 0)
            --k;
        hull[k++] = points[i - 1];
    }
    hull.resize(k - 1);
    return hull;
}

} // namespace

bool SLIsLightColour(const QColor &colour)
{
    const auto linear = [](qreal channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const qreal luminance
        = 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
    // Where the contrast ratios with black and with white are equal.
    return luminance > 0.179;
}

QImage SLRenderStatusGlyph(const QString &glyph, const SLGlyphColours &colours, qreal thickness,
    qreal devicePixelRatio, const QString &fontFamily)
{
    const qreal t = thickness;
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1;
    const int side = std::max(1, int(std::lround(t * dpr)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);

    const QFont font = glyphFont(fontFamily, t);
    const bool hasGlyph = fontHasGlyph(font, glyph);
    {
        QPainter painter(&image);
        if (hasGlyph) {
            painter.setFont(font);
            painter.setPen(colours.fill);
            painter.drawText(glyphBox(t), Qt::AlignHCenter | Qt::AlignTop, glyph);
        } else {
            drawFallbackShape(painter, glyph, t, colours.fill);
        }
    }
    if (!colours.halo)
        return image;

    QImage haloed = haloOf(image, *colours.halo, std::max(1, int(std::lround(dpr))))
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&haloed);
    // What is cut into the glyph (the warning's "!", the mark's cat, open at the bottom)
    // takes the outline's colour too: the glyph's hull is filled beneath it. On a tray as
    // dark or as light as the fill those shapes would show the tray, and the glyph would
    // read as a ring round nothing.
    if (hasGlyph) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(*colours.halo);
        painter.drawPolygon(convexHull(glyphPath(glyph, font, t).toFillPolygon()));
    }
    painter.drawImage(QPointF(), image);
    return haloed;
}

QByteArray SLStatusGlyphSVG(const QString &glyph, const QString &fontFamily)
{
    // Drawn in the coordinates of the 22-pixel image, so that a host that scales the
    // icon shows the glyph where the image has it.
    constexpr qreal t = 22;
    const QFont font = glyphFont(fontFamily, t);
    if (!fontHasGlyph(font, glyph))
        return QByteArray();
    const QPainterPath path = glyphPath(glyph, font, t);
    const QString data = svgPathData(path);
    if (data.isEmpty())
        return QByteArray();
    const QString fillRule
        = path.fillRule() == Qt::OddEvenFill ? QStringLiteral("evenodd") : QStringLiteral("nonzero");

    // The outline is drawn beneath the glyph as strokes of paths of their own: a stroke
    // is centred on the edge, so half of it lies under the glyph and half shows round it.
    // Hosts that recolour symbolic icons (GTK, GNOME) force the fill of every path and leave
    // strokes alone, so the outline paths take no fill (fill-opacity 0) and the outline stays
    // as it is. Plasma sets ColorScheme-Background to the panel's own background, where the
    // outline is needed no more. Round the outer edges the outline is a pixel wide; inside
    // the holes (the warning's "!", the details of the mark) half a pixel, so that it marks
    // them on a dark panel yet leaves them open where a host has drawn the glyph light.
    const GlyphContours contours = contoursOf(path);
    const auto outline = [&fillRule](const QPainterPath &edges, const char *width) {
        const QString data = svgPathData(edges);
        return data.isEmpty()
            ? QString()
            : QStringLiteral("  <path class=\"ColorScheme-Background\" d=\"%1\" "
                             "style=\"fill:currentColor;fill-opacity:0;stroke:currentColor;stroke-width:%2;"
                             "stroke-linejoin:round;fill-rule:%3\"/>\n")
                  .arg(data, QLatin1String(width), fillRule);
    };
    const QString svg = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"22\" height=\"22\" viewBox=\"0 0 22 22\">\n"
        "  <style id=\"current-color-scheme\" type=\"text/css\">.ColorScheme-Text { color:#000000; } "
        ".ColorScheme-Background { color:#ffffff; }</style>\n"
        "%1%2"
        "  <path class=\"ColorScheme-Text\" d=\"%3\" style=\"fill:currentColor;fill-rule:%4\"/>\n"
        "</svg>\n")
                            .arg(outline(contours.outer, "2"), outline(contours.holes, "1"), data, fillRule);
    return svg.toUtf8();
}
