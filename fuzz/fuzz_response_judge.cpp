// SPDX-License-Identifier: MIT
// The answer of the status service as the judge and both status readers see it.
// Input: the status code in decimal, a line break, the Content-Type value, a line
// break, then the body. A first line that is not a number is "no response header".
#include "FuzzCheck.h"

#include "SLConstants.h"
#include "SLStatusMessage.h"
#include "platform/JSONResponseJudge.h"

#include <QJsonObject>

using namespace platform;

namespace {

void checkStatusReaders(const std::optional<QJsonDocument> &answer)
{
    const QJsonObject top = answer && answer->isObject() ? answer->object() : QJsonObject();

    const SLStatusMessage legacy = SLStatusMessage::fromLegacyAnswer(answer);
    fuzzRequire(legacy.isNormal() == (legacy.status == QLatin1String(kGithubNormalStatus)),
        "legacy: normal exactly when the status reads good");
    fuzzRequire(legacy.isNormal() == (top.value(QLatin1String(kGithubStatusKey)) == QLatin1String("good")),
        "legacy: normal exactly when the status member is the string good");
    if (!answer || !answer->isObject())
        fuzzRequire(!legacy.status && !legacy.body && !legacy.createdOn,
            "legacy: an answer that is no object has no members");

    const SLStatusMessage page = SLStatusMessage::fromStatusPageAnswer(answer);
    const QJsonValue indicator = top.value(QLatin1String("status")).toObject().value(QLatin1String("indicator"));
    fuzzRequire(page.isNormal() == (indicator == QLatin1String("none")),
        "statuspage: normal exactly when the indicator is the string none");
    if (!answer || !answer->isObject())
        fuzzRequire(!page.status && !page.body && !page.createdOn,
            "statuspage: an answer that is no object has no members");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzInput(data, size);
    const qsizetype codeEnd = input.indexOf('\n');
    const qsizetype typeEnd = codeEnd < 0 ? -1 : input.indexOf('\n', codeEnd + 1);

    TransferOutcome outcome;
    bool isNumber = false;
    const int code = input.left(codeEnd < 0 ? input.size() : codeEnd).toInt(&isNumber);
    outcome.response.statusCode = isNumber ? code : 0;
    if (codeEnd >= 0)
        outcome.response.mediaType = mediaTypeOf(input.mid(codeEnd + 1, typeEnd < 0 ? -1 : typeEnd - codeEnd - 1));
    if (typeEnd >= 0)
        outcome.body = input.mid(typeEnd + 1);

    const JSONVerdict verdict = judgeJSONResponse(outcome);
    const int status = outcome.response.statusCode;

    fuzzRequire(!(verdict.error && verdict.answer), "an error or an answer, never both");
    if (verdict.error)
        fuzzRequire(!verdict.error->localizedDescription.isEmpty(), "an error has a description");
    if (status != 0 && (status < 200 || status > 299)) {
        fuzzRequire(verdict.error.has_value()
                && verdict.error->localizedDescription
                    == QStringLiteral("Expected status code in (200-299), got %1").arg(status),
            "a status code outside 200-299 fails with the status-code text");
        return 0;
    }
    if (outcome.body.isEmpty()) {
        fuzzRequire(!verdict.error && !verdict.answer, "an empty body is a success without a value");
    } else if (!acceptableContentTypes().contains(QString::fromLatin1(outcome.response.mediaType))) {
        fuzzRequire(verdict.error.has_value()
                && verdict.error->localizedDescription.startsWith(QLatin1String("Expected content type")),
            "a body of another media type fails with the content-type text");
    } else {
        fuzzRequire(verdict.error.has_value() != verdict.answer.has_value(),
            "a JSON body gives an answer or a reader error");
        if (verdict.answer)
            fuzzRequire(verdict.answer->isObject() || verdict.answer->isArray(),
                "an answer is an object or an array");
    }
    if (!verdict.error)
        checkStatusReaders(verdict.answer);
    return 0;
}
