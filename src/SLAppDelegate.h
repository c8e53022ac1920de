// SPDX-License-Identifier: MIT
#pragma once

#include "SLConstants.h"
#include "SLStatusIcon.h"
#include "SLStatusMessage.h"
#include "platform/ApplicationDelegate.h"
#include "platform/HTTPClient.h"
#include "platform/Services.h"
#include "platform/StatusItem.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QRandomGenerator>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace platform {
class Menu;
class MenuItem;
class ReachabilityMonitor;
class StatusItem;
} // namespace platform

// The one application delegate: all state and operations of the status
// monitor, its menu and its tray icon.
class SLAppDelegate final : public QObject, public platform::ApplicationDelegate {
    Q_OBJECT
public:
    // The status API is the build's; a test may make a delegate for the other one. The
    // random source spreads the timed checks of many desktops apart.
    explicit SLAppDelegate(const platform::Services &services, SLStatusAPI statusAPI = kGithubStatusAPI,
        QRandomGenerator *random = QRandomGenerator::global());
    ~SLAppDelegate() override;

    // Start-up
    void applicationDidFinishLaunching() override;
    void awakeFromNib() override;

    // Check cycle
    void checkStatus();
    void runTimerWithTimeInterval(double seconds);

    // Menu
    void setupMenu();
    // Each text as received: the lines show it cleaned and cut, the tooltip whole.
    void setMenuWithStatus(const std::optional<QString> &status, const std::optional<QString> &message,
        const std::optional<QString> &dateString, const std::optional<QString> &affected = std::nullopt);
    void setLastCheckedStringWithDate(const QDateTime &date);

    // Icons
    QImage normalStatusImageHighlighted(bool highlighted) const;
    QImage warningStatusImageHighlighted(bool highlighted) const;
    QImage imageWithUnicodeString(const QString &text, bool highlighted) const;
    // The same glyph in the same colours, drawn at any side a tray asks for.
    platform::StatusItem::ImageDrawing drawingWithUnicodeString(const QString &text, bool highlighted) const;
    void setNormalIcons();
    void setErrorIcons();

    // Notifications
    void deliverGithubIsBackNotification();
    void deliverGithubIsUnreachableNotification();
    void deliverGithubIsDownNotification();
    // With opensStatusPage, a click on the notification opens what Open Status Page opens.
    void deliverUserNotificationWithText(const QString &text, bool opensStatusPage = false);

    // Menu actions
    void setOpenAtLogin();
    void showAbout();
    void openStatusPage();

    // Properties
    platform::StatusItem *statusItem() const { return m_statusItem.get(); }
    platform::Menu *statusMenu() const { return m_statusMenu.get(); }
    platform::MenuItem *lastChecked() const { return m_lastChecked; }
    platform::MenuItem *separatorItem() const { return m_separatorItem; }
    platform::MenuItem *githubStatusItem() const { return m_githubStatusItem; }
    platform::MenuItem *githubMessageItem() const { return m_githubMessageItem; }
    platform::MenuItem *githubUpdatedDate() const { return m_githubUpdatedDate; }
    // Statuspage only: the line of components that are not operational, and the
    // command that opens the status page. Null for the legacy API.
    platform::MenuItem *githubAffectedItem() const { return m_githubAffectedItem; }
    platform::MenuItem *statusPageItem() const { return m_statusPageItem; }
    platform::MenuItem *loginItem() const { return m_loginItem; }
    platform::MenuItem *quitItem() const { return m_quitItem; }
    bool githubIsUp() const { return m_githubIsUp; }

    // Timed checks keep at least this far apart, whatever the settings say.
    static constexpr double kLeastCheckInterval = 10;
    // Each timed interval is longer by a random part of up to this share of itself, so that
    // desktops that checked together (after an outage, a resume) drift apart.
    static constexpr double kIntervalSpread = 0.1;
    // A server's Retry-After defers the next timed check by this much at most.
    static constexpr std::chrono::seconds kLongestRetryAfter {3600};
    // Open Status Page starts the browser for one page at most this often.
    static constexpr std::chrono::milliseconds kLeastBrowserInterval {1000};

private:
    // Check cycle
    void hostIsUnreachable();
    void startStatusRequest();
    void statusRequestWasAnswered(
        const platform::HTTPResponse &response, const std::optional<QJsonDocument> &answer);
    void statusRequestDidSucceed(const SLStatusMessage &message);
    void statusRequestDidFail(const QString &description, const platform::HTTPResponse &response = {});
    // The next timed check after the interval of the setting under key, spread; a Retry-After
    // longer than that interval defers it further. Returns when it will run.
    QDateTime runTimerForKey(const char *key, std::optional<std::chrono::seconds> retryAfter = std::nullopt);
    void waitForReachableHost();
    // Ends the check under way: true when its outcome is to be shown, false when another
    // was asked for meanwhile, which then starts in its place.
    bool checkEnds();
    double checkIntervalForKey(const char *key) const;
    // What the check timer waits for a delay of seconds: at least the least interval, at most its range.
    static std::chrono::milliseconds timerDelay(double seconds);
    static std::optional<QString> affectedLineFor(const SLStatusMessage &message);
    static QUrl statusPageURLFor(const SLStatusMessage &message);
    // A modal alert headed "Skylamp"; one at a time.
    void runAlert(const QString &informativeText);
    // Icons
    SLGlyphColours glyphColours(bool highlighted) const;
    // "auto", "black" or "white", from the iconColor setting.
    QString iconColourChoice() const;
    void installIcons(bool warning);

    platform::Services m_services;
    const SLStatusAPI m_statusAPI;
    QRandomGenerator *const m_random;

    // The last answer accepted with a validator: the next request is conditional on it, and
    // a 304 to that request counts as this answer again.
    struct AcceptedAnswer {
        SLStatusMessage message;
        QByteArray entityTag;
        QByteArray lastModified;
    };
    std::optional<AcceptedAnswer> m_acceptedAnswer;

    std::unique_ptr<platform::StatusItem> m_statusItem;
    std::unique_ptr<platform::Menu> m_statusMenu;
    // Entries are owned by the menu, which lives as long as the delegate.
    platform::MenuItem *m_lastChecked = nullptr;
    platform::MenuItem *m_separatorItem = nullptr;
    platform::MenuItem *m_githubStatusItem = nullptr;
    platform::MenuItem *m_githubMessageItem = nullptr;
    platform::MenuItem *m_githubUpdatedDate = nullptr;
    platform::MenuItem *m_githubAffectedItem = nullptr;
    platform::MenuItem *m_statusPageItem = nullptr;
    QUrl m_statusPageURL;
    platform::MenuItem *m_loginItem = nullptr;
    platform::MenuItem *m_quitItem = nullptr;
    bool m_githubIsUp = false;
    bool m_checkUnderWay = false;
    bool m_checkAgain = false;
    bool m_alertShown = false;
    QUrl m_lastOpenedURL;
    QElapsedTimer m_browserStarted;
    // Which pair is installed, so that a change of the tray's colours can draw it again.
    bool m_warningIconsInstalled = false;

    // At most one monitor waits for the host to come back; the generation tells
    // a report of the live monitor from a late one of a monitor already replaced.
    std::unique_ptr<platform::ReachabilityMonitor> m_reachabilityMonitor;
    quint64 m_reachabilityMonitorGeneration = 0;
};
