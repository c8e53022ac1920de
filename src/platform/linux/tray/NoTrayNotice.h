// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <chrono>

namespace platform {
class UserNotifications;
}

namespace platform::linux_impl {

class StatusNotifierHostWatcher;
class XEmbedTrayWatcher;

// Tells the user when the desktop shows no tray icons at all: some seconds after the start,
// neither a StatusNotifierWatcher with a host nor an XEmbed tray is there. GNOME's own shell
// is such a desktop, and there Skylamp would otherwise show nothing, ever. The notice goes
// out once at the start, and again when the user starts Skylamp a second time while there
// is still no tray. The icon itself waits for a tray all the same.
class NoTrayNotice final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultDelay {10000};
    static constexpr std::chrono::milliseconds kDefaultReminderSpacing {60000};

    // `currentDesktop` as XDG_CURRENT_DESKTOP gives it.
    explicit NoTrayNotice(UserNotifications &notifications,
        const QDBusConnection &bus = QDBusConnection::sessionBus(),
        QString currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
        std::chrono::milliseconds delay = kDefaultDelay,
        std::chrono::milliseconds reminderSpacing = kDefaultReminderSpacing);
    ~NoTrayNotice() override;

    // Another start found this instance running: the notice goes out again when there is
    // still no tray. Anyone on the session bus can ask for that, so reminders are spaced
    // at least reminderSpacing apart, and each replaces the notice before it.
    void remind();

    // The notice's text on a desktop that XDG_CURRENT_DESKTOP names `currentDesktop`.
    static QString text(const QString &currentDesktop);

private:
    void tellIfNoTray();

    UserNotifications &m_notifications;
    StatusNotifierHostWatcher *m_hostWatcher = nullptr;
    XEmbedTrayWatcher *m_xembedWatcher = nullptr;
    const QString m_currentDesktop;
    const std::chrono::milliseconds m_reminderSpacing;
    bool m_delayPassed = false;
    // The look for a tray waits while the watcher is being asked whether it has a host.
    bool m_lookPending = false;
    // Expired until the first reminder.
    QDeadlineTimer m_nextReminder;
};

} // namespace platform::linux_impl
