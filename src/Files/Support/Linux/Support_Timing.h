// The host's monotonic clock and sleeping.
#pragma once

#include <cstdint>

// Takes the start time; Timing_Time counts from it.
void Timing_Init();
// Microseconds of the monotonic clock since Timing_Init.
int64_t Timing_Time();
// Sleeps at most 3,000,000 microseconds; nothing for 0 or less. Precise
// sleeps go in 1 ms steps, re-reading the clock, then spin for the rest.
void Timing_Sleep(int64_t microseconds, bool precise);
