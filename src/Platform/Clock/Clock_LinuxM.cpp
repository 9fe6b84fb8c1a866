#include "Platform/Clock/Clock.h"

#include <ctime>
#include <unistd.h>

namespace
{

int64_t MonotonicMicroseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t((double(ts.tv_nsec) + double(ts.tv_sec) * 1e9) / 1000.0);
}

void SleepMicroseconds(int64_t microseconds, bool precise)
{
    if (!precise)
    {
        usleep(useconds_t(microseconds));
        return;
    }
    int64_t remaining = microseconds;
    while (remaining > 1000)
    {
        const int64_t before = MonotonicMicroseconds();
        usleep(1000);
        remaining -= MonotonicMicroseconds() - before;
    }
    const int64_t start = MonotonicMicroseconds();
    while (MonotonicMicroseconds() - start < remaining)
    {
    }
}

} // namespace

const ClockBackend g_LinuxClock = {MonotonicMicroseconds, SleepMicroseconds};
