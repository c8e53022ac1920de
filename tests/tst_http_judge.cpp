// SPDX-License-Identifier: MIT
// The judging rules and their order, over transfer outcomes that a real server
// can produce only some of.
#include "platform/JSONResponseJudge.h"

#include <QTest>

#include <limits>

using platform::TransferOutcome;

// Feeds hand-built values to the functions that word status codes, read a media type, judge a JSON
// response and read Retry-After, and to a request's conditional headers, without any network. Four
// of the tests come in pairs: a _data slot fills a table, and its namesake runs once per row and
// fetches the columns by name. Rows for the judge are built with outcome() and conditional(). The
// declaration here lets a TransferOutcome travel through a table column, which stores its cells as
// meta-typed values.
Q_DECLARE_METATYPE(TransferOutcome)

namespace {

// The defaults describe a transfer that ended without a transport error and within the size limit,
// so a row spells out just what goes wrong. Status 0 stands for no response at all.
TransferOutcome outcome(int status, const QByteArray &mediaType, const QByteArray &body,
    std::optional<QString> transportError = std::nullopt, bool tooLarge = false)
{
    // The values go in by position: response, body, size flag, error. The conditional flag keeps
    // the struct's own default, which the plain 304 row needs to be false.
    return TransferOutcome {
        platform::HTTPResponse {status, mediaType}, body, tooLarge, std::move(transportError)};
}

const QString kWrongType
    = QStringLiteral("Expected content type {application/json, text/json, text/javascript}, got %1");
// Compared as a whole: arg(503) must give "Expected status code in (200-299), got 503".
const QString kWrongStatus = QStringLiteral("Expected status code in (200-299), got %1");

// Works on its own copy, so it can wrap outcome() inside a row's expression.
TransferOutcome conditional(TransferOutcome plain)
{
    plain.conditional = true;
    return plain;
}

} // namespace

class HTTPJudgeTest final : public QObject {
    Q_OBJECT

private slots:
    void describesStatusCodes_data();
    void describesStatusCodes();
    void readsTheMediaType_data();
    void readsTheMediaType();
    void appliesTheRulesInOrder_data();
    void appliesTheRulesInOrder();
    void readsRetryAfter_data();
    void readsRetryAfter();
    void marksConditionalRequests();
};

void HTTPJudgeTest::describesStatusCodes_data()
{
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<QString>("text");

    // Ties the accepted list to the range that kWrongStatus quotes.
    QTest::newRow("the acceptable codes") << platform::acceptableStatusCodes() << QStringLiteral("200-299");
    QTest::newRow("a code without neighbours and a run")
        << QList<int> {200, 202, 203, 204} << QStringLiteral("200,202-204");
    // Repeats and order must not matter: sorted, these are 200, 202, 202, 203, 204, so 200 stands
    // alone and the rest is one run.
    QTest::newRow("unordered with repeats")
        << QList<int> {204, 202, 200, 203, 202} << QStringLiteral("200,202-204");
    QTest::newRow("a single code") << QList<int> {404} << QStringLiteral("404");
    // Two neighbours already count as a run and take a hyphen, not a comma.
    QTest::newRow("a run of two") << QList<int> {301, 302} << QStringLiteral("301-302");
    // 300 stands alone because 301 is absent; 302 and 303 are adjacent and join.
    QTest::newRow("several runs") << QList<int> {200, 201, 300, 302, 303, 500}
                                  << QStringLiteral("200-201,300,302-303,500");
    QTest::newRow("no codes") << QList<int> {} << QString();
}

void HTTPJudgeTest::describesStatusCodes()
{
    QFETCH(QList<int>, codes);
    QFETCH(QString, text);
    QCOMPARE(platform::describeStatusCodes(codes), text);
}

void HTTPJudgeTest::readsTheMediaType_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("mediaType");

    QTest::newRow("plain") << QByteArray("application/json") << QByteArray("application/json");
    QTest::newRow("with a charset") << QByteArray("application/json; charset=utf-8")
                                    << QByteArray("application/json");
    // Parameters after the semicolon go, outer spaces are trimmed and capitals are lowered, so the
    // judge can compare the plain type.
    QTest::newRow("spaces and capitals")
        << QByteArray(" Text/JavaScript ;charset=UTF-8") << QByteArray("text/javascript");
    // A missing header stays empty here; the judge is what reports it as application/octet-stream.
    QTest::newRow("none") << QByteArray() << QByteArray();
}

void HTTPJudgeTest::readsTheMediaType()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, mediaType);
    QCOMPARE(platform::mediaTypeOf(contentType), mediaType);
}

// Many rows break several rules at once, so the expected text shows which rule is asked first.
// Together they fix the order: status, size, transport error, empty body, media type, then the
// JSON reader.
void HTTPJudgeTest::appliesTheRulesInOrder_data()
{
    QTest::addColumn<TransferOutcome>("outcome");
    QTest::addColumn<QString>("error"); // empty for a success
    // Kept apart from the error because an empty body gives neither an error nor an answer.
    QTest::addColumn<bool>("hasAnswer");

    const QByteArray good = R"({"status":"good"})";
    const QString cut = QStringLiteral("Connection closed");
    QTest::newRow("a JSON object") << outcome(200, "application/json", good) << QString() << true;
    QTest::newRow("status wins over the media type")
        << outcome(503, "text/html", "<p>") << kWrongStatus.arg(503) << false;
    QTest::newRow("status wins over a transport error")
        << outcome(503, "text/html", "<p>", cut) << kWrongStatus.arg(503) << false;
    QTest::newRow("status wins over the size")
        << outcome(404, "text/html", "", cut, true) << kWrongStatus.arg(404) << false;
    // The transport error is present too, yet the message must name the size and not the
    // cancellation.
    QTest::newRow("size wins over the media type")
        << outcome(200, "text/html", "", QStringLiteral("Operation canceled"), true)
        << QStringLiteral("Response too large") << false;
    QTest::newRow("media type wins over the reader")
        << outcome(200, "text/plain", "{") << kWrongType.arg("text/plain") << false;
    QTest::newRow("no media type counts as octet-stream")
        << outcome(200, "", good) << kWrongType.arg("application/octet-stream") << false;
    QTest::newRow("a cut transfer skips the media type")
        << outcome(200, "text/html", "<p>", cut) << cut << false;
    // Status 0 lies outside 200-299 but must not be reported as a wrong status: the transport
    // error is the useful message.
    QTest::newRow("a transport error without a response")
        << outcome(0, "", "", QStringLiteral("Connection refused")) << QStringLiteral("Connection refused")
        << false;
    QTest::newRow("an empty body skips the media type")
        << outcome(200, "text/html", "") << QString() << false;
    QTest::newRow("an empty body with 204") << outcome(204, "", "") << QString() << false;
    // Valid JSON text, but a bare value at the top level is refused; an object or an array is
    // accepted.
    QTest::newRow("a bare null") << outcome(200, "application/json", "null")
                                 << QStringLiteral("illegal value") << false;
    QTest::newRow("a bare boolean") << outcome(200, "text/json", "true") << QStringLiteral("illegal value")
                                    << false;
    QTest::newRow("an array") << outcome(200, "text/javascript", "[1]") << QString() << true;
    // 304 is outside the accepted range, but it is the expected answer when the request carried a
    // validator: no error and nothing to read.
    QTest::newRow("304 to a conditional request") << conditional(outcome(304, "", "")) << QString() << false;
    QTest::newRow("304 to a conditional request, with a media type")
        << conditional(outcome(304, "text/html", "")) << QString() << false;
    // The same status without the flag gets a message of its own instead of kWrongStatus.
    QTest::newRow("304 to a plain request")
        << outcome(304, "", "")
        << QStringLiteral("Got 304 Not Modified to a request that was not conditional") << false;
    QTest::newRow("a conditional request's other answers are judged as ever")
        << conditional(outcome(412, "text/html", "<p>")) << kWrongStatus.arg(412) << false;
}

void HTTPJudgeTest::appliesTheRulesInOrder()
{
    // From here on the fetched local hides the helper function of the same name.
    QFETCH(TransferOutcome, outcome);
    QFETCH(QString, error);
    QFETCH(bool, hasAnswer);

    const platform::JSONVerdict verdict = platform::judgeJSONResponse(outcome);
    // Presence is compared first, so an expected error that is missing fails here rather than
    // slipping past the conditional text check below.
    QCOMPARE(verdict.error.has_value(), !error.isEmpty());
    if (verdict.error)
        QCOMPARE(verdict.error->localizedDescription, error);
    QCOMPARE(verdict.answer.has_value(), hasAnswer);
}

void HTTPJudgeTest::readsRetryAfter_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("date");
    // Seconds to wait; -1 for none.
    QTest::addColumn<qint64>("seconds");

    // The same instant as the fixed clock in readsRetryAfter(), so 21:05:00 is 300 seconds away.
    const QByteArray serverNow = "Fri, 25 Dec 2026 21:00:00 GMT";
    QTest::newRow("seconds") << QByteArray("120") << serverNow << qint64(120);
    QTest::newRow("zero") << QByteArray("0") << serverNow << qint64(0);
    QTest::newRow("seconds between spaces") << QByteArray(" 30 ") << QByteArray() << qint64(30);
    // Overflow saturates at the largest value; treating it as unreadable would drop a wait that
    // the server did ask for.
    QTest::newRow("more seconds than 64 bits hold")
        << QByteArray("99999999999999999999999") << serverNow << std::numeric_limits<qint64>::max();
    QTest::newRow("IMF-fixdate") << QByteArray("Fri, 25 Dec 2026 21:05:00 GMT") << serverNow << qint64(300);
    QTest::newRow("RFC 850") << QByteArray("Friday, 25-Dec-26 21:05:00 GMT") << serverNow << qint64(300);
    QTest::newRow("asctime") << QByteArray("Fri Dec 25 21:05:00 2026") << serverNow << qint64(300);
    // asctime pads a one-digit day with a space. From 25 December to 2 January at the same hour is
    // 8 days, or 691200 seconds.
    QTest::newRow("asctime with a padded day")
        << QByteArray("Sat Jan  2 21:00:00 2027") << serverNow << qint64(8 * 86400);
    QTest::newRow("a date measured from now without a Date")
        << QByteArray("Fri, 25 Dec 2026 21:01:00 GMT") << QByteArray() << qint64(60);
    QTest::newRow("a date measured from now after an unreadable Date")
        << QByteArray("Fri, 25 Dec 2026 21:01:00 GMT") << QByteArray("yesterday") << qint64(60);
    // A past date is still a readable answer, so it gives a wait of zero and not "none"; the
    // negative number below gives none.
    QTest::newRow("a date already past")
        << QByteArray("Fri, 25 Dec 2026 20:00:00 GMT") << serverNow << qint64(0);
    QTest::newRow("a negative number") << QByteArray("-5") << serverNow << qint64(-1);
    QTest::newRow("a fraction") << QByteArray("1.5") << serverNow << qint64(-1);
    QTest::newRow("words") << QByteArray("in a while") << serverNow << qint64(-1);
    QTest::newRow("ISO 8601") << QByteArray("2026-12-25T21:05:00Z") << serverNow << qint64(-1);
    // HTTP dates are in GMT, so an offset is refused and not converted.
    QTest::newRow("a date in another zone")
        << QByteArray("Fri, 25 Dec 2026 21:05:00 +0100") << serverNow << qint64(-1);
    QTest::newRow("empty") << QByteArray() << serverNow << qint64(-1);
}

void HTTPJudgeTest::readsRetryAfter()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, date);
    QFETCH(qint64, seconds);
    // A fixed clock keeps the rows without a usable Date header repeatable.
    const QDateTime now(QDate(2026, 12, 25), QTime(21, 0), Qt::UTC);

    const auto delay = platform::retryAfterDelay(value, date, now);
    // The -1 in the table means that no value may come back, while 0 must come back as a real
    // delay.
    QCOMPARE(delay.has_value(), seconds >= 0);
    if (delay)
        QCOMPARE(qint64(delay->count()), seconds);
}

void HTTPJudgeTest::marksConditionalRequests()
{
    platform::HTTPRequest request {"GET", QUrl(QStringLiteral("https://example.invalid/")), {}};
    QVERIFY(!request.isConditional());
    // Empty validators must add no header and leave the request unconditional.
    request.makeConditional({}, {});
    QVERIFY(!request.isConditional());
    QVERIFY(request.headers.isEmpty());

    // The quotes are part of the entity tag and must reach the header unchanged.
    request.makeConditional("\"v1\"", {});
    QVERIFY(request.isConditional());
    const platform::HTTPHeaders tagged {{QByteArray("If-None-Match"), QByteArray("\"v1\"")}};
    QCOMPARE(request.headers, tagged);

    // A fresh request, since the first already carries If-None-Match and the whole header list is
    // compared.
    platform::HTTPRequest dated {"GET", QUrl(QStringLiteral("https://example.invalid/")), {}};
    dated.makeConditional({}, "Fri, 25 Dec 2026 21:00:00 GMT");
    QVERIFY(dated.isConditional());
    const platform::HTTPHeaders withDate {
        {QByteArray("If-Modified-Since"), QByteArray("Fri, 25 Dec 2026 21:00:00 GMT")}};
    QCOMPARE(dated.headers, withDate);
}

QTEST_GUILESS_MAIN(HTTPJudgeTest)
#include "tst_http_judge.moc"
