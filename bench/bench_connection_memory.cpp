// SPDX-License-Identifier: MIT
// Memory of the real binary over many checks: Skylamp under its own session (Xvfb, a
// StatusNotifierItem host, a notification daemon) against a local HTTPS status server in a
// private network namespace, driven by Refresh through its exported menu so that no timer
// floor slows it. The answers alternate between good and failing, so the icon changes with
// every check. Prints VmRSS and VmHWM after --baseline checks (default 500) and after
// --checks checks (default 5000), once with a server that closes the connection after every
// answer and once with one that keeps it alive.
#include "RealBinaryBench.h"
#include "SLConstants.h"
#include "support/HTTPSTestServer.h"
#include "support/NetworkNamespace.h"
#include "support/PrivateSessionBus.h"
#include "support/StatusAnswers.h"
#include "support/StatusNotifierClient.h"
#include "support/TestCertificates.h"
#include "support/TraySession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

using realbinary::argument;
using realbinary::Resident;
using realbinary::residentOf;
using realbinary::waitFor;

const QString kStatusHost = realbinary::statusHost();
const QByteArray kStatusTarget = realbinary::statusTarget();
// Where the status line sits in the exported menu.
constexpr int kStatusLine = 4;

// The k-th request (from 1) is answered good when k is odd and with a 503 when even.
bool answeredGood(int request)
{
    return request % 2 == 1;
}

class Bench {
public:
    bool setUp();
    // Runs one Skylamp against the server; false when it could not be driven to the end.
    bool run(bool closeEachConnection, int baseline, int checks);

private:
    bool startSkylamp();
    void stopSkylamp();
    std::optional<QString> statusLine();
    bool clickRefresh();

    std::unique_ptr<TestCertificates> m_certificates;
    std::unique_ptr<QTemporaryDir> m_trusted;
    std::unique_ptr<HTTPSTestServer> m_server;
    bool m_close = true;
    int m_requests = 0;
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<TraySession> m_session;
    std::unique_ptr<QProcess> m_skylamp;
    std::unique_ptr<StatusNotifierClient> m_item;
    int m_refreshId = -1;
};

bool Bench::setUp()
{
    if (!NetworkNamespace::makeXSocketDirectoryPrivate())
        return false;
    m_certificates = std::make_unique<TestCertificates>(QStringList(), QStringList {kStatusHost});
    m_trusted = std::make_unique<QTemporaryDir>();
    if (!realbinary::pointStatusHostAtLoopback("connection memory", *m_certificates, *m_trusted))
        return false;

    const QByteArray goodBody = statusAnswer(QString::fromLatin1(kGithubNormalStatus),
        QStringLiteral("All Systems Operational"), QStringLiteral("2026-03-01T12:34:56.000Z"))
                                    .toJson();
    // [close][good]
    TestReply replies[2][2];
    for (const bool close : {false, true}) {
        const QList<std::pair<QByteArray, QByteArray>> fields = close
            ? QList<std::pair<QByteArray, QByteArray>> {{"Connection", "close"}}
            : QList<std::pair<QByteArray, QByteArray>> {};
        replies[close][true] = TestReply::http(200, QByteArray("application/json"), goodBody, fields);
        replies[close][false] = TestReply::http(503, QByteArray("text/html"), "<p>Unavailable</p>", fields);
        for (TestReply &reply : replies[close])
            reply.then = close ? TestReply::Then::Close : TestReply::Then::KeepOpen;
    }
    m_server = std::make_unique<HTTPSTestServer>(m_certificates->localhost());
    m_server->setHandler([this, replies](const TestRequest &request) {
        if (request.target != kStatusTarget)
            return TestReply::http(404, QByteArray("text/plain"), "not here");
        return replies[m_close][answeredGood(++m_requests)];
    });
    if (!m_server->listen(QHostAddress::LocalHost, 443))
        return false;

    m_bus = std::make_unique<PrivateSessionBus>();
    m_session = std::make_unique<TraySession>();
    if (!m_bus->isRunning() || !m_bus->startNotificationDaemon() || !m_session->startDisplay()
        || !m_session->useBus(m_bus->address()) || !m_session->startWatcher()) {
        std::printf("connection memory: the session did not start: %s\n", qPrintable(m_session->error()));
        return false;
    }
    return true;
}

bool Bench::startSkylamp()
{
    m_skylamp = std::make_unique<QProcess>();
    if (!realbinary::startSkylamp(*m_skylamp, *m_session))
        return false;
    m_item = std::make_unique<StatusNotifierClient>(m_session->bus(), m_session->registeredItems().first());
    // The launch's own check comes first.
    if (!waitFor([this] { return statusLine() == QLatin1String("good"); }, 30000))
        return false;
    const auto layout = m_item->layout();
    for (const DBusMenuEntry &entry : layout ? layout->children : QList<DBusMenuEntry>()) {
        if (StatusNotifierClient::shownLabel(entry.label()) == QLatin1String("Refresh"))
            m_refreshId = entry.id;
    }
    return m_refreshId >= 0;
}

void Bench::stopSkylamp()
{
    if (m_skylamp && m_skylamp->state() != QProcess::NotRunning) {
        m_skylamp->terminate();
        if (!m_skylamp->waitForFinished(20000))
            m_skylamp->kill();
        m_skylamp->waitForFinished(10000);
    }
    m_item.reset();
    m_skylamp.reset();
    if (!waitFor([this] { return m_session->registeredItems().isEmpty(); }, 10000))
        std::printf("connection memory: the item stayed with the host after Skylamp ended\n");
}

std::optional<QString> Bench::statusLine()
{
    const auto layout = m_item->layout();
    if (!layout || layout->children.size() <= kStatusLine)
        return std::nullopt;
    return StatusNotifierClient::shownLabel(layout->children.at(kStatusLine).label());
}

bool Bench::clickRefresh()
{
    return m_item->event(m_refreshId, QStringLiteral("clicked"));
}

bool Bench::run(bool closeEachConnection, int baseline, int checks)
{
    m_close = closeEachConnection;
    m_requests = 0;
    const int connectionsBefore = m_server->connectionsAccepted();
    if (!startSkylamp()) {
        std::printf("connection memory: Skylamp did not come up\n");
        stopSkylamp();
        return false;
    }
    const qint64 pid = m_skylamp->processId();
    QElapsedTimer clock;
    clock.start();
    Resident atBaseline;
    for (int check = 2; check <= checks; ++check) {
        const int requestsBefore = m_requests;
        // The menu shows the answer to the last request the server answered: Qt sends a
        // request again when the server closed the connection under it.
        const auto shown = [this] {
            return statusLine()
                == (answeredGood(m_requests) ? QLatin1String("good")
                                             : QLatin1String("Error checking status"));
        };
        if (!clickRefresh() || !waitFor([&] { return m_requests > requestsBefore; }, 30000)
            || !waitFor(shown, 30000, 5)) {
            std::printf("connection memory: check %d did not show its answer (%s)\n", check,
                qPrintable(m_item->error()));
            stopSkylamp();
            return false;
        }
        if (check == baseline)
            atBaseline = residentOf(pid);
    }
    waitFor([] { return false; }, 500);
    const Resident atEnd = residentOf(pid);
    const double seconds = double(clock.elapsed()) / 1000;
    stopSkylamp();

    const qint64 growth = atEnd.rssKiB - atBaseline.rssKiB;
    std::printf("connection memory, %s (%d checks, %d requests, %d connections, %.1f s):\n",
        closeEachConnection ? "the server closes the connection after every answer"
                            : "the server keeps the connection alive",
        checks, m_requests, m_server->connectionsAccepted() - connectionsBefore, seconds);
    std::printf("  VmRSS after %d checks: %lld KiB, after %d: %lld KiB (%+lld KiB; goal: under 1024, %s)\n",
        baseline, atBaseline.rssKiB, checks, atEnd.rssKiB, growth, growth < 1024 ? "met" : "NOT met");
    std::printf("  VmHWM after %d checks: %lld KiB, after %d: %lld KiB (%+lld KiB)\n", baseline,
        atBaseline.hwmKiB, checks, atEnd.hwmKiB, atEnd.hwmKiB - atBaseline.hwmKiB);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const std::optional<QString> refused = realbinary::enterOwnNamespace();
    QApplication application(argc, argv);
    if (refused) {
        std::printf("connection memory: skipped: %s\n", qPrintable(*refused));
        return 0;
    }
    const QStringList arguments = QCoreApplication::arguments();
    const int checks = argument(arguments, QStringLiteral("--checks"), QStringLiteral("5000")).toInt();
    const int baseline = argument(arguments, QStringLiteral("--baseline"), QStringLiteral("500")).toInt();
    const QString connection = argument(arguments, QStringLiteral("--connection"), QStringLiteral("both"));
    if (baseline < 2 || checks <= baseline) {
        std::printf("connection memory: --checks must exceed --baseline, which must be at least 2\n");
        return 1;
    }

    Bench bench;
    if (!bench.setUp())
        return 1;
    bool ran = true;
    if (connection != QLatin1String("keep-alive"))
        ran = bench.run(true, baseline, checks) && ran;
    if (connection != QLatin1String("close"))
        ran = bench.run(false, baseline, checks) && ran;
    return ran ? 0 : 1;
}
