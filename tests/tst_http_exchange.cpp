// SPDX-License-Identifier: MIT
// The exchange against a real HTTPS server on 127.0.0.1, trusted through a test
// authority that only this test's transport knows.
#include "SLBuildConfig.h"
#include "SLConstants.h"
#include "SLStatusMessage.h"
#include "platform/HTTPClient.h"
#include "platform/linux/network/NetworkHTTPTransport.h"
#include "support/Compressed.h"
#include "support/ExchangeProbe.h"
#include "support/HTTPSTestServer.h"
#include "support/TestCertificates.h"
#include "support/ThreadTimes.h"
#include "support/ToolRun.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QSet>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>

using namespace std::chrono_literals;
using platform::linux_impl::NetworkHTTPTransport;

// Runs whole exchanges between a client and servers that misbehave on request, and checks the one
// outcome each exchange reports. A row describes a TestReply, the server sends it, startExchange
// begins the request, and waitFor turns the event loop until the ExchangeRecord has a callback.
// The record then shows the error text, the status code, the parsed answer and the thread that was
// called. Most tests use the server and transport that init() makes afresh, so counts of requests
// and connections start at zero. HTTP/2 is served by a separate Python process, and two tests
// watch the CPU time of threads.
Q_DECLARE_METATYPE(TestReply)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Longer than the one-second limits some tests set and shorter than the usual limit of a minute.
// An exchange that would end only by that minute running out therefore fails its test.
constexpr int kDeadlineMs = 30000;
// Without a leading slash, so that it resolves below the base path and does not replace it.
const QString kStatusPath = QStringLiteral("v2/status.json");

const QString kWrongType
    = QStringLiteral("Expected content type {application/json, text/json, text/javascript}, got %1");

QString wrongStatus(int status)
{
    return QStringLiteral("Expected status code in (200-299), got %1").arg(status);
}

TestReply json(const QByteArray &body, const QByteArray &contentType = "application/json")
{
    return TestReply::http(200, contentType, body);
}

// 100 MB of zeros as gzip, in about 100 KB: made once, for every table that serves it.
const QByteArray &gzipBomb()
{
    // A function-local static is compressed on the first call and lives until the program ends, so
    // handing out a reference to it is fine.
    static const QByteArray bomb = compressedZeros(100'000'000, Compression::Gzip);
    return bomb;
}

// An answer whose body went out under this Content-Encoding.
TestReply encoded(const QByteArray &encodedBody, const QByteArray &contentEncoding, int status = 200,
    const QByteArray &contentType = "application/json")
{
    // Only labels the body. The caller must pass bytes that are compressed already, which also
    // lets a row send bytes that do not match their label.
    return TestReply::http(status, contentType, encodedBody, {{"Content-Encoding", contentEncoding}});
}

// The same, in chunks of a kilobyte and without a Content-Length.
TestReply chunked(const QByteArray &encodedBody, const QByteArray &contentEncoding)
{
    QByteArray bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: "
        + contentEncoding + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    // A chunk is its size in hexadecimal, a line break, the bytes and a line break. A body of 2500
    // bytes goes out as chunks of 400, 400 and 1c4, that is 1024, 1024 and 452 bytes.
    for (qsizetype at = 0; at < encodedBody.size(); at += 1024) {
        const QByteArray chunk = encodedBody.mid(at, 1024);
        bytes += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    // The chunk of size zero ends the body; without it the client would wait for more.
    return TestReply {bytes + "0\r\n\r\n"};
}

// A JSON object of exactly size bytes.
QByteArray paddedObject(qsizetype size)
{
    const QByteArray head = R"({"status":"good","padding":")";
    const QByteArray tail = R"("})";
    // The head takes 28 bytes and the tail 2, so a size of 1048576 gets 1048546 letters of
    // padding. The size must be at least 30, or the count turns negative.
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

// Must equal the name the transport gives its parsing thread, since the threads are looked up by
// it. Its 12 characters fit in the 15 that Linux keeps of a thread name.
const QString kParsingThread = QStringLiteral("Skylamp JSON");

// Ends in a comma so that repeating it gives the inside of an array.
const QByteArray kLargeArrayElement
    = R"({"status":"good","body":"All Systems Operational","created_on":"2024-05-14"},)";

qsizetype largeArrayCount()
{
    // Integer division rounds down: 1048574 / 77 is 13617 elements, or 1048509 bytes. With the
    // opening bracket the body is 1048510 bytes, 66 below 1 MiB. One element more would go over
    // it.
    return (1024 * 1024 - 2) / kLargeArrayElement.size();
}

// An array of small objects just under the size limit.
QByteArray largeArrayBody()
{
    QByteArray body = "[" + kLargeArrayElement.repeated(largeArrayCount());
    // The closing bracket replaces the comma of the last element. Added after it, the bracket
    // would leave a trailing comma, which JSON does not allow.
    body.back() = ']';
    return body;
}

// The least CPU time that parsing the body takes on this thread, of a few tries.
qint64 parseTimeNs(const QByteArray &body)
{
    // Disturbances such as cold caches only add to a measurement, so the smallest of the three is
    // nearest to the real cost.
    qint64 least = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 3; ++i) {
        const qint64 before = currentThreadCpuNs();
        const QJsonDocument parsed = QJsonDocument::fromJson(body);
        least = std::min(least, currentThreadCpuNs() - before);
        // A body that is not parsed as an array has no meaningful time, and 0 is returned for it.
        if (!parsed.isArray())
            return 0;
    }
    return least;
}

// A test server on a thread of its own, so that serving its TLS costs the main
// thread nothing.
class ServerOnItsOwnThread final {
public:
    // Builds the server on the new thread, not here, because a QObject and the sockets it makes
    // belong to the thread that creates them. The constructor returns once listen() has been
    // tried, so listening() can be asked at once.
    explicit ServerOnItsOwnThread(const TestIdentity &identity)
    {
        // The thread has to be started before run() is used: a blocking queued call waits for the
        // other thread's event loop, and with no thread running it would wait forever.
        m_thread.start();
        // The object that receives the calls has to live on the thread, since a queued call runs
        // where its receiver lives.
        m_home.moveToThread(&m_thread);
        run([this, identity] {
            m_server = std::make_unique<HTTPSTestServer>(identity);
            m_listening = m_server->listen();
        });
    }
    ~ServerOnItsOwnThread()
    {
        // The server is destroyed on the thread its sockets belong to. The receiver is sent back
        // from there too, because moveToThread can only push an object away from its current
        // thread. It can then be destroyed here, after the thread has ended.
        run([this] {
            m_server.reset();
            m_home.moveToThread(QCoreApplication::instance()->thread());
        });
        // Leaves the event loop and waits for the thread to finish. Destroying a QThread that is
        // still running aborts the program.
        m_thread.quit();
        m_thread.wait();
    }
    // Needs no lock: the flag is written inside a blocking run() in the constructor, which is over
    // before anyone can read it.
    bool listening() const { return m_listening; }
    // Runs f on the server's thread and returns when it has.
    void run(const std::function<void()> &f)
    {
        // Must not be called from the server's own thread, where a blocking queued call would wait
        // for itself. Because it blocks, f may hold references to the caller's locals.
        QMetaObject::invokeMethod(&m_home, f, Qt::BlockingQueuedConnection);
    }
    HTTPSTestServer &server() const { return *m_server; }

private:
    QThread m_thread;
    QObject m_home;
    std::unique_ptr<HTTPSTestServer> m_server;
    bool m_listening = false;
};

// A reply whose head promises length bytes of body and then sends only sent of them.
TestReply partialReply(
    int status, const QByteArray &contentType, qsizetype length, qsizetype sent, TestReply::Then then)
{
    // With a length of 100 and 40 bytes sent, the client is still owed 60. What happens then,
    // silence or a closed connection, is up to the last argument.
    return TestReply {"HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Type: " + contentType
            + "\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n" + QByteArray(sent, 'x'),
        then};
}

// An unreadable file gives an empty array, which the caller checks for. The environment must name
// the source directory.
QByteArray recordedAnswer(const QString &name)
{
    QFile file(qEnvironmentVariable("SKYLAMP_SOURCE_DIR") + QStringLiteral("/tests/data/statuspage/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives the exact type of the optional columns, so that a row can mix present texts with absent
// ones.
std::optional<QString> text(const char *value)
{
    return QString::fromUtf8(value);
}

// support/h2_server.py: HTTPS that speaks HTTP/2 alone, with one answer to every request.
class HTTP2Server final {
public:
    // The answer's body, then, when repeated is not empty, that without end.
    HTTP2Server(const TestCertificates &certificates, const QByteArray &contentEncoding,
        const QByteArray &body, const QByteArray &repeated)
    {
        // Leaving early keeps the port at zero, which listening() reports as failure, and the
        // process is not started.
        if (!m_files.isValid() || !write(QStringLiteral("body"), body)
            || !write(QStringLiteral("repeated"), repeated))
            return;
        // The bodies go over as files because compressed bytes can contain NUL, which a
        // command-line argument can't carry.
        QStringList arguments = {QStringLiteral(SKYLAMP_H2_SERVER_SCRIPT), QStringLiteral("--cert"),
            certificates.localhostCertificatePath(), QStringLiteral("--key"), certificates.localhostKeyPath(),
            QStringLiteral("--header"), QStringLiteral("content-type: application/json"),
            QStringLiteral("--body"), m_files.filePath(QStringLiteral("body")), QStringLiteral("--repeated"),
            m_files.filePath(QStringLiteral("repeated"))};
        // For an empty encoding the header is left out altogether instead of being sent with an
        // empty value.
        if (!contentEncoding.isEmpty())
            arguments << QStringLiteral("--header")
                      << QStringLiteral("content-encoding: ") + QString::fromLatin1(contentEncoding);
        // The script's errors appear in the test's own output, and standard output is left to the
        // lines that are parsed here.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Debian's own interpreter: another python3 earlier on PATH may lack h2.
        m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
        // Waits for the line that names the port. The wait ends with false when the process exits
        // or stays silent for 30 seconds, and the port then remains zero.
        while (m_port == 0 && m_process.waitForReadyRead(30000)) {
            m_output += m_process.readAllStandardOutput();
            // The newline is required first, because output can arrive in pieces and "port 43" may
            // be the start of "port 43121". In the full line the newline is at index 10, so five
            // digits are taken from index 5.
            if (m_output.contains('\n') && m_output.startsWith("port "))
                m_port = quint16(m_output.mid(5, m_output.indexOf('\n') - 5).toUInt());
        }
    }
    ~HTTP2Server()
    {
        // The server does not end by itself, so it is killed and then waited for, which lets
        // QProcess be destroyed after its process is gone.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            processEnds(m_process, 10000);
        }
    }
    HTTP2Server(const HTTP2Server &) = delete;
    HTTP2Server &operator=(const HTTP2Server &) = delete;

    bool listening() const { return m_port != 0; }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path));
    }
    // The lines the server has printed since it listened.
    QList<QByteArray> lines()
    {
        // Collects what has arrived so far, so later calls can return more. Callers that wait for
        // a certain line call this again and again.
        m_output += m_process.readAllStandardOutput();
        QList<QByteArray> all = m_output.split('\n');
        // Drops the line with the port. split() gives at least one part even for empty output, so
        // there is a first one to remove.
        all.removeFirst();
        // The newline at the end of the output leaves an empty last part, which is no line.
        all.removeAll(QByteArray());
        return all;
    }

private:
    bool write(const QString &name, const QByteArray &contents)
    {
        QFile file(m_files.filePath(name));
        // Also makes a file for empty contents, since 0 bytes written equals a size of 0. The
        // script's --repeated path therefore exists in every case.
        return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
    }

    // Declared before the process, so it is destroyed after it and the files outlive their reader.
    QTemporaryDir m_files;
    QProcess m_process;
    QByteArray m_output;
    quint16 m_port = 0;
};

// A proxy set in the environment of whoever runs the tests could take the requests away from the
// local server. The names are cleared in both spellings because programs read either.
void clearProxyEnvironment()
{
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
        qunsetenv(name);
}

} // namespace

// Private slots are the tests, apart from initTestCase, init and cleanup, which Qt Test calls by
// name. The certificates last for the whole run, while server and transport are replaced around
// every row. Tests that count threads or need another time limit drop or replace the transport
// themselves.
class HTTPExchangeTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void judgesTheAnswer_data();
    void judgesTheAnswer();
    void failsWithTheTransportsError_data();
    void failsWithTheTransportsError();
    void stopsAnEndlessBodyAtTheLimit();
    void stopsAnEndlessCompressedBodyAtTheLimit();
    void asksForTheEncodingsItDecodes();
    void decodesOverHTTP2_data();
    void decodesOverHTTP2();
    void followsRedirects_data();
    void followsRedirects();
    void resolvesTheRequestURL_data();
    void resolvesTheRequestURL();
    void sendsBothHeaderFields_data();
    void sendsBothHeaderFields();
    void readsLegacyMembers_data();
    void readsLegacyMembers();
    void readsRecordedStatusPageAnswers_data();
    void readsRecordedStatusPageAnswers();
    void deliversOneCallbackPerExchangeOnTheMainThread();
    void judgesEveryAnswerOnOneSerialWorker();
    void mainThreadTurnsWhileALargeBodyIsParsed();
    void exchangesInFlightEndQuietlyWithTheirTransport();
    void exchangesInTurnShareAConnection();

private:
    // Serves reply to every request and runs one exchange of path below base.
    std::shared_ptr<ExchangeRecord> exchange(const TestReply &reply,
        const QString &basePath = QStringLiteral("/api/"), const QString &path = kStatusPath);
    std::shared_ptr<ExchangeRecord> waitFor(std::shared_ptr<ExchangeRecord> record);
    std::unique_ptr<NetworkHTTPTransport> trustingTransport(
        std::chrono::milliseconds limit = NetworkHTTPTransport::kExchangeLimit) const;

    std::unique_ptr<TestCertificates> m_certificates;
    std::unique_ptr<HTTPSTestServer> m_server;
    std::unique_ptr<NetworkHTTPTransport> m_transport;
};

// Runs once, before the first test. A failure here stops the run, since no HTTPS server could be
// set up without certificates.
void HTTPExchangeTest::initTestCase()
{
    clearProxyEnvironment();
    m_certificates = std::make_unique<TestCertificates>();
    QVERIFY2(m_certificates->error().isEmpty(), qPrintable(m_certificates->error()));
}

void HTTPExchangeTest::init()
{
    // sendsBothHeaderFields changes the default locale, so it is put back before the next row.
    QLocale::setDefault(QLocale::c());
    m_server = std::make_unique<HTTPSTestServer>(m_certificates->localhost());
    QVERIFY(m_server->listen());
    m_transport = trustingTransport();
}

void HTTPExchangeTest::cleanup()
{
    // The client goes first, so its connections end while the server is still there.
    m_transport.reset();
    m_server.reset();
}

std::unique_ptr<NetworkHTTPTransport> HTTPExchangeTest::trustingTransport(
    std::chrono::milliseconds limit) const
{
    // The authority is handed to this transport alone and is not installed in the system, so a
    // transport made without it rejects the same server.
    return std::make_unique<NetworkHTTPTransport>(
        limit, QList<QSslCertificate> {m_certificates->authority()});
}

std::shared_ptr<ExchangeRecord> HTTPExchangeTest::waitFor(std::shared_ptr<ExchangeRecord> record)
{
    // The macro contains a plain return for the case of a timeout, which does not compile in a
    // function that returns a value, hence the lambda. After a timeout the record is returned with
    // no callbacks, and the caller's checks run on it. While waiting, the event loop turns, and
    // callbacks for the main thread are delivered.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(record->callbacks() > 0, kDeadlineMs); }();
    return record;
}

std::shared_ptr<ExchangeRecord> HTTPExchangeTest::exchange(
    const TestReply &reply, const QString &basePath, const QString &path)
{
    // The reply is captured by value because the handler stays with the server after this call has
    // returned.
    m_server->setHandler([reply](const TestRequest &) { return reply; });
    return waitFor(startExchange(*m_transport, m_server->url(basePath), path));
}

// Together the rows fix which fault is reported when there are several. A status outside 200 to
// 299 comes first, then the size, then the content type and last the JSON: 2 MiB of HTML with 503
// reports the status, the same with 200 the size, and a short HTML page the type.
void HTTPExchangeTest::judgesTheAnswer_data()
{
    QTest::addColumn<TestReply>("reply");
    QTest::addColumn<int>("statusCode");
    QTest::addColumn<QString>("error"); // empty for a success
    QTest::addColumn<QByteArray>("answer"); // the success's answer as JSON; empty for no value

    const QByteArray good = R"({"status":"good"})";
    const QByteArray html = "<html><body>Unicorn!</body></html>";

    QTest::newRow("200 application/json with a charset parameter")
        << json(good, "application/json; charset=utf-8") << 200 << QString() << good;
    QTest::newRow("200 text/javascript") << json(good, "text/javascript") << 200 << QString() << good;
    QTest::newRow("200 text/json") << json(good, "text/json") << 200 << QString() << good;
    QTest::newRow("media type in capitals") << json(good, "Application/JSON") << 200 << QString() << good;
    // 299 is the last status that counts as success.
    QTest::newRow("299 application/json")
        << TestReply::http(299, QByteArray("application/json"), good) << 299 << QString() << good;
    // With nothing to read, the content type is not held against the answer. The exchange succeeds
    // but carries no value.
    QTest::newRow("200 empty body with text/html")
        << json("", "text/html") << 200 << QString() << QByteArray();
    QTest::newRow("200 empty body without Content-Type")
        << TestReply::http(200, std::nullopt, "") << 200 << QString() << QByteArray();
    QTest::newRow("204 without a body")
        << TestReply::http(204, std::nullopt, "") << 204 << QString() << QByteArray();

    QTest::newRow("200 text/html with a body") << json(html, "text/html; charset=utf-8") << 200
                                               << kWrongType.arg(QLatin1String("text/html")) << QByteArray();
    // A missing content type is judged as application/octet-stream, and the error text names it
    // so.
    QTest::newRow("200 without Content-Type")
        << TestReply::http(200, std::nullopt, good) << 200
        << kWrongType.arg(QLatin1String("application/octet-stream")) << QByteArray();
    QTest::newRow("503 with an HTML body")
        << TestReply::http(503, QByteArray("text/html"), html) << 503 << wrongStatus(503) << QByteArray();
    QTest::newRow("404 with an HTML body")
        << TestReply::http(404, QByteArray("text/html"), html) << 404 << wrongStatus(404) << QByteArray();
    QTest::newRow("503 with a JSON body") << TestReply::http(503, QByteArray("application/json"), good) << 503
                                          << wrongStatus(503) << QByteArray();
    // Without a Location there is nowhere to go, so the 300 is judged like any other status.
    QTest::newRow("300 without a Location") << TestReply::http(300, QByteArray("application/json"), good)
                                            << 300 << wrongStatus(300) << QByteArray();

    // An empty array is a value, unlike an empty body, so the expected answer is not left blank.
    QTest::newRow("an empty array") << json("[]") << 200 << QString() << QByteArray("[]");
    QTest::newRow("an empty object") << json("{}") << 200 << QString() << QByteArray("{}");
    // The text is the parse error of QJsonDocument, which takes nothing but an object or an array
    // at the top level.
    QTest::newRow("a bare string") << json(R"("good")") << 200 << QStringLiteral("illegal value")
                                   << QByteArray();
    QTest::newRow("a bare number") << json("42") << 200 << QStringLiteral("illegal value") << QByteArray();
    QTest::newRow("malformed JSON") << json(R"({"status" "good"})") << 200
                                    << QStringLiteral("missing name separator") << QByteArray();
    QTest::newRow("JSON cut off") << json(R"({"status":)") << 200 << QStringLiteral("unterminated object")
                                  << QByteArray();
    QTest::newRow("garbage after the object")
        << json(good + " x") << 200 << QStringLiteral("garbage at the end of the document") << QByteArray();
    // The charset parameter has no effect: the bytes c3 a9 are read as UTF-8, in which they are
    // one letter.
    QTest::newRow("UTF-8 body labelled ISO-8859-1 is read as received")
        << json(QByteArray("{\"body\":\"caf\xc3\xa9\"}"), "application/json; charset=iso-8859-1") << 200
        << QString() << QByteArray("{\"body\":\"caf\xc3\xa9\"}");
    // In ISO-8859-1 the byte e9 would be a letter. In UTF-8 it opens a sequence of three bytes,
    // and the quote after it can't continue one.
    QTest::newRow("ISO-8859-1 bytes labelled ISO-8859-1 are not converted")
        << json("{\"body\":\"caf\xe9\"}", "application/json; charset=iso-8859-1") << 200
        << QStringLiteral("invalid UTF8 string") << QByteArray();

    // The limit is inclusive: 1048576 bytes pass and 1048577 do not.
    const QByteArray atLimit = paddedObject(1024 * 1024);
    QTest::newRow("body of exactly 1 MiB") << json(atLimit) << 200 << QString() << atLimit;
    QTest::newRow("body of 1 MiB and one byte")
        << json(paddedObject(1024 * 1024 + 1)) << 200 << QStringLiteral("Response too large") << QByteArray();
    QTest::newRow("2 MiB body") << json(paddedObject(2 * 1024 * 1024)) << 200
                                << QStringLiteral("Response too large") << QByteArray();
    // Refused for its size before the content type is looked at.
    QTest::newRow("2 MiB HTML body with 200") << json(QByteArray(2 * 1024 * 1024, 'x'), "text/html") << 200
                                              << QStringLiteral("Response too large") << QByteArray();
    QTest::newRow("2 MiB HTML body with 503")
        << TestReply::http(503, QByteArray("text/html"), QByteArray(2 * 1024 * 1024, 'x')) << 503
        << wrongStatus(503) << QByteArray();

    // Compressed answers: what counts against the limit is the body once inflated.
    const QByteArray gzipped = compressed(good, Compression::Gzip);
    QTest::newRow("gzip") << encoded(gzipped, "gzip") << 200 << QString() << good;
    QTest::newRow("gzip in capitals") << encoded(gzipped, "GZIP") << 200 << QString() << good;
    QTest::newRow("x-gzip") << encoded(gzipped, "x-gzip") << 200 << QString() << good;
    // A gzip file may consist of several members in a row. The first inflates to {"sta and the
    // second to the rest, so a reader that stops after the first would leave cut-off JSON.
    QTest::newRow("gzip in two members") << encoded(
        compressed(good.first(5), Compression::Gzip) + compressed(good.sliced(5), Compression::Gzip), "gzip")
                                         << 200 << QString() << good;
    // The bytes come without a total length, and a chunk may end in the middle of a compressed
    // block, so the inflater has to carry its state on.
    QTest::newRow("gzip, chunked") << chunked(compressed(largeArrayBody(), Compression::Gzip), "gzip") << 200
                                   << QString() << largeArrayBody();
    QTest::newRow("deflate as a zlib stream")
        << encoded(compressed(good, Compression::Zlib), "deflate") << 200 << QString() << good;
    // HTTP defines deflate as a zlib stream, but some servers send the bare data without its
    // header. Both forms have to give the same answer.
    QTest::newRow("deflate sent raw")
        << encoded(compressed(good, Compression::RawDeflate), "deflate") << 200 << QString() << good;
    QTest::newRow("identity") << encoded(good, "identity") << 200 << QString() << good;
    // identity changes nothing, so it does not count as a second encoding.
    QTest::newRow("gzip, then identity") << encoded(gzipped, "gzip, identity") << 200 << QString() << good;
    // No bytes at all is an empty body, not a broken gzip stream.
    QTest::newRow("gzip of an empty body with 204")
        << encoded("", "gzip", 204) << 204 << QString() << QByteArray();
    QTest::newRow("gzip of an HTML body")
        << encoded(compressed(html, Compression::Gzip), "gzip", 200, "text/html") << 200
        << kWrongType.arg(QLatin1String("text/html")) << QByteArray();
    // Tiny on the wire, exactly 1048576 bytes once inflated, and still accepted.
    QTest::newRow("gzip of exactly 1 MiB")
        << encoded(compressed(atLimit, Compression::Gzip), "gzip") << 200 << QString() << atLimit;
    QTest::newRow("gzip of 1 MiB and one byte")
        << encoded(compressed(paddedObject(1024 * 1024 + 1), Compression::Gzip), "gzip") << 200
        << QStringLiteral("Response too large") << QByteArray();
    // The compressed size is far below the limit, so a check of Content-Length would let this
    // through. The inflated bytes have to be counted.
    QTest::newRow("a gzip bomb: 10 MB of zeros in 10 KB")
        << encoded(compressedZeros(10'000'000, Compression::Gzip), "gzip") << 200
        << QStringLiteral("Response too large") << QByteArray();
    QTest::newRow("a gzip bomb of 100 MB, chunked")
        << chunked(gzipBomb(), "gzip") << 200 << QStringLiteral("Response too large") << QByteArray();
    QTest::newRow("a deflate bomb") << encoded(compressedZeros(10'000'000, Compression::Zlib), "deflate")
                                    << 200 << QStringLiteral("Response too large") << QByteArray();
    // The status decides even when the body would also be too large.
    QTest::newRow("a gzip bomb with 503")
        << encoded(compressedZeros(10'000'000, Compression::Gzip), "gzip", 503, "text/html") << 503
        << wrongStatus(503) << QByteArray();
}

void HTTPExchangeTest::judgesTheAnswer()
{
    QFETCH(TestReply, reply);
    QFETCH(int, statusCode);
    QFETCH(QString, error);
    QFETCH(QByteArray, answer);

    const auto record = exchange(reply);
    // Compared first because the error text says the most when a row fails.
    QCOMPARE(record->error, error);
    QCOMPARE(record->callbacks(), 1);
    QCOMPARE(record->successes, error.isEmpty() ? 1 : 0);
    QCOMPARE(record->response.statusCode, statusCode);
    QVERIFY(record->allOnMainThread);
    if (error.isEmpty()) {
        // Tells an answer without a value from one with an empty value.
        QCOMPARE(record->answer.has_value(), !answer.isEmpty());
        // Both sides are compared as parsed documents, so white space and the order of members
        // play no part.
        if (record->answer)
            QCOMPARE(*record->answer, QJsonDocument::fromJson(answer));
    }
}

void HTTPExchangeTest::failsWithTheTransportsError_data()
{
    // "trusted", "untrusting client", "stranger", "other host", "mute" or "refused"
    QTest::addColumn<QString>("server");
    QTest::addColumn<TestReply>("reply");
    // Rows that expect a timeout use one second. The others get 60 seconds, longer than the test
    // waits, so a timeout can't pass for the error they expect.
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("error");

    // A placeholder for the rows in which no request gets as far as being answered.
    const TestReply none;
    const QString timedOut = QStringLiteral("The request timed out.");
    QTest::newRow("connection refused") << "refused" << none << 60000 << QStringLiteral("Connection refused");
    QTest::newRow("certificate from an authority the client does not trust")
        << "stranger" << none << 60000
        << QStringLiteral("SSL handshake failed: The certificate is self-signed, and untrusted");
    QTest::newRow("certificate from the test authority, which this client was not given")
        << "untrusting client" << none << 60000
        << QStringLiteral(
               "SSL handshake failed: The issuer certificate of a locally looked up certificate could "
               "not be found");
    // The error is about the name and not the issuer, so the chain was accepted and the host check
    // alone failed.
    QTest::newRow("certificate for another host")
        << "other host" << none << 60000
        << QStringLiteral("SSL handshake failed: The host name did not match any of the valid hosts for this "
                          "certificate");
    // The time limit has to cover the handshake, not just the wait for an answer.
    QTest::newRow("accepts and never completes the TLS handshake") << "mute" << none << 1000 << timedOut;
    QTest::newRow("never answers the request")
        << "trusted" << TestReply {"", TestReply::Then::Hang} << 1000 << timedOut;
    // Receiving the head and 40 of 100 bytes does not free the exchange from its limit.
    QTest::newRow("stalls in the middle of the body")
        << "trusted" << partialReply(200, "application/json", 100, 40, TestReply::Then::Hang) << 1000
        << timedOut;
    // The promised length shows that 50 bytes are missing; a closed connection alone could be the
    // regular end of a body.
    QTest::newRow("half a body and then close")
        << "trusted" << partialReply(200, "application/json", 100, 50, TestReply::Then::Close) << 60000
        << QStringLiteral("Connection closed");
    QTest::newRow("half an HTML body and then close: the transfer error wins over the type")
        << "trusted" << partialReply(200, "text/html", 100, 50, TestReply::Then::Close) << 60000
        << QStringLiteral("Connection closed");
    // The status is known from the head, so the broken transfer after it does not change the
    // verdict.
    QTest::newRow("half a body with 503 and then close: the status wins")
        << "trusted" << partialReply(503, "text/html", 100, 50, TestReply::Then::Close) << 60000
        << wrongStatus(503);
    QTest::newRow("gzip body that does not decompress")
        << "trusted"
        << TestReply::http(
               200, QByteArray("application/json"), "this is not gzip", {{"Content-Encoding", "gzip"}})
        << 60000 << QStringLiteral("Could not decompress the answer: it is not valid gzip.");
    QTest::newRow("deflate body that does not decompress")
        << "trusted"
        << TestReply::http(
               200, QByteArray("application/json"), "this is not deflate", {{"Content-Encoding", "deflate"}})
        << 60000 << QStringLiteral("Could not decompress the answer: it is not valid deflate.");
    const QByteArray gzipped = compressed(R"({"status":"good"})", Compression::Gzip);
    // The HTTP transfer is complete here, since the cut is made before the reply is built. The
    // missing end can be noticed only by the inflater.
    QTest::newRow("gzip cut short") << "trusted" << encoded(gzipped.first(gzipped.size() / 2), "gzip")
                                    << 60000
                                    << QStringLiteral(
                                           "Could not decompress the answer: it is not valid gzip.");
    // Bytes after the end are accepted when they form another gzip member, as in the row with two
    // members. These do not, so the whole answer is refused.
    QTest::newRow("gzip with bytes after its end")
        << "trusted" << encoded(gzipped + "{}", "gzip") << 60000
        << QStringLiteral("Could not decompress the answer: it is not valid gzip.");
    // The letter x is 0x78, the usual first byte of a zlib header, so the input ends inside the
    // header.
    QTest::newRow("deflate of one byte")
        << "trusted" << encoded("x", "deflate") << 60000
        << QStringLiteral("Could not decompress the answer: it is not valid deflate.");
    // The cut is made in the finished HTTP message, after its head was written. The transfer is
    // short as well, and that error wins over the decompression's.
    QTest::newRow("half a gzip body and then close")
        << "trusted"
        << TestReply {encoded(gzipped, "gzip").bytes.chopped(gzipped.size() / 2), TestReply::Then::Close}
        << 60000 << QStringLiteral("Connection closed");
    QTest::newRow("an encoding that is not read")
        << "trusted" << encoded(R"({"status":"good"})", "br") << 60000
        << QStringLiteral("Could not decompress the answer: Skylamp does not read the br encoding.");
    // One compression is undone, not a chain of them. The message quotes the header's value in
    // full.
    QTest::newRow("two compressions in turn")
        << "trusted" << encoded(compressed(gzipped, Compression::Gzip), "gzip, gzip") << 60000
        << QStringLiteral("Could not decompress the answer: Skylamp does not read the gzip, gzip encoding.");
    QTest::newRow("closes without answering") << "trusted" << TestReply {"", TestReply::Then::Close} << 60000
                                              << QStringLiteral("Connection closed");
}

void HTTPExchangeTest::failsWithTheTransportsError()
{
    QFETCH(QString, server);
    QFETCH(TestReply, reply);
    QFETCH(int, timeoutMs);
    QFETCH(QString, error);

    // Declared out here so that the server lives until the exchange has ended.
    std::unique_ptr<HTTPSTestServer> other;
    QUrl base = m_server->url(QStringLiteral("/api/"));
    if (server == QLatin1String("refused")) {
        // Listening gives a real port that was free a moment ago. The server is destroyed at the
        // end of this block, so nothing accepts connections there when the request is made, and
        // the connection is refused.
        HTTPSTestServer closed(m_certificates->localhost());
        QVERIFY(closed.listen());
        base = closed.url(QStringLiteral("/api/"));
    } else if (server != QLatin1String("trusted") && server != QLatin1String("untrusting client")) {
        // The mute server takes the other host's certificate too, which does not matter because
        // its handshake is not completed.
        other = std::make_unique<HTTPSTestServer>(
            server == QLatin1String("stranger") ? m_certificates->stranger() : m_certificates->otherHost());
        other->setMute(server == QLatin1String("mute"));
        QVERIFY(other->listen());
        base = other->url(QStringLiteral("/api/"));
    }
    m_server->setHandler([reply](const TestRequest &) { return reply; });
    // Replaces the transport from init(), as the time limit and the trusted authorities are set on
    // construction. The untrusting client differs from the others only in the missing authority.
    m_transport = server == QLatin1String("untrusting client")
        ? std::make_unique<NetworkHTTPTransport>(std::chrono::milliseconds(timeoutMs))
        : trustingTransport(std::chrono::milliseconds(timeoutMs));

    // exchange() is not used because it addresses m_server, and here the base may be another
    // server or a closed port.
    const auto record = waitFor(startExchange(*m_transport, base, kStatusPath));
    QCOMPARE(record->error, error);
    QCOMPARE(record->failures, 1);
    QCOMPARE(record->successes, 0);
    QVERIFY(record->allOnMainThread);
    // Shows that the client did reach this server, so the error came from the connection and not
    // from a wrong address.
    if (other && server != QLatin1String("refused"))
        QVERIFY(other->connectionsAccepted() > 0);
}

void HTTPExchangeTest::stopsAnEndlessBodyAtTheLimit()
{
    // With neither a length nor chunks, the body lasts until the connection closes. The client
    // can't know its size beforehand and has to count as it reads.
    const auto record = exchange(
        TestReply {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n[", TestReply::Then::Endless});
    QCOMPARE(record->error, QStringLiteral("Response too large"));
    // Reporting the error is not enough: the client must also close the connection, or the server
    // would go on sending.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->endlessConnectionsClosedByClient(), 1, kDeadlineMs);
    // The server only writes while little is waiting, so what went out beyond the
    // limit is what the socket buffers held when the client stopped.
    QVERIFY2(m_server->fillerBytesWritten() < 32 * 1024 * 1024,
        qPrintable(QString::number(m_server->fillerBytesWritten())));
}

void HTTPExchangeTest::stopsAnEndlessCompressedBodyAtTheLimit()
{
    // A megabyte of zeros in each kilobyte, for as long as the client reads.
    const EndlessGzip endless = endlessGzipOfZeros();
    // Makes sure that the compressed material exists, since an empty filler would test nothing.
    QVERIFY(!endless.repeated.isEmpty());
    TestReply reply {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n\r\n"
            + endless.opening,
        TestReply::Then::Endless};
    // The filler continues the stream begun by the opening, so the data stays valid gzip for as
    // long as it flows.
    reply.filler = endless.repeated;
    // Within the deadline, so long before the exchange's limit of a minute.
    const auto record = exchange(reply);
    QCOMPARE(record->error, QStringLiteral("Response too large"));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->endlessConnectionsClosedByClient(), 1, kDeadlineMs);
    // What went out is what the socket buffers held when the client stopped: about 1 MiB of
    // it was inflated, a thousandth of that read.
    QVERIFY2(m_server->fillerBytesWritten() < 32 * 1024 * 1024,
        qPrintable(QString::number(m_server->fillerBytesWritten())));
}

void HTTPExchangeTest::asksForTheEncodingsItDecodes()
{
    // Through a redirect too: the request that follows it asks the same.
    const QByteArray good = R"({"status":"good"})";
    // Answers are set per path here, unlike in exchange(), which gives one reply to every request.
    m_server->answer("/api/v2/status.json", TestReply::redirect(302, "/api/v2/moved.json"));
    m_server->answer("/api/v2/moved.json", encoded(compressed(good, Compression::Gzip), "gzip"));
    const auto record
        = waitFor(startExchange(*m_transport, m_server->url(QStringLiteral("/api/")), kStatusPath));
    QCOMPARE(record->error, QString());
    QVERIFY(record->answer);
    QCOMPARE(*record->answer, QJsonDocument::fromJson(good));
    // Qt 6.4 sometimes sends the first GET of a redirect twice (followsRedirects).
    QVERIFY(m_server->requests().size() >= 2);
    QCOMPARE(m_server->requests().constLast().target, QByteArray("/api/v2/moved.json"));
    // Comparing with a list of one value also rules out a second Accept-Encoding field, for
    // instance one added by Qt.
    for (const TestRequest &request : m_server->requests())
        QCOMPARE(request.values("Accept-Encoding"), QList<QByteArray> {"gzip, deflate"});
}

void HTTPExchangeTest::decodesOverHTTP2_data()
{
    QTest::addColumn<QByteArray>("contentEncoding");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("repeated"); // sent again and again after the body when not empty
    QTest::addColumn<QString>("error"); // empty for a success

    const QByteArray good = R"({"status":"good"})";
    const QByteArray gzipped = compressed(good, Compression::Gzip);
    // The opening is sent once and the repeated part after it without end, together one gzip
    // stream.
    const EndlessGzip endless = endlessGzipOfZeros();
    QTest::newRow("identity") << QByteArray() << good << QByteArray() << QString();
    QTest::newRow("gzip") << QByteArray("gzip") << gzipped << QByteArray() << QString();
    // The stream ends properly in HTTP/2 terms, so the fault is the inflater's to find.
    QTest::newRow("gzip cut short") << QByteArray("gzip") << gzipped.first(gzipped.size() / 2) << QByteArray()
                                    << QStringLiteral(
                                           "Could not decompress the answer: it is not valid gzip.");
    QTest::newRow("a gzip bomb of 100 MB")
        << QByteArray("gzip") << gzipBomb() << QByteArray() << QStringLiteral("Response too large");
    QTest::newRow("gzip without end")
        << QByteArray("gzip") << endless.opening << endless.repeated << QStringLiteral("Response too large");
}

void HTTPExchangeTest::decodesOverHTTP2()
{
    QFETCH(QByteArray, contentEncoding);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, repeated);
    QFETCH(QString, error);

    // It speaks nothing but HTTP/2: an exchange that ends in an answer went over it.
    HTTP2Server server(*m_certificates, contentEncoding, body, repeated);
    // Fails here when Python, the script or its modules are missing, before an exchange could fail
    // for a less obvious reason.
    QVERIFY(server.listening());
    const auto record
        = waitFor(startExchange(*m_transport, server.url(QStringLiteral("/api/")), kStatusPath));
    QCOMPARE(record->error, error);
    if (error.isEmpty()) {
        QVERIFY(record->answer);
        QCOMPARE(*record->answer, QJsonDocument::fromJson(R"({"status":"good"})"));
    }
    const QList<QByteArray> lines = server.lines();
    QVERIFY2(!lines.isEmpty(), "no request reached the server");
    // The first line after the port describes the request as JSON. If it is anything else,
    // object() is empty and the comparisons below fail.
    const QJsonObject request = QJsonDocument::fromJson(lines.first()).object();
    QCOMPARE(request.value(QLatin1String("path")).toString(), QStringLiteral("/api/v2/status.json"));
    QCOMPARE(request.value(QLatin1String("accept-encoding")).toString(), QStringLiteral("gzip, deflate"));
    // A body without end is stopped: the client resets its stream or closes the connection.
    if (!repeated.isEmpty()) {
        // Either way of stopping is accepted, because a client may end one stream and keep the
        // connection. lines() reads anew on every attempt, so a line printed late is still found.
        QTRY_VERIFY_WITH_TIMEOUT(
            server.lines().contains(R"({"reset": true})") || server.lines().contains(R"({"closed": true})"),
            kDeadlineMs);
    }
}

void HTTPExchangeTest::followsRedirects_data()
{
    QTest::addColumn<QByteArray>("location"); // "<plain>" stands for the plain HTTP server's URL
    QTest::addColumn<QString>("error");
    QTest::addColumn<QList<QByteArray>>("targets");

    QTest::newRow("redirect to another path") << QByteArray(
        "/api/v2/moved.json") << QString() << QList<QByteArray> {"/api/v2/status.json", "/api/v2/moved.json"};
    // Resolved against the URL that answered, so moved.json replaces status.json within /api/v2/.
    QTest::newRow("relative redirect") << QByteArray("moved.json") << QString()
                                       << QList<QByteArray> {"/api/v2/status.json", "/api/v2/moved.json"};
    // The 302 then stands as the final answer and is judged by its status. No second request may
    // go out.
    QTest::newRow("redirect from https to http is not followed")
        << QByteArray("<plain>") << wrongStatus(302) << QList<QByteArray> {"/api/v2/status.json"};
}

void HTTPExchangeTest::followsRedirects()
{
    QFETCH(QByteArray, location);
    QFETCH(QString, error);
    QFETCH(QList<QByteArray>, targets);

    // Without an identity the server speaks plain HTTP. It has a good answer ready under the same
    // path, so following the redirect would show as a success.
    HTTPSTestServer plain(std::nullopt);
    QVERIFY(plain.listen());
    plain.answer("/api/v2/moved.json", json(R"({"status":"good"})"));
    // The server's port is known only once it listens, which is after the table was filled, hence
    // the placeholder in the row.
    if (location == "<plain>")
        location = plain.url(QStringLiteral("/api/v2/moved.json")).toEncoded();

    m_server->answer("/api/v2/status.json", TestReply::redirect(302, location));
    m_server->answer("/api/v2/moved.json", json(R"({"status":"good"})"));
    const auto record
        = waitFor(startExchange(*m_transport, m_server->url(QStringLiteral("/api/")), kStatusPath));

    QCOMPARE(record->error, error);
    if (error.isEmpty())
        QCOMPARE(*record->answer, QJsonDocument::fromJson(R"({"status":"good"})"));
    // Qt 6.4, with its manager off the main thread, sometimes sends the first GET
    // twice when it follows a redirect; the order of first and last request holds.
    QList<QByteArray> seen;
    // Drops a target that equals the one before it: status, status, moved becomes status, moved. A
    // return to an earlier target would still show.
    for (const TestRequest &request : m_server->requests()) {
        if (seen.isEmpty() || seen.last() != request.target)
            seen.append(request.target);
    }
    QCOMPARE(seen, targets);
    // Nothing may reach the plain server, whatever the client reports.
    QCOMPARE(plain.requests().size(), 0);
}

void HTTPExchangeTest::resolvesTheRequestURL_data()
{
    QTest::addColumn<QString>("basePath");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("target");

    QTest::newRow("base with its final slash") << "/api/"
                                               << "v2/status.json" << QByteArray("/api/v2/status.json");
    // Standard resolution would replace the last segment, api, and give /v2/status.json. The base
    // is therefore treated as if it ended in a slash.
    QTest::newRow("base without its final slash") << "/api"
                                                  << "v2/status.json" << QByteArray("/api/v2/status.json");
    // The request target needs a leading slash even when the base has no path.
    QTest::newRow("base with an empty path") << ""
                                             << "last-message.json" << QByteArray("/last-message.json");
    QTest::newRow("legacy path") << "/api/"
                                 << "last-message.json" << QByteArray("/api/last-message.json");
    // A leading slash follows the usual URL rules and drops the base path.
    QTest::newRow("absolute path replaces the base path") << "/api/"
                                                          << "/other.json" << QByteArray("/other.json");
    // The two dots step out of /api/ before the request is sent, so the server sees a path without
    // them.
    QTest::newRow("dot segments") << "/api/"
                                  << "../v2/status.json" << QByteArray("/v2/status.json");
    // Uses the constants of the build, so a change to either that leads away from /api/ is noticed
    // here.
    QTest::newRow("the build's own base and path")
        << QUrl(QString::fromLatin1(kGithubAPIURLString)).path() << QString::fromLatin1(kGithubMainAPIString)
        << QByteArray("/api/") + kGithubMainAPIString;
}

void HTTPExchangeTest::resolvesTheRequestURL()
{
    QFETCH(QString, basePath);
    QFETCH(QString, path);
    QFETCH(QByteArray, target);

    const auto record = exchange(json("{}"), basePath, path);
    QCOMPARE(record->error, QString());
    // One request exactly. No redirect is involved, so the repeated first GET described in
    // followsRedirects does not come into it.
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_server->requests().first().method, QByteArray("GET"));
    QCOMPARE(m_server->requests().first().target, target);
}

void HTTPExchangeTest::sendsBothHeaderFields_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QByteArray>("acceptLanguage");

    QTest::newRow("C locale") << QLocale::c() << QByteArray("en, en-us;q=0.8");
    // The languages of the locale come from the most specific to the least, and en-us with a lower
    // weight follows as the fallback.
    QTest::newRow("French in France")
        << QLocale(QLocale::French, QLocale::France) << QByteArray("fr-Latn-FR, fr-FR, fr, en-us;q=0.8");
    QTest::newRow("English in the United States") << QLocale(QLocale::English, QLocale::UnitedStates)
                                                  << QByteArray("en-Latn-US, en-US, en, en-us;q=0.8");
}

void HTTPExchangeTest::sendsBothHeaderFields()
{
    QFETCH(QLocale, locale);
    QFETCH(QByteArray, acceptLanguage);

    // Each row makes a new client on the same transport: the values follow the locale of the moment.
    QLocale::setDefault(locale);
    const auto record = exchange(json("{}"));
    QCOMPARE(record->error, QString());
    QCOMPARE(m_server->requests().size(), 1);
    const TestRequest &request = m_server->requests().first();

    QCOMPARE(request.values("Accept-Language"), QList<QByteArray> {acceptLanguage});
    // The version is a string literal, joined to its neighbours by the compiler. The name in front
    // is that of this test program.
    const QByteArray userAgent
        = "tst_http_exchange/" SKYLAMP_VERSION " (Linux; " + QSysInfo::prettyProductName().toUtf8() + ")";
    QCOMPARE(request.values("User-Agent"), QList<QByteArray> {userAgent});

    // Anything else is Accept-Encoding (asksForTheEncodingsItDecodes), or comes from Qt itself.
    const QSet<QByteArray> allowed
        = {"host", "connection", "accept-encoding", "accept-language", "user-agent"};
    // Names of header fields don't depend on case, so they are lowered before the lookup.
    for (const auto &[name, value] : request.headers)
        QVERIFY2(allowed.contains(name.toLower()), name.constData());
}

void HTTPExchangeTest::readsLegacyMembers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::optional<QString>>("status");
    QTest::addColumn<std::optional<QString>>("message");
    QTest::addColumn<std::optional<QString>>("createdOn");
    QTest::addColumn<bool>("normal");

    // An absent member is an empty optional, which is not the same as an empty text.
    const std::optional<QString> absent;
    QTest::newRow("status good") << QByteArray(
        R"({"status":"good","body":"Battlestation fully operational","created_on":"2012-12-07T18:11:55Z"})")
                                 << text("good") << text("Battlestation fully operational")
                                 << text("2012-12-07T18:11:55Z") << true;
    // The comparison with good is exact. Another case or a trailing space keeps the text as
    // received, but the status is not normal.
    QTest::newRow("status Good differs only by case")
        << QByteArray(R"({"status":"Good"})") << text("Good") << absent << absent << false;
    QTest::newRow("status with a trailing space")
        << QByteArray(R"({"status":"good "})") << text("good ") << absent << absent << false;
    QTest::newRow("missing members") << QByteArray(R"({"other":"good"})") << absent << absent << absent
                                     << false;
    // null reads like a missing member and not as an empty text, while the other members are still
    // read.
    QTest::newRow("a null member") << QByteArray(R"({"status":null,"body":"x"})") << absent << text("x")
                                   << absent << false;
    // A number becomes text with all of its digits: 1354903915 and not a rounded form with an
    // exponent.
    QTest::newRow("a numeric member") << QByteArray(R"({"status":"minor","created_on":1354903915})")
                                      << text("minor") << absent << text("1354903915") << false;
    // An array is valid JSON but has no members, so everything is absent and the status is not
    // normal.
    QTest::newRow("an empty array") << QByteArray("[]") << absent << absent << absent << false;
}

void HTTPExchangeTest::readsLegacyMembers()
{
    QFETCH(QByteArray, body);
    QFETCH(std::optional<QString>, status);
    QFETCH(std::optional<QString>, message);
    QFETCH(std::optional<QString>, createdOn);
    QFETCH(bool, normal);

    const auto record = exchange(json(body, "application/json; charset=utf-8"));
    QCOMPARE(record->error, QString());
    const SLStatusMessage read = SLStatusMessage::fromLegacyAnswer(record->answer);
    QCOMPARE(read.status, status);
    QCOMPARE(read.body, message);
    QCOMPARE(read.createdOn, createdOn);
    QCOMPARE(read.isNormal(), normal);
}

void HTTPExchangeTest::readsRecordedStatusPageAnswers_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<std::optional<QString>>("status");
    QTest::addColumn<std::optional<QString>>("message");
    QTest::addColumn<std::optional<QString>>("createdOn");
    QTest::addColumn<bool>("normal");

    // The file none.json reads as good, the status that counts as normal. The four other levels
    // come through under their own names.
    QTest::newRow("none") << "none.json" << text("good") << text("All Systems Operational")
                          << text("2024-05-14T09:26:31.425Z") << true;
    QTest::newRow("minor") << "minor.json" << text("minor") << text("Partially Degraded Service")
                           << text("2024-05-16T14:02:07.118Z") << false;
    QTest::newRow("major") << "major.json" << text("major") << text("Partial System Outage")
                           << text("2024-05-20T18:45:55.902Z") << false;
    QTest::newRow("critical") << "critical.json" << text("critical") << text("Major Service Outage")
                              << text("2024-06-03T02:11:40.000Z") << false;
    QTest::newRow("maintenance") << "maintenance.json" << text("maintenance")
                                 << text("Service Under Maintenance") << text("2024-06-08T23:00:12.574Z")
                                 << false;
    // Valid JSON without the expected members must not pass for good news: nothing is read and the
    // status is not normal.
    QTest::newRow("missing fields") << "missing-fields.json" << std::optional<QString>()
                                    << std::optional<QString>() << std::optional<QString>() << false;
}

void HTTPExchangeTest::readsRecordedStatusPageAnswers()
{
    QFETCH(QString, file);
    QFETCH(std::optional<QString>, status);
    QFETCH(std::optional<QString>, message);
    QFETCH(std::optional<QString>, createdOn);
    QFETCH(bool, normal);

    const QByteArray body = recordedAnswer(file);
    // Stops here if the recording could not be read. An empty body would otherwise count as a
    // success without a value and blur the cause.
    QVERIFY(!body.isEmpty());
    const auto record = exchange(json(body, "application/json; charset=utf-8"));
    QCOMPARE(record->error, QString());
    const SLStatusMessage read = SLStatusMessage::fromStatusPageAnswer(record->answer);
    QCOMPARE(read.status, status);
    QCOMPARE(read.body, message);
    QCOMPARE(read.createdOn, createdOn);
    QCOMPARE(read.isNormal(), normal);
}

void HTTPExchangeTest::deliversOneCallbackPerExchangeOnTheMainThread()
{
    m_server->answer("/api/good.json", json(R"({"status":"good"})"));
    m_server->answer("/api/broken.json", json("{"));
    m_server->answer("/api/silent.json", TestReply {"", TestReply::Then::Hang});
    // With the usual limit of a minute the two silent requests would outlast the test's deadline,
    // so they get one second.
    m_transport = trustingTransport(1s);

    QList<std::shared_ptr<ExchangeRecord>> records;
    // missing.json has no answer set and must fail too. The paths repeat so that exchanges of the
    // same kind overlap.
    const QStringList paths = {QStringLiteral("good.json"), QStringLiteral("missing.json"),
        QStringLiteral("broken.json"), QStringLiteral("silent.json"), QStringLiteral("good.json"),
        QStringLiteral("broken.json"), QStringLiteral("silent.json"), QStringLiteral("good.json")};
    // All eight are started before the first is waited for, so their callbacks arrive mixed.
    for (const QString &path : paths)
        records.append(startExchange(*m_transport, m_server->url(QStringLiteral("/api/")), path));

    for (const auto &record : records)
        waitFor(record);
    // One more exchange through the same threads flushes out any late second callback.
    waitFor(startExchange(*m_transport, m_server->url(QStringLiteral("/api/")), QStringLiteral("good.json")));
    QTest::qWait(100);

    for (qsizetype i = 0; i < records.size(); ++i) {
        QCOMPARE(records[i]->callbacks(), 1);
        QVERIFY(records[i]->allOnMainThread);
        // Records and paths share their index. Three of the eight paths are good.json and must
        // succeed; the five others must fail.
        QCOMPARE(records[i]->successes, paths[i] == QLatin1String("good.json") ? 1 : 0);
    }
}

void HTTPExchangeTest::judgesEveryAnswerOnOneSerialWorker()
{
    // Only this test's transport runs a parsing thread.
    m_transport.reset();
    // A thread that has been waited for may still be listed for a moment.
    QTRY_VERIFY(threadsNamed(kParsingThread).isEmpty());
    auto transport = trustingTransport();
    // A thread takes its name once it runs.
    QTRY_COMPARE(threadsNamed(kParsingThread).size(), 1);
    // Keeps the thread's id and CPU time before any work, as the base for the difference taken
    // below.
    const QList<ThreadTime> parsing = threadsNamed(kParsingThread);

    const QByteArray body = largeArrayBody();
    // Measured on the main thread, so the trial parses add nothing to the time of the parsing
    // thread.
    const qint64 parseNs = parseTimeNs(body);
    m_server->answer("/api/large.json", json(body));
    constexpr int kExchanges = 4;
    QList<std::shared_ptr<ExchangeRecord>> records;
    // Started together, so that a transport with several workers would have had reason to use
    // them.
    for (int i = 0; i < kExchanges; ++i)
        records.append(
            startExchange(*transport, m_server->url(QStringLiteral("/api/")), QStringLiteral("large.json")));

    for (const auto &record : records) {
        waitFor(record);
        QCOMPARE(record->error, QString());
        QVERIFY(record->allOnMainThread);
    }
    // The answers arrived together, and all of them were parsed on the one parsing
    // thread, which is still the only one: a pool, or the main thread, would have
    // left that thread idle.
    const QList<ThreadTime> after = threadsNamed(kParsingThread);
    QCOMPARE(after.size(), 1);
    // The same id shows that the thread was kept and not replaced by another of the same name.
    QCOMPARE(after.constFirst().id, parsing.constFirst().id);
    const qint64 spentNs = after.constFirst().cpuNs - parsing.constFirst().cpuNs;
    // Asks for half of what four parses cost, to allow for uneven timing. If one parse takes 10
    // ms, the thread must have spent 20; had it done one of the four, it would show about 10.
    QVERIFY2(spentNs >= kExchanges * parseNs / 2,
        qPrintable(QStringLiteral("%1 ms on the parsing thread for %2 answers of %3 ms each")
                       .arg(double(spentNs) / 1e6)
                       .arg(kExchanges)
                       .arg(double(parseNs) / 1e6)));
}

void HTTPExchangeTest::mainThreadTurnsWhileALargeBodyIsParsed()
{
    const QByteArray body = largeArrayBody();
    // Taken before the main thread's own clock is read, so that these parses do not count against
    // it.
    const qint64 parseNs = parseTimeNs(body);
    m_transport.reset();
    // Waits until the old thread is gone from the list, so the next lookup by name can't find it.
    QTRY_VERIFY(threadsNamed(kParsingThread).isEmpty());
    auto transport = trustingTransport();
    QTRY_COMPARE(threadsNamed(kParsingThread).size(), 1);
    const ThreadTime parsingBefore = threadsNamed(kParsingThread).value(0);

    // Serving TLS on the main thread would be counted in that thread's CPU time and hide what is
    // being measured.
    ServerOnItsOwnThread served(m_certificates->localhost());
    QVERIFY(served.listening());
    // The answer is set on the server's thread, where requests are handled. The call blocks, so
    // the references stay valid.
    served.run([&served, &body] { served.server().answer("/api/large.json", json(body)); });
    const qint64 mainBefore = currentThreadCpuNs();
    const auto record = waitFor(startExchange(
        *transport, served.server().url(QStringLiteral("/api/")), QStringLiteral("large.json")));
    // Read straight after the wait, before the checks below add work of their own.
    const qint64 mainSpentNs = currentThreadCpuNs() - mainBefore;
    // CPU time is used and not elapsed time, so other programs on the machine disturb the result
    // less.
    const qint64 parsingSpentNs = threadsNamed(kParsingThread).value(0).cpuNs - parsingBefore.cpuNs;

    QCOMPARE(record->error, QString());
    QVERIFY(record->allOnMainThread);
    QVERIFY(record->answer && record->answer->isArray());
    // The whole array has to arrive. A body that was refused or cut off would make the times below
    // meaningless.
    QCOMPARE(record->answer->array().size(), largeArrayCount());
    // The parse took its time on the parsing thread; the main thread spent less
    // than half a parse in all.
    QVERIFY2(parsingSpentNs >= parseNs / 2,
        qPrintable(QStringLiteral("parsing thread %1 ms, one parse %2 ms")
                       .arg(double(parsingSpentNs) / 1e6)
                       .arg(double(parseNs) / 1e6)));
    // The bound is not zero because the main thread still starts the exchange, turns its event
    // loop and receives the callback.
    QVERIFY2(mainSpentNs < parseNs / 2,
        qPrintable(QStringLiteral("main thread %1 ms, one parse %2 ms")
                       .arg(double(mainSpentNs) / 1e6)
                       .arg(double(parseNs) / 1e6)));
}

void HTTPExchangeTest::exchangesInFlightEndQuietlyWithTheirTransport()
{
    m_server->answer("/api/silent.json", TestReply {"", TestReply::Then::Hang});
    auto transport = trustingTransport();
    const auto record
        = startExchange(*transport, m_server->url(QStringLiteral("/api/")), QStringLiteral("silent.json"));
    // Waits until the server has the request, so the exchange is really under way and not just
    // queued when its transport goes.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, kDeadlineMs);
    transport.reset();
    // Turns the event loop for a while, so that a callback queued before or during the destruction
    // would be delivered and counted.
    QTest::qWait(100);
    // Neither a success nor a failure: whoever drops the transport hears nothing more from its
    // exchanges.
    QCOMPARE(record->callbacks(), 0);
}

void HTTPExchangeTest::exchangesInTurnShareAConnection()
{
    m_server->answer("/api/good.json", json(R"({"status":"good"})"));
    const QUrl base = m_server->url(QStringLiteral("/api/"));
    // Starts an exchange without waiting for it, which leaves it to the caller whether exchanges
    // run in turn or at once.
    const auto good = [&] { return startExchange(*m_transport, base, QStringLiteral("good.json")); };

    // One exchange after another: the connection stays open for the next. The first one's
    // is not kept: it had no TLS session to offer, and the second one's offers the first's.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(waitFor(good())->successes, 1);
    // One connection for the first exchange and one for the second, which the third and fourth use
    // again.
    QCOMPARE(m_server->connectionsAccepted(), 2);

    // Two at once take a connection each; the next exchange reuses one of them.
    const auto first = good();
    const auto second = good();
    QCOMPARE(waitFor(first)->successes, 1);
    QCOMPARE(waitFor(second)->successes, 1);
    QCOMPARE(m_server->connectionsAccepted(), 3);
    QCOMPARE(waitFor(good())->successes, 1);
    // Still three: a connection left idle by the pair was used.
    QCOMPARE(m_server->connectionsAccepted(), 3);
}

// Makes a QCoreApplication on the main thread, whose event loop delivers the callbacks, without
// needing a display.
QTEST_GUILESS_MAIN(HTTPExchangeTest)
#include "tst_http_exchange.moc"
