// The collector's stress mode: whatever native code holds across a point
// where a collection can run must be a root, and this mode proves it. With
// TALVEXION_GC_STRESS=N in the runner's environment, a collection runs at
// every point where one can run (a complete one, but where an incremental
// collection is marked a slice at a time, see GC_StressCollect): every
// gc_collect, every point where a collection the game asked for runs at
// once (the start of the step and the end of each of its stages), every
// entry into game code from native code (an event, a builtin or a callback
// that runs code: at the run's first instruction), and before the
// instruction that follows every Nth object made. Objects it frees are
// filled with 0xDB, poisoned for AddressSanitizer and never handed out
// again, so that a stale read fails loudly (the mode keeps all the memory
// it frees). Off, it costs a test of one word where objects are made and
// freed and where code starts to run.
#pragma once

#include <cstddef>
#include <cstdint>

struct GCStressState
{
    int32_t every = 0;    // N, 0 when the mode is off
    int32_t made = 0;     // objects made since the last collection of the count
    bool pending = false; // the Nth object was made: collect at the next safe point
    int32_t points = 0;   // the mode's collection points so far
    int32_t slices = 0;   // slices of the incremental collection in progress
};

// Every this many points the mode starts an incremental collection instead
// of a complete one; the points after it mark it a slice at a time, and the
// last of kStressSlices runs it to its sweep.
constexpr int32_t kStressIncrementalEvery = 8;
constexpr int32_t kStressSlices = 4;

extern GCStressState g_GCStress;

inline bool GC_StressOn()
{
    return __builtin_expect(g_GCStress.every != 0, 0);
}

// The mode as TALVEXION_GC_STRESS asks (a positive N; anything else leaves
// it off). The runner's start-up calls it once.
void GC_StressFromEnvironment();
// On with every N-th object (N > 0), or off (0); for tests.
void GC_SetStressMode(int32_t every);

// Where a collection may run: a complete collection now, unless one is
// running (a dispose member that runs code) or this is not the main thread.
// A collection the game asked for before stays asked for the step. Nothing
// while no game is loaded (no global object).
// What the mode changes must not change what the game computes: its
// collections call no dispose member (they run in the middle of game code,
// where none would run without the mode); the objects that have one wait,
// alive, for the step's collection, which calls it as it would have. And so
// that the write barrier is tried against collections that reach their
// sweep, an incremental collection in progress (the step's, or one the mode
// started, every kStressIncrementalEvery-th point) is not abandoned: the
// next points mark it a slice at a time while the game goes on, and the
// kStressSlices-th runs it to its sweep, followed by the complete one.
void GC_StressCollect();

// An object was made (while the mode is on; out of line, so that where
// objects are made the mode costs only its test).
void GC_StressCountObject();
// Native code enters game code: the run's first instruction collects (the
// run loops call GC_StressCollect before an instruction while a collection
// is pending).
inline void GC_StressEnterCode()
{
    g_GCStress.pending = true;
}

// Keeps the memory of a freed object (bytes from p) for good: filled with
// 0xDB and poisoned. Any thread.
void GC_StressKeepFreed(void* p, size_t bytes);
// Freed objects kept so far (for tests).
int64_t GC_StressKeptCount();
