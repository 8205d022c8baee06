/*
 * Serves the kept readings as a metrics page over HTTP. start() opens the listener and routes GET
 * /metrics to respond(), which picks a format, has page() render the state as of now and packs it
 * if the client takes gzip. take() updates the same m_state that page() reads, with no lock
 * between them, so both must run on one thread. finish() only closes the listener, and the scrape
 * count stays for summaryLines().
 */
#include "logger/metricssink.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QTcpServer>

#include <zlib.h>

namespace {

// gzip as Prometheus asks for it; empty when zlib fails, then the page goes plain.
QByteArray gzip(const QByteArray &data)
{
    z_stream stream{};
    // 15 bits of window, +16 for the gzip wrapper rather than zlib's.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return {};
    // deflateBound() gives the worst case for these stream settings, so it needs the initialised
    // stream, and one deflate() call with Z_FINISH can take the whole page.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const uLong written = stream.total_out;
    deflateEnd(&stream);
    // Any other result leaves an unfinished stream, which a client could not unpack.
    if (result != Z_STREAM_END)
        return {};
    // Cuts the uninitialised tail between the bytes written and the bound.
    out.resize(qsizetype(written));
    return out;
}

} // namespace

MetricsSink::MetricsSink(MetricsEndpoint endpoint, std::vector<quint8> addresses, qint64 periodUs,
                         QString version, MonotonicClock clock)
    : m_endpoint(std::move(endpoint)), m_state(std::move(addresses), periodUs),
      m_clock(std::move(clock))
{
    m_run.version = std::move(version);
}

MetricsSink::~MetricsSink() = default;

bool MetricsSink::start(const readings::RecordHeader &run)
{
    m_run.port = run.port;
    m_server = std::make_unique<QHttpServer>();
    m_listener = new QTcpServer(m_server.get());
    if (!m_listener->listen(m_endpoint.host, m_endpoint.port)) {
        // Built before the reset below, which deletes the listener and its error text with it.
        m_error = QStringLiteral("--metrics: cannot listen on %1: %2")
                      .arg(m_endpoint.text(), m_listener->errorString());
        m_server.reset();
        m_listener = nullptr;
        return false;
    }
    // A port of 0 (tests) was given one by the system.
    m_endpoint.port = m_listener->serverPort();
    m_server->route(QStringLiteral("/metrics"), QHttpServerRequest::Method::Get,
                    [this](const QHttpServerRequest &request) { return respond(request); });
    m_server->bind(m_listener);
    return true;
}

QHttpServerResponse MetricsSink::respond(const QHttpServerRequest &request)
{
    ++m_scrapes;
    const MetricsFormat format = metricsexposition::negotiate(request.value("Accept"));
    QByteArray body = page(format);
    bool compressed = false;
    if (metricsexposition::acceptsGzip(request.value("Accept-Encoding"))) {
        const QByteArray packed = gzip(body);
        if (!packed.isEmpty()) {
            body = packed;
            compressed = true;
        }
    }
    QHttpServerResponse response(metricsexposition::contentType(format), body);
    if (compressed)
        response.addHeader(QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("gzip"));
    return response;
}

QByteArray MetricsSink::page(MetricsFormat format) const
{
    // A copy, so the alarms are those of this scrape and m_run keeps none.
    MetricsRun run = m_run;
    if (m_alarms)
        run.alarms = m_alarms();
    // The clock must be the one behind the readings' monotonicUs, as freshness is the difference
    // of the two.
    return metricsexposition::render(m_state, run, m_clock(), format);
}

void MetricsSink::take(const readings::Reading &reading)
{
    m_state.take(reading);
}

void MetricsSink::finish()
{
    // Null when start() failed or was not called.
    if (m_listener)
        m_listener->close();
}

quint16 MetricsSink::serverPort() const
{
    return m_endpoint.port;
}

QStringList MetricsSink::summaryLines() const
{
    return {
        QStringLiteral("metrics: %1 scrapes served on %2").arg(m_scrapes).arg(m_endpoint.text())};
}
