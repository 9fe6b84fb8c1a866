// What running code holds is a root: values on the VM stack, locals, self
// and other of every context, the callers of script frames, and the value
// being thrown.
#include "Files/Code/Code_Door.h"
#include "Files/Code/VM_TestSupport.h"

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/GC_TestSupport.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

#include "TestSupport/TestGameCode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

using namespace vmtest;

// A complete collection (collect_now) with no memory to be had beyond what
// the manager holds now (and its reserve): a failure raises the game's
// error, as in the runner.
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
    CollectNowBuiltin(result, nullptr, nullptr, 0, nullptr);
}

GameOptions Options()
{
    GameOptions options;
    options.languageBuiltins = true;
    options.builtins.push_back({"collect_now", CollectNowBuiltin, 0});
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
        g_CollectionsRun = 0;
        SetMember(g_pGlobalObject, "gc_value", Real(c.tag));
        ASSERT_EQ(game.RunError(c.code), "") << c.code;
        ASSERT_EQ(g_CollectionsRun, 1) << c.code;
        ASSERT_EQ(Recorded().size(), 1u) << c.code;
        const RValue& held = Recorded()[0].arguments[0];
        ASSERT_EQ(RValue_Kind(&held), uint32_t(KIND_OBJECT)) << c.code;
        EXPECT_TRUE(IsLiveObject(held.obj)) << c.code;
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
    g_CollectionsRun = 0;
    EXPECT_EQ(game.RunError("on_stack_without_memory"), "");
    ASSERT_EQ(g_CollectionsRun, 1);
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_TRUE(IsLiveObject(Recorded()[0].arguments[0].obj));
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
    EXPECT_TRUE(IsLiveObject(self));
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
    EXPECT_TRUE(IsLiveObject(thrown));
    RValue_SetUndefined(&VM_Resume.value);
    GC_Collect(4);
    GC_RunDisposeQueue();
    EXPECT_FALSE(IsLiveObject(thrown));
}

// --- What native code holds of an exception while game code runs ---

// A script run from native code (its result dropped).
void RunScript(int32_t script, CInstance* self)
{
    // (Runs game code on purpose: a door.)
    const CodeDoor door;
    ScopedRValue result;
    Script_Execute(script, SelfObject(self), SelfObject(self), 0, &result.v, nullptr);
}

void FailOnPurpose(RValue&, CInstance*, CInstance*, int, RValue*)
{
    RuntimeError("failed on purpose");
}

// What the "message" member of an exception's value reads, and whether the
// value is still a live object, after a collection while it was held.
struct HeldSeen
{
    bool live = false;
    std::string message;
};
std::vector<HeldSeen> g_HeldSeen;

void See(const RValue& value)
{
    HeldSeen seen;
    if (RValue_Kind(&value) == KIND_OBJECT && value.obj != nullptr)
    {
        seen.live = IsLiveObject(value.obj);
        const RValue* message = Member(value.obj, "message");
        if (message != nullptr && RValue_Kind(message) == KIND_STRING && message->str != nullptr)
            seen.message = message->str->Text();
    }
    g_HeldSeen.push_back(seen);
}

// catch_then_run(raiser, churn): runs the raiser, whose error nothing in
// it catches, and runs churn while the caught exception is held, then once
// more while only a copy of it is.
void CatchThenRun(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    const int32_t raiser = GetArgInt32(args, 0);
    const int32_t churn = GetArgInt32(args, 1);
    std::unique_ptr<ZrTXSException> copy;
    try
    {
        RunScript(raiser, self);
    }
    catch (const ZrTXSException& e)
    {
        RunScript(churn, self);
        See(e.Value());
        copy = std::make_unique<ZrTXSException>(e);
    }
    ASSERT_NE(copy, nullptr);
    RunScript(churn, self);
    See(copy->Value());
}

// throw_then_owed(thrower, owed): the thrower's exception goes to a handler
// in the calling code; the owed code runs before it gets there, as an
// instance's Clean Up does after its Destroy event threw.
void ThrowThenOwed(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    RunScript(GetArgInt32(args, 0), self);
    const JSLeavingHeld held;
    RunScript(GetArgInt32(args, 1), self);
}

// nested(script): a run from native code.
void Nested(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    // (Runs game code on purpose: a door.)
    const CodeDoor door;
    Script_Execute(GetArgInt32(args, 0), SelfObject(self), SelfObject(other), 0, &result, nullptr);
}

GameOptions HeldOptions()
{
    GameOptions options = Options();
    options.builtins.push_back({"fail_on_purpose", FailOnPurpose, 0});
    options.builtins.push_back({"catch_then_run", CatchThenRun, 2});
    options.builtins.push_back({"throw_then_owed", ThrowThenOwed, 2});
    options.builtins.push_back({"nested", Nested, 1});
    return options;
}

// churn collects, then makes 200 structs {gc_tag: -1} chained from
// global.gc_chain: freed cells are taken again at once.
const std::string kRecordCaught = "    push.l.v local.e\n    call.i record 1\n    popz.v\n";
const std::string kHeldSource = R"(
code txs_Script_churn
    local k
    call.i collect_now 0
    popz.v
    push.i 0
    conv.i.v
    pop.v.v local.k
@loop:
    push.v local.k
    push.i 200
    conv.i.v
    set.v.v lt
    bf @done
    push.v global.gc_chain
    push.s "gc_next"
    conv.s.v
    push.i -1
    conv.i.v
    push.s "gc_tag"
    conv.s.v
    call.i "@@NewObject@@" 4
    pop.v.v global.gc_chain
    push.v local.k
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v local.k
    b @loop
@done:
    exit.i
end
code txs_Script_raiser
    call.i fail_on_purpose 0
    popz.v
    exit.i
end
code txs_Script_thrower
    push.i 6
    conv.i.v
    push.s "gc_tag"
    conv.s.v
    call.i "@@NewObject@@" 2
    call.i "@@throw@@" 1
    popz.v
    exit.i
end
code txs_Script_own_then_churn
    local e
)" + gamesrc::TryCatch(gamesrc::S("own") + "    call.i \"@@throw@@\" 1\n    popz.v\n", "") +
                                R"(    call.i txs_Script_churn 0
    popz.v
    exit.i
end
code held_by_catch
    push.i txs_Script_churn
    conv.i.v
    push.i txs_Script_raiser
    conv.i.v
    call.i catch_then_run 2
    popz.v
    exit.i
end
code owed_while_leaving
    local e
)" +
                                gamesrc::TryCatch(R"(    push.i txs_Script_churn
    conv.i.v
    push.i txs_Script_thrower
    conv.i.v
    call.i throw_then_owed 2
    popz.v
)",
                                                  kRecordCaught) +
                                R"(    exit.i
end
code in_flight_for_finally
    local e
)" +
                                gamesrc::TryCatch(gamesrc::TryFinally(gamesrc::I(7) + gamesrc::S("gc_tag") +
                                                                          R"(    call.i "@@NewObject@@" 2
    call.i "@@throw@@" 1
    popz.v
)",
                                                                      R"(    push.i txs_Script_own_then_churn
    conv.i.v
    call.i nested 1
    popz.v
)"),
                                                  kRecordCaught) +
                                R"(    exit.i
end
script txs_Script_churn txs_Script_churn
script txs_Script_raiser txs_Script_raiser
script txs_Script_thrower txs_Script_thrower
script txs_Script_own_then_churn txs_Script_own_then_churn
)";

// A caught exception's value, and a copy's, while game code that collects
// runs before native code lets it go.
TEST(InterpreterRoots, AnExceptionObjectKeepsItsValueAndSoDoesACopy)
{
    Game game(kHeldSource, HeldOptions());
    SetMember(g_pGlobalObject, "gc_chain", Real(0));
    g_HeldSeen.clear();
    ASSERT_EQ(game.RunError("held_by_catch"), "");
    ASSERT_EQ(g_HeldSeen.size(), 2u);
    for (const HeldSeen& seen : g_HeldSeen)
    {
        EXPECT_TRUE(seen.live);
        EXPECT_EQ(seen.message, "failed on purpose");
    }
    g_HeldSeen.clear();
}

// The value an exception carries on its way to its handler survives a
// collection in the code it still owes (it waits in a JSLeavingHeld), and
// one in a run that a finally block starts for it (kept in flight by
// JSInFlightKept while the run throws and catches its own).
TEST(InterpreterRoots, AValueInFlightSurvivesTheCodeThatRunsMeanwhile)
{
    Game game(kHeldSource, HeldOptions());
    SetMember(g_pGlobalObject, "gc_chain", Real(0));
    struct Case
    {
        const char* code;
        double tag;
    };
    for (const Case& c : {Case{"owed_while_leaving", 6}, Case{"in_flight_for_finally", 7}})
    {
        ClearRecorded();
        g_CollectionsRun = 0;
        ASSERT_EQ(game.RunError(c.code), "") << c.code;
        EXPECT_EQ(g_CollectionsRun, 1) << c.code;
        ASSERT_EQ(Recorded().size(), 1u) << c.code;
        const RValue& caught = Recorded()[0].arguments[0];
        ASSERT_EQ(RValue_Kind(&caught), uint32_t(KIND_OBJECT)) << c.code;
        EXPECT_TRUE(IsLiveObject(caught.obj)) << c.code;
        EXPECT_EQ(Tag(caught), c.tag) << c.code;
    }
    ClearRecorded();
}

// --- What returned calls and popped entries left below the stack ---

// The struct that remember(struct) was handed last (no reference of its
// own) and alive(), whether it is still in the object table.
const ZrObjectBase* g_Remembered = nullptr;

void Remember(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    g_Remembered = args[0].obj;
    RValue_SetReal(&result, 0.0);
}

void Alive(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_SetReal(&result, IsLiveObject(g_Remembered) ? 1.0 : 0.0);
}

// txs_Script_leave makes a struct that only its local holds, remembers it,
// and before it returns pushes it once more and pops it, so that its words
// stay on the block below where the caller goes on. Each block then
// collects after the call (in a builtin it calls, in a run nested in one,
// at the stress mode's point after an object made) and records alive().
const char* kLeftSource = R"(
code txs_Script_leave
    local x
    push.i 5
    conv.i.v
    push.s "gc_tag"
    conv.s.v
    call.i "@@NewObject@@" 2
    pop.v.v local.x
    push.l.v local.x
    call.i remember 1
    popz.v
    push.i 1
    conv.i.v
    push.l.v local.x
    popz.v
    popz.v
    push.i 0
    conv.i.v
    ret.v
end
code txs_Script_collect
    call.i collect_now 0
    ret.v
end
code in_builtin
    call.i txs_Script_leave 0
    popz.v
    call.i collect_now 0
    popz.v
    call.i alive 0
    call.i record 1
    popz.v
    exit.i
end
code in_nested_run
    call.i txs_Script_leave 0
    popz.v
    push.i txs_Script_collect
    conv.i.v
    call.i nested 1
    popz.v
    call.i alive 0
    call.i record 1
    popz.v
    exit.i
end
code at_stress_point
    call.i txs_Script_leave 0
    popz.v
    push.i 1
    conv.i.v
    push.s "v"
    conv.s.v
    call.i "@@NewObject@@" 2
    popz.v
    call.i alive 0
    call.i record 1
    popz.v
    exit.i
end
script txs_Script_leave txs_Script_leave
script txs_Script_collect txs_Script_collect
)";

// A collection reads each running context's stack only up to its live top:
// what a script that returned left below it (its local's struct, an entry
// it popped) is not kept, for the innermost run and for one a builtin
// nested in it alike.
TEST(InterpreterRoots, WhatAReturnedCallLeftBelowTheStackIsNoRoot)
{
    GameOptions options = HeldOptions();
    options.builtins.push_back({"remember", Remember, 1});
    options.builtins.push_back({"alive", Alive, 0});
    Game game(kLeftSource, options);
    struct Case
    {
        const char* code;
        int32_t stress; // N of the stress mode, 0 off
    };
    for (const Case& c : {Case{"in_builtin", 0}, Case{"in_nested_run", 0}, Case{"at_stress_point", 1}})
    {
        SCOPED_TRACE(c.code);
        ClearRecorded();
        g_Remembered = nullptr;
        std::string error;
        {
            const gctest::StressModeScope stress(c.stress);
            error = game.RunError(c.code);
        }
        ASSERT_EQ(error, "");
        ASSERT_NE(g_Remembered, nullptr);
        ASSERT_EQ(Recorded().size(), 1u);
        EXPECT_EQ(Recorded()[0].arguments[0].real, 0.0);
    }
    ClearRecorded();
}

} // namespace
