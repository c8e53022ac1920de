// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// A QAction's text as a QMenu shows it in its label column: the part before a
// tab, with "&&" shown as "&" and a single "&" marking the mnemonic unseen.
inline QString shownWidgetMenuText(const QString &text)
{
    const QString label = text.left(text.indexOf(QLatin1Char('\t')));
    QString shown;
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label.at(i) == QLatin1Char('&') && i + 1 < label.size())
            ++i;
        shown += label.at(i);
    }
    return shown;
}
