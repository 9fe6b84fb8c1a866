// The "GC Thread" and its hand-over with the main thread. The main thread
// fills the dead batch while the thread is idle and posts it with a release
// increment of the request counter; the thread clears every object of the
// batch, leaving string and array references on the deferred list, and
// answers with a release increment of the completion counter. Only after
// reading completion == request does the main thread touch the batch, the
// thread's free lists and the deferred list again.
//
// Between batches the thread sleeps on a wake word (a futex through
// std::atomic wait) that the main thread bumps after posting a batch and
// after asking the thread to stop: it takes no processor time while idle,
// whatever the game speed, and never polls the clock.
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GCClear.h"
#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_GCStressMode.h"
#include "Files/Code/Code_Object.h"
#include "Files/Support/Support_Console.h"
#include "Platform/Clock/Clock.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_CellPool.h"
#include "Platform/Platform_Thread.h"

#include <utility>

namespace
{

GCCollectorState& C = g_GCCollector;

// Bumped (and its waiter woken) after each posted batch and each stop
// request. The thread reads it before looking for work, so a bump between
// that read and its wait makes the wait return at once.
std::atomic<uint32_t> s_wake{0};

void WakeThread()
{
    s_wake.fetch_add(1, std::memory_order_release);
    s_wake.notify_all();
}

// Frees the collector's own storage at exit, after the thread below has
// been stopped (statics of one file go in reverse order).
struct GCStorage
{
    ~GCStorage()
    {
        MemFree(C.bitmap);
        C.bitmap = nullptr;
        C.bitmapWords = 0;
        MemFree(C.deadBatch);
        MemFree(C.postedBatch);
        C.deadBatch = C.postedBatch = nullptr;
        C.deadCount = C.deadCapacity = C.postedCapacity = C.batchSize = 0;
        C.deferred.FreeStorage();
    }
};
GCStorage s_GCStorage;

struct GCThreadRecord
{
    Thread thread;
    Mutex termMutex{"TermMutex"}; // guards the stop request
    bool started = false;

    ~GCThreadRecord() { Stop(); }

    void Stop()
    {
        if (!started)
            return;
        termMutex.Lock();
        thread.stopRequested.store(true, std::memory_order_release);
        termMutex.Unlock();
        WakeThread();
        thread.Join();
        started = false;
    }
};
GCThreadRecord s_GCThread;

bool IsPooledKind(int32_t kind)
{
    return kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_ACCESSOR || kind == OBJECT_KIND_PROPERTY;
}

// Dead objects lie far apart: both cache lines of the object some places
// on are fetched while this one is cleared (8 places on came too late).
constexpr int32_t kBatchPrefetchDistance = 32;

// GC_ClearDeadObject, inline in the batch loop.
__attribute__((always_inline)) inline void ClearDeadObject(ZrObjectBase* object, bool keepSmallMap,
                                                           DeferredReleaseList* list)
{
    // Arrays and small structs, the common dead objects, are cleared here
    // as their own clearing functions would, without a call.
    const int32_t kind = object->m_kind;
    if (kind == OBJECT_KIND_ARRAY)
    {
        GC_ClearDeadArray(static_cast<RefDynamicArrayOfRValue*>(object), list);
        return;
    }
    if (!GC_RoomForMembers(object, list)) [[unlikely]]
    {
        // The list cannot take its members' references: the object waits,
        // uncleared, for the main thread to clear it at the hand-over.
        object->m_freeNext = C.leftToMain;
        C.leftToMain = object;
        return;
    }
    if (!IsPooledKind(kind))
    {
        object->ClearDeferred(keepSmallMap, list); // clears and deletes
        return;
    }
    if (keepSmallMap || !GC_ReleaseSmallMembers(object, list))
        object->ZrObjectBase::ClearDeferred(keepSmallMap, list);
    ZrObjectBase*& head = C.threadFreeHead[kind];
    object->m_freeNext = head;
    object->m_freePrev = nullptr;
    if (head != nullptr)
        head->m_freePrev = object;
    else
        C.threadFreeTail[kind] = object;
    head = object;
}

void ClearBatch()
{
    ZrObjectBase* const* batch = C.postedBatch;
    const int32_t size = C.batchSize;
    for (int32_t i = 0; i < size; ++i)
    {
        if (i + kBatchPrefetchDistance < size)
        {
            const auto* ahead = reinterpret_cast<const char*>(batch[i + kBatchPrefetchDistance]);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        ClearDeadObject(batch[i], false, &C.deferred);
    }
}

void GC_ThreadProc(Thread* self)
{
    // This thread releases the dead objects' member cells onto its deferred
    // list: it counts them in the pool's count of its own.
    CellPool& cells = CellPool_Global();
    const bool ownsCount = cells.ClaimOwnerCount();
    for (;;)
    {
        const uint32_t seen = s_wake.load(std::memory_order_acquire);
        if (self->stopRequested.load(std::memory_order_acquire))
            break;
        C.threadPasses.fetch_add(1, std::memory_order_relaxed);
        const int32_t request = C.requestCounter.load(std::memory_order_acquire);
        const int32_t completion = C.completionCounter.load(std::memory_order_relaxed);
        if (completion < request)
        {
            const int64_t start = Timing_Time();
            ClearBatch();
            C.completionCounter.store(completion + 1, std::memory_order_release);
            // The main thread may be asleep waiting for this batch.
            C.completionCounter.notify_all();
            C.threadBusyTime.store(int32_t(Timing_Time() - start), std::memory_order_relaxed);
            continue;
        }
        // Nothing to do: asleep until the next batch or stop request.
        s_wake.wait(seen, std::memory_order_acquire);
    }
    if (ownsCount)
        cells.ReleaseOwnerCount();
    ObjectPools_ReturnThreadCells();
}

// The reference a deferred string or array value holds.
void DropDeferredReference(RValue* value)
{
    switch (value->kind & KIND_MASK)
    {
    case KIND_STRING:
        ReleaseValue(value);
        RValue_SetUndefined(value);
        break;
    case KIND_ARRAY:
        // Only the copy-on-write count: the array itself is the
        // collector's like any object.
        if (value->arr != nullptr)
            value->arr->DecRef();
        break;
    default:
        g_pMainLog->Output("Invalid rval found in decref list\n");
        break;
    }
}

} // namespace

void GC_ClearDeadObject(ZrObjectBase* object, bool keepSmallMap, DeferredReleaseList* list)
{
    ClearDeadObject(object, keepSmallMap, list);
}

namespace
{

// Under the collector's stress mode the cleared objects are not handed out
// again: they go for good (kept poisoned by their deletion).
__attribute__((noinline, cold)) void DeleteThreadFreeLists()
{
    for (int32_t kind = 0; kind < OBJECT_KIND_COUNT; ++kind)
    {
        ZrObjectBase* object = C.threadFreeHead[kind];
        C.threadFreeHead[kind] = C.threadFreeTail[kind] = nullptr;
        while (object != nullptr)
        {
            ZrObjectBase* next = object->m_freeNext;
            delete object;
            object = next;
        }
    }
}

} // namespace

namespace
{

// The dead objects the collector thread left uncleared for want of room on
// its list: cleared here as the thread would have, their references dropped
// at once (before any array of the list is deleted: they may hold one).
__attribute__((noinline, cold)) void ClearObjectsLeftToMain()
{
    ZrObjectBase* object = C.leftToMain;
    C.leftToMain = nullptr;
    while (object != nullptr)
    {
        ZrObjectBase* next = object->m_freeNext;
        object->m_freeNext = nullptr;
        const int32_t kind = object->m_kind;
        if (!IsPooledKind(kind))
        {
            object->ClearDeferred(false, nullptr); // clears and deletes
        }
        else
        {
            object->ZrObjectBase::ClearDeferred(false, nullptr);
            if (GC_StressOn())
            {
                delete object;
            }
            else
            {
                ZrObjectBase* mainHead = ObjectFreeList(kind);
                object->m_freeNext = mainHead;
                if (mainHead != nullptr)
                    mainHead->m_freePrev = object;
                ObjectFreeList_SetHead(kind, object);
            }
        }
        object = next;
    }
}

} // namespace

void GC_ProcessDeferredReleases()
{
    for (int32_t kind = 0; kind < OBJECT_KIND_COUNT; ++kind)
    {
        ZrObjectBase* head = C.threadFreeHead[kind];
        if (head == nullptr || GC_StressOn())
            continue;
        ZrObjectBase* tail = C.threadFreeTail[kind];
        ZrObjectBase* mainHead = ObjectFreeList(kind);
        tail->m_freeNext = mainHead;
        if (mainHead != nullptr)
            mainHead->m_freePrev = tail;
        ObjectFreeList_SetHead(kind, head);
        C.threadFreeHead[kind] = C.threadFreeTail[kind] = nullptr;
    }

    DeferredReleaseList& list = C.deferred;
    // The member cells go back uncounted and are counted once after the
    // pass: a count per cell is a locked add on this thread.
    int32_t cellsReleased = 0;
    // The members' references: a string's record, or an array's.
    for (int32_t i = list.referenceCount - 1; i >= 0; --i)
    {
        bool isArray = false;
        const void* record = list.RecordAt(i, &isArray);
        if (record == nullptr)
            continue;
        // An array's: only the copy-on-write count, as for an element below.
        if (isArray)
            static_cast<RefDynamicArrayOfRValue*>(const_cast<void*>(record))->DecRef();
        else
            static_cast<RefString*>(const_cast<void*>(record))->Release();
    }
    for (int32_t i = list.valueCount - 1; i >= 0; --i)
    {
        RValue* value = list.values[i];
        DropDeferredReference(value);
        value->i64 = 0;
        value->flags = 0;
        value->kind = KIND_UNSET;
        if (list.valueFlags[i] == 1)
        {
            CellPool_ReleaseUncounted(value, &list);
            ++cellsReleased;
        }
    }
    CellPool_CountRecycled(cellsReleased);
    if (C.leftToMain != nullptr)
        ClearObjectsLeftToMain();
    // Arrays go after the values: element values above lay in them. Those of
    // a sweep that hands over more batches wait for its last one.
    if (!C.moreBatches)
        Array_DeleteDeferred(&list);
    CellPool_SpliceRecycled(list.cellHead, list.cellTail);
    list.cellHead = list.cellTail = nullptr;
    list.valueCount = 0;
    list.referenceCount = 0;
    list.cannotGrow = false;
    // A sweep's storage for a large collection goes back with its last
    // batch (its batches in between would only grow it again).
    if (!C.moreBatches)
        list.TrimStorage();
    if (GC_StressOn())
        DeleteThreadFreeLists();
}

void GC_RunDisposeQueue()
{
    for (;;)
    {
        const int32_t request = C.requestCounter.load(std::memory_order_relaxed);
        const int32_t completion = C.completionCounter.load(std::memory_order_acquire);
        if (completion >= request)
            break;
        if (!GC_ThreadRunning())
        {
            // The thread has ended (or never ran): its last batch is cleared
            // here, where nothing else can run alongside.
            if (C.completionCounter.load(std::memory_order_acquire) >= request)
                break;
            ClearBatch();
            C.completionCounter.store(request, std::memory_order_release);
            break;
        }
        // Asleep until the thread publishes its next completion, instead of
        // taking turns with it for the processor while it clears the batch.
        // Only this thread asks the collector thread to stop, so the thread
        // is there to publish it. The thread is woken first: a request it
        // was not told of would otherwise leave both asleep.
        WakeThread();
        C.completionCounter.wait(completion, std::memory_order_acquire);
    }
    GC_ProcessDeferredReleases();
}

namespace
{
// The filled batch becomes the posted one; the sweep fills the other next.
void SwapBatches()
{
    std::swap(C.deadBatch, C.postedBatch);
    std::swap(C.deadCapacity, C.postedCapacity);
    C.batchSize = C.deadCount;
    C.deadCount = 0;
}
} // namespace

void GC_PostBatch(bool moreToCome)
{
    // The batch posted before must be back first (one handed over earlier
    // in the same sweep).
    if (C.completionCounter.load(std::memory_order_acquire) <
        C.requestCounter.load(std::memory_order_relaxed))
        GC_RunDisposeQueue();
    C.moreBatches = moreToCome;
    if (C.threaded && GC_ThreadRunning())
    {
        if (C.deadCount == 0)
        {
            C.threadBusyTime.store(0, std::memory_order_relaxed);
            return;
        }
        SwapBatches();
        C.requestCounter.store(C.requestCounter.load(std::memory_order_relaxed) + 1,
                               std::memory_order_release);
        WakeThread();
        return;
    }
    // No thread to hand it to: the batch is cleared here and now, in the
    // same order the thread and the hand-over would take.
    if (C.deadCount == 0)
        C.threadBusyTime.store(0, std::memory_order_relaxed);
    SwapBatches();
    ClearBatch();
    C.batchSize = 0;
    GC_ProcessDeferredReleases();
}

namespace
{
// The first room of a batch of dead objects.
constexpr int32_t kFirstBatchRoom = 4096;

void GiveBatchRoom(ZrObjectBase*** batch, int32_t* capacity)
{
    if (*capacity >= kFirstBatchRoom)
        return;
    auto** grown =
        static_cast<ZrObjectBase**>(MemRealloc(*batch, sizeof(ZrObjectBase*) * size_t(kFirstBatchRoom)));
    if (grown == nullptr)
        return;
    *batch = grown;
    *capacity = kFirstBatchRoom;
}
} // namespace

void GC_StartThread()
{
    // Both batches have room from the start: a sweep that runs when memory
    // has run out hands a batch over when it cannot grow it, and goes on in
    // the other one.
    if (C.deadCount == 0)
        GiveBatchRoom(&C.deadBatch, &C.deadCapacity);
    if (C.batchSize == 0)
        GiveBatchRoom(&C.postedBatch, &C.postedCapacity);
    if (s_GCThread.started && s_GCThread.thread.running.load())
        return;
    s_GCThread.Stop(); // an ended thread is joined before a new one starts
    s_GCThread.thread.stopRequested.store(false, std::memory_order_relaxed);
    s_GCThread.started = Thread::Start(&s_GCThread.thread, GC_ThreadProc, nullptr, "GC Thread", 0);
}

void GC_StopThread()
{
    s_GCThread.Stop();
}

bool GC_ThreadRunning()
{
    return s_GCThread.started && s_GCThread.thread.running.load();
}
