// SPDX-License-Identifier: MIT
// A status server that sends its answer one byte every few seconds, against the
// real transport with its exchange limit shortened.
#include "SLConstants.h"
#include "platform/Menu.h"
#include "platform/MenuItem.h"
#include "platform/linux/network/NetworkHTTPTransport.h"
#include "support/DelegateFixture.h"
#include "support/ExchangeProbe.h"
#include "support/HTTPSTestServer.h"
#include "support/RedirectedTransport.h"
#include "support/StatusAnswers.h"
#include "support/TestCertificates.h"

#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using platform::linux_impl::NetworkHTTPTransport;

Q_DECLARE_METATYPE(TestReply)

namespace {

// The limit, shortened from a minute, and the server's pace: each byte comes
// well inside the limit, so only a limit on the whole exchange ends it.
constexpr std::chrono::milliseconds kLimit = 5s;
constexpr std::chrono::milliseconds kPace = 2s;
constexpr int kDeadlineMs = 60000;
const QString kTimedOut = QStringLiteral("The request timed out.");

TestReply trickling(const QByteArray &atOnce, const QByteArray &trickled)
{
    TestReply reply {atOnce};
    reply.trickle = kPace;
    reply.trickled = trickled;
    return reply;
}

TestReply goodAnswer()
{
    return TestReply::http(200, QByteArray("application/json"),
        statusAnswer(QStringLiteral("good"), QStringLiteral("fine"), std::nullopt).toJson());
}

void clearProxyEnvironment()
{
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
        qunsetenv(name);
}

} // namespace

class TricklingServerTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void exchangeFailsAtTheLimit_data();
    void exchangeFailsAtTheLimit();
    void nextTimedCheckRunsAfterTheTimeOut();
    void refreshesDuringATrickleMakeOneCheckAfterIt();

private:
    // A delegate whose exchanges go to the test's server over the real transport.
    void wireDelegateToServer();
    QString statusLine() const { return m_fixture->delegate().githubStatusItem()->title(); }
    QString messageLine() const { return m_fixture->delegate().githubMessageItem()->title(); }

    std::unique_ptr<TestCertificates> m_certificates;
    std::unique_ptr<HTTPSTestServer> m_server;
    std::unique_ptr<NetworkHTTPTransport> m_transport;
    std::unique_ptr<RedirectedTransport> m_redirected;
    std::unique_ptr<DelegateFixture> m_fixture;
};

void TricklingServerTest::initTestCase()
{
    clearProxyEnvironment();
    m_certificates = std::make_unique<TestCertificates>();
    QVERIFY2(m_certificates->error().isEmpty(), qPrintable(m_certificates->error()));
}

void TricklingServerTest::init()
{
    m_server = std::make_unique<HTTPSTestServer>(m_certificates->localhost());
    QVERIFY(m_server->listen());
    m_transport = std::make_unique<NetworkHTTPTransport>(
        kLimit, QList<QSslCertificate> {m_certificates->authority()});
}

void TricklingServerTest::cleanup()
{
    m_fixture.reset();
    m_redirected.reset();
    m_transport.reset();
    m_server.reset();
}

void TricklingServerTest::wireDelegateToServer()
{
    m_redirected = std::make_unique<RedirectedTransport>(*m_transport, m_server->url());
    m_fixture = std::make_unique<DelegateFixture>();
    m_fixture->httpTransport = m_redirected.get();
}

void TricklingServerTest::exchangeFailsAtTheLimit_data()
{
    QTest::addColumn<TestReply>("reply");

    QTest::newRow("the head trickles") << trickling({},
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
        "17\r\n\r\n{\"status\":\"good\"}");
    QTest::newRow("the body trickles after a prompt head")
        << trickling("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n",
               "{\"status\":\"good\",\"padding\":\"");
    QTest::newRow("a chunked body trickles") << trickling(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
        "1\r\n[\r\n1\r\n \r\n1\r\n \r\n1\r\n \r\n1\r\n \r\n1\r\n \r\n1\r\n \r\n1\r\n \r\n");
}

void TricklingServerTest::exchangeFailsAtTheLimit()
{
    QFETCH(TestReply, reply);
    m_server->setHandler([reply](const TestRequest &) { return reply; });

    QElapsedTimer clock;
    clock.start();
    const auto record = startExchange(
        *m_transport, m_server->url(QStringLiteral("/api/")), QString::fromLatin1(kGithubMainAPIString));
    QTRY_VERIFY_WITH_TIMEOUT(record->callbacks() > 0, kDeadlineMs);
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(record->failures, 1);
    QCOMPARE(record->error, kTimedOut);
    QVERIFY(record->allOnMainThread);
    // Not before the limit: the bytes kept coming until then. A coarse timer may
    // end up to a twentieth early.
    QVERIFY2(elapsed >= kLimit.count() * 19 / 20, qPrintable(QString::number(elapsed)));
    // The exchange gave its connection up.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->tricklingConnections(), 0, kDeadlineMs);
    QTest::qWait(int(kPace.count()));
    QCOMPARE(record->callbacks(), 1);
}

void TricklingServerTest::nextTimedCheckRunsAfterTheTimeOut()
{
    m_server->setHandler([](const TestRequest &) {
        return trickling("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n",
            "{\"status\":");
    });
    wireDelegateToServer();
    DelegateFixture &fixture = *m_fixture;
    fixture.launch();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, kDeadlineMs);

    // The trickle ends in the failure path: its lines, and the next check after
    // the interval for a service that is down.
    QTRY_COMPARE_WITH_TIMEOUT(messageLine(), kTimedOut, kDeadlineMs);
    QCOMPARE(statusLine(), QStringLiteral("Error checking status"));
    QCOMPARE(fixture.statusItem().image, fixture.delegate().warningStatusImageHighlighted(false));
    QVERIFY(!fixture.delegate().githubIsUp());
    QCOMPARE(fixture.notifications.delivered, QStringList {QString::fromLatin1(GITHUB_UNREACHABLE)});
    QVERIFY(fixture.checkTimer.isActive());
    QVERIFY(fixture.checkTimer.waitsInterval(30));

    // The server has recovered by the time the timed check runs.
    m_server->setHandler([](const TestRequest &) { return goodAnswer(); });
    fixture.checkTimer.fire();
    QTRY_COMPARE_WITH_TIMEOUT(statusLine(), QStringLiteral("good"), kDeadlineMs);
    QCOMPARE(m_server->requests().size(), 2);
    QCOMPARE(fixture.statusItem().image, fixture.delegate().normalStatusImageHighlighted(false));
    QVERIFY(fixture.delegate().githubIsUp());
    QVERIFY(fixture.checkTimer.waitsInterval(120));
}

void TricklingServerTest::refreshesDuringATrickleMakeOneCheckAfterIt()
{
    bool recovered = false;
    m_server->setHandler([&recovered](const TestRequest &) {
        if (recovered)
            return goodAnswer();
        return trickling(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n", "[");
    });
    wireDelegateToServer();
    DelegateFixture &fixture = *m_fixture;
    fixture.launch();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, kDeadlineMs);
    platform::MenuItem *refresh = fixture.delegate().statusMenu()->itemAtIndex(1);
    QCOMPARE(refresh->title(), QStringLiteral("Refresh"));

    // Six Refreshes while the launch's check trickles: no exchange beside it.
    for (int i = 0; i < 6; ++i)
        refresh->trigger();
    recovered = true;

    // The trickling exchange ends at its limit, its failure is dropped for the newer
    // check, and that one check reaches the recovered server.
    QTRY_COMPARE_WITH_TIMEOUT(statusLine(), QStringLiteral("good"), kDeadlineMs);
    QCOMPARE(m_redirected->started, 2);
    QCOMPARE(m_server->requests().size(), 2);
    QVERIFY(fixture.delegate().githubIsUp());
    QVERIFY(fixture.notifications.delivered.isEmpty());
    QVERIFY(fixture.checkTimer.waitsInterval(120));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->tricklingConnections(), 0, kDeadlineMs);
}

QTEST_MAIN(TricklingServerTest)
#include "tst_trickling_server.moc"
