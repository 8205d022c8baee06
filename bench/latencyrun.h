#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <vector>

class ToolWindow;

// Presses the single-read button again and again and times each read from
// the request's write to the humidity box holding the decoded reply (the box
// the reply handler writes last). The two correction offsets alternate from
// read to read so that both boxes change text every time. With a gap, the
// next read goes out that long after the reply was handled, as a polling
// window or a person paces it; without, as soon as the reply is drawn.
class LatencyRun : public QObject
{
    Q_OBJECT
public:
    LatencyRun(ToolWindow &tool, int warmupReads, int reads, int gapMs = 0,
               QObject *parent = nullptr);

    void start();

    // Nanoseconds, one per measured read.
    const std::vector<std::int64_t> &samples() const { return m_samples; }
    // From the reply's last bytes read to the box holding them.
    const std::vector<std::int64_t> &handlingSamples() const { return m_handling; }
    // From the same read to the receive trace holding its dump, which the
    // handler writes before the boxes.
    const std::vector<std::int64_t> &traceSamples() const { return m_trace; }
    // From the same read to the box's first paint event after it was written;
    // none for a read whose value was not painted before the next request.
    const std::vector<std::int64_t> &paintSamples() const { return m_painting; }
    int unpainted() const { return m_unpainted; }
    std::int64_t cpuNs() const { return m_cpuNs; }
    int unanswered() const { return m_unanswered; }
    int unchanged() const { return m_unchanged; }
    bool failed() const { return m_failed; }

signals:
    void finished();

protected:
    void customEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void next();
    void setOffsets();
    void onTemperatureShown();
    void onHumidityShown();
    void onReplyHandled();
    void onNoReply();
    void finish(bool failed);
    void closePaintSample();

    ToolWindow &m_tool;
    int m_warmup;
    int m_reads;
    int m_gapMs;
    int m_done = 0;
    bool m_temperatureChanged = false;
    bool m_humidityChanged = false;
    std::int64_t m_shownNs = 0;
    std::int64_t m_traceNs = 0;
    // The measured read whose value paint is awaited, and when its reply was read.
    bool m_awaitingPaint = false;
    std::int64_t m_readNs = 0;
    int m_unpainted = 0;
    std::int64_t m_cpuStartNs = 0;
    std::int64_t m_cpuNs = 0;
    int m_unanswered = 0;
    int m_unchanged = 0;
    bool m_failed = false;
    bool m_finished = false;
    QTimer m_watchdog;
    QTimer m_gap;
    std::vector<std::int64_t> m_samples;
    std::vector<std::int64_t> m_handling;
    std::vector<std::int64_t> m_painting;
    std::vector<std::int64_t> m_trace;
};
