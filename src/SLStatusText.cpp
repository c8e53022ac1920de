// SPDX-License-Identifier: MIT
#include "SLStatusText.h"

#include <QTextBoundaryFinder>

namespace {

bool isBidiControl(QChar c)
{
    const char16_t code = c.unicode();
    return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// The last boundary of the given kind at or before position.
qsizetype boundaryAtOrBefore(QTextBoundaryFinder::BoundaryType type, const QString &text, qsizetype position)
{
    QTextBoundaryFinder finder(type, text);
    finder.setPosition(position);
    if (!finder.isAtBoundary())
        finder.toPreviousBoundary();
    return std::max<qsizetype>(finder.position(), 0);
}

QString cleanedAndCut(const QString &text, qsizetype longest)
{
    QString line = text;
    line.removeIf(isBidiControl);
    if (line.size() <= longest)
        return line;
    // Only the head is looked at: a text of a megabyte costs no more than a short one.
    const QString head = line.left(longest + 1);
    const qsizetype room = longest - 1; // one for the ellipsis
    qsizetype cut = boundaryAtOrBefore(QTextBoundaryFinder::Word, head, room);
    // One word longer than the line: cut it between two characters as the user sees them.
    if (cut == 0)
        cut = boundaryAtOrBefore(QTextBoundaryFinder::Grapheme, head, room);
    QString shown = head.left(cut);
    while (!shown.isEmpty() && shown.back().isSpace())
        shown.chop(1);
    return shown + QChar(0x2026);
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
