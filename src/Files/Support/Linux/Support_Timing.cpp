/*
 * Reads the monotonic clock in microseconds relative to a stored start, and builds on it a sleep
 * that can trade processor time for accuracy.
 */
#include "Files/Support/Linux/Support_Timing.h"

#include <ctime>
#include <unistd.h>

namespace
{

int64_t g_StartTime = 0;

int64_t MonotonicMicroseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t((double(ts.tv_nsec) + double(ts.tv_sec) * 1e9) / 1000.0);
}

} // namespace

void Timing_Init()
{
    g_StartTime = MonotonicMicroseconds();
}

int64_t Timing_Time()
{
    return MonotonicMicroseconds() - g_StartTime;
}

void Timing_Sleep(int64_t microseconds, bool precise)
{
    if (microseconds <= 0)
        return;
    if (microseconds > 3000000)
        microseconds = 3000000;
    if (!precise)
    {
        usleep(useconds_t(microseconds));
        return;
    }
    int64_t remaining = microseconds;
    while (remaining > 1000)
    {
        const int64_t before = Timing_Time();
        usleep(1000);
        // Subtracts the time that really passed, since usleep may overrun: 2500 with two sleeps of
        // 1060 leaves 1440, then 380 to spin.
        remaining -= Timing_Time() - before;
    }
    const int64_t start = Timing_Time();
    while (Timing_Time() - start < remaining)
    {
    }
}
