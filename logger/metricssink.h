#pragma once

#include "logger/metricsendpoint.h"
#include "logger/metricsexposition.h"
#include "logger/metricsstate.h"
#include "readings/readingsink.h"
#include "serial/monotonicclock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponse;
class QTcpServer;

// --metrics as one of the run's outputs: it keeps what the readings say of
// each address and serves it at /metrics on the logger's own event loop, so
// a scrape reads the state with no lock. Started before the record, so a
// port that cannot be had leaves no record behind.
class MetricsSink : public readings::ReadingSink
{
public:
    using AlarmSource = std::function<std::vector<MetricsAlarm>()>;

    // periodUs: the run's cycle, which freshness is counted in.
    MetricsSink(MetricsEndpoint endpoint, std::vector<quint8> addresses, qint64 periodUs,
                QString version, MonotonicClock clock = monotonicUs);
    ~MetricsSink() override;

    // The alarm states, asked at each scrape; none when not set.
    void setAlarmSource(AlarmSource source) { m_alarms = std::move(source); }

    // Listens; false with the address and the reason in errorString().
    bool start(const readings::RecordHeader &run) override;
    void take(const readings::Reading &reading) override;
    // Stops listening.
    void finish() override;
    QStringList summaryLines() const override;
    QString errorString() const override { return m_error; }

    // The port listened on (the one asked for, or the one given for 0).
    quint16 serverPort() const;
    // The page as a scrape at this moment gets it, before any compression.
    QByteArray page(MetricsFormat format) const;

private:
    QHttpServerResponse respond(const QHttpServerRequest &request);

    MetricsEndpoint m_endpoint;
    MetricsState m_state;
    MetricsRun m_run;
    MonotonicClock m_clock;
    AlarmSource m_alarms;
    std::unique_ptr<QHttpServer> m_server;
    QTcpServer *m_listener = nullptr; // owned by m_server
    QString m_error;
    quint64 m_scrapes = 0;
};
