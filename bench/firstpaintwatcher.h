#pragma once

#include <QObject>

#include <cstdint>

class QWidget;

// Tells once when a window receives its first paint event, i.e. the moment
// it is first drawn on the screen, and once when it first becomes active.
class FirstPaintWatcher : public QObject
{
    Q_OBJECT
public:
    explicit FirstPaintWatcher(QWidget *window);

    bool painted() const { return m_paintedNs != 0; }
    std::int64_t paintedNs() const { return m_paintedNs; }
    bool activated() const { return m_activated; }

signals:
    void firstPaint(qint64 monotonicNs);
    void firstActivation();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::int64_t m_paintedNs = 0;
    bool m_activated = false;
};
