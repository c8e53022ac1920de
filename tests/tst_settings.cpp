// SPDX-License-Identifier: MIT
// The settings store: registered defaults against stored values, the property-list reader,
// and files that are corrupt or cannot be written.
#include "SLConstants.h"
#include "platform/MenuItem.h"
#include "platform/PropertyList.h"
#include "platform/SettingsFile.h"
#include "platform/UserDefaults.h"
#include "platform/linux/autostart/XdgAutostartLoginItems.h"
#include "support/AutostartFixture.h"
#include "support/DelegateFixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using platform::UserDefaults;

// QTest keeps row values in QVariant, which needs these declarations to carry the optional types
// through addColumn() and QFETCH.
Q_DECLARE_METATYPE(std::optional<QVariantMap>)
Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

const QString refreshInterval = QString::fromLatin1(SLSettingsKey::refreshInterval);
const QString downRefreshInterval = QString::fromLatin1(SLSettingsKey::downRefreshInterval);
const QString openAtLogin = QString::fromLatin1(SLSettingsKey::openAtLogin);

// Wraps a row's body in a complete document. Rows about the wrapper itself, such as the one
// without a plist root, pass their bytes directly.
QByteArray plist(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">"
        + body + "</plist>\n";
}

// The directory must exist already, since QFile does not create it; tests that write to the
// settings path call mkpath() first. A QVERIFY that fails here marks the test as failed but
// returns from this helper alone, so the caller runs on.
void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

// Holds a zero byte in the middle, so its length has to come from sizeof and not from a search for
// the terminator. Two valid keys follow the noise.
const char binaryNoise[]
    = "\x01\x02\xff\xfe garbage \x00\x7f\n[General]\nopenAtLogin=true\nrefreshInterval=60\n";

QByteArray bom()
{
    return QByteArrayLiteral("\xef\xbb\xbf");
}

// A missing file gives a text of its own, so that it cannot pass for an empty one: the "empty
// file" row expects empty bytes after the launch and must fail if the file has gone.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

// The whole number a row expects, or none.
QVariant none()
{
    // An invalid QVariant stands for "not a number"; intervalReading() tells the two cases apart
    // with isValid().
    return QVariant();
}

} // namespace

// The class holds no state: the tests that write files each make a temporary directory or fixture
// of their own. Qt Test runs a slot once for each row that the slot of the same name ending in
// _data adds.
class SettingsTest final : public QObject {
    Q_OBJECT
private slots:
    void bundledPreferencesHoldTheDefaults();
    void propertyListReader_data();
    void propertyListReader();
    void missingFileReadsNothing();
    void registeredValuesAnswerOnlyForUnstoredKeys();
    void registeredValuesAreNeverWritten();
    void launchRegistersWhatTheResourceHolds_data();
    void launchRegistersWhatTheResourceHolds();
    void intervalReading_data();
    void intervalReading();
    void settingsFileKeepsWhatSkylampDoesNotChange_data();
    void settingsFileKeepsWhatSkylampDoesNotChange();
    void launchWithoutChangeCreatesNoFile();
    void fileChangedMeanwhileKeepsTheChange();
    void settingsFileWrites_data();
    void settingsFileWrites();
    void fileReadsAsQSettingsReadsIt_data();
    void fileReadsAsQSettingsReadsIt();
    void configHomeIsSharedWithAutostart_data();
    void configHomeIsSharedWithAutostart();
    void flagReading_data();
    void flagReading();
    void corruptFileKeepsEveryValidKey_data();
    void corruptFileKeepsEveryValidKey();
    void unwritableFileLeavesTheStoreWorking();
    void failedWriteLeavesTheFileAsItWas();
};

void SettingsTest::bundledPreferencesHoldTheDefaults()
{
    const auto defaults = platform::dictionaryWithContentsOfFile(QStringLiteral(":/Preferences.plist"));
    QVERIFY(defaults.has_value());
    // The count makes a key added to the resource fail here until this test knows about it.
    QCOMPARE(defaults->size(), 3);
    QCOMPARE(defaults->value(refreshInterval), QVariant(qlonglong(120)));
    QCOMPARE(defaults->value(downRefreshInterval), QVariant(qlonglong(30)));
    QCOMPARE(defaults->value(openAtLogin), QVariant(false));
}

// An expected value of none means that the reader refuses the whole input. That differs from an
// empty map, which is the proper result for an empty dict. No row expects part of a dictionary to
// survive an error.
void SettingsTest::propertyListReader_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<std::optional<QVariantMap>>("expected");

    // Covers a negative integer, a real, an escaped character that must come back as a plain
    // ampersand, and both booleans, which are elements without content.
    QTest::newRow("every scalar kind")
        << plist("<dict><key>i</key><integer>-7</integer><key>r</key><real>2.5</real>"
                 "<key>s</key><string>a &amp; b</string><key>t</key><true/><key>f</key><false/></dict>")
        << std::optional<QVariantMap>(QVariantMap {
               {"i", qlonglong(-7)}, {"r", 2.5}, {"s", QStringLiteral("a & b")}, {"t", true}, {"f", false}});
    QTest::newRow("nested dict") << plist(
        "<dict><key>outer</key><dict><key>inner</key><integer>1</integer></dict></dict>")
                                 << std::optional<QVariantMap>(
                                        QVariantMap {{"outer", QVariantMap {{"inner", qlonglong(1)}}}});
    QTest::newRow("empty dict") << plist("<dict/>") << std::optional<QVariantMap>(QVariantMap {});
    QTest::newRow("later key wins") << plist(
        "<dict><key>k</key><integer>1</integer><key>k</key><integer>2</integer></dict>")
                                    << std::optional<QVariantMap>(QVariantMap {{"k", qlonglong(2)}});
    // The wrapper closes plist while dict is still open, so the XML itself is broken. The pair
    // read before that point is not returned either.
    QTest::newRow("unclosed element")
        << plist("<dict><key>k</key><integer>1</integer>") << std::optional<QVariantMap>();
    QTest::newRow("not XML") << QByteArray("refreshInterval=120\n") << std::optional<QVariantMap>();
    QTest::newRow("empty input") << QByteArray() << std::optional<QVariantMap>();
    QTest::newRow("root is not plist")
        << QByteArray("<dict><key>k</key><true/></dict>") << std::optional<QVariantMap>();
    QTest::newRow("top level array") << plist("<array><integer>1</integer></array>")
                                     << std::optional<QVariantMap>();
    // Keys and values must come in pairs; this row and the next one each leave out one half.
    QTest::newRow("key without value") << plist("<dict><key>k</key></dict>") << std::optional<QVariantMap>();
    QTest::newRow("value without key")
        << plist("<dict><integer>1</integer></dict>") << std::optional<QVariantMap>();
    // Neither 12 nor a dictionary without k is accepted: one bad number refuses the whole list.
    QTest::newRow("integer that is not a number")
        << plist("<dict><key>k</key><integer>12x</integer></dict>") << std::optional<QVariantMap>();
    // A date is a legal property-list type, but the reader does not take it and refuses the input
    // instead of skipping the key.
    QTest::newRow("unknown value kind") << plist("<dict><key>k</key><date>2026-01-01T00:00:00Z</date></dict>")
                                        << std::optional<QVariantMap>();
    // The innermost empty dict counts as one level, which is why the loop starts at 1: nested(1)
    // is just the empty dict, and nested(3) puts two dicts around it.
    auto nested = [](int depth) {
        QByteArray open;
        QByteArray close;
        for (int i = 1; i < depth; ++i) {
            open += "<dict><key>k</key>";
            close += "</dict>";
        }
        return plist(open + "<dict/>" + close);
    };
    // Builds the matching value from the inside out with the same loop bounds, so nestedValue(3)
    // is a map in a map in a map, the last one empty.
    auto nestedValue = [](int depth) {
        QVariantMap value;
        for (int i = 1; i < depth; ++i)
            value = QVariantMap {{"k", value}};
        return std::optional<QVariantMap>(value);
    };
    // The limit is inclusive. This row and the next take it from the constant, so they stay on
    // both sides of it when it changes.
    QTest::newRow("dicts nested as deep as allowed")
        << nested(platform::kMostPropertyListNesting) << nestedValue(platform::kMostPropertyListNesting);
    QTest::newRow("dicts nested one deeper")
        << nested(platform::kMostPropertyListNesting + 1) << std::optional<QVariantMap>();
    // Far past the limit, at a depth where unbounded recursion could use up the stack.
    QTest::newRow("dicts nested 10000 deep") << nested(10000) << std::optional<QVariantMap>();
    // The first dict is valid by itself, but anything after it makes the reader refuse both.
    QTest::newRow("second top-level value")
        << plist("<dict><key>k</key><true/></dict><dict/>") << std::optional<QVariantMap>();
}

void SettingsTest::propertyListReader()
{
    QFETCH(QByteArray, xml);
    QFETCH(std::optional<QVariantMap>, expected);

    const auto actual = platform::readPropertyList(xml);
    // Comparing the presence first ends the test on a mismatch, so the dereference below happens
    // only when both sides hold a map.
    QCOMPARE(actual.has_value(), expected.has_value());
    if (expected)
        QCOMPARE(*actual, *expected);
}

void SettingsTest::missingFileReadsNothing()
{
    QTemporaryDir directory;
    QVERIFY(!platform::dictionaryWithContentsOfFile(directory.filePath("none.plist")).has_value());
    // Resource paths take the same route as paths on disk, and a missing resource must also give
    // none, not an empty map.
    QVERIFY(!platform::dictionaryWithContentsOfFile(QStringLiteral(":/NoSuch.plist")).has_value());
    // A directory where the file should be cannot be read either.
    QVERIFY(!platform::dictionaryWithContentsOfFile(directory.path()).has_value());
}

void SettingsTest::registeredValuesAnswerOnlyForUnstoredKeys()
{
    QTemporaryDir directory;
    const QString path = directory.filePath("skylamp.conf");
    {
        // The inner scope ends this object, whose destructor writes its changes to disk, before
        // the store under test opens the same path.
        QSettings file(path, QSettings::IniFormat);
        file.setValue(refreshInterval, 45);
        file.setValue(openAtLogin, true);
    }
    UserDefaults defaults(path);
    defaults.registerDefaults({{refreshInterval, 120}, {downRefreshInterval, 30}, {openAtLogin, false}});

    // The stored 45 wins over the registered 120, while downRefreshInterval has no stored value
    // and falls back to its registered 30.
    QCOMPARE(defaults.intForKey(refreshInterval), 45);
    QCOMPARE(defaults.intForKey(downRefreshInterval), 30);
    QCOMPARE(defaults.boolForKey(openAtLogin), true);
    // storedObjectForKey() does not look at the registered values, so it can tell a stored key
    // from one that merely has a default.
    QVERIFY(!defaults.storedObjectForKey(downRefreshInterval).isValid());
    // A key that is neither stored nor registered reads as zero or false.
    QCOMPARE(defaults.intForKey(QStringLiteral("neverHeardOf")), 0);
    QCOMPARE(defaults.boolForKey(QStringLiteral("neverHeardOf")), false);
}

void SettingsTest::registeredValuesAreNeverWritten()
{
    QTemporaryDir directory;
    const QString path = directory.filePath("skylamp.conf");
    UserDefaults defaults(path);
    defaults.registerDefaults({{refreshInterval, 120}, {openAtLogin, true}});
    // The value set is the opposite of the registered one, so the false found in the file can only
    // come from this call.
    defaults.setBool(false, openAtLogin);
    QVERIFY(defaults.synchronize());

    QSettings file(path, QSettings::IniFormat);
    // refreshInterval was registered and never set, so it must not show up in the file.
    QCOMPARE(file.allKeys(), QStringList({openAtLogin}));
    QCOMPARE(file.value(openAtLogin).toString(), QStringLiteral("false"));
}

void SettingsTest::launchRegistersWhatTheResourceHolds_data()
{
    // The text "<bundled>" is a marker as well: it leaves the fixture's own preferences path in
    // place. Any other text becomes the contents of a file.
    QTest::addColumn<QByteArray>("resource"); // "<missing>" for no file
    QTest::addColumn<int>("refresh");
    QTest::addColumn<int>("downRefresh");

    QTest::newRow("bundled resource") << QByteArray("<bundled>") << 120 << 30;
    // Without a readable resource nothing is registered, and the intervals read as 0. The launch
    // itself still goes through.
    QTest::newRow("missing resource") << QByteArray("<missing>") << 0 << 0;
    QTest::newRow("malformed resource") << QByteArray("<plist><dict><key>refreshInterval</key>") << 0 << 0;
    // A real in the resource loses its fraction when it is read as an interval: 45.9 gives 45.
    QTest::newRow("other values") << plist("<dict><key>refreshInterval</key><integer>300</integer>"
                                           "<key>downRefreshInterval</key><real>45.9</real></dict>")
                                  << 300 << 45;
}

void SettingsTest::launchRegistersWhatTheResourceHolds()
{
    QFETCH(QByteArray, resource);
    QFETCH(int, refresh);
    QFETCH(int, downRefresh);

    DelegateFixture fixture;
    if (resource == "<missing>") {
        // The path has to be set before launch(), which is when the resource is read.
        fixture.application.preferencesPath = fixture.directory.filePath("missing.plist");
    } else if (resource != "<bundled>") {
        fixture.application.preferencesPath = fixture.directory.filePath("Preferences.plist");
        writeFile(fixture.application.preferencesPath, resource);
    }
    fixture.launch();

    QCOMPARE(fixture.userDefaults->intForKey(refreshInterval), refresh);
    QCOMPARE(fixture.userDefaults->intForKey(downRefreshInterval), downRefresh);
}

// Reading an interval has three outcomes: a number cut to its integer part, a number held at the
// nearest end of the int range, or none when the value as a whole is not a number.
void SettingsTest::intervalReading_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected"); // an int, or none: not a number

    QTest::newRow("integer") << QVariant(90) << QVariant(90);
    QTest::newRow("real keeps its integer part") << QVariant(29.99) << QVariant(29);
    // The cut goes towards zero, so -2.5 becomes -2 and not -3.
    QTest::newRow("negative real") << QVariant(-2.5) << QVariant(-2);
    QTest::newRow("text") << QVariant("45") << QVariant(45);
    QTest::newRow("text with spaces around it") << QVariant("  45 ") << QVariant(45);
    QTest::newRow("text with a fraction") << QVariant("45.9") << QVariant(45);
    QTest::newRow("signed text below the floor") << QVariant("-5") << QVariant(-5);
    QTest::newRow("scientific notation") << QVariant("3e2") << QVariant(300);
    QTest::newRow("scientific notation with a fraction") << QVariant("2.5E+1") << QVariant(25);
    QTest::newRow("fraction without an integer part") << QVariant(".5") << QVariant(0);
    // The whole text has to be a number; the leading 12 is not picked out of it.
    QTest::newRow("words after the number") << QVariant("  12 seconds") << none();
    // QSettings splits an unquoted value at its commas into a list. List and plain text must give
    // the same result, so that it does not matter who read the file.
    QTest::newRow("a list, as QSettings reads 300,5") << QVariant(QStringList {"300", "5"}) << none();
    QTest::newRow("text 300,5") << QVariant("300,5") << none();
    QTest::newRow("text without digits") << QVariant("abc") << none();
    // C's own number parsing accepts nan, inf and hexadecimal. These rows keep such texts from
    // being read as intervals.
    QTest::newRow("text nan") << QVariant("nan") << none();
    QTest::newRow("text inf") << QVariant("inf") << none();
    QTest::newRow("hexadecimal") << QVariant("0x10") << none();
    QTest::newRow("empty text") << QVariant("") << none();
    QTest::newRow("missing") << QVariant() << none();
    // Converting a double outside the range of int is undefined in C++, so the value must be
    // limited before it is converted.
    QTest::newRow("huge number") << QVariant(1e300) << QVariant(std::numeric_limits<int>::max());
    QTest::newRow("huge negative text")
        << QVariant("-99999999999999") << QVariant(std::numeric_limits<int>::min());
    // This text is a well-formed number that is merely too large, so it ends at the maximum,
    // whereas a double that already is infinity counts as no number.
    QTest::newRow("text beyond a double") << QVariant("1e999") << QVariant(std::numeric_limits<int>::max());
    QTest::newRow("not a number") << QVariant(std::nan("")) << none();
    QTest::newRow("infinity") << QVariant(std::numeric_limits<double>::infinity()) << none();
    QTest::newRow("true") << QVariant(true) << QVariant(1);
}

void SettingsTest::intervalReading()
{
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);
    const auto actual = UserDefaults::intValue(value);
    // The presence is compared before the number, since a missing result has nothing to compare.
    QCOMPARE(actual.has_value(), expected.isValid());
    if (actual)
        QCOMPARE(*actual, expected.toInt());

    // The same text stored in the file reads the same way, and what is no number
    // reads as the registered default.
    if (value.typeId() == QMetaType::QString) {
        // Only text rows go through a file, because the other types have no single spelling there.
        QTemporaryDir directory;
        const QString path = directory.filePath("skylamp.conf");
        writeFile(path, "[General]\nrefreshInterval=" + value.toString().toUtf8() + "\n");
        UserDefaults defaults(path);
        defaults.registerDefaults({{refreshInterval, 120}});
        // For example, "45.9" reads as 45 from the file, while "12 seconds" falls back to the
        // registered 120.
        QCOMPARE(defaults.intForKey(refreshInterval), expected.isValid() ? expected.toInt() : 120);
    }
}

// A refresh of 120 or a downRefresh of 30 is the bundled default where the file gives no usable
// number. In most rows afterLaunch equals contents: a launch writes only when the stored flag has
// to change.
void SettingsTest::settingsFileKeepsWhatSkylampDoesNotChange_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QByteArray>("afterLaunch"); // the launch finds Skylamp not in the login items
    QTest::addColumn<QByteArray>("afterToggle"); // Open at Login chosen once after it
    QTest::addColumn<bool>("onAfterToggle");
    QTest::addColumn<int>("refresh");
    QTest::addColumn<int>("downRefresh");

    // A key that is not in the file yet goes directly below the [General] header, ahead of the
    // comments that follow it.
    QTest::newRow("comments and blank lines")
        << QByteArray("; Skylamp\n# my notes\n\n[General]\n; every five minutes\nrefreshInterval=300\n")
        << QByteArray("; Skylamp\n# my notes\n\n[General]\n; every five minutes\nrefreshInterval=300\n")
        << QByteArray("; Skylamp\n# my notes\n\n[General]\nopenAtLogin=true\n; every five "
                      "minutes\nrefreshInterval=300\n")
        << true << 300 << 30;
    // The key exists, so its line is changed in place and keeps both its position and its CRLF.
    QTest::newRow("CRLF lines")
        << QByteArray("[General]\r\nrefreshInterval=300\r\nopenAtLogin=false\r\ndownRefreshInterval=60\r\n")
        << QByteArray("[General]\r\nrefreshInterval=300\r\nopenAtLogin=false\r\ndownRefreshInterval=60\r\n")
        << QByteArray("[General]\r\nrefreshInterval=300\r\nopenAtLogin=true\r\ndownRefreshInterval=60\r\n")
        << true << 300 << 60;
    // A lone CR is a line end too, and the inserted line takes over the style of the file.
    QTest::newRow("CR lines") << QByteArray("[General]\rrefreshInterval=300\r")
                              << QByteArray("[General]\rrefreshInterval=300\r")
                              << QByteArray("[General]\ropenAtLogin=true\rrefreshInterval=300\r") << true
                              << 300 << 30;
    // The explicit length is needed because of the zero byte inside: 4 + 9 + 3 bytes up to the
    // first line end and 5 in the second line make 21. Change it together with the text.
    const QByteArray garbage("\x01\x02\xff\xfe garbage \x00\x7f\n\xc3\x28=\xff\n", 21);
    QTest::newRow("binary garbage that QSettings writes back as %UFFFD")
        << garbage + "[General]\nrefreshInterval=60\n"
        << garbage + "[General]\nrefreshInterval=60\n"
        << garbage + "[General]\nopenAtLogin=true\nrefreshInterval=60\n"
        << true << 60 << 30;
    // The keys under the empty header are not Skylamp's. Had the true there been read, the launch
    // would have changed a line to false, as in the row about a stored true.
    QTest::newRow("keys under an empty [] group")
        << QByteArray("[General]\nrefreshInterval=120\n[]\nrefreshInterval=5\nopenAtLogin=true\n")
        << QByteArray("[General]\nrefreshInterval=120\n[]\nrefreshInterval=5\nopenAtLogin=true\n")
        << QByteArray(
               "[General]\nopenAtLogin=true\nrefreshInterval=120\n[]\nrefreshInterval=5\nopenAtLogin=true\n")
        << true << 120 << 30;
    // The typed values are not decoded: the interval falls back to 120 although its line stays,
    // and the toggle replaces the typed flag with plain text.
    QTest::newRow("typed @Variant values")
        << QByteArray("[General]\nrefreshInterval=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n"
                      "openAtLogin=@Variant(\\0\\0\\0\\x1\\x1)\ndownRefreshInterval=45\n")
        << QByteArray("[General]\nrefreshInterval=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n"
                      "openAtLogin=@Variant(\\0\\0\\0\\x1\\x1)\ndownRefreshInterval=45\n")
        << QByteArray("[General]\nrefreshInterval=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n"
                      "openAtLogin=true\ndownRefreshInterval=45\n")
        << true << 120 << 45;
    // The open quote spoils its own line and no other: refreshInterval falls back to 120, while
    // the 60 on the next line is still read.
    QTest::newRow("an unbalanced double quote")
        << QByteArray("[General]\nrefreshInterval=\"300\ndownRefreshInterval=60\n# after\n")
        << QByteArray("[General]\nrefreshInterval=\"300\ndownRefreshInterval=60\n# after\n")
        << QByteArray("[General]\nopenAtLogin=true\nrefreshInterval=\"300\ndownRefreshInterval=60\n# after\n")
        << true << 120 << 60;
    // Quotes around a value and a comment behind it are left out when reading and left alone in
    // the file.
    QTest::newRow("quoted values")
        << QByteArray("[General]\nrefreshInterval=\"300\"\ndownRefreshInterval = 60 ; a minute\n")
        << QByteArray("[General]\nrefreshInterval=\"300\"\ndownRefreshInterval = 60 ; a minute\n")
        << QByteArray(
               "[General]\nopenAtLogin=true\nrefreshInterval=\"300\"\ndownRefreshInterval = 60 ; a minute\n")
        << true << 300 << 60;
    // A value that cannot be used is not repaired in the file; the default answers in its place.
    QTest::newRow("intervals that are no number: a list, words, nan")
        << QByteArray("[General]\nrefreshInterval=300,5\ndownRefreshInterval=nan\n")
        << QByteArray("[General]\nrefreshInterval=300,5\ndownRefreshInterval=nan\n")
        << QByteArray("[General]\nopenAtLogin=true\nrefreshInterval=300,5\ndownRefreshInterval=nan\n") << true
        << 120 << 30;
    // The store returns -5 as it stands, so a lower bound for the interval is not its business.
    QTest::newRow("scientific notation, and a negative interval")
        << QByteArray("[General]\nrefreshInterval=3e2\ndownRefreshInterval=-5\n")
        << QByteArray("[General]\nrefreshInterval=3e2\ndownRefreshInterval=-5\n")
        << QByteArray("[General]\nopenAtLogin=true\nrefreshInterval=3e2\ndownRefreshInterval=-5\n") << true
        << 300 << -5;
    QTest::newRow("text abc") << QByteArray("[General]\nrefreshInterval=abc\n")
                              << QByteArray("[General]\nrefreshInterval=abc\n")
                              << QByteArray("[General]\nopenAtLogin=true\nrefreshInterval=abc\n") << true
                              << 120 << 30;
    // Keys ahead of any header belong to [General], hence the 90. For the new key the last line
    // first gets its missing line end, and then a header is added.
    QTest::newRow("no [General] header, no line end at the end")
        << QByteArray("refreshInterval=90") << QByteArray("refreshInterval=90")
        << QByteArray("refreshInterval=90\n[General]\nopenAtLogin=true\n") << true << 90 << 30;
    // The header matches without regard to case and keeps its spelling, and no second [General] is
    // added. The 1 under [Other] is ignored.
    QTest::newRow("lower-case [general], as QSettings reads it")
        << QByteArray("[general]\nrefreshInterval=300\n[Other]\nrefreshInterval=1\n")
        << QByteArray("[general]\nrefreshInterval=300\n[Other]\nrefreshInterval=1\n")
        << QByteArray("[general]\nopenAtLogin=true\nrefreshInterval=300\n[Other]\nrefreshInterval=1\n")
        << true << 300 << 30;
    // The later "no" is the value in force, so the toggle must change that line; changing the
    // first would have no effect. The new line replaces the old one whole, including its indent
    // and its comment.
    QTest::newRow("the last of two lines counts and is the one changed")
        << QByteArray(
               "[General]\nopenAtLogin=false\nrefreshInterval=200\n[General]\n  openAtLogin = no ; mine\n")
        << QByteArray(
               "[General]\nopenAtLogin=false\nrefreshInterval=200\n[General]\n  openAtLogin = no ; mine\n")
        << QByteArray("[General]\nopenAtLogin=false\nrefreshInterval=200\n[General]\nopenAtLogin=true\n")
        << true << 200 << 30;
    // The launch finds no login item and corrects the file to false. The toggle then ends with the
    // mark off and leaves the file as the launch wrote it. The first line keeps its LF beside the
    // CRLF lines.
    QTest::newRow(
        "stored true while not in the login items: one line changes, the toggle then finds nothing to remove")
        << QByteArray("# mine\n[General]\r\nopenAtLogin=true\r\nrefreshInterval=300\r\n")
        << QByteArray("# mine\n[General]\r\nopenAtLogin=false\r\nrefreshInterval=300\r\n")
        << QByteArray("# mine\n[General]\r\nopenAtLogin=false\r\nrefreshInterval=300\r\n") << false << 300
        << 30;
    // The launch leaves an empty file empty; the header arrives with the first value that has to
    // be stored.
    QTest::newRow("empty file") << QByteArray() << QByteArray() << QByteArray("[General]\nopenAtLogin=true\n")
                                << true << 120 << 30;
}

void SettingsTest::settingsFileKeepsWhatSkylampDoesNotChange()
{
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, afterLaunch);
    QFETCH(QByteArray, afterToggle);
    QFETCH(bool, onAfterToggle);
    QFETCH(int, refresh);
    QFETCH(int, downRefresh);

    DelegateFixture fixture;
    // The file has to exist before the launch, so its directory is made here, and the store is
    // opened again to read the contents just written.
    QVERIFY(QDir().mkpath(QFileInfo(fixture.settingsPath()).path()));
    writeFile(fixture.settingsPath(), contents);
    fixture.userDefaults = fixture.reopenDefaults();

    SLAppDelegate &delegate = fixture.launch();
    // Compares bytes and not values, since a rewrite with the same meaning would still lose the
    // user's comments and spacing.
    QCOMPARE(readFile(fixture.settingsPath()), afterLaunch);
    QCOMPARE(fixture.userDefaults->intForKey(refreshInterval), refresh);
    QCOMPARE(fixture.userDefaults->intForKey(downRefreshInterval), downRefresh);

    // Choosing the menu item runs the same path as a click: login item, mark and stored flag
    // change together.
    delegate.loginItem()->trigger();
    const int markAfterToggle = onAfterToggle ? platform::MenuItem::OnState : platform::MenuItem::OffState;
    QCOMPARE(delegate.loginItem()->state(), markAfterToggle);
    QCOMPARE(readFile(fixture.settingsPath()), afterToggle);

    // The next run reads the same, and so does QSettings.
    fixture.destroyDelegate();
    // The old delegate has gone before the store it was launched with is replaced. The new store
    // knows nothing but what the file says.
    fixture.userDefaults = fixture.reopenDefaults();
    SLAppDelegate &next = fixture.launch();
    QCOMPARE(next.loginItem()->state(), markAfterToggle);
    QCOMPARE(fixture.userDefaults->intForKey(refreshInterval), refresh);
    QCOMPARE(fixture.userDefaults->intForKey(downRefreshInterval), downRefresh);
    // A launch whose flag and login item already agree must not write again.
    QCOMPARE(readFile(fixture.settingsPath()), afterToggle);
    QCOMPARE(QSettings(fixture.settingsPath(), QSettings::IniFormat).value(openAtLogin).toString(),
        onAfterToggle ? QStringLiteral("true") : QStringLiteral("false"));
}

void SettingsTest::launchWithoutChangeCreatesNoFile()
{
    DelegateFixture fixture;
    fixture.launch();
    QVERIFY(!QFileInfo::exists(fixture.settingsPath()));
    // The directory is not made either until there is something to store.
    QVERIFY(!QFileInfo::exists(QFileInfo(fixture.settingsPath()).path()));
}

// The store has read 60 by the time the file says 90. Writing back everything it remembers would
// undo the edit, so synchronize() has to put its one change into the contents now on disk.
void SettingsTest::fileChangedMeanwhileKeepsTheChange()
{
    // A store opened before the user edits the file writes into the edited file.
    DelegateFixture fixture;
    QVERIFY(QDir().mkpath(QFileInfo(fixture.settingsPath()).path()));
    writeFile(fixture.settingsPath(), "[General]\nrefreshInterval=60\n");
    fixture.userDefaults = fixture.reopenDefaults();
    writeFile(fixture.settingsPath(), "[General]\nrefreshInterval=90\n");

    fixture.userDefaults->setBool(true, openAtLogin);
    QVERIFY(fixture.userDefaults->synchronize());

    QCOMPARE(
        readFile(fixture.settingsPath()), QByteArray("[General]\nopenAtLogin=true\nrefreshInterval=90\n"));
    // The store also takes over the edited value and does not go on answering with the 60 it read
    // first.
    QCOMPARE(fixture.userDefaults->intForKey(refreshInterval), 90);
}

// None is expected where withValue() refuses: the key or the value would not read back as the one
// given, so writing it would damage the file or store something else.
void SettingsTest::settingsFileWrites_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<std::optional<QByteArray>>("expected");

    using Result = std::optional<QByteArray>;
    // Setting the value that is already there must not touch the spacing or the comment on its
    // line.
    QTest::newRow("unchanged value leaves the file as it is")
        << QByteArray("[General]\nk = v ; c\n") << QByteArray("k") << QByteArray("v")
        << Result("[General]\nk = v ; c\n");
    // The line still belongs to k although its value is unreadable. It is replaced, and no second
    // line for k is added.
    QTest::newRow("a line that cannot be read is replaced")
        << QByteArray("[General]\nk=\"v\n") << QByteArray("k") << QByteArray("v")
        << Result("[General]\nk=v\n");
    // The same key under [Other] is left alone, and a [General] section is added at the end.
    QTest::newRow("a key in another section is not Skylamp's") << QByteArray(
        "[Other]\nk=v\n") << QByteArray("k") << QByteArray("v") << Result("[Other]\nk=v\n[General]\nk=v\n");
    // The header first needs a line end of its own, or the key would run on behind the bracket.
    // Both new line ends are CRLF like the one already in the file.
    QTest::newRow("a header as the last line, without a line end") << QByteArray(
        "a=1\r\n[General]") << QByteArray("k") << QByteArray("v") << Result("a=1\r\n[General]\r\nk=v\r\n");
    // An empty value is stored as a key with nothing after the sign, which reads back as empty and
    // not as missing.
    QTest::newRow("empty value") << QByteArray("[General]\nk=v\n") << QByteArray("k") << QByteArray()
                                 << Result("[General]\nk=\n");
    // This line would be a=b=v and read back as key a with the value b=v.
    QTest::newRow("key with =") << QByteArray() << QByteArray("a=b") << QByteArray("v") << Result();
    QTest::newRow("key with a line end") << QByteArray() << QByteArray("a\nb") << QByteArray("v") << Result();
    QTest::newRow("key that opens a section")
        << QByteArray() << QByteArray("[k") << QByteArray("v") << Result();
    QTest::newRow("key that is a comment") << QByteArray() << QByteArray("#k") << QByteArray("v") << Result();
    // Spaces around a key are dropped when reading, so "k " would come back as "k".
    QTest::newRow("key with a space around it")
        << QByteArray() << QByteArray("k ") << QByteArray("v") << Result();
    QTest::newRow("empty key") << QByteArray() << QByteArray() << QByteArray("v") << Result();
    // Everything from the semicolon on would be read as a comment, leaving just "a".
    QTest::newRow("value with ;") << QByteArray() << QByteArray("k") << QByteArray("a;b") << Result();
    QTest::newRow("value with a quote") << QByteArray() << QByteArray("k") << QByteArray("\"a") << Result();
    // A CR ends a line as LF does, so the b would become a line of its own.
    QTest::newRow("value with a line end")
        << QByteArray() << QByteArray("k") << QByteArray("a\rb") << Result();
    // The mark has to remain the first thing in the file, so the header goes behind it.
    QTest::newRow("a file that is only a byte-order mark")
        << QByteArray("\xef\xbb\xbf") << QByteArray("k") << QByteArray("v")
        << Result("\xef\xbb\xbf[General]\nk=v\n");
    QTest::newRow("value with a space around it")
        << QByteArray() << QByteArray("k") << QByteArray(" a") << Result();
}

void SettingsTest::settingsFileWrites()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(std::optional<QByteArray>, expected);

    const auto written = platform::SettingsFile::withValue(file, key, value);
    QCOMPARE(written, expected);
    // Whatever is written must read back as exactly the value that was given.
    if (written)
        QCOMPARE(platform::SettingsFile::value(*written, key), std::optional<QByteArray>(value));
}

// The rows for odd headers start in [Other] on purpose: if the header were not recognised as
// [General], the key would still belong to [Other] and the result would be none.
void SettingsTest::fileReadsAsQSettingsReadsIt_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<std::optional<QByteArray>>("refresh"); // refreshInterval as both read it

    using Value = std::optional<QByteArray>;
    const QByteArray bom = "\xef\xbb\xbf";
    // Without skipping the mark, its three bytes would count as part of the key's name and
    // refreshInterval would not be found.
    QTest::newRow("a byte-order mark before a key") << bom + "refreshInterval=60\n" << Value("60");
    QTest::newRow("a byte-order mark before the header") << bom + "[General]\nrefreshInterval=60\n"
                                                         << Value("60");
    QTest::newRow("a byte-order mark before another section") << bom + "[Other]\nrefreshInterval=60\n"
                                                              << Value();
    QTest::newRow("spaces inside the header")
        << QByteArray("[Other]\n[ General ]\nrefreshInterval=60\n") << Value("60");
    QTest::newRow("tabs inside the header, in lower case")
        << QByteArray("[Other]\n[\tgeneral\t]\nrefreshInterval=60\n") << Value("60");
    QTest::newRow("text after the header")
        << QByteArray("[Other]\n[General] x\nrefreshInterval=60\n") << Value("60");
    QTest::newRow("a header without its ]")
        << QByteArray("[Other]\n[General\nrefreshInterval=60\n") << Value("60");
    // The semicolon starts a comment even inside the brackets, so the section is named General and
    // the x is dropped.
    QTest::newRow("a ; inside the header ends it")
        << QByteArray("[Other]\n[General;x]\nrefreshInterval=60\n") << Value("60");
    // Since the last line for a key counts, taking this header for [General] would give 90 and not
    // 60.
    QTest::newRow("another section after spaces")
        << QByteArray("refreshInterval=60\n  [ Other ]\nrefreshInterval=90\n") << Value("60");
    // The same trap as in the row before: a blank name must open a section of its own, or the 90
    // would win.
    QTest::newRow("an empty header is no [General]")
        << QByteArray("refreshInterval=60\n[ ]\nrefreshInterval=90\n") << Value("60");
}

void SettingsTest::fileReadsAsQSettingsReadsIt()
{
    QFETCH(QByteArray, file);
    QFETCH(std::optional<QByteArray>, refresh);

    // The same bytes go through Skylamp's reader and then through QSettings, and both must match
    // the one expected value.
    QCOMPARE(platform::SettingsFile::value(file, "refreshInterval"), refresh);
    QTemporaryDir directory;
    const QString path = directory.filePath("skylamp.conf");
    writeFile(path, file);
    const QVariant read = QSettings(path, QSettings::IniFormat).value(refreshInterval);
    // A key that QSettings does not find gives an invalid QVariant, which becomes none here so
    // that both readers can be compared alike.
    QCOMPARE(read.isValid() ? std::optional<QByteArray>(read.toString().toUtf8()) : std::nullopt, refresh);

    // A change keeps the mark and the header as they were.
    const auto written = platform::SettingsFile::withValue(file, "refreshInterval", "75");
    QVERIFY(written);
    // Both sides are false for a file without a mark, so this also catches a mark that was added.
    QCOMPARE(written->startsWith(bom()), file.startsWith(bom()));
    // Another name: QSettings would take a file of the same size and time for the one it read.
    const QString changed = directory.filePath("changed.conf");
    writeFile(changed, *written);
    // Shows that the changed file also means the new value to QSettings, including where a
    // [General] section had to be added.
    QCOMPARE(
        QSettings(changed, QSettings::IniFormat).value(refreshInterval).toString(), QStringLiteral("75"));
}

// The base directory standard ignores a relative XDG_CONFIG_HOME, so relative, empty and unset all
// lead to .config in the home directory.
void SettingsTest::configHomeIsSharedWithAutostart_data()
{
    QTest::addColumn<std::optional<QString>>("configHome"); // none: unset; "@ROOT@" for the fixture's root
    QTest::addColumn<QString>("expected");

    QTest::newRow("absolute") << std::optional<QString>("@ROOT@/mine") << "@ROOT@/mine";
    QTest::newRow("unset") << std::optional<QString>() << "@ROOT@/home/.config";
    QTest::newRow("empty") << std::optional<QString>("") << "@ROOT@/home/.config";
    QTest::newRow("relative is ignored") << std::optional<QString>("config") << "@ROOT@/home/.config";
    QTest::newRow("relative with a dot is ignored")
        << std::optional<QString>("./config") << "@ROOT@/home/.config";
}

void SettingsTest::configHomeIsSharedWithAutostart()
{
    QFETCH(std::optional<QString>, configHome);
    QFETCH(QString, expected);

    AutostartFixture fixture;
    // Takes its text by value because replace() changes the string it is called on. The root is
    // known only at run time, which is why the rows carry a placeholder.
    auto expandRoot
        = [&fixture](QString text) { return text.replace(QLatin1String("@ROOT@"), fixture.root()); };
    // None removes the variable from the environment, which is a different case from setting it to
    // empty text.
    fixture.setEnvironment(
        "XDG_CONFIG_HOME", configHome ? std::optional<QString>(expandRoot(*configHome)) : std::nullopt);
    // A relative directory would be taken from here.
    QTemporaryDir workingDirectory;
    // The working directory belongs to the whole process, so the old one is kept to be put back.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workingDirectory.path()));

    const QString directory = expandRoot(expected);
    // The settings and the autostart entries have to resolve the variable in the same way, so both
    // paths are checked against one directory.
    QCOMPARE(UserDefaults::standardFilePath(), directory + QStringLiteral("/skylamp/skylamp.conf"));
    QCOMPARE(platform::linux_impl::AutostartEnvironment::fromProcessEnvironment().userDirectory,
        directory + QStringLiteral("/autostart"));
    // Built without a path, after the environment is set, so that the store finds the file by
    // itself.
    UserDefaults defaults;
    defaults.setBool(true, openAtLogin);
    // The result is held back and checked after the working directory has been restored, because a
    // failing QVERIFY leaves the function at once.
    const bool written = defaults.synchronize();
    QVERIFY(QDir::setCurrent(previous));
    QVERIFY(written);
    QCOMPARE(readFile(directory + QStringLiteral("/skylamp/skylamp.conf")),
        QByteArray("[General]\nopenAtLogin=true\n"));
    // Had a relative value been used, the settings directory would have been created in here.
    QVERIFY(QDir(workingDirectory.path()).isEmpty());
}

// Text matches a few known words without regard to case, and a number is true unless it is zero.
// Anything else, garbage and a missing value included, is false.
void SettingsTest::flagReading_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("expected");

    QTest::newRow("true") << QVariant(true) << true;
    QTest::newRow("false") << QVariant(false) << false;
    QTest::newRow("text true") << QVariant("true") << true;
    QTest::newRow("text TRUE") << QVariant("TRUE") << true;
    QTest::newRow("text yes") << QVariant("yes") << true;
    QTest::newRow("text false") << QVariant("false") << false;
    QTest::newRow("text 1") << QVariant("1") << true;
    QTest::newRow("text 0") << QVariant("0") << false;
    QTest::newRow("garbage") << QVariant("banana") << false;
    QTest::newRow("missing") << QVariant() << false;
    QTest::newRow("number") << QVariant(2) << true;
}

void SettingsTest::flagReading()
{
    QFETCH(QVariant, value);
    QFETCH(bool, expected);
    QCOMPARE(UserDefaults::boolValue(value), expected);
}

// Every row holds the same two valid keys, openAtLogin=true and refreshInterval=60, so one test
// body can check them all.
void SettingsTest::corruptFileKeepsEveryValidKey_data()
{
    QTest::addColumn<QByteArray>("contents");

    // The junk covers a line without a sign, a line without a key and stray brackets, which must
    // not be taken for the start of another section.
    QTest::newRow("garbage lines among the keys") << QByteArray("[General]\n"
                                                                "this line has no equals sign\n"
                                                                "openAtLogin=true\n"
                                                                "=value without a key\n"
                                                                "]]]]\n"
                                                                "refreshInterval=60\n");
    // The size less one leaves out the terminating zero and keeps the one in the middle.
    QTest::newRow("binary noise before the keys") << QByteArray(binaryNoise, sizeof binaryNoise - 1);
    QTest::newRow("no section header") << QByteArray("openAtLogin=true\nrefreshInterval=60\n");
}

void SettingsTest::corruptFileKeepsEveryValidKey()
{
    QFETCH(QByteArray, contents);

    DelegateFixture fixture;
    QVERIFY(QDir().mkpath(QFileInfo(fixture.settingsPath()).path()));
    writeFile(fixture.settingsPath(), contents);
    fixture.userDefaults = fixture.reopenDefaults();

    // The launch goes ahead and reads what is valid.
    SLAppDelegate &delegate = fixture.launch();
    // The mark follows the flag read at launch, so it is on only if the openAtLogin line was found
    // among the junk.
    QCOMPARE(delegate.loginItem()->state(), int(platform::MenuItem::OnState));
    QCOMPARE(fixture.userDefaults->intForKey(refreshInterval), 60);

    // Writing the store back keeps every valid key.
    fixture.userDefaults->setBool(true, openAtLogin);
    fixture.userDefaults->synchronize();
    // A fresh store answers from the file, while the first one could still answer from memory and
    // hide a failed write.
    const auto reopened = fixture.reopenDefaults();
    QCOMPARE(reopened->boolForKey(openAtLogin), true);
    QCOMPARE(reopened->intForKey(refreshInterval), 60);
}

void SettingsTest::unwritableFileLeavesTheStoreWorking()
{
    // A regular file where the settings directory should be: no write can succeed, even as root.
    DelegateFixture fixture;
    // The blocker is put in the place of a directory because file permissions would not stop root.
    const QString blocker = fixture.directory.filePath("skylamp");
    writeFile(blocker, "not a directory");
    fixture.userDefaults = fixture.reopenDefaults();

    SLAppDelegate &delegate = fixture.launch();
    // The launch must go through although the store has no place to write to.
    QVERIFY(delegate.githubIsUp());
    fixture.userDefaults->setBool(true, openAtLogin);
    // The expected message is announced before the call that logs it. Qt Test also fails the test
    // if the message never comes, so the warning itself is being checked.
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot make .* to store the settings")));
    // The failure is reported through the return value; the value just set is not thrown away
    // because of it.
    QVERIFY(!fixture.userDefaults->synchronize());
    // The value stays readable for the rest of the run.
    QCOMPARE(fixture.userDefaults->boolForKey(openAtLogin), true);
}

// Here the file exists and can be read, but its directory refuses changes. The test checks that a
// failed write neither shortens the file nor leaves anything beside it.
void SettingsTest::failedWriteLeavesTheFileAsItWas()
{
    AutostartFixture fixture;
    const QByteArray before = "# mine\n[General]\nrefreshInterval=60\n";
    const QString path
        = fixture.writeFile(fixture.configHome() + QStringLiteral("/skylamp/skylamp.conf"), before);
    UserDefaults defaults(path);
    // Locked only after the file has been written and the store opened on it. Where the lock is
    // not possible the write would succeed, so the test is skipped.
    if (!fixture.makeUnchangeable(QFileInfo(path).path()))
        QSKIP("this file system cannot make a directory unchangeable for this user");

    defaults.setBool(true, openAtLogin);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot write the settings to ")));
    QVERIFY(!defaults.synchronize());

    // The bytes must be the same as before, the comment line included.
    QCOMPARE(readFile(path), before);
    // No temporary file of the failed attempt may stay behind in the directory.
    QCOMPARE(AutostartFixture::fileNames(QFileInfo(path).path()), QStringList {"skylamp.conf"});
    QCOMPARE(defaults.boolForKey(openAtLogin), true);
}

QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
