// SPDX-License-Identifier: MIT
// The tray glyphs: their size, colours, shapes and placement, and what each installer puts in place.
#include "SLStatusIcon.h"
#include "support/Contrast.h"
#include "support/DelegateFixture.h"

#include <QFont>
#include <QPainter>
#include <QSettings>
#include <QTest>

#include <optional>

namespace {

struct Ink {
    int pixels = 0;
    int nonMatching = 0; // inked pixels whose colour is not the expected one
    int top = -1;
    int bottom = -1;
};

// Counts the pixels that carry ink, and how many of them are not of `colour`.
Ink inkOf(const QImage &image, const QColor &colour)
{
    Ink ink;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QColor pixel = QColor::fromRgba(argb.pixel(x, y));
            if (pixel.alpha() < 128)
                continue;
            ++ink.pixels;
            if (qAbs(pixel.red() - colour.red()) > 8 || qAbs(pixel.green() - colour.green()) > 8
                || qAbs(pixel.blue() - colour.blue()) > 8)
                ++ink.nonMatching;
            if (ink.top < 0)
                ink.top = y;
            ink.bottom = y;
        }
    }
    return ink;
}

// Inked pixels in rows [from, to) divided by the width.
double rowCoverage(const QImage &image, int from, int to)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int inked = 0;
    for (int y = from; y < to; ++y)
        for (int x = 0; x < argb.width(); ++x)
            inked += qAlpha(argb.pixel(x, y)) >= 128;
    return double(inked) / (argb.width() * (to - from));
}

int differingPixels(const QImage &a, const QImage &b)
{
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    for (int y = 0; y < left.height(); ++y)
        for (int x = 0; x < left.width(); ++x)
            differing += (qAlpha(left.pixel(x, y)) >= 128) != (qAlpha(right.pixel(x, y)) >= 128);
    return differing;
}

// The distance from the leftmost to the rightmost inked pixel of a row.
int inkSpan(const QImage &image, int y)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int left = -1;
    int right = -1;
    for (int x = 0; x < argb.width(); ++x) {
        if (qAlpha(argb.pixel(x, y)) >= 128) {
            if (left < 0)
                left = x;
            right = x;
        }
    }
    return left < 0 ? 0 : right - left + 1;
}

bool alphaAt(const QImage &image, int x, int y)
{
    return qAlpha(image.convertToFormat(QImage::Format_ARGB32).pixel(x, y)) >= 128;
}

QString glyph(char16_t codePoint)
{
    return QString(QChar(codePoint));
}

bool near(QRgb pixel, const QColor &colour)
{
    return qAlpha(pixel) >= 250 && qAbs(qRed(pixel) - colour.red()) <= 8
        && qAbs(qGreen(pixel) - colour.green()) <= 8 && qAbs(qBlue(pixel) - colour.blue()) <= 8;
}

struct Outline {
    int fill = 0;
    int halo = 0;
    // Fill pixels inside the image with a transparent pixel beside them.
    int fillTouchingBackground = 0;
};

Outline outlineOf(const QImage &image, const QColor &fill, const QColor &halo)
{
    Outline outline;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb pixel = argb.pixel(x, y);
            // The outline is mostly a blend with the glyph's smoothed edge.
            outline.halo += qAlpha(pixel) >= 128 && qAbs(qRed(pixel) - halo.red()) <= 64
                && qAbs(qGreen(pixel) - halo.green()) <= 64 && qAbs(qBlue(pixel) - halo.blue()) <= 64;
            if (!near(pixel, fill))
                continue;
            ++outline.fill;
            for (const QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                const QPoint beside = QPoint(x, y) + step;
                if (argb.rect().contains(beside) && qAlpha(argb.pixel(beside)) < 128) {
                    ++outline.fillTouchingBackground;
                    break;
                }
            }
        }
    }
    return outline;
}

// The iconColor setting as the user's file holds it.
void storeIconColour(DelegateFixture &fixture, const QString &value)
{
    {
        QSettings file(fixture.settingsPath(), QSettings::IniFormat);
        file.setValue(QStringLiteral("iconColor"), value);
    }
    fixture.userDefaults = fixture.reopenDefaults();
}

} // namespace

Q_DECLARE_METATYPE(std::optional<QColor>)

class IconsTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void imageIsSquareAtDevicePixelRatio_data();
    void imageIsSquareAtDevicePixelRatio();
    void glyphColours_data();
    void glyphColours();
    void outlineKeepsTheGlyph();
    void trayColourChangeRedrawsTheInstalledPair();
    void drawingIsTheImageAtEverySide_data();
    void drawingIsTheImageAtEverySide();
    void themedIconFollowsTheSetting_data();
    void themedIconFollowsTheSetting();
    void holesTakeTheOutlineColour_data();
    void holesTakeTheOutlineColour();
    void normalAndWarningDifferInShape();
    void glyphSitsOnePixelAboveTheOrigin();
    void installersReplaceBothImages();
    void fallbackShapesWithoutTheFont_data();
    void fallbackShapesWithoutTheFont();
};

void IconsTest::initTestCase()
{
    const QFont font(QString::fromLatin1(kIconFontFamily));
    QVERIFY2(QFontMetricsF(font).inFontUcs4(kNormalGlyph),
        "the FontAwesome font is missing: scripts/install-deps.sh installs fonts-font-awesome");
}

void IconsTest::imageIsSquareAtDevicePixelRatio_data()
{
    QTest::addColumn<qreal>("thickness");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<int>("side");

    QTest::newRow("22 at 1x") << qreal(22) << qreal(1) << 22;
    QTest::newRow("22 at 2x") << qreal(22) << qreal(2) << 44;
    QTest::newRow("24 at 1.5x") << qreal(24) << qreal(1.5) << 36;
    QTest::newRow("16 at 1x") << qreal(16) << qreal(1) << 16;
}

void IconsTest::imageIsSquareAtDevicePixelRatio()
{
    QFETCH(qreal, thickness);
    QFETCH(qreal, ratio);
    QFETCH(int, side);

    DelegateFixture fixture;
    fixture.statusBar.thicknessValue = thickness;
    fixture.statusBar.devicePixelRatioValue = ratio;
    const QImage image = fixture.delegate().normalStatusImageHighlighted(false);

    QCOMPARE(image.size(), QSize(side, side));
    QCOMPARE(image.devicePixelRatio(), ratio);
    // Drawn at the full resolution, not scaled up: ink covers a share of the image that does not shrink.
    QVERIFY(inkOf(image, Qt::black).pixels > side * side / 5);
}

void IconsTest::glyphColours_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<std::optional<QColor>>("trayForeground");
    QTest::addColumn<bool>("highlighted");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<std::optional<QColor>>("halo");

    const std::optional<QColor> none;
    const std::optional<QColor> white = QColor(Qt::white);
    const std::optional<QColor> black = QColor(Qt::black);
    const std::optional<QColor> lightText = QColor(0xdd, 0xdd, 0xdd);
    const std::optional<QColor> darkText = QColor(0x20, 0x30, 0x40);
    QTest::newRow("auto: black outlined in white") << "" << none << false << QColor(Qt::black) << white;
    QTest::newRow("auto, open: white outlined in black") << "" << none << true << QColor(Qt::white) << black;
    QTest::newRow("auto written out") << "auto" << none << false << QColor(Qt::black) << white;
    QTest::newRow("unknown value reads auto") << "purple" << none << true << QColor(Qt::white) << black;
    QTest::newRow("tray's light text") << "" << lightText << false << *lightText << none;
    QTest::newRow("tray's light text, open") << "" << lightText << true << QColor(Qt::black) << white;
    QTest::newRow("tray's dark text") << "" << darkText << false << *darkText << none;
    QTest::newRow("tray's dark text, open") << "" << darkText << true << QColor(Qt::white) << black;
    QTest::newRow("black") << "black" << none << false << QColor(Qt::black) << none;
    QTest::newRow("black, open") << "black" << none << true << QColor(Qt::black) << none;
    QTest::newRow("black whatever the tray says")
        << "Black" << lightText << false << QColor(Qt::black) << none;
    QTest::newRow("white") << "white" << none << false << QColor(Qt::white) << none;
    QTest::newRow("white, open") << "white" << darkText << true << QColor(Qt::white) << none;
}

void IconsTest::glyphColours()
{
    QFETCH(QString, setting);
    QFETCH(std::optional<QColor>, trayForeground);
    QFETCH(bool, highlighted);
    QFETCH(QColor, fill);
    QFETCH(std::optional<QColor>, halo);

    DelegateFixture fixture;
    if (!setting.isEmpty())
        storeIconColour(fixture, setting);
    fixture.statusBar.foreground = trayForeground;
    SLAppDelegate &delegate = fixture.delegate();
    for (const bool warning : {false, true}) {
        const QImage image = warning ? delegate.warningStatusImageHighlighted(highlighted)
                                     : delegate.normalStatusImageHighlighted(highlighted);
        const Ink ink = inkOf(image, fill);
        // Not a filled square: the background stays transparent.
        QVERIFY(ink.pixels < image.width() * image.height() * 3 / 4);
        if (!halo) {
            QVERIFY2(ink.pixels > 80, qPrintable(QStringLiteral("only %1 inked pixels").arg(ink.pixels)));
            QCOMPARE(ink.nonMatching, 0);
            continue;
        }
        const Outline outline = outlineOf(image, fill, *halo);
        QVERIFY2(outline.fill > 80, qPrintable(QStringLiteral("only %1 fill pixels").arg(outline.fill)));
        QVERIFY2(outline.halo > 40, qPrintable(QStringLiteral("only %1 outline pixels").arg(outline.halo)));
        // The outline closes round the glyph: no fill pixel meets the background.
        QCOMPARE(outline.fillTouchingBackground, 0);
    }
}

void IconsTest::outlineKeepsTheGlyph()
{
    // Outlined or not, the glyph's own pixels are the same: the outline only grows outward.
    DelegateFixture plainFixture;
    storeIconColour(plainFixture, QStringLiteral("black"));
    DelegateFixture outlinedFixture;
    for (const bool warning : {false, true}) {
        const QImage plain = (warning ? plainFixture.delegate().warningStatusImageHighlighted(false)
                                      : plainFixture.delegate().normalStatusImageHighlighted(false))
                                 .convertToFormat(QImage::Format_ARGB32);
        const QImage outlined = (warning ? outlinedFixture.delegate().warningStatusImageHighlighted(false)
                                         : outlinedFixture.delegate().normalStatusImageHighlighted(false))
                                    .convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(outlined.size(), plain.size());
        int solid = 0;
        for (int y = 0; y < plain.height(); ++y) {
            for (int x = 0; x < plain.width(); ++x) {
                if (qAlpha(plain.pixel(x, y)) != 255)
                    continue;
                ++solid;
                QVERIFY2(near(outlined.pixel(x, y), Qt::black),
                    qPrintable(QStringLiteral("at %1,%2").arg(x).arg(y)));
            }
        }
        QVERIFY(solid > 60);
    }
}

void IconsTest::trayColourChangeRedrawsTheInstalledPair()
{
    DelegateFixture fixture;
    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();
    delegate.setErrorIcons();
    FakeStatusItem &item = fixture.statusItem();
    const int installations = item.imageInstallations;

    const QColor text(0xee, 0xee, 0xee);
    fixture.statusBar.changeForeground(text);
    QCOMPARE(item.imageInstallations, installations + 1);
    QCOMPARE(item.image, delegate.warningStatusImageHighlighted(false));
    QCOMPARE(inkOf(item.image, text).nonMatching, 0);
    QCOMPARE(item.themedIconName, QStringLiteral("skylamp-warning-symbolic"));

    // The tray stops saying: back to the outlined glyph.
    fixture.statusBar.changeForeground(std::nullopt);
    QCOMPARE(item.imageInstallations, installations + 2);
    QVERIFY(outlineOf(item.image, Qt::black, Qt::white).halo > 40);

    // Once the delegate is gone, a change reaches nothing.
    fixture.destroyDelegate();
    QVERIFY(!fixture.statusBar.foregroundHandler);
}

void IconsTest::drawingIsTheImageAtEverySide_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<std::optional<QColor>>("trayForeground");
    QTest::addColumn<bool>("warning");

    const std::optional<QColor> none;
    const std::optional<QColor> lightText = QColor(0xee, 0xee, 0xec);
    QTest::newRow("normal, outlined") << "auto" << none << false;
    QTest::newRow("warning, outlined") << "auto" << none << true;
    QTest::newRow("warning in the tray's text colour") << "auto" << lightText << true;
    QTest::newRow("normal in a chosen white") << "white" << lightText << false;
}

void IconsTest::drawingIsTheImageAtEverySide()
{
    QFETCH(QString, setting);
    QFETCH(std::optional<QColor>, trayForeground);
    QFETCH(bool, warning);

    DelegateFixture fixture;
    storeIconColour(fixture, setting);
    fixture.statusBar.foreground = trayForeground;
    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();
    if (warning)
        delegate.setErrorIcons();
    FakeStatusItem &item = fixture.statusItem();
    QVERIFY(item.imageDrawing);
    // At the tray's thickness the drawing is the image installed with it; at any other side,
    // the image the delegate draws for a tray of that thickness: the same glyph, the same colours.
    QCOMPARE(item.imageDrawing(22, 1), item.image);
    for (const auto &[side, ratio] : {std::pair {16.0, 1.0}, {32.0, 1.0}, {64.0, 1.0}, {22.0, 2.0}}) {
        fixture.statusBar.thicknessValue = side;
        fixture.statusBar.devicePixelRatioValue = ratio;
        QCOMPARE(item.imageDrawing(side, ratio),
            warning ? delegate.warningStatusImageHighlighted(false)
                    : delegate.normalStatusImageHighlighted(false));
    }

    // A change of the tray's colours installs a drawing in the new ones.
    fixture.statusBar.thicknessValue = 32;
    fixture.statusBar.devicePixelRatioValue = 1;
    const QImage before = item.imageDrawing(32, 1);
    fixture.statusBar.changeForeground(QColor(0x20, 0x30, 0x40));
    QCOMPARE(item.imageDrawing(32, 1),
        warning ? delegate.warningStatusImageHighlighted(false)
                : delegate.normalStatusImageHighlighted(false));
    QCOMPARE(item.imageDrawing(32, 1) != before, setting == QLatin1String("auto"));
}

void IconsTest::themedIconFollowsTheSetting_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("named");

    QTest::newRow("auto") << "auto" << true;
    QTest::newRow("unknown") << "sepia" << true;
    QTest::newRow("black") << "black" << false;
    QTest::newRow("white") << "white" << false;
}

void IconsTest::themedIconFollowsTheSetting()
{
    QFETCH(QString, setting);
    QFETCH(bool, named);

    DelegateFixture fixture;
    storeIconColour(fixture, setting);
    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();
    FakeStatusItem &item = fixture.statusItem();
    // Both icons are in place before the first is named, whichever shows first.
    QCOMPARE(item.calls.first(), QStringLiteral("themedIcons"));
    const QList<std::pair<QString, QByteArray>> both {
        {QStringLiteral("skylamp-normal-symbolic"), SLStatusGlyphSVG(glyph(kNormalGlyph))},
        {QStringLiteral("skylamp-warning-symbolic"), SLStatusGlyphSVG(glyph(kWarningGlyph))}};
    QCOMPARE(item.preparedThemedIcons, both);
    // A host that recolours a named icon would undo a colour the user chose.
    QCOMPARE(item.themedIconName, named ? QStringLiteral("skylamp-normal-symbolic") : QString());
    QCOMPARE(item.themedIconSVG, named ? SLStatusGlyphSVG(glyph(kNormalGlyph)) : QByteArray());
    delegate.setErrorIcons();
    QCOMPARE(item.themedIconName, named ? QStringLiteral("skylamp-warning-symbolic") : QString());
    QCOMPARE(item.themedIconSVG, named ? SLStatusGlyphSVG(glyph(kWarningGlyph)) : QByteArray());
}

void IconsTest::holesTakeTheOutlineColour_data()
{
    QTest::addColumn<QString>("glyph");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<QColor>("halo");
    QTest::newRow("warning, black outlined in white")
        << glyph(kWarningGlyph) << QColor(Qt::black) << QColor(Qt::white);
    QTest::newRow("warning, white outlined in black")
        << glyph(kWarningGlyph) << QColor(Qt::white) << QColor(Qt::black);
    QTest::newRow("normal, black outlined in white")
        << glyph(kNormalGlyph) << QColor(Qt::black) << QColor(Qt::white);
    QTest::newRow("normal, white outlined in black")
        << glyph(kNormalGlyph) << QColor(Qt::white) << QColor(Qt::black);
}

void IconsTest::holesTakeTheOutlineColour()
{
    QFETCH(QString, glyph);
    QFETCH(QColor, fill);
    QFETCH(QColor, halo);
    // What is cut into the glyph: clear pixels with ink on both sides along their row, as
    // the warning's "!" and the mark's cat are; drawn at four times the size.
    const QImage plain = SLRenderStatusGlyph(glyph, SLGlyphColours(fill), 22, 4);
    QList<QPoint> inner;
    for (int y = 0; y < plain.height(); ++y) {
        int first = plain.width();
        int last = -1;
        for (int x = 0; x < plain.width(); ++x)
            if (qAlpha(plain.pixel(x, y)) >= 128) {
                first = std::min(first, x);
                last = x;
            }
        for (int x = first + 1; x < last; ++x)
            if (qAlpha(plain.pixel(x, y)) < 32)
                inner.append(QPoint(x, y));
    }
    QVERIFY2(inner.size() >= 40, qPrintable(QString::number(inner.size())));

    // On a tray as dark (or as light) as the fill, which says nothing of its colours, those
    // shapes stand out from the glyph's body at 3:1 or more: the glyph reads as itself, not
    // as a ring.
    QImage outlined = SLRenderStatusGlyph(glyph, SLGlyphColours(fill, halo), 22, 4);
    outlined.setDevicePixelRatio(1);
    QImage onTray(outlined.size(), QImage::Format_RGB32);
    onTray.fill(fill);
    QPainter(&onTray).drawImage(0, 0, outlined);
    int standingOut = 0;
    for (const QPoint &point : inner)
        standingOut += contrastRatio(QColor::fromRgb(onTray.pixel(point)), fill) >= 3.0;
    QVERIFY2(standingOut * 10 >= inner.size() * 9,
        qPrintable(QStringLiteral("%1 of %2 inner pixels at 3:1").arg(standingOut).arg(inner.size())));
}

void IconsTest::normalAndWarningDifferInShape()
{
    DelegateFixture fixture;
    storeIconColour(fixture, QStringLiteral("black"));
    SLAppDelegate &delegate = fixture.delegate();
    const QImage normal = delegate.normalStatusImageHighlighted(false);
    const QImage warning = delegate.warningStatusImageHighlighted(false);

    QVERIFY(differingPixels(normal, warning) > 60);
    // The warning triangle is narrow at its apex and wide at its base; the GitHub mark is round.
    const int h = warning.height();
    QVERIFY(rowCoverage(warning, h / 8, h / 4) < 0.5 * rowCoverage(warning, h * 5 / 8, h * 3 / 4));
    QVERIFY(rowCoverage(normal, h / 8, h / 4) > 0.5 * rowCoverage(normal, h * 5 / 8, h * 3 / 4));
    // Through the middle both outlines reach far to the left and right; near its apex the triangle does not.
    QVERIFY(inkSpan(normal, h / 2) > normal.width() * 7 / 10);
    QVERIFY(inkSpan(warning, h * 3 / 4) > warning.width() * 7 / 10);
    QVERIFY(inkSpan(warning, h / 6) < warning.width() * 4 / 10);
}

void IconsTest::glyphSitsOnePixelAboveTheOrigin()
{
    DelegateFixture fixture;
    storeIconColour(fixture, QStringLiteral("black"));
    fixture.statusBar.thicknessValue = 22;
    const QImage image = fixture.delegate().warningStatusImageHighlighted(false);

    // The same glyph laid out from the image's own top edge, in a taller canvas so nothing is clipped.
    QImage reference(22, 24, QImage::Format_ARGB32_Premultiplied);
    reference.fill(Qt::transparent);
    {
        QPainter painter(&reference);
        QFont font(QString::fromLatin1(kIconFontFamily));
        font.setPixelSize(21);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, 1, 22, 22), Qt::AlignHCenter | Qt::AlignTop, glyph(kWarningGlyph));
    }
    // The reference sits two rows lower than the image: one for the taller canvas, one for the raised box.
    QCOMPARE(differingPixels(image, reference.copy(0, 2, 22, 22)), 0);
    // A box at the origin would draw the glyph one row lower: the comparison above tells them apart.
    QVERIFY(differingPixels(image, reference.copy(0, 1, 22, 22)) > 10);
    // The raised box clips the glyph's top row rather than leaving a blank row above it.
    QCOMPARE(inkOf(image, Qt::black).top, 0);
}

void IconsTest::installersReplaceBothImages()
{
    DelegateFixture fixture;
    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();
    FakeStatusItem &item = fixture.statusItem();
    const QImage normalPlain = delegate.normalStatusImageHighlighted(false);
    const QImage normalWhite = delegate.normalStatusImageHighlighted(true);
    const QImage warningPlain = delegate.warningStatusImageHighlighted(false);
    const QImage warningWhite = delegate.warningStatusImageHighlighted(true);

    // Wake-up installed the normal pair: the named icon, then the plain image.
    QCOMPARE(item.calls, QStringList({"themedIcons", "themedIcon", "image", "alternateImage"}));
    QCOMPARE(item.image, normalPlain);
    QCOMPARE(item.alternateImage, normalWhite);

    delegate.setErrorIcons();
    QCOMPARE(item.image, warningPlain);
    QCOMPARE(item.alternateImage, warningWhite);

    delegate.setErrorIcons();
    QCOMPARE(item.image, warningPlain);
    QCOMPARE(item.alternateImage, warningWhite);
    QCOMPARE(item.imageInstallations, 3);
    QCOMPARE(item.alternateImageInstallations, 3);

    delegate.setNormalIcons();
    QCOMPARE(item.image, normalPlain);
    QCOMPARE(item.alternateImage, normalWhite);
    QCOMPARE(item.calls.size(), 13);
    QCOMPARE(item.calls.mid(10), QStringList({"themedIcon", "image", "alternateImage"}));
}

void IconsTest::fallbackShapesWithoutTheFont_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("highlighted");
    QTest::addColumn<bool>("centreInked");

    // A ring leaves its centre clear; a triangle fills it.
    QTest::newRow("normal as a ring") << glyph(kNormalGlyph) << false << false;
    QTest::newRow("white ring") << glyph(kNormalGlyph) << true << false;
    QTest::newRow("warning as a triangle") << glyph(kWarningGlyph) << false << true;
}

void IconsTest::fallbackShapesWithoutTheFont()
{
    QFETCH(QString, text);
    QFETCH(bool, highlighted);
    QFETCH(bool, centreInked);

    const QImage image = SLRenderStatusGlyph(text, {highlighted ? Qt::white : Qt::black, std::nullopt}, 22, 1,
        QStringLiteral("No Such Icon Font"));
    const Ink ink = inkOf(image, highlighted ? Qt::white : Qt::black);
    QVERIFY2(ink.pixels > 40, "the fallback icon is blank");
    QCOMPARE(ink.nonMatching, 0);
    QCOMPARE(alphaAt(image, 11, 12), centreInked);
    if (text == glyph(kWarningGlyph)) {
        // The apex is narrow: the top corners stay clear.
        QVERIFY(!alphaAt(image, 4, 4));
        QVERIFY(!alphaAt(image, 17, 4));
    } else {
        QVERIFY(alphaAt(image, 11, 3));
    }
}

QTEST_MAIN(IconsTest)
#include "tst_icons.moc"
