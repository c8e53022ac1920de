// SPDX-License-Identifier: MIT
// The exchange honours the proxy that the environment names. Qt never proxies a
// loopback address, so the server stands on an address of a private network
// namespace: the test runs itself again inside one (root only).
#include "platform/linux/network/NetworkHTTPTransport.h"
#include "platform/linux/network/ProxyLookup.h"
#include "support/ConnectProxy.h"
#include "support/ExchangeProbe.h"
#include "support/HTTPSTestServer.h"
#include "support/TestCertificates.h"

#include <QProcess>
#include <QTest>

#include <unistd.h>

#include <memory>

namespace {

// Checks that an HTTPS exchange honours the proxy variables, and that a proxy file which is slow
// to arrive cannot hold the exchange past its limit. Each row involves two processes: the outer
// one starts this program again under unshare for that row, and the inner one, told apart by
// kInsideVariable, does the real work. In the inner process initTestCase() must first bring up the
// loopback link, add the server address and make certificates for it. The proxy variables are
// shared by the whole process, so tests clear them before setting their own and cleanup() clears
// them afterwards.
constexpr int kDeadlineMs = 30000;
// TEST-NET-1, only ever on the loopback link of the test's own namespace.
const QString kServerAddress = QStringLiteral("192.0.2.10");
// Marks the inner process. Without it the copy would take itself for the outer one and start yet
// another copy.
constexpr char kInsideVariable[] = "SKYLAMP_TEST_INSIDE_NETNS";

// Succeeds when the program starts, ends within two minutes and exits with 0. The output is handed
// over on failure too, so that callers can print it.
bool run(const QString &program, const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(120000);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    // The exit code means nothing after a crash, so the exit status is checked first.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void clearProxyEnvironment()
{
    // Both spellings go, because a proxy set on the machine that runs the tests would otherwise
    // change the route.
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
        qunsetenv(name);
}

} // namespace

class HTTPProxyTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void goesThroughTheEnvironmentsProxy_data();
    void goesThroughTheEnvironmentsProxy();
    void proxyFileThatDoesNotComeEndsTheExchangeAtItsLimit_data();
    void proxyFileThatDoesNotComeEndsTheExchangeAtItsLimit();

private:
    // Runs the current row of the test function again in a network namespace of its own.
    void runInsideNamespace(const QString &function);

    // Set once in initTestCase(); each test branches on it before touching the network.
    bool m_inside = false;
    // Stays null in the outer process, so a test must return before using it there.
    std::unique_ptr<TestCertificates> m_certificates;
};

void HTTPProxyTest::initTestCase()
{
    m_inside = qEnvironmentVariableIsSet(kInsideVariable);
    // The outer process must stop here, or the commands below would alter the machine's own
    // loopback link.
    if (!m_inside)
        return;
    QString output;
    // In a new network namespace the loopback link starts down, and nothing could connect before
    // it is up.
    QVERIFY2(run(QStringLiteral("ip"),
                 {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")},
                 &output),
        qPrintable(output));
    QVERIFY2(run(QStringLiteral("ip"),
                 {QStringLiteral("addr"), QStringLiteral("add"), kServerAddress + QStringLiteral("/32"),
                     QStringLiteral("dev"), QStringLiteral("lo")},
                 &output),
        qPrintable(output));
    // Made for the server's address, because the client checks the certificate against the host in
    // the URL.
    m_certificates = std::make_unique<TestCertificates>(QStringList {kServerAddress});
    QVERIFY2(m_certificates->error().isEmpty(), qPrintable(m_certificates->error()));
}

void HTTPProxyTest::cleanup()
{
    clearProxyEnvironment();
}

void HTTPProxyTest::goesThroughTheEnvironmentsProxy_data()
{
    QTest::addColumn<QByteArray>("variable"); // "both" sets http_proxy and https_proxy
    QTest::addColumn<QByteArray>("noProxy");
    QTest::addColumn<bool>("throughProxy");

    QTest::newRow("https_proxy") << QByteArray("https_proxy") << QByteArray() << true;
    QTest::newRow("both") << QByteArray("both") << QByteArray() << true;
    QTest::newRow("HTTPS_PROXY") << QByteArray("HTTPS_PROXY") << QByteArray() << true;
    // The proxy is set as well, so a direct connection here shows that the exception was honoured.
    QTest::newRow("no_proxy names the host")
        << QByteArray("https_proxy") << kServerAddress.toLatin1() << false;
    // libproxy falls back on http_proxy for every scheme.
    QTest::newRow("http_proxy alone") << QByteArray("http_proxy") << QByteArray() << true;
}

void HTTPProxyTest::goesThroughTheEnvironmentsProxy()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, noProxy);
    QFETCH(bool, throughProxy);

    if (!m_inside) {
        // Creating the namespace needs root. The check stands in the outer branch, so an ordinary
        // user sees a skip and not a failure.
        if (geteuid() != 0)
            QSKIP("needs root for a private network namespace");
        runInsideNamespace(QStringLiteral("goesThroughTheEnvironmentsProxy"));
        return;
    }

    HTTPSTestServer server(m_certificates->localhost());
    QVERIFY(server.listen(QHostAddress(kServerAddress)));
    server.answer(
        "/api/v2/status.json", TestReply::http(200, QByteArray("application/json"), R"({"status":"good"})"));
    ConnectProxy proxy {QHostAddress(kServerAddress)};
    QVERIFY(proxy.listen());

    // The environment is complete before the transport is built, so it does not matter when the
    // transport reads it.
    clearProxyEnvironment();
    const QByteArray proxyURL = "http://127.0.0.1:" + QByteArray::number(proxy.port());
    if (variable == "both") {
        qputenv("http_proxy", proxyURL);
        qputenv("https_proxy", proxyURL);
    } else {
        qputenv(variable.constData(), proxyURL);
    }
    if (!noProxy.isEmpty())
        qputenv("no_proxy", noProxy);

    platform::linux_impl::NetworkHTTPTransport transport(
        platform::linux_impl::NetworkHTTPTransport::kExchangeLimit, {m_certificates->authority()});
    const auto record
        = startExchange(transport, server.url(QStringLiteral("/api/")), QStringLiteral("v2/status.json"));
    QTRY_VERIFY_WITH_TIMEOUT(record->callbacks() > 0, kDeadlineMs);

    const QList<QByteArray> expected = throughProxy
        ? QList<QByteArray> {"CONNECT " + kServerAddress.toLatin1() + ':' + QByteArray::number(server.port())
            + " HTTP/1.1"}
        : QList<QByteArray> {};
    QCOMPARE(proxy.requestLines(), expected);
    QCOMPARE(record->error, QString());
    // The request must reach the server exactly once on either route, so a tunnel that was opened
    // but carried nothing would fail.
    QCOMPARE(server.requests().size(), 1);
}

void HTTPProxyTest::runInsideNamespace(const QString &function)
{
    QProcess inside;
    inside.setProcessChannelMode(QProcess::MergedChannels);
    // A copy of the environment takes the marker, so the outer process itself never looks like an
    // inner one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kInsideVariable), QStringLiteral("1"));
    inside.setProcessEnvironment(environment);
    // Naming function and row, as in "goesThroughTheEnvironmentsProxy:both", keeps the inner
    // process to the single row under test.
    inside.start(QStringLiteral("unshare"),
        {QStringLiteral("--net"), QStringLiteral("--"), QCoreApplication::applicationFilePath(),
            function + QLatin1Char(':') + QString::fromUtf8(QTest::currentDataTag())});
    QVERIFY(inside.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(inside.readAll());
    QVERIFY2(inside.exitStatus() == QProcess::NormalExit && inside.exitCode() == 0, qPrintable(output));
    // The three are initTestCase, the row and cleanupTestCase. A skipped row also exits with 0, so
    // the exit code alone would not show that it ran.
    QVERIFY2(output.contains(QLatin1String("Totals: 3 passed, 0 failed")), qPrintable(output));
}

void HTTPProxyTest::proxyFileThatDoesNotComeEndsTheExchangeAtItsLimit_data()
{
    QTest::addColumn<bool>("trickles");

    QTest::newRow("the PAC server never answers") << false;
    // 57 bytes a byte every two seconds: the file is whole after nearly two minutes.
    QTest::newRow("the PAC file trickles") << true;
}

// Covers two kinds of delay: complete silence, and bytes that keep coming and so would keep
// resetting a limit on idle time. The exchange's limit has to cover the proxy lookup in both.
void HTTPProxyTest::proxyFileThatDoesNotComeEndsTheExchangeAtItsLimit()
{
    QFETCH(bool, trickles);
    if (!m_inside) {
        if (geteuid() != 0)
            QSKIP("needs root for a private network namespace");
        runInsideNamespace(QStringLiteral("proxyFileThatDoesNotComeEndsTheExchangeAtItsLimit"));
        return;
    }

    // libproxy fetches the PAC file itself, with no limit of its own.
    auto pacServer = std::make_unique<HTTPSTestServer>(std::nullopt);
    QVERIFY(pacServer->listen());
    if (trickles) {
        TestReply reply {"HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                         "Content-Length: 57\r\n\r\n"};
        // At this pace only the first bytes can arrive within the exchange's three seconds.
        reply.trickle = std::chrono::seconds(2);
        reply.trickled = "function FindProxyForURL(url, host) { return \"DIRECT\"; }";
        pacServer->setHandler([reply](const TestRequest &) { return reply; });
    } else {
        pacServer->setMute(true);
    }
    HTTPSTestServer server(m_certificates->localhost());
    QVERIFY(server.listen(QHostAddress(kServerAddress)));
    server.answer(
        "/api/v2/status.json", TestReply::http(200, QByteArray("application/json"), R"({"status":"good"})"));
    clearProxyEnvironment();
    // The "pac+" prefix tells libproxy that the URL names a proxy configuration file and not a
    // proxy.
    qputenv("https_proxy", "pac+" + pacServer->url(QStringLiteral("/proxy.pac")).toEncoded());

    {
        // Three seconds is far below kDeadlineMs, so the test sees the exchange's own timeout
        // before its own wait runs out.
        platform::linux_impl::NetworkHTTPTransport transport(
            std::chrono::seconds(3), {m_certificates->authority()});
        const auto record
            = startExchange(transport, server.url(QStringLiteral("/api/")), QStringLiteral("v2/status.json"));
        QTRY_VERIFY_WITH_TIMEOUT(record->callbacks() > 0, kDeadlineMs);
        QCOMPARE(record->error, QStringLiteral("The request timed out."));
        // Shows that the lookup did reach the PAC server, so the timeout came while waiting for
        // the file.
        QVERIFY(pacServer->connectionsAccepted() > 0);
        // With the proxy unknown, the exchange must not fall back on a direct connection.
        QVERIFY(server.requests().isEmpty());
        // The timeout ends the exchange but not the lookup, which is still blocked inside
        // libproxy.
        QVERIFY(platform::linux_impl::ProxyLookup::lookupUnderWay());
        // The transport goes while the lookup is still under way.
    }
    // Closed, the PAC server lets libproxy go: nothing of the lookup is left at exit.
    pacServer.reset();
    // The lookup outlives the transport, so its end is polled through the class and not through an
    // object.
    QTRY_VERIFY_WITH_TIMEOUT(!platform::linux_impl::ProxyLookup::lookupUnderWay(), kDeadlineMs);
}

QTEST_GUILESS_MAIN(HTTPProxyTest)
#include "tst_http_proxy.moc"
