// Script values on the interpreter's hot paths: copying and releasing
// numbers and strings, reading builtin arguments, member lookups and array
// element reads.
#include "App_Services.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Code/Code_Variable.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace
{

// Measures small operations on script values, each over a batch large enough that the timing loop
// itself hardly counts. The benchmarks share no state: each prepares its own values before the
// timed loop, runs one kind of operation inside it and reports the number of operations as items.
// main installs the services and starts the memory manager before any of them runs, since they
// allocate strings, objects and arrays.
constexpr int kValues = 1024;

void CopyNumbers(benchmark::State& state)
{
    std::vector<RValue> src(kValues), dst(kValues);
    for (int i = 0; i < kValues; ++i)
    {
        RValue_SetReal(&src[i], i);
        // Gives the first pass a valid value to overwrite; later passes overwrite the numbers left
        // by the pass before.
        RValue_SetUndefined(&dst[i]);
    }
    for (auto _ : state)
    {
        for (int i = 0; i < kValues; ++i)
            RValue_Copy(&dst[i], &src[i]);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void CopyAndReleaseStrings(benchmark::State& state)
{
    RValue text;
    text.flags = 0;
    MakeStringValue(&text, "shared text");
    std::vector<RValue> dst(kValues);
    for (RValue& v : dst)
        RValue_SetUndefined(&v);
    for (auto _ : state)
    {
        // All 1,024 copies are alive together before the first release, and text itself holds the
        // string until after the loop.
        for (RValue& v : dst)
            RValue_Copy(&v, &text);
        for (RValue& v : dst)
            RValue_Free(&v);
    }
    RValue_Free(&text);
    state.SetItemsProcessed(state.iterations() * kValues);
}

void ReadNumberArguments(benchmark::State& state)
{
    std::vector<RValue> args(kValues);
    for (int i = 0; i < kValues; ++i)
        RValue_SetReal(&args[i], i * 0.5);
    for (auto _ : state)
    {
        double sum = 0;
        int32_t total = 0;
        for (int i = 0; i < kValues; ++i)
        {
            sum += GetArgReal(args.data(), i);
            total += GetArgInt32(args.data(), i);
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(total);
    }
    // Each value is read twice, as a real and as an integer, so one pass counts 2,048 items.
    state.SetItemsProcessed(state.iterations() * kValues * 2);
}

void MemberLookup(benchmark::State& state)
{
    ZrObjectBase* o = AllocObject(8, KIND_UNSET, 0);
    int32_t ids[8];
    char name[16];
    for (int i = 0; i < 8; ++i)
    {
        snprintf(name, sizeof name, "member_%d", i);
        o->SetMemberReal(name, i, 7);
        // Names are turned into ids before the timing starts, so the loop measures the lookup by
        // id alone.
        ids[i] = Variable_FindInstance(name);
    }
    for (auto _ : state)
    {
        double sum = 0;
        // The result is used without a null check, which relies on the eight members having been
        // set above.
        for (int i = 0; i < 8; ++i)
            sum += o->GetMemberRef(ids[i], nullptr)->real;
        benchmark::DoNotOptimize(sum);
    }
    o->Free(false);
    state.SetItemsProcessed(state.iterations() * 8);
}

void ArrayReads(benchmark::State& state)
{
    RValue a;
    RValue_SetUndefined(&a);
    for (int i = 0; i < kValues; ++i)
    {
        RValue v;
        RValue_SetReal(&v, i);
        // The variable starts undefined and becomes an array through these assignments, filled in
        // ascending order.
        AssignArrayElement(&a, &v, nullptr, i);
    }
    RValue element;
    RValue_SetUndefined(&element);
    for (auto _ : state)
    {
        double sum = 0;
        for (int i = 0; i < kValues; ++i)
        {
            ArrayGetElement(&element, &a, nullptr, i, false, false);
            // Reading the real field directly is valid because only reals were stored.
            sum += element.real;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

} // namespace

BENCHMARK(CopyNumbers);
BENCHMARK(CopyAndReleaseStrings);
BENCHMARK(ReadNumberArguments);
BENCHMARK(MemberLookup);
BENCHMARK(ArrayReads);

int main(int argc, char** argv)
{
    App_InstallServices();
    MemoryManager::Init();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
