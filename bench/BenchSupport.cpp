// SPDX-License-Identifier: MIT
#include "BenchSupport.h"

#include "SLConstants.h"
#include "support/NetworkNamespace.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTcpSocket>

#include <cstring>

#include <malloc.h>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

EventLoopGapMeter::EventLoopGapMeter()
{
    m_ticker.setTimerType(Qt::PreciseTimer);
    m_ticker.setInterval(1);
    connect(&m_ticker, &QTimer::timeout, this, [this] {
        // A late tick shows as a long distance from the one before: ticks at 1, 2 and 52 ms leave
        // a longest gap of 50 ms. The ordinary interval counts too, so an idle loop reads about 1
        // ms, not 0.
        const qint64 now = m_clock.nsecsElapsed();
        m_longestGapNs = std::max(m_longestGapNs, now - m_lastTickNs);
        m_lastTickNs = now;
    });
}

void EventLoopGapMeter::start()
{
    m_longestGapNs = 0;
    // The clock restarts from zero, so the last tick must be zero too; the first gap then runs
    // from here to the first tick.
    m_clock.start();
    m_lastTickNs = 0;
    m_ticker.start();
}

void EventLoopGapMeter::stop()
{
    // Only a tick moves the longest gap, so the time since the last one is not in it. The figure
    // stays readable until the next start().
    m_ticker.stop();
}

// CPU time and context switches are running totals, so a cost is the difference between two
// snapshots. A figure whose file cannot be read stays 0.
ProcessFigures ProcessFigures::now()
{
    ProcessFigures figures;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            // The label is six characters long: "VmRSS:  5120 kB" becomes "5120 kB" after the
            // trim, and its first word is the number.
            if (line.startsWith("VmRSS:"))
                figures.residentKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    const struct mallinfo2 heap = ::mallinfo2();
    // Large allocations are mapped outside the heap's arenas and counted apart, so both fields are
    // needed for the total.
    figures.heapInUseBytes = qint64(heap.uordblks + heap.hblkhd);
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // User and system time are added: 1 s + 2 s and 600000 + 700000 microseconds give 3 + 1.3 =
    // 4.3 seconds.
    figures.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        QFile taskStatus(tasks.filePath(task + QStringLiteral("/status")));
        // A thread may end after the directory was listed; its files are then gone and it is left
        // out.
        if (!comm.open(QIODevice::ReadOnly) || !taskStatus.open(QIODevice::ReadOnly))
            continue;
        // Threads may share a name, so the thread's number keeps the map's keys apart, as in
        // "worker#4211".
        const QString name = QString::fromUtf8(comm.readAll().trimmed()) + QLatin1Char('#') + task;
        qint64 switches = 0;
        for (const QByteArray &line : taskStatus.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        figures.contextSwitches += switches;
        figures.contextSwitchesByThread[name] = switches;
    }
    return figures;
}

LocalStatusServer::LocalStatusServer(QByteArray body) : m_body(std::move(body))
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so all are taken until the queue
        // gives null.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // The buffer goes with its connection. The socket is still emitting this signal,
                // so its deletion waits for the event loop.
                m_pending.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

LocalStatusServer::~LocalStatusServer()
{
    // The sockets are the server's children and go after m_pending: closing them
    // then must not reach back into this object.
    const auto sockets = m_server.findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets) {
        disconnect(socket, nullptr, this, nullptr);
        delete socket;
    }
}

bool LocalStatusServer::listen()
{
    // Port 0 lets the system choose a free port, which port() gives afterwards.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void LocalStatusServer::serve(QTcpSocket *socket)
{
    // GET requests carry no body: each one ends with an empty line.
    QByteArray &pending = m_pending[socket];
    // A request may come in pieces, or several at once. Whatever follows the last empty line stays
    // here until more bytes arrive.
    pending += socket->readAll();
    for (qsizetype end = pending.indexOf("\r\n\r\n"); end >= 0; end = pending.indexOf("\r\n\r\n")) {
        pending.remove(0, end + 4);
        ++m_served;
        // On a connection that stays open, Content-Length is how the client finds the end of the
        // body.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: "
            + QByteArray::number(m_body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + m_body);
    }
}

void ObservedTransport::startJSONRequest(
    const platform::HTTPRequest &request, platform::JSONSuccess success, platform::JSONFailure failure)
{
    ++started;
    platform::HTTPRequest local = request;
    if (m_port != 0) {
        // Only scheme, host and port change; the path and query go out as the caller set them.
        local.url.setScheme(QStringLiteral("http"));
        local.url.setHost(QStringLiteral("127.0.0.1"));
        local.url.setPort(m_port);
    }
    // The callbacks hold this object, so it must outlive the exchange. The caller's own callback
    // runs before ended, which is looked up only then and may be left unset.
    m_inner.startJSONRequest(
        local,
        [this, success](const platform::HTTPRequest &r, const platform::HTTPResponse &response,
            const std::optional<QJsonDocument> &answer) {
            success(r, response, answer);
            if (ended)
                ended(true);
        },
        [this, failure](const platform::HTTPRequest &r, const platform::HTTPResponse &response,
            const platform::HTTPError &error, const std::optional<QJsonDocument> &partial) {
            failure(r, response, error, partial);
            if (ended)
                ended(false);
        });
}

// Parsing once here keeps its cost out of each exchange. Text that is not JSON gives a null
// document, which is still delivered as a success.
InstantTransport::InstantTransport(const QByteArray &body) : m_answer(QJsonDocument::fromJson(body)) { }

void InstantTransport::startJSONRequest(
    const platform::HTTPRequest &request, platform::JSONSuccess success, platform::JSONFailure failure)
{
    Q_UNUSED(failure)
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [request, success, answer = m_answer] {
            // This runs from the event loop, after startJSONRequest() has returned, on copies of
            // the request, callback and answer.
            success(request, platform::HTTPResponse {200, "application/json"}, answer);
        },
        Qt::QueuedConnection);
}

void BlockingReachability::probe(
    const QString &hostName, QObject *context, std::function<void(bool reachable)> answer)
{
    Q_UNUSED(context)
    bool reachable = false;
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(hostName.toUtf8().constData(), "443", &hints, &found) == 0) {
        for (const addrinfo *entry = found; entry && !reachable; entry = entry->ai_next) {
            const int fd = ::socket(entry->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd >= 0) {
                // Connecting a datagram socket sends nothing: it only makes the kernel look for a
                // route. True therefore means a name that resolves and a route to one of its
                // addresses, not a host that replied.
                reachable = ::connect(fd, entry->ai_addr, entry->ai_addrlen) == 0;
                ::close(fd);
            }
        }
        ::freeaddrinfo(found);
    }
    answer(reachable);
}

std::unique_ptr<platform::ReachabilityMonitor> BlockingReachability::monitorForHost(const QString &)
{
    return nullptr;
}

bool transportAnswers(platform::HTTPTransport &transport, quint16 port, int timeoutMs)
{
    ObservedTransport observed(transport, port);
    bool answered = false;
    // Only a success sets the flag, so after a failed exchange runUntil() goes on until the time
    // is up.
    observed.ended = [&answered](bool succeeded) { answered = succeeded; };
    platform::HTTPClient client(observed, QUrl(QString::fromLatin1(kGithubAPIURLString)));
    client
        .JSONRequestOperationWithRequest(
            client.requestWithMethod("GET", QString::fromLatin1(kGithubMainAPIString)), [](auto &&...) {},
            [](auto &&...) {})
        .start();
    runUntil([&answered] { return answered; }, timeoutMs);
    return answered;
}

QByteArray goodStatusBody()
{
    // The two APIs word good news differently: "status":"good" in one, an indicator of "none" in
    // the other.
    if (!kGithubSpeaksStatusPage) {
        return QByteArrayLiteral(
            R"({"status":"good","body":"Everything operating normally.","created_on":"2014-02-14T10:20:30Z"})");
    }
    return QByteArrayLiteral(
        R"({"page":{"id":"kctbh9vrtdwd","name":"GitHub","url":"https://www.githubstatus.com",)"
        R"("time_zone":"Etc/UTC","updated_at":"2024-05-01T18:42:07.123Z"},)"
        R"("status":{"indicator":"none","description":"All Systems Operational"}})");
}

QString option(const QStringList &arguments, const QString &name, const QString &fallback)
{
    const qsizetype at = arguments.indexOf(name);
    // A name that comes last has no value: "--runs 5" gives "5", a bare "--runs" at the end gives
    // the fallback.
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : fallback;
}

BenchDelegate::BenchDelegate(platform::UserNotifications &notifications, platform::HTTPTransport &http,
    platform::NetworkReachability &reachability, platform::CheckTimer *checkTimer)
    : m_userDefaults(std::make_unique<platform::UserDefaults>(
        m_directory.filePath(QStringLiteral("skylamp/skylamp.conf"))))
{
    // m_userDefaults can use m_directory's path because the directory is declared, and so built,
    // before it.
    m_delegate = std::make_unique<SLAppDelegate>(
        platform::Services {m_application, m_statusBar, m_dialogs, *m_userDefaults, notifications, http,
            reachability, m_loginItems, m_sleep, m_workspace, checkTimer ? *checkTimer : m_checkTimer});
    m_delegate->awakeFromNib();
}

BenchDelegate::~BenchDelegate()
{
    // The delegate goes first, while the services it was given still exist.
    m_delegate.reset();
}

bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    // No polling: everything that can make done() true arrives as an event, and
    // a poll would add the very wake-ups the idle benchmark counts.
    const QDeadlineTimer deadline(timeoutMs);
    QTimer wakeAtDeadline;
    wakeAtDeadline.setSingleShot(true);
    // A coarse timer may fire a little early, and the loop would then wait for ever.
    wakeAtDeadline.setTimerType(Qt::PreciseTimer);
    // The condition is asked before the deadline, so one that already holds succeeds even with a
    // time-out of 0.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // If the timer fired before the deadline it is armed again for the rest, at least 1 ms, so
        // the blocking wait below is sure to end.
        if (!wakeAtDeadline.isActive())
            wakeAtDeadline.start(int(std::max<qint64>(1, deadline.remainingTime())));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool pointStatusHostAtLoopback()
{
    const QString host = QString::fromLatin1(kGithubReachabilityString);
    return NetworkNamespace::setLinkUp(QStringLiteral("lo"), true)
        && NetworkNamespace::replaceSystemFile(QStringLiteral("/etc/hosts"),
            QStringLiteral("127.0.0.1 localhost\n127.0.0.1 %1\n").arg(host).toUtf8());
}
