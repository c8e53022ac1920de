// SPDX-License-Identifier: MIT
// MPLoginItems over the real autostart list: which entries belong to the
// application, and what adding and removing do to the list.
#include "MPLoginItems/MPLoginItems.h"
#include "platform/linux/autostart/XdgAutostartLoginItems.h"
#include "support/AutostartFixture.h"
#include "support/Fakes.h"

#include <QFileInfo>
#include <QTest>

using platform::linux_impl::XdgAutostartLoginItems;

namespace {

// An entry target below the fixture's root: a trailing "/" makes a directory,
// a leading "?" names a file that is never made, so the entry cannot resolve,
// and a leading "!" writes the entry as an application entry over 64 KiB,
// which cannot be read.
struct Target {
    // Keeps the trailing "/" of a directory target but not a leading mark, so it can be joined to
    // the fixture's root as it stands.
    QString relativePath;
    bool directory = false;
    bool made = true;
    bool oversized = false;

    // The spec comes by value because the mark is cut off in place. At most one mark is read:
    // "!Apps/Skylamp.app" gives oversized, made and the path "Apps/Skylamp.app".
    explicit Target(QString spec)
    {
        if (spec.startsWith(QLatin1Char('?'))) {
            made = false;
            spec.remove(0, 1);
        } else if (spec.startsWith(QLatin1Char('!'))) {
            oversized = true;
            spec.remove(0, 1);
        }
        directory = spec.endsWith(QLatin1Char('/'));
        relativePath = spec;
    }
};

} // namespace

// Qt Test runs the private slots in order of declaration, matchingRule once for each row of
// matchingRule_data. The tests with real entry files use XdgAutostartLoginItems; the last two use
// a fake list, which can hold an entry with no path at all.
class LoginItemsTest final : public QObject {
    Q_OBJECT
private slots:
    void matchingRule_data();
    void matchingRule();
    void loginItemsListsResolvedURLsInListOrder();
    void anEntryWithoutAFileSystemPathNeverMatches();
    void applicationURLWithoutAFileSystemPathMatchesNothing();
};

void LoginItemsTest::matchingRule_data()
{
    QTest::addColumn<QStringList>("targets"); // one entry each, named entry-N.desktop in list order
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<bool>("exists");
    // These are the names before the later addition, which matchingRule appends itself.
    QTest::addColumn<QStringList>("remaining"); // entry names left after removeLoginItemWithURL

    QTest::newRow("an empty list") << QStringList {} << "Apps/Skylamp.app" << false << QStringList {};
    QTest::newRow("an equal path") << QStringList {"Apps/Skylamp.app"} << "Apps/Skylamp.app" << true
                                   << QStringList {};
    QTest::newRow("a path inside the bundle")
        << QStringList {"Apps/Skylamp.app/Contents/skylamp", "Other/tool", "Apps/Skylamp.app/"}
        << "Apps/Skylamp.app" << true << QStringList {"entry-2.desktop"};
    // The comparison is by characters, not by path components: "Apps/Skylamp.app-beta" begins with
    // "Apps/Skylamp.app", so it counts as the application's and is removed.
    QTest::newRow("a sibling whose name continues the bundle's name")
        << QStringList {"Apps/Skylamp.app-beta"} << "Apps/Skylamp.app" << true << QStringList {};
    QTest::newRow("a sibling without the whole bundle name")
        << QStringList {"Apps/Skylamp.ap"} << "Apps/Skylamp.app" << false << QStringList {"entry-1.desktop"};
    QTest::newRow("a containing folder")
        << QStringList {"Apps/"} << "Apps/Skylamp.app" << false << QStringList {"entry-1.desktop"};
    // The bundle's path has to stand at the start of the entry's path; here the entry only ends
    // with the same folders.
    QTest::newRow("a copy elsewhere") << QStringList {"Copies/Apps/Skylamp.app"} << "Apps/Skylamp.app"
                                      << false << QStringList {"entry-1.desktop"};
    QTest::newRow("a difference in case")
        << QStringList {"apps/skylamp.app"} << "Apps/Skylamp.app" << false << QStringList {"entry-1.desktop"};
    QTest::newRow("a trailing slash on the bundle URL")
        << QStringList {"Apps/Skylamp.app/"} << "Apps/Skylamp.app/" << true << QStringList {};
    QTest::newRow("several matches") << QStringList {"Apps/Skylamp.app", "Other/tool", "Apps/Skylamp.app",
        "Apps/Skylamp.app-beta"} << "Apps/Skylamp.app"
                                     << true << QStringList {"entry-2.desktop"};
    // The text of this path begins with the bundle's, as the -beta sibling's does, so only the
    // program's absence keeps the entry from matching.
    QTest::newRow("an entry whose program does not exist")
        << QStringList {"?Apps/Skylamp.app-gone"} << "Apps/Skylamp.app" << false
        << QStringList {"entry-1.desktop"};
    QTest::newRow("an entry of the application that cannot be read") << QStringList {
        "!Apps/Skylamp.app"} << "Apps/Skylamp.app" << false << QStringList {"entry-1.desktop"};
}

// Builds the row's list on disk, then checks in turn the lookup, the removal, the files left, and
// an addition to what is left.
void LoginItemsTest::matchingRule()
{
    QFETCH(QStringList, targets);
    QFETCH(QString, bundle);
    QFETCH(bool, exists);
    QFETCH(QStringList, remaining);

    AutostartFixture fixture;
    for (qsizetype i = 0; i < targets.size(); ++i) {
        const Target target(targets.at(i));
        const QString path = fixture.root() + QLatin1Char('/') + target.relativePath;
        // A target may occur twice in a row of data, as in "several matches"; the program is then
        // made once and two entries point to it.
        if (target.made && target.directory)
            fixture.makeDirectory(path);
        else if (target.made && !QFileInfo::exists(path))
            fixture.makeProgram(path);
        // The padding is one comment line of 2 + 65536 + 1 bytes, so the entry passes 64 KiB while
        // its keys stay valid.
        const QByteArray padding = target.oversized ? "# " + QByteArray(64 * 1024, 'x') + "\n" : QByteArray();
        fixture.writeEntryForProgram(
            fixture.userDirectory(), QStringLiteral("entry-%1.desktop").arg(i + 1), path, padding);
    }
    const QUrl url = QUrl::fromLocalFile(fixture.root() + QLatin1Char('/') + bundle);
    // Some rows make nothing at the bundle's path, yet the final lookup needs a program there,
    // since an entry without one does not match. This runs after the targets, so a bundle already
    // made as a directory is kept.
    if (!QFileInfo::exists(url.toLocalFile()))
        fixture.makeProgram(url.toLocalFile());
    XdgAutostartLoginItems list;

    QCOMPARE(MPLoginItems::loginItemExists(list, url), exists);
    MPLoginItems::removeLoginItemWithURL(list, url);
    QCOMPARE(AutostartFixture::fileNames(fixture.userDirectory()), remaining);
    // Holds also for rows in which entries stay behind, because what removal leaves is just what
    // the lookup does not match.
    QVERIFY(!MPLoginItems::loginItemExists(list, url));

    // A later addition adds a further entry, whatever stayed behind.
    MPLoginItems::addLoginItemWithURL(list, url);
    remaining.append(skylampEntryName());
    // The new name can fall anywhere among the entry-N names, so the expected list is sorted again
    // before it is compared.
    remaining.sort();
    QCOMPARE(AutostartFixture::fileNames(fixture.userDirectory()), remaining);
    const auto validation
        = AutostartFixture::validate(fixture.userDirectory() + QLatin1Char('/') + skylampEntryName());
    QVERIFY2(validation.passed, qPrintable(validation.output));
    QVERIFY(MPLoginItems::loginItemExists(list, url));
}

// Four entries in three directories give two URLs: a.desktop comes before b.desktop by file name,
// although it was written later and elsewhere. The argument "--now" is dropped from the URL, and
// the unresolvable c.desktop and the hidden d.desktop are left out.
void LoginItemsTest::loginItemsListsResolvedURLsInListOrder()
{
    AutostartFixture fixture;
    const QString first = fixture.makeProgram(fixture.programDirectory() + QStringLiteral("/first"));
    const QString second = fixture.makeProgram(fixture.root() + QStringLiteral("/opt/second"));
    fixture.writeEntryForProgram(fixture.userDirectory(), QStringLiteral("b.desktop"), second);
    fixture.writeEntry(
        fixture.systemDirectory(0), QStringLiteral("a.desktop"), QStringLiteral("first --now"));
    fixture.writeEntry(fixture.userDirectory(), QStringLiteral("c.desktop"), QStringLiteral("missing"));
    fixture.writeEntry(
        fixture.systemDirectory(1), QStringLiteral("d.desktop"), QStringLiteral("first"), "Hidden=true\n");
    XdgAutostartLoginItems list;

    QCOMPARE(MPLoginItems::loginItems(list),
        (QList<QUrl> {QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}));
}

void LoginItemsTest::anEntryWithoutAFileSystemPathNeverMatches()
{
    FakeSessionLoginItems list;
    list.entries = {{QStringLiteral("no path"), QString()}};
    // Each absolute path begins with "/", so this is the widest application URL there is, and even
    // it must not take in an entry with an empty path.
    const QUrl root = QUrl::fromLocalFile(QStringLiteral("/"));

    QVERIFY(!MPLoginItems::loginItemExists(list, root));
    MPLoginItems::removeLoginItemWithURL(list, root);
    QCOMPARE(list.entries.size(), 1);
}

void LoginItemsTest::applicationURLWithoutAFileSystemPathMatchesNothing()
{
    // Every path begins with an empty one: a URL without a path must not stand for every entry.
    FakeSessionLoginItems list;
    list.entries = {{QStringLiteral("one"), QStringLiteral("/usr/bin/skylamp")}};
    // QUrl::toLocalFile gives an empty string for a URL whose scheme is not file.
    const QUrl url(QStringLiteral("https://example.invalid"));

    QVERIFY(!MPLoginItems::loginItemExists(list, url));
    MPLoginItems::removeLoginItemWithURL(list, url);
    QCOMPARE(list.entries.size(), 1);
}

// These tests need no window system, so a QCoreApplication is enough. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(LoginItemsTest)
#include "tst_login_items.moc"
