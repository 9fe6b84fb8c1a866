// The debugger's fragments on the watch and condition paths: linked, checked
// and run against a small game, with the instruction budget of options.ini
// ending loops in the fragment and in the scripts it calls, and every
// refusal of a condition carrying its error.
#include "Files/Code/VM_TestSupport.h"

#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_VMBreakpoints.h"
#include "Files/Debug/Debug_Main.h"
#include "Files/Debug/Debug_Wire.h"
#include "Files/Support/Support_Settings.h"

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
