#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <vector>

class ToolWindow;

// Presses the single-read button again and again and times each read from
// the request's write to the humidity box holding the decoded reply (the box
// the reply handler writes last). The two correction offsets alternate from
// read to read so that both boxes change text every time.
class LatencyRun : public QObject
{
    Q_OBJECT
public:
    LatencyRun(ToolWindow &tool, int warmupReads, int reads, QObject *parent = nullptr);

    void start();

    // Nanoseconds, one per measured read.
    const std::vector<std::int64_t> &samples() const { return m_samples; }
    // From the bytes reaching the comm port to the box holding them.
    const std::vector<std::int64_t> &handlingSamples() const { return m_handling; }
    std::int64_t cpuNs() const { return m_cpuNs; }
    int unanswered() const { return m_unanswered; }
    int unchanged() const { return m_unchanged; }
    bool failed() const { return m_failed; }

signals:
    void finished();

protected:
    void customEvent(QEvent *event) override;

private:
    void next();
    void setOffsets();
    void onTemperatureShown();
    void onHumidityShown();
    void onReplyHandled();
    void onNoReply();
    void finish(bool failed);

    ToolWindow &m_tool;
    int m_warmup;
    int m_reads;
    int m_done = 0;
    bool m_temperatureChanged = false;
    bool m_humidityChanged = false;
    std::int64_t m_shownNs = 0;
    std::int64_t m_cpuStartNs = 0;
    std::int64_t m_cpuNs = 0;
    int m_unanswered = 0;
    int m_unchanged = 0;
    bool m_failed = false;
    bool m_finished = false;
    QTimer m_watchdog;
    std::vector<std::int64_t> m_samples;
    std::vector<std::int64_t> m_handling;
};
