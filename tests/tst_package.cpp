// SPDX-License-Identifier: MIT
// The Debian package as `make deb` makes it: its fields and files as dpkg-deb
// lists them, lintian's verdict, and the package unpacked into a root of its
// own, run there in a tray session until it quits from its menu, and in MATE's panel.
#include "SLBuildConfig.h"
#include "SLConstants.h"
#include "SLStatusIcon.h"
#include "platform/linux/autostart/DesktopEntry.h"
#include "support/AutostartFixture.h"
#include "support/Contrast.h"
#include "support/HeldProxy.h"
#include "support/PanelIcon.h"
#include "support/PrivateSessionBus.h"
#include "support/StatusNotifierClient.h"
#include "support/ToolRun.h"
#include "support/TraySession.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using platform::linux_impl::DesktopEntry;

namespace {

// The id comes from the build configuration, so the file names, icons and hints expected below
// change with it and are not written out a second time.
const QString kId = QStringLiteral(SKYLAMP_APPLICATION_ID);

// Every file the package installs. Add a file here with its install rule.
QStringList expectedFiles()
{
    // Paths are relative to the root and have no leading "./", the form that
    // contentsAreTheExpectedFiles() cuts from the listing. Directories are not named here.
    QStringList files {
        QStringLiteral("usr/bin/skylamp"),
        QStringLiteral("usr/share/applications/%1.desktop").arg(kId),
        QStringLiteral("usr/share/doc/skylamp/changelog.gz"),
        QStringLiteral("usr/share/doc/skylamp/copyright"),
        QStringLiteral("usr/share/icons/hicolor/scalable/apps/%1.svg").arg(kId),
        QStringLiteral("usr/share/icons/hicolor/symbolic/apps/%1-symbolic.svg").arg(kId),
        QStringLiteral("usr/share/man/man1/skylamp.1.gz"),
        QStringLiteral("usr/share/metainfo/%1.metainfo.xml").arg(kId),
    };
    // %1 is replaced in both places, so 48 gives usr/share/icons/hicolor/48x48/apps/ and the id
    // with .png.
    for (int size : {48, 128, 256})
        files.append(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kId));
#ifdef SKYLAMP_PACKAGE_HAS_STATUS_ICONS
    // These icons are expected only when the build defines the macro, so the list follows the
    // configuration the test was built with.
    for (const char *state : {"normal", "warning"})
        files.append(QStringLiteral("usr/share/icons/hicolor/scalable/status/skylamp-%1-symbolic.svg")
                         .arg(QLatin1String(state)));
#endif
    // The test sorts the package's own list as well, so the order in which files are added here
    // does not matter.
    files.sort();
    return files;
}

// The package names of a Depends or Recommends field, without versions.
QStringList packageNames(const QString &field)
{
    // Cuts each relation at its first bracket: "libc6 (>= 2.38), libxcb1" gives libc6 and libxcb1.
    // Alternatives are not split, so "a | b" stays one name and matches neither a nor b.
    QStringList names;
    for (const QString &relation : field.split(QLatin1Char(','), Qt::SkipEmptyParts))
        names.append(relation.section(QLatin1Char('('), 0, 0).trimmed());
    return names;
}

// The mean difference of two images of one size, over the premultiplied channels
// of every pixel, from 0 to 255.
double meanDifference(const QImage &a, const QImage &b)
{
    // One common format makes the channels comparable. With premultiplied colours, fully
    // transparent pixels are equal whatever colour lies beneath them.
    const QImage first = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage second = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Images that cannot be compared give the greatest difference, which fails any sensible limit.
    // This also keeps an empty image from causing a division by zero below.
    if (first.size() != second.size() || first.isNull())
        return 255;
    double total = 0;
    for (int y = 0; y < first.height(); ++y) {
        for (int x = 0; x < first.width(); ++x) {
            const QRgb p = first.pixel(x, y);
            const QRgb q = second.pixel(x, y);
            total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q))
                + std::abs(qBlue(p) - qBlue(q)) + std::abs(qAlpha(p) - qAlpha(q));
        }
    }
    // Divides by four channels for each pixel. If one channel is off by 8 everywhere and the
    // others agree, the result is 2.0.
    return total / (4.0 * first.width() * first.height());
}

// The environment a build started from the test inherits, without the outer make's jobserver.
QProcessEnvironment buildEnvironment()
{
    // MAKELEVEL is removed too, so the inner make runs as a top-level one. QT_QPA_PLATFORM may be
    // set for the test itself and should not reach Qt programs that the build runs.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"MAKEFLAGS", "MFLAGS", "MAKELEVEL", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

} // namespace

// The slots run in the order they are declared, and the later ones build on the earlier: one
// unpacks the package and starts Skylamp, the next ones use its menu and note what it wrote, then
// it quits, and the id check compares the notes. The MATE test has a session of its own but needs
// the unpacked tree. Keep the order when adding a slot.
class PackageTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fieldsNameThePackage_data();
    void fieldsNameThePackage();
    void dependsOnWhatSkylampLoads_data();
    void dependsOnWhatSkylampLoads();
    void contentsAreTheExpectedFiles();
    void lintianReportsNoError();
    void unpackedPackageStartsInATray();
    void notificationNamesTheInstalledDesktopEntry();
    void aboutPanelShowsTheInstalledIcon();
    void openAtLoginWritesTheEntryUnderTheId();
    void quitEndsWithStatusZero();
    void oneIdNamesEntryMetainfoHintAndAutostart();
    void matePanelShowsTheWarningTriangle_data();
    void matePanelShowsTheWarningTriangle();

private:
    QString field(const QString &name) const;
    // Everything unpacked lies under root/ in the work directory. With no argument this is the
    // directory itself, the target for dpkg-deb.
    QString root(const QString &relativePath = QString()) const
    {
        return m_work.filePath(QStringLiteral("root/") + relativePath);
    }
    int entryId(const QString &shownLabel);
    bool click(const QString &shownLabel);

    // Declared first and so destroyed last, after the session whose Skylamp runs from a file
    // inside it.
    QTemporaryDir m_work;
    QString m_package;
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<TraySession> m_session;
    // Comes from the session's startSkylamp() and is not deleted here. It must not be used once
    // m_session has been reset.
    QProcess *m_skylamp = nullptr;
    std::unique_ptr<StatusNotifierClient> m_item;
    // What the running Skylamp gave as its desktop entry, and the autostart entry it wrote.
    QString m_notificationHint;
    QString m_autostartEntry;
};

// Builds the package once for all tests. If a check fails here, QTest runs none of the test
// functions, so they can rely on m_package naming a fresh file.
void PackageTest::initTestCase()
{
    QVERIFY(m_work.isValid());
    // The first run builds the whole Release tree; later runs only what changed since.
    const QString releaseDirectory = qEnvironmentVariable("SKYLAMP_PACKAGE_BUILD_DIR");
    QVERIFY(!releaseDirectory.isEmpty());
    const ToolRun architecture
        = ToolRun::run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    QVERIFY(architecture.succeeded());
    // The name follows Debian's pattern of package, version and architecture. The trim drops the
    // line break that dpkg prints after the architecture.
    m_package = QStringLiteral("%1/skylamp_%2_%3.deb")
                    .arg(releaseDirectory, QStringLiteral(SKYLAMP_VERSION), architecture.output.trimmed());
    // A package left by an earlier run must not stand in for this one.
    QFile::remove(m_package);

    QElapsedTimer clock;
    clock.start();
    // DEB_DIR is the same directory in which m_package is looked for. The limit of 420,000 ms,
    // seven minutes, leaves room for a first run that builds everything.
    const ToolRun build = ToolRun::run(QStringLiteral("make"),
        {QStringLiteral("-C"), qEnvironmentVariable("SKYLAMP_SOURCE_DIR"), QStringLiteral("deb"),
            QStringLiteral("DEB_DIR=") + releaseDirectory, QStringLiteral("JOBS=4")},
        ToolRun::MergedChannels, 420000, buildEnvironment());
    // Only the end of the output is shown, as a build usually names its error there.
    QVERIFY2(build.succeeded(), qPrintable(build.output.right(6000)));
    qInfo("make deb: %.1f s", double(clock.elapsed()) / 1000);
    // The old file was removed above, so a file found here was written by this run. A make that
    // succeeds without writing the package fails at this point.
    QVERIFY2(QFileInfo::exists(m_package), qPrintable(build.output.right(2000)));
}

void PackageTest::cleanupTestCase()
{
    // Taken down in the reverse order of their making: the item speaks over the session's bus
    // connection, and the session uses the address of the private bus.
    m_item.reset();
    // The session ends everything it started, Skylamp too if it is still running.
    m_session.reset();
    m_bus.reset();
}

QString PackageTest::field(const QString &name) const
{
    const ToolRun run
        = ToolRun::run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), m_package, name});
    // On failure the tool's output comes back in place of the value. It equals no expected field,
    // so the comparison fails and shows the reason.
    return run.succeeded() ? run.output.trimmed() : QStringLiteral("(dpkg-deb failed: %1)").arg(run.output);
}

// The expected values are compared as whole strings, so the order and spacing of the packages in
// Recommends count as well.
void PackageTest::fieldsNameThePackage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    const ToolRun architecture
        = ToolRun::run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    QTest::newRow("package") << "Package"
                             << "skylamp";
    QTest::newRow("version from CMake") << "Version" << QStringLiteral(SKYLAMP_VERSION);
    QTest::newRow("architecture of this machine") << "Architecture" << architecture.output.trimmed();
    QTest::newRow("recommends") << "Recommends"
                                << "qt6-wayland, hicolor-icon-theme, libqt6svg6, xdg-utils";
    QTest::newRow("suggests the tray of GNOME Shell") << "Suggests"
                                                      << "gnome-shell-extension-appindicator";
    QTest::newRow("section") << "Section"
                             << "net";
    QTest::newRow("homepage") << "Homepage"
                              << "https://github.com/skylamp/skylamp";
}

void PackageTest::fieldsNameThePackage()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(field(name), expected);
}

void PackageTest::dependsOnWhatSkylampLoads_data()
{
    QTest::addColumn<QString>("package");

    // Loaded at run time, which dpkg-shlibdeps cannot see.
    QTest::newRow("the icon font") << "fonts-font-awesome";
    QTest::newRow("Qt's platform plugins") << "qt6-qpa-plugins";
    QTest::newRow("the trust store for HTTPS") << "ca-certificates";
    // Found by dpkg-shlibdeps in the binary.
    for (const char *library : {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6",
             "libqt6network6", "libqt6dbus6", "libxcb1"})
        QTest::newRow(library) << QString::fromLatin1(library);
}

void PackageTest::dependsOnWhatSkylampLoads()
{
    QFETCH(QString, package);
    const QString depends = field(QStringLiteral("Depends"));
    QVERIFY2(packageNames(depends).contains(package), qPrintable(depends));
}

void PackageTest::contentsAreTheExpectedFiles()
{
    const ToolRun contents
        = ToolRun::run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), m_package});
    QVERIFY2(contents.succeeded(), qPrintable(contents.output));
    // "-rw-r--r-- root/root 325 2026-12-24 06:06 ./usr/share/...": mode, owner, size, date, time, path.
    QStringList files;
    for (const QString &line : contents.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList columns = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A path with a space, or a symbolic link listed as "a -> b", gives more than six columns
        // and fails here, so the package can hold neither without a change to this test.
        QVERIFY2(columns.size() == 6, qPrintable(line));
        QCOMPARE(columns.at(1), QStringLiteral("root/root"));
        // Drops the leading "./": "./usr/bin/skylamp" becomes usr/bin/skylamp. The package's root
        // directory is listed as "./" and becomes empty, which the next check allows.
        const QString path = columns.at(5).mid(2);
        QVERIFY2(path.isEmpty() || path.startsWith(QLatin1String("usr/")), qPrintable(line));
        // Directories have been checked for owner and place by now. Their modes are not compared,
        // and they are not among the expected files.
        if (columns.at(0).startsWith(QLatin1Char('d')))
            continue;
        // The program alone may be executable; each other file must be readable by all and
        // writable only by root.
        const QString expectedMode = path == QLatin1String("usr/bin/skylamp") ? QStringLiteral("-rwxr-xr-x")
                                                                              : QStringLiteral("-rw-r--r--");
        QVERIFY2(columns.at(0) == expectedMode, qPrintable(line));
        files.append(path);
    }
    files.sort();
    QCOMPARE(files, expectedFiles());
}

void PackageTest::lintianReportsNoError()
{
    const ToolRun lintian = ToolRun::run(QStringLiteral("lintian"),
        {QStringLiteral("--no-tag-display-limit"), QStringLiteral("--display-info"), m_package},
        ToolRun::SeparateErrors, 300000);
    // Asks whether lintian came to its end, not whether it succeeded: it also exits with a failure
    // when it finds errors in the package, and those are to be listed below.
    QVERIFY2(lintian.finished, qPrintable(lintian.output + lintian.errors));
    // lintian fails on its own errors too; those say nothing about the package.
    QVERIFY2(!lintian.errors.contains(QLatin1String("E:")), qPrintable(lintian.errors));
    QStringList errors;
    for (const QString &line : lintian.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The warnings and infos kept are listed in the README.
        qInfo("lintian: %s", qPrintable(line));
        // A finding begins with its severity letter, so only lines with E at the start fail the
        // test. The others are just logged.
        if (line.startsWith(QLatin1String("E: ")))
            errors.append(line);
    }
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
}

// Reads the menu afresh at each call, so an id is never kept across a change of the menu. Only
// visible entries of the top level are searched; -1 means no menu or no such entry.
int PackageTest::entryId(const QString &shownLabel)
{
    const auto layout = m_item->layout();
    if (!layout)
        return -1;
    for (const DBusMenuEntry &entry : layout->children) {
        if (entry.isVisible() && StatusNotifierClient::shownLabel(entry.label()) == shownLabel)
            return entry.id;
    }
    return -1;
}

// Sends the click that a tray host would send. The effect comes later in another process, so the
// callers go on to wait for a window, a file or the end of the program.
bool PackageTest::click(const QString &shownLabel)
{
    const int id = entryId(shownLabel);
    return id >= 0 && m_item->event(id, QStringLiteral("clicked"));
}

// Unpacks the package without installing it and starts its Skylamp in a session made for the test.
// The tests up to the one that quits use the processes and the item set up here.
void PackageTest::unpackedPackageStartsInATray()
{
    const ToolRun unpack
        = ToolRun::run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_package, root()});
    QVERIFY2(unpack.succeeded(), qPrintable(unpack.output));
    // The theme's index belongs to hicolor-icon-theme, which the package recommends.
    QVERIFY(QFile::copy(QStringLiteral("/usr/share/icons/hicolor/index.theme"),
        root(QStringLiteral("usr/share/icons/hicolor/index.theme"))));

    // The notification daemon and the watcher run before Skylamp does, so that neither its first
    // notification nor the registration of its item can be missed.
    m_bus = std::make_unique<PrivateSessionBus>();
    QVERIFY(m_bus->isRunning());
    QVERIFY(m_bus->startNotificationDaemon());
    m_session = std::make_unique<TraySession>();
    QVERIFY2(m_session->startDisplay(), qPrintable(m_session->error()));
    QVERIFY2(m_session->useBus(m_bus->address()), qPrintable(m_session->error()));
    QVERIFY2(m_session->startWatcher(), qPrintable(m_session->error()));

    // The status check goes through a proxy that refuses, should the session have a network:
    // either way it fails, and Skylamp says that the host is unreachable.
    QTcpServer closedPort;
    // Listening for a moment makes the system pick a free port. Once it is closed again nothing
    // answers there, and a connection is refused at once.
    QVERIFY(closedPort.listen(QHostAddress::LocalHost));
    const QString proxy = QStringLiteral("http://127.0.0.1:%1").arg(closedPort.serverPort());
    closedPort.close();

    QProcessEnvironment changes;
    // Only the unpacked package, nothing of this machine's data directories.
    changes.insert(QStringLiteral("XDG_DATA_DIRS"), root(QStringLiteral("usr/share")));
    changes.insert(QStringLiteral("XDG_DATA_HOME"), m_session->directory() + QStringLiteral("/data"));
    changes.insert(QStringLiteral("https_proxy"), proxy);
    // Emptied so that an exception inherited from the machine's environment cannot lead the check
    // past the proxy.
    changes.insert(QStringLiteral("no_proxy"), QString());
    m_skylamp = m_session->startSkylamp(root(QStringLiteral("usr/bin/skylamp")), changes);
    QVERIFY2(m_skylamp, qPrintable(m_session->error()));
    // Waits up to 30 seconds for exactly one registered item; the first one is then known to be
    // Skylamp's.
    QTRY_VERIFY2_WITH_TIMEOUT(
        m_session->registeredItems().size() == 1, qPrintable(m_session->skylampOutput()), 30000);
    m_item = std::make_unique<StatusNotifierClient>(m_session->bus(), m_session->registeredItems().first());
}

void PackageTest::notificationNamesTheInstalledDesktopEntry()
{
    QVERIFY(m_item);
    QTRY_VERIFY2_WITH_TIMEOUT(!m_bus->notificationCalls(QStringLiteral("Notify")).isEmpty(),
        qPrintable(m_session->skylampOutput()), 30000);
    // The arguments follow the order of the Notify call, counted from 0: the body of the message
    // is number 4, and the map of hints is number 6.
    const QVariantList arguments = m_bus->notificationCalls(QStringLiteral("Notify")).constFirst().arguments;
    QCOMPARE(arguments.value(4).toString(), QString::fromLatin1(GITHUB_UNREACHABLE));
    const QString desktopEntry = arguments.value(6).toMap().value(QStringLiteral("desktop-entry")).toString();
    // Kept before the comparison, so that oneIdNamesEntryMetainfoHintAndAutostart() has the real
    // value even if this test fails.
    m_notificationHint = desktopEntry;
    QCOMPARE(desktopEntry, kId);

    // What a notification server does with the hint: the entry in the data directories, and its icon.
    const auto entry
        = DesktopEntry::fromFile(root(QStringLiteral("usr/share/applications/%1.desktop").arg(desktopEntry)));
    QVERIFY(entry);
    QCOMPARE(entry->stringValue(QStringLiteral("Icon")), std::optional<QString>(kId));
}

void PackageTest::aboutPanelShowsTheInstalledIcon()
{
    QVERIFY(m_item);
    QVERIFY2(click(QStringLiteral("About Skylamp")), qPrintable(m_item->error()));
    QList<QImage> images;
    // The assignment stands inside the condition on purpose: the wait ends with the very images
    // that satisfied it, and they need not be fetched again.
    QTRY_VERIFY2_WITH_TIMEOUT(!(images = m_session->windowIcon(QStringLiteral("About Skylamp"))).isEmpty(),
        qPrintable(m_session->skylampOutput()), 20000);

    // The window's icon is the package's own at each size it installs a bitmap for. Qt
    // may draw a size from the scalable icon instead, with its own anti-aliasing, so the
    // images match the bitmaps closely rather than exactly.
    for (int size : {48, 128, 256}) {
        const QImage installed
            = QImage(root(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kId)));
        QVERIFY(!installed.isNull());
        // The window offers images of several sizes, so the one of exactly this size is picked; a
        // missing size fails on its own, before any comparison.
        const auto shown = std::find_if(images.cbegin(), images.cend(),
            [size](const QImage &image) { return image.size() == QSize(size, size); });
        QVERIFY2(shown != images.cend(), qPrintable(QStringLiteral("no %1 px image").arg(size)));
        const double difference = meanDifference(*shown, installed);
        // On a scale up to 255 this leaves room for different edges, but not for another picture.
        QVERIFY2(difference < 2.0,
            qPrintable(QStringLiteral("the %1 px image differs by %2 a channel on average")
                           .arg(size)
                           .arg(difference)));
    }
}

void PackageTest::openAtLoginWritesTheEntryUnderTheId()
{
    QVERIFY(m_item);
    QVERIFY2(click(QStringLiteral("Open at Login")), qPrintable(m_item->error()));
    const QString path
        = m_session->directory() + QStringLiteral("/config/autostart/") + kId + QStringLiteral(".desktop");
    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(path), qPrintable(m_session->skylampOutput()), 20000);
    // Only the last suffix is cut, so an id with dots stays whole: a.b.c.desktop gives a.b.c.
    m_autostartEntry = QFileInfo(path).completeBaseName();
    // Lists the whole directory, so an additional entry under another name would fail too.
    QCOMPARE(
        QDir(QFileInfo(path).path()).entryList(QDir::Files), QStringList {kId + QStringLiteral(".desktop")});

    const auto validation = AutostartFixture::validate(path);
    QVERIFY2(validation.passed, qPrintable(validation.output));
    const auto entry = DesktopEntry::fromFile(path);
    QVERIFY(entry);
    QCOMPARE(entry->stringValue(QStringLiteral("Icon")), std::optional<QString>(kId));
    const auto exec = entry->stringValue(QStringLiteral("Exec"));
    QVERIFY(exec);
    const auto program = DesktopEntry::programOfExec(*exec);
    // The expected path is canonical because the temporary directory may itself be reached through
    // a symbolic link.
    QCOMPARE(program,
        std::optional<QString>(QFileInfo(root(QStringLiteral("usr/bin/skylamp"))).canonicalFilePath()));
}

void PackageTest::quitEndsWithStatusZero()
{
    QVERIFY(m_item);
    QVERIFY2(click(QStringLiteral("Quit Skylamp")), qPrintable(m_item->error()));
    // The wait comes first, since a process that is still running has no exit status. A crash is
    // ruled out next, because the exit code means something only after a normal exit.
    QVERIFY2(processEnds(*m_skylamp, 30000), qPrintable(m_session->skylampOutput()));
    QCOMPARE(m_skylamp->exitStatus(), QProcess::NormalExit);
    QVERIFY2(m_skylamp->exitCode() == 0, qPrintable(m_session->skylampOutput()));
}

// Gathers the id from five places and compares them all with the configured one. The hint and the
// autostart name were noted by earlier tests; if those did not get that far, the values are empty
// and the comparison fails.
void PackageTest::oneIdNamesEntryMetainfoHintAndAutostart()
{
    const QStringList entries = QDir(root(QStringLiteral("usr/share/applications")))
                                    .entryList({QStringLiteral("*.desktop")}, QDir::Files);
    QCOMPARE(entries.size(), 1);
    const QString entryId = QFileInfo(entries.first()).completeBaseName();

    // Opened under the name of the desktop entry, so a metainfo file named otherwise already fails
    // here.
    QFile metainfo(root(QStringLiteral("usr/share/metainfo/%1.metainfo.xml").arg(entryId)));
    QVERIFY2(metainfo.open(QIODevice::ReadOnly), qPrintable(metainfo.fileName()));
    const QString text = QString::fromUtf8(metainfo.readAll());
    // Without a match the captured text is empty, which then differs from the id.
    const QString metainfoId = QRegularExpression(QStringLiteral("<id>([^<]*)</id>")).match(text).captured(1);
    const QString launchable
        = QRegularExpression(QStringLiteral("<launchable type=\"desktop-id\">([^<]*)</launchable>"))
              .match(text)
              .captured(1);

    // Takes the eight characters of ".desktop" off the end: "x.desktop" becomes "x". chopped()
    // must not be asked for more than the text holds, so qMin covers a missing or short value.
    const QStringList ids {entryId, metainfoId, launchable.chopped(qMin(launchable.size(), 8)),
        m_notificationHint, m_autostartEntry};
    QCOMPARE(ids, QStringList(ids.size(), kId));
    // The cut above removes any eight characters, so the suffix itself is checked separately.
    QVERIFY(launchable.endsWith(QLatin1String(".desktop")));
}

void PackageTest::matePanelShowsTheWarningTriangle_data()
{
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<bool>("named");
    // As MATE's session starts it: the pixmap alone.
    QTest::newRow("MATE") << "MATE" << false;
    // mate-panel in another session: the name, looked up in the icons the package installs.
    QTest::newRow("no desktop named") << "" << true;
}

// Runs a second Skylamp in a session of its own with a real mate-panel. It first records the
// normal icon while the status check is held, then lets the check fail and compares what the panel
// draws. It needs only the unpacked tree from the earlier test.
void PackageTest::matePanelShowsTheWarningTriangle()
{
    QFETCH(QString, desktop);
    QFETCH(bool, named);
    QVERIFY(QFileInfo::exists(root(QStringLiteral("usr/bin/skylamp"))));

    TraySession session;
    QVERIFY2(session.startDisplay(), qPrintable(session.error()));
    QVERIFY2(session.startBus(true), qPrintable(session.error()));
    QVERIFY2(session.startMatePanel(true), qPrintable(session.error()));
    // Every check waits in the proxy until the test lets it fail.
    HeldProxy proxy;
    QVERIFY(proxy.listen());
    QProcessEnvironment changes;
    // Programs differ in which spelling they read, so both are set, and the exceptions are
    // emptied, to send each request through the held proxy.
    for (const char *name : {"https_proxy", "http_proxy", "HTTPS_PROXY", "HTTP_PROXY"})
        changes.insert(QString::fromLatin1(name), QString::fromLatin1(proxy.url()));
    for (const char *name : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
        changes.insert(QString::fromLatin1(name), QString());
    changes.insert(QStringLiteral("XDG_DATA_DIRS"), root(QStringLiteral("usr/share")));
    changes.insert(QStringLiteral("XDG_DATA_HOME"), session.directory() + QStringLiteral("/data"));
    // This is the only setting in which the rows differ. It decides whether the item gives an icon
    // name, as the last comparisons expect.
    changes.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
    QProcess *skylamp = session.startSkylamp(root(QStringLiteral("usr/bin/skylamp")), changes, false);
    QVERIFY2(skylamp, qPrintable(session.error()));
    // MATE's Notification Area is an applet that the bus starts: slow on a busy machine.
    QStringList items;
    QVERIFY2(QTest::qWaitFor([&] { return (items = session.registeredItems()).size() == 1; }, 120000),
        qPrintable(session.skylampOutput()));
    StatusNotifierClient item(session.bus(), items.first());
    // Once a request has arrived, the check is known to be under way and held, so the icon
    // measured next is the normal one.
    QTRY_VERIFY_WITH_TIMEOUT(!proxy.requestLines().isEmpty(), 30000);
    // The installed theme holds every icon, so the item names it rather than writing its own.
    QCOMPARE(item.property(QStringLiteral("IconThemePath")).value_or(QVariant()).toString(),
        QDir::cleanPath(root(QStringLiteral("usr/share/icons"))));

    PanelIcon icon(session, QStringLiteral("mate-panel"));
    // Takes a new picture of the screen at each call, so that the waits below follow the panel as
    // it redraws.
    const auto shows = [&] {
        return measureContrast(icon.screen(), icon.slot(), icon.panel()).contrasting
            >= kLeastContrastingPixels;
    };
    QVERIFY2(QTest::qWaitFor([&] { return icon.settled() && shows(); }, 30000),
        qPrintable(measureContrast(icon.screen(), icon.slot(), icon.panel()).describe()));
    // Kept as the reference for the change, so it has to be taken before the proxy lets go.
    const QImage normalSlot = icon.slotImage();

    proxy.dropAll();
    // The tooltip tells that Skylamp has noticed the failure. Only then is it worth waiting for
    // the panel to draw the new icon.
    QTRY_COMPARE_WITH_TIMEOUT(item.toolTip().value_or(std::pair<QString, QString>()).first,
        QStringLiteral("Skylamp: Error checking status"), 30000);
    // The result is kept and checked only after the screenshot has been saved, so that a failure
    // leaves a picture behind too.
    const bool triangle = QTest::qWaitFor(
        [&] {
            // A changed picture alone could be any icon. The drawn shape must also stand out from
            // the panel and grow wider towards the bottom, as a triangle does.
            return icon.settled() && icon.slotImage() != normalSlot && shows()
                && widensDownwards(
                    icon.screen(), icon.slot(), panelBackground(icon.screen(), icon.panel(), icon.slot()));
        },
        30000);
    QDir().mkpath(QStringLiteral("screenshots"));
    // Saves the right end of the panel: the left edge moves by the width less 200, so a panel 1024
    // pixels wide is cut from 824 on.
    icon.screen()
        .copy(icon.panel().adjusted(icon.panel().width() - 200, 0, 0, 0))
        .save(QStringLiteral("screenshots/package-mate-%1-warning.png").arg(named ? "named" : "pixmap"));
    QVERIFY2(triangle, qPrintable(measureContrast(icon.screen(), icon.slot(), icon.panel()).describe()));
    // Tells the two ways apart: with a name the panel looks the icon up in the theme, and with an
    // empty one it has only the pixmap to draw.
    QCOMPARE(item.property(QStringLiteral("IconName")).value_or(QVariant()).toString(),
        named ? QString::fromLatin1(kWarningIconName) : QString());
    QCOMPARE(skylamp->state(), QProcess::Running);
}

QTEST_MAIN(PackageTest)
#include "tst_package.moc"
