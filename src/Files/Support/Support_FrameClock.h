// The game-speed clock: paces the game at a fixed frame rate, or measures the
// real one when no rate is set.
#pragma once

#include <cstdint>

class CFrameClock
{
public:
    using TimeSource = int64_t (*)(); // microseconds, monotonic

    // The clock reads Timing_Time unless given another source.
    explicit CFrameClock(TimeSource source = nullptr);

    // Accumulated time and last delta 0; last time = now when a rate is set,
    // else 0 (so the first tick measures the whole time since start-up).
    void Reset();
    // Stores the rate (0 or less: measure real time), then resets.
    void SetFrameRate(double fps);
    // Advances by exactly one frame with a rate set, else to the current time.
    void Tick();
    // The set rate when above 0; else 1000000 / last delta when the delta is
    // at least 1 microsecond; else 30.
    double GetFrameRate() const;

    double FramesPerSecond() const { return m_framesPerSecond; }
    int64_t AccumulatedTime() const { return m_accumulatedTime; }
    int64_t LastTime() const { return m_lastTime; }
    int64_t LastDelta() const { return m_lastDelta; }

private:
    int64_t Now() const;

    int64_t m_accumulatedTime = 0;
    int64_t m_lastTime = 0;
    double m_framesPerSecond = 0.0;
    int64_t m_lastDelta = 0;
    TimeSource m_source;
};

// The game-speed clock of the running game; no rate set at start.
extern CFrameClock g_FrameClock;
