// SPDX-License-Identifier: MIT
// The Open at Login toggle and the launch alignment, through the delegate with
// the real autostart list on temporary XDG directories. Failures are real: a
// directory that refuses changes, a regular file where a directory belongs, a
// path that cannot be written as an entry.
#include "MPLoginItems/MPLoginItems.h"
#include "SLConstants.h"
#include "platform/Menu.h"
#include "platform/linux/autostart/XdgAutostartLoginItems.h"
#include "support/AutostartFixture.h"
#include "support/DelegateFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <functional>
#include <utility>

using platform::MenuItem;
using platform::linux_impl::XdgAutostartLoginItems;

namespace {

// Both texts are compared word for word with the alert's informativeText, so a change of wording
// in the application has to be made here as well.
const QString kRemovalText = QStringLiteral(
    "Failed to remove Skylamp from your login items. You can remove it manually in your desktop's startup "
    "applications settings or in ~/.config/autostart");
const QString kAdditionText = QStringLiteral(
    "Failed to add Skylamp to your login items. You can add it manually in your desktop's startup "
    "applications settings or in ~/.config/autostart");

// The delegate with fakes for everything but the login items, which are the
// real autostart list, and the application at bin/skylamp.
struct Fixture {
    // Members are built in this order and destroyed in reverse: the delegate goes before the list
    // it points to, and the list before the directories it works on. Keep the order when adding a
    // member.
    AutostartFixture autostart;
    XdgAutostartLoginItems list;
    DelegateFixture delegate;
    QString program;

    Fixture()
    {
        // The fixture hands over a pointer to its own list, so the delegate and the checks in the
        // tests look at one and the same autostart list.
        delegate.sessionLoginItems = &list;
        setBundle(autostart.makeProgram(autostart.programDirectory() + QStringLiteral("/skylamp")));
    }

    // Sets both paths together. The setups write entries for program, while the login items are
    // looked up by the bundle; if the two differed, an entry written for the application would not
    // be found as its own.
    void setBundle(const QString &path)
    {
        program = path;
        delegate.application.bundle = QUrl::fromLocalFile(path);
    }

    QString userEntry(const QString &name) const
    {
        return autostart.userDirectory() + QLatin1Char('/') + name;
    }

    // Settings as they stand in the file, before the delegate opens it.
    void writeSettings(const QByteArray &ini)
    {
        autostart.writeFile(delegate.settingsPath(), ini);
        // The store is made anew after the write so that it opens on the new contents. The former
        // store is released here, so call this before the delegate is first used.
        delegate.userDefaults = std::make_unique<platform::UserDefaults>(delegate.settingsPath());
    }

    // What the settings file on disk says for key: only a synchronize puts it there.
    std::optional<QString> storedOnDisk(const QString &key) const
    {
        // The = belongs to the prefix, so a longer key that begins with the same letters does not
        // match. For openAtLogin the line "openAtLogin=yes" gives "yes". Section headers are not
        // looked at: the first matching line in the file counts.
        const QByteArray prefix = key.toUtf8() + '=';
        for (const QByteArray &line : AutostartFixture::contents(delegate.settingsPath()).split('\n')) {
            if (line.startsWith(prefix))
                return QString::fromUtf8(line.mid(prefix.size()));
        }
        // No value means that the key is not in the file at all; a key with nothing after the =
        // still gives a string.
        return std::nullopt;
    }

    // Finds the item by its title, so its place in the menu may change. Returns null when no item
    // has that title. Each test calls this after awakeFromNib() or launch(), and again after the
    // delegate has been destroyed, since the item comes from that delegate's menu.
    MenuItem *openAtLoginItem()
    {
        const platform::Menu *menu = delegate.delegate().statusMenu();
        for (int i = 0; i < menu->numberOfItems(); ++i) {
            if (menu->itemAtIndex(i)->title() == QLatin1String("Open at Login"))
                return menu->itemAtIndex(i);
        }
        return nullptr;
    }
};

using Setup = std::function<bool(Fixture &)>;

// Gives the expected value the same type as storedOnDisk() returns, which QCOMPARE needs on both
// sides. A null pointer stands for a key that is not there.
std::optional<QString> text(const char *value)
{
    return value ? std::optional<QString>(QString::fromUtf8(value)) : std::nullopt;
}

} // namespace

// Lets a std::function travel through a QTest column and QFETCH. The macro has to stand outside
// any namespace, hence its place after the unnamed one.
Q_DECLARE_METATYPE(Setup)

class OpenAtLoginTest final : public QObject {
    Q_OBJECT
private slots:
    void courses_data();
    void courses();
    void removedOutsideThenChosenTwice();
    void launchAlignment_data();
    void launchAlignment();
    void choosingOpenAtLoginWritesAndRemovesAValidEntryForTheBinary();
    void clicksWhileTheAlertShowsRaiseNoMore();
};

// Each row is one click on the menu item: the mark before it, the state of the autostart
// directories, and then what the mark, the settings file, the alert and the directories must show.
// A failed change has to leave both the mark and the stored value as they were.
void OpenAtLoginTest::courses_data()
{
    QTest::addColumn<int>("markBefore");
    QTest::addColumn<Setup>("setup"); // false: the failure cannot be made on this machine
    QTest::addColumn<int>("markAfter");
    QTest::addColumn<QString>("storedAfter"); // "unchanged": the value the mark showed stays as written
    QTest::addColumn<QString>("alert"); // empty: none
    QTest::addColumn<QStringList>("userFilesAfter");
    QTest::addColumn<bool>("presentAfter");

    // QTest checks the type of each value against its column, so the enumerators are turned into
    // int once here.
    const int on = MenuItem::OnState;
    const int off = MenuItem::OffState;
    // The inner lambda keeps its own copy of the name, because it runs long after this call has
    // returned. The program is read from the fixture only when the setup runs.
    auto userEntry = [](const QString &name) {
        return [name](Fixture &f) {
            f.autostart.writeEntryForProgram(f.autostart.userDirectory(), name, f.program);
            return true;
        };
    };
    // The name an earlier version gave the entry: found and removed as any entry for the application.
    const Setup present = userEntry(QStringLiteral("skylamp.desktop"));
    const Setup absent = [](Fixture &) { return true; };

    QTest::newRow("on, present: removed")
        << on << present << off << "false" << QString() << QStringList {} << false;
    // A lambda has a type of its own, so it is wrapped in Setup to fit the column.
    QTest::newRow("on, present under the name this version writes: removed")
        << on << Setup(userEntry(skylampEntryName())) << off << "false" << QString() << QStringList {}
        << false;
    // The entry is written first, as nothing could be put into the directory once it refuses
    // changes. The result of makeUnchangeable() is passed on, so the row is skipped where that
    // cannot be done.
    QTest::newRow("on, present: removal fails, the entry cannot be deleted")
        << on << Setup([present](Fixture &f) {
               present(f);
               return f.autostart.makeUnchangeable(f.autostart.userDirectory());
           })
        << on << "unchanged" << kRemovalText << QStringList {"skylamp.desktop"} << true;
    // The entry lies outside the user's directory, and a user file of the same name takes
    // precedence over it. So the removal is expected to leave a file that was not there before,
    // and the application must no longer count as present.
    QTest::newRow("on, present in a system directory: hidden by a user file") << on << Setup([](Fixture &f) {
        f.autostart.writeEntryForProgram(f.autostart.systemDirectory(0), "skylamp.desktop", f.program);
        return true;
    }) << off << "false" << QString() << QStringList {"skylamp.desktop"} << false;
    // With a regular file where the user directory belongs, there is no place for the hiding file.
    // The system entry stays in force, which is why the application still counts as present.
    QTest::newRow("on, present in a system directory: removal fails, the hiding file cannot be written")
        << on << Setup([](Fixture &f) {
               f.autostart.writeEntryForProgram(f.autostart.systemDirectory(0), "skylamp.desktop", f.program);
               f.autostart.writeFile(f.autostart.userDirectory(), "not a directory");
               return true;
           })
        << on << "unchanged" << kRemovalText << QStringList {} << true;
    // The wanted state already holds, so the click succeeds without an alert, and the mark and the
    // stored value follow.
    QTest::newRow("on, absent: nothing to remove")
        << on << absent << off << "false" << QString() << QStringList {} << false;
    QTest::newRow("off, absent: added")
        << off << absent << on << "true" << QString() << QStringList {skylampEntryName()} << true;
    // The directory has to exist before it can be made unchangeable, so the setup makes it first.
    QTest::newRow("off, absent: addition fails, the autostart directory is read-only")
        << off << Setup([](Fixture &f) {
               f.autostart.makeDirectory(f.autostart.userDirectory());
               return f.autostart.makeUnchangeable(f.autostart.userDirectory());
           })
        << off << "unchanged" << kAdditionText << QStringList {} << false;
    QTest::newRow("off, absent: addition fails, the autostart directory is a regular file")
        << off << Setup([](Fixture &f) {
               f.autostart.writeFile(f.autostart.userDirectory(), "not a directory");
               return true;
           })
        << off << "unchanged" << kAdditionText << QStringList {} << false;
    // An Exec line cannot name a program whose path contains =, so the entry is refused although
    // the directory could be written. The bundle is moved before the delegate is first used.
    QTest::newRow("off, absent: addition fails, the path holds =") << off << Setup([](Fixture &f) {
        f.setBundle(f.autostart.makeProgram(f.autostart.root() + QStringLiteral("/opt/a=b/skylamp")));
        return true;
    }) << off << "unchanged" << kAdditionText << QStringList {} << false;
    QTest::newRow("off, absent: addition fails, the path holds a control character")
        << off << Setup([](Fixture &f) {
               f.setBundle(f.autostart.makeProgram(f.autostart.root() + QStringLiteral("/opt/a\nb/skylamp")));
               return true;
           })
        << off << "unchanged" << kAdditionText << QStringList {} << false;
    // The entry under the older name is enough: no second file may appear under the name that a
    // new entry gets.
    QTest::newRow("off, present: nothing to add")
        << off << present << on << "true" << QString() << QStringList {"skylamp.desktop"} << true;
    // For 2, courses() stores "no" beforehand, because only OnState gives "yes", and the click
    // must add the entry.
    QTest::newRow("a state other than on and off counts as off")
        << 2 << absent << on << "true" << QString() << QStringList {skylampEntryName()} << true;
    // The sibling's path is the application's own with "-beta" added, so it begins with the
    // application's path. The row pins that such an entry counts, and that no further one is
    // written.
    QTest::newRow("off, a sibling's entry counts as the application's") << off << Setup([](Fixture &f) {
        const QString sibling = f.autostart.makeProgram(f.program + QStringLiteral("-beta"));
        f.autostart.writeEntryForProgram(f.autostart.userDirectory(), "beta.desktop", sibling);
        return true;
    }) << on << "true" << QString() << QStringList {"beta.desktop"} << true;
    // One click takes both entries away; none may be left in the user directory.
    QTest::newRow("on, a sibling's entry goes with the application's own")
        << on << Setup([present](Fixture &f) {
               present(f);
               const QString sibling = f.autostart.makeProgram(f.program + QStringLiteral("-beta"));
               f.autostart.writeEntryForProgram(f.autostart.userDirectory(), "beta.desktop", sibling);
               return true;
           })
        << off << "false" << QString() << QStringList {} << false;
    // The comment line alone takes 65,539 bytes: two for "# ", 65,536 times x and the line break.
    // That puts the file over the 64 KiB that courses() uses to tell such an entry from the
    // others.
    const Setup unreadable = [](Fixture &f) {
        f.autostart.writeEntryForProgram(f.autostart.userDirectory(), "skylamp.desktop", f.program,
            "# " + QByteArray(64 * 1024, 'x') + "\n");
        return true;
    };
    // The lists are compared in order, so the names stand here as fileNames() returns them.
    QTest::newRow("off, an entry that cannot be read counts as absent: a further entry")
        << off << unreadable << on << "true" << QString()
        << QStringList {skylampEntryName(), "skylamp.desktop"} << true;
    QTest::newRow("on, an entry that cannot be read counts as absent: it stays")
        << on << unreadable << off << "false" << QString() << QStringList {"skylamp.desktop"} << false;
}

// Writes the settings, prepares the directories and only then wakes the delegate, so that it
// starts from the finished state. After one click it checks the mark, the file on disk, the alert
// and the entries.
void OpenAtLoginTest::courses()
{
    QFETCH(int, markBefore);
    QFETCH(Setup, setup);
    QFETCH(int, markAfter);
    QFETCH(QString, storedAfter);
    QFETCH(QString, alert);
    QFETCH(QStringList, userFilesAfter);
    QFETCH(bool, presentAfter);

    Fixture f;
    // The stored value agrees with the mark, in words that no write of Skylamp's uses.
    const QByteArray storedBefore = markBefore == MenuItem::OnState ? "yes" : "no";
    f.writeSettings("[General]\nopenAtLogin=" + storedBefore + "\n");
    // Puts the real word in place of the marker: "yes" for a mark that was on, otherwise "no". Had
    // the application written the value again, the file would hold "true" or "false" and the
    // comparison would fail.
    if (storedAfter == QLatin1String("unchanged"))
        storedAfter = QString::fromLatin1(storedBefore);
    if (!setup(f))
        QSKIP("this file system cannot make a directory unchangeable for this user");
    f.delegate.delegate().awakeFromNib();
    MenuItem *item = f.openAtLoginItem();
    QVERIFY(item);
    // Set by hand after waking, so that a row can start from a state no settings file gives, such
    // as 2.
    item->setState(markBefore);
    // Written to the store but not to disk: only a synchronize makes it appear there.
    f.delegate.userDefaults->setBool(true, QStringLiteral("pending"));
    // Starts as a text that is neither missing nor a stored value. If the alert never called back,
    // the comparison with std::nullopt below would fail instead of passing unnoticed.
    std::optional<QString> pendingWhileAlertShows = QStringLiteral("no alert");
    f.delegate.dialogs.whileAlertShows
        = [&] { pendingWhileAlertShows = f.storedOnDisk(QStringLiteral("pending")); };

    item->trigger();

    QCOMPARE(item->state(), markAfter);
    QCOMPARE(f.storedOnDisk(QLatin1String(SLSettingsKey::openAtLogin)), std::optional<QString>(storedAfter));
    if (alert.isEmpty()) {
        QCOMPARE(f.delegate.dialogs.alerts.size(), 0);
    } else {
        QCOMPARE(f.delegate.dialogs.alerts.size(), 1);
        QCOMPARE(f.delegate.dialogs.alerts.at(0).messageText, QStringLiteral("Skylamp"));
        QCOMPARE(f.delegate.dialogs.alerts.at(0).informativeText, alert);
        // The store is written through after the alert has gone.
        QCOMPARE(pendingWhileAlertShows, std::nullopt);
    }
    // Holds for each row, with or without an alert: a click must end with the store written to
    // disk.
    QCOMPARE(f.storedOnDisk(QStringLiteral("pending")), text("true"));
    // The user directory may be missing or be a regular file. There is nothing to list then, and
    // the row has to expect no files.
    if (QFileInfo(f.autostart.userDirectory()).isDir())
        QCOMPARE(AutostartFixture::fileNames(f.autostart.userDirectory()), userFilesAfter);
    else
        QCOMPARE(QStringList {}, userFilesAfter);
    for (const QString &name : std::as_const(userFilesAfter)) {
        const auto validation = AutostartFixture::validate(f.userEntry(name));
        // The oversized entry is the test's own and is left out. The files below 65,536 bytes have
        // to pass, including those the click wrote.
        if (QFile(f.userEntry(name)).size() < 64 * 1024)
            QVERIFY2(validation.passed, qPrintable(validation.output));
    }
    // Asks the list afresh, system directories included. An entry that cannot be read may still
    // lie on disk while this gives false.
    QCOMPARE(MPLoginItems::loginItemExists(f.list, f.delegate.application.bundle), presentAfter);
}

// The setting says true but there is no entry, as when the user has deleted it elsewhere. The mark
// starts on, from the stored value, so the first click only brings mark and setting into line, and
// the second one adds the entry.
void OpenAtLoginTest::removedOutsideThenChosenTwice()
{
    Fixture f;
    f.writeSettings("[General]\nopenAtLogin=true\n");
    f.delegate.delegate().awakeFromNib();
    MenuItem *item = f.openAtLoginItem();
    QCOMPARE(item->state(), int(MenuItem::OnState));

    item->trigger();
    QCOMPARE(item->state(), int(MenuItem::OffState));
    QCOMPARE(f.storedOnDisk(QLatin1String(SLSettingsKey::openAtLogin)), text("false"));
    QCOMPARE(AutostartFixture::fileNames(f.autostart.userDirectory()), QStringList {});

    item->trigger();
    QCOMPARE(item->state(), int(MenuItem::OnState));
    QCOMPARE(f.storedOnDisk(QLatin1String(SLSettingsKey::openAtLogin)), text("true"));
    QCOMPARE(AutostartFixture::fileNames(f.autostart.userDirectory()), QStringList {skylampEntryName()});
    QCOMPARE(f.delegate.dialogs.alerts.size(), 0);
}

// In each row the mark after the launch follows the stored value and is off when nothing is
// stored, whatever the registered default. The value stored afterwards follows the list instead:
// "true" exactly when the entry is present.
void OpenAtLoginTest::launchAlignment_data()
{
    QTest::addColumn<QByteArray>("settings"); // the file before the launch
    QTest::addColumn<bool>("defaultOpenAtLogin"); // as the "Preferences" resource registers it
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("mark");
    QTest::addColumn<QString>("stored");

    const int on = MenuItem::OnState;
    const int off = MenuItem::OffState;
    const QByteArray storedTrue = "[General]\nopenAtLogin=true\n";
    const QByteArray storedFalse = "[General]\nopenAtLogin=false\n";
    // At this launch the mark still shows the stored false, while the file already changes to
    // true. The mark catches up at the second launch in launchAlignment().
    QTest::newRow("stored false while in the list") << storedFalse << false << true << off << "true";
    QTest::newRow("stored true while not in the list") << storedTrue << false << false << on << "false";
    QTest::newRow("stored true while in the list") << storedTrue << false << true << on << "true";
    QTest::newRow("stored false while not in the list") << storedFalse << false << false << off << "false";
    QTest::newRow("first launch, default true, not in the list")
        << QByteArray() << true << false << off << "false";
    QTest::newRow("first launch, default true, in the list") << QByteArray() << true << true << off << "true";
    QTest::newRow("first launch, default false, in the list")
        << QByteArray() << false << true << off << "true";
}

void OpenAtLoginTest::launchAlignment()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, defaultOpenAtLogin);
    QFETCH(bool, present);
    QFETCH(int, mark);
    QFETCH(QString, stored);

    Fixture f;
    // Empty settings mean that no file is written at all, which makes this a first launch.
    if (!settings.isEmpty())
        f.writeSettings(settings);
    f.delegate.application.preferencesPath = f.autostart.writeFile(f.autostart.root() + "/Preferences.plist",
        QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>refreshInterval</key><integer>120</integer>"
                   "<key>downRefreshInterval</key><integer>30</integer><key>openAtLogin</key>")
            + (defaultOpenAtLogin ? "<true/>" : "<false/>") + "</dict></plist>\n");
    if (present)
        f.autostart.writeEntryForProgram(f.autostart.userDirectory(), "skylamp.desktop", f.program);
    // Taken before the launch, because alignment may change the setting to fit the list but must
    // not touch the autostart files.
    const QStringList filesBefore = AutostartFixture::fileNames(f.autostart.userDirectory());

    f.delegate.launch();

    QCOMPARE(f.openAtLoginItem()->state(), mark);
    QCOMPARE(f.storedOnDisk(QLatin1String(SLSettingsKey::openAtLogin)), std::optional<QString>(stored));
    QCOMPARE(AutostartFixture::fileNames(f.autostart.userDirectory()), filesBefore);

    // The next launch shows the aligned value.
    f.delegate.destroyDelegate();
    // The delegate goes first, then the store is opened again from the file, so the second launch
    // sees only what reached the disk.
    f.delegate.userDefaults = f.delegate.reopenDefaults();
    f.delegate.launch();
    QCOMPARE(f.openAtLoginItem()->state(), int(present ? MenuItem::OnState : MenuItem::OffState));
}

// Goes the whole way with the built binary: a click writes the entry, a second run reads the
// setting back, and another click removes the entry. SKYLAMP_BINARY must name an executable file;
// an unset variable fails the first check.
void OpenAtLoginTest::choosingOpenAtLoginWritesAndRemovesAValidEntryForTheBinary()
{
    const QString binary = qEnvironmentVariable("SKYLAMP_BINARY");
    QVERIFY2(QFileInfo(binary).isExecutable(), "SKYLAMP_BINARY names the built skylamp");
    Fixture f;
    f.setBundle(binary);
    f.delegate.launch();
    MenuItem *item = f.openAtLoginItem();
    QCOMPARE(item->state(), int(MenuItem::OffState));

    item->trigger();

    const QString entry = f.userEntry(skylampEntryName());
    QCOMPARE(AutostartFixture::fileNames(f.autostart.userDirectory()), QStringList {skylampEntryName()});
    const auto validation = AutostartFixture::validate(entry);
    QVERIFY2(validation.passed, qPrintable(validation.output));
    const QList<platform::LoginItem> items = f.list.snapshot();
    QCOMPARE(items.size(), 1);
    // The expected path is canonical, so the entry has to lead to the binary itself even when the
    // build directory is reached through a symbolic link.
    QCOMPARE(f.list.resolve(items.at(0)), std::optional<QString>(QFileInfo(binary).canonicalFilePath()));
    QCOMPARE(item->state(), int(MenuItem::OnState));
    QCOMPARE(f.storedOnDisk(QLatin1String(SLSettingsKey::openAtLogin)), text("true"));

    // The next run starts with the mark on, and choosing again removes the entry.
    f.delegate.destroyDelegate();
    f.delegate.userDefaults = f.delegate.reopenDefaults();
    f.delegate.launch();
    // Fetched again, because the earlier item belonged to the menu of the delegate that was
    // destroyed.
    item = f.openAtLoginItem();
    QCOMPARE(item->state(), int(MenuItem::OnState));
    item->trigger();

    QCOMPARE(AutostartFixture::fileNames(f.autostart.userDirectory()), QStringList {});
    QCOMPARE(item->state(), int(MenuItem::OffState));
    QCOMPARE(f.storedOnDisk(QLatin1String(SLSettingsKey::openAtLogin)), text("false"));
    QCOMPARE(f.delegate.dialogs.alerts.size(), 0);
}

// Uses the fake login items instead of the autostart list, since it needs insertions that fail on
// demand and a count of the snapshots taken.
void OpenAtLoginTest::clicksWhileTheAlertShowsRaiseNoMore()
{
    DelegateFixture fixture;
    fixture.loginItems.insertionFails = true;
    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();
    MenuItem *item = delegate.loginItem();
    QVERIFY(item);

    // The alert's own event loop delivers the clicks that come while it shows: a
    // host's EventGroup of 3000, say.
    bool clicked = false;
    // Stays at -1 if the alert never calls back, so the comparison with 0 also proves that the
    // clicks took place.
    int snapshotsMeanwhile = -1;
    fixture.dialogs.whileAlertShows = [&] {
        // Only the first alert sends clicks. Without this, an alert raised by one of them would
        // start another 3000 from within, and the alert of the last click in this test would do
        // the same.
        if (std::exchange(clicked, true))
            return;
        // The outer click may have taken snapshots before its alert came up, so only the increase
        // during the 3000 clicks counts.
        const int before = fixture.loginItems.snapshots;
        for (int i = 0; i < 3000; ++i)
            item->trigger();
        snapshotsMeanwhile = fixture.loginItems.snapshots - before;
    };
    item->trigger();

    QCOMPARE(fixture.dialogs.alerts.size(), 1);
    QCOMPARE(fixture.dialogs.alerts.constFirst().informativeText, kAdditionText);
    // Nor did they touch the login items.
    QCOMPARE(snapshotsMeanwhile, 0);
    QCOMPARE(item->state(), int(MenuItem::OffState));

    // Once the alert has gone, a click tries again.
    item->trigger();
    // A second alert shows that whatever holds clicks back during an alert is lifted again
    // afterwards.
    QCOMPARE(fixture.dialogs.alerts.size(), 2);
}

QTEST_MAIN(OpenAtLoginTest)
#include "tst_open_at_login.moc"
