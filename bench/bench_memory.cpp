// The memory manager against the platform allocator. Each size is measured
// twice in a row, "manager" then "malloc", so the ratio reads off adjacent
// lines: one iteration allocates 64 blocks of the size and frees them.
#include "App_Services.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace
{
constexpr int kBatch = 64;

void ManagerAllocFree(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state)
    {
        for (void*& b : blocks)
            b = MemoryManager::Alloc(size, __FILE__, __LINE__, false);
        benchmark::DoNotOptimize(blocks);
        for (int i = kBatch - 1; i >= 0; --i)
            MemoryManager::Free(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void MallocFree(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state)
    {
        for (void*& b : blocks)
            b = malloc(size);
        benchmark::DoNotOptimize(blocks);
        for (int i = kBatch - 1; i >= 0; --i)
            free(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
} // namespace

int main(int argc, char** argv)
{
    App_InstallServices();
    MemoryManager::Init();
    // Pooled sizes, then one tracked size; each pair runs back to back.
    for (int size : {8, 16, 32, 64, 128, 256, 512, 16384, 4096})
    {
        const std::string family = size == 4096 ? "AllocFreeTracked" : "AllocFree";
        benchmark::RegisterBenchmark((family + "/manager").c_str(), ManagerAllocFree)->Arg(size);
        benchmark::RegisterBenchmark((family + "/malloc").c_str(), MallocFree)->Arg(size);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
