// SPDX-License-Identifier: MIT
#pragma once

#include "platform/HTTPClient.h"

#include <QJsonDocument>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// What one exchange delivered to its callbacks.
struct ExchangeRecord {
    int successes = 0;
    int failures = 0;
    bool allOnMainThread = true;
    platform::HTTPRequest request;
    platform::HTTPResponse response;
    std::optional<QJsonDocument> answer;
    QString error;

    int callbacks() const { return successes + failures; }
};

// Starts a GET of path below base the way the check cycle does, keeping nothing
// but the record, which fills in when the callback runs.
std::shared_ptr<ExchangeRecord> startExchange(
    platform::HTTPTransport &transport, const QUrl &base, const QString &path);
