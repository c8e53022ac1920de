// SPDX-License-Identifier: MIT
// The answer of the status service as the judge and both status readers see it.
// Input: the status code in decimal, a line break, the Content-Type value, a line
// break, then the body. A first line that is not a number is "no response header".
// Each input is judged as the answer to a plain request and to a conditional one.
#include "FuzzCheck.h"

#include "SLConstants.h"
#include "SLStatusMessage.h"
#include "platform/DateReader.h"
#include "platform/JSONResponseJudge.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace platform;

namespace {

// Equality over the five members the status readers fill in, compared one by one. The checks below
// use it where two answers must read the same in full; where only one part may differ, they
// compare the members separately.
bool sameText(const SLStatusMessage &a, const SLStatusMessage &b)
{
    return a.status == b.status && a.body == b.body && a.createdOn == b.createdOn
        && a.incidentId == b.incidentId && a.affectedComponents == b.affectedComponents;
}

// Wraps a changed object as a document, so that it goes through the same reader as the answer it
// was made from. A difference between the two results then comes from the change alone.
SLStatusMessage readSummary(const QJsonObject &summary)
{
    return SLStatusMessage::fromStatusPageAnswer(QJsonDocument(summary));
}

// What the summary reader promises, checked against the answer changed in ways whose
// effect is known: incidents and components are read apart from each other, a closed
// incident never gives the text, and a component is listed exactly when it is a plain
// component that is not operational.
void checkSummaryReader(const QJsonObject &top, const SLStatusMessage &page)
{
    // Each variant starts as a copy of top, and only the copy is edited, so page stays the right
    // reading to compare with throughout.
    QJsonObject noIncidents = top;
    noIncidents.remove(QLatin1String("incidents"));
    const SLStatusMessage withoutIncidents = readSummary(noIncidents);
    // With no incidents member there is nothing to name, so incidentId must be unset whatever text
    // the reader falls back on. This reading is also the yardstick for the closed incidents below.
    fuzzRequire(!withoutIncidents.incidentId, "statuspage: without incidents, the text is no incident's");
    fuzzRequire(withoutIncidents.status == page.status
            && withoutIncidents.affectedComponents == page.affectedComponents,
        "statuspage: the incidents change neither the status nor the components");

    // Every incident closed, as resolved or as postmortem: none of them gives the text.
    const QJsonValue incidents = top.value(QLatin1String("incidents"));
    if (incidents.isArray()) {
        for (const char *closed : {"resolved", "postmortem"}) {
            QJsonArray closedIncidents;
            for (const QJsonValue &incident : incidents.toArray()) {
                QJsonObject object = incident.toObject();
                // toObject() turns a value that is no object into an empty one. Such elements are
                // therefore put back as they were, and the list differs from the input only in the
                // status of its real incidents.
                if (incident.isObject())
                    object.insert(QLatin1String("status"), QLatin1String(closed));
                closedIncidents.append(incident.isObject() ? QJsonValue(object) : incident);
            }
            QJsonObject allClosed = top;
            allClosed.insert(QLatin1String("incidents"), closedIncidents);
            fuzzRequire(sameText(readSummary(allClosed), withoutIncidents),
                "statuspage: a closed incident never gives the text", QLatin1String(closed));
        }
    }

    // An open incident updated after every other one gives the text: its latest update's.
    const QString newest = QStringLiteral("9999-12-31T23:59:59.000Z");
    // Dereferenced without a test: the reader has to accept this fixed text for the check to run
    // at all.
    const QDateTime newestDate = *DateReader::dateWithNaturalLanguageString(newest);
    // The added incident must win only if nothing in the input is later. That can happen even
    // against the last second of year 9999: the same clock time with the offset -01:00 names an
    // instant one hour after it. An equal date does not set the flag, so the incident prepended
    // below must also win a tie.
    bool newerInInput = false;
    for (const QJsonValue &incident : incidents.toArray()) {
        const auto date = DateReader::dateWithNaturalLanguageString(
            incident.toObject().value(QLatin1String("updated_at")).toString());
        newerInInput = newerInInput || (date && *date > newestDate);
    }
    // A missing member counts as an empty list, since toArray() gives an empty array for it. For a
    // null, a string or another kind the step is skipped.
    if (!newerInInput && (incidents.isArray() || incidents.isUndefined())) {
        // The two updates are ordered alike by position and by created_at, so the check holds
        // whether a reader takes the last one or the one with the latest date.
        const QJsonObject older {{"body", "Older"}, {"created_at", "2000-01-01T00:00:00Z"}};
        const QJsonObject latest {{"body", "Fuzzing"}, {"created_at", newest}};
        const QJsonObject open {{"id", "fuzzing"}, {"status", "investigating"}, {"updated_at", newest},
            {"incident_updates", QJsonArray {older, latest}}};
        QJsonArray more = incidents.toArray();
        more.prepend(open);
        QJsonObject withOpen = top;
        withOpen.insert(QLatin1String("incidents"), more);
        const SLStatusMessage read = readSummary(withOpen);
        fuzzRequire(read.incidentId == QStringLiteral("fuzzing") && read.body == QStringLiteral("Fuzzing")
                && read.createdOn == newest && read.status == page.status
                && read.affectedComponents == page.affectedComponents,
            "statuspage: the open incident updated last gives its latest update's text");
    }

    QJsonObject noComponents = top;
    noComponents.remove(QLatin1String("components"));
    const SLStatusMessage withoutComponents = readSummary(noComponents);
    // The counterpart of the check without incidents: dropping the components must empty the
    // affected list, and the next check requires the rest to stay as it was.
    fuzzRequire(
        withoutComponents.affectedComponents.isEmpty(), "statuspage: without components, none is affected");
    fuzzRequire(withoutComponents.status == page.status && withoutComponents.body == page.body
            && withoutComponents.createdOn == page.createdOn
            && withoutComponents.incidentId == page.incidentId,
        "statuspage: the components change neither the status nor the text");

    // One more component of each kind at the end of the list: only the plain one that is
    // not operational is added, and it comes last.
    const QJsonValue components = top.value(QLatin1String("components"));
    if (components.isArray() || components.isUndefined()) {
        // The first is plain but operational, the second is down but a group, the third is plain
        // and down. If page lists two affected components, the three readings must list two, two
        // and three.
        const QJsonObject added[] = {
            {{"name", "Fuzzing"}, {"status", "operational"}},
            {{"name", "Fuzzing"}, {"status", "major_outage"}, {"group", true}},
            {{"name", "Fuzzing"}, {"status", "major_outage"}},
        };
        for (const QJsonObject &component : added) {
            QJsonArray more = components.toArray();
            more.append(component);
            QJsonObject withMore = top;
            withMore.insert(QLatin1String("components"), more);
            QList<SLAffectedComponent> expected = page.affectedComponents;
            // A component without a group member counts as plain, because toBool() of an absent
            // value is false.
            if (component.value(QLatin1String("status")) != QLatin1String("operational")
                && !component.value(QLatin1String("group")).toBool())
                expected.append({QStringLiteral("Fuzzing"), QStringLiteral("major_outage")});
            fuzzRequire(readSummary(withMore).affectedComponents == expected,
                "statuspage: a component is listed exactly when it is plain and not operational");
        }
    }
}

// Checks both readers on one answer that the judge let through. The answer may be absent, as for
// an empty body, or an array; both readers must cope with that and report no members.
void checkStatusReaders(const std::optional<QJsonDocument> &answer)
{
    // An empty object stands in for an answer that is no object. Lookups in it give undefined,
    // which equals no string, so the checks below then require that neither reader calls the
    // answer normal.
    const QJsonObject top = answer && answer->isObject() ? answer->object() : QJsonObject();

    const SLStatusMessage legacy = SLStatusMessage::fromLegacyAnswer(answer);
    fuzzRequire(legacy.isNormal() == (legacy.status == QLatin1String(kGithubNormalStatus)),
        "legacy: normal exactly when the status reads good");
    // The check above ties isNormal() to the status the reader stored; this one ties it to the
    // JSON itself. A status of 1 or null is not the string, so it must not read as normal.
    fuzzRequire(legacy.isNormal() == (top.value(QLatin1String(kGithubStatusKey)) == QLatin1String("good")),
        "legacy: normal exactly when the status member is the string good");
    if (!answer || !answer->isObject())
        fuzzRequire(!legacy.status && !legacy.body && !legacy.createdOn,
            "legacy: an answer that is no object has no members");

    const SLStatusMessage page = SLStatusMessage::fromStatusPageAnswer(answer);
    // toObject() gives an empty object for any other kind, so a top-level status that is itself
    // the string "none" leaves the indicator undefined and must not read as normal.
    const QJsonValue indicator
        = top.value(QLatin1String("status")).toObject().value(QLatin1String("indicator"));
    fuzzRequire(page.isNormal() == (indicator == QLatin1String("none")),
        "statuspage: normal exactly when the indicator is the string none");
    if (!answer || !answer->isObject())
        fuzzRequire(!page.status && !page.body && !page.createdOn,
            "statuspage: an answer that is no object has no members");
    for (const SLAffectedComponent &component : page.affectedComponents)
        fuzzRequire(component.status != QLatin1String("operational"),
            "statuspage: an operational component is never listed as affected", component.name);
    // This holds one way only: a list of incidents need not yield an incidentId, for example when
    // all of them are closed.
    if (page.incidentId)
        fuzzRequire(top.value(QLatin1String("incidents")).isArray(),
            "statuspage: an incident is named only when the answer lists incidents");

    fuzzRequire(sameText(SLStatusMessage::fromAnswer(answer, SLStatusAPI::Legacy), legacy)
            && sameText(SLStatusMessage::fromAnswer(answer, SLStatusAPI::StatusPage), page),
        "each API's answer is read by its own reader");
    if (answer && answer->isObject())
        checkSummaryReader(top, page);
}

} // namespace

// Splits the input into a transfer outcome, judges it twice, and then follows the order in which
// the verdict is decided: 304, status code, empty body, media type, JSON. Each stage returns or
// branches, so a later check can rely on the earlier ones not applying.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzInput(data, size);
    const qsizetype codeEnd = input.indexOf('\n');
    // Stays -1 when there is no first line break. For "200\napplication/json\n{}" codeEnd is 3 and
    // typeEnd is 20, so the type is the 16 bytes between them and the body starts at 21.
    const qsizetype typeEnd = codeEnd < 0 ? -1 : input.indexOf('\n', codeEnd + 1);

    TransferOutcome outcome;
    bool isNumber = false;
    // Without a line break the whole input is the code. A number too large for int fails to
    // convert as well and ends up as 0, like any other text.
    const int code = input.left(codeEnd < 0 ? input.size() : codeEnd).toInt(&isNumber);
    outcome.response.statusCode = isNumber ? code : 0;
    // A length of -1 takes everything to the end, so an input with a single line break has a media
    // type and an empty body.
    if (codeEnd >= 0)
        outcome.response.mediaType
            = mediaTypeOf(input.mid(codeEnd + 1, typeEnd < 0 ? -1 : typeEnd - codeEnd - 1));
    if (typeEnd >= 0)
        outcome.body = input.mid(typeEnd + 1);

    const JSONVerdict verdict = judgeJSONResponse(outcome);
    const int status = outcome.response.statusCode;

    // Both may be absent: that is the success without a value that a 304 or an empty body gives.
    fuzzRequire(!(verdict.error && verdict.answer), "an error or an answer, never both");
    if (verdict.error)
        fuzzRequire(!verdict.error->localizedDescription.isEmpty(), "an error has a description");

    // A request with a validator changes the verdict of a 304 only: a success without a value.
    TransferOutcome conditionalOutcome = outcome;
    conditionalOutcome.conditional = true;
    const JSONVerdict conditionalVerdict = judgeJSONResponse(conditionalOutcome);
    // Handled before the range check, since 304 also lies outside 200-299 but has a text of its
    // own when the request was plain.
    if (status == 304) {
        fuzzRequire(!conditionalVerdict.error && !conditionalVerdict.answer,
            "a 304 to a conditional request is a success without a value");
        fuzzRequire(verdict.error.has_value()
                && verdict.error->localizedDescription
                    == QStringLiteral("Got 304 Not Modified to a request that was not conditional"),
            "a 304 to a plain request fails with its own text");
        return 0;
    }
    // Comparing has_value() first guards the dereferences: the descriptions are compared only when
    // both verdicts hold an error.
    fuzzRequire(conditionalVerdict.error.has_value() == verdict.error.has_value()
            && (!verdict.error
                || conditionalVerdict.error->localizedDescription == verdict.error->localizedDescription)
            && conditionalVerdict.answer == verdict.answer,
        "a validator changes nothing but the verdict of a 304");
    // 200 and 299 pass, 199 and 300 do not, and a negative code fails here too. 0 goes on to the
    // body checks, because without a response header there is no code to refuse.
    if (status != 0 && (status < 200 || status > 299)) {
        fuzzRequire(verdict.error.has_value()
                && verdict.error->localizedDescription
                    == QStringLiteral("Expected status code in (200-299), got %1").arg(status),
            "a status code outside 200-299 fails with the status-code text");
        return 0;
    }
    // Emptiness is tested before the media type, so an empty body of an unlisted type must still
    // succeed.
    if (outcome.body.isEmpty()) {
        fuzzRequire(!verdict.error && !verdict.answer, "an empty body is a success without a value");
    } else if (!acceptableContentTypes().contains(QString::fromLatin1(outcome.response.mediaType))) {
        fuzzRequire(verdict.error.has_value()
                && verdict.error->localizedDescription.startsWith(QLatin1String("Expected content type")),
            "a body of another media type fails with the content-type text");
    } else {
        // Exactly one of the two must be set. Together with the next check this means that a body
        // holding a bare value such as 5 has to end in a reader error.
        fuzzRequire(verdict.error.has_value() != verdict.answer.has_value(),
            "a JSON body gives an answer or a reader error");
        if (verdict.answer)
            fuzzRequire(verdict.answer->isObject() || verdict.answer->isArray(),
                "an answer is an object or an array");
    }
    // Also reached with an empty body, where the answer is absent; that is how the readers get
    // tested without a document.
    if (!verdict.error)
        checkStatusReaders(verdict.answer);
    return 0;
}
