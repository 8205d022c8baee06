#include "logger/mqttsink.h"

#include "logger/logsummary.h"

MqttSink::MqttSink(const MqttSettings &settings, int finishMs)
    : m_publisher(std::make_unique<MqttPublisher>(settings)), m_finishMs(finishMs)
{
}

bool MqttSink::start(const readings::RecordHeader &run)
{
    Q_UNUSED(run);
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

QStringList MqttSink::summaryLines() const
{
    return {mqttSummaryLine(m_publisher->delivered(), m_publisher->dropped(),
                            m_publisher->undelivered())};
}
