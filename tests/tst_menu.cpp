// SPDX-License-Identifier: MIT
// The status menu: its entries as built, and the two operations that fill its lines.
#include "SLConstants.h"
#include "platform/Menu.h"
#include "support/DelegateFixture.h"

#include <QSettings>
#include <QTest>

using platform::MenuItem;

namespace {

QStringList visibleEntries(const platform::Menu &menu)
{
    QStringList entries;
    for (int i = 0; i < menu.numberOfItems(); ++i) {
        const MenuItem *item = menu.itemAtIndex(i);
        if (!item->isHidden())
            entries.append(item->isSeparatorItem() ? QStringLiteral("---") : item->title());
    }
    return entries;
}

std::optional<QString> text(const QString &value)
{
    return value == QLatin1String("<absent>") ? std::nullopt : std::optional<QString>(value);
}

} // namespace

class MenuTest final : public QObject {
    Q_OBJECT
private slots:
    void builtMenuHasTenEntriesFiveVisible();
    void commandEntriesRunTheirActions();
    void checkMarkComesFromStoredSettingOnly_data();
    void checkMarkComesFromStoredSettingOnly();
    void secondSetupMenuAddsNothing();
    void visibilityFollowsPresentTexts_data();
    void visibilityFollowsPresentTexts();
    void emptyTextIsPresent();
    void hiddenLineKeepsItsTitle();
    void directlyShownSeparatorIsHiddenByAllAbsentCall();
    void fillingStatusLinesLeavesLastCheckedAlone();
    void toolTipHoldsStatusAndMessage_data();
    void toolTipHoldsStatusAndMessage();
    void lastCheckedShowsShortTimeInLocale_data();
    void lastCheckedShowsShortTimeInLocale();
    void cleanup() { QLocale::setDefault(QLocale::c()); }
};

void MenuTest::builtMenuHasTenEntriesFiveVisible()
{
    DelegateFixture fixture;
    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();
    const platform::Menu &menu = *delegate.statusMenu();

    QCOMPARE(menu.numberOfItems(), 10);
    QCOMPARE(visibleEntries(menu),
        QStringList({"About Skylamp", "Refresh", "---", "Open at Login", "Quit Skylamp"}));

    // Entry by entry: the fields hold the right entries, in the right places.
    QCOMPARE(menu.itemAtIndex(0)->title(), QStringLiteral("About Skylamp"));
    QCOMPARE(menu.itemAtIndex(1)->title(), QStringLiteral("Refresh"));
    QCOMPARE(menu.itemAtIndex(1)->keyEquivalent(), QStringLiteral("r"));
    QCOMPARE(menu.itemAtIndex(2), delegate.lastChecked());
    QCOMPARE(menu.itemAtIndex(3), delegate.separatorItem());
    QCOMPARE(menu.itemAtIndex(4), delegate.githubStatusItem());
    QCOMPARE(menu.itemAtIndex(5), delegate.githubMessageItem());
    QCOMPARE(menu.itemAtIndex(6), delegate.githubUpdatedDate());
    QVERIFY(menu.itemAtIndex(7)->isSeparatorItem());
    QCOMPARE(menu.itemAtIndex(8), delegate.loginItem());
    QCOMPARE(menu.itemAtIndex(9), delegate.quitItem());
    QVERIFY(delegate.separatorItem()->isSeparatorItem());

    for (int i : {2, 4, 5, 6}) {
        const MenuItem *line = menu.itemAtIndex(i);
        QVERIFY2(line->isHidden(), qPrintable(QString::number(i)));
        QVERIFY2(line->title().isEmpty(), qPrintable(QString::number(i)));
        QVERIFY2(!line->hasAction(), qPrintable(QString::number(i)));
        QVERIFY2(line->keyEquivalent().isEmpty(), qPrintable(QString::number(i)));
    }
    for (int i : {0, 8, 9})
        QVERIFY2(menu.itemAtIndex(i)->keyEquivalent().isEmpty(), qPrintable(QString::number(i)));
    for (int i : {0, 1, 8, 9})
        QVERIFY2(menu.itemAtIndex(i)->hasAction(), qPrintable(QString::number(i)));
}

void MenuTest::commandEntriesRunTheirActions()
{
    DelegateFixture fixture;
    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();
    const platform::Menu &menu = *delegate.statusMenu();

    menu.itemAtIndex(0)->trigger();
    QCOMPARE(fixture.dialogs.aboutPanels, 1);
    QCOMPARE(fixture.application.terminations, 0);

    delegate.quitItem()->trigger();
    QCOMPARE(fixture.application.terminations, 1);
    QCOMPARE(fixture.dialogs.aboutPanels, 1);

    // An informational line does nothing when chosen.
    delegate.lastChecked()->trigger();
    QCOMPARE(fixture.dialogs.aboutPanels, 1);
    QCOMPARE(fixture.application.terminations, 1);
}

void MenuTest::checkMarkComesFromStoredSettingOnly_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("registeredDefault");
    QTest::addColumn<int>("expectedState");

    QTest::newRow("nothing stored") << "<absent>" << false << int(MenuItem::OffState);
    QTest::newRow("nothing stored, default registered true") << "<absent>" << true << int(MenuItem::OffState);
    QTest::newRow("stored true") << "true" << false << int(MenuItem::OnState);
    QTest::newRow("stored false, default registered true") << "false" << true << int(MenuItem::OffState);
    QTest::newRow("stored garbage") << "banana" << false << int(MenuItem::OffState);
}

void MenuTest::checkMarkComesFromStoredSettingOnly()
{
    QFETCH(QString, stored);
    QFETCH(bool, registeredDefault);
    QFETCH(int, expectedState);

    DelegateFixture fixture;
    if (const auto value = text(stored)) {
        QSettings file(fixture.settingsPath(), QSettings::IniFormat);
        file.setValue(QLatin1String(SLSettingsKey::openAtLogin), *value);
    }
    fixture.userDefaults = fixture.reopenDefaults();
    fixture.userDefaults->registerDefaults({{QLatin1String(SLSettingsKey::openAtLogin), registeredDefault}});

    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();
    QCOMPARE(delegate.loginItem()->state(), expectedState);
}

void MenuTest::secondSetupMenuAddsNothing()
{
    DelegateFixture fixture;
    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();
    delegate.setMenuWithStatus(QStringLiteral("good"), std::nullopt, std::nullopt);
    delegate.loginItem()->setState(MenuItem::OnState);
    const platform::Menu *menu = delegate.statusMenu();
    const MenuItem *status = delegate.githubStatusItem();

    delegate.setupMenu();

    QCOMPARE(delegate.statusMenu(), menu);
    QCOMPARE(menu->numberOfItems(), 10);
    QCOMPARE(delegate.githubStatusItem(), status);
    QCOMPARE(status->title(), QStringLiteral("good"));
    QVERIFY(!status->isHidden());
    QCOMPARE(delegate.loginItem()->state(), int(MenuItem::OnState));
}

void MenuTest::visibilityFollowsPresentTexts_data()
{
    QTest::addColumn<bool>("status");
    QTest::addColumn<bool>("message");
    QTest::addColumn<bool>("date");

    QTest::newRow("nothing") << false << false << false;
    QTest::newRow("status only") << true << false << false;
    QTest::newRow("message only") << false << true << false;
    QTest::newRow("date only") << false << false << true;
    QTest::newRow("status and message") << true << true << false;
    QTest::newRow("status and date") << true << false << true;
    QTest::newRow("message and date") << false << true << true;
    QTest::newRow("all three") << true << true << true;
}

void MenuTest::visibilityFollowsPresentTexts()
{
    QFETCH(bool, status);
    QFETCH(bool, message);
    QFETCH(bool, date);

    // From every starting point: all shown, and all hidden.
    for (const bool startShown : {false, true}) {
        DelegateFixture fixture;
        SLAppDelegate &delegate = fixture.delegate();
        delegate.awakeFromNib();
        if (startShown)
            delegate.setMenuWithStatus(QStringLiteral("s0"), QStringLiteral("m0"), QStringLiteral("d0"));

        delegate.setMenuWithStatus(status ? std::optional<QString>(QStringLiteral("S")) : std::nullopt,
            message ? std::optional<QString>(QStringLiteral("M")) : std::nullopt,
            date ? std::optional<QString>(QStringLiteral("D")) : std::nullopt);

        QCOMPARE(!delegate.githubStatusItem()->isHidden(), status);
        QCOMPARE(!delegate.githubMessageItem()->isHidden(), message);
        QCOMPARE(!delegate.githubUpdatedDate()->isHidden(), date);
        QCOMPARE(!delegate.separatorItem()->isHidden(), status || message || date);
        if (status)
            QCOMPARE(delegate.githubStatusItem()->title(), QStringLiteral("S"));
        if (message)
            QCOMPARE(delegate.githubMessageItem()->title(), QStringLiteral("M"));
        if (date)
            QCOMPARE(delegate.githubUpdatedDate()->title(), QStringLiteral("D"));
    }
}

void MenuTest::emptyTextIsPresent()
{
    DelegateFixture fixture;
    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();
    delegate.setMenuWithStatus(QStringLiteral("old"), std::nullopt, std::nullopt);

    delegate.setMenuWithStatus(QString(), std::nullopt, std::nullopt);

    QVERIFY(!delegate.githubStatusItem()->isHidden());
    QCOMPARE(delegate.githubStatusItem()->title(), QString());
    QVERIFY(!delegate.separatorItem()->isHidden());
    QVERIFY(delegate.githubMessageItem()->isHidden());
}

void MenuTest::hiddenLineKeepsItsTitle()
{
    DelegateFixture fixture;
    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();
    delegate.setMenuWithStatus(
        QStringLiteral("minor"), QStringLiteral("Degraded"), QStringLiteral("Updated: x"));

    delegate.setMenuWithStatus(std::nullopt, QStringLiteral("Fine"), std::nullopt);
    QVERIFY(delegate.githubStatusItem()->isHidden());
    QCOMPARE(delegate.githubStatusItem()->title(), QStringLiteral("minor"));
    QVERIFY(delegate.githubUpdatedDate()->isHidden());
    QCOMPARE(delegate.githubUpdatedDate()->title(), QStringLiteral("Updated: x"));

    delegate.setMenuWithStatus(QStringLiteral("good"), std::nullopt, std::nullopt);
    QVERIFY(!delegate.githubStatusItem()->isHidden());
    QCOMPARE(delegate.githubStatusItem()->title(), QStringLiteral("good"));
    QCOMPARE(delegate.githubMessageItem()->title(), QStringLiteral("Fine"));
}

void MenuTest::directlyShownSeparatorIsHiddenByAllAbsentCall()
{
    DelegateFixture fixture;
    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();
    delegate.separatorItem()->setHidden(false);

    delegate.setMenuWithStatus(std::nullopt, std::nullopt, std::nullopt);

    QVERIFY(delegate.separatorItem()->isHidden());
    QVERIFY(delegate.githubStatusItem()->isHidden());
    QVERIFY(delegate.githubMessageItem()->isHidden());
    QVERIFY(delegate.githubUpdatedDate()->isHidden());
}

void MenuTest::toolTipHoldsStatusAndMessage_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("toolTip");
    QTest::newRow("status and message") << "minor"
                                        << "Actions are slow."
                                        << "minor\nActions are slow.";
    QTest::newRow("status only") << "host is unreachable."
                                 << "<absent>"
                                 << "host is unreachable.";
    QTest::newRow("nothing") << "<absent>"
                             << "<absent>"
                             << "";
    QTest::newRow("markup and ampersands stay text") << "<b>major</b>"
                                                     << "R&D_team <i>&amp;</i>"
                                                     << "<b>major</b>\nR&D_team <i>&amp;</i>";
}

void MenuTest::toolTipHoldsStatusAndMessage()
{
    QFETCH(QString, status);
    QFETCH(QString, message);
    QFETCH(QString, toolTip);
    DelegateFixture fixture;
    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();

    delegate.setMenuWithStatus(text(status), text(message), QStringLiteral("Updated: 10:00"));

    QCOMPARE(fixture.statusItem().toolTipTitle, QStringLiteral("Skylamp"));
    QCOMPARE(fixture.statusItem().toolTipText, toolTip);
}

void MenuTest::fillingStatusLinesLeavesLastCheckedAlone()
{
    DelegateFixture fixture;
    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();

    delegate.setMenuWithStatus(QStringLiteral("good"), std::nullopt, std::nullopt);
    QVERIFY(delegate.lastChecked()->isHidden());

    delegate.setLastCheckedStringWithDate(QDateTime::currentDateTime());
    delegate.setMenuWithStatus(std::nullopt, std::nullopt, std::nullopt);
    QVERIFY(!delegate.lastChecked()->isHidden());
}

void MenuTest::lastCheckedShowsShortTimeInLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");

    QTest::newRow("German") << "de_DE"
                            << "Last Checked: 14:05";
    QTest::newRow("British English") << "en_GB"
                                     << "Last Checked: 14:05";
    QTest::newRow("US English") << "en_US"
                                << "Last Checked: 2:05 PM";
}

void MenuTest::lastCheckedShowsShortTimeInLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    QLocale::setDefault(QLocale(locale));

    DelegateFixture fixture;
    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();
    delegate.setLastCheckedStringWithDate(QDateTime(QDate(2026, 12, 22), QTime(14, 5, 31)));

    QCOMPARE(delegate.lastChecked()->title(), expected);
    QVERIFY(!delegate.lastChecked()->isHidden());
}

QTEST_MAIN(MenuTest)
#include "tst_menu.moc"
