// The debugger's fragments on the watch and condition paths: linked, checked
// and run against a small game, with the instruction budget of options.ini
// ending loops in the fragment and in the scripts it calls, and every
// refusal of a condition carrying its error.
#include "Files/Code/VM_TestSupport.h"

#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_VMBreakpoints.h"
#include "Files/Debug/Debug_Main.h"
#include "Files/Debug/Debug_Wire.h"
#include "Files/Support/Support_Profiler.h"
#include "Files/Support/Support_Settings.h"
#include "Platform/Clock/Clock_Test.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vmtest;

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

void U32(std::vector<uint8_t>& out, uint32_t w)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&w);
    out.insert(out.end(), b, b + 4);
}

void Text(std::vector<uint8_t>& out, const std::string& text)
{
    U32(out, uint32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// A fragment as the debugger sends one: its text, its code, no variables,
// the functions named with the offsets of their calls, no strings and no
// patches.
std::vector<uint8_t> Fragment(const std::vector<uint32_t>& code, const std::string& function = "",
                              uint32_t callAt = 0)
{
    std::vector<uint8_t> out;
    Text(out, "fragment");
    U32(out, uint32_t(4 * code.size()));
    for (uint32_t w : code)
        U32(out, w);
    U32(out, 0);
    U32(out, function.empty() ? 0 : 1);
    if (!function.empty())
    {
        Text(out, function);
        U32(out, 1);
        U32(out, callAt);
    }
    U32(out, 0);
    U32(out, 0);
    return out;
}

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

TEST(DebugFragment, ASoundWatchRunsAndLoopsEndAtTheBudgetAlsoInsideTheScriptsTheyCall)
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
TEST(DebugFragment, AWordShorterThanItsHandlerReadsIsRefused)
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

TEST(DebugFragment, EveryConditionThatCannotRunStopsWithANonEmptyError)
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
TEST(DebugFragment, ARequestHasOneDeadlineForAllItsFragmentsAndAStoppedOneReturnsFromItsScripts)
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
TEST(DebugFragment, ARequestMayAllocateOnlyUpToItsMemoryLimit)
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
