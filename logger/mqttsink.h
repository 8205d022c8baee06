#pragma once

#include "logger/mqttpublisher.h"
#include "readings/readingsink.h"

#include <memory>

// Publishing as one of the run's outputs: started before the record, so a
// broker set-up libmosquitto refuses, or a spool folder that cannot be used,
// leaves no record behind.
class MqttSink : public readings::ReadingSink
{
public:
    // spoolDir empty: what cannot be delivered waits in memory only.
    MqttSink(const MqttSettings &settings, int finishMs, const QString &spoolDir = QString(),
             qint64 spoolMaxBytes = SpoolStore::DefaultMaxBytes, SpoolClock spoolClock = {});

    MqttPublisher &publisher() { return *m_publisher; }

    bool start(const readings::RecordHeader &run) override;
    void take(const readings::Reading &reading) override;
    // Gives the queue its last finishMs to reach the broker.
    void finish() override;
    QStringList summaryLines() const override;
    QString errorString() const override;

private:
    std::unique_ptr<MqttPublisher> m_publisher;
    int m_finishMs;
    QString m_spoolDir;
    qint64 m_spoolMaxBytes;
    SpoolClock m_spoolClock;
    QString m_error;
};

// The spool's line of the summary, e.g.
//   mqtt spool /var/lib/th5061e-log/a/spool/mqtt-ttyUSB0-3f2a9c1d: 0 from an earlier run,
//   8640 spooled, 8640 delivered from it, 0 dropped (spool full), 0 kept for the next run
QString mqttSpoolSummaryLine(const MqttPublisher::SpoolCounts &counts);
