#include "app/framepacing.h"

#include <algorithm>

bool FramePacing::paintRequested(std::int64_t nowUs)
{
    if (nowUs >= due())
        return true;
    m_pending = true;
    return false;
}

void FramePacing::painted(std::int64_t nowUs)
{
    m_lastPaintUs = nowUs;
    m_pending = false;
}

void FramePacing::requestSent(std::int64_t nowUs)
{
    m_requestUs = nowUs;
}

void FramePacing::replyHandled(std::int64_t nowUs)
{
    if (m_requestUs)
        m_lastAnswerUs = nowUs - *m_requestUs;
    m_requestUs.reset();
}

std::int64_t FramePacing::due() const
{
    std::int64_t at = m_lastPaintUs ? *m_lastPaintUs + FrameUs : 0;
    // Only a line that answered the last request within a frame is worth
    // waiting for; on a slower one the waiting state is shown at once.
    if (m_requestUs && m_lastAnswerUs && *m_lastAnswerUs < FrameUs)
        at = std::max(at, *m_requestUs + FrameUs);
    return at;
}
