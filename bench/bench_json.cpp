// JSON conversion against json-c alone: decoding a text of n members (each
// a number, a text or a list of three numbers) into a new ds_map with its
// nested lists (json_decode's work) against json-c's parse into its own
// objects, and encoding that map to text (json_encode) against json-c
// writing the objects it parsed. The peer's time is what the library itself
// costs; the rest is building or reading the ds containers.
#include "Files/Support/Support_DsJson.h"
#include "Files/Support/Support_DsMap.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <string>

namespace
{

std::string MakeText(int n)
{
    std::string text = "{";
    for (int i = 0; i < n; ++i)
    {
        if (i > 0)
            text += ",";
        text += "\"key" + std::to_string(i) + "\":";
        switch (i % 3)
        {
        case 0:
            text += std::to_string(i * 1.25);
            break;
        case 1:
            text += "\"value " + std::to_string(i) + "\"";
            break;
        default:
            text += "[1,2," + std::to_string(i) + "]";
            break;
        }
    }
    return text + "}";
}

void DecodeDs(benchmark::State& state)
{
    const std::string text = MakeText(int(state.range(0)));
    for (auto _ : state)
    {
        const int32_t map = Json_DecodeToMap(text.c_str(), -1);
        state.PauseTiming();
        DsMap_Destroy(map);
        state.ResumeTiming();
    }
}

void DecodeJsonC(benchmark::State& state)
{
    const std::string text = MakeText(int(state.range(0)));
    for (auto _ : state)
    {
        json_object* object = json_tokener_parse(text.c_str());
        state.PauseTiming();
        json_object_put(object);
        state.ResumeTiming();
    }
}

void EncodeDs(benchmark::State& state)
{
    const std::string text = MakeText(int(state.range(0)));
    const int32_t map = Json_DecodeToMap(text.c_str(), -1);
    std::string out;
    for (auto _ : state)
    {
        Json_EncodeMap(map, &out);
        benchmark::DoNotOptimize(out.data());
    }
    DsMap_Destroy(map);
}

void EncodeJsonC(benchmark::State& state)
{
    const std::string text = MakeText(int(state.range(0)));
    json_object* object = json_tokener_parse(text.c_str());
    for (auto _ : state)
    {
        // A copy of the text, as the runner's encode makes one.
        std::string out = json_object_to_json_string(object);
        benchmark::DoNotOptimize(out.data());
    }
    json_object_put(object);
}

} // namespace

int main(int argc, char** argv)
{
    MemoryManager::Init();
    for (int n : {100, 10000})
    {
        benchmark::RegisterBenchmark("Decode/ds", DecodeDs)->Arg(n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("Decode/json-c", DecodeJsonC)->Arg(n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("Encode/ds", EncodeDs)->Arg(n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("Encode/json-c", EncodeJsonC)->Arg(n)->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
