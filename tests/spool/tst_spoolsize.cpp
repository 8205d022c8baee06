/*
 * Runs spoolsize::parse over a table of texts and checks both the byte count and the exact error
 * wording. parse_data() fills the table, and QtTest then calls parse() once per row, so a new case
 * needs only a new row.
 */
#include "spool/spoolsize.h"

#include <QtTest>

class TestSpoolSize : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
};

void TestSpoolSize::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("bytes"); // -1: refused
    QTest::addColumn<QString>("error");

    // Shared tail of the refusal messages. "Out of range" rows show the text bare, "not a size"
    // rows show it in quotes.
    const QString allowed =
        QStringLiteral("allowed: 1M to 1024G, as bytes or with K, M or G, e.g. 64M");
    QTest::newRow("the default") << "64M" << qint64(64) * 1024 * 1024 << QString();
    QTest::newRow("bytes") << "2000000" << qint64(2000000) << QString();
    QTest::newRow("bytes with B") << "2000000B" << qint64(2000000) << QString();
    QTest::newRow("K") << "4096K" << qint64(4096) * 1024 << QString();
    QTest::newRow("MiB, lower case") << "64mib" << qint64(64) * 1024 * 1024 << QString();
    QTest::newRow("G with a space") << "2 GB" << qint64(2) * 1024 * 1024 * 1024 << QString();
    QTest::newRow("the least") << "1M" << qint64(1024 * 1024) << QString();
    QTest::newRow("the most") << "1024G" << qint64(1024) * 1024 * 1024 * 1024 << QString();
    // One byte under 1M, which is 1048576.
    QTest::newRow("below the least")
        << "1048575" << qint64(-1) << QStringLiteral("1048575 is out of range; ") + allowed;
    QTest::newRow("above the most")
        << "1025G" << qint64(-1) << QStringLiteral("1025G is out of range; ") + allowed;
    // The digits alone exceed the qint64 maximum, about 9.22e18, before G multiplies them, so this
    // expects "not a size" where 1025G expects "out of range".
    QTest::newRow("would overflow")
        << "9999999999999999999G" << qint64(-1)
        << QStringLiteral("\"9999999999999999999G\" is not a size; ") + allowed;
    QTest::newRow("zero") << "0" << qint64(-1) << QStringLiteral("0 is out of range; ") + allowed;
    QTest::newRow("an unknown unit")
        << "64X" << qint64(-1) << QStringLiteral("\"64X\" is not a size; ") + allowed;
    QTest::newRow("negative") << "-64M" << qint64(-1)
                              << QStringLiteral("\"-64M\" is not a size; ") + allowed;
    QTest::newRow("a fraction") << "1.5G" << qint64(-1)
                                << QStringLiteral("\"1.5G\" is not a size; ") + allowed;
    QTest::newRow("empty") << "" << qint64(-1) << QStringLiteral("\"\" is not a size; ") + allowed;
}

void TestSpoolSize::parse()
{
    QFETCH(QString, text);
    QFETCH(qint64, bytes);
    QFETCH(QString, error);

    // Starts empty, so an accepted row also fails if parse leaves a message here.
    QString why;
    const std::optional<qint64> parsed = spoolsize::parse(text, &why);
    // An empty optional becomes -1, matching the refused rows.
    QCOMPARE(parsed.value_or(-1), bytes);
    QCOMPARE(why, error);
}

QTEST_GUILESS_MAIN(TestSpoolSize)
#include "tst_spoolsize.moc"
