// The debugger's fragments on the watch and condition paths: linked, checked
// and run against a small game, with the instruction budget of options.ini
// ending loops in the fragment and in the scripts it calls, every refusal of
// a condition carrying its error, names the game never uses, builtins called
// through methods, and what the code a fragment stopped holds.
#include "Files/Code/VM_TestSupport.h"

#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_MemberMap.h"

#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_VMBreakpoints.h"
#include "Files/Debug/Debug_Main.h"
#include "Files/Debug/Debug_FragmentBytes.h"
#include "Files/Debug/Debug_Wire.h"
#include "Files/Networking/Network_Main.h"
#include "Files/Support/Support_Profiler.h"
#include "Files/Support/Support_Settings.h"
#include "Platform/Clock/Clock_Test.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestWait.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <string>
#include <vector>

using namespace vmtest;
using namespace fragmenttest;

namespace
{

const char* kGame = R"(
bytecode 17
code txs_Script_spin
@top:
    b @top
end
script txs_Script_spin txs_Script_spin
)";

// A script with a local that calls slow without end.
const char* kSlowGame = R"(
bytecode 17
code txs_Script_slowly
    local n
@top:
    call.i slow 0
    pop.v.v local.n
    b @top
end
script txs_Script_slowly txs_Script_slowly
)";

// slow takes 300 ms of the test clock; grab keeps a block of 4 MiB (null
// when it was refused), until the test gives them back.
int g_SlowCalls = 0;
std::vector<void*> g_Grabbed;
int g_GrabRefused = 0;

void SlowBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    ++g_SlowCalls;
    TestClock_Advance(300000);
    RValue_SetReal(&result, 1.0);
}

void GrabBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    void* block = MemAlloc(size_t(4) << 20);
    if (block == nullptr)
        ++g_GrabRefused;
    else
        g_Grabbed.push_back(block);
    RValue_SetReal(&result, 1.0);
}

void GiveBackGrabbed()
{
    for (void* block : g_Grabbed)
        MemFree(block);
    g_Grabbed.clear();
}

GameOptions SlowOptions()
{
    GameOptions options;
    options.builtins.push_back({"slow", SlowBuiltin, 0});
    options.builtins.push_back({"grab", GrabBuiltin, 0});
    return options;
}

// The request's limits of options.ini, put back afterwards.
struct LimitsGuard
{
    int64_t time = g_Settings.optionsIni.debuggerFragmentMaxTimeMs;
    int64_t memory = g_Settings.optionsIni.debuggerFragmentMaxMemoryBytes;
    LimitsGuard(int64_t milliseconds, int64_t bytes)
    {
        g_Settings.optionsIni.debuggerFragmentMaxTimeMs = milliseconds;
        g_Settings.optionsIni.debuggerFragmentMaxMemoryBytes = bytes;
    }
    ~LimitsGuard()
    {
        g_Settings.optionsIni.debuggerFragmentMaxTimeMs = time;
        g_Settings.optionsIni.debuggerFragmentMaxMemoryBytes = memory;
    }
};

// A request's time is wall time, which a loaded machine uses up many times
// faster than a quiet one: in every test it is one that only a hang would
// use up, and a test about it sets its own on the test clock, where only
// the test moves time on.
class DebugFragment : public ::testing::Test
{
    LimitsGuard m_time{TestGuard().count(), g_Settings.optionsIni.debuggerFragmentMaxMemoryBytes};
};

// Runs a watch: false when it was refused or failed.
bool Watch(const std::vector<uint8_t>& bytes, Value* value)
{
    DebugReader in(bytes.data(), bytes.size());
    return Debug_RunCodeFragment(in, &value->v);
}

struct BudgetGuard
{
    int64_t saved = g_Settings.optionsIni.debuggerFragmentMaxInstructions;
    explicit BudgetGuard(int64_t budget) { g_Settings.optionsIni.debuggerFragmentMaxInstructions = budget; }
    ~BudgetGuard() { g_Settings.optionsIni.debuggerFragmentMaxInstructions = saved; }
};

// A fragment with its tables: variables (name, kind, offset of the word
// before their operand) and functions (name, offset of the word before
// their operand).
struct FragmentBytes
{
    std::vector<uint32_t> code;
    std::vector<std::tuple<std::string, uint32_t, uint32_t>> variables;
    std::vector<std::pair<std::string, uint32_t>> functions;

    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> out;
        Text(out, "fragment");
        U32(out, uint32_t(4 * code.size()));
        for (uint32_t w : code)
            U32(out, w);
        U32(out, uint32_t(variables.size()));
        for (const auto& [name, kind, at] : variables)
        {
            Text(out, name);
            U32(out, 1);
            U32(out, kind);
            U32(out, at);
        }
        U32(out, uint32_t(functions.size()));
        for (const auto& [name, at] : functions)
        {
            Text(out, name);
            U32(out, 1);
            U32(out, at);
        }
        U32(out, 0);
        U32(out, 0);
        return out;
    }
};

constexpr uint32_t kPushI7 = 0x84000007u; // push.i 7
constexpr uint32_t kConvIV = 0x07520000u; // conv.i.v
constexpr uint32_t kBranchSelf = 0xB6000000u;
constexpr uint32_t kCallI0 = 0xD9020000u; // call.i with no arguments (its operand follows)
constexpr uint32_t kPopzV = 0x9E050000u;
constexpr uint32_t kBranchBack3 = 0xB67FFFFDu; // b to three words before

// A fragment that calls the function without end: call.i F 0, popz.v, b.
std::vector<uint8_t> CallForEver(const std::string& function)
{
    return Fragment({kCallI0, 0, kPopzV, kBranchBack3}, function, 0);
}

// The VM's condition runner installed for a test, and put back.
struct ConditionRunner
{
    const VMDebuggerServices saved = VM_DebuggerServices;
    ConditionRunner() { Debug_InstallConditionRunner(); }
    ~ConditionRunner() { VM_DebuggerServices = saved; }
};

// Runs a condition through the VM's condition runner: the error it
// stopped with ("" when it ran).
std::string ConditionError(const std::vector<uint8_t>& fragment)
{
    std::vector<uint8_t> bytes = fragment;
    VMBuffer condition(int32_t(bytes.size()), 0, 0, bytes.data(), true);
    g_Debugger.pendingError.clear();
    g_bErrorRaised = false;
    VM_DebuggerServices.runCodeFragment(&condition);
    const std::string error = g_bErrorRaised ? g_Debugger.pendingError : "";
    g_bErrorRaised = false;
    g_Debugger.pendingError.clear();
    return error;
}

} // namespace

TEST_F(DebugFragment, ASoundWatchRunsAndLoopsEndAtTheBudgetAlsoInsideTheScriptsTheyCall)
{
    Game game(kGame);
    BudgetGuard budget(1000);
    {
        Value value;
        ASSERT_TRUE(Watch(Fragment({kPushI7, kConvIV}), &value));
        EXPECT_EQ(value.Kind(), uint32_t(KIND_REAL));
        EXPECT_EQ(value.v.real, 7.0);
    }
    {
        Value value;
        EXPECT_FALSE(Watch(Fragment({kBranchSelf}), &value));
    }
    {
        Value value;
        EXPECT_FALSE(Watch(Fragment({kCallI0, 0}, "txs_Script_spin", 0), &value));
    }
    // Nothing of the run stays set: the next watch runs with its own budget.
    EXPECT_FALSE(VM_Debug.fragmentRun);
    EXPECT_FALSE(VM_Debug.debugLoop);
    Value value;
    EXPECT_TRUE(Watch(Fragment({kPushI7, kConvIV}), &value));
}

// One word of push.g whose type carries no operand: the input the fragment
// fuzzer found reading past the code, as it found it, is refused; one word
// of pushv without an operand runs and reads nothing past it.
TEST_F(DebugFragment, AWordShorterThanItsHandlerReadsIsRefused)
{
    Game game(kGame);
    const std::vector<uint8_t> found = {0x01, 0x00, 0x00, 0x00, 0x78, 0x04, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0x0f, 0xc2, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    Value value;
    EXPECT_FALSE(Watch(found, &value));
    // pushv without an operand names its variable by the immediate alone:
    // it runs (self has no variable -1) and reads nothing after its word.
    Value unnamed;
    EXPECT_FALSE(Watch(Fragment({0x8005FFFFu}), &unnamed));
    const ConditionRunner conditions;
    for (uint32_t word : {0xC10F0000u, 0xC20F0000u, 0xC30F0000u})
        EXPECT_EQ(ConditionError(Fragment({word})),
                  "Malformed code in breakpoint condition: instruction at 00000000 lacks its operand");
}

TEST_F(DebugFragment, EveryConditionThatCannotRunStopsWithANonEmptyError)
{
    Game game(kGame);
    BudgetGuard budget(1000);
    const VMDebuggerServices saved = VM_DebuggerServices;
    Debug_InstallConditionRunner();
    const std::vector<uint8_t> garbage = {0x5e, 0x1f, 0xa3, 0xc4, 0x00, 0x7b, 0x19, 0xd2, 0xe8, 0xf0, 0x4c};
    const struct
    {
        std::vector<uint8_t> bytes;
        const char* error;
    } cases[] = {
        {garbage, "Malformed breakpoint condition: its code or tables do not fit its bytes"},
        {Fragment({0x1200FFFFu, 0xD266B00Au, 0x86000000u}),
         "Malformed code in breakpoint condition: instruction at 00000000 takes an entry the stack does not "
         "hold"},
        {Fragment({VM_BREAK_WORD}), "Malformed code in breakpoint condition: instruction at 00000000 is a "
                                    "break word, which a fragment may "
                                    "not hold"},
        {Fragment({kBranchSelf}),
         "Code fragment stopped after 1000 instructions (DebuggerFragmentMaxInstructions)"},
        {Fragment({}), "Malformed code in breakpoint condition: it holds no instruction"},
    };
    for (const auto& c : cases)
    {
        std::vector<uint8_t> bytes = c.bytes;
        VMBuffer condition(int32_t(bytes.size()), 0, 0, bytes.data(), true);
        g_Debugger.pendingError.clear();
        g_bErrorRaised = false;
        EXPECT_EQ(VM_DebuggerServices.runCodeFragment(&condition), 0.0);
        EXPECT_TRUE(g_bErrorRaised);
        EXPECT_EQ(g_Debugger.pendingError, c.error);
        g_bErrorRaised = false;
    }
    g_Debugger.pendingError.clear();
    VM_DebuggerServices = saved;
}

// The clock bounds what the instruction budget cannot: builtins that take
// long. Every request has one deadline for all its fragments, read after
// each instruction; a fragment stopped by it returns from the scripts it
// called (no context left running, the profiler's markers closed) and the
// next request has a deadline of its own.
TEST_F(DebugFragment, ARequestHasOneDeadlineForAllItsFragmentsAndAStoppedOneReturnsFromItsScripts)
{
    TestClockScope clock;
    Game game(kSlowGame, SlowOptions());
    BudgetGuard budget(1000000000);
    LimitsGuard limits(1000, int64_t(256) << 20);
    const ConditionRunner conditions;

    // As a condition: 300 ms a call, stopped once 1000 ms have passed.
    g_SlowCalls = 0;
    EXPECT_EQ(ConditionError(CallForEver("slow")),
              "Code fragment stopped: the debugger's request took more than 1000 ms (DebuggerFragmentMaxTime)");
    EXPECT_EQ(g_SlowCalls, 4);

    // Through a script with a local, with the profiler sampling: every
    // frame is left.
    Profiler::Init(nullptr, 0);
    Profiler::SetEnabled(true);
    Profiler::Begin();
    const int32_t depth = Profiler::Depth();
    g_SlowCalls = 0;
    EXPECT_NE(ConditionError(Fragment({kCallI0, 0}, "txs_Script_slowly", 0)), "");
    EXPECT_EQ(g_SlowCalls, 4);
    EXPECT_EQ(Profiler::Depth(), depth);
    EXPECT_EQ(VM_CurrentExec, nullptr);
    Profiler::EndFrame();
    Profiler::SetEnabled(false);

    // Watches of one request: once the first has spent the time, the rest
    // answer without running.
    {
        const DebugRequestBudget request;
        g_SlowCalls = 0;
        Value first, second, third;
        EXPECT_FALSE(Watch(CallForEver("slow"), &first));
        EXPECT_FALSE(Watch(CallForEver("slow"), &second));
        EXPECT_FALSE(Watch(Fragment({kPushI7, kConvIV}), &third));
        EXPECT_EQ(g_SlowCalls, 4);
    }
    // The next request starts afresh.
    Value value;
    EXPECT_TRUE(Watch(Fragment({kPushI7, kConvIV}), &value));
    EXPECT_EQ(value.v.real, 7.0);
    EXPECT_FALSE(VM_Debug.fragmentRun);
}

// What a request may allocate is bounded where the memory manager takes
// blocks: the block that would pass the limit is refused, the fragment ends
// with its error, and the limit goes with the run (the game allocates as
// before; each request counts from its own start).
TEST_F(DebugFragment, ARequestMayAllocateOnlyUpToItsMemoryLimit)
{
    Game game(kSlowGame, SlowOptions());
    BudgetGuard budget(1000000);
    LimitsGuard limits(600000, int64_t(16) << 20);
    const ConditionRunner conditions;

    g_GrabRefused = 0;
    EXPECT_EQ(ConditionError(CallForEver("grab")),
              "Code fragment stopped: the debugger's request would allocate more than 16777216 bytes "
              "(DebuggerFragmentMaxMemory)");
    EXPECT_EQ(g_GrabRefused, 1);
    // 16 MiB of blocks of 4 MiB: four, less what else the run took.
    EXPECT_GE(g_Grabbed.size(), 1u);
    EXPECT_LE(g_Grabbed.size(), 4u);
    // Outside the run the game allocates past it.
    void* large = MemAlloc(size_t(64) << 20);
    EXPECT_NE(large, nullptr);
    MemFree(large);
    GiveBackGrabbed();

    // Two watches of one request share the limit: the second gets what the
    // first left.
    {
        const DebugRequestBudget request;
        Value first, second;
        g_GrabRefused = 0;
        EXPECT_FALSE(Watch(CallForEver("grab"), &first));
        const size_t kept = g_Grabbed.size();
        EXPECT_FALSE(Watch(Fragment({kCallI0, 0}, "grab", 0), &second));
        EXPECT_EQ(g_Grabbed.size(), kept);
        EXPECT_EQ(g_GrabRefused, 2);
    }
    GiveBackGrabbed();
}

namespace
{

int g_TakeThreeCalls = 0;

// A builtin registered with three arguments, which it reads whatever the
// call gives.
void TakeThree(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ++g_TakeThreeCalls;
    RValue_SetReal(&result, argc >= 3 ? args[0].real + args[1].real + args[2].real : -1.0);
}

// Runs the watch the test put in g_WatchHere while the calling code stands
// as it would at a breakpoint; answers whether the watch ran.
std::vector<uint8_t> g_WatchHere;
void WatchHere(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Value value;
    RValue_SetReal(&result, Watch(g_WatchHere, &value) ? 1.0 : 0.0);
}

GameOptions FragmentOptions()
{
    GameOptions options;
    options.languageBuiltins = true;
    options.builtins.push_back({"take_three", TakeThree, 3});
    options.builtins.push_back({"collect_now", CollectNowBuiltin, 0});
    options.builtins.push_back({"watch_here", WatchHere, 0});
    return options;
}

const char* kStoppedGame = R"(
bytecode 17
code holds_a_struct
    push.i 5
    conv.i.v
    push.s "tag"
    conv.s.v
    call.i "@@NewObject@@" 2
    call.i watch_here 0
    popz.v
    call.i record 1
    popz.v
    exit.i
end
)";

constexpr uint32_t kPushVGlobal = 0xC005FFFBu; // push.v global, its operand next
constexpr uint32_t kPopVVGlobal = 0x4555FFFBu; // pop.v.v global, its operand next
constexpr uint32_t kWhole = 0xA0000000u;       // operand: no index, target in the immediate
constexpr uint32_t kByReference = 0x30000000u; // operand: an index popped, by reference
constexpr uint32_t kPushIOperand = 0xC0020000u; // push.i, its operand next
constexpr uint32_t kCallV = 0x99050000u;        // call.v with the argument count below
constexpr uint32_t kCallI = 0xD9020000u;        // call.i with the argument count below
constexpr uint32_t kPushI5 = 0x84000005u;       // push.i 5
constexpr uint32_t kPushSelf = 0x8400FFFFu;     // push.i -1 (self)

} // namespace

// take_three through call.v: the function's index, then self, and the
// arguments below. With fewer arguments than the builtin reads the call is
// an error and the builtin never runs; with as many or more it runs.
TEST_F(DebugFragment, ABuiltinCalledThroughAMethodGetsTheArgumentsItReadsOrTheCallFails)
{
    Game game(kGame, FragmentOptions());
    BudgetGuard budget(1000);
    const struct
    {
        uint32_t given;
        bool runs;
    } cases[] = {{0, false}, {2, false}, {3, true}, {4, true}};
    for (const auto& c : cases)
    {
        FragmentBytes f;
        for (uint32_t i = 0; i < c.given; ++i)
            f.code.insert(f.code.end(), {kPushI7, kConvIV});
        f.code.insert(f.code.end(), {kPushSelf, kConvIV});
        f.functions.push_back({"take_three", uint32_t(4 * f.code.size())});
        f.code.insert(f.code.end(), {kPushIOperand, 0, kConvIV, kCallV | c.given});
        g_TakeThreeCalls = 0;
        Value value;
        EXPECT_EQ(Watch(f.Bytes(), &value), c.runs) << c.given;
        EXPECT_EQ(g_TakeThreeCalls, c.runs ? 1 : 0) << c.given;
        if (c.runs)
        {
            EXPECT_EQ(value.v.real, 21.0) << c.given;
        }
    }
    // The error a condition stops with names the builtin.
    const VMDebuggerServices saved = VM_DebuggerServices;
    Debug_InstallConditionRunner();
    FragmentBytes f;
    f.code = {kPushI7, kConvIV, kPushSelf, kConvIV, kPushIOperand, 0, kConvIV, kCallV | 1};
    f.functions.push_back({"take_three", 16});
    std::vector<uint8_t> bytes = f.Bytes();
    VMBuffer condition(int32_t(bytes.size()), 0, 0, bytes.data(), true);
    g_bErrorRaised = false;
    VM_DebuggerServices.runCodeFragment(&condition);
    EXPECT_TRUE(g_bErrorRaised);
    EXPECT_EQ(g_Debugger.pendingError, "take_three() takes 3 arguments, 1 given");
    g_bErrorRaised = false;
    g_Debugger.pendingError.clear();
    VM_DebuggerServices = saved;
}

// Names the game never uses: a write stores nothing (on the global object
// or on self), and a read of that name or of any other unknown one finds
// nothing set, so the watch cannot be evaluated; the names the game uses
// read as before.
TEST_F(DebugFragment, ANameTheGameNeverUsesReadsAsNotSetAndAWriteStoresNothing)
{
    Game game(R"(
bytecode 17
code set_known
    push.i 3
    conv.i.v
    pop.v.v global.known
    exit.i
end
)",
              FragmentOptions());
    BudgetGuard budget(1000);
    Value ignored;
    game.Run("set_known", &ignored.v);
    const auto members = [](ZrObjectBase* object)
    { return object->m_members != nullptr ? object->m_members->Count() : 0; };
    const int32_t globals = members(g_pGlobalObject);
    // global.NAME = 5, then global.READ.
    const auto writeThenRead = [](const char* written, const char* read)
    {
        FragmentBytes f;
        f.code = {kPushI5, kConvIV, kPopVVGlobal, kWhole, kPushVGlobal, kWhole};
        f.variables = {{written, 1, 8}, {read, 1, 16}};
        return f.Bytes();
    };
    const struct
    {
        const char* written;
        const char* read;
        bool evaluates;
        double value;
    } cases[] = {
        {"no_such_a", "no_such_b", false, 0},
        {"no_such_a", "no_such_a", false, 0},
        {"no_such_a", "known", true, 3},
        {"known", "no_such_b", false, 0},
    };
    for (const auto& c : cases)
    {
        Value value;
        EXPECT_EQ(Watch(writeThenRead(c.written, c.read), &value), c.evaluates) << c.written << " " << c.read;
        if (c.evaluates)
        {
            EXPECT_EQ(value.v.real, c.value) << c.written << " " << c.read;
        }
        EXPECT_EQ(members(g_pGlobalObject), globals) << c.written << " " << c.read;
        EXPECT_EQ(g_pGlobalObject->PeekMember(OBJECT_MEMBER_ID_NONE), nullptr);
    }
    // known was written by the one case that named it.
    ASSERT_NE(game.Global("known"), nullptr);
    EXPECT_EQ(game.Global("known")->real, 5.0);

    // The same on self, a struct standing for the stopped instance.
    ZrObjectBase* self = NewStruct();
    SetMember(self, "mine", Real(1));
    const int32_t own = members(self);
    FragmentBytes f;
    f.code = {kPushI5, kConvIV, 0x4555FFFFu, kWhole, 0xC005FFFFu, kWhole};
    f.variables = {{"no_such_c", 0, 8}, {"no_such_c", 0, 16}};
    Value value;
    VMExec* saved = VM_CurrentExec;
    VMExec stopped{};
    stopped.self = self;
    stopped.other = self;
    stopped.pendingLocals = -1;
    VM_CurrentExec = &stopped;
    EXPECT_FALSE(Watch(f.Bytes(), &value));
    VM_CurrentExec = saved;
    EXPECT_EQ(members(self), own);
    EXPECT_EQ(self->PeekMember(OBJECT_MEMBER_ID_NONE), nullptr);
}

// A read by reference would hand the client the address of an element and
// make arrays of what it passes: the fragment is refused before it runs,
// and the variable keeps its value.
TEST_F(DebugFragment, AReadByReferenceIsRefused)
{
    Game game(R"(
bytecode 17
code set_number
    push.i 3
    conv.i.v
    pop.v.v global.number
    exit.i
end
)",
              FragmentOptions());
    Value ignored;
    game.Run("set_number", &ignored.v);
    const VMDebuggerServices saved = VM_DebuggerServices;
    Debug_InstallConditionRunner();
    FragmentBytes f;
    f.code = {0x84000000u, kPushVGlobal, kByReference};
    f.variables = {{"number", 1, 4}};
    std::vector<uint8_t> bytes = f.Bytes();
    Value value;
    EXPECT_FALSE(Watch(bytes, &value));
    VMBuffer condition(int32_t(bytes.size()), 0, 0, bytes.data(), true);
    g_bErrorRaised = false;
    VM_DebuggerServices.runCodeFragment(&condition);
    EXPECT_EQ(g_Debugger.pendingError, "Malformed code in breakpoint condition: instruction at 00000004 reads a "
                                       "variable by reference, which a fragment may not");
    g_bErrorRaised = false;
    g_Debugger.pendingError.clear();
    VM_DebuggerServices = saved;
    ASSERT_NE(game.Global("number"), nullptr);
    EXPECT_EQ(RValue_Kind(game.Global("number")), uint32_t(KIND_REAL));
    EXPECT_EQ(game.Global("number")->real, 3.0);
}

// A watch run while game code stands (as at a breakpoint) collects: what
// that code holds on its stack (a struct only it has) survives, as for any
// running code.
TEST_F(DebugFragment, WhatTheStoppedCodeHoldsSurvivesACollectionInAWatch)
{
    Game game(kStoppedGame, FragmentOptions());
    BudgetGuard budget(1000);
    FragmentBytes f;
    f.functions.push_back({"collect_now", 0});
    f.code = {kCallI, 0};
    g_WatchHere = f.Bytes();
    g_CollectionsRun = 0;
    ClearRecorded();
    ASSERT_EQ(game.RunError("holds_a_struct"), "");
    EXPECT_EQ(g_CollectionsRun, 1);
    ASSERT_EQ(Recorded().size(), 1u);
    const RValue& held = Recorded()[0].arguments[0];
    ASSERT_EQ(RValue_Kind(&held), uint32_t(KIND_OBJECT));
    bool live = false;
    for (int32_t i = 0; i < ObjectTable.capacity; ++i)
        live = live || ObjectTable.entries[i] == held.obj;
    EXPECT_TRUE(live);
    const RValue* tag = Member(held.obj, "tag");
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->real, 5.0);
    g_WatchHere.clear();
    ClearRecorded();
}

namespace
{

// careful() calls fail, which raises an error, inside a try whose catch
// answers -1; careless() calls it without one; both answer 5 otherwise.
const char* kCatchingGame = R"(
bytecode 17
code txs_Script_careful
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
    push.i 5
    conv.i.v
    ret.v
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
    push.i -1
    conv.i.v
    ret.v
end
script txs_Script_careful txs_Script_careful
code txs_Script_careless
    call.i fail 0
    popz.v
    push.i 5
    conv.i.v
    ret.v
end
script txs_Script_careless txs_Script_careless
)";

int g_FailCalls = 0;

void FailBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    ++g_FailCalls;
    RValue_SetReal(&result, 0.0);
    RuntimeError("fail: it always fails");
}

// Changes the game's network settings, as network_set_config does.
void SetNetworkBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    g_NetworkSettings.connectTimeoutMs = 134000;
    g_NetworkSettings.nonBlockingConnect = !g_NetworkSettings.nonBlockingConnect;
    RValue_SetReal(&result, 0.0);
}

} // namespace

// Where the game's own code catches an error, a watch or condition sees
// what the game would: the value after the catch. An error nothing in the
// run catches still fails the watch and stops the game as a condition, and
// what is_nan keeps quiet stays quiet.
TEST_F(DebugFragment, AFunctionThatCatchesItsOwnErrorGivesTheValueAfterTheCatch)
{
    GameOptions options;
    options.languageBuiltins = true;
    options.builtins.push_back({"fail", FailBuiltin, 0});
    Game game(kCatchingGame, options);
    const ConditionRunner conditions;
    g_FailCalls = 0;
    {
        Value value;
        ASSERT_TRUE(Watch(Fragment({kCallI0, 0}, "txs_Script_careful", 0), &value));
        EXPECT_EQ(value.Kind(), uint32_t(KIND_REAL));
        EXPECT_EQ(value.v.real, -1.0);
    }
    {
        Value value;
        EXPECT_FALSE(Watch(Fragment({kCallI0, 0}, "txs_Script_careless", 0), &value));
    }
    EXPECT_EQ(g_FailCalls, 2);
    // As conditions: -1 is false and raises nothing; the other stops.
    EXPECT_EQ(ConditionError(Fragment({kCallI0, 0}, "txs_Script_careful", 0)), "");
    EXPECT_EQ(ConditionError(Fragment({kCallI0, 0}, "txs_Script_careless", 0)), "fail: it always fails");
    EXPECT_EQ(g_ErrorCaughtByCode, nullptr);
    EXPECT_FALSE(g_bErrorRaised);
}

// A watch may call what changes the game's settings; they are the game's
// again once it ended.
TEST_F(DebugFragment, AWatchLeavesTheGamesNetworkSettingsAsTheyWere)
{
    GameOptions options;
    options.builtins.push_back({"set_network", SetNetworkBuiltin, 0});
    Game game(kGame, options);
    const NetworkSettings before = g_NetworkSettings;
    Value value;
    ASSERT_TRUE(Watch(Fragment({kCallI0, 0}, "set_network", 0), &value));
    EXPECT_EQ(g_NetworkSettings.connectTimeoutMs, before.connectTimeoutMs);
    EXPECT_EQ(g_NetworkSettings.nonBlockingConnect, before.nonBlockingConnect);
}

namespace
{

int g_CountMeCalls = 0;

void CountMeBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    ++g_CountMeCalls;
    RValue_SetReal(&result, 1.0);
}

} // namespace

// new of a method that is no constructor is an error that ends the call in
// the game; in a watch, where the error is captured, the method is not
// called either (it could be any builtin: game_end, instance_create).
TEST_F(DebugFragment, ANewOfAFunctionThatIsNoConstructorCallsNothing)
{
    GameOptions options;
    options.languageBuiltins = true;
    options.builtins.push_back({"count_me", CountMeBuiltin, 0});
    Game game(kGame, options);
    FragmentBytes fragment;
    // new (method(-1, count_me))(), the literal builtin called through
    // call.v as the fragment fuzzer calls it.
    fragment.code = {0xC0020000u, 0, kConvIV, 0x8400FFFFu, kConvIV, 0xD9020002u, 0,
                     0x8400FFFFu, kConvIV, 0xC0020000u, 0, kConvIV, 0x99050001u};
    fragment.functions = {{"count_me", 0}, {"method", 20}, {"@@NewTXSObject@@", 36}};
    g_CountMeCalls = 0;
    Value value;
    EXPECT_FALSE(Watch(fragment.Bytes(), &value));
    EXPECT_EQ(g_CountMeCalls, 0);
    const ConditionRunner conditions;
    EXPECT_EQ(ConditionError(fragment.Bytes()), "target function for 'new' must be a constructor");
    EXPECT_EQ(g_CountMeCalls, 0);
}

namespace
{

void FailNow(RValue&, CInstance*, CInstance*, int, RValue*)
{
    RuntimeError("failed on purpose");
}

GameOptions HoldingOptions()
{
    GameOptions options = SlowOptions();
    options.builtins.push_back({"held_text", HeldStringBuiltin, 0});
    options.builtins.push_back({"fail", FailNow, 0});
    return options;
}

constexpr uint32_t kAddVV = 0x0C550000u;

} // namespace

// A watch stopped with entries on its stack (by its instructions, its time,
// its memory or an error, in its own code or in a script it called) gives
// them back: the string it held is the test's alone again.
TEST_F(DebugFragment, AStoppedWatchGivesBackWhatItHeldOnItsStack)
{
    TestClockScope clock;
    const HeldString held("held by the watch");
    Game game(kGame, HoldingOptions());
    BudgetGuard budget(1000);
    LimitsGuard limits(1000, int64_t(16) << 20);
    // held_text, then: b to itself; spin (a script without end), add; slow
    // without end; grab without end; fail, add.
    const struct
    {
        const char* name;
        FragmentBytes fragment;
    } cases[] = {
        {"instructions", {{kCallI0, 0, kBranchSelf}, {}, {{"held_text", 0}}}},
        {"instructions in a script",
         {{kCallI0, 0, kCallI0, 0, kAddVV}, {}, {{"held_text", 0}, {"txs_Script_spin", 8}}}},
        {"time", {{kCallI0, 0, kCallI0, 0, kPopzV, kBranchBack3}, {}, {{"held_text", 0}, {"slow", 8}}}},
        {"memory", {{kCallI0, 0, kCallI0, 0, kPopzV, kBranchBack3}, {}, {{"held_text", 0}, {"grab", 8}}}},
        {"error", {{kCallI0, 0, kCallI0, 0, kAddVV}, {}, {{"held_text", 0}, {"fail", 8}}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            const DebugRequestBudget request;
            Value value;
            EXPECT_FALSE(Watch(c.fragment.Bytes(), &value));
        }
        GiveBackGrabbed();
        EXPECT_EQ(held.Extra(), 0);
        EXPECT_EQ(VM_CurrentExec, nullptr);
    }
}
