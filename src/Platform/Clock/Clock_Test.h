// The clock edge's test backend: time stands still until the test moves it
// or the test's thread sleeps (a sleep moves it by exactly the time slept),
// so code that paces itself by the clock runs at once and gives the same
// result on every run. Other threads' sleeps really wait and leave the
// time alone. Its fine counter (ticks) is its microseconds. Installed for
// the scope of a TestClockScope.
#pragma once

#include <cstdint>

extern const struct ClockBackend g_TestClock;

// Moves the test clock on.
void TestClock_Advance(int64_t microseconds);
// The test clock's reading, and the microseconds slept on it so far.
int64_t TestClock_Now();
int64_t TestClock_Slept();

// Installs the test clock at 0 (nothing slept) and puts the clock that was
// installed back when it ends.
class TestClockScope
{
public:
    TestClockScope();
    ~TestClockScope();
    TestClockScope(const TestClockScope&) = delete;
    TestClockScope& operator=(const TestClockScope&) = delete;

private:
    const ClockBackend* m_previous;
};
