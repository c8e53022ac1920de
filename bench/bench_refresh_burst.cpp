// SPDX-License-Identifier: MIT
// A burst of Refresh clicks on the real binary: Skylamp under its own session (Xvfb, a
// StatusNotifierItem host, a notification daemon) against a local HTTPS status server in a
// private network namespace. One EventGroup call of --clicks clicks (default 2000), as a
// host that queues clicks sends them, goes over the exported menu. Prints the requests and
// connections the server saw for the burst, how long the call and the checks took, and
// Skylamp's VmRSS and VmHWM before the burst and once it has settled; --rounds bursts
// (default 3) in a row show whether memory comes back.
#include "RealBinaryBench.h"
#include "SLConstants.h"
#include "platform/linux/tray/sni/DBusTrayTypes.h"
#include "support/HTTPSTestServer.h"
#include "support/NetworkNamespace.h"
#include "support/PrivateSessionBus.h"
#include "support/StatusAnswers.h"
#include "support/StatusNotifierClient.h"
#include "support/TestCertificates.h"
#include "support/ToolRun.h"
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
// Where the message line sits in the exported menu.
constexpr int kMessageLine = 5;
// No request for this long after the last answer showed: the burst has ended.
constexpr int kQuietMs = 3000;

// The message each answer carries: the menu then says which request it answered.
QString answerMessage(int request)
{
    return QStringLiteral("Answer %1").arg(request);
}

class Bench {
public:
    ~Bench();
    bool setUp();
    bool startSkylamp();
    // One burst of clicks; false when Skylamp could not be driven through it.
    bool burst(int round, int clicks);

private:
    std::optional<QString> messageLine();
    int requests() const { return int(m_server->requests().size()); }

    std::unique_ptr<TestCertificates> m_certificates;
    std::unique_ptr<QTemporaryDir> m_trusted;
    std::unique_ptr<HTTPSTestServer> m_server;
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<TraySession> m_session;
    std::unique_ptr<QProcess> m_skylamp;
    std::unique_ptr<StatusNotifierClient> m_item;
    int m_refreshId = -1;
};

Bench::~Bench()
{
    if (m_skylamp && m_skylamp->state() != QProcess::NotRunning) {
        m_skylamp->terminate();
        if (!processEnds(*m_skylamp, 20000)) {
            m_skylamp->kill();
            processEnds(*m_skylamp, 10000);
        }
    }
}

bool Bench::setUp()
{
    if (!NetworkNamespace::makeXSocketDirectoryPrivate())
        return false;
    m_certificates = std::make_unique<TestCertificates>(QStringList(), QStringList {kStatusHost});
    m_trusted = std::make_unique<QTemporaryDir>();
    if (!realbinary::pointStatusHostAtLoopback("refresh burst", *m_certificates, *m_trusted))
        return false;

    m_server = std::make_unique<HTTPSTestServer>(m_certificates->localhost());
    m_server->setHandler([this](const TestRequest &request) {
        if (request.target != kStatusTarget)
            return TestReply::http(404, QByteArray("text/plain"), "not here");
        // This request is in the list already.
        return TestReply::http(200, QByteArray("application/json"),
            statusAnswer(QString::fromLatin1(kGithubNormalStatus), answerMessage(requests()),
                QStringLiteral("2026-03-01T12:34:56.000Z"))
                .toJson());
    });
    if (!m_server->listen(QHostAddress::LocalHost, 443))
        return false;

    m_bus = std::make_unique<PrivateSessionBus>();
    m_session = std::make_unique<TraySession>();
    if (!m_bus->isRunning() || !m_bus->startNotificationDaemon() || !m_session->startDisplay()
        || !m_session->useBus(m_bus->address()) || !m_session->startWatcher()) {
        std::printf("refresh burst: the session did not start: %s\n", qPrintable(m_session->error()));
        return false;
    }
    platform::linux_impl::registerDBusTrayTypes();
    return true;
}

bool Bench::startSkylamp()
{
    m_skylamp = std::make_unique<QProcess>();
    if (!realbinary::startSkylamp(*m_skylamp, *m_session)) {
        std::printf("refresh burst: Skylamp did not come up\n");
        return false;
    }
    m_item = std::make_unique<StatusNotifierClient>(m_session->bus(), m_session->registeredItems().first());
    // The launch's own check comes first.
    if (!waitFor([this] { return requests() == 1 && messageLine() == answerMessage(1); }, 30000)) {
        std::printf("refresh burst: the launch's check did not show its answer\n");
        return false;
    }
    const auto layout = m_item->layout();
    for (const DBusMenuEntry &entry : layout ? layout->children : QList<DBusMenuEntry>()) {
        if (StatusNotifierClient::shownLabel(entry.label()) == QLatin1String("Refresh"))
            m_refreshId = entry.id;
    }
    return m_refreshId >= 0;
}

std::optional<QString> Bench::messageLine()
{
    const auto layout = m_item->layout();
    if (!layout || layout->children.size() <= kMessageLine)
        return std::nullopt;
    return StatusNotifierClient::shownLabel(layout->children.at(kMessageLine).label());
}

bool Bench::burst(int round, int clicks)
{
    const qint64 pid = m_skylamp->processId();
    // Settled: nothing under way, and the answer shown.
    waitFor([] { return false; }, kQuietMs);
    const Resident before = residentOf(pid);
    const int requestsBefore = requests();
    const int connectionsBefore = m_server->connectionsAccepted();

    using platform::linux_impl::DBusMenuEventList;
    const DBusMenuEventList events(clicks, {m_refreshId, QStringLiteral("clicked"), QDBusVariant(0), 0});
    QElapsedTimer clock;
    clock.start();
    if (!m_item->callMenu(QStringLiteral("EventGroup"), {QVariant::fromValue(events)})) {
        std::printf("refresh burst: EventGroup failed: %s\n", qPrintable(m_item->error()));
        return false;
    }
    const qint64 callMs = clock.elapsed();
    // The menu answers once every click has been taken.
    if (!m_item->layout()) {
        std::printf("refresh burst: the menu did not answer: %s\n", qPrintable(m_item->error()));
        return false;
    }
    const qint64 menuMs = clock.elapsed();

    // Ended: the answer to the last request shows, and nothing has changed for a while.
    qint64 shownMs = -1;
    qint64 changedMs = clock.elapsed();
    int seenRequests = requests();
    std::optional<QString> seenMessage = messageLine();
    const bool ended = waitFor(
        [&] {
            const std::optional<QString> message = messageLine();
            if (requests() != seenRequests || message != seenMessage) {
                seenRequests = requests();
                seenMessage = message;
                changedMs = clock.elapsed();
                if (message == answerMessage(seenRequests))
                    shownMs = changedMs;
            }
            return seenRequests > requestsBefore && message == answerMessage(seenRequests)
                && clock.elapsed() - changedMs >= kQuietMs;
        },
        300000, 5);
    if (!ended) {
        std::printf("refresh burst: the burst did not end (%d requests, the menu shows %s)\n",
            requests() - requestsBefore, qPrintable(seenMessage.value_or(m_item->error())));
        return false;
    }
    const Resident after = residentOf(pid);

    std::printf("refresh burst %d: %d Refresh clicks in one EventGroup\n", round, clicks);
    std::printf("  requests at the server: %d, on %d new connections\n", requests() - requestsBefore,
        m_server->connectionsAccepted() - connectionsBefore);
    std::printf("  the call returned after %lld ms, the menu answered after %lld ms, the last answer "
                "showed after %lld ms\n",
        callMs, menuMs, shownMs);
    std::printf("  VmRSS before: %lld KiB, settled after: %lld KiB (%+lld KiB)\n", before.rssKiB,
        after.rssKiB, after.rssKiB - before.rssKiB);
    std::printf("  VmHWM before: %lld KiB, after: %lld KiB (%+lld KiB)\n", before.hwmKiB, after.hwmKiB,
        after.hwmKiB - before.hwmKiB);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const std::optional<QString> refused = realbinary::enterOwnNamespace();
    QApplication application(argc, argv);
    if (refused) {
        std::printf("refresh burst: skipped: %s\n", qPrintable(*refused));
        return 0;
    }
    const QStringList arguments = QCoreApplication::arguments();
    const int clicks = argument(arguments, QStringLiteral("--clicks"), QStringLiteral("2000")).toInt();
    const int rounds = argument(arguments, QStringLiteral("--rounds"), QStringLiteral("3")).toInt();
    if (clicks < 1 || rounds < 1) {
        std::printf("refresh burst: --clicks and --rounds must be at least 1\n");
        return 1;
    }

    Bench bench;
    if (!bench.setUp() || !bench.startSkylamp())
        return 1;
    for (int round = 1; round <= rounds; ++round) {
        if (!bench.burst(round, clicks))
            return 1;
    }
    return 0;
}
