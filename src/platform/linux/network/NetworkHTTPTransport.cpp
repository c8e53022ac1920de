// SPDX-License-Identifier: MIT
#include "platform/linux/network/NetworkHTTPTransport.h"

#include "platform/JSONResponseJudge.h"
#include "platform/Logging.h"
#include "platform/linux/network/ContentDecoder.h"
#include "platform/linux/network/ProxyLookup.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

namespace platform::linux_impl {

namespace {

// Qt 6.4 stops reading from the socket while this much is waiting to be read, so a
// fast server cannot run ahead of the size check.
constexpr qint64 kReadBufferSize = 256 * 1024;

constexpr char kTranslationContext[] = "HTTPClient";

// How long a kept connection is taken to stay open without a word from the server: the
// Refreshes of a burst share one, timed checks make a new one and resume its session.
constexpr std::chrono::milliseconds kKeptIdle {30000};

// The proxies that the lookup found for one exchange, for its manager to use
// instead of asking the system itself, on its own thread and without a limit.
class FoundProxies final : public QNetworkProxyFactory {
public:
    explicit FoundProxies(QList<QNetworkProxy> proxies) : m_proxies(std::move(proxies)) { }
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override { return m_proxies; }

private:
    const QList<QNetworkProxy> m_proxies;
};

} // namespace

// One exchange from start to callback. Each stage runs on one thread after the
// previous stage has handed it on: start (main), transfer (network), judging
// (parsing), callback (main).
struct NetworkHTTPTransport::Exchange {
    HTTPRequest request;
    JSONSuccess success;
    JSONFailure failure;
    std::chrono::milliseconds limit {0};
    QSslConfiguration sslConfiguration;
    TransferOutcome outcome;
    bool timedOut = false;
    // Whether the manager had served an exchange before, and whether this one made a new
    // TLS connection.
    bool managerReused = false;
    bool newTLSConnection = false;
    // Whether the manager's connection was made with a session to resume.
    bool managerOfferedSession = false;
    // On the network thread: the query for the proxies while it is under way, then the
    // transfer; the limit from the start to the end.
    quint64 proxyQuery = 0;
    QNetworkReply *reply = nullptr;
    QTimer *limitTimer = nullptr;
    bool ended = false;
    // The body's decoding, made when its first bytes come, and why it failed.
    std::unique_ptr<ContentDecoder> decoder;
    std::optional<QString> decodingError;
};

// Owns the manager on the network thread, so that no part of a transfer, the
// proxy lookup included, ever runs on the main thread. Qt 6.4 with its manager
// off the main thread sometimes sends the first GET of a redirect twice; a GET
// bears that, and the exchange still ends in one answer.
class NetworkHTTPTransport::NetworkWorker final : public QObject {
public:
    NetworkWorker(QObject *parser, QObject *delivery, TLSSessions sessions)
        : m_parser(parser),
          m_delivery(delivery),
          m_resumeSessions(sessions == TLSSessions::Resumed),
          m_proxies(new ProxyLookup(this))
    {
    }

    void start(const std::shared_ptr<Exchange> &exchange)
    {
        // Qt's own transfer time-out starts again with every byte, so a server that
        // trickles its answer would hold the exchange and its connection for as long
        // as it likes. The limit runs from the start, through the proxy lookup (a PAC
        // file may never come) and while Qt queues the request behind other
        // connections to the host.
        exchange->limitTimer = new QTimer(this);
        exchange->limitTimer->setSingleShot(true);
        connect(exchange->limitTimer, &QTimer::timeout, this, [this, exchange] { timeOut(exchange); });
        exchange->limitTimer->start(exchange->limit);
        exchange->proxyQuery = m_proxies->lookUp(exchange->request.url,
            [this, exchange](const QList<QNetworkProxy> &proxies) { send(exchange, proxies); });
    }

    void send(const std::shared_ptr<Exchange> &exchange, const QList<QNetworkProxy> &proxies)
    {
        exchange->proxyQuery = 0;
        // One exchange at a time on each manager: Qt 6.4 sometimes never sends a
        // request that waits behind a host's six busy connections when those are
        // aborted, so no exchange may wait behind another's connection. A manager
        // whose exchange ended well serves the next one, with its open connection.
        QNetworkAccessManager *manager = std::exchange(m_idleManager, nullptr);
        // A connection idle for longer than the server keeps one open is closed by now, and
        // the kept manager would connect anew without the session (see finish()).
        if (manager && m_resumeSessions && m_idleSince.elapsed() >= m_keptIdle.count()) {
            manager->deleteLater();
            manager = nullptr;
        }
        exchange->managerReused = manager != nullptr;
        exchange->managerOfferedSession = manager ? m_idleManagerOfferedSession : false;
        if (!manager) {
            manager = new QNetworkAccessManager(this);
            manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        }
        manager->setProxyFactory(new FoundProxies(proxies));

        QNetworkRequest request(exchange->request.url);
        // Setting both header fields keeps Qt from adding its own User-Agent and Accept-Language.
        for (const auto &[name, value] : exchange->request.headers)
            request.setRawHeader(name, value);
        // Qt 6.4 inflates a compressed body ahead of the reads, whatever its size, and stops
        // a bomb only past 10 MiB. A request that names its own encodings gets the body as
        // it came, and the decoder inflates it as it is read, up to the size limit.
        request.setRawHeader("Accept-Encoding", ContentDecoder::acceptedEncodings());
        QSslConfiguration tls = exchange->sslConfiguration;
        if (m_resumeSessions) {
            // Qt 6.4 hands a connection's session out (sessionTicket) and takes one in only
            // with session persistence on. The session goes in the request of every new
            // manager: a manager whose connection was closed connects anew with it too.
            tls.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
            if (m_sessionOrigin == originOf(exchange->request.url)) {
                tls.setSessionTicket(m_session);
                // Only a new manager's first connection takes the session from the request.
                if (!exchange->managerReused)
                    exchange->managerOfferedSession = !m_session.isEmpty();
            }
        }
        request.setSslConfiguration(tls);

        QNetworkReply *reply = exchange->request.method == "GET"
            ? manager->get(request)
            : manager->sendCustomRequest(request, exchange->request.method);
        reply->setReadBufferSize(kReadBufferSize);
        connect(reply, &QNetworkReply::encrypted, this, [exchange] { exchange->newTLSConnection = true; });
        connect(reply, &QNetworkReply::readyRead, this, [reply, exchange] { readBody(*reply, *exchange); });
        connect(reply, &QNetworkReply::finished, this, [this, reply, exchange] { finish(reply, exchange); });
        exchange->reply = reply;
    }

    void timeOut(const std::shared_ptr<Exchange> &exchange)
    {
        exchange->timedOut = true;
        if (exchange->reply) {
            // Closes the connection, so that Qt does not wait on it for the next request.
            if (!exchange->reply->isFinished())
                exchange->reply->abort();
            return;
        }
        // The proxy lookup has not answered: the exchange ends without a transfer.
        m_proxies->cancel(exchange->proxyQuery);
        exchange->outcome.transportError
            = QCoreApplication::translate(kTranslationContext, "The request timed out.");
        qCDebug(lcNetwork).nospace() << exchange->request.method << " "
                                     << exchange->request.url.toDisplayString()
                                     << ": the proxy lookup did not answer in time";
        handOn(exchange);
    }

private:
    // Decodes what has come of the body; the decoded size counts against the limit.
    static void readBody(QNetworkReply &reply, Exchange &exchange)
    {
        TransferOutcome &outcome = exchange.outcome;
        // A reply that timed out, was cut or was stopped for its body is closed and has
        // nothing more to read.
        if (outcome.bodyTooLarge || exchange.decodingError || !reply.isOpen())
            return;
        if (!exchange.decoder)
            exchange.decoder
                = std::make_unique<ContentDecoder>(reply.rawHeader("Content-Encoding"), kMaximumBodySize);
        // At most the read buffer's worth.
        switch (exchange.decoder->add(reply.readAll(), outcome.body)) {
        case ContentDecoder::State::Decoding:
            return;
        case ContentDecoder::State::TooLarge:
            outcome.bodyTooLarge = true;
            break;
        case ContentDecoder::State::Failed:
            exchange.decodingError = exchange.decoder->error();
            break;
        }
        outcome.body = QByteArray();
        reply.abort();
    }

    void finish(QNetworkReply *reply, const std::shared_ptr<Exchange> &exchange)
    {
        readBody(*reply, *exchange);
        TransferOutcome &outcome = exchange->outcome;
        outcome.response.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        outcome.response.mediaType
            = mediaTypeOf(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray());
        outcome.response.entityTag = reply->rawHeader("ETag");
        outcome.response.lastModified = reply->rawHeader("Last-Modified");
        outcome.response.retryAfter = retryAfterDelay(
            reply->rawHeader("Retry-After"), reply->rawHeader("Date"), QDateTime::currentDateTimeUtc());
        outcome.conditional = exchange->request.isConditional();
        if (exchange->timedOut) {
            outcome.transportError
                = QCoreApplication::translate(kTranslationContext, "The request timed out.");
        } else if (exchange->decodingError) {
            outcome.transportError = exchange->decodingError;
        } else if (reply->error() != QNetworkReply::NoError) {
            outcome.transportError = reply->errorString();
        } else if (exchange->decoder && exchange->decoder->finish() == ContentDecoder::State::Failed) {
            // The transfer ended well, and a compressed body stopped before its end.
            outcome.transportError = exchange->decoder->error();
            outcome.body = QByteArray();
        }
        qCDebug(lcNetwork).nospace() << exchange->request.method << " "
                                     << exchange->request.url.toDisplayString() << ": status "
                                     << outcome.response.statusCode << ", "
                                     << outcome.transportError.value_or(QStringLiteral("no transport error"));
        keepSession(*reply);
        QNetworkAccessManager *const manager = reply->manager();
        const bool endedWell = !exchange->timedOut && reply->error() == QNetworkReply::NoError;
        reply->deleteLater();
        // A manager with an aborted or failed connection is not used again, nor one whose
        // connection the server said it would close.
        // Qt 6.4 has OpenSSL keep every client session in the context that all the sockets
        // of a manager's connection share, and nothing reads them back: each new TLS
        // connection, after the server closed the last one, left some 13 KB there. A manager
        // that had to connect anew goes, and its context with it.
        // That context also holds the session of the connection's first handshake, for the
        // connections after it to resume. Under TLS 1.3 it is taken before the server's
        // tickets arrive and cannot be resumed: a manager whose connection had no session to
        // offer goes once there is one, so that the next connection offers it.
        const bool closing
            = reply->rawHeader("Connection").trimmed().compare("close", Qt::CaseInsensitive) == 0;
        const bool staleSession
            = m_resumeSessions && !exchange->managerOfferedSession && !m_session.isEmpty();
        if (endedWell && !closing && !staleSession && !m_idleManager
            && !(exchange->managerReused && exchange->newTLSConnection)) {
            m_idleManager = manager;
            m_idleManagerOfferedSession = exchange->managerOfferedSession;
            m_keptIdle = keepAliveTimeout(reply->rawHeader("Keep-Alive"));
            m_idleSince.start();
        } else {
            manager->deleteLater();
        }

        exchange->reply = nullptr;
        handOn(exchange);
    }

    // Ends the exchange on this thread and hands its outcome to the parsing thread.
    void handOn(const std::shared_ptr<Exchange> &exchange)
    {
        if (std::exchange(exchange->ended, true))
            return;
        exchange->limitTimer->deleteLater();
        exchange->limitTimer = nullptr;
        QObject *delivery = m_delivery;
        QMetaObject::invokeMethod(
            m_parser,
            [exchange, delivery] {
                JSONVerdict verdict = judgeJSONResponse(exchange->outcome);
                exchange->outcome.body = QByteArray();
                QMetaObject::invokeMethod(
                    delivery, [exchange, verdict = std::move(verdict)] { deliver(*exchange, verdict); },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }

    static void deliver(const Exchange &exchange, const JSONVerdict &verdict)
    {
        if (verdict.error) {
            if (exchange.failure)
                exchange.failure(exchange.request, exchange.outcome.response, *verdict.error, std::nullopt);
        } else if (exchange.success) {
            exchange.success(exchange.request, exchange.outcome.response, verdict.answer);
        }
    }

    // How long the server keeps an idle connection open: the timeout of its Keep-Alive field,
    // or kKeptIdle when it names none.
    static std::chrono::milliseconds keepAliveTimeout(const QByteArray &keepAlive)
    {
        for (const QByteArray &parameter : keepAlive.split(',')) {
            const QList<QByteArray> pair = parameter.trimmed().split('=');
            bool read = false;
            const int seconds = pair.value(1).trimmed().toInt(&read);
            if (pair.size() == 2 && pair.at(0).trimmed().compare("timeout", Qt::CaseInsensitive) == 0 && read
                && seconds >= 0)
                return std::min<std::chrono::milliseconds>(std::chrono::seconds(seconds), kKeptIdle);
        }
        return kKeptIdle;
    }

    // The scheme, host and port that a session belongs to: it is offered to no other.
    static QString originOf(const QUrl &url)
    {
        return url
            .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
            .toString();
    }

    // The latest TLS session of the origin a reply ended on. One session, replaced by each
    // newer one, whatever number of connections it serves.
    void keepSession(const QNetworkReply &reply)
    {
        if (!m_resumeSessions)
            return;
        const QByteArray session = reply.sslConfiguration().sessionTicket();
        if (session.isEmpty())
            return;
        m_session = session;
        m_sessionOrigin = originOf(reply.url());
    }

    QObject *const m_parser;
    QObject *const m_delivery;
    const bool m_resumeSessions;
    QByteArray m_session;
    QString m_sessionOrigin;
    ProxyLookup *const m_proxies;
    // A manager with no exchange in flight, kept for the next one.
    QNetworkAccessManager *m_idleManager = nullptr;
    bool m_idleManagerOfferedSession = false;
    QElapsedTimer m_idleSince;
    std::chrono::milliseconds m_keptIdle = kKeptIdle;
};

NetworkHTTPTransport::NetworkHTTPTransport(std::chrono::milliseconds exchangeLimit,
    const QList<QSslCertificate> &additionalAuthorities, TLSSessions sessions)
    : m_exchangeLimit(exchangeLimit), m_sslConfiguration(QSslConfiguration::defaultConfiguration())
{
    // A CA list of our own turns off Qt's on-demand loading of the system roots, so they are merged in.
    if (!additionalAuthorities.isEmpty())
        m_sslConfiguration.setCaCertificates(
            QSslConfiguration::systemCaCertificates() + additionalAuthorities);

    // http_proxy, https_proxy, no_proxy and the desktop's proxy settings, asked for by
    // each exchange's proxy lookup.
    QNetworkProxyFactory::setUseSystemConfiguration(true);

    m_networkThread.setObjectName(QStringLiteral("Skylamp HTTP"));
    m_parsingThread.setObjectName(QStringLiteral("Skylamp JSON"));

    m_parser = new QObject;
    m_parser->moveToThread(&m_parsingThread);
    connect(&m_parsingThread, &QThread::finished, m_parser, &QObject::deleteLater);

    m_network = new NetworkWorker(m_parser, this, sessions);
    m_network->moveToThread(&m_networkThread);
    connect(&m_networkThread, &QThread::finished, m_network, &QObject::deleteLater);

    m_parsingThread.start();
    m_networkThread.start();
}

NetworkHTTPTransport::~NetworkHTTPTransport()
{
    // The network thread goes first: it is the only one that hands work to the parsing thread.
    m_networkThread.quit();
    m_networkThread.wait();
    m_parsingThread.quit();
    m_parsingThread.wait();
}

void NetworkHTTPTransport::startJSONRequest(
    const HTTPRequest &request, JSONSuccess success, JSONFailure failure)
{
    auto exchange = std::make_shared<Exchange>();
    exchange->request = request;
    exchange->success = std::move(success);
    exchange->failure = std::move(failure);
    exchange->limit = m_exchangeLimit;
    exchange->sslConfiguration = m_sslConfiguration;

    NetworkWorker *network = m_network;
    QMetaObject::invokeMethod(
        network, [network, exchange] { network->start(exchange); }, Qt::QueuedConnection);
}

} // namespace platform::linux_impl
