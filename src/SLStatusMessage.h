// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonDocument>
#include <QString>

#include <optional>

// The three members of a status answer that Skylamp reads. An absent member is
// std::nullopt; an empty string is a present, empty member.
struct SLStatusMessage final {
    std::optional<QString> status;
    std::optional<QString> body;
    std::optional<QString> createdOn;

    // True only for a status that is exactly kGithubNormalStatus.
    bool isNormal() const;

    // Reads the legacy last-message answer: members by key on the top-level object.
    static SLStatusMessage fromLegacyAnswer(const std::optional<QJsonDocument> &answer);
    // Reads a Statuspage v2 status.json answer into the same three members.
    static SLStatusMessage fromStatusPageAnswer(const std::optional<QJsonDocument> &answer);
    // Reads the answer of the API this build speaks.
    static SLStatusMessage fromAnswer(const std::optional<QJsonDocument> &answer);
};
