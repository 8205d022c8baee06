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

    // From now on report these values (in hundredths), instead of the drift
    // or the fixed registers; a ramp moves there in a straight line from the
    // values reported now, over the milliseconds given.
    void setValues(int temperature, int humidity);
    void rampTo(int temperature, int humidity, qint64 durationMs);

private:
    quint16 drift(int centre, int amplitude, double periodSeconds, double phase, int noise,
                  int band);

    // Hundredths as reported now, while set by a command.
    std::optional<int> commandedValue(int index) const;

    struct Ramp
    {
        int from[2];
        int to[2];
        qint64 startMs;
        qint64 durationMs; // 0: at the target at once
    };

    std::optional<quint16> m_fixed[2];
    std::optional<Ramp> m_commanded;
    double m_phase;
    QElapsedTimer m_clock;
    QRandomGenerator m_noise;
};
