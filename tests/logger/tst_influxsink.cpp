/*
 * Runs InfluxSink against a small HTTP server in the same process and checks what it sends and how
 * it takes the answers. CaptureServer stores each complete request and answers it from a prepared
 * list, or with 204 when that is used up. Sink and server share the test's event loop, so nothing
 * moves until a test waits; readings taken in one go are therefore all queued first. Each
 * reading's time is a fixed start plus its number in seconds, from which the tests work out which
 * readings a request held and in what order.
 */
#include "logger/influxsink.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int WaitMs = 20000;

// What reached the wire: each request's head and body, answered 204 at once.
class CaptureServer : public QObject
{
public:
    struct Request
    {
        QByteArray head;
        QByteArray body;
        // A body ends with a newline, so split() leaves an empty last element: "a\nb\n" gives "a",
        // "b" and "". Dropping it makes the size the number of readings.
        QByteArrayList lines() const
        {
            QByteArrayList result = body.split('\n');
            if (!result.isEmpty() && result.constLast().isEmpty())
                result.removeLast();
            return result;
        }
    };

    bool listen()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so they are taken until none
            // is left.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // No port is given, so the system picks a free one; port() is valid only after this.
        return m_server.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return m_server.serverPort(); }
    QList<Request> requests;
    // Status and body of the next answers, in turn; 204 after them.
    QList<QPair<int, QByteArray>> answers;

private:
    void read(QTcpSocket *socket)
    {
        // A request may arrive in pieces, so each connection keeps its bytes until one is
        // complete.
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        // One read may also complete more than one request; the loop goes on until the rest is
        // only part of one.
        for (;;) {
            const int end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer.left(end);
            qsizetype length = 0;
            for (const QByteArray &line : head.split('\n')) {
                // 15 is the length of "content-length:". Splitting at LF leaves a CR at the end of
                // the line, which trimmed() removes before the number is read.
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            // The 4 is the blank line's CR LF CR LF. Until the whole body is there, the buffer
            // stays untouched for the next read.
            if (buffer.size() < end + 4 + length)
                return;
            // Stored before the answer is written: a test that sees the request cannot yet count
            // on the sink having its answer.
            requests << Request{head, buffer.mid(end + 4, length)};
            buffer.remove(0, end + 4 + length);
            const QPair<int, QByteArray> answer =
                answers.isEmpty() ? qMakePair(204, QByteArray()) : answers.takeFirst();
            // The reason phrase "Answer" turns up again in the expected notices, as in "HTTP 503
            // Answer". The length tells the client where the body ends, so the connection can stay
            // open.
            socket->write("HTTP/1.1 " + QByteArray::number(answer.first) +
                          " Answer\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(answer.second.size()) + "\r\n\r\n" + answer.second);
        }
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// Reading n is n seconds after the start, so its time identifies it. The temperature only runs
// through 20 to 29: n = 12 gives 22.
readings::Reading reading(int n)
{
    readings::Reading r;
    r.time = QDateTime::fromMSecsSinceEpoch(1767225600000 + qint64(n) * 1000, Qt::UTC);
    r.address = 1;
    r.status = readings::TransactionStatus::Ok;
    r.values[0] = 20 + n % 10;
    r.responseMs = 10;
    return r;
}

// The time is the last field of a line, after its last blank. An empty line gives an empty text.
QByteArray timeOf(const QByteArray &line)
{
    return line.mid(line.lastIndexOf(' ') + 1);
}

// InfluxDB 1.x's database "lab" on the test's server.
InfluxSettings labDatabase(quint16 port)
{
    InfluxSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port;
    settings.database = QStringLiteral("lab");
    return settings;
}

} // namespace

class TestInfluxSink : public QObject
{
    Q_OBJECT

private slots:
    void version2OnTheWire();
    void batchesInOrder();
    void answers_data();
    void answers();
};

void TestInfluxSink::version2OnTheWire()
{
    CaptureServer server;
    QVERIFY(server.listen());
    InfluxSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = server.port();
    settings.organisation = QStringLiteral("acme labs");
    settings.bucket = QStringLiteral("th");
    settings.token = QStringLiteral("tok-123");
    InfluxSink sink(settings, QStringLiteral("COM1"), QString(), 64 << 20, 2000);
    QVERIFY(sink.start(readings::RecordHeader()));
    sink.take(reading(0));
    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, WaitMs);
    const CaptureServer::Request &request = server.requests.constFirst();
    // The blank in "acme labs" must reach the wire as %20, since a bare one would end the
    // request's path.
    QVERIFY2(request.head.startsWith(
                 "POST /api/v2/write?org=acme%20labs&bucket=th&precision=ms HTTP/1.1\r\n"),
             request.head.constData());
    QVERIFY2(request.head.contains("\r\nAuthorization: Token tok-123"), request.head.constData());
    QVERIFY2(request.head.contains("\r\nContent-Type: text/plain; charset=utf-8"),
             request.head.constData());
    // Reading 0: 20 degrees and the start time itself, in milliseconds as the URL's precision
    // says.
    QCOMPARE(request.body, QByteArray("th5061e,address=1,port=COM1 temperature_c=20,status=\"ok\","
                                      "response_ms=10 1767225600000\n"));
    // Waited for separately, as the server stores the request before the sink has its 204.
    QTRY_COMPARE_WITH_TIMEOUT(sink.written(), quint64(1), WaitMs);
}

void TestInfluxSink::batchesInOrder()
{
    CaptureServer server;
    QVERIFY(server.listen());
    // Declared before the sink, so the folder outlives it.
    QTemporaryDir spool;
    QVERIFY(spool.isValid());
    const InfluxSettings settings = labDatabase(server.port());
    InfluxSink sink(settings, QStringLiteral("COM1"), spool.path(), 64 << 20, 2000);
    QVERIFY(sink.start(readings::RecordHeader()));
    // No Authorization header without a token.
    const int total = 12001;
    // The loop never returns to the event loop, so all 12,001 readings are waiting before an
    // answer can come: 5,000 + 5,000 + 2,001.
    for (int n = 0; n < total; ++n)
        sink.take(reading(n));
    QTRY_COMPARE_WITH_TIMEOUT(sink.written(), quint64(total), WaitMs);
    // What one turn of the event loop took goes together: 5,000 a request
    // while that many wait, one after the other; then the rest in one.
    QList<int> sizes;
    QByteArrayList lines;
    for (const CaptureServer::Request &request : server.requests) {
        QVERIFY(!request.head.contains("Authorization"));
        QVERIFY(request.head.startsWith("POST /write?db=lab&precision=ms HTTP/1.1\r\n"));
        sizes << int(request.lines().size());
        lines << request.lines();
    }
    QCOMPARE(sizes, (QList<int>{5000, 5000, 2001}));
    QCOMPARE(lines.size(), total);
    // The lines of all requests joined, so a swap, gap or repeat across two requests shows up as
    // well as one inside a request.
    for (int n = 0; n < total; ++n)
        QCOMPARE(timeOf(lines[n]), QByteArray::number(1767225600000 + qint64(n) * 1000));
    QCOMPARE(sink.waiting(), 0);
}

void TestInfluxSink::answers_data()
{
    QTest::addColumn<QList<int>>("statuses"); // the first answers, then 204
    QTest::addColumn<QByteArray>("body");     // of each of them
    QTest::addColumn<int>("requests");        // to wait for
    QTest::addColumn<quint64>("written");
    QTest::addColumn<quint64>("rejected");
    QTest::addColumn<qint64>("waiting");
    QTest::addColumn<QString>("notice");              // a part of the first
    QTest::addColumn<QList<int>>("lineCounts");       // of each request
    QTest::addColumn<QList<qint64>>("firstReadings"); // the first line of each

    // The 503 leaves readings 0 to 2 waiting; 3 and 4 join them, and all five go twice, as the
    // second request gets the 500. Both retries start at reading 0.
    QTest::newRow("server errors: kept, then all in order")
        << QList<int>{503, 500} << QByteArray("{\"error\":\"busy\"}") << 3 << quint64(5)
        << quint64(0) << qint64(0)
        << "does not take readings (HTTP 503 Answer: {\"error\":\"busy\"})" << QList<int>{3, 5, 5}
        << QList<qint64>{0, 0, 0};
    // Nothing is dropped for a refused token: the three sent and the two taken later make the five
    // waiting.
    QTest::newRow("token refused: kept")
        << QList<int>{401} << QByteArray("{\"error\":\"unauthorized access\"}") << 1 << quint64(0)
        << quint64(0) << qint64(5)
        << "refused the write (HTTP 401 Answer: {\"error\":\"unauthorized access\"})"
        << QList<int>{3} << QList<qint64>{0};
    // The three lines are given up, not sent again, so the next request starts at reading 3 and
    // only 3 and 4 count as written.
    QTest::newRow("bad data: dropped and counted")
        << QList<int>{400} << QByteArray("{\"error\":\"unable to parse\"}") << 2 << quint64(2)
        << quint64(3) << qint64(0) << "rejected 3 of 3 lines as bad data (HTTP 400"
        << QList<int>{3, 2} << QList<qint64>{0, 3};
    // The count comes from "dropped=2" in the body: of three lines one was written, and with
    // readings 3 and 4 that makes three written and two rejected.
    QTest::newRow("partial write: what it dropped")
        << QList<int>{400}
        << QByteArray("{\"error\":\"partial write: field type conflict dropped=2\"}") << 2
        << quint64(3) << quint64(2) << qint64(0) << "rejected 2 of 3 lines as bad data"
        << QList<int>{3, 2} << QList<qint64>{0, 3};
}

void TestInfluxSink::answers()
{
    QFETCH(QList<int>, statuses);
    QFETCH(QByteArray, body);
    QFETCH(int, requests);
    QFETCH(quint64, written);
    QFETCH(quint64, rejected);
    QFETCH(qint64, waiting);
    QFETCH(QString, notice);
    QFETCH(QList<int>, lineCounts);
    QFETCH(QList<qint64>, firstReadings);
    CaptureServer server;
    QVERIFY(server.listen());
    for (int status : statuses)
        server.answers << qMakePair(status, body);
    QTemporaryDir spool;
    QVERIFY(spool.isValid());
    const InfluxSettings settings = labDatabase(server.port());
    InfluxSink sink(settings, QStringLiteral("COM1"), spool.path(), 64 << 20, 2000);
    // Both spies are in place before start(), so no early signal is missed.
    QSignalSpy notices(&sink, &InfluxSink::notice);
    QSignalSpy answered(&sink, &InfluxSink::answered);
    QVERIFY(sink.start(readings::RecordHeader()));
    // Taken in one turn of the event loop, so the first request holds exactly these three.
    for (int n = 0; n < 3; ++n)
        sink.take(reading(n));
    // Readings 3 and 4 must not be taken before this, or they could slip in ahead of the first
    // answer.
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, WaitMs);
    // Taken after the first answer: they go after what it left.
    for (int n = 3; n < 5; ++n)
        sink.take(reading(n));
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), requests, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(sink.written(), written, WaitMs);
    QCOMPARE(sink.rejected(), rejected);
    QCOMPARE(sink.waiting(), waiting);
    // Checked first, as constFirst() needs a list that is not empty.
    QVERIFY(notices.size() >= 1);
    QVERIFY2(notices.constFirst().constFirst().toString().contains(notice),
             qPrintable(notices.constFirst().constFirst().toString()));
    // Kept lines go again from the oldest, before the newer ones; each
    // request holds consecutive readings in order.
    QList<int> sizes;
    QList<qint64> firsts;
    for (const CaptureServer::Request &request : server.requests) {
        const QByteArrayList lines = request.lines();
        sizes << int(lines.size());
        // Turns the time back into the reading's number: 1767225603000 gives 3. value(0) gives an
        // empty line for a request without any, where an index would be out of range.
        firsts << (timeOf(lines.value(0)).toLongLong() - 1767225600000) / 1000;
        for (int i = 1; i < lines.size(); ++i)
            QCOMPARE(timeOf(lines[i]).toLongLong(), timeOf(lines[i - 1]).toLongLong() + 1000);
    }
    QCOMPARE(sizes, lineCounts);
    QCOMPARE(firsts, firstReadings);
}

QTEST_GUILESS_MAIN(TestInfluxSink)
#include "tst_influxsink.moc"
