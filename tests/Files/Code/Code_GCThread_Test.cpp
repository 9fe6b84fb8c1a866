// The hand-over between the main thread and the "GC Thread": batches of dead
// objects cleared on the thread while the main thread goes on making and
// changing objects, their string and array references dropped back on the
// main thread, and the thread's start and stop.
#include "GC_TestSupport.h"

#include "Files/Code/Code_WeakRef.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_FrameClock.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Platform_Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

using namespace testsupport;
using gctest::CollectorWorld;

class CollectorThread : public CollectorWorld
{
public:
    void SetUp() override
    {
        CollectorWorld::SetUp();
        GC_StartThread();
        ASSERT_TRUE(GC_ThreadRunning());
        m_text = RefString::Make("held by many");
    }
    void TearDown() override
    {
        CollectorWorld::TearDown();
        EXPECT_EQ(m_text->refs, 1) << "a deferred string reference was not dropped";
        m_text->Release();
    }

protected:
    RValue Text() const
    {
        RValue v;
        v.flags = 0;
        v.kind = KIND_STRING;
        v.str = m_text; // borrowed: stores take their own reference
        return v;
    }

    static RValue ArrayValue(RefDynamicArrayOfRValue* array)
    {
        RValue v = OfKind(KIND_ARRAY);
        v.arr = array;
        return v;
    }

    // A struct with text, a number, and an array holding text, a struct and
    // a nested array: every kind of reference the thread defers.
    ZrObjectBase* Garbage(int i)
    {
        ZrObjectBase* s = StructIn(0);
        Store(s, "gc_text", Text());
        Store(s, "gc_number", Real(i));
        RefDynamicArrayOfRValue* outer = NewArrayObject();
        RefDynamicArrayOfRValue* inner = NewArrayObject();
        const RValue text = Text();
        inner->Append(&text);
        outer->Append(&text);
        const RValue innerValue = ArrayValue(inner);
        outer->Append(&innerValue);
        inner->DecRef();
        const RValue member = Object(StructIn(0));
        outer->Append(&member);
        Store(s, "gc_array", ArrayValue(outer));
        outer->DecRef();
        return s;
    }

    RefString* m_text = nullptr;
};

TEST_F(CollectorThread, BatchesAreClearedWhileTheMainThreadGoesOn)
{
    ZrObjectBase* holder = StructIn(0);
    StoreObject(global, "gc_holder", holder);
    GCCollectorState& c = g_GCCollector;
    const int32_t firstRequest = c.requestCounter.load();
    for (int round = 0; round < 200; ++round)
    {
        for (int i = 0; i < 40; ++i)
            Garbage(i);
        // Objects that live on and change while a batch is being cleared.
        for (int i = 0; i < 10; ++i)
        {
            const std::string name = "gc_live" + std::to_string(i);
            if (i % 3 == round % 3)
                StoreObject(holder, name.c_str(), Garbage(round));
            else
                Store(holder, name.c_str(), Text());
        }
        GC_SetStepBudget(round % 7);
        if (round % 10 == 9)
            GC_Collect(0); // finishing: waits for the thread
        else
            GC_Collect(-1); // moves on when the thread is busy
        if (round % 25 == 0)
            Run_DeleteRetiredObjects(Timing_Time(), 1000000);
    }
    EXPECT_GT(c.requestCounter.load(), firstRequest + 10);
    GC_RunDisposeQueue();
    EXPECT_EQ(c.completionCounter.load(), c.requestCounter.load());
    EXPECT_EQ(c.deferred.valueCount, 0);
    EXPECT_EQ(c.deferred.referenceCount, 0);
    EXPECT_EQ(c.deferred.arrayCount, 0);
    EXPECT_EQ(c.deadCount, 0);
    // The references of live objects are untouched.
    for (int i = 0; i < 10; ++i)
    {
        const RValue* v = holder->PeekMember(Variable_FindInstance(("gc_live" + std::to_string(i)).c_str()));
        ASSERT_NE(v, nullptr);
        if (RValue_Kind(v) == KIND_OBJECT)
            EXPECT_TRUE(IsLive(v->obj));
        else
            EXPECT_EQ(v->str, m_text);
    }
}

TEST_F(CollectorThread, PooledObjectsComeBackThroughTheHandOver)
{
    std::vector<ZrObjectBase*> garbage;
    for (int i = 0; i < 50; ++i)
        garbage.push_back(Garbage(i));
    GC_Collect(0);
    for (ZrObjectBase* o : garbage)
        EXPECT_FALSE(IsLive(o));
    GC_RunDisposeQueue();
    int pooled = 0;
    for (ZrObjectBase* o = ObjectFreeList(OBJECT_KIND_STRUCT); o != nullptr; o = o->m_freeNext)
    {
        // The prototype field links the free list now.
        EXPECT_EQ(o->m_members, nullptr);
        pooled += std::find(garbage.begin(), garbage.end(), o) != garbage.end() ? 1 : 0;
    }
    EXPECT_EQ(pooled, 50);
    // Reused by the next allocation, registered afresh.
    ZrObjectBase* head = ObjectFreeList(OBJECT_KIND_STRUCT);
    ZrObjectBase* reused = AllocObject(0, KIND_UNSET, OBJECT_KIND_STRUCT);
    EXPECT_EQ(reused, head);
    EXPECT_GE(reused->m_tableSlot, 0);
    EXPECT_EQ(reused->m_prototype, nullptr);
}

TEST_F(CollectorThread, AStoppedThreadsBatchIsFinishedOnTheMainThread)
{
    for (int i = 0; i < 30; ++i)
        Garbage(i);
    GCCollectorState& c = g_GCCollector;
    const int32_t requests = c.requestCounter.load();
    GC_Collect(0);
    ASSERT_EQ(c.requestCounter.load(), requests + 1);
    GC_StopThread();
    EXPECT_FALSE(GC_ThreadRunning());
    GC_RunDisposeQueue();
    EXPECT_EQ(c.completionCounter.load(), c.requestCounter.load());
    EXPECT_NE(ObjectFreeList(OBJECT_KIND_STRUCT), nullptr);
    // Without a thread, later batches are cleared at once.
    Garbage(0);
    GC_Collect(0);
    EXPECT_EQ(c.requestCounter.load(), requests + 1);
}

// A sweep finding more dead objects than one batch holds hands full batches
// over as it goes: with the thread (several requests in one collection) and
// without (cleared at once); either way every dead object is retired, every
// deferred reference dropped, live objects keep theirs, and no batch grows
// past its limit.
TEST_F(CollectorThread, ASweepOfManyDeadObjectsHandsOverBoundedBatches)
{
    GCCollectorState& c = g_GCCollector;
    const int32_t limit = GCCollectorState::kDeadBatchLimit;
    for (const bool threaded : {true, false})
    {
        SCOPED_TRACE(threaded ? "threaded" : "on the main thread");
        GC_SetThreadedSetting(threaded);
        GC_Collect(0); // the setting takes effect between collections
        ZrObjectBase* holder = StructIn(0);
        StoreObject(global, "gc_holder", holder);
        Store(holder, "gc_text", Text());
        const int32_t textRefs = m_text->refs;
        std::vector<ZrObjectBase*> structs;
        // Garbage makes four objects; well over two batches of them.
        for (int i = 0; i < limit * 5 / 8; ++i)
            structs.push_back(Garbage(i));
        // Objects of the last batch refer to an array of the first one: it
        // must outlive the references the last batch drops.
        const RValue early = *structs.front()->PeekMember(Variable_FindInstance("gc_array"));
        for (size_t k = structs.size() - 50; k < structs.size(); ++k)
            Store(structs[k], "gc_early", early);
        const int32_t requests = c.requestCounter.load();
        GC_Collect(0);
        GC_RunDisposeQueue();
        if (threaded)
            EXPECT_GE(c.requestCounter.load(), requests + 2);
        else
            EXPECT_EQ(c.requestCounter.load(), requests);
        EXPECT_EQ(c.completionCounter.load(), c.requestCounter.load());
        EXPECT_LE(c.deadCapacity, limit);
        EXPECT_LE(c.postedCapacity, limit);
        EXPECT_EQ(c.deadCount, 0);
        EXPECT_EQ(c.deferred.valueCount, 0);
        EXPECT_EQ(c.deferred.referenceCount, 0);
        EXPECT_EQ(c.deferred.arrayCount, 0);
        std::vector<ZrObjectBase*> table;
        for (int32_t i = 0; i < ObjectTable.capacity; ++i)
        {
            if (ObjectTable.entries[i] != nullptr)
                table.push_back(ObjectTable.entries[i]);
        }
        std::sort(table.begin(), table.end());
        int32_t live = 0;
        for (ZrObjectBase* o : structs)
            live += std::binary_search(table.begin(), table.end(), o) ? 1 : 0;
        EXPECT_EQ(live, 0);
        EXPECT_TRUE(IsLive(holder));
        const RValue* text = holder->PeekMember(Variable_FindInstance("gc_text"));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->str, m_text);
        EXPECT_EQ(m_text->refs, textRefs);
        Store(global, "gc_holder", Real(0));
    }
    GC_SetThreadedSetting(true);
}

TEST_F(CollectorThread, StartsOnceAndAgainAfterAStop)
{
    GC_StartThread();
    EXPECT_TRUE(GC_ThreadRunning());
    GC_StopThread();
    EXPECT_FALSE(GC_ThreadRunning());
    GC_StopThread(); // nothing to stop
    GC_StartThread();
    EXPECT_TRUE(GC_ThreadRunning());
    Garbage(1);
    GC_Collect(0);
    GC_RunDisposeQueue();
    EXPECT_EQ(g_GCCollector.completionCounter.load(), g_GCCollector.requestCounter.load());
}

// Idle, the thread sleeps until a batch is posted or a stop is asked for,
// however fast the game runs: it wakes once per batch, not once per frame
// or per clock tick, and a stop wakes it at once.
TEST_F(CollectorThread, SleepsUntilABatchOrAStopWhateverTheGameSpeed)
{
    GCCollectorState& c = g_GCCollector;
    const double speed = g_FrameClock.GetFrameRate();
    g_FrameClock.SetFrameRate(100000);
    GC_RunDisposeQueue();
    Thread::Sleep(20); // lets the thread reach its wait
    const uint32_t idle = c.threadPasses.load();
    Thread::Sleep(150); // many frames at this speed
    EXPECT_LE(c.threadPasses.load(), idle + 1) << "the thread woke without work";
    const uint32_t before = c.threadPasses.load();
    const int32_t requests = c.requestCounter.load();
    constexpr int kBatches = 5;
    for (int b = 0; b < kBatches; ++b)
    {
        for (int i = 0; i < 20; ++i)
            Garbage(i);
        GC_Collect(0);
        GC_RunDisposeQueue();
    }
    EXPECT_EQ(c.requestCounter.load(), requests + kBatches);
    EXPECT_EQ(c.completionCounter.load(), c.requestCounter.load());
    EXPECT_GE(c.threadPasses.load(), before + 1);
    EXPECT_LE(c.threadPasses.load(), before + 2 * kBatches + 1);
    GC_StopThread(); // returns only once the sleeping thread has ended
    EXPECT_FALSE(GC_ThreadRunning());
    GC_StartThread();
    g_FrameClock.SetFrameRate(speed);
}

TEST_F(CollectorThread, WeakReferencesAreClearedBeforeTheHandOver)
{
    ZrObjectBase* target = Garbage(0);
    CWeakRef* w = new CWeakRef();
    w->SetTarget(target);
    target->AddWeakRef(w);
    StoreObject(global, "gc_w", w);
    GC_Collect(0);
    // Cleared on the main thread by the sweep, whatever the thread does.
    EXPECT_EQ(w->Target(), nullptr);
    GC_RunDisposeQueue();
}

} // namespace

// Dead structs of every member shape and dead arrays, cleared with the
// thread and without: structs whose members fit their map's own block and
// arrays of two inline elements take the collector's short way, the others
// the general one. Either way every string and array reference they held
// is dropped exactly once, a live array they shared keeps its elements,
// weak references to them read nothing, and every struct comes back on the
// free list without a map.
TEST_F(CollectorThread, DeadStructsAndArraysOfEveryShapeDropEachReferenceOnce)
{
    GCCollectorState& c = g_GCCollector;
    for (const bool threaded : {true, false})
    {
        SCOPED_TRACE(threaded ? "threaded" : "on the main thread");
        GC_SetThreadedSetting(threaded);
        GC_Collect(0); // the setting takes effect between collections
        ZrObjectBase* holder = StructIn(0);
        StoreObject(global, "gc_holder", holder);
        // A live array, shared with the dead objects below.
        RefDynamicArrayOfRValue* shared = NewArrayObject();
        const RValue sharedText = Text();
        shared->Append(&sharedText);
        Store(holder, "gc_shared", ArrayValue(shared));
        shared->DecRef();
        const int32_t textRefs = m_text->refs;
        const int32_t sharedRefs = shared->refs;

        std::vector<ZrObjectBase*> dead;
        std::vector<CWeakRef*> weak;
        const char* const names[] = {"gc_a", "gc_b", "gc_c"};
        // Member values of the structs, one shape per row: none, one or two
        // members (the map's own block), three (a hashed map).
        const std::vector<std::vector<RValue>> shapes = {
            {},
            {Text()},
            {Real(1), ArrayValue(shared)},
            {ArrayValue(shared), Text()},
            {Object(StructIn(0)), Undefined()},
            {Text(), ArrayValue(shared), Real(2)},
        };
        for (int round = 0; round < 40; ++round)
        {
            for (const std::vector<RValue>& shape : shapes)
            {
                ZrObjectBase* s = StructIn(0);
                for (size_t m = 0; m < shape.size(); ++m)
                    Store(s, names[m], shape[m]);
                dead.push_back(s);
            }
            // Arrays: two inline elements (text and the shared array), a
            // nested pair, and five elements in a block of their own.
            RefDynamicArrayOfRValue* pair = NewArrayObject();
            const RValue sharedValue = ArrayValue(shared);
            pair->Append(&sharedText);
            pair->Append(&sharedValue);
            RefDynamicArrayOfRValue* nested = NewArrayObject();
            const RValue pairValue = ArrayValue(pair);
            const RValue number = Real(round);
            nested->Append(&pairValue);
            nested->Append(&number);
            pair->DecRef();
            RefDynamicArrayOfRValue* longer = NewArrayObject();
            for (int e = 0; e < 5; ++e)
                longer->Append(e % 2 == 0 ? &sharedText : &sharedValue);
            for (RefDynamicArrayOfRValue* array : {nested, longer})
            {
                array->DecRef();
                dead.push_back(array);
            }
            // Weak references to a dead array and to dead structs with a
            // hashed and a small map.
            for (ZrObjectBase* target :
                 {static_cast<ZrObjectBase*>(longer), dead[dead.size() - 3], dead[dead.size() - 4]})
            {
                CWeakRef* w = new CWeakRef();
                w->SetTarget(target);
                target->AddWeakRef(w);
                StoreObject(holder, ("gc_weak" + std::to_string(weak.size())).c_str(), w);
                weak.push_back(w);
            }
        }
        EXPECT_GT(m_text->refs, textRefs);
        EXPECT_GT(shared->refs, sharedRefs);

        GC_Collect(0);
        GC_RunDisposeQueue();
        EXPECT_EQ(m_text->refs, textRefs);
        EXPECT_EQ(shared->refs, sharedRefs);
        ASSERT_EQ(shared->length, 1);
        EXPECT_EQ(shared->items[0].str, m_text);
        EXPECT_TRUE(IsLive(holder));
        EXPECT_TRUE(IsLive(shared));
        for (ZrObjectBase* o : dead)
            EXPECT_FALSE(IsLive(o));
        for (CWeakRef* w : weak)
            EXPECT_EQ(w->Target(), nullptr);
        EXPECT_EQ(c.deferred.valueCount, 0);
        EXPECT_EQ(c.deferred.referenceCount, 0);
        EXPECT_EQ(c.deferred.arrayCount, 0);
        EXPECT_EQ(c.deferred.arrayHead, nullptr);
        int pooled = 0;
        for (ZrObjectBase* o = ObjectFreeList(OBJECT_KIND_STRUCT); o != nullptr; o = o->m_freeNext)
        {
            if (std::find(dead.begin(), dead.end(), o) == dead.end())
                continue;
            ++pooled;
            EXPECT_EQ(o->m_members, nullptr);
            EXPECT_EQ(o->m_weakList, nullptr);
            EXPECT_EQ(o->m_tableSlot, -1);
        }
        EXPECT_EQ(pooled, 40 * int(shapes.size()));
        Store(global, "gc_holder", Real(0));
        GC_Collect(0);
        GC_RunDisposeQueue();
        // The structs on the free list go back to their pool at once.
        FreeObjectPools();
        EXPECT_EQ(ObjectFreeList(OBJECT_KIND_STRUCT), nullptr);
    }
    GC_SetThreadedSetting(true);
}
