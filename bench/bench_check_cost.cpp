// SPDX-License-Identifier: MIT
// What one check against an unchanged status page costs on the wire: bytes in both
// directions, TLS records included, and full TLS handshakes, counted at the server's socket
// (tests/support/tls_front.py, whose one server context resumes sessions as a CDN's does).
// Today's way (a plain GET, no session resumed) and the new way (a conditional GET, the last
// session resumed) run side by side, each over a new connection per check and over one kept
// connection. The server presents a leaf and an intermediate, 2048-bit RSA, and sends the
// recorded summary gzip-compressed, as the real one does.
#include "platform/HTTPClient.h"
#include "platform/linux/network/NetworkHTTPTransport.h"
#include "support/HTTPSTestServer.h"
#include "support/TLSFront.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>

using platform::linux_impl::NetworkHTTPTransport;

namespace {

// Measures the bytes and TLS handshakes of a status check by running real exchanges through a
// counting TLS front. main() makes a certificate chain, starts a plain server on its own thread
// and puts the front before it, then calls measure() for each mix of compression, connection
// handling and client behaviour. measure() warms a fresh transport up, takes the front's tally
// before and after a row of check() calls, and divides the difference by their number. Site is
// shared by both threads: the main one sets its switches between runs, the server's reads them and
// counts answers.
const QByteArray kEntityTag = "W/\"8f1c2b7d3e4a5f60\"";
// Sent beside the entity tag and returned by the client, but Site::reply() decides by the tag
// alone.
const QByteArray kLastModified = "Fri, 25 Dec 2026 09:26:31 GMT";

bool runOpenSSL(const QTemporaryDir &directory, const QStringList &arguments)
{
    QProcess openssl;
    // The arguments name their files without a path, so openssl must run inside the directory.
    openssl.setWorkingDirectory(directory.path());
    // With both channels merged, the message printed on failure includes what openssl wrote to its
    // error output.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    // Nothing has turned an event loop yet, so waitForFinished sees the process end.
    if (!openssl.waitForFinished(120000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        std::fprintf(stderr, "openssl %s: %s\n", qPrintable(arguments.join(QLatin1Char(' '))),
            openssl.readAll().constData());
        return false;
    }
    return true;
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    // A short write counts as a failure, so a cut-off file is not passed on to openssl.
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// root.pem signs intermediate.pem, which signs the leaf for 127.0.0.1; chain.pem holds the
// leaf and the intermediate, as a server sends them.
bool makeChain(const QTemporaryDir &directory)
{
    // The options for a new key, written to name.key. Without -nodes openssl would ask for a pass
    // phrase.
    const auto rsa = [](const QString &name) {
        return QStringList {QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
            QStringLiteral("-keyout"), name + QStringLiteral(".key")};
    };
    // Signs name.csr with the key and certificate of by, giving name.pem: sign("leaf",
    // "intermediate", ...) reads leaf.csr, intermediate.pem and intermediate.key.
    const auto sign = [](const QString &name, const QString &by, const QString &extensions) {
        return QStringList {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
            name + QStringLiteral(".csr"), QStringLiteral("-CA"), by + QStringLiteral(".pem"),
            QStringLiteral("-CAkey"), by + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"),
            QStringLiteral("-days"), QStringLiteral("7"), QStringLiteral("-sha256"),
            QStringLiteral("-extfile"), extensions, QStringLiteral("-out"), name + QStringLiteral(".pem")};
    };
    // pathlen:0 lets the intermediate sign end certificates but no further authority, which is all
    // this chain needs.
    const QByteArray intermediateExtensions = "basicConstraints=critical,CA:TRUE,pathlen:0\n"
                                              "keyUsage=critical,keyCertSign,cRLSign\n"
                                              "subjectKeyIdentifier=hash\n"
                                              "authorityKeyIdentifier=keyid\n";
    const QByteArray leafExtensions = "basicConstraints=critical,CA:FALSE\n"
                                      "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                      "extendedKeyUsage=serverAuth,clientAuth\n"
                                      "subjectKeyIdentifier=hash\n"
                                      "authorityKeyIdentifier=keyid\n"
                                      "certificatePolicies=2.23.140.1.2.2\n"
                                      "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:www.githubstatus.com,"
                                      "DNS:githubstatus.com\n";
    // Each step uses files made by earlier ones: the root must exist before it signs the
    // intermediate, and that before it signs the leaf. The first failure skips the rest.
    const bool made
        = writeFile(directory.filePath(QStringLiteral("intermediate.ext")), intermediateExtensions)
        && writeFile(directory.filePath(QStringLiteral("leaf.ext")), leafExtensions)
        && runOpenSSL(directory,
            QStringList {QStringLiteral("req"), QStringLiteral("-x509")} + rsa(QStringLiteral("root"))
                + QStringList {QStringLiteral("-out"), QStringLiteral("root.pem"), QStringLiteral("-days"),
                    QStringLiteral("7"), QStringLiteral("-subj"),
                    QStringLiteral("/C=US/O=Skylamp Bench Trust/CN=Skylamp Bench Root CA"),
                    QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                    QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")})
        && runOpenSSL(directory,
            QStringList {QStringLiteral("req"), QStringLiteral("-new")} + rsa(QStringLiteral("intermediate"))
                + QStringList {QStringLiteral("-out"), QStringLiteral("intermediate.csr"),
                    QStringLiteral("-subj"),
                    QStringLiteral("/C=US/O=Skylamp Bench Trust/CN=Skylamp Bench TLS RSA SHA256 2026 CA1")})
        && runOpenSSL(directory,
            sign(QStringLiteral("intermediate"), QStringLiteral("root"), QStringLiteral("intermediate.ext")))
        && runOpenSSL(directory,
            QStringList {QStringLiteral("req"), QStringLiteral("-new")} + rsa(QStringLiteral("leaf"))
                + QStringList {QStringLiteral("-out"), QStringLiteral("leaf.csr"), QStringLiteral("-subj"),
                    QStringLiteral(
                        "/C=US/ST=California/L=San Francisco/O=GitHub, Inc./CN=www.githubstatus.com")})
        && runOpenSSL(directory,
            sign(QStringLiteral("leaf"), QStringLiteral("intermediate"), QStringLiteral("leaf.ext")));
    if (!made)
        return false;
    QFile leaf(directory.filePath(QStringLiteral("leaf.pem")));
    QFile intermediate(directory.filePath(QStringLiteral("intermediate.pem")));
    // The leaf comes first because TLS expects the server's own certificate at the head. The root
    // stays out, since the client already holds it.
    return leaf.open(QIODevice::ReadOnly) && intermediate.open(QIODevice::ReadOnly)
        && writeFile(
            directory.filePath(QStringLiteral("chain.pem")), leaf.readAll() + intermediate.readAll());
}

QByteArray gzipped(const QByteArray &data)
{
    QProcess gzip;
    // -n leaves the file name and time out of the gzip header, so neither adds to the size
    // measured.
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-9"), QStringLiteral("-n"), QStringLiteral("-c")});
    gzip.write(data);
    // gzip reads until its input ends; without this it would wait for more until the time-out.
    gzip.closeWriteChannel();
    // An empty result stands for failure, and main() stops when it sees one.
    if (!gzip.waitForFinished(60000) || gzip.exitCode() != 0)
        return QByteArray();
    return gzip.readAllStandardOutput();
}

QByteArray httpDateNow()
{
    // HTTP dates use English day and month names, so the C locale is used whatever the user's own
    // is.
    return QLocale::c()
        .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

// The page and how the server treats its connections.
struct Site {
    QByteArray body;
    // Compressed once before the runs, so answering does not include running gzip.
    QByteArray gzippedBody;
    // Whether the full answer goes out gzip-compressed, as Skylamp asks for with Accept-Encoding.
    std::atomic<bool> compressed {true};
    // Set by measure() on the main thread and read on the server's, hence atomic.
    std::atomic<bool> closeEachAnswer {false};
    std::atomic<int> full {0};
    std::atomic<int> notModified {0};

    TestReply reply(const TestRequest &request)
    {
        // The header fields a CDN in front of a status page sends with both answers.
        QList<std::pair<QByteArray, QByteArray>> headers {{"Date", httpDateNow()},
            {"Cache-Control", "max-age=0, private, must-revalidate"}, {"ETag", kEntityTag},
            {"Last-Modified", kLastModified}, {"Vary", "Accept-Encoding"},
            {"Strict-Transport-Security", "max-age=31536000; includeSubDomains"},
            {"X-Content-Type-Options", "nosniff"}, {"X-Request-Id", "5f0c9f1e-2b7a-4c3d-9e8f-1a2b3c4d5e6f"}};
        if (closeEachAnswer)
            headers.append({QByteArray("Connection"), QByteArray("close")});
        TestReply reply;
        // The tag must match exactly, quotes and W/ prefix included. A request without the field,
        // as today's way sends, falls through to the full answer.
        if (request.values("If-None-Match").contains(kEntityTag)) {
            ++notModified;
            // Built by hand because a 304 carries no body: it ends with the empty line after its
            // header fields.
            reply.bytes = "HTTP/1.1 304 Not Modified\r\n";
            for (const auto &[name, value] : headers)
                reply.bytes += name + ": " + value + "\r\n";
            reply.bytes += "\r\n";
        } else {
            ++full;
            if (compressed)
                headers.append({QByteArray("Content-Encoding"), QByteArray("gzip")});
            reply = TestReply::http(
                200, QByteArray("application/json; charset=utf-8"), compressed ? gzippedBody : body, headers);
        }
        // What the server does with the connection has to agree with the Connection field added
        // above.
        reply.then = closeEachAnswer ? TestReply::Then::Close : TestReply::Then::KeepOpen;
        return reply;
    }
};

// What the last full answer said about its version, sent back to ask whether the page has changed.
struct Validators {
    QByteArray entityTag;
    QByteArray lastModified;
};

// One check: a GET, conditional on the validators when there are any. Returns whether it
// was answered with a success.
bool check(NetworkHTTPTransport &transport, const QUrl &base, Validators *validators)
{
    platform::HTTPClient client(transport, base);
    platform::HTTPRequest request = client.requestWithMethod("GET", QStringLiteral("v2/summary.json"));
    if (validators)
        request.makeConditional(validators->entityTag, validators->lastModified);
    bool succeeded = false;
    QEventLoop loop;
    auto operation = client.JSONRequestOperationWithRequest(
        request,
        [&](const platform::HTTPRequest &, const platform::HTTPResponse &response,
            const std::optional<QJsonDocument> &) {
            succeeded = true;
            // A 304 arrives as a success too, but only a full answer replaces the validators;
            // after a 304 the held ones still describe the page.
            if (validators && !response.isNotModified())
                *validators = {response.entityTag, response.lastModified};
            loop.quit();
        },
        [&](const platform::HTTPRequest &, const platform::HTTPResponse &, const platform::HTTPError &error,
            const std::optional<QJsonDocument> &) {
            std::fprintf(stderr, "check failed: %s\n", qPrintable(error.localizedDescription));
            loop.quit();
        });
    operation.start();
    // The callbacks refer to locals of this function, which stay alive because the loop runs until
    // one of them quits it.
    loop.exec();
    return succeeded;
}

// Means per check. ok is set only at the end of measure(), so a run that returns early is reported
// as failed.
struct Cost {
    double sentByClient = 0;
    double sentByServer = 0;
    double fullHandshakes = 0;
    double fullAnswers = 0;
    bool ok = false;

    double total() const { return sentByClient + sentByServer; }
};

Cost measure(TLSFront &front, Site &site, bool newWay, bool newConnections, int checks,
    const QList<QSslCertificate> &authorities)
{
    Cost cost;
    site.closeEachAnswer = newConnections;
    // Each measurement gets a transport of its own, so no connection or TLS session carries over
    // from the one before.
    NetworkHTTPTransport transport(NetworkHTTPTransport::kExchangeLimit, authorities,
        newWay ? NetworkHTTPTransport::TLSSessions::Resumed : NetworkHTTPTransport::TLSSessions::NotResumed);
    const QUrl base = front.url(QStringLiteral("/api/"));
    Validators validators;
    // Null makes check() send a plain GET, which is today's way.
    Validators *const held = newWay ? &validators : nullptr;
    // The first answer, and the connection the checks after it use.
    for (int i = 0; i < 2; ++i) {
        // These two checks come before the first tally and are not counted. In the new way the
        // first fetches the full page and fills the validators, so the second can already be
        // conditional.
        if (!check(transport, base, held))
            return cost;
    }
    const auto settled = [&] {
        // A closed connection's last records (close_notify) count with its check.
        for (int i = 0; i < 200; ++i) {
            const auto tally = front.tally();
            // A kept connection stays open by design, so there is nothing to wait for. With new
            // connections the tally is taken once none is open, after at most 200 waits of 10 ms,
            // which is about 2 seconds.
            if (!tally || !newConnections || tally->open == 0)
                return tally;
            QThread::msleep(10);
        }
        return front.tally();
    };
    const auto before = settled();
    // The counter runs on through all measurements, so only its growth from here belongs to this
    // one.
    const int fullBefore = site.full;
    for (int i = 0; i < checks; ++i) {
        if (!check(transport, base, held))
            return cost;
    }
    const auto after = settled();
    if (!before || !after)
        return cost;
    // Bytes the front received came from the client. With 20 checks, a count going from 10000 to
    // 34000 gives 1200 per check.
    cost.sentByClient = double(after->received - before->received) / checks;
    cost.sentByServer = double(after->sent - before->sent) / checks;
    // Connections that were not resumed made a full handshake. From 2 connections with 1 resumed
    // to 22 with 21, the difference is 1 - 1 = 0; had none been resumed, 22 - 2 = 20 over 20
    // checks would give 1.
    cost.fullHandshakes
        = double((after->connections - after->resumed) - (before->connections - before->resumed)) / checks;
    cost.fullAnswers = double(site.full - fullBefore) / checks;
    // A connection that failed during the run would distort the means, so the row is marked as
    // failed.
    cost.ok = after->failed == before->failed;
    return cost;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Requests sent through a proxy would not reach the front directly, and its counts would no
    // longer describe the check. This has to happen before the first transport is used.
    for (const char *name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    const QStringList arguments = app.arguments();
    const qsizetype at = arguments.indexOf(QStringLiteral("--checks"));
    const int checks = at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toInt() : 20;
    // Session tickets the server sends after each handshake: OpenSSL's default is two.
    const qsizetype ticketsAt = arguments.indexOf(QStringLiteral("--tickets"));
    // Tickets are part of what the server sends, so their number changes the bytes measured on
    // each new connection.
    const int tickets
        = ticketsAt >= 0 && ticketsAt + 1 < arguments.size() ? arguments.at(ticketsAt + 1).toInt() : 2;

    QTemporaryDir directory;
    if (!directory.isValid() || !makeChain(directory)) {
        std::fputs("could not make the certificate chain\n", stderr);
        return 1;
    }
    // Only the root is given to the transports; the intermediate has to come from the server
    // during the handshake and so counts towards its bytes.
    const QList<QSslCertificate> root
        = QSslCertificate::fromPath(directory.filePath(QStringLiteral("root.pem")), QSsl::Pem);
    QFile summary(QStringLiteral(SKYLAMP_BENCH_DATA_DIR "/statuspage/summary-operational.json"));
    Site site;
    if (summary.open(QIODevice::ReadOnly)) {
        site.body = summary.readAll();
        site.gzippedBody = gzipped(site.body);
    }
    if (root.isEmpty() || site.body.isEmpty() || site.gzippedBody.isEmpty()) {
        std::fputs("no root certificate or no recorded summary\n", stderr);
        return 1;
    }

    // The plain server has a thread of its own, so that it answers while the main thread
    // waits for the front's tallies.
    QThread serverThread;
    serverThread.start();
    QObject serverContext;
    // An object's queued calls run on the thread it belongs to, so this empty one serves as the
    // way to run code on the server's thread.
    serverContext.moveToThread(&serverThread);
    std::unique_ptr<HTTPSTestServer> server;
    quint16 port = 0;
    // The call blocks until the lambda is done, so server and port can be read here afterwards. It
    // relies on the server's thread already running its event loop.
    QMetaObject::invokeMethod(
        &serverContext,
        [&] {
            // Made on this thread so that its sockets are served by this thread's event loop.
            server = std::make_unique<HTTPSTestServer>(std::nullopt);
            server->setHandler([&site](const TestRequest &request) { return site.reply(request); });
            if (server->listen())
                port = server->port();
        },
        Qt::BlockingQueuedConnection);
    // Stays 1 unless the measurements are reached, so a front that fails to start ends the program
    // with an error.
    int status = 1;
    {
        // The enclosing block ends the front before the server it forwards to is taken down.
        TLSFront front(directory.filePath(QStringLiteral("chain.pem")),
            directory.filePath(QStringLiteral("leaf.key")), port, tickets);
        if (!front.error().isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(front.error()));
        } else {
            std::printf("one check against an unchanged page, mean of %d checks: bytes on the wire, TLS "
                        "included\n",
                checks);
            std::printf("(2048-bit RSA leaf + intermediate; %d session tickets per handshake)\n", tickets);
            bool allOk = true;
            for (const bool compressed : {true, false}) {
                site.compressed = compressed;
                std::printf("\nsummary.json %lld bytes%s\n",
                    static_cast<long long>(compressed ? site.gzippedBody.size() : site.body.size()),
                    compressed ? ", gzip-compressed" : ", not compressed");
                std::printf("%-30s %10s %10s %10s %11s %9s\n", "", "to server", "to client", "total",
                    "full TLS", "200s");
                // The flags serve as indexes: costs[1][0] is today's way over new connections,
                // costs[0][1] the new way over a kept one.
                Cost costs[2][2];
                for (const bool newConnections : {true, false}) {
                    // Today's way runs first in each pair, so the table shows it directly above
                    // the new way.
                    for (const bool newWay : {false, true}) {
                        const Cost cost = measure(front, site, newWay, newConnections, checks, root);
                        costs[newConnections][newWay] = cost;
                        allOk = allOk && cost.ok;
                        const QByteArray label = QByteArray(newWay ? "new way" : "today's way")
                            + (newConnections ? ", new connection" : ", kept connection");
                        std::printf("%-30s %10.0f %10.0f %10.0f %11.2f %9.2f%s\n", label.constData(),
                            cost.sentByClient, cost.sentByServer, cost.total(), cost.fullHandshakes,
                            cost.fullAnswers, cost.ok ? "" : "  (failed)");
                    }
                }
                // For example, 1200 bytes against 6000 give 0.20, which meets the goal; 1800 would
                // give 0.30 and miss it.
                const double newConnectionRatio = costs[1][1].total() / costs[1][0].total();
                const double keptRatio = costs[0][1].total() / costs[0][0].total();
                std::printf("new way / today's way: %.2f over new connections (goal: at most 0.25, %s), %.2f "
                            "over a kept one\n",
                    newConnectionRatio, newConnectionRatio <= 0.25 ? "met" : "missed", keptRatio);
            }
            // The exit status tells whether the measurements worked; a missed goal is printed but
            // does not fail the program.
            status = allOk ? 0 : 1;
        }
    }
    // The server is destroyed on the thread that made it, while that thread's event loop still
    // runs to take the call.
    QMetaObject::invokeMethod(
        &serverContext, [&] { server.reset(); }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    // The thread must have finished before its QThread object goes out of scope, since destroying
    // a running one aborts the program.
    serverThread.wait();
    return status;
}
