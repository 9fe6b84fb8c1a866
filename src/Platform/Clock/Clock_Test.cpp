#include "Platform/Clock/Clock_Test.h"

#include "Platform/Clock/Clock.h"

#include <atomic>

namespace
{

std::atomic<int64_t> g_Now{0};
std::atomic<int64_t> g_Slept{0};

int64_t TestNow()
{
    return g_Now.load();
}

void TestSleep(int64_t microseconds, bool)
{
    g_Now.fetch_add(microseconds);
    g_Slept.fetch_add(microseconds);
}

} // namespace

const ClockBackend g_TestClock = {TestNow, TestSleep};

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
    Clock_Install(&g_TestClock);
}

TestClockScope::~TestClockScope()
{
    Clock_Install(m_previous);
}
