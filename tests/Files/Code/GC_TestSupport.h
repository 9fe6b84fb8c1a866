// A world for collector tests: an object table of its own, a global object
// in the oldest generation with the root container in its member
// "ObjectContainer" (as loading a game makes them), and the collector's
// settings at their start values. Teardown forgets the global object, runs
// a final collection and checks that nothing is left behind.
#pragma once

#include "Code_TestSupport.h"

#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_GCStressMode.h"
#include "Files/Code/Code_Roots.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_OpenHashMap.h"

#include <gtest/gtest.h>

#include <memory>

namespace gctest
{

// The collector's stress mode with every Nth object (0: off) for the
// scope's life, on the main thread (where its collections run); off again
// afterwards.
class StressModeScope
{
public:
    explicit StressModeScope(int32_t every) { GC_SetStressMode(every); }
    ~StressModeScope() { GC_SetStressMode(0); }
    StressModeScope(const StressModeScope&) = delete;
    StressModeScope& operator=(const StressModeScope&) = delete;
};

class CollectorWorld : public ::testing::Test
{
public:
    void SetUp() override
    {
        GC_StopThread();
        g_bHeadless = false;
        ResetCollector();
        FreeObjectPools();
        m_table = std::make_unique<testsupport::FreshObjectTable>();
        g_GC.newObjectGeneration = GC_GENERATION_COUNT - 1;
        global = AllocObject(8, KIND_UNSET, OBJECT_KIND_STRUCT);
        container = new GCObjectContainer();
        GC_SetRootContainer(container);
        global->SetMemberObject("ObjectContainer", container, 0);
        GC_RegisterInGeneration(GC_GENERATION_COUNT - 1, global);
        g_pGlobalObject = global;
        g_GC.newObjectGeneration = 0;
    }

    void TearDown() override
    {
        g_bGameRunning = false;
        GC_ForgetGlobalObject();
        GC_FinalCollect();
        GC_StopThread();
        GC_RunDisposeQueue();
        EXPECT_EQ(ObjectTable.liveCount, 0) << "objects outlived the final collection";
        FreeObjectPools();
        ResetCollector();
        m_table.reset();
    }

    // Start values of every setting and an empty collector.
    static void ResetCollector()
    {
        GC_RunDisposeQueue();
        GC_ResetGenerations();
        g_GC.collectionInProgress = false;
        g_GC.slotLo = g_GC.slotHi = 0;
        g_GC.markingBound = 5;
        g_GC.greyEnd = g_GC.greyRead = 0;
        g_GC.newObjectGeneration = 0;
        GCCollectorState& c = g_GCCollector;
        c.automatic = true;
        c.requested = false;
        c.lastDepth = 0;
        c.completedThisCall = false;
        c.pacingAverage = 0.0f;
        c.previousLiveCount = -1;
        c.stepBudget = 100;
        c.threaded = c.threadedSetting = true;
        c.holdDisposable = c.disposeOwed = c.slicesOnly = false;
        c.disposeOwedDepth = 0;
    }

    // Objects of a generation: made while new objects get that generation.
    static ZrObjectBase* StructIn(int32_t generation)
    {
        g_GC.newObjectGeneration = generation;
        ZrObjectBase* o = AllocObject(4, KIND_UNSET, OBJECT_KIND_STRUCT);
        g_GC.newObjectGeneration = 0;
        return o;
    }

    // owner.name = value as the interpreter writes a member: with owner as
    // the collector's owner, releasing the old value.
    static void Store(ZrObjectBase* owner, const char* name, const RValue& value)
    {
        GCOwnerScope scope(owner);
        RValue* cell = owner->GetOrCreateMemberByName(name);
        RValue_Copy(cell, &value);
    }
    static void StoreObject(ZrObjectBase* owner, const char* name, ZrObjectBase* object)
    {
        Store(owner, name, testsupport::Object(object));
    }
    static void Clear(ZrObjectBase* owner, const char* name) { Store(owner, name, testsupport::Undefined()); }

    static bool IsLive(const ZrObjectBase* object)
    {
        for (int32_t i = 0; i < ObjectTable.capacity; ++i)
        {
            if (ObjectTable.entries[i] == object)
                return true;
        }
        return false;
    }

    static bool InRemembered(int32_t generation, ZrObjectBase* object)
    {
        return g_GCGenerations[generation].remembered->Find(object) != nullptr;
    }

    ZrObjectBase* global = nullptr;
    GCObjectContainer* container = nullptr;

private:
    std::unique_ptr<testsupport::FreshObjectTable> m_table;
};

// The grey stack emptied and held to at most entries for the scope's
// life (0: not one), as when memory has run out; outside a collection.
class GreyStackCap
{
public:
    explicit GreyStackCap(int32_t entries)
    {
        GC_FreeGreyStack();
        g_GC.greyLimit = entries;
    }
    ~GreyStackCap()
    {
        g_GC.greyLimit = kGreyUnlimited;
        GC_FreeGreyStack();
    }
    GreyStackCap(const GreyStackCap&) = delete;
    GreyStackCap& operator=(const GreyStackCap&) = delete;
};

} // namespace gctest
