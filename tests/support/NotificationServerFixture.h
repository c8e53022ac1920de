// SPDX-License-Identifier: MIT
#pragma once

#include "platform/linux/notify/DBusUserNotifications.h"
#include "platform/linux/session/DesktopWorkspace.h"
#include "support/DelegateFixture.h"
#include "support/TestBrowser.h"

#include <QDBusConnection>
#include <QImage>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// What a test of a real notification server needs around the server: Skylamp's icon where
// the package installs it (the hicolor theme of a data directory of the test's own), a
// browser of the test's own that xdg-open hands links to, and a delegate that notifies
// through the session bus and opens links through xdg-open. The test starts the server.
class NotificationServerFixture final {
public:
    NotificationServerFixture();
    NotificationServerFixture(const NotificationServerFixture &) = delete;
    NotificationServerFixture &operator=(const NotificationServerFixture &) = delete;

    // Empty when the icon theme and the browser are ready; otherwise what went wrong.
    QString error() const { return m_error; }
    // `base` with the data directory first in XDG_DATA_DIRS, for a server that looks
    // Skylamp's icon up in the icon theme.
    QProcessEnvironment serverEnvironment(const QProcessEnvironment &base) const;
    QString dataDirectory() const { return m_data.path(); }
    // Makes the delegate notify over `bus` and open links through xdg-open, in this
    // process's browser from now on.
    void useDesktop(const QDBusConnection &bus);

private:
    QTemporaryDir m_data;
    QString m_error;
    std::unique_ptr<platform::linux_impl::DBusUserNotifications> m_notifications;
    platform::linux_impl::DesktopWorkspace m_workspace;

public:
    // After what the delegate is given: it goes first.
    TestBrowser browser;
    DelegateFixture delegate;
};

// An answer of the API this build speaks while GitHub is down, with what the down
// notification says on its second line and the page its action opens (none in the
// legacy API).
struct DownAnswer {
    QJsonDocument document;
    QString secondLine;
    QString page;
};
DownAnswer downAnswer();

// Pixels of the lantern's lit paper, which nothing else on the popups of the servers
// tried is drawn in.
int lanternPixels(const QImage &image);
