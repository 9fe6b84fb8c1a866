// Collections: the incremental marking steps of the game step, the dispose
// pass, the sweep over the collected generations' slots, promotion and slot
// compaction, the choice of the next depth, and the hand-over of dead objects
// to the "GC Thread", which clears their members while the game runs. The
// main thread alone marks, sweeps and deletes; the collector thread only
// clears the batches it is handed.
#pragma once

#include "Files/Code/Code_GC.h"
#include "Platform/Platform_CellPool.h"

#include <atomic>
#include <cstdint>

class ZrObjectBase;

// Collector state beyond the marking core of Code_GC.h. Main thread only,
// except where a field says otherwise.
struct GCCollectorState
{
    // One bit per object-table slot: the slot's object was reached.
    uint32_t* bitmap = nullptr;
    int32_t bitmapWords = 0;

    bool automatic = true;      // the game step's collections (gc_enable)
    bool requested = false;     // gc_collect: a complete collection at the next call
    int32_t scheduledDepth = 0; // n of the next collection
    int32_t lastDepth = 0;      // n of the last completed collection
    int32_t completedCollections = 0;
    bool completedThisCall = false; // a collection completed during the latest GC_Collect
    bool collecting = false;        // inside GC_Collect (a dispose member runs)
    // The memory manager's count of failed allocations when a collection
    // the game asked for last ran at once (GC_CollectAskedWhenShort).
    uint64_t failuresCollected = 0;
    // A write barrier found a remembered set full and could not grow it (no
    // memory): a reference from an older object to a younger one is then
    // recorded nowhere, so every later collection covers all generations
    // (whose roots need no remembered set) until the generations are reset.
    bool rememberedSetsIncomplete = false;
    // The collections of the stress mode (Code_GCStressMode) run in the
    // middle of game code, where no dispose member would run without the
    // mode: while holdDisposable is set, a collection calls none, and keeps
    // each dead object that has one (with what it reaches) for the step's
    // collection, which then owes them their calls (disposeOwed): it runs to
    // its end, over generations 0..disposeOwedDepth at least.
    bool holdDisposable = false;
    bool disposeOwed = false;
    int32_t disposeOwedDepth = 0;
    // The stress mode's slices of an incremental collection: a call marks a
    // few grey entries (32) instead of spending the step's time budget.
    bool slicesOnly = false;
    float pacingAverage = 0.0f; // grey entries to take before the clock is first read
    int32_t previousLiveCount = -1;
    int64_t stepBudget = 100; // microseconds of marking per step

    bool threaded = true;        // dead objects are cleared on the collector thread
    bool threadedSetting = true; // requested mode, applied between collections

    // Two batches take turns: the sweep fills deadBatch while the collector
    // thread may still clear postedBatch. Posting swaps them and publishes
    // the filled one by a release increment of the request counter; the
    // thread publishes its results (free lists, deferred list) by a release
    // increment of the completion counter. A sweep that finds more dead
    // objects than kDeadBatchLimit hands each full batch over as it goes,
    // so neither batch nor the deferred list grows with the number of dead
    // objects.
    static constexpr int32_t kDeadBatchLimit = 1 << 16;
    ZrObjectBase** deadBatch = nullptr;
    int32_t deadCount = 0;
    int32_t deadCapacity = 0;
    ZrObjectBase** postedBatch = nullptr;
    int32_t postedCapacity = 0;
    int32_t batchSize = 0; // entries of postedBatch
    // The batch posted last is not the sweep's last: its cleared arrays stay
    // on the deferred list until the last one's references are dropped,
    // since a later batch may still drop a reference to one of them.
    bool moreBatches = false;
    std::atomic<int32_t> requestCounter{0};    // written by the main thread only
    std::atomic<int32_t> completionCounter{0}; // written by the collector thread only
    // Microseconds the collector thread spent clearing its last batch; also
    // zeroed by the main thread after a sweep that found nothing to hand over.
    std::atomic<int32_t> threadBusyTime{0};
    // Times the collector thread looked for work (woke up), for the checks
    // that it sleeps while it has nothing to do.
    std::atomic<uint32_t> threadPasses{0};

    // Pooled objects (kinds 0, 2 and 4) cleared by the collector thread, per
    // kind, linked through the free-list fields.
    ZrObjectBase* threadFreeHead[23] = {};
    ZrObjectBase* threadFreeTail[23] = {};
    // String and array references the thread leaves for the main thread.
    DeferredReleaseList deferred;
    // Dead objects (not arrays) the thread left uncleared because the list
    // had no room for their members' references, linked through their
    // free-list fields: the main thread clears them at the hand-over.
    ZrObjectBase* leftToMain = nullptr;
};

extern GCCollectorState g_GCCollector;

// --- Entry points ---

// The collector's entry: the game step calls it with -1 once per step (the
// collector picks the depth and marks within its budget), the end of a game
// with 4. Does nothing while automatic collection is off and no collection
// was requested. An explicit depth or a request runs a complete collection
// in this one call, abandoning one in progress.
void GC_Collect(int32_t generation);
// The collection in progress runs to its end in this call, from where its
// marking stands (it is not abandoned: what the write barrier greyed since
// it began counts). Nothing when none is in progress.
void GC_FinishCollection();
// The depth of the collection after one of depth generation, from the
// generations' statistics: normally 0, one deeper while survivors grow fast,
// freeing pays less or the deeper generation costs far more, never beyond 3
// by itself. May retake generation 3's baseline and raises a generation's
// baseline ratio by a tenth when it compares against it.
int32_t GC_ChooseNextDepth(int32_t generation);
// Unless -headless: one complete collection of every generation with
// automatic collection on for it, then the thread hand-over finished.
void GC_FinalCollect();
// Finishes the hand-over; the depth schedule, the collection count and
// every generation (remembered set, step roots, slot range, statistics) are
// reset.
void GC_ResetGenerations();
// Back to the state at start-up: the collector thread stopped, the global
// object forgotten, every object reclaimed and the retired ones deleted, the
// generations empty with remembered sets of their first size, every setting
// at its start value.
void GC_ResetState();
// Finishes the hand-over and forgets the global object (taken out of the
// remembered sets), the root container and the object layer's prototypes,
// so that a final collection reclaims everything.
void GC_ForgetGlobalObject();
// Records an object in a generation's remembered set (the global object in
// generation 4 while the game data file loads).
void GC_RegisterInGeneration(int32_t generation, ZrObjectBase* object);
// The collector's own storage for a table of capacity object slots (its
// mark bitmap), grown with the table, so that a collection never has to
// grow it when memory has run out. False (the failure reported as for any
// allocation) when it could not be had.
bool GC_ReserveForTable(int32_t capacity);

// --- Hand-over with the collector thread (main thread) ---

// Waits until the collector thread has cleared the last batch (clearing it
// here when no thread runs), then drops the deferred references and takes
// the cleared objects into the free lists. The dispose passes of shutdown.
void GC_RunDisposeQueue();
// Hands the sweep's dead batch to the collector thread (request counter + 1),
// or clears it at once when the thread does not run or threaded mode is off.
// A batch posted before is waited for and finished first (GC_RunDisposeQueue).
// moreToCome: the sweep goes on and hands over more batches of the same
// collection.
void GC_PostBatch(bool moreToCome = false);
// Drops the references the collector thread deferred and splices its free
// lists into the main ones. Only while the thread is idle.
void GC_ProcessDeferredReleases();
// Clears one dead object (collector thread, or the main thread when the
// thread does not run): kinds 0, 2 and 4 are pooled on the thread's free
// lists, every other kind is cleared and deleted.
void GC_ClearDeadObject(ZrObjectBase* object, bool keepSmallMap, DeferredReleaseList* list);

// --- The collector thread ---

// Starts "GC Thread" unless it runs already (once per loaded game).
void GC_StartThread();
// Asks the thread to stop and joins it; a batch it had not taken is cleared
// by the main thread's next hand-over.
void GC_StopThread();
bool GC_ThreadRunning();

// --- Settings ---

// gc_collect: a complete collection of generations 0 to 3 at the next call.
void GC_RequestCollection();
// gc_collect's own call, after its request: the collection runs to its end
// here, whatever the collections before it left (one in progress is
// abandoned, the collector thread's last batch is finished and what it
// deferred dropped, what the pools keep is given back), so that everything
// unreachable at the call is freed before the game's next line needs
// memory; the step's collection still runs as asked. Not inside a
// collection (a dispose member that asks again) nor off the main thread:
// there the request waits for the step. Under the stress mode its
// collection runs here whenever this one does not.
void GC_CollectAsked();
// Where the collector may run while the game goes on (the start of the
// game step and the end of each of its stages): a collection the game asked
// for runs to its end here, besides at the end of the step, when an
// allocation has failed since the last one that ran at once (here or at
// gc_collect's call), so that what the game let go of is back before
// anything else needs memory (the reserve taken again, a script's code
// decoded on its first call, a surface, an event's record, a network
// block). Not inside a collection nor off the main thread. One test when
// nothing was asked. Under the stress mode (Code_GCStressMode) the mode's
// collection runs here whenever this one does not.
void GC_CollectAskedWhenShort();
void GC_SetAutomaticCollection(bool on);
bool GC_AutomaticCollection();
// Microseconds of marking per step; negative values give 0.
void GC_SetStepBudget(int64_t microseconds);
int64_t GC_StepBudget();
// debug_event "MultithreadGCOn" / "MultithreadGCOff": applied between
// collections, after the hand-over in progress is finished.
void GC_SetThreadedSetting(bool on);

// --- Statistics (gc_get_stats) ---

struct GCStats
{
    int32_t objectsTouched;   // marked count of the last completed collection
    int32_t objectsCollected; // freed count of it
    int64_t traversalTime;    // microseconds spent on it over its steps
    int32_t collectionTime;   // microseconds of the collector thread's last pass
    int32_t gcFrame;          // completed collections
    int32_t generationCollected;
    int32_t objectsInGeneration[GC_GENERATION_COUNT];
};
// The first three figures are 0 unless a collection completed during the
// latest GC_Collect.
GCStats GC_GetStats();

// --- Hooks of neighbouring layers ---

// Fills the step roots (GC_AddStepRoot) at every marking step while a room
// runs: the instances that run layer and camera scripts and the debugger's
// watch instance. Null while nobody sets it.
extern void (*GC_StepRootsHook)();
// A root for the marking step in progress (called from GC_StepRootsHook).
void GC_AddStepRoot(ZrObjectBase* object);
// Called on the main thread for every dead instance (object kind 1) before
// it is retired, so that it leaves the room and object lists there and
// never on the collector thread. Null while nobody sets it.
extern void (*GC_InstanceRetireHook)(ZrObjectBase* instance);
