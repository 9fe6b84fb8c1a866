// The per-step input update (keyboard and mouse copy, gamepads, virtual
// keys) with 4 gamepads connected against the same update with none: the
// cost of the gamepad layer. The pads are the evdev test devices, each
// sending a stick movement and a button change every step, read through a
// controller mapping.
#include "App_Services.h"
#include "Files/IO/IO_Gamepad.h"
#include "Files/IO/IO_GamepadLinux.h"
#include "Files/IO/IO_GamepadMapping.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/InputDevice/InputDevice_EvdevTest.h"
#include "Files/IO/InputDevice/InputDevice_Test.h"
#include "Files/Support/Support_Console.h"

#include <benchmark/benchmark.h>

namespace
{

constexpr const char* kMapping =
    "030000005e0400008e02000010010000,Bench Pad,a:b0,b:b1,back:b6,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,"
    "dpup:h0.1,guide:b8,leftshoulder:b4,leftstick:b9,lefttrigger:a2,leftx:a0,lefty:a1,rightshoulder:b5,"
    "rightstick:b10,righttrigger:a5,rightx:a3,righty:a4,start:b7,x:b2,y:b3,platform:Linux,";

// The input layer on the test devices with the given number of pads; the
// gamepad layer runs with its 32 slots either way.
struct InputBench
{
    TestInputDevice device;
    TestEvdevDevices pads;
    explicit InputBench(int count)
    {
        IO_Reset();
        IO_Init();
        Gamepad_AddMappingString(kMapping);
        for (int k = 0; k < count; ++k)
            pads.Plug(k, TestEvdevDevices::Pad("Bench Pad", 0x045e, 0x028e));
        Gamepad_LinuxInit();
        IO_Update(); // the pads connect
    }
    ~InputBench() { IO_Reset(); }
};

void Run(benchmark::State& state, int count)
{
    InputBench bench(count);
    int step = 0;
    for (auto _ : state)
    {
        ++step;
        for (int k = 0; k < count; ++k)
            bench.pads.Send(k, {EvAbs(ABS_X, (step * 977) % 65536 - 32768), EvKey(BTN_SOUTH, step & 1), EvSyn()});
        IO_Update();
        benchmark::DoNotOptimize(Gamepad_Get(0));
    }
    state.counters["pads"] = count;
    for (int k = 0; k < count; ++k)
    {
        if (!Gamepad_Get(k)->m_connected)
            state.SkipWithError("a pad did not connect");
    }
}

void BM_InputUpdate_NoGamepads(benchmark::State& state)
{
    Run(state, 0);
}
BENCHMARK(BM_InputUpdate_NoGamepads);

void BM_InputUpdate_FourGamepads(benchmark::State& state)
{
    Run(state, 4);
}
BENCHMARK(BM_InputUpdate_FourGamepads);

} // namespace

int main(int argc, char** argv)
{
    App_InstallServices();
    // The pads' probing and connecting would fill the output.
    TErrStreamConsole quiet;
    g_pMainLog = &quiet;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
