// The interpreter against Lua 5.4 on the same programs: a counted loop over
// locals, a recursive fib through script calls, string building (numbers
// converted to strings and appended) and struct member reads and writes. A
// table of time ratios follows the usual report.
#include "App_Services.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Files/Function/Function_Math.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"
#include "gamebuilder/Source.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// Runs the same four programs in the script interpreter and in Lua and prints how their times
// compare. The interpreter's versions are assembled from bytecode text and loaded once by
// LoadedProgram; the Lua versions are source text compiled into one shared state. Most benchmarks
// first run their program with a small argument and compare the answer with a known one, then time
// it with a large argument. RatioReporter stores the times under the benchmark names and pairs
// them up at the end, so the names and the time unit must agree on both sides.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace
{

// The entry fib only forwards its argument to txs_Script_fib, which calls itself by its script
// name, so the recursion goes through script calls. build empties s at the start of each outer
// pass and appends the numbers 0 to 63, so its result does not depend on the count once that is at
// least 1. members creates a struct with a and b at 0, then adds 1 to a and the new a to b in each
// pass.
const char* kProgram = R"(
code loop locals=2 args=1
    local i
    local n
    push.v argument.argument0
    pop.v.v local.n
    push.e 0
    conv.i.v
    pop.v.v local.i
@top:
    push.l.v local.i
    push.l.v local.n
    set.v.v lt
    bf @done
    push.l.v local.i
    push.e 1
    add.i.v
    pop.v.v local.i
    b @top
@done:
    push.l.v local.i
    ret.v
end
code txs_Script_fib args=1
    push.v argument.argument0
    push.e 2
    set.i.v lt
    bf @recurse
    push.v argument.argument0
    ret.v
@recurse:
    push.v argument.argument0
    push.e 1
    sub.i.v
    call.i txs_Script_fib 1
    push.v argument.argument0
    push.e 2
    sub.i.v
    call.i txs_Script_fib 1
    add.v.v
    ret.v
end
code fib args=1
    push.v argument.argument0
    call.i txs_Script_fib 1
    ret.v
end
code build locals=4 args=1
    local i
    local n
    local j
    local s
    push.v argument.argument0
    pop.v.v local.n
    push.e 0
    conv.i.v
    pop.v.v local.i
@outer:
    push.l.v local.i
    push.l.v local.n
    set.v.v lt
    bf @done
    push.s ""
    pop.v.s local.s
    push.e 0
    conv.i.v
    pop.v.v local.j
@inner:
    push.l.v local.j
    push.e 64
    set.i.v lt
    bf @next
    push.l.v local.s
    push.l.v local.j
    call.i string 1
    add.v.v
    pop.v.v local.s
    push.l.v local.j
    push.e 1
    add.i.v
    pop.v.v local.j
    b @inner
@next:
    push.l.v local.i
    push.e 1
    add.i.v
    pop.v.v local.i
    b @outer
@done:
    push.l.v local.s
    ret.v
end
code members locals=3 args=1
    local i
    local n
    local st
    push.v argument.argument0
    pop.v.v local.n
    push.e 0
    conv.i.v
    pop.v.v local.i
    push.e 0
    conv.i.v
    push.s "b"
    conv.s.v
    push.e 0
    conv.i.v
    push.s "a"
    conv.s.v
    call.i "@@NewObject@@" 4
    pop.v.v local.st
@top:
    push.l.v local.i
    push.l.v local.n
    set.v.v lt
    bf @done
    push.l.v local.st
    push.v stack.a
    push.e 1
    add.i.v
    push.l.v local.st
    pop.v.v stack.a
    push.l.v local.st
    push.v stack.b
    push.l.v local.st
    push.v stack.a
    add.v.v
    push.l.v local.st
    pop.v.v stack.b
    push.l.v local.i
    push.e 1
    add.i.v
    pop.v.v local.i
    b @top
@done:
    push.l.v local.st
    push.v stack.b
    ret.v
end
script txs_Script_fib txs_Script_fib
)";

struct LoadedProgram
{
    // The loaded tables point into these bytes, so they have to live as long as the program does.
    std::vector<uint8_t> image;
    // Each pointer stays null unless the constructor's search finds a code entry with that exact
    // name.
    CCode* loop = nullptr;
    CCode* fib = nullptr;
    CCode* build = nullptr;
    CCode* members = nullptr;

    LoadedProgram()
    {
        MemoryManager::Init();
        // The struct literal's builtin and string() are called by name.
        JS_InitBuiltins();
        InitMathFunctions();
        Variable_BuiltIn_Clear();
        Variable_BuiltIn_BeginGlobals();
        Variable_BuiltIn_Add("argument_relative", nullptr, nullptr);
        Variable_BuiltIn_Add("argument", nullptr, nullptr);
        // The programs read their input as argument0, one of the sixteen numbered names registered
        // here before the image is loaded.
        for (int i = 0; i < 16; ++i)
            Variable_BuiltIn_Add(("argument" + std::to_string(i)).c_str(), nullptr, nullptr);
        image = gamebuilder::BuildFromSource(kProgram);
        GameFile_PreScan(image.data(), uint32_t(image.size()));
        GameFile_LoadChunks(image.data(), uint32_t(image.size()));
        // Scripts are tied to their code only after the chunks are loaded, and before anything
        // runs, since fib calls a script.
        for (int32_t i = 0; i < Script_Count(); ++i)
            Script_LinkCode(Script_Get(i));
        for (uint32_t i = 0; i < g_GameFile.codeCount; ++i)
        {
            GameFileCodeEntry entry;
            GameFile_GetCodeEntry(i, &entry);
            // The whole name is compared, so txs_Script_fib is not taken for fib. The index i is
            // what identifies the code entry to CCode.
            if (strcmp(entry.name, "loop") == 0)
                loop = new CCode(int32_t(i), 0);
            else if (strcmp(entry.name, "fib") == 0)
                fib = new CCode(int32_t(i), 0);
            else if (strcmp(entry.name, "build") == 0)
                build = new CCode(int32_t(i), 0);
            else if (strcmp(entry.name, "members") == 0)
                members = new CCode(int32_t(i), 0);
        }
    }

    // The string a run returns ("<not a string>" for anything else).
    std::string RunText(CCode* code, double argument)
    {
        RValue arg;
        RValue_SetReal(&arg, argument);
        RValue result;
        RValue_SetUndefined(&result);
        ExecuteCode(code, nullptr, nullptr, &result, nullptr, 1, &arg);
        // The kind is compared under its mask, and the text is copied into a std::string because
        // the result is released before the return.
        std::string text = (result.kind & KIND_MASK) == KIND_STRING && result.str != nullptr
                               ? std::string(result.str->Text())
                               : std::string("<not a string>");
        RValue_Free(&result);
        return text;
    }

    // For programs that return a number: the real field is read without looking at the kind. build
    // returns a string and goes through RunText instead.
    double Run(CCode* code, double argument)
    {
        RValue arg;
        RValue_SetReal(&arg, argument);
        RValue result;
        RValue_SetUndefined(&result);
        ExecuteCode(code, nullptr, nullptr, &result, nullptr, 1, &arg);
        return result.real;
    }
};

LoadedProgram& Program()
{
    // Constructed on the first call and shared by the VM benchmarks, so assembling and loading
    // happen once, before a timed loop starts.
    static LoadedProgram program;
    return program;
}

constexpr int kLoopCount = 100000000;
constexpr int kFibN = 32;
// Strings of 64 appended numbers, built this many times.
constexpr int kBuildCount = 100000;
// The final b is n(n+1)/2, here 50,000,005,000,000, which a double still holds exactly.
constexpr int kMemberCount = 10000000;

// What build leaves: the numbers 0 to 63 written one after the other.
std::string BuiltString()
{
    // Ten one-digit and 54 two-digit numbers make 118 characters.
    std::string s;
    for (int j = 0; j < 64; ++j)
        s += std::to_string(j);
    return s;
}

void BM_VM_CountedLoop(benchmark::State& state)
{
    LoadedProgram& p = Program();
    // A short run checks the program before the long one: the loop counts up from 0 and returns
    // its counter, so 1000 must give 1000. A wrong result skips the benchmark instead of timing a
    // broken program.
    if (p.Run(p.loop, 1000) != 1000)
    {
        state.SkipWithError("the loop gave a wrong result");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Run(p.loop, kLoopCount));
    state.SetItemsProcessed(state.iterations() * int64_t(kLoopCount));
}
// The unit matters beyond the display: RatioReporter stores times in the run's own unit and prints
// them under a millisecond heading.
BENCHMARK(BM_VM_CountedLoop)->Unit(benchmark::kMillisecond);

void BM_VM_Fib(benchmark::State& state)
{
    LoadedProgram& p = Program();
    // 6765 is the twentieth Fibonacci number, counting from fib(0) = 0 and fib(1) = 1.
    if (p.Run(p.fib, 20) != 6765)
    {
        state.SkipWithError("fib gave a wrong result");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Run(p.fib, kFibN));
}
BENCHMARK(BM_VM_Fib)->Unit(benchmark::kMillisecond);

void BM_VM_StringBuild(benchmark::State& state)
{
    LoadedProgram& p = Program();
    // Three passes are enough to check, because the string is started afresh in each one.
    if (p.RunText(p.build, 3) != BuiltString())
    {
        state.SkipWithError("string building gave a wrong result");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(p.RunText(p.build, kBuildCount));
    // An item is one appended number, 6,400,000 for each iteration.
    state.SetItemsProcessed(state.iterations() * int64_t(kBuildCount) * 64);
}
BENCHMARK(BM_VM_StringBuild)->Unit(benchmark::kMillisecond);

void BM_VM_StructMembers(benchmark::State& state)
{
    LoadedProgram& p = Program();
    // a takes the values 1 to 1000 and b sums them: 1000 * 1001 / 2 = 500500.
    if (p.Run(p.members, 1000) != 500500)
    {
        state.SkipWithError("struct members gave a wrong result");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Run(p.members, kMemberCount));
    state.SetItemsProcessed(state.iterations() * int64_t(kMemberCount));
}
BENCHMARK(BM_VM_StructMembers)->Unit(benchmark::kMillisecond);

lua_State* Lua()
{
    // The lambda runs once, on the first call, and the state then stays open for the rest of the
    // process. The chunk it runs defines the four functions as globals, where LuaCall and LuaText
    // look them up by name.
    static lua_State* L = []
    {
        lua_State* s = luaL_newstate();
        luaL_openlibs(s);
        luaL_dostring(s, R"(
function loop(n) local i = 0 while i < n do i = i + 1 end return i end
function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
function build(n)
  local i = 0
  local s
  while i < n do
    s = ""
    local j = 0
    while j < 64 do s = s .. tostring(j) j = j + 1 end
    i = i + 1
  end
  return s
end
function members(n)
  local i = 0
  local st = {a = 0, b = 0}
  while i < n do
    st.a = st.a + 1
    st.b = st.b + st.a
    i = i + 1
  end
  return st.b
end
)");
        return s;
    }();
    return L;
}

double LuaCall(const char* function, double argument)
{
    lua_State* L = Lua();
    lua_getglobal(L, function);
    // The argument goes in as a float, so fib calculates in floats throughout, while the counter
    // in loop starts from the integer 0 and is compared with a float limit.
    lua_pushnumber(L, argument);
    lua_call(L, 1, 1);
    const double r = lua_tonumber(L, -1);
    // lua_call has already removed the function and its argument, so popping the one result leaves
    // the stack as it was found.
    lua_pop(L, 1);
    return r;
}

std::string LuaText(const char* function, double argument)
{
    lua_State* L = Lua();
    lua_getglobal(L, function);
    lua_pushinteger(L, lua_Integer(argument));
    lua_call(L, 1, 1);
    const char* text = lua_tostring(L, -1);
    // The copy has to be made before the pop, because Lua may collect the string once it is off
    // the stack. A result that is neither a string nor a number gives a null pointer and so the
    // placeholder text, which fails the comparison with BuiltString.
    std::string r = text != nullptr ? text : "<not a string>";
    lua_pop(L, 1);
    return r;
}

void BM_Lua_CountedLoop(benchmark::State& state)
{
    // The same count as on the VM side, since the table divides the two times directly.
    for (auto _ : state)
        benchmark::DoNotOptimize(LuaCall("loop", kLoopCount));
    state.SetItemsProcessed(state.iterations() * int64_t(kLoopCount));
}
BENCHMARK(BM_Lua_CountedLoop)->Unit(benchmark::kMillisecond);

void BM_Lua_Fib(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(LuaCall("fib", kFibN));
}
BENCHMARK(BM_Lua_Fib)->Unit(benchmark::kMillisecond);

void BM_Lua_StringBuild(benchmark::State& state)
{
    if (LuaText("build", 3) != BuiltString())
    {
        state.SkipWithError("string building gave a wrong result");
        return;
    }
    // LuaText copies the result into a std::string just as RunText does, so both sides pay for
    // that copy.
    for (auto _ : state)
        benchmark::DoNotOptimize(LuaText("build", kBuildCount));
    state.SetItemsProcessed(state.iterations() * int64_t(kBuildCount) * 64);
}
BENCHMARK(BM_Lua_StringBuild)->Unit(benchmark::kMillisecond);

void BM_Lua_StructMembers(benchmark::State& state)
{
    // The same check value as for the VM, which shows that both versions do the same work.
    if (LuaCall("members", 1000) != 500500)
    {
        state.SkipWithError("struct members gave a wrong result");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(LuaCall("members", kMemberCount));
    state.SetItemsProcessed(state.iterations() * int64_t(kMemberCount));
}
BENCHMARK(BM_Lua_StructMembers)->Unit(benchmark::kMillisecond);

// Collects the per-iteration times for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // The usual report is printed first. The time stored is per iteration, and a later run
        // with the same name replaces an earlier one.
        for (const Run& run : runs)
            m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-16s %12s %12s %8s\n", "program", "VM (ms)", "Lua (ms)", "VM/Lua");
        for (const char* name : {"CountedLoop", "Fib", "StringBuild", "StructMembers"})
        {
            // The names are put together from a prefix and the row's name, so a renamed benchmark
            // needs its row changed too. Looking up a benchmark that did not run, for example one
            // left out by a filter, inserts 0 and shows as 0.00.
            const double vm = m_times["BM_VM_" + std::string(name)];
            const double lua = m_times["BM_Lua_" + std::string(name)];
            // With 300 ms for the VM and 150 ms for Lua the ratio is 2.00, so values above 1 mean
            // the VM is slower. A missing Lua time gives 0.00 instead of a division by zero.
            std::printf("%-16s %12.2f %12.2f %8.2f\n", name, vm, lua, lua > 0 ? vm / lua : 0.0);
        }
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    // The memory manager is not started here: LoadedProgram does that when the first VM benchmark
    // asks for the program.
    App_InstallServices();
    // The benchmark runs game code as a caller that holds nothing.
    CodeDoor_OpenForCallerHoldingNothing();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // Passing the reporter puts it in place of the default console one, and its Finalize prints
    // the table after the last benchmark.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
