#pragma once

#include "measurementsource.h"

#include <QByteArray>
#include <QtGlobal>

#include <array>

// The instrument's side of the protocol: what it answers to one CRC-valid
// request. It answers at its own bus address and at the shared address 0xFA,
// where the address read can be left unanswered.
class Instrument
{
public:
    static constexpr quint8 SharedAddress = 0xFA;

    struct Outcome
    {
        bool forUs = false; // addressed to this instrument (own address or 0xFA)
        QByteArray reply;   // empty: nothing to send
    };

    Instrument(quint8 address, MeasurementSource *source, bool answerAddressRead = true);

    // frame: a request of 4 bytes or more whose CRC has already been checked.
    // Functions other than 03 and 06 (and 0x25 at 0xFA) get exception 01.
    Outcome handle(const QByteArray &frame);

    // As handle(), but every answer is exception code and nothing is carried out.
    Outcome refuse(const QByteArray &frame, quint8 code) const;

    quint8 address() const { return m_address; }
    const std::array<quint16, 4> &limits() const { return m_limits; }

private:
    QByteArray readRegisters(quint8 address, quint16 start, quint16 count);
    QByteArray writeRegister(const QByteArray &frame, quint8 address, quint16 reg, quint16 value);
    QByteArray readAddress() const;
    static QByteArray exception(quint8 address, quint8 function, quint8 code);

    bool answers(quint8 address, quint8 function) const;

    quint8 m_address;
    MeasurementSource *m_source;
    bool m_answerAddressRead;
    // Upper and lower temperature, upper and lower humidity, as raw register values.
    std::array<quint16, 4> m_limits{12000, 60536, 10000, 0};
};
