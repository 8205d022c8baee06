#pragma once

#include <cstdint>
#include <optional>

// When the window may paint, on a clock of microseconds: at most once per
// display frame, and a request's own repaint held back while the line has
// been answering within a frame, so that a request and its reply are drawn
// in one pass. A paint is never put off past one frame from the change that
// asked for it, so a state that lasts a whole frame is always drawn.
class FramePacing
{
public:
    static constexpr std::int64_t FrameUs = 16667;

    // The window asks to paint; true to paint now, false to wait for due().
    bool paintRequested(std::int64_t nowUs);
    // A paint ran (asked for or not, e.g. once the wait is over).
    void painted(std::int64_t nowUs);
    // A request went out on the line; a reply is awaited.
    void requestSent(std::int64_t nowUs);
    // The reply (or the end of the wait for one) has been handled.
    void replyHandled(std::int64_t nowUs);

    // Whether a paint has been put off, and until when.
    bool pending() const { return m_pending; }
    std::int64_t due() const;

private:
    std::optional<std::int64_t> m_lastPaintUs;
    std::optional<std::int64_t> m_requestUs;
    std::optional<std::int64_t> m_lastAnswerUs;
    bool m_pending = false;
};
