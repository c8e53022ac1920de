// SPDX-License-Identifier: MIT
#include "support/Fakes.h"

#include <QMetaObject>

#include <utility>

// Replaces desktop services with objects that record what they are told and let a test decide when
// answers come. Setters keep the latest value and mostly count or log the call; requests, timer
// callbacks and monitors wait until the test completes or fires them. Callbacks may call back into
// the fakes, so state is brought up to date before they run. The fakes observe status items and
// monitors through plain pointers, while the callers own them.
void FakeStatusItem::setThemedIcon(const QString &name, const QByteArray &svg)
{
    themedIconName = name;
    themedIconSVG = svg;
    calls << QStringLiteral("themedIcon");
}

void FakeStatusItem::prepareThemedIcons(const QList<std::pair<QString, QByteArray>> &icons)
{
    preparedThemedIcons = icons;
    calls << QStringLiteral("themedIcons");
}

void FakeStatusItem::setImage(const QImage &newImage, const ImageDrawing &drawing)
{
    image = newImage;
    imageDrawing = drawing;
    ++imageInstallations;
    calls.append(QStringLiteral("image"));
}

void FakeStatusItem::setAlternateImage(const QImage &newImage)
{
    alternateImage = newImage;
    ++alternateImageInstallations;
    calls.append(QStringLiteral("alternateImage"));
}

void FakeStatusBar::changeForeground(const std::optional<QColor> &colour)
{
    // The colour is stored first, so that the handler already finds the new one.
    foreground = colour;
    if (foregroundHandler)
        foregroundHandler();
}

void FakeStatusItem::setToolTip(const QString &title, const QString &text)
{
    toolTipTitle = title;
    toolTipText = text;
    ++toolTipInstallations;
}

std::unique_ptr<platform::StatusItem> FakeStatusBar::statusItemWithVariableLength()
{
    auto item = std::make_unique<FakeStatusItem>();
    lastItem = item.get();
    ++itemsMade;
    return item;
}

void FakeStatusBar::removeStatusItem(platform::StatusItem &item)
{
    // Only the newest item is tracked; removing an older one leaves lastItem alone.
    if (&item == lastItem)
        lastItem = nullptr;
    ++itemsRemoved;
}

void FakeDialogs::runModalAlert(const QString &messageText, const QString &informativeText)
{
    // The alert is recorded before the hook runs, and the hook runs inside this call, as things do
    // while a modal alert is open.
    alerts.append({messageText, informativeText});
    if (whileAlertShows)
        whileAlertShows();
}

void FakeUserNotifications::deliverNotification(const QString &title, const QString &informativeText,
    const std::optional<platform::UserNotificationAction> &action)
{
    lastTitle = title;
    shown = QStringList {informativeText};
    delivered.append(informativeText);
    lastAction = action;
    // The placeholder keeps actionTitles in step with delivered, index for index.
    actionTitles.append(action ? action->title : QStringLiteral("(none)"));
}

void FakeHTTPTransport::startJSONRequest(
    const platform::HTTPRequest &request, platform::JSONSuccess success, platform::JSONFailure failure)
{
    ++started;
    // Nothing is answered here; the callbacks wait for succeed() or fail(), which take the oldest
    // exchange first.
    pending.append({request, std::move(success), std::move(failure)});
}

void FakeHTTPTransport::succeed(
    const std::optional<QJsonDocument> &answer, const platform::HTTPResponse &response)
{
    // The exchange leaves the queue before its callback runs, since that may start another
    // request. There has to be one pending.
    const Exchange exchange = pending.takeFirst();
    exchange.success(exchange.request, response, answer);
}

void FakeHTTPTransport::fail(const QString &description, const platform::HTTPResponse &response)
{
    const Exchange exchange = pending.takeFirst();
    exchange.failure(exchange.request, response, platform::HTTPError {description}, std::nullopt);
}

void FakeReachability::probe(
    const QString &hostName, QObject *context, std::function<void(bool reachable)> answer)
{
    // The result is captured at the time of the call, so a later change of reachable doesn't alter
    // an answer already queued. If context is destroyed first, Qt drops the answer.
    probedHosts.append(hostName);
    // A real probe answers on a later turn of the event loop; so does this one.
    QMetaObject::invokeMethod(
        context, [answer = std::move(answer), result = reachable] { answer(result); }, Qt::QueuedConnection);
}

std::unique_ptr<platform::ReachabilityMonitor> FakeReachability::monitorForHost(const QString &hostName)
{
    // The host is noted even when the monitor is refused.
    monitoredHosts.append(hostName);
    if (refuseMonitors)
        return nullptr;
    auto monitor = std::make_unique<FakeReachabilityMonitor>(*this);
    liveMonitors.append(monitor.get());
    return monitor;
}

void FakeReachability::reportReachable()
{
    // Works on a copy because a callback may destroy monitors, which changes liveMonitors. If the
    // first monitor's callback destroys the second, the contains() check skips the second.
    const auto monitors = liveMonitors;
    for (FakeReachabilityMonitor *monitor : monitors) {
        if (liveMonitors.contains(monitor) && monitor->started)
            monitor->fire();
    }
}

FakeReachabilityMonitor::~FakeReachabilityMonitor()
{
    // Without this the owner would keep a dangling pointer. The owner has to outlive its monitors.
    m_owner.liveMonitors.removeAll(this);
}

bool FakeReachabilityMonitor::start()
{
    started = true;
    return true;
}

void FakeReachabilityMonitor::fire() const
{
    // The callback may destroy this monitor, as real monitors allow.
    if (const std::function<void()> callback = m_callback)
        callback();
}

void FakeCheckTimer::start(std::chrono::milliseconds delay, std::function<void()> fire)
{
    ++starts;
    // One callback can be pending at a time; a new start replaces the earlier delay and callback.
    pendingDelay = delay;
    m_fire = std::move(fire);
}

void FakeCheckTimer::stop()
{
    pendingDelay.reset();
    m_fire = nullptr;
}

void FakeCheckTimer::fire()
{
    // The timer is emptied before the callback runs, so that a callback which calls start() keeps
    // its new delay and callback. Clearing afterwards would wipe them. With nothing pending, this
    // does nothing.
    const std::function<void()> fire = std::exchange(m_fire, nullptr);
    pendingDelay.reset();
    if (fire)
        fire();
}

QList<platform::LoginItem> FakeSessionLoginItems::snapshot()
{
    ++snapshots;
    QList<platform::LoginItem> items;
    for (const Entry &entry : entries)
        items.append({entry.id});
    return items;
}

std::optional<QString> FakeSessionLoginItems::resolve(const platform::LoginItem &item)
{
    for (const Entry &entry : entries) {
        if (entry.id == item.id)
            return entry.path;
    }
    return std::nullopt;
}

bool FakeSessionLoginItems::insertItemURL(const QUrl &url)
{
    if (insertionFails)
        return false;
    // The URL is stored as a local path, which is the form resolve() returns.
    entries.append({QStringLiteral("entry-%1").arg(entries.size() + 1), url.toLocalFile()});
    return true;
}

bool FakeSessionLoginItems::remove(const platform::LoginItem &item)
{
    if (removalFails)
        return false;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries.at(i).id == item.id) {
            // Returning straight after the removal means the shifted indexes are never used.
            entries.removeAt(i);
            return true;
        }
    }
    return false;
}
