// SPDX-License-Identifier: MIT
// Reading the status message out of both kinds of answer.
#include "SLConstants.h"
#include "SLStatusMessage.h"

#include <QFile>
#include <QTest>
#include <QUrl>

// Feeds JSON answers in two formats, legacy and status page, to SLStatusMessage and checks the
// status, body, creation time and normal flag it reads from them. Each data function fills a table
// with raw bytes and expected values; the matching test parses the bytes, calls the reader for
// that format and hands the result to one shared comparison. Two further tests depend on the
// build's constants: one checks which format fromAnswer reads, the other that the host, path and
// message strings agree. The metatype declaration lets an optional string serve as a column type
// in those tables.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Gives table cells exactly the type of their column, which Qt Test checks when a row is filled.
// An empty literal yields a present, empty string, which is not equal to an absent one.
std::optional<QString> text(const char *value)
{
    return QString::fromUtf8(value);
}

// A named, typed empty optional: a bare std::nullopt would not match the column type, nor the type
// that QCOMPARE expects on both sides.
const std::optional<QString> absent;

// Empty input becomes no document at all, which is how the "no value" rows reach the readers.
// Malformed JSON aborts the run, so a typo in a row can't pass as an answer whose members are all
// absent.
std::optional<QJsonDocument> parse(const QByteArray &json)
{
    if (json.isEmpty())
        return std::nullopt;
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", json.constData());
    return document;
}

// The path depends on SKYLAMP_SOURCE_DIR being set in the environment. A file that can't be opened
// ends the whole run, not just the row that names it.
QByteArray recordedAnswer(const QString &name)
{
    QFile file(qEnvironmentVariable("SKYLAMP_SOURCE_DIR") + QStringLiteral("/tests/data/statuspage/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return file.readAll();
}

// Must run before the first newRow. The order here is the order in which every row streams its
// values.
void addColumns()
{
    QTest::addColumn<QByteArray>("answer"); // empty for no value
    QTest::addColumn<std::optional<QString>>("status");
    QTest::addColumn<std::optional<QString>>("body");
    QTest::addColumn<std::optional<QString>>("createdOn");
    QTest::addColumn<bool>("normal");
}

// QFETCH reads from the current row, so this works outside the test method too. A failing QCOMPARE
// returns from this function only, not from its caller, so callers make it their last statement.
void compare(const SLStatusMessage &message)
{
    QFETCH(std::optional<QString>, status);
    QFETCH(std::optional<QString>, body);
    QFETCH(std::optional<QString>, createdOn);
    QFETCH(bool, normal);
    QCOMPARE(message.status, status);
    QCOMPARE(message.body, body);
    QCOMPARE(message.createdOn, createdOn);
    QCOMPARE(message.isNormal(), normal);
}

} // namespace

// Qt Test runs the private slots and pairs a test with its table through the _data suffix, so the
// two names must change together.
class StatusMessageTest final : public QObject {
    Q_OBJECT

private slots:
    void readsLegacyAnswers_data();
    void readsLegacyAnswers();
    void readsStatusPageAnswers_data();
    void readsStatusPageAnswers();
    void readsTheAnswerOfTheBuildsAPI();
    void constantsFollowTheHost();
};

void StatusMessageTest::readsLegacyAnswers_data()
{
    addColumns();
    QTest::newRow("all three members") << QByteArray(
        R"({"status":"good","body":"Battlestation fully operational","created_on":"2012-12-07T18:11:55Z"})")
                                       << text("good") << text("Battlestation fully operational")
                                       << text("2012-12-07T18:11:55Z") << true;
    QTest::newRow("status minor") << QByteArray(R"({"status":"minor","body":"Slow pushes"})") << text("minor")
                                  << text("Slow pushes") << absent << false;
    // Only the exact text "good" counts as normal: this row and the next expect the received text
    // back unchanged, but not normal.
    QTest::newRow("status differs only by case")
        << QByteArray(R"({"status":"Good"})") << text("Good") << absent << absent << false;
    QTest::newRow("status with a trailing space")
        << QByteArray(R"({"status":"good "})") << text("good ") << absent << absent << false;
    QTest::newRow("members kept as received, spaces and all")
        << QByteArray(R"({"status":"major","body":"  Café\n ünïcödé ","created_on":" soon "})")
        << text("major") << text("  Café\n ünïcödé ") << text(" soon ") << false;
    QTest::newRow("an empty status") << QByteArray(R"({"status":""})") << text("") << absent << absent
                                     << false;
    QTest::newRow("missing members") << QByteArray(R"({"state":"good"})") << absent << absent << absent
                                     << false;
    QTest::newRow("a null member") << QByteArray(R"({"status":null,"body":"x"})") << absent << text("x")
                                   << absent << false;
    // Numbers become plain decimal text: 1354903915 must not turn into a rounded or exponent form.
    QTest::newRow("an integer member") << QByteArray(R"({"status":"good","created_on":1354903915})")
                                       << text("good") << absent << text("1354903915") << true;
    QTest::newRow("a fractional member")
        << QByteArray(R"({"body":1.5})") << absent << text("1.5") << absent << false;
    QTest::newRow("boolean members") << QByteArray(R"({"status":true,"body":false})") << text("true")
                                     << text("false") << absent << false;
    // Objects and arrays have no text form here, so they read as absent, even with "good" inside.
    QTest::newRow("object and array members")
        << QByteArray(R"({"status":{"s":"good"},"body":["good"]})") << absent << absent << absent << false;
    QTest::newRow("a top-level array")
        << QByteArray(R"([{"status":"good"}])") << absent << absent << absent << false;
    QTest::newRow("no value") << QByteArray() << absent << absent << absent << false;
}

void StatusMessageTest::readsLegacyAnswers()
{
    QFETCH(QByteArray, answer);
    compare(SLStatusMessage::fromLegacyAnswer(parse(answer)));
}

void StatusMessageTest::readsStatusPageAnswers_data()
{
    addColumns();
    // The indicator "none" is translated to "good", the one status that counts as normal; the
    // other recorded indicators keep their own words.
    QTest::newRow("recorded: none") << recordedAnswer(QStringLiteral("none.json")) << text("good")
                                    << text("All Systems Operational") << text("2024-05-14T09:26:31.425Z")
                                    << true;
    QTest::newRow("recorded: minor") << recordedAnswer(QStringLiteral("minor.json")) << text("minor")
                                     << text("Partially Degraded Service") << text("2024-05-16T14:02:07.118Z")
                                     << false;
    QTest::newRow("recorded: major") << recordedAnswer(QStringLiteral("major.json")) << text("major")
                                     << text("Partial System Outage") << text("2024-05-20T18:45:55.902Z")
                                     << false;
    QTest::newRow("recorded: critical")
        << recordedAnswer(QStringLiteral("critical.json")) << text("critical") << text("Major Service Outage")
        << text("2024-06-03T02:11:40.000Z") << false;
    QTest::newRow("recorded: maintenance")
        << recordedAnswer(QStringLiteral("maintenance.json")) << text("maintenance")
        << text("Service Under Maintenance") << text("2024-06-08T23:00:12.574Z") << false;
    QTest::newRow("recorded: missing fields")
        << recordedAnswer(QStringLiteral("missing-fields.json")) << absent << absent << absent << false;
    QTest::newRow("an unknown indicator") << QByteArray(R"({"status":{"indicator":"elevated"}})")
                                          << text("elevated") << absent << absent << false;
    QTest::newRow("indicator None in capitals")
        << QByteArray(R"({"status":{"indicator":"None"}})") << text("None") << absent << absent << false;
    // Since "none" is reported as "good", passing a literal "good" through would make an unknown
    // indicator look normal. It is dropped instead.
    QTest::newRow("an indicator reading good is unknown, not normal")
        << QByteArray(R"({"status":{"indicator":"good"}})") << absent << absent << absent << false;
    // Members are read independently: a null indicator doesn't discard the description.
    QTest::newRow("a null indicator") << QByteArray(R"({"status":{"indicator":null,"description":"?"}})")
                                      << absent << text("?") << absent << false;
    // Here status is a string where the reader needs an object, and the legacy body and created_on
    // are not used as substitutes.
    QTest::newRow("a legacy answer") << QByteArray(
        R"({"status":"good","body":"ok","created_on":"2012-12-07"})")
                                     << absent << absent << absent << false;
    QTest::newRow("a top-level array")
        << QByteArray(R"([{"status":{"indicator":"none"}}])") << absent << absent << absent << false;
    QTest::newRow("no value") << QByteArray() << absent << absent << absent << false;
}

void StatusMessageTest::readsStatusPageAnswers()
{
    QFETCH(QByteArray, answer);
    compare(SLStatusMessage::fromStatusPageAnswer(parse(answer)));
}

void StatusMessageTest::readsTheAnswerOfTheBuildsAPI()
{
    const std::optional<QJsonDocument> statusPage = parse(recordedAnswer(QStringLiteral("minor.json")));
    const std::optional<QJsonDocument> legacy = parse(R"({"status":"minor","body":"Slow","created_on":"x"})");
    // One build runs one branch. Both documents carry "minor", so an absent status shows that the
    // other format was not read by mistake.
    if (kGithubSpeaksStatusPage) {
        QCOMPARE(SLStatusMessage::fromAnswer(statusPage).status, text("minor"));
        QCOMPARE(SLStatusMessage::fromAnswer(legacy).status, absent);
    } else {
        QCOMPARE(SLStatusMessage::fromAnswer(legacy).status, text("minor"));
        QCOMPARE(SLStatusMessage::fromAnswer(statusPage).status, absent);
    }
}

void StatusMessageTest::constantsFollowTheHost()
{
    const QUrl base(QString::fromLatin1(kGithubAPIURLString));
    QCOMPARE(base.scheme(), QStringLiteral("https"));
    QCOMPARE(base.path(), QStringLiteral("/api/"));
    // QUrl reports -1 when the URL names no port.
    QCOMPARE(base.port(), -1);
    QCOMPARE(base.host(), QString::fromLatin1(kGithubReachabilityString));
    QCOMPARE(QString::fromLatin1(GITHUB_UNREACHABLE), base.host() + QStringLiteral(" is unreachable."));
    QCOMPARE(QString::fromLatin1(kGithubMainAPIString),
        kGithubSpeaksStatusPage ? QStringLiteral("v2/summary.json") : QStringLiteral("last-message.json"));
}

// Runs with a QCoreApplication, so no display is needed. The moc include below has to follow the
// class, because Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(StatusMessageTest)
#include "tst_status_message.moc"
