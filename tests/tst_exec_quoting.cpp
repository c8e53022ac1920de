// SPDX-License-Identifier: MIT
// The Exec key: how Skylamp writes a program's path so that nothing in the path
// can change the command, and how it reads the program back. Hostile paths are
// written by Skylamp, read back by its own reader and checked by
// desktop-file-validate.
#include "MPLoginItems/MPLoginItems.h"
#include "platform/linux/autostart/DesktopEntry.h"
#include "platform/linux/autostart/XdgAutostartLoginItems.h"
#include "support/AutostartFixture.h"

#include <QTest>

using platform::linux_impl::DesktopEntry;
using platform::linux_impl::XdgAutostartLoginItems;

// Pins the Exec key in both directions, through the static functions of DesktopEntry: writing a
// path as a quoted value, refusing a path that has no such form, and taking the program out of a
// value again. Two layers of escaping are in play, the quoting of the Exec key and, around it, the
// escapes of string values, and separate tables hold them apart. Qt Test runs the slot ending in
// _data first and then the slot of the same name once per row. The round trip joins the layers
// through a real entry on disk.
class ExecQuotingTest final : public QObject {
    Q_OBJECT
private slots:
    void writtenForm_data();
    void writtenForm();
    void refusedPaths_data();
    void refusedPaths();
    void hostilePathsRoundTrip_data();
    void hostilePathsRoundTrip();
    void programOfEntriesWrittenByOthers_data();
    void programOfEntriesWrittenByOthers();
    void stringEscapes_data();
    void stringEscapes();
};

void ExecQuotingTest::writtenForm_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("exec"); // as it stands in the file

    QTest::newRow("plain path") << "/usr/bin/skylamp"
                                << R"("/usr/bin/skylamp")";
    QTest::newRow("space") << "/opt/My App/skylamp"
                           << R"("/opt/My App/skylamp")";
    // Both layers show here: Exec quoting turns " into \", and the string escape then doubles that
    // backslash, so the file holds \\".
    QTest::newRow("double quotes") << R"(/opt/My "App"/tray)"
                                   << R"("/opt/My \\"App\\"/tray")";
    QTest::newRow("dollar") << "/opt/$HOME/skylamp"
                            << R"("/opt/\\$HOME/skylamp")";
    QTest::newRow("backtick") << "/opt/`id`/skylamp"
                              << R"("/opt/\\`id\\`/skylamp")";
    // One backslash becomes two by Exec quoting and four by the string escape.
    QTest::newRow("backslash") << R"(/opt/a\b/skylamp)"
                               << R"("/opt/a\\\\b/skylamp")";
    // A percent sign starts a field code in Exec, even inside quotes, so it is doubled. It needs
    // no backslash, and the string layer leaves it alone.
    QTest::newRow("percent") << "/opt/100%/%U/skylamp"
                             << R"("/opt/100%%/%%U/skylamp")";
    QTest::newRow("single quote") << "/opt/it's/skylamp"
                                  << R"("/opt/it's/skylamp")";
    QTest::newRow("leading dash in a name") << "/opt/-e/--help"
                                            << R"("/opt/-e/--help")";
    // Within double quotes these characters stand for themselves, so the expected text is the path
    // with a quote at either end.
    QTest::newRow("shell characters") << "/opt/a;b|c&d>e<f~g*h?i#j(k)l"
                                      << R"("/opt/a;b|c&d>e<f~g*h?i#j(k)l")";
    QTest::newRow("not ASCII") << QStringLiteral("/opt/Sch\u00f6n \u96ea/skylamp")
                               << QStringLiteral("\"/opt/Sch\u00f6n \u96ea/skylamp\"");
}

void ExecQuotingTest::writtenForm()
{
    QFETCH(QString, path);
    QFETCH(QString, exec);
    QCOMPARE(DesktopEntry::execValueForProgram(path), std::optional<QString>(exec));
}

void ExecQuotingTest::refusedPaths_data()
{
    QTest::addColumn<QString>("path");

    // The desktop entry specification does not allow an equals sign in the path of the executable,
    // and no quoting changes that.
    QTest::newRow("equals sign") << "/opt/a=b/skylamp";
    QTest::newRow("newline") << "/opt/a\nb/skylamp";
    QTest::newRow("tab") << "/opt/a\tb/skylamp";
    QTest::newRow("carriage return") << "/opt/a\rb/skylamp";
    // The length of 8 counts the NUL and the b after it. Without it the conversion would stop at
    // the NUL and give /opt/a, an ordinary path that is not refused.
    QTest::newRow("NUL") << QString::fromUtf8("/opt/a\0b", 8);
    QTest::newRow("escape") << "/opt/\x1b[0m/skylamp";
    QTest::newRow("DEL") << "/opt/a\x7f/skylamp";
    // U+0085 lies above ASCII, so a check for codes below 0x20 and for DEL would miss it.
    QTest::newRow("C1 control") << QStringLiteral("/opt/a\u0085/skylamp");
    QTest::newRow("empty") << QString();
}

void ExecQuotingTest::refusedPaths()
{
    QFETCH(QString, path);
    // Refusal is an empty optional, not an empty string, so a caller can't take it for a value to
    // write.
    QCOMPARE(DesktopEntry::execValueForProgram(path), std::nullopt);
}

void ExecQuotingTest::hostilePathsRoundTrip_data()
{
    QTest::addColumn<QString>("relativePath"); // below a temporary directory

    QTest::newRow("spaces") << "My Apps/Sky lamp";
    QTest::newRow("double quotes") << R"(My "App"/"skylamp")";
    QTest::newRow("single quotes") << "it's/'skylamp'";
    QTest::newRow("dollar") << "$HOME/${PATH}/$(id)/skylamp$";
    QTest::newRow("backticks") << "`id`/sky`lamp";
    QTest::newRow("percent and field codes") << "100%/%U %f %%/skylamp%";
    // The last backslash ends up right before the closing quote. Left unescaped, it would escape
    // that quote and leave the value unterminated.
    QTest::newRow("backslashes") << R"(back\slash/two\\ and \" and \s/skylamp\)";
    QTest::newRow("leading dash") << "-rf/--help";
    QTest::newRow("shell characters") << "a;b|c&d>e<f/~g*h?i#j(k)l[m]{n}!/skylamp";
    // A raw string: these are backslashes followed by letters. Undoing the string escapes once too
    // often would turn them into control characters and a space.
    QTest::newRow("the escapes of strings spelt out") << R"(\n\t\r\s/skylamp)";
    QTest::newRow("not ASCII") << QStringLiteral("Sch\u00f6n \u96ea \U0001F600/skylamp");
    // The delimiter x is needed because the text itself contains a closing parenthesis followed by
    // a quote, which would end a plain raw string.
    QTest::newRow("everything at once") << R"x(-x "$(`a`)" '%%' \\ \" ; & |/- sky "lamp")x";
}

void ExecQuotingTest::hostilePathsRoundTrip()
{
    QFETCH(QString, relativePath);

    AutostartFixture fixture;
    const QString program = fixture.makeProgram(fixture.root() + QLatin1Char('/') + relativePath);
    // fromLocalFile takes the text as a path. Parsed as a URL, the rows with %, # or ? would lose
    // or change part of their name.
    const QUrl url = QUrl::fromLocalFile(program);
    XdgAutostartLoginItems list;

    QVERIFY(list.insertItemURL(url));
    const QString path = fixture.userDirectory() + QLatin1Char('/') + skylampEntryName();

    // desktop-file-validate accepts the entry.
    const auto validation = AutostartFixture::validate(path);
    QVERIFY2(validation.passed, qPrintable(validation.output));

    // The reader finds one word, the program itself.
    const auto entry = DesktopEntry::fromFile(path);
    QVERIFY(entry);
    const auto exec = entry->stringValue(QStringLiteral("Exec"));
    QVERIFY(exec);
    const auto words = DesktopEntry::execArguments(*exec);
    QVERIFY(words);
    // A space or quote that got out of the quoting would show as a second word.
    QCOMPARE(words->size(), 1);
    QCOMPARE(DesktopEntry::programOfExec(*exec), std::optional<QString>(program));

    // The list resolves the entry to the program, and the application finds itself.
    const auto items = list.snapshot();
    QCOMPARE(items.size(), 1);
    QCOMPARE(list.resolve(items.at(0)), std::optional<QString>(program));
    QVERIFY(MPLoginItems::loginItemExists(list, url));
}

void ExecQuotingTest::programOfEntriesWrittenByOthers_data()
{
    QTest::addColumn<QString>("exec"); // with the string escapes undone
    QTest::addColumn<QString>("program"); // empty: none

    // Field codes among the arguments do no harm, since the program is the first word.
    QTest::newRow("program and arguments") << "/usr/bin/foo --bar %U"
                                           << "/usr/bin/foo";
    QTest::newRow("name only") << "foo"
                               << "foo";
    QTest::newRow("quoted with a space") << R"("/opt/My App/foo" %U)"
                                         << "/opt/My App/foo";
    QTest::newRow("quoted in the middle of a word") << R"(/opt/"My App"/foo)"
                                                    << "/opt/My App/foo";
    QTest::newRow("single quotes") << "'/opt/My App/foo' -x"
                                   << "/opt/My App/foo";
    QTest::newRow("backslash outside quotes") << R"(/opt/My\ App/foo)"
                                              << "/opt/My App/foo";
    // Inside double quotes a backslash is dropped before ", `, $ and another backslash. Before f
    // it stays, so \\e gives \e and \f remains \f.
    QTest::newRow("escapes inside quotes") << R"("/a\"b\`c\$d\\e\f")"
                                           << R"(/a"b`c$d\e\f)";
    QTest::newRow("leading tab and newline") << "\t\n/usr/bin/foo"
                                             << "/usr/bin/foo";
    QTest::newRow("percent written twice") << "/opt/100%%/foo"
                                           << "/opt/100%/foo";
    // A field code stands for something filled in at launch, so the word names no fixed program
    // and the result is none.
    QTest::newRow("field code in the program") << "/opt/%f/foo"
                                               << "";
    QTest::newRow("lone percent at the end") << "/opt/foo%"
                                             << "";
    QTest::newRow("unterminated double quote") << R"("/opt/foo)"
                                               << "";
    QTest::newRow("unterminated single quote") << "'/opt/foo"
                                               << "";
    QTest::newRow("trailing backslash") << R"(/opt/foo\)"
                                        << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("blanks only") << "  \t"
                                 << "";
    // The first word is there but empty. The reader reports no program and does not move on to
    // foo.
    QTest::newRow("empty quotes") << R"("" foo)"
                                  << "";
}

void ExecQuotingTest::programOfEntriesWrittenByOthers()
{
    QFETCH(QString, exec);
    QFETCH(QString, program);
    QCOMPARE(DesktopEntry::programOfExec(exec),
        program.isEmpty() ? std::nullopt : std::optional<QString>(program));
}

void ExecQuotingTest::stringEscapes_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("value"); // "<none>": refused

    QTest::newRow("no escapes") << "abc"
                                << "abc";
    // The left side is a raw string and the right side an ordinary literal, so \s on the left is
    // matched by a real space and \n by a real newline.
    QTest::newRow("the five escapes") << R"(a\sb\nc\td\re\\f)"
                                      << "a b\nc\td\re\\f";
    // One pass halves the backslashes to two. The Exec layer, which runs afterwards, would make
    // one of them.
    QTest::newRow("four backslashes") << R"(\\\\)"
                                      << R"(\\)";
    // Escaped quotes belong to the Exec layer. In a file they arrive as \\", so a single backslash
    // before a quote is malformed at this layer.
    QTest::newRow("escaped quote is not a string escape") << R"(\")"
                                                          << "<none>";
    QTest::newRow("escaped semicolon is not a string escape") << R"(\;)"
                                                              << "<none>";
    QTest::newRow("trailing backslash") << R"(abc\)"
                                        << "<none>";
}

void ExecQuotingTest::stringEscapes()
{
    QFETCH(QString, raw);
    QFETCH(QString, value);
    QCOMPARE(DesktopEntry::unescapeString(raw),
        value == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(value));
}

// Runs on QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(ExecQuotingTest)
#include "tst_exec_quoting.moc"
