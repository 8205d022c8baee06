/*
 * Checks parseAddressList() and addressListText() with two tables of texts. Accepted texts must
 * give the expected addresses in order and then the expected compact text, so parsing and
 * formatting are checked in one pass. Rejected texts must give no list and a message that holds
 * both the row's fragment and the sentence on what is allowed.
 */
#include "logger/addresslist.h"

#include <QtTest>

class TestAddressList : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data();
    void accepted();
    void rejected_data();
    void rejected();
};

void TestAddressList::accepted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("addresses");
    QTest::addColumn<QString>("compact");
    QTest::newRow("one") << "7" << QList<int>{7} << "7";
    // The given order is kept, neither sorted nor joined to a range: 1,2 after the 7 stays as it
    // is.
    QTest::newRow("list in given order") << "7,1,2" << QList<int>{7, 1, 2} << "7,1,2";
    QTest::newRow("range") << "1-5" << QList<int>{1, 2, 3, 4, 5} << "1-5";
    QTest::newRow("range of one") << "9-9" << QList<int>{9} << "9";
    // Only a longer run is written as a range: 3,4 stays a list, while 1,2,3 in the next row
    // becomes 1-3.
    QTest::newRow("two in a row stay a list") << "3,4" << QList<int>{3, 4} << "3,4";
    QTest::newRow("mixed, blanks")
        << " 1-3 , 9 ,20-22" << QList<int>{1, 2, 3, 9, 20, 21, 22} << "1-3,9,20-22";
    QTest::newRow("limits") << "1,247" << QList<int>{1, 247} << "1,247";
    QTest::newRow("leading zeros") << "007" << QList<int>{7} << "7";
}

void TestAddressList::accepted()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, addresses);
    QFETCH(QString, compact);
    QString error;
    const std::optional<std::vector<quint8>> parsed = parseAddressList(text, &error);
    QVERIFY2(parsed, qPrintable(error));
    // Widened to int to match the column's type, so that a failure prints numbers.
    QList<int> got;
    for (const quint8 a : *parsed)
        got << a;
    QCOMPARE(got, addresses);
    QCOMPARE(addressListText(*parsed), compact);
}

void TestAddressList::rejected_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fragment");
    QTest::newRow("empty") << ""
                           << "empty entry";
    QTest::newRow("empty entry") << "1,,2"
                                 << "empty entry";
    QTest::newRow("trailing comma") << "1,2,"
                                    << "empty entry";
    QTest::newRow("zero") << "0"
                          << "out of range";
    QTest::newRow("248") << "1,248"
                         << "248 is out of range";
    // The message names the end that is out of range, 250, not the whole entry.
    QTest::newRow("range past the end") << "240-250"
                                        << "250 is out of range";
    // Too large for 32 bits, yet it must be told as out of range and not as something that is no
    // number.
    QTest::newRow("huge") << "99999999999"
                          << "out of range";
    QTest::newRow("backwards") << "9-3"
                               << "\"9-3\" runs backwards";
    QTest::newRow("twice") << "1,2,1"
                           << "address 1 is given twice";
    // 1-5 and 4-6 share 4 and 5; the first one repeated is named.
    QTest::newRow("overlapping ranges") << "1-5,4-6"
                                        << "address 4 is given twice";
    // The minus sign does not make this a range with an open start; like "3-" below, it is refused
    // as no whole number.
    QTest::newRow("negative") << "-3"
                              << "not a whole number";
    QTest::newRow("hex") << "0x10"
                         << "not a whole number";
    QTest::newRow("open range") << "3-"
                                << "not a whole number";
    QTest::newRow("semicolon") << "1;2"
                               << "not a whole number";
}

void TestAddressList::rejected()
{
    QFETCH(QString, text);
    QFETCH(QString, fragment);
    QString error;
    QVERIFY(!parseAddressList(text, &error));
    QVERIFY2(error.contains(fragment), qPrintable(error));
    // Every message says what is allowed.
    QVERIFY2(error.contains(QLatin1String("allowed: 1 to 247, a list such as 1,2,7 or ranges such "
                                          "as 1-35")),
             qPrintable(error));
}

QTEST_GUILESS_MAIN(TestAddressList)
#include "tst_addresslist.moc"
