// SPDX-License-Identifier: MIT
// What `cmake --install` puts on the desktop, installed into a temporary prefix
// and judged by the desktop's own validators and by Qt's icon loading.
#include "SLBuildConfig.h"
#include "platform/linux/autostart/DesktopEntry.h"
#include "support/ToolRun.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using platform::linux_impl::DesktopEntry;

namespace {

// Installs the build tree once into a temporary prefix, then checks what landed there: desktop
// entry, metainfo, binary, icons and manual page. initTestCase has to run first, since the later
// tests find their files below m_prefix through installed(). Outside tools run through ToolRun,
// and their output becomes the failure text. The id held here builds the expected file names and
// is also the value expected inside the files, so a mismatch between them fails a test.
const QString kId = QStringLiteral(SKYLAMP_APPLICATION_ID);

// The texts of the metainfo's elements and attributes, by path: "component/id",
// "component/launchable@type", "component/releases/release@version".
QMultiHash<QString, QString> metainfoValues(const QString &path)
{
    // Returns an empty hash for a file that can't be opened as well as for one that doesn't parse,
    // so callers test isEmpty() before looking at values. A repeated element keeps each of its
    // values under the same key.
    QFile file(path);
    QMultiHash<QString, QString> values;
    if (!file.open(QIODevice::ReadOnly))
        return values;
    QXmlStreamReader reader(&file);
    QStringList elements;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // The open elements form a stack whose joined names are the key: inside
            // <component><id> it is "component/id". Attributes belong to the start tag, so they
            // are read here and stored as "path@name".
            elements.append(reader.name().toString());
            const QString at = elements.join(QLatin1Char('/'));
            for (const QXmlStreamAttribute &attribute : reader.attributes())
                values.insert(
                    at + QLatin1Char('@') + attribute.name().toString(), attribute.value().toString());
        } else if (reader.isEndElement()) {
            // Leaving an element drops its name, so the next sibling of "component/id" becomes
            // "component/launchable" and not "component/id/launchable".
            elements.removeLast();
        } else if (reader.isCharacters() && !reader.isWhitespace()) {
            // Indentation between tags is skipped. Text interrupted by a child element is stored
            // in pieces, as several values of the parent's path.
            values.insert(elements.join(QLatin1Char('/')), reader.text().toString().simplified());
        }
    }
    // atEnd() is also true after a parse error, so the loop stops there with part of the values
    // collected. They are dropped, so a broken file can't pass on its first half.
    return reader.hasError() ? QMultiHash<QString, QString>() : values;
}

// Whether the image shows anything: some pixel is not fully transparent.
bool hasVisiblePixels(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(argb.pixel(x, y)) > 0)
                return true;
        }
    }
    // A null or empty image has no pixels to loop over and so counts as blank too.
    return false;
}

} // namespace

class InstalledFilesTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void desktopEntryValidates();
    void metainfoValidatesWithoutWarningOrInfo();
    void theIdNamesEveryDesktopFile();
    void iconFilesLoadAtTheirSizes_data();
    void iconFilesLoadAtTheirSizes();
    void iconThemeFindsTheApplicationIcon();
    void manualPageFormatsWithoutWarnings();

private:
    QString installed(const QString &relativePath) const { return m_prefix.filePath(relativePath); }
    QString desktopEntryPath() const
    {
        return installed(QStringLiteral("share/applications/%1.desktop").arg(kId));
    }
    QString metainfoPath() const
    {
        return installed(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kId));
    }

    // Shared by all test functions and removed with its contents when the test object is
    // destroyed.
    QTemporaryDir m_prefix;
};

void InstalledFilesTest::initTestCase()
{
    QVERIFY(m_prefix.isValid());
    // The cmake program and the build directory come from the environment of the test run.
    // --prefix overrides the configured install prefix for this one run. If the install fails, Qt
    // Test runs none of the test functions.
    const ToolRun install = ToolRun::run(qEnvironmentVariable("SKYLAMP_CMAKE"),
        {QStringLiteral("--install"), qEnvironmentVariable("SKYLAMP_BUILD_DIR"), QStringLiteral("--prefix"),
            m_prefix.path()});
    QVERIFY2(install.succeeded(), qPrintable(install.output));
}

void InstalledFilesTest::desktopEntryValidates()
{
    const ToolRun validation = ToolRun::run(QStringLiteral("desktop-file-validate"), {desktopEntryPath()});
    QVERIFY2(validation.succeeded(), qPrintable(validation.output));
    // Hints are printed too; the entry is to give none.
    QCOMPARE(validation.output.trimmed(), QString());
}

void InstalledFilesTest::metainfoValidatesWithoutWarningOrInfo()
{
    // --no-net keeps the result independent of the network, as URLs are not fetched. --pedantic
    // adds the P level to the report, which is why the pattern below accepts it.
    const ToolRun validation = ToolRun::run(QStringLiteral("appstreamcli"),
        {QStringLiteral("validate"), QStringLiteral("--pedantic"), QStringLiteral("--no-net"),
            QStringLiteral("--no-color"), metainfoPath()});
    QVERIFY2(validation.succeeded(), qPrintable(validation.output));
    // Each finding starts a line with its level: E, W, I or P. The one pedantic hint
    // kept is that the id holds capitals, as the id chosen for Skylamp does.
    static const QRegularExpression finding(
        QStringLiteral("^([EWIP]): \\S+: (\\S+)"), QRegularExpression::MultilineOption);
    QStringList findings;
    // A line such as "W: name:12: some-tag" gives "W" as the first capture and "some-tag" as the
    // second. Only the tag decides whether a finding is tolerated, whatever its level.
    for (const QRegularExpressionMatch &match : finding.globalMatch(validation.output)) {
        if (match.captured(2) != QLatin1String("cid-contains-uppercase-letter"))
            findings.append(match.captured(0));
    }
    QVERIFY2(findings.isEmpty(), qPrintable(validation.output));
}

void InstalledFilesTest::theIdNamesEveryDesktopFile()
{
    // The result is tested before it is dereferenced, so an entry that can't be read fails with
    // its path.
    const auto entry = DesktopEntry::fromFile(desktopEntryPath());
    QVERIFY2(entry, qPrintable(desktopEntryPath()));
    // Icon holds a bare name, which the desktop looks up in the icon theme. It must therefore
    // equal the base name of the installed icon files.
    QCOMPARE(entry->stringValue(QStringLiteral("Icon")), std::optional<QString>(kId));
    QCOMPARE(entry->stringValue(QStringLiteral("Exec")), std::optional<QString>(QStringLiteral("skylamp")));

    const QMultiHash<QString, QString> metainfo = metainfoValues(metainfoPath());
    QVERIFY2(!metainfo.isEmpty(), qPrintable(metainfoPath()));
    // Whole lists are compared, so a missing element and a duplicated one both fail.
    QCOMPARE(metainfo.values(QStringLiteral("component/id")), QStringList {kId});
    // This must be the file name that desktopEntryPath() builds, as it ties the metainfo to the
    // desktop entry.
    QCOMPARE(metainfo.values(QStringLiteral("component/launchable")),
        QStringList {kId + QStringLiteral(".desktop")});
    QCOMPARE(metainfo.values(QStringLiteral("component/launchable@type")),
        QStringList {QStringLiteral("desktop-id")});
    QCOMPARE(metainfo.values(QStringLiteral("component/provides/binary")),
        QStringList {QStringLiteral("skylamp")});
    // One value is expected, so the metainfo must list a single release, and its version must be
    // that of the build.
    QCOMPARE(metainfo.values(QStringLiteral("component/releases/release@version")),
        QStringList {QStringLiteral(SKYLAMP_VERSION)});
    QCOMPARE(metainfo.values(QStringLiteral("component/content_rating@type")),
        QStringList {QStringLiteral("oars-1.1")});

    // The binary the metainfo provides is the one installed.
    QVERIFY(QFileInfo(installed(QStringLiteral("bin/skylamp"))).isExecutable());
}

void InstalledFilesTest::iconFilesLoadAtTheirSizes_data()
{
    // "sizes" holds the pixel sizes to render. A bitmap row has exactly one, because the test
    // compares the file's own dimensions with the first entry.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<bool>("bitmap");

    // The first arg() fills both places of %1: 48 gives "share/icons/hicolor/48x48/apps/",
    // followed by the id and ".png".
    for (int size : {48, 128, 256}) {
        QTest::addRow("%d px bitmap", size)
            << QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kId) << QList<int> {size}
            << true;
    }
    QTest::newRow("scalable") << QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(kId)
                              << QList<int> {16, 48, 512} << false;
    QTest::newRow("symbolic") << QStringLiteral("share/icons/hicolor/symbolic/apps/%1-symbolic.svg").arg(kId)
                              << QList<int> {16, 32} << false;
    for (const char *state : {"normal", "warning"}) {
        QTest::addRow("%s status", state)
            << QStringLiteral("share/icons/hicolor/scalable/status/skylamp-%1-symbolic.svg")
                   .arg(QLatin1String(state))
            << QList<int> {16, 22, 48} << false;
    }
}

void InstalledFilesTest::iconFilesLoadAtTheirSizes()
{
    QFETCH(QString, path);
    QFETCH(QList<int>, sizes);
    QFETCH(bool, bitmap);

    const QString file = installed(path);
    // Checked before any loading, so a file that was not installed is reported by its path.
    QVERIFY2(QFileInfo(file).isFile(), qPrintable(file));
    if (bitmap) {
        // The file itself is drawn at the size its directory names.
        QImageReader reader(file);
        QCOMPARE(reader.format(), QByteArray("png"));
        QCOMPARE(reader.size(), QSize(sizes.first(), sizes.first()));
    }
    const QIcon icon(file);
    QVERIFY(!icon.isNull());
    for (int size : sizes) {
        // QIcon may hand back a pixmap smaller than the one asked for, so the size is compared. An
        // icon that draws nothing can still have the right size, hence the look at the pixels.
        const QPixmap pixmap = icon.pixmap(QSize(size, size));
        QCOMPARE(pixmap.size(), QSize(size, size));
        QVERIFY2(hasVisiblePixels(pixmap.toImage()), qPrintable(QStringLiteral("blank at %1 px").arg(size)));
    }
}

void InstalledFilesTest::iconThemeFindsTheApplicationIcon()
{
    // The theme's index comes with the system's hicolor theme, as it does for an installed package.
    QVERIFY2(QFileInfo::exists(QStringLiteral("/usr/share/icons/hicolor/index.theme")),
        "hicolor-icon-theme is installed");
    // These settings are static and stay in force for the rest of the process. The prefix comes
    // first, so its icons are found ahead of any of the same name under /usr/share/icons.
    QIcon::setThemeSearchPaths(
        {installed(QStringLiteral("share/icons")), QStringLiteral("/usr/share/icons")});
    QIcon::setThemeName(QStringLiteral("hicolor"));

    const QIcon icon = QIcon::fromTheme(kId);
    QVERIFY(!icon.isNull());
    for (int size : {48, 128, 256})
        QVERIFY2(icon.availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));
    // The symbolic variant sits in a directory the theme's index lists. Without it Qt would
    // fall back to the name without "-symbolic", the coloured icon: the symbolic one is one colour.
    const QImage symbolic = QIcon::fromTheme(kId + QStringLiteral("-symbolic"))
                                .pixmap(QSize(16, 16))
                                .toImage()
                                .convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(symbolic.size(), QSize(16, 16));
    QVERIFY(hasVisiblePixels(symbolic));
    for (int y = 0; y < symbolic.height(); ++y) {
        for (int x = 0; x < symbolic.width(); ++x) {
            const QRgb pixel = symbolic.pixel(x, y);
            // Faint edge pixels are skipped, since their colour is imprecise after premultiplied
            // alpha is undone. For the rest, the channel distances from #2e3436 are added up:
            // #303638 gives 2+2+2 = 6 and passes, #3a4042 gives 12+12+12 = 36 and fails.
            if (qAlpha(pixel) > 64)
                QVERIFY2(
                    qAbs(qRed(pixel) - 0x2e) + qAbs(qGreen(pixel) - 0x34) + qAbs(qBlue(pixel) - 0x36) < 24,
                    qPrintable(QStringLiteral("%1 at %2,%3").arg(pixel, 8, 16).arg(x).arg(y)));
        }
    }
}

void InstalledFilesTest::manualPageFormatsWithoutWarnings()
{
    // -l makes man take the argument as a file path and not as a page to search for, so the
    // installed page is read and not one from the system.
    const QString page = installed(QStringLiteral("share/man/man1/skylamp.1.gz"));
    QVERIFY(QFileInfo(page).isFile());
    // As lintian formats it: warnings of groff go to standard error.
    const ToolRun formatted = ToolRun::run(QStringLiteral("man"),
        {QStringLiteral("--warnings"), QStringLiteral("-E"), QStringLiteral("UTF-8"), QStringLiteral("-l"),
            QStringLiteral("-Tutf8"), QStringLiteral("-Z"), page},
        ToolRun::SeparateErrors);
    QVERIFY2(formatted.succeeded(), qPrintable(formatted.errors));
    // Standard error is captured apart from the formatted page, so a single warning fails here
    // even when man exits with 0.
    QCOMPARE(formatted.errors, QString());
    QVERIFY(!formatted.output.isEmpty());
}

QTEST_MAIN(InstalledFilesTest)
#include "tst_installed_files.moc"
