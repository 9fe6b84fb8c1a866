#include "GC_TestSupport.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GCHeld.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_VMStack.h"
#include "Files/Code/Code_WeakRef.h"
#include "Files/Run/Run_Main.h"
#include "Platform/Clock/Clock.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_OpenHashMap.h"
#include "TestSupport/TestWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace
{

using namespace testsupport;
using gctest::CollectorWorld;

// A budget of the frame's spare time (wall time) that only a hang uses up,
// for the deletions that must all be done whatever the machine's load.
int64_t GuardMicroseconds()
{
    return int64_t(TestGuard().count()) * 1000;
}

// A linked list of count structs through "gc_next", hung on owner.gc_next;
// returns the last one.
ZrObjectBase* Chain(ZrObjectBase* owner, int count)
{
    ZrObjectBase* at = owner;
    for (int i = 0; i < count; ++i)
    {
        ZrObjectBase* next = AllocObject(4, KIND_UNSET, OBJECT_KIND_STRUCT);
        CollectorWorld::StoreObject(at, "gc_next", next);
        at = next;
    }
    return at;
}

// An allocation that fails for want of memory, as one of the game's would
// (here without raising the game's error); the reserve its report took
// comes back as at the next frame.
void FailAnAllocation()
{
    void (*savedCallback)(const char*, int) = MemoryErrorCallback;
    MemoryErrorCallback = nullptr;
    // Larger than any request the manager takes: refused before the C
    // library is asked (whose sanitized form would end the process on it).
    EXPECT_EQ(MemAlloc(static_cast<size_t>(PTRDIFF_MAX)), nullptr);
    MemoryErrorCallback = savedCallback;
    MemoryManager::FrameTick();
}

// Runs the collection in progress to its end, one step at a time.
void FinishSteps()
{
    for (int i = 0; i < 1000000 && g_GC.collectionInProgress; ++i)
        GC_Collect(-1);
    ASSERT_FALSE(g_GC.collectionInProgress);
}

// The game's memory rules started (the reserve), as Init starts them; the
// pools as they were.
void StartMemoryRules()
{
    const bool pools = MemoryManager::PoolsEnabled();
    MemoryManager::Init();
    MemoryManager::SetPoolsEnabled(pools);
}

// Collections from now on with the collector thread or on the main thread
// alone (the setting takes effect between collections: one runs here).
void UseCollectorThread(bool threaded)
{
    if (threaded)
        GC_StartThread();
    else
        GC_StopThread();
    GC_SetThreadedSetting(threaded);
    GC_Collect(0);
}

// Memory as good as full for the scope's life: 16 KB left beside the
// reserve (which counts in the limit, held or not).
class MemoryFull
{
public:
    MemoryFull()
    {
        MemoryManager::SetLimit(MemoryManager::TotalAllocated() + (int64_t(8) << 20) + (int64_t(16) << 10));
    }
    ~MemoryFull() { MemoryManager::SetLimit(0); }
    MemoryFull(const MemoryFull&) = delete;
    MemoryFull& operator=(const MemoryFull&) = delete;
};

TEST_F(CollectorWorld, TheBarrierRemembersOldToYoungReferences)
{
    struct Case
    {
        int owner, child;
        std::vector<int> childIn, ownerIn;
    };
    const Case cases[] = {
        {4, 0, {0}, {1, 2, 3}}, // the child is a root of generation 0, the owner of 1 to 3
        {2, 0, {0}, {1}},       {3, 2, {2}, {}}, {1, 1, {}, {}}, // same generation: nothing to remember
        {0, 3, {}, {}},                                          // young to old: nothing either
    };
    for (const Case& c : cases)
    {
        ZrObjectBase* owner = StructIn(c.owner);
        ZrObjectBase* child = StructIn(c.child);
        StoreObject(owner, "gc_child", child);
        for (int g = 0; g < GC_GENERATION_COUNT; ++g)
        {
            const bool childExpected = std::find(c.childIn.begin(), c.childIn.end(), g) != c.childIn.end();
            const bool ownerExpected = std::find(c.ownerIn.begin(), c.ownerIn.end(), g) != c.ownerIn.end();
            EXPECT_EQ(InRemembered(g, child), childExpected) << c.owner << "->" << c.child << " set " << g;
            EXPECT_EQ(InRemembered(g, owner), ownerExpected) << c.owner << "->" << c.child << " set " << g;
        }
    }
    // Null on either side does nothing.
    GC_WriteBarrier(nullptr, global);
    GC_WriteBarrier(global, nullptr);
}

// A value copied onto the VM stack pays the barrier for the current owner,
// as any copy does; a copy made through a holder is made under no owner.
TEST_F(CollectorWorld, CopiesOntoTheVMStackPayTheBarrierOfTheCurrentOwner)
{
    alignas(16) uint8_t entry[16];
    for (bool withOwner : {false, true})
    {
        for (bool throughHolder : {false, true})
        {
            ZrObjectBase* owner = StructIn(4);
            ZrObjectBase* child = StructIn(0);
            RValue value;
            value.flags = 0;
            RValue_SetObject(&value, child);
            if (withOwner)
                GC_PushOwner(owner);
            if (throughHolder)
                VMStack_StoreCopyWithoutOwner(entry, &value);
            else
                VMStack_StoreCopy(entry, &value);
            if (withOwner)
                GC_PopOwners(1);
            EXPECT_EQ(VMStack_Ptr(entry), child);
            EXPECT_EQ(InRemembered(0, child), withOwner && !throughHolder)
                << "owner " << withOwner << ", through a holder " << throughHolder;
        }
    }
}

TEST_F(CollectorWorld, AYoungObjectHeldOnlyByAnOlderOneSurvivesYoungCollections)
{
    ZrObjectBase* old = StructIn(2);
    StoreObject(global, "gc_old", old);
    ZrObjectBase* young = StructIn(0);
    StoreObject(old, "gc_young", young);
    ZrObjectBase* garbage = StructIn(0);

    GC_Collect(0);
    EXPECT_TRUE(IsLive(young));
    EXPECT_FALSE(IsLive(garbage));

    // Dropped by its owner it stays remembered, so only a collection that
    // reaches the owner's side finds it dead.
    Clear(old, "gc_young");
    GC_Collect(0);
    EXPECT_TRUE(IsLive(young));
    GC_Collect(1);
    EXPECT_FALSE(IsLive(young));
    EXPECT_FALSE(InRemembered(0, young));
    EXPECT_TRUE(IsLive(old));
}

TEST_F(CollectorWorld, ObjectsMadeDuringACollectionAreNotSweptByIt)
{
    Chain(global, 3000);
    std::vector<ZrObjectBase*> garbage;
    for (int i = 0; i < 200; ++i)
        garbage.push_back(StructIn(0));
    GC_SetStepBudget(0);
    GC_Collect(-1);
    ASSERT_TRUE(g_GC.collectionInProgress);
    const int32_t lo = g_GC.slotLo, hi = g_GC.slotHi;

    ZrObjectBase* fresh = StructIn(0); // reachable from nothing
    EXPECT_TRUE(fresh->m_tableSlot < lo || fresh->m_tableSlot >= hi);
    FinishSteps();
    EXPECT_TRUE(IsLive(fresh));
    for (ZrObjectBase* o : garbage)
        EXPECT_FALSE(IsLive(o));
    GC_Collect(0);
    EXPECT_FALSE(IsLive(fresh));
}

TEST_F(CollectorWorld, AnObjectStoredIntoATraversedOneDuringMarkingSurvives)
{
    ZrObjectBase* root = StructIn(0);
    StoreObject(global, "gc_root", root);
    ZrObjectBase* tail = Chain(root, 3000);
    ZrObjectBase* moved = StructIn(0);
    StoreObject(tail, "gc_moved", moved);

    GC_SetStepBudget(0);
    GC_Collect(-1);
    ASSERT_TRUE(g_GC.collectionInProgress);
    ASSERT_EQ(root->m_lastMarkCycle, g_GC.markCycle); // the remembered root went first
    ASSERT_NE(moved->m_lastMarkCycle, g_GC.markCycle);

    // Moved from the far end of the chain into the traversed root: only the
    // barrier can tell the marking about it.
    StoreObject(root, "gc_moved", moved);
    Clear(tail, "gc_moved");
    EXPECT_NE(moved->m_flags & OBJECT_FLAG_GREY, 0u);
    FinishSteps();
    EXPECT_TRUE(IsLive(moved));
    EXPECT_TRUE(IsLive(tail));
}

// The grey stack holds what waits to be traversed, not every object a
// collection traversed: a complete collection that runs when memory has
// run out must not need memory for each live object.
TEST_F(CollectorWorld, TheGreyStackHoldsOnlyWhatWaits)
{
    Chain(global, 100000);
    ZrObjectBase* wide = StructIn(0);
    StoreObject(global, "gc_wide", wide);
    for (int i = 0; i < 100; ++i)
        StoreObject(wide, ("gc_" + std::to_string(i)).c_str(), StructIn(0));
    GC_Collect(4);
    EXPECT_GE(g_GC.markedCount, 100100);
    EXPECT_LE(g_GC.greyCapacity, 1024);
}

// A collection that runs when memory has run out may find no room to grow
// its grey stack (the root set greys every root at once): the objects it
// has no room for wait, flagged grey, and are traversed once the stack is
// empty. Every live object survives, and what only they hold; the dead go.
TEST_F(CollectorWorld, WithoutRoomToGrowItsGreyStackACollectionTraversesEveryLiveObject)
{
    // The collector has its first storage, as in a game that has run.
    StructIn(0);
    GC_Collect(4);
    std::vector<ZrObjectBase*> roots, held;
    for (int i = 0; i < 20000; ++i)
    {
        ZrObjectBase* root = StructIn(0);
        ZrObjectBase* child = StructIn(0);
        StoreObject(root, "gc_child", child);
        GC_AddRoot(root);
        roots.push_back(root);
        held.push_back(child);
    }
    ZrObjectBase* garbage = StructIn(0);
    {
        MemoryFull full;
        GC_Collect(4);
    }
    EXPECT_LT(g_GC.greyCapacity, 20000);
    EXPECT_FALSE(GC_GreyWaits());
    EXPECT_FALSE(IsLive(garbage));
    std::set<const ZrObjectBase*> live;
    for (int32_t i = 0; i < ObjectTable.capacity; ++i)
        live.insert(ObjectTable.entries[i]);
    int lost = 0;
    for (size_t i = 0; i < roots.size(); ++i)
        lost += live.count(roots[i]) != 0 && live.count(held[i]) != 0 ? 0 : 1;
    EXPECT_EQ(lost, 0);
    // And the next collection starts with nothing flagged from this one.
    for (ZrObjectBase* root : roots)
        GC_RemoveRoot(root);
    GC_Collect(4);
    EXPECT_FALSE(IsLive(roots[0]));
    EXPECT_FALSE(IsLive(held.back()));
}

RValue ArrayValue(RefDynamicArrayOfRValue* array)
{
    RValue v = OfKind(KIND_ARRAY);
    v.arr = array;
    return v;
}

// The objects in the table (a dead object's memory may be gone: only its
// address is looked up).
std::unordered_set<const ZrObjectBase*> TableObjects()
{
    std::unordered_set<const ZrObjectBase*> objects;
    for (int32_t i = 0; i < ObjectTable.capacity; ++i)
    {
        if (ObjectTable.entries[i] != nullptr)
            objects.insert(ObjectTable.entries[i]);
    }
    return objects;
}

// How many of the objects are in the table.
size_t CountInTable(const std::vector<ZrObjectBase*>& objects)
{
    const std::unordered_set<const ZrObjectBase*> live = TableObjects();
    return size_t(std::count_if(objects.begin(), objects.end(),
                                [&](const ZrObjectBase* o) { return live.count(o) != 0; }));
}

// With no room to grow its grey stack, a collection marks what waits off
// the stack by walking the object table in slot order, each waiting object
// where the walk finds it: about one walk over the table, whichever side
// of their holders the objects lie, not one walk per stackful.
TEST_F(CollectorWorld, WithAFullGreyStackAMillionObjectsAreMarkedInAboutOneWalk)
{
    constexpr int kArrays = 500;
    constexpr int kPerArray = 2000; // more than the stack holds
    for (const bool structsFirst : {false, true})
    {
        SCOPED_TRACE(structsFirst ? "the structs lie before their arrays"
                                  : "the structs lie after their arrays");
        gctest::GreyStackCap cap(1024);
        std::vector<ZrObjectBase*> structs;
        structs.reserve(size_t(kArrays) * kPerArray);
        if (structsFirst)
        {
            for (int i = 0; i < kArrays * kPerArray; ++i)
                structs.push_back(StructIn(0));
        }
        RefDynamicArrayOfRValue* holder = NewArrayObject();
        for (int a = 0; a < kArrays; ++a)
        {
            RefDynamicArrayOfRValue* array = NewArrayObject();
            for (int i = 0; i < kPerArray; ++i)
            {
                if (!structsFirst)
                    structs.push_back(StructIn(0));
                const RValue element = Object(structs[size_t(a) * kPerArray + size_t(i)]);
                array->Append(&element);
            }
            const RValue arrayValue = ArrayValue(array);
            holder->Append(&arrayValue);
            array->DecRef();
        }
        Store(global, "gc_big", ArrayValue(holder));
        holder->DecRef();
        ZrObjectBase* garbage = StructIn(0);

        GC_Collect(4);
        EXPECT_LE(g_GC.greyCapacity, 1024);
        EXPECT_FALSE(GC_GreyWaits());
        EXPECT_GT(g_GC.greyWalked, 0);
        EXPECT_LE(g_GC.greyWalked, 2 * int64_t(ObjectTable.capacity));
        EXPECT_GE(g_GC.markedCount, kArrays * kPerArray + kArrays + 1);
        EXPECT_EQ(CountInTable({garbage}), 0u);
        EXPECT_EQ(CountInTable(structs), structs.size());

        Clear(global, "gc_big");
        GC_Collect(4);
        EXPECT_EQ(CountInTable({structs.front(), structs.back()}), 0u);
    }
}

// A collection whose marking walks the table over several steps: an object
// stored into a traversed one between steps survives, whether it lies
// ahead of the walk (which comes to it) or behind it (the stack, or the
// next walk from its slot).
TEST_F(CollectorWorld, AnObjectStoredDuringAWalkSurvivesOnEitherSideOfIt)
{
    gctest::GreyStackCap cap(64);
    ZrObjectBase* behind = StructIn(0);
    RefDynamicArrayOfRValue* holder = NewArrayObject();
    for (int i = 0; i < 5000; ++i)
    {
        const RValue element = Object(StructIn(0));
        holder->Append(&element);
    }
    ZrObjectBase* ahead = StructIn(0);
    Store(global, "gc_big", ArrayValue(holder));
    holder->DecRef();

    GC_SetStepBudget(0);
    GC_Collect(-1);
    for (int i = 0; i < 100000 && g_GC.collectionInProgress &&
                    (g_GC.greyWalk == kGreyNoSlot || g_GC.greyWalk <= behind->m_tableSlot);
         ++i)
        GC_Collect(-1);
    ASSERT_TRUE(g_GC.collectionInProgress);
    ASSERT_NE(g_GC.greyWalk, kGreyNoSlot);
    ASSERT_LT(behind->m_tableSlot, g_GC.greyWalk);
    ASSERT_GE(ahead->m_tableSlot, g_GC.greyWalk);

    // Only the barrier tells the marking of them (the global object is
    // older than the collection: what it comes to hold is greyed).
    StoreObject(global, "gc_behind", behind);
    StoreObject(global, "gc_ahead", ahead);
    FinishSteps();
    EXPECT_TRUE(IsLive(behind));
    EXPECT_TRUE(IsLive(ahead));
    EXPECT_TRUE(IsLive(holder));
}

// A collection that runs when memory has run out needs memory of its own
// only for its lists (the batches of dead objects, the references they
// leave for the hand-over), and a list that cannot grow is the collector's
// own affair: no failure is counted or reported, no error is raised from
// inside the sweep, and every dead object goes, on the main thread and
// with the collector thread. The lists start without room, as in a game
// whose first collection runs with memory full (on the main thread alone
// the batches never had any).
TEST_F(CollectorWorld, ACollectionWithMemoryFullReportsNoFailureOfItsOwn)
{
    StartMemoryRules();
    // Failures reported to the game (the runner's callback raises its
    // error), counted for the test's life.
    static int s_reports;
    s_reports = 0;
    struct CountReports
    {
        void (*saved)(const char*, int) = MemoryErrorCallback;
        CountReports()
        {
            MemoryErrorCallback = [](const char*, int) { ++s_reports; };
        }
        ~CountReports() { MemoryErrorCallback = saved; }
    } countReports;
    RefString* text = RefString::Make("left by the dead");
    RValue textValue = OfKind(KIND_STRING);
    textValue.str = text;
    GCCollectorState& c = g_GCCollector;
    for (const bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "with the collector thread" : "on the main thread");
        UseCollectorThread(threaded);
        ZrObjectBase* kept = StructIn(0);
        StoreObject(global, "gc_kept", kept);
        Store(kept, "gc_text", textValue);
        std::vector<ZrObjectBase*> dead;
        for (int i = 0; i < 20000; ++i)
        {
            ZrObjectBase* s = StructIn(0);
            Store(s, "gc_text", textValue);
            dead.push_back(s);
            RefDynamicArrayOfRValue* array = NewArrayObject();
            for (int e = 0; e < 3; ++e)
                array->Append(&textValue);
            array->DecRef();
            dead.push_back(array);
        }
        GC_RunDisposeQueue();
        c.deferred.FreeStorage();
        if (!threaded)
        {
            MemFree(c.deadBatch);
            MemFree(c.postedBatch);
            c.deadBatch = c.postedBatch = nullptr;
            c.deadCapacity = c.postedCapacity = 0;
        }
        // The reserve whole, so that memory stays full unless a failure
        // is reported (which gives the reserve up for the report).
        MemoryManager::FrameTick();
        ASSERT_TRUE(MemoryManager::HoldsReserve());
        const uint64_t failures = MemoryManager::Failures();
        {
            MemoryFull full;
            GC_Collect(4);
            GC_RunDisposeQueue();
            EXPECT_TRUE(MemoryManager::HoldsReserve());
        }
        EXPECT_EQ(MemoryManager::Failures(), failures);
        EXPECT_EQ(s_reports, 0);
        EXPECT_EQ(CountInTable(dead), 0u);
        EXPECT_EQ(CountInTable({kept}), 1u);
        const RValue* held = kept->GetOrCreateMemberByName("gc_text");
        EXPECT_EQ(held->kind & KIND_MASK, uint32_t(KIND_STRING));
        EXPECT_EQ(held->str, text);
        Clear(global, "gc_kept");
    }
    // The batches their first room again, for what runs next.
    GC_SetThreadedSetting(true);
    GC_StartThread();
    text->Release();
}

// A collection that runs with memory full, whose deferred list finds no
// room for what the dead held: every string and array reference they held
// is dropped all the same, exactly once, on the main thread and with the
// collector thread. The dead are structs with a small and a hashed map,
// arrays of text (in a block of their own and inline beside a live array)
// and a struct holding the only reference to an array that holds the only
// reference to another (which must not be deleted before its holder lets
// go of it).
TEST_F(CollectorWorld, ACollectionWithMemoryFullDropsEveryReferenceTheDeadHeld)
{
    StartMemoryRules();
    RefString* text = RefString::Make("held by the dead");
    RValue textValue = OfKind(KIND_STRING);
    textValue.str = text;
    GCCollectorState& c = g_GCCollector;
    for (const bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "with the collector thread" : "on the main thread");
        UseCollectorThread(threaded);
        ZrObjectBase* kept = StructIn(0);
        StoreObject(global, "gc_kept", kept);
        RefDynamicArrayOfRValue* shared = NewArrayObject();
        shared->Append(&textValue);
        RValue sharedValue = OfKind(KIND_ARRAY);
        sharedValue.arr = shared;
        Store(kept, "gc_shared", sharedValue);
        shared->DecRef();
        const int32_t textRefs = text->refs;
        const int32_t sharedRefs = shared->refs;
        auto arrayOf = [](std::initializer_list<const RValue*> elements)
        {
            RefDynamicArrayOfRValue* array = NewArrayObject();
            for (const RValue* element : elements)
                array->Append(element);
            RValue value = OfKind(KIND_ARRAY);
            value.arr = array;
            return value;
        };
        std::vector<ZrObjectBase*> dead;
        for (int i = 0; i < 5000; ++i)
        {
            ZrObjectBase* small = StructIn(0);
            Store(small, "gc_a", textValue);
            ZrObjectBase* hashed = StructIn(0);
            Store(hashed, "gc_a", textValue);
            Store(hashed, "gc_b", sharedValue);
            Store(hashed, "gc_c", Real(i));
            const RValue texts = arrayOf({&textValue, &textValue, &textValue, &textValue, &textValue});
            const RValue pair = arrayOf({&textValue, &sharedValue});
            const RValue inner = arrayOf({&textValue});
            const RValue outer = arrayOf({&inner});
            ZrObjectBase* holder = StructIn(0);
            Store(holder, "gc_a", outer);
            for (const RValue* array : {&texts, &pair, &inner, &outer})
            {
                array->arr->DecRef();
                dead.push_back(array->arr);
            }
            dead.insert(dead.end(), {small, hashed, holder});
        }
        GC_RunDisposeQueue();
        c.deferred.FreeStorage();
        // The reserve whole, so that memory stays full unless a failure
        // is reported (which gives the reserve up for the report).
        MemoryManager::FrameTick();
        ASSERT_TRUE(MemoryManager::HoldsReserve());
        {
            MemoryFull full;
            GC_Collect(4);
            GC_RunDisposeQueue();
        }
        EXPECT_EQ(CountInTable(dead), 0u);
        EXPECT_EQ(text->refs, textRefs) << "references of the dead were lost";
        EXPECT_EQ(shared->refs, sharedRefs);
        ASSERT_EQ(shared->length, 1);
        EXPECT_EQ(shared->items[0].str, text);
        EXPECT_EQ(c.deferred.arraysStillHolding, 0);
        EXPECT_EQ(c.deferred.arrayHead, nullptr);
        EXPECT_EQ(c.leftToMain, nullptr);
        Clear(global, "gc_kept");
        GC_Collect(4);
        GC_RunDisposeQueue();
        EXPECT_EQ(text->refs, 1);
    }
    GC_SetThreadedSetting(true);
    GC_StartThread();
    text->Release();
}

// A sweep whose dead held more references than an ordinary collection's
// (more than one batch of them, with and without the collector thread)
// gives its list's storage back with its last batch: what the sweep needed
// is not kept from the game after it.
TEST_F(CollectorWorld, TheDeferredListGivesBackWhatALargeSweepMadeItHold)
{
    RefString* text = RefString::Make("held by the dead");
    RValue textValue = OfKind(KIND_STRING);
    textValue.str = text;
    GCCollectorState& c = g_GCCollector;
    constexpr int32_t kKept = DeferredReleaseList::kKeptEntries;
    for (const bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "with the collector thread" : "on the main thread");
        UseCollectorThread(threaded);
        // Three values and three member references each: a batch's
        // (half of them arrays, half structs) are past what is kept.
        for (int i = 0; i < kKept * 2 / 3; ++i)
        {
            RefDynamicArrayOfRValue* array = NewArrayObject();
            for (int e = 0; e < 3; ++e)
                array->Append(&textValue);
            array->DecRef();
            ZrObjectBase* s = StructIn(0);
            Store(s, "gc_a", textValue);
            Store(s, "gc_b", textValue);
            Store(s, "gc_c", textValue);
        }
        GC_Collect(4);
        GC_RunDisposeQueue();
        EXPECT_EQ(text->refs, 1);
        EXPECT_LE(c.deferred.valueCapacity, kKept);
        EXPECT_LE(c.deferred.referenceCapacity, kKept);
    }
    GC_SetThreadedSetting(true);
    GC_StartThread();
    text->Release();
}

TEST_F(CollectorWorld, AnExplicitlyRetiredGreyObjectLeavesTheGreyStack)
{
    ZrObjectBase* root = StructIn(0);
    StoreObject(global, "gc_root", root);
    Chain(root, 3000);
    ZrObjectBase* locals = StructIn(0);
    GC_SetStepBudget(0);
    GC_Collect(-1);
    ASSERT_TRUE(g_GC.collectionInProgress);
    StoreObject(root, "gc_locals", locals); // greyed by the barrier
    ASSERT_NE(locals->m_flags & OBJECT_FLAG_GREY, 0u);
    Clear(root, "gc_locals");
    // As the interpreter retires a locals object when a call ends.
    GC_ForgetObject(locals);
    locals->Free(false);
    Run_DeleteRetiredObjects(Timing_Time(), GuardMicroseconds()); // the memory is gone
    FinishSteps();
}

TEST_F(CollectorWorld, ExplicitlyRetiredMarkedObjectsDoNotEndTheSweepEarly)
{
    // Objects the interpreter frees itself (locals objects) after the
    // marking reached them; a sweep that counted their marks as live objects
    // would stop before the last dead object and leave it holding a freed
    // array.
    std::vector<ZrObjectBase*> locals;
    for (int i = 0; i < 5; ++i)
    {
        locals.push_back(StructIn(0));
        StoreObject(global, ("gc_locals" + std::to_string(i)).c_str(), locals.back());
    }
    RefDynamicArrayOfRValue* array = NewArrayObject();
    ZrObjectBase* root = StructIn(0);
    StoreObject(global, "gc_root", root);
    Chain(root, 3000);
    ZrObjectBase* last = StructIn(0);
    RValue arrayValue = OfKind(KIND_ARRAY);
    arrayValue.arr = array;
    Store(last, "gc_array", arrayValue);
    array->DecRef();

    GC_SetStepBudget(0);
    GC_Collect(-1);
    ASSERT_TRUE(g_GC.collectionInProgress);
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_EQ(locals[size_t(i)]->m_lastMarkCycle, g_GC.markCycle);
        Clear(global, ("gc_locals" + std::to_string(i)).c_str());
        GC_ForgetObject(locals[size_t(i)]);
        locals[size_t(i)]->Free(false);
    }
    FinishSteps();
    EXPECT_FALSE(IsLive(last));
    EXPECT_FALSE(IsLive(array));
}

// --- Dispose members ---

int g_DisposeCalls = 0;
ZrObjectBase* g_DisposedSelf = nullptr;
bool g_DisposeThrows = false;
bool g_DisposeAsks = false; // fails an allocation and asks for a collection

void CountDispose(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    ++g_DisposeCalls;
    g_DisposedSelf = SelfObject(self);
    if (g_DisposeAsks)
    {
        FailAnAllocation();
        GC_RequestCollection();
        GC_CollectAskedWhenShort();
    }
    if (g_DisposeThrows)
        RuntimeError("dispose failed");
}

class DisposeMembers : public CollectorWorld
{
protected:
    void SetUp() override
    {
        CollectorWorld::SetUp();
        g_bGameRunning = true;
        g_DisposeCalls = 0;
        g_DisposedSelf = nullptr;
        g_DisposeThrows = false;
        g_DisposeAsks = false;
    }
    static ZrObjectBase* WithDispose()
    {
        ZrObjectBase* o = StructIn(0);
        StoreObject(o, "@@Dispose@@", NewNativeFunction(CountDispose, 0, false));
        return o;
    }
};

TEST_F(DisposeMembers, TheFirstCollectionCallsItAndIsAbandonedTheNextFrees)
{
    ZrObjectBase* s = WithDispose();
    ZrObjectBase* plain = StructIn(0);
    GC_Collect(0);
    EXPECT_EQ(g_DisposeCalls, 1);
    EXPECT_EQ(g_DisposedSelf, s);
    EXPECT_FALSE(g_GC.collectionInProgress);
    EXPECT_FALSE(g_GCCollector.completedThisCall);
    EXPECT_TRUE(IsLive(s));
    EXPECT_TRUE(IsLive(plain)); // nothing is swept by the abandoned collection
    GC_Collect(0);
    EXPECT_EQ(g_DisposeCalls, 1);
    EXPECT_FALSE(IsLive(s));
    EXPECT_FALSE(IsLive(plain));
}

TEST_F(DisposeMembers, ReachedAgainInBetweenItIsCalledAgainWhenItNextDies)
{
    ZrObjectBase* holder = StructIn(0);
    StoreObject(global, "gc_holder", holder);
    ZrObjectBase* s = WithDispose();
    GC_Collect(0);
    ASSERT_EQ(g_DisposeCalls, 1);
    StoreObject(holder, "gc_s", s); // resurrected
    GC_Collect(0);
    EXPECT_TRUE(IsLive(s));
    EXPECT_EQ(s->m_flags & OBJECT_FLAG_DISPOSED, 0u);
    Clear(holder, "gc_s");
    GC_Collect(0);
    EXPECT_EQ(g_DisposeCalls, 2);
    EXPECT_TRUE(IsLive(s));
    GC_Collect(0);
    EXPECT_FALSE(IsLive(s));
}

TEST_F(DisposeMembers, NoCallsWhileTheGameIsNotRunning)
{
    g_bGameRunning = false;
    ZrObjectBase* s = WithDispose();
    GC_Collect(0);
    EXPECT_EQ(g_DisposeCalls, 0);
    EXPECT_FALSE(IsLive(s));
}

TEST_F(DisposeMembers, AFailingDisposeAbandonsTheCollectionAndIsNotCalledAgain)
{
    g_DisposeThrows = true;
    ZrObjectBase* s = WithDispose();
    EXPECT_EQ(ErrorOf([] { GC_Collect(0); }), "dispose failed");
    EXPECT_FALSE(g_GC.collectionInProgress);
    EXPECT_EQ(g_GC.slotLo, 0);
    EXPECT_EQ(g_GC.slotHi, 0);
    GC_Collect(0);
    EXPECT_EQ(g_DisposeCalls, 1);
    EXPECT_FALSE(IsLive(s));
}

// A collection that runs at once after a failure gives back the objects
// with a dispose member in the same call: the first pass calls the members
// and is abandoned, the next frees them. A member that fails an allocation
// and asks again meanwhile does not start a collection inside the one that
// called it: the one pass that follows serves both.
TEST_F(DisposeMembers, ACollectionRunAtOnceFreesWhatItsDisposeMembersLeftDead)
{
    for (bool memberAsksAgain : {false, true})
    {
        SCOPED_TRACE(memberAsksAgain ? "the member asks again" : "the member only counts");
        g_DisposeCalls = 0;
        g_DisposeAsks = memberAsksAgain;
        FailAnAllocation();
        ZrObjectBase* s = WithDispose();
        ZrObjectBase* plain = StructIn(0);
        const int32_t completed = g_GCCollector.completedCollections;
        GC_RequestCollection();
        GC_CollectAskedWhenShort();
        EXPECT_EQ(g_DisposeCalls, 1);
        EXPECT_FALSE(IsLive(s));
        EXPECT_FALSE(IsLive(plain));
        EXPECT_EQ(g_GCCollector.completedCollections, completed + 1);
        EXPECT_FALSE(g_GC.collectionInProgress);
        g_DisposeAsks = false;
        GC_Collect(-1);
    }
}

// The collector's stress mode collects in the middle of game code, where no
// dispose member runs without the mode: its collections call none and keep
// the object, with what it holds, for the step's collection, which calls it
// (its error goes where the step's errors go). The mode's next collection
// frees what the member left dead.
TEST_F(DisposeMembers, TheStressModesCollectionsLeaveThemToTheStepsCollection)
{
    const gctest::StressModeScope stress(1000);
    g_DisposeThrows = true;
    ZrObjectBase* s = WithDispose();
    ZrObjectBase* held = StructIn(0);
    StoreObject(s, "gc_held", held);
    for (int point = 0; point < 2; ++point)
    {
        GC_StressCollect();
        EXPECT_TRUE(g_GCCollector.completedThisCall);
        EXPECT_EQ(g_DisposeCalls, 0);
        EXPECT_TRUE(IsLive(s));
        EXPECT_TRUE(IsLive(held));
    }
    EXPECT_EQ(ErrorOf([] { GC_Collect(-1); }), "dispose failed");
    EXPECT_EQ(g_DisposeCalls, 1);
    EXPECT_EQ(g_DisposedSelf, s);
    GC_StressCollect();
    EXPECT_EQ(g_DisposeCalls, 1);
    EXPECT_FALSE(IsLive(s));
    EXPECT_FALSE(IsLive(held));
}

// The stress mode lets incremental collections run to their sweep, so that
// the write barrier is tried against them: every kStressIncrementalEvery-th
// point starts one, the points after it mark it a slice at a time while the
// game goes on, and the kStressSlices-th runs it to its sweep (then the
// point's complete collection). A young object moved meanwhile from where
// the marking had not come to an object it will not traverse again survives.
TEST_F(CollectorWorld, TheStressModesIncrementalCollectionsReachTheirSweep)
{
    const gctest::StressModeScope stress(1000);
    for (int point = 1; point < kStressIncrementalEvery; ++point)
    {
        GC_StressCollect();
        ASSERT_FALSE(g_GC.collectionInProgress);
    }
    ZrObjectBase* root = StructIn(0);
    StoreObject(global, "gc_root", root);
    ZrObjectBase* last = Chain(root, 2000);
    ZrObjectBase* moved = StructIn(0);
    StoreObject(last, "gc_moved", moved);
    const int32_t completed = g_GCCollector.completedCollections;
    GC_StressCollect();
    ASSERT_TRUE(g_GC.collectionInProgress);
    StoreObject(global, "gc_moved", moved);
    Clear(last, "gc_moved");
    for (int slice = 2; slice < kStressSlices; ++slice)
    {
        GC_StressCollect();
        EXPECT_TRUE(g_GC.collectionInProgress);
    }
    EXPECT_EQ(g_GCCollector.completedCollections, completed);
    GC_StressCollect();
    EXPECT_FALSE(g_GC.collectionInProgress);
    EXPECT_EQ(g_GCCollector.completedCollections, completed + 2);
    EXPECT_TRUE(IsLive(moved));
    EXPECT_TRUE(IsLive(last));
}

// --- Requests, depths and statistics ---

TEST_F(CollectorWorld, ARequestRunsACompleteCollectionOfGenerationsZeroToThreeInOneStep)
{
    Chain(global, 2000);
    std::vector<ZrObjectBase*> garbage;
    for (int g = 0; g < GC_GENERATION_COUNT; ++g)
        garbage.push_back(StructIn(g));
    GC_SetStepBudget(0);
    GC_SetAutomaticCollection(false);
    GC_Collect(-1); // nothing while switched off
    EXPECT_FALSE(g_GCCollector.completedThisCall);
    EXPECT_FALSE(g_GC.collectionInProgress);

    GC_RequestCollection();
    EXPECT_EQ(g_GCCollector.scheduledDepth, 3);
    GC_Collect(-1);
    EXPECT_TRUE(g_GCCollector.completedThisCall);
    EXPECT_FALSE(g_GC.collectionInProgress);
    EXPECT_EQ(g_GCCollector.lastDepth, 3);
    EXPECT_EQ(g_GCCollector.completedCollections, 1);
    EXPECT_FALSE(g_GCCollector.requested);
    for (int g = 0; g < 4; ++g)
        EXPECT_FALSE(IsLive(garbage[size_t(g)])) << g;
    EXPECT_TRUE(IsLive(garbage[4])); // generation 4 only by an explicit depth
    EXPECT_EQ(g_GCGenerations[3].marked, g_GC.markedCount);
    EXPECT_GE(g_GCGenerations[3].marked, 2000);
    EXPECT_EQ(g_GCGenerations[3].freed, 4);
}

// Where the collector may run while the game goes on (the start of the
// step, the end of a stage), a collection the game asked for runs at once
// once an allocation failed, so that what the game let go of is back
// before anything else needs memory; without a failure since the last one
// that ran so, the request waits for the step's collection. At
// gc_collect's own call it runs at once whatever came before: no failure,
// a memory-full collection that ran for the failure already (while the
// game still held what it let go of after), an incremental collection left
// in progress. Off the main thread the request waits; the step's
// collection always runs as asked.
TEST_F(CollectorWorld, AskedForAfterAFailureOrAtGcCollectsCallTheCollectionRunsAtOnce)
{
    struct Case
    {
        const char* name;
        bool failure;        // an allocation failed before the request
        bool collectedForIt; // a collection ran at once for that failure already
        bool inProgress;     // an incremental collection was left in progress
        bool fromAnotherThread;
        bool atTheCall; // gc_collect's call, not a stage's end
        bool atOnce;
    };
    const Case cases[] = {
        {"no failure", false, false, false, false, false, false},
        {"a failure since", true, false, false, false, false, true},
        {"the failure collected for already", true, true, false, false, false, false},
        {"off the main thread", true, false, false, true, false, false},
        {"the call, no failure", false, false, false, false, true, true},
        {"the call, the failure collected for already", true, true, false, false, true, true},
        {"the call, a collection in progress", true, true, true, false, true, true},
        {"the call off the main thread", true, false, false, true, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.failure)
            FailAnAllocation();
        if (c.collectedForIt)
        {
            GC_RequestCollection();
            GC_CollectAskedWhenShort();
            GC_Collect(-1);
        }
        ZrObjectBase* kept = StructIn(0);
        StoreObject(global, "gc_kept", kept);
        ZrObjectBase* garbage = StructIn(0);
        if (c.inProgress)
        {
            Chain(global, 3000);
            GC_SetStepBudget(0);
            GC_Collect(-1);
            ASSERT_TRUE(g_GC.collectionInProgress);
            GC_SetStepBudget(100);
        }
        const int32_t completed = g_GCCollector.completedCollections;
        GC_RequestCollection();
        void (*ask)() = c.atTheCall ? GC_CollectAsked : GC_CollectAskedWhenShort;
        if (c.fromAnotherThread)
            std::thread(ask).join();
        else
            ask();
        EXPECT_EQ(IsLive(garbage), !c.atOnce);
        EXPECT_EQ(g_GCCollector.completedCollections, completed + (c.atOnce ? 1 : 0));
        // The step's collection runs as asked.
        EXPECT_TRUE(g_GCCollector.requested);
        EXPECT_EQ(g_GCCollector.scheduledDepth, 3);
        GC_Collect(-1);
        EXPECT_EQ(g_GCCollector.completedCollections, completed + (c.atOnce ? 2 : 1));
        EXPECT_FALSE(IsLive(garbage));
        EXPECT_TRUE(IsLive(kept));
        EXPECT_FALSE(g_GCCollector.requested);
        Clear(global, "gc_kept");
        // Whatever is left of a failure on another thread is served now.
        GC_RequestCollection();
        GC_CollectAskedWhenShort();
        GC_Collect(-1);
    }
}

TEST_F(CollectorWorld, ARequestAbandonsACollectionInProgress)
{
    Chain(global, 3000);
    GC_SetStepBudget(0);
    GC_Collect(-1);
    ASSERT_TRUE(g_GC.collectionInProgress);
    const uint32_t cycle = g_GC.markCycle;
    ZrObjectBase* garbage = StructIn(0);
    GC_RequestCollection();
    GC_Collect(-1);
    EXPECT_FALSE(g_GC.collectionInProgress);
    EXPECT_EQ(g_GC.markCycle, cycle + 1);
    EXPECT_FALSE(IsLive(garbage)); // the new collection's range takes it in
}

TEST_F(CollectorWorld, ADepthTwoCollectionPromotesAndPacksTheSlots)
{
    ZrObjectBase* holder = StructIn(1);
    StoreObject(global, "gc_holder", holder);
    std::vector<ZrObjectBase*> live;
    std::vector<ZrObjectBase*> garbage;
    for (int i = 0; i < 60; ++i)
    {
        ZrObjectBase* o = StructIn(0);
        StoreObject(holder, ("gc_live" + std::to_string(i)).c_str(), o);
        live.push_back(o);
        garbage.push_back(StructIn(i % 3));
    }
    ZrObjectBase* second = StructIn(2);
    StoreObject(global, "gc_second", second);
    live.push_back(second);
    const int32_t lowest = std::min(
        {g_GCGenerations[0].lowestSlot, g_GCGenerations[1].lowestSlot, g_GCGenerations[2].lowestSlot});

    GC_Collect(2);
    for (ZrObjectBase* o : garbage)
        EXPECT_FALSE(IsLive(o));
    EXPECT_EQ(holder->m_generation, 1); // at n - 1: not promoted
    EXPECT_EQ(second->m_generation, 2);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(live[size_t(i)]->m_generation, 1);
    // Packed toward the lowest slot, in the order they had.
    std::vector<ZrObjectBase*> order = {holder};
    for (int i = 0; i < 60; ++i)
        order.push_back(live[size_t(i)]);
    order.push_back(second);
    for (size_t i = 0; i < order.size(); ++i)
    {
        EXPECT_EQ(order[i]->m_tableSlot, lowest + int32_t(i));
        EXPECT_EQ(ObjectTable.entries[lowest + int32_t(i)], order[i]);
    }
    EXPECT_EQ(ObjectTable.freeCount, 0);
    EXPECT_EQ(g_GCGenerations[0].highestSlot, -1);
    EXPECT_EQ(g_GCGenerations[1].lowestSlot, lowest);
    EXPECT_EQ(g_GCGenerations[1].highestSlot, lowest + 60);
    EXPECT_EQ(g_GCGenerations[2].lowestSlot, lowest + 61);
    // New objects still find slots by scanning.
    ZrObjectBase* after = StructIn(0);
    EXPECT_EQ(after->m_tableSlot, lowest + 62);
}

TEST_F(CollectorWorld, PromotionMovesTheRememberedSetsUpWithTheirObjects)
{
    ZrObjectBase* old = StructIn(4);
    StoreObject(global, "gc_old", old);
    ZrObjectBase* young = StructIn(0);
    StoreObject(old, "gc_young", young);
    ASSERT_TRUE(InRemembered(0, young));
    GC_Collect(3);
    EXPECT_EQ(young->m_generation, 1);
    EXPECT_FALSE(InRemembered(0, young));
    EXPECT_TRUE(InRemembered(1, young));
    // Still held for a collection of its new generation.
    GC_Collect(1);
    EXPECT_TRUE(IsLive(young));
    Clear(old, "gc_young");
    GC_Collect(4);
    EXPECT_FALSE(IsLive(young));
}

TEST_F(CollectorWorld, DeadObjectsLeaveTheRememberedSetsWhetherTheyWereInThemOrNot)
{
    ZrObjectBase* old = StructIn(4);
    StoreObject(global, "gc_old", old);
    ZrObjectBase* kept = StructIn(0);
    ZrObjectBase* dropped = StructIn(0);
    ZrObjectBase* never = StructIn(0);
    StoreObject(old, "gc_kept", kept);
    StoreObject(old, "gc_dropped", dropped);
    StoreObject(never, "gc_old", old); // young to old: nothing remembered
    EXPECT_NE(kept->m_flags & OBJECT_FLAG_REMEMBERED, 0u);
    EXPECT_NE(dropped->m_flags & OBJECT_FLAG_REMEMBERED, 0u);
    EXPECT_EQ(never->m_flags & OBJECT_FLAG_REMEMBERED, 0u);
    ASSERT_TRUE(InRemembered(0, dropped));
    Clear(old, "gc_dropped");
    GC_Collect(4);
    EXPECT_TRUE(IsLive(kept));
    EXPECT_FALSE(IsLive(dropped));
    EXPECT_FALSE(IsLive(never));
    for (int g = 0; g < GC_GENERATION_COUNT; ++g)
    {
        EXPECT_FALSE(InRemembered(g, dropped)) << g;
        EXPECT_FALSE(InRemembered(g, never)) << g;
    }
    EXPECT_TRUE(InRemembered(1, kept)); // promoted with its set
    // A reused cell keeps the mark (its next death searches the sets again);
    // one never remembered comes back without it.
    for (int i = 0; i < 2; ++i)
    {
        ZrObjectBase* again = StructIn(0);
        if (again == dropped)
        {
            EXPECT_NE(again->m_flags & OBJECT_FLAG_REMEMBERED, 0u);
        }
        else if (again == never)
        {
            EXPECT_EQ(again->m_flags & OBJECT_FLAG_REMEMBERED, 0u);
        }
        EXPECT_NE(again->m_flags & OBJECT_FLAG_EXTENSIBLE, 0u);
    }
}

TEST_F(CollectorWorld, StatisticsOfTheFirstCollectionsAndTheDepthThatFollows)
{
    Chain(global, 300);
    for (int i = 0; i < 50; ++i)
        StructIn(0);
    GC_Collect(0);
    const GCGeneration& g0 = g_GCGenerations[0];
    EXPECT_EQ(g0.lastCollection, 0);
    EXPECT_EQ(g0.freed, 50);
    EXPECT_EQ(g0.marked, g0.baselineMarked);
    EXPECT_EQ(g0.baselineFreed, 50);
    EXPECT_GE(g0.marked, 300);
    EXPECT_EQ(g_GCCollector.completedCollections, 1);
    EXPECT_EQ(g_GCCollector.lastDepth, 0);
    // More than 200 traversed and no baseline ratio yet: one deeper.
    EXPECT_EQ(g_GCCollector.scheduledDepth, 1);
    GC_Collect(-1);
    FinishSteps();
    EXPECT_EQ(g_GCCollector.lastDepth, 1);
    EXPECT_EQ(g_GCGenerations[1].lastCollection, 1);
}

TEST_F(CollectorWorld, AFirstCollectionThatTraversedNothingDoesNotPinTheDepthAtZero)
{
    GC_Collect(0); // nothing remembered yet: nothing traversed
    ASSERT_EQ(g_GCGenerations[0].baselineMarked, 0);
    // A global replaced over and over: each store of a new struct into the
    // old global object is remembered, so only a deeper collection can
    // reclaim the ones replaced.
    for (int round = 0; round < 5; ++round)
    {
        for (int i = 0; i < 300; ++i)
            StoreObject(global, "gc_last", StructIn(0));
        GC_Collect(-1);
        FinishSteps();
    }
    EXPECT_GE(g_GCGenerations[1].lastCollection, 0);
    EXPECT_LT(ObjectTable.liveCount, 700);
}

TEST(CollectorDepth, TheNextDepthFollowsTheGenerationStatistics)
{
    struct Case
    {
        const char* what;
        int g;
        int32_t baselineMarked, baselineFreed, marked, freed;
        float ratio;
        int64_t time, timeBelow;
        int expected;
        float ratioAfter;
    };
    const Case cases[] = {
        {"no baseline", 0, 0, 0, 5000, 10, 0.3f, 9000, 0, 0, 0.3f},
        {"small and quick", 1, 100, 0, 200, 0, 0.0f, 500, 0, 0, 0.0f},
        {"small but slow", 0, 100, 0, 200, 0, 0.0f, 501, 0, 1, 0.0f},
        {"survivors tripled", 1, 1000, 0, 3100, 0, 0.1f, 0, 0, 2, 0.1f},
        {"survivors tripled at 3", 3, 1000, 0, 3100, 0, 0.1f, 0, 0, 3, 0.1f},
        {"survivors tripled at 4", 4, 1000, 0, 3100, 0, 0.1f, 0, 0, 3, 0.1f},
        {"no baseline ratio", 0, 1000, 500, 1000, 500, 0.0f, 0, 0, 1, 0.0f},
        {"freeing fell off", 0, 1000, 500, 1000, 100, 0.5f, 0, 0, 1, 0.55f},
        {"freeing held up", 0, 1000, 500, 1000, 400, 0.5f, 0, 0, 0, 0.55f},
        {"deeper costs far more", 1, 1000, 500, 1000, 400, 0.5f, 301, 100, 2, 0.55f},
        {"deeper costs about the same", 2, 1000, 500, 1000, 400, 0.5f, 200, 100, 0, 0.55f},
        {"no time below", 1, 1000, 500, 1000, 400, 0.5f, 301, 0, 0, 0.55f},
        {"deepest stays", 3, 1000, 500, 1000, 400, 0.5f, 9000, 100, 0, 0.5f},
    };
    for (const Case& c : cases)
    {
        for (GCGeneration& g : g_GCGenerations)
            g.Reset();
        GCGeneration& G = g_GCGenerations[c.g];
        G.baselineMarked = c.baselineMarked;
        G.baselineFreed = c.baselineFreed;
        G.marked = c.marked;
        G.freed = c.freed;
        G.baselineRatio = c.ratio;
        G.time = c.time;
        if (c.g > 0)
            g_GCGenerations[c.g - 1].time = c.timeBelow;
        EXPECT_EQ(GC_ChooseNextDepth(c.g), c.expected) << c.what;
        EXPECT_FLOAT_EQ(G.baselineRatio, c.ratioAfter) << c.what;
    }
    // Going to 3 from 3 takes generation 3's baseline anew.
    for (GCGeneration& g : g_GCGenerations)
        g.Reset();
    g_GCGenerations[3].baselineMarked = 1000;
    g_GCGenerations[3].marked = 3100;
    EXPECT_EQ(GC_ChooseNextDepth(3), 3);
    EXPECT_EQ(g_GCGenerations[3].baselineMarked, 3100);
    for (GCGeneration& g : g_GCGenerations)
        g.Reset();
}

// --- Roots, weak references and methods ---

TEST_F(CollectorWorld, ARootSurvivesEveryCollectionUntilItIsRemoved)
{
    ZrObjectBase* rooted = StructIn(0);
    ZrObjectBase* held = StructIn(0);
    StoreObject(rooted, "gc_held", held);
    GC_AddRoot(rooted);
    GC_AddRoot(rooted); // twice is once
    for (int depth = 0; depth < GC_GENERATION_COUNT; ++depth)
    {
        GC_Collect(depth);
        EXPECT_TRUE(IsLive(rooted)) << depth;
        EXPECT_TRUE(IsLive(held)) << depth;
    }
    GC_RemoveRoot(rooted);
    GC_Collect(4);
    EXPECT_FALSE(IsLive(rooted));
    EXPECT_FALSE(IsLive(held));
}

class WeakReferenceTargets : public CollectorWorld, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        CollectorWorld::SetUp();
        if (GetParam())
            GC_StartThread();
    }
    static CWeakRef* WeakTo(ZrObjectBase* target)
    {
        CWeakRef* w = new CWeakRef();
        w->SetTarget(target);
        target->AddWeakRef(w);
        return w;
    }
    static uint32_t RefKind(CWeakRef* w)
    {
        ScopedRValue result;
        const RValue* ref = w->GetMemberRef(Variable_FindInstance("ref"), &result.v);
        return ref->kind & KIND_MASK;
    }
};

TEST_P(WeakReferenceTargets, ReadAsUndefinedOnceTheTargetDied)
{
    ZrObjectBase* target = StructIn(0);
    CWeakRef* w = WeakTo(target);
    StoreObject(global, "gc_w", w);
    EXPECT_EQ(RefKind(w), uint32_t(KIND_OBJECT));
    GC_Collect(0);
    EXPECT_FALSE(IsLive(target));
    EXPECT_TRUE(IsLive(w));
    EXPECT_EQ(w->Target(), nullptr);
    EXPECT_EQ(RefKind(w), uint32_t(KIND_UNDEFINED));
    GC_RunDisposeQueue();
}

TEST_P(WeakReferenceTargets, ARetargetedReferenceIsLeftAloneByItsOldTarget)
{
    ZrObjectBase* a = StructIn(0);
    ZrObjectBase* b = StructIn(0);
    StoreObject(global, "gc_b", b);
    CWeakRef* w = WeakTo(a);
    StoreObject(global, "gc_w", w);
    w->SetTarget(b);
    b->AddWeakRef(w);
    EXPECT_EQ(a->WeakRefCount(), 0u);
    GC_Collect(0);
    EXPECT_FALSE(IsLive(a));
    EXPECT_EQ(w->Target(), b);
    Clear(global, "gc_b");
    GC_Collect(4);
    EXPECT_FALSE(IsLive(b));
    EXPECT_EQ(w->Target(), nullptr);
    GC_RunDisposeQueue();
}

TEST_P(WeakReferenceTargets, AWeakReferenceThatDiesLeavesItsLiveTargetsList)
{
    // The target is older than the reference, so a young collection does
    // not traverse it and the reference dies alone.
    ZrObjectBase* target = StructIn(2);
    StoreObject(global, "gc_t", target);
    CWeakRef* w = WeakTo(target);
    ASSERT_EQ(target->WeakRefCount(), 1u);
    GC_Collect(0);
    EXPECT_FALSE(IsLive(w));
    EXPECT_EQ(target->WeakRefCount(), 0u);
    GC_RunDisposeQueue();
    // A live target keeps its weak references alive.
    CWeakRef* kept = WeakTo(target);
    GC_Collect(2);
    EXPECT_TRUE(IsLive(kept));
}

INSTANTIATE_TEST_SUITE_P(Threading, WeakReferenceTargets, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "WithTheCollectorThread" : "OnTheMainThread"; });

TEST_F(CollectorWorld, AMethodKeepsItsBoundSelfScopeAndPrototypeAlive)
{
    CScriptRef* method = new CScriptRef(0, KIND_UNSET);
    ZrObjectBase* self = StructIn(0);
    ZrObjectBase* scope = StructIn(0);
    ZrObjectBase* prototype = StructIn(0);
    RValue_SetObject(&method->m_boundSelf, self);
    GC_WriteBarrier(method, self);
    RValue_SetObject(&method->m_scope, scope);
    GC_WriteBarrier(method, scope);
    method->m_constructPrototype = prototype;
    GC_WriteBarrier(method, prototype);
    StoreObject(global, "gc_method", method);
    GC_Collect(4);
    EXPECT_TRUE(IsLive(self));
    EXPECT_TRUE(IsLive(scope));
    EXPECT_TRUE(IsLive(prototype));
    Clear(global, "gc_method");
    GC_Collect(4);
    EXPECT_FALSE(IsLive(method));
    EXPECT_FALSE(IsLive(self));
    EXPECT_FALSE(IsLive(scope));
    EXPECT_FALSE(IsLive(prototype));
}

// An array keeps its own fields in words that other objects use for their
// prototype, class name and links: the collector must read none of them as
// such. An owner that is an otherwise unreachable object (or a plain
// number) is neither kept alive nor followed, and every array field, the
// immutable flag among the collector's flags included, comes through
// marking, the sweep and a promotion unchanged.
TEST_F(CollectorWorld, AnArraysOwnFieldsAreNotReadAsAnotherObjectsLinks)
{
    EXPECT_EQ(sizeof(RefDynamicArrayOfRValue), 88u);
    ZrObjectBase* ownerObject = StructIn(0);
    const int64_t owners[] = {int64_t(reinterpret_cast<intptr_t>(ownerObject)), 12345, -1};
    std::vector<RefDynamicArrayOfRValue*> arrays;
    int i = 0;
    for (const int64_t owner : owners)
    {
        RefDynamicArrayOfRValue* array = NewArrayObject();
        array->owner = owner;
        RValue element;
        RValue_SetReal(&element, double(i));
        array->Append(&element);
        if (i == 1)
        {
            for (int k = 0; k < 5; ++k)
                array->Append(&element); // grown out of the inline elements
        }
        if (i != 0)
            array->SetImmutable();
        array->AddRef();
        RValue value = OfKind(KIND_ARRAY);
        value.arr = array;
        Store(global, ("gc_array" + std::to_string(i)).c_str(), value);
        array->DecRef();
        arrays.push_back(array);
        ++i;
    }
    for (const int32_t depth : {0, 4, 4})
    {
        GC_Collect(depth);
        GC_RunDisposeQueue();
        EXPECT_FALSE(IsLive(ownerObject)) << depth;
        for (size_t k = 0; k < arrays.size(); ++k)
        {
            SCOPED_TRACE(k);
            RefDynamicArrayOfRValue* array = arrays[k];
            ASSERT_TRUE(IsLive(array));
            EXPECT_EQ(array->owner, owners[k]);
            EXPECT_EQ(array->refs, 2);
            EXPECT_EQ(array->length, k == 1 ? 6 : 1);
            EXPECT_EQ(array->ItemsInline(), k != 1);
            EXPECT_EQ(array->items[0].real, double(k));
            EXPECT_EQ(array->IsImmutable(), k != 0);
            EXPECT_EQ(array->m_members, nullptr);
            EXPECT_EQ(array->m_kind, OBJECT_KIND_ARRAY);
        }
    }
    for (size_t k = 0; k < arrays.size(); ++k)
        Clear(global, ("gc_array" + std::to_string(k)).c_str());
    GC_Collect(4);
    GC_RunDisposeQueue();
    for (RefDynamicArrayOfRValue* array : arrays)
        EXPECT_FALSE(IsLive(array));
}

// --- The thread hand-over as collections see it ---

TEST_F(CollectorWorld, SwitchingThreadedModeOffFinishesTheHandOverFirst)
{
    GC_StartThread();
    ASSERT_TRUE(GC_ThreadRunning());
    GCCollectorState& c = g_GCCollector;
    ZrObjectBase* first = StructIn(0);
    RValue text = String("first");
    Store(first, "gc_text", text);
    RValue_Free(&text);
    const int32_t requests = c.requestCounter.load();
    GC_Collect(0);
    EXPECT_FALSE(IsLive(first));
    EXPECT_EQ(c.requestCounter.load(), requests + 1); // handed to the thread

    GC_SetThreadedSetting(false);
    ZrObjectBase* second = StructIn(0);
    GC_Collect(0);
    EXPECT_FALSE(c.threaded);
    EXPECT_EQ(c.completionCounter.load(), c.requestCounter.load());
    EXPECT_EQ(c.requestCounter.load(), requests + 1); // retired here, not posted
    bool firstPooled = false, secondPooled = false;
    for (ZrObjectBase* o = ObjectFreeList(OBJECT_KIND_STRUCT); o != nullptr; o = o->m_freeNext)
    {
        firstPooled |= o == first;
        secondPooled |= o == second;
    }
    EXPECT_TRUE(firstPooled);
    EXPECT_TRUE(secondPooled);

    // Switched on again it takes effect after the next hand-over point.
    GC_SetThreadedSetting(true);
    GC_Collect(0);
    EXPECT_TRUE(c.threaded);
}

// A collection the game asked for gives back what it found dead before it
// returns, however far behind the collector thread is: the dead struct is
// back in the main free list and its member's string released, so a game
// that caught an out-of-memory error and collected has the memory at once.
// An ordinary step leaves the hand-over to the next collection.
TEST_F(CollectorWorld, ARequestedCollectionGivesBackWhatItFoundDeadBeforeItReturns)
{
    GC_StartThread();
    ASSERT_TRUE(GC_ThreadRunning());
    GCCollectorState& c = g_GCCollector;
    const auto pooled = [](ZrObjectBase* object)
    {
        for (ZrObjectBase* o = ObjectFreeList(OBJECT_KIND_STRUCT); o != nullptr; o = o->m_freeNext)
        {
            if (o == object)
                return true;
        }
        return false;
    };
    ZrObjectBase* dead = StructIn(0);
    RValue text = String("held by the dead struct");
    Store(dead, "gc_text", text);
    RValue_Free(&text);
    GC_RequestCollection();
    GC_Collect(-1);
    EXPECT_FALSE(IsLive(dead));
    EXPECT_EQ(c.completionCounter.load(), c.requestCounter.load());
    EXPECT_TRUE(pooled(dead));
    EXPECT_EQ(c.deferred.valueCount, 0);
    EXPECT_EQ(c.deferred.referenceCount, 0);
}

// Only a collection the game asked for gives the pools' blocks back to the
// system. Another run to its end (an explicit depth, as at the end of a
// game) keeps them: the game's next objects take them without the system
// clearing their pages anew.
TEST_F(CollectorWorld, OnlyACollectionTheGameAskedForGivesThePoolsBlocksBack)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "sanitizer builds give every object a block of its own";
#endif
    for (int i = 0; i < 100000; ++i)
        AllocObject(4, KIND_UNSET, OBJECT_KIND_STRUCT);
    const int32_t blocks = MemoryManager::TrackedBlockCount();
    GC_Collect(GC_GENERATION_COUNT - 1);
    EXPECT_GE(MemoryManager::TrackedBlockCount(), blocks);
    GC_RequestCollection();
    GC_Collect(-1);
    EXPECT_LT(MemoryManager::TrackedBlockCount(), blocks - 10);
}

// A game that filled its memory with objects and let go of them: only a
// collection it asked for gives back the object table's slots its live
// objects do not need, with the collector's bit for each, and the table
// grows again for what the game makes next.
TEST_F(CollectorWorld, ARequestedCollectionGivesBackTheTableSlotsTheObjectsLeftDoNotNeed)
{
    ZrObjectBase* first = Chain(global, 1000);
    for (int i = 0; i < 100000; ++i)
        AllocObject(4, KIND_UNSET, OBJECT_KIND_STRUCT);
    // Live objects made after the fill, in its last slots.
    ZrObjectBase* late = Chain(first, 500);
    const int32_t filled = ObjectTable.capacity;
    ASSERT_GT(filled, 100000);
    GC_Collect(GC_GENERATION_COUNT - 1);
    EXPECT_EQ(ObjectTable.capacity, filled);

    GC_RequestCollection();
    GC_Collect(-1);
    const int32_t live = ObjectTable.liveCount;
    EXPECT_GE(live, 1500);
    EXPECT_LT(ObjectTable.capacity, 4 * live);
    EXPECT_EQ(g_GCCollector.bitmapWords, (ObjectTable.capacity + 31) / 32);
    EXPECT_TRUE(IsLive(first));
    EXPECT_TRUE(IsLive(late));

    ZrObjectBase* again = Chain(late, 20000);
    EXPECT_GT(ObjectTable.capacity, 20000);
    GC_RequestCollection();
    GC_Collect(-1);
    EXPECT_TRUE(IsLive(late));
    EXPECT_TRUE(IsLive(again));
    EXPECT_GE(ObjectTable.liveCount, live + 20000);
}

TEST_F(CollectorWorld, AStepWaitingForTheThreadEndsWithoutSweeping)
{
    GC_StartThread();
    GCCollectorState& c = g_GCCollector;
    // An empty batch that the thread may not have finished yet (filled
    // before it is posted, as the hand-over requires).
    c.batchSize = 0;
    c.requestCounter.fetch_add(1, std::memory_order_release);
    ZrObjectBase* garbage = StructIn(0);
    GC_Collect(-1);
    // Either the thread was quick (and the collection completed) or the
    // step ended before the sweep; a finishing call always waits.
    if (g_GC.collectionInProgress)
    {
        EXPECT_TRUE(IsLive(garbage));
    }
    const int32_t requests = c.requestCounter.load();
    GC_Collect(0);
    EXPECT_FALSE(IsLive(garbage));
    EXPECT_EQ(c.requestCounter.load(), requests + 1); // the new batch
    GC_RunDisposeQueue();
    EXPECT_EQ(c.completionCounter.load(), c.requestCounter.load());
}

// --- Final collection, frame tick ---

TEST_F(CollectorWorld, TheFinalCollectionTakesEveryGenerationUnlessHeadless)
{
    ZrObjectBase* old = StructIn(4);
    GC_SetAutomaticCollection(false);
    g_bHeadless = true;
    GC_FinalCollect();
    EXPECT_TRUE(IsLive(old));
    g_bHeadless = false;
    GC_FinalCollect();
    EXPECT_FALSE(IsLive(old));
    EXPECT_FALSE(GC_AutomaticCollection()); // put back as it was
    GC_SetAutomaticCollection(true);
}

TEST_F(CollectorWorld, TheFrameTickDeletesRetiredObjectsWithinItsBudget)
{
    std::vector<ZrObjectBase*> objects;
    for (int i = 0; i < 20; ++i)
        objects.push_back(StructIn(0));
    ZrObjectBase* property = AllocObject(0, KIND_UNSET, OBJECT_KIND_PROPERTY);
    for (ZrObjectBase* o : objects)
        o->Free(false);
    property->Free(false);
    // The budget is spent at the first look at the clock, after 8 objects.
    Run_DeleteRetiredObjects(Timing_Time() - 1000, 0);
    int left = 0;
    for (ZrObjectBase* o = ObjectFreeList(OBJECT_KIND_STRUCT); o != nullptr; o = o->m_freeNext)
        ++left;
    EXPECT_EQ(left, 12);
    EXPECT_EQ(ObjectFreeList(OBJECT_KIND_STRUCT)->m_freePrev, nullptr);
    EXPECT_EQ(ObjectFreeList(OBJECT_KIND_PROPERTY), property);
    Run_DeleteRetiredObjects(Timing_Time(), GuardMicroseconds());
    EXPECT_EQ(ObjectFreeList(OBJECT_KIND_STRUCT), nullptr);
    EXPECT_EQ(ObjectFreeList(OBJECT_KIND_PROPERTY), nullptr);
}

} // namespace

namespace
{

// What the runner's own frames hold in a GCRootScope survives every
// collection while the scope lasts, with what it leads to; the scopes may
// end in any order, and what a scope's span holds is read when the
// collection runs.
TEST_F(CollectorWorld, WhatARootScopeHoldsSurvivesUntilTheScopeEnds)
{
    const int32_t scopesBefore = GCRootScope::Count();
    RValue values[2] = {Object(StructIn(0)), Object(StructIn(3))};
    ZrObjectBase* leadsTo = StructIn(0);
    StoreObject(values[0].obj, "gc_next", leadsTo);
    ZrObjectBase* held = StructIn(0);
    int notAnObject = 0;
    ZrObjectBase* objects[2] = {held, reinterpret_cast<ZrObjectBase*>(&notAnObject)};

    auto first = std::make_unique<GCRootScope>(values, 2);
    auto second = std::make_unique<GCRootScope>();
    second->HoldObjects(objects, 2);
    EXPECT_EQ(GCRootScope::Count(), scopesBefore + 2);

    GC_Collect(4);
    GC_RunDisposeQueue();
    EXPECT_TRUE(IsLive(values[0].obj));
    EXPECT_TRUE(IsLive(values[1].obj));
    EXPECT_TRUE(IsLive(leadsTo));
    EXPECT_TRUE(IsLive(held));

    // The first scope ends before the second: only what the second holds
    // stays.
    ZrObjectBase* const firstHeld = values[0].obj;
    first.reset();
    GC_Collect(4);
    GC_RunDisposeQueue();
    EXPECT_FALSE(IsLive(firstHeld));
    EXPECT_FALSE(IsLive(leadsTo));
    EXPECT_TRUE(IsLive(held));

    // A span changed while its scope lasts is held as it is.
    ZrObjectBase* replacement = StructIn(0);
    objects[0] = replacement;
    GC_Collect(4);
    GC_RunDisposeQueue();
    EXPECT_TRUE(IsLive(replacement));
    EXPECT_FALSE(IsLive(held));

    second.reset();
    EXPECT_EQ(GCRootScope::Count(), scopesBefore);
    GC_Collect(4);
    GC_RunDisposeQueue();
    EXPECT_FALSE(IsLive(replacement));
}

} // namespace

namespace
{

// Copies held in a GCHeldValues are roots from the moment they are held,
// in the holder's own places and in the block it grows into, also while
// it grows; they are released (and no root) when the holder ends. A holder
// made on another thread holds its copies but is no root: the root list is
// the main thread's.
TEST_F(CollectorWorld, HeldCopiesAreRootsUntilTheirHolderEnds)
{
    const int32_t scopesBefore = GCRootScope::Count();
    std::vector<ZrObjectBase*> made;
    RValue text;
    text.flags = 0;
    MakeStringValue(&text, "held text");
    {
        GCHeldValues<2> held;
        EXPECT_EQ(GCRootScope::Count(), scopesBefore) << "an empty holder is no root yet";
        for (int i = 0; i < 5; ++i)
        {
            made.push_back(StructIn(0));
            held.Add(Object(made.back()));
            // A collection between adds: what is held already stays, also
            // once the holder has left its own places for a block.
            GC_Collect(4);
            GC_RunDisposeQueue();
            for (ZrObjectBase* o : made)
                EXPECT_TRUE(IsLive(o)) << "after add " << i;
        }
        EXPECT_EQ(GCRootScope::Count(), scopesBefore + 1);
        held.Add(text);
        EXPECT_EQ(text.str->refs, 2);
        held.Clear();
        EXPECT_EQ(text.str->refs, 1);
        held.Add(Object(made[0]));
    }
    EXPECT_EQ(GCRootScope::Count(), scopesBefore);
    GC_Collect(4);
    GC_RunDisposeQueue();
    for (ZrObjectBase* o : made)
        EXPECT_FALSE(IsLive(o));

    int32_t countOnThread = -1;
    std::thread(
        [&]
        {
            GCHeldValue other(text);
            countOnThread = GCRootScope::Count();
            EXPECT_EQ(other.Count(), 1);
        })
        .join();
    EXPECT_EQ(countOnThread, scopesBefore);
    EXPECT_EQ(text.str->refs, 1);
    RValue_Free(&text);
}

} // namespace
