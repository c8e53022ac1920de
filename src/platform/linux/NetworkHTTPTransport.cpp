// SPDX-License-Identifier: MIT
#include "platform/linux/NetworkHTTPTransport.h"

#include "platform/JSONResponseJudge.h"
#include "platform/Logging.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace platform::linux_impl {

namespace {

// Qt stops reading from the socket while this much is waiting to be read, so a
// fast server cannot run ahead of the size check.
constexpr qint64 kReadBufferSize = 256 * 1024;

} // namespace

// One exchange from start to callback. Each stage runs on one thread after the
// previous stage has handed it on: start (main), transfer (network), judging
// (parsing), callback (main).
struct NetworkHTTPTransport::Exchange {
    HTTPRequest request;
    JSONSuccess success;
    JSONFailure failure;
    int transferTimeoutMs = 0;
    std::optional<QSslConfiguration> sslConfiguration;
    std::function<void()> judgeHook;
    TransferOutcome outcome;
};

// Owns the manager on the network thread, so that no part of a transfer, the
// proxy lookup included, ever runs on the main thread. Qt 6.4 with its manager
// off the main thread sometimes sends the first GET of a redirect twice; a GET
// bears that, and the exchange still ends in one answer.
class NetworkHTTPTransport::NetworkWorker final : public QObject {
public:
    NetworkWorker(QObject *parser, QObject *delivery) : m_parser(parser), m_delivery(delivery) { }

    void start(const std::shared_ptr<Exchange> &exchange)
    {
#ifdef __GLIBC__
        // Every exchange makes and frees a whole connection on Qt's HTTP thread (see below),
        // and glibc keeps the pages it frees in that thread's arena: after some ten thousand
        // connections it held 6 MB more than before, with no more in use. Handing the free
        // pages back before the next exchange keeps the resident size level.
        ::malloc_trim(0);
#endif
        if (!m_manager) {
            m_manager = new QNetworkAccessManager(this);
            m_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        }

        QNetworkRequest request(exchange->request.url);
        // Setting both header fields keeps Qt from adding its own User-Agent and Accept-Language.
        for (const auto &[name, value] : exchange->request.headers)
            request.setRawHeader(name, value);
        request.setTransferTimeout(exchange->transferTimeoutMs);
        // Qt 6.4 shares one OpenSSL context among all the sockets that a cached HTTP
        // connection opens, and has OpenSSL keep every client session in that context's own
        // cache, which nothing ever reads: each new TLS connection (the server closed the last
        // one) left its sessions there, with the server's certificates, about 13 KB, for as
        // long as the HTTP connection stayed cached. With 0 Qt drops the HTTP connection, and
        // the context with it, as soon as its last request is done; checks minutes apart
        // connect anew anyway.
        request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);
        if (exchange->sslConfiguration)
            request.setSslConfiguration(*exchange->sslConfiguration);

        QNetworkReply *reply = exchange->request.method == "GET"
            ? m_manager->get(request)
            : m_manager->sendCustomRequest(request, exchange->request.method);
        reply->setReadBufferSize(kReadBufferSize);
        connect(reply, &QNetworkReply::readyRead, this, [reply, exchange] { readBody(*reply, *exchange); });
        connect(reply, &QNetworkReply::finished, this, [this, reply, exchange] { finish(reply, exchange); });
    }

private:
    static void readBody(QNetworkReply &reply, Exchange &exchange)
    {
        TransferOutcome &outcome = exchange.outcome;
        // A reply that timed out or was cut is closed and has nothing more to read.
        if (outcome.bodyTooLarge || !reply.isOpen())
            return;
        if (outcome.body.size() + reply.bytesAvailable() > kMaximumBodySize) {
            outcome.bodyTooLarge = true;
            outcome.body = QByteArray();
            reply.abort();
            return;
        }
        outcome.body += reply.readAll();
    }

    void finish(QNetworkReply *reply, const std::shared_ptr<Exchange> &exchange)
    {
        readBody(*reply, *exchange);
        TransferOutcome &outcome = exchange->outcome;
        outcome.response.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        outcome.response.mediaType
            = mediaTypeOf(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray());
        if (reply->error() != QNetworkReply::NoError)
            outcome.transportError = reply->errorString();
        qCDebug(lcNetwork).nospace() << exchange->request.method << " "
                                     << exchange->request.url.toDisplayString() << ": status "
                                     << outcome.response.statusCode << ", "
                                     << outcome.transportError.value_or(QStringLiteral("no transport error"));
        reply->deleteLater();

        QObject *delivery = m_delivery;
        QMetaObject::invokeMethod(
            m_parser,
            [exchange, delivery] {
                if (exchange->judgeHook)
                    exchange->judgeHook();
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

    QObject *const m_parser;
    QObject *const m_delivery;
    QNetworkAccessManager *m_manager = nullptr;
};

NetworkHTTPTransport::NetworkHTTPTransport()
{
    // http_proxy, https_proxy, no_proxy and the desktop's proxy settings.
    QNetworkProxyFactory::setUseSystemConfiguration(true);

    m_networkThread.setObjectName(QStringLiteral("Skylamp HTTP"));
    m_parsingThread.setObjectName(QStringLiteral("Skylamp JSON"));

    m_parser = new QObject;
    m_parser->moveToThread(&m_parsingThread);
    connect(&m_parsingThread, &QThread::finished, m_parser, &QObject::deleteLater);

    m_network = new NetworkWorker(m_parser, this);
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
    exchange->transferTimeoutMs = static_cast<int>(m_transferTimeout.count());
    exchange->sslConfiguration = m_sslConfiguration;
    exchange->judgeHook = m_judgeHook;

    NetworkWorker *network = m_network;
    QMetaObject::invokeMethod(
        network, [network, exchange] { network->start(exchange); }, Qt::QueuedConnection);
}

void NetworkHTTPTransport::setTransferTimeout(std::chrono::milliseconds timeout)
{
    m_transferTimeout = timeout;
}

void NetworkHTTPTransport::setAdditionalCACertificates(const QList<QSslCertificate> &certificates)
{
    // A CA list of our own turns off Qt's on-demand loading of the system roots, so they are merged in.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + certificates);
    m_sslConfiguration = configuration;
}

void NetworkHTTPTransport::setJudgeHookForTesting(std::function<void()> hook)
{
    m_judgeHook = std::move(hook);
}

} // namespace platform::linux_impl
