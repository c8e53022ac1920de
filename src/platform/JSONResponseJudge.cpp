// SPDX-License-Identifier: MIT
#include "platform/JSONResponseJudge.h"

#include <QCoreApplication>
#include <QJsonParseError>

#include <algorithm>

namespace platform {

namespace {

// Turns a finished transfer into either an error or a success with an optional JSON answer. The
// checks run in a fixed order and the first that applies decides: 304, status code, body size,
// content type, transport error, empty body, then parsing. The order settles which message the
// user sees when several things went wrong at once. Messages are looked up under this one
// translation context, so changing it would lose their translations.
constexpr char kTranslationContext[] = "HTTPClient";

HTTPError errorWithDescription(QString description)
{
    return HTTPError {std::move(description)};
}

} // namespace

QList<int> acceptableStatusCodes()
{
    QList<int> codes;
    for (int code = 200; code <= 299; ++code)
        codes.append(code);
    return codes;
}

QStringList acceptableContentTypes()
{
    return {
        QStringLiteral("application/json"), QStringLiteral("text/json"), QStringLiteral("text/javascript")};
}

QString describeStatusCodes(QList<int> codes)
{
    // Runs are found by comparing neighbours, so the codes must be sorted and free of repeats.
    // 204, 200, 203, 202, 202 becomes 200, 202, 203, 204 and is written "200,202-204".
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());

    QStringList runs;
    for (qsizetype first = 0; first < codes.size();) {
        qsizetype last = first;
        while (last + 1 < codes.size() && codes[last + 1] == codes[last] + 1)
            ++last;
        runs.append(last == first ? QString::number(codes[first])
                                  : QStringLiteral("%1-%2").arg(codes[first]).arg(codes[last]));
        first = last + 1;
    }
    return runs.join(QLatin1Char(','));
}

QByteArray mediaTypeOf(const QByteArray &contentType)
{
    // "Application/JSON; charset=utf-8" gives "application/json", the form the accepted types are
    // compared in.
    const qsizetype parameters = contentType.indexOf(';');
    return (parameters < 0 ? contentType : contentType.left(parameters)).trimmed().toLower();
}

JSONVerdict judgeJSONResponse(const TransferOutcome &outcome)
{
    const int statusCode = outcome.response.statusCode;
    // Must come before the range check, which would reject 304 as outside 200 to 299.
    if (outcome.response.isNotModified()) {
        if (outcome.conditional)
            return {std::nullopt, std::nullopt};
        return {errorWithDescription(QCoreApplication::translate(
                    kTranslationContext, "Got 304 Not Modified to a request that was not conditional")),
            std::nullopt};
    }

    const QList<int> statusCodes = acceptableStatusCodes();
    // A status of 0 means no response header arrived; it passes here so that the transport error
    // below can explain the failure.
    if (statusCode != 0 && !statusCodes.contains(statusCode)) {
        return {errorWithDescription(
                    QCoreApplication::translate(kTranslationContext, "Expected status code in (%1), got %2")
                        .arg(describeStatusCodes(statusCodes))
                        .arg(statusCode)),
            std::nullopt};
    }

    // The body is empty in this case, so without this check it could pass below as a success
    // without an answer.
    if (outcome.bodyTooLarge)
        return {errorWithDescription(QCoreApplication::translate(kTranslationContext, "Response too large")),
            std::nullopt};

    // An empty body, as with 204, needs no content type, and after a transport error the
    // transport's description is the one to report.
    if (!outcome.transportError && !outcome.body.isEmpty()) {
        // A body without a declared type gets a name that is not on the accepted list, so it fails
        // with a readable message.
        const QString mediaType = outcome.response.mediaType.isEmpty()
            ? QStringLiteral("application/octet-stream")
            : QString::fromLatin1(outcome.response.mediaType);
        const QStringList contentTypes = acceptableContentTypes();
        if (!contentTypes.contains(mediaType)) {
            return {
                errorWithDescription(
                    QCoreApplication::translate(kTranslationContext, "Expected content type %1, got %2")
                        .arg(QStringLiteral("{%1}").arg(contentTypes.join(QLatin1String(", "))), mediaType)),
                std::nullopt};
        }
    }

    if (outcome.transportError)
        return {errorWithDescription(*outcome.transportError), std::nullopt};

    if (outcome.body.isEmpty())
        return {std::nullopt, std::nullopt};

    QJsonParseError parseError;
    QJsonDocument answer = QJsonDocument::fromJson(outcome.body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {errorWithDescription(parseError.errorString()), std::nullopt};
    return {std::nullopt, std::move(answer)};
}

} // namespace platform
