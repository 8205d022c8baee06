/*
 * Feeds readings and the passing of time to the alarm engine and hands the events that come back
 * to the outputs. take() and the timer's advance() both end in handle(), and share m_lastUs so
 * that the engine's time does not run backwards. start() must come before readings; finish() stops
 * the timer, settles the command runs and freezes the time used by the summary.
 */
#include "logger/alarmsink.h"

#include "alarms/alarmsample.h"
#include "logger/alarmcommand.h"
#include "logger/mqttpublisher.h"

#include <QDateTime>

#include <algorithm>

namespace {

// At the end, how long an --on-alarm run under way may take to finish.
constexpr int CommandFinishMs = 2000;

QString seconds(qint64 us)
{
    return QString::number(double(us) / 1e6, 'f', 1);
}

} // namespace

AlarmSink::AlarmSink(std::vector<AlarmRule> rules, std::vector<quint8> addresses,
                     QString eventsFile, bool append, QStringList onAlarm, MqttPublisher *publisher,
                     MonotonicClock clock, QObject *parent)
    : QObject(parent), m_engine(std::move(rules)), m_addresses(std::move(addresses)),
      m_eventsFile(std::move(eventsFile)), m_append(append), m_publisher(publisher),
      m_clock(std::move(clock))
{
    if (!onAlarm.isEmpty()) {
        m_command = std::make_unique<AlarmCommand>(std::move(onAlarm));
        // The command's notices are passed on as this object's own, so a listener connects in one
        // place.
        connect(m_command.get(), &AlarmCommand::notice, this, &AlarmSink::notice);
    }
    m_advance.setInterval(AdvanceMs);
    connect(&m_advance, &QTimer::timeout, this, &AlarmSink::advance);
    // A write error during the run is kept for errorString() and passed to the failed callback,
    // which may be unset.
    connect(&m_writer, &EventWriter::writeFailed, this, [this](const QString &message) {
        m_error = message;
        if (failed)
            failed(message);
    });
}

// Defined here, where AlarmCommand is a complete type, as the unique_ptr needs to delete it; the
// header only declares the class.
AlarmSink::~AlarmSink() = default;

bool AlarmSink::start(const readings::RecordHeader &run)
{
    Q_UNUSED(run);
    // The file is opened before the engine and timer start, so a refusal leaves neither running.
    if (!m_eventsFile.isEmpty()) {
        if (!m_writer.open(m_eventsFile, m_append)) {
            m_error = m_writer.errorString();
            return false;
        }
        if (!m_writer.notice().isEmpty())
            emit notice(m_writer.notice());
    }
    m_lastUs = m_clock();
    m_engine.start(std::vector<int>(m_addresses.begin(), m_addresses.end()), m_lastUs,
                   QDateTime::currentDateTime());
    m_advance.start();
    return true;
}

void AlarmSink::take(const readings::Reading &reading)
{
    if (m_finished)
        return;
    AlarmSample sample = alarmSampleFor(reading);
    // A reading carries the time its request went out, which the last look
    // may have passed while the reply was awaited; the engine would take an
    // earlier time for a clock started again.
    sample.monotonicUs = std::max(sample.monotonicUs, m_lastUs);
    m_lastUs = sample.monotonicUs;
    handle(m_engine.feed(sample));
}

void AlarmSink::advance()
{
    // Also held at the latest time given, since a reading may have set it ahead of this look.
    m_lastUs = std::max(m_clock(), m_lastUs);
    handle(m_engine.advance(m_lastUs, QDateTime::currentDateTime()));
}

void AlarmSink::handle(const std::vector<AlarmEvent> &events)
{
    // Events keep the engine's order, and each one goes through all its outputs before the next.
    // The command comes last, so the event is written and handed to the publisher before its
    // program starts.
    for (const AlarmEvent &event : events) {
        emit eventLine(alarmevent::line(event));
        if (m_writer.isOpen())
            m_writer.write(event);
        if (m_publisher)
            m_publisher->publishAlarm(quint8(event.address), event.rule,
                                      event.state == AlarmEvent::State::Raised);
        if (m_command)
            m_command->run(event);
    }
}

void AlarmSink::finish()
{
    if (m_finished)
        return;
    // Makes a second finish() harmless and has take() drop late readings.
    m_finished = true;
    m_advance.stop();
    // Taken before the command's wait, so those seconds do not count as time in alarm.
    m_endUs = m_clock();
    if (m_command)
        m_command->finish(CommandFinishMs);
    m_writer.close();
}

QStringList AlarmSink::summaryLines() const
{
    // Before finish() the clock is read live, so alarms still raised show their time up to now;
    // afterwards the figures stay fixed.
    const qint64 nowUs = m_finished ? m_endUs : m_clock();
    QStringList lines;
    for (const int address : m_engine.addresses()) {
        QStringList rules;
        for (const AlarmRule &rule : m_engine.rules()) {
            rules << QStringLiteral("%1 %2 raised, %3 s")
                         .arg(rule.name())
                         .arg(m_engine.raises(address, rule.name()))
                         .arg(seconds(m_engine.alarmUs(address, rule.name(), nowUs)));
        }
        lines << QStringLiteral("alarms at address %1: %2 s in alarm; %3")
                     .arg(address)
                     .arg(seconds(m_engine.addressAlarmUs(address, nowUs)))
                     .arg(rules.join(QStringLiteral(", ")));
    }
    if (m_command)
        lines << QStringLiteral("on-alarm: %1 runs, %2 failed, %3 skipped")
                     .arg(m_command->runs())
                     .arg(m_command->failures())
                     .arg(m_command->skipped());
    if (!m_eventsFile.isEmpty())
        lines << QStringLiteral("events: %1 rows to %2").arg(m_writer.rows()).arg(m_eventsFile);
    return lines;
}
