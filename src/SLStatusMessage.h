// SPDX-License-Identifier: MIT
#pragma once

#include "SLConstants.h"

#include <QJsonDocument>
#include <QList>
#include <QString>

#include <optional>

// A component of the status page that is not operational.
struct SLAffectedComponent final {
    QString name;
    // As the page writes it: "degraded_performance", "partial_outage", ...
    QString status;

    bool operator==(const SLAffectedComponent &) const = default;
};

// What Skylamp reads from a status answer. An absent member is std::nullopt; an
// empty string is a present, empty member.
struct SLStatusMessage final {
    std::optional<QString> status;
    std::optional<QString> body;
    std::optional<QString> createdOn;
    // The incident whose latest update gave the body, when one did.
    std::optional<QString> incidentId;
    // In the page's order; groups are left out, their members stand for them.
    QList<SLAffectedComponent> affectedComponents;

    // True only for a status that is exactly kGithubNormalStatus.
    bool isNormal() const;

    // Reads the legacy last-message answer: members by key on the top-level object.
    static SLStatusMessage fromLegacyAnswer(const std::optional<QJsonDocument> &answer);
    // Reads a Statuspage v2 summary.json answer; a status.json answer, which lacks the
    // components and incidents, reads as a summary without any.
    static SLStatusMessage fromStatusPageAnswer(const std::optional<QJsonDocument> &answer);
    // Reads the answer of the given API, by default the one this build speaks.
    static SLStatusMessage fromAnswer(
        const std::optional<QJsonDocument> &answer, SLStatusAPI api = kGithubStatusAPI);
};
