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

} // namespace

QString SLWithoutBidiControls(const QString &text)
{
    QString cleaned = text;
    cleaned.removeIf(isBidiControl);
    return cleaned;
}

QString SLStatusLineText(const QString &text)
{
    const QString line = SLWithoutBidiControls(text);
    if (line.size() <= kLongestStatusLine)
        return line;
    // Only the head is looked at: a text of a megabyte costs no more than a short one.
    const QString head = line.left(kLongestStatusLine + 1);
    const qsizetype room = kLongestStatusLine - 1; // one for the ellipsis
    qsizetype cut = boundaryAtOrBefore(QTextBoundaryFinder::Word, head, room);
    // One word longer than the line: cut it between two characters as the user sees them.
    if (cut == 0)
        cut = boundaryAtOrBefore(QTextBoundaryFinder::Grapheme, head, room);
    QString shown = head.left(cut);
    while (!shown.isEmpty() && shown.back().isSpace())
        shown.chop(1);
    return shown + QChar(0x2026);
}
