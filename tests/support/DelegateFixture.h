// SPDX-License-Identifier: MIT
#pragma once

#include "SLAppDelegate.h"
#include "SLConstants.h"
#include "platform/Services.h"
#include "platform/UserDefaults.h"
#include "support/Fakes.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>

// A delegate wired to fakes, with its settings in a temporary file.
class DelegateFixture final {
public:
    DelegateFixture();
    ~DelegateFixture();

    platform::Services services();
    // The delegate, made on first use.
    SLAppDelegate &delegate();
    // Makes the delegate and delivers both start-up calls, as the application main does.
    SLAppDelegate &launch();
    // Drops the delegate, as quitting does.
    void destroyDelegate();
    // A second store on the same file, as the next run would see it.
    std::unique_ptr<platform::UserDefaults> reopenDefaults() const;

    QString settingsPath() const;
    FakeStatusItem &statusItem() const { return *statusBar.lastItem; }

    QTemporaryDir directory;
    FakeApplication application;
    FakeStatusBar statusBar;
    FakeDialogs dialogs;
    std::unique_ptr<platform::UserDefaults> userDefaults;
    FakeUserNotifications notifications;
    // The notifications the delegate is made with: the fake unless a test hands in others.
    platform::UserNotifications *userNotifications = &notifications;
    FakeHTTPTransport http;
    FakeReachability reachability;
    FakeSessionLoginItems loginItems;
    FakeWorkspace workspace;
    // The workspace the delegate is made with: the fake unless a test hands in another.
    platform::Workspace *desktopWorkspace = &workspace;
    // The API the delegate is made for: the build's unless a test picks the other.
    SLStatusAPI statusAPI = kGithubStatusAPI;
    // The login items the delegate is made with: the fake unless a test hands in others.
    platform::SessionLoginItems *sessionLoginItems = &loginItems;
    FakeSleepMonitor sleep;
    // The sleep monitor the delegate is made with: the fake unless a test hands in another.
    platform::SleepMonitor *sleepMonitor = &sleep;
    FakeCheckTimer checkTimer;
    // The exchange the delegate is made with: the fake unless a test hands in another.
    platform::HTTPTransport *httpTransport = &http;
    // The random source that spreads the timed checks: the delegate's own unless a test hands in one.
    QRandomGenerator *random = QRandomGenerator::global();

private:
    std::unique_ptr<SLAppDelegate> m_delegate;
};
