// SPDX-License-Identifier: MIT
// What a compressed answer that inflates past the size limit costs: one exchange against a
// local HTTPS server, each case in a process of its own, which reports how long the exchange
// took, what it ended with, and the growth of its peak resident size (VmHWM) over the
// exchange, the server's share included. A plain answer of the limit's size is the yardstick.
#include "platform/HTTPClient.h"
#include "platform/linux/network/NetworkHTTPTransport.h"
#include "support/Compressed.h"
#include "support/HTTPSTestServer.h"
#include "support/TestCertificates.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <cstdio>

namespace {

// Run without arguments, the program starts itself once for each of these names, passing the name
// after --case. The child builds the answer for its name, serves it from a local server and sends
// one JSON request through a transport that trusts the test authority. Server and client share the
// child's event loop, which ends with a callback or after 90 s. VmHWM is a high-water mark, so in
// a single process a large case would hide the growth of later ones.
const QStringList kCases = {QStringLiteral("plain-1MiB"), QStringLiteral("gzip-1MiB"),
    QStringLiteral("gzip-bomb-100MB"), QStringLiteral("gzip-bomb-1GB"), QStringLiteral("gzip-endless")};

// The peak resident size of this process so far.
qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmHWM:    20480 kB" loses its six-character label and the padding, and the
    // first word left, 20480, is the value in KiB. The result is -1 when the file has no such
    // line.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

QByteArray head(const QByteArray &encoding)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        + (encoding.isEmpty() ? QByteArray() : "Content-Encoding: " + encoding + "\r\n");
}

TestReply replyFor(const QString &name)
{
    // A JSON array of spaces, 1 MiB in all: the most an answer may be.
    QByteArray atLimit(1024 * 1024, ' ');
    // The brackets replace the first and last space, so the body stays at 1,048,576 bytes and
    // parses as an empty array.
    atLimit.front() = '[';
    atLimit.back() = ']';
    if (name == QLatin1String("plain-1MiB"))
        return TestReply::http(200, QByteArray("application/json"), atLimit);
    if (name == QLatin1String("gzip-1MiB")) {
        const QByteArray body = compressed(atLimit, Compression::Gzip);
        return TestReply {
            head("gzip") + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body};
    }
    if (name.startsWith(QLatin1String("gzip-bomb"))) {
        // The sizes are decimal: 100,000,000 zeros are about 95 times the 1 MiB limit and
        // 1,000,000,000 about 954 times. Content-Length below counts the compressed bytes.
        const QByteArray body = compressedZeros(
            name.endsWith(QLatin1String("1GB")) ? 1'000'000'000 : 100'000'000, Compression::Gzip);
        return TestReply {
            head("gzip") + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body};
    }
    // A name that matches none of the cases above ends up here too. No Content-Length is sent,
    // since the body has no end.
    const EndlessGzip endless = endlessGzipOfZeros();
    TestReply reply {head("gzip") + "\r\n" + endless.opening, TestReply::Then::Endless};
    reply.filler = endless.repeated;
    return reply;
}

int runCase(const QString &name)
{
    TestCertificates certificates;
    if (!certificates.error().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(certificates.error()));
        return 1;
    }
    HTTPSTestServer server(certificates.localhost());
    if (!server.listen())
        return 1;
    // Built before the first peak reading, so that making the body is not counted as growth over
    // the exchange.
    const TestReply reply = replyFor(name);
    server.setHandler([reply](const TestRequest &) { return reply; });
    platform::linux_impl::NetworkHTTPTransport transport(
        platform::linux_impl::NetworkHTTPTransport::kExchangeLimit, {certificates.authority()});
    platform::HTTPClient client(transport, server.url(QStringLiteral("/api/")));

    QString outcome;
    QEventLoop loop;
    const qint64 peakBefore = peakResidentKiB();
    QElapsedTimer clock;
    clock.start();
    auto operation = client.JSONRequestOperationWithRequest(
        client.requestWithMethod("GET", QStringLiteral("v2/status.json")),
        [&](const platform::HTTPRequest &, const platform::HTTPResponse &,
            const std::optional<QJsonDocument> &) {
            outcome = QStringLiteral("an answer");
            loop.quit();
        },
        [&](const platform::HTTPRequest &, const platform::HTTPResponse &, const platform::HTTPError &error,
            const std::optional<QJsonDocument> &) {
            outcome = error.localizedDescription;
            loop.quit();
        });
    operation.start();
    // If neither callback comes, this ends the loop with outcome still empty.
    QTimer::singleShot(90000, &loop, &QEventLoop::quit);
    loop.exec();
    const qint64 elapsedMs = clock.elapsed();
    std::printf("%-16s %7lld ms  peak RSS +%6lld KiB  %s\n", qPrintable(name),
        static_cast<long long>(elapsedMs), static_cast<long long>(peakResidentKiB() - peakBefore),
        qPrintable(outcome.isEmpty() ? QStringLiteral("(no callback in 90 s)") : outcome));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--case"))
        return runCase(arguments.at(2));

    std::printf("One exchange per process; the limit is 1 MiB.\n");
    // The children write to the same output, so the heading must leave this process's buffer
    // before they start.
    std::fflush(stdout);
    for (const QString &name : kCases) {
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--case"), name});
        // 180 s leaves room for the child's own 90 s limit and its setup. A child still running
        // then is killed when run goes out of scope.
        if (!run.waitForFinished(180000) || run.exitCode() != 0)
            std::printf("%-16s did not finish\n", qPrintable(name));
    }
    return 0;
}
