/*
 * Produces the value of each measurement register at the moment it is read. A commanded value or
 * ramp wins over a fixed register value, and that wins over the drift. Ramps and drift both take
 * their time from m_clock, started in the constructor, so values move without a timer.
 */
#include "measurementsource.h"

#include <QtMath>

#include <algorithm>
#include <cmath>

MeasurementSource::MeasurementSource(std::optional<quint16> temperature,
                                     std::optional<quint16> humidity, double phase)
    : m_fixed{temperature, humidity}, m_phase(phase), m_noise(QRandomGenerator::securelySeeded())
{
    m_clock.start();
}

quint16 MeasurementSource::registerValue(int index)
{
    if (index < 0 || index > 1)
        return 0;
    // Negative hundredths travel as two's complement: -500 becomes 65036.
    if (const std::optional<int> commanded = commandedValue(index))
        return static_cast<quint16>(*commanded < 0 ? *commanded + 65536 : *commanded);
    if (m_fixed[index])
        return *m_fixed[index];
    if (index == 0)
        return drift(2345, 4, 47.0, m_phase, 1, 10);
    return drift(6000, 12, 71.0, m_phase + 1.0, 2, 20);
}

quint16 MeasurementSource::drift(int centre, int amplitude, double periodSeconds, double phase,
                                 int noise, int band)
{
    const double t = m_clock.elapsed() / 1000.0;
    const double wave = amplitude * std::sin(2.0 * M_PI * t / periodSeconds + phase);
    // With noise 1, bounded(3) gives 0 to 2, so the jitter is -1 to 1.
    const int jitter = static_cast<int>(m_noise.bounded(2 * noise + 1)) - noise;
    const int value = centre + static_cast<int>(std::lround(wave)) + jitter;
    return static_cast<quint16>(std::clamp(value, centre - band, centre + band));
}

void MeasurementSource::setValues(int temperature, int humidity)
{
    rampTo(temperature, humidity, 0);
}

void MeasurementSource::rampTo(int temperature, int humidity, qint64 durationMs)
{
    int from[2];
    // Read before m_commanded is replaced, so a new ramp set in the middle of an old one starts
    // from the value reported now, without a jump.
    for (int i = 0; i < 2; ++i) {
        // The register read back as hundredths: the negative range is 20001 and above.
        const int raw = registerValue(i);
        from[i] = raw > 20000 ? raw - 65536 : raw;
    }
    m_commanded = Ramp{{from[0], from[1]}, {temperature, humidity}, m_clock.elapsed(), durationMs};
}

std::optional<int> MeasurementSource::commandedValue(int index) const
{
    if (!m_commanded)
        return std::nullopt;
    const Ramp &r = *m_commanded;
    const qint64 elapsed = m_clock.elapsed() - r.startMs;
    // Also keeps a zero duration out of the division below. After the ramp's end the target stays
    // in force.
    if (r.durationMs <= 0 || elapsed >= r.durationMs)
        return r.to[index];
    const double share = double(std::max<qint64>(0, elapsed)) / double(r.durationMs);
    // From 2000 to 3000 over 10000 ms, 2500 ms in: the share is 0.25 and the result 2250.
    return r.from[index] + static_cast<int>(std::lround((r.to[index] - r.from[index]) * share));
}
