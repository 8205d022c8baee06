/*
 * Passes each request to all instruments in turn and gathers their non-empty replies, in the order
 * the addresses were given. The instruments decide for themselves whether a frame concerns them,
 * so two with the same address both answer. Each unit owns its measurement source, which its
 * instrument reaches through a plain pointer.
 */
#include "instrumentbus.h"

#include <QStringList>

namespace {

// Spreads the instruments' drift apart, so that no two read alike.
constexpr double PhaseStep = 2.4;

} // namespace

InstrumentBus::InstrumentBus(const QList<quint8> &addresses, std::optional<quint16> temperature,
                             std::optional<quint16> humidity, bool answerAddressRead)
{
    m_units.reserve(static_cast<size_t>(addresses.size()));
    for (const quint8 address : addresses) {
        auto source = std::make_unique<MeasurementSource>(temperature, humidity,
                                                          PhaseStep * double(m_units.size()));
        // Taken before the move, which leaves source null. The object stays where it is on the
        // heap, so the instrument's pointer remains good when the vector moves its units.
        MeasurementSource *raw = source.get();
        m_units.push_back(Unit{std::move(source), Instrument(address, raw, answerAddressRead)});
    }
}

void InstrumentBus::rampTo(int temperature, int humidity, qint64 durationMs)
{
    for (Unit &unit : m_units)
        unit.source->rampTo(temperature, humidity, durationMs);
}

InstrumentBus::Outcome InstrumentBus::handle(const QByteArray &frame)
{
    Outcome outcome;
    for (Unit &unit : m_units) {
        const Instrument::Outcome one = unit.instrument.handle(frame);
        outcome.forUs = outcome.forUs || one.forUs;
        // address() is read after the request was handled: when address 1 is rewritten to 7, the
        // reply still begins with 1 but ownAddress is 7.
        if (!one.reply.isEmpty())
            outcome.answers.append(Answer{one.reply, unit.instrument.address()});
    }
    return outcome;
}

InstrumentBus::Outcome InstrumentBus::refuse(const QByteArray &frame, quint8 code) const
{
    Outcome outcome;
    for (const Unit &unit : m_units) {
        const Instrument::Outcome one = unit.instrument.refuse(frame, code);
        outcome.forUs = outcome.forUs || one.forUs;
        if (!one.reply.isEmpty())
            outcome.answers.append(Answer{one.reply, unit.instrument.address()});
    }
    return outcome;
}

QString InstrumentBus::addresses() const
{
    QStringList list;
    for (const Unit &unit : m_units)
        list.append(QString::number(unit.instrument.address()));
    return list.join(QLatin1Char(','));
}

QString InstrumentBus::limits() const
{
    QStringList list;
    for (const Unit &unit : m_units) {
        const auto &limits = unit.instrument.limits();
        list.append(QStringLiteral("%1,%2,%3,%4")
                        .arg(limits[0])
                        .arg(limits[1])
                        .arg(limits[2])
                        .arg(limits[3]));
    }
    return list.join(QLatin1Char('/'));
}
