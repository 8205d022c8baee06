/*
 * Checks the functions that turn typed text into a double, a float or a whole number within
 * bounds. Text has to be one complete decimal number with a point, whatever the locale; otherwise
 * the result is an empty optional, not a substitute value. Rounding is first tested on doubles,
 * through floorToRange() and roundEvenToRange(), and then from text, where readFloor() and
 * readRoundEven() get the same input so their results can be compared. Where a row expects
 * failure, its value column is a filler that is never compared.
 */
#include "common/numberreading.h"

#include <QLocale>
#include <QtTest>

#include <cmath>
#include <cstdint>
#include <limits>

// QCOMPARE on floating point is fuzzy; these cases need the exact value.
#define COMPARE_EXACT(actual, expected)                                                            \
    QVERIFY2((actual) == (expected), qPrintable(QStringLiteral("got %1, expected %2")              \
                                                    .arg(double(actual), 0, 'g', 17)               \
                                                    .arg(double(expected), 0, 'g', 17)))

// The tests share no fields. Only pointWhateverTheLocale() changes process-wide state, and it puts
// that back before its checks.
class TestNumberReading : public QObject
{
    Q_OBJECT

private slots:
    void readDouble_data();
    void readDouble();
    void readFloat_data();
    void readFloat();
    void floorToRange_data();
    void floorToRange();
    void roundEvenToRange_data();
    void roundEvenToRange();
    void readAndRound_data();
    void readAndRound();
    void pointWhateverTheLocale();
};

void TestNumberReading::readDouble_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");

    QTest::newRow("integer") << "12" << true << 12.0;
    QTest::newRow("zero") << "0" << true << 0.0;
    // Minus zero and zero are equal under ==, so this row accepts either sign in the result.
    QTest::newRow("minus zero") << "-0" << true << 0.0;
    QTest::newRow("leading zeros") << "0012" << true << 12.0;
    // Blanks and tabs are allowed around the number, but a line feed is not, as the two line feed
    // rows further down show.
    QTest::newRow("blanks around") << "  12 " << true << 12.0;
    QTest::newRow("tabs around") << "\t3\t" << true << 3.0;
    QTest::newRow("plus sign") << "+7" << true << 7.0;
    QTest::newRow("minus sign") << "-5000" << true << -5000.0;
    QTest::newRow("fraction") << "1.5" << true << 1.5;
    QTest::newRow("negative fraction") << "-0.5" << true << -0.5;
    // Digits on one side of the point are enough; the point alone is refused below.
    QTest::newRow("no integer part") << ".5" << true << 0.5;
    QTest::newRow("no fraction digits") << "5." << true << 5.0;
    QTest::newRow("exponent") << "1e3" << true << 1000.0;
    QTest::newRow("upper-case exponent, negative") << "2.5E-1" << true << 0.25;
    QTest::newRow("exponent with plus") << "1e+2" << true << 100.0;
    QTest::newRow("limit text") << "65535.001" << true << 65535.001;
    QTest::newRow("largest double")
        << "1.7976931348623157e308" << true << std::numeric_limits<double>::max();
    // The smallest positive double is about 4.9e-324. A value too small is taken as zero, while
    // one too large is a failure, so the two must be told apart.
    QTest::newRow("underflow reads as zero") << "1e-400" << true << 0.0;
    QTest::newRow("negative underflow") << "-0.001e-330" << true << 0.0;
    // The exponent does not fit 32 bits, yet the outcome must still be zero and not an error or a
    // wrapped exponent.
    QTest::newRow("huge negative exponent") << "5e-99999999999999" << true << 0.0;
    // The value is 1e309, past the largest double of about 1.8e308. A mantissa below 1 must not
    // cause this to be taken for an underflow, which would read as zero.
    QTest::newRow("overflow despite small mantissa") << "0.001e312" << false << 0.0;

    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("blanks only") << "   " << false << 0.0;
    QTest::newRow("word") << "abc" << false << 0.0;
    // C's strtod would read this as 16, and it also knows the inf and nan words below; here they
    // are all refused.
    QTest::newRow("hex prefix") << "0x10" << false << 0.0;
    // Neither 1000 nor the 1 before the comma is acceptable; a comma makes the text invalid in any
    // role.
    QTest::newRow("grouping") << "1,000" << false << 0.0;
    QTest::newRow("locale comma") << "1,5" << false << 0.0;
    QTest::newRow("inf") << "inf" << false << 0.0;
    QTest::newRow("-inf") << "-inf" << false << 0.0;
    QTest::newRow("infinity") << "Infinity" << false << 0.0;
    QTest::newRow("nan") << "nan" << false << 0.0;
    // Must come out as a failure, not as an infinity.
    QTest::newRow("overflowing exponent") << "1e999" << false << 0.0;
    QTest::newRow("overflowing negative") << "-1e999" << false << 0.0;
    QTest::newRow("exponent without digits") << "1e" << false << 0.0;
    QTest::newRow("exponent alone") << "e3" << false << 0.0;
    QTest::newRow("point alone") << "." << false << 0.0;
    QTest::newRow("sign alone") << "-" << false << 0.0;
    QTest::newRow("two points") << "1.2.3" << false << 0.0;
    // A valid beginning is not enough: the 12 is not taken when something other than blanks or
    // tabs follows.
    QTest::newRow("trailing letters") << "12abc" << false << 0.0;
    QTest::newRow("blank inside") << "1 2" << false << 0.0;
    QTest::newRow("two signs") << "+-1" << false << 0.0;
    QTest::newRow("sign apart") << "- 1" << false << 0.0;
    QTest::newRow("trailing line feed") << "5\n" << false << 0.0;
    QTest::newRow("leading line feed") << "\n5" << false << 0.0;
    // Unicode classes this character and the next row's as decimal digits, so a test by Unicode
    // digit class would let them in. Only ASCII 0 to 9 count.
    QTest::newRow("full-width digits") << QString::fromUtf8("\xef\xbc\x95") << false << 0.0;
    QTest::newRow("arabic-indic digit") << QString::fromUtf8("\xd9\xa3") << false << 0.0;
    // Overflows through its length alone, without an exponent.
    QTest::newRow("huge digit run") << QString(100000, QLatin1Char('9')) << false << 0.0;
}

void TestNumberReading::readDouble()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);

    const std::optional<double> v = numbers::readDouble(text);
    QCOMPARE(v.has_value(), ok);
    // The optional may only be dereferenced when it holds a value, so a row expecting failure ends
    // with the has_value() check.
    if (ok)
        COMPARE_EXACT(*v, value);
}

void TestNumberReading::readFloat_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<float>("value");

    // 65535.001 lies within half a float step (1/256) of 65535.
    QTest::newRow("65535.001") << "65535.001" << true << 65535.0f;
    // Floats between 8192 and 16384 are 1/1024 apart, so the half is held exactly and reaches a
    // later rounding as a true tie.
    QTest::newRow("12000.5") << "12000.5" << true << 12000.5f;
    QTest::newRow("12001.5") << "12001.5" << true << 12001.5f;
    QTest::newRow("65535.5") << "65535.5" << true << 65535.5f;
    QTest::newRow("-65535") << "-65535" << true << -65535.0f;
    // 0.1 has no exact binary form; the expected value is the float nearest to it, which differs
    // from the double 0.1.
    QTest::newRow("0.1") << "0.1" << true << 0.1f;
    // Just below the midpoint 1 + 3 * 2^-24 of two floats: read through a double
    // it would land on the midpoint and then round up to even.
    QTest::newRow("no double rounding")
        << "1.000000178813934326171874999" << true << (1.0f + std::ldexp(1.0f, -23));
    // The largest float is about 3.4e38. This text would fit a double, so the limit applied has to
    // be that of float.
    QTest::newRow("beyond float range") << "3.5e38" << false << 0.0f;
    QTest::newRow("1e39") << "1e39" << false << 0.0f;
    QTest::newRow("empty") << "" << false << 0.0f;
    QTest::newRow("word") << "abc" << false << 0.0f;
}

void TestNumberReading::readFloat()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(float, value);

    const std::optional<float> v = numbers::readFloat(text);
    QCOMPARE(v.has_value(), ok);
    if (ok)
        COMPARE_EXACT(*v, value);
}

void TestNumberReading::floorToRange_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<qint64>("lo");
    QTest::addColumn<qint64>("hi");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("expected");

    const qint64 min64 = std::numeric_limits<qint64>::min();
    const qint64 max64 = std::numeric_limits<qint64>::max();

    QTest::newRow("2.9") << 2.9 << qint64(0) << qint64(255) << true << qint64(2);
    QTest::newRow("1.9") << 1.9 << qint64(0) << qint64(255) << true << qint64(1);
    QTest::newRow("35.9") << 35.9 << qint64(0) << qint64(255) << true << qint64(35);
    QTest::newRow("0.7") << 0.7 << qint64(0) << qint64(255) << true << qint64(0);
    // Floor goes towards minus infinity; a plain cast to an integer would cut this to 0.
    QTest::newRow("-0.5 goes down") << -0.5 << qint64(-10) << qint64(10) << true << qint64(-1);
    QTest::newRow("-1") << -1.0 << qint64(-10) << qint64(10) << true << qint64(-1);
    QTest::newRow("-0.0") << -0.0 << qint64(0) << qint64(255) << true << qint64(0);
    QTest::newRow("255.9 fits a byte") << 255.9 << qint64(0) << qint64(255) << true << qint64(255);
    QTest::newRow("256 does not") << 256.0 << qint64(0) << qint64(255) << false << qint64(0);
    QTest::newRow("-0.5 below a byte") << -0.5 << qint64(0) << qint64(255) << false << qint64(0);
    QTest::newRow("300") << 300.0 << qint64(0) << qint64(255) << false << qint64(0);
    // Converting a double this large to a 64-bit integer is undefined in C++, so the range has to
    // be judged before the conversion.
    QTest::newRow("1e300") << 1e300 << qint64(0) << qint64(255) << false << qint64(0);
    QTest::newRow("-1e300") << -1e300 << qint64(0) << qint64(255) << false << qint64(0);
    QTest::newRow("2^62 in the whole range")
        << 0x1p62 << min64 << max64 << true << (qint64(1) << 62);
    QTest::newRow("-2^63 in the whole range") << -0x1p63 << min64 << max64 << true << min64;
    // The largest qint64, 2^63 - 1, turns into 2^63 when made a double. A plain "value <=
    // double(hi)" would therefore let this value through.
    QTest::newRow("2^63 is past the whole range") << 0x1p63 << min64 << max64 << false << qint64(0);
    // 2^53 + 3 becomes 2^53 + 4 as a double; the bound must be kept exactly.
    QTest::newRow("bound not representable as a double")
        << 9007199254740996.0 << qint64(0) << qint64(9007199254740995) << false << qint64(0);
}

void TestNumberReading::floorToRange()
{
    QFETCH(double, value);
    QFETCH(qint64, lo);
    QFETCH(qint64, hi);
    QFETCH(bool, ok);
    QFETCH(qint64, expected);

    const std::optional<std::int64_t> v = numbers::floorToRange(value, lo, hi);
    QCOMPARE(v.has_value(), ok);
    // std::int64_t can be long where qint64 is long long, so the cast gives QCOMPARE two operands
    // of one type.
    if (ok)
        QCOMPARE(qint64(*v), expected);
}

// A value exactly halfway goes to the even neighbour, so 1.5 and 2.5 both give 2. Other values go
// to the nearest whole number.
void TestNumberReading::roundEvenToRange_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<qint64>("lo");
    QTest::addColumn<qint64>("hi");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("0.5 -> 0") << 0.5 << qint64(-300) << qint64(300) << true << qint64(0);
    QTest::newRow("1.5 -> 2") << 1.5 << qint64(-300) << qint64(300) << true << qint64(2);
    QTest::newRow("2.5 -> 2") << 2.5 << qint64(-300) << qint64(300) << true << qint64(2);
    QTest::newRow("3.5 -> 4") << 3.5 << qint64(-300) << qint64(300) << true << qint64(4);
    QTest::newRow("2.7 -> 3") << 2.7 << qint64(-300) << qint64(300) << true << qint64(3);
    QTest::newRow("2.4999 -> 2") << 2.4999 << qint64(-300) << qint64(300) << true << qint64(2);
    // The neighbours are -1 and 0, and 0 is the even one.
    QTest::newRow("-0.5 -> 0") << -0.5 << qint64(-300) << qint64(300) << true << qint64(0);
    QTest::newRow("-1.5 -> -2") << -1.5 << qint64(-300) << qint64(300) << true << qint64(-2);
    QTest::newRow("-2.5 -> -2") << -2.5 << qint64(-300) << qint64(300) << true << qint64(-2);
    QTest::newRow("12000.5 -> 12000")
        << 12000.5 << qint64(0) << qint64(65535) << true << qint64(12000);
    QTest::newRow("12001.5 -> 12002")
        << 12001.5 << qint64(0) << qint64(65535) << true << qint64(12002);
    // Rounding comes before the range check. 254.5 lies between 254 and 255 and takes the even
    // 254; 255.5 in the next row takes 256 and falls out of the range.
    QTest::newRow("254.5 fits a byte") << 254.5 << qint64(0) << qint64(255) << true << qint64(254);
    QTest::newRow("255.5 rounds out of a byte")
        << 255.5 << qint64(0) << qint64(255) << false << qint64(0);
    // Rounds to -1, below the lower bound. A value such as -0.4 would round to 0 and be accepted,
    // as readAndRound() checks.
    QTest::newRow("-0.6 below a byte") << -0.6 << qint64(0) << qint64(255) << false << qint64(0);
}

void TestNumberReading::roundEvenToRange()
{
    QFETCH(double, value);
    QFETCH(qint64, lo);
    QFETCH(qint64, hi);
    QFETCH(bool, ok);
    QFETCH(qint64, expected);

    const std::optional<std::int64_t> v = numbers::roundEvenToRange(value, lo, hi);
    QCOMPARE(v.has_value(), ok);
    if (ok)
        QCOMPARE(qint64(*v), expected);
}

// The two ways of rounding have separate ok columns, because at the edges of the range one can
// succeed where the other fails.
void TestNumberReading::readAndRound_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("floorOk");
    QTest::addColumn<qint64>("floorValue");
    QTest::addColumn<bool>("evenOk");
    QTest::addColumn<qint64>("evenValue");

    // Both within 0 to 255, as the request fields are.
    QTest::newRow("2.7") << "2.7" << true << qint64(2) << true << qint64(3);
    QTest::newRow("2.5") << "2.5" << true << qint64(2) << true << qint64(2);
    QTest::newRow("3.5") << "3.5" << true << qint64(3) << true << qint64(4);
    QTest::newRow("blanks around 2.9") << " 2.9 " << true << qint64(2) << true << qint64(3);
    // Floor gives -1 and is refused, rounding gives 0 and is accepted. With 255.7 it is the
    // reverse: floor gives 255, rounding 256.
    QTest::newRow("-0.4") << "-0.4" << false << qint64(0) << true << qint64(0);
    QTest::newRow("255.7") << "255.7" << true << qint64(255) << false << qint64(0);
    QTest::newRow("300") << "300" << false << qint64(0) << false << qint64(0);
    QTest::newRow("-1") << "-1" << false << qint64(0) << false << qint64(0);
    QTest::newRow("not a number") << "abc" << false << qint64(0) << false << qint64(0);
    QTest::newRow("overflow") << "1e999" << false << qint64(0) << false << qint64(0);
}

void TestNumberReading::readAndRound()
{
    QFETCH(QString, text);
    QFETCH(bool, floorOk);
    QFETCH(qint64, floorValue);
    QFETCH(bool, evenOk);
    QFETCH(qint64, evenValue);

    const std::optional<std::int64_t> f = numbers::readFloor(text, 0, 255);
    QCOMPARE(f.has_value(), floorOk);
    if (floorOk)
        QCOMPARE(qint64(*f), floorValue);
    const std::optional<std::int64_t> e = numbers::readRoundEven(text, 0, 255);
    QCOMPARE(e.has_value(), evenOk);
    if (evenOk)
        QCOMPARE(qint64(*e), evenValue);
}

void TestNumberReading::pointWhateverTheLocale()
{
    // A default-constructed QLocale takes on the current default, so this holds the setting to
    // return to.
    const QLocale saved;
    // German writes the decimal sign as a comma, so a reader that followed the default locale
    // would accept "1,5" here.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const std::optional<double> point = numbers::readDouble(QStringLiteral("1.5"));
    const std::optional<double> comma = numbers::readDouble(QStringLiteral("1,5"));
    // Restored before the checks, since a failing one returns at once and would leave the German
    // default to whatever runs later in the process.
    QLocale::setDefault(saved);

    QVERIFY(point.has_value());
    COMPARE_EXACT(*point, 1.5);
    QVERIFY(!comma.has_value());
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestNumberReading)
#include "tst_numberreading.moc"
