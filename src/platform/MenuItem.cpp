// SPDX-License-Identifier: MIT
#include "platform/MenuItem.h"

namespace platform {

MenuItem::MenuItem() = default;

MenuItem::MenuItem(const QString &title, std::function<void()> action, const QString &keyEquivalent)
    : m_title(title), m_action(std::move(action)), m_keyEquivalent(keyEquivalent)
{
}

std::unique_ptr<MenuItem> MenuItem::separatorItem()
{
    auto item = std::make_unique<MenuItem>();
    item->m_separator = true;
    return item;
}

void MenuItem::setTitle(const QString &title)
{
    if (m_title == title)
        return;
    m_title = title;
    emit changed();
}

void MenuItem::setHidden(bool hidden)
{
    if (m_hidden == hidden)
        return;
    m_hidden = hidden;
    emit changed();
}

void MenuItem::setState(int state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit changed();
}

void MenuItem::setCheckable(bool checkable)
{
    if (m_checkable == checkable)
        return;
    m_checkable = checkable;
    emit changed();
}

QKeySequence MenuItem::shortcut() const
{
    if (m_separator || m_keyEquivalent.size() != 1 || !m_keyEquivalent.at(0).isLetterOrNumber())
        return QKeySequence();
    return QKeySequence(QStringLiteral("Ctrl+") + m_keyEquivalent.toUpper());
}

void MenuItem::trigger() const
{
    if (m_action && !m_hidden)
        m_action();
}

QString MenuItem::oneLineText(const QString &title)
{
    // Pango and QMenu break a line at CR, NEL, U+2028 and U+2029 as well as at LF, and
    // QtDBus sends a string as a C string, so a U+0000 would end the label there.
    QString line;
    line.reserve(title.size());
    for (qsizetype i = 0; i < title.size(); ++i) {
        const QChar c = title.at(i);
        if (c.isNull())
            continue;
        if (c == QLatin1Char('\r') && i + 1 < title.size() && title.at(i + 1) == QLatin1Char('\n'))
            ++i;
        const bool breaks = c.category() == QChar::Other_Control || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator;
        line.append(breaks ? QChar(QLatin1Char(' ')) : c);
    }
    return line;
}

} // namespace platform
