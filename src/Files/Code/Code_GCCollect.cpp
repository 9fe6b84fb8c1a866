#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_GCStressMode.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_Services.h"

#include "Files/Code/Code_JSCall.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Object.h"
#include "Files/Support/Support_Settings.h"
#include "Platform/Clock/Clock.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"
#include "Platform/Platform_CellPool.h"
#include "Platform/Platform_OpenHashMap.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

constinit GCCollectorState g_GCCollector;
void (*GC_StepRootsHook)() = nullptr;
void (*GC_InstanceRetireHook)(ZrObjectBase* instance) = nullptr;

static_assert(OBJECT_KIND_COUNT == sizeof(GCCollectorState::threadFreeHead) / sizeof(ZrObjectBase*),
              "one thread free list per object kind");

namespace
{

GCCollectorState& C = g_GCCollector;

constexpr int32_t kRememberedSetCapacity = 16;
// How many slots ahead the sweep fetches an object's record. The work per
// slot is short, so a record fetched only a few slots ahead has not arrived
// when it is read; 32 hides the miss (64 gains nothing more).
constexpr int32_t kSweepPrefetchDistance = 32;

bool BitSet(int32_t slot)
{
    return ((C.bitmap[slot >> 5] >> (slot & 31)) & 1u) != 0;
}

// Sizes the bitmap for capacity slots; new words are clear. False when the
// memory could not be had (the bitmap is then as it was).
bool SizeBitmap(int32_t capacity)
{
    const int32_t words = (capacity + 31) / 32;
    if (words == C.bitmapWords)
        return true;
    auto* grown = static_cast<uint32_t*>(MemRealloc(C.bitmap, sizeof(uint32_t) * size_t(words > 0 ? words : 1)));
    if (grown == nullptr)
        return false;
    C.bitmap = grown;
    if (words > C.bitmapWords)
        memset(C.bitmap + C.bitmapWords, 0, sizeof(uint32_t) * size_t(words - C.bitmapWords));
    C.bitmapWords = words;
    return true;
}

// Sizes the bitmap for the table's capacity: a new collection starts from
// a clear one, a continued one keeps its bits and clears only new words.
// The table grows the bitmap with itself (GC_ReserveForTable), so here it
// only changes after the table was made anew.
void PrepareBitmap(bool starting)
{
    if (!SizeBitmap(ObjectTable.capacity))
        abort(); // without a bit per slot, live objects would be swept
    if (starting && C.bitmapWords > 0)
        memset(C.bitmap, 0, sizeof(uint32_t) * size_t(C.bitmapWords));
}

void AbandonCollection()
{
    g_GC.collectionInProgress = false;
    g_GC.slotLo = g_GC.slotHi = 0;
    g_GC.markingBound = 5;
}

// Neither batch has room for a dead object, nor can get it: memory has run
// out, and the collector thread never started (which gives both their
// first room) or could not give it. The object has left the table already,
// so it is cleared here and now, as the thread would clear it, once the
// thread has no batch; its references wait on the deferred list for the
// hand-over, and a cleared array for the sweep's last batch, as a batch's
// do.
void ClearDeadAtOnce(ZrObjectBase* object)
{
    C.moreBatches = true;
    if (C.completionCounter.load(std::memory_order_acquire) < C.requestCounter.load(std::memory_order_relaxed))
        GC_RunDisposeQueue();
    GC_ClearDeadObject(object, false, &C.deferred);
}

__attribute__((noinline)) void AppendDeadPastTheRoom(ZrObjectBase* object)
{
    if (C.deadCount >= GCCollectorState::kDeadBatchLimit)
    {
        // A full batch goes to the thread (or is cleared here) once the one
        // before it is back, and the sweep goes on into the other one.
        GC_PostBatch(true);
    }
    if (C.deadCount >= C.deadCapacity)
    {
        const int32_t capacity = C.deadCapacity > 0 ? C.deadCapacity * 2 : 1;
        ZrObjectBase** grown;
        {
            // The sweep gives memory back: it must not need more to do it.
            // Without room to grow, the batch goes over as it is and the
            // sweep goes on in the other one.
            MemoryManager_GameShareScope gameShare;
            grown = static_cast<ZrObjectBase**>(
                MemRealloc(C.deadBatch, sizeof(ZrObjectBase*) * size_t(capacity)));
        }
        if (grown != nullptr)
        {
            C.deadBatch = grown;
            C.deadCapacity = capacity;
        }
        else if (C.deadCount > 0)
        {
            GC_PostBatch(true);
        }
    }
    if (C.deadCount < C.deadCapacity)
        C.deadBatch[C.deadCount++] = object;
    else
        ClearDeadAtOnce(object);
}

void AppendDead(ZrObjectBase* object)
{
    // The batch's capacity never passes its limit, so room below the one
    // is room below the other.
    static_assert(GCCollectorState::kDeadBatchLimit > 0);
    if (C.deadCount < C.deadCapacity && C.deadCount < GCCollectorState::kDeadBatchLimit) [[likely]]
    {
        C.deadBatch[C.deadCount++] = object;
        return;
    }
    AppendDeadPastTheRoom(object);
}

// --- Roots of the running interpreter ---

void GreyRootValue(const RValue* v)
{
    switch (v->kind & KIND_MASK)
    {
    case KIND_ARRAY:
    case KIND_OBJECT:
    case KIND_ACCESSOR:
        GC_MarkObject(v->obj, true);
        break;
    default:
        break;
    }
}

// What running code holds, as the interpreter reports it, is taken only
// where it points at a registered object: the interpreter reads its stacks
// as values at every 4-byte position, so most of what they give is no
// pointer at all. The pointers are gathered in a fixed buffer and checked a
// bufferful at a time in one pass over the object table, so the walk needs
// no memory: a collection may run while memory has run out, when the table
// holds millions of objects the game let go of. A locals object leads on
// to the one its function was made in (up to 4,096 deep), checked in the
// next pass.
class InterpreterRoots
{
public:
    void Add(const void* p, int32_t localsDepth)
    {
        if (p == nullptr)
            return;
        if (m_count == kCapacity)
            Check();
        m_found[m_count++] = Found{p, localsDepth};
    }
    // Checks what is left, and what the locals objects found lead on to.
    void Finish()
    {
        while (m_count > 0)
            Check();
    }

    static constexpr int32_t kNotLocals = -1;

private:
    struct Found
    {
        const void* p;
        int32_t localsDepth; // kNotLocals, or how far from the running code's own
    };
    static constexpr int32_t kCapacity = 4096;
    static constexpr int32_t kLocalsDepth = 4096;

    // Greys every registered object in the buffer, empties it and fills it
    // with the enclosing locals of the locals objects among them.
    void Check()
    {
        std::sort(m_found, m_found + m_count, [](const Found& a, const Found& b) { return a.p < b.p; });
        int32_t next = 0;
        int32_t seen = 0;
        for (int32_t slot = 0; slot < ObjectTable.capacity && seen < ObjectTable.liveCount; ++slot)
        {
            ZrObjectBase* object = ObjectTable.entries[slot];
            if (object == nullptr)
                continue;
            ++seen;
            const Found* at = std::lower_bound(m_found, m_found + m_count, static_cast<const void*>(object),
                                               [](const Found& f, const void* p) { return f.p < p; });
            for (; at != m_found + m_count && at->p == object; ++at)
            {
                GC_MarkObject(object, true);
                if (at->localsDepth != kNotLocals && at->localsDepth + 1 < kLocalsDepth &&
                    object->m_freePrev != nullptr)
                    m_enclosing[next++] = Found{object->m_freePrev, at->localsDepth + 1};
            }
        }
        std::copy(m_enclosing, m_enclosing + next, m_found);
        m_count = next;
    }

    // Static: a collection runs on the main thread only, and the native
    // stack of a nested run is not the place for them.
    static Found m_found[kCapacity];
    static Found m_enclosing[kCapacity];
    int32_t m_count = 0;
};

InterpreterRoots::Found InterpreterRoots::m_found[InterpreterRoots::kCapacity];
InterpreterRoots::Found InterpreterRoots::m_enclosing[InterpreterRoots::kCapacity];

void GreyInterpreterRoots()
{
    InterpreterRoots roots;
    // What the runner's own frames hold (GCRootScope).
    GCRootScope::ForEach([](const RValue* v, void*) { GreyRootValue(v); },
                         [](const void* p, void* user)
                         { static_cast<InterpreterRoots*>(user)->Add(p, InterpreterRoots::kNotLocals); },
                         &roots);
    if (g_InterpreterServices.greyRoots == nullptr)
    {
        roots.Finish();
        return;
    }
    g_InterpreterServices.greyRoots(
        [](const void* p, void* user)
        { static_cast<InterpreterRoots*>(user)->Add(p, InterpreterRoots::kNotLocals); },
        [](ZrObjectBase* locals, void* user) { static_cast<InterpreterRoots*>(user)->Add(locals, 0); },
        GreyRootValue, &roots);
    roots.Finish();
}

// --- Collection step ---

void StartCollection(int32_t n)
{
    ++g_GC.markCycle;
    g_GC.deepestGeneration = n;
    g_GCGenerations[n].time = 0;
    int32_t lowest = INT32_MAX, highest = -1;
    for (int32_t g = 0; g <= n; ++g)
    {
        lowest = std::min(lowest, g_GCGenerations[g].lowestSlot);
        highest = std::max(highest, g_GCGenerations[g].highestSlot);
    }
    int32_t hi = std::min(highest + 1, ObjectTable.capacity);
    int32_t lo = lowest;
    if (hi <= lo)
        lo = hi = 0;
    g_GC.slotLo = lo;
    g_GC.slotHi = hi;
    // Entries below the read position were traversed already (and may have
    // died since); the rest are still flagged grey.
    for (int32_t i = g_GC.greyRead; i < g_GC.greyEnd; ++i)
    {
        if (g_GC.grey[i].object != nullptr)
            g_GC.grey[i].object->m_flags &= ~OBJECT_FLAG_GREY;
    }
    g_GC.greyEnd = g_GC.greyRead = 0;
    GC_ForgetWaiting();
    g_GC.collectionInProgress = true;
    g_GC.markedCount = 0;
    g_GC.markingBound = n;
    const GCObjectSet* remembered = g_GCGenerations[n].remembered;
    if (remembered != nullptr)
    {
        for (int32_t i = 0; i < remembered->Capacity(); ++i)
        {
            const GCObjectSet::Entry* e = remembered->EntryAt(i);
            if (e->hash != 0)
                GC_MarkObject(e->key, true);
        }
    }
}

// Slots the walk for objects waiting off the grey stack visits between two
// looks at the clock.
constexpr int32_t kWalkSlotsPerClockCheck = 4096;

// Traverses a grey object: what it references is greyed.
inline void Traverse(ZrObjectBase* object, bool force, int32_t bitCount)
{
    g_GC.forceFlag = force;
    object->Mark(C.bitmap, bitCount);
    g_GC.forceFlag = false;
    object->m_flags &= ~OBJECT_FLAG_GREY;
}

// Takes grey entries, and with the stack empty the objects waiting off it,
// until none is left (true), or, unless finishing, until the step's time is
// spent (false).
bool MarkGrey(bool finish, int32_t allowance, int32_t bitCount, int64_t deadline)
{
    int32_t k = 0;
    const auto spent = [&] { return !finish && k >= allowance && Timing_Time() > deadline; };
    for (;;)
    {
        while (g_GC.greyRead < g_GC.greyEnd)
        {
            const GCGreyEntry entry = g_GC.grey[g_GC.greyRead];
            if (entry.object != nullptr)
                Traverse(entry.object, entry.force != 0, bitCount);
            ++g_GC.greyRead;
            ++k;
            if ((k & 31) == 0 && spent())
                return false;
        }
        g_GC.greyEnd = g_GC.greyRead = 0;
        if (!GC_GreyWaits())
            return true;
        // Forced: an object flagged grey was forced or lies within the
        // marking bound. What it greys behind the walk is on the stack,
        // taken before the walk goes on.
        if (ZrObjectBase* object = GC_NextWaiting(kWalkSlotsPerClockCheck))
        {
            Traverse(object, true, bitCount);
            ++k;
            if ((k & 31) == 0 && spent())
                return false;
        }
        else if (spent())
        {
            return false;
        }
    }
}

// Every dead object of generations 0..n in [lo, hi) whose "@@Dispose@@"
// member was not called since it was last reached: fn(object, member).
template <typename Fn> void ForEachDisposable(int32_t n, int32_t lo, int32_t hi, Fn fn)
{
    // While the game is not running no object yields a dispose member, and
    // while no variable of its name exists no object can hold one: the pass
    // then need not touch the dead objects at all.
    if (!g_bGameRunning)
        return;
    int32_t disposeId = -1;
    if (g_InterpreterServices.findVariable != nullptr)
    {
        disposeId = g_InterpreterServices.findVariable("@@Dispose@@");
        if (disposeId < 0)
            return;
    }
    for (int32_t slot = lo; slot < hi; ++slot)
    {
        if (BitSet(slot))
            continue;
        // Re-read every time: a dispose call may grow the table.
        ZrObjectBase* object = slot < ObjectTable.capacity ? ObjectTable.entries[slot] : nullptr;
        if (object == nullptr || object->m_generation > n || (object->m_flags & OBJECT_FLAG_DISPOSED) != 0)
            continue;
        if (disposeId >= 0)
        {
            const RValue* cell = object->PeekMember(disposeId);
            if (cell == nullptr || (cell->kind & KIND_MASK) == KIND_UNSET)
                continue;
        }
        ScopedRValue member;
        member.v = object->GetDisposeMember();
        if ((member.v.kind & KIND_MASK) == KIND_UNSET)
            continue;
        fn(object, &member.v);
    }
}

// Calls the dispose member of every dead object that has one; true when any
// was called (the collection is then abandoned, so that whatever the calls
// made reachable again is found by the next one).
bool DisposePass(int32_t n, int32_t lo, int32_t hi)
{
    bool called = false;
    try
    {
        ForEachDisposable(n, lo, hi,
                          [&](ZrObjectBase* object, RValue* member)
                          {
                              object->m_flags |= OBJECT_FLAG_DISPOSED;
                              called = true;
                              ScopedRValue result;
                              // A member is called where the collection
                              // was asked for: between the runner's
                              // events (one of its doors) or through the
                              // door of whoever asked (gc_collect); the
                              // collection is abandoned afterwards.
                              const CodeDoorIfRunnerClosed openIfRunnerClosed;
                              JS_CallValue(object, &result.v, member, 0, nullptr);
                          });
    }
    catch (...)
    {
        AbandonCollection();
        throw;
    }
    return called;
}

// A collection that calls no dispose member (holdDisposable): the dead
// objects that have one are kept, with everything they reach, and owed
// their calls by the step's collection.
void HoldDisposable(int32_t n, int32_t lo, int32_t hi, int32_t bitCount)
{
    bool held = false;
    ForEachDisposable(n, lo, hi,
                      [&](ZrObjectBase* object, RValue*)
                      {
                          GC_MarkObject(object, true);
                          held = true;
                      });
    if (!held)
        return;
    MarkGrey(true, 0, bitCount, 0);
    C.disposeOwed = true;
    C.disposeOwedDepth = std::max(C.disposeOwedDepth, n);
}

// What a dead object leaves behind on the main thread before it is handed
// over, besides its table slot: its place in the remembered sets, the
// room's lists for an instance, its weak references. A method object is
// freed here. Out of line: the common dead object (a struct or array in no
// remembered set) needs none of it but a look at its weak list.
__attribute__((noinline)) void ForgetRemembered(ZrObjectBase* object, int32_t n)
{
    // An object lies in no set above its own generation: it is remembered
    // as a child in its own and as an owner in younger ones, and sets move
    // up with the objects they hold.
    const int32_t last = std::min(n, int32_t(object->m_generation));
    for (int32_t g = 0; g <= last; ++g)
    {
        GCObjectSet* remembered = g_GCGenerations[g].remembered;
        if (remembered != nullptr && remembered->Count() > 0)
            remembered->Remove(object);
    }
}

// Lets go of what the main thread holds for a dead object of any kind but a
// struct or an array; true when the object is a method object, freed here.
__attribute__((noinline)) bool RetireOtherKind(ZrObjectBase* object)
{
    if (object->m_kind == OBJECT_KIND_SCRIPTREF)
    {
        object->Free(false);
        return true;
    }
    if (object->m_kind == OBJECT_KIND_INSTANCE && GC_InstanceRetireHook != nullptr)
        GC_InstanceRetireHook(object);
    object->ClearWeakRefs();
    return false;
}

__attribute__((noinline)) void ReportWrongSlot(const ZrObjectBase* object, int32_t slot)
{
    g_pMainLog->Output("Entry in wrong slot - entry = %d, actual = %d\n", object->m_tableSlot, slot);
}

// Retires every object of generations 0..n in [lo, hi) that was not reached.
void Sweep(int32_t n, int32_t lo, int32_t hi, int32_t liveAtStart)
{
    GCGeneration& G = g_GCGenerations[n];
    G.freed = 0;
    int32_t seen = 0;
    int32_t slot = lo;
    while (slot < hi)
    {
        const int32_t wordStart = slot & ~31;
        const int32_t wordEnd = std::min(wordStart + 32, hi);
        const uint32_t bits = C.bitmap[slot >> 5];
        if (bits == 0xFFFFFFFFu && slot == wordStart && wordEnd == wordStart + 32)
        {
            seen += 32;
            slot = wordEnd;
            continue;
        }
        for (; slot < wordEnd; ++slot)
        {
            if (((bits >> (slot & 31)) & 1u) != 0)
            {
                ++seen;
                continue;
            }
            ZrObjectBase* object = ObjectTable.entries[slot];
            if (object == nullptr)
                continue;
            // Dead objects lie far apart: the record a few slots on is
            // fetched while this one is looked at.
            if (slot + kSweepPrefetchDistance < hi)
            {
                if (const ZrObjectBase* ahead = ObjectTable.entries[slot + kSweepPrefetchDistance])
                    __builtin_prefetch(&ahead->m_tableSlot);
            }
            ++seen;
            if (object->m_generation > n)
                continue;
            if (object->m_tableSlot != slot) [[unlikely]]
                ReportWrongSlot(object, slot);
            if ((object->m_flags & OBJECT_FLAG_REMEMBERED) != 0) [[unlikely]]
                ForgetRemembered(object, n);
            // Weak references and the table are main-thread state: they are
            // let go here, the members are cleared with the batch. Structs
            // and arrays keep the base class's clearing of weak references,
            // which has nothing to do without a list; skipping the virtual
            // call spares a cache miss on every dead object's first line.
            const int32_t kind = object->m_kind;
            if (kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_ARRAY) [[likely]]
            {
                if (object->HasWeakRefs())
                    object->ZrObjectBase::ClearWeakRefs();
            }
            else if (RetireOtherKind(object))
            {
                ++G.freed;
                continue;
            }
            ObjectTable_RemoveAt(slot);
            object->m_tableSlot = -1;
            AppendDead(object);
            ++G.freed;
        }
        if (seen >= liveAtStart)
            break;
    }
}

// After a collection of depth 2 or more: the remembered sets move up with
// the objects they hold, every object below generation n - 1 is promoted,
// and the slots of generations 0..n are packed toward the lowest of them.
void PromoteAndCompact(int32_t n)
{
    for (int32_t g = n - 2; g >= 0; --g)
    {
        if (g_GCGenerations[g].remembered == nullptr || g_GCGenerations[g + 1].remembered == nullptr)
            continue;
        // The smaller set goes into the larger: entries taken in a larger
        // table's slot order land in a smaller one on the same few stretches
        // over and over as it grows, and a few million of them then took
        // thousands of probes each.
        if (g_GCGenerations[g].remembered->Capacity() > g_GCGenerations[g + 1].remembered->Capacity())
            std::swap(g_GCGenerations[g].remembered, g_GCGenerations[g + 1].remembered);
        GCObjectSet* from = g_GCGenerations[g].remembered;
        GCObjectSet* to = g_GCGenerations[g + 1].remembered;
        // As in the write barrier: a set that cannot grow makes the later
        // collections complete ones, never an error out of the collector;
        // nothing more is moved then, since no collection reads the sets.
        MemoryManager_GameShareScope gameShare;
        for (int32_t i = 0; i < from->Capacity() && !C.rememberedSetsIncomplete; ++i)
        {
            const GCObjectSet::Entry* e = from->EntryAt(i);
            if (e->hash != 0 && !to->Insert(e->key, e->key))
                C.rememberedSetsIncomplete = true;
        }
        from->Clear();
    }
    int32_t lo = INT32_MAX, hi = -1;
    for (int32_t g = 0; g <= n; ++g)
    {
        lo = std::min(lo, g_GCGenerations[g].lowestSlot);
        hi = std::max(hi, g_GCGenerations[g].highestSlot);
        g_GCGenerations[g].lowestSlot = 0x7FFFFFFF;
        g_GCGenerations[g].highestSlot = -1;
    }
    hi = std::min(hi, ObjectTable.capacity - 1);
    int32_t next = lo; // first empty slot after the previously visited object
    for (int32_t slot = lo; slot <= hi; ++slot)
    {
        ZrObjectBase* object = ObjectTable.entries[slot];
        if (object == nullptr)
            continue;
        if (object->m_generation < n - 1)
            ++object->m_generation;
        int32_t target = slot;
        if (next < slot)
        {
            ObjectTable.entries[next] = object;
            ObjectTable.entries[slot] = nullptr;
            object->m_tableSlot = next;
            if (slot < ObjectTable.scanHint)
                ObjectTable.scanHint = slot;
            target = next;
        }
        next = target + 1;
        if (object->m_generation >= 0 && object->m_generation < GC_GENERATION_COUNT)
            g_GCGenerations[object->m_generation].ExtendRange(target);
    }
    // Free slots are found by scanning from now on.
    ObjectTable.freeCount = 0;
}

void RecordStatistics(int32_t n, int32_t collection, int64_t start)
{
    GCGeneration& G = g_GCGenerations[n];
    const int32_t m = g_GC.markedCount;
    // A baseline of nothing traversed is no baseline: the depth choice
    // ignores it, so it is taken again until a collection traversed
    // something; otherwise references from old objects would pile up in the
    // youngest remembered set for good, never reached by a deeper collection.
    if (G.lastCollection == -1 || G.baselineMarked == 0)
    {
        G.baselineMarked = m;
        G.baselineFreed = G.freed;
    }
    else if (G.lastCollection + 1 < collection)
    {
        // A deeper collection since this generation's last one changed what
        // it holds: its baseline is taken anew.
        for (int32_t j = n + 1; j < GC_GENERATION_COUNT; ++j)
        {
            if (g_GCGenerations[j].lastCollection > G.lastCollection)
            {
                G.baselineMarked = m;
                G.baselineRatio = m > 0 ? float(G.freed) / float(m) : 0.0f;
                break;
            }
        }
    }
    G.marked = m;
    G.lastCollection = collection;
    G.time += Timing_Time() - start;
}

// What the pools keep of the objects a collection found dead goes back to
// the system: the retired objects kept for reuse are deleted (but for a
// few thousand of each kind, as many as a game makes again at once), and
// the pool blocks whose cells are then all free are given back (but for
// what each pool keeps for its next cells), with what the C library's heap
// holds free and the object table's slots the live objects do not need; in
// one pass, whose pages go back to the system together.
constexpr int32_t kRetiredObjectsKept = 4096;

void GiveBackFreeMemory()
{
    MemoryManager::GiveBackPass pass;
    ObjectTable_GiveBackSlots();
    ObjectFreeLists_Trim(kRetiredObjectsKept);
    ObjectPools_GiveBackFreeBlocks();
    CellPool_GiveBackFreeSlabs();
    MemoryManager::GiveBackFreeMemory();
}

bool ShrinksTo(const GCObjectSet* set)
{
    return set != nullptr && set->Capacity() > kRememberedSetCapacity && set->Count() * 16 < set->Capacity();
}

// After a sweep: the remembered sets of the collected generations that the
// dead objects left mostly empty go back toward their first size, so that
// a set grown while a game filled its memory does not keep that memory once
// the objects are gone (nor grow again for the next store into a global).
// A smaller array that cannot be had leaves the set as it is.
// Sets no collection reads any more (rememberedSetsIncomplete) are emptied
// as well: only generation 4's, which holds the roots, is kept.
void ShrinkEmptiedRememberedSets(int32_t n)
{
    for (int32_t g = 0; g <= n && g < GC_GENERATION_COUNT; ++g)
    {
        GCObjectSet* set = g_GCGenerations[g].remembered;
        if (set != nullptr && C.rememberedSetsIncomplete && g < GC_GENERATION_COUNT - 1)
            set->Clear();
        if (ShrinksTo(set))
            set->Shrink();
    }
}

void CollectStep(int32_t n, int32_t collection, bool finish, bool giveBack)
{
    const bool starting = !g_GC.collectionInProgress;
    if (starting && (n < 0 || n >= GC_GENERATION_COUNT))
        return;
    PrepareBitmap(starting);
    const int32_t bitCount = ObjectTable.capacity;
    const int64_t start = Timing_Time();
    int64_t deadline = start + C.stepBudget;
    if (starting)
        StartCollection(n);
    else
        n = g_GC.deepestGeneration;
    GCGeneration& G = g_GCGenerations[n];

    // Step roots, taken anew at every step, and what running code holds.
    G.stepRootCount = 0;
    if (GC_StepRootsHook != nullptr)
        GC_StepRootsHook();
    for (int32_t i = 0; i < G.stepRootCount; ++i)
        GC_MarkObject(G.stepRoots[i], true);
    GreyInterpreterRoots();

    // Pacing: the more objects appeared since the last step, the more grey
    // entries are taken before the clock is first read.
    const int32_t live = ObjectTable.liveCount;
    int32_t allowance = 0;
    if (C.previousLiveCount >= 0)
    {
        C.pacingAverage = float(double(std::max(0, live - C.previousLiveCount)) * 3.0 * 0.02 +
                                (1.0 - 0.02) * C.pacingAverage);
        allowance = int32_t(C.pacingAverage);
    }
    C.previousLiveCount = live;
    if (C.slicesOnly)
    {
        // A slice ends at the first look at the clock.
        allowance = 0;
        deadline = start - 1;
    }

    if (!MarkGrey(finish, allowance, bitCount, deadline))
    {
        G.time += Timing_Time() - start;
        return;
    }

    // The previous batch must be back from the collector thread before this
    // sweep fills a new one.
    if (C.threaded)
    {
        if (!finish && GC_ThreadRunning() &&
            C.completionCounter.load(std::memory_order_acquire) <
                C.requestCounter.load(std::memory_order_relaxed))
            return;
        GC_RunDisposeQueue();
        C.threaded = C.threadedSetting;
    }
    else if (C.threadedSetting)
    {
        C.threaded = true;
    }

    const int32_t lo = g_GC.slotLo, hi = g_GC.slotHi;
    if (C.holdDisposable)
        HoldDisposable(n, lo, hi, bitCount); // (its marking within the bound still)
    g_GC.markingBound = 5;
    if (!C.holdDisposable && DisposePass(n, lo, hi))
    {
        AbandonCollection();
        return;
    }
    Sweep(n, lo, hi, live);
    GC_PostBatch();
    if (n >= 2)
        PromoteAndCompact(n);
    ShrinkEmptiedRememberedSets(n);
    RecordStatistics(n, collection, start);
    // A collection run to its end in one call (gc_collect, an explicit
    // depth such as the end of a game's) hands over what it found dead
    // before the call returns, and one the game asked for (gc_collect) also
    // gives it back to the system: a game that caught an out-of-memory
    // error, let go of what it made and collected gets the memory for its
    // next allocation however far behind the collector thread is on a
    // loaded machine, and whatever kind of allocation that is (the pools'
    // blocks all of whose cells are free go back to the system). Ordinary
    // collections leave the hand-over to the next one, so that no step
    // waits for the thread; and they keep the pools' blocks, which the
    // game's next objects take without the system clearing their pages
    // anew.
    if (finish)
        GC_RunDisposeQueue();
    if (giveBack)
        GiveBackFreeMemory();
    g_GC.collectionInProgress = false;
    g_GC.slotLo = g_GC.slotHi = 0;
    C.completedThisCall = true;
}

void ShrinkRememberedSets(int32_t depth)
{
    for (int32_t g = 0; g < depth && g < GC_GENERATION_COUNT; ++g)
    {
        GCObjectSet* set = g_GCGenerations[g].remembered;
        if (ShrinksTo(set))
            set->Shrink();
    }
}

struct Collecting
{
    bool was = C.collecting;
    Collecting() { C.collecting = true; }
    ~Collecting() { C.collecting = was; }
};

// One step of the collection of generations 0..depth (the one in progress
// goes on), and what follows a collection that completed in it.
void CollectAndSchedule(int32_t depth, bool finish, bool giveBack)
{
    CollectStep(depth, C.completedCollections, finish, giveBack);
    if (g_GC.collectionInProgress || !C.completedThisCall)
        return;
    C.lastDepth = depth;
    C.scheduledDepth = GC_ChooseNextDepth(depth);
    ++C.completedCollections;
}

} // namespace

void GC_Collect(int32_t generation)
{
    C.completedThisCall = false;
    if (!C.automatic && !C.requested)
        return;
    const Collecting collecting;
    int32_t depth;
    bool finish;
    const bool asked = C.requested;
    // Dispose members that collections which may call none left to this
    // one: it runs to its end over the generations they were found in.
    const bool owed = C.disposeOwed && !C.holdDisposable;
    if (generation < 0 && !C.requested && !owed)
    {
        depth = g_GC.collectionInProgress ? g_GC.deepestGeneration : C.scheduledDepth;
        finish = false;
    }
    else
    {
        if (g_GC.collectionInProgress)
            AbandonCollection();
        C.requested = false;
        finish = true;
        if (generation >= 0)
            C.scheduledDepth = generation;
        depth = C.scheduledDepth;
    }
    if (owed)
    {
        // (Cleared first: a member that throws leaves this call.)
        depth = std::max(depth, C.disposeOwedDepth);
        C.disposeOwed = false;
        C.disposeOwedDepth = 0;
    }
    if (C.rememberedSetsIncomplete && !g_GC.collectionInProgress)
        depth = GC_GENERATION_COUNT - 1;
    if (!g_GC.collectionInProgress)
        ShrinkRememberedSets(depth);
    CollectAndSchedule(depth, finish, asked);
}

void GC_FinishCollection()
{
    C.completedThisCall = false;
    if (!g_GC.collectionInProgress)
        return;
    const Collecting collecting;
    CollectAndSchedule(g_GC.deepestGeneration, true, false);
}

int32_t GC_ChooseNextDepth(int32_t g)
{
    GCGeneration& G = g_GCGenerations[g];
    if (G.baselineMarked == 0 || (G.marked <= 200 && G.time <= 500))
        return 0;
    // Survivors growing fast against the baseline: go one deeper.
    const float divisor = float(G.baselineMarked - G.baselineFreed);
    const float growth = divisor > 0.0f ? float(G.marked - G.freed) / divisor : 0.0f;
    if (growth > 2.0f)
    {
        if (g >= 3)
        {
            g_GCGenerations[3].baselineMarked = g_GCGenerations[3].marked;
            return 3;
        }
        return g + 1;
    }
    // Freeing less productive than it was: go one deeper.
    if (g <= 2 && G.marked > 0)
    {
        if (G.baselineRatio == 0.0f)
            return g + 1;
        if (G.baselineRatio > 0.0f)
        {
            const float r = float(G.freed) / float(G.marked);
            const float before = G.baselineRatio;
            G.baselineRatio *= 1.1f;
            if (r < 4.0f && r / before < 0.5f)
                return g + 1;
        }
    }
    // This depth costing far more than the one below it: go one deeper.
    if ((g == 1 || g == 2) && g_GCGenerations[g - 1].time >= 1 &&
        float(double(G.time) / double(g_GCGenerations[g - 1].time)) > 2.0f)
        return g + 1;
    return 0;
}

void GC_FinalCollect()
{
    if (g_Settings.commandLine.headless)
        return;
    const bool automatic = C.automatic;
    C.automatic = true;
    GC_Collect(GC_GENERATION_COUNT - 1);
    GC_RunDisposeQueue();
    C.automatic = automatic;
}

void GC_ResetGenerations()
{
    GC_RunDisposeQueue();
    C.rememberedSetsIncomplete = false;
    C.scheduledDepth = 0;
    C.completedCollections = 0;
    for (GCGeneration& g : g_GCGenerations)
        g.Reset();
}

void GC_ResetState()
{
    GC_StopThread();
    GC_ForgetGlobalObject();
    // Everything left is garbage now, headless or not.
    const bool automatic = C.automatic;
    C.automatic = true;
    GC_Collect(GC_GENERATION_COUNT - 1);
    GC_RunDisposeQueue();
    C.automatic = automatic;
    FreeObjectPools();
    GC_ResetGenerations();
    GC_ResetRememberedSets();
    g_GC.collectionInProgress = false;
    g_GC.deepestGeneration = 0;
    g_GC.slotLo = g_GC.slotHi = 0;
    g_GC.markingBound = 5;
    g_GC.forceFlag = false;
    g_GC.markedCount = 0;
    // The stack's room too: how far an earlier game's collections grew it
    // is none of the next one's.
    GC_FreeGreyStack();
    g_GC.newObjectGeneration = 0;
    g_GC.ownerCount = 0;
    C.automatic = true;
    C.requested = false;
    C.failuresCollected = MemoryManager::Failures();
    C.lastDepth = 0;
    C.completedThisCall = false;
    C.pacingAverage = 0.0f;
    C.previousLiveCount = -1;
    C.stepBudget = 100;
    C.threaded = C.threadedSetting = true;
    C.holdDisposable = C.disposeOwed = C.slicesOnly = false;
    C.disposeOwedDepth = 0;
}

void GC_ForgetGlobalObject()
{
    GC_RunDisposeQueue();
    if (g_pGlobalObject != nullptr)
        GC_ForgetObject(g_pGlobalObject);
    g_pGlobalObject = nullptr;
    GC_SetRootContainer(nullptr);
    JS_ResetGlobalReferences();
}

void GC_RegisterInGeneration(int32_t generation, ZrObjectBase* object)
{
    if (object == nullptr || generation < 0 || generation >= GC_GENERATION_COUNT)
        return;
    GCObjectSet* set = g_GCGenerations[generation].remembered;
    if (set != nullptr && set->InsertEvenPastBound(object, object))
        object->m_flags |= OBJECT_FLAG_REMEMBERED;
}

bool GC_ReserveForTable(int32_t capacity)
{
    return SizeBitmap(capacity);
}

void GC_AddStepRoot(ZrObjectBase* object)
{
    if (object == nullptr)
        return;
    GCGeneration& g = g_GCGenerations[g_GC.deepestGeneration];
    if (g.stepRootCount >= g.stepRootCapacity)
    {
        const int32_t capacity = g.stepRootCapacity > 0 ? g.stepRootCapacity * 2 : 1;
        auto** grown =
            static_cast<ZrObjectBase**>(MemRealloc(g.stepRoots, sizeof(ZrObjectBase*) * size_t(capacity)));
        if (grown == nullptr)
            abort(); // an unrecorded root would be swept
        g.stepRoots = grown;
        g.stepRootCapacity = capacity;
    }
    g.stepRoots[g.stepRootCount++] = object;
}

// --- Settings ---

void GC_RequestCollection()
{
    C.requested = true;
    C.scheduledDepth = 3;
}

namespace
{

// Whether the collection the game asked for may run here: not inside a
// collection (a dispose member that asks again) nor off the main thread.
bool AskedCollectionMayRunHere()
{
    return C.requested && !C.collecting && MemoryManager::OnMainThread();
}

// The collection the game asked for, run to its end here.
void RunAskedCollection()
{
    C.failuresCollected = MemoryManager::Failures();
    // The step's collection still runs as asked: instances destroyed in
    // this step leave their room's lists, where they are roots, only in its
    // drawing. A collection whose dispose pass called members is abandoned,
    // so that what they made reachable again is found; the next one frees
    // what they left dead (a member is called once).
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        GC_Collect(-1);
        GC_RequestCollection();
        if (C.completedThisCall)
            return;
    }
}

} // namespace

void GC_CollectAsked()
{
    if (AskedCollectionMayRunHere())
        RunAskedCollection();
    else if (GC_StressOn())
        GC_StressCollect();
}

void GC_CollectAskedWhenShort()
{
    if (AskedCollectionMayRunHere() && MemoryManager::Failures() != C.failuresCollected)
        RunAskedCollection();
    else if (GC_StressOn())
        GC_StressCollect();
}

void GC_SetAutomaticCollection(bool on)
{
    C.automatic = on;
}

bool GC_AutomaticCollection()
{
    return C.automatic;
}

void GC_SetStepBudget(int64_t microseconds)
{
    C.stepBudget = microseconds < 0 ? 0 : microseconds;
}

int64_t GC_StepBudget()
{
    return C.stepBudget;
}

void GC_SetThreadedSetting(bool on)
{
    C.threadedSetting = on;
}

GCStats GC_GetStats()
{
    GCStats stats{};
    if (C.completedThisCall && C.lastDepth >= 0 && C.lastDepth < GC_GENERATION_COUNT)
    {
        const GCGeneration& G = g_GCGenerations[C.lastDepth];
        stats.objectsTouched = G.marked;
        stats.objectsCollected = G.freed;
        stats.traversalTime = G.time;
    }
    stats.collectionTime = C.threadBusyTime.load(std::memory_order_relaxed);
    stats.gcFrame = C.completedCollections;
    stats.generationCollected = C.lastDepth;
    int32_t seen = 0;
    for (int32_t i = 0; i < ObjectTable.capacity && seen < ObjectTable.liveCount; ++i)
    {
        const ZrObjectBase* object = ObjectTable.entries[i];
        if (object == nullptr)
            continue;
        ++seen;
        if (object->m_generation >= 0 && object->m_generation < GC_GENERATION_COUNT)
            ++stats.objectsInGeneration[object->m_generation];
    }
    return stats;
}
