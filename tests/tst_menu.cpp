// SPDX-License-Identifier: MIT
// The status menu: its entries as built, and the two operations that fill its lines.
#include "SLConstants.h"
#include "SLStatusText.h"
#include "platform/Menu.h"
#include "platform/linux/tray/TrayMenuRenderer.h"
#include "platform/linux/tray/sni/DBusMenuExporter.h"
#include "support/DelegateFixture.h"
#include "support/MenuText.h"
#include "support/OneLineTitles.h"

#include <QMenu>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QTextBoundaryFinder>

using platform::MenuItem;

namespace {

// Lists the entries in menu order as a user would see them: hidden ones, separators included, are
// left out, and a shown separator becomes "---".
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

// Turns a cell of test data into an optional text. Only "<absent>" gives no value; an empty string
// stays a present, empty text, a difference that setMenuWithStatus depends on.
std::optional<QString> text(const QString &value)
{
    return value == QLatin1String("<absent>") ? std::nullopt : std::optional<QString>(value);
}

} // namespace

// Tests that need the application delegate first adjust the DelegateFixture (API, stored
// settings), then call fixture.delegate() and awakeFromNib(), and only then look at the entries.
// The last few work on MenuItem, SLStatusLineText or a renderer directly.
class MenuTest final : public QObject {
    Q_OBJECT
private slots:
    void builtMenuHasItsEntries_data();
    void builtMenuHasItsEntries();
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
    void statusLinesShowServerTextsSafely_data();
    void statusLinesShowServerTextsSafely();
    void cutEndsBetweenGraphemes_data();
    void cutEndsBetweenGraphemes();
    void toolTipHoldsStatusAndMessage_data();
    void toolTipHoldsStatusAndMessage();
    void lastCheckedShowsShortTimeInLocale_data();
    void lastCheckedShowsShortTimeInLocale();
    void entryRuleIsWhatRenderersShow_data();
    void entryRuleIsWhatRenderersShow();
    void titlesShowOnOneLine_data();
    void titlesShowOnOneLine();
    // Qt Test calls this after each test function and each data row, also after a failed
    // comparison has left the test early, so the locale set by lastCheckedShowsShortTimeInLocale
    // does not reach other tests.
    void cleanup() { QLocale::setDefault(QLocale::c()); }
};

void MenuTest::builtMenuHasItsEntries_data()
{
    QTest::addColumn<int>("api");
    // The names are those of the delegate's fields, in menu order. "About" and "Refresh" have no
    // field and are checked by position; "---" is the separator without a field.
    QTest::addColumn<QStringList>("entries");
    // The Statuspage menu adds the Affected line below the message line and Open
    // Status Page below the status lines; the legacy menu stays as it was.
    QTest::newRow("statuspage") << int(SLStatusAPI::StatusPage)
                                << QStringList {"About", "Refresh", "lastChecked", "separatorItem",
                                       "githubStatusItem", "githubMessageItem", "githubAffectedItem",
                                       "githubUpdatedDate", "statusPageItem", "---", "loginItem", "quitItem"};
    QTest::newRow("legacy") << int(SLStatusAPI::Legacy)
                            << QStringList {"About", "Refresh", "lastChecked", "separatorItem",
                                   "githubStatusItem", "githubMessageItem", "githubUpdatedDate", "---",
                                   "loginItem", "quitItem"};
}

// Checks the layout twice: first as the user sees it, then entry by entry against the delegate's
// fields, so a field pointing to the wrong entry is found even while that entry is hidden.
void MenuTest::builtMenuHasItsEntries()
{
    QFETCH(int, api);
    QFETCH(QStringList, entries);
    DelegateFixture fixture;
    fixture.statusAPI = SLStatusAPI(api);
    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();
    const platform::Menu &menu = *delegate.statusMenu();

    QCOMPARE(menu.numberOfItems(), entries.size());
    // The same five entries are visible for both APIs, because the status lines, their separator
    // and Open Status Page all start hidden.
    QCOMPARE(visibleEntries(menu),
        QStringList({"About Skylamp", "Refresh", "---", "Open at Login", "Quit Skylamp"}));

    // Entry by entry: the fields hold the right entries, in the right places.
    const QHash<QString, const MenuItem *> fields {{"lastChecked", delegate.lastChecked()},
        {"separatorItem", delegate.separatorItem()}, {"githubStatusItem", delegate.githubStatusItem()},
        {"githubMessageItem", delegate.githubMessageItem()},
        {"githubAffectedItem", delegate.githubAffectedItem()},
        {"githubUpdatedDate", delegate.githubUpdatedDate()}, {"statusPageItem", delegate.statusPageItem()},
        {"loginItem", delegate.loginItem()}, {"quitItem", delegate.quitItem()}};
    for (int i = 0; i < entries.size(); ++i) {
        const QString &name = entries.at(i);
        const MenuItem *item = menu.itemAtIndex(i);
        if (fields.contains(name))
            QVERIFY2(item == fields.value(name), qPrintable(name));
        if (name == QLatin1String("---") || name == QLatin1String("separatorItem"))
            QVERIFY2(item->isSeparatorItem(), qPrintable(name));
        // The informational lines: hidden, empty, without action or key.
        if (name == QLatin1String("lastChecked") || name.startsWith(QLatin1String("github"))) {
            QVERIFY2(item->isHidden(), qPrintable(name));
            QVERIFY2(item->title().isEmpty(), qPrintable(name));
            QVERIFY2(!item->hasAction(), qPrintable(name));
            QVERIFY2(item->keyEquivalent().isEmpty(), qPrintable(name));
        }
    }
    QCOMPARE(menu.itemAtIndex(0)->title(), QStringLiteral("About Skylamp"));
    QCOMPARE(menu.itemAtIndex(1)->title(), QStringLiteral("Refresh"));
    QCOMPARE(menu.itemAtIndex(1)->keyEquivalent(), QStringLiteral("r"));
    QVERIFY(menu.itemAtIndex(1)->hasAction());
    // Refresh is not in this list because it is the one command with a key. The page entry may be
    // null in the legacy menu and is then skipped.
    for (const MenuItem *command :
        {menu.itemAtIndex(0), delegate.statusPageItem(), delegate.loginItem(), delegate.quitItem()}) {
        if (!command)
            continue;
        QVERIFY(command->hasAction());
        QVERIFY(command->keyEquivalent().isEmpty());
    }
    if (delegate.statusPageItem()) {
        QCOMPARE(delegate.statusPageItem()->title(), QStringLiteral("Open Status Page"));
        QVERIFY(delegate.statusPageItem()->isHidden());
    } else {
        QCOMPARE(delegate.githubAffectedItem(), nullptr);
    }
}

// Both counters are compared after each click, so an entry that runs the other's action, or both
// actions, is noticed.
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

    // Nor does a hidden command, such as a host may send a click for.
    menu.itemAtIndex(0)->setHidden(true);
    // The panel count stays at 1 from the first click, although the entry still has its action:
    // being hidden is enough to stop trigger().
    menu.itemAtIndex(0)->trigger();
    QCOMPARE(fixture.dialogs.aboutPanels, 1);
    // The page entry exists only in the Statuspage menu, so this part runs only when the fixture
    // uses that API. A click must neither open a page nor raise an alert.
    if (platform::MenuItem *page = delegate.statusPageItem()) {
        QVERIFY(page->isHidden());
        page->trigger();
        QVERIFY(fixture.workspace.opened.isEmpty());
        QVERIFY(fixture.dialogs.alerts.isEmpty());
    }
}

// The second row is the telling one: with nothing stored, a registered default of true still gives
// no check mark. In the fourth a stored false stands against the same default, and in the last a
// text that is no boolean counts as off.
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
    // The inner scope matters: QSettings writes its changes to the file at the latest when it is
    // destroyed, which has to happen before reopenDefaults() reads that file. For "<absent>" the
    // key is not written at all.
    if (const auto value = text(stored)) {
        QSettings file(fixture.settingsPath(), QSettings::IniFormat);
        file.setValue(QLatin1String(SLSettingsKey::openAtLogin), *value);
    }
    fixture.userDefaults = fixture.reopenDefaults();
    // The default is registered on the reopened object, and before the delegate builds its menu,
    // so it is in force when the check mark is set.
    fixture.userDefaults->registerDefaults({{QLatin1String(SLSettingsKey::openAtLogin), registeredDefault}});

    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();
    QCOMPARE(delegate.loginItem()->state(), expectedState);
}

// Gives the menu a visible status line and a check mark set by hand, so that a second setup that
// rebuilt the entries or set their state afresh would show up as a changed pointer, count, title
// or state.
void MenuTest::secondSetupMenuAddsNothing()
{
    DelegateFixture fixture;
    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();
    delegate.setMenuWithStatus(QStringLiteral("good"), std::nullopt, std::nullopt);
    delegate.loginItem()->setState(MenuItem::OnState);
    const platform::Menu *menu = delegate.statusMenu();
    const MenuItem *status = delegate.githubStatusItem();

    const int entries = menu->numberOfItems();

    delegate.setupMenu();

    QCOMPARE(delegate.statusMenu(), menu);
    QCOMPARE(menu->numberOfItems(), entries);
    QCOMPARE(delegate.githubStatusItem(), status);
    QCOMPARE(status->title(), QStringLiteral("good"));
    QVERIFY(!status->isHidden());
    QCOMPARE(delegate.loginItem()->state(), int(MenuItem::OnState));
}

// The eight rows are all combinations of three texts being present or absent.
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

// The result must depend on the latest call alone. Each row therefore runs from a menu with all
// lines hidden and from one with all lines shown, which makes 16 cases.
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
        // The separator is shown as soon as one of the three lines is, and hidden when none is.
        QCOMPARE(!delegate.separatorItem()->isHidden(), status || message || date);
        // A title is compared only for a line that is shown; what a hidden line holds is the
        // subject of hiddenLineKeepsItsTitle.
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

    // The null QString is wrapped in an optional that has a value, so the line is present: "old"
    // is replaced by an empty title, and both the line and the separator stay visible.
    delegate.setMenuWithStatus(QString(), std::nullopt, std::nullopt);

    QVERIFY(!delegate.githubStatusItem()->isHidden());
    QCOMPARE(delegate.githubStatusItem()->title(), QString());
    QVERIFY(!delegate.separatorItem()->isHidden());
    QVERIFY(delegate.githubMessageItem()->isHidden());
}

// An absent text only hides its line. The title stays as it was until a present text replaces it,
// so the second call leaves "minor" in the hidden status line and the third puts "good" there.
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

// The separator is shown while all status lines are already hidden. The call must therefore set it
// from its own arguments and not just react to a line that changes.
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

// Lengths are in UTF-16 units, and a shown line has at most 200 of them with the ellipsis counted
// in. A text that is too long thus keeps at most 199 units of its own.
void MenuTest::statusLinesShowServerTextsSafely_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    const QString ellipsis(QChar(0x2026));
    const QString words = QStringLiteral("abcd ").repeated(40); // 200 characters
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    QTest::newRow("a short text") << "All Systems Operational"
                                  << "All Systems Operational";
    QTest::newRow("200 characters stay whole") << words << words;
    // 200 + 4 units are too many. The last whole word within the first 199 units ends exactly at
    // 199, so the line is 199 units and the ellipsis.
    QTest::newRow("201 characters are cut after the last whole word")
        << words + QStringLiteral("efgh") << words.trimmed() + ellipsis;
    // The first 199 units end among the y's, so the cut goes back to the end of the x's and the
    // line is only 151 units long.
    QTest::newRow("a cut never splits a word") << QString(150, QLatin1Char('x')) + QStringLiteral(" ")
            + QString(100, QLatin1Char('y')) << QString(150, QLatin1Char('x')) + ellipsis;
    // With no earlier word end to go back to, the word itself is cut: 199 units and the ellipsis.
    QTest::newRow("one word longer than the line")
        << QString(300, QLatin1Char('z')) << QString(199, QLatin1Char('z')) + ellipsis;
    // A cut after the white space would leave nothing before the ellipsis.
    QTest::newRow("white space, then a first word of 199 characters")
        << QStringLiteral(" ") + QString(199, QLatin1Char('w')) + QStringLiteral(" more")
        << QStringLiteral(" ") + QString(198, QLatin1Char('w')) + ellipsis;
    QTest::newRow("white space, then a first word longer than the line")
        << QStringLiteral("   ") + QString(300, QLatin1Char('w'))
        << QStringLiteral("   ") + QString(196, QLatin1Char('w')) + ellipsis;
    // One letter with 250 combining accents is a single grapheme of 251 units, which has to be
    // kept whole or dropped whole.
    const QString longGrapheme = QStringLiteral("e") + QString(250, QChar(0x0301));
    QTest::newRow("a word, then one grapheme longer than the line")
        << QStringLiteral("ok ") + longGrapheme << QStringLiteral("ok") + ellipsis;
    QTest::newRow("only a first grapheme longer than the line leaves the ellipsis alone")
        << longGrapheme << ellipsis;
    // Each emoji takes two units, so 99 of them use 198 of the 199 that are free. The odd unit is
    // left unused, because half a surrogate pair is not a character.
    QTest::newRow("a long run of emoji is cut between two of them")
        << emoji.repeated(150) << emoji.repeated(99) + ellipsis;
    // The text has 1,000,000 units, yet its line is the same as for any long run of these words:
    // 39 words with their spaces and a last "word" make 199 units.
    QTest::newRow("a megabyte") << QStringLiteral("word ").repeated(200000)
                                << QStringLiteral("word ").repeated(40).trimmed() + ellipsis;
    QTest::newRow("a right-to-left override is removed")
        << QString::fromUtf8("Actions \u202Eis down") << "Actions is down";
    // These nine characters, U+202A to U+202E and U+2066 to U+2069, change the direction of the
    // text around them. They go without leaving a space behind.
    QTest::newRow("every embedding, override and isolate control is removed")
        << QString::fromUtf8("\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee\u2066f\u2067g\u2068h\u2069") << "abcdefgh";
    QTest::newRow("bidirectional marks and other text stay")
        << QString::fromUtf8("a\u200Eb\u200Fc\u061Cd R&D_team\tis <b>up</b>")
        << QString::fromUtf8("a\u200Eb\u200Fc\u061Cd R&D_team\tis <b>up</b>");
    // 220 units come in and 200 are left once the controls are gone. Removal has to come before
    // measuring, or this text would be cut.
    QTest::newRow("removed controls do not count towards the length")
        << QString::fromUtf8("\u202E").repeated(20) + words << words;
    QTest::newRow("arabic text stays as written")
        << QString::fromUtf8("\u062E\u062F\u0645\u0629 \u0645\u062A\u0648\u0642\u0641\u0629")
        << QString::fromUtf8("\u062E\u062F\u0645\u0629 \u0645\u062A\u0648\u0642\u0641\u0629");
}

// Sends one text to all four status lines, which must show it alike, and then checks the tooltip,
// which follows a looser limit.
void MenuTest::statusLinesShowServerTextsSafely()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    DelegateFixture fixture;
    // Needed for the Affected line: in the legacy menu githubAffectedItem() is null and the loop
    // below would dereference it.
    fixture.statusAPI = SLStatusAPI::StatusPage;
    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();

    delegate.setMenuWithStatus(text, text, text, text);

    for (const MenuItem *line : {delegate.githubStatusItem(), delegate.githubMessageItem(),
             delegate.githubUpdatedDate(), delegate.githubAffectedItem()}) {
        QCOMPARE(line->title(), shown);
        QVERIFY(line->title().size() <= 200);
    }
    // The tooltip has the whole text, only without the controls, up to a length no status page nears.
    const QString whole = QTest::currentDataTag() == QByteArray("a megabyte")
        ? QStringLiteral("word ").repeated(800).trimmed() + QChar(0x2026)
        : QString(text).remove(
            QRegularExpression(QStringLiteral("[\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]")));
    // The text occurs twice, for the message and for the Affected line. The status goes into the
    // title, and the date is not in the tooltip.
    QCOMPARE(fixture.statusItem().toolTipText, QStringList(2, whole).join(QLatin1Char('\n')));
    // The title carries the status as the status line shows it.
    QCOMPARE(fixture.statusItem().toolTipTitle, QStringLiteral("Skylamp: ") + shown);
}

void MenuTest::cutEndsBetweenGraphemes_data()
{
    QTest::addColumn<QString>("cluster"); // text in which a word boundary can fall inside a grapheme

    // Builds the text from UTF-16 literals, in which characters such as U+1F469 take two units, as
    // they do in a QString.
    auto u = [](const char16_t *text) { return QString::fromUtf16(text); };
    QTest::newRow("an Arabic number sign with its digits") << u(u" \u0600\u0661\u0662\u0663");
    QTest::newRow("Lao vowel signs") << u(u"\u0E81\u0EB2\u0EB3");
    QTest::newRow("a run of regional indicators broken by a joiner")
        << u(u"\U0001F1EA\u200D\U0001F1E9\U0001F1E9");
    QTest::newRow("an emoji sequence with joiners") << u(u" \U0001F469\u200D\U0001F4BB\u200D\U0001F525");
    QTest::newRow("Devanagari with a virama") << u(u" \u0915\u094D\u0937\u0924\u094D\u0930");
    QTest::newRow("Hangul jamo") << u(u" \u1100\u1161\u11A8\u1100\u1161");
    QTest::newRow("combining marks") << u(u" e\u0301\u0302o\u0308");
    // Unicode treats CR and LF together as one grapheme, so a cut between them is wrong even
    // though both are white space.
    QTest::newRow("CRLF") << u(u" a\r\nb");
}

// Calls SLStatusLineText directly and checks what holds for any cut: the length, the ellipsis,
// that the kept part is an unchanged start of the text, and that it ends between graphemes.
void MenuTest::cutEndsBetweenGraphemes()
{
    QFETCH(QString, cluster);
    // The cluster at every place around the cut, after a word that fills the line up to it.
    for (int before = 180; before <= 200; ++before) {
        const QString text = QString(before, QLatin1Char('x')) + cluster.repeated(20);
        const QString shown = SLStatusLineText(text);
        QVERIFY(shown.size() <= kLongestStatusLine);
        QVERIFY(shown.endsWith(QChar(0x2026)));
        // The ellipsis is one unit, so this is the part taken from the text.
        const QString kept = shown.chopped(1);
        QVERIFY2(!kept.isEmpty() && text.startsWith(kept), qPrintable(QString::number(before)));
        // The boundaries are looked up in the full text. In the kept part alone its end would
        // count as a boundary whatever followed it.
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
        graphemes.setPosition(kept.size());
        QVERIFY2(graphemes.isAtBoundary(), qPrintable(QStringLiteral("%1: %2").arg(before).arg(kept.size())));
    }
}

// The status goes into the title after "Skylamp: " and the message into the text below. Without a
// status the title is the bare name, with no colon.
void MenuTest::toolTipHoldsStatusAndMessage_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("toolTip");
    QTest::newRow("status and message") << "minor"
                                        << "Actions are slow."
                                        << "Skylamp: minor"
                                        << "Actions are slow.";
    QTest::newRow("status only") << "host is unreachable."
                                 << "<absent>"
                                 << "Skylamp: host is unreachable."
                                 << "";
    QTest::newRow("message only") << "<absent>"
                                  << "Actions are slow."
                                  << "Skylamp"
                                  << "Actions are slow.";
    QTest::newRow("nothing") << "<absent>"
                             << "<absent>"
                             << "Skylamp"
                             << "";
    // The characters are expected back unescaped and unchanged, "&amp;" included.
    QTest::newRow("markup and ampersands stay text") << "<b>major</b>"
                                                     << "R&D_team <i>&amp;</i>"
                                                     << "Skylamp: <b>major</b>"
                                                     << "R&D_team <i>&amp;</i>";
}

void MenuTest::toolTipHoldsStatusAndMessage()
{
    QFETCH(QString, status);
    QFETCH(QString, message);
    QFETCH(QString, title);
    QFETCH(QString, toolTip);
    DelegateFixture fixture;
    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();

    // The date is passed on purpose although no row expects it: it belongs to the menu and must
    // not turn up in the tooltip.
    delegate.setMenuWithStatus(text(status), text(message), QStringLiteral("Updated: 10:00"));

    // Some trays show the title alone: it carries the state.
    QCOMPARE(fixture.statusItem().toolTipTitle, title);
    QCOMPARE(fixture.statusItem().toolTipText, toolTip);
}

// The Last Checked line is not governed by setMenuWithStatus: a present status does not show it,
// and a call with nothing present does not hide it. Only setLastCheckedStringWithDate brings it
// up.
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
    // The default locale is process-wide and has to be set before the title is made; cleanup()
    // sets it back.
    QLocale::setDefault(QLocale(locale));

    DelegateFixture fixture;
    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();
    // An afternoon time tells the 12-hour and 24-hour forms apart, and the 31 seconds must not
    // appear in either.
    delegate.setLastCheckedStringWithDate(QDateTime(QDate(2026, 12, 22), QTime(14, 5, 31)));

    QCOMPARE(delegate.lastChecked()->title(), expected);
    QVERIFY(!delegate.lastChecked()->isHidden());
}

// The rows fix three rules. An entry is enabled when it has an action. A check mark is drawn when
// the entry is checkable or its state is on, so "plain entry, on" has one. A key becomes Ctrl plus
// that letter only if it is a single character other than a space.
void MenuTest::entryRuleIsWhatRenderersShow_data()
{
    QTest::addColumn<bool>("action");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("checkable");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("checkMark");
    QTest::addColumn<QString>("shortcut");
    QTest::newRow("informational line") << false << "" << false << 0 << false << false << "";
    QTest::newRow("command with a key") << true << "r" << false << 0 << true << false << "Ctrl+R";
    QTest::newRow("toggle, off") << true << "" << true << 0 << true << true << "";
    QTest::newRow("toggle, on") << true << "" << true << 1 << true << true << "";
    QTest::newRow("plain entry, on") << true << "" << false << 1 << true << true << "";
    QTest::newRow("two letters are no key") << true << "rr" << false << 0 << true << false << "";
    QTest::newRow("a space is no key") << true << " " << false << 0 << true << false << "";
}

void MenuTest::entryRuleIsWhatRenderersShow()
{
    QFETCH(bool, action);
    QFETCH(QString, key);
    QFETCH(bool, checkable);
    QFETCH(int, state);
    // A null function makes an entry without an action, while the empty lambda counts as one
    // although it does nothing.
    MenuItem item(QStringLiteral("Entry"), action ? std::function<void()>([] {}) : nullptr, key);
    item.setCheckable(checkable);
    item.setState(state);
    // QTEST compares with the column of that name in the current row, which is why these three
    // columns are not fetched above.
    QTEST(item.isEnabled(), "enabled");
    QTEST(item.showsCheckMark(), "checkMark");
    QCOMPARE(item.isChecked(), state == MenuItem::OnState);
    // The portable form does not depend on the platform or the language, so "Ctrl+R" can be
    // compared literally.
    QTEST(item.shortcut().toString(QKeySequence::PortableText), "shortcut");
}

void MenuTest::titlesShowOnOneLine_data()
{
    addOneLineTitleRows();
}

// The same title goes through the model's own function, the label for the D-Bus menu and the
// widget menu. All three must give the same line, so that an entry reads alike whichever way the
// tray shows it.
void MenuTest::titlesShowOnOneLine()
{
    QFETCH(QString, title);
    QFETCH(QString, line);
    QCOMPARE(MenuItem::oneLineText(title), line);
    QCOMPARE(platform::linux_impl::DBusMenuExporter::labelText(title), line);

    // The widget menu, drawn from a model entry.
    platform::Menu model;
    model.addItem(std::make_unique<MenuItem>())->setTitle(title);
    QMenu menu;
    platform::linux_impl::TrayMenuRenderer renderer(menu);
    renderer.setMenu(&model);
    QCOMPARE(menu.actions().size(), 1);
    // In the text of a QAction a single "&" marks a mnemonic and is not drawn, so the comparison
    // is made on the text as shown, not on the raw string.
    QCOMPARE(shownWidgetMenuText(menu.actions().at(0)->text()), line);
}

// QMenu is a widget and needs a QApplication, so the variant without a GUI would not do here.
QTEST_MAIN(MenuTest)
#include "tst_menu.moc"
