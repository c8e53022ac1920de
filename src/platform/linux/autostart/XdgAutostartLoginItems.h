// SPDX-License-Identifier: MIT
#pragma once

#include "platform/SessionLoginItems.h"

#include <QStringList>

namespace platform::linux_impl {

// Where autostart entries live and what decides whether one starts, as the
// environment gives it now.
struct AutostartEnvironment {
    // $XDG_CONFIG_HOME/autostart, by default ~/.config/autostart.
    QString userDirectory;
    // <dir>/autostart for each absolute entry of $XDG_CONFIG_DIRS, most important
    // first, by default /etc/xdg/autostart.
    QStringList systemDirectories;
    // $XDG_CURRENT_DESKTOP, split on ":".
    QStringList currentDesktops;
    // The absolute directories of $PATH.
    QStringList searchPath;

    static AutostartEnvironment fromProcessEnvironment();
};

// The session's login items as XDG autostart entries. Every call reads the
// environment and the directories afresh. An entry is named by the path of the
// file that counts for its name; entries are read, never run.
class XdgAutostartLoginItems final : public SessionLoginItems {
public:
    // Entries that would start, by file name.
    QList<LoginItem> snapshot() override;
    std::optional<QString> resolve(const LoginItem &item) override;
    // Writes <application id>.desktop, or <application id>-2.desktop and onward
    // when that name is taken, into the user's directory.
    bool insertItemURL(const QUrl &url) override;
    // Deletes the user's file, or hides the entry behind a user file with
    // Hidden=true when deleting would leave a system file of that name in force.
    bool remove(const LoginItem &item) override;
};

} // namespace platform::linux_impl
