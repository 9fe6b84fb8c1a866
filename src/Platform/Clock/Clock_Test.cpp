#include "Platform/Clock/Clock_Test.h"

#include "Platform/Clock/Clock.h"

#include <atomic>
#include <thread>
#include <unistd.h>

namespace
{

std::atomic<int64_t> g_Now{0};
std::atomic<int64_t> g_Slept{0};
// The thread that installed the clock: only its sleeps move the clock.
std::thread::id g_Owner;

int64_t TestNow()
{
    return g_Now.load();
}

void TestSleep(int64_t microseconds, bool)
{
    if (std::this_thread::get_id() != g_Owner)
    {
        // Another thread (the collector's) pacing itself: it really waits,
        // so that it neither spins nor moves the test's time.
        usleep(useconds_t(microseconds));
        return;
    }
    g_Now.fetch_add(microseconds);
    g_Slept.fetch_add(microseconds);
}

double TestTicksPerMicrosecond()
{
    return 1.0;
}

} // namespace

const ClockBackend g_TestClock = {TestNow, TestSleep, TestNow, TestTicksPerMicrosecond};

void TestClock_Advance(int64_t microseconds)
{
    g_Now.fetch_add(microseconds);
}

int64_t TestClock_Now()
{
    return g_Now.load();
}

int64_t TestClock_Slept()
{
    return g_Slept.load();
}

TestClockScope::TestClockScope() : m_previous(&Clock_Backend())
{
    g_Now.store(0);
    g_Slept.store(0);
    g_Owner = std::this_thread::get_id();
    Clock_Install(&g_TestClock);
}

TestClockScope::~TestClockScope()
{
    Clock_Install(m_previous);
}
