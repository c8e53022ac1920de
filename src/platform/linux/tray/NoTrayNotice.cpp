// SPDX-License-Identifier: MIT
#include "platform/linux/tray/NoTrayNotice.h"

#include "platform/Logging.h"
#include "platform/UserNotifications.h"
#include "platform/linux/tray/sni/StatusNotifierHostWatcher.h"
#include "platform/linux/tray/xembed/XEmbedTrayWatcher.h"

#include <QStringList>
#include <QTimer>

namespace platform::linux_impl {

// Looks for a tray once after the start delay and once per accepted reminder, and sends a notice
// if neither kind is found. A look is a request held in m_lookPending: the timer or remind() sets
// it, and tellIfNoTray() uses it up. When the host watcher has no answer yet, the request stays
// pending and the watcher's next stateChanged runs it.
NoTrayNotice::NoTrayNotice(UserNotifications &notifications, const QDBusConnection &bus,
    QString currentDesktop, std::chrono::milliseconds delay, std::chrono::milliseconds reminderSpacing)
    : m_notifications(notifications),
      m_hostWatcher(new StatusNotifierHostWatcher(bus, this)),
      m_xembedWatcher(new XEmbedTrayWatcher(this)),
      m_currentDesktop(std::move(currentDesktop)),
      m_reminderSpacing(reminderSpacing)
{
    // Until the delay has passed, these signals do nothing, as no look is pending.
    connect(m_hostWatcher, &StatusNotifierHostWatcher::stateChanged, this, &NoTrayNotice::tellIfNoTray);
    // A desktop that is still starting may bring its panel a moment after Skylamp.
    QTimer::singleShot(delay, this, [this] {
        m_delayPassed = true;
        m_lookPending = true;
        tellIfNoTray();
    });
}

NoTrayNotice::~NoTrayNotice() = default;

void NoTrayNotice::remind()
{
    // Before the first look, that look tells the user anyway.
    if (!m_delayPassed)
        return;
    // A reminder that comes too soon is dropped, not postponed: with 60000 ms spacing, one 30 s
    // after the last accepted is lost.
    if (!m_nextReminder.hasExpired()) {
        qCDebug(lcTray, "Asked again too soon to tell that no tray is there");
        return;
    }
    // The spacing starts even if the look then finds a tray.
    m_nextReminder.setRemainingTime(m_reminderSpacing);
    m_lookPending = true;
    tellIfNoTray();
}

void NoTrayNotice::tellIfNoTray()
{
    const auto state = m_hostWatcher->state();
    if (!m_lookPending || state == StatusNotifierHostWatcher::State::Unknown)
        return;
    // Cleared whatever the outcome, so later state changes cannot repeat the notice.
    m_lookPending = false;
    if (state == StatusNotifierHostWatcher::State::WatcherWithHost || m_xembedWatcher->isTrayPresent()) {
        qCDebug(lcTray, "A tray is there: nothing to tell");
        return;
    }
    qCDebug(lcTray, "No tray is there: the user is told");
    // The notice is the only one this instance shows: a reminder takes the place of the last.
    m_notifications.deliverNotification(QStringLiteral("Skylamp"), text(m_currentDesktop));
}

QString NoTrayNotice::text(const QString &currentDesktop)
{
    // Entries are compared whole: "ubuntu:GNOME" matches by its second one, while an empty value
    // gets the general text.
    const QStringList desktops = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (desktops.contains(QLatin1String("GNOME"), Qt::CaseInsensitive))
        return tr("This desktop shows no tray icons. To see Skylamp's icon, install the AppIndicator "
                  "extension (Debian package gnome-shell-extension-appindicator), log out and in again, "
                  "and turn it on in Extensions.");
    return tr("This desktop shows no tray icons, so Skylamp's icon cannot appear. Add a system tray "
              "or status notifier area to the panel to see it.");
}

} // namespace platform::linux_impl
