/*
 * Drives RecordWriter through real files, pipes and devices and compares the bytes left behind
 * with text written out by hand, so a change in the CSV output by even one byte shows up. Test
 * readings are built as offsets from one fixed instant, written through the writer, and the file
 * is read back through a separate handle. Time cases also call the row and time formatting
 * directly. Failure cases put a full device, a size limit or a small file system under the writer,
 * then check its state, its one signal and the remaining whole rows. The tests share a temporary
 * folder and the process-wide time zone and locale, which are put back after each run.
 */
#include "modbus/crc16.h"
#include "readings/existingrecord.h"
#include "readings/recordwriter.h"
#include "readings/timetext.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/stuckfifo.h"
#include "tests/support/unprivilegedrun.h"

#include <QDir>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(Q_OS_LINUX)
#include <sys/mount.h>

using readings::Reading;
using readings::RecordWriter;
using readings::TransactionStatus;
#endif

namespace {

const QByteArray CrLf = QByteArrayLiteral("\r\n");

// 15:04:05.123 at UTC+8, the zone the tests run in unless a case says otherwise.
const QDateTime T0(QDate(2026, 12, 31), QTime(7, 4, 5, 123), Qt::UTC);

// Changing the environment variable alone is not enough, because the C library may keep the zone
// it read earlier until tzset() makes it look again. The strings follow the POSIX sign, which
// counts west as positive: "XST-8" is eight hours east of Greenwich, written +08:00 in a row.
void setTimeZone(const char *tz)
{
    qputenv("TZ", tz);
#if defined(Q_OS_WIN)
    _tzset();
#else
    tzset();
#endif
}

// Header values chosen to strain the metadata lines. The port name holds a comma and a line break,
// and the humidity offset has a decimal comma. The offsets are text and are expected back exactly
// as given.
readings::RecordHeader sampleHeader()
{
    readings::RecordHeader h;
    h.program = QStringLiteral("th5061e-log");
    h.version = QStringLiteral("1.0");
    h.port = QStringLiteral("COM1, rack\r\n2");
    h.device = QStringLiteral("/dev/ttyUSB0");
    h.baudRate = 9600;
    h.address = 1;
    h.intervalMs = 1000;
    h.allowanceMs = 300;
    h.temperatureOffset = QStringLiteral("0.5");
    h.humidityOffset = QStringLiteral("-1,5");
    h.start = T0;
    return h;
}

// The line break inside the port name must come out as the four visible characters \r\n, or one
// metadata entry would spread over two lines. The start time is T0 in the local zone. Several
// tests count the CRLFs in here to know how many lines precede the rows, so an added entry needs
// no change there.
const QByteArray SampleMetadata = "# program: th5061e-log 1.0\r\n"
                                  "# port: COM1, rack\\r\\n2 (/dev/ttyUSB0)\r\n"
                                  "# baud_rate: 9600\r\n"
                                  "# address: 1\r\n"
                                  "# interval_ms: 1000\r\n"
                                  "# response_allowance_ms: 300\r\n"
                                  "# temperature_offset: 0.5\r\n"
                                  "# humidity_offset: -1,5\r\n"
                                  "# start: 2026-12-31T15:04:05.123+08:00\r\n";

// The format before the derived columns, still added to in its own columns.
const QByteArray PreviousHeader =
    "time,elapsed_s,address,temperature_c,humidity_rh,status,response_ms,reply_hex\r\n";
// The present format with its ten columns, the last two derived. Cases for files with other line
// ends take this text and chop its final two bytes.
const QByteArray Header = "time,elapsed_s,address,temperature_c,humidity_rh,status,response_ms,"
                          "reply_hex,dew_point_c,absolute_humidity_gm3\r\n";

// Builds a reading that lies `us` microseconds after T0. The wall time keeps whole milliseconds
// while the monotonic time keeps microseconds on top of an arbitrary base of 5000000. With us =
// 2345678 the time is T0 plus 2345 ms, shown as 15:04:07.468, and the elapsed time is 2.345678 s,
// shown as 2.346. A null temperature or humidity leaves that value unset, which gives an empty
// field in the row.
Reading reading(qint64 us, const char *temperature, const char *humidity, TransactionStatus status,
                std::optional<double> responseMs, const char *replyHex)
{
    Reading r;
    r.time = T0.addMSecs(us / 1000);
    r.monotonicUs = 5000000 + us;
    r.address = 1;
    if (temperature)
        r.values[std::size_t(readings::Quantity::Temperature)] = QByteArray(temperature).toDouble();
    if (humidity)
        r.values[std::size_t(readings::Quantity::Humidity)] = QByteArray(humidity).toDouble();
    r.status = status;
    r.responseMs = responseMs;
    r.reply = QByteArray::fromHex(replyHex);
    return r;
}

// A file that cannot be opened gives a marker text and not an empty array, so it can never compare
// equal to a file expected to be empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Opening without the text flag matters: on Windows that flag would turn each LF into CRLF and
// spoil the cases about line ends. An existing file is replaced.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

#if defined(Q_OS_UNIX)

// Every line ends with CRLF, the last one too.
bool wholeLines(const QByteArray &bytes)
{
    // An empty array fails here too, so callers that accept an empty file have to test for that
    // first.
    if (!bytes.endsWith(CrLf))
        return false;
    // Looks at each LF and demands a CR just before it. The check on i keeps at(i - 1) in range
    // when the very first byte is an LF.
    for (qsizetype i = bytes.indexOf('\n'); i >= 0; i = bytes.indexOf('\n', i + 1)) {
        if (i == 0 || bytes.at(i - 1) != '\r')
            return false;
    }
    return true;
}
#endif

#if defined(Q_OS_LINUX)
// Points the writer's open descriptor for `path` at /dev/full, so its next
// write fails with ENOSPC as on a full disk.
bool redirectToDevFull(const QString &path)
{
    // The links under /proc/self/fd name the resolved file, so a path that runs through a symbolic
    // link would match none of them unless it is resolved first.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::Files | QDir::System)) {
        // Only the first descriptor that matches is redirected. The file must therefore be open
        // nowhere else in the process at this point; readAll() has closed its own handle by the
        // time it returns.
        if (QFile::symLinkTarget(fds.filePath(name)) != target)
            continue;
        const int full = ::open("/dev/full", O_WRONLY);
        if (full < 0)
            return false;
        // dup2() puts /dev/full behind the descriptor number the writer already holds, so the
        // writer notices nothing until its next write. The extra descriptor can be closed straight
        // afterwards, as the copy stays open by itself.
        const bool done = ::dup2(full, name.toInt()) >= 0;
        ::close(full);
        return done;
    }
    return false;
}
#endif

} // namespace

// Qt Test runs the private slots as tests, in the order they are declared. A slot ending in _data
// fills the table for the slot of the same name, which then runs once per table row.
// initTestCase() runs once before the tests, and cleanup() after every row.
class TestRecordWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void derivedColumns_data();
    void derivedColumns();

    void exactBytes_data();
    void exactBytes();
    void timeField_data();
    void timeField();
    void timeAcrossTransitions_data();
    void timeAcrossTransitions();
    void timeAcrossRollovers_data();
    void timeAcrossRollovers();
    void rowEdges_data();
    void rowEdges();
    void append_data();
    void append();
    void rowIsOnDiskWhenWriteReturns();
    void syncAtMostOncePerSecond();
    void batchesWithAGraceSyncWithoutATimer();
    void aBatchThatCannotBeWrittenStopsTheWriter();
    void aBatchThatFitsInPartKeepsTheRowsThatFit();
    void writeErrorStopsTheWriter();
    void pipeNeedsNoSync();
    void openErrors_data();
    void openErrors();
    void appendRefusesOtherFiles_data();
    void appendRefusesOtherFiles();
    void fifoIsRefusedAtOnce_data();
    void fifoIsRefusedAtOnce();
    void failedWriteIsCutBack_data();
    void failedWriteIsCutBack();
    void fullDiskLeavesWholeRows();

private:
    QString pathOf(const QString &name) const { return m_dir.filePath(name); }

    // One folder serves the whole run and is deleted with the test object. Files of earlier tests
    // are still there when later ones run, so each test needs a file name of its own; tests with a
    // table put the row's tag into the name.
    QTemporaryDir m_dir;
};

void TestRecordWriter::initTestCase()
{
    QVERIFY(m_dir.isValid());
    setTimeZone("XST-8");
    // Proves that the zone setting took effect. If it did not, every expected "+08:00" further
    // down would fail for a reason that is hard to see.
    QCOMPARE(T0.toLocalTime().offsetFromUtc(), 8 * 3600);
}

// A failed check returns from the test function at once, so a test cannot be relied on to undo its
// own changes. Locale and zone are reset here, where this also happens after a failure; otherwise
// one failing test would make later ones fail as well.
void TestRecordWriter::cleanup()
{
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_ALL, "C");
    setTimeZone("XST-8");
}

void TestRecordWriter::exactBytes_data()
{
    QTest::addColumn<bool>("commaLocale");
    QTest::newRow("C locale") << false;
    QTest::newRow("comma-decimal locale") << true;
}

void TestRecordWriter::exactBytes()
{
    QFETCH(bool, commaLocale);
    if (commaLocale) {
        // Qt's default locale and the C library's locale are two separate settings, and number
        // formatting could pick up either. Both are switched to one with a decimal comma, and the
        // expected bytes stay the same as in the C locale.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(QLocale().toString(1.5), QStringLiteral("1,5"));
        // setlocale() returns null when the system lacks the locale. The test then goes on with
        // Qt's half of the check and leaves a note, as a missing language package is no fault of
        // the writer.
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
            qInfo("de_DE.UTF-8 is not installed; only Qt's default locale is German");
    }

    using S = TransactionStatus;
    Reading exception = reading(2345678, nullptr, nullptr, S::Exception, 8.75, "018302C0F1");
    // The code appears in the status field as two hexadecimal digits, so 2 becomes exception_02.
    exception.exceptionCode = 2;
    const QString path = pathOf(QStringLiteral("exact.csv"));
    RecordWriter writer;
    QVERIFY2(writer.open(path, sampleHeader(), false), qPrintable(writer.errorString()));
    // The first row written sets the zero of the elapsed column. The later readings are 1000400,
    // 2345678, 61000500 and 62000000 us after it, and should show 1.000, 2.346, 61.001 and 62.000.
    QVERIFY(writer.write(reading(0, "23.45", "60.00", S::Ok, 12.5, "010304092917702673")));
    QVERIFY(writer.write(reading(1000400, nullptr, "-1.25", S::Invalid, 3, "010304FFFFFF83C7C6")));
    QVERIFY(writer.write(exception));
    QVERIFY(writer.write(reading(61000500, nullptr, nullptr, S::NoReply, std::nullopt, "")));
    // Values are numbers written as the window writes them: no "-0.00".
    QVERIFY(writer.write(reading(62000000, "1.5", "-0.004", S::Ok, 0.004, "")));
    QCOMPARE(writer.rows(), quint64(5));
    writer.close();

    // Absent values leave their fields empty but keep the commas, so each row has ten fields. The
    // no_reply row ends in four commas because response time, reply and both derived values are
    // missing.
    const QByteArray expected =
        SampleMetadata + Header +
        "2026-12-31T15:04:05.123+08:00,0.000,1,23.45,60.00,ok,12.50,010304092917702673,,\r\n"
        "2026-12-31T15:04:06.123+08:00,1.000,1,,-1.25,invalid,3.00,010304FFFFFF83C7C6,,\r\n"
        "2026-12-31T15:04:07.468+08:00,2.346,1,,,exception_02,8.75,018302C0F1,,\r\n"
        "2026-12-31T15:05:06.123+08:00,61.001,1,,,no_reply,,,,\r\n"
        "2026-12-31T15:05:07.123+08:00,62.000,1,1.50,0.00,ok,0.00,,,\r\n";
    QCOMPARE(readAll(path), expected);
}

void TestRecordWriter::timeField_data()
{
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<QByteArray>("time");

    QTest::newRow("UTC+8") << QByteArray("XST-8") << QByteArray("2026-12-31T15:04:05.123+08:00");
    QTest::newRow("UTC is +00:00, not Z")
        << QByteArray("UTC0") << QByteArray("2026-12-31T07:04:05.123+00:00");
    QTest::newRow("half-hour zone")
        << QByteArray("XST-5:30") << QByteArray("2026-12-31T12:34:05.123+05:30");
    // 07:04 UTC less nine and a half hours is 21:34 on the day before, so the date has to change
    // together with the hour. The minutes of the offset must carry through as well.
    QTest::newRow("west of Greenwich, day before")
        << QByteArray("XST9:30") << QByteArray("2026-12-30T21:34:05.123-09:30");
}

void TestRecordWriter::timeField()
{
    QFETCH(QByteArray, tz);
    QFETCH(QByteArray, time);
    setTimeZone(tz.constData());
    Reading r = reading(0, nullptr, nullptr, TransactionStatus::NoReply, std::nullopt, "");
    // Passing the reading's own monotonic time as the start makes the elapsed field 0.000, which
    // leaves the time field as the only part that differs between the cases.
    QCOMPARE(RecordWriter::rowText(r, r.monotonicUs), time + ",0.000,1,,,no_reply,,,,");
    // A time given in local time comes out the same.
    r.time = r.time.toLocalTime();
    QCOMPARE(RecordWriter::rowText(r, r.monotonicUs).split(',').first(), time);
}

// Each transition is the UTC instant at which the zone's offset changes. The cases cover zones
// from the system's database and zones spelled out as POSIX rules, a change that is not on a full
// hour, and one that shifts by only thirty minutes.
void TestRecordWriter::timeAcrossTransitions_data()
{
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<QDateTime>("transition");

    const QDateTime spring(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC);
    const QDateTime autumn(QDate(2026, 10, 25), QTime(1, 0), Qt::UTC);
    QTest::newRow("Berlin spring") << QByteArray("Europe/Berlin") << spring;
    QTest::newRow("Berlin autumn") << QByteArray("Europe/Berlin") << autumn;
    QTest::newRow("POSIX rule, autumn") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << autumn;
    // The rule changes at 02:30 local time while the zone is one hour ahead of UTC, so the instant
    // is 01:30 UTC. A cache that assumes changes fall on full UTC hours would be wrong for half an
    // hour here.
    QTest::newRow("change off the hour") << QByteArray("XST-1XDT,M3.5.0/2:30,M10.5.0/3:30")
                                         << QDateTime(QDate(2026, 3, 29), QTime(1, 30), Qt::UTC);
    // The clock goes back at 02:00 local time on 5 April while still eleven hours ahead of UTC,
    // which is 15:00 UTC on 4 April.
    QTest::newRow("Lord Howe, half-hour shift")
        << QByteArray("Australia/Lord_Howe") << QDateTime(QDate(2026, 4, 4), QTime(15, 0), Qt::UTC);
}

// The cached offset must give the plain conversion's text on both sides of a
// change, walking forward through it and back, and after a change of zone.
void TestRecordWriter::timeAcrossTransitions()
{
    QFETCH(QByteArray, tz);
    QFETCH(QDateTime, transition);
    // The reference result, converted afresh on each call with nothing remembered. The sign is
    // written separately and the digits come from the absolute value, because dividing a negative
    // offset would put a minus into the minutes too. For -34200 s this gives '-', 9 and 30, so
    // "-09:30".
    const auto plain = [](const QDateTime &t) {
        const QDateTime local = t.toLocalTime();
        const int offset = local.offsetFromUtc();
        return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
               QString::asprintf("%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 3600,
                                 std::abs(offset) % 3600 / 60);
    };
    // Fill the cache in another zone first: the change of TZ must be seen.
    QCOMPARE(readings::isoLocalTime(transition), plain(transition));
    setTimeZone(tz.constData());
    const QDateTime first = transition.addSecs(-2 * 3600);
    // Makes sure the zone is known to the system and really changes its offset between these two
    // instants. Without this check an unknown zone without any change would let the loop below
    // pass while testing nothing.
    QVERIFY(first.toLocalTime().offsetFromUtc() !=
            transition.addSecs(3600).toLocalTime().offsetFromUtc());
    std::vector<QDateTime> times;
    // The extra millisecond makes the samples drift, so they do not all share the same millisecond
    // value. Over the four hours this gives 35 samples from two hours before the change onwards.
    for (qint64 ms = 0; ms <= 4 * 3600 * 1000; ms += 7 * 60 * 1000 + 1)
        times.push_back(first.addMSecs(ms));
    // The last millisecond before the change, the change itself and the one after it. They follow
    // the latest sample, so reaching them is also a jump back in time.
    for (qint64 ms : {-1, 0, 1})
        times.push_back(transition.addMSecs(ms));
    // The backward walk is read from a copy. Inserting a vector's own range into itself would use
    // iterators that the insertion may invalidate.
    const std::vector<QDateTime> forward = times;
    times.insert(times.end(), forward.rbegin(), forward.rend());
    for (const QDateTime &t : times) {
        QCOMPARE(readings::isoLocalTime(t), plain(t));
        // Readings may arrive with their offset already fixed in the time. Such a value has to
        // give the same text as the plain local time for the same instant.
        const QDateTime fixed = t.toOffsetFromUtc(t.toLocalTime().offsetFromUtc());
        QCOMPARE(readings::isoLocalTime(fixed), plain(t));
    }
    // The wall clock with its offset fixed is the same instant and local time.
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime now = readings::currentLocalTime();
    const QDateTime after = QDateTime::currentDateTime();
    // The reading is enclosed by two ordinary clock calls, so the test needs no tolerance for a
    // slow machine.
    QVERIFY(before <= now && now <= after);
    QCOMPARE(now.offsetFromUtc(), now.toLocalTime().offsetFromUtc());
    QCOMPARE(readings::isoLocalTime(now), plain(now));
}

void TestRecordWriter::timeAcrossRollovers_data()
{
    QTest::addColumn<QDateTime>("first"); // UTC
    // Steps between neighbouring rows, so there is one fewer than there are expected times. A
    // negative step moves back in time.
    QTest::addColumn<QList<qint64>>("stepsMs");
    // The zone from the row of that index on; -1 for none.
    QTest::addColumn<int>("switchAt");
    QTest::addColumn<QByteArray>("switchTo");
    QTest::addColumn<QByteArrayList>("times");

    const QDateTime evening(QDate(2026, 12, 31), QTime(15, 59, 59, 998), Qt::UTC);
    QTest::newRow("second, minute, hour, day and year")
        << evening << QList<qint64>{1, 1, 1} << -1 << QByteArray()
        << QByteArrayList{"2026-12-31T23:59:59.998+08:00", "2026-12-31T23:59:59.999+08:00",
                          "2027-01-01T00:00:00.000+08:00", "2027-01-01T00:00:00.001+08:00"};
    QTest::newRow("a whole second later, same millisecond")
        << QDateTime(QDate(2026, 6, 1), QTime(3, 4, 5, 678), Qt::UTC) << QList<qint64>{1000, 60000}
        << -1 << QByteArray()
        << QByteArrayList{"2026-06-01T11:04:05.678+08:00", "2026-06-01T11:04:06.678+08:00",
                          "2026-06-01T11:05:06.678+08:00"};
    QTest::newRow("back in time, then forward again")
        << QDateTime(QDate(2026, 6, 1), QTime(3, 4, 5, 0), Qt::UTC) << QList<qint64>{-1, 1, 3600000}
        << -1 << QByteArray()
        << QByteArrayList{"2026-06-01T11:04:05.000+08:00", "2026-06-01T11:04:04.999+08:00",
                          "2026-06-01T11:04:05.000+08:00", "2026-06-01T12:04:05.000+08:00"};
    // All three instants lie within the same UTC second, so a cache keyed on the second alone
    // would keep the old zone's text for the last row. 03:04:05.102 UTC must turn from 11:04 at
    // +08:00 into 08:34 at +05:30.
    QTest::newRow("same second, the zone changed between rows")
        << QDateTime(QDate(2026, 6, 1), QTime(3, 4, 5, 100), Qt::UTC) << QList<qint64>{1, 1} << 2
        << QByteArray("XST-5:30")
        << QByteArrayList{"2026-06-01T11:04:05.100+08:00", "2026-06-01T11:04:05.101+08:00",
                          "2026-06-01T08:34:05.102+05:30"};
    // Berlin leaves summer time at 01:00 UTC. The steps lead to 00:59:59.500, 01:00:00,
    // 01:59:59.500 and 02:00:00 UTC, so the local reading 02:59:59.500 occurs twice, an hour
    // apart, and only the offset tells the two rows apart.
    QTest::newRow("a change of offset in the night, the same local second twice")
        << QDateTime(QDate(2026, 10, 25), QTime(0, 59, 59, 500), Qt::UTC)
        << QList<qint64>{500, 3599500, 500} << 0 << QByteArray("Europe/Berlin")
        << QByteArrayList{"2026-10-25T02:59:59.500+02:00", "2026-10-25T02:00:00.000+01:00",
                          "2026-10-25T02:59:59.500+01:00", "2026-10-25T03:00:00.000+01:00"};
}

// Rows one after the other, as a run writes them: each row's time is its own,
// whatever the rows before it were.
void TestRecordWriter::timeAcrossRollovers()
{
    QFETCH(QDateTime, first);
    QFETCH(QList<qint64>, stepsMs);
    QFETCH(int, switchAt);
    QFETCH(QByteArray, switchTo);
    QFETCH(QByteArrayList, times);
    // The loop reads stepsMs[i - 1] for every row but the first, so a table row of mismatched
    // lengths has to stop here before it reads past the end.
    QCOMPARE(times.size(), stepsMs.size() + 1);
    QDateTime at = first;
    for (int i = 0; i < times.size(); ++i) {
        if (i > 0)
            at = at.addMSecs(stepsMs[i - 1]);
        // The zone must change before the time is stamped below, since toLocalTime() there is what
        // picks up the new offset. An index of -1 matches no row, and 0 sets the zone before the
        // first one.
        if (i == switchAt)
            setTimeZone(switchTo.constData());
        Reading r = reading(0, nullptr, nullptr, TransactionStatus::NoReply, std::nullopt, "");
        // As the tracker stamps it: the local offset fixed in the time.
        r.time = at.toOffsetFromUtc(at.toLocalTime().offsetFromUtc());
        QCOMPARE(RecordWriter::rowText(r, r.monotonicUs), times[i] + ",0.000,1,,,no_reply,,,,");
    }
}

void TestRecordWriter::rowEdges_data()
{
    QTest::addColumn<qint64>("afterFirstUs");
    QTest::addColumn<int>("address");
    QTest::addColumn<QList<double>>("values"); // temperature, humidity, dew point, absolute
    // The status travels through the table as an int and is cast back in rowEdges().
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("exceptionCode");
    QTest::addColumn<double>("responseMs"); // NaN: none
    QTest::addColumn<QByteArray>("replyHex");
    QTest::addColumn<QByteArray>("row"); // after the time

    // NaN stands for a missing value in this table. rowEdges() leaves the value unset for it, and
    // the row must then show an empty field.
    const double none = std::nan("");
    using S = TransactionStatus;
    // The elapsed 0.0015 s rounds up to 0.002. The dew point of -40.125 is an exact half and goes
    // away from zero to -40.13, while 0.004 becomes 0.00.
    QTest::newRow("negative values")
        << qint64(1500) << 1 << QList<double>{-12.34, 5.0, -40.125, 0.004} << int(S::Ok) << 0 << 8.5
        << QByteArray("0103040000000000")
        << QByteArray(",0.002,1,-12.34,5.00,ok,8.50,0103040000000000,-40.13,0.00");
    // Whatever rounds to zero must lose its minus: -0.0, -0.004 and -0.0049999 all give 0.00. The
    // value -0.005 is the neighbour that still rounds to -0.01 and keeps its sign.
    QTest::newRow("minus zero and what rounds to it")
        << qint64(0) << 1 << QList<double>{-0.0, -0.004, -0.005, -0.0049999} << int(S::Ok) << 0
        << 0.0 << QByteArray() << QByteArray(",0.000,1,0.00,0.00,ok,0.00,,-0.01,0.00");
    // Rounding works on the stored double, not on the decimal text. The double for 99.995 lies
    // slightly above it and goes up, the one for 100.005 lies slightly below it and goes down, so
    // both give 100.00. The value 1e20 does not fit a 64-bit integer, so a shortcut through scaled
    // integers must leave such numbers to another way.
    QTest::newRow("hundred and more")
        << qint64(999999) << 247 << QList<double>{100.0, 99.995, 100.005, 1e20} << int(S::Ok) << 0
        << 99.999 << QByteArray("F70304FFFF")
        << QByteArray(",1.000,247,100.00,100.00,ok,100.00,F70304FFFF,100.00,"
                      "100000000000000000000.00");
    // These values are exact in binary, so they are true halves: 0.125 gives 0.13, -0.375 gives
    // -0.38 and 4.125 gives 4.13. Rounding halves to even would give 0.12 and 4.12 instead. The
    // elapsed 2500 us likewise becomes 0.003.
    QTest::newRow("exact halves round away from zero")
        << qint64(2500) << 2 << QList<double>{0.125, -0.375, 2.5, none} << int(S::Invalid) << 0
        << 4.125 << QByteArray("02") << QByteArray(",0.003,2,0.13,-0.38,invalid,4.13,02,2.50,");
    // A day in microseconds is far beyond 32 bits, and the remaining 499 us round down to
    // 86400.000. The exception code is written with upper-case hexadecimal digits.
    QTest::newRow("no values, a day in, exception")
        << qint64(86400000499) << 10 << QList<double>{none, none, none, none} << int(S::Exception)
        << 0x0B << 1234.5678 << QByteArray("0A830B")
        << QByteArray(",86400.000,10,,,exception_0B,1234.57,0A830B,,");
    QTest::newRow("before the first request, no reply")
        << qint64(-2500) << 3 << QList<double>{none, none, none, none} << int(S::NoReply) << 0
        << none << QByteArray() << QByteArray(",-0.003,3,,,no_reply,,,,");
    // The elapsed field follows the same rule as the values: -499 us rounds to zero and must not
    // be written as -0.000, while -2500 us in the case before keeps its minus.
    QTest::newRow("just before the first request rounds to zero")
        << qint64(-499) << 3 << QList<double>{none, none, none, none} << int(S::PortClosed) << 0
        << none << QByteArray() << QByteArray(",0.000,3,,,port_closed,,,,");
}

// Every field as the record has always written it, at the edges of the
// number formats.
void TestRecordWriter::rowEdges()
{
    QFETCH(qint64, afterFirstUs);
    QFETCH(int, address);
    QFETCH(QList<double>, values);
    QFETCH(int, status);
    QFETCH(int, exceptionCode);
    QFETCH(double, responseMs);
    QFETCH(QByteArray, replyHex);
    QFETCH(QByteArray, row);
    Reading r = reading(afterFirstUs, nullptr, nullptr, TransactionStatus(status),
                        std::isnan(responseMs) ? std::nullopt : std::optional<double>(responseMs),
                        replyHex.constData());
    // reading() has moved the wall time along with the offset. It is set back to T0 so that every
    // case shares the same time field and the table lists only what follows it.
    r.time = T0;
    r.address = quint8(address);
    r.exceptionCode = quint8(exceptionCode);
    // The order in which the table lists its values. The expected rows show the two derived values
    // at the end, after the reply.
    const readings::Quantity order[] = {readings::Quantity::Temperature,
                                        readings::Quantity::Humidity, readings::Quantity::DewPoint,
                                        readings::Quantity::AbsoluteHumidity};
    for (int i = 0; i < 4; ++i) {
        if (!std::isnan(values[i]))
            r.values[std::size_t(order[i])] = values[i];
    }
    // The start given here is the base that reading() adds, so the elapsed field comes from
    // afterFirstUs alone.
    QCOMPARE(RecordWriter::rowText(r, 5000000), "2026-12-31T15:04:05.123+08:00" + row);
}

void TestRecordWriter::append_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<QByteArray>("expectedStart");
    // How many bytes open() is expected to take off the end of the file; 0 means the file was
    // whole and no notice is due.
    QTest::addColumn<qint64>("cutBytes");
    QTest::addColumn<bool>("previousFormat"); // rows are added in its eight columns

    const QByteArray earlier =
        "# program: other 2.0\r\n" + Header +
        "2026-12-31T15:04:04.123+08:00,0.000,1,23.45,60.00,ok,12.50,01,,\r\n";
    const QByteArray previous = "# program: th5061e-log 0.9\r\n" + PreviousHeader +
                                "2026-12-31T15:04:04.123+08:00,0.000,1,23.45,60.00,ok,12.50,01\r\n";
    // A row of 40 bytes that breaks off inside the temperature. It has no line end, and that is
    // what marks it as incomplete.
    const QByteArray cut = "2026-12-31T15:04:04.623+08:00,0.500,1,23";

    // When a record is continued, a new block of metadata follows the old rows but the header row
    // is not repeated. The columns stay those of the header already in the file.
    QTest::newRow("whole record") << true << earlier << earlier + SampleMetadata << qint64(0)
                                  << false;
    // A row cut short by a crash is taken off: its fields cannot be trusted.
    QTest::newRow("last row cut") << true << earlier + cut << earlier + SampleMetadata
                                  << qint64(cut.size()) << false;
    // The CR alone does not complete the row, so it goes as well and 41 bytes are cut.
    QTest::newRow("cut between CR and LF")
        << true << earlier + cut + '\r' << earlier + SampleMetadata << qint64(cut.size() + 1)
        << false;
    // The first two bytes of a three-byte character. The file must still be accepted, although
    // bytes that are not UTF-8 are otherwise a reason to refuse it, because the broken character
    // belongs to the row that is cut off.
    const QByteArray cutCharacter = "2026-12-31T15:04:04.623+08:00,0.500,1,\xE2\x80";
    QTest::newRow("cut inside a UTF-8 character")
        << true << earlier + cutCharacter << earlier + SampleMetadata << qint64(cutCharacter.size())
        << false;
    QTest::newRow("header row only")
        << true << Header << Header + SampleMetadata << qint64(0) << false;
    // The quoted "1,5" is a single field. Splitting at every comma would count eleven fields in
    // this row of ten and refuse a sound record.
    QTest::newRow("row with a quoted comma")
        << true << earlier + "2026-12-31T15:04:04.623+08:00,0.500,1,\"1,5\",60.00,ok,1.00,01,,\r\n"
        << earlier + "2026-12-31T15:04:04.623+08:00,0.500,1,\"1,5\",60.00,ok,1.00,01,,\r\n" +
               SampleMetadata
        << qint64(0) << false;
    // The format before the derived columns: added to in its own columns, so
    // its rows stay of one width.
    QTest::newRow("previous format")
        << true << previous << previous + SampleMetadata << qint64(0) << true;
    QTest::newRow("previous format, last row cut")
        << true << previous + cut << previous + SampleMetadata << qint64(cut.size()) << true;
    QTest::newRow("previous format, header row only")
        << true << PreviousHeader << PreviousHeader + SampleMetadata << qint64(0) << true;
    // An empty file is treated like a missing one: metadata first, then the header row, in the
    // present format.
    QTest::newRow("empty file starts a record")
        << true << QByteArray() << SampleMetadata + Header << qint64(0) << false;
    QTest::newRow("missing file starts a record")
        << false << QByteArray() << SampleMetadata + Header << qint64(0) << false;
}

void TestRecordWriter::append()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, existing);
    QFETCH(QByteArray, expectedStart);
    QFETCH(qint64, cutBytes);
    QFETCH(bool, previousFormat);

    const QString path = pathOf(QStringLiteral("append-%1.csv").arg(QTest::currentDataTag()));
    if (exists)
        QVERIFY(writeFile(path, existing));
    RecordWriter writer;
    QVERIFY2(writer.open(path, sampleHeader(), true), qPrintable(writer.errorString()));
    QCOMPARE(writer.cutBytes(), cutBytes);
    if (cutBytes > 0) {
        // The user has to be told that data was removed, so the notice starts with the file's path
        // and gives the number of bytes. With nothing cut it must stay empty.
        QVERIFY2(writer.notice().startsWith(QDir::toNativeSeparators(path) +
                                            ": its last row was "
                                            "cut short (" +
                                            QString::number(cutBytes) + " bytes"),
                 qPrintable(writer.notice()));
    } else {
        QCOMPARE(writer.notice(), QString());
    }
    // Elapsed time counts from this writer's first row.
    Reading r = reading(0, "23.45", "60.00", TransactionStatus::Ok, 12.5, "01");
    // A monotonic time far from zero shows that the elapsed column takes its zero from the first
    // row written here: 90000000 gives 0.000 and 91500000 gives 1.500. Both rows keep the same
    // wall time, as only the monotonic time is moved.
    r.monotonicUs = 90000000;
    QVERIFY(writer.write(r));
    r.monotonicUs += 1500000;
    QVERIFY(writer.write(r));
    writer.close();

    const QByteArray row = previousFormat
                               ? "2026-12-31T15:04:05.123+08:00,%1,1,23.45,60.00,ok,12.50,01\r\n"
                               : "2026-12-31T15:04:05.123+08:00,%1,1,23.45,60.00,ok,12.50,01,,\r\n";
    // Here -1 stands for the full present format and 8 for the older columns. The value is still
    // available after close().
    QCOMPARE(writer.columns(), previousFormat ? 8 : -1);
    // replace() changes the array it is called on, so each expected row starts from a fresh copy
    // of the template.
    QCOMPARE(readAll(path), expectedStart + QByteArray(row).replace("%1", "0.000") +
                                QByteArray(row).replace("%1", "1.500"));
}

void TestRecordWriter::rowIsOnDiskWhenWriteReturns()
{
    const QString path = pathOf(QStringLiteral("ondisk.csv"));
    RecordWriter writer;
    QVERIFY(writer.open(path, sampleHeader(), false));
    // The metadata and header are in the file as soon as open() returns, before any reading
    // exists.
    QCOMPARE(readAll(path), SampleMetadata + Header);

    const Reading r = reading(0, "23.45", "60.00", TransactionStatus::Ok, 12.5, "01");
    const QByteArray row = RecordWriter::rowText(r, r.monotonicUs) + CrLf;
    QVERIFY(writer.write(r));
    // The file is read through a handle of its own while the writer still has it open, so a row
    // held in the writer's buffer would be missing here.
    QCOMPARE(readAll(path), SampleMetadata + Header + row);
    QVERIFY(writer.write(r));
    QCOMPARE(readAll(path), SampleMetadata + Header + row + row);
    QVERIFY(writer.isOpen());
}

void TestRecordWriter::syncAtMostOncePerSecond()
{
    qint64 now = 0;
    RecordWriter writer;
    // The writer asks this lambda for the time in microseconds, so the test decides how much time
    // has passed between two rows. The timer for a waiting sync still runs in real time.
    writer.setClock([&now] { return now; });
    const QString path = pathOf(QStringLiteral("sync.csv"));
    const Reading r = reading(0, "23.45", "60.00", TransactionStatus::Ok, 12.5, "01");

    QVERIFY(writer.open(path, sampleHeader(), false));
    QCOMPARE(writer.syncs(), quint64(1)); // the metadata, at once
    writer.sync();
    QCOMPARE(writer.syncs(), quint64(1)); // nothing new to sync

    // Rows within the second wait for the timer, due a second after the last sync.
    now = 990000;
    QVERIFY(writer.write(r));
    now = 995000;
    QVERIFY(writer.write(r));
    QCOMPARE(writer.syncs(), quint64(1));
    QVERIFY(writer.syncPending());
    QCOMPARE(writer.syncDueUs(), qint64(1000000));
    // Waits with the event loop running, as the timer cannot fire without it. The test clock stays
    // at 995000 meanwhile, so that becomes the time of this sync and 1995000 below is exactly one
    // second later.
    QTRY_COMPARE_WITH_TIMEOUT(writer.syncs(), quint64(2), 2000);
    QVERIFY(!writer.syncPending());

    // A row a second after the last sync is synced before write() returns.
    now = 1995000;
    QVERIFY(writer.write(r));
    QCOMPARE(writer.syncs(), quint64(3));
    QVERIFY(!writer.syncPending());

    // Closing syncs what is still waiting.
    now = 2000000;
    QVERIFY(writer.write(r));
    QCOMPARE(writer.syncs(), quint64(3));
    QVERIFY(writer.syncPending());
    writer.close();
    QCOMPARE(writer.syncs(), quint64(4));
    QVERIFY(!writer.syncPending());
    // One line is the header row and four are the rows written above: two together, one synced at
    // once and one left for close().
    QCOMPARE(readAll(path).count(CrLf), SampleMetadata.count(CrLf) + 1 + 4);
}

void TestRecordWriter::batchesWithAGraceSyncWithoutATimer()
{
    // th5061e-log's hand-over: batches of ten rows 550 ms apart, the first
    // 300 ms after a sync (as after one the timer made), each ended by
    // endBatch(). A batch reaches the file whole at its end; every other one
    // comes a second after the last sync and is synced there, and the timer
    // waiting for the others is never due before the next batch.
    qint64 now = 0;
    RecordWriter writer;
    writer.setClock([&now] { return now; });
    // From here on rows are held until endBatch(), and a pending sync gets a grace beyond its
    // usual second. The grace is needed: after batch 1 at 850000 us the plain due time would be
    // 1000000, well before the next batch at 1400000.
    writer.setBatches(2000);
    const QString path = pathOf(QStringLiteral("batches.csv"));
    const Reading r = reading(0, "23.45", "60.00", TransactionStatus::Ok, 12.5, "01");
    QVERIFY(writer.open(path, sampleHeader(), false));
    QCOMPARE(writer.syncs(), quint64(1));
    const qsizetype headLines = SampleMetadata.count(CrLf) + 1;
    // Syncs after each batch. The batches end at 0.30, 0.85, 1.40, 1.95, 2.50, 3.05 and 3.60 s.
    // With the first sync at 0, the one at 1.40 is more than a second later and syncs; the next to
    // do so are those at 2.50 and 3.60.
    const quint64 expected[] = {1, 1, 2, 2, 3, 3, 4};
    for (int batch = 0; batch < 7; ++batch) {
        now = 300000 + qint64(batch) * 550000;
        for (int row = 0; row < 10; ++row)
            QVERIFY(writer.write(r));
        // None of the ten new rows may be in the file yet, as they are still held in memory.
        QCOMPARE(readAll(path).count(CrLf), headLines + 10 * batch);
        // The sync belongs to endBatch() and not to the writes before it. For batches 2, 4 and 6
        // the count is therefore one lower here than after the batch has ended.
        QCOMPARE(writer.syncs(), expected[batch] - (batch > 0 && batch % 2 == 0 ? 1 : 0));
        writer.endBatch();
        QCOMPARE(readAll(path).count(CrLf), headLines + 10 * (batch + 1));
        QCOMPARE(writer.rows(), quint64(10 * (batch + 1)));
        QCOMPARE(writer.syncs(), expected[batch]);
        // The even batches after the first have just synced and leave nothing waiting. The others
        // must still have a sync pending.
        QCOMPARE(writer.syncPending(), batch % 2 != 0 || batch == 0);
        if (writer.syncPending())
            QVERIFY2(writer.syncDueUs() > now + 550000,
                     qPrintable(QStringLiteral("batch %1 at %2 us: sync due at %3 us")
                                    .arg(batch)
                                    .arg(now)
                                    .arg(writer.syncDueUs())));
    }
    // Closing writes and syncs what is held.
    QVERIFY(writer.write(r));
    writer.close();
    // The last sync was made at the same clock time, yet close() makes another one, because a row
    // was still held. That row brings the total to 71.
    QCOMPARE(writer.syncs(), quint64(5));
    QCOMPARE(readAll(path).count(CrLf), headLines + 71);
}

void TestRecordWriter::aBatchThatCannotBeWrittenStopsTheWriter()
{
#if !defined(Q_OS_LINUX)
    QSKIP("needs /dev/full and /proc/self/fd");
#else
    qint64 now = 0;
    const QString path = pathOf(QStringLiteral("fullbatch.csv"));
    RecordWriter writer;
    writer.setClock([&now] { return now; });
    writer.setBatches(2000);
    // The spy counts how often the writer reports a failure. One report is right however many
    // calls follow it.
    QSignalSpy failed(&writer, &RecordWriter::writeFailed);
    const Reading r = reading(0, "23.45", "60.00", TransactionStatus::Ok, 12.5, "01");
    QVERIFY(writer.open(path, sampleHeader(), false));
    // A first batch that succeeds gives the file a known good state, which must survive the
    // failure below.
    QVERIFY(writer.write(r));
    writer.endBatch();
    const QByteArray before = readAll(path);

    QVERIFY(redirectToDevFull(path));
    // Both writes report success although the device is already full, since the rows are only
    // held. The failure appears at endBatch(), which makes the state and the signal the way to
    // learn of it.
    QVERIFY(writer.write(r));
    QVERIFY(writer.write(r));
    writer.endBatch();

    QVERIFY(writer.failed());
    QVERIFY(!writer.isOpen());
    QVERIFY(!writer.syncPending());
    // The two rows that were accepted but never reached the file are not counted.
    QCOMPARE(writer.rows(), quint64(1));
    QCOMPARE(failed.count(), 1);
    QVERIFY2(writer.errorString().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))),
             qPrintable(writer.errorString()));
    QVERIFY(!writer.write(r));
    // Ending a batch after the failure must do nothing and must not signal a second time.
    writer.endBatch();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(readAll(path), before);
#endif
}

void TestRecordWriter::aBatchThatFitsInPartKeepsTheRowsThatFit()
{
#if !defined(Q_OS_UNIX)
    QSKIP("needs RLIMIT_FSIZE");
#else
    // Room for two and a half rows: the batch of five goes in row by row,
    // and the file ends with the two that fit, as five single writes leave it.
    const QString path = pathOf(QStringLiteral("partbatch.csv"));
    // One row of this reading is 73 bytes long with its line end. The limit below therefore leaves
    // room for 146 bytes of whole rows and 36 more, and the third row breaks off in its middle.
    const Reading r = reading(0, "23.45", "60.00", TransactionStatus::Ok, 12.5, "0103040929");
    const QByteArray row = RecordWriter::rowText(r, r.monotonicUs) + CrLf;
    RecordWriter writer;
    writer.setBatches(2000);
    QSignalSpy failed(&writer, &RecordWriter::writeFailed);
    QVERIFY(writer.open(path, sampleHeader(), false));
    const QByteArray before = readAll(path);
    {
        // The limit is set after open() so that the metadata is not affected. The object belongs
        // to this inner block, so the checks and the reading back come after its end.
        const testsupport::FileSizeLimit full(before.size() + 2 * row.size() + row.size() / 2);
        for (int k = 0; k < 5; ++k)
            QVERIFY(writer.write(r));
        writer.endBatch();
    }
    QVERIFY(writer.failed());
    QCOMPARE(failed.count(), 1);
    // Only rows that stand complete in the file count. The cut third row is removed and the last
    // two of the five are never added.
    QCOMPARE(writer.rows(), quint64(2));
    QCOMPARE(readAll(path), before + row + row);
#endif
}

void TestRecordWriter::writeErrorStopsTheWriter()
{
#if !defined(Q_OS_LINUX)
    QSKIP("needs /dev/full and /proc/self/fd");
#else
    qint64 now = 0;
    const QString path = pathOf(QStringLiteral("full.csv"));
    RecordWriter writer;
    // The clock stands still at 0, so less than a second has passed since the sync in open() and
    // the first row is left waiting for its sync. The failure then has to clear that pending sync
    // too.
    writer.setClock([&now] { return now; });
    QSignalSpy failed(&writer, &RecordWriter::writeFailed);
    const Reading r = reading(0, "23.45", "60.00", TransactionStatus::Ok, 12.5, "01");
    QVERIFY(writer.open(path, sampleHeader(), false));
    QVERIFY(writer.write(r));
    QVERIFY(writer.syncPending());
    const QByteArray before = readAll(path);

    QVERIFY(redirectToDevFull(path));
    // Without batches the row goes out at once, so write() itself returns the failure.
    QVERIFY(!writer.write(r));

    QVERIFY(writer.failed());
    QVERIFY(!writer.isOpen());
    QVERIFY(!writer.syncPending());
    QVERIFY2(writer.errorString().contains(QDir::toNativeSeparators(path)),
             qPrintable(writer.errorString()));
    QVERIFY2(writer.errorString().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))),
             qPrintable(writer.errorString()));
    QCOMPARE(failed.count(), 1);
    // The signal carries the same text as errorString(), so a receiver need not ask the writer
    // again.
    QCOMPARE(failed.first().first().toString(), writer.errorString());

    // Stopped for good: nothing more is written or told.
    QVERIFY(!writer.write(r));
    writer.sync();
    writer.close();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(writer.rows(), quint64(1));
    QCOMPARE(readAll(path), before);
    QVERIFY(before.endsWith(RecordWriter::rowText(r, r.monotonicUs) + CrLf));
#endif
}

// Standard output may be a pipe, which cannot be synced; the record still
// goes through whole.
void TestRecordWriter::pipeNeedsNoSync()
{
#if !defined(Q_OS_UNIX)
    QSKIP("needs a named pipe");
#else
    // Turns any Qt warning into a failure, so a complaint about a sync that a pipe cannot do would
    // be caught even if the data arrives whole.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    const QString path = pathOf(QStringLiteral("pipe.csv"));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // The reading end has to be open first, because opening a named pipe for writing waits until
    // there is a reader. O_NONBLOCK keeps this call from waiting in turn for a writer.
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);

    RecordWriter writer;
    QSignalSpy failed(&writer, &RecordWriter::writeFailed);
    const Reading r = reading(0, "23.45", "60.00", TransactionStatus::Ok, 12.5, "01");
    QVERIFY2(writer.openStream(path, sampleHeader()), qPrintable(writer.errorString()));
    QVERIFY(writer.write(r));
    writer.sync();
    writer.close();

    // The metadata, header and single row together are far shorter than this buffer. The writer
    // has closed by now, so everything it wrote is already waiting in the pipe.
    QByteArray received(4096, '\0');
    const ssize_t n = ::read(reader, received.data(), received.size());
    ::close(reader);
    QCOMPARE(failed.count(), 0);
    QVERIFY(!writer.failed());
    // A failed read returns -1, which is taken as nothing received so that the comparison fails
    // plainly.
    QCOMPARE(received.left(n < 0 ? 0 : n),
             SampleMetadata + Header + RecordWriter::rowText(r, r.monotonicUs) + CrLf);
#endif
}

void TestRecordWriter::openErrors_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("append");

    // A folder that carries the name of a record, used by the next two cases with and without
    // appending.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("folder.csv")));
    QTest::newRow("missing folder") << pathOf(QStringLiteral("none/record.csv"))
                                    << QString::fromLocal8Bit(std::strerror(ENOENT)) << false;
    QTest::newRow("folder in its place")
        << pathOf(QStringLiteral("folder.csv")) << QStringLiteral("directory") << false;
    QTest::newRow("folder in its place, append")
        << pathOf(QStringLiteral("folder.csv")) << QStringLiteral("directory") << true;
#if defined(Q_OS_UNIX)
    const QString readOnly = pathOf(QStringLiteral("readonly.csv"));
    // The content is a valid header, so the file would be fit for appending and only the missing
    // write permission can stop it.
    writeFile(readOnly, Header);
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner);
    QTest::newRow("no permission")
        << readOnly << QString::fromLocal8Bit(std::strerror(EACCES)) << true;
#endif
#if defined(Q_OS_LINUX)
    // Devices are no records: not even opened.
    QTest::newRow("full device") << QStringLiteral("/dev/full")
                                 << QStringLiteral("it is a character device, not a regular "
                                                   "file")
                                 << false;
    QTest::newRow("endless device, append")
        << QStringLiteral("/dev/zero") << QStringLiteral("it is a character device") << true;
#endif
}

void TestRecordWriter::openErrors()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QFETCH(bool, append);
#if defined(Q_OS_UNIX)
    // Root may write any file: the row runs again as nobody.
    if (QTest::currentDataTag() == QLatin1String("no permission"))
        TH_RUN_UNPRIVILEGED_WHEN_ROOT();
#endif

    RecordWriter writer;
    QSignalSpy failed(&writer, &RecordWriter::writeFailed);
    QVERIFY(!writer.open(path, sampleHeader(), append));
    QVERIFY2(writer.errorString().contains(QDir::toNativeSeparators(path)),
             qPrintable(writer.errorString()));
    QVERIFY2(writer.errorString().contains(reason), qPrintable(writer.errorString()));
    QVERIFY(!writer.isOpen());
    QVERIFY(!writer.write(reading(0, "1.00", "2.00", TransactionStatus::Ok, 1, "01")));
    // A caller learns of the failure from open() itself; a signal as well would report the same
    // thing twice.
    QCOMPARE(failed.count(), 0); // the result of open() tells it
    // The only regular file among the cases holds just the header row, so a larger size would mean
    // something had been added to it.
    QVERIFY(!QFileInfo(path).isFile() || QFileInfo(path).size() <= qint64(Header.size()));
    // A device or a folder is refused, not failed on.
    QCOMPARE(writer.refused(), !QFileInfo(path).isFile() && QFileInfo(path).exists());
}

void TestRecordWriter::appendRefusesOtherFiles_data()
{
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<QString>("problem");

    // A row with the eight older fields. It is enough for cases that are refused for some other
    // reason, since the message checked there names that reason.
    const QByteArray row = "2026-12-31T15:04:04.123+08:00,0.000,1,23.45,60.00,ok,12.50,01\r\n";
    QTest::newRow("another header") << QByteArray("a,b,c\r\n1,2,3\r\n")
                                    << "its header row is \"a,b,c\" (3 columns); a record of "
                                       "this format has \"time,elapsed_s,";
    QTest::newRow("another column count")
        << QByteArray("# program: old\r\ntime,elapsed_s,address,temperature_c,humidity_rh,"
                      "status\r\n2026-12-31T15:04:04.123+08:00,0.000,1,23.45,60.00,ok\r\n")
        << "(6 columns); a record of this format has";
    QTest::newRow("same names, another order")
        << QByteArray("elapsed_s,time,address,temperature_c,humidity_rh,status,response_ms,"
                      "reply_hex\r\n")
        << "its header row is \"elapsed_s,time,";
    QTest::newRow("LF line ends") << QByteArray("# program: x\n" + Header.chopped(2) + "\n")
                                  << "its lines end with LF, not CRLF";
    // The header and first row end correctly and only the last line has a bare LF, so checking the
    // header line alone would miss it.
    QTest::newRow("LF in the rows") << "# program: x\r\n" + Header + row + row.chopped(2) + "\n"
                                    << "its lines end with LF, not CRLF";
    // The length is given because the text contains NUL bytes, at which a plain string would end.
    // The literal is split after \x7f because the E that follows is a hexadecimal digit and would
    // be read as part of the escape. Counted from 0, the first NUL is byte 7.
    QTest::newRow("binary") << QByteArray("\x7f"
                                          "ELF\x02\x01\x01\0\0\0\0",
                                          11)
                            << "it holds binary data (a NUL byte at byte 7)";
    QTest::newRow("not UTF-8") << "# program: x\r\n" + Header + "\xff\xfe,1\r\n"
                               << "it holds bytes that are not UTF-8 text";
    QTest::newRow("metadata only")
        << QByteArray("# program: x\r\n# start: y\r\n") << "it has no header row";
    // The last line looks like the start of a header but has no line end, so it does not count as
    // a header row.
    QTest::newRow("header row cut")
        << QByteArray("# program: x\r\ntime,elapsed_s,addr") << "it has no header row";
    QTest::newRow("last row of other fields")
        << "# program: x\r\n" + PreviousHeader + row + "1,2,3\r\n"
        << "its last row has 3 fields; a record of this format has 8";
    // The number of fields required comes from the header in the file: 8 in the case above, 10
    // here.
    QTest::newRow("last row of other fields, this format")
        << "# program: x\r\n" + Header + row + "1,2,3\r\n"
        << "its last row has 3 fields; a record of this format has 10";
    // Nine columns lie between the two accepted formats. Knowing every column name is not enough;
    // the header must match one of the formats whole.
    QTest::newRow("previous columns and one derived")
        << QByteArray("time,elapsed_s,address,temperature_c,humidity_rh,status,response_ms,"
                      "reply_hex,dew_point_c\r\n")
        << "(9 columns); a record of this format has \"time,elapsed_s,";
    // The file is made at least three times as long as LookBytes, so that the NUL bytes near its
    // end lie far from its beginning. They must be found there all the same.
    QByteArray big = "# program: x\r\n" + Header;
    while (big.size() < 3 * readings::ExistingRecord::LookBytes)
        big += row;
    QTest::newRow("binary tail of a long record")
        << big + QByteArray(100, '\0') + CrLf << "it holds binary data (a NUL byte at byte";
}

// Rows under another header could not be read back: the file is left as it was.
void TestRecordWriter::appendRefusesOtherFiles()
{
    QFETCH(QByteArray, existing);
    QFETCH(QString, problem);
    const QString path = pathOf(QStringLiteral("other-%1.csv").arg(QTest::currentDataTag()));
    QVERIFY(writeFile(path, existing));
    // Taken before open() and compared afterwards, because a file rewritten with the same content
    // would pass a comparison of bytes alone.
    const QDateTime modified = QFileInfo(path).lastModified();

    RecordWriter writer;
    QSignalSpy failed(&writer, &RecordWriter::writeFailed);
    QVERIFY(!writer.open(path, sampleHeader(), true));
    QVERIFY(writer.refused());
    QVERIFY(!writer.isOpen());
    QVERIFY2(writer.errorString().startsWith(
                 QStringLiteral("Cannot append to %1: ").arg(QDir::toNativeSeparators(path))),
             qPrintable(writer.errorString()));
    QVERIFY2(writer.errorString().contains(problem), qPrintable(writer.errorString()));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(readAll(path), existing);
    QCOMPARE(QFileInfo(path).lastModified(), modified);

    // Writing it anew is still allowed.
    QVERIFY2(writer.open(path, sampleHeader(), false), qPrintable(writer.errorString()));
    writer.close();
    QCOMPARE(readAll(path), SampleMetadata + Header);
}

void TestRecordWriter::fifoIsRefusedAtOnce_data()
{
    QTest::addColumn<bool>("append");
    QTest::newRow("new record") << false;
    QTest::newRow("append") << true;
}

// A named pipe nobody reads would hold open() for good.
void TestRecordWriter::fifoIsRefusedAtOnce()
{
#if !defined(Q_OS_UNIX)
    QSKIP("needs a named pipe");
#else
    QFETCH(bool, append);
    const QString path = pathOf(QStringLiteral("fifo-%1").arg(QTest::currentDataTag()));
    const testsupport::StuckFifo fifo(path, std::chrono::seconds(10));
    QVERIFY(fifo.made());

    RecordWriter writer;
    // The result is kept and checked second, so that an open() that was stuck is reported as a
    // wait and not merely as a wrong result.
    const bool opened = writer.open(path, sampleHeader(), append);
    QVERIFY2(!fifo.freed(), "open() waited for a reader of the pipe");
    QVERIFY(!opened);
    QVERIFY(writer.refused());
    QCOMPARE(
        writer.errorString(),
        QStringLiteral("Cannot open %1: it is a named pipe (FIFO), not a regular file").arg(path));
#endif
}

void TestRecordWriter::failedWriteIsCutBack_data()
{
    QTest::addColumn<QByteArray>("existing"); // empty: a new record
    // A value of -1 means that the limit is already in place during open(), so even the metadata
    // does not fit.
    QTest::addColumn<int>("goodRows");        // rows written before the medium is full
    QTest::addColumn<int>("room");            // bytes left then

    // A complete row here has 73 bytes, so 39 bytes end it in the middle. With no room at all, in
    // the next case, the write fails outright and there is nothing to take back.
    QTest::newRow("a row cut") << QByteArray() << 3 << 39;
    QTest::newRow("a row refused whole") << QByteArray() << 3 << 0;
    QTest::newRow("the first row cut") << QByteArray() << 0 << 20;
    QTest::newRow("metadata of a new record cut") << QByteArray() << -1 << 100;
    const QByteArray earlier =
        SampleMetadata + Header +
        "2026-12-31T15:04:04.123+08:00,0.000,1,23.45,60.00,ok,12.50,01,,\r\n";
    QTest::newRow("metadata of an appended record cut") << earlier << -1 << 100;
    QTest::newRow("a row of an appended record cut") << earlier << 1 << 39;
}

// A full disk or quota cuts a write anywhere: what went out of it is taken
// off again and the file ends with its last complete row.
void TestRecordWriter::failedWriteIsCutBack()
{
#if !defined(Q_OS_UNIX)
    QSKIP("needs RLIMIT_FSIZE");
#else
    QFETCH(QByteArray, existing);
    QFETCH(int, goodRows);
    QFETCH(int, room);
    const QString path = pathOf(QStringLiteral("cut-%1.csv").arg(QTest::currentDataTag()));
    const bool append = !existing.isEmpty();
    if (append)
        QVERIFY(writeFile(path, existing));
    const Reading r = reading(0, "23.45", "60.00", TransactionStatus::Ok, 12.5, "0103040929");
    const QByteArray row = RecordWriter::rowText(r, r.monotonicUs) + CrLf;

    RecordWriter writer;
    QSignalSpy failed(&writer, &RecordWriter::writeFailed);
    // What the file must hold in the end. If open() itself fails this is the content from before,
    // which for a new record is nothing at all.
    QByteArray before = existing;
    if (goodRows < 0) {
        // The medium fills during the record's first lines.
        const testsupport::FileSizeLimit full(existing.size() + room);
        QVERIFY(!writer.open(path, sampleHeader(), append));
        // Running out of space is a failure and not a refusal: the file was fit to be a record,
        // but the medium could not take it.
        QVERIFY(!writer.refused());
    } else {
        QVERIFY2(writer.open(path, sampleHeader(), append), qPrintable(writer.errorString()));
        for (int k = 0; k < goodRows; ++k)
            QVERIFY(writer.write(r));
        // Read again after the good rows, since the limit is measured from the size the file has
        // now.
        before = readAll(path);
        const testsupport::FileSizeLimit full(before.size() + room);
        QVERIFY(!writer.write(r));
        QCOMPARE(failed.count(), 1);
    }
    QVERIFY(writer.failed());
    QVERIFY(!writer.isOpen());
    // The two cases give different messages. A write that got part of its bytes out reports how
    // many, such as "only 39 of ", while one that got none out reports the system's error for a
    // file that is too large.
    const QString expected = room > 0 ? QStringLiteral("only %1 of ").arg(room)
                                      : QString::fromLocal8Bit(strerror(EFBIG));
    QVERIFY2(writer.errorString().startsWith(QStringLiteral("Cannot write to %1: ").arg(path)),
             qPrintable(writer.errorString()));
    QVERIFY2(writer.errorString().contains(expected), qPrintable(writer.errorString()));
    // The main point of the test: the partial bytes are gone again and the file equals its state
    // before the failed write.
    QCOMPARE(readAll(path), before);
    QVERIFY(before.isEmpty() || wholeLines(before));
    // With no good rows the file ends with the header row instead, so the first condition cannot
    // hold there.
    if (goodRows >= 0)
        QVERIFY(before.endsWith(row) || goodRows == 0);
#endif
}

// The same on a real small file system, where the disk is full for everyone.
void TestRecordWriter::fullDiskLeavesWholeRows()
{
#if !defined(Q_OS_LINUX)
    QSKIP("needs a tmpfs mount");
#else
    const QString mountPoint = pathOf(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(mountPoint));
    // Mounting needs rights that an ordinary user lacks, so the test is skipped with the system's
    // reason and does not fail.
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=12k") != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: %1")
                             .arg(QString::fromLocal8Bit(strerror(errno)))));
    // Declared before the writer, so it runs after the writer is destroyed, and it also runs when
    // a check fails and returns early. Detaching works even if something still has a file open
    // there, and it lets the temporary folder be removed.
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(mountPoint), MNT_DETACH); });

    const QString path = mountPoint + QStringLiteral("/record.csv");
    RecordWriter writer;
    QVERIFY2(writer.open(path, sampleHeader(), false), qPrintable(writer.errorString()));
    const Reading r = reading(0, "23.45", "60.00", TransactionStatus::Ok, 12.5, "0103040929");
    int rows = 0;
    // A row is counted only after write() has succeeded, so the failing one is left out. The upper
    // bound ends the loop if the disk never fills, and the check of failed() then reports it.
    while (writer.write(r) && rows < 100000)
        ++rows;
    QVERIFY(writer.failed());
    // Either message is right. It depends on whether the last write found no space at all or got
    // some of its bytes out first.
    QVERIFY2(writer.errorString().contains(QString::fromLocal8Bit(strerror(ENOSPC))) ||
                 writer.errorString().contains(QLatin1String(" bytes written")),
             qPrintable(writer.errorString()));
    const QByteArray bytes = readAll(path);
    // Guards against a disk that is full almost at once, where the comparison below would prove
    // little.
    QVERIFY(rows > 10);
    QVERIFY(wholeLines(bytes));
    // Each row has the same monotonic time as the first, so they all show 0.000 and one text
    // repeated gives the whole expected content.
    QCOMPARE(bytes, SampleMetadata + Header +
                        (RecordWriter::rowText(r, r.monotonicUs) + CrLf).repeated(rows));
#endif
}

// The derived columns come last, with two decimals, empty when not valid.
void TestRecordWriter::derivedColumns_data()
{
    // Two 16-bit registers in hexadecimal, temperature then humidity, in hundredths: 09C4 is 2500
    // and gives 25.00, and 1770 is 6000 and gives 60.00. FC18 is negative in two's complement,
    // -1000, and gives -10.00.
    QTest::addColumn<QByteArray>("registers");
    QTest::addColumn<QByteArray>("fields"); // from temperature_c on

    QTest::newRow("25 °C, 60 %RH")
        << QByteArray("09C41770") << QByteArray("25.00,60.00,ok,,010304,16.69,13.78");
    QTest::newRow("-10 °C, 80 %RH")
        << QByteArray("FC181F40") << QByteArray("-10.00,80.00,ok,,010304,-12.80,1.89");
    // Both derived values need the temperature and the humidity, so one invalid input empties both
    // fields while the valid temperature is still written.
    QTest::newRow("humidity invalid")
        << QByteArray("09C4FFFF") << QByteArray("25.00,,invalid,,010304,,");
    // The measured values are written as usual and the status stays ok; only the derived fields
    // are left empty.
    QTest::newRow("out of the formula's range")
        << QByteArray("1F401770") << QByteArray("80.00,60.00,ok,,010304,,");
}

// Goes the whole way from the bytes of a reply through readingFor() to the row, where the other
// row tests fill in a Reading by hand. The checksums are computed here so that the table needs to
// list only the registers.
void TestRecordWriter::derivedColumns()
{
    QFETCH(QByteArray, registers);
    QFETCH(QByteArray, fields);
    readings::Transaction t;
    t.request = modbus::withCrc(QByteArray::fromHex("010300000002"));
    t.expected = modbus::expectedReplyFor(t.request);
    t.reply = modbus::withCrc(QByteArray::fromHex("010304" + registers));
    // The status is set by the test to match the registers, as the transaction is put together
    // here without a device.
    t.status = registers.contains("FFFF") ? TransactionStatus::Invalid : TransactionStatus::Ok;
    t.requestTime = T0;
    const std::optional<Reading> r = readings::readingFor(t, readings::DecodeSettings());
    QVERIFY(r);
    const QByteArray row = RecordWriter::rowText(*r, r->monotonicUs);
    const QByteArray hex = t.reply.toHex().toUpper();
    // The table writes 010304 where the row shows the complete reply. It is replaced by the real
    // hexadecimal text, which includes the registers and the checksum.
    QCOMPARE(row,
             "2026-12-31T15:04:05.123+08:00,0.000,1," + QByteArray(fields).replace("010304", hex));
    // A record of the earlier format gets the same row without them.
    QCOMPARE(RecordWriter::rowText(*r, r->monotonicUs, readings::PreviousColumnCount) + ",,",
             QByteArray(row).left(row.lastIndexOf(',', row.lastIndexOf(',') - 1)) + ",,");
}

// Provides a core application without any windows, so the tests run without a display. Its event
// loop support is what lets the writer's sync timer fire.
QTEST_GUILESS_MAIN(TestRecordWriter)
#include "tst_recordwriter.moc"
