// SPDX-License-Identifier: MIT
#pragma once

#include "SLAppDelegate.h"
#include "platform/HTTPClient.h"
#include "platform/NetworkReachability.h"
#include "platform/StatusItem.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotifications.h"
#include "platform/linux/session/EventLoopCheckTimer.h"
#include "support/Fakes.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <map>

// The longest stretch during which the event loop did not turn, as seen by a
// timer that asks to fire every millisecond.
class EventLoopGapMeter final : public QObject {
public:
    EventLoopGapMeter();
    void start();
    void stop();
    qint64 longestGapMs() const { return m_longestGapNs / 1'000'000; }
    double longestGapMsPrecise() const { return double(m_longestGapNs) / 1e6; }

private:
    QTimer m_ticker;
    QElapsedTimer m_clock;
    qint64 m_lastTickNs = 0;
    qint64 m_longestGapNs = 0;
};

// Figures of this process from /proc and getrusage.
struct ProcessFigures {
    qint64 residentKiB = 0;
    qint64 heapInUseBytes = 0;
    double cpuSeconds = 0;
    // Context switches of every thread: each one that sleeps and wakes adds one.
    qint64 contextSwitches = 0;
    // The same per thread name.
    std::map<QString, qint64> contextSwitchesByThread;

    static ProcessFigures now();
};

// A tiny HTTP/1.1 server in this process that answers every request with one
// JSON body, keeping connections alive.
class LocalStatusServer final : public QObject {
public:
    explicit LocalStatusServer(QByteArray body);
    ~LocalStatusServer() override;
    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    int requestsServed() const { return m_served; }

private:
    void serve(QTcpSocket *socket);

    QTcpServer m_server;
    QByteArray m_body;
    QHash<QTcpSocket *, QByteArray> m_pending;
    int m_served = 0;
};

// Passes every exchange on, to 127.0.0.1:port over plain HTTP when a port is
// given, and tells when an exchange has ended.
class ObservedTransport final : public platform::HTTPTransport {
public:
    ObservedTransport(platform::HTTPTransport &inner, quint16 port) : m_inner(inner), m_port(port) { }
    void startJSONRequest(const platform::HTTPRequest &request, platform::JSONSuccess success,
        platform::JSONFailure failure) override;

    std::function<void(bool succeeded)> ended;
    int started = 0;

private:
    platform::HTTPTransport &m_inner;
    quint16 m_port;
};

// Answers every exchange on the next turn of the event loop with one parsed
// body, without any network.
class InstantTransport final : public platform::HTTPTransport {
public:
    explicit InstantTransport(const QByteArray &body);
    void startJSONRequest(const platform::HTTPRequest &request, platform::JSONSuccess success,
        platform::JSONFailure failure) override;

private:
    QJsonDocument m_answer;
};

// The blocking probe: the name is resolved and the route checked on
// the calling thread, which waits for both.
class BlockingReachability final : public platform::NetworkReachability {
public:
    void probe(
        const QString &hostName, QObject *context, std::function<void(bool reachable)> answer) override;
    std::unique_ptr<platform::ReachabilityMonitor> monitorForHost(const QString &hostName) override;
};

// Notifications that only count.
class CountingNotifications final : public platform::UserNotifications {
public:
    bool isAvailable() const override { return true; }
    void deliverNotification(
        const QString &, const QString &, const std::optional<platform::UserNotificationAction> &) override
    {
        ++deliveries;
    }
    int deliveries = 0;
};

// Whether the transport answers an exchange with the local server within the time.
bool transportAnswers(platform::HTTPTransport &transport, quint16 port, int timeoutMs);

// The status answer of the API this build speaks, saying the service is up.
QByteArray goodStatusBody();

// Inside the benchmark's network namespace: loopback up, and the status host named
// 127.0.0.1 in /etc/hosts. False when either fails.
bool pointStatusHostAtLoopback();

// Reads "--name value" from the arguments, or the fallback.
QString option(const QStringList &arguments, const QString &name, const QString &fallback);

// A tray that shows nothing and keeps nothing.
class NullStatusItem final : public platform::StatusItem {
public:
    void setThemedIcon(const QString &, const QByteArray &) override { }
    void prepareThemedIcons(const QList<std::pair<QString, QByteArray>> &) override { }
    void setImage(const QImage &, const ImageDrawing &) override { }
    void setAlternateImage(const QImage &) override { }
    void setNeedsAttention(bool) override { }
    void setHighlightMode(bool) override { }
    void setMenu(platform::Menu *) override { }
    void setToolTip(const QString &, const QString &) override { }
};

class NullStatusBar final : public platform::StatusBar {
public:
    std::unique_ptr<platform::StatusItem> statusItemWithVariableLength() override
    {
        return std::make_unique<NullStatusItem>();
    }
    void removeStatusItem(platform::StatusItem &) override { }
    qreal thickness() const override { return 22; }
    qreal devicePixelRatio() const override { return 1; }
    std::optional<QColor> foregroundColour() const override { return std::nullopt; }
    void setForegroundColourHandler(std::function<void()>) override { }
};

// A woken delegate on the given services, with settings in a temporary file,
// stand-ins that keep nothing for the tray, dialogs and login items, and the
// real check timer unless another is given.
class BenchDelegate final {
public:
    BenchDelegate(platform::UserNotifications &notifications, platform::HTTPTransport &http,
        platform::NetworkReachability &reachability, platform::CheckTimer *checkTimer = nullptr);
    ~BenchDelegate();
    SLAppDelegate &operator*() const { return *m_delegate; }
    SLAppDelegate *operator->() const { return m_delegate.get(); }
    platform::UserDefaults &userDefaults() { return *m_userDefaults; }

private:
    QTemporaryDir m_directory;
    std::unique_ptr<platform::UserDefaults> m_userDefaults;
    FakeApplication m_application;
    NullStatusBar m_statusBar;
    FakeDialogs m_dialogs;
    FakeSessionLoginItems m_loginItems;
    FakeSleepMonitor m_sleep;
    FakeWorkspace m_workspace;
    platform::linux_impl::EventLoopCheckTimer m_checkTimer;
    std::unique_ptr<SLAppDelegate> m_delegate;
};

// Runs the event loop until done() holds or the time is up; false on time-out.
bool runUntil(const std::function<bool()> &done, int timeoutMs);
