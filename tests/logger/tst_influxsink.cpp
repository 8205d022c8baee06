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
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return m_server.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return m_server.serverPort(); }
    QList<Request> requests;

private:
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const int end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer.left(end);
            qsizetype length = 0;
            for (const QByteArray &line : head.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (buffer.size() < end + 4 + length)
                return;
            requests << Request{head, buffer.mid(end + 4, length)};
            buffer.remove(0, end + 4 + length);
            socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
        }
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

Reading reading(int n)
{
    Reading r;
    r.time = QDateTime::fromMSecsSinceEpoch(1767225600000 + qint64(n) * 1000, Qt::UTC);
    r.address = 1;
    r.status = TransactionStatus::Ok;
    r.values[0] = 20 + n % 10;
    r.responseMs = 10;
    return r;
}

QByteArray timeOf(const QByteArray &line)
{
    return line.mid(line.lastIndexOf(' ') + 1);
}

} // namespace

class TestInfluxSink : public QObject
{
    Q_OBJECT

private slots:
    void version2OnTheWire();
    void batchesInOrder();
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
    QVERIFY(sink.start(RecordHeader()));
    sink.take(reading(0));
    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, WaitMs);
    const CaptureServer::Request &request = server.requests.constFirst();
    QVERIFY2(request.head.startsWith(
                 "POST /api/v2/write?org=acme%20labs&bucket=th&precision=ms HTTP/1.1\r\n"),
             request.head.constData());
    QVERIFY2(request.head.contains("\r\nAuthorization: Token tok-123"), request.head.constData());
    QVERIFY2(request.head.contains("\r\nContent-Type: text/plain; charset=utf-8"),
             request.head.constData());
    QCOMPARE(request.body, QByteArray("th5061e,address=1,port=COM1 temperature_c=20,status=\"ok\","
                                      "response_ms=10 1767225600000\n"));
    QTRY_COMPARE_WITH_TIMEOUT(sink.written(), quint64(1), WaitMs);
}

void TestInfluxSink::batchesInOrder()
{
    CaptureServer server;
    QVERIFY(server.listen());
    QTemporaryDir spool;
    QVERIFY(spool.isValid());
    InfluxSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = server.port();
    settings.database = QStringLiteral("lab");
    InfluxSink sink(settings, QStringLiteral("COM1"), spool.path(), 64 << 20, 2000);
    QVERIFY(sink.start(RecordHeader()));
    // No Authorization header without a token.
    const int total = 12001;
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
    for (int n = 0; n < total; ++n)
        QCOMPARE(timeOf(lines[n]), QByteArray::number(1767225600000 + qint64(n) * 1000));
    QCOMPARE(sink.waiting(), 0);
}

QTEST_GUILESS_MAIN(TestInfluxSink)
#include "tst_influxsink.moc"
