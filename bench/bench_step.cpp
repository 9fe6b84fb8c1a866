// One game step over a room of 1,000 and 10,000 instances that each run an
// empty Step event and move by their speed: time per instance per step.
#include "App_Services.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/MemoryManager.h"
#include "gamebuilder/Source.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{

// Times one call of DoAStep over a room full of moving instances, using a tiny game assembled in
// memory from the text below. Game loads that game once per process, and the benchmark then fills
// a local room and publishes it through the global Run_Room for the step to find. main has to
// install the services and open the code door first, because the game is loaded and run inside the
// benchmark.
const char* kGame = R"(
bytecode 17
code ev_step
    exit.i
end
object obj_mover
    event step 0 ev_step
end
)";

struct LoadedGame
{
    // Kept as a member because the loaded tables point into these bytes.
    std::vector<uint8_t> image;
    LoadedGame()
    {
        MemoryManager::Init();
        Variable_BuiltIn_Clear();
        Variable_BuiltIn_BeginGlobals();
        Variable_BuiltIn_Add("argument_relative", nullptr, nullptr);
        Variable_BuiltIn_Add("argument", nullptr, nullptr);
        for (int i = 0; i < 16; ++i)
            Variable_BuiltIn_Add(("argument" + std::to_string(i)).c_str(), nullptr, nullptr);
        image = gamebuilder::BuildFromSource(kGame);
        GameFile_PreScan(image.data(), uint32_t(image.size()));
        GameFile_LoadChunks(image.data(), uint32_t(image.size()));
        ObjectLists_Build();
    }
};

LoadedGame& Game()
{
    static LoadedGame game;
    return game;
}

void BM_GameStep(benchmark::State& state)
{
    Game();
    const int64_t count = state.range(0);
    CRoom room;
    Run_Room = &room;
    for (int64_t i = 0; i < count; ++i)
    {
        // Object 0 is obj_mover, the only object. Rows hold 640 instances, so instance 1000 starts
        // at x 360, y 1.
        CInstance* instance = room.CreateInstance(0, float(i % 640), float(i / 640));
        instance->m_hspeed = 1.0f;
        instance->m_vspeed = 0.5f;
    }
    for (auto _ : state)
        DoAStep();
    // Rate and invert together give elapsed time divided by steps times instances: 1,000 instances
    // at 100 microseconds a step show as 100 ns.
    state.counters["per_instance"] =
        benchmark::Counter(double(state.iterations()) * double(count),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    room.ClearActiveList();
    // The room is a local, so the global must not keep its address after the return.
    Run_Room = nullptr;
}
BENCHMARK(BM_GameStep)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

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
