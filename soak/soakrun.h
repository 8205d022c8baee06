#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

class TapDevice;
class FrmMain;
class MessageSeam;

// Polls through the window at 50 ms for a while, switching the simulator's
// reply faults in and out every minute, and checks that nothing is lost.
class SoakRun : public QObject
{
    Q_OBJECT
public:
    SoakRun(FrmMain &window, TapDevice &device, QProcess &sim, qint64 minutes, qint64 phaseMs);

    void start();
    int result() const { return m_result; }

signals:
    void finished();

private:
    void nextPhase();
    void finish();
    void collect();

    FrmMain &m_window;
    TapDevice &m_device;
    QProcess &m_sim;
    qint64 m_totalMs;
    qint64 m_phaseMs;
    QTimer m_phaseTimer;
    QElapsedTimer m_clock;
    int m_phase = 0;
    qint64 m_ticks = 0;
    qint64 m_rssAfterWarmUpKb = -1;
    int m_result = 1;
};
