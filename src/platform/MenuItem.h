// SPDX-License-Identifier: MIT
#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace platform {

// One entry of a Menu: a command, an informational line or a separator. The
// renderer draws it; only the owner changes it, never a click.
class MenuItem final : public QObject {
    Q_OBJECT
public:
    enum State { OffState = 0, OnState = 1 };

    // A plain item: empty title, no action, no key equivalent.
    MenuItem();
    MenuItem(const QString &title, std::function<void()> action, const QString &keyEquivalent);
    static std::unique_ptr<MenuItem> separatorItem();

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    int state() const { return m_state; }
    void setState(int state);
    // Whether the entry shows its state as a check box, off or on; an entry that is
    // not checkable shows a check mark only while its state is on.
    bool isCheckable() const { return m_checkable; }
    void setCheckable(bool checkable);
    bool isSeparatorItem() const { return m_separator; }
    // A single lower-case letter means Ctrl plus that key.
    QString keyEquivalent() const { return m_keyEquivalent; }
    bool hasAction() const { return bool(m_action); }

    // How every renderer shows the entry.
    // Informational lines have no action and are drawn disabled.
    bool isEnabled() const { return hasAction(); }
    // Whether the entry has a check mark's place: checkable, or on.
    bool showsCheckMark() const { return m_checkable || m_state == OnState; }
    bool isChecked() const { return m_state == OnState; }
    // The keys that choose the entry: Ctrl plus the key equivalent's letter, or none.
    QKeySequence shortcut() const;
    // Runs the action, as choosing the entry does. An entry without one, or hidden,
    // does nothing: a host may send a click for an entry it was told not to show.
    void trigger() const;
    // A title as every renderer lays it out: on one line. Each line break (LF, CR,
    // CRLF, NEL, U+2028, U+2029), tab, vertical tab, form feed and other control
    // character becomes one space, and U+0000 is dropped.
    static QString oneLineText(const QString &title);

signals:
    void changed();

private:
    QString m_title;
    std::function<void()> m_action;
    QString m_keyEquivalent;
    bool m_hidden = false;
    bool m_separator = false;
    bool m_checkable = false;
    int m_state = OffState;
};

} // namespace platform
