#pragma once

#include "logger/mqttpublisher.h"
#include "readings/readingsink.h"

#include <memory>

// Publishing as one of the run's outputs: started before the record, so a
// broker set-up libmosquitto refuses leaves no record behind.
class MqttSink : public readings::ReadingSink
{
public:
    MqttSink(const MqttSettings &settings, int finishMs);

    MqttPublisher &publisher() { return *m_publisher; }

    bool start(const readings::RecordHeader &run) override;
    void take(const readings::Reading &reading) override;
    // Gives the queue its last finishMs to reach the broker.
    void finish() override;
    QStringList summaryLines() const override;
    QString errorString() const override { return m_publisher->errorString(); }

private:
    std::unique_ptr<MqttPublisher> m_publisher;
    int m_finishMs;
};
