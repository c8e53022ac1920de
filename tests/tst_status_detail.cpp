// SPDX-License-Identifier: MIT
// What a Statuspage summary tells the user: the incident's own words, the
// components hit, and the way to the status page; and the legacy API left as it was.
#include "SLConstants.h"
#include "platform/Menu.h"
#include "platform/linux/network/NetworkHTTPTransport.h"
#include "support/DelegateFixture.h"
#include "support/ExchangeProbe.h"
#include "support/HTTPSTestServer.h"
#include "support/TestCertificates.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QLocale>
#include <QTest>

#include <memory>

using platform::linux_impl::NetworkHTTPTransport;

namespace {

// Sentinel shared by line() and the data tables: a row that expects a menu line to be hidden names
// this instead of a title. A visible item with exactly this title would pass for a hidden one.
const QString kAbsent = QStringLiteral("<absent>");
// Expected URLs are built from the same constant as the build's host, so the tests follow it if it
// changes.
const QString kHost = QString::fromLatin1(kGithubReachabilityString);

// Folds a missing item, a hidden item and a visible title into one string, so a single QCOMPARE
// checks both visibility and text. The title that a hidden item still holds is not reported; read
// title() directly for that.
QString line(const platform::MenuItem *item)
{
    return !item || item->isHidden() ? kAbsent : item->title();
}

// Gives an empty array when the file cannot be opened, so callers have to notice that themselves:
// one checks isEmpty(), the other relies on the JSON parser rejecting empty input.
QByteArray recordedSummary(const QString &name)
{
    // The test run must set SKYLAMP_SOURCE_DIR. Unset, it reads as an empty string and the path
    // starts at /tests, so the recording is not found.
    QFile file(qEnvironmentVariable("SKYLAMP_SOURCE_DIR") + QStringLiteral("/tests/data/statuspage/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The Updated line as the user's locale and time zone write the date.
QString updatedLine(const QString &isoDate)
{
    // The sentinel is not a date, so it passes through unformatted and still matches what line()
    // gives for a hidden item.
    if (isoDate == kAbsent)
        return kAbsent;
    // Computed rather than written out, because the local time depends on the machine's zone:
    // 09:15 UTC is 10:15 in a zone one hour ahead. The locale is the default one, which init()
    // sets to C before each test.
    return QStringLiteral("Updated: ")
        + QLocale().toString(
            QDateTime::fromString(isoDate, Qt::ISODateWithMs).toLocalTime(), QLocale::ShortFormat);
}

QUrl statusPage(const QString &path)
{
    return QUrl(QStringLiteral("https://") + kHost + path);
}

// A woken, launched delegate whose first check waits for its answer.
SLAppDelegate &launchedUntilExchange(DelegateFixture &fixture)
{
    // Returns with one exchange still pending. The caller decides the outcome through
    // fixture.http.succeed() or fail(), and can look at the menu before any answer has come.
    SLAppDelegate &delegate = fixture.launch();
    // The QTRY macros contain a bare return, which does not compile in a function that returns a
    // reference; the lambda gives them a void function to leave. A timeout is therefore recorded
    // as a failure, but this function still goes on and returns the delegate.
    [&] { QTRY_COMPARE_WITH_TIMEOUT(fixture.http.pending.size(), 1, 10000); }();
    return delegate;
}

// Runs one whole further check. The previous exchange must have been answered already, because the
// wait is for exactly one pending exchange and the answer goes to that one.
void answerNextCheck(DelegateFixture &fixture, const std::optional<QJsonDocument> &answer)
{
    fixture.delegate().checkStatus();
    // The request is not assumed to be queued as soon as checkStatus() returns, so the event loop
    // runs until it appears. As above, the lambda confines the macro's return.
    [&] { QTRY_COMPARE_WITH_TIMEOUT(fixture.http.pending.size(), 1, 10000); }();
    fixture.http.succeed(answer);
}

} // namespace

// QtTest runs each private slot as a test and takes the rows for it from the slot of the same name
// ending in _data. Tests build their own DelegateFixture, so no delegate, menu or notification
// state passes from one row to the next; the certificates are what they share.
class StatusDetailTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs before each test and each data row. Without a fixed locale, date formats would vary
    // with the environment.
    void init() { QLocale::setDefault(QLocale::c()); }

    void recordedSummariesShowWhatIsWrongAndWhere_data();
    void recordedSummariesShowWhatIsWrongAndWhere();
    void statusPageOpensOnlyTheBuildsHost_data();
    void statusPageOpensOnlyTheBuildsHost();
    void statusPageIsHiddenUntilTheFirstSuccess();
    void affectedLineHidesWithTheOthersAfterAFailure();
    void separatorCountsTheAffectedLine();
    void browserThatCannotStartShowsAnAlert();
    void burstOfClicksStartsOneBrowser();
    void eachAPIRequestsItsOwnPathAndReadsItsOwnAnswer_data();
    void eachAPIRequestsItsOwnPathAndReadsItsOwnAnswer();
    void downNotificationNamesWhatIsWrong_data();
    void downNotificationNamesWhatIsWrong();
    void notificationsOfferThePageWhereThereIsOne_data();
    void notificationsOfferThePageWhereThereIsOne();
    void notificationOpensThePageTheMenuOpensAtTheClick();

private:
    // Made once in initTestCase() and used for the local HTTPS server's certificate as well as for
    // the authority that the transport is given to verify it.
    std::unique_ptr<TestCertificates> m_certificates;
};

void StatusDetailTest::initTestCase()
{
    // A proxy taken from the environment could catch the requests meant for the local server. Both
    // spellings are cleared because environment names are case-sensitive on Linux, and this
    // happens before any transport exists.
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
        qunsetenv(name);
    m_certificates = std::make_unique<TestCertificates>();
    // When initTestCase() fails, QtTest runs none of the tests, so later code can use
    // m_certificates without checking it.
    QVERIFY2(m_certificates->error().isEmpty(), qPrintable(m_certificates->error()));
}

// The rows pin down where each line comes from. An open incident with an update supplies message,
// date and page path together; otherwise the message is the page's description, the date is the
// page's and the path is "/". The affected components are listed in either case.
void StatusDetailTest::recordedSummariesShowWhatIsWrongAndWhere_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("affected");
    QTest::addColumn<QString>("updated"); // the ISO date the Updated line shows
    QTest::addColumn<QString>("pagePath");

    // The page's own date, expected in the rows where no incident supplies one.
    const QString pageDate = QStringLiteral("2026-03-04T09:15:02.481Z");
    QTest::newRow("all operational") << "summary-operational.json"
                                     << "good"
                                     << "All Systems Operational" << kAbsent << pageDate << "/";
    QTest::newRow("one incident investigating with two updates")
        << "summary-investigating.json"
        << "minor"
        << "Actions jobs are starting with delays of up to 10 minutes. We are working on a mitigation."
        << "Affected: Actions (degraded performance)"
        << "2026-03-04T09:12:40.733Z"
        << "/incidents/mq1k7d0fz3cw";
    // Message, date and path must all belong to the same incident; taking the text of one and the
    // link of the other fails here.
    QTest::newRow("two incidents, the one updated last wins")
        << "summary-two-incidents.json"
        << "major"
        << "A fix for slow pull request pages has been deployed and we are monitoring the results."
        << "Affected: Webhooks (major outage), Pull Requests (degraded performance)"
        << "2026-03-04T09:01:17.700Z"
        << "/incidents/p6hw2mz9tq4c";
    QTest::newRow("a resolved and a postmortem incident only")
        << "summary-resolved-only.json"
        << "good"
        << "All Systems Operational" << kAbsent << pageDate << "/";
    // Without an update the incident gives no text, date or link, yet the component it hit is
    // still listed.
    QTest::newRow("an incident with no updates") << "summary-incident-without-updates.json"
                                                 << "minor"
                                                 << "Minor Service Outage"
                                                 << "Affected: Copilot (partial outage)" << pageDate << "/";
    // The expected list runs degraded, partial, major, maintenance, major, so the components are
    // not sorted by severity.
    QTest::newRow("components degraded, in partial and major outage and under maintenance, a group")
        << "summary-outages.json"
        << "critical"
        << "Major System Outage"
        << "Affected: API Requests (degraded performance), Actions (partial outage), Packages (major "
           "outage), Pages (under maintenance), Codespaces US East (major outage)"
        << pageDate << "/";
    // A status word that is not recognised still lists the component, under the plain word
    // "degraded".
    QTest::newRow("an unknown component status") << "summary-unknown-component-status.json"
                                                 << "minor"
                                                 << "Minor Service Outage"
                                                 << "Affected: Webhooks (degraded)" << pageDate << "/";
    // Mistyped values are handled field by field: the number 42 is shown as a name, the object
    // gives no message line, and the incident still supplies its date and path.
    QTest::newRow("a number for a name, an object for a body")
        << "summary-mistyped.json"
        << "major" << kAbsent << "Affected: 42 (major outage)"
        << "2026-03-04T08:45:00.000Z"
        << "/incidents/n4b8xs1kq5ve";
    // The title keeps the ampersand, the underscore and the newline as they are. Flattening to one
    // line is a separate step, which the notification test checks through oneLineText().
    QTest::newRow("a body with &, _ and a newline")
        << "summary-markup.json"
        << "minor"
        << "Builds & deploys for snake_case repos fail.\nA fix is rolling out."
        << "Affected: Actions (degraded performance)"
        << "2026-03-04T09:05:00.000Z"
        << "/incidents/z5q1mf8wd2kc";
}

void StatusDetailTest::recordedSummariesShowWhatIsWrongAndWhere()
{
    QFETCH(QString, file);
    QFETCH(QString, status);
    QFETCH(QString, message);
    QFETCH(QString, affected);
    QFETCH(QString, updated);
    QFETCH(QString, pagePath);

    // The summary comes over real HTTPS, judged and parsed as every answer is.
    const QByteArray body = recordedSummary(file);
    // Stops the row with the file's name if the recording could not be read, instead of serving an
    // empty body and failing later with a less useful message.
    QVERIFY2(!body.isEmpty(), qPrintable(file));
    HTTPSTestServer server(m_certificates->localhost());
    QVERIFY(server.listen());
    server.answer(QByteArray("/api/") + kGithubStatusPageMainAPIString,
        TestReply::http(200, QByteArray("application/json; charset=utf-8"), body));
    // The test authority is handed to the transport because the server's certificate is issued for
    // this run and the system does not know it.
    NetworkHTTPTransport transport(NetworkHTTPTransport::kExchangeLimit, {m_certificates->authority()});
    const auto record = startExchange(
        transport, server.url(QStringLiteral("/api/")), QString::fromLatin1(kGithubStatusPageMainAPIString));
    // The wait runs the event loop, which lets client and server make progress in the same thread.
    QTRY_VERIFY_WITH_TIMEOUT(record->callbacks() > 0, 30000);
    QCOMPARE(record->error, QString());

    DelegateFixture fixture;
    fixture.statusAPI = SLStatusAPI::StatusPage;
    SLAppDelegate &delegate = launchedUntilExchange(fixture);
    // The answer parsed by the real transport is handed to the fixture's fake one, so the delegate
    // sees real parsing while the test keeps control of when the answer arrives.
    fixture.http.succeed(record->answer);

    QCOMPARE(line(delegate.githubStatusItem()), status);
    QCOMPARE(line(delegate.githubMessageItem()), message);
    QCOMPARE(line(delegate.githubAffectedItem()), affected);
    QCOMPARE(line(delegate.githubUpdatedDate()), updatedLine(updated));
    QVERIFY(!delegate.separatorItem()->isHidden());

    // The tool tip holds the visible lines and skips hidden ones without leaving an empty line. An
    // operational page gives the message alone; the mistyped summary gives just "Affected: 42
    // (major outage)".
    QStringList toolTip;
    for (const QString &text : {message, affected})
        if (text != kAbsent)
            toolTip.append(text);
    QCOMPARE(fixture.statusItem().toolTipText, toolTip.join(QLatin1Char('\n')));
    QCOMPARE(fixture.statusItem().toolTipTitle,
        status == kAbsent ? QStringLiteral("Skylamp") : QStringLiteral("Skylamp: ") + status);

    QVERIFY(!delegate.statusPageItem()->isHidden());
    delegate.statusPageItem()->trigger();
    // Compares the whole list, so one click must open one page and nothing else.
    QCOMPARE(fixture.workspace.opened, QList<QUrl> {statusPage(pagePath)});
    QCOMPARE(fixture.dialogs.alerts.size(), 0);
}

// Each row is spliced into the incident object of a larger summary. An id that is not accepted
// costs the incident its link but not the user the page: the path falls back to "/".
void StatusDetailTest::statusPageOpensOnlyTheBuildsHost_data()
{
    QTest::addColumn<QByteArray>("incident"); // the members of the one incident, as JSON
    QTest::addColumn<QString>("pagePath");

    // Follows the id in the rows below, so those ids end in a comma. The update is needed because
    // an incident without one gives "/" whatever its id, which would make the rejecting rows pass
    // for the wrong reason.
    const QByteArray update
        = R"("incident_updates":[{"body":"Looking","created_at":"2026-03-04T09:00:00Z"}])";
    QTest::newRow("letters and digits")
        << QByteArray(R"("id":"mq1k7d0fz3cw",)") + update << "/incidents/mq1k7d0fz3cw";
    QTest::newRow("capitals") << QByteArray(R"("id":"ABC123",)") + update << "/incidents/ABC123";
    // An id is a JSON string, and the whole of it is letters and digits.
    QTest::newRow("a number") << QByteArray(R"("id":42,)") + update << "/";
    QTest::newRow("a boolean") << QByteArray(R"("id":true,)") + update << "/";
    // In the raw string \n stays a JSON escape, and the JSON parser turns it into a real line
    // feed. A regular expression ending in $ also matches just before a final line feed, so this
    // row demands a match on the whole string.
    QTest::newRow("a line feed at the end") << QByteArray(R"("id":"abc\n",)") + update << "/";
    QTest::newRow("a carriage return at the end") << QByteArray(R"("id":"abc\r",)") + update << "/";
    QTest::newRow("a line feed alone") << QByteArray(R"("id":"\n",)") + update << "/";
    QTest::newRow("a line feed at the start") << QByteArray(R"("id":"\nabc",)") + update << "/";
    // JSON does not decode percent signs, so the id really contains the characters %0A and fails
    // on the percent sign.
    QTest::newRow("an encoded line feed") << QByteArray(R"("id":"abc%0A",)") + update << "/";
    QTest::newRow("a path that climbs") << QByteArray(R"("id":"../../evil",)") + update << "/";
    QTest::newRow("a slash") << QByteArray(R"("id":"abc/def",)") + update << "/";
    QTest::newRow("another host") << QByteArray(R"("id":"//evil.example",)") + update << "/";
    QTest::newRow("a query and a fragment") << QByteArray(R"("id":"abc?x=1#y",)") + update << "/";
    QTest::newRow("a space") << QByteArray(R"("id":"abc def",)") + update << "/";
    // The é counts as a letter in Unicode, so a check such as QChar::isLetter() would let it
    // through; the rule is ASCII letters and digits.
    QTest::newRow("letters beyond ASCII") << QByteArray(R"("id":"abcé1",)") + update << "/";
    QTest::newRow("an empty id") << QByteArray(R"("id":"",)") + update << "/";
    QTest::newRow("no id") << update << "/";
    QTest::newRow("an object for an id") << QByteArray(R"("id":{"x":1},)") + update << "/";
    // The id is well formed here; it is the empty update list that leads to the front page.
    QTest::newRow("an incident without updates") << QByteArray(R"("id":"abc","incident_updates":[])") << "/";
}

void StatusDetailTest::statusPageOpensOnlyTheBuildsHost()
{
    QFETCH(QByteArray, incident);
    QFETCH(QString, pagePath);
    // Both the page's url and the incident's shortlink name another host. The expected page is
    // still built from kHost, which shows that neither link is followed.
    const QByteArray summary
        = R"({"page":{"url":"https://evil.example","updated_at":"2026-03-04T09:15:00Z"},)"
          R"("status":{"indicator":"minor","description":"Minor Service Outage"},)"
          R"("incidents":[{"status":"investigating","shortlink":"https://evil.example",)"
        + incident + "}]}";
    QJsonParseError error;
    const QJsonDocument answer = QJsonDocument::fromJson(summary, &error);
    // Many rows expect "/", which a summary that failed to parse might give as well. Checking the
    // parse first keeps a typing error in a row from looking like a pass.
    QCOMPARE(error.error, QJsonParseError::NoError);

    DelegateFixture fixture;
    fixture.statusAPI = SLStatusAPI::StatusPage;
    SLAppDelegate &delegate = launchedUntilExchange(fixture);
    fixture.http.succeed(answer);
    delegate.statusPageItem()->trigger();

    QCOMPARE(fixture.workspace.opened, QList<QUrl> {statusPage(pagePath)});
}

// Walks one delegate through waiting, a failed request, an unreachable host, a success and another
// failure. The order matters: the item must stay hidden through both kinds of failure before the
// first success, and stay visible through the failure after it.
void StatusDetailTest::statusPageIsHiddenUntilTheFirstSuccess()
{
    DelegateFixture fixture;
    fixture.statusAPI = SLStatusAPI::StatusPage;
    SLAppDelegate &delegate = launchedUntilExchange(fixture);
    QVERIFY(delegate.statusPageItem()->isHidden());

    fixture.http.fail(QStringLiteral("Connection refused"));
    QVERIFY(delegate.statusPageItem()->isHidden());

    fixture.reachability.reachable = false;
    delegate.checkStatus();
    // The test has no exchange to answer for an unreachable host, so the status line's text shows
    // when the check has finished.
    QTRY_COMPARE_WITH_TIMEOUT(
        line(delegate.githubStatusItem()), QString::fromLatin1(GITHUB_UNREACHABLE), 10000);
    QVERIFY(delegate.statusPageItem()->isHidden());

    // Has to be restored before the next check, or that check would end as unreachable again and
    // no exchange would appear for answerNextCheck().
    fixture.reachability.reachable = true;
    const QByteArray incident = R"({"incidents":[{"id":"abc","status":"identified","incident_updates":)"
                                R"([{"body":"Found it","created_at":"2026-03-04T09:00:00Z"}]}]})";
    answerNextCheck(fixture, QJsonDocument::fromJson(incident));
    QVERIFY(!delegate.statusPageItem()->isHidden());
    delegate.statusPageItem()->trigger();

    // After a failure the page stays one click away, at its front page: the incident
    // that a failed check might have named is unknown.
    delegate.checkStatus();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.http.pending.size(), 1, 10000);
    fixture.http.fail(QStringLiteral("Connection refused"));
    QVERIFY(!delegate.statusPageItem()->isHidden());
    delegate.statusPageItem()->trigger();
    // The two clicks in order: the incident named by the success, then the front page after the
    // failure.
    QCOMPARE(fixture.workspace.opened, QList<QUrl>({statusPage("/incidents/abc"), statusPage("/")}));
}

// Tries both ways a check can fail, with a success in between so that the line is visible again
// before the second one. Without that step the last comparison would hold even if the unreachable
// case left the line alone.
void StatusDetailTest::affectedLineHidesWithTheOthersAfterAFailure()
{
    DelegateFixture fixture;
    fixture.statusAPI = SLStatusAPI::StatusPage;
    SLAppDelegate &delegate = launchedUntilExchange(fixture);
    const QByteArray outage = R"({"status":{"indicator":"major"},"components":[)"
                              R"({"name":"Actions","status":"major_outage"}]})";
    fixture.http.succeed(QJsonDocument::fromJson(outage));
    QCOMPARE(line(delegate.githubAffectedItem()), QStringLiteral("Affected: Actions (major outage)"));

    delegate.checkStatus();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.http.pending.size(), 1, 10000);
    fixture.http.fail(QStringLiteral("Connection refused"));
    QCOMPARE(line(delegate.githubAffectedItem()), kAbsent);
    // The message line is reused for the error text, so a failure hides the affected line but not
    // this one.
    QCOMPARE(line(delegate.githubMessageItem()), QStringLiteral("Connection refused"));

    answerNextCheck(fixture, QJsonDocument::fromJson(outage));
    QCOMPARE(line(delegate.githubAffectedItem()), QStringLiteral("Affected: Actions (major outage)"));
    fixture.reachability.reachable = false;
    delegate.checkStatus();
    QTRY_COMPARE_WITH_TIMEOUT(
        line(delegate.githubStatusItem()), QString::fromLatin1(GITHUB_UNREACHABLE), 10000);
    QCOMPARE(line(delegate.githubAffectedItem()), kAbsent);
}

void StatusDetailTest::separatorCountsTheAffectedLine()
{
    DelegateFixture fixture;
    fixture.statusAPI = SLStatusAPI::StatusPage;
    SLAppDelegate &delegate = fixture.delegate();
    // Wakes the delegate without launching it: the menu can be filled directly and no check is
    // under way to overwrite it.
    delegate.awakeFromNib();

    // With the three other values absent, the affected line alone has to keep the separator
    // visible.
    delegate.setMenuWithStatus(
        std::nullopt, std::nullopt, std::nullopt, QStringLiteral("Affected: Pages (x)"));
    QVERIFY(!delegate.separatorItem()->isHidden());
    QCOMPARE(line(delegate.githubAffectedItem()), QStringLiteral("Affected: Pages (x)"));

    // Leaves out the fourth argument, whose default must hide the affected line just as an
    // explicit absent value would.
    delegate.setMenuWithStatus(std::nullopt, std::nullopt, std::nullopt);
    QVERIFY(delegate.separatorItem()->isHidden());
    QVERIFY(delegate.githubAffectedItem()->isHidden());
    // Hiding leaves the old title in place, which is why line() looks at isHidden() before it
    // reads the title.
    QCOMPARE(delegate.githubAffectedItem()->title(), QStringLiteral("Affected: Pages (x)"));
}

void StatusDetailTest::browserThatCannotStartShowsAnAlert()
{
    DelegateFixture fixture;
    fixture.statusAPI = SLStatusAPI::StatusPage;
    // The fake workspace still records the URL but reports that it could not be opened, so the
    // attempt and the alert can be checked separately.
    fixture.workspace.opens = false;
    SLAppDelegate &delegate = launchedUntilExchange(fixture);
    fixture.http.succeed(QJsonDocument::fromJson(R"({"status":{"indicator":"none"}})"));

    delegate.statusPageItem()->trigger();

    QCOMPARE(fixture.workspace.opened.size(), 1);
    QCOMPARE(fixture.dialogs.alerts.size(), 1);
    QCOMPARE(fixture.dialogs.alerts.first().messageText, QStringLiteral("Skylamp"));
    QCOMPARE(fixture.dialogs.alerts.first().informativeText,
        QStringLiteral("Could not open https://%1/ in your browser.").arg(kHost));
}

void StatusDetailTest::burstOfClicksStartsOneBrowser()
{
    DelegateFixture fixture;
    fixture.statusAPI = SLStatusAPI::StatusPage;
    SLAppDelegate &delegate = launchedUntilExchange(fixture);
    fixture.http.succeed(QJsonDocument::fromJson(R"({"status":{"indicator":"none"}})"));

    // Started before the first click so that the measured time covers the whole burst and the
    // limit below is never too strict on a slow machine.
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 300; ++i)
        delegate.statusPageItem()->trigger();
    // At most one browser a second for the page, however fast the clicks come.
    const qsizetype allowed = 1 + clock.elapsed() / 1000;
    // The limit uses whole seconds: a burst of 40 ms allows 1 + 0 = 1 browser, one of 2300 ms
    // allows 1 + 2 = 3. A fixed limit of one would fail whenever the loop took longer than a
    // second.
    QVERIFY2(fixture.workspace.opened.size() <= allowed,
        qPrintable(QString::number(fixture.workspace.opened.size())));
    QCOMPARE(fixture.workspace.opened.constFirst(), statusPage(QStringLiteral("/")));

    // Another page opens at once.
    const QByteArray incident = R"({"incidents":[{"id":"abc","status":"identified","incident_updates":)"
                                R"([{"body":"Found it","created_at":"2026-03-04T09:00:00Z"}]}]})";
    answerNextCheck(fixture, QJsonDocument::fromJson(incident));
    // Counted afresh because a slow burst may have opened more than one browser. The next click
    // must add exactly one, without waiting out the second that applies to the front page.
    const qsizetype before = fixture.workspace.opened.size();
    delegate.statusPageItem()->trigger();
    QCOMPARE(fixture.workspace.opened.size(), before + 1);
    QCOMPARE(fixture.workspace.opened.constLast(), statusPage(QStringLiteral("/incidents/abc")));
}

void StatusDetailTest::eachAPIRequestsItsOwnPathAndReadsItsOwnAnswer_data()
{
    // The enum travels as an int, which QtTest can store without a metatype declaration, and is
    // cast back when the fixture is set up.
    QTest::addColumn<int>("api");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("entries");

    // The date "x" cannot be parsed, and the Updated line is expected to show it as it came rather
    // than disappear.
    QTest::newRow("statuspage") << int(SLStatusAPI::StatusPage) << "/api/v2/summary.json"
                                << QByteArray(R"({"status":{"indicator":"minor","description":"Slow"},)"
                                              R"("page":{"updated_at":"x"}})")
                                << 12;
    // The legacy build stays as it was: its request, its answer and its ten entries.
    QTest::newRow("legacy") << int(SLStatusAPI::Legacy) << "/api/last-message.json"
                            << QByteArray(R"({"status":"minor","body":"Slow","created_on":"x"})") << 10;
}

void StatusDetailTest::eachAPIRequestsItsOwnPathAndReadsItsOwnAnswer()
{
    QFETCH(int, api);
    QFETCH(QString, path);
    QFETCH(QByteArray, answer);
    QFETCH(int, entries);

    DelegateFixture fixture;
    fixture.statusAPI = SLStatusAPI(api);
    SLAppDelegate &delegate = launchedUntilExchange(fixture);
    // Copied before the answer is given, since answering takes the exchange out of the pending
    // list.
    const platform::HTTPRequest request = fixture.http.pending.constFirst().request;
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.url, QUrl(QStringLiteral("https://") + kHost + path));
    fixture.http.succeed(QJsonDocument::fromJson(answer));

    QCOMPARE(line(delegate.githubStatusItem()), QStringLiteral("minor"));
    QCOMPARE(line(delegate.githubMessageItem()), QStringLiteral("Slow"));
    QCOMPARE(line(delegate.githubUpdatedDate()), QStringLiteral("Updated: x"));
    QCOMPARE(delegate.statusMenu()->numberOfItems(), entries);
}

// The first line is the same in all rows; the second is the message line flattened to one line,
// and is left out together with its line break when there is no message.
void StatusDetailTest::downNotificationNamesWhatIsWrong_data()
{
    QTest::addColumn<int>("api");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("pagePath"); // what its action opens; empty for no action

    const QString down = QStringLiteral("Github is down :(");
    QTest::newRow("the latest update of the incident")
        << int(SLStatusAPI::StatusPage) << recordedSummary(QStringLiteral("summary-two-incidents.json"))
        << down + "\nA fix for slow pull request pages has been deployed and we are monitoring the results."
        << "/incidents/p6hw2mz9tq4c";
    QTest::newRow("the page's description, without an incident's update")
        << int(SLStatusAPI::StatusPage)
        << recordedSummary(QStringLiteral("summary-incident-without-updates.json"))
        << down + "\nMinor Service Outage"
        << "/";
    QTest::newRow("a line break in the update shows as a space")
        << int(SLStatusAPI::StatusPage) << recordedSummary(QStringLiteral("summary-markup.json"))
        << down + "\nBuilds & deploys for snake_case repos fail. A fix is rolling out."
        << "/incidents/z5q1mf8wd2kc";
    // The pair \r\n becomes one space, not two, and the Unicode line separator is treated like any
    // other break.
    QTest::newRow("CRLF and a line separator show as spaces")
        << int(SLStatusAPI::StatusPage)
        << QByteArray(
               R"({"status":{"indicator":"major","description":"Investigating\r\nthe cause\u2028now"}})")
        << down + "\nInvestigating the cause now"
        << "/";
    // The missing message costs the second line but not the action, because the incident's id is
    // still usable.
    QTest::newRow("no message line, no second line")
        << int(SLStatusAPI::StatusPage) << recordedSummary(QStringLiteral("summary-mistyped.json")) << down
        << "/incidents/n4b8xs1kq5ve";
    // The sentence with its space is 22 characters, so twelve of them make 264. Nine make 198, 197
    // once the last space is trimmed, and the ellipsis follows directly after the full stop.
    QTest::newRow("a long update, cut as the menu cuts it")
        << int(SLStatusAPI::StatusPage)
        << QByteArray(R"({"status":{"indicator":"major"},"incidents":[{"id":"abc","status":"identified",)"
                      R"("incident_updates":[{"body":")")
            + QByteArray("We are investigating. ").repeated(12)
            + R"(","created_at":"2026-03-04T09:00:00Z"}]}]})"
        << down + QLatin1Char('\n') + QStringLiteral("We are investigating. ").repeated(9).trimmed()
            + QChar(0x2026)
        << "/incidents/abc";
    QTest::newRow("an empty message line")
        << int(SLStatusAPI::StatusPage) << QByteArray(R"({"status":{"indicator":"major","description":""}})")
        << down << "/";
    QTest::newRow("legacy: the message, no action")
        << int(SLStatusAPI::Legacy) << QByteArray(R"({"status":"major","body":"Pages are slow."})")
        << down + "\nPages are slow."
        << "";
}

void StatusDetailTest::downNotificationNamesWhatIsWrong()
{
    QFETCH(int, api);
    QFETCH(QByteArray, answer);
    QFETCH(QString, body);
    QFETCH(QString, pagePath);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(answer, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);

    DelegateFixture fixture;
    fixture.statusAPI = SLStatusAPI(api);
    SLAppDelegate &delegate = launchedUntilExchange(fixture);
    fixture.http.succeed(document);

    // The first answer already reports trouble, so one notification is expected without an earlier
    // good state.
    QCOMPARE(fixture.notifications.delivered, QStringList {body});
    QCOMPARE(fixture.notifications.lastTitle, QStringLiteral("Skylamp"));
    // The second line is the message line as the menu shows it.
    if (body.contains(QLatin1Char('\n'))) {
        // Takes everything after the first line break. For the markup summary the menu title still
        // holds a newline, so it goes through oneLineText() before the two can match.
        QCOMPARE(body.section(QLatin1Char('\n'), 1),
            platform::MenuItem::oneLineText(delegate.githubMessageItem()->title()));
    }
    // Checks both directions: a row with a path must have an action, and a row without one must
    // not.
    QCOMPARE(fixture.notifications.lastAction.has_value(), !pagePath.isEmpty());
    if (pagePath.isEmpty())
        return;
    QCOMPARE(fixture.notifications.lastAction->title, QStringLiteral("Open Status Page"));
    fixture.notifications.lastAction->perform();
    QCOMPARE(fixture.workspace.opened, QList<QUrl> {statusPage(pagePath)});
}

// The first answer sets the state that the outcome then changes: "down" starts from up and "good"
// from down, since a check that changes nothing would send no notification.
void StatusDetailTest::notificationsOfferThePageWhereThereIsOne_data()
{
    QTest::addColumn<int>("api");
    QTest::addColumn<bool>("upBefore");
    // "down", "good", "failure" or "unreachable"
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("notification");
    QTest::addColumn<QString>("action");

    // The text the fixture is expected to record for a notification that has no action.
    const QString none = QStringLiteral("(none)");
    const QString page = QStringLiteral("Open Status Page");
    const int statusPageAPI = int(SLStatusAPI::StatusPage);
    const int legacy = int(SLStatusAPI::Legacy);
    QTest::newRow("down") << statusPageAPI << true << "down"
                          << "Github is down :(\nSlow" << page;
    QTest::newRow("back online") << statusPageAPI << false << "good"
                                 << "Github is back online!" << page;
    // The good answer before it has already made the status page available, yet the notification
    // of a failed request still offers no action.
    QTest::newRow("request failed") << statusPageAPI << true << "failure"
                                    << QString::fromLatin1(GITHUB_UNREACHABLE) << none;
    QTest::newRow("unreachable") << statusPageAPI << true << "unreachable"
                                 << QString::fromLatin1(GITHUB_UNREACHABLE) << none;
    QTest::newRow("legacy down") << legacy << true << "down"
                                 << "Github is down :(\nSlow" << none;
    QTest::newRow("legacy back online") << legacy << false << "good"
                                        << "Github is back online!" << none;
}

void StatusDetailTest::notificationsOfferThePageWhereThereIsOne()
{
    QFETCH(int, api);
    QFETCH(bool, upBefore);
    QFETCH(QString, outcome);
    QFETCH(QString, notification);
    QFETCH(QString, action);

    DelegateFixture fixture;
    fixture.statusAPI = SLStatusAPI(api);
    launchedUntilExchange(fixture);
    const QByteArray down = fixture.statusAPI == SLStatusAPI::StatusPage
        ? QByteArray(R"({"status":{"indicator":"minor","description":"Slow"}})")
        : QByteArray(R"({"status":"minor","body":"Slow"})");
    const QByteArray good = fixture.statusAPI == SLStatusAPI::StatusPage
        ? QByteArray(R"({"status":{"indicator":"none","description":"All good"}})")
        : QByteArray(R"({"status":"good","body":"All good"})");
    fixture.http.succeed(QJsonDocument::fromJson(upBefore ? good : down));
    // The first answer may have sent a notification of its own, as a down one does. Both lists are
    // cleared so that the comparisons below see the second check alone.
    fixture.notifications.delivered.clear();
    fixture.notifications.actionTitles.clear();

    if (outcome == QLatin1String("unreachable")) {
        fixture.reachability.reachable = false;
        fixture.delegate().checkStatus();
        // There is no exchange to answer here, so the notification itself marks the end of the
        // check.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.notifications.delivered.size(), 1, 10000);
    } else if (outcome == QLatin1String("failure")) {
        fixture.delegate().checkStatus();
        QTRY_COMPARE_WITH_TIMEOUT(fixture.http.pending.size(), 1, 10000);
        fixture.http.fail(QStringLiteral("Connection refused"));
    } else {
        answerNextCheck(fixture, QJsonDocument::fromJson(outcome == QLatin1String("down") ? down : good));
    }

    QCOMPARE(fixture.notifications.delivered, QStringList {notification});
    QCOMPARE(fixture.notifications.actionTitles, QStringList {action});
}

void StatusDetailTest::notificationOpensThePageTheMenuOpensAtTheClick()
{
    DelegateFixture fixture;
    fixture.statusAPI = SLStatusAPI::StatusPage;
    SLAppDelegate &delegate = launchedUntilExchange(fixture);
    // The id comes last before the updates so that the argument can be spliced between two raw
    // strings; it is inserted unescaped and must be plain text.
    auto incident = [](const char *id) {
        return QJsonDocument::fromJson(
            QByteArray(R"({"status":{"indicator":"major"},"incidents":[{"status":"identified","id":")") + id
            + R"(","incident_updates":[{"body":"Found it","created_at":"2026-03-04T09:00:00Z"}]}]})");
    };
    fixture.http.succeed(incident("first"));
    QCOMPARE(fixture.notifications.delivered.size(), 1);
    // A copy, so the action of the first notification can be performed later, even after the
    // delegate is gone.
    const std::optional<platform::UserNotificationAction> action = fixture.notifications.lastAction;
    QVERIFY(action);

    // Still down, so nothing new is told; the page the menu opens has moved on.
    answerNextCheck(fixture, incident("second"));
    QCOMPARE(fixture.notifications.delivered.size(), 1);
    // Performing the old action opens the second incident, so the page is looked up at the click
    // and not stored when the notification was sent.
    action->perform();
    QCOMPARE(fixture.workspace.opened, QList<QUrl> {statusPage("/incidents/second")});
    QVERIFY(delegate.statusPageItem());

    // A delegate that is gone opens nothing.
    fixture.destroyDelegate();
    action->perform();
    QCOMPARE(fixture.workspace.opened.size(), 1);
}

// The class is declared in a .cpp file, so its moc output has to be included after it; without
// that include the Q_OBJECT members would be undefined at link time.
QTEST_MAIN(StatusDetailTest)
#include "tst_status_detail.moc"
