// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QTest>

// Rows of titles that hold line breaks, other control characters and U+0000, with the
// one line that every menu renderer shows for each (MenuItem::oneLineText). Columns:
// "title" and "line". None holds a character that a renderer escapes.
inline void addOneLineTitleRows()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("line");

    auto u = [](const char16_t *text) { return QString::fromUtf16(text); };
    QTest::newRow("line feed") << u(u"down\nfor some") << u(u"down for some");
    QTest::newRow("carriage return") << u(u"down\rfor some") << u(u"down for some");
    QTest::newRow("CRLF is one break") << u(u"down\r\nfor some") << u(u"down for some");
    QTest::newRow("LF then CR are two") << u(u"down\n\rfor some") << u(u"down  for some");
    QTest::newRow("line separator") << u(u"down\u2028for some") << u(u"down for some");
    QTest::newRow("paragraph separator") << u(u"down\u2029for some") << u(u"down for some");
    QTest::newRow("next line") << u(u"down\u0085for some") << u(u"down for some");
    QTest::newRow("vertical tab") << u(u"down\vfor some") << u(u"down for some");
    QTest::newRow("form feed") << u(u"down\ffor some") << u(u"down for some");
    QTest::newRow("tab") << u(u"down\tfor some") << u(u"down for some");
    QTest::newRow("other controls") << u(u"a\u0001b\u001bc\u007fd\u009be") << u(u"a b c d e");
    QTest::newRow("U+0000 is dropped")
        << QString::fromUtf16(u"down\u0000 for some", 14) << u(u"down for some");
    QTest::newRow("U+0000 first") << QString::fromUtf16(u"\u0000down", 5) << u(u"down");
    QTest::newRow("a break at each end") << u(u"\r\ndown\u2028") << u(u" down ");
    // What is no control stays: a joiner inside an emoji, a no-break space.
    QTest::newRow("zero-width joiner and no-break space")
        << u(u"\U0001F469\u200D\U0001F4BB\u00A0ok") << u(u"\U0001F469\u200D\U0001F4BB\u00A0ok");
}
