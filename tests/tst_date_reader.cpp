// SPDX-License-Identifier: MIT
// The lenient date reader behind the Updated line. CMake runs this test in
// Europe/Berlin, whose clocks skip 02:00 to 03:00 on 31 March 2024.
#include "platform/DateReader.h"
#include "platform/MenuItem.h"
#include "support/DelegateFixture.h"
#include "support/StatusAnswers.h"

#include <QTest>
#include <QTimeZone>

using platform::DateReader;

namespace {

// Expected moments are built in UTC, so they do not depend on the zone the test runs in.
QDateTime utc(int year, int month, int day, int hour, int minute, int second = 0, int millisecond = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, millisecond), QTimeZone::utc());
}

} // namespace

// Qt Test runs the private slots in declaration order, initTestCase first, and calls each test
// once per row of the slot with the same name plus _data. A renamed test therefore loses its rows
// unless both names change.
class DateReaderTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void readsDates_data();
    void readsDates();
    void textWithoutZoneIsLocalTime_data();
    void textWithoutZoneIsLocalTime();
    void refusesWhatIsNoDate_data();
    void refusesWhatIsNoDate();
    void updatedLineShowsTheTextOfNoDate_data();
    void updatedLineShowsTheTextOfNoDate();
};

// Proves the process really runs with the clock change the gap rows rely on. If a check fails
// here, Qt Test runs none of the tests below.
void DateReaderTest::initTestCase()
{
    // Half an hour before the gap the offset is still one hour; half an hour after it, two.
    QCOMPARE(QDateTime(QDate(2024, 3, 31), QTime(1, 30)).offsetFromUtc(), 3600);
    QCOMPARE(QDateTime(QDate(2024, 3, 31), QTime(3, 30)).offsetFromUtc(), 2 * 3600);
}

void DateReaderTest::readsDates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("moment");

    // Rows that use this value spell one and the same instant in different ways.
    const QDateTime moment = utc(2014, 2, 14, 10, 20, 30);
    QTest::newRow("ISO 8601 with Z") << "2014-02-14T10:20:30Z" << moment;
    QTest::newRow("ISO 8601 with lower-case z and t") << "2014-02-14t10:20:30z" << moment;
    QTest::newRow("ISO 8601 with milliseconds")
        << "2014-02-14T10:20:30.250Z" << utc(2014, 2, 14, 10, 20, 30, 250);
    // QDateTime holds milliseconds, so .123456 is expected as 123.
    QTest::newRow("ISO 8601 with microseconds")
        << "2024-05-01T18:42:07.123456Z" << utc(2024, 5, 1, 18, 42, 7, 123);
    // The digits are a fraction, not a count of milliseconds: ",5" means 500 ms.
    QTest::newRow("ISO 8601 with a decimal comma")
        << "2014-02-14T10:20:30,5Z" << utc(2014, 2, 14, 10, 20, 30, 500);
    // The offset is subtracted to reach UTC: 12:20:30 minus 2 h is 10:20:30, and below, 03:20:30
    // plus 7 h and 15:50:30 minus 5 h 30 min give the same.
    QTest::newRow("ISO 8601 with an offset") << "2014-02-14T12:20:30+02:00" << moment;
    QTest::newRow("ISO 8601 with a negative offset") << "2014-02-14T03:20:30-07:00" << moment;
    QTest::newRow("ISO 8601 with an offset without colon") << "2014-02-14T15:50:30+0530" << moment;
    QTest::newRow("ISO 8601 with an hours-only offset") << "2014-02-14T11:20:30+01" << moment;
    QTest::newRow("ISO 8601 with fraction and offset") << "2014-02-14T03:20:30.000-07:00" << moment;
    QTest::newRow("ISO 8601 without seconds") << "2014-02-14T10:20Z" << utc(2014, 2, 14, 10, 20);
    QTest::newRow("space instead of T, space before zone") << "2014-02-14 10:20:30 Z" << moment;
    QTest::newRow("surrounding white space") << "  2014-02-14T10:20:30Z\n" << moment;
    QTest::newRow("RFC 2822") << "Fri, 14 Feb 2014 10:20:30 +0000" << moment;
    QTest::newRow("RFC 2822 with an offset") << "Fri, 14 Feb 2014 05:20:30 -0500" << moment;
    QTest::newRow("RFC 2822 without weekday") << "14 Feb 2014 10:20:30 +0000" << moment;
    // That day was a Friday; a weekday that contradicts the date neither refuses the text nor
    // shifts the result.
    QTest::newRow("RFC 2822 with a wrong weekday") << "Mon, 14 Feb 2014 10:20:30 +0000" << moment;
    QTest::newRow("RFC 2822 without seconds") << "Fri, 14 Feb 2014 10:20 +0000" << utc(2014, 2, 14, 10, 20);
    QTest::newRow("RFC 2822 with GMT") << "Fri, 14 Feb 2014 10:20:30 GMT" << moment;
    QTest::newRow("RFC 2822 with UT") << "Fri, 14 Feb 2014 10:20:30 UT" << moment;
    QTest::newRow("RFC 2822 with EST") << "Fri, 14 Feb 2014 05:20:30 EST" << moment;
    // The name stands for a fixed seven hours behind UTC, even in February when daylight time is
    // not in force.
    QTest::newRow("RFC 2822 with PDT") << "Fri, 14 Feb 2014 03:20:30 PDT" << moment;
    // The single letter adds no shift: the time is taken as UTC.
    QTest::newRow("RFC 2822 with a military zone") << "Fri, 14 Feb 2014 10:20:30 A" << moment;
    // Two-digit years are spread over two centuries: 14 becomes 2014, while 99 in the next row
    // becomes 1999.
    QTest::newRow("RFC 2822 with a two-digit year") << "Fri, 14 Feb 14 10:20:30 +0000" << moment;
    QTest::newRow("RFC 2822 with a last-century year")
        << "Sun, 14 Feb 99 10:20:30 +0000" << utc(1999, 2, 14, 10, 20, 30);
    QTest::newRow("RFC 2822 with a single-digit day")
        << "Sat, 1 Feb 2014 10:20:30 +0000" << utc(2014, 2, 1, 10, 20, 30);
    QTest::newRow("RFC 850 style") << "Friday, 14-Feb-2014 10:20:30 GMT" << moment;
    QTest::newRow("month name in any case") << "14 FEB 2014 10:20:30 +0000" << moment;
    // With an explicit offset the local gap does not matter: 2:30 minus one hour is 01:30 UTC. The
    // same text without the offset is refused further down.
    QTest::newRow("RFC 2822 in the daylight-saving gap, with a zone")
        << "31 Mar 24 2:30 +0100" << utc(2024, 3, 31, 1, 30);
}

void DateReaderTest::readsDates()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, moment);

    const std::optional<QDateTime> date = DateReader::dateWithNaturalLanguageString(text);

    // A failed QVERIFY leaves the function, so the dereferences below are reached only with a
    // value.
    QVERIFY(date.has_value());
    QVERIFY(date->isValid());
    QCOMPARE(date->toUTC(), moment);
}

void DateReaderTest::textWithoutZoneIsLocalTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("moment");

    QTest::newRow("ISO 8601 date and time")
        << "2014-02-14T10:20:30" << QDateTime(QDate(2014, 2, 14), QTime(10, 20, 30));
    // A missing time means local midnight.
    QTest::newRow("ISO 8601 date alone") << "2014-02-14" << QDateTime(QDate(2014, 2, 14), QTime(0, 0));
    QTest::newRow("RFC 2822 without zone")
        << "Fri, 14 Feb 2014 10:20:30" << QDateTime(QDate(2014, 2, 14), QTime(10, 20, 30));
    // This row and the next sit on both edges of the gap, 1:59 and 3:00, so a refusal that reaches
    // too far on either side shows up.
    QTest::newRow("just before the daylight-saving gap")
        << "31 Mar 24 1:59" << QDateTime(QDate(2024, 3, 31), QTime(1, 59));
    QTest::newRow("just after the daylight-saving gap")
        << "31 Mar 24 3:00" << QDateTime(QDate(2024, 3, 31), QTime(3, 0));
}

void DateReaderTest::textWithoutZoneIsLocalTime()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, moment);

    const std::optional<QDateTime> date = DateReader::dateWithNaturalLanguageString(text);

    QVERIFY(date.has_value());
    QCOMPARE(*date, moment);
    // QDateTime equality compares instants only, so a UTC result for the same instant would pass
    // the line above.
    QCOMPARE(date->timeSpec(), Qt::LocalTime);
}

void DateReaderTest::refusesWhatIsNoDate_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << "";
    QTest::newRow("white space") << "   ";
    QTest::newRow("words") << "yesterday, roughly";
    QTest::newRow("a number") << "1392373230";
    // The day must not roll over into March.
    QTest::newRow("impossible day") << "2014-02-30T10:20:30Z";
    QTest::newRow("impossible hour") << "2014-02-14T25:20:30Z";
    QTest::newRow("offset beyond any zone") << "2014-02-14T10:20:30+25:00";
    QTest::newRow("RFC 2822 impossible day") << "Fri, 31 Feb 2014 10:20:30 +0000";
    QTest::newRow("RFC 2822 unknown zone name") << "Fri, 14 Feb 2014 10:20:30 XYZT";
    // 75 minutes are not carried into a further hour.
    QTest::newRow("RFC 2822 offset minutes beyond 59") << "Fri, 14 Feb 2014 10:20:30 +0575";
    // A valid date at the start is not enough; the whole text has to match.
    QTest::newRow("date followed by words") << "2014-02-14T10:20:30Z and more";
    QTest::newRow("unknown month") << "14 Foo 2014 10:20:30 +0000";
    // Local clocks never show 2:30 on this day, so the text is refused instead of being moved to a
    // neighbouring time.
    QTest::newRow("RFC 2822 in the daylight-saving gap") << "31 Mar 24 2:30";
    QTest::newRow("ISO 8601 in the daylight-saving gap") << "2024-03-31T02:30:00";
}

void DateReaderTest::refusesWhatIsNoDate()
{
    QFETCH(QString, text);
    QCOMPARE(DateReader::dateWithNaturalLanguageString(text), std::nullopt);
}

void DateReaderTest::updatedLineShowsTheTextOfNoDate_data()
{
    QTest::addColumn<QString>("createdOn");
    QTest::addColumn<QString>("updatedLine");

    // Refused text appears unchanged after the label, whereas the next row's readable date is
    // reformatted.
    QTest::newRow("a date in the daylight-saving gap") << "31 Mar 24 2:30"
                                                       << "Updated: 31 Mar 24 2:30";
    QTest::newRow("a date just after it") << "31 Mar 24 3:00"
                                          << "Updated: 31.03.24 03:00";
}

void DateReaderTest::updatedLineShowsTheTextOfNoDate()
{
    QFETCH(QString, createdOn);
    QFETCH(QString, updatedLine);
    // The default locale is process-wide and decides the expected form 31.03.24 03:00, so it is
    // set before the delegate launches.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    DelegateFixture fixture;
    fixture.reachability.reachable = true;
    SLAppDelegate &delegate = fixture.launch();
    // The answer below needs a request to go to, so wait up to five seconds for the first one to
    // start.
    QVERIFY(QTest::qWaitFor([&] { return fixture.http.started == 1; }, 5000));
    fixture.http.succeed(statusAnswer(QStringLiteral("good"), QStringLiteral("fine"), createdOn));

    // Reset ahead of the checks, since a failing one returns at once and would leave German set
    // for the next row. The title must already be formatted when succeed returns.
    QLocale::setDefault(QLocale::c());
    // The line stays visible even when the date could not be read.
    QVERIFY(!delegate.githubUpdatedDate()->isHidden());
    QCOMPARE(delegate.githubUpdatedDate()->title(), updatedLine);
}

// The moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(DateReaderTest)
#include "tst_date_reader.moc"
