/*
 * Forwards time readings and sleeps to the one installed backend, with its tick function cached
 * beside it and a start time subtracted from readings.
 */
#include "Platform/Clock/Clock.h"

#include <atomic>

namespace
{

std::atomic<const ClockBackend*> g_Backend{&g_LinuxClock};
std::atomic<int64_t> g_StartTime{0};

// Until Timing_Init: the Linux counter, through the backend.
int64_t LinuxTicks()
{
    return g_LinuxClock.ticks();
}

} // namespace

std::atomic<int64_t (*)()> g_ClockTicks{LinuxTicks};

void Clock_Install(const ClockBackend* backend)
{
    g_Backend.store(backend != nullptr ? backend : &g_LinuxClock);
    // Without this the cached tick function and the start time would still come from the previous
    // backend.
    Timing_Init();
}

const ClockBackend& Clock_Backend()
{
    return *g_Backend.load(std::memory_order_relaxed);
}

void Timing_Init()
{
    g_ClockTicks.store(Clock_Backend().ticks, std::memory_order_relaxed);
    g_StartTime.store(Clock_Backend().now(), std::memory_order_relaxed);
}

int64_t Timing_Time()
{
    // A reading of 5,000,000 after a start of 2,000,000 gives 3,000,000.
    return Clock_Backend().now() - g_StartTime.load(std::memory_order_relaxed);
}

void Timing_Sleep(int64_t microseconds, bool precise)
{
    if (microseconds <= 0)
        return;
    if (microseconds > 3000000)
        microseconds = 3000000;
    Clock_Backend().sleep(microseconds, precise);
}
