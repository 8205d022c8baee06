/*
 * Writes small CSV records into a temporary folder, loads them with readings::RecordLoader and
 * checks the curves, counters and file errors that come out. Loading is driven from outside:
 * step() is called until it returns true, and only then are fill() and the counters read. The
 * filled TrendSeries is compared as text, one line for each point.
 */
#include "readings/quantities.h"
#include "readings/recordloader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// The older record's eight columns, and today's with the derived ones after them.
const QByteArray OldHeader =
    "time,elapsed_s,address,temperature_c,humidity_rh,status,response_ms,reply_hex\n";
const QByteArray NewHeader = "time,elapsed_s,address,temperature_c,humidity_rh,status,"
                             "response_ms,reply_hex,dew_point_c,absolute_humidity_gm3\n";

// Makes one row of eight columns, the last of them empty. An empty string for t or h stands for a
// value not measured; the second is padded to two digits, 5 becoming 05, to keep the time
// well-formed.
QByteArray oldRow(int second, const char *t, const char *h, const char *status = "ok")
{
    return QByteArray("2026-12-31T07:00:") + QByteArray::number(second).rightJustified(2, '0') +
           ".000Z,0.000,1," + t + "," + h + "," + status + ",10.00,\n";
}

QByteArray newRow(int second, const char *t, const char *h, const char *status = "ok")
{
    QByteArray row = oldRow(second, t, h, status);
    // Takes off the line end, so that the two further columns land on the same row.
    row.chop(1);
    // Whatever the file says of the derived columns, the curves derive them.
    return row + ",99.9,99.9\n";
}

// The series as text, one reading a line: the second within the minute and
// each curve's value to two places, "-" for a gap.
QStringList shown(const readings::TrendSeries &s)
{
    QStringList out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        // Milliseconds to the second within the minute, which is enough to tell the rows of these
        // tests apart.
        QString line = QString::number((s.timeAt(i) / 1000) % 60);
        for (int c = 0; c < s.curves(); ++c) {
            // NaN is how the series holds a gap; each curve has its own at the same index.
            const float v = s.valueAt(c, i);
            line +=
                ' ' + (std::isnan(v) ? QStringLiteral("-") : QString::number(double(v), 'f', 2));
        }
        out << line;
    }
    return out;
}

} // namespace

class TestRecordLoader : public QObject
{
    Q_OBJECT
private slots:
    void load_data();
    void load();
    void readsInSteps();
    void notARegularFile();

private:
    // Shared by all tests and rows of the run, so file names must not collide between them.
    QTemporaryDir m_dir;
};

void TestRecordLoader::load_data()
{
    QTest::addColumn<QList<QByteArray>>("files"); // contents; an empty one is left missing
    QTest::addColumn<QStringList>("series");
    QTest::addColumn<quint64>("failed");
    QTest::addColumn<quint64>("malformed");
    QTest::addColumn<QString>("firstMalformed"); // file index and line
    QTest::addColumn<QList<int>>("unreadable");  // file indexes

    // Dew point and absolute humidity of 20 °C, 50 %RH: 9.26 °C, 8.62 g/m³.
    QTest::newRow("older record: derived curves all the same")
        << QList<QByteArray>{OldHeader + oldRow(0, "20.00", "50.00") + oldRow(1, "21.00", "")}
        << QStringList{"0 20.00 50.00 9.26 8.62", "1 21.00 - - -"} << quint64(0) << quint64(0)
        << QString() << QList<int>();
    // The file claims 99.9 in both derived columns; 9.26 and 8.62 show that those were not used.
    QTest::newRow("today's record: derived from the measured, not the file")
        << QList<QByteArray>{NewHeader + newRow(0, "20.00", "50.00")}
        << QStringList{"0 20.00 50.00 9.26 8.62"} << quint64(0) << quint64(0) << QString()
        << QList<int>();
    // Columns are found by header name, and a record without elapsed time, address or reply still
    // loads.
    QTest::newRow("columns in another order, unknown ones ignored")
        << QList<QByteArray>{"status,humidity_rh,extra,temperature_c,time\n"
                             "ok,50.00,x,20.00,2026-12-31T07:00:03.000Z\n"}
        << QStringList{"3 20.00 50.00 9.26 8.62"} << quint64(0) << quint64(0) << QString()
        << QList<int>();
    // The failed row keeps its own point at second 1, so the line is broken there instead of
    // joining 0 to 2.
    QTest::newRow("a failed row is a gap in every curve")
        << QList<QByteArray>{OldHeader + oldRow(0, "20.00", "50.00") +
                             oldRow(1, "", "", "no_reply") + oldRow(2, "20.00", "50.00")}
        << QStringList{"0 20.00 50.00 9.26 8.62", "1 - - - -", "2 20.00 50.00 9.26 8.62"}
        << quint64(1) << quint64(0) << QString() << QList<int>();
    // Two rows become three points. The gap is put in just before the resumed row and carries that
    // row's time, 9, not the time of the last row before it.
    QTest::newRow("appended record: a gap where it was reopened")
        << QList<QByteArray>{OldHeader + oldRow(0, "20.00", "50.00") + "# start: again\n" +
                             oldRow(9, "20.00", "50.00")}
        << QStringList{"0 20.00 50.00 9.26 8.62", "9 - - - -", "9 20.00 50.00 9.26 8.62"}
        << quint64(0) << quint64(0) << QString() << QList<int>();
    // Second 5 of the first file falls between 1 and 7 of the second, so rows are ordered across
    // files. Changing from one file to the other puts in no gap.
    QTest::newRow("several files, one span in time order")
        << QList<QByteArray>{NewHeader + newRow(5, "25.00", "40.00"),
                             OldHeader + oldRow(1, "21.00", "41.00") + oldRow(7, "27.00", "47.00")}
        << QStringList{"1 21.00 41.00 7.24 7.49", "5 25.00 40.00 10.46 9.19",
                       "7 27.00 47.00 14.72 12.07"}
        << quint64(0) << quint64(0) << QString() << QList<int>();
    QTest::newRow("malformed rows skipped, the first named")
        << QList<QByteArray>{OldHeader + oldRow(0, "20.00", "50.00"),
                             OldHeader + oldRow(1, "20.00", "50.00") + "bad,row\n" + "worse\n"}
        << QStringList{"0 20.00 50.00 9.26 8.62", "1 20.00 50.00 9.26 8.62"} << quint64(0)
        << quint64(2) << QStringLiteral("1:3") << QList<int>();
    // Both bad files are listed and the third still loads. The line in the file without a header
    // doesn't count as malformed.
    QTest::newRow("missing file and one that is no record")
        << QList<QByteArray>{QByteArray(), "no header here\n",
                             OldHeader + oldRow(0, "20.00", "50.00")}
        << QStringList{"0 20.00 50.00 9.26 8.62"} << quint64(0) << quint64(0) << QString()
        << QList<int>{0, 1};
}

void TestRecordLoader::load()
{
    QFETCH(QList<QByteArray>, files);
    QFETCH(QStringList, series);
    QFETCH(quint64, failed);
    QFETCH(quint64, malformed);
    QFETCH(QString, firstMalformed);
    QFETCH(QList<int>, unreadable);

    QVERIFY(m_dir.isValid());
    QStringList paths;
    for (int i = 0; i < files.size(); ++i) {
        // Data tag and index make the name unique. A tag therefore must not contain a slash, which
        // would point into a folder that doesn't exist.
        const QString path = m_dir.filePath(
            QStringLiteral("%1-%2.csv").arg(QString::fromLatin1(QTest::currentDataTag())).arg(i));
        paths << path;
        // The path is already in the list, so the loader is asked for a file that was never made.
        if (files[i].isEmpty())
            continue;
        // Closed at the end of each turn, which puts the contents on disk before the loader opens
        // them.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(files[i]), qint64(files[i].size()));
    }

    readings::RecordLoader loader(paths);
    while (!loader.step(1000)) {
    }
    readings::TrendSeries s(readings::QuantityCount);
    loader.fill(s);
    QCOMPARE(shown(s), series);
    // The rows themselves in time order, as the series has them.
    QStringList rowTimes;
    for (const readings::RecordRow &r : loader.rows())
        rowTimes << QString::number((r.timeMs / 1000) % 60);
    // Drops the points that fill() added for breaks: a gap in temperature with the same time as
    // the next point, such as the first of the two at second 9. A failed row is a gap too, but the
    // next time differs, so it stays.
    QStringList seriesTimes;
    for (qsizetype i = 0; i < s.size(); ++i)
        if (i + 1 == s.size() || s.timeAt(i + 1) != s.timeAt(i) || !std::isnan(s.valueAt(0, i)))
            seriesTimes << QString::number((s.timeAt(i) / 1000) % 60);
    QCOMPARE(rowTimes, seriesTimes);
    QCOMPARE(loader.failedRows(), failed);
    QCOMPARE(loader.malformedRows(), malformed);
    const QString first = loader.firstMalformedPath().isEmpty()
                              ? QString()
                              : QStringLiteral("%1:%2")
                                    .arg(paths.indexOf(loader.firstMalformedPath()))
                                    .arg(loader.firstMalformedLine());
    QCOMPARE(first, firstMalformed);
    QList<int> gotUnreadable;
    // The kind is Regular even for the missing file, so it is not by itself a sign that something
    // was there.
    for (const readings::RecordLoader::Unreadable &u : loader.unreadable()) {
        gotUnreadable << int(paths.indexOf(u.path));
        QCOMPARE(u.kind, regularfile::Kind::Regular);
    }
    QCOMPARE(gotUnreadable, unreadable);
    // Progress must reach the total even when some files could not be read.
    QCOMPARE(loader.doneBytes(), loader.totalBytes());
}

// A file bigger than a chunk is read over several steps, each giving
// back, and comes out whole.
void TestRecordLoader::readsInSteps()
{
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(QStringLiteral("big.csv"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(OldHeader);
    const QByteArray row = oldRow(0, "20.00", "50.00");
    // Twice the rows that fit in a chunk, rounded down, plus three: always more than two chunks,
    // whatever the length of a row.
    const qint64 rows = readings::RecordLoader::ChunkBytes / row.size() * 2 + 3;
    for (qint64 i = 0; i < rows; ++i)
        f.write(row);
    f.close();

    readings::RecordLoader loader({path});
    int steps = 0;
    qint64 before = 0;
    // With a budget of zero each call must still move on. Calls that return false are counted; the
    // last one, returning true, is not.
    while (!loader.step(0)) {
        ++steps;
        QVERIFY(loader.doneBytes() >= before);
        QVERIFY(loader.doneBytes() <= loader.totalBytes());
        before = loader.doneBytes();
        // Ends the test if the loader makes no headway, where the loop would otherwise run for
        // ever.
        QVERIFY(steps < 100);
    }
    QVERIFY(steps >= 3);
    // The rows are identical, time included, so this also shows that equal rows are not merged or
    // dropped.
    QCOMPARE(qint64(loader.rows().size()), rows);
    QCOMPARE(loader.malformedRows(), quint64(0));
    QVERIFY(loader.isDone());
}

// A folder is named as such and never opened.
void TestRecordLoader::notARegularFile()
{
    QVERIFY(m_dir.isValid());
    readings::RecordLoader loader({m_dir.path()});
    while (!loader.step(1000)) {
    }
    QCOMPARE(loader.unreadable().size(), std::size_t(1));
    QCOMPARE(loader.unreadable()[0].path, m_dir.path());
    QCOMPARE(loader.unreadable()[0].kind, regularfile::Kind::Directory);
    QVERIFY(loader.rows().empty());
}

// A core application without a GUI is enough for these tests.
QTEST_GUILESS_MAIN(TestRecordLoader)
#include "tst_recordloader.moc"
