// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonDocument>
#include <QString>

#include <optional>

// An answer of the status API this build speaks that carries the given status,
// message and date members; an absent one is left out. "good" is written the way
// the API says the service is up.
QJsonDocument statusAnswer(const std::optional<QString> &status, const std::optional<QString> &message,
    const std::optional<QString> &createdOn);
