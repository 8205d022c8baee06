/*
 * Compares the hand-made two-decimal formatting with QByteArray::number(value, 'f', 2), which is
 * the reference throughout. A table of awkward values pins down signs, ties and carries, and a
 * sweep of 400001 values per row looks for any other difference. The last slot covers
 * appendHundredths, which treats a rounded-away negative and non-finite values differently from
 * plain Qt formatting.
 */
#include "readings/fixedtext.h"

#include <QtTest>

#include <cmath>
#include <limits>

// The record's numbers must stay byte for byte what Qt's formatting wrote
// before they were made by hand.
class TestFixedText : public QObject
{
    Q_OBJECT

private slots:
    void asQtWritesThem_data();
    void asQtWritesThem();
    void everyResponseTimeAsQtWritesIt_data();
    void everyResponseTimeAsQtWritesIt();
    void hundredthsAppendToWhatIsThere();
};

void TestFixedText::asQtWritesThem_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("zero") << 0.0 << QByteArray("0.00");
    QTest::newRow("minus zero") << -0.0 << QByteArray("0.00");
    // The sign survives when a negative value rounds to zero, whereas minus zero in the row above
    // loses it.
    QTest::newRow("tiny negative") << -1e-10 << QByteArray("-0.00");
    QTest::newRow("denormal") << 5e-324 << QByteArray("0.00");
    // Ties go away from zero: rounding to even would give 4.12.
    QTest::newRow("exact half up") << 4.125 << QByteArray("4.13");
    QTest::newRow("exact half, even below") << 4.375 << QByteArray("4.38");
    QTest::newRow("exact half, negative") << -2.625 << QByteArray("-2.63");
    // The stored double lies just below 0.995, but multiplying it by 100 gives exactly 99.5, so
    // rounding that product would wrongly give 1.00.
    QTest::newRow("near a half, below as stored") << 0.995 << QByteArray("0.99");
    QTest::newRow("near a half, above as stored") << 99.995 << QByteArray("100.00");
    QTest::newRow("carries") << 9.9999 << QByteArray("10.00");
    QTest::newRow("spacing of a hundredth") << 1e12 + 0.005 << QByteArray("1000000000000.01");
    QTest::newRow("carries into a new digit") << -999.995001 << QByteArray("-1000.00");
    // The nearest double is 999999999999999.875, an exact tie, which rounds up to .88.
    QTest::newRow("a tie where doubles are an eighth apart")
        << 999999999999999.9 << QByteArray("999999999999999.88");
    QTest::newRow("beyond it, in full") << 1e20 << QByteArray("100000000000000000000.00");
    QTest::newRow("largest") << std::numeric_limits<double>::max()
                             << QByteArray::number(std::numeric_limits<double>::max(), 'f', 2);
}

void TestFixedText::asQtWritesThem()
{
    QFETCH(double, value);
    QFETCH(QByteArray, text);
    // Checks the row itself first, so a wrong expectation is not mistaken for an error in
    // appendFixed2.
    QCOMPARE(QByteArray::number(value, 'f', 2), text); // the rows' earlier formatting
    QByteArray out;
    readings::appendFixed2(out, value);
    QCOMPARE(out, text);
}

void TestFixedText::everyResponseTimeAsQtWritesIt_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("offset");
    // Response times in microseconds over 1000, register values over 100
    // with an offset as typed in the window, and steps that hit exact halves.
    QTest::newRow("microseconds as ms") << 1000.0 << 0.0;
    QTest::newRow("hundredths, offset 0.5") << 100.0 << 0.5;
    QTest::newRow("hundredths, offset -1.125") << 100.0 << -1.125;
    // Every odd n gives an exact tie, such as -299.875 for n = 1.
    QTest::newRow("eighths") << 8.0 << -300.0;
    QTest::newRow("thousandths below zero") << 1000.0 << -400.0;
    QTest::newRow("arbitrary values, as derived ones are") << 7.777 << -123.456789;
    QTest::newRow("across the shortest text's limit") << 1000.0 << 1e12 - 200;
    QTest::newRow("eighths, where doubles are an eighth apart") << 8.0 << 1e15 - 25000;
}

void TestFixedText::everyResponseTimeAsQtWritesIt()
{
    QFETCH(double, scale);
    QFETCH(double, offset);
    QByteArray out;
    for (int n = 0; n <= 400000; ++n) {
        const double value = n / scale + offset;
        out.resize(0);
        readings::appendFixed2(out, value);
        const QByteArray qt = QByteArray::number(value, 'f', 2);
        // The message is built only on a mismatch, and its 17 significant digits identify the
        // double exactly. QFAIL returns, so the first mismatch ends the row.
        if (out != qt)
            QFAIL(qPrintable(QStringLiteral("%1: \"%2\", Qt writes \"%3\"")
                                 .arg(value, 0, 'g', 17)
                                 .arg(QString::fromLatin1(out), QString::fromLatin1(qt))));
    }
}

void TestFixedText::hundredthsAppendToWhatIsThere()
{
    // The leading minus shows that -0.004 is appended as "0.00" without a sign; otherwise the text
    // would start with two. NaN and infinity append nothing, so only the comma and -12.50 follow.
    QByteArray out("-");
    readings::appendHundredths(out, -0.004);
    readings::appendHundredths(out, std::nan(""));
    out += ',';
    readings::appendHundredths(out, -12.5);
    readings::appendHundredths(out, INFINITY);
    QCOMPARE(out, QByteArray("-0.00,-12.50"));
}

QTEST_APPLESS_MAIN(TestFixedText)
#include "tst_fixedtext.moc"
