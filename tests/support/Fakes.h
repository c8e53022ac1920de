// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Application.h"
#include "platform/CheckTimer.h"
#include "platform/Dialogs.h"
#include "platform/HTTPClient.h"
#include "platform/NetworkReachability.h"
#include "platform/SessionLoginItems.h"
#include "platform/SleepMonitor.h"
#include "platform/StatusItem.h"
#include "platform/UserNotifications.h"
#include "platform/Workspace.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace platform {
class Menu;
}

// Records what the delegate installs on its tray icon.
class FakeStatusItem final : public platform::StatusItem {
public:
    void setThemedIcon(const QString &name, const QByteArray &svg) override;
    void prepareThemedIcons(const QList<std::pair<QString, QByteArray>> &icons) override;
    void setImage(const QImage &image, const ImageDrawing &drawing) override;
    void setAlternateImage(const QImage &image) override;
    void setNeedsAttention(bool needs) override
    {
        needsAttention = needs;
        ++attentionInstallations;
    }
    void setHighlightMode(bool highlight) override { highlightMode = highlight; }
    void setMenu(platform::Menu *newMenu) override { menu = newMenu; }
    void setToolTip(const QString &title, const QString &text) override;

    QString themedIconName;
    QByteArray themedIconSVG;
    QList<std::pair<QString, QByteArray>> preparedThemedIcons;
    QImage image;
    ImageDrawing imageDrawing;
    QImage alternateImage;
    int imageInstallations = 0;
    int alternateImageInstallations = 0;
    bool needsAttention = false;
    int attentionInstallations = 0;
    bool highlightMode = false;
    platform::Menu *menu = nullptr;
    QString toolTipTitle;
    QString toolTipText;
    int toolTipInstallations = 0;
    // Every call in order: "themedIcons", "themedIcon", "image", "alternateImage".
    QStringList calls;
};

class FakeStatusBar final : public platform::StatusBar {
public:
    std::unique_ptr<platform::StatusItem> statusItemWithVariableLength() override;
    void removeStatusItem(platform::StatusItem &item) override;
    qreal thickness() const override { return thicknessValue; }
    qreal devicePixelRatio() const override { return devicePixelRatioValue; }
    std::optional<QColor> foregroundColour() const override { return foreground; }
    void setForegroundColourHandler(std::function<void()> handler) override { foregroundHandler = handler; }
    // Sets what the tray says of its colours and tells the handler, as a tray would.
    void changeForeground(const std::optional<QColor> &colour);

    qreal thicknessValue = 22;
    std::optional<QColor> foreground;
    std::function<void()> foregroundHandler;
    qreal devicePixelRatioValue = 1;
    FakeStatusItem *lastItem = nullptr;
    int itemsMade = 0;
    int itemsRemoved = 0;
};

class FakeDialogs final : public platform::Dialogs {
public:
    void orderFrontStandardAboutPanel() override { ++aboutPanels; }
    void runModalAlert(const QString &messageText, const QString &informativeText) override;

    int aboutPanels = 0;
    struct Alert {
        QString messageText;
        QString informativeText;
    };
    QList<Alert> alerts;
    // Runs inside runModalAlert, while the alert would be showing.
    std::function<void()> whileAlertShows;
};

class FakeApplication final : public platform::Application {
public:
    void terminate() override { ++terminations; }
    QUrl bundleURL() const override { return bundle; }
    QString preferencesResourcePath() const override { return preferencesPath; }

    int terminations = 0;
    QUrl bundle = QUrl::fromLocalFile(QStringLiteral("/usr/bin/skylamp"));
    QString preferencesPath = QStringLiteral(":/Preferences.plist");
};

class FakeUserNotifications final : public platform::UserNotifications {
public:
    bool isAvailable() const override { return available; }
    // Replaces the one shown, as the desktop's notifications do.
    void deliverNotification(const QString &title, const QString &informativeText,
        const std::optional<platform::UserNotificationAction> &action = std::nullopt) override;

    bool available = true;
    // The notifications on screen now: each delivery takes the place of the one shown.
    QStringList shown;
    // Every delivered text, in order.
    QStringList delivered;
    QString lastTitle;
    // The action of the notification shown now, if it has one.
    std::optional<platform::UserNotificationAction> lastAction;
    // Every delivered notification's action title, or "(none)", in order.
    QStringList actionTitles;
};

// Holds each started exchange until the test answers it.
class FakeHTTPTransport final : public platform::HTTPTransport {
public:
    void startJSONRequest(const platform::HTTPRequest &request, platform::JSONSuccess success,
        platform::JSONFailure failure) override;

    struct Exchange {
        platform::HTTPRequest request;
        platform::JSONSuccess success;
        platform::JSONFailure failure;
    };
    QList<Exchange> pending;
    int started = 0;

    // Answers the oldest pending exchange.
    void succeed(const std::optional<QJsonDocument> &answer,
        const platform::HTTPResponse &response = platform::HTTPResponse {200, "application/json"});
    void fail(const QString &description, const platform::HTTPResponse &response = {});
};

class FakeReachabilityMonitor;

// Answers probes at once with `reachable`, and hands out monitors the test can fire.
class FakeReachability final : public platform::NetworkReachability {
public:
    void probe(
        const QString &hostName, QObject *context, std::function<void(bool reachable)> answer) override;
    std::unique_ptr<platform::ReachabilityMonitor> monitorForHost(const QString &hostName) override;

    bool reachable = true;
    // Makes monitorForHost refuse every name.
    bool refuseMonitors = false;
    QStringList probedHosts;
    QStringList monitoredHosts;
    // Monitors still alive, oldest first.
    QList<FakeReachabilityMonitor *> liveMonitors;
    // Fires every live started monitor, as a network change that leaves the host reachable would.
    void reportReachable();
};

class FakeReachabilityMonitor final : public platform::ReachabilityMonitor {
public:
    explicit FakeReachabilityMonitor(FakeReachability &owner) : m_owner(owner) { }
    ~FakeReachabilityMonitor() override;
    void setReachableCallback(std::function<void()> callback) override { m_callback = std::move(callback); }
    bool start() override;
    void fire() const;
    bool started = false;

private:
    FakeReachability &m_owner;
    std::function<void()> m_callback;
};

// Holds the pending run until the test fires it.
class FakeCheckTimer final : public platform::CheckTimer {
public:
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override;
    void stop() override;
    bool isActive() const { return pendingDelay.has_value(); }
    // Whole seconds of the pending run's delay.
    int seconds() const { return int(pendingDelay.value_or(std::chrono::milliseconds(0)).count() / 1000); }
    // Whether a run is pending after a timed interval of this many seconds with its random
    // extra: no less than the interval, no more than a tenth longer.
    bool waitsInterval(int intervalSeconds) const
    {
        const qint64 delay = pendingDelay.value_or(std::chrono::milliseconds(-1)).count();
        return delay >= qint64(intervalSeconds) * 1000 && delay <= qint64(intervalSeconds) * 1100;
    }
    // Runs the pending run now, as its delay ending would.
    void fire();

    std::optional<std::chrono::milliseconds> pendingDelay;
    int starts = 0;

private:
    std::function<void()> m_fire;
};

// An in-memory login-item list.
class FakeSessionLoginItems final : public platform::SessionLoginItems {
public:
    QList<platform::LoginItem> snapshot() override;
    std::optional<QString> resolve(const platform::LoginItem &item) override;
    bool insertItemURL(const QUrl &url) override;
    bool remove(const platform::LoginItem &item) override;

    struct Entry {
        QString id;
        std::optional<QString> path;
    };
    QList<Entry> entries;
    bool insertionFails = false;
    bool removalFails = false;
    int snapshots = 0;
};

// A machine that sleeps and wakes when the test says so.
class FakeSleepMonitor final : public platform::SleepMonitor {
public:
    void setWakeCallback(std::function<void()> callback) override { m_wake = std::move(callback); }
    // Reports a wake, as resuming from suspend would.
    void wake() const
    {
        if (m_wake)
            m_wake();
    }

private:
    std::function<void()> m_wake;
};

// Records the links it is asked to open.
class FakeWorkspace final : public platform::Workspace {
public:
    bool openURL(const QUrl &url) override
    {
        opened.append(url);
        return opens;
    }

    QList<QUrl> opened;
    // Whether a handler starts.
    bool opens = true;
};
