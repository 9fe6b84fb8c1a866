// Script exceptions: try, catch and finally across script calls and nested
// runs, throws of any value, runtime errors caught as structs, the uncaught
// path that ends the process, and what an exception that leaves execution
// contexts gives back.
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include "TestSupport/TestScopedValue.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace vmtest;

namespace
{

// --- Helpers ---

std::string StringMember(const RValue& v, const char* name)
{
    if ((v.kind & KIND_MASK) != KIND_OBJECT || v.obj == nullptr)
        return "<not an object>";
    const RValue* m = Member(v.obj, name);
    if (m == nullptr || (m->kind & KIND_MASK) != KIND_STRING || m->str == nullptr)
        return "<no string " + std::string(name) + ">";
    return m->str->Text();
}

std::vector<std::string> StackTrace(const RValue& v)
{
    std::vector<std::string> lines;
    const RValue* m = Member(v.obj, "stacktrace");
    if (m == nullptr || (m->kind & KIND_MASK) != KIND_ARRAY || m->arr == nullptr)
        return lines;
    for (int32_t i = 0; i < m->arr->length; ++i)
    {
        const RValue& e = m->arr->items[i];
        lines.push_back((e.kind & KIND_MASK) == KIND_STRING ? e.str->Text() : "<not a string>");
    }
    return lines;
}

// Blocks in use: tracked allocations and pooled VM stacks.
int64_t LiveBlocks()
{
    return int64_t(MemoryManager::TrackedBlockCount()) + VMStackPool.m_inUse;
}

// A run from native code, as event code and methods are run: the script id
// in argument 0, its arguments after it.
void NestedBuiltin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // (Runs game code on purpose: a door.)
    const CodeDoor door;
    Script_Execute(GetArgInt32(args, 0), SelfObject(self), SelfObject(other), argc - 1, &result, args + 1);
}

void FailBuiltin(RValue&, CInstance*, CInstance*, int, RValue*)
{
    RuntimeError("failed on purpose");
}

GameOptions Options()
{
    GameOptions options;
    options.languageBuiltins = true;
    options.builtins.push_back({"nested", NestedBuiltin, -1});
    options.builtins.push_back({"fail", FailBuiltin, 0});
    return options;
}

// try { <body> } catch (e) { record(e); return e; } in `main`; the body
// passes argument0 to txs_Script_middle, which passes it to the thrower.
const char* kTryCatch = R"(
code txs_Script_thrower args=1
    push.v argument.argument0
    call.i "@@throw@@" 1
    popz.v
    call.i record 0
    popz.v
    exit.i
end
code txs_Script_middle args=1
    push.v argument.argument0
    call.i txs_Script_thrower 1
    ret.v
end
code txs_Script_raiser
    call.i fail 0
    popz.v
    exit.i
end
code main args=1
    local e
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    push.v argument.argument0
    call.i txs_Script_middle 1
    popz.v
    call.i "@@try_unhook@@" 0
    popz.v
    exit.i
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
    push.l.v local.e
    call.i record 1
    popz.v
    push.l.v local.e
    ret.v
end
code raise_in_try
    local e
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    call.i txs_Script_raiser 0
    popz.v
    exit.i
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
    push.l.v local.e
    ret.v
end
script txs_Script_thrower txs_Script_thrower
script txs_Script_middle txs_Script_middle
script txs_Script_raiser txs_Script_raiser
)";

TEST(Exceptions, AThrowInANestedScriptCallResumesInTheCallersCatchWithTheValue)
{
    Game game(kTryCatch, Options());
    struct Case
    {
        const char* name;
        RValue value;
    };
    ZrObjectBase* object = NewStruct();
    RValue array;
    array.flags = 0;
    array.kind = KIND_ARRAY;
    array.arr = NewArrayObject();
    RValue undefined;
    RValue_SetUndefined(&undefined);
    RValue objectValue;
    RValue_SetObject(&objectValue, object);
    std::vector<Case> cases = {
        {"real", Real(1.5)}, {"string", Str("thrown text")}, {"struct", objectValue},
        {"array", array},    {"undefined", undefined},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ClearRecorded();
        Value result;
        RValue argument;
        RValue_SetUndefined(&argument);
        RValue_Copy(&argument, &c.value);
        game.Run("main", &result.v, nullptr, nullptr, {argument});
        // The catch block ran once, with the thrown value; the code after
        // the throw never ran.
        ASSERT_EQ(Recorded().size(), 1u);
        ASSERT_EQ(Recorded()[0].arguments.size(), 1u);
        const RValue& caught = Recorded()[0].arguments[0];
        EXPECT_EQ(caught.kind & KIND_MASK, c.value.kind & KIND_MASK);
        switch (c.value.kind & KIND_MASK)
        {
        case KIND_REAL:
            EXPECT_EQ(caught.real, 1.5);
            break;
        case KIND_STRING:
            EXPECT_STREQ(caught.str->Text(), "thrown text");
            break;
        case KIND_OBJECT:
            EXPECT_EQ(caught.obj, object);
            break;
        case KIND_ARRAY:
            EXPECT_EQ(caught.arr, c.value.arr);
            break;
        default:
            break;
        }
        EXPECT_EQ(result.Kind(), c.value.kind & KIND_MASK);
        EXPECT_FALSE(JS_ExceptionInFlight());
        EXPECT_FALSE(VM_Resume.requested);
        EXPECT_EQ(VM_Resume.context, nullptr);
        EXPECT_EQ(VM_CurrentExec, nullptr);
    }
    for (Case& c : cases)
        RValue_Free(&c.value);
}

// The debug loop decodes every word itself; the try targets reach the hook
// through variables here.
TEST(Exceptions, TheDebugLoopResumesAtTheSameCatch)
{
    Game game(R"(
code txs_Script_thrower args=1
    push.v argument.argument0
    call.i "@@throw@@" 1
    popz.v
    exit.i
end
code main args=1
    local e
    local target
    push.i @catch
    pop.v.i local.target
    push.i -1
    pop.v.i local.e
    push.l.v local.e
    push.l.v local.target
    call.i "@@try_hook@@" 2
    popz.v
    push.v argument.argument0
    call.i txs_Script_thrower 1
    popz.v
    exit.i
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
    push.l.v local.e
    ret.v
end
script txs_Script_thrower txs_Script_thrower
)",
              Options());
    struct DebuggerConnected
    {
        DebuggerConnected() { VM_Debug.connected = VM_Debug.debugLoop = true; }
        ~DebuggerConnected() { VM_Debug.connected = VM_Debug.debugLoop = false; }
    } connected;
    Value result;
    RValue argument = Str("through the debug loop");
    game.Run("main", &result.v, nullptr, nullptr, {argument});
    EXPECT_EQ(result.Text(), "through the debug loop");
    EXPECT_EQ(VM_CurrentExec, nullptr);
    EXPECT_FALSE(VM_Resume.requested);
}

void HasTryBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_SetReal(&result, VM_CurrentExec->frame->tryRecords != nullptr ? 1 : 0);
}

// A try record needs to know where the bytecode's stack stands after the
// hook's call; called in any other way the hook hangs nothing.
TEST(Exceptions, TheTryHookCalledFromANativeCallerHangsNoRecord)
{
    GameOptions options = Options();
    options.builtins.push_back({"has_try", HasTryBuiltin, 0});
    int hook = -1;
    Game game(R"(
code main
    push.i -1
    conv.i.v
    push.i 8
    conv.i.v
    push.i "@@try_hook@@"
    conv.i.v
    call.i script_execute 3
    popz.v
    call.i has_try 0
    ret.v
end
)",
              options);
    ASSERT_TRUE(FindFunctionIndex("@@try_hook@@", &hook));
    Value result;
    game.Run("main", &result.v);
    EXPECT_EQ(result.v.real, 0.0);
}

TEST(Exceptions, ARuntimeErrorIsCaughtAsAStructDescribingIt)
{
    Game game(kTryCatch, Options());
    Value result;
    game.Run("raise_in_try", &result.v);
    ASSERT_EQ(result.Kind(), KIND_OBJECT);
    EXPECT_STREQ(result.v.obj->m_className, "ZrTXSException");
    EXPECT_EQ(StringMember(result.v, "message"), "failed on purpose");
    EXPECT_EQ(StringMember(result.v, "longMessage"),
              "ERROR in\naction number 1\nof Create Event\nfor object <undefined>:\n\n\nfailed on purpose\n"
              "at txs_Script_raiser\n");
    EXPECT_EQ(StringMember(result.v, "script"), "txs_Script_raiser");
    const RValue* line = Member(result.v.obj, "line");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->kind & KIND_MASK, KIND_REAL);
    EXPECT_EQ(line->real, 0.0);
    // Innermost first: the script that raised, then its caller.
    EXPECT_EQ(StackTrace(result.v),
              (std::vector<std::string>{"txs_Script_raiser (line -1)", "raise_in_try"}));
    // Its prototype gives it a toString that lists the members.
    ZrObjectBase* prototype = result.v.obj->m_prototype;
    ASSERT_NE(prototype, nullptr);
    EXPECT_STREQ(prototype->m_className, "[[ZrTXSException]]");
    EXPECT_EQ(prototype->m_prototype, nullptr);
    const RValue* toString = Member(prototype, "toString");
    ASSERT_NE(toString, nullptr);
    EXPECT_EQ(toString->flags, RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
}

// A finally block runs and passes the exception on to the next handler: the
// inner script has try/finally, the caller try/catch.
const char* kFinally = R"(
code txs_Script_inner
    local t
    push.i @finally
    conv.i.v
    push.i -1
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    push.s "from inner"
    pop.v.s local.t
    push.l.v local.t
    call.i "@@throw@@" 1
    popz.v
    exit.i
@finally:
    popz.v
    call.i "@@try_unhook@@" 0
    popz.v
    push.s "finally ran"
    pop.v.s local.t
    push.l.v local.t
    call.i record 1
    popz.v
    call.i "@@finish_finally@@" 0
    popz.v
    push.s "after finally"
    pop.v.s local.t
    push.l.v local.t
    call.i record 1
    popz.v
    exit.i
end
code main
    local e
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    call.i txs_Script_inner 0
    popz.v
    exit.i
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
    push.l.v local.e
    call.i record 1
    popz.v
    exit.i
end
script txs_Script_inner txs_Script_inner
)";

TEST(Exceptions, AFinallyBlockRunsAndPassesTheExceptionOn)
{
    Game game(kFinally, Options());
    Value result;
    game.Run("main", &result.v);
    ASSERT_EQ(Recorded().size(), 2u);
    EXPECT_STREQ(Recorded()[0].arguments[0].str->Text(), "finally ran");
    EXPECT_STREQ(Recorded()[1].arguments[0].str->Text(), "from inner");
    EXPECT_FALSE(JS_ExceptionInFlight());
}

// main: try { nested(txs_Script_a) } catch; a runs in a context of its own
// and calls b, which hangs a try record without targets and calls c, which
// throws or raises by argument0.
const char* kNestedRuns = R"(
code txs_Script_c args=1
    push.v argument.argument0
    call.i "@@throw@@" 1
    popz.v
    exit.i
end
code txs_Script_b args=1
    push.i -1
    conv.i.v
    push.i -1
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    push.v argument.argument0
    call.i txs_Script_c 1
    ret.v
end
code txs_Script_a args=1
    local keep
    push.s "a's local"
    pop.v.s local.keep
    push.v argument.argument0
    call.i txs_Script_b 1
    ret.v
end
code main
    local e
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    push.s "thrown"
    pop.v.s local.e
    push.l.v local.e
    push.i txs_Script_a
    conv.i.v
    call.i nested 2
    popz.v
    exit.i
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
    push.l.v local.e
    call.i record 1
    popz.v
    exit.i
end
code uncaught
    local e
    push.s "thrown"
    pop.v.s local.e
    push.l.v local.e
    push.i txs_Script_a
    conv.i.v
    call.i nested 2
    popz.v
    exit.i
end
script txs_Script_a txs_Script_a
script txs_Script_b txs_Script_b
script txs_Script_c txs_Script_c
)";

std::vector<std::pair<VMExec*, ptrdiff_t>> g_Unwound;

void RecordUnwind(VMExec* context, const uint8_t* keepFrom)
{
    g_Unwound.push_back({context, keepFrom - (context->block + context->stackSize)});
}

TEST(Exceptions, AHandlerInAnOuterRunTakesAThrowFromANestedRunAndNothingIsLeftBehind)
{
    Game game(kNestedRuns, Options());
    CCode* main = game.Code("main");
    // Runs before the one measured make the tables and pools it needs.
    for (int i = 0; i < 2; ++i)
    {
        Value warmUp;
        ExecuteCode(main, nullptr, nullptr, &warmUp.v, nullptr, 0, nullptr);
        ClearRecorded();
        RValue_Free(&VM_Resume.value);
    }

    g_Unwound.clear();
    g_Unwound.reserve(16);
    const int32_t locals = LiveLocals();
    const int64_t blocks = LiveBlocks();
    Value result;
    {
        ScopedValue<void (*)(VMExec*, const uint8_t*)> hook(VM_StackUnwindHook, RecordUnwind);
        ExecuteCode(main, nullptr, nullptr, &result.v, nullptr, 0, nullptr);
    }

    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_STREQ(Recorded()[0].arguments[0].str->Text(), "thrown");
    // The nested run was left in the middle of two script calls: every one
    // of them returned its locals, its arguments and its try record, and the
    // run gave its stack back.
    EXPECT_EQ(LiveLocals(), locals);
    ClearRecorded();
    RValue_Free(&VM_Resume.value);
    EXPECT_EQ(LiveBlocks(), blocks);
    // The resume in main dropped what lay below the try's stack position,
    // and the nested run dropped its whole stack.
    ASSERT_GE(g_Unwound.size(), 2u);
    bool wholeStack = false;
    for (const auto& u : g_Unwound)
        wholeStack = wholeStack || u.second == 0;
    EXPECT_TRUE(wholeStack);
    EXPECT_EQ(VM_CurrentExec, nullptr);
    EXPECT_EQ(VM_CurrentArguments().arguments, nullptr);
}

TEST(Exceptions, AnUncaughtExceptionUnlinksEveryContextItLeaves)
{
    Game game(kNestedRuns, Options());
    const int32_t locals = LiveLocals();
    g_Unwound.clear();
    std::string error;
    {
        ScopedValue<void (*)(VMExec*, const uint8_t*)> hook(VM_StackUnwindHook, RecordUnwind);
        error = game.RunError("uncaught");
    }
    EXPECT_EQ(error, "Unable to find a handler for exception thrown\n");
    // Both runs were left and dropped their whole stacks.
    ASSERT_EQ(g_Unwound.size(), 2u);
    EXPECT_EQ(g_Unwound[0].second, 0);
    EXPECT_EQ(g_Unwound[1].second, 0);
    EXPECT_NE(g_Unwound[0].first, g_Unwound[1].first);
    EXPECT_EQ(LiveLocals(), locals);
    EXPECT_EQ(VM_CurrentExec, nullptr);
    EXPECT_EQ(VM_CurrentArguments().arguments, nullptr);
    EXPECT_EQ(VM_CurrentArguments().count, 0);
    EXPECT_FALSE(VM_Resume.requested);
    EXPECT_EQ(VM_Resume.context, nullptr);
    EXPECT_EQ(VM_NativeCall.context, nullptr);
}

// Two runs from native code, one after the other (as instance_change runs
// the old object's Destroy and the new one's Create): the scripts in
// arguments 0 and 1.
void NestedTwiceBuiltin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // (Runs game code on purpose: a door.)
    const CodeDoor door;
    for (int i = 0; i < 2 && i < argc; ++i)
        Script_Execute(GetArgInt32(args, i), SelfObject(self), SelfObject(other), 0, &result, nullptr);
}

// txs_Script_catches catches an error of its own; txs_Script_throws throws
// "out"; txs_Script_records records 2, branches and records 3.
const char* kCatchInside = R"(
code txs_Script_catches
    local e
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    call.i fail 0
    popz.v
    call.i "@@try_unhook@@" 0
    popz.v
    exit.i
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
    exit.i
end
code txs_Script_throws
    push.s "out"
    conv.s.v
    call.i "@@throw@@" 1
    popz.v
    exit.i
end
code txs_Script_records
    push.i 2
    conv.i.v
    call.i record 1
    popz.v
    b @on
@on:
    push.i 3
    conv.i.v
    call.i record 1
    popz.v
    exit.i
end
code caller
    local a
    push.i 7
    conv.i.v
    pop.v.v local.a
    push.i 1000
    conv.i.v
    push.i txs_Script_catches
    conv.i.v
    call.i nested 1
    popz.v
    push.i 1
    conv.i.v
    call.i record 1
    popz.v
    call.i record 1
    popz.v
    push.l.v local.a
    call.i record 1
    popz.v
    exit.i
end
code rethrown
    local e
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    push.i txs_Script_records
    conv.i.v
    push.i txs_Script_throws
    conv.i.v
    call.i nested_twice 2
    popz.v
    call.i "@@try_unhook@@" 0
    popz.v
    exit.i
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
    push.l.v local.e
    call.i record 1
    popz.v
    exit.i
end
script txs_Script_catches txs_Script_catches
script txs_Script_throws txs_Script_throws
script txs_Script_records txs_Script_records
)";

// An error caught inside a run that a builtin started: the caller goes on
// at the instruction after its call, with what it had on the stack and its
// locals. (The ordinary loop keeps its place in registers: only a move of
// its own may make it take its place from the context again.)
TEST(Exceptions, ACatchInsideANestedRunLeavesTheCallerAtItsNextInstruction)
{
    GameOptions options = Options();
    options.builtins.push_back({"nested_twice", NestedTwiceBuiltin, -1});
    Game game(kCatchInside, options);
    InBothLoops(
        [&](bool debugLoop)
        {
            SCOPED_TRACE(debugLoop ? "debug loop" : "ordinary loop");
            ClearRecorded();
            EXPECT_EQ(game.RunError("caller"), "");
            std::vector<int32_t> seen;
            for (const RecordedCall& call : Recorded())
                seen.push_back(ValueToInt32(&call.arguments[0]));
            EXPECT_EQ(seen, (std::vector<int32_t>{1, 1000, 7}));
            EXPECT_FALSE(VM_Resume.requested);
            EXPECT_EQ(VM_CurrentExec, nullptr);
        });
}

// Once an exception is on its way to a handler in an outer run, the builtin
// it left runs no further code: the second script never starts (it would
// have run up to its first branch).
TEST(Exceptions, NoRunStartsWhileAnExceptionIsOnItsWayToAnOuterHandler)
{
    GameOptions options = Options();
    options.builtins.push_back({"nested_twice", NestedTwiceBuiltin, -1});
    Game game(kCatchInside, options);
    InBothLoops(
        [&](bool debugLoop)
        {
            SCOPED_TRACE(debugLoop ? "debug loop" : "ordinary loop");
            ClearRecorded();
            EXPECT_EQ(game.RunError("rethrown"), "");
            ASSERT_EQ(Recorded().size(), 1u);
            const RValue& caught = Recorded()[0].arguments[0];
            ASSERT_EQ(caught.kind & KIND_MASK, uint32_t(KIND_STRING));
            EXPECT_STREQ(caught.str->Text(), "out");
            ClearRecorded();
            EXPECT_FALSE(VM_Resume.requested);
            EXPECT_EQ(VM_CurrentExec, nullptr);
        });
}

// A throw inside a with-block over other, inside a try: the catch's code
// runs with the self and other the try began with from its first
// instruction on (here one that reads them before anything else).
TEST(Exceptions, TheHandlerRunsWithTheSelfAndOtherItsTryBeganWith)
{
    Game game(R"(
code main
    local e
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    push.e -2
    pushenv @with_end
@with_body:
    push.s "thrown"
    conv.s.v
    call.i "@@throw@@" 1
    popz.v
@with_end:
    popenv @with_body
    call.i "@@try_unhook@@" 0
    popz.v
    exit.i
@catch:
    push.v other.x
    push.v self.x
    call.i record 2
    popz.v
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
    exit.i
end
)",
              Options());
    ZrObjectBase* self = NewStruct();
    ZrObjectBase* other = NewStruct();
    SetMember(self, "x", Real(1));
    SetMember(other, "x", Real(2));
    InBothLoops(
        [&](bool debugLoop)
        {
            SCOPED_TRACE(debugLoop ? "debug loop" : "ordinary loop");
            ClearRecorded();
            Value result;
            game.Run("main", &result.v, self, other);
            ASSERT_EQ(Recorded().size(), 1u);
            EXPECT_EQ(Recorded()[0].self, reinterpret_cast<CInstance*>(self));
            EXPECT_EQ(Recorded()[0].arguments[0].real, 1.0);
            EXPECT_EQ(Recorded()[0].arguments[1].real, 2.0);
            ClearRecorded();
            RValue_Free(&VM_Resume.value);
        });
}

// A finally block runs for "outer" and calls a builtin whose run throws and
// catches an error of its own: "outer" is still in flight when the finally
// ends, and goes on to the handler further out (none here: its report).
TEST(Exceptions, AnExceptionAFinallyRunsForOutlivesARunThatCatchesItsOwn)
{
    GameOptions options = Options();
    options.builtins.push_back({"nested_twice", NestedTwiceBuiltin, -1});
    Game game(std::string(kCatchInside) + R"(
code finally_calls
    local e
    push.i @finally
    conv.i.v
    push.i -1
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    push.s "outer"
    conv.s.v
    call.i "@@throw@@" 1
    popz.v
    call.i "@@try_unhook@@" 0
    popz.v
    exit.i
@finally:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    push.i txs_Script_catches
    conv.i.v
    call.i nested 1
    popz.v
    call.i "@@finish_finally@@" 0
    popz.v
    exit.i
end
)",
              options);
    InBothLoops(
        [&](bool debugLoop)
        {
            SCOPED_TRACE(debugLoop ? "debug loop" : "ordinary loop");
            EXPECT_EQ(game.RunError("finally_calls"), "Unable to find a handler for exception outer\n");
            EXPECT_FALSE(VM_Resume.requested);
            EXPECT_EQ(VM_CurrentExec, nullptr);
        });
}

TEST(Exceptions, ValuesThatNobodyCatchesBecomeRuntimeErrors)
{
    Game game(kNestedRuns, Options());
    struct Case
    {
        const char* name;
        RValue value;
        const char* message;
    };
    RValue number = Real(7);
    const std::vector<Case> cases = {
        {"string", Str("lost"), "Unable to find a handler for exception lost\n"},
        {"number", number, "Unable to find a handler for exception 7\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RValue argument;
        RValue_SetUndefined(&argument);
        RValue_Copy(&argument, &c.value);
        EXPECT_EQ(game.RunError("txs_Script_c", nullptr, {argument}), c.message);
    }
    for (Case c : cases)
        RValue_Free(&c.value);
}

// A runtime-error struct that nobody catches goes on as it is.
TEST(Exceptions, AnUncaughtRuntimeErrorKeepsItsReport)
{
    Game game(kTryCatch, Options());
    Value result;
    try
    {
        game.Run("txs_Script_raiser", &result.v);
        ADD_FAILURE() << "no exception";
    }
    catch (const ZrTXSException& e)
    {
        EXPECT_STREQ(e.Message(), "failed on purpose");
        EXPECT_STREQ(e.Value().obj->m_className, "ZrTXSException");
        EXPECT_EQ(StackTrace(e.Value()), (std::vector<std::string>{"txs_Script_raiser (line -1)"}));
    }
}

// --- exception_unhandled_handler ---

void CallHandlerBuiltin(RValue& result, const RValue& argument)
{
    RValue args[1];
    RValue_SetUndefined(&args[0]);
    RValue_Copy(&args[0], &argument);
    F_ExceptionUnhandledHandler(result, nullptr, nullptr, 1, args);
    RValue_Free(&args[0]);
}

TEST(Exceptions, TheUnhandledHandlerTakesCallablesAndReturnsThePreviousOne)
{
    Game game("code txs_Script_h args=1\n    push.d 3\n    ret.d\nend\nscript txs_Script_h txs_Script_h\n",
              Options());
    Value previous;
    CallHandlerBuiltin(previous.v, Real(100000));
    EXPECT_EQ(previous.Kind(), KIND_UNDEFINED);
    const RValue* handler = JS_UnhandledHandler();
    ASSERT_EQ(handler->kind & KIND_MASK, KIND_OBJECT);
    ZrObjectBase* method = handler->obj;
    EXPECT_EQ(method->m_kind, OBJECT_KIND_SCRIPTREF);

    // Undefined clears it and gives back the method.
    Value again;
    RValue undefined;
    RValue_SetUndefined(&undefined);
    CallHandlerBuiltin(again.v, undefined);
    ASSERT_EQ(again.Kind(), KIND_OBJECT);
    EXPECT_EQ(again.v.obj, method);
    EXPECT_EQ(JS_UnhandledHandler()->kind & KIND_MASK, KIND_UNDEFINED);

    struct Bad
    {
        const char* name;
        RValue value;
        const char* message;
    };
    RValue array;
    array.flags = 0;
    array.kind = KIND_ARRAY;
    array.arr = NewArrayObject();
    ZrObjectBase* plain = NewStruct();
    RValue structValue;
    RValue_SetObject(&structValue, plain);
    RValue null;
    null.i64 = 0;
    null.flags = 0;
    null.kind = KIND_NULL;
    const std::vector<Bad> bad = {
        {"negative index", Real(-1), "attempting to call invalid function with script index -1"},
        {"missing script", Real(100007), "attempting to call invalid function with script index 100007"},
        {"between builtins and scripts", Real(99999),
         "attempting to call invalid function with script index 99999"},
        {"string", Str("h"), "argument needs to be callable"},
        {"null", null, "argument needs to be callable"},
        {"plain struct", structValue, "argument needs to be callable"},
        {"array", array, "unhandled type for JS_IsCallable 2"},
    };
    for (const Bad& b : bad)
    {
        SCOPED_TRACE(b.name);
        std::string message;
        try
        {
            Value r;
            CallHandlerBuiltin(r.v, b.value);
        }
        catch (const ZrTXSException& e)
        {
            message = e.Message();
        }
        EXPECT_EQ(message, b.message);
        // The handler stays as it was.
        EXPECT_EQ(JS_UnhandledHandler()->kind & KIND_MASK, KIND_UNDEFINED);
    }
    for (Bad b : bad)
        RValue_Free(&b.value);
}

// The uncaught path ends the process. Its main log goes to stderr here so
// that the death test sees it.
struct StderrConsole final : tagIConsole
{
    int Output(const char* format, ...) override __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        const int n = vfprintf(stderr, format, args);
        va_end(args);
        return n;
    }
};
StderrConsole g_Stderr;

// Reports the uncaught exception of running `name` the way the host's
// top-level catch sites do.
[[noreturn]] void RunUncaught(Game& game, const char* name)
{
    g_pMainLog = &g_Stderr;
    g_bHeadless = true;
    try
    {
        Value result;
        game.Run(name, &result.v);
    }
    catch (const ZrTXSException& e)
    {
        ReportUnhandledException(&e.Value());
    }
    exit(99);
}

// The handler script's result is the exit code; a state builtin tells
// whether the runs that the exception left are all gone.
void CleanStateBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    const bool clean = VM_CurrentExec != nullptr && VM_CurrentExec->outer == nullptr &&
                       VM_CurrentExec->callDepth == 0 && !VM_Resume.requested && VM_Resume.context == nullptr;
    RValue_SetReal(&result, clean ? 3.0 : 4.0);
}

const char* kUnhandled = R"(
code txs_Script_handler args=1
    call.i clean_state 0
    ret.v
end
code txs_Script_thrower
    local t
    push.s "deep"
    pop.v.s local.t
    push.l.v local.t
    call.i "@@throw@@" 1
    popz.v
    exit.i
end
code txs_Script_caller
    push.i txs_Script_thrower
    conv.i.v
    call.i nested 1
    ret.v
end
code main
    call.i txs_Script_caller 0
    popz.v
    exit.i
end
code install
    push.i txs_Script_handler
    conv.i.v
    call.i exception_unhandled_handler 1
    popz.v
    exit.i
end
script txs_Script_handler txs_Script_handler
script txs_Script_thrower txs_Script_thrower
script txs_Script_caller txs_Script_caller
)";

GameOptions UnhandledOptions()
{
    GameOptions options = Options();
    options.builtins.push_back({"clean_state", CleanStateBuiltin, 0});
    return options;
}

TEST(ExceptionsDeathTest, WithoutAHandlerTheReportIsShownAndTheExitCodeIs1)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Game game(kUnhandled, UnhandledOptions());
            RunUncaught(game, "main");
        },
        ::testing::ExitedWithCode(1),
        "ERROR!!! :: ####+\nERROR in\naction number 1\nof Create Event\nfor object <undefined>:\n\n\n"
        "Unable to find a handler for exception deep\n\nat txs_Script_thrower\n####+\n"
        "txs_Script_thrower \\(line -1\\)\ntxs_Script_caller \\(line -1\\)\nmain\n");
}

TEST(ExceptionsDeathTest, WithAHandlerItsResultIsTheExitCode)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Game game(kUnhandled, UnhandledOptions());
            Value ignored;
            game.Run("install", &ignored.v);
            RunUncaught(game, "main");
        },
        // 3: the handler ran in a run of its own, with no context of the
        // exception left behind.
        ::testing::ExitedWithCode(3), "");
}

// A handler that fails is not asked again: its own error is reported.
TEST(ExceptionsDeathTest, AFailingHandlerEndsWithItsOwnReportAndExitCode1)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Game game(R"(
code txs_Script_handler args=1
    call.i fail 0
    ret.v
end
code main
    call.i fail 0
    popz.v
    exit.i
end
code install
    push.i txs_Script_handler
    conv.i.v
    call.i exception_unhandled_handler 1
    popz.v
    exit.i
end
script txs_Script_handler txs_Script_handler
)",
                      Options());
            Value ignored;
            game.Run("install", &ignored.v);
            RunUncaught(game, "main");
        },
        ::testing::ExitedWithCode(1), "failed on purpose\nat txs_Script_handler\n#+\ntxs_Script_handler");
}

TEST(ExceptionsDeathTest, AThrownStringWithoutAHandlerEndsWithExitCode1)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Game game(kNestedRuns, Options());
            RValue argument = Str("plain text");
            g_pMainLog = &g_Stderr;
            g_bHeadless = true;
            ReportUnhandledException(&argument);
        },
        ::testing::ExitedWithCode(1), "ERROR!!! :: plain text\n");
}

} // namespace
