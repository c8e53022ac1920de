// SPDX-License-Identifier: MIT
#include "support/StatusAnswers.h"

#include "SLConstants.h"

#include <QJsonObject>

// Builds one of two JSON shapes, chosen by kGithubSpeaksStatusPage: a flat object keyed by the
// shared constants, or separate "page" and "status" objects.
QJsonDocument statusAnswer(const std::optional<QString> &status, const std::optional<QString> &message,
    const std::optional<QString> &createdOn)
{
    if (!kGithubSpeaksStatusPage) {
        QJsonObject answer;
        if (status)
            answer.insert(QLatin1String(kGithubStatusKey), *status);
        if (message)
            answer.insert(QLatin1String(kGithubMessageKey), *message);
        if (createdOn)
            answer.insert(QLatin1String(kGithubDateKey), *createdOn);
        return QJsonDocument(answer);
    }
    QJsonObject statusObject;
    if (status) {
        // The normal status turns into "none"; another value, such as "major", passes through
        // unchanged.
        statusObject.insert(QStringLiteral("indicator"),
            *status == QLatin1String(kGithubNormalStatus) ? QStringLiteral("none") : *status);
    }
    if (message)
        statusObject.insert(QStringLiteral("description"), *message);
    QJsonObject page {{QStringLiteral("id"), QStringLiteral("kctbh9vrtdwd")},
        {QStringLiteral("name"), QStringLiteral("GitHub")}};
    if (createdOn)
        page.insert(QStringLiteral("updated_at"), *createdOn);
    // Both objects are written even when all three arguments are absent: "page" then still has its
    // id and name, and "status" is {}.
    return QJsonDocument(
        QJsonObject {{QStringLiteral("page"), page}, {QStringLiteral("status"), statusObject}});
}
