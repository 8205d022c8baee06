/*
 * Feeds CSV record text to readings::RecordReader and checks the rows, the count and first line of
 * malformed ones, and whether the end was cut off. Each text is read whole and then again in
 * pieces, because the outcome must not depend on where the input happens to be split. A round trip
 * through RecordWriter shows that both sides agree on the format, and the last tests cover paths
 * that can't be read as a file. Times are compared in UTC, with the local zone fixed at the start.
 */
#include "readings/recordreader.h"
#include "readings/recordwriter.h"
#include "tests/support/stuckfifo.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <ctime>
#include <memory>

namespace {

// tzset() makes the C library take up the changed variable; without it an earlier zone could stay
// in force.
void setTimeZone(const char *tz)
{
    qputenv("TZ", tz);
    tzset();
}

// A row as one line of text: UTC time, both values ("-" for none), the
// status, and "|" in front when the row starts after a break.
QString shown(const readings::RecordRow &r)
{
    // Seven significant digits show a float such as 23.45 without its binary tail; trailing zeros
    // go, so 60.00 reads "60".
    const auto value = [](float v) {
        return std::isnan(v) ? QStringLiteral("-") : QString::number(double(v), 'g', 7);
    };
    return QStringLiteral("%1%2 %3 %4 %5")
        .arg(r.breakBefore ? QStringLiteral("|") : QString(),
             QDateTime::fromMSecsSinceEpoch(r.timeMs, Qt::UTC)
                 .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")),
             value(r.temperature), value(r.humidity),
             r.ok ? QStringLiteral("ok") : QStringLiteral("other"));
}

QStringList shown(const std::vector<readings::RecordRow> &rows)
{
    QStringList out;
    for (const readings::RecordRow &r : rows)
        out << shown(r);
    return out;
}

// All that reads() compares between one pass and another. Lines count from 1, and a first
// malformed line of 0 means there was none.
struct Outcome
{
    QStringList rows;
    quint64 malformed;
    quint64 firstMalformedLine;
    bool truncated;
};

// Feeds the bytes split at the given positions, which must be in ascending order. A position given
// twice makes an empty piece, which must do no harm; no positions at all means one single piece.
Outcome readInPieces(const QByteArray &bytes, const QList<int> &cuts)
{
    readings::RecordReader reader;
    int at = 0;
    for (int cut : cuts) {
        reader.feed(bytes.mid(at, cut - at));
        at = cut;
    }
    reader.feed(bytes.mid(at));
    // Only here does the reader learn that no more bytes come, so an unfinished last line can be
    // judged only now.
    reader.finish();
    return {shown(reader.rows()), reader.malformedRows(), reader.firstMalformedLine(),
            reader.truncated()};
}

const QByteArray Metadata = "# program: th5061e-log 1.0\r\n"
                            "# port: COM1 (/dev/ttyUSB0)\r\n"
                            "# start: 2026-12-31T15:04:05.123+08:00\r\n";
const QByteArray Header =
    "time,elapsed_s,address,temperature_c,humidity_rh,status,response_ms,reply_hex\r\n";
const QByteArray Row1 =
    "2026-12-31T15:04:05.123+08:00,0.000,1,23.45,60.00,ok,12.50,010304092917702673\r\n";
// A missing temperature beside a negative humidity; the row after it has neither value, nor a
// response time or reply.
const QByteArray Row2 = "2026-12-31T15:04:06.123+08:00,1.000,1,,-1.25,invalid,3.00,010304FFFF\r\n";
const QByteArray Row3 = "2026-12-31T15:04:07.468+08:00,2.346,1,,,no_reply,,\r\n";
// 15:04 at +08:00 is 07:04 in UTC. Temperature and humidity are in the short form shown() gives.
const QString Shown1 = QStringLiteral("2026-12-31T07:04:05.123 23.45 60 ok");
const QString Shown2 = QStringLiteral("2026-12-31T07:04:06.123 - -1.25 other");
const QString Shown3 = QStringLiteral("2026-12-31T07:04:07.468 - - other");

// Takes its argument by value, so the constants keep their CRLF.
QByteArray lf(QByteArray crlf)
{
    return crlf.replace("\r\n", "\n");
}

} // namespace

class TestRecordReader : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void reads_data();
    void reads();
    void writersRecordReadsBack();
    void missingFile();
    void onlyRegularFilesAreRead_data();
    void onlyRegularFilesAreRead();
};

void TestRecordReader::initTestCase()
{
    // In POSIX notation the offset counts westward, so -8 means eight hours ahead of UTC. The row
    // with a time lacking an offset depends on it.
    setTimeZone("XST-8");
}

void TestRecordReader::reads_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("malformed");
    QTest::addColumn<int>("firstMalformedLine");
    QTest::addColumn<bool>("truncated");

    const QByteArray good = Metadata + Header + Row1 + Row2 + Row3;
    const QStringList all = {Shown1, Shown2, Shown3};
    QTest::newRow("good, CRLF") << good << all << 0 << 0 << false;
    QTest::newRow("good, LF") << lf(good) << all << 0 << 0 << false;
    // The mark must be skipped, or the first line would no longer begin with "#".
    QTest::newRow("byte order mark") << "\xEF\xBB\xBF" + good << all << 0 << 0 << false;
    QTest::newRow("header only") << Metadata + Header << QStringList() << 0 << 0 << false;
    QTest::newRow("empty") << QByteArray() << QStringList() << 0 << 0 << false;

    QTest::newRow("last line cut")
        << good.left(good.size() - 10) << QStringList{Shown1, Shown2} << 1 << 7 << true;
    // Every field of the last row is there and only the line feed is missing, yet the row is not
    // taken: without its end nobody can tell that it is complete.
    QTest::newRow("cut after the CR")
        << good.left(good.size() - 1) << QStringList{Shown1, Shown2} << 1 << 7 << true;
    // A cut comment line costs no row, so it is neither malformed nor truncated.
    QTest::newRow("cut inside the metadata")
        << Metadata.left(20) << QStringList() << 0 << 0 << false;

    // Fields are matched by header name. The columns "extra" and reply_hex may hold anything or be
    // empty.
    QTest::newRow("columns reordered")
        << Metadata + "status,humidity_rh,reply_hex,time,extra,temperature_c\r\n"
                      "ok,60.00,0103,2026-12-31T15:04:05.123+08:00,x,23.45\r\n"
                      "invalid,-1.25,,2026-12-31T15:04:06.123+08:00,,\r\n"
        << QStringList{Shown1, Shown2} << 0 << 0 << false;
    QTest::newRow("only the needed columns") << QByteArray("time,temperature_c,humidity_rh,status\n"
                                                           "2026-12-31T07:04:05.123Z,23.45,60,ok\n")
                                             << QStringList{Shown1} << 0 << 0 << false;

    // Metadata after rows marks the next row as following a break. The same lines at the top of
    // the file don't, as the first row shows. 16:00 at +08:00 is 08:00 in UTC.
    QTest::newRow("appended metadata is a break")
        << good + "# program: th5061e 1.0\r\n# start: 2026-12-31T16:00:00.000+08:00\r\n" +
               "2026-12-31T16:00:00.500+08:00,0.000,1,24.00,61.00,ok,12.00,01\r\n"
        << QStringList{Shown1, Shown2, Shown3, QStringLiteral("|2026-12-31T08:00:00.500 24 61 ok")}
        << 0 << 0 << false;
    QTest::newRow("a second header is a break")
        << good + Header + Row1 << QStringList{Shown1, Shown2, Shown3, QLatin1Char('|') + Shown1}
        << 0 << 0 << false;
    QTest::newRow("appended to a cut row")
        << Metadata + Header + Row1 + Row2.left(30) + "\r\n" + Metadata + Row3
        << QStringList{Shown1, QLatin1Char('|') + Shown3} << 1 << 6 << false;

    // The last field holds a comma and doubled quotes; a split at every comma would give nine
    // fields instead of eight.
    QTest::newRow("quoted fields")
        << Header +
               "\"2026-12-31T15:04:05.123+08:00\",0,1,\"23.45\",60.00,\"ok\",,\"a,\"\"b\"\"\"\r\n"
        << QStringList{Shown1} << 0 << 0 << false;
    QTest::newRow("quote left open")
        << Header + "2026-12-31T15:04:05.123+08:00,0,1,23.45,60.00,ok,,\"01\r\n" + Row2
        << QStringList{Shown2} << 1 << 2 << false;
    QTest::newRow("text after a closing quote")
        << Header + "2026-12-31T15:04:05.123+08:00,0,1,\"23.45\"x,60.00,ok,,\r\n"
        << QStringList() << 1 << 2 << false;

    // A blank instead of T, offsets with and without colon or minutes, and no offset at all. One
    // fraction digit is tenths, .5 giving 500 ms, and of six digits the milliseconds are kept:
    // 12:34:05.123456 at +0530 is 07:04:05.123.
    QTest::newRow("time forms") << QByteArray(
                                       "time,temperature_c,humidity_rh,status\n"
                                       "2026-12-31T07:04:05Z,1,1,ok\n"
                                       "2026-12-31 02:04:05.5-05:00,2,2,ok\n"
                                       "2026-12-31T12:34:05.123456+0530,3,3,ok\n"
                                       "2026-12-31T15:04:05.123+08,4,4,ok\n"
                                       "2026-12-31T15:04:05.123,5,5,ok\n") // local time, UTC+8 here
                                << QStringList{QStringLiteral("2026-12-31T07:04:05.000 1 1 ok"),
                                               QStringLiteral("2026-12-31T07:04:05.500 2 2 ok"),
                                               QStringLiteral("2026-12-31T07:04:05.123 3 3 ok"),
                                               QStringLiteral("2026-12-31T07:04:05.123 4 4 ok"),
                                               QStringLiteral("2026-12-31T07:04:05.123 5 5 ok")}
                                << 0 << 0 << false;
    // Twelve rows with one fault each: month 13, 29 February outside a leap year, hour 24, offset
    // minute 60, a point without digits, text, inf, nan, 1e39 (too big for a float), no status, a
    // field too few, a field too many. The last row is good: 2028 is a leap year and a plus sign
    // is allowed.
    QTest::newRow("bad fields") << QByteArray("time,temperature_c,humidity_rh,status\n"
                                              "2026-13-01T00:00:00Z,1,1,ok\n"
                                              "2027-02-29T00:00:00Z,1,1,ok\n"
                                              "2026-12-31T24:00:00Z,1,1,ok\n"
                                              "2026-12-31T07:04:05+08:60,1,1,ok\n"
                                              "2026-12-31T07:04:05.Z,1,1,ok\n"
                                              "2026-12-31T07:04:05Z,abc,1,ok\n"
                                              "2026-12-31T07:04:05Z,inf,1,ok\n"
                                              "2026-12-31T07:04:05Z,1,nan,ok\n"
                                              "2026-12-31T07:04:05Z,1e39,1,ok\n"
                                              "2026-12-31T07:04:05Z,1,1,\n"
                                              "2026-12-31T07:04:05Z,1,1\n"
                                              "2026-12-31T07:04:05Z,1,1,ok,extra\n"
                                              "2028-02-29T00:00:00Z,+1.5,1,ok\n")
                                << QStringList{QStringLiteral("2028-02-29T00:00:00.000 1.5 1 ok")}
                                << 12 << 2 << false;
    // Without a header the columns are unknown, so both rows count as malformed; reading recovers
    // once one appears.
    QTest::newRow("rows before any header")
        << Row1 + Row2 + Header + Row3 << QStringList{Shown3} << 2 << 1 << false;
    QTest::newRow("header without a needed column")
        << QByteArray("time,temperature_c,status\r\n") + Row1 << QStringList() << 2 << 1 << false;
    // The length of 20 is given because the text begins with a zero byte, where a plain string
    // would end. Its five lines are malformed, the last because a byte order mark counts only at
    // the very start; the overlong line of 70000 is the sixth. Nothing here makes a break, and
    // Row3 still comes through.
    QTest::newRow("garbage") << QByteArray("\x00\xff\x01,,,\n\"\n\r\r\n,\n\xEF\xBB\xBF#x\n", 20) +
                                    Header + Row1 + QByteArray(70000, 'z') + "\n" + Row3
                             << QStringList{Shown1, Shown3} << 6 << 1 << false;
    QTest::newRow("overlong last line")
        << Header + Row1 + QByteArray(70000, ',') << QStringList{Shown1} << 1 << 3 << true;
}

void TestRecordReader::reads()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, rows);
    QFETCH(int, malformed);
    QFETCH(int, firstMalformedLine);
    QFETCH(bool, truncated);

    // One single piece gives the reference; the split passes below are held against it.
    const Outcome whole = readInPieces(bytes, {});
    QCOMPARE(whole.rows, rows);
    QCOMPARE(whole.malformed, quint64(malformed));
    QCOMPARE(whole.firstMalformedLine, quint64(firstMalformedLine));
    QCOMPARE(whole.truncated, truncated);

    // Pieces of any size read the same: one byte at a time and random cuts.
    QList<int> everyByte;
    // Texts of 5000 bytes or more are left out of the byte-by-byte pass to keep it short. Their
    // list stays empty, so they get random cuts in both passes.
    for (int k = 1; k < bytes.size() && bytes.size() < 5000; ++k)
        everyByte << k;
    // Seeded from the length, so the same text is cut in the same places on every run and a
    // failure can be repeated.
    QRandomGenerator random(uint(bytes.size()));
    for (const QList<int> &cuts : {everyByte, QList<int>{}}) {
        QList<int> pieces = cuts;
        if (pieces.isEmpty()) {
            // bounded() leaves out its limit, so cuts run from 1 to size - 1. A text of one byte
            // or none can't be cut and is skipped.
            for (int k = 0; k < 20 && bytes.size() > 1; ++k)
                pieces << 1 + int(random.bounded(bytes.size() - 1));
            // readInPieces() needs ascending positions.
            std::sort(pieces.begin(), pieces.end());
        }
        const Outcome split = readInPieces(bytes, pieces);
        QCOMPARE(split.rows, whole.rows);
        QCOMPARE(split.malformed, whole.malformed);
        QCOMPARE(split.firstMalformedLine, whole.firstMalformedLine);
        QCOMPARE(split.truncated, whole.truncated);
    }
}

void TestRecordReader::writersRecordReadsBack()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    // 50 ms before local midnight: the second reading falls exactly on 00:00:00.000 of the next
    // day, so the date has to change within the record.
    const QDateTime t0(QDate(2026, 3, 1), QTime(23, 59, 59, 950), Qt::LocalTime);
    const auto reading = [&](int k, const char *temperature, const char *humidity,
                             readings::TransactionStatus status) {
        readings::Reading r;
        r.time = t0.addMSecs(k * 50);
        r.monotonicUs = qint64(k) * 50000;
        r.address = 1;
        // A null text leaves the value absent, which is different from a zero.
        if (temperature)
            r.values[std::size_t(readings::Quantity::Temperature)] =
                QByteArray(temperature).toDouble();
        if (humidity)
            r.values[std::size_t(readings::Quantity::Humidity)] = QByteArray(humidity).toDouble();
        r.status = status;
        return r;
    };
    const std::vector<readings::Reading> readings = {
        reading(0, "23.45", "60.00", readings::TransactionStatus::Ok),
        reading(1, nullptr, nullptr, readings::TransactionStatus::NoReply),
        reading(2, "-40.00", "100.00", readings::TransactionStatus::Ok),
        reading(3, nullptr, "55.50", readings::TransactionStatus::Invalid),
    };
    // The first pass creates the record and the second appends the same readings. The writer lives
    // for one pass only, so it is gone before the path is opened again.
    for (bool append : {false, true}) {
        readings::RecordWriter writer;
        readings::RecordHeader header;
        header.program = QStringLiteral("th5061e-log");
        header.start = t0;
        QVERIFY2(writer.open(path, header, append), qPrintable(writer.errorString()));
        for (const readings::Reading &r : readings)
            QVERIFY(writer.write(r));
    }

    const readings::RecordReader reader = readings::RecordReader::readFile(path);
    QVERIFY2(reader.error().isEmpty(), qPrintable(reader.error()));
    QCOMPARE(reader.malformedRows(), quint64(0));
    QCOMPARE(reader.rows().size(), readings.size() * 2);
    for (std::size_t k = 0; k < reader.rows().size(); ++k) {
        const readings::RecordRow &row = reader.rows()[k];
        // Rows 4 to 7 are the appended ones and match readings 0 to 3 again.
        const readings::Reading &r = readings[k % readings.size()];
        QCOMPARE(row.timeMs, r.time.toMSecsSinceEpoch());
        QCOMPARE(row.ok, r.status == readings::TransactionStatus::Ok);
        // Expected values come from the text form and not from the double: parsed from the same
        // digits, both floats are equal to the last bit.
        const QString temperature = readings::valueText(r, readings::Quantity::Temperature);
        const QString humidity = readings::valueText(r, readings::Quantity::Humidity);
        QCOMPARE(std::isnan(row.temperature), temperature.isEmpty());
        if (!temperature.isEmpty())
            QCOMPARE(row.temperature, temperature.toFloat());
        QCOMPARE(std::isnan(row.humidity), humidity.isEmpty());
        if (!humidity.isEmpty())
            QCOMPARE(row.humidity, humidity.toFloat());
        // Only the first appended row, k = 4, follows a break; the very first row of the record
        // does not.
        QCOMPARE(row.breakBefore, k == readings.size()); // where the second run was appended
    }
}

void TestRecordReader::missingFile()
{
    const readings::RecordReader reader =
        readings::RecordReader::readFile(QStringLiteral("/nonexistent/record.csv"));
    QVERIFY(reader.error().contains(QStringLiteral("/nonexistent/record.csv")));
    QVERIFY(reader.rows().empty());
}

void TestRecordReader::onlyRegularFilesAreRead_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("what");
    // "@fifo" is a placeholder, since the real path lies in a temporary folder that exists only
    // once the test runs.
    QTest::newRow("named pipe nobody writes") << "@fifo"
                                              << "it is a named pipe (FIFO), not a regular file";
    QTest::newRow("endless device") << "/dev/zero"
                                    << "it is a character device, not a regular file";
    QTest::newRow("folder") << "/"
                            << "it is a directory, not a regular file";
}

// A pipe would be waited on for good, /dev/zero read for ever.
void TestRecordReader::onlyRegularFilesAreRead()
{
    QFETCH(QString, path);
    QFETCH(QString, what);
    QTemporaryDir dir;
    // Declared after the folder, so it is destroyed first, while the folder is still there.
    std::unique_ptr<testsupport::StuckFifo> fifo;
    if (path == QLatin1String("@fifo")) {
        // Replaces the placeholder before anything uses it, so the expected message below names
        // the real path as well.
        path = dir.filePath(QStringLiteral("fifo.csv"));
        fifo = std::make_unique<testsupport::StuckFifo>(path, std::chrono::seconds(10));
        QVERIFY(fifo->made());
    }
    const readings::RecordReader reader = readings::RecordReader::readFile(path);
    // Asked only after the read has returned: by then a reader stuck on the pipe would have had to
    // be let go.
    if (fifo)
        QVERIFY2(!fifo->freed(), "readFile() waited for a writer of the pipe");
    QCOMPARE(reader.error(), QStringLiteral("Cannot open %1: %2").arg(path, what));
    QVERIFY(reader.rows().empty());
    // Neither rows nor a header may come from such a path, so nothing in it was taken for a
    // record.
    QVERIFY(!reader.headerSeen());
}

QTEST_GUILESS_MAIN(TestRecordReader)
#include "tst_recordreader.moc"
