// SPDX-License-Identifier: MIT
#include "SLStatusText.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

bool isBidiControl(QChar c)
{
    const char16_t code = c.unicode();
    return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// Where the cut text ends once the white space before the cut is dropped: whole
// graphemes only, so that a mark or a prepended sign stays with its neighbour.
qsizetype endWithoutTrailingSpace(QTextBoundaryFinder &graphemes, const QString &text, qsizetype cut)
{
    qsizetype end = cut;
    while (end > 0) {
        graphemes.setPosition(end);
        const qsizetype previous = graphemes.toPreviousBoundary();
        if (previous < 0)
            break;
        const QStringView grapheme = QStringView(text).sliced(previous, end - previous);
        if (!std::all_of(grapheme.begin(), grapheme.end(), [](QChar c) { return c.isSpace(); }))
            break;
        end = previous;
    }
    return end;
}

// The end of the longest head of text, at most room long, that ends between two
// graphemes and keeps something after its last white space is dropped: at a word
// boundary where one does, else between any two graphemes. 0 when even the first
// grapheme that is not white space is longer than room.
qsizetype cutPosition(const QString &text, qsizetype room)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    // A word boundary can fall inside a grapheme (an Arabic number sign before its
    // digits, a Lao vowel sign, half a pair of regional indicators): such a one is passed over.
    words.setPosition(room);
    qsizetype word = words.isAtBoundary() ? words.position() : words.toPreviousBoundary();
    for (; word > 0; word = words.toPreviousBoundary()) {
        graphemes.setPosition(word);
        if (graphemes.isAtBoundary() && endWithoutTrailingSpace(graphemes, text, word) > 0)
            return word;
    }
    // One word longer than the line: cut it between two graphemes.
    graphemes.setPosition(room);
    const qsizetype grapheme
        = graphemes.isAtBoundary() ? graphemes.position() : graphemes.toPreviousBoundary();
    return std::max<qsizetype>(grapheme, 0);
}

QString cleanedAndCut(const QString &text, qsizetype longest)
{
    QString line = text;
    line.removeIf(isBidiControl);
    if (line.size() <= longest)
        return line;
    // Only the head is looked at: a text of a megabyte costs no more than a short one.
    // A boundary at or before the room depends on nothing after the head.
    const QString head = line.left(longest + 1);
    const qsizetype room = longest - 1; // one for the ellipsis
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, head);
    const qsizetype end = endWithoutTrailingSpace(graphemes, head, cutPosition(head, room));
    return head.left(end) + QChar(0x2026);
}

} // namespace

QString SLStatusLineText(const QString &text)
{
    return cleanedAndCut(text, kLongestStatusLine);
}

QString SLToolTipText(const QString &text)
{
    return cleanedAndCut(text, kLongestToolTipText);
}
