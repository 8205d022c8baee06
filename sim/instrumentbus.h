#pragma once

#include "instrument.h"
#include "measurementsource.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// The instruments sharing the simulated line, in the order they were given.
// Each has its own address, limits and drifting values. A request reaches
// every instrument it is addressed to, so one at 0xFA is answered by each in
// turn; a real line would garble such answers into each other.
class InstrumentBus
{
public:
    struct Answer
    {
        QByteArray reply;
        quint8 ownAddress; // the answering instrument's, after the request
    };

    struct Outcome
    {
        bool forUs = false; // addressed to at least one instrument
        QList<Answer> answers;
    };

    InstrumentBus(const QList<quint8> &addresses, std::optional<quint16> temperature,
                  std::optional<quint16> humidity, bool answerAddressRead);

    Outcome handle(const QByteArray &frame);
    // Every answer exception code instead, and nothing carried out.
    Outcome refuse(const QByteArray &frame, quint8 code) const;

    // Every instrument reports these hundredths from now on, or moves to
    // them over durationMs (see MeasurementSource).
    void rampTo(int temperature, int humidity, qint64 durationMs);

    // "1,2,7" and "12000,60536,10000,0/...", one entry per instrument.
    QString addresses() const;
    QString limits() const;

private:
    struct Unit
    {
        std::unique_ptr<MeasurementSource> source;
        Instrument instrument;
    };

    std::vector<Unit> m_units;
};
