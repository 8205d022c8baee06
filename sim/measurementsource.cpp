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
    const int jitter = static_cast<int>(m_noise.bounded(2 * noise + 1)) - noise;
    const int value = centre + static_cast<int>(std::lround(wave)) + jitter;
    return static_cast<quint16>(std::clamp(value, centre - band, centre + band));
}
