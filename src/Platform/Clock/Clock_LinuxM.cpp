#include "Platform/Clock/Clock.h"

#include <cpuid.h>
#include <ctime>
#include <unistd.h>
#include <x86intrin.h>

namespace
{

int64_t MonotonicNanoseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Whether the time-stamp counter ticks at one rate whatever the core's
// frequency and sleep state (the invariant counter, which the kernel also
// times itself with).
bool InvariantTimeStampCounter()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000007u)
        return false;
    __get_cpuid(0x80000007u, &a, &b, &c, &d);
    return (d & (1u << 8)) != 0;
}

// Read once, before main: every tick reading then takes the same way.
const bool g_UseTimeStampCounter = InvariantTimeStampCounter();

struct TickReference
{
    int64_t nanoseconds;
    int64_t ticks;
};

int64_t Ticks()
{
    if (__builtin_expect(g_UseTimeStampCounter, 1))
        return int64_t(__rdtsc());
    return MonotonicNanoseconds();
}

TickReference TakeReference()
{
    return TickReference{MonotonicNanoseconds(), Ticks()};
}

const TickReference g_TickReference = TakeReference();

// The counter's rate over the whole time since start, at least a
// millisecond (the pair read at each end is then a small share of it).
double TicksPerMicrosecond()
{
    if (!g_UseTimeStampCounter)
        return 1000.0;
    TickReference now = TakeReference();
    while (now.nanoseconds - g_TickReference.nanoseconds < 1000000)
        now = TakeReference();
    return double(now.ticks - g_TickReference.ticks) * 1000.0 / double(now.nanoseconds - g_TickReference.nanoseconds);
}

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

const ClockBackend g_LinuxClock = {MonotonicMicroseconds, SleepMicroseconds, Ticks, TicksPerMicrosecond};
