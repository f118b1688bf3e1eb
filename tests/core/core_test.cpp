/*
 * Checks the core helpers for money text and rounding, number parsing, time text and
 * control-character escaping, together with the ScriptedRandom test double and the exception class
 * names. Most checks come in pairs: a slot ending in _data fills a table of named rows, and Qt
 * Test then runs the slot of the same name once per row, which fetches its columns by name and
 * type. The tests share no state, so they may run singly or in any order. Inside the class the
 * free functions need a leading :: wherever a slot bears the same name, since the member would
 * hide them.
 */
#include "core/errors.h"
#include "core/money.h"
#include "core/random.h"
#include "core/text.h"
#include "common/scriptedrandom.h"

#include <QTest>

#include <cfenv>
#include <limits>

class CoreTest : public QObject {
    Q_OBJECT

private slots:
    void moneyRoundTrip_data();
    void moneyRoundTrip();
    void moneyFromTextRejects_data();
    void moneyFromTextRejects();
    void roundMoney_data();
    void roundMoney();
    void roundMoneyIgnoresRoundingMode();
    void roundMoneyOutOfRange_data();
    void roundMoneyOutOfRange();
    void strToFloatAccepts_data();
    void strToFloatAccepts();
    void strToFloatRejects_data();
    void strToFloatRejects();
    void timeToLongText_data();
    void timeToLongText();
    void escapedControls_data();
    void escapedControls();
    void scriptedRandomPlaysBack();
    void scriptedRandomReducesIntoRange_data();
    void scriptedRandomReducesIntoRange();
    void errorClassNames();
};

// Money counts ten-thousandths, so "1000.5" is 10005000. Each text must be in the exact form
// moneyToText writes, since the row is compared in both directions: "1000.50" would fail against
// "1000.5".
void CoreTest::moneyRoundTrip_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("money");

    QTest::newRow("1000") << QByteArray("1000") << qint64(10000000);
    QTest::newRow("1020") << QByteArray("1020") << qint64(10200000);
    QTest::newRow("-899") << QByteArray("-899") << qint64(-8990000);
    QTest::newRow("0") << QByteArray("0") << qint64(0);
    QTest::newRow("1000.5") << QByteArray("1000.5") << qint64(10005000);
    QTest::newRow("0.0001") << QByteArray("0.0001") << qint64(1);
    QTest::newRow("-0.0001") << QByteArray("-0.0001") << qint64(-1);
    QTest::newRow("1.2345") << QByteArray("1.2345") << qint64(12345);
    // The limits of int64 with the last four digits as decimals. The minimum's magnitude is one
    // larger than the maximum's, so a parser that built the positive number first and then negated
    // it would overflow on that row.
    QTest::newRow("int64 max") << QByteArray("922337203685477.5807") << std::numeric_limits<qint64>::max();
    QTest::newRow("int64 min") << QByteArray("-922337203685477.5808") << std::numeric_limits<qint64>::min();
}

void CoreTest::moneyRoundTrip()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, money);
    QCOMPARE(QByteArray::fromStdString(moneyToText(Money(money))), text);
    const std::optional<Money> back = moneyFromText(text.toStdString());
    // QVERIFY leaves the function on failure, so the dereference below never meets an empty
    // optional.
    QVERIFY(back.has_value());
    QCOMPARE(qint64(*back), money);
}

void CoreTest::moneyFromTextRejects_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("sign alone") << QByteArray("-");
    QTest::newRow("dot without decimals") << QByteArray("1.");
    QTest::newRow("dot without whole part") << QByteArray(".5");
    // A fifth decimal is refused, not rounded: text either names an exact Money or is no Money at
    // all.
    QTest::newRow("five decimals") << QByteArray("1.23456");
    QTest::newRow("letters") << QByteArray("abc");
    QTest::newRow("plus sign") << QByteArray("+1");
    QTest::newRow("blank") << QByteArray(" 1");
    QTest::newRow("two dots") << QByteArray("1.2.3");
    // One unit past each limit, to catch an overflow check that is off by one; the row "far too
    // large" exceeds even an unsigned 64-bit integer before any scaling by 10000.
    QTest::newRow("one above max") << QByteArray("922337203685477.5808");
    QTest::newRow("one below min") << QByteArray("-922337203685477.5809");
    QTest::newRow("far too large") << QByteArray("99999999999999999999");
}

void CoreTest::moneyFromTextRejects()
{
    QFETCH(QByteArray, text);
    QVERIFY(!moneyFromText(text.toStdString()).has_value());
}

// Ties go to the even neighbour: 0.5 gives 0, 1.5 and 2.5 both give 2, -3.5 gives -4. The rows
// 2.4999 and 2.5001 show that only an exact half is treated so.
void CoreTest::roundMoney_data()
{
    QTest::addColumn<double>("value"); // halves below are exact in a double
    QTest::addColumn<qint64>("expected");

    QTest::newRow("0.5 to 0") << 0.5 << qint64(0);
    QTest::newRow("1.5 to 2") << 1.5 << qint64(2);
    QTest::newRow("2.5 to 2") << 2.5 << qint64(2);
    QTest::newRow("-0.5 to 0") << -0.5 << qint64(0);
    QTest::newRow("-2.5 to -2") << -2.5 << qint64(-2);
    QTest::newRow("-3.5 to -4") << -3.5 << qint64(-4);
    QTest::newRow("2.4999 down") << 2.4999 << qint64(2);
    QTest::newRow("2.5001 up") << 2.5001 << qint64(3);
    QTest::newRow("whole") << 10200000.0 << qint64(10200000);
}

void CoreTest::roundMoney()
{
    QFETCH(double, value);
    QTEST(qint64(::roundMoney((long double)value)), "expected");
}

// Under FE_UPWARD a rounding that followed the current mode would turn 2.5 into 3; the expected 2
// shows that roundMoney does not depend on it.
void CoreTest::roundMoneyIgnoresRoundingMode()
{
    const int old = std::fegetround();
    std::fesetround(FE_UPWARD);
    const Money r = ::roundMoney(2.5L);
    const int after = std::fegetround();
    // Restored before the comparisons, because a failing QCOMPARE returns at once and would leave
    // upward rounding on for the tests that follow.
    std::fesetround(old);
    QCOMPARE(r, Money(2));
    QCOMPARE(after, FE_UPWARD); // the caller's mode is put back
}

// The value is split into a limit and a small offset because a double has 53 bits of mantissa and
// would round 2^63 - 1 to 2^63. The sum needs a long double with a 64-bit mantissa, as on x86.
void CoreTest::roundMoneyOutOfRange_data()
{
    QTest::addColumn<bool>("fits");
    QTest::addColumn<double>("offset"); // added to the limit in long double
    QTest::addColumn<bool>("top");

    QTest::newRow("2^63 does not fit") << false << 0.0 << true;
    QTest::newRow("2^63 - 1 fits") << true << -1.0 << true;
    // A tie between 2^63 - 1, which is odd, and 2^63, which is even: it goes to the even one and
    // so out of range.
    QTest::newRow("2^63 - 0.5 rounds up out") << false << -0.5 << true;
    QTest::newRow("-2^63 fits") << true << 0.0 << false;
    QTest::newRow("-2^63 - 1 does not fit") << false << -1.0 << false;
}

void CoreTest::roundMoneyOutOfRange()
{
    QFETCH(bool, fits);
    QFETCH(double, offset);
    QFETCH(bool, top);
    const long double limit = top ? 9223372036854775808.0L : -9223372036854775808.0L;
    const long double value = limit + (long double)offset;
    if (fits) {
        const Money m = ::roundMoney(value);
        QCOMPARE(m, top ? std::numeric_limits<Money>::max() : std::numeric_limits<Money>::min());
    } else {
        QVERIFY_THROWS_EXCEPTION(ERangeError, ::roundMoney(value));
    }
}

void CoreTest::strToFloatAccepts_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("value");

    QTest::newRow("stake 10") << QByteArray(" 10") << 10.0;
    QTest::newRow("stake 7") << QByteArray("  7") << 7.0;
    QTest::newRow("stake 999") << QByteArray("999") << 999.0;
    QTest::newRow("trailing blanks") << QByteArray("5  ") << 5.0;
    QTest::newRow("fraction") << QByteArray("1.5") << 1.5;
    QTest::newRow("comma fraction") << QByteArray("1,5") << 1.5;
    QTest::newRow("negative") << QByteArray("-2") << -2.0;
    QTest::newRow("plus") << QByteArray("+3") << 3.0;
    QTest::newRow("exponent") << QByteArray("1e3") << 1000.0;
    QTest::newRow("leading dot") << QByteArray(".25") << 0.25;
}

void CoreTest::strToFloatAccepts()
{
    QFETCH(QByteArray, text);
    QTEST(double(strToFloat(text.toStdString())), "value");
}

void CoreTest::strToFloatRejects_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("blanks") << QByteArray("   ");
    QTest::newRow("gap") << QByteArray("1 0");
    // The C library's strtod accepts hex, "inf" and "nan", so these rows fail if strToFloat merely
    // passes its text on.
    QTest::newRow("hex") << QByteArray("0x10");
    QTest::newRow("inf") << QByteArray("inf");
    QTest::newRow("nan") << QByteArray("nan");
    QTest::newRow("bare exponent") << QByteArray("1e");
    QTest::newRow("sign alone") << QByteArray("-");
    QTest::newRow("dot alone") << QByteArray(".");
    QTest::newRow("overflows") << QByteArray("1e99999");
}

// The message must quote the input unchanged, blanks included. An exception of another type is not
// caught here and fails the test.
void CoreTest::strToFloatRejects()
{
    QFETCH(QByteArray, text);
    try {
        strToFloat(text.toStdString());
        QFAIL("accepted");
    } catch (const EConvertError &e) {
        QCOMPARE(QByteArray(e.what()), QByteArray("'" + text + "' is not a valid floating point value"));
    }
}

// Rows give seconds for readability; the test divides by 86400, since both functions take a
// fraction of a day. Thus 3723 = 3600 + 2 * 60 + 3 reads 1:02:03, and -1 wraps to second 86399.
void CoreTest::timeToLongText_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qlonglong>("second"); // wholeSecondsOfDay

    QTest::newRow("zero") << 0.0 << QByteArray("0:00:00") << 0LL;
    QTest::newRow("4 s") << 4.0 << QByteArray("0:00:04") << 4LL;
    QTest::newRow("4.6 s truncates") << 4.6 << QByteArray("0:00:04") << 4LL;
    QTest::newRow("1:02:03") << 3723.0 << QByteArray("1:02:03") << 3723LL;
    QTest::newRow("last second of a day") << 86399.0 << QByteArray("23:59:59") << 86399LL;
    QTest::newRow("across midnight wraps") << -1.0 << QByteArray("23:59:59") << 86399LL;
    // Rounded to the millisecond, a time just short of a day is a whole one: it reads as midnight.
    QTest::newRow("a day less a quarter millisecond") << 86399.99975 << QByteArray("0:00:00") << 0LL;
}

void CoreTest::timeToLongText()
{
    QFETCH(double, seconds);
    QTEST(QByteArray::fromStdString(::timeToLongText(seconds / 86400.0)), "text");
    QTEST(qlonglong(wholeSecondsOfDay(seconds / 86400.0)), "second");
}

void CoreTest::escapedControls_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("plain") << QByteArray("host=club-pc") << QByteArray("host=club-pc");
    QTest::newRow("Cyrillic") << QByteArray("Ставкомир") << QByteArray("Ставкомир");
    QTest::newRow("escape, bell, line break, DEL")
        << QByteArray("a\x1b[2Jb\a\n\x7f") << QByteArray("a\\x1B[2Jb\\x07\\x0A\\x7F");
    // U+009B is the bytes C2 9B in UTF-8, and both are escaped. The literal is split because a hex
    // escape takes every hex digit that follows, so the 2 would be read as part of it.
    QTest::newRow("a C1 control (CSI)") << QByteArray("a\xc2\x9b" "2J") << QByteArray("a\\xC2\\x9B2J");
    QTest::newRow("a lone byte past ASCII") << QByteArray("a\x9b" "b") << QByteArray("a\\x9Bb");
    QTest::newRow("cut inside a character") << QByteArray("a\xd0") << QByteArray("a\\xD0");
    // U+00A0 has the same lead byte C2 but lies just past the C1 range, which ends at U+009F.
    QTest::newRow("no-break space is kept") << QByteArray("a\xc2\xa0" "b") << QByteArray("a\xc2\xa0" "b");
}

void CoreTest::escapedControls()
{
    QFETCH(QByteArray, text);
    QTEST(QByteArray::fromStdString(::escapedControls(text.toStdString())), "shown");
}

void CoreTest::scriptedRandomPlaysBack()
{
    ScriptedRandom random({2, 0, 1});
    QCOMPARE(random.random(3), 2);
    QCOMPARE(random.random(3), 0);
    QCOMPARE(random.used(), std::size_t(2));
    QCOMPARE(random.random(3), 1);
    // Past the end the last draw repeats.
    QCOMPARE(random.random(3), 1);
    QCOMPARE(random.random(3), 1);
    // used() stops at the length of the script: repeats of the last draw are not counted.
    QCOMPARE(random.used(), std::size_t(3));

    // An empty script yields 0 and never indexes the list.
    ScriptedRandom empty({});
    QCOMPARE(empty.random(5), 0);
}

void CoreTest::scriptedRandomReducesIntoRange_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("expected");

    QTest::newRow("in range") << 1 << 2 << 1;
    QTest::newRow("large is reduced") << 100 << 3 << 1;
    QTest::newRow("top of r(3)") << 2 << 3 << 2;
    // In C++ -1 % 3 is -1; adding 3 and reducing again gives 2, the top of the range.
    QTest::newRow("negative counts from the top") << -1 << 3 << 2;
    QTest::newRow("r(1) is always 0") << 5 << 1 << 0;
}

void CoreTest::scriptedRandomReducesIntoRange()
{
    QFETCH(int, value);
    QFETCH(int, n);
    ScriptedRandom random({value});
    QTEST(random.random(n), "expected");
}

// className() is read through a base reference too, which gives the derived name only if the call
// is dispatched virtually.
void CoreTest::errorClassNames()
{
    const EConvertError convert("x");
    const EDBEngineError engine("y");
    const Exception &asBase = engine;
    QCOMPARE(QByteArray(convert.className()), QByteArray("EConvertError"));
    QCOMPARE(QByteArray(asBase.className()), QByteArray("EDBEngineError"));
    QCOMPARE(QByteArray(ERangeError("z").className()), QByteArray("ERangeError"));
    QCOMPARE(QByteArray(asBase.what()), QByteArray("y"));
}

// The guiless main creates a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(CoreTest)
#include "core_test.moc"
