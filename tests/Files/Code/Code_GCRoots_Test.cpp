// What running code holds is a root: values on the VM stack, locals, self
// and other of every context, the callers of script frames, and the value
// being thrown.
#include "Files/Code/VM_TestSupport.h"

#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

namespace
{

using namespace vmtest;

int g_Collections = 0;

// A complete collection of every generation while the calling code runs.
void CollectNow(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    GC_Collect(4);
    GC_RunDisposeQueue();
    ++g_Collections;
    RValue_SetReal(&result, 0.0);
}

// The same with no memory to be had beyond what the manager holds now (and
// its reserve): a failure raises the game's error, as in the runner.
void CollectWithoutMemory(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // The reserve counts in the limit, held or not.
    const int64_t reserve = int64_t(8) << 20;
    void (*savedCallback)(const char*, int) = MemoryErrorCallback;
    MemoryErrorCallback = [](const char* text, int) { RuntimeErrorText(text); };
    MemoryManager::SetLimit(MemoryManager::TotalAllocated() + reserve + (int64_t(64) << 10));
    struct Restore
    {
        void (*callback)(const char*, int);
        ~Restore()
        {
            MemoryManager::SetLimit(0);
            MemoryErrorCallback = callback;
            MemoryManager::FrameTick();
        }
    } restore{savedCallback};
    CollectNow(result, nullptr, nullptr, 0, nullptr);
}

bool IsLive(const ZrObjectBase* object)
{
    for (int32_t i = 0; i < ObjectTable.capacity; ++i)
    {
        if (ObjectTable.entries[i] == object)
            return true;
    }
    return false;
}

GameOptions Options()
{
    GameOptions options;
    options.languageBuiltins = true;
    options.builtins.push_back({"collect_now", CollectNow, 0});
    options.builtins.push_back({"collect_without_memory", CollectWithoutMemory, 0});
    return options;
}

// Each block makes a struct {gc_tag: global.gc_value} that nothing but the
// running code holds, collects, and hands the struct to record afterwards.
const char* kSource = R"(
code on_stack
    push.v global.gc_value
    push.v global.gc_name
    call.i "@@NewObject@@" 2
    call.i collect_now 0
    popz.v
    call.i record 1
    popz.v
    exit.i
end
code in_local
    local x
    push.v global.gc_value
    push.v global.gc_name
    call.i "@@NewObject@@" 2
    pop.v.v local.x
    call.i collect_now 0
    popz.v
    push.l.v local.x
    call.i record 1
    popz.v
    exit.i
end
code txs_Script_inner
    call.i collect_now 0
    popz.v
    call.i "@@This@@" 0
    ret.v
end
code in_caller
    push.v global.gc_value
    push.v global.gc_name
    call.i "@@NewObject@@" 2
    call.i txs_Script_inner 0
    popz.v
    call.i record 1
    popz.v
    exit.i
end
code on_stack_without_memory
    push.v global.gc_value
    push.v global.gc_name
    call.i "@@NewObject@@" 2
    call.i collect_without_memory 0
    popz.v
    call.i record 1
    popz.v
    exit.i
end
code self_only
    call.i collect_now 0
    popz.v
    call.i "@@This@@" 0
    call.i record 1
    popz.v
    exit.i
end
script txs_Script_inner txs_Script_inner
)";

double Tag(const RValue& value)
{
    if (RValue_Kind(&value) != KIND_OBJECT || value.obj == nullptr)
        return -1;
    const RValue* tag = Member(value.obj, "gc_tag");
    return tag != nullptr && RValue_Kind(tag) == KIND_REAL ? tag->real : -1;
}

TEST(InterpreterRoots, ValuesHeldByRunningCodeSurviveACompleteCollection)
{
    Game game(kSource, Options());
    Value name;
    name.v = Str("gc_tag");
    SetMember(g_pGlobalObject, "gc_name", name.v);
    struct Case
    {
        const char* code;
        double tag;
    };
    for (const Case& c : {Case{"on_stack", 7}, Case{"in_local", 8}, Case{"in_caller", 9}})
    {
        ClearRecorded();
        g_Collections = 0;
        SetMember(g_pGlobalObject, "gc_value", Real(c.tag));
        ASSERT_EQ(game.RunError(c.code), "") << c.code;
        ASSERT_EQ(g_Collections, 1) << c.code;
        ASSERT_EQ(Recorded().size(), 1u) << c.code;
        const RValue& held = Recorded()[0].arguments[0];
        ASSERT_EQ(RValue_Kind(&held), uint32_t(KIND_OBJECT)) << c.code;
        EXPECT_TRUE(IsLive(held.obj)) << c.code;
        EXPECT_EQ(Tag(held), c.tag) << c.code;
    }
    // Once the code is done, nothing holds them any more.
    ClearRecorded();
    const int32_t before = ObjectTable.liveCount;
    GC_Collect(4);
    GC_RunDisposeQueue();
    EXPECT_LT(ObjectTable.liveCount, before);
}

// The walk over what running code holds needs no memory: a collection may
// run while memory has run out, when the object table holds every object
// the game let go of.
TEST(InterpreterRoots, TheWalkNeedsNoMemoryHoweverManyObjectsThereAre)
{
    Game game(kSource, Options());
    Value name;
    name.v = Str("gc_tag");
    SetMember(g_pGlobalObject, "gc_name", name.v);
    SetMember(g_pGlobalObject, "gc_value", Real(6));
    for (int i = 0; i < 200000; ++i)
        NewStruct();
    ClearRecorded();
    g_Collections = 0;
    EXPECT_EQ(game.RunError("on_stack_without_memory"), "");
    ASSERT_EQ(g_Collections, 1);
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_TRUE(IsLive(Recorded()[0].arguments[0].obj));
    EXPECT_EQ(Tag(Recorded()[0].arguments[0]), 6.0);
    EXPECT_LT(ObjectTable.liveCount, 1000);
}

TEST(InterpreterRoots, SelfOfRunningCodeSurvives)
{
    Game game(kSource, Options());
    ZrObjectBase* self = NewStruct();
    SetMember(self, "gc_tag", Real(3));
    Value result;
    game.Run("self_only", &result.v, self, self);
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_EQ(Recorded()[0].arguments[0].obj, self);
    EXPECT_TRUE(IsLive(self));
    EXPECT_EQ(Member(self, "gc_tag")->real, 3.0);
}

TEST(InterpreterRoots, TheValueBeingThrownIsARoot)
{
    Game game(kSource, Options());
    ZrObjectBase* thrown = NewStruct();
    SetMember(thrown, "gc_tag", Real(4));
    RValue_SetObject(&VM_Resume.value, thrown);
    GC_Collect(4);
    GC_RunDisposeQueue();
    EXPECT_TRUE(IsLive(thrown));
    RValue_SetUndefined(&VM_Resume.value);
    GC_Collect(4);
    GC_RunDisposeQueue();
    EXPECT_FALSE(IsLive(thrown));
}

} // namespace
