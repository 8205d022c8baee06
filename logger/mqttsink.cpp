/*
 * Hands a run's readings to an MqttPublisher and reports at the end what became of its messages.
 * start() opens the spool, when a folder was given, before it starts the publisher, so a failed
 * spool ends the run with nothing published. After that take() passes on one reading at a time,
 * and finish() allows a limited last wait before summaryLines() reads the counts.
 */
#include "logger/mqttsink.h"

#include "logger/logsummary.h"

MqttSink::MqttSink(const MqttSettings &settings, int finishMs, const QString &spoolDir,
                   qint64 spoolMaxBytes, SpoolClock spoolClock)
    : m_publisher(std::make_unique<MqttPublisher>(settings)), m_finishMs(finishMs),
      m_spoolDir(spoolDir), m_spoolMaxBytes(spoolMaxBytes), m_spoolClock(std::move(spoolClock))
{
}

bool MqttSink::start(const readings::RecordHeader &run)
{
    Q_UNUSED(run);
    // A spool in use by another logger, or one that cannot be made, stops
    // the run: running on without it would lose what it is there to keep.
    if (!m_spoolDir.isEmpty() &&
        !m_publisher->openSpool(m_spoolDir, m_spoolMaxBytes, &m_error, m_spoolClock))
        return false;
    return m_publisher->start();
}

void MqttSink::take(const readings::Reading &reading)
{
    m_publisher->publishReading(reading);
}

void MqttSink::finish()
{
    m_publisher->finish(m_finishMs);
}

QString MqttSink::errorString() const
{
    // m_error is filled only by a failed openSpool(), after which start() returns without starting
    // the publisher; that reason therefore goes before the publisher's.
    return m_error.isEmpty() ? m_publisher->errorString() : m_error;
}

QStringList MqttSink::summaryLines() const
{
    QStringList lines{mqttSummaryLine(m_publisher->delivered(), m_publisher->dropped(),
                                      m_publisher->undelivered())};
    const MqttPublisher::SpoolCounts counts = m_publisher->spoolCounts();
    // Without a folder in the counts the summary keeps to its one line.
    if (!counts.dir.isEmpty())
        lines << mqttSpoolSummaryLine(counts);
    return lines;
}

QString mqttSpoolSummaryLine(const MqttPublisher::SpoolCounts &counts)
{
    return QStringLiteral("mqtt spool %1: %2 from an earlier run, %3 spooled, %4 delivered from "
                          "it, %5 dropped (spool full), %6 kept for the next run")
        .arg(counts.dir)
        .arg(counts.carried)
        .arg(counts.spooled)
        .arg(counts.fromSpool)
        .arg(counts.dropped)
        .arg(counts.held);
}
