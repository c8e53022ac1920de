// SPDX-License-Identifier: MIT
// Writes on a full file system: a small tmpfs laid over the settings, autostart and runtime
// icon directories, in a mount namespace of the test's own. A write that does not fit leaves
// the old file whole, says so in a warning, and leaves nothing else behind.
#include "SLConstants.h"
#include "SLStatusIcon.h"
#include "platform/Menu.h"
#include "platform/MenuItem.h"
#include "platform/UserDefaults.h"
#include "platform/linux/autostart/XdgAutostartLoginItems.h"
#include "platform/linux/tray/StatusIconTheme.h"
#include "support/AutostartFixture.h"
#include "support/DelegateFixture.h"
#include "support/MountNamespace.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

using platform::MenuItem;
using platform::UserDefaults;
using platform::linux_impl::StatusIconTheme;
using platform::linux_impl::XdgAutostartLoginItems;

namespace {

// Checks three writers against a disk with no room: the settings, the autostart entry behind a
// menu item, and the status icon. A test mounts a SmallFileSystem on the directory, puts the older
// file in place, fills up what is left and only then triggers the write. It then compares the
// directory's file names and the old contents, so a half-written or temporary file shows up. The
// file named .filler in these listings is what fill() puts there. The order matters: a mount hides
// whatever was in the directory before it, and an older file needs its room before the filler
// takes it.
const QString kOpenAtLoginKey = QString::fromLatin1(SLSettingsKey::openAtLogin);
constexpr qint64 kPage = 4096;
// 16 pages are 65536 bytes, enough for an older file of about three pages and its replacement side
// by side until the filler goes in.
constexpr qint64 kFileSystemSize = 16 * kPage;

// A settings file of three pages: a write of it gets one page in when one is free.
QByteArray largeSettings()
{
    QByteArray settings = "[General]\nrefreshInterval=60\n";
    // Stops at the first size of 12288 bytes or more: 29 for the two opening lines and 292 lines
    // of 42 make 12293. Those last five bytes reach into a fourth page, which is why the row that
    // must succeed leaves four pages.
    while (settings.size() < 3 * kPage)
        settings += "# a line of the user's own, kept as it is\n";
    return settings;
}

// An icon of three pages, drawn as a plain square.
QByteArray largeIcon(const char *colour)
{
    QByteArray svg = QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"22\" height=\"22\">")
        + "<rect width=\"22\" height=\"22\" fill=\"" + colour + "\"/>";
    // Padding with XML comments adds bytes without changing the picture. The colours used, black
    // and white, are equally long, so the two icons differ in content but not in size.
    while (svg.size() < 3 * kPage)
        svg += "<!-- padding -->";
    return svg + "</svg>\n";
}

// Finds the item by its visible title and gives null when none matches, so the caller has to check
// before using it.
MenuItem *openAtLoginItem(SLAppDelegate &delegate)
{
    const platform::Menu *menu = delegate.statusMenu();
    for (int i = 0; i < menu->numberOfItems(); ++i) {
        if (menu->itemAtIndex(i)->title() == QLatin1String("Open at Login"))
            return menu->itemAtIndex(i);
    }
    return nullptr;
}

} // namespace

class FullDiskTest final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void settingsWrite_data();
    void settingsWrite();
    void openAtLogin_data();
    void openAtLogin();
    void runtimeIcons_data();
    void runtimeIcons();
};

// Qt Test calls this before every test row, and a skip here keeps the row from running. Without
// the namespace the small file systems can't be mounted.
void FullDiskTest::init()
{
    if (!MountNamespace::entered())
        QSKIP(qPrintable(MountNamespace::missingReason()));
}

void FullDiskTest::settingsWrite_data()
{
    QTest::addColumn<QByteArray>("before"); // empty: no file
    QTest::addColumn<qint64>("roomLeft");
    QTest::addColumn<bool>("written");

    QTest::newRow("a file in place, no room") << largeSettings() << qint64(0) << false;
    // One free page takes the first 4096 bytes of the new file and then the write fails. Writing
    // over the old file in place would have destroyed it by then.
    QTest::newRow("a file in place, room for a part of the new one") << largeSettings() << kPage << false;
    QTest::newRow("no file yet, no room") << QByteArray() << qint64(0) << false;
    QTest::newRow("a file in place, room enough") << largeSettings() << 4 * kPage << true;
}

void FullDiskTest::settingsWrite()
{
    QFETCH(QByteArray, before);
    QFETCH(qint64, roomLeft);
    QFETCH(bool, written);

    QTemporaryDir directory;
    const QString settingsDirectory = directory.filePath(QStringLiteral("skylamp"));
    QVERIFY(QDir().mkpath(settingsDirectory));
    SmallFileSystem fileSystem(settingsDirectory, kFileSystemSize);
    QVERIFY(fileSystem.isMounted());
    const QString path = settingsDirectory + QStringLiteral("/skylamp.conf");
    if (!before.isEmpty()) {
        // The block closes the file, which flushes QFile's buffer, before UserDefaults is given
        // the path and before the filler takes the free space.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(before), before.size());
    }
    UserDefaults defaults(path);
    QVERIFY(fileSystem.fill(roomLeft));

    defaults.setBool(true, kOpenAtLoginKey);
    // The expectation has to be set before the write. It also fails the test if the warning does
    // not come.
    if (!written)
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(
                QStringLiteral("^Cannot write the settings to .*skylamp.conf: cannot write: ")));
    QCOMPARE(defaults.synchronize(), written);

    // Exact lists: a temporary file left beside the settings would make them differ, as would an
    // empty skylamp.conf where there was no file.
    const QStringList filesAfter
        = before.isEmpty() && !written ? QStringList {".filler"} : QStringList {".filler", "skylamp.conf"};
    QCOMPARE(AutostartFixture::fileNames(settingsDirectory), filesAfter);
    // A second UserDefaults on the same path reads what reached the disk, not the value held in
    // memory by the first.
    if (written)
        QCOMPARE(UserDefaults(path).boolForKey(kOpenAtLoginKey), true);
    else if (!before.isEmpty())
        QCOMPARE(AutostartFixture::contents(path), before);
    // The value stays for the run, and for the next write.
    QCOMPARE(defaults.boolForKey(kOpenAtLoginKey), true);
}

void FullDiskTest::openAtLogin_data()
{
    QTest::addColumn<bool>("autostartFull");
    QTest::addColumn<bool>("settingsFull");
    QTest::addColumn<bool>("entryBefore");
    QTest::addColumn<int>("markAfter");
    QTest::addColumn<bool>("alert");
    QTest::addColumn<QString>("warning");

    // Copied into plain ints because a data column takes exactly its declared type, and the
    // enumerators have their own.
    const int on = MenuItem::OnState;
    const int off = MenuItem::OffState;
    QTest::newRow("adding, the autostart directory full")
        << true << false << false << off << true << "^Cannot write the autostart entry ";
    // The item starts on because of the system entry. Hiding that entry needs a new user file,
    // which does not fit, so the program would still start at login and the mark has to stay on.
    QTest::newRow("hiding a system entry, the autostart directory full")
        << true << false << true << on << true << "^Cannot write the autostart entry ";
    // The entry itself is written here, so the mark goes on and no alert appears. Only the copy in
    // the settings is lost, and that is worth a warning.
    QTest::newRow("adding, the settings directory full")
        << false << true << false << on << false << "^Cannot write the settings to ";
}

void FullDiskTest::openAtLogin()
{
    QFETCH(bool, autostartFull);
    QFETCH(bool, settingsFull);
    QFETCH(bool, entryBefore);
    QFETCH(int, markAfter);
    QFETCH(bool, alert);
    QFETCH(QString, warning);

    // The delegate with the real autostart list; the application at bin/skylamp. With an
    // entry before, the entry is a system one that only a user file with Hidden=true can hide.
    AutostartFixture autostart;
    XdgAutostartLoginItems list;
    DelegateFixture fixture;
    fixture.sessionLoginItems = &list;
    const QString program = autostart.makeProgram(autostart.programDirectory() + QStringLiteral("/skylamp"));
    fixture.application.bundle = QUrl::fromLocalFile(program);
    if (entryBefore)
        autostart.writeEntryForProgram(autostart.systemDirectory(0), skylampEntryName(), program);
    // Both mounts come before the files that go into them, since they would cover anything written
    // earlier.
    SmallFileSystem autostartSystem(autostart.makeDirectory(autostart.userDirectory()), kFileSystemSize);
    SmallFileSystem settingsSystem(
        autostart.makeDirectory(QFileInfo(fixture.settingsPath()).path()), kFileSystemSize);
    QVERIFY(autostartSystem.isMounted() && settingsSystem.isMounted());
    const QByteArray settingsBefore = entryBefore ? "[General]\nopenAtLogin=true\n" : "[General]\n";
    autostart.writeFile(fixture.settingsPath(), settingsBefore);
    // The settings file was written after the fixture was built, so the defaults are opened anew
    // to read it.
    fixture.userDefaults = fixture.reopenDefaults();
    if (autostartFull)
        QVERIFY(autostartSystem.fill());
    if (settingsFull)
        QVERIFY(settingsSystem.fill());

    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();
    MenuItem *item = openAtLoginItem(delegate);
    QVERIFY(item);
    QCOMPARE(item->state(), entryBefore ? int(MenuItem::OnState) : int(MenuItem::OffState));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));

    item->trigger();

    QCOMPARE(item->state(), markAfter);
    QCOMPARE(fixture.dialogs.alerts.size(), alert ? 1 : 0);
    QStringList entries = AutostartFixture::fileNames(autostart.userDirectory());
    // The filler is there only in the rows that filled this directory; removeOne does nothing in
    // the other.
    entries.removeOne(QStringLiteral(".filler"));
    QCOMPARE(entries, autostartFull ? QStringList() : QStringList {skylampEntryName()});
    if (settingsFull)
        QCOMPARE(AutostartFixture::contents(fixture.settingsPath()), settingsBefore);
}

void FullDiskTest::runtimeIcons_data()
{
    QTest::addColumn<qint64>("roomLeft");
    QTest::addColumn<bool>("olderIcon");

    QTest::newRow("no room, nothing written before") << qint64(0) << false;
    // One page goes to index.theme and the other to the start of the icon, so the write fails
    // midway and not at its first byte.
    QTest::newRow("room for index.theme and a part of the icon") << 2 * kPage << false;
    QTest::newRow("no room, an older icon in place") << qint64(0) << true;
}

void FullDiskTest::runtimeIcons()
{
    QFETCH(qint64, roomLeft);
    QFETCH(bool, olderIcon);

    QTemporaryDir directory;
    const QString runtime = directory.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtime));
    SmallFileSystem fileSystem(runtime, kFileSystemSize);
    QVERIFY(fileSystem.isMounted());
    const QString themePath = runtime + QStringLiteral("/skylamp/icons");
    const StatusIconTheme theme(QString(), themePath);
    const QString name = QString::fromLatin1(kWarningIconName);
    const QString iconFile = StatusIconTheme::iconFile(themePath, name);
    const QByteArray older = largeIcon("black");
    // Written while there is room, which also shows that a successful write returns the theme
    // path.
    if (olderIcon)
        QCOMPARE(theme.themePathFor(name, older), themePath);
    QVERIFY(fileSystem.fill(roomLeft));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot write the status icon ")));
    // Not named: a host would find an icon that is not whole, or none.
    QCOMPARE(theme.themePathFor(name, largeIcon("white")), QString());

    const QString statusDirectory = QFileInfo(iconFile).path();
    QCOMPARE(AutostartFixture::fileNames(statusDirectory),
        olderIcon ? QStringList {name + QStringLiteral(".svg")} : QStringList());
    if (olderIcon)
        QCOMPARE(AutostartFixture::contents(iconFile), older);
    // No file that was begun is left beside the theme's own.
    const QStringList themeFiles = AutostartFixture::fileNames(themePath + QStringLiteral("/hicolor"));
    // Picks out names with a leading dot, because index.theme may rightly be there when it fitted.
    QCOMPARE(themeFiles.filter(QRegularExpression(QStringLiteral("^\\."))), QStringList());
}

// Written out instead of using QTEST_MAIN, whose main creates the application first. A Linux
// namespace is entered by the calling thread and inherited by threads it starts later, so
// QApplication has to come second. If entering fails the run goes on, and init() skips the rows.
int main(int argc, char **argv)
{
    // Before any thread starts.
    MountNamespace::enter();
    QApplication app(argc, argv);
    FullDiskTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_full_disk.moc"
