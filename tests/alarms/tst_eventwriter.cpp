/*
 * Checks how alarm events become text and how EventWriter puts them into a CSV file. Fixed events
 * are turned into rows and log lines, then written to files in a temporary directory whose bytes
 * are read back and compared. The tests cover a fresh file, appending to an earlier one, targets
 * that are not regular files, and a file that can grow no further. The expected times hold only in
 * the time zone that initTestCase() sets before the other tests run.
 */
#include "alarms/eventwriter.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/stuckfifo.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>

namespace {

// 15:04:05.123 at UTC+8, the zone the tests run in.
const QDateTime T0(QDate(2026, 12, 31), QTime(7, 4, 5, 123), Qt::UTC);
// Line ends are CRLF, and the tests compare raw bytes, so a file with bare LF counts as a
// different format.
const QByteArray Header = QByteArrayLiteral("time,address,rule,state,value,threshold\r\n");

// Both clocks are derived from the same offset, so the wall time and the monotonic time of an
// event agree.
AlarmEvent event(int seconds, int address, const char *rule, AlarmEvent::State state,
                 std::optional<double> value, double threshold, bool stale = false)
{
    AlarmEvent e;
    e.time = T0.addSecs(seconds);
    // The LL makes the product 64 bits wide: 3600 seconds, as used for Low, give 3600000000, too
    // much for a 32-bit int.
    e.monotonicUs = seconds * 1000000LL;
    e.address = address;
    e.rule = QString::fromLatin1(rule);
    e.stale = stale;
    e.state = state;
    e.value = value;
    e.threshold = threshold;
    return e;
}

// These constants read T0 while they are initialised, so T0 has to stay above them: objects at
// namespace scope in one source file are set up in the order of their definition.
const AlarmEvent Raised = event(0, 1, "temperature_c_high", AlarmEvent::State::Raised, 30.6, 30);
// 75 seconds after Raised, so 15:04:05 becomes 15:05:20 in its row.
const AlarmEvent Cleared = event(75, 1, "temperature_c_high", AlarmEvent::State::Cleared, 29.4, 30);
// For a stale event the value is the time in seconds without an ok reading and the threshold is
// the limit, not a measured quantity. The log line words them that way.
const AlarmEvent Stale = event(10, 247, "stale", AlarmEvent::State::Raised, 10.5, 10, true);
const AlarmEvent Low = event(3600, 2, "humidity_rh_low", AlarmEvent::State::Raised, -0.25, -0.1);
// The empty optional stands for an event without a reading, which is not the same as a value of 0.
const AlarmEvent NoValue = event(1, 3, "dew_point_c_high", AlarmEvent::State::Cleared, {}, 18);

// T0 is 07:04:05 UTC; the row shows local time with its offset, so 15:04:05 and +08:00.
const QByteArray RaisedRow =
    QByteArrayLiteral("2026-12-31T15:04:05.123+08:00,1,temperature_c_high,raised,30.6,30\r\n");
const QByteArray ClearedRow =
    QByteArrayLiteral("2026-12-31T15:05:20.123+08:00,1,temperature_c_high,cleared,29.4,30\r\n");

// Returns an empty array both for an empty file and for one that cannot be opened, so a comparison
// with empty bytes does not tell the two apart.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed check in here marks the test as failed but returns only from this helper; the calling
// test runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestEventWriter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void rowsAndLines_data();
    void rowsAndLines();
    void fileBytes();
    void append_data();
    void append();
    void refusesWhatIsNotARegularFile_data();
    void refusesWhatIsNotARegularFile();
    void failedWriteLeavesWholeRows_data();
    void failedWriteLeavesWholeRows();

private:
    QString pathOf(const QString &name) const { return m_dir.filePath(name); }
    // Shared by all tests and removed with its contents when the test object goes. The tests use
    // different file names so that none finds the leftovers of another.
    QTemporaryDir m_dir;
};

void TestEventWriter::initTestCase()
{
    // POSIX counts the offset westwards, so -8 means UTC+8. No daylight saving rule is given, so
    // the offset stays the same all year. tzset() makes the C library take up the new value.
    qputenv("TZ", "XST-8");
    tzset();
    QVERIFY(m_dir.isValid());
}

void TestEventWriter::rowsAndLines_data()
{
    QTest::addColumn<AlarmEvent>("event");
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QString>("line");
    // csvRow() returns the row without a line end, so the two bytes of the CRLF are cut off the
    // expected file row.
    QTest::newRow("raised") << Raised << RaisedRow.chopped(2)
                            << "2026-12-31T15:04:05.123+08:00 address 1: temperature_c_high "
                               "raised at 30.6 (threshold 30)";
    QTest::newRow("cleared") << Cleared << ClearedRow.chopped(2)
                             << "2026-12-31T15:05:20.123+08:00 address 1: temperature_c_high "
                                "cleared at 29.4 (threshold 30)";
    QTest::newRow("stale")
        << Stale << QByteArray("2026-12-31T15:04:15.123+08:00,247,stale,raised,10.5,10")
        << "2026-12-31T15:04:15.123+08:00 address 247: stale raised, no ok reading for 10.5 s "
           "(limit 10 s)";
    QTest::newRow("negative numbers")
        << Low << QByteArray("2026-12-31T16:04:05.123+08:00,2,humidity_rh_low,raised,-0.25,-0.1")
        << "2026-12-31T16:04:05.123+08:00 address 2: humidity_rh_low raised at -0.25 "
           "(threshold -0.1)";
    // A missing value leaves an empty field between two commas in the row, which keeps the column
    // count, and shows as ? in the log line.
    QTest::newRow("no value")
        << NoValue << QByteArray("2026-12-31T15:04:06.123+08:00,3,dew_point_c_high,cleared,,18")
        << "2026-12-31T15:04:06.123+08:00 address 3: dew_point_c_high cleared at ? (threshold "
           "18)";
}

void TestEventWriter::rowsAndLines()
{
    QFETCH(AlarmEvent, event);
    QFETCH(QByteArray, row);
    QFETCH(QString, line);
    QCOMPARE(alarmevent::csvRow(event), row);
    QCOMPARE(alarmevent::line(event), line);
}

void TestEventWriter::fileBytes()
{
    const QString path = pathOf(QStringLiteral("events.csv"));
    // Opening without append must drop this old content, whatever it is, and start with the header
    // alone.
    writeFile(path, "left from before\r\n");
    EventWriter writer;
    QVERIFY2(writer.open(path, false), qPrintable(writer.errorString()));
    QCOMPARE(readAll(path), Header);
    QVERIFY(writer.write(Raised));
    // Each row is in the file as soon as it is given.
    QCOMPARE(readAll(path), Header + RaisedRow);
    QVERIFY(writer.write(Cleared));
    writer.close();
    // close() adds nothing: the file holds the header and the two rows, and rows() does not count
    // the header.
    QCOMPARE(readAll(path), Header + RaisedRow + ClearedRow);
    QCOMPARE(writer.rows(), quint64(2));
    QVERIFY(!writer.failed());
}

void TestEventWriter::append_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("message");

    // Empty bytes mean that append() creates no file beforehand. The writer then has to make it
    // and write the header itself.
    QTest::newRow("missing file") << QByteArray() << true << Header + ClearedRow << "";
    // The header is already there and must not be written a second time.
    QTest::newRow("events file") << Header + RaisedRow << true << Header + RaisedRow + ClearedRow
                                 << "";
    // The cut piece 2026-12-31T15:0 is 15 bytes long. It is removed before the new row is written,
    // as the two would otherwise run together into one broken row. The %1 is replaced by the path
    // in append().
    QTest::newRow("last row cut short")
        << Header + RaisedRow + "2026-12-31T15:0" << true << Header + RaisedRow + ClearedRow
        << "%1: its last row was cut short (15 bytes without a line end); cut back to the last "
           "complete row";
    const QByteArray record =
        "time,elapsed_s,address,temperature_c,humidity_rh,status,response_ms,reply_hex\r\n";
    // A CSV file with other columns must be refused and keep its bytes; the expected content
    // afterwards is the content before.
    QTest::newRow("a readings record") << record << false << record
                                       << "Cannot append to %1: its header row is "
                                          "\"time,elapsed_s,address,temperature_c,humidity_rh,"
                                          "status,response_ms,reply_hex\" (8 columns); a record of "
                                          "this format has \"time,address,rule,state,value,"
                                          "threshold\" (6 columns); the file is left as it is";
    QTest::newRow("LF lines") << QByteArray("time,address,rule,state,value,threshold\n") << false
                              << QByteArray("time,address,rule,state,value,threshold\n")
                              << "Cannot append to %1: its lines end with LF, not CRLF; the file "
                                 "is left as it is";
}

void TestEventWriter::append()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, opens);
    QFETCH(QByteArray, after);
    QFETCH(QString, message);
    // The row's tag goes into the file name, so each row works on a file of its own.
    const QString path = pathOf(QStringLiteral("append-%1.csv").arg(QTest::currentDataTag()));
    if (!before.isEmpty())
        writeFile(path, before);
    EventWriter writer;
    QCOMPARE(writer.open(path, true), opens);
    if (opens) {
        QVERIFY(writer.write(Cleared));
        // No message in the table means that no notice is expected. Such a string also has no %1
        // for arg() to fill.
        QCOMPARE(writer.notice(), message.isEmpty() ? QString() : message.arg(path));
    } else {
        QVERIFY(writer.refused());
        QCOMPARE(writer.errorString(), message.arg(path));
        // A refused writer has to turn rows away too; the comparison after close() then shows that
        // the file was not touched.
        QVERIFY(!writer.write(Cleared));
    }
    writer.close();
    QCOMPARE(readAll(path), after);
}

void TestEventWriter::refusesWhatIsNotARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("named pipe") << "fifo"
                                << "it is a named pipe (FIFO), not a regular file";
    // The kind serves directly as the path here, while the pipe and the folder are first created
    // in the temporary directory.
    QTest::newRow("device") << "/dev/null"
                            << "it is a character device, not a regular file";
    QTest::newRow("folder") << "folder"
                            << "it is a directory, not a regular file";
}

void TestEventWriter::refusesWhatIsNotARegularFile()
{
#if !defined(Q_OS_UNIX)
    QSKIP("needs named pipes and devices");
#else
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QString path = kind;
    std::unique_ptr<testsupport::StuckFifo> fifo;
    if (kind == QLatin1String("fifo")) {
        path = pathOf(QStringLiteral("pipe"));
        // Opening a named pipe for writing normally blocks until a reader comes, so a plain open
        // could hang the test. This object has to outlive the loop below, which asks it whether
        // open() had to be freed.
        fifo = std::make_unique<testsupport::StuckFifo>(path, std::chrono::seconds(10));
        QVERIFY(fifo->made());
    } else if (kind == QLatin1String("folder")) {
        path = pathOf(QStringLiteral("folder"));
        QVERIFY(QDir().mkpath(path));
    }
    // Appending reads the existing file first and overwriting does not need to, so both ways of
    // opening are tried on each target.
    for (const bool append : {false, true}) {
        EventWriter writer;
        const bool opened = writer.open(path, append);
        // Checked ahead of the result, so that an open() that hung on the pipe is reported as such
        // even if it failed properly afterwards.
        QVERIFY2(!fifo || !fifo->freed(), "open() waited");
        QVERIFY(!opened);
        QVERIFY(writer.refused());
        QCOMPARE(writer.errorString(), QStringLiteral("Cannot open %1: %2").arg(path, reason));
    }
#endif
}

void TestEventWriter::failedWriteLeavesWholeRows_data()
{
    // The room is the number of bytes the file may still grow, and goodRows is how many rows are
    // written before that limit applies. With -1 even the header does not fit.
    QTest::addColumn<int>("room");
    QTest::addColumn<int>("goodRows");
    QTest::newRow("nothing goes out") << 0 << 1;
    // The row of Cleared takes 68 bytes with its CRLF, so 20 bytes end inside the time stamp.
    QTest::newRow("a part goes out") << 20 << 1;
    QTest::newRow("a part of the first row") << 5 << 0;
    QTest::newRow("a part of the header") << 10 << -1;
}

// A full medium: the row that does not fit is cut back off, the writer
// stops and says so once, and the rows before stay.
void TestEventWriter::failedWriteLeavesWholeRows()
{
#if !defined(Q_OS_UNIX)
    QSKIP("needs RLIMIT_FSIZE");
#else
    QFETCH(int, room);
    QFETCH(int, goodRows);
    const QString path = pathOf(QStringLiteral("full-%1.csv").arg(QTest::currentDataTag()));
    QFile::remove(path);
    EventWriter writer;
    QSignalSpy failed(&writer, &EventWriter::writeFailed);
    QByteArray before;
    if (goodRows < 0) {
        const testsupport::FileSizeLimit full(room);
        QVERIFY(!writer.open(path, false));
        // Running out of room is a failed write, not a refusal of the target, and the two states
        // must stay apart.
        QVERIFY(!writer.refused());
    } else {
        QVERIFY2(writer.open(path, false), qPrintable(writer.errorString()));
        for (int k = 0; k < goodRows; ++k)
            QVERIFY(writer.write(Raised));
        before = readAll(path);
        {
            // The limit is the present size plus the room. With one good row that is 41 bytes of
            // header and 67 of row, so 108 plus 20 gives 128. The inner block ends the limit
            // before the checks that follow.
            const testsupport::FileSizeLimit full(before.size() + room);
            QVERIFY(!writer.write(Cleared));
        }
        QCOMPARE(failed.count(), 1);
        // Stopped: a later row is not written even with room again.
        QVERIFY(!writer.write(Cleared));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(writer.rows(), quint64(goodRows));
    }
    QVERIFY(writer.failed());
    QVERIFY(!writer.isOpen());
    // With some room the system takes part of the row and the message tells how much, such as
    // "only 20 of ". With none, the write itself fails with EFBIG, and the system's text for that
    // error is expected.
    const QString expected = room > 0 ? QStringLiteral("only %1 of ").arg(room)
                                      : QString::fromLocal8Bit(strerror(EFBIG));
    QVERIFY2(writer.errorString().startsWith(QStringLiteral("Cannot write to %1: ").arg(path)),
             qPrintable(writer.errorString()));
    QVERIFY2(writer.errorString().contains(expected), qPrintable(writer.errorString()));
    // The part that did go out must be gone again, so the file equals what was read before the
    // failed write. After a failed header that is nothing at all.
    QCOMPARE(readAll(path), before);
    // Guards the comparison above: the bytes read earlier must themselves be the header and the
    // good rows, not an empty result from a failed read.
    QCOMPARE(before, goodRows < 0 ? QByteArray() : Header + RaisedRow.repeated(goodRows));
#endif
}

QTEST_APPLESS_MAIN(TestEventWriter)
#include "tst_eventwriter.moc"
