/*
 * Runs recordFileName over a table of base paths, rotations and times and compares the whole
 * resulting path. Qt Test runs the _data slot first, then the slot of the same name once per row,
 * which fetches its columns by name. The rows fix where the stamp goes, which dot starts the
 * extension and what a name without one gets.
 */
#include "logger/recordfilename.h"

#include <QtTest>

class TestRecordFileName : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
};

void TestRecordFileName::names_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<Rotation>("rotation");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("name");

    // One millisecond before 16:00 on the last day of the year: the hour must be cut down to 15,
    // not rounded up.
    const QDateTime late(QDate(2026, 12, 31), QTime(15, 59, 59, 999));
    const QDateTime early(QDate(2027, 1, 1), QTime(0, 0));
    QTest::newRow("hour") << "/var/log/th/base.csv" << Rotation::Hour << late
                          << "/var/log/th/base-20261231-15.csv";
    QTest::newRow("day") << "/var/log/th/base.csv" << Rotation::Day << late
                         << "/var/log/th/base-20261231.csv";
    QTest::newRow("next year, midnight")
        << "base.csv" << Rotation::Hour << early << "base-20270101-00.csv";
    QTest::newRow("no extension") << "base" << Rotation::Day << late << "base-20261231.csv";
    QTest::newRow("dot in folder only")
        << "logs.d/base" << Rotation::Hour << late << "logs.d/base-20261231-15.csv";
    QTest::newRow("last dot only")
        << "th.base.txt" << Rotation::Day << late << "th.base-20261231.txt";
    // A leading dot starts the name, not an extension, so .rec stays whole and gets .csv like a
    // name without one.
    QTest::newRow("hidden file") << "dir/.rec" << Rotation::Day << late << "dir/.rec-20261231.csv";
    QTest::newRow("none") << "base.csv" << Rotation::None << late << "base.csv";
    // Another zone's time names the file by the local hour.
    QTest::newRow("UTC given") << "b.csv" << Rotation::Hour << late.toUTC() << "b-20261231-15.csv";
}

void TestRecordFileName::names()
{
    QFETCH(QString, base);
    QFETCH(Rotation, rotation);
    QFETCH(QDateTime, time);
    QFETCH(QString, name);
    QCOMPARE(recordFileName(base, rotation, time), name);
}

QTEST_GUILESS_MAIN(TestRecordFileName)
#include "tst_recordfilename.moc"
