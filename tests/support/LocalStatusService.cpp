// SPDX-License-Identifier: MIT
#include "support/LocalStatusService.h"

#include "SLConstants.h"
#include "support/StatusAnswers.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QUrl>

namespace {

// Stands in for the GitHub status service on this machine. The constructor makes certificates, a
// directory holding their authority, an HTTPS server and a proxy that tunnels the status host to
// that server, and stops with m_error set at the first step that fails. answer swaps the reply
// being served, and environment gives the variables that send a process through the proxy.
const QString kStatusHost = QString::fromLatin1(kGithubReachabilityString);

// Resolves the API address against its base and keeps only the path, the form in which a request
// line carries it.
QByteArray statusTarget()
{
    return QUrl(QString::fromLatin1(kGithubAPIURLString))
        .resolved(QUrl(QString::fromLatin1(kGithubMainAPIString)))
        .path()
        .toUtf8();
}

} // namespace

LocalStatusService::LocalStatusService() : m_certificates(QStringList(), QStringList {kStatusHost})
{
    if (!m_certificates.error().isEmpty()) {
        m_error = m_certificates.error();
        return;
    }
    QProcess rehash;
    // The steps run left to right and stop at the first failure. The comma starts openssl before
    // its result is tested; rehash adds the hash-named links by which OpenSSL finds an authority
    // in a directory.
    if (!m_authorities.isValid()
        || !QFile::copy(m_certificates.authorityPath(), m_authorities.filePath(QStringLiteral("test-ca.pem")))
        || (rehash.start(QStringLiteral("openssl"), {QStringLiteral("rehash"), m_authorities.path()}),
            !rehash.waitForFinished(30000) || rehash.exitCode() != 0)) {
        m_error = QStringLiteral("cannot make a directory of the test authority");
        return;
    }
    // Every user may read it: Skylamp may run inside a user namespace of its own.
    QFile::setPermissions(m_authorities.path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
            | QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup);

    m_server = std::make_unique<HTTPSTestServer>(m_certificates.localhost());
    const QByteArray target = statusTarget();
    // Reads m_reply on each request, so a later answer call takes effect without touching the
    // server.
    m_server->setHandler([this, target](const TestRequest &request) {
        return request.target == target ? m_reply
                                        : TestReply::http(404, QByteArray("text/plain"), "not here");
    });
    m_proxy = std::make_unique<ConnectProxy>(QHostAddress(QHostAddress::LocalHost));
    if (!m_server->listen() || !m_proxy->listen()) {
        m_error = QStringLiteral("the status server or its proxy does not listen");
        return;
    }
    // Has to follow listen, which is what settles the server's port.
    m_proxy->tunnelAuthority(kStatusHost.toUtf8() + ":443", m_server->port());
    answer(QString::fromLatin1(kGithubNormalStatus), QStringLiteral("All Systems Operational"));
}

LocalStatusService::~LocalStatusService() = default;

void LocalStatusService::answer(const QString &status, const QString &message)
{
    // The time is that of this call, not of the request that fetches the reply.
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    m_reply
        = TestReply::http(200, QByteArray("application/json"), statusAnswer(status, message, now).toJson());
}

QProcessEnvironment LocalStatusService::environment() const
{
    QProcessEnvironment environment;
    // The proxy is null when the constructor stopped early, and the port is then 0.
    const QString proxy = QStringLiteral("http://127.0.0.1:%1").arg(m_proxy ? m_proxy->port() : 0);
    for (const char *name : {"https_proxy", "HTTPS_PROXY"})
        environment.insert(QString::fromLatin1(name), proxy);
    for (const char *name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
        environment.insert(QString::fromLatin1(name), QString());
    return environment;
}
