/*
 * Derives from the last ok reading and the start of polling how long the line has been quiet, and
 * when that answer next changes, so a caller can wait exactly until then.
 */
#include "desktop/linkhealth.h"

#include <algorithm>

void LinkHealth::okAt(qint64 ms)
{
    if (!m_lastOkMs || ms > *m_lastOkMs)
        m_lastOkMs = ms;
}

void LinkHealth::setPolling(bool active, int periodMs, qint64 ms)
{
    if (active && !m_polling)
        m_pollingSinceMs = ms;
    m_polling = active;
    m_periodMs = active ? std::max(periodMs, 0) : 0;
}

qint64 LinkHealth::quietSince() const
{
    return m_lastOkMs ? std::max(*m_lastOkMs, m_pollingSinceMs) : m_pollingSinceMs;
}

qint64 LinkHealth::threshold() const
{
    return std::max<qint64>(qint64(QuietPeriods) * m_periodMs, MinQuietMs);
}

std::optional<qint64> LinkHealth::silentSeconds(qint64 nowMs) const
{
    if (!m_polling)
        return std::nullopt;
    const qint64 quiet = nowMs - quietSince();
    if (quiet < threshold())
        return std::nullopt;
    return quiet / 1000;
}

std::optional<qint64> LinkHealth::nextChangeMs(qint64 nowMs) const
{
    if (!m_polling)
        return std::nullopt;
    const qint64 since = quietSince();
    const qint64 quiet = nowMs - since;
    if (quiet < threshold())
        return since + threshold();
    // The next whole-second edge: since 1000 and now 4500 give quiet 3500, so 1000 + (3 + 1) *
    // 1000 = 5000.
    return since + (quiet / 1000 + 1) * 1000;
}
