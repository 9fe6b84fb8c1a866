// The program-wide pseudo-random generator (WELL512a, seeded through a
// linear congruential sequence). Every random choice of the runner draws
// from it, so the same seed and the same calls replay the same game.
// Main thread only: there is no lock.
#pragma once

#include <cstdint>

// The whole generator state. Input recording saves and restores these 18
// words as they are, so the layout is fixed: seed, index, then the 16 words.
struct RandomState
{
    uint32_t seed;      // the last seed given to Random_SetSeed
    uint32_t index;     // 0 to 15
    uint32_t state[16]; // WELL512a words
};

extern RandomState g_RandomState;

// Stores the seed and reseeds the 16 words; returns the seed.
uint32_t Random_SetSeed(uint32_t seed);
// 32 random bits.
uint32_t Random_Next();
// Random_Next with the top bit cleared.
uint32_t Random_Next31();
// A double in [0, n) for n > 0, in (n, 0] for n < 0, 0 for n = 0.
double Random_Real(double n);
// A value from 0 to |n| - 1. n = 0 gives 0 without drawing.
uint32_t Random_Int(int32_t n);

// Error callback for the skeleton-animation runtime: logs the text, keeps a
// copy (cut to fit) and counts the call.
void SpineErrorHook(const char* text);
// Only the log line of SpineErrorHook (errors that count nothing).
void SpineErrorLog(const char* text);
constexpr int kSpineErrorBufferSize = 1024;
extern char g_SpineErrorBuffer[kSpineErrorBufferSize];
extern int g_SpineErrorCount;
