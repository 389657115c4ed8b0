// SPDX-License-Identifier: MIT
#include "LaunchWatch.h"

#include <algorithm>

LaunchWatch::LaunchWatch(std::chrono::milliseconds limit, std::chrono::milliseconds tick, Moving moving, GiveUp giveUp,
                         std::chrono::milliseconds longest)
    : m_limit(limit)
    , m_longest(std::max(longest, limit))
    , m_moving(std::move(moving))
    , m_giveUp(std::move(giveUp))
{
    // The clock starts here and m_lastLook starts at 0, so the first look counts from
    // construction: a start found still at the first 1000 ms tick adds the whole 1000 ms to the
    // still time.
    m_started.start();
    m_ticks.setInterval(tick);
    connect(&m_ticks, &QTimer::timeout, this, &LaunchWatch::look);
    m_ticks.start();
}

std::chrono::milliseconds LaunchWatch::remaining() const
{
    return std::chrono::milliseconds(std::max<qint64>(m_limit.count() - m_stillTime, 0));
}

void LaunchWatch::look()
{
    const bool moving = m_moving();
    const qint64 elapsed = m_started.elapsed();
    if (!moving)
        m_stillTime += elapsed - m_lastLook;
    m_lastLook = elapsed;
    if (m_stillTime < m_limit.count() && elapsed < m_longest.count())
        return;
    // The timer stops and the flag is set before the call, so no later look can run, and giveUp
    // already sees hasGivenUp() as true.
    m_ticks.stop();
    m_gaveUp = true;
    // The call may end whoever owns the watch.
    const GiveUp giveUp = m_giveUp;
    giveUp();
}
