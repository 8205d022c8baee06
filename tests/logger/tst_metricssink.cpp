/*
 * Runs a MetricsSink on the loopback address and talks to it over real TCP connections. A test
 * starts the sink with a record header, hands it readings with take(), fetches pages through
 * Client, and compares them with what the sink's own page() gives. The clock is a function passed
 * to the constructor, so tests set the age of a reading without waiting. Waits go through
 * QTest::qWaitFor, which keeps this thread's event loop running so that socket events arrive.
 */
#include "logger/metricssink.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <zlib.h>

#include <optional>

namespace {

// An upper bound only: a wait ends as soon as its condition holds, so the full time is spent only
// when something fails.
constexpr int WaitMs = 10000;
constexpr qint64 PeriodUs = 1000000;

struct HttpReply
{
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// One reply read off the socket, once its headers and Content-Length bytes are in.
std::optional<HttpReply> takeReply(QByteArray *buffer)
{
    // Until a whole reply is in, the buffer is left untouched, so the caller can append more bytes
    // and simply call again.
    const qsizetype end = buffer->indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    HttpReply reply;
    // Splitting at the line feed leaves a carriage return on each line; trimmed() takes it off the
    // header values below.
    const QList<QByteArray> lines = buffer->left(end).split('\n');
    // "HTTP/1.1 200 OK" gives 200. A line without a second word gives 0 instead of failing.
    reply.status = lines.constFirst().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Only the first colon separates, so a value that has colons of its own stays whole.
        const qsizetype colon = lines.at(i).indexOf(':');
        reply.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                             lines.at(i).mid(colon + 1).trimmed());
    }
    // A reply without this header is taken to have an empty body.
    const qsizetype length = reply.headers.value("content-length").toLongLong();
    // The 4 is the blank line's "\r\n\r\n". With end at 100 and a length of 50, 154 bytes must be
    // there.
    if (buffer->size() < end + 4 + length)
        return std::nullopt;
    reply.body = buffer->mid(end + 4, length);
    // Removes just this reply; bytes after it stay for the next call.
    buffer->remove(0, end + 4 + length);
    return reply;
}

// A raw HTTP/1.1 client on one connection, so keep-alive shows.
class Client
{
public:
    bool connectTo(quint16 port)
    {
        // Lets a refused connection end the wait at once, where the state alone would keep it
        // going for all of WaitMs.
        bool refused = false;
        const QMetaObject::Connection watch =
            QObject::connect(&m_socket, &QTcpSocket::errorOccurred, [&] { refused = true; });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        // What came of the wait is read from the socket's state below.
        static_cast<void>(QTest::qWaitFor(
            [&] { return refused || m_socket.state() == QAbstractSocket::ConnectedState; },
            WaitMs));
        // The handler holds a reference to the local flag, so it must be gone before this method
        // returns: a later socket error would write to a dead variable.
        QObject::disconnect(watch);
        return m_socket.state() == QAbstractSocket::ConnectedState;
    }
    std::optional<HttpReply> get(const QByteArray &path, const QByteArray &headers = {},
                                 const QByteArray &method = "GET")
    {
        // The extra headers must each end in "\r\n", because only the blank line that closes the
        // block is added here.
        m_socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
        std::optional<HttpReply> reply;
        // No reply within the bound is an empty one, for the caller to judge.
        static_cast<void>(QTest::qWaitFor(
            [&] {
                // Reads before it looks at the connection, so a reply sent just before the server
                // closed is still taken.
                m_buffer += m_socket.readAll();
                reply = takeReply(&m_buffer);
                return reply.has_value() || m_socket.state() != QAbstractSocket::ConnectedState;
            },
            WaitMs));
        return reply;
    }
    QTcpSocket &socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    // Kept between calls, so bytes that arrive beyond one reply belong to the next.
    QByteArray m_buffer;
};

// Unpacks a gzip body, or gives an empty array when the data is damaged, cut short or larger than
// the output buffer.
QByteArray gunzip(const QByteArray &data)
{
    z_stream stream{};
    // 15 is the largest window, and adding 16 makes zlib expect a gzip header and trailer, not its
    // own format.
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        return {};
    // Room for 1 MiB of output. A page beyond that would not reach the end of the stream and would
    // come back empty.
    QByteArray out(1 << 20, Qt::Uninitialized);
    // zlib's input pointer is not const by default, but inflate() only reads from it.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = inflate(&stream, Z_FINISH);
    // Cuts off the part that was never written, which is uninitialized memory.
    out.resize(qsizetype(stream.total_out));
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

readings::Reading okReading(qint64 monotonicUs, quint8 address = 1)
{
    readings::Reading r;
    r.address = address;
    r.monotonicUs = monotonicUs;
    // The real wall time is fine here, since these tests judge freshness by monotonicUs against
    // the clock they pass in.
    r.time = QDateTime::currentDateTimeUtc();
    r.status = readings::TransactionStatus::Ok;
    r.responseMs = 9.5;
    r.values[std::size_t(readings::Quantity::Temperature)] = 21.5;
    return r;
}

readings::RecordHeader header(const QString &port = QStringLiteral("/dev/ttyUSB0"))
{
    readings::RecordHeader h;
    h.port = port;
    return h;
}

MetricsEndpoint anyPort()
{
    // Port 0 lets the system pick a free one, so runs side by side do not collide. The tests then
    // ask serverPort() for it.
    return MetricsEndpoint{QHostAddress(QHostAddress::LocalHost), 0};
}

} // namespace

class TestMetricsSink : public QObject
{
    Q_OBJECT

private slots:
    void scrapesOnOneConnection();
    void formatAndEncoding_data();
    void formatAndEncoding();
    void otherRequests_data();
    void otherRequests();
    void garbageLeavesItServing();
    void clockDecidesFreshness();
    void portInUse();
};

void TestMetricsSink::scrapesOnOneConnection()
{
    qint64 now = 5 * PeriodUs;
    // The clock reads the local variable by reference, so a test moves time by assigning to it.
    MetricsSink sink(anyPort(), {1, 2}, PeriodUs, QStringLiteral("9.9"), [&] { return now; });
    QVERIFY2(sink.start(header()), qPrintable(sink.errorString()));
    QVERIFY(sink.serverPort() != 0);
    sink.take(okReading(now));

    Client client;
    QVERIFY(client.connectTo(sink.serverPort()));
    const std::optional<HttpReply> first = client.get("/metrics");
    QVERIFY(first);
    QCOMPARE(first->status, 200);
    QCOMPARE(first->headers.value("content-type"),
             QByteArray("text/plain; version=0.0.4; charset=utf-8"));
    // Both pages are rendered at the same fixed time, so they can be compared byte for byte.
    QCOMPARE(first->body, sink.page(MetricsFormat::Text));
    QVERIFY(first->body.contains(
        "th5061e_temperature_celsius{address=\"1\",port=\"/dev/ttyUSB0\"} 21.5\n"));
    QVERIFY(first->body.contains("th5061e_up{address=\"2\",port=\"/dev/ttyUSB0\"} 0\n"));

    // The same connection again, with what came meanwhile.
    sink.take(okReading(now, 2));
    const std::optional<HttpReply> second = client.get("/metrics");
    QVERIFY(second);
    QCOMPARE(second->status, 200);
    QVERIFY(second->body.contains("th5061e_up{address=\"2\",port=\"/dev/ttyUSB0\"} 1\n"));
    QCOMPARE(client.socket().state(), QAbstractSocket::ConnectedState);

    sink.finish();
    QCOMPARE(
        sink.summaryLines(),
        QStringList{
            QStringLiteral("metrics: 2 scrapes served on 127.0.0.1:%1").arg(sink.serverPort())});
    Client late;
    // After finish() a new connection may be refused, or be accepted and never answered. Either
    // passes; only a reply fails.
    QVERIFY(!late.connectTo(sink.serverPort()) || !late.get("/metrics"));
}

void TestMetricsSink::formatAndEncoding_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<bool>("gzipped");

    QTest::newRow("text, plain") << QByteArray()
                                 << QByteArray("text/plain; version=0.0.4; charset=utf-8") << false;
    QTest::newRow("as prometheus asks")
        << QByteArray("Accept: application/openmetrics-text;version=1.0.0,application/"
                      "openmetrics-text;version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/"
                      "*;q=0.1\r\nAccept-Encoding: gzip\r\n")
        << QByteArray("application/openmetrics-text; version=1.0.0; charset=utf-8") << true;
    QTest::newRow("text, gzip") << QByteArray("Accept-Encoding: gzip\r\n")
                                << QByteArray("text/plain; version=0.0.4; charset=utf-8") << true;
    QTest::newRow("openmetrics, plain")
        << QByteArray("Accept: application/openmetrics-text; version=1.0.0\r\n")
        << QByteArray("application/openmetrics-text; version=1.0.0; charset=utf-8") << false;
}

void TestMetricsSink::formatAndEncoding()
{
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, contentType);
    QFETCH(bool, gzipped);

    // A clock that stands still lets page() below give the same text as the one served.
    MetricsSink sink(anyPort(), {1}, PeriodUs, QStringLiteral("9.9"), [] { return qint64(0); });
    QVERIFY(sink.start(header()));
    sink.take(okReading(0));
    Client client;
    QVERIFY(client.connectTo(sink.serverPort()));
    const std::optional<HttpReply> reply = client.get("/metrics", headers);
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    QCOMPARE(reply->headers.value("content-type"), contentType);
    QCOMPARE(reply->headers.contains("content-encoding"), gzipped);
    const MetricsFormat format = contentType.startsWith("application/openmetrics-text")
                                     ? MetricsFormat::OpenMetrics
                                     : MetricsFormat::Text;
    if (gzipped) {
        QCOMPARE(reply->headers.value("content-encoding"), QByteArray("gzip"));
        // The packed bytes are not compared, only what they unpack to.
        QCOMPARE(gunzip(reply->body), sink.page(format));
    } else {
        QCOMPARE(reply->body, sink.page(format));
    }
}

void TestMetricsSink::otherRequests_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");

    QTest::newRow("root") << QByteArray("GET") << QByteArray("/") << 404;
    QTest::newRow("other path") << QByteArray("GET") << QByteArray("/metrics.json") << 404;
    QTest::newRow("below metrics") << QByteArray("GET") << QByteArray("/metrics/x") << 404;
    // Another method on the right path gets the same 404 as a wrong path.
    QTest::newRow("post") << QByteArray("POST") << QByteArray("/metrics") << 404;
    // The query is no part of the path that is matched, so this still serves the page.
    QTest::newRow("with a query") << QByteArray("GET") << QByteArray("/metrics?name=x") << 200;
}

void TestMetricsSink::otherRequests()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(int, status);

    MetricsSink sink(anyPort(), {1}, PeriodUs, QStringLiteral("9.9"), [] { return qint64(0); });
    QVERIFY(sink.start(header()));
    Client client;
    QVERIFY(client.connectTo(sink.serverPort()));
    // The explicit zero length tells the server that no body follows the POST headers.
    const std::optional<HttpReply> reply = client.get(
        path, method == "POST" ? QByteArray("Content-Length: 0\r\n") : QByteArray(), method);
    QVERIFY(reply);
    QCOMPARE(reply->status, status);
    QCOMPARE(reply->body.contains("th5061e_up"), status == 200);
}

void TestMetricsSink::garbageLeavesItServing()
{
    MetricsSink sink(anyPort(), {1}, PeriodUs, QStringLiteral("9.9"), [] { return qint64(0); });
    QVERIFY(sink.start(header()));
    // An array, because the data starts with a zero byte: a QByteArray made from the bare pointer
    // would be empty. Its size is passed below, less the closing zero of the literal.
    static const char binary[] = "\x00\x01\x02 not http\r\n\r\n";
    // Binary noise, a request with an odd version and no end, 70000 bytes without a line break,
    // and a proper request cut off before its blank line.
    for (const QByteArray &junk :
         {QByteArray(binary, sizeof binary - 1), QByteArray("GET /metrics HTTP/9.9\r\n"),
          QByteArray(70000, 'A'), QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\n")}) {
        Client bad;
        QVERIFY(bad.connectTo(sink.serverPort()));
        bad.socket().write(junk);
        // abort() throws away what is not yet written, so the junk has to leave the socket first.
        QVERIFY(QTest::qWaitFor([&] { return bad.socket().bytesToWrite() == 0; }, WaitMs));
        bad.socket().abort();
    }
    // What counts is that a fresh connection is served, not how the bad ones were answered.
    Client good;
    QVERIFY(good.connectTo(sink.serverPort()));
    const std::optional<HttpReply> reply = good.get("/metrics");
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
}

void TestMetricsSink::clockDecidesFreshness()
{
    qint64 now = 0;
    MetricsSink sink(anyPort(), {1}, PeriodUs, QStringLiteral("9.9"), [&] { return now; });
    QVERIFY(sink.start(header()));
    sink.take(okReading(0));
    Client client;
    QVERIFY(client.connectTo(sink.serverPort()));
    const QByteArray value = "th5061e_temperature_celsius{address=\"1\",port=\"/dev/ttyUSB0\"}";
    // The limit includes its end, so at exactly two periods the value is still there. One
    // microsecond later it is gone and up is 0, with no new reading in between: the clock at the
    // time of the request decides.
    now = 2 * PeriodUs;
    QVERIFY(client.get("/metrics")->body.contains(value));
    now = 2 * PeriodUs + 1;
    const QByteArray stale = client.get("/metrics")->body;
    QVERIFY(!stale.contains(value));
    QVERIFY(stale.contains("th5061e_up{address=\"1\",port=\"/dev/ttyUSB0\"} 0\n"));
}

void TestMetricsSink::portInUse()
{
    // Holds a port picked by the system and must outlive the start() below, or the port would be
    // free again.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost));
    MetricsSink sink(MetricsEndpoint{QHostAddress(QHostAddress::LocalHost), holder.serverPort()},
                     {1}, PeriodUs, QStringLiteral("9.9"));
    QVERIFY(!sink.start(header()));
    const QString expected =
        QStringLiteral("--metrics: cannot listen on 127.0.0.1:%1: ").arg(holder.serverPort());
    QVERIFY2(sink.errorString().startsWith(expected), qPrintable(sink.errorString()));
    // The reason after the prefix comes in the system's own wording, so only this part of it is
    // looked for.
    QVERIFY2(sink.errorString().contains(QLatin1String("in use")), qPrintable(sink.errorString()));
}

QTEST_GUILESS_MAIN(TestMetricsSink)
#include "tst_metricssink.moc"
