/*
 * Checks when a polled line is reported as silent, in two layers. The first replays short text
 * scripts into a LinkHealth and compares its seconds and its next change time, so no clock or
 * event loop takes part. The second builds a StatusPanel over a fake device with a microsecond
 * clock set by hand, closes one transaction and reads the labels. Both data tables write -1 for a
 * hidden field.
 */
#include "desktop/linkhealth.h"
#include "desktop/recordingcontroller.h"
#include "desktop/statuspanel.h"
#include "readings/linkstatistics.h"
#include "readings/transaction.h"
#include "serial/devicecommport.h"
#include "serial/tapdevice.h"
#include "tests/fakes/fakeserialdevice.h"
#include "tests/window/recordingmessages.h"

#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

// QTest::addColumn and QFETCH carry these enums through QVariant, so both have to be known to the
// metatype system.
Q_DECLARE_METATYPE(modbus::RequestKind)
Q_DECLARE_METATYPE(readings::TransactionStatus)

// The no-reply field's rule on scripted times: "poll@T/P" polling starts (or
// changes period) at T with period P, "stop@T" it stops, "ok@T" an ok reading.
// Then the status bar's fields for what the line's transactions were.
class TestLinkHealth : public QObject
{
    Q_OBJECT
private slots:
    void silentField_data();
    void silentField();
    void panelCountsOkReadingsOnly_data();
    void panelCountsOkReadingsOnly();
};

namespace {

// Feeds the events in the order written, not sorted by time, which lets a row deliver an ok with
// an earlier time after a later one. For "poll@1000/2000" the split at '@' leaves "1000/2000", and
// the split at '/' gives ms 1000 and period 2000.
LinkHealth play(const QString &script)
{
    LinkHealth health;
    for (const QString &event : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = event.split(QLatin1Char('@'));
        const QStringList at = parts.value(1).split(QLatin1Char('/'));
        const qint64 ms = at.value(0).toLongLong();
        if (parts[0] == QLatin1String("poll"))
            health.setPolling(true, at.value(1).toInt(), ms);
        else if (parts[0] == QLatin1String("stop"))
            health.setPolling(false, 0, ms);
        else if (parts[0] == QLatin1String("ok"))
            health.okAt(ms);
        else
            qFatal("bad script event %s", qPrintable(event));
    }
    return health;
}

} // namespace

// Times are in milliseconds. The quiet starts at the later of the polling start and the latest ok,
// and shows once it has lasted the larger of 2 s and three periods: at 50 ms three periods are
// only 150 ms, so 2 s counts. Numbers are wrapped in qint64 because QTest stops on a cell whose
// type differs from its column's.
void TestLinkHealth::silentField_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<int>("seconds"); // -1: hidden
    QTest::addColumn<qint64>("next"); // -1: nothing due

    QTest::newRow("not polling, never an ok") << "" << qint64(60000) << -1 << qint64(-1);
    QTest::newRow("not polling, old ok") << "ok@0" << qint64(60000) << -1 << qint64(-1);
    QTest::newRow("50 ms: 2 s floor not reached")
        << "poll@0/50" << qint64(1999) << -1 << qint64(2000);
    QTest::newRow("50 ms: at the 2 s floor") << "poll@0/50" << qint64(2000) << 2 << qint64(3000);
    QTest::newRow("whole seconds, rounded down")
        << "poll@0/50" << qint64(12999) << 12 << qint64(13000);
    QTest::newRow("1 s: three periods not reached")
        << "poll@0/1000" << qint64(2999) << -1 << qint64(3000);
    QTest::newRow("1 s: three periods") << "poll@0/1000" << qint64(3000) << 3 << qint64(4000);
    QTest::newRow("60 s period: 3 minutes")
        << "poll@0/60000" << qint64(179999) << -1 << qint64(180000);
    QTest::newRow("ok restarts the quiet")
        << "poll@0/50 ok@5000" << qint64(6999) << -1 << qint64(7000);
    QTest::newRow("quiet again after the ok")
        << "poll@0/50 ok@5000" << qint64(7500) << 2 << qint64(8000);
    QTest::newRow("an ok before polling is not the start")
        << "ok@0 poll@10000/50" << qint64(11999) << -1 << qint64(12000);
    QTest::newRow("counted from the start of polling")
        << "ok@0 poll@10000/50" << qint64(12000) << 2 << qint64(13000);
    QTest::newRow("an earlier ok arriving late changes nothing")
        << "poll@0/50 ok@5000 ok@1000" << qint64(6999) << -1 << qint64(7000);
    QTest::newRow("stopped: hidden") << "poll@0/50 stop@3000" << qint64(5000) << -1 << qint64(-1);
    QTest::newRow("restarted: counts anew")
        << "poll@0/50 stop@1000 poll@5000/50" << qint64(6999) << -1 << qint64(7000);
    // A changed period moves the threshold but not the start: three times 2000 is 6000 ms, counted
    // from 0 and not from 1000, hence hidden at 5999 and 6 s at 6000.
    QTest::newRow("new period while polling keeps the start")
        << "poll@0/50 poll@1000/2000" << qint64(5999) << -1 << qint64(6000);
    QTest::newRow("new period: three of it")
        << "poll@0/50 poll@1000/2000" << qint64(6000) << 6 << qint64(7000);
    QTest::newRow("ok in the future of now: hidden")
        << "poll@0/50 ok@9000" << qint64(8000) << -1 << qint64(11000);
}

void TestLinkHealth::silentField()
{
    QFETCH(QString, script);
    QFETCH(qint64, now);
    QFETCH(int, seconds);
    QFETCH(qint64, next);

    const LinkHealth health = play(script);
    const std::optional<qint64> shown = health.silentSeconds(now);
    QCOMPARE(shown ? int(*shown) : -1, seconds);
    const std::optional<qint64> due = health.nextChangeMs(now);
    QCOMPARE(due.value_or(-1), next);
    // Hidden counts as a value of its own here: at 1999 the row with the 2 s floor holds an empty
    // optional, which has to differ from the 2 at 2000. With nothing due there is no time to
    // probe.
    if (due) {
        // Nothing changes before the time given, and something does at it.
        QCOMPARE(health.silentSeconds(*due - 1), shown);
        QVERIFY(health.silentSeconds(*due) != shown);
    }
}

void TestLinkHealth::panelCountsOkReadingsOnly_data()
{
    QTest::addColumn<modbus::RequestKind>("kind");
    QTest::addColumn<readings::TransactionStatus>("status");
    QTest::addColumn<int>("seconds"); // -1: hidden
    QTest::addColumn<QString>("lastOk");

    using Kind = modbus::RequestKind;
    // A quiet restarted at 3 s is 1 s old at 4 s, under the 2 s floor, so the field is hidden. In
    // the other rows it runs from 0 and reads 4.
    QTest::newRow("ok read") << Kind::MeasurementRead << readings::TransactionStatus::Ok << -1
                             << "最后有效 12:34:56";
    QTest::newRow("ok limit write")
        << Kind::LimitWrite << readings::TransactionStatus::Ok << 4 << "最后有效 —";
    QTest::newRow("ok address read")
        << Kind::AddressRead << readings::TransactionStatus::Ok << 4 << "最后有效 —";
    QTest::newRow("ok address change")
        << Kind::AddressChange << readings::TransactionStatus::Ok << 4 << "最后有效 —";
    QTest::newRow("invalid read") << Kind::MeasurementRead << readings::TransactionStatus::Invalid
                                  << 4 << "最后有效 —";
    QTest::newRow("read with a bad crc")
        << Kind::MeasurementRead << readings::TransactionStatus::BadCrc << 4 << "最后有效 —";
}

// Polling every 50 ms from 0 with the reads unanswered; at 3 s one transaction
// of the row's kind closes; the fields as shown at 4 s. Only an ok measurement
// read ends the quiet and moves the time of the last ok reading.
void TestLinkHealth::panelCountsOkReadingsOnly()
{
    QFETCH(modbus::RequestKind, kind);
    QFETCH(readings::TransactionStatus, status);
    QFETCH(int, seconds);
    QFETCH(QString, lastOk);

    const qint64 startUs = 1000000000;
    // The tap's clock function reads this variable by reference, so the assignments below move its
    // time. It is declared ahead of the tap, port and panel so that it outlives them.
    qint64 clockUs = startUs;
    QTemporaryDir dir;
    auto *tap = new TapDevice(new FakeSerialDevice, [&clockUs] { return clockUs; });
    DeviceCommPort port(tap, PortNames(dir.path()));
    readings::LinkStatistics statistics;
    RecordingMessages messages;
    RecordingController recording(messages);
    QTimer pollTimer;
    QStatusBar bar;
    StatusPanel panel(&bar, *tap, port, statistics, recording, pollTimer);
    pollTimer.start(50);
    panel.pollingMayHaveChanged();

    readings::Transaction t;
    t.expected.kind = kind;
    t.status = status;
    t.requestTime = QDateTime(QDate(2026, 1, 1), QTime(12, 34, 56));
    t.closedUs = startUs + 3000000;
    clockUs = t.closedUs;
    statistics.add(t);
    panel.transactionClosed(t);
    clockUs = startUs + 4000000;
    panel.refresh();

    // isHidden() rather than isVisible(): the bar is never shown, so isVisible() would be false
    // for a field in either state.
    QCOMPARE(panel.silentField()->isHidden(), seconds < 0);
    if (seconds >= 0)
        QCOMPARE(panel.silentField()->text(), QStringLiteral("无有效应答 %1 秒").arg(seconds));
    QCOMPARE(panel.lastOkField()->text(), lastOk);
}

QTEST_MAIN(TestLinkHealth)
#include "tst_linkhealth.moc"
