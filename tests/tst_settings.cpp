// SPDX-License-Identifier: MIT
// The settings store: registered defaults against stored values, the property-list reader,
// and files that are corrupt or cannot be written.
#include "SLConstants.h"
#include "platform/MenuItem.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "support/DelegateFixture.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using platform::UserDefaults;

Q_DECLARE_METATYPE(std::optional<QVariantMap>)

namespace {

const QString refreshInterval = QString::fromLatin1(SLSettingsKey::refreshInterval);
const QString downRefreshInterval = QString::fromLatin1(SLSettingsKey::downRefreshInterval);
const QString openAtLogin = QString::fromLatin1(SLSettingsKey::openAtLogin);

QByteArray plist(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">"
        + body + "</plist>\n";
}

void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

const char binaryNoise[]
    = "\x01\x02\xff\xfe garbage \x00\x7f\n[General]\nopenAtLogin=true\nrefreshInterval=60\n";

} // namespace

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
    void flagReading_data();
    void flagReading();
    void corruptFileKeepsEveryValidKey_data();
    void corruptFileKeepsEveryValidKey();
    void unwritableFileLeavesTheStoreWorking();
};

void SettingsTest::bundledPreferencesHoldTheDefaults()
{
    const auto defaults = platform::dictionaryWithContentsOfFile(QStringLiteral(":/Preferences.plist"));
    QVERIFY(defaults.has_value());
    QCOMPARE(defaults->size(), 3);
    QCOMPARE(defaults->value(refreshInterval), QVariant(qlonglong(120)));
    QCOMPARE(defaults->value(downRefreshInterval), QVariant(qlonglong(30)));
    QCOMPARE(defaults->value(openAtLogin), QVariant(false));
}

void SettingsTest::propertyListReader_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<std::optional<QVariantMap>>("expected");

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
    QTest::newRow("unclosed element")
        << plist("<dict><key>k</key><integer>1</integer>") << std::optional<QVariantMap>();
    QTest::newRow("not XML") << QByteArray("refreshInterval=120\n") << std::optional<QVariantMap>();
    QTest::newRow("empty input") << QByteArray() << std::optional<QVariantMap>();
    QTest::newRow("root is not plist")
        << QByteArray("<dict><key>k</key><true/></dict>") << std::optional<QVariantMap>();
    QTest::newRow("top level array") << plist("<array><integer>1</integer></array>")
                                     << std::optional<QVariantMap>();
    QTest::newRow("key without value") << plist("<dict><key>k</key></dict>") << std::optional<QVariantMap>();
    QTest::newRow("value without key")
        << plist("<dict><integer>1</integer></dict>") << std::optional<QVariantMap>();
    QTest::newRow("integer that is not a number")
        << plist("<dict><key>k</key><integer>12x</integer></dict>") << std::optional<QVariantMap>();
    QTest::newRow("unknown value kind") << plist("<dict><key>k</key><date>2026-01-01T00:00:00Z</date></dict>")
                                        << std::optional<QVariantMap>();
    QTest::newRow("second top-level value")
        << plist("<dict><key>k</key><true/></dict><dict/>") << std::optional<QVariantMap>();
}

void SettingsTest::propertyListReader()
{
    QFETCH(QByteArray, xml);
    QFETCH(std::optional<QVariantMap>, expected);

    const auto actual = platform::readPropertyList(xml);
    QCOMPARE(actual.has_value(), expected.has_value());
    if (expected)
        QCOMPARE(*actual, *expected);
}

void SettingsTest::missingFileReadsNothing()
{
    QTemporaryDir directory;
    QVERIFY(!platform::dictionaryWithContentsOfFile(directory.filePath("none.plist")).has_value());
    QVERIFY(!platform::dictionaryWithContentsOfFile(QStringLiteral(":/NoSuch.plist")).has_value());
    // A directory where the file should be cannot be read either.
    QVERIFY(!platform::dictionaryWithContentsOfFile(directory.path()).has_value());
}

void SettingsTest::registeredValuesAnswerOnlyForUnstoredKeys()
{
    QTemporaryDir directory;
    const QString path = directory.filePath("skylamp.conf");
    {
        QSettings file(path, QSettings::IniFormat);
        file.setValue(refreshInterval, 45);
        file.setValue(openAtLogin, true);
    }
    UserDefaults defaults(path);
    defaults.registerDefaults({{refreshInterval, 120}, {downRefreshInterval, 30}, {openAtLogin, false}});

    QCOMPARE(defaults.intForKey(refreshInterval), 45);
    QCOMPARE(defaults.intForKey(downRefreshInterval), 30);
    QCOMPARE(defaults.boolForKey(openAtLogin), true);
    QVERIFY(!defaults.storedObjectForKey(downRefreshInterval).isValid());
    QCOMPARE(defaults.intForKey(QStringLiteral("neverHeardOf")), 0);
    QCOMPARE(defaults.boolForKey(QStringLiteral("neverHeardOf")), false);
}

void SettingsTest::registeredValuesAreNeverWritten()
{
    QTemporaryDir directory;
    const QString path = directory.filePath("skylamp.conf");
    UserDefaults defaults(path);
    defaults.registerDefaults({{refreshInterval, 120}, {openAtLogin, true}});
    defaults.setBool(false, openAtLogin);
    QVERIFY(defaults.synchronize());

    QSettings file(path, QSettings::IniFormat);
    QCOMPARE(file.allKeys(), QStringList({openAtLogin}));
    QCOMPARE(file.value(openAtLogin).toString(), QStringLiteral("false"));
}

void SettingsTest::launchRegistersWhatTheResourceHolds_data()
{
    QTest::addColumn<QByteArray>("resource"); // "<missing>" for no file
    QTest::addColumn<int>("refresh");
    QTest::addColumn<int>("downRefresh");

    QTest::newRow("bundled resource") << QByteArray("<bundled>") << 120 << 30;
    QTest::newRow("missing resource") << QByteArray("<missing>") << 0 << 0;
    QTest::newRow("malformed resource") << QByteArray("<plist><dict><key>refreshInterval</key>") << 0 << 0;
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
        fixture.application.preferencesPath = fixture.directory.filePath("missing.plist");
    } else if (resource != "<bundled>") {
        fixture.application.preferencesPath = fixture.directory.filePath("Preferences.plist");
        writeFile(fixture.application.preferencesPath, resource);
    }
    fixture.launch();

    QCOMPARE(fixture.userDefaults->intForKey(refreshInterval), refresh);
    QCOMPARE(fixture.userDefaults->intForKey(downRefreshInterval), downRefresh);
}

void SettingsTest::intervalReading_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("expected");

    QTest::newRow("integer") << QVariant(90) << 90;
    QTest::newRow("real keeps its integer part") << QVariant(29.99) << 29;
    QTest::newRow("negative real") << QVariant(-2.5) << -2;
    QTest::newRow("text") << QVariant("45") << 45;
    QTest::newRow("leading integer of a text") << QVariant("  12 seconds") << 12;
    QTest::newRow("signed text") << QVariant("-7") << -7;
    QTest::newRow("text without digits") << QVariant("soon") << 0;
    QTest::newRow("empty text") << QVariant("") << 0;
    QTest::newRow("missing") << QVariant() << 0;
    QTest::newRow("huge number") << QVariant(1e300) << std::numeric_limits<int>::max();
    QTest::newRow("huge negative text") << QVariant("-99999999999999") << std::numeric_limits<int>::min();
    QTest::newRow("not a number") << QVariant(std::nan("")) << 0;
    QTest::newRow("true") << QVariant(true) << 1;
}

void SettingsTest::intervalReading()
{
    QFETCH(QVariant, value);
    QFETCH(int, expected);
    QCOMPARE(UserDefaults::intValue(value), expected);

    // The same value stored in the file reads the same way, since INI files keep only text.
    if (value.isValid() && value.typeId() != QMetaType::Double) {
        QTemporaryDir directory;
        const QString path = directory.filePath("skylamp.conf");
        QSettings(path, QSettings::IniFormat).setValue(refreshInterval, value);
        QCOMPARE(UserDefaults(path).intForKey(refreshInterval), expected);
    }
}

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

void SettingsTest::corruptFileKeepsEveryValidKey_data()
{
    QTest::addColumn<QByteArray>("contents");

    QTest::newRow("garbage lines among the keys") << QByteArray("[General]\n"
                                                                "this line has no equals sign\n"
                                                                "openAtLogin=true\n"
                                                                "=value without a key\n"
                                                                "]]]]\n"
                                                                "refreshInterval=60\n");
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
    QCOMPARE(delegate.loginItem()->state(), int(platform::MenuItem::OnState));
    QCOMPARE(fixture.userDefaults->intForKey(refreshInterval), 60);

    // Writing the store back keeps every valid key.
    fixture.userDefaults->setBool(true, openAtLogin);
    fixture.userDefaults->synchronize();
    const auto reopened = fixture.reopenDefaults();
    QCOMPARE(reopened->boolForKey(openAtLogin), true);
    QCOMPARE(reopened->intForKey(refreshInterval), 60);
}

void SettingsTest::unwritableFileLeavesTheStoreWorking()
{
    // A regular file where the settings directory should be: no write can succeed, even as root.
    DelegateFixture fixture;
    const QString blocker = fixture.directory.filePath("skylamp");
    writeFile(blocker, "not a directory");
    fixture.userDefaults = fixture.reopenDefaults();

    SLAppDelegate &delegate = fixture.launch();
    QVERIFY(delegate.githubIsUp());
    fixture.userDefaults->setBool(true, openAtLogin);
    QVERIFY(!fixture.userDefaults->synchronize());
    // The value stays readable for the rest of the run.
    QCOMPARE(fixture.userDefaults->boolForKey(openAtLogin), true);
}

QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
