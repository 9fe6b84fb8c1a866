// Execution contexts and the run loops: arguments in and out, the state put
// back after a run (also after an error), the stack checks between
// instructions, the resume after a caught exception and the debug loop.
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Files/Code/GC_TestSupport.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include "TestSupport/TestScopedValue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

using namespace vmtest;

namespace
{

CCode* g_Nested = nullptr;
int64_t g_OwnerAfterNested = 0;

// Runs g_Nested for a new struct, then notes the array owner.
void NestedBuiltin(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    // (Runs game code on purpose: a door.)
    const CodeDoor door;
    ZrObjectBase* other = NewStruct();
    Code_Execute(other, other, g_Nested, &result);
    g_OwnerAfterNested = CurrentArrayOwner;
    (void)self;
}

void FailBuiltin(RValue&, CInstance*, CInstance*, int, RValue*)
{
    RuntimeError("failed on purpose");
}

TEST(VMRun, ANestedRunLeavesTheCallersArrayOwnerInPlace)
{
    GameOptions options;
    options.builtins.push_back({"nested", NestedBuiltin, 0});
    Game game(R"(
code inner
    exit.i
end
code main
    call.i nested 0
    ret.v
end
)",
              options);
    g_Nested = game.Code("inner");
    ZrObjectBase* self = NewStruct();
    CurrentArrayOwner = 1234;
    Value result;
    game.Run("main", &result.v, self);
    EXPECT_EQ(g_OwnerAfterNested, int64_t(reinterpret_cast<intptr_t>(self)));
    EXPECT_EQ(CurrentArrayOwner, 1234);
    CurrentArrayOwner = 0;
}

TEST(VMRun, ArgumentsChangedByTheCodeAreSeenByTheCaller)
{
    Game game(R"(
code main args=1
    push.s "changed"
    pop.v.s argument.argument0
    exit.i
end
code fails args=1
    push.s "changed"
    pop.v.s argument.argument0
    call.i fail 0
    exit.i
end
)",
              GameOptions{{{"fail", FailBuiltin, 0}}, {}, {}});
    RValue arguments[] = {Str("original")};
    Value result;
    ExecuteCode(game.Code("main"), nullptr, nullptr, &result.v, nullptr, 1, arguments);
    EXPECT_STREQ(arguments[0].str->Text(), "changed");
    // The string table's constant, held without a reference (the original
    // was released).
    EXPECT_TRUE(arguments[0].str->IsConstant());

    // An error that nothing catches still hands the changed argument back
    // (the original was released by the code) and puts the VM state back.
    CurrentArrayOwner = 77;
    try
    {
        ExecuteCode(game.Code("fails"), nullptr, nullptr, &result.v, nullptr, 1, arguments);
        ADD_FAILURE() << "no error";
    }
    catch (const ZrTXSException& e)
    {
        EXPECT_STREQ(e.Message(), "failed on purpose");
    }
    EXPECT_STREQ(arguments[0].str->Text(), "changed");
    EXPECT_EQ(VM_CurrentExec, nullptr);
    EXPECT_EQ(VM_CurrentArguments().arguments, nullptr);
    EXPECT_EQ(VM_CurrentArguments().count, 0);
    EXPECT_FALSE(VM_GivenArguments.set);
    EXPECT_EQ(CurrentArrayOwner, 77);
    CurrentArrayOwner = 0;
    RValue_Free(&arguments[0]);
}

TEST(VMRun, StackBlocksGoBackToThePool)
{
    Game game("code main\n    push.e 1\n    conv.i.v\n    ret.v\nend\n");
    Value result;
    game.Run("main", &result.v);
    const int32_t inUse = VMStackPool.m_inUse;
    for (int i = 0; i < 100; ++i)
        game.Run("main", &result.v);
    EXPECT_EQ(VMStackPool.m_inUse, inUse);
}

TEST(VMRun, CodeThatPopsWhatItNeverPushedIsStopped)
{
    Game game(R"(
code main
    popz.v
    popz.v
    call.i record 0
    exit.i
end
)");
    EXPECT_EQ(game.RunError("main"), "VM stack underflow in main at 00000000");
    EXPECT_TRUE(Recorded().empty());
}

TEST(VMRun, ASuppressedInterpreterErrorEndsTheBlock)
{
    Game game(R"(
code main locals=1
    local never
    push.l.v local.never
    call.i record 1
    exit.i
end
)");
    g_bErrorsSuppressed = true;
    Value result;
    game.Run("main", &result.v);
    g_bErrorsSuppressed = false;
    EXPECT_TRUE(g_bErrorRaised);
    EXPECT_TRUE(Recorded().empty());
}

TEST(VMRun, UnknownBreakOperationsAreRefused)
{
    Game game(R"(
code breakop
    break -11
    exit.i
end
)");
    EXPECT_EQ(game.RunError("breakop"), "Unhandled break instruction fffffff5");
}

// --- A hook of the run loops' own: a try builtin that hangs a record on the
// current frame, and a hook that resumes at its catch target. ---

bool g_HookCalled = false;

void TryBuiltin(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    (void)result;
    VMExec* context = VM_CurrentExec;
    auto* record = static_cast<VMTryRecord*>(MemAlloc(sizeof(VMTryRecord)));
    record->next = context->frame->tryRecords;
    record->self = context->self;
    record->other = context->other;
    // The resume position: where the stack stands once the arguments are popped.
    record->stackOffset = VM_OffsetFromEnd(context, reinterpret_cast<uint8_t*>(args + argc));
    record->catchTarget = GetArgInt32(args, 0);
    record->finallyTarget = -1;
    // Its region is the whole code.
    record->hookPc = -1;
    record->regionEnd = INT32_MAX;
    record->finallyEnd = VM_TRY_END_NOT_SOUGHT;
    record->state = VM_TRY_HOOKED;
    record->unhookOwed = false;
    RValue_SetUndefined(&record->held);
    context->frame->tryRecords = record;
}

bool CatchHook(const ZrTXSException& exception)
{
    g_HookCalled = true;
    for (VMExec* context = VM_CurrentExec; context != nullptr; context = context->outer)
    {
        while (context->callDepth > 0 && context->frame->tryRecords == nullptr)
            VM_ReturnFromScript(context);
        VMTryRecord* record = context->frame->tryRecords;
        if (record == nullptr)
            continue;
        context->pc = record->catchTarget;
        context->nextIndex = VMBuffer_IndexAt(context->buffer, record->catchTarget);
        uint8_t* end = context->block + context->stackSize;
        VM_Resume.requested = true;
        VM_Resume.context = context;
        VM_Resume.stack = end - record->stackOffset;
        VM_Resume.argumentCount = context->frame->argumentCount;
        VM_Resume.arguments = VM_FrameArguments(context->frame);
        RValue_Free(&VM_Resume.value);
        SetStringValue(&VM_Resume.value, exception.Message());
        return true;
    }
    return false;
}

TEST(VMRun, TheExceptionHookResumesAtACatchTarget)
{
    // Offsets: push.i 0, conv 8, call try 12, popz 20, call thrower 24,
    // popz 32, exit 36, catch target 40.
    Game game(R"(
code txs_Script_thrower
    call.i fail 0
    ret.v
end
code main
    push.i 40
    conv.i.v
    call.i try 1
    popz.v
    call.i txs_Script_thrower 0
    popz.v
    exit.i
    call.i record 1
    popz.v
    exit.i
end
script txs_Script_thrower txs_Script_thrower
)",
              GameOptions{{{"fail", FailBuiltin, 0}, {"try", TryBuiltin, 1}}, {}, {}});
    auto* const installed = VM_ExceptionHook;
    VM_ExceptionHook = CatchHook;
    g_HookCalled = false;
    Value result;
    game.Run("main", &result.v);
    VM_ExceptionHook = installed;
    EXPECT_TRUE(g_HookCalled);
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_STREQ(Recorded()[0].arguments[0].str->Text(), "failed on purpose");
    EXPECT_FALSE(VM_Resume.requested);
    RValue_Free(&VM_Resume.value);

    // Without a try record the hook is not asked and the error goes on.
    VM_ExceptionHook = CatchHook;
    g_HookCalled = false;
    EXPECT_EQ(game.RunError("txs_Script_thrower"), "failed on purpose");
    VM_ExceptionHook = installed;
    EXPECT_FALSE(g_HookCalled);
}

TEST(VMRun, TheDebugLoopRunsTheSameCode)
{
    Game game(R"(
code txs_Script_s args=1
    push.v argument.argument0
    ret.v
end
code main args=1
    push.v argument.argument0
    pop.v.v global.copy
    push.v global.copy
    call.i txs_Script_s 1
    ret.v
end
script txs_Script_s txs_Script_s
)");
    VM_Debug.connected = true;
    VM_Debug.debugLoop = true;
    Value result;
    game.Run("main", &result.v, nullptr, nullptr, {Str("debugged")});
    VM_Debug.connected = false;
    VM_Debug.debugLoop = false;
    EXPECT_EQ(result.Text(), "debugged");
}

TEST(VMRun, CodeExecuteByKind)
{
    Game game("code main\n    push.e 5\n    conv.i.v\n    ret.v\nend\ncode empty\nend\n");
    CCode* code = game.Code("main");
    Value result;
    // The VM switched off runs nothing.
    g_bVMEnabled = false;
    RValue_SetReal(&result.v, -1);
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, code, &result.v));
    EXPECT_EQ(result.v.real, -1);
    g_bVMEnabled = true;
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, code, &result.v));
    EXPECT_EQ(result.v.real, 5);

    // An empty block leaves the result alone.
    RValue_SetReal(&result.v, -2);
    Code_Execute(nullptr, nullptr, game.Code("empty"), &result.v);
    EXPECT_EQ(result.v.real, -2);

    // A constant block copies its constant on every run.
    CCode* constant = game.Code("main");
    constant->m_kind = CODE_KIND_CONSTANT;
    Code_Execute(nullptr, nullptr, constant, &result.v);
    EXPECT_EQ(result.Kind(), KIND_UNSET);
    SetStringValue(&constant->m_constant, "constant");
    Code_Execute(nullptr, nullptr, constant, &result.v);
    EXPECT_EQ(result.Text(), "constant");
    EXPECT_EQ(constant->m_constant.str->refs, 2);
}

} // namespace

// --- Runs of one code for one self after another ---

namespace
{

// Each self holds v = 10 * i; the step records argument0 (always unset at
// the start of a run), keeps v in a local, counts v up and records the
// local, after dirtying argument0 for the next run to find if it leaked.
const std::string kStepBody = R"(
    push.v argument.argument0
    call.i record 1
    popz.v
    push.v self.v
    pop.v.v local.k
    push.l.v local.k
    push.e 1
    add.i.v
    pop.v.v self.v
    push.s "dirty"
    pop.v.s argument.argument0
    push.l.v local.k
    call.i record 1
    popz.v
)";
const std::string kRepeatedSource = R"(
code step args=1 locals=1
    local k)" + kStepBody + R"(    exit.i
end
code show
    push.v self.v
    call.i record 1
    popz.v
    exit.i
end
code fails
    push.v self.v
    call.i record 1
    popz.v
    call.i fail 0
    exit.i
end
code txs_Script_wide args=3000
    push.e 2999
    push.v [array]argument.argument
    ret.v
end
code grows
    push.e 1
    conv.i.v
    call.i txs_Script_wide 1
    call.i record 1
    popz.v
    exit.i
end
script txs_Script_wide txs_Script_wide
)";

// The first argument of each recorded call: "undefined", the string or the
// number as an integer, each followed by "; ".
std::string RecordedText()
{
    std::string text;
    for (const RecordedCall& call : Recorded())
    {
        const RValue& v = call.arguments[0];
        if ((v.kind & KIND_MASK) == KIND_UNDEFINED)
            text += "undefined; ";
        else if ((v.kind & KIND_MASK) == KIND_STRING)
            text += std::string(v.str->Text()) + "; ";
        else
            text += std::to_string(int(v.real)) + "; ";
    }
    return text;
}

} // namespace

TEST(VMRepeatedRun, EachRunIsTheRunCodeExecuteMakes)
{
    Game game(kRepeatedSource.c_str(), GameOptions{{{"fail", FailBuiltin, 0}}, {}, {}});
    std::vector<ZrObjectBase*> selves;
    for (int i = 0; i < 3; ++i)
    {
        selves.push_back(NewStruct());
        SetMember(selves.back(), "v", Real(10 * i));
    }
    // A run first, so that the block a run keeps for the next is taken.
    Value warm;
    game.Run("show", &warm.v, selves[0]);
    ClearRecorded();
    const int32_t locals = LiveLocals();
    const int32_t inUse = VMStackPool.m_inUse;

    // The sequence a stage's walk could make: the same code for several
    // selves, another code in between, an error that nothing catches, runs
    // that grow the stack, and runs of the same code after each of them.
    // Under the debug loop every run takes the general way; the outcome is
    // the same.
    const std::string expected = "undefined; 0; undefined; 10; undefined; 20; 1; 1; error; 1; error; "
                                 "undefined; 11; undefined; undefined; undefined; 21; ";
    for (bool debugLoop : {false, true})
    {
        SCOPED_TRACE(debugLoop ? "debug loop" : "run loop");
        for (int i = 0; i < 3; ++i)
            SetMember(selves[i], "v", Real(10 * i));
        ClearRecorded();
        VM_Debug.debugLoop = debugLoop;
        CurrentArrayOwner = 77;
        {
            VMRepeatedRun run;
            // One code record per name, as a stage's walk hands the same
            // event's code over and over.
            std::map<std::string, CCode*> codes;
            auto step = [&](const char* name, ZrObjectBase* self)
            {
                Value result;
                if (codes.count(name) == 0)
                    codes[name] = game.Code(name);
                try
                {
                    run.Run(codes[name], self, self, &result.v);
                }
                catch (const ZrTXSException& e)
                {
                    EXPECT_STREQ(e.Message(), "failed on purpose");
                    Recorded().push_back({{Str("error")}, nullptr});
                }
                EXPECT_EQ(VM_CurrentExec, nullptr);
                EXPECT_EQ(CurrentArrayOwner, 77);
            };
            for (ZrObjectBase* self : selves)
                step("step", self);
            step("show", selves[0]);
            step("fails", selves[0]);
            step("fails", selves[0]);
            step("step", selves[1]);
            step("grows", selves[2]);
            step("grows", selves[2]);
            step("step", selves[2]);
        }
        VM_Debug.debugLoop = false;
        CurrentArrayOwner = 0;
        EXPECT_EQ(RecordedText(), expected);
        EXPECT_EQ(VMStackPool.m_inUse, inUse);
        EXPECT_EQ(LiveLocals(), locals);
    }
    ClearRecorded();
}

// A fatal error in a script call, while errors are suppressed, ends the run
// with the script's frame still on the stack; the next run of the same code
// starts from the base again (its code, frame and depth), run after run.
TEST(VMRepeatedRun, ARunAfterAnErrorThatLeftAScriptCallStartsFromTheBase)
{
    Game game(R"(
code txs_Script_breaks
    popz.v
    popz.v
    push.e 1
    ret.v
end
code calls
    push.v self.v
    call.i record 1
    popz.v
    call.i txs_Script_breaks 0
    call.i record 1
    popz.v
    exit.i
end
code quiet
    exit.i
end
script txs_Script_breaks txs_Script_breaks
)");
    ZrObjectBase* self = NewStruct();
    SetMember(self, "v", Real(5));
    // A run first, so that the block a run keeps for the next is taken.
    Value warm;
    game.Run("quiet", &warm.v);
    ClearRecorded();
    const int32_t inUse = VMStackPool.m_inUse;
    g_bErrorsSuppressed = true;
    {
        VMRepeatedRun run;
        CCode* code = game.Code("calls");
        for (int i = 0; i < 3; ++i)
        {
            Value result;
            run.Run(code, self, self, &result.v);
            EXPECT_TRUE(g_bErrorRaised);
            EXPECT_EQ(VM_CurrentExec, nullptr);
        }
    }
    g_bErrorsSuppressed = false;
    // Each run recorded v, then ended in the script.
    ASSERT_EQ(Recorded().size(), 3u);
    for (const RecordedCall& call : Recorded())
        EXPECT_EQ(call.arguments[0].real, 5.0);
    EXPECT_EQ(VMStackPool.m_inUse, inUse);
    ClearRecorded();
}

// --- Runs of one code for each self a source hands ---

namespace
{

// The selves in turn; before handing the one at an index it calls before.
// Asking again once it gave null is counted (a source is not asked then).
struct ListSource
{
    std::vector<ZrObjectBase*> selves;
    std::function<void(size_t)> before;
    size_t at = 0;
    bool ended = false;
    int askedAfterEnd = 0;

    static ZrObjectBase* Next(void* user)
    {
        auto* source = static_cast<ListSource*>(user);
        if (source->ended)
        {
            ++source->askedAfterEnd;
            return nullptr;
        }
        if (source->at == source->selves.size())
        {
            source->ended = true;
            return nullptr;
        }
        if (source->before)
            source->before(source->at);
        return source->selves[source->at++];
    }
    VMSelfSource Source() { return VMSelfSource{Next, this}; }
};

bool g_FailNext = false;

void MaybeFailBuiltin(RValue&, CInstance*, CInstance*, int, RValue*)
{
    if (g_FailNext)
        RuntimeError("failed on purpose");
}

// argument_relative as a number; and set, as a called script could leave
// it (the last thing a run does, as it changes how arguments are read).
void RelativeBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_SetReal(&result, Code_GetArgumentRelative() ? 1.0 : 0.0);
}

void SetRelativeBuiltin(RValue&, CInstance*, CInstance*, int, RValue*)
{
    Code_SetArgumentRelative(1);
}

// The step of kRepeatedSource, and a guarded failure whose catch records
// "caught", each after recording argument_relative and setting it at the
// end.
const std::string kEachSource = kRepeatedSource + R"(
code relstep args=1 locals=1
    local k
    call.i relative 0
    call.i record 1
    popz.v)" + kStepBody + R"(    call.i setrelative 0
    popz.v
    exit.i
end
code guarded
    local e
    call.i relative 0
    call.i record 1
    popz.v
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    push.v self.v
    call.i record 1
    popz.v
    call.i fail 0
    popz.v
    exit.i
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
    push.s "caught"
    conv.s.v
    call.i record 1
    popz.v
    call.i setrelative 0
    popz.v
    exit.i
end
)";

} // namespace

// RunEach runs its batch in one entry of the run loop once a run ended
// normally; what each run sees and leaves is what Run's runs see and
// leave: unset arguments and locals, argument_relative off, self's own
// values, a caught error that the run goes on from, and the runs that
// must be seen (the debug loop, the trace) taking the general way from the
// run where they were asked for.
TEST(VMRepeatedRun, EachRunOfABatchIsARunOfItsOwn)
{
    GameOptions options{
        {{"fail", FailBuiltin, 0}, {"relative", RelativeBuiltin, 0}, {"setrelative", SetRelativeBuiltin, 0}}, {}, {}};
    options.languageBuiltins = true;
    Game game(kEachSource.c_str(), options);
    std::vector<ZrObjectBase*> selves;
    for (int i = 0; i < 4; ++i)
    {
        selves.push_back(NewStruct());
        SetMember(selves.back(), "v", Real(0));
    }
    Value warm;
    game.Run("show", &warm.v, selves[0]);
    const int32_t locals = LiveLocals();
    const int32_t inUse = VMStackPool.m_inUse;
    TErrStreamConsole debugLog;
    const ScopedValue<tagIConsole*> log(g_pDebugLog, &debugLog);

    struct Case
    {
        const char* name;
        const char* code;
        bool debugLoop;
        int traceFrom; // the trace is asked for before handing this self (-1: never)
        const char* records; // and last the v of the first self, shown after
        const char* trace;
    };
    const Case cases[] = {
        {"run loop", "relstep", false, -1,
         "0; undefined; 0; 0; undefined; 10; 0; undefined; 20; 0; undefined; 30; 1; ", ""},
        {"debug loop", "relstep", true, -1,
         "0; undefined; 0; 0; undefined; 10; 0; undefined; 20; 0; undefined; 30; 1; ", ""},
        {"caught errors", "guarded", false, -1,
         "0; 0; caught; 0; 10; caught; 0; 20; caught; 0; 30; caught; 0; ", ""},
        {"trace from the third", "relstep", false, 2,
         "0; undefined; 0; 0; undefined; 10; 0; undefined; 20; 0; undefined; 30; 1; ",
         "script = relstep\nscript = relstep\n"},
        {"grown stacks", "grows", false, -1, "undefined; undefined; undefined; undefined; 0; ", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 4; ++i)
            SetMember(selves[i], "v", Real(10 * i));
        ClearRecorded();
        debugLog.Clear();
        VM_Debug.debugLoop = c.debugLoop;
        CurrentArrayOwner = 77;
        Code_SetArgumentRelative(1);
        {
            VMRepeatedRun run;
            CCode* code = game.Code(c.code);
            ListSource source{selves, [&](size_t at)
                              {
                                  EXPECT_EQ(VM_CurrentExec, nullptr);
                                  EXPECT_EQ(CurrentArrayOwner, 77);
                                  if (int(at) == c.traceFrom)
                                      VM_TraceFlag = true;
                              }};
            run.RunEach(code, source.Source());
            VM_TraceFlag = false;
            EXPECT_EQ(source.askedAfterEnd, 0);
            EXPECT_EQ(VM_CurrentExec, nullptr);
            EXPECT_EQ(CurrentArrayOwner, 77);
            // The same run object goes on with another code.
            ListSource again{{selves[0]}, nullptr};
            run.RunEach(game.Code("show"), again.Source());
        }
        VM_Debug.debugLoop = false;
        CurrentArrayOwner = 0;
        EXPECT_EQ(RecordedText(), c.records);
        EXPECT_EQ(std::string(debugLog.Text()), c.trace);
        EXPECT_EQ(VMStackPool.m_inUse, inUse);
        EXPECT_EQ(LiveLocals(), locals);
    }
    ClearRecorded();
}

// An error that nothing catches leaves RunEach after its run is put back;
// the source is not asked for the rest, and the run object goes on.
TEST(VMRepeatedRun, AnUncaughtErrorEndsTheBatch)
{
    Game game(R"(
code mayfail
    push.v self.v
    call.i record 1
    popz.v
    call.i maybefail 0
    popz.v
    exit.i
end
code show
    push.v self.v
    call.i record 1
    popz.v
    exit.i
end
)",
              GameOptions{{{"maybefail", MaybeFailBuiltin, 0}}, {}, {}});
    std::vector<ZrObjectBase*> selves;
    for (int i = 0; i < 3; ++i)
    {
        selves.push_back(NewStruct());
        SetMember(selves.back(), "v", Real(10 * i));
    }
    Value warm;
    game.Run("show", &warm.v, selves[0]);
    const int32_t inUse = VMStackPool.m_inUse;
    CurrentArrayOwner = 77;
    {
        VMRepeatedRun run;
        CCode* mayfail = game.Code("mayfail");
        CCode* show = game.Code("show");
        // The error in the first run (the general way) and in the second and
        // third (in the batch's run loop).
        for (size_t failing : {0u, 1u, 2u})
        {
            SCOPED_TRACE(failing);
            ClearRecorded();
            ListSource source{selves, [&](size_t at) { g_FailNext = at == failing; }};
            EXPECT_THROW(run.RunEach(mayfail, source.Source()), ZrTXSException);
            g_FailNext = false;
            EXPECT_EQ(source.at, failing + 1);
            EXPECT_EQ(VM_CurrentExec, nullptr);
            EXPECT_EQ(CurrentArrayOwner, 77);
            ListSource rest{selves, nullptr};
            run.RunEach(show, rest.Source());
            EXPECT_EQ(rest.askedAfterEnd, 0);
            const std::string before[] = {"0; ", "0; 10; ", "0; 10; 20; "};
            EXPECT_EQ(RecordedText(), before[failing] + "0; 10; 20; ");
        }
    }
    CurrentArrayOwner = 0;
    EXPECT_EQ(VMStackPool.m_inUse, inUse);
    ClearRecorded();
}

namespace
{

// What each run saw: whose its allocations were, how many collections had
// completed and its context (a repeated run's own, or Code_Execute's).
struct RunSeen
{
    MemoryShare share;
    int32_t collections;
    const void* context;
};
std::vector<RunSeen> g_RunsSeen;

void SeeRunBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    g_RunsSeen.push_back({MemoryManager_Share(), g_GCCollector.completedCollections, VM_CurrentExec});
    RValue_SetReal(&result, 0.0);
}

} // namespace

// Game code is the game's whichever way it runs (Run's own and RunEach's
// batch as much as ExecuteCode's), also started from the runner's own work,
// and the way a run takes depends only on what must see it: the collector's
// stress mode takes the plain way, batch included, collecting as each run
// starts; the debug loop takes Code_Execute's.
TEST(VMRepeatedRun, TheWayARunTakesAndWhoseItIsDependOnNoToolButADebugger)
{
    Game game("code seen\n    call.i see 0\n    popz.v\n    exit.i\nend\n",
              GameOptions{{{"see", SeeRunBuiltin, 0}}, {}, {}});
    std::vector<ZrObjectBase*> selves;
    for (int i = 0; i < 3; ++i)
    {
        selves.push_back(NewStruct());
        GC_AddRoot(selves.back());
    }
    CCode* code = game.Code("seen");
    struct Way
    {
        const char* name;
        bool debugLoop;
        int32_t stress;
        // Each run is Code_Execute's, with a context of its own; else the
        // repeated run's.
        bool ownContexts;
    };
    for (const Way& way : {Way{"plain", false, 0, false}, Way{"stress mode", false, 1000, false},
                           Way{"debug loop", true, 0, true}, Way{"both", true, 1000, true}})
    {
        SCOPED_TRACE(way.name);
        VM_Debug.debugLoop = way.debugLoop;
        g_RunsSeen.clear();
        int32_t collections = g_GCCollector.completedCollections;
        // Where the run lay (its contexts are told by address only).
        uintptr_t runFrom = 0;
        uintptr_t runTo = 0;
        {
            const gctest::StressModeScope stress(way.stress);
            const MemoryShareScope runner(MemoryShare::kRunner);
            VMRepeatedRun run;
            runFrom = reinterpret_cast<uintptr_t>(&run);
            runTo = runFrom + sizeof run;
            Value result;
            // The first run of a code takes Run's way; then RunEach runs
            // the rest in its batch.
            run.Run(code, selves[0], selves[0], &result.v);
            ListSource source{selves, nullptr};
            run.RunEach(code, source.Source());
            EXPECT_EQ(MemoryManager_Share(), MemoryShare::kRunner);
        }
        VM_Debug.debugLoop = false;
        ASSERT_EQ(g_RunsSeen.size(), 4u);
        for (const RunSeen& seen : g_RunsSeen)
        {
            EXPECT_EQ(seen.share, MemoryShare::kGame);
            const auto context = reinterpret_cast<uintptr_t>(seen.context);
            EXPECT_EQ(context >= runFrom && context < runTo, !way.ownContexts);
            if (way.stress > 0)
            {
                EXPECT_EQ(seen.collections, collections + 1);
            }
            collections = seen.collections;
        }
    }
    for (ZrObjectBase* self : selves)
        GC_RemoveRoot(self);
}
