#include "logger/logsession.h"
#include "logger/rotatingrecord.h"
#include "tests/fakes/fakeserialdevice.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QByteArray Request = QByteArray::fromHex("010300000002C40B");
// 23.45 and 60.00 from address 1.
const QByteArray Reply = QByteArray::fromHex("010304092917702673");

// A session over a fake device with its record in a scratch file and, when
// asked, a clock the test moves by hand.
class SessionFixture
{
public:
    explicit SessionFixture(SessionSettings settings = defaults(), bool manualClock = false)
        : record(dir.filePath(QStringLiteral("rec.csv")), Rotation::None, false)
    {
        device = new FakeSerialDevice;
        device->setNameState(QStringLiteral("/gone"), FakeSerialDevice::NameState::Missing);
        MonotonicClock clock;
        if (manualClock)
            clock = [this] { return clockUs; };
        session = std::make_unique<LogSession>(device, settings, &record, clock);
        RecordHeader header;
        header.program = QStringLiteral("test");
        header.start = QDateTime::currentDateTime();
        opened = session->openPort() && record.open(header);
    }

    static SessionSettings defaults()
    {
        SessionSettings s;
        s.device = QStringLiteral("/dev/fake");
        s.intervalMs = 50;
        s.allowanceMs = 300;
        s.reconnectMs = 10;
        return s;
    }

    // The record's data rows, each split into its fields.
    QList<QList<QByteArray>> rows() const
    {
        QFile file(record.path());
        QList<QList<QByteArray>> result;
        if (!file.open(QIODevice::ReadOnly))
            return result;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QByteArray row = line.trimmed();
            if (row.isEmpty() || row.startsWith("# ") || row.startsWith("time,"))
                continue;
            result << row.split(',');
        }
        return result;
    }
    QByteArrayList statuses() const
    {
        QByteArrayList result;
        for (const QList<QByteArray> &row : rows())
            result << row.value(5);
        return result;
    }
    int writes() const { return int(device->written().size() / Request.size()); }

    QTemporaryDir dir;
    RotatingRecord record;
    FakeSerialDevice *device = nullptr;
    std::unique_ptr<LogSession> session;
    qint64 clockUs = 1000000000;
    bool opened = false;
};

} // namespace

class TestLogSession : public QObject
{
    Q_OBJECT

private slots:
    void requestBytes();
    void tickWhileOpenIsSkipped();
    void lateTickKeepsTheGrid();
    void portLostGivesOnePortClosedRow_data();
    void portLostGivesOnePortClosedRow();
    void portLostWithoutReconnectEndsWithOne();
    void stopWaitsForTheOpenRequest_data();
    void stopWaitsForTheOpenRequest();
    void countEndsTheRun();
};

void TestLogSession::requestBytes()
{
    QCOMPARE(LogSession::measurementRequest(1), Request);
    // Address and CRC change together; registers 0 and 1 stay.
    const QByteArray other = LogSession::measurementRequest(0x11);
    QCOMPARE(other.left(6), QByteArray::fromHex("110300000002"));
    QVERIFY(other.right(2) != Request.right(2));
}

void TestLogSession::tickWhileOpenIsSkipped()
{
    SessionFixture f;
    QVERIFY(f.opened);
    f.session->tick();
    QCOMPARE(f.writes(), 1);
    f.session->tick(); // the first request is still open
    f.session->tick();
    QCOMPARE(f.writes(), 1);
    QCOMPARE(f.session->skippedTicks(), quint64(2));

    f.device->feed(Reply);
    QCOMPARE(f.rows().size(), 1);
    QCOMPARE(f.rows().at(0).mid(3, 3), (QList<QByteArray>{"23.45", "60.00", "ok"}));
    f.session->tick();
    QCOMPARE(f.writes(), 2);
    // Unanswered, the request closes at its deadline and then the next goes out.
    QTRY_COMPARE_WITH_TIMEOUT(f.statuses(), (QByteArrayList{"ok", "no_reply"}), 5000);
    f.session->tick();
    QCOMPARE(f.writes(), 3);
    QCOMPARE(f.device->written(), Request + Request + Request);
    QCOMPARE(f.session->requestsSent(), quint64(3));
}

void TestLogSession::lateTickKeepsTheGrid()
{
    SessionFixture f(SessionFixture::defaults(), true);
    QVERIFY(f.opened);
    const qint64 t0 = f.clockUs;
    f.session->start();
    QCOMPARE(f.writes(), 1);
    f.device->feed(Reply);

    // The loop wakes 3.5 intervals late: points 1 and 2 are skipped, point 3
    // sends late, and the next point is 4, not 3.5 + 1.
    f.clockUs = t0 + 175000;
    QTRY_COMPARE_WITH_TIMEOUT(f.writes(), 2, 5000);
    QCOMPARE(f.session->skippedTicks(), quint64(2));
    f.device->feed(Reply);
    // Nothing goes out before the clock reaches point 4.
    QTest::qWait(80);
    QCOMPARE(f.writes(), 2);
    f.clockUs = t0 + 200000;
    QTRY_COMPARE_WITH_TIMEOUT(f.writes(), 3, 5000);
    f.device->feed(Reply);

    QList<QByteArray> elapsed;
    for (const QList<QByteArray> &row : f.rows())
        elapsed << row.value(1);
    QCOMPARE(elapsed, (QList<QByteArray>{"0.000", "0.175", "0.200"}));
    QCOMPARE(f.session->skippedTicks(), quint64(2));
}

void TestLogSession::portLostGivesOnePortClosedRow_data()
{
    QTest::addColumn<bool>("requestOpen");
    QTest::newRow("request open") << true;
    QTest::newRow("between requests") << false;
}

void TestLogSession::portLostGivesOnePortClosedRow()
{
    QFETCH(bool, requestOpen);
    SessionFixture f;
    QVERIFY(f.opened);
    f.session->tick();
    if (!requestOpen)
        f.device->feed(Reply);
    f.device->clearOps();
    f.device->raiseLost();
    QCOMPARE(f.statuses().count("port_closed"), 1);
    QCOMPARE(f.statuses().size(), requestOpen ? 1 : 2);
    QCOMPARE(f.rows().constLast().value(2), QByteArray("1"));
    QCOMPARE(f.session->portLosses(), quint64(1));

    // Away, ticks send nothing; the same device is reopened and rows go on.
    f.session->tick();
    QCOMPARE(f.writes(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(f.device->isOpen(), 5000);
    QCOMPARE(f.device->ops().constFirst(), QStringLiteral("open /dev/fake 9600"));
    f.session->tick();
    QCOMPARE(f.writes(), 2);
    f.device->feed(Reply);
    QCOMPARE(f.statuses().constLast(), QByteArray("ok"));
    QCOMPARE(f.statuses().count("port_closed"), 1);
}

void TestLogSession::portLostWithoutReconnectEndsWithOne()
{
    SessionSettings settings = SessionFixture::defaults();
    settings.reconnect = false;
    SessionFixture f(settings);
    QVERIFY(f.opened);
    QSignalSpy finished(f.session.get(), &LogSession::finished);
    QSignalSpy notices(f.session.get(), &LogSession::notice);
    f.session->tick();
    f.device->raiseLost(QStringLiteral("unplugged"));
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.at(0).at(0).toInt(), 1);
    QCOMPARE(f.statuses(), QByteArrayList{"port_closed"});
    QVERIFY(notices.size() >= 1);
    QVERIFY(notices.constLast().at(0).toString().contains(QLatin1String("unplugged")));
    QTest::qWait(30);
    QVERIFY(!f.device->isOpen());
}

void TestLogSession::stopWaitsForTheOpenRequest_data()
{
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("answer comes") << true << QByteArray("ok");
    QTest::newRow("deadline passes") << false << QByteArray("no_reply");
}

void TestLogSession::stopWaitsForTheOpenRequest()
{
    QFETCH(bool, answered);
    QFETCH(QByteArray, status);
    SessionFixture f;
    QVERIFY(f.opened);
    QSignalSpy finished(f.session.get(), &LogSession::finished);
    f.session->tick();
    f.session->stop();
    QCoreApplication::processEvents();
    QCOMPARE(finished.size(), 0);
    QVERIFY(f.rows().isEmpty());
    if (answered)
        f.device->feed(Reply);
    QVERIFY(finished.size() == 1 || finished.wait(5000));
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QCOMPARE(f.statuses(), QByteArrayList{status});
    f.session->tick();
    QCOMPARE(f.writes(), 1);
}

void TestLogSession::countEndsTheRun()
{
    SessionSettings settings = SessionFixture::defaults();
    settings.count = 3;
    // Long enough that each request waits for the test's answer.
    settings.allowanceMs = 10000;
    SessionFixture f(settings);
    QVERIFY(f.opened);
    QSignalSpy finished(f.session.get(), &LogSession::finished);
    f.session->start();
    for (int n = 1; n <= 3; ++n) {
        QTRY_COMPARE_WITH_TIMEOUT(f.writes(), n, 5000);
        f.device->feed(Reply);
    }
    QVERIFY(finished.size() == 1 || finished.wait(5000));
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QCOMPARE(f.statuses(), (QByteArrayList{"ok", "ok", "ok"}));
    QCOMPARE(f.writes(), 3);
}

QTEST_GUILESS_MAIN(TestLogSession)
#include "tst_logsession.moc"
