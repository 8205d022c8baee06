#pragma once

#include "logger/metricsstate.h"

#include <QByteArray>
#include <QString>

#include <vector>

// The exporter's page: the Prometheus text format 0.0.4, or OpenMetrics
// 1.0.0 for a scraper whose Accept header prefers it.
enum class MetricsFormat
{
    Text,
    OpenMetrics
};

// One rule's state at one address, for th5061e_alarm.
struct MetricsAlarm
{
    quint8 address = 0;
    QString rule;
    bool raised = false;
};

// What the page is made of besides the readings' state.
struct MetricsRun
{
    QString port; // as given: a device path or tcp://HOST:PORT
    QString version;
    // Empty when there are no --alarm rules: then no th5061e_alarm at all.
    std::vector<MetricsAlarm> alarms;
};

namespace metricsexposition {

// OpenMetrics 1.0.0 when Accept asks for it (no version or 1.0.0) with a
// quality at least that of the text format; the text format otherwise,
// also with no Accept at all.
MetricsFormat negotiate(const QByteArray &accept);
// Whether Accept-Encoding takes gzip.
bool acceptsGzip(const QByteArray &acceptEncoding);
QByteArray contentType(MetricsFormat format);

// The whole page at nowUs (the readings' monotonic clock): a quantity's
// value only while fresh, th5061e_up, the transactions, the response
// histogram, the last ok time, the alarms and the build.
QByteArray render(const MetricsState &state, const MetricsRun &run, qint64 nowUs,
                  MetricsFormat format);

// A label value as both formats write it: backslash, double quote and
// line feed escaped.
QByteArray escapeLabel(const QString &value);

} // namespace metricsexposition
