/*
 * Supplies frame times in microseconds. With a rate above zero each tick advances by one computed
 * period, whatever the real clock says; otherwise it measures the time since the previous tick.
 */
#include "Files/Support/Support_FrameClock.h"

#include "Platform/Clock/Clock.h"

CFrameClock g_FrameClock;

CFrameClock::CFrameClock(TimeSource source) : m_source(source)
{
    Reset();
}

int64_t CFrameClock::Now() const
{
    return m_source ? m_source() : Timing_Time();
}

void CFrameClock::Reset()
{
    m_accumulatedTime = 0;
    m_lastTime = m_framesPerSecond > 0.0 ? Now() : 0;
    m_lastDelta = 0;
}

void CFrameClock::SetFrameRate(double fps)
{
    m_framesPerSecond = fps;
    Reset();
}

void CFrameClock::Tick()
{
    // At 60 frames per second the step is 16666, the fraction being cut off.
    const int64_t next =
        m_framesPerSecond > 0.0 ? m_lastTime + int64_t(1.0 / m_framesPerSecond * 1000000.0) : Now();
    m_lastDelta = next - m_lastTime;
    m_accumulatedTime += m_lastDelta;
    m_lastTime = next;
}

double CFrameClock::GetFrameRate() const
{
    if (m_framesPerSecond > 0.0)
        return m_framesPerSecond;
    if (m_lastDelta >= 1)
        return 1000000.0 / double(m_lastDelta);
    return 30.0;
}
