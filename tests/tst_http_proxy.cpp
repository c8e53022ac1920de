// SPDX-License-Identifier: MIT
// The exchange honours the proxy that the environment names. Qt never proxies a
// loopback address, so the server stands on an address of a private network
// namespace: the test runs itself again inside one (root only).
#include "platform/linux/network/NetworkHTTPTransport.h"
#include "support/ConnectProxy.h"
#include "support/ExchangeProbe.h"
#include "support/HTTPSTestServer.h"
#include "support/TestCertificates.h"

#include <QProcess>
#include <QTest>

#include <unistd.h>

#include <memory>

namespace {

constexpr int kDeadlineMs = 30000;
// TEST-NET-1, only ever on the loopback link of the test's own namespace.
const QString kServerAddress = QStringLiteral("192.0.2.10");
constexpr char kInsideVariable[] = "SKYLAMP_TEST_INSIDE_NETNS";

bool run(const QString &program, const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(120000);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void clearProxyEnvironment()
{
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

private:
    bool m_inside = false;
    std::unique_ptr<TestCertificates> m_certificates;
};

void HTTPProxyTest::initTestCase()
{
    m_inside = qEnvironmentVariableIsSet(kInsideVariable);
    if (!m_inside)
        return;
    QString output;
    QVERIFY2(run(QStringLiteral("ip"),
                 {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")},
                 &output),
        qPrintable(output));
    QVERIFY2(run(QStringLiteral("ip"),
                 {QStringLiteral("addr"), QStringLiteral("add"), kServerAddress + QStringLiteral("/32"),
                     QStringLiteral("dev"), QStringLiteral("lo")},
                 &output),
        qPrintable(output));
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
        if (geteuid() != 0)
            QSKIP("needs root for a private network namespace");
        QProcess inside;
        inside.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kInsideVariable), QStringLiteral("1"));
        inside.setProcessEnvironment(environment);
        inside.start(QStringLiteral("unshare"),
            {QStringLiteral("--net"), QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                QStringLiteral("goesThroughTheEnvironmentsProxy:")
                    + QString::fromUtf8(QTest::currentDataTag())});
        QVERIFY(inside.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(inside.readAll());
        QVERIFY2(inside.exitStatus() == QProcess::NormalExit && inside.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("Totals: 3 passed, 0 failed")), qPrintable(output));
        return;
    }

    HTTPSTestServer server(m_certificates->localhost());
    QVERIFY(server.listen(QHostAddress(kServerAddress)));
    server.answer(
        "/api/v2/status.json", TestReply::http(200, QByteArray("application/json"), R"({"status":"good"})"));
    ConnectProxy proxy {QHostAddress(kServerAddress)};
    QVERIFY(proxy.listen());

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
    QCOMPARE(server.requests().size(), 1);
}

QTEST_GUILESS_MAIN(HTTPProxyTest)
#include "tst_http_proxy.moc"
