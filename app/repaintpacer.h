#pragma once

#include "app/framepacing.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QWidget;

// Applies FramePacing to the window that shows a form: the repaints Qt asks
// for (UpdateRequest events of the top-level window) run at once when the
// pacing allows, otherwise once it does. Follows the form into whatever
// top-level window it is placed in. Exposure and grab() are not paced.
class RepaintPacer : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<std::int64_t()>;

    // A child of `form`; the clock (monotonic microseconds) is for tests.
    explicit RepaintPacer(QWidget *form, Clock clock = {});

    // The pacer of the form that holds `widget`, or null.
    static RepaintPacer *find(const QWidget *widget);

    void requestSent();
    void replyHandled();

    const FramePacing &pacing() const { return m_pacing; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
    void schedule();
    void release();
    std::int64_t now() const;

    QWidget *m_form;
    QPointer<QWidget> m_window;
    FramePacing m_pacing;
    Clock m_clock;
    QElapsedTimer m_elapsed;
    QTimer m_timer;
    // An UpdateRequest of ours is on its way; one is enough.
    bool m_posted = false;
};
