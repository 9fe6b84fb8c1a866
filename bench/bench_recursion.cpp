// Deep script recursion: down(n) returns n through n nested script calls,
// each run starting on a fresh VM stack that grows to hold every frame
// (100,000 and 200,000 deep), and a recursion without end run until it
// meets the stack's bound (options.ini's VMStackMaxSize, at its default)
// and ends in the stack overflow, its error report and the unwinding of
// every frame included. Reported: script calls per second of the deep
// recursions, the time to the overflow of the endless one.
#include "App_Services.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"
#include "gamebuilder/Source.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// forever keeps a local, as most scripts do, so that every frame it leaves
// also owns a locals object.
const char* kProgram = R"(
code txs_Script_down args=1
    push.v argument.argument0
    push.e 0
    set.i.v gt
    bf @bottom
    push.v argument.argument0
    push.e 1
    sub.i.v
    call.i txs_Script_down 1
    push.e 1
    add.i.v
    ret.v
@bottom:
    push.e 0
    conv.i.v
    ret.v
end
code txs_Script_forever args=1 locals=1
    local x
    push.v argument.argument0
    pop.v.v local.x
    push.l.v local.x
    push.e 1
    add.i.v
    call.i txs_Script_forever 1
    ret.v
end
code down args=1
    push.v argument.argument0
    call.i txs_Script_down 1
    ret.v
end
code runaway
    push.e 0
    conv.i.v
    call.i txs_Script_forever 1
    ret.v
end
script txs_Script_down txs_Script_down
script txs_Script_forever txs_Script_forever
)";

struct LoadedProgram
{
    std::vector<uint8_t> image;
    CCode* down = nullptr;
    CCode* runaway = nullptr;

    LoadedProgram()
    {
        MemoryManager::Init();
        JS_InitBuiltins();
        Variable_BuiltIn_Clear();
        Variable_BuiltIn_BeginGlobals();
        Variable_BuiltIn_Add("argument_relative", nullptr, nullptr);
        Variable_BuiltIn_Add("argument", nullptr, nullptr);
        for (int i = 0; i < 16; ++i)
            Variable_BuiltIn_Add(("argument" + std::to_string(i)).c_str(), nullptr, nullptr);
        image = gamebuilder::BuildFromSource(kProgram);
        GameFile_PreScan(image.data(), uint32_t(image.size()));
        GameFile_LoadChunks(image.data(), uint32_t(image.size()));
        for (int32_t i = 0; i < Script_Count(); ++i)
            Script_LinkCode(Script_Get(i));
        for (uint32_t i = 0; i < g_GameFile.codeCount; ++i)
        {
            GameFileCodeEntry entry;
            GameFile_GetCodeEntry(i, &entry);
            if (strcmp(entry.name, "down") == 0)
                down = new CCode(int32_t(i), 0);
            else if (strcmp(entry.name, "runaway") == 0)
                runaway = new CCode(int32_t(i), 0);
        }
    }

    double Down(int64_t depth)
    {
        RValue arg;
        RValue_SetReal(&arg, double(depth));
        RValue result;
        RValue_SetUndefined(&result);
        ExecuteCode(down, nullptr, nullptr, &result, nullptr, 1, &arg);
        return result.real;
    }

    // Whether the run ended in the stack overflow.
    bool Runaway()
    {
        RValue result;
        RValue_SetUndefined(&result);
        try
        {
            ExecuteCode(runaway, nullptr, nullptr, &result, nullptr, 0, nullptr);
        }
        catch (const ZrTXSException& e)
        {
            return strncmp(e.Message(), "VM stack overflow", 17) == 0;
        }
        return false;
    }
};

LoadedProgram& Program()
{
    static LoadedProgram program;
    return program;
}

void BM_VM_DeepRecursion(benchmark::State& state)
{
    LoadedProgram& p = Program();
    const int64_t depth = state.range(0);
    if (p.Down(depth) != double(depth))
    {
        state.SkipWithError("the recursion gave a wrong result");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Down(depth));
    state.SetItemsProcessed(state.iterations() * depth);
}
BENCHMARK(BM_VM_DeepRecursion)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_VM_RunawayRecursion(benchmark::State& state)
{
    LoadedProgram& p = Program();
    if (!p.Runaway())
    {
        state.SkipWithError("the recursion did not end in the stack overflow");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Runaway());
}
BENCHMARK(BM_VM_RunawayRecursion)->Unit(benchmark::kMillisecond);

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
