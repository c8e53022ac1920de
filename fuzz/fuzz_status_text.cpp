// SPDX-License-Identifier: MIT
// The status line's cut, held against QTextBoundaryFinder's graphemes: a text longer than
// the line is cut between two graphemes, never inside one, and keeps more than the
// ellipsis unless its first grapheme is longer than the line. Input: the text, as UTF-8.
#include "FuzzCheck.h"

#include "SLStatusText.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

bool isBidiControl(QChar c)
{
    return (c.unicode() >= 0x202A && c.unicode() <= 0x202E)
        || (c.unicode() >= 0x2066 && c.unicode() <= 0x2069);
}

bool allSpace(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

void checkCut(const QString &text, qsizetype longest, const QString &shown)
{
    QString cleaned = text;
    cleaned.removeIf(isBidiControl);
    const QString detail = QString::fromLatin1(text.toUtf8().toPercentEncoding());
    fuzzRequire(shown.size() <= longest, "the shown text fits", detail);
    if (cleaned.size() <= longest) {
        fuzzRequire(shown == cleaned, "a text that fits is shown whole", detail);
        return;
    }
    fuzzRequire(shown.endsWith(QChar(0x2026)), "a cut text ends with an ellipsis", detail);
    const QString kept = shown.chopped(1);
    fuzzRequire(cleaned.startsWith(kept), "a cut text is the head of the text", detail);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, cleaned);
    graphemes.setPosition(kept.size());
    fuzzRequire(graphemes.isAtBoundary(), "the cut falls between two graphemes", detail);
    if (!kept.isEmpty()) {
        graphemes.setPosition(kept.size());
        const qsizetype last = graphemes.toPreviousBoundary();
        fuzzRequire(
            !allSpace(QStringView(kept).sliced(last)), "no white space stands before the ellipsis", detail);
        return;
    }
    // Only "…": the first grapheme that is not white space did not fit.
    graphemes.toStart();
    qsizetype start = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
        if (!allSpace(QStringView(cleaned).sliced(start, end - start))) {
            fuzzRequire(end > longest - 1,
                "only a first grapheme longer than the line leaves the ellipsis alone", detail);
            return;
        }
        start = end;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzzInput(data, size));
    checkCut(text, kLongestStatusLine, SLStatusLineText(text));
    // Short inputs reach the cut too: the same text, repeated past the line's length.
    if (!text.isEmpty() && text.size() < kLongestStatusLine) {
        const QString repeated = text.repeated(int(kLongestStatusLine / text.size()) + 1);
        checkCut(repeated, kLongestStatusLine, SLStatusLineText(repeated));
    }
    return 0;
}
