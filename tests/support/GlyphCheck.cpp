// SPDX-License-Identifier: MIT
#include "support/GlyphCheck.h"

#include "SLStatusIcon.h"

#include <cstdlib>

namespace {

// Finds which status glyph an image shows by rendering each candidate with SLRenderStatusGlyph and
// sliding it over the image one pixel at a time. findGlyph runs the search, agreement scores one
// position and shows judges one pixel. Both public functions repeat the whole search and return
// one half of its result.
constexpr double kRequiredAgreement = 0.98;

bool shows(QRgb pixel, const QColor &colour)
{
    // Leaves room for rounding: for a red of 200, values from 188 to 212 pass.
    return qAlpha(pixel) >= 250 && std::abs(qRed(pixel) - colour.red()) <= 12
        && std::abs(qGreen(pixel) - colour.green()) <= 12 && std::abs(qBlue(pixel) - colour.blue()) <= 12;
}

double agreement(const QImage &image, const QImage &glyph, int left, int top, const QColor &colour)
{
    int judged = 0;
    int agreeing = 0;
    for (int y = 0; y < glyph.height(); ++y) {
        for (int x = 0; x < glyph.width(); ++x) {
            const int alpha = qAlpha(glyph.pixel(x, y));
            // Antialiased edge pixels blend with whatever lies behind them, so they are not
            // judged.
            if (alpha != 0 && alpha != 255)
                continue;
            ++judged;
            if (shows(image.pixel(left + x, top + y), colour) == (alpha == 255))
                ++agreeing;
        }
    }
    // A glyph with no judged pixel scores 0, which avoids dividing by zero and counts as no match.
    return judged ? double(agreeing) / judged : 0;
}

} // namespace

namespace {

std::optional<std::pair<QString, QRect>> findGlyph(
    const QImage &image, const QColor &colour, const QList<int> &thicknesses)
{
    const QImage shown = image.convertToFormat(QImage::Format_ARGB32);
    const struct {
        const char *name;
        char16_t glyph;
    } glyphs[] = {{"normal", kNormalGlyph}, {"warning", kWarningGlyph}};
    // The first match wins: thicknesses go in the caller's order, and normal comes before warning.
    for (const int thickness : thicknesses) {
        for (const auto &candidate : glyphs) {
            const QImage glyph
                = SLRenderStatusGlyph(QString(QChar(candidate.glyph)), {colour, std::nullopt}, thickness, 1)
                      .convertToFormat(QImage::Format_ARGB32);
            // An image 24 high gives a glyph 22 high the tops 0, 1 and 2; a larger glyph has none.
            for (int top = 0; top + glyph.height() <= shown.height(); ++top) {
                for (int left = 0; left + glyph.width() <= shown.width(); ++left) {
                    if (agreement(shown, glyph, left, top, colour) >= kRequiredAgreement)
                        return std::pair {
                            QString::fromLatin1(candidate.name), QRect(QPoint(left, top), glyph.size())};
                }
            }
        }
    }
    return std::nullopt;
}

} // namespace

QString shownGlyph(const QImage &image, const QColor &colour, const QList<int> &thicknesses)
{
    const auto found = findGlyph(image, colour, thicknesses);
    return found ? found->first : QString();
}

std::optional<QRect> shownGlyphRect(const QImage &image, const QColor &colour, const QList<int> &thicknesses)
{
    const auto found = findGlyph(image, colour, thicknesses);
    return found ? std::optional(found->second) : std::nullopt;
}
