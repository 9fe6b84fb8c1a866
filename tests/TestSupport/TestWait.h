// Waiting in a test. A test waits for an event it can see (a window shown,
// a line printed, a file written, a peer's message, a process ended), never
// for a stretch of time: a machine running other work beside the tests (a
// load of 30 on 8 cores is normal) can take many times longer for any of
// them than a quiet one, and a test must pass there as it does alone. The
// clock of a wait only ends one that would never end (a hang), so its guard
// is many times what the event takes on such a machine.
#pragma once

#include <chrono>
#include <functional>

// The guard of a wait for one event. Starting a runner with its software
// GL context, showing its window and printing its first line takes well
// under a second on a quiet machine and up to tens of seconds on a loaded
// one.
constexpr int kTestGuardMs = 120000;
// The least time a game of the end-to-end tests is given to end by itself:
// a game is many such events, and some do seconds of work (filling memory
// to its limit) that a machine at a load of 30 to 60 makes five to ten
// times longer (a minute on a quiet machine, five at a load of 55).
constexpr int kTestGameGuardMs = 600000;

// The guard of guardMs as this build keeps it: a sanitized build's programs
// start and run several times slower, more so beside other sanitized ones,
// so its guards are four times longer.
std::chrono::milliseconds TestGuard(int guardMs = kTestGuardMs);
// When a wait of that guard that starts now gives up.
std::chrono::steady_clock::time_point TestGuardDeadline(int guardMs = kTestGuardMs);

// Asks done every pollMs until it holds (true) or the guard has passed
// (false; done is asked once more at the end).
bool TestWaitUntil(const std::function<bool()>& done, int guardMs = kTestGuardMs, int pollMs = 10);
