// The collector under churn: a million short-lived structs made by bytecode
// (two members each, every one replaced by the next), with one collector
// slice per simulated game step of 1000 structs, as the game step calls it.
// Reported: structs made per second (with their collection), and the
// longest and mean collector slice. The simulated steps come far faster than
// the game speed of 60 by which the collector thread paces itself, so in the
// threaded cases the thread lags, the batches grow and the sweep that follows
// a large batch is the longest slice; the main-thread cases show the
// collector's own cost.
#include "App_Services.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Script/Script_Main.h"
#include "Platform/Clock/Clock.h"
#include "Files/Support/Support_FrameClock.h"
#include "Platform/MemoryManager.h"
#include "gamebuilder/Source.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr int kStructsPerRun = 100;
constexpr int kRunsPerStep = 10; // 1000 structs per simulated step
constexpr int kTotalStructs = 1000000;

// Two blocks: "local" keeps each struct in a local until the next one
// replaces it (var s = {...}), so every struct dies young; "global" keeps it
// in a global instead, so that each store is an old-to-young reference that
// the write barrier remembers until a deeper collection.
std::string ChurnSource()
{
    std::string source;
    for (const char* target : {"local", "global"})
    {
        source +=
            std::string("code churn_") + target + (target[0] == 'l' ? " locals=1\n    local s\n" : "\n");
        for (int i = 0; i < kStructsPerRun; ++i)
        {
            source += "    push.v global.gc_value\n"
                      "    push.v global.gc_name\n"
                      "    call.i \"@@NewObject@@\" 2\n";
            source += std::string("    pop.v.v ") + target + (target[0] == 'l' ? ".s\n" : ".last\n");
        }
        source += "    exit.i\nend\n";
    }
    return source;
}

struct ChurnProgram
{
    std::vector<uint8_t> image;
    CCode* churn[2] = {nullptr, nullptr}; // local, global

    ChurnProgram()
    {
        MemoryManager::Init();
        Timing_Init();
        JS_InitBuiltins();
        Variable_BuiltIn_Clear();
        Variable_BuiltIn_BeginGlobals();
        Variable_BuiltIn_Add("argument_relative", nullptr, nullptr);
        Variable_BuiltIn_Add("argument", nullptr, nullptr);
        for (int i = 0; i < 16; ++i)
            Variable_BuiltIn_Add(("argument" + std::to_string(i)).c_str(), nullptr, nullptr);
        image = gamebuilder::BuildFromSource(ChurnSource());
        GameFile_PreScan(image.data(), uint32_t(image.size()));
        // A game speed of 60: the collector thread paces itself by it.
        g_FrameClock.SetFrameRate(60.0);
        GameFile_LoadChunks(image.data(), uint32_t(image.size())); // starts the collector thread
        for (uint32_t i = 0; i < g_GameFile.codeCount; ++i)
        {
            GameFileCodeEntry entry;
            GameFile_GetCodeEntry(i, &entry);
            if (strcmp(entry.name, "churn_local") == 0)
                churn[0] = new CCode(int32_t(i), 0);
            else if (strcmp(entry.name, "churn_global") == 0)
                churn[1] = new CCode(int32_t(i), 0);
        }
        SetGlobal("gc_value", [](RValue* v) { RValue_SetReal(v, 42.0); });
        SetGlobal("gc_name", [](RValue* v) { SetStringValue(v, "payload"); });
        // Warm up: the table, the cell pool and the free lists reach their
        // working size before anything is measured.
        for (int i = 0; i < 2000; ++i)
        {
            Run(churn[0]);
            GC_Collect(-1);
        }
        GC_Collect(4);
        GC_RunDisposeQueue();
    }

    template <typename F> static void SetGlobal(const char* name, F fill)
    {
        RValue* cell = g_pGlobalObject->GetOrCreateMemberByName(name);
        RValue_Free(cell);
        fill(cell);
    }

    void Run(CCode* code)
    {
        RValue result;
        RValue_SetUndefined(&result);
        ExecuteCode(code, nullptr, nullptr, &result, nullptr, 0, nullptr);
        RValue_Free(&result);
    }
};

ChurnProgram& Program()
{
    static ChurnProgram program;
    return program;
}

void BM_GC_Churn(benchmark::State& state)
{
    ChurnProgram& p = Program();
    CCode* code = p.churn[state.range(0)];
    const bool threaded = state.range(1) != 0;
    GC_SetThreadedSetting(threaded);
    GC_SetAutomaticCollection(true);
    GC_SetStepBudget(100);
    // Every case starts from the global object alone, in its own mode.
    ChurnProgram::SetGlobal("last", [](RValue* v) { RValue_SetUndefined(v); });
    GC_Collect(4);
    GC_Collect(0);
    GC_RunDisposeQueue();

    int64_t longest = 0;
    int64_t sliceTotal = 0;
    int64_t slices = 0;
    const int32_t collectionsBefore = g_GCCollector.completedCollections;
    for (auto _ : state)
    {
        for (int made = 0; made < kTotalStructs; made += kStructsPerRun * kRunsPerStep)
        {
            for (int r = 0; r < kRunsPerStep; ++r)
                p.Run(code);
            const int64_t start = Timing_Time();
            Run_CollectorSlice();
            const int64_t pause = Timing_Time() - start;
            longest = std::max(longest, pause);
            sliceTotal += pause;
            ++slices;
        }
    }
    state.counters["objects_per_second"] =
        benchmark::Counter(double(kTotalStructs) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["longest_pause_us"] = double(longest);
    state.counters["mean_pause_us"] = slices > 0 ? double(sliceTotal) / double(slices) : 0.0;
    state.counters["collections"] = double(g_GCCollector.completedCollections - collectionsBefore);
    state.counters["live_objects_after"] = double(ObjectTable.liveCount);
}
BENCHMARK(BM_GC_Churn)
    ->ArgNames({"in_global", "threaded"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    App_InstallServices();
    // The benchmark runs game code as a caller that holds nothing.
    CodeDoor_OpenForCallerHoldingNothing();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
