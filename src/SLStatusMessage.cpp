// SPDX-License-Identifier: MIT
#include "SLStatusMessage.h"

#include "platform/DateReader.h"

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

// The time a member gives, for ordering; an absent or unreadable one orders first.
QDateTime memberDate(const QJsonObject &object, const QString &key)
{
    const auto text = memberText(object, key);
    const auto date = text ? platform::DateReader::dateWithNaturalLanguageString(*text) : std::nullopt;
    return date.value_or(QDateTime());
}

// The object of the array member with the latest date under dateKey, among those that
// pass `counts`. On equal or unreadable dates the first one wins: Statuspage lists its
// incidents and updates newest first.
template<typename Predicate>
std::optional<QJsonObject> latestObject(
    const QJsonObject &object, const QString &arrayKey, const QString &dateKey, Predicate counts)
{
    std::optional<QJsonObject> latest;
    QDateTime latestDate;
    const QJsonArray array = object.value(arrayKey).toArray();
    for (const QJsonValue &value : array) {
        if (!value.isObject() || !counts(value.toObject()))
            continue;
        const QDateTime date = memberDate(value.toObject(), dateKey);
        if (!latest || (date.isValid() && (!latestDate.isValid() || date > latestDate))) {
            latest = value.toObject();
            latestDate = date;
        }
    }
    return latest;
}

bool isUnresolved(const QJsonObject &incident)
{
    const auto status = memberText(incident, QStringLiteral("status"));
    return !status || (*status != QLatin1String("resolved") && *status != QLatin1String("postmortem"));
}

QList<SLAffectedComponent> componentsNotOperational(const QJsonObject &summary)
{
    QList<SLAffectedComponent> affected;
    const QJsonArray components = summary.value(QLatin1String("components")).toArray();
    for (const QJsonValue &value : components) {
        const QJsonObject component = value.toObject();
        if (component.value(QLatin1String("group")).toBool())
            continue;
        const auto name = memberText(component, QStringLiteral("name"));
        const auto status = memberText(component, QStringLiteral("status"));
        if (name && status && *status != QLatin1String("operational"))
            affected.append({*name, *status});
    }
    return affected;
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
    // The words of the people handling an incident say more than the page's one-line
    // description: the latest update of the incident updated last, when there is one.
    const auto incident
        = latestObject(object, QStringLiteral("incidents"), QStringLiteral("updated_at"), isUnresolved);
    const auto update = incident ? latestObject(*incident, QStringLiteral("incident_updates"),
                            QStringLiteral("created_at"), [](const QJsonObject &) { return true; })
                                 : std::nullopt;
    if (update) {
        message.body = memberText(*update, QStringLiteral("body"));
        message.createdOn = memberText(*update, QStringLiteral("created_at"));
        // An id names a page: only a JSON string is one, never the text of a number or a boolean.
        if (const QJsonValue id = incident->value(QLatin1String("id")); id.isString())
            message.incidentId = id.toString();
    } else {
        message.body = memberText(status, QStringLiteral("description"));
        message.createdOn = memberText(page, QStringLiteral("updated_at"));
    }
    message.affectedComponents = componentsNotOperational(object);
    return message;
}

SLStatusMessage SLStatusMessage::fromAnswer(const std::optional<QJsonDocument> &answer, SLStatusAPI api)
{
    return api == SLStatusAPI::StatusPage ? fromStatusPageAnswer(answer) : fromLegacyAnswer(answer);
}
