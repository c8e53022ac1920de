// SPDX-License-Identifier: MIT
#pragma once

#include "platform/HTTPClient.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

// A body larger than this fails the exchange; the transfer stops as soon as it is passed.
inline constexpr qsizetype kMaximumBodySize = 1024 * 1024;

// What a finished transfer left behind.
struct TransferOutcome {
    HTTPResponse response;
    QByteArray body;
    // The body passed kMaximumBodySize and the transfer was stopped; body is then empty.
    bool bodyTooLarge = false;
    // The transport's own description, when the transfer did not end normally.
    std::optional<QString> transportError;
    // The request carried a validator (If-None-Match or If-Modified-Since).
    bool conditional = false;
};

// Exactly one of the two is meaningful: an error, or a success whose answer may be absent.
// A 304 to a conditional request is a success without an answer: the one held is current.
struct JSONVerdict {
    std::optional<HTTPError> error;
    std::optional<QJsonDocument> answer;
};

// 200 to 299 inclusive.
QList<int> acceptableStatusCodes();
// "application/json", "text/json", "text/javascript".
QStringList acceptableContentTypes();

// The codes in ascending order as runs joined by ",": "200-299", "200,202-204".
QString describeStatusCodes(QList<int> codes);

// The media type of a Content-Type value: without parameters, trimmed, in lower case.
QByteArray mediaTypeOf(const QByteArray &contentType);

// Applies the judging rules in order, parsing the body when they leave it to the JSON reader.
// Before them all: a 304 is a success when the request was conditional, else a failure.
JSONVerdict judgeJSONResponse(const TransferOutcome &outcome);

} // namespace platform
