// Native calls through the runner's path against calling the same C
// function directly: DLL_Call of the C library's hypot (two reals, a real
// result) with script values, and of strlen-like text calls through a
// string argument (the C library's atof), each against the direct call.
#include "Files/Code/Code_RValue.h"
#include "Files/Extension/Extension_DLL.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

namespace
{

constexpr int kCalls = 4096;

int32_t Define(const char* symbol, const int32_t* types, int32_t argc)
{
    MemoryManager::Init();
    static int32_t hypotIndex = -1, atofIndex = -1;
    int32_t& index = symbol[0] == 'h' ? hypotIndex : atofIndex;
    if (index < 0)
        index = DLL_Define("libm.so.6", symbol, 0, argc, types, false);
    return index;
}

void BM_DLLCall_Reals(benchmark::State& state)
{
    const int32_t types[DLL_MAX_ARGS + 1] = {};
    const int32_t index = Define("hypot", types, 2);
    RValue args[2];
    RValue_SetReal(&args[0], 3.0);
    RValue_SetReal(&args[1], 4.0);
    RValue result;
    RValue_SetUndefined(&result);
    for (auto _ : state)
    {
        for (int i = 0; i < kCalls; ++i)
        {
            DLL_Call(nullptr, nullptr, index, 2, args, &result);
            benchmark::DoNotOptimize(result.real);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_DLLCall_Reals);

void BM_Direct_Reals(benchmark::State& state)
{
    double (*volatile fn)(double, double) = hypot;
    double a = 3.0, b = 4.0;
    for (auto _ : state)
    {
        for (int i = 0; i < kCalls; ++i)
        {
            benchmark::DoNotOptimize(a);
            benchmark::DoNotOptimize(fn(a, b));
        }
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_Direct_Reals);

void BM_DLLCall_Text(benchmark::State& state)
{
    const int32_t types[DLL_MAX_ARGS + 1] = {1};
    // atof lives in the C library, which libm's handle reaches too.
    const int32_t index = Define("atof", types, 1);
    RValue arg;
    RValue_SetUndefined(&arg);
    SetStringValue(&arg, "12.5");
    RValue result;
    RValue_SetUndefined(&result);
    for (auto _ : state)
    {
        for (int i = 0; i < kCalls; ++i)
        {
            DLL_Call(nullptr, nullptr, index, 1, &arg, &result);
            benchmark::DoNotOptimize(result.real);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
    RValue_Free(&arg);
}
BENCHMARK(BM_DLLCall_Text);

void BM_Direct_Text(benchmark::State& state)
{
    double (*volatile fn)(const char*) = atof;
    const char* text = "12.5";
    for (auto _ : state)
    {
        for (int i = 0; i < kCalls; ++i)
        {
            benchmark::DoNotOptimize(text);
            benchmark::DoNotOptimize(fn(text));
        }
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_Direct_Text);

} // namespace

BENCHMARK_MAIN();
