// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The longest status line the menu shows; a longer one is cut, so that a long
// text can neither widen the menu past the screen nor slow down opening it.
inline constexpr qsizetype kLongestStatusLine = 200;
// The longest text of a tooltip: far more than any status page writes, but no
// tooltip that covers the screen.
inline constexpr qsizetype kLongestToolTipText = 4000;

// A status line as the menu shows it: without the bidirectional embedding, override
// and isolate controls (U+202A to U+202E, U+2066 to U+2069), with which a server's
// text could reverse the menu's own text around it, and, when
// longer than kLongestStatusLine, cut and ended with "…" within that length. The cut
// falls between two graphemes (as QTextBoundaryFinder finds them), at a word boundary
// where that leaves a word, and white space before it is dropped; only a first grapheme
// longer than the line leaves "…" alone. Nothing else is changed.
QString SLStatusLineText(const QString &text);
// A text for the tooltip: the same, with kLongestToolTipText in place of the line's length.
QString SLToolTipText(const QString &text);
