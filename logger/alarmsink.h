#pragma once

#include "alarms/alarmengine.h"
#include "alarms/eventwriter.h"
#include "readings/readingsink.h"
#include "serial/monotonicclock.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

class AlarmCommand;
class MqttPublisher;

// The --alarm rules as one of the run's outputs: each reading goes to the
// engine, and a timer lets time pass for the stale rules between readings.
// Each event is a line on standard error (through eventLine), a row of the
// events file when one is given, an ON or OFF for the publisher when there
// is one, and a run of the --on-alarm command when one is given.
class AlarmSink : public QObject, public readings::ReadingSink
{
    Q_OBJECT
public:
    static constexpr int AdvanceMs = 200;

    AlarmSink(std::vector<AlarmRule> rules, std::vector<quint8> addresses, QString eventsFile,
              bool append, QStringList onAlarm, MqttPublisher *publisher,
              MonotonicClock clock = monotonicUs, QObject *parent = nullptr);
    ~AlarmSink() override;

    bool start(const readings::RecordHeader &run) override;
    void take(const readings::Reading &reading) override;
    void finish() override;
    // Per address, each rule's raises and time in alarm, then the time with
    // any alarm raised.
    QStringList summaryLines() const override;
    QString errorString() const override { return m_error; }
    bool refused() const { return m_writer.refused(); }
    // The rules' states, for the exporter.
    const AlarmEngine &engine() const { return m_engine; }

signals:
    // An event's line, without the program's name.
    void eventLine(const QString &line);
    void notice(const QString &line);

private:
    void advance();
    void handle(const std::vector<AlarmEvent> &events);

    AlarmEngine m_engine;
    std::vector<quint8> m_addresses;
    QString m_eventsFile;
    bool m_append;
    EventWriter m_writer;
    std::unique_ptr<AlarmCommand> m_command;
    MqttPublisher *m_publisher;
    MonotonicClock m_clock;
    QTimer m_advance;
    QString m_error;
    qint64 m_endUs = 0;
    qint64 m_lastUs = 0; // the latest time given to the engine
    bool m_finished = false;
};
