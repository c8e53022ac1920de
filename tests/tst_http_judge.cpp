// SPDX-License-Identifier: MIT
// The judging rules and their order, over transfer outcomes that a real server
// can produce only some of.
#include "platform/JSONResponseJudge.h"

#include <QTest>

using platform::TransferOutcome;

Q_DECLARE_METATYPE(TransferOutcome)

namespace {

TransferOutcome outcome(int status, const QByteArray &mediaType, const QByteArray &body,
    std::optional<QString> transportError = std::nullopt, bool tooLarge = false)
{
    return TransferOutcome {
        platform::HTTPResponse {status, mediaType}, body, tooLarge, std::move(transportError)};
}

const QString kWrongType
    = QStringLiteral("Expected content type {application/json, text/json, text/javascript}, got %1");
const QString kWrongStatus = QStringLiteral("Expected status code in (200-299), got %1");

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
};

void HTTPJudgeTest::describesStatusCodes_data()
{
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<QString>("text");

    QTest::newRow("the acceptable codes") << platform::acceptableStatusCodes() << QStringLiteral("200-299");
    QTest::newRow("a code without neighbours and a run")
        << QList<int> {200, 202, 203, 204} << QStringLiteral("200,202-204");
    QTest::newRow("unordered with repeats")
        << QList<int> {204, 202, 200, 203, 202} << QStringLiteral("200,202-204");
    QTest::newRow("a single code") << QList<int> {404} << QStringLiteral("404");
    QTest::newRow("a run of two") << QList<int> {301, 302} << QStringLiteral("301-302");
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
    QTest::newRow("spaces and capitals")
        << QByteArray(" Text/JavaScript ;charset=UTF-8") << QByteArray("text/javascript");
    QTest::newRow("none") << QByteArray() << QByteArray();
}

void HTTPJudgeTest::readsTheMediaType()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, mediaType);
    QCOMPARE(platform::mediaTypeOf(contentType), mediaType);
}

void HTTPJudgeTest::appliesTheRulesInOrder_data()
{
    QTest::addColumn<TransferOutcome>("outcome");
    QTest::addColumn<QString>("error"); // empty for a success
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
    QTest::newRow("size wins over the media type")
        << outcome(200, "text/html", "", QStringLiteral("Operation canceled"), true)
        << QStringLiteral("Response too large") << false;
    QTest::newRow("media type wins over the reader")
        << outcome(200, "text/plain", "{") << kWrongType.arg("text/plain") << false;
    QTest::newRow("no media type counts as octet-stream")
        << outcome(200, "", good) << kWrongType.arg("application/octet-stream") << false;
    QTest::newRow("a cut transfer skips the media type")
        << outcome(200, "text/html", "<p>", cut) << cut << false;
    QTest::newRow("a transport error without a response")
        << outcome(0, "", "", QStringLiteral("Connection refused")) << QStringLiteral("Connection refused")
        << false;
    QTest::newRow("an empty body skips the media type")
        << outcome(200, "text/html", "") << QString() << false;
    QTest::newRow("an empty body with 204") << outcome(204, "", "") << QString() << false;
    QTest::newRow("a bare null") << outcome(200, "application/json", "null")
                                 << QStringLiteral("illegal value") << false;
    QTest::newRow("a bare boolean") << outcome(200, "text/json", "true") << QStringLiteral("illegal value")
                                    << false;
    QTest::newRow("an array") << outcome(200, "text/javascript", "[1]") << QString() << true;
}

void HTTPJudgeTest::appliesTheRulesInOrder()
{
    QFETCH(TransferOutcome, outcome);
    QFETCH(QString, error);
    QFETCH(bool, hasAnswer);

    const platform::JSONVerdict verdict = platform::judgeJSONResponse(outcome);
    QCOMPARE(verdict.error.has_value(), !error.isEmpty());
    if (verdict.error)
        QCOMPARE(verdict.error->localizedDescription, error);
    QCOMPARE(verdict.answer.has_value(), hasAnswer);
}

QTEST_GUILESS_MAIN(HTTPJudgeTest)
#include "tst_http_judge.moc"
