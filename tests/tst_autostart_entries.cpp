// SPDX-License-Identifier: MIT
// The session's login items over XDG autostart: which entries are listed, what
// they resolve to, and how entries are written and removed, on real files in
// temporary XDG directories.
#include "SLBuildConfig.h"
#include "platform/linux/autostart/DesktopEntry.h"
#include "platform/linux/autostart/XdgAutostartLoginItems.h"
#include "support/AutostartFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

#include <functional>

using platform::LoginItem;
using platform::linux_impl::AutostartEnvironment;
using platform::linux_impl::XdgAutostartLoginItems;

using Setup = std::function<void(AutostartFixture &)>;
// QTest stores the values of a data row by meta-type, and addColumn does not compile for a type
// that is not declared to it. The declaration has to stand at global scope, ahead of the first
// addColumn<Setup>. A row can then carry code that prepares the fixture, which does not exist yet
// when the row is made.
Q_DECLARE_METATYPE(Setup)
// Makes a failure happen; false when this machine cannot.
using Failure = std::function<bool(AutostartFixture &)>;
Q_DECLARE_METATYPE(Failure)

namespace {

// Keeps the order of the snapshot, so comparing the result with a list of paths checks which
// entries are there, how many and in which order at once. An id is the path of the entry's file.
QStringList ids(const QList<LoginItem> &items)
{
    QStringList list;
    for (const LoginItem &item : items)
        list.append(item.id);
    return list;
}

// Writes @BIN@ and @ROOT@ as the fixture's directories.
QByteArray expand(const QByteArray &text, const AutostartFixture &fixture)
{
    QByteArray expanded = text;
    // The _data functions run before a fixture and its directories exist, so rows hold
    // placeholders and the test fills them in here. With /tmp/t/bin as the program directory,
    // Exec=@BIN@/program becomes Exec=/tmp/t/bin/program. encodeName gives the bytes the file
    // system uses, as the text goes into a file as bytes.
    expanded.replace("@BIN@", QFile::encodeName(fixture.programDirectory()));
    expanded.replace("@ROOT@", QFile::encodeName(fixture.root()));
    return expanded;
}

// The lines insertItemURL is expected to write ahead of Exec, byte for byte. The Exec line depends
// on the fixture's directories, so the tests append it themselves.
const QByteArray kSkylampEntry = "[Desktop Entry]\nType=Application\nName=Skylamp\n"
                                 "Comment=Shows the state of GitHub's status service in the system tray\n"
                                 "Icon=" SKYLAMP_APPLICATION_ID "\n";

} // namespace

// The tests work on an AutostartFixture with its own user, system and program directories, put
// real entry files there and drive XdgAutostartLoginItems: snapshot() gives the entries, resolve()
// the program behind one, insertItemURL() and remove() change the files. Changes are checked on
// the files as well as through a new snapshot. Where GLib reads the same file, its reading is the
// measure. How the environment is read is also checked by itself, through AutostartEnvironment.
class AutostartEntriesTest final : public QObject {
    Q_OBJECT
private slots:
    void entriesThatWouldNotStartAreNotListed_data();
    void entriesThatWouldNotStartAreNotListed();
    void mostImportantDirectoryDecidesForAName_data();
    void mostImportantDirectoryDecidesForAName();
    void resolution_data();
    void resolution();
    void entriesThatCannotBeReadAreListedButUnresolvable_data();
    void entriesThatCannotBeReadAreListedButUnresolvable();

    void insertionWritesAValidEntry();
    void insertionTakesTheNextFreeName_data();
    void insertionTakesTheNextFreeName();
    void insertionFails_data();
    void insertionFails();

    void removalDeletesTheUsersFile();
    void removalHidesASystemFileStandingBehindTheUsersFile();
    void removalOfASystemEntryWritesAHidingUserFile();
    void symbolicLinkIsRemovedNeverItsTarget();
    void symbolicLinkInFrontOfASystemFileIsReplacedNotWrittenThrough();
    void removalFailsWhenTheEntryCannotBeDeleted();
    void removalFailsWhenTheHidingFileCannotBeWritten();
    void removalNeverBringsBackAHiddenSystemEntry();
    void hiddenReadsAsGLibReadsIt_data();
    void hiddenReadsAsGLibReadsIt();
    void removalHidesForSkylampAndGLib_data();
    void removalHidesForSkylampAndGLib();
    void execReadsAsGLibRunsIt_data();
    void execReadsAsGLibRunsIt();

    void environmentIsReadAtEachCall();
    void environmentDefaults_data();
    void environmentDefaults();
};

// ---- Listing -----------------------------------------------------------------

void AutostartEntriesTest::entriesThatWouldNotStartAreNotListed_data()
{
    QTest::addColumn<QByteArray>("extraLines");
    QTest::addColumn<QString>("currentDesktop");
    QTest::addColumn<bool>("listed");

    // Stands for leaving XDG_CURRENT_DESKTOP as the fixture has it. An empty string could not mark
    // that, since it is itself a value the variable can have.
    const QString unset = QStringLiteral("<unset>");
    QTest::newRow("plain entry") << QByteArray() << unset << true;
    QTest::newRow("Hidden=true") << QByteArray("Hidden=true\n") << unset << false;
    QTest::newRow("Hidden=false") << QByteArray("Hidden=false\n") << unset << true;
    QTest::newRow("X-GNOME-Autostart-enabled=false")
        << QByteArray("X-GNOME-Autostart-enabled=false\n") << unset << false;
    QTest::newRow("X-GNOME-Autostart-enabled=true")
        << QByteArray("X-GNOME-Autostart-enabled=true\n") << unset << true;
    QTest::newRow("OnlyShowIn another desktop") << QByteArray("OnlyShowIn=KDE;\n") << "GNOME" << false;
    QTest::newRow("OnlyShowIn this desktop") << QByteArray("OnlyShowIn=KDE;GNOME;\n") << "GNOME" << true;
    // With no current desktop there is nothing to match: OnlyShowIn then excludes the entry, while
    // NotShowIn, further down, lets it through.
    QTest::newRow("OnlyShowIn with no current desktop")
        << QByteArray("OnlyShowIn=GNOME;\n") << unset << false;
    // XDG_CURRENT_DESKTOP is a colon-separated list. ubuntu:GNOME gives ubuntu and GNOME, and a
    // match with either one is enough.
    QTest::newRow("OnlyShowIn the second of the current desktops")
        << QByteArray("OnlyShowIn=GNOME;\n") << "ubuntu:GNOME" << true;
    QTest::newRow("NotShowIn this desktop") << QByteArray("NotShowIn=XFCE;GNOME;\n") << "GNOME" << false;
    QTest::newRow("NotShowIn another desktop") << QByteArray("NotShowIn=KDE;\n") << "GNOME" << true;
    QTest::newRow("NotShowIn with no current desktop") << QByteArray("NotShowIn=GNOME;\n") << unset << true;
    // A bare name is looked up on PATH and a path is taken as it stands. A file that is missing or
    // lacks the execute permission takes the entry off the list, although its Exec line names a
    // program that does exist.
    QTest::newRow("TryExec names a program on PATH") << QByteArray("TryExec=program\n") << unset << true;
    QTest::newRow("TryExec names a program by its path")
        << QByteArray("TryExec=@BIN@/program\n") << unset << true;
    QTest::newRow("TryExec names no installed program")
        << QByteArray("TryExec=skylamp-test-no-such-program\n") << unset << false;
    QTest::newRow("TryExec names a path that does not exist")
        << QByteArray("TryExec=@BIN@/missing\n") << unset << false;
    QTest::newRow("TryExec names a file that is not executable")
        << QByteArray("TryExec=@BIN@/not-executable\n") << unset << false;
}

void AutostartEntriesTest::entriesThatWouldNotStartAreNotListed()
{
    QFETCH(QByteArray, extraLines);
    QFETCH(QString, currentDesktop);
    QFETCH(bool, listed);

    AutostartFixture fixture;
    if (currentDesktop != QLatin1String("<unset>"))
        fixture.setEnvironment("XDG_CURRENT_DESKTOP", currentDesktop);
    const QString program = fixture.makeProgram(fixture.programDirectory() + QStringLiteral("/program"));
    fixture.writeFile(fixture.programDirectory() + QStringLiteral("/not-executable"), "data\n");
    const QString path = fixture.writeEntryForProgram(
        fixture.userDirectory(), QStringLiteral("entry.desktop"), program, expand(extraLines, fixture));

    XdgAutostartLoginItems list;
    QCOMPARE(ids(list.snapshot()), listed ? QStringList {path} : QStringList {});
}

void AutostartEntriesTest::mostImportantDirectoryDecidesForAName_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QStringList>("expected"); // entry path, then the program it resolves to

    // The directories rank user, then system 0, then system 1, and the first one holding a file of
    // a name settles that name. Here the user's a.desktop says Hidden=true, so the list is empty
    // although system 0 has a visible a.desktop. A search that passed over hidden files and went
    // on to the next directory would list the system entry again.
    QTest::newRow("a user file hides a system entry") << Setup([](AutostartFixture &f) {
        f.writeEntry(
            f.userDirectory(), QStringLiteral("a.desktop"), QStringLiteral("program"), "Hidden=true\n");
        f.writeEntry(f.systemDirectory(0), QStringLiteral("a.desktop"), QStringLiteral("program"));
    }) << QStringList {};
    QTest::newRow("a user file stands in front of a system file") << Setup([](AutostartFixture &f) {
        f.writeEntry(f.userDirectory(), QStringLiteral("a.desktop"), QStringLiteral("mine"));
        f.writeEntry(f.systemDirectory(0), QStringLiteral("a.desktop"), QStringLiteral("program"));
    }) << QStringList {QStringLiteral("@USER@/a.desktop"), QStringLiteral("@BIN@/mine")};
    QTest::newRow("the first system directory hides the second") << Setup([](AutostartFixture &f) {
        f.writeEntry(
            f.systemDirectory(0), QStringLiteral("a.desktop"), QStringLiteral("program"), "Hidden=true\n");
        f.writeEntry(f.systemDirectory(1), QStringLiteral("a.desktop"), QStringLiteral("program"));
    }) << QStringList {};
    QTest::newRow("the first system directory stands in front of the second") << Setup(
        [](AutostartFixture &f) {
            f.writeEntry(f.systemDirectory(0), QStringLiteral("a.desktop"), QStringLiteral("mine"));
            f.writeEntry(f.systemDirectory(1), QStringLiteral("a.desktop"), QStringLiteral("program"));
        }) << QStringList {QStringLiteral("@SYSTEM0@/a.desktop"), QStringLiteral("@BIN@/mine")};
    // Hiding goes by file name: the hidden b.desktop in the user directory leaves a.desktop in
    // system 1 alone.
    QTest::newRow("a system entry that a user file does not name") << Setup([](AutostartFixture &f) {
        f.writeEntry(
            f.userDirectory(), QStringLiteral("b.desktop"), QStringLiteral("program"), "Hidden=true\n");
        f.writeEntry(f.systemDirectory(1), QStringLiteral("a.desktop"), QStringLiteral("mine"));
    }) << QStringList {QStringLiteral("@SYSTEM1@/a.desktop"), QStringLiteral("@BIN@/mine")};
    QTest::newRow("a name differing in case is another entry") << Setup([](AutostartFixture &f) {
        f.writeEntry(
            f.userDirectory(), QStringLiteral("A.desktop"), QStringLiteral("program"), "Hidden=true\n");
        f.writeEntry(f.systemDirectory(0), QStringLiteral("a.desktop"), QStringLiteral("mine"));
    }) << QStringList {QStringLiteral("@SYSTEM0@/a.desktop"), QStringLiteral("@BIN@/mine")};
    // The suffix has to match exactly at the end: a backup copy such as a.desktop~ and a.DESKTOP
    // are passed over. folder.desktop has the right name but is a directory.
    QTest::newRow("only files ending in .desktop are entries") << Setup([](AutostartFixture &f) {
        f.writeEntry(f.userDirectory(), QStringLiteral("a.desktop~"), QStringLiteral("program"));
        f.writeEntry(f.userDirectory(), QStringLiteral("a.DESKTOP"), QStringLiteral("program"));
        f.makeDirectory(f.userDirectory() + QStringLiteral("/folder.desktop"));
    }) << QStringList {};
}

void AutostartEntriesTest::mostImportantDirectoryDecidesForAName()
{
    QFETCH(Setup, setup);
    QFETCH(QStringList, expected);

    AutostartFixture fixture;
    fixture.makeProgram(fixture.programDirectory() + QStringLiteral("/program"));
    fixture.makeProgram(fixture.programDirectory() + QStringLiteral("/mine"));
    setup(fixture);
    // A failed check returns only from the function it stands in, here the setup or something it
    // calls. Without this line the test would go on with half-made files and report misleading
    // failures after the real one.
    if (QTest::currentTestFailed())
        return;
    for (QString &path : expected) {
        path.replace(QLatin1String("@USER@"), fixture.userDirectory());
        path.replace(QLatin1String("@SYSTEM0@"), fixture.systemDirectory(0));
        path.replace(QLatin1String("@SYSTEM1@"), fixture.systemDirectory(1));
        path.replace(QLatin1String("@BIN@"), fixture.programDirectory());
    }

    XdgAutostartLoginItems list;
    const QList<LoginItem> items = list.snapshot();
    if (expected.isEmpty()) {
        QCOMPARE(ids(items), QStringList {});
        return;
    }
    QCOMPARE(ids(items), QStringList {expected.at(0)});
    QCOMPARE(list.resolve(items.at(0)), std::optional<QString>(expected.at(1)));
}

void AutostartEntriesTest::resolution_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("expected"); // empty: cannot be resolved

    const QByteArray head = "[Desktop Entry]\nType=Application\nName=Entry\n";
    const QString program = QStringLiteral("@BIN@/program");
    QTest::newRow("absolute program") << head + "Exec=@BIN@/program\n" << program;
    QTest::newRow("program with arguments and field codes") << head + "Exec=@BIN@/program --flag %U\n"
                                                            << program;
    QTest::newRow("program found on PATH") << head + "Exec=program --flag\n" << program;
    QTest::newRow("program not on PATH") << head + "Exec=skylamp-test-no-such-program\n" << QString();
    QTest::newRow("file on PATH that is not executable") << head + "Exec=not-executable\n" << QString();
    QTest::newRow("absolute path that does not exist") << head + "Exec=@BIN@/missing\n" << QString();
    // The result is the canonical path: @ROOT@/link comes back as @BIN@/program, and
    // @BIN@/../bin/program in the next row loses its dot-dot. Entries that reach one program by
    // different spellings therefore resolve to equal strings.
    QTest::newRow("symbolic link resolves to its target") << head + "Exec=@ROOT@/link\n" << program;
    QTest::newRow("path with dot-dot is made canonical") << head + "Exec=@BIN@/../bin/program\n" << program;
    QTest::newRow("relative path with a slash") << head + "Exec=bin/program\n" << QString();
    QTest::newRow("quoted program with a space") << head + "Exec=\"@ROOT@/My Apps/program\" %U\n"
                                                 << QStringLiteral("@ROOT@/My Apps/program");
    QTest::newRow("single-quoted program with a space") << head + "Exec='@ROOT@/My Apps/program'\n"
                                                        << QStringLiteral("@ROOT@/My Apps/program");
    // Two layers of escapes are undone in turn. The C++ literal puts two backslashes and a space
    // into the file; the string rules of desktop entries turn the two into one, and the Exec rules
    // then read backslash and space as a plain space that does not end the word.
    QTest::newRow("space escaped by a backslash") << head + "Exec=@ROOT@/My\\\\ Apps/program\n"
                                                  << QStringLiteral("@ROOT@/My Apps/program");
    // \s is the string escape for a space and is decoded first, so the quotes are still needed to
    // keep My and Apps in one word.
    QTest::newRow("space written as a string escape") << head + "Exec=\"@ROOT@/My\\sApps/program\"\n"
                                                      << QStringLiteral("@ROOT@/My Apps/program");
    QTest::newRow("leading blanks") << head + "Exec=  \t@BIN@/program\n" << program;
    QTest::newRow("spaces around the equals sign") << head + "Exec = @BIN@/program\n" << program;
    QTest::newRow("CRLF line ends") << QByteArray(head + "Exec=@BIN@/program\n").replace("\n", "\r\n")
                                    << program;
    QTest::newRow("the last of two Exec keys counts") << head + "Exec=missing\nExec=@BIN@/program\n"
                                                      << program;
    QTest::newRow("comments and blank lines")
        << QByteArray("# comment\n\n[Desktop Entry]\n# another\nExec=@BIN@/program\n\n") << program;
    QTest::newRow("unterminated quote") << head + "Exec=\"@BIN@/program\n" << QString();
    QTest::newRow("unterminated quote after the program") << head + "Exec=@BIN@/program \"x\n" << QString();
    QTest::newRow("a field code as the program") << head + "Exec=%U\n" << QString();
    QTest::newRow("no Exec key") << head << QString();
    QTest::newRow("empty Exec") << head + "Exec=\n" << QString();
    QTest::newRow("empty quoted Exec") << head + "Exec=\"\"\n" << QString();
    // One backslash before $ reaches the file. That is no string escape, so it stays for the Exec
    // rules, which give pro$gram; no such file exists in the fixture.
    QTest::newRow("an escape that strings do not have, to no program") << head + "Exec=\"@BIN@/pro\\$gram\"\n"
                                                                       << QString();
    QTest::newRow("Exec in another group is not read")
        << head + "[Desktop Action second]\nExec=@BIN@/program\n"
        << QString();
    QTest::newRow("not a desktop entry: no group") << QByteArray("Exec=@BIN@/program\n") << QString();
    QTest::newRow("not a desktop entry: another group first")
        << QByteArray("[Other]\nA=b\n[Desktop Entry]\nExec=@BIN@/program\n") << QString();
    QTest::newRow("not a desktop entry: a line that is no key") << head + "Exec=@BIN@/program\njust words\n"
                                                                << QString();
    QTest::newRow("not a desktop entry: not UTF-8") << head + "Name[de]=\xff\xfe\nExec=@BIN@/program\n"
                                                    << QString();
    // The length is given because a QByteArray made from a plain literal would stop at the NUL:
    // Name[de]= is 9 bytes, and a, NUL, b and the line feed make it 13.
    QTest::newRow("not a desktop entry: a NUL byte") << head + QByteArray("Name[de]=a\0b\n", 13)
            + "Exec=@BIN@/program\n" << QString();
    QTest::newRow("not a desktop entry: empty file") << QByteArray() << QString();

    const QByteArray exec = "Exec=@BIN@/program\n";
    const QByteArray filler = "# " + QByteArray(70, 'x') + "\n";
    QByteArray large = head + exec;
    while (large.size() < 64 * 1024)
        large += filler;
    QTest::newRow("over 64 KiB") << large << QString();
    // The exact size cannot be set here, because @BIN@ is replaced by a directory whose length is
    // known only in the test; the mark asks for padding there.
    QTest::newRow("64 KiB exactly") << QByteArray("@PAD@" + head + exec) << program;
}

void AutostartEntriesTest::resolution()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, expected);

    AutostartFixture fixture;
    const QString program = fixture.makeProgram(fixture.programDirectory() + QStringLiteral("/program"));
    fixture.makeProgram(fixture.root() + QStringLiteral("/My Apps/program"));
    fixture.writeFile(fixture.programDirectory() + QStringLiteral("/not-executable"), "data\n");
    QVERIFY(QFile::link(program, fixture.root() + QStringLiteral("/link")));

    contents = expand(contents, fixture);
    // Padding comes after expand(), when the length is final. With n bytes of contents the comment
    // line has one #, 65,536 - n - 2 times x and a line feed, so the sum is 1 + (65,536 - n - 2) +
    // 1 + n = 65,536. Ahead of the group header it is an ordinary comment line, and Exec stands at
    // the very end, where a reader that stops short would miss it.
    if (contents.startsWith("@PAD@")) {
        contents.remove(0, 5);
        contents.prepend("#" + QByteArray(64 * 1024 - contents.size() - 2, 'x') + "\n");
        QCOMPARE(contents.size(), 64 * 1024);
    }
    const QString path
        = fixture.writeFile(fixture.userDirectory() + QStringLiteral("/entry.desktop"), contents);
    expected.replace(QLatin1String("@BIN@"), fixture.programDirectory());
    expected.replace(QLatin1String("@ROOT@"), fixture.root());

    XdgAutostartLoginItems list;
    const QList<LoginItem> items = list.snapshot();
    // Rows that are no valid desktop entry are listed all the same; the damage shows only in
    // resolve(), which then gives nullopt. Both halves matter: a caller sees the entry and learns
    // that its program is unknown.
    QCOMPARE(ids(items), QStringList {path});
    QCOMPARE(list.resolve(items.at(0)), expected.isEmpty() ? std::nullopt : std::optional<QString>(expected));
}

void AutostartEntriesTest::entriesThatCannotBeReadAreListedButUnresolvable_data()
{
    QTest::addColumn<Setup>("setup");

    QTest::newRow("symbolic link that leads nowhere") << Setup([](AutostartFixture &f) {
        f.makeDirectory(f.userDirectory());
        QVERIFY(
            QFile::link(f.root() + QStringLiteral("/gone.desktop"), f.userDirectory() + "/entry.desktop"));
    });
    // A FIFO would block a reader that opens it as a file, with nobody ever writing.
    QTest::newRow("FIFO") << Setup([](AutostartFixture &f) {
        f.makeDirectory(f.userDirectory());
        QCOMPARE(::mkfifo(QFile::encodeName(f.userDirectory() + "/entry.desktop").constData(), 0644), 0);
    });
    // The link itself is no FIFO, so a reader has to look at what the link leads to before it
    // opens the file, or it would hang here.
    QTest::newRow("symbolic link to a FIFO") << Setup([](AutostartFixture &f) {
        f.makeDirectory(f.userDirectory());
        QCOMPARE(::mkfifo(QFile::encodeName(f.root() + "/fifo").constData(), 0644), 0);
        QVERIFY(QFile::link(f.root() + QStringLiteral("/fifo"), f.userDirectory() + "/entry.desktop"));
    });
}

void AutostartEntriesTest::entriesThatCannotBeReadAreListedButUnresolvable()
{
    QFETCH(Setup, setup);

    AutostartFixture fixture;
    setup(fixture);
    if (QTest::currentTestFailed())
        return;
    XdgAutostartLoginItems list;
    const QList<LoginItem> items = list.snapshot();
    QCOMPARE(ids(items), QStringList {fixture.userDirectory() + QStringLiteral("/entry.desktop")});
    QCOMPARE(list.resolve(items.at(0)), std::nullopt);
}

// ---- Insertion ---------------------------------------------------------------

void AutostartEntriesTest::insertionWritesAValidEntry()
{
    AutostartFixture fixture;
    const QString program = fixture.makeProgram(fixture.root() + QStringLiteral("/opt/skylamp"));
    XdgAutostartLoginItems list;

    QVERIFY(list.insertItemURL(QUrl::fromLocalFile(program)));

    const QString path = fixture.userDirectory() + QLatin1Char('/') + skylampEntryName();
    QCOMPARE(AutostartFixture::fileNames(fixture.userDirectory()), QStringList {skylampEntryName()});
    // The program path stands in double quotes and unescaped here, so this comparison relies on
    // the fixture's path holding no character that Exec escapes, such as $ or a backslash.
    QCOMPARE(
        AutostartFixture::contents(path), kSkylampEntry + "Exec=\"" + QFile::encodeName(program) + "\"\n");
    const auto validation = AutostartFixture::validate(path);
    QVERIFY2(validation.passed, qPrintable(validation.output));
    // The directories it had to make are the user's alone.
    for (const QString &directory : {fixture.userDirectory(), fixture.configHome()}) {
        struct stat status { };
        QCOMPARE(::stat(QFile::encodeName(directory).constData(), &status), 0);
        // st_mode also holds the file type, so the mask leaves the nine permission bits. The loop
        // looks at the autostart directory and at the configuration directory above it, since the
        // insertion has to make both.
        QCOMPARE(status.st_mode & 0777, 0700u);
    }

    const QList<LoginItem> items = list.snapshot();
    QCOMPARE(ids(items), QStringList {path});
    QCOMPARE(list.resolve(items.at(0)), std::optional<QString>(program));
}

void AutostartEntriesTest::insertionTakesTheNextFreeName_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("expectedName");

    // Rows capture this by value, because they run in the test function, when this local is long
    // gone.
    auto user
        = [](AutostartFixture &f, int number) { return f.userDirectory() + '/' + skylampEntryName(number); };
    QTest::newRow("no file there") << Setup([](AutostartFixture &) {}) << skylampEntryName();
    QTest::newRow("the name taken") << Setup([user](AutostartFixture &f) { f.writeFile(user(f, 1), "old"); })
                                    << skylampEntryName(2);
    QTest::newRow("the name and the second name taken") << Setup([user](AutostartFixture &f) {
        f.writeFile(user(f, 1), "old");
        f.writeFile(user(f, 2), "old");
    }) << skylampEntryName(3);
    // The lowest free number is taken, not one past the highest: with 1 and 3 there, the new file
    // gets 2.
    QTest::newRow("a gap is filled") << Setup([user](AutostartFixture &f) {
        f.writeFile(user(f, 1), "old");
        f.writeFile(user(f, 3), "old");
    }) << skylampEntryName(2);
    // QFileInfo::exists() follows links and is false for this one, yet the name is in use. Taking
    // it would replace the link or write through it to the missing target.
    QTest::newRow("a symbolic link that leads nowhere takes the name") << Setup([user](AutostartFixture &f) {
        f.makeDirectory(f.userDirectory());
        QVERIFY(QFile::link(f.root() + "/gone", user(f, 1)));
    }) << skylampEntryName(2);
    QTest::newRow("a system file of that name does not take it") << Setup([](AutostartFixture &f) {
        f.writeFile(f.systemDirectory(0) + '/' + skylampEntryName(), "old");
    }) << skylampEntryName();
    QTest::newRow("the earlier name does not take it")
        << Setup([](AutostartFixture &f) { f.writeFile(f.userDirectory() + "/skylamp.desktop", "old"); })
        << skylampEntryName();
}

void AutostartEntriesTest::insertionTakesTheNextFreeName()
{
    QFETCH(Setup, setup);
    QFETCH(QString, expectedName);

    AutostartFixture fixture;
    const QString program = fixture.makeProgram(fixture.programDirectory() + QStringLiteral("/skylamp"));
    setup(fixture);
    if (QTest::currentTestFailed())
        return;
    QStringList before = AutostartFixture::fileNames(fixture.userDirectory());

    XdgAutostartLoginItems list;
    QVERIFY(list.insertItemURL(QUrl::fromLocalFile(program)));

    // Exactly one name more than before: this also catches a temporary file left behind by the
    // write. Both lists have to be in order, as the comparison goes item by item.
    before.append(expectedName);
    before.sort();
    QCOMPARE(AutostartFixture::fileNames(fixture.userDirectory()), before);
    QCOMPARE(AutostartFixture::contents(fixture.userDirectory() + QLatin1Char('/') + expectedName),
        kSkylampEntry + "Exec=\"" + QFile::encodeName(program) + "\"\n");
    for (const QString &name : before) {
        if (name != expectedName && !QFileInfo(fixture.userDirectory() + QLatin1Char('/') + name).isSymLink())
            QCOMPARE(AutostartFixture::contents(fixture.userDirectory() + QLatin1Char('/') + name), "old");
    }
}

void AutostartEntriesTest::insertionFails_data()
{
    QTest::addColumn<QString>("url"); // "file:" a program made below the fixture's root
    QTest::addColumn<Failure>("failure");

    const Failure nothing = [](AutostartFixture &) { return true; };
    // The desktop entry format does not allow = in the path of a program, so such a path has to be
    // refused rather than written into an entry that does not start.
    QTest::newRow("path holds =") << "file:opt/a=b/skylamp" << nothing;
    QTest::newRow("path holds a newline") << "file:opt/a\nb/skylamp" << nothing;
    QTest::newRow("path holds a tab") << "file:opt/a\tb/skylamp" << nothing;
    QTest::newRow("path holds a carriage return") << "file:opt/a\rb/skylamp" << nothing;
    QTest::newRow("path holds an escape character") << "file:opt/a\x1b[31m/skylamp" << nothing;
    QTest::newRow("path holds DEL") << "file:opt/a\x7f/skylamp" << nothing;
    // U+0085 is above the ASCII range and two bytes long in UTF-8, so a test for codes below 32
    // and for 127 alone would let it pass.
    QTest::newRow("path holds a C1 control character")
        << QStringLiteral("file:opt/a\u0085b/skylamp") << nothing;
    QTest::newRow("not a file URL") << "https://example.invalid/skylamp" << nothing;
    QTest::newRow("relative path") << "relative:opt/skylamp" << nothing;
    QTest::newRow("the autostart directory is a regular file")
        << "file:opt/skylamp" << Failure([](AutostartFixture &f) {
               f.writeFile(f.userDirectory(), "not a directory");
               return true;
           });
    QTest::newRow("the configuration directory is a regular file")
        << "file:opt/skylamp" << Failure([](AutostartFixture &f) {
               f.writeFile(f.configHome(), "not a directory");
               return true;
           });
    QTest::newRow("the autostart directory is read-only")
        << "file:opt/skylamp" << Failure([](AutostartFixture &f) {
               f.makeDirectory(f.userDirectory());
               return f.makeUnchangeable(f.userDirectory());
           });
}

void AutostartEntriesTest::insertionFails()
{
    QFETCH(QString, url);
    QFETCH(Failure, failure);

    AutostartFixture fixture;
    QUrl programURL(url);
    // mid(5) drops file: and mid(9) drops relative:. For file: rows the program is really made, so
    // a missing program cannot be the reason for the refusal.
    if (url.startsWith(QLatin1String("file:")))
        programURL = QUrl::fromLocalFile(fixture.makeProgram(fixture.root() + QLatin1Char('/') + url.mid(5)));
    else if (url.startsWith(QLatin1String("relative:")))
        programURL = QUrl::fromLocalFile(url.mid(9));
    if (!failure(fixture))
        QSKIP("this file system cannot make a directory unchangeable for this user");
    const QStringList before = AutostartFixture::fileNames(fixture.userDirectory());

    XdgAutostartLoginItems list;
    QVERIFY(!list.insertItemURL(programURL));

    QCOMPARE(AutostartFixture::fileNames(fixture.userDirectory()), before);
    QCOMPARE(list.snapshot().size(), 0);
}

// ---- Removal -----------------------------------------------------------------

void AutostartEntriesTest::removalDeletesTheUsersFile()
{
    AutostartFixture fixture;
    const QString program = fixture.makeProgram(fixture.programDirectory() + QStringLiteral("/skylamp"));
    const QString path = fixture.writeEntryForProgram(fixture.userDirectory(), "skylamp.desktop", program);
    // Starts the same program, yet has to stay: remove() goes by the id of the item and not by
    // what it starts.
    fixture.writeEntryForProgram(fixture.userDirectory(), "other.desktop", program);

    XdgAutostartLoginItems list;
    QVERIFY(list.remove(LoginItem {path}));

    QCOMPARE(AutostartFixture::fileNames(fixture.userDirectory()), QStringList {"other.desktop"});
}

void AutostartEntriesTest::removalHidesASystemFileStandingBehindTheUsersFile()
{
    AutostartFixture fixture;
    const QString program = fixture.makeProgram(fixture.programDirectory() + QStringLiteral("/skylamp"));
    // The extra lines put an action group after the main one. Hidden=true therefore cannot be
    // appended to the file, where it would belong to Desktop Action x; it goes directly below the
    // first header, and the rest stays byte for byte.
    const QString user = fixture.writeEntryForProgram(fixture.userDirectory(), "skylamp.desktop", program,
        "Comment=Mine\nActions=x;\n\n[Desktop Action x]\nName=X\nExec=x\n");
    // Deleting the user's file alone would make this system entry start again. It lies in the
    // second system directory, so remove() has to look further than the first one.
    const QString system = fixture.writeEntry(fixture.systemDirectory(1), "skylamp.desktop", "skylamp");
    const QByteArray systemBefore = AutostartFixture::contents(system);

    XdgAutostartLoginItems list;
    QCOMPARE(ids(list.snapshot()), QStringList {user});
    QVERIFY(list.remove(LoginItem {user}));

    QCOMPARE(AutostartFixture::contents(user),
        "[Desktop Entry]\nHidden=true\nType=Application\nName=skylamp.desktop\nExec=\""
            + QFile::encodeName(program)
            + "\"\nComment=Mine\nActions=x;\n\n[Desktop Action x]\nName=X\nExec=x\n");
    const auto validation = AutostartFixture::validate(user);
    QVERIFY2(validation.passed, qPrintable(validation.output));
    QCOMPARE(AutostartFixture::contents(system), systemBefore);
    QCOMPARE(ids(list.snapshot()), QStringList {});
}

void AutostartEntriesTest::removalOfASystemEntryWritesAHidingUserFile()
{
    AutostartFixture fixture;
    fixture.makeProgram(fixture.programDirectory() + QStringLiteral("/skylamp"));
    const QString system = fixture.writeFile(fixture.systemDirectory(0) + "/vendor.desktop",
        "[Desktop Entry]\nType=Application\nName=Vendor \\s Tool\nName[de]=Werkzeug\nComment=Starts things\n"
        "Icon=vendor\nExec=\"skylamp\" --autostart %U\nX-Vendor=1\n");
    const QByteArray systemBefore = AutostartFixture::contents(system);

    XdgAutostartLoginItems list;
    QCOMPARE(ids(list.snapshot()), QStringList {system});
    QVERIFY(list.remove(LoginItem {system}));

    const QString user = fixture.userDirectory() + QStringLiteral("/vendor.desktop");
    // Type, Name and Exec are copied as written, \s and quotes included, and Hidden=true follows;
    // the translated name, comment, icon and vendor key are dropped. Decoding the values and
    // writing them anew could alter them. The file name is the same as the system file's, since
    // hiding works by name.
    QCOMPARE(AutostartFixture::contents(user),
        "[Desktop Entry]\nType=Application\nName=Vendor \\s Tool\nExec=\"skylamp\" --autostart "
        "%U\nHidden=true\n");
    const auto validation = AutostartFixture::validate(user);
    QVERIFY2(validation.passed, qPrintable(validation.output));
    QCOMPARE(AutostartFixture::contents(system), systemBefore);
    QCOMPARE(ids(list.snapshot()), QStringList {});
}

void AutostartEntriesTest::symbolicLinkIsRemovedNeverItsTarget()
{
    AutostartFixture fixture;
    const QString program = fixture.makeProgram(fixture.programDirectory() + QStringLiteral("/skylamp"));
    const QString target
        = fixture.writeEntryForProgram(fixture.root() + "/elsewhere", "target.desktop", program);
    const QByteArray targetBefore = AutostartFixture::contents(target);
    fixture.makeDirectory(fixture.userDirectory());
    const QString link = fixture.userDirectory() + QStringLiteral("/linked.desktop");
    QVERIFY(QFile::link(target, link));

    XdgAutostartLoginItems list;
    const QList<LoginItem> items = list.snapshot();
    // The id is the path of the link and not of its target; with the target's path, remove() would
    // be aimed at the file elsewhere.
    QCOMPARE(ids(items), QStringList {link});
    QCOMPARE(list.resolve(items.at(0)), std::optional<QString>(program));
    QVERIFY(list.remove(items.at(0)));

    QCOMPARE(AutostartFixture::fileNames(fixture.userDirectory()), QStringList {});
    QCOMPARE(AutostartFixture::contents(target), targetBefore);
}

void AutostartEntriesTest::symbolicLinkInFrontOfASystemFileIsReplacedNotWrittenThrough()
{
    AutostartFixture fixture;
    const QString program = fixture.makeProgram(fixture.programDirectory() + QStringLiteral("/skylamp"));
    const QString target
        = fixture.writeEntryForProgram(fixture.root() + "/elsewhere", "target.desktop", program);
    const QByteArray targetBefore = AutostartFixture::contents(target);
    // Makes deletion of the link insufficient: this file would then decide for the name. A hiding
    // file has to take the link's place.
    fixture.writeEntry(fixture.systemDirectory(0), "linked.desktop", "skylamp");
    fixture.makeDirectory(fixture.userDirectory());
    const QString link = fixture.userDirectory() + QStringLiteral("/linked.desktop");
    QVERIFY(QFile::link(target, link));

    XdgAutostartLoginItems list;
    QVERIFY(list.remove(LoginItem {link}));

    // Opening the path for writing would follow the link and put Hidden=true into the target. The
    // result has to be a regular file at the link's own path, with the target's text plus the new
    // line.
    QVERIFY(!QFileInfo(link).isSymLink());
    QCOMPARE(AutostartFixture::contents(link),
        QByteArray(targetBefore).replace("[Desktop Entry]\n", "[Desktop Entry]\nHidden=true\n"));
    const auto validation = AutostartFixture::validate(link);
    QVERIFY2(validation.passed, qPrintable(validation.output));
    QCOMPARE(AutostartFixture::contents(target), targetBefore);
    QCOMPARE(AutostartFixture::fileNames(fixture.userDirectory()), QStringList {"linked.desktop"});
    QCOMPARE(ids(list.snapshot()), QStringList {});
}

void AutostartEntriesTest::removalFailsWhenTheEntryCannotBeDeleted()
{
    AutostartFixture fixture;
    const QString program = fixture.makeProgram(fixture.programDirectory() + QStringLiteral("/skylamp"));
    const QString path = fixture.writeEntryForProgram(fixture.userDirectory(), "skylamp.desktop", program);
    // Deleting a file takes write permission on its directory, not on the file itself, so the
    // directory is what gets locked.
    if (!fixture.makeUnchangeable(fixture.userDirectory()))
        QSKIP("this file system cannot make a directory unchangeable for this user");

    XdgAutostartLoginItems list;
    QVERIFY(!list.remove(LoginItem {path}));
    QCOMPARE(ids(list.snapshot()), QStringList {path});
}

void AutostartEntriesTest::removalFailsWhenTheHidingFileCannotBeWritten()
{
    AutostartFixture fixture;
    const QString program = fixture.makeProgram(fixture.programDirectory() + QStringLiteral("/skylamp"));
    const QString system
        = fixture.writeEntryForProgram(fixture.systemDirectory(0), "skylamp.desktop", program);
    fixture.writeFile(fixture.userDirectory(), "not a directory");

    XdgAutostartLoginItems list;
    QVERIFY(!list.remove(LoginItem {system}));
    QCOMPARE(ids(list.snapshot()), QStringList {system});
}

void AutostartEntriesTest::removalNeverBringsBackAHiddenSystemEntry()
{
    AutostartFixture fixture;
    const QString program = fixture.makeProgram(fixture.programDirectory() + QStringLiteral("/skylamp"));
    fixture.writeEntryForProgram(fixture.systemDirectory(0), "skylamp.desktop", program);
    XdgAutostartLoginItems list;

    // Remove the system entry, add Skylamp again, and remove that.
    QList<LoginItem> items = list.snapshot();
    QCOMPARE(items.size(), 1);
    QVERIFY(list.remove(items.at(0)));
    QCOMPARE(ids(list.snapshot()), QStringList {});
    // skylampEntryName() is another name than skylamp.desktop, so the new entry lies beside the
    // hiding file instead of replacing it. If insertion reused the hidden name, the hiding would
    // be undone, and the second removal would have to hide the system entry again.
    QVERIFY(list.insertItemURL(QUrl::fromLocalFile(program)));
    items = list.snapshot();
    QCOMPARE(ids(items), QStringList {fixture.userDirectory() + QLatin1Char('/') + skylampEntryName()});
    QVERIFY(list.remove(items.at(0)));

    QCOMPARE(ids(list.snapshot()), QStringList {});
    // The hiding file from the first removal is what is left. The entry added later had no system
    // file behind it and was simply deleted.
    QCOMPARE(AutostartFixture::fileNames(fixture.userDirectory()), QStringList {"skylamp.desktop"});
}

// ---- Hidden, as GLib reads it -------------------------------------------------

namespace {

// UTF-8 bytes of U+FEFF, a mark some editors put at the start of a file. It is invisible on screen
// but makes the first line differ from a group header.
const QByteArray kBOM = "\xef\xbb\xbf";
// UTF-8 bytes of U+00A0, with those of U+3000 below. Unicode counts both as white space and
// QString::trimmed() removes them, whereas GLib trims ASCII white space only. Code that trims the
// Qt way would read a Hidden key where GLib sees a different one.
const QByteArray kNoBreakSpace = "\xc2\xa0";
const QByteArray kIdeographicSpace = "\xe3\x80\x80";

// A desktop entry for program: @HEAD@ stands for the group header line,
// @EXEC@ for the Exec line.
QByteArray entryText(const QByteArray &pattern, const QString &program)
{
    QByteArray text = pattern;
    // Brings Type and Name along with the header. An expected text that has Hidden=true directly
    // below the header cannot use the mark and spells these lines out.
    text.replace("@HEAD@", "[Desktop Entry]\nType=Application\nName=Skylamp\n");
    text.replace("@EXEC@",
        "Exec=" + platform::linux_impl::DesktopEntry::execValueForProgram(program).value().toUtf8() + "\n");
    return text;
}

} // namespace

void AutostartEntriesTest::hiddenReadsAsGLibReadsIt_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QString>("glib"); // "hidden", "shown" or "refused"
    QTest::addColumn<bool>("hidden"); // as Skylamp reads it; where GLib loads the file, the same

    QTest::newRow("Hidden=true") << QByteArray("@HEAD@@EXEC@Hidden=true\n") << "hidden" << true;
    QTest::newRow("Hidden = true, with ASCII spaces")
        << QByteArray("@HEAD@@EXEC@  Hidden \t= \ttrue \t\n") << "hidden" << true;
    QTest::newRow("Hidden=1") << QByteArray("@HEAD@@EXEC@Hidden=1\n") << "hidden" << true;
    QTest::newRow("Hidden=True is no boolean") << QByteArray("@HEAD@@EXEC@Hidden=True\n") << "shown" << false;
    // The no-break space becomes part of the key, so the file holds no Hidden key at all. In the
    // rows with the space after the = or after the value, the key is right but the value is not
    // the word true. Both end as shown.
    QTest::newRow("no-break space before the key") << "@HEAD@@EXEC@" + kNoBreakSpace + "Hidden=true\n"
                                                   << "shown" << false;
    QTest::newRow("no-break space after the key") << "@HEAD@@EXEC@Hidden" + kNoBreakSpace + "=true\n"
                                                  << "shown" << false;
    QTest::newRow("ideographic space after the key") << "@HEAD@@EXEC@Hidden" + kIdeographicSpace + "=true\n"
                                                     << "shown" << false;
    QTest::newRow("no-break space after the =") << "@HEAD@@EXEC@Hidden=" + kNoBreakSpace + "true\n"
                                                << "shown" << false;
    QTest::newRow("no-break space after the value") << "@HEAD@@EXEC@Hidden=true" + kNoBreakSpace + "\n"
                                                    << "shown" << false;
    // White space as GLib's g_ascii_isspace has it: CR and form feed, never a vertical tab.
    QTest::newRow("a CR before the key, as after LF-CR line ends")
        << QByteArray("@HEAD@@EXEC@\rHidden=true\n") << "hidden" << true;
    QTest::newRow("a form feed before the key")
        << QByteArray("@HEAD@@EXEC@\fHidden=true\n") << "hidden" << true;
    QTest::newRow("a CR and a form feed around the =")
        << QByteArray("@HEAD@@EXEC@Hidden\r\f=\f\rtrue\n") << "hidden" << true;
    QTest::newRow("a form feed after the value")
        << QByteArray("@HEAD@@EXEC@Hidden=true\f\n") << "hidden" << true;
    QTest::newRow("a vertical tab after the value")
        << QByteArray("@HEAD@@EXEC@Hidden=true\v\n") << "shown" << false;
    QTest::newRow("a vertical tab before the key")
        << QByteArray("@HEAD@@EXEC@\vHidden=true\n") << "shown" << false;
    QTest::newRow("a vertical tab after the key")
        << QByteArray("@HEAD@@EXEC@Hidden\v=true\n") << "shown" << false;
    QTest::newRow("a vertical tab after the =")
        << QByteArray("@HEAD@@EXEC@Hidden=\vtrue\n") << "shown" << false;
    QTest::newRow("a CR at the end of a file without a last LF")
        << QByteArray("@HEAD@@EXEC@Hidden=true\r") << "hidden" << true;
    QTest::newRow("two CRs before the LF") << QByteArray("@HEAD@@EXEC@Hidden=true\r\r\n") << "hidden" << true;
    // Split at LF, the line after Hidden=true is a CR followed by Hidden=false. The leading CR is
    // skipped as white space, so the line counts, and as the later one it overrides Hidden=true.
    QTest::newRow("LF-CR line ends, Hidden=false last")
        << QByteArray("@HEAD@@EXEC@Hidden=true\n\rHidden=false\n\r") << "shown" << false;
    QTest::newRow("the later of two lines counts")
        << QByteArray("@HEAD@@EXEC@Hidden=true\nHidden=false\n") << "shown" << false;
    // Groups of one name are merged in file order, across the [Other] group between them: false is
    // read first, then true, which wins.
    QTest::newRow("a second [Desktop Entry] group adds to the first")
        << QByteArray("@HEAD@@EXEC@Hidden=false\n[Other]\nX=1\n[Desktop Entry]\nHidden=true\n") << "hidden"
        << true;
    QTest::newRow("Hidden in another group")
        << QByteArray("@HEAD@@EXEC@[Other]\nHidden=true\n") << "shown" << false;
    // GLib refuses these files, so GNOME never starts them; other desktops may.
    QTest::newRow("byte-order mark") << kBOM + "@HEAD@@EXEC@Hidden=true\n"
                                     << "refused" << true;
    // Skylamp is more lenient than GLib about this header and still reads the group, so the entry
    // is listed; with the byte-order mark above, the same leniency lets it see Hidden=true.
    QTest::newRow("no-break space after the header")
        << "[Desktop Entry]" + kNoBreakSpace + "\nType=Application\n@EXEC@"
        << "refused" << false;
}

void AutostartEntriesTest::hiddenReadsAsGLibReadsIt()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QString, glib);
    QFETCH(bool, hidden);

    AutostartFixture fixture;
    const QString program = fixture.makeProgram(fixture.programDirectory() + QStringLiteral("/skylamp"));
    const QString path
        = fixture.writeFile(fixture.userDirectory() + "/skylamp.desktop", entryText(pattern, program));

    QCOMPARE(AutostartFixture::glibReading(path), glib);
    const auto entry = platform::linux_impl::DesktopEntry::fromFile(path);
    QVERIFY(entry);
    QCOMPARE(entry->booleanValue(QStringLiteral("Hidden"), false), hidden);
    XdgAutostartLoginItems list;
    QCOMPARE(ids(list.snapshot()), hidden ? QStringList {} : QStringList {path});
}

void AutostartEntriesTest::removalHidesForSkylampAndGLib_data()
{
    QTest::addColumn<QByteArray>("pattern"); // the user's file, in front of a system file of its name
    QTest::addColumn<QByteArray>("expected"); // the user's file after the removal

    // The mark goes as well. With it in place GLib would refuse the file and not get as far as
    // Hidden=true.
    QTest::newRow("byte-order mark")
        << kBOM + "@HEAD@@EXEC@"
        << QByteArray("[Desktop Entry]\nHidden=true\nType=Application\nName=Skylamp\n@EXEC@");
    QTest::newRow("no-break space after the header") << "[Desktop Entry]" + kNoBreakSpace
            + "\nName=Skylamp\n@EXEC@" << QByteArray("[Desktop Entry]\nHidden=true\nName=Skylamp\n@EXEC@");
    QTest::newRow("ideographic space after the header") << "[Desktop Entry]" + kIdeographicSpace
            + "\nName=Skylamp\n@EXEC@" << QByteArray("[Desktop Entry]\nHidden=true\nName=Skylamp\n@EXEC@");
    QTest::newRow("no-break space before the header")
        << kNoBreakSpace + "[Desktop Entry]\nName=Skylamp\n@EXEC@"
        << QByteArray("[Desktop Entry]\nHidden=true\nName=Skylamp\n@EXEC@");
    // GLib reads this line as some other key, so it is no Hidden line: it stays as it was and a
    // real Hidden=true is added below the header.
    QTest::newRow("no-break space before the Hidden key")
        << "@HEAD@@EXEC@" + kNoBreakSpace + "Hidden=false\n"
        << "[Desktop Entry]\nHidden=true\nType=Application\nName=Skylamp\n@EXEC@" + kNoBreakSpace
            + "Hidden=false\n";
    QTest::newRow("no-break space after the Hidden key")
        << "@HEAD@@EXEC@Hidden" + kNoBreakSpace + "=false\n"
        << "[Desktop Entry]\nHidden=true\nType=Application\nName=Skylamp\n@EXEC@Hidden" + kNoBreakSpace
            + "=false\n";
    QTest::newRow("ideographic space after the Hidden key")
        << "@HEAD@@EXEC@Hidden" + kIdeographicSpace + "=false\n"
        << "[Desktop Entry]\nHidden=true\nType=Application\nName=Skylamp\n@EXEC@Hidden" + kIdeographicSpace
            + "=false\n";
    // Now the key is Hidden and only the value is odd, so the old line is removed. Left in place
    // it would come after the new line and, as the later one, decide.
    QTest::newRow("no-break space after the = of Hidden") << "@HEAD@@EXEC@Hidden=" + kNoBreakSpace
            + "false\n" << QByteArray("[Desktop Entry]\nHidden=true\nType=Application\nName=Skylamp\n@EXEC@");
    // Only the last line, with ASCII spaces, is a Hidden line and goes. The one with the no-break
    // space in its key stays, while mark and header are put right as in the rows above.
    QTest::newRow("all of them at once")
        << kBOM + "[Desktop Entry]" + kNoBreakSpace + "\nName=Skylamp\n@EXEC@Hidden" + kNoBreakSpace
            + "=false\n Hidden = false\n"
        << "[Desktop Entry]\nHidden=true\nName=Skylamp\n@EXEC@Hidden" + kNoBreakSpace + "=false\n";
    // The new line takes the CRLF of the lines around it, so the file does not end up with mixed
    // line ends.
    QTest::newRow("CRLF lines") << QByteArray("[Desktop Entry]\r\nName=Skylamp\r\nHidden=false\r\n")
                                << QByteArray("[Desktop Entry]\r\nHidden=true\r\nName=Skylamp\r\n");
    // A Hidden line that GLib reads and a reader that skips only spaces and tabs would not.
    QTest::newRow("a CR before Hidden= on the last line")
        << QByteArray("[Desktop Entry]\nName=Skylamp\n@EXEC@\rHidden=")
        << QByteArray("[Desktop Entry]\nHidden=true\nName=Skylamp\n@EXEC@");
    // Lines are cut at LF, so the old Hidden line includes the CR in front of it, and the CR after
    // it belongs to the next, empty line. That last CR is therefore what remains at the end, and
    // the new line gets a plain LF.
    QTest::newRow("LF-CR line ends") << QByteArray(
        "[Desktop Entry]\n\rName=Skylamp\n\r@EXEC@\rHidden=false\n\r")
                                     << QByteArray(
                                            "[Desktop Entry]\nHidden=true\n\rName=Skylamp\n\r@EXEC@\r");
    QTest::newRow("a form feed before Hidden")
        << QByteArray("@HEAD@@EXEC@\fHidden=false\n")
        << QByteArray("[Desktop Entry]\nHidden=true\nType=Application\nName=Skylamp\n@EXEC@");
    // GLib keeps a vertical tab in the key: that line is no Hidden line for either.
    QTest::newRow("a vertical tab before Hidden")
        << QByteArray("@HEAD@@EXEC@\vHidden=false\n")
        << QByteArray("[Desktop Entry]\nHidden=true\nType=Application\nName=Skylamp\n@EXEC@\vHidden=false\n");
    // A line end has to be put in before Hidden=true, or it would join the header. None is added
    // after it, just as the file had none at its end.
    QTest::newRow("the header alone, without a line end")
        << QByteArray("[Desktop Entry]") << QByteArray("[Desktop Entry]\nHidden=true");
}

void AutostartEntriesTest::removalHidesForSkylampAndGLib()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, expected);

    AutostartFixture fixture;
    const QString program = fixture.makeProgram(fixture.programDirectory() + QStringLiteral("/skylamp"));
    const QString user
        = fixture.writeFile(fixture.userDirectory() + "/skylamp.desktop", entryText(pattern, program));
    fixture.writeEntry(fixture.systemDirectory(0), "skylamp.desktop", "skylamp");

    XdgAutostartLoginItems list;
    QCOMPARE(ids(list.snapshot()), QStringList {user});
    QVERIFY(list.remove(LoginItem {user}));

    QCOMPARE(AutostartFixture::contents(user), entryText(expected, program));
    QCOMPARE(ids(list.snapshot()), QStringList {});
    QCOMPARE(AutostartFixture::glibReading(user), QStringLiteral("hidden"));
}

void AutostartEntriesTest::execReadsAsGLibRunsIt_data()
{
    QTest::addColumn<QByteArray>("exec"); // the Exec line as written in the file
    QTest::addColumn<QString>("program"); // what GLib runs and Skylamp resolves; empty: nothing

    // Escapes outside the five that desktop entries define: GLib keeps them
    // for its Exec parser, and GNOME runs the entry.
    QTest::newRow("a space after one backslash")
        << QByteArray("Exec=@ROOT@/My\\ Apps/program\n") << "@ROOT@/My Apps/program";
    // In the file this is one backslash and a quote inside double quotes. It is no string escape,
    // so the pair reaches the Exec parser, which makes it a plain quote and does not end the
    // quoted text there.
    QTest::newRow("a quote after one backslash, in quotes")
        << QByteArray("Exec=\"@ROOT@/a\\\"b/program\"\n") << "@ROOT@/a\"b/program";
    QTest::newRow("a dollar after one backslash, in quotes")
        << QByteArray("Exec=\"@ROOT@/a\\$b/program\" %U\n") << "@ROOT@/a$b/program";
    QTest::newRow("a dollar after one backslash")
        << QByteArray("Exec=@ROOT@/a\\$b/program\n") << "@ROOT@/a$b/program";
    // Inside double quotes a backslash escapes only a few characters, and a space is not one of
    // them. The backslash stays, and a directory of that name does not exist.
    QTest::newRow("a space after one backslash, in quotes")
        << QByteArray("Exec=\"@ROOT@/My\\ Apps/program\"\n") << QString();
    QTest::newRow("a backslash at the end is dropped")
        << QByteArray("Exec=@BIN@/program\\\n") << "@BIN@/program";
    // The five escapes that desktop entries define.
    QTest::newRow("a quote after two backslashes, in quotes")
        << QByteArray("Exec=\"@ROOT@/a\\\\\"b/program\"\n") << "@ROOT@/a\"b/program";
    // Eight backslashes in the literal are four in the file. The string rules make them two, the
    // quoted Exec rules one, so the directory is a\b.
    QTest::newRow("a backslash written as four, in quotes")
        << QByteArray("Exec=\"@ROOT@/a\\\\\\\\b/program\"\n") << "@ROOT@/a\\b/program";
    // Two in the file become one, which outside quotes escapes the b and vanishes. The path is
    // then @ROOT@/ab/program, which the test does not create.
    QTest::newRow("a backslash written as two") << QByteArray("Exec=@ROOT@/a\\\\b/program\n") << QString();
    // The rest of GLib's parser.
    QTest::newRow("a comment after the program") << QByteArray("Exec=@BIN@/program #%U\n") << "@BIN@/program";
    QTest::newRow("a comment for the whole line") << QByteArray("Exec=#@BIN@/program\n") << QString();
    QTest::newRow("a # at the end, which GLib takes for an open quote")
        << QByteArray("Exec=@BIN@/program #\n") << QString();
    // The file holds pro\\\n#x\ngram as text. After the string rules that is pro, a backslash, a
    // line feed, #x, a line feed and gram. Backslash and line feed join the lines and leave
    // nothing, the comment runs to the second line feed, and gram continues the word: program.
    QTest::newRow("a comment after joined lines, and the word goes on after it")
        << QByteArray("Exec=@BIN@/pro\\\\\\n#x\\ngram\n") << "@BIN@/program";
    QTest::newRow("a # after a tab is text") << QByteArray("Exec=@BIN@/program\t#\n") << "@BIN@/program";
    QTest::newRow("a # inside a word") << QByteArray("Exec=@ROOT@/a#b/program\n") << "@ROOT@/a#b/program";
    QTest::newRow("a backslash before a line feed joins")
        << QByteArray("Exec=@BIN@/pro\\\\\\ngram\n") << "@BIN@/program";
    // Without an LF the CR is not part of a line end and stays in the word, so the program looked
    // for is named program plus CR. In the next row it belongs to CR-LF and is dropped.
    QTest::newRow("a CR at the end of a file without a last LF")
        << QByteArray("Exec=@BIN@/program\r") << QString();
    QTest::newRow("a CR before the LF") << QByteArray("Exec=@BIN@/program\r\n") << "@BIN@/program";
}

void AutostartEntriesTest::execReadsAsGLibRunsIt()
{
    QFETCH(QByteArray, exec);
    QFETCH(QString, program);

    AutostartFixture fixture;
    fixture.makeProgram(fixture.programDirectory() + QStringLiteral("/program"));
    // The names the rows are meant to decode to. Names from a wrong decoding, such as ab for a\b,
    // are not created, so a parser that slips finds no program and fails the row.
    for (const char *directory : {"My Apps", "a\"b", "a$b", "a\\b", "a#b"})
        fixture.makeProgram(
            fixture.root() + QLatin1Char('/') + QString::fromUtf8(directory) + QStringLiteral("/program"));
    const QString path = fixture.writeFile(fixture.userDirectory() + QStringLiteral("/entry.desktop"),
        expand("[Desktop Entry]\nType=Application\nName=Entry\n" + exec, fixture));
    program.replace(QLatin1String("@BIN@"), fixture.programDirectory());
    program.replace(QLatin1String("@ROOT@"), fixture.root());

    QCOMPARE(AutostartFixture::glibProgram(path), program.isEmpty() ? QStringLiteral("refused") : program);
    XdgAutostartLoginItems list;
    QCOMPARE(
        list.resolve(LoginItem {path}), program.isEmpty() ? std::nullopt : std::optional<QString>(program));
}

// ---- Environment -------------------------------------------------------------

void AutostartEntriesTest::environmentIsReadAtEachCall()
{
    AutostartFixture fixture;
    const QString program = fixture.makeProgram(fixture.programDirectory() + QStringLiteral("/skylamp"));
    const QString first = fixture.writeEntryForProgram(fixture.userDirectory(), "first.desktop", program);
    const QString otherHome = fixture.root() + QStringLiteral("/other-config");
    const QString second = fixture.writeEntryForProgram(otherHome + "/autostart", "second.desktop", program);

    XdgAutostartLoginItems list;
    QCOMPARE(ids(list.snapshot()), QStringList {first});
    // The list object already exists and has answered once. A directory remembered from
    // construction or from the first call would give the first entry again.
    fixture.setEnvironment("XDG_CONFIG_HOME", otherHome);
    QCOMPARE(ids(list.snapshot()), QStringList {second});
    QVERIFY(list.insertItemURL(QUrl::fromLocalFile(program)));
    QVERIFY(QFileInfo::exists(otherHome + "/autostart/" + skylampEntryName()));

    // The program is found on PATH as PATH is at the moment of resolution.
    const QString onPath = fixture.writeEntry(otherHome + "/autostart", "second.desktop", "skylamp");
    QCOMPARE(list.resolve(LoginItem {onPath}), std::optional<QString>(program));
    fixture.setEnvironment("PATH", QStringLiteral("/nonexistent"));
    QCOMPARE(list.resolve(LoginItem {onPath}), std::nullopt);
}

void AutostartEntriesTest::environmentDefaults_data()
{
    QTest::addColumn<QStringList>("variables"); // NAME=value, or NAME alone to unset it
    QTest::addColumn<QString>("userDirectory");
    QTest::addColumn<QStringList>("systemDirectories");
    QTest::addColumn<QStringList>("currentDesktops");
    QTest::addColumn<QStringList>("searchPath");

    const QStringList fixtureSystem {"@ROOT@/xdg1/autostart", "@ROOT@/xdg2/autostart"};
    const QStringList fixturePath {"@ROOT@/bin", "/usr/bin"};
    QTest::newRow("all set") << QStringList {"XDG_CURRENT_DESKTOP=ubuntu:GNOME"} << "@ROOT@/config/autostart"
                             << fixtureSystem << QStringList {"ubuntu", "GNOME"} << fixturePath;
    // Unset, empty and relative values are treated alike in this row and the next two: the result
    // falls back to .config below the home directory.
    QTest::newRow("XDG_CONFIG_HOME unset")
        << QStringList {"XDG_CONFIG_HOME"} << "@ROOT@/home/.config/autostart" << fixtureSystem
        << QStringList {} << fixturePath;
    QTest::newRow("XDG_CONFIG_HOME empty")
        << QStringList {"XDG_CONFIG_HOME="} << "@ROOT@/home/.config/autostart" << fixtureSystem
        << QStringList {} << fixturePath;
    QTest::newRow("relative XDG_CONFIG_HOME is ignored")
        << QStringList {"XDG_CONFIG_HOME=config"} << "@ROOT@/home/.config/autostart" << fixtureSystem
        << QStringList {} << fixturePath;
    QTest::newRow("XDG_CONFIG_DIRS unset")
        << QStringList {"XDG_CONFIG_DIRS"} << "@ROOT@/config/autostart" << QStringList {"/etc/xdg/autostart"}
        << QStringList {} << fixturePath;
    // Cut at the colons this gives relative, an empty item, @ROOT@/xdg2/ and @ROOT@/xdg2. The
    // first two are no absolute paths, and the last two are one directory once the trailing slash
    // is gone, so a single entry is left.
    QTest::newRow("relative and empty XDG_CONFIG_DIRS entries are ignored")
        << QStringList {"XDG_CONFIG_DIRS=relative::@ROOT@/xdg2/:@ROOT@/xdg2"} << "@ROOT@/config/autostart"
        << QStringList {"@ROOT@/xdg2/autostart"} << QStringList {} << fixturePath;
    QTest::newRow("only relative XDG_CONFIG_DIRS entries")
        << QStringList {"XDG_CONFIG_DIRS=a:b"} << "@ROOT@/config/autostart"
        << QStringList {"/etc/xdg/autostart"} << QStringList {} << fixturePath;
    // The user directory must not appear a second time as a system directory: the user's own file
    // would then seem to stand behind itself, and a removal would hide it instead of deleting it.
    QTest::newRow("XDG_CONFIG_DIRS naming the user's directory")
        << QStringList {"XDG_CONFIG_DIRS=@ROOT@/config:@ROOT@/xdg1"} << "@ROOT@/config/autostart"
        << QStringList {"@ROOT@/xdg1/autostart"} << QStringList {} << fixturePath;
    // Only /usr/bin is absolute; the dot, the two empty items and bin are dropped. A shell would
    // take these from the working directory, and the result would depend on where the program was
    // started.
    QTest::newRow("relative and empty PATH entries are ignored")
        << QStringList {"PATH=.::bin:/usr/bin:"} << "@ROOT@/config/autostart" << fixtureSystem
        << QStringList {} << QStringList {"/usr/bin"};
}

void AutostartEntriesTest::environmentDefaults()
{
    QFETCH(QStringList, variables);
    QFETCH(QString, userDirectory);
    QFETCH(QStringList, systemDirectories);
    QFETCH(QStringList, currentDesktops);
    QFETCH(QStringList, searchPath);

    AutostartFixture fixture;
    fixture.setEnvironment("PATH", fixture.programDirectory() + QStringLiteral(":/usr/bin"));
    auto expandRoot
        = [&fixture](QString text) { return text.replace(QLatin1String("@ROOT@"), fixture.root()); };
    for (const QString &variable : std::as_const(variables)) {
        // A name without = gives -1; left(-1) returns the whole text and the variable is unset.
        // XDG_CONFIG_HOME= gives 15, and mid(16) is an empty string, so the variable is set but
        // empty, which is a case of its own.
        const qsizetype equals = variable.indexOf(QLatin1Char('='));
        const QByteArray name = variable.left(equals).toLatin1();
        fixture.setEnvironment(name.constData(),
            equals < 0 ? std::nullopt : std::optional<QString>(expandRoot(variable.mid(equals + 1))));
    }
    for (QString &directory : systemDirectories)
        directory = expandRoot(directory);
    for (QString &directory : searchPath)
        directory = expandRoot(directory);

    const AutostartEnvironment environment = AutostartEnvironment::fromProcessEnvironment();
    QCOMPARE(environment.userDirectory, expandRoot(userDirectory));
    QCOMPARE(environment.systemDirectories, systemDirectories);
    QCOMPARE(environment.currentDesktops, currentDesktops);
    QCOMPARE(environment.searchPath, searchPath);
}

QTEST_GUILESS_MAIN(AutostartEntriesTest)
#include "tst_autostart_entries.moc"
