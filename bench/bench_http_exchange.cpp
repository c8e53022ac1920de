// SPDX-License-Identifier: MIT
// 1,000 sequential exchanges against a local HTTPS server, against curl fetching
// the same URL 1,000 times in one process, in the same run.
#include "platform/HTTPClient.h"
#include "platform/linux/network/NetworkHTTPTransport.h"
#include "support/HTTPSTestServer.h"
#include "support/TestCertificates.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryFile>
#include <QThread>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Times Skylamp's HTTP client and then curl on the same number of fetches of one small JSON
// answer, and prints the ratio. The test server lives on a second thread, which the main thread
// reaches through blocking calls queued to serverContext. runExchanges drives the client with a
// chain of callbacks inside a local event loop, first untimed to warm up and then timed. At the
// end the server's own count of requests is checked against both sets plus the warm-up.
constexpr int kExchanges = 1000;
constexpr int kWarmUp = 20;

const QByteArray kAnswer
    = R"({"page":{"id":"t3stp4g3x1yz","name":"GitHub","url":"https://www.githubstatus.com",)"
      R"("time_zone":"Etc/UTC","updated_at":"2024-05-14T09:26:31.425Z"},)"
      R"("status":{"indicator":"none","description":"All Systems Operational"}})";

// Runs count exchanges one after another, each started from the previous one's
// callback; returns the failures seen.
int runExchanges(platform::HTTPTransport &transport, const QUrl &base, int count)
{
    int remaining = count;
    int failures = 0;
    QEventLoop loop;
    std::function<void()> next = [&] {
        // With a count of 3, the calls find 3, 2 and 1 and start an exchange each; the fourth
        // finds 0 and ends the loop. The count must be at least 1, because a quit() before exec()
        // below has no effect.
        if (remaining-- == 0) {
            loop.quit();
            return;
        }
        platform::HTTPClient client(transport, base);
        auto operation = client.JSONRequestOperationWithRequest(
            client.requestWithMethod("GET", QStringLiteral("v2/status.json")),
            [&](const platform::HTTPRequest &, const platform::HTTPResponse &,
                const std::optional<QJsonDocument> &) { next(); },
            [&](const platform::HTTPRequest &, const platform::HTTPResponse &,
                const platform::HTTPError &error, const std::optional<QJsonDocument> &) {
                if (failures++ == 0)
                    std::fprintf(stderr, "exchange failed: %s\n", qPrintable(error.localizedDescription));
                next();
            });
        operation.start();
    };
    next();
    loop.exec();
    return failures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // curl inherits this environment, and a proxy set there could come between it and the local
    // server.
    for (const char *name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy"})
        qunsetenv(name);

    TestCertificates certificates;
    if (!certificates.error().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(certificates.error()));
        return 1;
    }

    // The server has a thread of its own, so that it answers while the main
    // thread waits for curl and while it receives the exchanges' callbacks.
    QThread serverThread;
    serverThread.start();
    QObject serverContext;
    serverContext.moveToThread(&serverThread);
    std::unique_ptr<HTTPSTestServer> server;
    QUrl base;
    QMetaObject::invokeMethod(
        &serverContext,
        [&] {
            // Made on the server's thread, so that its sockets belong to that thread's event loop.
            // base stays empty when listen() fails, which is checked below.
            server = std::make_unique<HTTPSTestServer>(certificates.localhost());
            if (server->listen()) {
                server->answer("/api/v2/status.json",
                    TestReply::http(200, QByteArray("application/json; charset=utf-8"), kAnswer));
                base = server->url(QStringLiteral("/api/"));
            }
        },
        Qt::BlockingQueuedConnection);
    const auto stopServer = [&] {
        // The deletion is queued to the server's thread, so it must come before that thread's
        // event loop ends. Each return from here on needs this call first, because destroying a
        // running QThread aborts the program.
        QMetaObject::invokeMethod(
            &serverContext, [&] { server.reset(); }, Qt::BlockingQueuedConnection);
        serverThread.quit();
        serverThread.wait();
    };
    if (base.isEmpty()) {
        std::fputs("the local server cannot listen\n", stderr);
        stopServer();
        return 1;
    }

    platform::linux_impl::NetworkHTTPTransport transport(
        platform::linux_impl::NetworkHTTPTransport::kExchangeLimit, {certificates.authority()});
    int failures = runExchanges(transport, base, kWarmUp);
    QElapsedTimer clock;
    clock.start();
    failures += runExchanges(transport, base, kExchanges);
    const double exchangeMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;

    QTemporaryFile config;
    if (!config.open()) {
        std::fputs("no temporary file for curl's configuration\n", stderr);
        stopServer();
        return 1;
    }
    const QByteArray url = base.resolved(QUrl(QStringLiteral("v2/status.json"))).toEncoded();
    // Each url is paired with its own output, so that the bodies do not land on standard output.
    for (int i = 0; i < kExchanges; ++i)
        config.write("url = \"" + url + "\"\noutput = \"/dev/null\"\n");
    config.flush();
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Restarted before the launch, so curl's figure includes starting the process and reading the
    // list.
    clock.restart();
    // --fail turns an HTTP error status into a non-zero exit code, which curlSucceeded relies on.
    curl.start(QStringLiteral("curl"),
        {QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--fail"),
            QStringLiteral("--http1.1"), QStringLiteral("--cacert"), certificates.authorityPath(),
            QStringLiteral("--config"), config.fileName()});
    const bool curlFinished = curl.waitForFinished(600000);
    const double curlMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const bool curlSucceeded
        = curlFinished && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;

    // Read on the server's thread, and before stopServer() destroys the server.
    int served = 0;
    QMetaObject::invokeMethod(
        &serverContext, [&] { served = static_cast<int>(server->requests().size()); },
        Qt::BlockingQueuedConnection);
    stopServer();

    std::printf("skylamp: %d sequential exchanges in %.1f ms (%.3f ms each), %d failed\n", kExchanges,
        exchangeMs, exchangeMs / kExchanges, failures);
    std::printf("curl:    %d fetches in one process in %.1f ms (%.3f ms each)%s\n", kExchanges, curlMs,
        curlMs / kExchanges, curlSucceeded ? "" : ", curl failed");
    std::printf("ratio (skylamp / curl): %.2f\n", exchangeMs / curlMs);
    std::printf("requests served: %d of %d\n", served, 2 * kExchanges + kWarmUp);
    // The server must have seen exactly 2 * 1000 + 20 = 2020 requests; one sent twice fails the
    // run just as a missing one does.
    return failures == 0 && curlSucceeded && served == 2 * kExchanges + kWarmUp ? 0 : 1;
}
