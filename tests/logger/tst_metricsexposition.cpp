/*
 * Checks the text of the metrics page that metricsexposition renders from a MetricsState, and how
 * request headers choose its format and compression. A test feeds readings made by readingAt()
 * into a state with take(), renders the page at a chosen monotonic time, and compares whole
 * samples or raw lines. Time is just a number passed in, so nothing waits for a real clock. All
 * tests but alarmsAndBuild are table-driven: the _data slot supplies rows and the slot of the same
 * name runs once for each. The last test pipes pages into the external promtool, and is skipped
 * where that is not installed.
 */
#include "logger/metricsexposition.h"
#include "logger/metricsstate.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <optional>

namespace {

// One second in microseconds. Every state here is built with it, and the ages and time steps below
// are multiples or fractions of it.
constexpr qint64 PeriodUs = 1000000;
const QString Port = QStringLiteral("/dev/ttyUSB0");
// Appended to a metric name to form an exact lookup key. Label order and spacing are part of the
// key, so address must come before port on the page as well.
const QByteArray Labels1 = QByteArrayLiteral("{address=\"1\",port=\"/dev/ttyUSB0\"}");

// What a test may vary in a reading. The defaults describe a good answer after 12 ms, so an empty
// {} is enough for a plain ok reading.
struct Step
{
    readings::TransactionStatus status = readings::TransactionStatus::Ok;
    quint8 exceptionCode = 0;
    // Empty when there was no answer to time, as for the silent address in promtoolAccepts().
    std::optional<double> responseMs = 12.0;
};

readings::Reading readingAt(qint64 monotonicUs, const Step &step = {}, quint8 address = 1)
{
    readings::Reading r;
    r.address = address;
    r.monotonicUs = monotonicUs;
    // Wall time moves with monotonic time, so one number fixes both. With monotonicUs at 50 s this
    // gives 1767225600123 + 50000 ms, the 1767225650.123 seconds that freshness() expects.
    r.time = QDateTime::fromMSecsSinceEpoch(1767225600123 + monotonicUs / 1000, Qt::UTC);
    r.status = step.status;
    r.exceptionCode = step.exceptionCode;
    r.responseMs = step.responseMs;
    // Only an ok reading carries values, and only these three. Absolute humidity stays unset,
    // which freshness() uses to check that an unset quantity gets no sample.
    if (step.status == readings::TransactionStatus::Ok) {
        r.values[std::size_t(readings::Quantity::Temperature)] = 23.45;
        r.values[std::size_t(readings::Quantity::Humidity)] = 60.0;
        // More digits than the page shows: freshness() expects 15.24, so this value also checks
        // the rounding.
        r.values[std::size_t(readings::Quantity::DewPoint)] = 15.237444180251895;
    }
    return r;
}

// Fixes the version at 1.2.3, which the build_info checks rely on, and gives defaults for whatever
// a test does not care about.
QByteArray render(const MetricsState &state, qint64 nowUs,
                  MetricsFormat format = MetricsFormat::Text, const QString &port = Port,
                  std::vector<MetricsAlarm> alarms = {})
{
    return metricsexposition::render(state, MetricsRun{port, QStringLiteral("1.2.3"), alarms},
                                     nowUs, format);
}

// Every sample line as name{labels} -> value.
QMap<QByteArray, QByteArray> samples(const QByteArray &page)
{
    // A key that comes twice keeps its later value, and the map sorts by key, so checks on line
    // order have to use the raw page.
    QMap<QByteArray, QByteArray> out;
    for (const QByteArray &line : page.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // The last space is the one before the value. Splitting at the first would cut a label
        // value that contains a space.
        const qsizetype space = line.lastIndexOf(' ');
        out.insert(line.left(space), line.mid(space + 1));
    }
    return out;
}

// The bound is matched as text, so le must be spelled as on the page: "1.0" finds the bucket, "1"
// does not.
QByteArray bucket(const char *le)
{
    return QByteArrayLiteral("th5061e_response_seconds_bucket{address=\"1\",port=\"/dev/ttyUSB0\","
                             "le=\"") +
           le + "\"}";
}

} // namespace

// Qt Test finds the private slots through the meta-object and pairs a test with its table by name
// alone, so renaming a test means renaming its _data slot too.
class TestMetricsExposition : public QObject
{
    Q_OBJECT

private slots:
    void freshness_data();
    void freshness();
    void statuses_data();
    void statuses();
    void histogram_data();
    void histogram();
    void escaping_data();
    void escaping();
    void formats_data();
    void formats();
    void negotiation_data();
    void negotiation();
    void gzipAsked_data();
    void gzipAsked();
    void alarmsAndBuild();
    void promtoolAccepts_data();
    void promtoolAccepts();
};

void TestMetricsExposition::freshness_data()
{
    QTest::addColumn<bool>("read");
    QTest::addColumn<qint64>("ageUs");
    QTest::addColumn<bool>("exported");

    QTest::newRow("just read") << true << qint64(0) << true;
    QTest::newRow("one period") << true << PeriodUs << true;
    // The limit is two periods and includes its end: an age of 2000000 us is still exported, and
    // 2000001 us in the next row is not.
    QTest::newRow("two periods") << true << 2 * PeriodUs << true;
    QTest::newRow("just past two periods") << true << 2 * PeriodUs + 1 << false;
    QTest::newRow("an hour") << true << 3600 * PeriodUs << false;
    // The age is 0 here, so only the lack of a reading can keep the values off the page.
    QTest::newRow("never read") << false << qint64(0) << false;
}

void TestMetricsExposition::freshness()
{
    QFETCH(bool, read);
    QFETCH(qint64, ageUs);
    QFETCH(bool, exported);

    MetricsState state({1}, PeriodUs);
    // Well away from zero, so that the age has to be worked out as now minus the reading's time;
    // now alone would be at least 50 periods.
    const qint64 readUs = 50 * PeriodUs;
    if (read)
        state.take(readingAt(readUs));
    const QMap<QByteArray, QByteArray> page = samples(render(state, readUs + ageUs));
    // value() gives an empty array for a missing key, so comparing with an empty one checks that
    // the sample is absent, not that it is zero.
    QCOMPARE(page.value("th5061e_temperature_celsius" + Labels1),
             exported ? QByteArray("23.45") : QByteArray());
    QCOMPARE(page.value("th5061e_relative_humidity_percent" + Labels1),
             exported ? QByteArray("60") : QByteArray());
    QCOMPARE(page.value("th5061e_dew_point_celsius" + Labels1),
             exported ? QByteArray("15.24") : QByteArray());
    // Not valid in this reading, so never exported.
    QVERIFY(!page.contains("th5061e_absolute_humidity_grams_per_cubic_meter" + Labels1));
    // Unlike the values, th5061e_up never leaves the page: a stale or unread address shows 0.
    QCOMPARE(page.value("th5061e_up" + Labels1), exported ? QByteArray("1") : QByteArray("0"));
    // The counters and the last ok time stay, however old.
    QCOMPARE(page.value("th5061e_transactions_total{address=\"1\",port=\"/dev/ttyUSB0\","
                        "status=\"ok\"}"),
             read ? QByteArray("1") : QByteArray("0"));
    // The timestamp appears with the first ok reading, while the ok counter above is there from
    // the start with 0.
    QCOMPARE(page.contains("th5061e_last_ok_timestamp_seconds" + Labels1), read);
    if (read)
        QCOMPARE(page.value("th5061e_last_ok_timestamp_seconds" + Labels1),
                 QByteArray("1767225650.123"));
}

void TestMetricsExposition::statuses_data()
{
    // Statuses travel through the table as int and are cast back in statuses(). The codes are
    // matched to them by index, so both lists must have the same length.
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<QList<int>>("codes");
    // status word -> count, as the page must show them.
    QTest::addColumn<QStringList>("counts");
    QTest::addColumn<QByteArray>("up");
    QTest::addColumn<bool>("valueShown");

    using S = readings::TransactionStatus;
    QTest::newRow("ok") << QList<int>{int(S::Ok)} << QList<int>{0}
                        << QStringList{"ok=1", "no_reply=0", "bad_crc=0", "port_closed=0"}
                        << QByteArray("1") << true;
    // The gauge and the value part ways here: up follows the latest transaction and drops to 0,
    // while the temperature of the earlier ok reading is still fresh and stays.
    QTest::newRow("silent after ok")
        << QList<int>{int(S::Ok), int(S::NoReply), int(S::NoReply)} << QList<int>{0, 0, 0}
        << QStringList{"ok=1", "no_reply=2"} << QByteArray("0") << true;
    // Exceptions are counted per code, with the code as two digits in the status word: codes 2, 2,
    // 4 give exception_02=2 and exception_04=1. An exception is still an answer, so up stays 1.
    QTest::newRow("exception answers")
        << QList<int>{int(S::Ok), int(S::Exception), int(S::Exception), int(S::Exception)}
        << QList<int>{0, 2, 2, 4} << QStringList{"ok=1", "exception_02=2", "exception_04=1"}
        << QByteArray("1") << true;
    // A reply with a bad checksum also counts as an answer, so up is 1, but without any ok reading
    // there is no temperature to show.
    QTest::newRow("bad crc answers")
        << QList<int>{int(S::NoReply), int(S::BadCrc)} << QList<int>{0, 0}
        << QStringList{"ok=0", "no_reply=1", "bad_crc=1"} << QByteArray("1") << false;
    QTest::newRow("port lost") << QList<int>{int(S::Ok), int(S::PortClosed)} << QList<int>{0, 0}
                               << QStringList{"ok=1", "port_closed=1"} << QByteArray("0") << true;
    // Ends on a wrong function, which still leaves up at 1. The ok counter must be present with 0
    // although no ok reading came.
    QTest::newRow("every fixed word")
        << QList<int>{int(S::Invalid), int(S::Short), int(S::WrongAddress), int(S::WrongFunction)}
        << QList<int>{0, 0, 0, 0}
        << QStringList{"invalid=1", "short=1", "wrong_address=1", "wrong_function=1", "ok=0"}
        << QByteArray("1") << false;
}

void TestMetricsExposition::statuses()
{
    QFETCH(QList<int>, statuses);
    QFETCH(QList<int>, codes);
    QFETCH(QStringList, counts);
    QFETCH(QByteArray, up);
    QFETCH(bool, valueShown);

    MetricsState state({1}, PeriodUs);
    qint64 t = 0;
    for (qsizetype i = 0; i < statuses.size(); ++i) {
        Step step;
        step.status = readings::TransactionStatus(statuses.at(i));
        step.exceptionCode = quint8(codes.at(i));
        state.take(readingAt(t, step));
        // Quarter periods keep a leading ok reading fresh to the end: four steps make it one
        // period old at rendering. A row of nine would make it 2.25 periods old and its value
        // would vanish.
        t += PeriodUs / 4;
    }
    const QMap<QByteArray, QByteArray> page = samples(render(state, t));
    for (const QString &count : counts) {
        const QStringList parts = count.split(QLatin1Char('='));
        const QByteArray key = "th5061e_transactions_total{address=\"1\",port=\"/dev/ttyUSB0\","
                               "status=\"" +
                               parts.at(0).toLatin1() + "\"}";
        // Checked apart from the count so that a failure names the missing key.
        QVERIFY2(page.contains(key), key.constData());
        QCOMPARE(page.value(key), parts.at(1).toLatin1());
    }
    QCOMPARE(page.value("th5061e_up" + Labels1), up);
    // The last good value stays while fresh, whatever came after it.
    QCOMPARE(page.contains("th5061e_temperature_celsius" + Labels1), valueShown);
}

void TestMetricsExposition::histogram_data()
{
    QTest::addColumn<QList<double>>("responsesMs");
    QTest::addColumn<QList<int>>("statuses");
    // le -> cumulative count
    QTest::addColumn<QStringList>("buckets");
    QTest::addColumn<QByteArray>("count");
    QTest::addColumn<QByteArray>("sum");

    using S = readings::TransactionStatus;
    // Milliseconds go in and seconds come out. 3 ms falls under 0.005, 12 ms under 0.015 and 400
    // ms under 0.5, while 3000 ms lies beyond the 2.5 bound and shows only in +Inf. The sum is
    // 0.003 + 0.012 + 0.4 + 3 = 3.415.
    QTest::newRow("spread") << QList<double>{3, 12, 400, 3000}
                            << QList<int>{int(S::Ok), int(S::Ok), int(S::Ok), int(S::Ok)}
                            << QStringList{"0.005=1", "0.01=1", "0.015=2", "0.25=2",
                                           "0.5=3",   "1.0=3",  "2.5=3",   "+Inf=4"}
                            << QByteArray("4") << QByteArray("3.415");
    // A bound includes its own value: 5 ms already counts under 0.005, 10 ms under 0.01 and 1000
    // ms under 1.0. The plain zeros are cast to a status and have to mean Ok, or the count would
    // not be 3.
    QTest::newRow("on the bounds") << QList<double>{5, 10, 1000} << QList<int>{0, 0, 0}
                                   << QStringList{"0.005=1", "0.01=2", "0.5=2", "1.0=3", "+Inf=3"}
                                   << QByteArray("3") << QByteArray("1.015");
    // Only the 20 ms of the ok reading may count. The other three have a response time too, yet
    // must leave buckets, count and sum alone.
    QTest::newRow("only ok counted")
        << QList<double>{20, 30, 40, 50}
        << QList<int>{int(S::Ok), int(S::Exception), int(S::BadCrc), int(S::Invalid)}
        << QStringList{"0.015=0", "0.02=1", "2.5=1", "+Inf=1"} << QByteArray("1")
        << QByteArray("0.02");
    // With no readings the histogram is still written out in full, with zeros.
    QTest::newRow("none") << QList<double>{} << QList<int>{}
                          << QStringList{"0.005=0", "2.5=0", "+Inf=0"} << QByteArray("0")
                          << QByteArray("0");
}

void TestMetricsExposition::histogram()
{
    QFETCH(QList<double>, responsesMs);
    QFETCH(QList<int>, statuses);
    QFETCH(QStringList, buckets);
    QFETCH(QByteArray, count);
    QFETCH(QByteArray, sum);

    MetricsState state({1}, PeriodUs);
    for (qsizetype i = 0; i < responsesMs.size(); ++i) {
        Step step;
        step.status = readings::TransactionStatus(statuses.at(i));
        // Set whatever the status, so the ok rows also show that a leftover code does not stop a
        // reading from being counted.
        step.exceptionCode = 2;
        step.responseMs = responsesMs.at(i);
        // All readings carry the same time, and each must still be counted.
        state.take(readingAt(0, step));
    }
    // The numbers and the spelling of the bounds must be the same in both formats.
    for (const MetricsFormat format : {MetricsFormat::Text, MetricsFormat::OpenMetrics}) {
        const QByteArray text = render(state, 0, format);
        const QMap<QByteArray, QByteArray> page = samples(text);
        for (const QString &b : buckets) {
            const QStringList parts = b.split(QLatin1Char('='));
            // A missing bucket reads as empty, so it fails even where 0 is expected.
            QCOMPARE(page.value(bucket(parts.at(0).toLatin1().constData())),
                     parts.at(1).toLatin1());
        }
        QCOMPARE(page.value("th5061e_response_seconds_count" + Labels1), count);
        QCOMPARE(page.value("th5061e_response_seconds_sum" + Labels1), sum);
        // Every bound, in order, never fewer than the one before, +Inf the count.
        QList<quint64> cumulative;
        // Goes through the raw text because the order of the lines matters here and the map has
        // lost it.
        for (const QByteArray &line : text.split('\n')) {
            if (line.startsWith("th5061e_response_seconds_bucket"))
                cumulative << line.mid(line.lastIndexOf(' ') + 1).toULongLong();
        }
        // One more than the configured bounds, for the +Inf bucket.
        QCOMPARE(cumulative.size(), qsizetype(MetricsState::BucketsS.size() + 1));
        for (qsizetype i = 1; i < cumulative.size(); ++i)
            QVERIFY(cumulative.at(i) >= cumulative.at(i - 1));
        QCOMPARE(QByteArray::number(cumulative.constLast()), count);
    }
}

void TestMetricsExposition::escaping_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QByteArray>("label");

    QTest::newRow("device") << "/dev/ttyUSB0" << QByteArray("port=\"/dev/ttyUSB0\"");
    // Slashes and colons pass through unchanged; only the three characters in the rows below are
    // escaped.
    QTest::newRow("gateway") << "tcp://10.0.0.5:4001" << QByteArray("port=\"tcp://10.0.0.5:4001\"");
    QTest::newRow("double quote") << "/tmp/a\"b" << QByteArray("port=\"/tmp/a\\\"b\"");
    QTest::newRow("backslash") << "/tmp/a\\b" << QByteArray("port=\"/tmp/a\\\\b\"");
    QTest::newRow("line feed") << "/tmp/a\nb" << QByteArray("port=\"/tmp/a\\nb\"");
    QTest::newRow("all three") << "\\\"\n" << QByteArray("port=\"\\\\\\\"\\n\"");
    // Characters outside ASCII go out as plain UTF-8 bytes, without escapes.
    QTest::newRow("utf-8") << QStringLiteral("/dev/串口") << QByteArray("port=\"/dev/串口\"");
}

void TestMetricsExposition::escaping()
{
    QFETCH(QString, port);
    QFETCH(QByteArray, label);

    // An address other than the usual 1, so a label with a fixed address would be noticed.
    MetricsState state({7}, PeriodUs);
    state.take(readingAt(0, {}, 7));
    for (const MetricsFormat format : {MetricsFormat::Text, MetricsFormat::OpenMetrics}) {
        const QByteArray page = render(state, 0, format, port);
        // Matching from the metric name to the line feed leaves no room for a further label or a
        // timestamp.
        QVERIFY2(page.contains("th5061e_up{address=\"7\"," + label + "} 1\n"), page.constData());
        QVERIFY(page.contains("th5061e_temperature_celsius{address=\"7\"," + label + "} 23.45\n"));
        // No line but those the format has: a raw line feed would start one.
        for (const QByteArray &line : page.split('\n'))
            QVERIFY2(line.isEmpty() || line.startsWith("# ") || line.startsWith("th5061e_"),
                     line.constData());
    }
}

void TestMetricsExposition::formats_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArrayList>("present");
    QTest::addColumn<QByteArrayList>("absent");
    QTest::addColumn<QByteArray>("lastLine");
    QTest::addColumn<QByteArray>("contentType");

    // The text format names a counter family with its _total suffix and has no info type, so
    // build_info is declared a gauge. It also has no end marker, so the page ends with the
    // build_info sample.
    QTest::newRow("text") << int(MetricsFormat::Text)
                          << QByteArrayList{"# TYPE th5061e_transactions_total counter\n",
                                            "# TYPE th5061e_build_info gauge\n",
                                            "# TYPE th5061e_response_seconds histogram\n",
                                            "# TYPE th5061e_temperature_celsius gauge\n"}
                          << QByteArrayList{"# EOF", "# TYPE th5061e_transactions counter"}
                          << QByteArray("th5061e_build_info{version=\"1.2.3\"} 1")
                          << QByteArray("text/plain; version=0.0.4; charset=utf-8");
    // OpenMetrics drops the suffix from the family name in HELP and TYPE but keeps it on the
    // samples: family th5061e_transactions, sample th5061e_transactions_total. The info type works
    // the same way with _info. The page must close with # EOF.
    QTest::newRow("openmetrics")
        << int(MetricsFormat::OpenMetrics)
        << QByteArrayList{"# TYPE th5061e_transactions counter\n",
                          "# HELP th5061e_transactions ",
                          "th5061e_transactions_total{address=\"1\"",
                          "# TYPE th5061e_build info\n",
                          "th5061e_build_info{version=\"1.2.3\"} 1\n",
                          "# TYPE th5061e_response_seconds histogram\n",
                          "le=\"1.0\"} "}
        << QByteArrayList{"# TYPE th5061e_transactions_total", "le=\"1\"}"} << QByteArray("# EOF")
        << QByteArray("application/openmetrics-text; version=1.0.0; charset=utf-8");
}

void TestMetricsExposition::formats()
{
    QFETCH(int, format);
    QFETCH(QByteArrayList, present);
    QFETCH(QByteArrayList, absent);
    QFETCH(QByteArray, lastLine);
    QFETCH(QByteArray, contentType);

    MetricsState state({1}, PeriodUs);
    state.take(readingAt(0));
    const QByteArray page = render(state, 0, MetricsFormat(format));
    for (const QByteArray &text : present)
        QVERIFY2(page.contains(text), text.constData());
    for (const QByteArray &text : absent)
        QVERIFY2(!page.contains(text), text.constData());
    QVERIFY(page.endsWith('\n'));
    QByteArrayList lines = page.split('\n');
    // The page ends with a line feed, so split() leaves an empty last element. It has to go before
    // the last real line can be compared.
    lines.removeLast();
    QCOMPARE(lines.constLast(), lastLine);
    QCOMPARE(metricsexposition::contentType(MetricsFormat(format)), contentType);
    // Each family once, its HELP and TYPE before its samples.
    QSet<QByteArray> types;
    for (const QByteArray &line : lines) {
        if (line.startsWith("# TYPE ")) {
            // A line such as "# TYPE name gauge" splits at the spaces into #, TYPE, name and kind,
            // which puts the family name at index 2.
            const QByteArray name = line.split(' ').at(2);
            QVERIFY2(!types.contains(name), name.constData());
            types.insert(name);
        }
    }
}

void TestMetricsExposition::negotiation_data()
{
    QTest::addColumn<QByteArray>("accept");
    QTest::addColumn<int>("format");

    const int text = int(MetricsFormat::Text);
    const int om = int(MetricsFormat::OpenMetrics);
    // The first offer has no q and so counts as 1, ahead of the older version at 0.75 and text at
    // 0.5.
    QTest::newRow("prometheus 2.42")
        << QByteArray("application/openmetrics-text;version=1.0.0,application/openmetrics-text;"
                      "version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1")
        << om;
    QTest::newRow("text only") << QByteArray("text/plain;version=0.0.4") << text;
    QTest::newRow("no header") << QByteArray() << text;
    // A client that takes anything gets the text format; OpenMetrics has to be asked for by name.
    QTest::newRow("anything") << QByteArray("*/*") << text;
    QTest::newRow("openmetrics without version")
        << QByteArray("application/openmetrics-text") << om;
    // Media types are compared without regard to case, and spaces after the semicolons do no harm.
    QTest::newRow("openmetrics spaced and upper case")
        << QByteArray("Application/OpenMetrics-Text; version=1.0.0; q=0.9, text/plain; q=0.2")
        << om;
    // Version 0.0.1 is not what the page is written in, so this offer does not count, although its
    // implied quality of 1 beats the 0.5 for text.
    QTest::newRow("only the older openmetrics")
        << QByteArray("application/openmetrics-text;version=0.0.1,text/plain;q=0.5") << text;
    // Naming OpenMetrics is not enough: 0.3 loses to the 0.5 for text.
    QTest::newRow("text preferred")
        << QByteArray("application/openmetrics-text;q=0.3,text/plain;q=0.5") << text;
    // A quality of 0 means not acceptable. Text is the fallback even though the header does not
    // list it.
    QTest::newRow("openmetrics refused") << QByteArray("application/openmetrics-text;q=0") << text;
    // An offer whose quality is no number is passed over, which again leaves text.
    QTest::newRow("bad quality") << QByteArray("application/openmetrics-text;q=x") << text;
}

void TestMetricsExposition::negotiation()
{
    QFETCH(QByteArray, accept);
    QFETCH(int, format);
    QCOMPARE(int(metricsexposition::negotiate(accept)), format);
}

void TestMetricsExposition::gzipAsked_data()
{
    QTest::addColumn<QByteArray>("acceptEncoding");
    QTest::addColumn<bool>("gzip");

    QTest::newRow("prometheus") << QByteArray("gzip") << true;
    QTest::newRow("among others") << QByteArray("deflate, gzip;q=0.5, br") << true;
    // The name alone does not decide: q=0 is a refusal of gzip.
    QTest::newRow("refused") << QByteArray("gzip;q=0") << false;
    QTest::newRow("none") << QByteArray() << false;
    QTest::newRow("identity") << QByteArray("identity") << false;
}

void TestMetricsExposition::gzipAsked()
{
    QFETCH(QByteArray, acceptEncoding);
    QFETCH(bool, gzip);
    QCOMPARE(metricsexposition::acceptsGzip(acceptEncoding), gzip);
}

void TestMetricsExposition::alarmsAndBuild()
{
    MetricsState state({1, 2}, PeriodUs);
    const QByteArray none = render(state, 0);
    // Without alarms even the HELP and TYPE lines of the family are left out, since the name must
    // not occur anywhere.
    QVERIFY(!none.contains("th5061e_alarm"));

    // Each alarm is an address, a rule and whether it is active. Inactive ones are still listed,
    // with 0, and the same rule may appear under two addresses.
    const QMap<QByteArray, QByteArray> page = samples(render(
        state, 0, MetricsFormat::Text, Port,
        {{1, "temperature_c_high", true}, {1, "stale", false}, {2, "temperature_c_high", false}}));
    QCOMPARE(page.value("th5061e_alarm{address=\"1\",port=\"/dev/ttyUSB0\","
                        "rule=\"temperature_c_high\"}"),
             QByteArray("1"));
    QCOMPARE(page.value("th5061e_alarm{address=\"1\",port=\"/dev/ttyUSB0\",rule=\"stale\"}"),
             QByteArray("0"));
    QCOMPARE(page.value("th5061e_alarm{address=\"2\",port=\"/dev/ttyUSB0\","
                        "rule=\"temperature_c_high\"}"),
             QByteArray("0"));
    QCOMPARE(page.value("th5061e_build_info{version=\"1.2.3\"}"), QByteArray("1"));
    // Both addresses from the start, down until they answer.
    QCOMPARE(page.value("th5061e_up{address=\"2\",port=\"/dev/ttyUSB0\"}"), QByteArray("0"));
}

void TestMetricsExposition::promtoolAccepts_data()
{
    QTest::addColumn<qint64>("nowUs");
    // The readings are taken at 9 periods, so this page sees them one period old, with values. The
    // stale row sees them 91 periods old and checks a page whose values are gone.
    QTest::newRow("fresh") << qint64(10 * PeriodUs);
    QTest::newRow("stale") << qint64(100 * PeriodUs);
}

void TestMetricsExposition::promtoolAccepts()
{
    QFETCH(qint64, nowUs);
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty())
        QSKIP("promtool not installed (Debian: apt-get install prometheus; ./test.sh installs it)");

    MetricsState state({1, 2, 35}, PeriodUs);
    qint64 t = 9 * PeriodUs;
    // One address each for an ok answer, an exception and silence, so the tool sees counters of
    // several kinds and a reading without a response time.
    state.take(readingAt(t, {readings::TransactionStatus::Ok, 0, 9.5}, 1));
    state.take(readingAt(t, {readings::TransactionStatus::Exception, 2, 8.0}, 2));
    state.take(readingAt(t, {readings::TransactionStatus::NoReply, 0, std::nullopt}, 35));
    // The port holds a double quote and a backslash, which puts the escaping before a real parser
    // as well.
    const QByteArray page = render(state, nowUs, MetricsFormat::Text,
                                   QStringLiteral("tcp://gw\"1\\:4001"), {{1, "stale", true}});
    QProcess check;
    check.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    QVERIFY(check.waitForStarted());
    check.write(page);
    // promtool reads its standard input to the end, so without closing the channel it would wait
    // for more and the 30 second limit would run out.
    check.closeWriteChannel();
    QVERIFY(check.waitForFinished(30000));
    const QByteArray said = check.readAllStandardOutput() + check.readAllStandardError();
    // The exit code means nothing after a crash, so the exit status is asked first. On failure the
    // message holds both the tool's words and the page.
    QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0,
             (said + "\n" + page).constData());
    // It lints too: nothing to say about names, types or help.
    QVERIFY2(said.trimmed().isEmpty(), said.constData());
}

// Needs an event loop for QProcess but no display, hence the main without a GUI.
QTEST_GUILESS_MAIN(TestMetricsExposition)
#include "tst_metricsexposition.moc"
