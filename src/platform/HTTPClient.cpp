// SPDX-License-Identifier: MIT
#include "platform/HTTPClient.h"

#include "SLBuildConfig.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QSysInfo>

namespace platform {

JSONRequestOperation::JSONRequestOperation(
    HTTPTransport &transport, HTTPRequest request, JSONSuccess success, JSONFailure failure)
    : m_transport(transport),
      m_request(std::move(request)),
      m_success(std::move(success)),
      m_failure(std::move(failure))
{
}

void JSONRequestOperation::start()
{
    m_transport.startJSONRequest(m_request, m_success, m_failure);
}

HTTPClient::HTTPClient(HTTPTransport &transport, const QUrl &baseURL)
    : m_transport(transport), m_baseURL(baseURL)
{
    const QString path = m_baseURL.path();
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
        m_baseURL.setPath(path + QLatin1Char('/'));
    m_defaultHeaders = {{"Accept-Language", acceptLanguage()}, {"User-Agent", userAgent()}};
}

HTTPRequest HTTPClient::requestWithMethod(const QByteArray &method, const QString &path) const
{
    return HTTPRequest {method, m_baseURL.resolved(QUrl(path)), m_defaultHeaders};
}

JSONRequestOperation HTTPClient::JSONRequestOperationWithRequest(
    const HTTPRequest &request, JSONSuccess success, JSONFailure failure) const
{
    return JSONRequestOperation(m_transport, request, std::move(success), std::move(failure));
}

QStringList HTTPClient::preferredLanguages()
{
    QStringList languages;
    for (const QString &language : QLocale().uiLanguages()) {
        if (language == QLatin1String("C") || language == QLatin1String("POSIX"))
            continue;
        if (!languages.contains(language))
            languages.append(language);
    }
    if (languages.isEmpty())
        languages.append(QStringLiteral("en"));
    return languages;
}

QByteArray HTTPClient::acceptLanguage()
{
    return QStringLiteral("%1, en-us;q=0.8").arg(preferredLanguages().join(QLatin1String(", "))).toUtf8();
}

QByteArray HTTPClient::userAgent()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (name.isEmpty())
        name = QCoreApplication::applicationName();
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral(SKYLAMP_VERSION);
    return QStringLiteral("%1/%2 (Linux; %3)").arg(name, version, QSysInfo::prettyProductName()).toUtf8();
}

} // namespace platform
