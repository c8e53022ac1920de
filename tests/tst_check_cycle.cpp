// SPDX-License-Identifier: MIT
// The status check cycle with fakes for the exchange, the reachability probe
// and the notifications.
#include "SLConstants.h"
#include "platform/Menu.h"
#include "platform/linux/session/EventLoopCheckTimer.h"
#include "support/DelegateFixture.h"
#include "support/StatusAnswers.h"

#include <QTest>

#include <algorithm>
#include <limits>

namespace {

// This text serves both as a notification and as the status line, so the expectations below
// compare the two against the same constant.
const QString kUnreachable = QString::fromLatin1(GITHUB_UNREACHABLE);
const QString kDown = QStringLiteral("Github is down :(");
const QString kBack = QStringLiteral("Github is back online!");
// Test data columns hold plain strings, so a missing value needs a marker of its own. An empty
// string can't play that part, because an empty message or date is real input that gets a visible
// line.
const QString kAbsent = QStringLiteral("<absent>");

// Turns a table cell into a member of the fake answer: the marker becomes nullopt, so the member
// is left out, while an empty string stays a member that is present.
std::optional<QString> member(const QString &text)
{
    return text == kAbsent ? std::nullopt : std::optional<QString>(text);
}

// The line's text, or <absent> while it is hidden.
QString line(const platform::MenuItem *item)
{
    return item->isHidden() ? kAbsent : item->title();
}

enum class Icons { Normal, Warning };

// Compares the plain and the highlighted image together, so a normal image paired with a warning
// highlight matches neither branch and fails the test. The Normal returned after qFail just
// satisfies the return type; the failure is already recorded.
Icons installedIcons(DelegateFixture &fixture)
{
    SLAppDelegate &delegate = fixture.delegate();
    const FakeStatusItem &item = fixture.statusItem();
    if (item.image == delegate.normalStatusImageHighlighted(false)
        && item.alternateImage == delegate.normalStatusImageHighlighted(true))
        return Icons::Normal;
    if (item.image == delegate.warningStatusImageHighlighted(false)
        && item.alternateImage == delegate.warningStatusImageHighlighted(true))
        return Icons::Warning;
    QTest::qFail("the icons are no pair the delegate draws", __FILE__, __LINE__);
    return Icons::Normal;
}

// A delegate woken up, with the shipped intervals registered, the status flag
// as given and no check under way. Down is how the delegate wakes up; up is how
// the launch leaves it, here with the launch's own check answered "good" and
// the fakes' records cleared.
SLAppDelegate &wokenDelegate(DelegateFixture &fixture, bool githubIsUp)
{
    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();
    if (githubIsUp) {
        delegate.applicationDidFinishLaunching();
        // The exchange starts after applicationDidFinishLaunching() has returned, so the event
        // loop has to run, here for at most 5 seconds. qFail records the failure but doesn't leave
        // this function.
        if (!QTest::qWaitFor([&] { return fixture.http.started == 1; }, 5000))
            QTest::qFail("the launch started no exchange", __FILE__, __LINE__);
        // The "good" answer completes the launch's check. It may leave a pending timer and records
        // in the fakes, which is why the resets below come after it and not before.
        fixture.http.succeed(statusAnswer(QStringLiteral("good"), std::nullopt, std::nullopt));
        // From here the tests count from zero: the first check a test runs makes started 1 and
        // adds the first entry to probedHosts.
        fixture.http.started = 0;
        fixture.reachability.probedHosts.clear();
        fixture.checkTimer.stop();
        // Reset after stop(), so that a test can compare the number of starts with the number of
        // checks it answered itself.
        fixture.checkTimer.starts = 0;
        fixture.notifications.delivered.clear();
    }
    // A test that needs another interval registers it after calling this function, as
    // refreshWhileTimerPendingLeavesOnePending does with 10 seconds.
    fixture.userDefaults->registerDefaults({{QLatin1String(SLSettingsKey::refreshInterval), 120},
        {QLatin1String(SLSettingsKey::downRefreshInterval), 30}});
    if (delegate.githubIsUp() != githubIsUp)
        QTest::qFail("the delegate is not in the state asked for", __FILE__, __LINE__);
    return delegate;
}

// Runs a check that finds the host reachable and returns once its exchange is pending.
bool checkUntilExchange(DelegateFixture &fixture)
{
    // Taken before the check so that the helper also works for later checks in a test. With one
    // exchange already started it waits for exactly 2. The result is returned rather than verified
    // here, because QVERIFY would leave just this helper and not the test.
    const int before = fixture.http.started;
    fixture.reachability.reachable = true;
    fixture.delegate().checkStatus();
    return QTest::qWaitFor([&] { return fixture.http.started == before + 1; }, 5000);
}

// Runs a check that finds the host unreachable and returns once it has its monitor.
bool checkUntilUnreachable(DelegateFixture &fixture)
{
    // Counts the monitors asked for, not the live ones: a second unreachable check replaces the
    // first monitor, so the live count would stay at 1 and the wait would time out.
    // refusedMonitorLeavesRefresh also relies on a refused request being counted.
    const int monitorsBefore = int(fixture.reachability.monitoredHosts.size());
    fixture.reachability.reachable = false;
    fixture.delegate().checkStatus();
    return QTest::qWaitFor(
        [&] { return fixture.reachability.monitoredHosts.size() == monitorsBefore + 1; }, 5000);
}

} // namespace

// Lets Icons travel through addColumn and QFETCH, which store values as QVariant. The macro
// specializes a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Icons)

class CheckCycleTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds the private slots by name: initTestCase runs once before the tests, cleanup
    // after each test function and data row, and a slot ending in _data fills the table for the
    // slot it is named after.
    void initTestCase();
    void cleanup();
    void outcomeOfOneCheck_data();
    void outcomeOfOneCheck();
    void updatedLineShowsDateInLocale_data();
    void updatedLineShowsDateInLocale();
    void checkAsksForTheStatusHostAndSendsOneGET();
    void twoFailedRequestsInARowWhileUp();
    void unreachableTwiceInARow();
    void monitorReportRunsCheckThatResumesTimedSequence();
    void burstOfMonitorReportsStartsOneCheck();
    void reachableCheckStopsTheMonitor();
    void refusedMonitorLeavesRefresh();
    void refreshMenuItemRunsCheck();
    void refreshWhileTimerPendingLeavesOnePending();
    void eventLoopTimerKeepsOnePendingRun();
    void nextIntervalFollowsTheSetting_data();
    void nextIntervalFollowsTheSetting();
    void withoutNotificationsEverythingElseHappens();
    void answersAfterTheDelegateIsGoneAreDropped();
    void eventsDuringACheckMakeOneMoreCheck_data();
    void eventsDuringACheckMakeOneMoreCheck();
    void slowAnswerOvertakenByARefresh();
};

void CheckCycleTest::initTestCase()
{
    // The Updated line is checked against the zone that CMake sets for this test.
    const QDateTime winter(QDate(2014, 2, 14), QTime(12, 0));
    // The offset is 19800 seconds. If it differs, initTestCase fails and Qt Test runs none of the
    // tests, which is clearer than a list of wrong times from the Updated rows.
    QCOMPARE(winter.offsetFromUtc(), 5 * 3600 + 30 * 60);
}

void CheckCycleTest::cleanup()
{
    // The default locale is shared by the whole process. Resetting it here rather than at the end
    // of a test also covers a test that left early on a failed check.
    QLocale::setDefault(QLocale::c());
}

void CheckCycleTest::outcomeOfOneCheck_data()
{
    // The first five columns are input, the rest is what must be seen afterwards. Rows come mostly
    // in pairs, up and down before the check, because the same outcome may notify in one state and
    // stay silent in the other.
    QTest::addColumn<bool>("upBefore");
    // "unreachable", "answer", "empty answer" or "failure"
    QTest::addColumn<QString>("outcome");
    // Status and message are used by "answer" rows alone; the other outcomes leave them empty. The
    // absent marker here means that the answer lacks the member.
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("message");
    // For a failure, the error's description.
    QTest::addColumn<QString>("failure");
    QTest::addColumn<Icons>("icons");
    // The absent marker means that nothing may be delivered.
    QTest::addColumn<QString>("notification");
    QTest::addColumn<bool>("upAfter");
    // Seconds until the next timed check; 0 for none.
    QTest::addColumn<int>("nextCheck");
    // For the three line columns the absent marker means a hidden menu item, while an empty string
    // means a visible item without text.
    QTest::addColumn<QString>("statusLine");
    QTest::addColumn<QString>("messageLine");
    QTest::addColumn<QString>("updatedLine");

    const QString message = QStringLiteral("All Systems Operational");
    const QString updated = QStringLiteral("Updated: soon");
    const QString refused = QStringLiteral("Expected status code in (200-299), got 503");
    // The down notification names what is wrong on its second line: the message line.
    const QString downWithMessage = kDown + QLatin1Char('\n') + message;

    // No timed check follows an unreachable host, hence the 0: a monitor waits for the host
    // instead.
    QTest::newRow("unreachable while up")
        << true << "unreachable"
        << ""
        << ""
        << "" << Icons::Warning << kUnreachable << false << 0 << kUnreachable << kAbsent << kAbsent;
    // The user is told although the service already counted as down. A failed request in the same
    // state stays silent.
    QTest::newRow("unreachable while down")
        << false << "unreachable"
        << ""
        << ""
        << "" << Icons::Warning << kUnreachable << false << 0 << kUnreachable << kAbsent << kAbsent;
    QTest::newRow("good while up") << true << "answer"
                                   << "good" << message << "" << Icons::Normal << kAbsent << true << 120
                                   << "good" << message << updated;
    // Going from down to up is what brings the "back online" notification; the row above stays up
    // and delivers nothing.
    QTest::newRow("good while down") << false << "answer"
                                     << "good" << message << "" << Icons::Normal << kBack << true << 120
                                     << "good" << message << updated;
    QTest::newRow("other status while up") << true << "answer"
                                           << "major" << message << "" << Icons::Warning << downWithMessage
                                           << false << 30 << "major" << message << updated;
    // The lines and icons still follow the answer, but the user isn't told again about a service
    // that was already down.
    QTest::newRow("other status while down") << false << "answer"
                                             << "major" << message << "" << Icons::Warning << kAbsent << false
                                             << 30 << "major" << message << updated;
    // A missing status counts as down, yet the message that did arrive is still shown and still
    // makes the second line of the notification.
    QTest::newRow("no status while up") << true << "answer" << kAbsent << message << "" << Icons::Warning
                                        << downWithMessage << false << 30 << kAbsent << message << updated;
    QTest::newRow("no status while down") << false << "answer" << kAbsent << kAbsent << "" << Icons::Warning
                                          << kAbsent << false << 30 << kAbsent << kAbsent << updated;
    // The status is compared exactly: neither case nor surrounding space is forgiven, and the line
    // shows the text as it came.
    QTest::newRow("status differs only by case")
        << true << "answer"
        << "Good" << message << "" << Icons::Warning << downWithMessage << false << 30 << "Good" << message
        << updated;
    QTest::newRow("status with a trailing space")
        << true << "answer"
        << "good " << message << "" << Icons::Warning << downWithMessage << false << 30 << "good " << message
        << updated;
    // An empty message is present, so its line stays visible with no text, unlike the hidden line
    // of a missing message.
    QTest::newRow("empty message is shown") << true << "answer"
                                            << "good"
                                            << ""
                                            << "" << Icons::Normal << kAbsent << true << 120 << "good"
                                            << "" << updated;
    // A successful exchange without a body counts as down. There is no message, so the
    // notification is the bare first line, and all three lines are hidden.
    QTest::newRow("empty body while up")
        << true << "empty answer"
        << ""
        << ""
        << "" << Icons::Warning << kDown << false << 30 << kAbsent << kAbsent << kAbsent;
    QTest::newRow("empty body while down")
        << false << "empty answer"
        << ""
        << ""
        << "" << Icons::Warning << kAbsent << false << 30 << kAbsent << kAbsent << kAbsent;
    // The host answered the probe but the request failed. The notification is the one for an
    // unreachable host, yet the check is timed again after 30 seconds instead of waiting for a
    // monitor.
    QTest::newRow("request failed while up") << true << "failure"
                                             << ""
                                             << "" << refused << Icons::Warning << kUnreachable << false << 30
                                             << "Error checking status" << refused << kAbsent;
    QTest::newRow("request failed while down") << false << "failure"
                                               << ""
                                               << "" << refused << Icons::Warning << kAbsent << false << 30
                                               << "Error checking status" << refused << kAbsent;
}

// Puts the delegate into the row's state, starts a long timed run, takes one check to its outcome
// and then compares everything a user could notice, along with the timer and the monitors.
void CheckCycleTest::outcomeOfOneCheck()
{
    QFETCH(bool, upBefore);
    QFETCH(QString, outcome);
    QFETCH(QString, status);
    QFETCH(QString, message);
    QFETCH(QString, failure);
    QFETCH(Icons, icons);
    QFETCH(QString, notification);
    QFETCH(bool, upAfter);
    QFETCH(int, nextCheck);
    QFETCH(QString, statusLine);
    QFETCH(QString, messageLine);
    QFETCH(QString, updatedLine);

    DelegateFixture fixture;
    SLAppDelegate &delegate = wokenDelegate(fixture, upBefore);
    // A pending timed check, to see what the check makes of it.
    delegate.runTimerWithTimeInterval(777);

    if (outcome == QLatin1String("unreachable")) {
        QVERIFY(checkUntilUnreachable(fixture));
    } else {
        QVERIFY(checkUntilExchange(fixture));
        if (outcome == QLatin1String("answer"))
            fixture.http.succeed(statusAnswer(member(status), member(message), QStringLiteral("soon")));
        else if (outcome == QLatin1String("empty answer"))
            fixture.http.succeed(std::nullopt);
        else
            fixture.http.fail(failure);
    }

    QCOMPARE(installedIcons(fixture), icons);
    // The item asks for attention exactly while it shows the warning.
    QCOMPARE(fixture.statusItem().needsAttention, icons == Icons::Warning);
    // Compares the whole list, so a notification delivered twice fails as well as a wrong or
    // missing one.
    QCOMPARE(fixture.notifications.delivered,
        notification == kAbsent ? QStringList() : QStringList {notification});
    if (notification != kAbsent)
        QCOMPARE(fixture.notifications.lastTitle, QStringLiteral("Skylamp"));
    QCOMPARE(delegate.githubIsUp(), upAfter);
    // The run of 777 seconds started above must not survive. An unreachable host leaves no run at
    // all, and the other outcomes replace it with one of 120 or 30 seconds, which the next check
    // tells apart from 777.
    QCOMPARE(fixture.checkTimer.isActive(), nextCheck != 0);
    if (nextCheck != 0)
        QVERIFY(fixture.checkTimer.waitsInterval(nextCheck));

    // Last Checked is visible after every outcome in the table, failures included, and it doesn't
    // count towards the separator below.
    QVERIFY(!delegate.lastChecked()->isHidden());
    QVERIFY2(delegate.lastChecked()->title().startsWith(QLatin1String("Last Checked: ")),
        qPrintable(delegate.lastChecked()->title()));
    QCOMPARE(line(delegate.githubStatusItem()), statusLine);
    QCOMPARE(line(delegate.githubMessageItem()), messageLine);
    QCOMPARE(line(delegate.githubUpdatedDate()), updatedLine);
    // One visible line is enough for the separator. An unreachable host shows just the status line
    // and keeps it; an empty body hides all three lines and the separator with them.
    const bool anyStatusLine = statusLine != kAbsent || messageLine != kAbsent || updatedLine != kAbsent;
    QCOMPARE(delegate.separatorItem()->isHidden(), !anyStatusLine);

    // An unreachable host is waited for by one started monitor; otherwise none waits.
    const bool waits = outcome == QLatin1String("unreachable");
    QCOMPARE(fixture.reachability.liveMonitors.size(), waits ? 1 : 0);
    if (waits) {
        QVERIFY(fixture.reachability.liveMonitors.constFirst()->started);
        // A failed probe ends the check before any request is sent.
        QCOMPARE(fixture.http.started, 0);
    }
}

void CheckCycleTest::updatedLineShowsDateInLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("createdOn");
    QTest::addColumn<QString>("updatedLine");

    // German short dates put the day first and use a 24-hour clock, so a swapped day and month or
    // a lost afternoon would show.
    const QLocale german(QLocale::German, QLocale::Germany);
    // The test runs at UTC+05:30.
    QTest::newRow("ISO 8601 with Z") << german << "2014-02-14T10:20:30Z"
                                     << "Updated: 14.02.14 15:50";
    // 18:42 UTC plus 5:30 is 00:12 on the next day, so the date has to move along with the time.
    // The fraction has six digits, more than milliseconds need.
    QTest::newRow("ISO 8601 with a fraction") << german << "2024-05-01T18:42:07.123456Z"
                                              << "Updated: 02.05.24 00:12";
    // 10:20 at -07:00 is 17:20 UTC, and 5:30 later it is 22:50.
    QTest::newRow("ISO 8601 with an offset") << german << "2014-02-14T10:20:30-07:00"
                                             << "Updated: 14.02.14 22:50";
    // 23:00 at -03:00 is already 02:00 UTC on the 15th, which gives 07:30 on that day.
    QTest::newRow("ISO 8601 with an offset past midnight") << german << "2014-02-14T23:00:00-03:00"
                                                           << "Updated: 15.02.14 07:30";
    QTest::newRow("RFC 2822") << german << "Fri, 14 Feb 2014 10:20:30 +0000"
                              << "Updated: 14.02.14 15:50";
    // EST is five hours behind UTC: 10:20 becomes 15:20 UTC and then 20:50. Ignoring the zone name
    // would give 15:50, as in the row above.
    QTest::newRow("RFC 2822 with a zone name") << german << "Fri, 14 Feb 2014 10:20:30 EST"
                                               << "Updated: 14.02.14 20:50";
    QTest::newRow("US English") << QLocale(QLocale::English, QLocale::UnitedStates) << "2014-02-14T10:20:30Z"
                                << "Updated: 2/14/14 3:50 PM";
    // Text that can't be read as a date is shown unchanged after the prefix instead of hiding the
    // line.
    QTest::newRow("text that is not a date") << german << "yesterday, roughly"
                                             << "Updated: yesterday, roughly";
    // February 30 isn't rolled over into March; the text is treated like any other that is no
    // date.
    QTest::newRow("impossible date") << german << "2014-02-30T10:20:30Z"
                                     << "Updated: 2014-02-30T10:20:30Z";
    // An empty member is present, so the line shows the bare prefix; the next row, without the
    // member, hides it.
    QTest::newRow("empty text") << german << ""
                                << "Updated: ";
    QTest::newRow("absent member") << german << kAbsent << kAbsent;
}

void CheckCycleTest::updatedLineShowsDateInLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, createdOn);
    QFETCH(QString, updatedLine);
    // Set before the delegate exists, so that anything it formats from the start uses this locale.
    // cleanup() puts the C locale back.
    QLocale::setDefault(locale);
    DelegateFixture fixture;
    SLAppDelegate &delegate = wokenDelegate(fixture, true);

    QVERIFY(checkUntilExchange(fixture));
    fixture.http.succeed(statusAnswer(QStringLiteral("good"), QStringLiteral("fine"), member(createdOn)));

    QCOMPARE(line(delegate.githubUpdatedDate()), updatedLine);
    QCOMPARE(line(delegate.githubStatusItem()), QStringLiteral("good"));
}

void CheckCycleTest::checkAsksForTheStatusHostAndSendsOneGET()
{
    DelegateFixture fixture;
    wokenDelegate(fixture, true);

    QVERIFY(checkUntilExchange(fixture));

    // Comparing the whole list also proves that one check sends one probe.
    QCOMPARE(fixture.reachability.probedHosts, QStringList {QString::fromLatin1(kGithubReachabilityString)});
    QCOMPARE(fixture.http.pending.size(), 1);
    const platform::HTTPRequest &request = fixture.http.pending.constFirst().request;
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.url,
        QUrl(QString::fromLatin1(kGithubAPIURLString))
            .resolved(QUrl(QString::fromLatin1(kGithubMainAPIString))));
    // The probe and the request must concern the same host; otherwise the probe would say nothing
    // about whether the request can get through.
    QCOMPARE(request.url.host(), QString::fromLatin1(kGithubReachabilityString));
}

void CheckCycleTest::twoFailedRequestsInARowWhileUp()
{
    DelegateFixture fixture;
    SLAppDelegate &delegate = wokenDelegate(fixture, true);

    // The first failure arrives while the service counts as up and the second while it counts as
    // down. The texts differ so that a message line left over from the first round would be
    // noticed.
    for (const QString &error : {QStringLiteral("Connection refused"), QStringLiteral("Host not found")}) {
        QVERIFY(checkUntilExchange(fixture));
        fixture.http.fail(error);
        QCOMPARE(line(delegate.githubStatusItem()), QStringLiteral("Error checking status"));
        QCOMPARE(line(delegate.githubMessageItem()), error);
        QCOMPARE(line(delegate.githubUpdatedDate()), kAbsent);
        QVERIFY(fixture.checkTimer.isActive());
        QVERIFY(fixture.checkTimer.waitsInterval(30));
        QVERIFY(!delegate.githubIsUp());
    }
    // Only the first failure told the user.
    QCOMPARE(fixture.notifications.delivered, QStringList {kUnreachable});
}

void CheckCycleTest::unreachableTwiceInARow()
{
    DelegateFixture fixture;
    wokenDelegate(fixture, true);

    QVERIFY(checkUntilUnreachable(fixture));
    // Kept for comparing addresses alone. It isn't dereferenced later, because the second check
    // may have destroyed the monitor by then.
    FakeReachabilityMonitor *first = fixture.reachability.liveMonitors.value(0);
    QVERIFY(checkUntilUnreachable(fixture));

    // Both told the user, also the second while the service already counted as down.
    QCOMPARE(fixture.notifications.delivered, QStringList({kUnreachable, kUnreachable}));
    QVERIFY(!fixture.checkTimer.isActive());
    QCOMPARE(fixture.http.started, 0);
    // The second monitor replaced the first.
    QCOMPARE(fixture.reachability.liveMonitors.size(), 1);
    QVERIFY(fixture.reachability.liveMonitors.constFirst() != first);
    QVERIFY(fixture.reachability.liveMonitors.constFirst()->started);
    QCOMPARE(
        fixture.reachability.monitoredHosts, QStringList(2, QString::fromLatin1(kGithubReachabilityString)));
}

void CheckCycleTest::monitorReportRunsCheckThatResumesTimedSequence()
{
    DelegateFixture fixture;
    SLAppDelegate &delegate = wokenDelegate(fixture, true);
    QVERIFY(checkUntilUnreachable(fixture));

    // Has to be set before the report, because the check that the report starts probes the host
    // again and would otherwise end in another monitor.
    fixture.reachability.reachable = true;
    fixture.reachability.reportReachable();
    QTRY_COMPARE(fixture.http.started, 1);
    // The monitor that started the check has stopped.
    QVERIFY(fixture.reachability.liveMonitors.isEmpty());

    fixture.http.succeed(statusAnswer(QStringLiteral("good"), QStringLiteral("fine"), std::nullopt));
    QVERIFY(fixture.checkTimer.isActive());
    QVERIFY(fixture.checkTimer.waitsInterval(120));
    QVERIFY(delegate.githubIsUp());
    // One notification from the unreachable check and one from the "good" answer, since the
    // service counted as down in between.
    QCOMPARE(fixture.notifications.delivered, QStringList({kUnreachable, kBack}));
    QCOMPARE(installedIcons(fixture), Icons::Normal);
}

void CheckCycleTest::burstOfMonitorReportsStartsOneCheck()
{
    DelegateFixture fixture;
    wokenDelegate(fixture, true);
    QVERIFY(checkUntilUnreachable(fixture));

    fixture.reachability.reachable = true;
    for (int i = 0; i < 3; ++i)
        fixture.reachability.reportReachable();
    // The absence of further checks can't be waited for, so the event loop runs for a while to let
    // any surplus check show itself.
    QTest::qWait(50);

    // One probe belongs to the check that found the host unreachable, the other to the single
    // check that the three reports led to.
    QCOMPARE(fixture.reachability.probedHosts.size(), 2);
    QCOMPARE(fixture.http.started, 1);
    QVERIFY(fixture.reachability.liveMonitors.isEmpty());
}

void CheckCycleTest::reachableCheckStopsTheMonitor()
{
    DelegateFixture fixture;
    SLAppDelegate &delegate = wokenDelegate(fixture, true);
    QVERIFY(checkUntilUnreachable(fixture));
    QCOMPARE(fixture.reachability.liveMonitors.size(), 1);

    fixture.reachability.reachable = true;
    // The item at index 1 is Refresh; refreshMenuItemRunsCheck verifies its title. Here the
    // monitor hasn't reported anything, so it is the check itself that has to stop it.
    delegate.statusMenu()->itemAtIndex(1)->trigger();
    QTRY_COMPARE(fixture.http.started, 1);
    QVERIFY(fixture.reachability.liveMonitors.isEmpty());
}

void CheckCycleTest::refusedMonitorLeavesRefresh()
{
    DelegateFixture fixture;
    SLAppDelegate &delegate = wokenDelegate(fixture, true);
    // Without a monitor or a timed run nothing starts the next check by itself, so a check asked
    // for directly must still go through.
    fixture.reachability.refuseMonitors = true;

    QVERIFY(checkUntilUnreachable(fixture));
    QCOMPARE(line(delegate.githubStatusItem()), kUnreachable);
    QVERIFY(!fixture.checkTimer.isActive());

    QVERIFY(checkUntilExchange(fixture));
}

void CheckCycleTest::refreshMenuItemRunsCheck()
{
    DelegateFixture fixture;
    SLAppDelegate &delegate = wokenDelegate(fixture, true);
    platform::MenuItem *refresh = delegate.statusMenu()->itemAtIndex(1);
    QCOMPARE(refresh->title(), QStringLiteral("Refresh"));

    refresh->trigger();

    // The probe is sent before trigger() returns, so this needs no waiting, whereas the exchange
    // follows from the event loop.
    QCOMPARE(fixture.reachability.probedHosts, QStringList {QString::fromLatin1(kGithubReachabilityString)});
    QTRY_COMPARE(fixture.http.started, 1);
}

void CheckCycleTest::refreshWhileTimerPendingLeavesOnePending()
{
    DelegateFixture fixture;
    SLAppDelegate &delegate = wokenDelegate(fixture, true);
    // The shortest delay a timed check may have, so that the test sees it fire.
    fixture.userDefaults->registerDefaults({{QLatin1String(SLSettingsKey::refreshInterval), 10}});
    const auto good = statusAnswer(QStringLiteral("good"), QStringLiteral("fine"), std::nullopt);
    QVERIFY(checkUntilExchange(fixture));
    fixture.http.succeed(good);
    QVERIFY(fixture.checkTimer.isActive());

    // Refresh checks at once, however often it is chosen.
    platform::MenuItem *refresh = delegate.statusMenu()->itemAtIndex(1);
    // The check before the loop started exchange 1, so the rounds wait for 2, 3 and 4. Each is
    // answered before the next trigger, because a Refresh during a check takes the path tested in
    // eventsDuringACheckMakeOneMoreCheck.
    for (int i = 0; i < 3; ++i) {
        refresh->trigger();
        QTRY_COMPARE(fixture.http.started, 2 + i);
        fixture.http.succeed(good);
    }
    QVERIFY(fixture.checkTimer.isActive());
    QVERIFY(fixture.checkTimer.waitsInterval(10));
    // Each check started the one timer again, replacing the pending run.
    QCOMPARE(fixture.checkTimer.starts, 4);

    // One sequence goes on: one timed check follows, not four.
    fixture.checkTimer.fire();
    QTRY_COMPARE(fixture.http.started, 5);
    // Firing used up the pending run, and the check it began hasn't been answered, so nothing has
    // started the timer again.
    QVERIFY(!fixture.checkTimer.isActive());
    QTest::qWait(100);
    QCOMPARE(fixture.http.started, 5);
    QCOMPARE(fixture.reachability.probedHosts.size(), 5);
}

void CheckCycleTest::eventLoopTimerKeepsOnePendingRun()
{
    // Exercises the real timer on the event loop, not the fake the other tests use, so this test
    // depends on actual elapsed time.
    platform::linux_impl::EventLoopCheckTimer timer;
    QStringList runs;

    // Starting again replaces the pending run.
    for (const QString &name : {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")})
        timer.start(std::chrono::milliseconds(50), [&runs, name] { runs.append(name); });
    QTRY_COMPARE(runs, QStringList {QStringLiteral("third")});
    // Four times the delay, so that a replaced run still pending would have appeared in the list
    // by now.
    QTest::qWait(200);
    QCOMPARE(runs, QStringList {QStringLiteral("third")});

    // A stopped timer runs nothing.
    timer.start(std::chrono::milliseconds(50), [&runs] { runs.append(QStringLiteral("stopped")); });
    timer.stop();
    QTest::qWait(200);
    QCOMPARE(runs, QStringList {QStringLiteral("third")});

    // A run may start the next one, as each check schedules its successor.
    int chained = 0;
    // The function captures itself by reference, so it has to outlive its last run. Runs 1 and 2
    // start a successor and run 3 doesn't, which leaves the timer idle before the locals go away.
    std::function<void()> next = [&] {
        if (++chained < 3)
            timer.start(std::chrono::milliseconds(10), next);
    };
    timer.start(std::chrono::milliseconds(10), next);
    QTRY_COMPARE(chained, 3);
}

void CheckCycleTest::nextIntervalFollowsTheSetting_data()
{
    QTest::addColumn<bool>("good");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("milliseconds");

    // The shortest delay, 10 seconds in milliseconds. Missing, unusable and too small settings all
    // end up here, so a bad setting can't make the checks follow one another without pause.
    const int least = 10'000;
    QTest::newRow("whole number while up") << true << QVariant(120) << 120'000;
    QTest::newRow("whole number while down") << false << QVariant(45) << 45'000;
    // 45.9 gives 45000 and not 45900 milliseconds: the fraction is dropped before the conversion.
    QTest::newRow("fraction keeps its integer part") << true << QVariant(45.9) << 45'000;
    QTest::newRow("text that is a number") << false << QVariant(QStringLiteral("45")) << 45'000;
    QTest::newRow("text with words after the number is no number")
        << false << QVariant(QStringLiteral("45 seconds")) << least;
    QTest::newRow("missing") << true << QVariant() << least;
    QTest::newRow("zero") << false << QVariant(0) << least;
    QTest::newRow("negative") << true << QVariant(-30) << least;
    QTest::newRow("below the least delay") << false << QVariant(3) << least;
    QTest::newRow("text without a number") << true << QVariant(QStringLiteral("soon")) << least;
    // 1e12 seconds would be 1e15 milliseconds, far beyond an int, so the delay stops at the
    // largest int instead of wrapping round.
    QTest::newRow("beyond the timer's range") << true << QVariant(1e12) << std::numeric_limits<int>::max();
}

void CheckCycleTest::nextIntervalFollowsTheSetting()
{
    QFETCH(bool, good);
    QFETCH(QVariant, stored);
    QFETCH(int, milliseconds);
    DelegateFixture fixture;
    SLAppDelegate &delegate = fixture.delegate();
    // Wakes the delegate directly instead of through wokenDelegate, which would register both
    // intervals and so defeat the "missing" row.
    delegate.awakeFromNib();
    const char *key = good ? SLSettingsKey::refreshInterval : SLSettingsKey::downRefreshInterval;
    if (stored.isValid())
        fixture.userDefaults->registerDefaults({{QLatin1String(key), stored}});

    QVERIFY(checkUntilExchange(fixture));
    fixture.http.succeed(
        statusAnswer(good ? QStringLiteral("good") : QStringLiteral("minor"), std::nullopt, std::nullopt));

    QVERIFY(fixture.checkTimer.isActive());
    // The interval, with its random extra of up to a tenth, inside the timer's range.
    const qint64 delay = fixture.checkTimer.pendingDelay->count();
    // For 120000 the longest delay is 132000. The product is computed in 64 bits because the
    // largest int times 11 would overflow, and the cap then keeps the upper bound at that int.
    const qint64 longest = std::min(qint64(milliseconds) * 11 / 10, qint64(std::numeric_limits<int>::max()));
    QVERIFY2(delay >= milliseconds && delay <= longest, qPrintable(QString::number(delay)));
}

void CheckCycleTest::withoutNotificationsEverythingElseHappens()
{
    DelegateFixture fixture;
    SLAppDelegate &delegate = wokenDelegate(fixture, true);
    fixture.notifications.available = false;

    QVERIFY(checkUntilExchange(fixture));
    fixture.http.succeed(statusAnswer(QStringLiteral("major"), QStringLiteral("Outage"), std::nullopt));

    QVERIFY(fixture.notifications.delivered.isEmpty());
    QCOMPARE(installedIcons(fixture), Icons::Warning);
    QCOMPARE(line(delegate.githubStatusItem()), QStringLiteral("major"));
    QVERIFY(!delegate.githubIsUp());
    QVERIFY(fixture.checkTimer.waitsInterval(30));
}

void CheckCycleTest::answersAfterTheDelegateIsGoneAreDropped()
{
    DelegateFixture fixture;
    wokenDelegate(fixture, true);
    QVERIFY(checkUntilExchange(fixture));
    // A second check whose probe has not answered yet.
    fixture.delegate().checkStatus();

    // Gives the delegate a pending timed run, so that the check after its destruction has
    // something to find stopped.
    fixture.delegate().runTimerWithTimeInterval(30);

    fixture.destroyDelegate();
    // Its timed check went with it.
    QVERIFY(!fixture.checkTimer.isActive());
    // The first exchange is answered with its delegate gone; its handler must do nothing. The wait
    // that follows gives the second check time to do harm too, had it survived.
    fixture.http.succeed(statusAnswer(QStringLiteral("good"), std::nullopt, std::nullopt));
    QTest::qWait(50);

    QCOMPARE(fixture.http.started, 1);
    QVERIFY(fixture.notifications.delivered.isEmpty());
}

void CheckCycleTest::eventsDuringACheckMakeOneMoreCheck_data()
{
    // "refresh", "wake" or "timer"
    QTest::addColumn<QString>("event");
    // Whatever the number of events, one further check is the most that may follow; the large
    // counts would expose one check queued per event.
    QTest::addColumn<int>("times");
    // Whether the answer of the check under way is shown, or dropped for one more check.
    QTest::addColumn<bool>("oneMore");

    QTest::newRow("one Refresh") << "refresh" << 1 << true;
    QTest::newRow("a burst of 2000 Refreshes") << "refresh" << 2000 << true;
    QTest::newRow("300 wakes") << "wake" << 300 << true;
    // A timed check that comes meanwhile is the one under way's to time again.
    QTest::newRow("the timer fires") << "timer" << 1 << false;
}

void CheckCycleTest::eventsDuringACheckMakeOneMoreCheck()
{
    QFETCH(QString, event);
    QFETCH(int, times);
    QFETCH(bool, oneMore);
    DelegateFixture fixture;
    SLAppDelegate &delegate = wokenDelegate(fixture, true);
    if (event == QLatin1String("timer"))
        delegate.runTimerWithTimeInterval(30);
    QVERIFY(checkUntilExchange(fixture));
    // Taken with the check under way, so it includes that check's own probe, and the comparisons
    // below count just what the events add.
    const int probes = int(fixture.reachability.probedHosts.size());

    for (int i = 0; i < times; ++i) {
        if (event == QLatin1String("refresh"))
            delegate.statusMenu()->itemAtIndex(1)->trigger();
        else if (event == QLatin1String("wake"))
            fixture.sleep.wake();
        else
            fixture.checkTimer.fire();
    }
    QTest::qWait(50);
    // Nothing new starts while the check is under way.
    QCOMPARE(fixture.http.started, 1);
    QCOMPARE(fixture.reachability.probedHosts.size(), probes);

    fixture.http.succeed(statusAnswer(QStringLiteral("major"), QStringLiteral("Outage"), std::nullopt));
    if (!oneMore) {
        QCOMPARE(line(delegate.githubStatusItem()), QStringLiteral("major"));
        QCOMPARE(fixture.notifications.delivered, QStringList {kDown + QStringLiteral("\nOutage")});
        QTest::qWait(50);
        QCOMPARE(fixture.http.started, 1);
        return;
    }
    // The answer of the check that the event superseded is dropped, and one check follows.
    QTRY_COMPARE(fixture.http.started, 2);
    // Still the "good" from the launch that wokenDelegate answered: the dropped "major" touched
    // neither lines, icons, notifications nor the up state.
    QCOMPARE(line(delegate.githubStatusItem()), QStringLiteral("good"));
    QVERIFY(fixture.notifications.delivered.isEmpty());
    QCOMPARE(installedIcons(fixture), Icons::Normal);
    QVERIFY(delegate.githubIsUp());

    // The follow-up check is answered differently from the dropped one, so the single notification
    // shows which of the two answers was used.
    fixture.http.succeed(statusAnswer(QStringLiteral("minor"), QStringLiteral("Slow"), std::nullopt));
    QCOMPARE(line(delegate.githubStatusItem()), QStringLiteral("minor"));
    QCOMPARE(fixture.notifications.delivered, QStringList {kDown + QStringLiteral("\nSlow")});
    QVERIFY(fixture.checkTimer.isActive());
    QTest::qWait(50);
    QCOMPARE(fixture.http.started, 2);
    QCOMPARE(fixture.reachability.probedHosts.size(), probes + 1);
}

void CheckCycleTest::slowAnswerOvertakenByARefresh()
{
    // A check whose answer is slow says "major"; a Refresh while it is under way is
    // answered at once with "good". The newest check's answer is the one shown.
    DelegateFixture fixture;
    // Uses launch() so that the slow check is the one the launch starts by itself; wokenDelegate
    // would already have answered it.
    SLAppDelegate &delegate = fixture.launch();
    QTRY_COMPARE(fixture.http.started, 1);
    delegate.statusMenu()->itemAtIndex(1)->trigger();

    fixture.http.succeed(statusAnswer(QStringLiteral("major"), QStringLiteral("Outage"), std::nullopt));
    QTRY_COMPARE(fixture.http.started, 2);
    fixture.http.succeed(statusAnswer(QStringLiteral("good"), QStringLiteral("fine"), std::nullopt));

    QCOMPARE(line(delegate.githubStatusItem()), QStringLiteral("good"));
    QCOMPARE(installedIcons(fixture), Icons::Normal);
    QVERIFY(delegate.githubIsUp());
    // Neither "Github is down :(" for the dropped answer nor "back online" after it.
    QVERIFY(fixture.notifications.delivered.isEmpty());
    QVERIFY(fixture.checkTimer.waitsInterval(120));
}

// Supplies main() with an application object, which the event loop needs. The class is declared in
// a source file, so its moc output has to be included below.
QTEST_MAIN(CheckCycleTest)
#include "tst_check_cycle.moc"
