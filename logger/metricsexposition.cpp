/*
 * Builds the metrics page a scraper reads, as plain text or as OpenMetrics, and reads the request
 * headers that decide its form. negotiate chooses the format, contentType gives the matching
 * header value, and render writes the body through a Page, which handles the differences between
 * the two formats. render takes the current time as an argument and changes neither the state nor
 * the run, so it can be called again for each request.
 */
#include "logger/metricsexposition.h"

#include <QList>
#include <QLocale>

namespace {

// Page puts this before each name, so callers pass names without it.
const QByteArray Prefix = QByteArrayLiteral("th5061e_");

QByteArray number(double value)
{
    // The fewest digits that read back as the same double: 0.1 stays "0.1".
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

// A bucket bound as OpenMetrics wants a number in a label: 1.0, not 1.
QByteArray bound(double value)
{
    QByteArray text = number(value);
    // 0.25 has its point already and 1e-05 its exponent, so both stay as they are.
    if (!text.contains('.') && !text.contains('e'))
        text += ".0";
    return text;
}

QByteArray escapeHelp(const QByteArray &text)
{
    // Backslashes go first; otherwise the one written for a line break would be doubled too.
    QByteArray out = text;
    out.replace('\\', "\\\\");
    out.replace('\n', "\\n");
    return out;
}

// One family after the other, each with its HELP and TYPE first.
class Page
{
public:
    // The port label must come in escaped, since sample puts it between quotes as it is.
    Page(MetricsFormat format, QByteArray portLabel)
        : m_format(format), m_port(std::move(portLabel))
    {
    }

    // A counter's family is named without _total in OpenMetrics, its samples with it.
    void family(const QByteArray &name, const char *type, const QByteArray &help)
    {
        QByteArray familyName = name;
        // chop cuts six characters without looking at them, so a counter's name must end in
        // _total: transactions_total gives the family transactions.
        if (m_format == MetricsFormat::OpenMetrics && qstrcmp(type, "counter") == 0)
            familyName.chop(int(qstrlen("_total")));
        if (m_format == MetricsFormat::OpenMetrics && qstrcmp(type, "info") == 0)
            familyName.chop(int(qstrlen("_info")));
        // The plain text format has no info type, so such a family is declared a gauge there.
        const char *shownType =
            m_format == MetricsFormat::Text && qstrcmp(type, "info") == 0 ? "gauge" : type;
        m_out += "# HELP " + Prefix + familyName + ' ' + escapeHelp(help) + '\n';
        m_out += "# TYPE " + Prefix + familyName + ' ' + shownType + '\n';
    }

    // A sample with address and port first, then the extra labels.
    void sample(const QByteArray &name, quint8 address, const QByteArray &extra,
                const QByteArray &value)
    {
        // extra must start with its own comma and have its values escaped, as in ,status="ok";
        // when empty, the labels end after the port.
        m_out += Prefix + name + "{address=\"" + QByteArray::number(address) + "\",port=\"" +
                 m_port + '"' + extra + "} " + value + '\n';
    }
    // For a sample without an address; the caller writes labels and value itself.
    void plain(const QByteArray &line) { m_out += Prefix + line + '\n'; }

    QByteArray finish()
    {
        // OpenMetrics requires this as the last line, so nothing may be added to the page after
        // finish.
        if (m_format == MetricsFormat::OpenMetrics)
            m_out += "# EOF\n";
        return m_out;
    }

private:
    MetricsFormat m_format;
    QByteArray m_port;
    QByteArray m_out;
};

// The media ranges of an Accept header with their quality.
struct MediaRange
{
    QByteArray type;
    QByteArray version;
    // A range without a q is fully wanted; 0 means it is refused.
    double quality = 1.0;
};

// Also used for Accept-Encoding, whose items have the same form of a name followed by parameters.
QList<MediaRange> mediaRanges(const QByteArray &header)
{
    QList<MediaRange> ranges;
    for (const QByteArray &item : header.split(',')) {
        const QList<QByteArray> parts = item.split(';');
        MediaRange range;
        range.type = parts.constFirst().trimmed().toLower();
        // An empty header splits into one empty item, so it yields no ranges.
        if (range.type.isEmpty())
            continue;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray parameter = parts.at(i).trimmed();
            const qsizetype equals = parameter.indexOf('=');
            if (equals < 0)
                continue;
            const QByteArray key = parameter.left(equals).trimmed().toLower();
            const QByteArray value = parameter.mid(equals + 1).trimmed();
            if (key == "q") {
                bool ok = false;
                const double q = value.toDouble(&ok);
                // A q that is no number counts as 0, so the range is treated as refused; others
                // are held within 0 to 1.
                range.quality = ok ? qBound(0.0, q, 1.0) : 0.0;
            } else if (key == "version") {
                range.version = value;
            }
        }
        ranges << range;
    }
    return ranges;
}

} // namespace

namespace metricsexposition {

MetricsFormat negotiate(const QByteArray &accept)
{
    // The best quality seen for each format. 0 also stands for a format not asked for, so an empty
    // header ends in plain text.
    double openMetrics = 0;
    double text = 0;
    for (const MediaRange &range : mediaRanges(accept)) {
        if (range.type == "application/openmetrics-text" &&
            (range.version.isEmpty() || range.version == "1.0.0"))
            openMetrics = std::max(openMetrics, range.quality);
        else if ((range.type == "text/plain" &&
                  (range.version.isEmpty() || range.version == "0.0.4")) ||
                 range.type == "text/*" || range.type == "*/*")
            text = std::max(text, range.quality);
    }
    return openMetrics > 0 && openMetrics >= text ? MetricsFormat::OpenMetrics
                                                  : MetricsFormat::Text;
}

bool acceptsGzip(const QByteArray &acceptEncoding)
{
    for (const MediaRange &range : mediaRanges(acceptEncoding)) {
        if (range.type == "gzip" && range.quality > 0)
            return true;
    }
    return false;
}

QByteArray contentType(MetricsFormat format)
{
    // These versions must stay in step with those negotiate accepts.
    return format == MetricsFormat::OpenMetrics
               ? QByteArrayLiteral("application/openmetrics-text; version=1.0.0; charset=utf-8")
               : QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8");
}

QByteArray escapeLabel(const QString &value)
{
    // The backslash comes first for the same reason as in escapeHelp. Quotes are escaped as well,
    // because a label's value stands between them.
    QByteArray out = value.toUtf8();
    out.replace('\\', "\\\\");
    out.replace('"', "\\\"");
    out.replace('\n', "\\n");
    return out;
}

QByteArray render(const MetricsState &state, const MetricsRun &run, qint64 nowUs,
                  MetricsFormat format)
{
    Page page(format, escapeLabel(run.port));
    const std::vector<MetricsState::Address> &addresses = state.addresses();

    // Families are the outer loop and addresses the inner one, because all samples of a family
    // must stand together under its HELP and TYPE.
    for (const readings::QuantityRow &row : readings::Quantities) {
        const QByteArray name(row.metricName);
        page.family(name, "gauge",
                    QByteArray(row.metricHelp) + " (" + row.unit + "), while it is fresh");
        for (const MetricsState::Address &address : addresses) {
            const std::optional<MetricsState::Sample> &value = address.values[std::size_t(row.id)];
            // A stale value is left out, so no graph shows a number not measured.
            if (value && state.isFresh(value->monotonicUs, nowUs))
                page.sample(name, address.address, {}, number(value->value));
        }
    }

    page.family("up", "gauge", "1 while the address answers (anything but silence)");
    // A silent address gets a 0 instead of being left out, so that it can be told from one not
    // polled.
    for (const MetricsState::Address &address : addresses)
        page.sample("up", address.address, {}, state.isUp(address, nowUs) ? "1" : "0");

    page.family("transactions_total", "counter", "Transactions by how they ended");
    for (const MetricsState::Address &address : addresses) {
        for (const auto &[word, count] : address.transactions)
            page.sample("transactions_total", address.address,
                        ",status=\"" + escapeLabel(word) + '"', QByteArray::number(count));
    }

    page.family("response_seconds", "histogram",
                "Response time of ok transactions, from the request's last byte to the "
                "reply's");
    for (const MetricsState::Address &address : addresses) {
        // The state counts each bucket on its own, but the format wants all responses up to the
        // bound: counts of 3, 2 and 1 are written as 3, 5 and 6. The sum starts anew for each
        // address.
        quint64 cumulative = 0;
        for (std::size_t i = 0; i < MetricsState::BucketsS.size(); ++i) {
            cumulative += address.bucketCounts[i];
            page.sample("response_seconds_bucket", address.address,
                        ",le=\"" + bound(MetricsState::BucketsS[i]) + '"',
                        QByteArray::number(cumulative));
        }
        // The +Inf bucket must equal the count sample, so both come from responses; it also covers
        // replies slower than the last bound.
        page.sample("response_seconds_bucket", address.address, ",le=\"+Inf\"",
                    QByteArray::number(address.responses));
        page.sample("response_seconds_sum", address.address, {}, number(address.responseSumS));
        page.sample("response_seconds_count", address.address, {},
                    QByteArray::number(address.responses));
    }

    page.family("last_ok_timestamp_seconds", "gauge",
                "Unix time of the last ok transaction's request");
    for (const MetricsState::Address &address : addresses) {
        // Before its first ok transaction an address has no sample here. Milliseconds become
        // seconds with a fraction: 1500 gives 1.5.
        if (address.lastOk)
            page.sample("last_ok_timestamp_seconds", address.address, {},
                        number(double(address.lastOk->toMSecsSinceEpoch()) / 1000.0));
    }

    // Without alarms the family is left out whole, its HELP and TYPE included.
    if (!run.alarms.empty()) {
        page.family("alarm", "gauge", "1 while the rule's alarm is raised at the address");
        for (const MetricsAlarm &alarm : run.alarms)
            page.sample("alarm", alarm.address, ",rule=\"" + escapeLabel(alarm.rule) + '"',
                        alarm.raised ? "1" : "0");
    }

    page.family("build_info", "info", "The logger's build");
    // The value is a constant 1; the information is in the label.
    page.plain("build_info{version=\"" + escapeLabel(run.version) + "\"} 1");
    return page.finish();
}

} // namespace metricsexposition
