#pragma once

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QtGlobal>

#include <optional>

// The two measurement registers as the instrument would report them: fixed
// raw values when given, otherwise a slow, plausible drift around 23.45 C and
// 60.00 %RH (a sine of a few hundredths plus a little noise, clamped).
class MeasurementSource
{
public:
    // phase shifts the drift, in radians, for instruments that share a line.
    MeasurementSource(std::optional<quint16> temperature, std::optional<quint16> humidity,
                      double phase = 0.0);

    // Register 0 is the temperature, register 1 the humidity, both in hundredths.
    quint16 registerValue(int index);

private:
    quint16 drift(int centre, int amplitude, double periodSeconds, double phase, int noise,
                  int band);

    std::optional<quint16> m_fixed[2];
    double m_phase;
    QElapsedTimer m_clock;
    QRandomGenerator m_noise;
};
