// SPDX-License-Identifier: MIT
#include "SLStatusMessage.h"

#include "SLConstants.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

namespace {

// A string is used as received, a number or a boolean as its JSON text; null,
// objects and arrays carry no text and count as absent.
std::optional<QString> memberText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        // QJsonDocument prints a lone number exactly as JSON would.
        const QByteArray json = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(json.mid(1, json.size() - 2));
    }
    default:
        return std::nullopt;
    }
}

} // namespace

bool SLStatusMessage::isNormal() const
{
    return status.has_value() && *status == QLatin1String(kGithubNormalStatus);
}

SLStatusMessage SLStatusMessage::fromLegacyAnswer(const std::optional<QJsonDocument> &answer)
{
    SLStatusMessage message;
    if (!answer || !answer->isObject())
        return message;
    const QJsonObject object = answer->object();
    message.status = memberText(object, QLatin1String(kGithubStatusKey));
    message.body = memberText(object, QLatin1String(kGithubMessageKey));
    message.createdOn = memberText(object, QLatin1String(kGithubDateKey));
    return message;
}

SLStatusMessage SLStatusMessage::fromStatusPageAnswer(const std::optional<QJsonDocument> &answer)
{
    SLStatusMessage message;
    if (!answer || !answer->isObject())
        return message;
    const QJsonObject object = answer->object();
    const QJsonObject status = object.value(QLatin1String("status")).toObject();
    const QJsonObject page = object.value(QLatin1String("page")).toObject();
    // Only "none" means operational. An indicator that happens to read "good" is
    // no indicator Statuspage knows, and must not pass for the normal status.
    if (const auto indicator = memberText(status, QStringLiteral("indicator"))) {
        if (*indicator == QLatin1String("none"))
            message.status = QString::fromLatin1(kGithubNormalStatus);
        else if (*indicator != QLatin1String(kGithubNormalStatus))
            message.status = *indicator;
    }
    message.body = memberText(status, QStringLiteral("description"));
    message.createdOn = memberText(page, QStringLiteral("updated_at"));
    return message;
}

SLStatusMessage SLStatusMessage::fromAnswer(const std::optional<QJsonDocument> &answer)
{
    return kGithubSpeaksStatusPage ? fromStatusPageAnswer(answer) : fromLegacyAnswer(answer);
}
