// SPDX-License-Identifier: MIT
// What a check costs the status server: conditional requests answered with 304, a server's
// Retry-After obeyed, timed checks spread apart, and TLS sessions resumed. The delegate runs
// with the fake timer over the real transport to a local HTTPS server.
#include "SLConstants.h"
#include "platform/HTTPClient.h"
#include "platform/Menu.h"
#include "platform/MenuItem.h"
#include "platform/linux/network/NetworkHTTPTransport.h"
#include "support/Compressed.h"
#include "support/DelegateFixture.h"
#include "support/ExchangeProbe.h"
#include "support/HTTPSTestServer.h"
#include "support/RedirectedTransport.h"
#include "support/StatusAnswers.h"
#include "support/TLSFront.h"
#include "support/TestCertificates.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <memory>

using platform::linux_impl::NetworkHTTPTransport;

// Sends status checks through the delegate to a local server and compares three things: the
// headers the server received, what the menu and notifications show, and how long the timer waits
// next. Requests pass from the delegate through RedirectedTransport and NetworkHTTPTransport to
// HTTPSTestServer, whose usual handler answers from m_page, so a test changes the server by
// editing m_page between checks. Those tests call launch() first and fireTimedCheck() for further
// timed checks. Two others answer by hand through a DelegateFixture of their own, and the TLS test
// drives a transport directly, without a delegate. The metatype lets that test keep the enum in a
// data column.
Q_DECLARE_METATYPE(NetworkHTTPTransport::TLSSessions)

namespace {

// An upper bound only: the waits end as soon as their condition holds, so just a failing test
// takes this long.
constexpr int kDeadlineMs = 30000;
const QString kUnreachable = QString::fromLatin1(GITHUB_UNREACHABLE);
// The down notification, with the answers' message line on its second line.
const QString kDown = QStringLiteral("Github is down :(\nThe message");
// The two 304 failures have different texts, which shows where each was caught: this one is
// expected through the real transport, the next when the fake one hands the 304 to the delegate as
// a success.
const QString kNotConditional = QStringLiteral("Got 304 Not Modified to a request that was not conditional");
const QString kNoAnswerHeld = QStringLiteral("Got 304 Not Modified, but no earlier answer is held");

// Formats a time for the Date and Retry-After headers. The C locale keeps day and month names
// English whatever the machine's language, and the conversion to UTC must come first because GMT
// is only literal text in the pattern. 11:20:30 at UTC+1 on 15 December 2026 gives "Tue, 15 Dec
// 2026 10:20:30 GMT".
QByteArray httpDateOf(const QDateTime &date)
{
    return QLocale::c().toString(date.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

// The status page as the server holds it: one answer and its validators.
struct Page {
    QByteArray status = "good";
    // The double quotes belong to the tag, and the comparison with If-None-Match is byte for byte.
    QByteArray entityTag = "\"v1\"";
    // Sent but never compared: a request that carries only If-Modified-Since gets the full answer.
    QByteArray lastModified = "Tue, 15 Dec 2026 10:20:30 GMT";
    // Whether the server answers a request whose If-None-Match matches with a 304.
    bool revalidates = true;
    // Whether the answer goes out gzip-compressed, and its 304 names the encoding too.
    bool gzipped = false;

    QByteArray body() const
    {
        return statusAnswer(QString::fromLatin1(status), QStringLiteral("The message"), std::nullopt)
            .toJson();
    }
    // Chooses between a 304 and a full 200. The 304 needs revalidates, a tag, and that same tag
    // among the request's If-None-Match values; an empty validator is left out of the headers
    // altogether.
    TestReply reply(const TestRequest &request) const
    {
        QList<std::pair<QByteArray, QByteArray>> headers;
        if (!entityTag.isEmpty())
            headers.append({"ETag", entityTag});
        if (!lastModified.isEmpty())
            headers.append({"Last-Modified", lastModified});
        // Carries its own line end, so that when it is empty the 304 below still closes with
        // exactly one blank line after the ETag.
        const QByteArray encoding = gzipped ? "Content-Encoding: gzip\r\n" : "";
        if (revalidates && !entityTag.isEmpty() && request.values("If-None-Match").contains(entityTag))
            return TestReply {"HTTP/1.1 304 Not Modified\r\nETag: " + entityTag + "\r\n" + encoding + "\r\n"};
        if (gzipped)
            headers.append({QByteArray("Content-Encoding"), QByteArray("gzip")});
        return TestReply::http(200, QByteArray("application/json"),
            gzipped ? compressed(body(), Compression::Gzip) : body(), headers);
    }
};

// A proxy set in the developer's environment could draw the requests away from the local server.
// This has to run before the first transport is made, and it covers both spellings because
// variable names are case-sensitive on Linux.
void clearProxyEnvironment()
{
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
        qunsetenv(name);
}

} // namespace

class PoliteChecksTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void secondRequestCarriesTheValidators();
    void notModifiedCountsAsTheSameAnswer_data();
    void notModifiedCountsAsTheSameAnswer();
    void changedPageIsRead();
    void notModifiedToAPlainRequestFails();
    void notModifiedWithoutAnEarlierAnswerFails();
    void retryAfterDefersTheTimedCheck_data();
    void retryAfterDefersTheTimedCheck();
    void timedIntervalsDriftApart_data();
    void timedIntervalsDriftApart();
    void newConnectionResumesTheTLSSession_data();
    void newConnectionResumesTheTLSSession();

private:
    // Launches the delegate against the server and waits for its first check to end.
    bool launch();
    // Fires the pending timed check and waits until the server has seen its request.
    bool fireTimedCheck();
    QString statusLine() const { return m_fixture->delegate().githubStatusItem()->title(); }
    QString messageLine() const { return m_fixture->delegate().githubMessageItem()->title(); }
    // Needs at least one request to have arrived, which a successful launch() ensures.
    const TestRequest &lastRequest() const { return m_server->requests().constLast(); }

    // Made once for the whole run, while init() remakes the objects below for each test. They are
    // declared in the order they depend on each other, so destruction runs in the same order as
    // cleanup().
    std::unique_ptr<TestCertificates> m_certificates;
    std::unique_ptr<HTTPSTestServer> m_server;
    std::unique_ptr<NetworkHTTPTransport> m_transport;
    std::unique_ptr<RedirectedTransport> m_redirected;
    std::unique_ptr<DelegateFixture> m_fixture;
    // Read by the handler at each request, so a change takes effect with the next check.
    Page m_page;
};

// A failure here makes Qt Test skip all the tests, which could not connect without certificates.
void PoliteChecksTest::initTestCase()
{
    clearProxyEnvironment();
    m_certificates = std::make_unique<TestCertificates>();
    QVERIFY2(m_certificates->error().isEmpty(), qPrintable(m_certificates->error()));
}

// Builds the chain from the server upwards: the server listens before its URL is read, and the
// transport is given the test authority so that it accepts the server's certificate. The fixture
// is not launched here, which lets a test change m_page or the handler before the first check.
void PoliteChecksTest::init()
{
    m_page = Page();
    m_server = std::make_unique<HTTPSTestServer>(m_certificates->localhost());
    QVERIFY(m_server->listen());
    m_server->setHandler([this](const TestRequest &request) { return m_page.reply(request); });
    m_transport = std::make_unique<NetworkHTTPTransport>(
        NetworkHTTPTransport::kExchangeLimit, QList<QSslCertificate> {m_certificates->authority()});
    m_redirected = std::make_unique<RedirectedTransport>(*m_transport, m_server->url());
    m_fixture = std::make_unique<DelegateFixture>();
    m_fixture->httpTransport = m_redirected.get();
    // The two intervals differ, so the timer's wait tells whether the delegate took the service to
    // be up or down.
    m_fixture->userDefaults->registerDefaults({{QLatin1String(SLSettingsKey::refreshInterval), 120},
        {QLatin1String(SLSettingsKey::downRefreshInterval), 30}});
}

// Takes the chain down from the top. The fixture holds a plain pointer to m_redirected, which in
// turn was built on *m_transport, so each user goes before what it uses.
void PoliteChecksTest::cleanup()
{
    m_fixture.reset();
    m_redirected.reset();
    m_transport.reset();
    m_server.reset();
}

// A running timer is the sign that the first check has ended, as the next wait is set only then.
// Returns false on a timeout, and also if the server saw any number of requests other than one.
bool PoliteChecksTest::launch()
{
    m_fixture->launch();
    return QTest::qWaitFor([this] { return m_fixture->checkTimer.isActive(); }, kDeadlineMs)
        && m_server->requests().size() == 1;
}

bool PoliteChecksTest::fireTimedCheck()
{
    // Both counts are taken before fire(), or a quick check could be missed. The wait then asks
    // for exactly one new request and a restarted timer, so on return the next delay can be
    // examined too; a second, unwanted request would make it run out and return false.
    const qsizetype before = m_server->requests().size();
    const int startsBefore = m_fixture->checkTimer.starts;
    m_fixture->checkTimer.fire();
    return QTest::qWaitFor(
        [&] {
            return m_server->requests().size() == before + 1 && m_fixture->checkTimer.starts > startsBefore;
        },
        kDeadlineMs);
}

void PoliteChecksTest::secondRequestCarriesTheValidators()
{
    QVERIFY(launch());
    // The first request has nothing to be conditional on.
    QVERIFY(lastRequest().values("If-None-Match").isEmpty());
    QVERIFY(lastRequest().values("If-Modified-Since").isEmpty());

    QVERIFY(fireTimedCheck());
    // Comparing whole lists also proves that the header was sent once only, with the tag's quotes
    // intact.
    QCOMPARE(lastRequest().values("If-None-Match"), QList<QByteArray> {m_page.entityTag});
    QCOMPARE(lastRequest().values("If-Modified-Since"), QList<QByteArray> {m_page.lastModified});

    // A page that has only a date is asked for by its date alone.
    m_page.entityTag.clear();
    m_page.revalidates = false;
    // Two checks are needed: the first still carries the old tag and brings back an answer without
    // one, and only the second shows what the delegate kept from that answer.
    QVERIFY(fireTimedCheck());
    QVERIFY(fireTimedCheck());
    QVERIFY(lastRequest().values("If-None-Match").isEmpty());
    QCOMPARE(lastRequest().values("If-Modified-Since"), QList<QByteArray> {m_page.lastModified});

    // One with neither gets plain requests.
    m_page.lastModified.clear();
    // Again the first check replaces the held answer and the second shows the effect.
    QVERIFY(fireTimedCheck());
    QVERIFY(fireTimedCheck());
    QVERIFY(lastRequest().values("If-None-Match").isEmpty());
    QVERIFY(lastRequest().values("If-Modified-Since").isEmpty());
}

void PoliteChecksTest::notModifiedCountsAsTheSameAnswer_data()
{
    // The notifications column is the full list expected after the first check and still after
    // three more, so a service that stays down is announced once.
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QStringList>("notifications");
    QTest::addColumn<bool>("compressed");

    QTest::newRow("service up") << QByteArray("good") << 120 << QStringList() << false;
    QTest::newRow("service down") << QByteArray("major") << 30 << QStringList {kDown} << false;
    // Here the 304 names an encoding but has no body, and must not be taken for compressed data
    // that fails to unpack.
    QTest::newRow("service up, gzip-compressed") << QByteArray("good") << 120 << QStringList() << true;
}

// Records what the first full answer put on display, then repeats the check three times with an
// unchanged page. Lines, icon, state, notifications and interval must all stay as they were, while
// the last-checked line must be written anew each time.
void PoliteChecksTest::notModifiedCountsAsTheSameAnswer()
{
    QFETCH(QByteArray, status);
    QFETCH(int, interval);
    QFETCH(QStringList, notifications);
    QFETCH(bool, compressed);
    m_page.status = status;
    m_page.gzipped = compressed;
    QVERIFY(launch());
    SLAppDelegate &delegate = m_fixture->delegate();
    const QString statusBefore = statusLine();
    const QString messageBefore = messageLine();
    const QImage iconBefore = m_fixture->statusItem().image;
    QCOMPARE(m_fixture->notifications.delivered, notifications);

    for (int i = 0; i < 3; ++i) {
        // Cleared, so that the answer to come shows in it.
        delegate.lastChecked()->setTitle(QString());
        QVERIFY(fireTimedCheck());
        QTRY_VERIFY_WITH_TIMEOUT(
            delegate.lastChecked()->title().startsWith(QLatin1String("Last Checked: ")), kDeadlineMs);

        QCOMPARE(statusLine(), statusBefore);
        QCOMPARE(messageLine(), messageBefore);
        QVERIFY(!delegate.githubStatusItem()->isHidden());
        QCOMPARE(m_fixture->statusItem().image, iconBefore);
        QCOMPARE(delegate.githubIsUp(), status == "good");
        QCOMPARE(m_fixture->notifications.delivered, notifications);
        QVERIFY(m_fixture->checkTimer.waitsInterval(interval));
    }
    // Every answer after the first was a 304 without a body.
    QCOMPARE(m_server->requests().size(), 4);
    for (qsizetype i = 1; i < 4; ++i)
        QCOMPARE(m_server->requests().at(i).values("If-None-Match"), QList<QByteArray> {m_page.entityTag});
}

// The new tag matters as much as the new status: the request still names "v1", which no longer
// matches "v2", so the server sends the page in full.
void PoliteChecksTest::changedPageIsRead()
{
    QVERIFY(launch());
    const QString goodLine = statusLine();
    QVERIFY(m_fixture->delegate().githubIsUp());

    m_page.status = "major";
    m_page.entityTag = "\"v2\"";
    QVERIFY(fireTimedCheck());
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture->delegate().githubIsUp(), kDeadlineMs);
    QVERIFY(statusLine() != goodLine);
    QCOMPARE(m_fixture->notifications.delivered, QStringList {kDown});
    QVERIFY(m_fixture->checkTimer.waitsInterval(30));

    // The next request is conditional on the new answer, and its 304 keeps it.
    QVERIFY(fireTimedCheck());
    // The tag must be that of the latest answer. Had "v1" been kept, the server would send the
    // full page every time.
    QCOMPARE(lastRequest().values("If-None-Match"), QList<QByteArray> {QByteArray("\"v2\"")});
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture->checkTimer.waitsInterval(30), kDeadlineMs);
    QVERIFY(!m_fixture->delegate().githubIsUp());
    QCOMPARE(m_fixture->notifications.delivered, QStringList {kDown});
}

void PoliteChecksTest::notModifiedToAPlainRequestFails()
{
    // A server that says "not modified" to a request that held nothing to compare.
    m_server->setHandler([](const TestRequest &) { return TestReply {"HTTP/1.1 304 Not Modified\r\n\r\n"}; });
    QVERIFY(launch());

    QCOMPARE(statusLine(), QStringLiteral("Error checking status"));
    QCOMPARE(messageLine(), kNotConditional);
    QCOMPARE(m_fixture->notifications.delivered, QStringList {kUnreachable});
    QVERIFY(!m_fixture->delegate().githubIsUp());
    // A failed check counts as down, so the shorter interval applies.
    QVERIFY(m_fixture->checkTimer.waitsInterval(30));

    // Nothing was accepted, so the next request is as plain as the first.
    QVERIFY(fireTimedCheck());
    QVERIFY(lastRequest().values("If-None-Match").isEmpty());
    QVERIFY(lastRequest().values("If-Modified-Since").isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(messageLine(), kNotConditional, kDeadlineMs);
}

// Uses a fixture with its own fake HTTP in place of the one from init(). This hands the 304
// straight to the delegate, past the real transport's check, and so reaches the delegate's own
// check.
void PoliteChecksTest::notModifiedWithoutAnEarlierAnswerFails()
{
    // Checks run one at a time, so a conditional request always has its answer held: a
    // 304 to a request that named no earlier answer leaves nothing that it could mean.
    DelegateFixture fixture;
    fixture.launch();
    QTRY_COMPARE(fixture.http.started, 1);
    QVERIFY(!fixture.http.pending.constFirst().request.isConditional());
    fixture.http.succeed(std::nullopt, platform::HTTPResponse {304, {}, {}, {}, std::nullopt});

    QCOMPARE(fixture.delegate().githubStatusItem()->title(), QStringLiteral("Error checking status"));
    QCOMPARE(fixture.delegate().githubMessageItem()->title(), kNoAnswerHeld);
    QVERIFY(!fixture.delegate().githubIsUp());
    QVERIFY(fixture.checkTimer.waitsInterval(30));
    // And the next request is a plain one.
    fixture.delegate().checkStatus();
    QTRY_COMPARE(fixture.http.started, 2);
    QVERIFY(!fixture.http.pending.constLast().request.isConditional());
}

void PoliteChecksTest::retryAfterDefersTheTimedCheck_data()
{
    QTest::addColumn<int>("status");
    // "seconds:N" or "date:N" (N seconds after the server's Date), or the value as it stands.
    QTest::addColumn<QString>("retryAfter");
    // The least and the most seconds until the next timed check.
    QTest::addColumn<int>("least");
    // The upper bounds leave room for the spread of up to a tenth: 300 seconds may become 330, and
    // 30 may become 33.
    QTest::addColumn<int>("most");
    // Whether the message line is to name the time of the next check. It is true for any
    // well-formed value, even one that does not lengthen the wait.
    QTest::addColumn<bool>("obeyed");

    QTest::newRow("429, seconds") << 429 << "seconds:300" << 300 << 330 << true;
    QTest::newRow("503, seconds") << 503 << "seconds:300" << 300 << 330 << true;
    QTest::newRow("429, a date") << 429 << "date:300" << 300 << 330 << true;
    QTest::newRow("503, a date") << 503 << "date:300" << 300 << 330 << true;
    // An hour is the most a server can ask for, and no spread is added on top, so both bounds are
    // 3600.
    QTest::newRow("a day waits an hour") << 429 << "seconds:86400" << 3600 << 3600 << true;
    QTest::newRow("a date a day ahead waits an hour") << 503 << "date:86400" << 3600 << 3600 << true;
    // Retry-After can only lengthen the wait: five seconds leaves the usual 30, yet the header
    // still counts as obeyed.
    QTest::newRow("shorter than the interval") << 503 << "seconds:5" << 30 << 33 << true;
    QTest::newRow("a date already past") << 429 << "date:-600" << 30 << 33 << true;
    QTest::newRow("garbled") << 429 << "in a while" << 30 << 33 << false;
    QTest::newRow("a negative number") << 503 << "-300" << 30 << 33 << false;
    QTest::newRow("a date in no HTTP form") << 429 << "2026-12-25T21:00:00Z" << 30 << 33 << false;
    // The header is well formed, but it is heeded only with 429 and 503.
    QTest::newRow("not a status that throttles") << 500 << "seconds:300" << 30 << 33 << false;
}

void PoliteChecksTest::retryAfterDefersTheTimedCheck()
{
    QFETCH(int, status);
    QFETCH(QString, retryAfter);
    QFETCH(int, least);
    QFETCH(int, most);
    QFETCH(bool, obeyed);

    bool throttling = true;
    // The handler refuses until the test clears throttling, and from then on serves the normal
    // page.
    m_server->setHandler([&](const TestRequest &request) {
        if (!throttling)
            return m_page.reply(request);
        // One reading of the clock serves both Retry-After and Date, so "date:300" is exactly 300
        // seconds after the server's Date however long the exchange takes.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QByteArray value = retryAfter.toLatin1();
        // The prefix is cut off by its length: "seconds:300" sends "300", and "date:-600" below
        // gives a date ten minutes past. Anything else is sent unchanged.
        if (retryAfter.startsWith(QLatin1String("seconds:")))
            value = retryAfter.mid(8).toLatin1();
        else if (retryAfter.startsWith(QLatin1String("date:")))
            value = httpDateOf(now.addSecs(retryAfter.mid(5).toInt()));
        return TestReply::http(status, QByteArray("text/html"), "<p>Slow down</p>",
            {{"Retry-After", value}, {"Date", httpDateOf(now)}});
    });
    QVERIFY(launch());

    // The timed check waits, and nothing is sent meanwhile.
    const qint64 delay = m_fixture->checkTimer.pendingDelay->count();
    QVERIFY2(
        delay >= qint64(least) * 1000 && delay <= qint64(most) * 1000, qPrintable(QString::number(delay)));
    QCOMPARE(statusLine(), QStringLiteral("Error checking status"));
    const QString refused = QStringLiteral("Expected status code in (200-299), got %1").arg(status);
    if (obeyed) {
        QVERIFY2(messageLine().startsWith(refused + QStringLiteral(" (next check at ")),
            qPrintable(messageLine()));
        // The line was written when the answer came, a moment before this: the time it names
        // is the timer's end as seen then, up to some seconds (or a minute's turn) earlier.
        const QDateTime end = QDateTime::currentDateTime().addMSecs(delay);
        bool named = false;
        // Steps back a second at a time because the short format usually drops the seconds. If the
        // end now works out as 14:05:02 but the line was written three seconds earlier, it names
        // 14:04, which is met at a step of three.
        for (int back = 0; back <= 10 && !named; ++back) {
            const QString at = QLocale().toString(end.addSecs(-back).time(), QLocale::ShortFormat);
            named = messageLine().endsWith(at + QLatin1Char(')'));
        }
        QVERIFY2(named, qPrintable(messageLine()));
    } else {
        QCOMPARE(messageLine(), refused);
    }
    // Gives a stray request time to arrive before the count is checked.
    QTest::qWait(200);
    QCOMPARE(m_server->requests().size(), 1);

    // Refresh still checks at once.
    throttling = false;
    m_fixture->delegate().statusMenu()->itemAtIndex(1)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 2, kDeadlineMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture->delegate().githubIsUp(), kDeadlineMs);
    // A good answer ends the deferral, and the timer is back at its ordinary interval.
    QVERIFY(m_fixture->checkTimer.waitsInterval(120));
}

void PoliteChecksTest::timedIntervalsDriftApart_data()
{
    QTest::addColumn<bool>("good");
    QTest::addColumn<int>("setting");
    QTest::addColumn<int>("interval");

    QTest::newRow("while up") << true << 120 << 120;
    QTest::newRow("while down") << false << 30 << 30;
    // A setting of 3 seconds is raised to 10, and the spread is reckoned from the raised value.
    QTest::newRow("below the least interval") << true << 3 << 10;
    // The one-hour limit on Retry-After does not apply to the user's own setting.
    QTest::newRow("a long interval") << true << 86400 << 86400;
}

void PoliteChecksTest::timedIntervalsDriftApart()
{
    QFETCH(bool, good);
    QFETCH(int, setting);
    QFETCH(int, interval);
    // A fixed seed makes the delays the same in every run. The generator is declared before the
    // fixture that points to it, and so outlives it.
    QRandomGenerator random(20261225);
    DelegateFixture fixture;
    fixture.random = &random;
    fixture.launch();
    // After the launch, which registers the shipped defaults.
    fixture.userDefaults->registerDefaults(
        {{QLatin1String(good ? SLSettingsKey::refreshInterval : SLSettingsKey::downRefreshInterval),
            setting}});

    const qint64 shortest = qint64(interval) * 1000;
    // Delays may be up to a tenth longer than the interval but never shorter: 120 seconds gives
    // 120000 to 132000 milliseconds.
    const qint64 longest = qint64(interval) * 1100;
    QSet<qint64> delays;
    // Each starts at the opposite end of the range, so that the first delay replaces it.
    qint64 least = longest;
    qint64 most = shortest;
    for (int check = 1; check <= 200; ++check) {
        // Each answer sets the timer and each fire() starts one request, so the count must equal
        // the round.
        QTRY_COMPARE(fixture.http.started, check);
        if (good)
            fixture.http.succeed(statusAnswer(QStringLiteral("good"), std::nullopt, std::nullopt));
        else
            fixture.http.fail(QStringLiteral("Connection refused"));
        QVERIFY(fixture.checkTimer.isActive());
        const qint64 delay = fixture.checkTimer.pendingDelay->count();
        QVERIFY2(delay >= shortest && delay <= longest, qPrintable(QString::number(delay)));
        delays.insert(delay);
        least = std::min(least, delay);
        most = std::max(most, delay);
        fixture.checkTimer.fire();
    }
    // Spread over the range, not bunched at one end.
    QVERIFY2(delays.size() > 150, qPrintable(QString::number(delays.size())));
    // Some delay must fall in the lowest tenth of the range and another in the highest. For 120
    // seconds that means below 121200 and above 130800.
    QVERIFY2(least < shortest + (longest - shortest) / 10, qPrintable(QString::number(least)));
    QVERIFY2(most > longest - (longest - shortest) / 10, qPrintable(QString::number(most)));
}

void PoliteChecksTest::newConnectionResumesTheTLSSession_data()
{
    QTest::addColumn<NetworkHTTPTransport::TLSSessions>("sessions");
    // What the server says of the connection before it closes it.
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QList<bool>>("resumed");

    // The list's length also sets how many exchanges are made. The first has no earlier session to
    // resume.
    const QList<bool> afterTheFirst {false, true, true, true};
    QTest::newRow("closed at once") << NetworkHTTPTransport::TLSSessions::Resumed << QByteArray("Connection")
                                    << QByteArray("close") << afterTheFirst;
    QTest::newRow("closed when idle")
        << NetworkHTTPTransport::TLSSessions::Resumed << QByteArray("Keep-Alive")
        << QByteArray("timeout=0, max=100") << afterTheFirst;
    // The control row: with the same closing server, no connection may resume, which shows that
    // resumption comes from the transport's setting.
    QTest::newRow("sessions not resumed")
        << NetworkHTTPTransport::TLSSessions::NotResumed << QByteArray("Connection") << QByteArray("close")
        << QList<bool> {false, false, false, false};
}

void PoliteChecksTest::newConnectionResumesTheTLSSession()
{
    QFETCH(NetworkHTTPTransport::TLSSessions, sessions);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, value);
    QFETCH(QList<bool>, resumed);

    // A plain server behind a front that resumes sessions, closing after every answer.
    HTTPSTestServer server(std::nullopt);
    QVERIFY(server.listen());
    server.setHandler([&](const TestRequest &) {
        const QList<std::pair<QByteArray, QByteArray>> headers {{"ETag", m_page.entityTag}, {header, value}};
        TestReply reply = TestReply::http(200, QByteArray("application/json"), m_page.body(), headers);
        // Closing after each answer forces the next exchange onto a new connection, the only place
        // where a session can be resumed.
        reply.then = TestReply::Then::Close;
        return reply;
    });
    // The front handles TLS and needs the server's port, so it is made after listen().
    TLSFront front(
        m_certificates->localhostCertificatePath(), m_certificates->localhostKeyPath(), server.port());
    QVERIFY2(front.error().isEmpty(), qPrintable(front.error()));
    // One transport makes all the exchanges, so that a session gained in one can be used in the
    // next.
    NetworkHTTPTransport transport(
        NetworkHTTPTransport::kExchangeLimit, QList<QSslCertificate> {m_certificates->authority()}, sessions);

    for (qsizetype i = 0; i < resumed.size(); ++i) {
        const auto record = startExchange(
            transport, front.url(QStringLiteral("/api/")), QString::fromLatin1(kGithubMainAPIString));
        QTRY_COMPARE_WITH_TIMEOUT(record->callbacks(), 1, kDeadlineMs);
        QVERIFY2(record->successes == 1, qPrintable(record->error));
        // Waiting for connection i + 1 proves that the exchange opened a new one, and keeps the
        // records in step with the expected list.
        QTRY_COMPARE_WITH_TIMEOUT(front.connections().size(), i + 1, kDeadlineMs);
    }
    QList<bool> seen;
    for (const TLSFront::Connection &connection : front.connections()) {
        QVERIFY2(connection.error.isEmpty(), qPrintable(connection.error));
        seen.append(connection.resumed);
    }
    QCOMPARE(seen, resumed);
}

// QTEST_MAIN supplies main() and the application object whose event loop the waits run. The moc
// output is included after it because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_MAIN(PoliteChecksTest)
#include "tst_polite_checks.moc"
