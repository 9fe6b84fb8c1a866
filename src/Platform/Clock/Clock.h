// The clock edge: the monotonic clock and sleeping. Every reader of time
// goes through Timing_Time and Timing_Sleep, which ask the installed
// backend: the Linux one (Clock_LinuxM.cpp) unless a test, bench or fuzz
// target installs the test clock (Clock_Test.h).
#pragma once

#include <atomic>
#include <cstdint>

struct ClockBackend
{
    // Microseconds of a monotonic clock (any origin).
    int64_t (*now)();
    // Sleeps that many microseconds (1 to 3,000,000); a precise sleep
    // goes in 1 ms steps, re-reading the clock, then spins for the rest.
    void (*sleep)(int64_t microseconds, bool precise);
    // A fine counter that is cheap to read, for timing many short spans
    // (the profiler's markers): ticks of any origin at a steady rate.
    int64_t (*ticks)();
    // The counter's ticks per microsecond of now.
    double (*ticksPerMicrosecond)();
};

// The Linux backend: CLOCK_MONOTONIC and usleep; its ticks are the CPU's
// time-stamp counter where that runs at a constant rate in every power
// state, else nanoseconds of CLOCK_MONOTONIC.
extern const ClockBackend g_LinuxClock;

// Installs a backend (null: the Linux one) and restarts the clock at 0.
void Clock_Install(const ClockBackend* backend);
const ClockBackend& Clock_Backend();

// Takes the start time; Timing_Time counts from it.
void Timing_Init();
// Microseconds of the monotonic clock since Timing_Init.
int64_t Timing_Time();
// The installed backend's fine counter, kept apart so that a reading makes
// one call (set by Timing_Init).
extern std::atomic<int64_t (*)()> g_ClockTicks;
inline int64_t Timing_Ticks()
{
    return g_ClockTicks.load(std::memory_order_relaxed)();
}
// The fine counter's ticks per microsecond (the Linux backend measures
// its counter against CLOCK_MONOTONIC; the test backend's ticks are its
// microseconds).
inline double Timing_TicksPerMicrosecond()
{
    return Clock_Backend().ticksPerMicrosecond();
}
// Sleeps at most 3,000,000 microseconds; nothing for 0 or less.
void Timing_Sleep(int64_t microseconds, bool precise);
