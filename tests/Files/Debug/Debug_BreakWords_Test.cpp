// The code words that breakpoints replace: random sequences of sets and
// clears (with and without conditions), watches, runs of the code that
// stop in it, commands served while the game waits in a dialog (on another
// thread, as the "Debugger Thread" serves them) and requests that run out
// of time. After every step the code must hold the game's own word
// wherever no breakpoint is set and the break word where one is, and every
// run of the code must give what the code computes: the instruction at a
// breakpoint runs exactly once.
#include "Files/Code/VM_TestSupport.h"

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_VMBreakpoints.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Files/Debug/Debug_FragmentBytes.h"
#include "Files/Debug/Debug_Main.h"
#include "Files/Support/Support_Settings.h"
#include "Platform/Clock/Clock_Test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace vmtest;
using namespace fragmenttest;

namespace
{

// calc(a) = 3 * a + 1, and a script that calls it.
const char* kGame = R"(
bytecode 17
code txs_Script_calc args=1
    push.v argument.argument0
    push.e 3
    mul.i.v
    push.e 1
    add.i.v
    ret.v
end
script txs_Script_calc txs_Script_calc
)";

constexpr uint32_t kConvIV = 0x07520000u;
constexpr uint32_t kCallI0 = 0xD9020000u;
constexpr uint32_t kCallI1 = 0xD9020001u;
constexpr uint32_t kPopzV = 0x9E050000u;
constexpr uint32_t kBranchBack3 = 0xB67FFFFDu;

uint32_t PushI(int k)
{
    return 0x84000000u | (uint32_t(k) & 0xFFFFu);
}

void U64(std::vector<uint8_t>& out, uint64_t w)
{
    U32(out, uint32_t(w));
    U32(out, uint32_t(w >> 32));
}

// slow takes 300 ms of the test clock.
void SlowBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    TestClock_Advance(300000);
    RValue_SetReal(&result, 1.0);
}

// The fragments of the sequences, as conditions and as watches.
std::vector<uint8_t> FragmentOfKind(int kind)
{
    switch (kind)
    {
    case 0: // false
        return Fragment({PushI(0), kConvIV});
    case 1: // true
        return Fragment({PushI(1), kConvIV});
    case 2: // calls the code it may stop in: calc(5) = 16, true
        return Fragment({PushI(5), kConvIV, kCallI1, 0}, "txs_Script_calc", 8);
    case 3: // runs out of the request's time inside a builtin
        return Fragment({kCallI0, 0, kPopzV, kBranchBack3}, "slow", 0);
    default: // no number: an error
        return Fragment({kCallI0, 0}, "no_such_function", 0);
    }
}

std::vector<uint8_t> Packet(uint32_t command, const std::vector<uint8_t>& arguments)
{
    std::vector<uint8_t> out;
    U32(out, 0xBE11C0DEu);
    U32(out, 44);
    U32(out, uint32_t(16 + arguments.size()));
    U32(out, command);
    out.insert(out.end(), arguments.begin(), arguments.end());
    return out;
}

struct DebuggerGuard
{
    const VMDebuggerServices services = VM_DebuggerServices;
    const bool version2 = g_Debugger.version2;
    const int64_t time = g_Settings.optionsIni.debuggerFragmentMaxTimeMs;
    DebuggerGuard() { g_Settings.optionsIni.debuggerFragmentMaxTimeMs = 1000; }
    ~DebuggerGuard()
    {
        VM_DebuggerServices = services;
        g_Debugger.version2 = version2;
        g_Settings.optionsIni.debuggerFragmentMaxTimeMs = time;
        VM_Debug.connected = false;
        VM_Debug.debugLoop = false;
        g_bErrorRaised = false;
        g_Debugger.pendingError.clear();
    }
};

class BreakWords
{
public:
    explicit BreakWords(uint32_t seed) : m_random(seed)
    {
        m_code = m_game.Code("txs_Script_calc");
        m_words = m_code->m_bytecode->m_words;
        m_original.assign(m_words, m_words + m_code->m_bytecode->m_size);
        Debug_InstallConditionRunner();
        VM_DebuggerServices.serverRunning = true;
        VM_DebuggerServices.setProfilerPaused = [](bool) {};
        VM_DebuggerServices.pausedLoop = Paused;
        g_Debugger.version2 = true;
        VM_Debug.connected = true;
        s_self = this;
        // The instructions' offsets: those a breakpoint can be set at.
        for (uint32_t at = 0; at + 4 <= uint32_t(m_original.size()); at += 4)
        {
            if (VM_SetBreakpoint(Address(at), 0, nullptr))
            {
                m_offsets.push_back(at);
                VM_RemoveBreakpoint(Address(at));
            }
        }
    }
    // The breakpoints go before the code does.
    ~BreakWords()
    {
        Debug_ClearBreakpoints();
        s_self = nullptr;
    }

    const std::vector<uint32_t>& Offsets() const { return m_offsets; }

    // One random step at the top: an operation served between frames, one
    // served on another thread while the main thread waits (a dialog), or
    // a run of the code.
    void Step()
    {
        switch (Pick(4))
        {
        case 0:
        {
            // Between frames the poll takes the words out around its serving.
            VM_RemoveBreakpoints();
            Operation();
            VM_InsertBreakpoints();
            break;
        }
        case 1:
        {
            std::thread dialog([this] { Operation(); });
            dialog.join();
            break;
        }
        default:
            Run();
            break;
        }
    }

    // The code against the game file: the break word exactly where a
    // breakpoint is set, the game's word everywhere else.
    std::string Mismatch() const
    {
        for (uint32_t at = 0; at + 4 <= uint32_t(m_original.size()); at += 4)
        {
            uint32_t now, game;
            memcpy(&now, m_words + at, 4);
            memcpy(&game, m_original.data() + at, 4);
            const uint32_t want = m_set.count(at) != 0 ? VM_BREAK_WORD : game;
            if (now != want)
            {
                char text[96];
                snprintf(text, sizeof text, "offset %u holds %08x, not %08x", at, now, want);
                return text;
            }
        }
        return "";
    }

    std::vector<std::string> failures;
    int runs = 0;
    int pauses = 0;

private:
    static int Paused()
    {
        // The debugger at the stop: a few operations, then it lets the game
        // run on.
        BreakWords* self = s_self;
        ++self->pauses;
        for (int i = self->Pick(3); i > 0; --i)
            self->Operation();
        return 0;
    }

    int Pick(int n) { return int(m_random() % uint32_t(n)); }

    uint64_t Address(uint32_t at) const { return uint64_t(uintptr_t(m_words + at)); }

    // A command of the debugger, served as the runner serves packets.
    void Serve(uint32_t command, const std::vector<uint8_t>& arguments)
    {
        const std::vector<uint8_t> packet = Packet(command, arguments);
        Buffer_Standard reply{1024, eBuffer_Grow, 1};
        ProcessDebugPacket(nullptr, &reply, packet.data(), int32_t(packet.size()));
    }

    void Operation()
    {
        const uint32_t at = m_offsets[size_t(Pick(int(m_offsets.size())))];
        switch (Pick(3))
        {
        case 0:
        {
            // Set, with no condition or one of each kind.
            const int kind = Pick(6) - 1;
            const std::vector<uint8_t> condition = kind < 0 ? std::vector<uint8_t>() : FragmentOfKind(kind);
            std::vector<uint8_t> arguments;
            U32(arguments, 1);
            U64(arguments, Address(at));
            U32(arguments, 1);
            U32(arguments, uint32_t(condition.size()));
            arguments.insert(arguments.end(), condition.begin(), condition.end());
            Serve(9, arguments);
            m_set.insert(at);
            break;
        }
        case 1:
        {
            std::vector<uint8_t> arguments;
            U32(arguments, 1);
            U64(arguments, Address(at));
            U32(arguments, 0);
            U32(arguments, 0);
            Serve(9, arguments);
            m_set.erase(at);
            break;
        }
        default:
        {
            // One or two watches of one request.
            std::vector<uint8_t> arguments;
            const int count = 1 + Pick(2);
            U32(arguments, uint32_t(count));
            for (int i = 0; i < count; ++i)
            {
                U32(arguments, uint32_t(i));
                const std::vector<uint8_t> watch = FragmentOfKind(Pick(5));
                arguments.insert(arguments.end(), watch.begin(), watch.end());
            }
            Serve(10, arguments);
            break;
        }
        }
    }

    void Run()
    {
        const int a = Pick(100);
        Value result;
        RValue argument;
        RValue_SetReal(&argument, double(a));
        std::string error;
        try
        {
            ExecuteCode(m_code, nullptr, nullptr, &result.v, nullptr, 1, &argument);
        }
        catch (const ZrTXSException& e)
        {
            error = e.Message();
        }
        ++runs;
        if (!error.empty())
            failures.push_back("run " + std::to_string(runs) + ": " + error);
        else if (result.Kind() != KIND_REAL || result.v.real != 3.0 * a + 1.0)
            failures.push_back("run " + std::to_string(runs) + ": calc(" + std::to_string(a) + ") gave " +
                               std::to_string(result.v.real));
        g_bErrorRaised = false;
        g_Debugger.pendingError.clear();
    }

    static BreakWords* s_self;
    GameOptions Options()
    {
        GameOptions options;
        options.builtins.push_back({"slow", SlowBuiltin, 0});
        return options;
    }
    std::mt19937 m_random;
    Game m_game{kGame, Options()};
    CCode* m_code = nullptr;
    uint8_t* m_words = nullptr;
    std::vector<uint8_t> m_original;
    std::vector<uint32_t> m_offsets;
    std::set<uint32_t> m_set;
};

BreakWords* BreakWords::s_self = nullptr;

} // namespace

TEST(DebugBreakWords, RandomSetsClearsWatchesConditionsDialogsAndTimeOutsKeepTheGamesWords)
{
    TestClockScope clock;
    for (uint32_t seed = 1; seed <= 6; ++seed)
    {
        const DebuggerGuard guard;
        BreakWords words(seed);
        ASSERT_EQ(words.Offsets().size(), 6u);
        for (int step = 0; step < 300; ++step)
        {
            words.Step();
            const std::string mismatch = words.Mismatch();
            ASSERT_EQ(mismatch, "") << "seed " << seed << ", step " << step;
        }
        EXPECT_EQ(words.failures, std::vector<std::string>()) << "seed " << seed;
        EXPECT_GT(words.runs, 100) << "seed " << seed;
        EXPECT_GT(words.pauses, 10) << "seed " << seed;
    }
}
