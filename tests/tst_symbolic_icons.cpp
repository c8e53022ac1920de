// SPDX-License-Identifier: MIT
// The symbolic SVG icons that trays drawing icons by name show: their form, where they
// draw the glyph, the recolouring they allow, and the icon theme directory they live in.
#include "SLStatusIcon.h"
#include "platform/BaseDirectories.h"
#include "platform/linux/session/SingleInstance.h"
#include "platform/linux/tray/StatusIconTheme.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QProcess>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using platform::linux_impl::StatusIconTheme;

namespace {

QImage rendered(const QByteArray &svg, int side = 22)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(svg);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

bool isColour(QRgb pixel, const QColor &colour)
{
    return qAlpha(pixel) >= 250 && qAbs(qRed(pixel) - colour.red()) <= 16
        && qAbs(qGreen(pixel) - colour.green()) <= 16 && qAbs(qBlue(pixel) - colour.blue()) <= 16;
}

// Pixels that read as light on a dark panel: the outline, mostly a blend with the glyph's edge.
int lightPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            count += qAlpha(pixel) >= 128 && std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)}) >= 160;
        }
    return count;
}

// The SVG without the outline beneath the glyph: the path that carries the glyph alone.
QByteArray withoutOutline(QByteArray svg)
{
    for (;;) {
        const qsizetype start = svg.indexOf("<path class=\"ColorScheme-Background\"");
        const qsizetype end = svg.indexOf("/>", start);
        if (start < 0 || end < start)
            return svg;
        svg.remove(start, end + 2 - start);
    }
}

// What GTK and GNOME do with a symbolic icon: the fill of every path forced to `colour`.
QByteArray withFillForced(QByteArray svg, const QColor &colour)
{
    return svg.replace("fill:currentColor", "fill:" + colour.name().toLatin1());
}

// The image on an opaque background.
QImage onBackground(const QImage &image, const QColor &background)
{
    QImage opaque(image.size(), QImage::Format_RGB32);
    opaque.fill(background);
    QPainter painter(&opaque);
    painter.drawImage(0, 0, image);
    return opaque;
}

// The pixels of the holes cut into a glyph: clear, yet not reached from the image's
// border through clear pixels.
QList<QPoint> holesOf(const QImage &glyph)
{
    const auto clear = [&glyph](int x, int y) { return qAlpha(glyph.pixel(x, y)) < 32; };
    QList<bool> outside(glyph.width() * glyph.height(), false);
    QList<QPoint> todo;
    for (int x = 0; x < glyph.width(); ++x)
        todo << QPoint(x, 0) << QPoint(x, glyph.height() - 1);
    for (int y = 0; y < glyph.height(); ++y)
        todo << QPoint(0, y) << QPoint(glyph.width() - 1, y);
    while (!todo.isEmpty()) {
        const QPoint point = todo.takeLast();
        if (!glyph.rect().contains(point) || outside[point.y() * glyph.width() + point.x()]
            || !clear(point.x(), point.y()))
            continue;
        outside[point.y() * glyph.width() + point.x()] = true;
        todo << point + QPoint(1, 0) << point - QPoint(1, 0) << point + QPoint(0, 1) << point - QPoint(0, 1);
    }
    QList<QPoint> holes;
    for (int y = 0; y < glyph.height(); ++y)
        for (int x = 0; x < glyph.width(); ++x)
            if (clear(x, y) && !outside[y * glyph.width() + x])
                holes << QPoint(x, y);
    return holes;
}

int pixelsOf(const QImage &image, const QColor &colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += isColour(image.pixel(x, y), colour);
    return count;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class SymbolicIconsTest final : public QObject {
    Q_OBJECT
private slots:
    void glyphs_data();
    void svgIsWellFormedWithOnlyPaths_data() { glyphs_data(); }
    void svgIsWellFormedWithOnlyPaths();
    void svgDrawsTheGlyphWhereTheImageHasIt_data() { glyphs_data(); }
    void svgDrawsTheGlyphWhereTheImageHasIt();
    void styleBlockRecoloursTheFillOnly_data() { glyphs_data(); }
    void styleBlockRecoloursTheFillOnly();
    void outlineTakesThePanelsBackground();
    void holesStayOpenWhereTheFillIsForced();
    void noIconWithoutTheFont();
    void runtimeThemeIsWrittenAndLoadsInQIcon();
    void installedThemeIsUsedAsItStands();
    void unwritableRuntimeDirectoryGivesNoTheme();
    void runtimeThemeReplacesWhatIsPlantedInIt_data();
    void runtimeThemeReplacesWhatIsPlantedInIt();
    void runtimeDirectory_data();
    void runtimeDirectory();
    void buildInstallsTheIcons();
};

void SymbolicIconsTest::glyphs_data()
{
    QTest::addColumn<QString>("glyph");
    QTest::addColumn<QString>("name");
    QTest::newRow("normal") << QString(QChar(kNormalGlyph)) << QString::fromLatin1(kNormalIconName);
    QTest::newRow("warning") << QString(QChar(kWarningGlyph)) << QString::fromLatin1(kWarningIconName);
}

void SymbolicIconsTest::svgIsWellFormedWithOnlyPaths()
{
    QFETCH(QString, glyph);
    const QByteArray svg = SLStatusGlyphSVG(glyph);
    QVERIFY(!svg.isEmpty());

    QXmlStreamReader xml(svg);
    QStringList elements;
    int themedPaths = 0;
    QString style;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString();
        elements << name;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (name == QLatin1String("style")) {
            QCOMPARE(attributes.value(QLatin1String("id")), QLatin1String("current-color-scheme"));
            style = xml.readElementText();
        } else if (name == QLatin1String("path")) {
            QVERIFY(attributes.value(QLatin1String("d")).size() > 100);
            if (attributes.value(QLatin1String("class")) == QLatin1String("ColorScheme-Text")) {
                ++themedPaths;
                QVERIFY(
                    attributes.value(QLatin1String("style")).contains(QLatin1String("fill:currentColor")));
            }
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(elements.first(), QStringLiteral("svg"));
    QVERIFY(style.contains(QLatin1String(".ColorScheme-Text")));
    // GTK and GNOME recolour path, rect and circle; nothing else draws here.
    const QStringList drawn = elements.mid(1);
    QCOMPARE(drawn.filter(QStringLiteral("style")).size(), 1);
    QCOMPARE(drawn.filter(QStringLiteral("path")).size(), drawn.size() - 1);
    QCOMPARE(themedPaths, 1);
}

void SymbolicIconsTest::svgDrawsTheGlyphWhereTheImageHasIt()
{
    QFETCH(QString, glyph);
    const QByteArray svgText = SLStatusGlyphSVG(glyph);
    const QImage svg = rendered(withoutOutline(svgText));
    // The image's own layout (font size 21, centred, the box one pixel above the image),
    // without the hinting that fits the image's glyph to the pixel grid.
    QImage image(22, 22, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        QFont font(QString::fromLatin1(kIconFontFamily));
        font.setPixelSize(21);
        font.setHintingPreference(QFont::PreferNoHinting);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, -1, 22, 22), Qt::AlignHCenter | Qt::AlignTop, glyph);
    }
    // Coverage, pixel by pixel: the same glyph in the same place differs only a little at
    // its smoothed edges, while one a pixel off differs fully along them.
    const auto differing = [&svg](const QImage &reference, int shift) {
        int count = 0;
        for (int y = 0; y < 22; ++y) {
            for (int x = 0; x < 22; ++x) {
                const int inReference = y + shift < 22 ? qAlpha(reference.pixel(x, y + shift)) : 0;
                count += qAbs(qAlpha(svg.pixel(x, y)) - inReference) > 100;
            }
        }
        return count;
    };
    QVERIFY2(differing(image, 0) <= 4, qPrintable(QString::number(differing(image, 0))));
    QVERIFY(differing(image, 1) > 15);
    // The outline beneath shows light round it.
    QVERIFY(lightPixels(rendered(svgText)) > 30);
    QCOMPARE(lightPixels(svg), 0);
}

void SymbolicIconsTest::styleBlockRecoloursTheFillOnly()
{
    QFETCH(QString, glyph);
    // What Plasma does with a current-color-scheme icon: it sets the style's colour.
    QByteArray svg = SLStatusGlyphSVG(glyph);
    QVERIFY(svg.contains(".ColorScheme-Text { color:#000000; }"));
    svg.replace(".ColorScheme-Text { color:#000000; }", ".ColorScheme-Text { color:#3daee9; }");
    const QImage image = rendered(svg);
    QVERIFY(pixelsOf(image, QColor(0x3d, 0xae, 0xe9)) > 80);
    QCOMPARE(pixelsOf(image, Qt::black), 0);
    QVERIFY(lightPixels(image) > 30);
}

void SymbolicIconsTest::outlineTakesThePanelsBackground()
{
    // Plasma sets the scheme's background colour too: the outline then melts into the panel.
    QByteArray svg = SLStatusGlyphSVG(QString(QChar(kWarningGlyph)));
    QVERIFY(svg.contains(".ColorScheme-Background { color:#ffffff; }"));
    svg.replace(".ColorScheme-Text { color:#000000; }", ".ColorScheme-Text { color:#eff0f1; }");
    svg.replace(".ColorScheme-Background { color:#ffffff; }", ".ColorScheme-Background { color:#31363b; }");
    const QColor panel(0x31, 0x36, 0x3b);
    const QImage image = onBackground(rendered(svg), panel);
    const QImage glyphOnly = onBackground(rendered(withoutOutline(svg)), panel);
    QVERIFY(pixelsOf(image, QColor(0xef, 0xf0, 0xf1)) > 80);
    int differing = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            differing += !isColour(image.pixel(x, y), QColor::fromRgb(glyphOnly.pixel(x, y)));
    QCOMPARE(differing, 0);
}

void SymbolicIconsTest::holesStayOpenWhereTheFillIsForced()
{
    // The warning's "!" is a hole cut into the triangle. Drawn large, so that a pixel of the
    // icon's own 22 spans several and the outline's width inside the hole can be told.
    constexpr int kSide = 88;
    const QByteArray svg = SLStatusGlyphSVG(QString(QChar(kWarningGlyph)));
    const QList<QPoint> holes = holesOf(rendered(withoutOutline(svg), kSide));
    QVERIFY2(holes.size() > 100, qPrintable(QString::number(holes.size())));

    // A host that draws the glyph light on a dark panel: most of the hole shows the panel,
    // where an outline as wide inside as outside would have filled it with white.
    const QColor panel(0x35, 0x35, 0x35);
    const QImage forced = onBackground(rendered(withFillForced(svg, QColor(0xee, 0xee, 0xec)), kSide), panel);
    int open = 0;
    for (const QPoint &point : holes)
        open += isColour(forced.pixel(point), panel);
    QVERIFY2(open * 2 > holes.size(), qPrintable(QStringLiteral("%1 of %2").arg(open).arg(holes.size())));

    // Drawn as it is on a dark panel, the outline marks the hole's edge, so the "!" shows.
    const QImage asItIs = onBackground(rendered(svg, kSide), panel);
    int marked = 0;
    for (const QPoint &point : holes)
        marked += qGray(asItIs.pixel(point)) >= 160;
    QVERIFY2(marked * 5 > holes.size(), qPrintable(QStringLiteral("%1 of %2").arg(marked).arg(holes.size())));
}

void SymbolicIconsTest::noIconWithoutTheFont()
{
    QVERIFY(SLStatusGlyphSVG(QString(QChar(kNormalGlyph)), QStringLiteral("No Such Icon Font")).isEmpty());
}

void SymbolicIconsTest::runtimeThemeIsWrittenAndLoadsInQIcon()
{
    QTemporaryDir directory;
    const QString runtime = directory.filePath(QStringLiteral("runtime/skylamp/icons"));
    const StatusIconTheme theme(directory.filePath(QStringLiteral("not-installed")), runtime);
    const QString name = QString::fromLatin1(kWarningIconName);
    const QByteArray svg = SLStatusGlyphSVG(QString(QChar(kWarningGlyph)));

    QCOMPARE(theme.themePathFor(name, svg), runtime);
    QCOMPARE(readAll(runtime + QStringLiteral("/hicolor/scalable/status/skylamp-warning-symbolic.svg")), svg);
    QVERIFY(QFile::exists(runtime + QStringLiteral("/hicolor/index.theme")));
    // Asked again, the same file stays.
    QCOMPARE(theme.themePathFor(name, svg), runtime);

    // A Qt host looks the name up in the theme path it was given.
    QIcon::setThemeSearchPaths({runtime});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    const QIcon icon = QIcon::fromTheme(name);
    QVERIFY(!icon.isNull());
    const QImage image = icon.pixmap(QSize(44, 44)).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(44, 44));
    QVERIFY(pixelsOf(image, Qt::black) > 300);
}

void SymbolicIconsTest::installedThemeIsUsedAsItStands()
{
    QTemporaryDir directory;
    const QString installed = directory.filePath(QStringLiteral("share/icons"));
    const QString name = QString::fromLatin1(kNormalIconName);
    QVERIFY(QDir().mkpath(installed + QStringLiteral("/hicolor/scalable/status")));
    QFile file(StatusIconTheme::iconFile(installed, name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<svg/>");
    file.close();

    const QString runtime = directory.filePath(QStringLiteral("runtime"));
    const StatusIconTheme theme(installed, runtime);
    QCOMPARE(theme.themePathFor(name, SLStatusGlyphSVG(QString(QChar(kNormalGlyph)))), installed);
    QVERIFY(!QFile::exists(runtime));
    // An icon the installed theme lacks is written at run time.
    QCOMPARE(theme.themePathFor(QString::fromLatin1(kWarningIconName), "<svg/>"), runtime);
}

void SymbolicIconsTest::unwritableRuntimeDirectoryGivesNoTheme()
{
    QTemporaryDir directory;
    // A file where the directory should be: root ignores permission bits, not this.
    QFile blocker(directory.filePath(QStringLiteral("skylamp")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const StatusIconTheme theme(QString(), directory.filePath(QStringLiteral("skylamp/icons")));
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^Cannot make the directory .* for the status icons")));
    QCOMPARE(theme.themePathFor(QString::fromLatin1(kNormalIconName), "<svg/>"), QString());
}

void SymbolicIconsTest::runtimeThemeReplacesWhatIsPlantedInIt_data()
{
    QTest::addColumn<QString>("planted"); // below the theme directory
    QTest::addColumn<QString>("kind"); // "fifo", or "link" to the user's own file or directory

    const QString icon = QStringLiteral("hicolor/scalable/status/") + QLatin1String(kWarningIconName)
        + QStringLiteral(".svg");
    QTest::newRow("a FIFO as index.theme") << "hicolor/index.theme"
                                           << "fifo";
    QTest::newRow("a FIFO as the icon") << icon << "fifo";
    QTest::newRow("a link as index.theme") << "hicolor/index.theme"
                                           << "link";
    QTest::newRow("a link as the icon") << icon << "link";
    QTest::newRow("a link as the icons' directory") << "hicolor/scalable/status"
                                                    << "link";
    QTest::newRow("a link as the theme's directory") << "hicolor"
                                                     << "link";
}

void SymbolicIconsTest::runtimeThemeReplacesWhatIsPlantedInIt()
{
    QFETCH(QString, planted);
    QFETCH(QString, kind);

    QTemporaryDir directory;
    const QString runtime = directory.filePath(QStringLiteral("runtime/skylamp/icons"));
    const QString plantedPath = runtime + QLatin1Char('/') + planted;
    QVERIFY(QDir().mkpath(QFileInfo(plantedPath).path()));
    // The user's own file and directory, which a link leads to.
    const QString usersFile = directory.filePath(QStringLiteral("notes.txt"));
    const QString usersDirectory = directory.filePath(QStringLiteral("documents"));
    QFile notes(usersFile);
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("the user's own\n");
    notes.close();
    QVERIFY(QDir().mkpath(usersDirectory));
    const bool plantsDirectory
        = !planted.endsWith(QLatin1String(".svg")) && !planted.endsWith(QLatin1String(".theme"));
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(plantedPath).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(plantsDirectory ? usersDirectory : usersFile, plantedPath));

    const StatusIconTheme theme(QString(), runtime);
    const QString name = QString::fromLatin1(kWarningIconName);
    const QByteArray svg = SLStatusGlyphSVG(QString(QChar(kWarningGlyph)));
    // On a thread of its own, so that a writer that waits on the FIFO can be freed again.
    std::atomic<bool> done = false;
    QString themePath;
    std::thread writer([&] {
        themePath = theme.themePathFor(name, svg);
        done = true;
    });
    const bool returned = QTest::qWaitFor([&done] { return done.load(); }, 20000);
    if (!returned) {
        // A writer now opens the FIFO, and the reader blocked in open() reads its end.
        const int fd = ::open(QFile::encodeName(plantedPath).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    writer.join();
    QVERIFY2(returned, "writing the icons waited on the FIFO");

    QCOMPARE(themePath, runtime);
    QCOMPARE(readAll(StatusIconTheme::iconFile(runtime, name)), svg);
    // What was planted is gone; what a link led to is as it was.
    const QFileInfo replaced(plantedPath);
    QVERIFY(!replaced.isSymLink());
    QVERIFY(plantsDirectory ? replaced.isDir() : replaced.isFile());
    QCOMPARE(readAll(usersFile), QByteArray("the user's own\n"));
    QCOMPARE(QDir(usersDirectory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList());
}

void SymbolicIconsTest::runtimeDirectory_data()
{
    QTest::addColumn<QString>("runtimeDirectory"); // "@" for the test's directory; empty: unset
    QTest::addColumn<QString>("expected"); // "@" as above; "fallback": the temporary directory's

    QTest::newRow("absolute") << "@/runtime"
                              << "@/runtime";
    QTest::newRow("relative: ignored") << "runtime"
                                       << "fallback";
    QTest::newRow("relative with a dot: ignored") << "./runtime"
                                                  << "fallback";
    QTest::newRow("unset") << QString() << "fallback";
}

void SymbolicIconsTest::runtimeDirectory()
{
    QFETCH(QString, runtimeDirectory);
    QFETCH(QString, expected);

    QTemporaryDir directory;
    QVERIFY(QDir().mkpath(directory.filePath(QStringLiteral("runtime"))));
    QVERIFY(QFile::setPermissions(directory.filePath(QStringLiteral("runtime")),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(QDir().mkpath(directory.filePath(QStringLiteral("tmp"))));
    QVERIFY(QDir().mkpath(directory.filePath(QStringLiteral("working"))));
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTemporary = qgetenv("TMPDIR");
    const QString savedWorking = QDir::currentPath();
    QDir::setCurrent(directory.filePath(QStringLiteral("working")));
    qputenv("TMPDIR", QFile::encodeName(directory.filePath(QStringLiteral("tmp"))));
    if (runtimeDirectory.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv(
            "XDG_RUNTIME_DIR", QFile::encodeName(QString(runtimeDirectory).replace('@', directory.path())));
    if (runtimeDirectory.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("XDG_RUNTIME_DIR not set")));

    const QString found = platform::userRuntimeDirectory();
    const QString lockFile = platform::linux_impl::SingleInstance::defaultLockFilePath();

    QDir::setCurrent(savedWorking);
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("TMPDIR", savedTemporary);
    if (expected == QLatin1String("fallback")) {
        // Where Qt puts it when XDG_RUNTIME_DIR is unset: the user's alone.
        QVERIFY2(found.startsWith(directory.filePath(QStringLiteral("tmp/runtime-"))), qPrintable(found));
        struct stat status { };
        QCOMPARE(::lstat(QFile::encodeName(found).constData(), &status), 0);
        QVERIFY(S_ISDIR(status.st_mode));
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
        QVERIFY(lockFile.startsWith(directory.filePath(QStringLiteral("tmp/skylamp-"))));
    } else {
        QCOMPARE(found, QString(expected).replace('@', directory.path()));
        QCOMPARE(lockFile, found + QStringLiteral("/skylamp.lock"));
    }
    // Nothing is made below the working directory.
    QCOMPARE(QDir(directory.filePath(QStringLiteral("working")))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList());
}

void SymbolicIconsTest::buildInstallsTheIcons()
{
    QTemporaryDir prefix;
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral("cmake"),
        {QStringLiteral("--install"), qEnvironmentVariable("SKYLAMP_BUILD_DIR"), QStringLiteral("--prefix"),
            prefix.path()});
    QVERIFY(install.waitForFinished(60000));
    QVERIFY2(install.exitCode() == 0, install.readAll().constData());
    const QString status = prefix.filePath(QStringLiteral("share/icons/hicolor/scalable/status"));
    QCOMPARE(QDir(status).entryList(QDir::Files),
        QStringList(
            {QStringLiteral("skylamp-normal-symbolic.svg"), QStringLiteral("skylamp-warning-symbolic.svg")}));
    QCOMPARE(readAll(status + QStringLiteral("/skylamp-normal-symbolic.svg")),
        SLStatusGlyphSVG(QString(QChar(kNormalGlyph))));
    QCOMPARE(readAll(status + QStringLiteral("/skylamp-warning-symbolic.svg")),
        SLStatusGlyphSVG(QString(QChar(kWarningGlyph))));
    // The installed binary finds them where it looks: share/icons beside its bin directory.
    QVERIFY(QFile::exists(prefix.filePath(QStringLiteral("bin/skylamp"))));
}

QTEST_MAIN(SymbolicIconsTest)
#include "tst_symbolic_icons.moc"
