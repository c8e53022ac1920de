// SPDX-License-Identifier: MIT
#include "SLAppDelegate.h"

#include "MPLoginItems/MPLoginItems.h"
#include "SLConstants.h"
#include "SLStatusIcon.h"
#include "SLStatusText.h"
#include "platform/Application.h"
#include "platform/CheckTimer.h"
#include "platform/DateReader.h"
#include "platform/Dialogs.h"
#include "platform/Menu.h"
#include "platform/NetworkReachability.h"
#include "platform/PropertyList.h"
#include "platform/SleepMonitor.h"
#include "platform/StatusItem.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotifications.h"
#include "platform/Workspace.h"

#include <QLocale>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

SLAppDelegate::SLAppDelegate(
    const platform::Services &services, SLStatusAPI statusAPI, QRandomGenerator *random)
    : m_services(services), m_statusAPI(statusAPI), m_random(random)
{
}

SLAppDelegate::~SLAppDelegate()
{
    m_services.checkTimer.stop();
    m_services.sleep.setWakeCallback({});
    if (m_statusItem) {
        m_services.statusBar.setForegroundColourHandler({});
        m_services.statusBar.removeStatusItem(*m_statusItem);
    }
    m_statusItem.reset();
}

// ---- Start-up ----------------------------------------------------------------

void SLAppDelegate::awakeFromNib()
{
    m_statusItem = m_services.statusBar.statusItemWithVariableLength();
    QList<std::pair<QString, QByteArray>> themedIcons;
    for (const auto &[name, glyph] :
        {std::pair {kNormalIconName, kNormalGlyph}, std::pair {kWarningIconName, kWarningGlyph}}) {
        const QByteArray svg = SLStatusGlyphSVG(QChar(glyph));
        if (!svg.isEmpty())
            themedIcons.append({QString::fromLatin1(name), svg});
    }
    m_statusItem->prepareThemedIcons(themedIcons);
    setNormalIcons();
    m_services.statusBar.setForegroundColourHandler([this] { installIcons(m_warningIconsInstalled); });
    m_statusItem->setHighlightMode(true);
    setupMenu();
    m_statusItem->setMenu(m_statusMenu.get());
}

void SLAppDelegate::applicationDidFinishLaunching()
{
    const QUrl bundleURL = m_services.application.bundleURL();
    if (const auto defaults
        = platform::dictionaryWithContentsOfFile(m_services.application.preferencesResourcePath()))
        m_services.userDefaults.registerDefaults(*defaults);
    // Only the stored setting follows the login items: the check mark shows the
    // value stored before this launch until the next one.
    m_services.userDefaults.setBool(MPLoginItems::loginItemExists(m_services.loginItems, bundleURL),
        QLatin1String(SLSettingsKey::openAtLogin));
    m_services.userDefaults.synchronize();
    m_githubIsUp = true;
    // After a sleep the pending timer has not counted the time asleep: check at
    // once, as Refresh does, and the timed sequence goes on from that check.
    m_services.sleep.setWakeCallback([this] { checkStatus(); });
    checkStatus();
}

void SLAppDelegate::showAbout()
{
    m_services.dialogs.orderFrontStandardAboutPanel();
}

// ---- Check cycle -------------------------------------------------------------

void SLAppDelegate::checkStatus()
{
    // One check at a time. A check asked for while one is under way (a Refresh, a
    // wake, the network's return) makes one more check after it, however many come,
    // and the answer of the one under way is then dropped: it is older than what
    // was asked for.
    if (m_checkUnderWay) {
        m_checkAgain = true;
        return;
    }
    m_checkUnderWay = true;
    m_checkAgain = false;
    // The name is resolved off the main thread; the check goes on here once the
    // answer is in, unless the delegate is gone by then.
    m_services.reachability.probe(
        QString::fromLatin1(kGithubReachabilityString), this, [this](bool reachable) {
            if (reachable)
                startStatusRequest();
            else if (checkEnds())
                hostIsUnreachable();
        });
}

bool SLAppDelegate::checkEnds()
{
    m_checkUnderWay = false;
    if (!m_checkAgain)
        return true;
    checkStatus();
    return false;
}

void SLAppDelegate::hostIsUnreachable()
{
    deliverGithubIsUnreachableNotification();
    setErrorIcons();
    setLastCheckedStringWithDate(QDateTime::currentDateTime());
    setMenuWithStatus(QString::fromLatin1(GITHUB_UNREACHABLE), std::nullopt, std::nullopt);
    // No incident is known now; the page itself still is.
    m_statusPageURL = statusPageURLFor(SLStatusMessage());
    m_githubIsUp = false;
    waitForReachableHost();
    // The timed sequence ends here: the monitor or Refresh starts the next one.
    m_services.checkTimer.stop();
}

void SLAppDelegate::waitForReachableHost()
{
    const quint64 generation = ++m_reachabilityMonitorGeneration;
    m_reachabilityMonitor
        = m_services.reachability.monitorForHost(QString::fromLatin1(kGithubReachabilityString));
    if (!m_reachabilityMonitor)
        return;
    m_reachabilityMonitor->setReachableCallback([this, generation] {
        // One return of the host starts one check: the first report retires the
        // monitor, and any later one finds it gone.
        if (generation != m_reachabilityMonitorGeneration || !m_reachabilityMonitor)
            return;
        m_reachabilityMonitor.reset();
        checkStatus();
    });
    m_reachabilityMonitor->start();
}

void SLAppDelegate::startStatusRequest()
{
    m_reachabilityMonitor.reset();

    const QPointer<SLAppDelegate> self(this);
    auto success = [self](const platform::HTTPRequest &, const platform::HTTPResponse &response,
                       const std::optional<QJsonDocument> &answer) {
        if (self && self->checkEnds())
            self->statusRequestWasAnswered(response, answer);
    };
    auto failure = [self](const platform::HTTPRequest &, const platform::HTTPResponse &response,
                       const platform::HTTPError &error, const std::optional<QJsonDocument> &) {
        if (self && self->checkEnds())
            self->statusRequestDidFail(error.localizedDescription, response);
    };
    platform::HTTPClient client(m_services.http, QUrl(QString::fromLatin1(kGithubAPIURLString)));
    platform::HTTPRequest request
        = client.requestWithMethod("GET", QString::fromLatin1(SLMainAPIStringFor(m_statusAPI)));
    // The page changes a few times a day: most checks cost the server a 304 and no body.
    if (m_acceptedAnswer)
        request.makeConditional(m_acceptedAnswer->entityTag, m_acceptedAnswer->lastModified);
    auto operation = client.JSONRequestOperationWithRequest(request, success, failure);
    operation.start();
}

void SLAppDelegate::statusRequestWasAnswered(
    const platform::HTTPResponse &response, const std::optional<QJsonDocument> &answer)
{
    if (response.isNotModified()) {
        // Another answer without validators may have come in since the request went out.
        if (!m_acceptedAnswer) {
            statusRequestDidFail(tr("Got 304 Not Modified, but no earlier answer is held"), response);
            return;
        }
        // A 304 may bring the validators up to date.
        if (!response.entityTag.isEmpty())
            m_acceptedAnswer->entityTag = response.entityTag;
        if (!response.lastModified.isEmpty())
            m_acceptedAnswer->lastModified = response.lastModified;
        statusRequestDidSucceed(m_acceptedAnswer->message);
        return;
    }

    const SLStatusMessage message = SLStatusMessage::fromAnswer(answer, m_statusAPI);
    if (response.entityTag.isEmpty() && response.lastModified.isEmpty())
        m_acceptedAnswer.reset();
    else
        m_acceptedAnswer = AcceptedAnswer {message, response.entityTag, response.lastModified};
    statusRequestDidSucceed(message);
}

void SLAppDelegate::statusRequestDidSucceed(const SLStatusMessage &message)
{
    setLastCheckedStringWithDate(QDateTime::currentDateTime());

    std::optional<QString> dateLine;
    if (message.createdOn) {
        QString dateText = *message.createdOn;
        if (const auto date = platform::DateReader::dateWithNaturalLanguageString(dateText))
            dateText = QLocale().toString(date->toLocalTime(), QLocale::ShortFormat);
        dateLine = tr("Updated: %1").arg(dateText);
    }
    setMenuWithStatus(message.status, message.body, dateLine, affectedLineFor(message));
    if (m_statusPageItem) {
        m_statusPageURL = statusPageURLFor(message);
        m_statusPageItem->setHidden(false);
    }

    const bool wasUp = m_githubIsUp;
    if (message.isNormal()) {
        setNormalIcons();
        m_githubIsUp = true;
    } else {
        setErrorIcons();
        m_githubIsUp = false;
    }

    if (wasUp && !m_githubIsUp)
        deliverGithubIsDownNotification();
    else if (!wasUp && m_githubIsUp)
        deliverGithubIsBackNotification();

    runTimerForKey(m_githubIsUp ? SLSettingsKey::refreshInterval : SLSettingsKey::downRefreshInterval);
}

void SLAppDelegate::statusRequestDidFail(const QString &description, const platform::HTTPResponse &response)
{
    // A server that throttles (429) or is overloaded (503) may say how long to stay away.
    const bool throttled = response.statusCode == 429 || response.statusCode == 503;
    const std::optional<std::chrono::seconds> retryAfter
        = throttled ? response.retryAfter : std::optional<std::chrono::seconds>();
    const QDateTime nextCheck = runTimerForKey(SLSettingsKey::downRefreshInterval, retryAfter);

    setLastCheckedStringWithDate(QDateTime::currentDateTime());
    setErrorIcons();
    QString message = description;
    if (retryAfter) {
        message
            = tr("%1 (next check at %2)")
                  .arg(description, QLocale().toString(nextCheck.toLocalTime().time(), QLocale::ShortFormat));
    }
    setMenuWithStatus(tr("Error checking status"), message, std::nullopt);
    m_statusPageURL = statusPageURLFor(SLStatusMessage());
    if (m_githubIsUp)
        deliverGithubIsUnreachableNotification();
    m_githubIsUp = false;
}

std::optional<QString> SLAppDelegate::affectedLineFor(const SLStatusMessage &message)
{
    if (message.affectedComponents.isEmpty())
        return std::nullopt;
    QStringList parts;
    for (const SLAffectedComponent &component : message.affectedComponents) {
        QString status = component.status;
        if (status == QLatin1String("degraded_performance"))
            status = tr("degraded performance");
        else if (status == QLatin1String("partial_outage"))
            status = tr("partial outage");
        else if (status == QLatin1String("major_outage"))
            status = tr("major outage");
        else if (status == QLatin1String("under_maintenance"))
            status = tr("under maintenance");
        parts.append(tr("%1 (%2)").arg(component.name, status));
    }
    return tr("Affected: %1").arg(parts.join(QStringLiteral(", ")));
}

QUrl SLAppDelegate::statusPageURLFor(const SLStatusMessage &message)
{
    // Only the build's own host is ever opened; of the answer, only an id that cannot
    // leave the incidents path is used.
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QString::fromLatin1(kGithubReachabilityString));
    url.setPath(QStringLiteral("/"));
    // Anchored on the whole text: "$" alone would also match before a final line break.
    static const QRegularExpression plainId(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]+")));
    if (message.incidentId && plainId.match(*message.incidentId).hasMatch())
        url.setPath(QStringLiteral("/incidents/") + *message.incidentId);
    return url;
}

void SLAppDelegate::openStatusPage()
{
    if (m_alertShown)
        return;
    // A burst of clicks starts one browser for the page, not one for each click.
    if (m_statusPageURL == m_lastOpenedURL && m_browserStarted.isValid()
        && !m_browserStarted.hasExpired(kLeastBrowserInterval.count()))
        return;
    m_lastOpenedURL = m_statusPageURL;
    m_browserStarted.start();
    if (m_services.workspace.openURL(m_statusPageURL))
        return;
    runAlert(QStringLiteral("Could not open %1 in your browser.").arg(m_statusPageURL.toString()));
}

void SLAppDelegate::runAlert(const QString &informativeText)
{
    // The alert waits in an event loop of its own, where further clicks arrive: while it
    // shows, the commands that could raise another do nothing.
    m_alertShown = true;
    m_services.dialogs.runModalAlert(QStringLiteral("Skylamp"), informativeText);
    m_alertShown = false;
}

double SLAppDelegate::checkIntervalForKey(const char *key) const
{
    return double(m_services.userDefaults.intForKey(QLatin1String(key)));
}

QDateTime SLAppDelegate::runTimerForKey(const char *key, std::optional<std::chrono::seconds> retryAfter)
{
    // Never shorter than the setting (nor than the least interval), and up to a tenth longer.
    const double interval = std::max(checkIntervalForKey(key), kLeastCheckInterval);
    double delay = interval * (1 + kIntervalSpread * m_random->generateDouble());
    if (retryAfter) {
        // The server's wait, spread the same way, but never beyond the longest one obeyed.
        const double longest = double(kLongestRetryAfter.count());
        const double asked = std::min(double(retryAfter->count()), longest);
        delay
            = std::max(delay, std::min(asked * (1 + kIntervalSpread * m_random->generateDouble()), longest));
    }
    runTimerWithTimeInterval(delay);
    return QDateTime::currentDateTime().addMSecs(timerDelay(delay).count());
}

std::chrono::milliseconds SLAppDelegate::timerDelay(double seconds)
{
    // A missing, zero or negative interval would otherwise check back to back.
    const double delay = std::isnan(seconds) ? kLeastCheckInterval : std::max(seconds, kLeastCheckInterval);
    return std::chrono::milliseconds(qint64(std::min(delay * 1000, double(std::numeric_limits<int>::max()))));
}

void SLAppDelegate::runTimerWithTimeInterval(double seconds)
{
    // Starting the one timer again replaces the pending check, so a Refresh never
    // adds a second sequence of checks.
    // A timed check that comes while one is under way is that check's to time again.
    m_services.checkTimer.start(timerDelay(seconds), [this] {
        if (!m_checkUnderWay)
            checkStatus();
    });
}

void SLAppDelegate::deliverGithubIsBackNotification()
{
    deliverUserNotificationWithText(QStringLiteral("Github is back online!"), true);
}

void SLAppDelegate::deliverGithubIsUnreachableNotification()
{
    deliverUserNotificationWithText(QString::fromLatin1(GITHUB_UNREACHABLE));
}

void SLAppDelegate::deliverGithubIsDownNotification()
{
    QString text = QStringLiteral("Github is down :(");
    // What is wrong, as the menu's message line shows it, on one line of its own.
    if (m_githubMessageItem && !m_githubMessageItem->isHidden()) {
        const QString detail = platform::MenuItem::oneLineText(m_githubMessageItem->title()).trimmed();
        if (!detail.isEmpty())
            text += QLatin1Char('\n') + detail;
    }
    deliverUserNotificationWithText(text, true);
}

void SLAppDelegate::deliverUserNotificationWithText(const QString &text, bool opensStatusPage)
{
    platform::UserNotifications &center = m_services.userNotifications;
    if (!center.isAvailable())
        return;
    std::optional<platform::UserNotificationAction> action;
    // The page the menu opens at the time of the click, never one of the notification's own.
    if (opensStatusPage && m_statusPageItem) {
        action = platform::UserNotificationAction {tr("Open Status Page"), [self = QPointer(this)] {
                                                       if (self)
                                                           self->openStatusPage();
                                                   }};
    }
    // The new notification replaces the one shown: at most one is on screen.
    center.deliverNotification(QStringLiteral("Skylamp"), text, action);
}

// ---- Menu --------------------------------------------------------------------

void SLAppDelegate::setupMenu()
{
    auto appendHidden = [this](std::unique_ptr<platform::MenuItem> item) {
        item->setHidden(true);
        return m_statusMenu->addItem(std::move(item));
    };

    if (!m_statusMenu) {
        m_statusMenu = std::make_unique<platform::Menu>();
        m_statusMenu->addItemWithTitle(
            tr("About Skylamp"), [this] { showAbout(); }, QString());
        m_statusMenu->addItemWithTitle(
            tr("Refresh"), [this] { checkStatus(); }, QStringLiteral("r"));
    }
    if (!m_lastChecked)
        m_lastChecked = appendHidden(std::make_unique<platform::MenuItem>());
    if (!m_separatorItem)
        m_separatorItem = appendHidden(platform::MenuItem::separatorItem());
    if (!m_githubStatusItem)
        m_githubStatusItem = appendHidden(std::make_unique<platform::MenuItem>());
    if (!m_githubMessageItem)
        m_githubMessageItem = appendHidden(std::make_unique<platform::MenuItem>());
    const bool statusPage = m_statusAPI == SLStatusAPI::StatusPage;
    if (statusPage && !m_githubAffectedItem)
        m_githubAffectedItem = appendHidden(std::make_unique<platform::MenuItem>());
    if (!m_githubUpdatedDate)
        m_githubUpdatedDate = appendHidden(std::make_unique<platform::MenuItem>());
    // Hidden until a check has succeeded: before that, no page is known to be up.
    if (statusPage && !m_statusPageItem) {
        m_statusPageItem = appendHidden(std::make_unique<platform::MenuItem>(
            tr("Open Status Page"), [this] { openStatusPage(); }, QString()));
    }
    if (!m_loginItem) {
        m_statusMenu->addItem(platform::MenuItem::separatorItem());
        auto item = std::make_unique<platform::MenuItem>(
            tr("Open at Login"), [this] { setOpenAtLogin(); }, QString());
        item->setCheckable(true);
        // Only a value stored by an earlier run counts here: the defaults are not registered yet.
        if (platform::UserDefaults::boolValue(
                m_services.userDefaults.storedObjectForKey(QLatin1String(SLSettingsKey::openAtLogin))))
            item->setState(platform::MenuItem::OnState);
        m_loginItem = m_statusMenu->addItem(std::move(item));
    }
    if (!m_quitItem) {
        m_quitItem = m_statusMenu->addItem(std::make_unique<platform::MenuItem>(
            tr("Quit Skylamp"), [this] { m_services.application.terminate(); }, QString()));
    }
}

void SLAppDelegate::setMenuWithStatus(const std::optional<QString> &status,
    const std::optional<QString> &message, const std::optional<QString> &dateString,
    const std::optional<QString> &affected)
{
    auto fill = [this](platform::MenuItem *line, const std::optional<QString> &text) {
        if (!line)
            return;
        if (text) {
            line->setTitle(SLStatusLineText(*text));
            line->setHidden(false);
            m_separatorItem->setHidden(false);
        } else {
            line->setHidden(true);
        }
    };
    fill(m_githubStatusItem, status);
    fill(m_githubMessageItem, message);
    fill(m_githubAffectedItem, affected);
    fill(m_githubUpdatedDate, dateString);
    auto hidden = [](const platform::MenuItem *line) { return !line || line->isHidden(); };
    if (hidden(m_githubStatusItem) && hidden(m_githubMessageItem) && hidden(m_githubAffectedItem)
        && hidden(m_githubUpdatedDate))
        m_separatorItem->setHidden(true);

    // The tooltip tells the state without opening the menu: in its title, which is all
    // that some trays show, and below it the whole message that the message line may
    // show cut (up to a bound no status page nears).
    QStringList toolTip;
    for (const auto &text : {message, affected})
        if (text)
            toolTip.append(SLToolTipText(*text));
    const QString title
        = status ? QStringLiteral("Skylamp: ") + SLStatusLineText(*status) : QStringLiteral("Skylamp");
    if (m_statusItem)
        m_statusItem->setToolTip(title, toolTip.join(QLatin1Char('\n')));
}

void SLAppDelegate::setLastCheckedStringWithDate(const QDateTime &date)
{
    const QString time = QLocale().toString(date.toLocalTime().time(), QLocale::ShortFormat);
    m_lastChecked->setTitle(tr("Last Checked: %1").arg(time));
    m_lastChecked->setHidden(false);
}

// ---- Icons -------------------------------------------------------------------

QImage SLAppDelegate::normalStatusImageHighlighted(bool highlighted) const
{
    return imageWithUnicodeString(QString(QChar(kNormalGlyph)), highlighted);
}

QImage SLAppDelegate::warningStatusImageHighlighted(bool highlighted) const
{
    return imageWithUnicodeString(QString(QChar(kWarningGlyph)), highlighted);
}

QImage SLAppDelegate::imageWithUnicodeString(const QString &text, bool highlighted) const
{
    return drawingWithUnicodeString(text, highlighted)(
        m_services.statusBar.thickness(), m_services.statusBar.devicePixelRatio());
}

platform::StatusItem::ImageDrawing SLAppDelegate::drawingWithUnicodeString(
    const QString &text, bool highlighted) const
{
    return [text, colours = glyphColours(highlighted)](qreal side, qreal devicePixelRatio) {
        return SLRenderStatusGlyph(text, colours, side, devicePixelRatio);
    };
}

void SLAppDelegate::setNormalIcons()
{
    installIcons(false);
}

void SLAppDelegate::setErrorIcons()
{
    installIcons(true);
}

void SLAppDelegate::installIcons(bool warning)
{
    m_warningIconsInstalled = warning;
    // The item asks for attention with the warning icon only, never with the normal one.
    if (!warning)
        m_statusItem->setNeedsAttention(false);
    const QChar glyph(warning ? kWarningGlyph : kNormalGlyph);
    // A colour the user chose is shown as it is: a host that recolours by name would override it.
    const QByteArray svg
        = iconColourChoice() == QLatin1String("auto") ? SLStatusGlyphSVG(glyph) : QByteArray();
    m_statusItem->setThemedIcon(
        svg.isEmpty() ? QString() : QString::fromLatin1(warning ? kWarningIconName : kNormalIconName), svg);
    m_statusItem->setImage(
        warning ? warningStatusImageHighlighted(false) : normalStatusImageHighlighted(false),
        drawingWithUnicodeString(glyph, false));
    m_statusItem->setAlternateImage(
        warning ? warningStatusImageHighlighted(true) : normalStatusImageHighlighted(true));
    if (warning)
        m_statusItem->setNeedsAttention(true);
}

QString SLAppDelegate::iconColourChoice() const
{
    // Anything but the two colours reads as "auto".
    const QString choice = m_services.userDefaults.objectForKey(QLatin1String(SLSettingsKey::iconColor))
                               .toString()
                               .trimmed()
                               .toLower();
    return choice == QLatin1String("black") || choice == QLatin1String("white") ? choice
                                                                                : QStringLiteral("auto");
}

SLGlyphColours SLAppDelegate::glyphColours(bool highlighted) const
{
    const QString choice = iconColourChoice();
    // Trays draw no highlight of their own behind an XEmbed icon: a chosen colour stays
    // the same while the menu is open, so that the glyph shows on the tray then too.
    if (choice == QLatin1String("black"))
        return {Qt::black, std::nullopt};
    if (choice == QLatin1String("white"))
        return {Qt::white, std::nullopt};

    // Most trays say nothing of their colours, and as many are dark as light: black
    // with a white outline shows on both, and the highlighted glyph turns the colours round.
    const SLGlyphColours dark {Qt::black, QColor(Qt::white)};
    const SLGlyphColours light {Qt::white, QColor(Qt::black)};
    const std::optional<QColor> foreground = m_services.statusBar.foregroundColour();
    if (!foreground)
        return highlighted ? light : dark;
    if (!highlighted)
        return {*foreground, std::nullopt};
    // Open, the glyph stands against the tray's own text colour: outlined in it.
    return SLIsLightColour(*foreground) ? dark : light;
}

// ---- Open at Login -----------------------------------------------------------

void SLAppDelegate::setOpenAtLogin()
{
    if (m_alertShown)
        return;
    const QUrl bundleURL = m_services.application.bundleURL();
    const bool wasOn = m_loginItem->state() == platform::MenuItem::OnState;
    platform::SessionLoginItems &list = m_services.loginItems;
    const QString key = QLatin1String(SLSettingsKey::openAtLogin);

    const bool existed = MPLoginItems::loginItemExists(list, bundleURL);
    if (wasOn && existed)
        MPLoginItems::removeLoginItemWithURL(list, bundleURL);
    else if (!wasOn && !existed)
        MPLoginItems::addLoginItemWithURL(list, bundleURL);

    // Only what the list holds now counts, never what the change reported.
    const bool exists = MPLoginItems::loginItemExists(list, bundleURL);
    if (wasOn && !exists) {
        m_loginItem->setState(platform::MenuItem::OffState);
        m_services.userDefaults.setBool(false, key);
    } else if (wasOn) {
        runAlert(
            QStringLiteral("Failed to remove Skylamp from your login items. You can remove it manually in "
                           "your desktop's startup applications settings or in ~/.config/autostart"));
    } else if (exists) {
        m_loginItem->setState(platform::MenuItem::OnState);
        m_services.userDefaults.setBool(true, key);
    } else {
        runAlert(QStringLiteral("Failed to add Skylamp to your login items. You can add it manually in "
                                "your desktop's startup applications settings or in ~/.config/autostart"));
    }
    m_services.userDefaults.synchronize();
}
