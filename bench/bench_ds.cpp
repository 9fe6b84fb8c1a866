// The data structures against the standard library: ds_map add, find and
// delete of n string keys (a map of the default 256 buckets, which keeps a
// hash index once its chains grow) against std::unordered_map, and
// ds_list_sort of 10^5 reals against std::sort. A table of time ratios
// follows the usual report.
#include "Files/Code/Code_RValue.h"
#include "Files/Support/Support_DsList.h"
#include "Files/Support/Support_DsMap.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{

// n distinct keys in random order, as script strings and as std::strings.
struct Keys
{
    // text[i] and values[i] are the same key, so an index names one key for both adapters. The
    // fixed shuffle seed gives both the same order too.
    std::vector<std::string> text;
    std::vector<RValue> values;
    explicit Keys(int n)
    {
        for (int i = 0; i < n; ++i)
            text.push_back("key_" + std::to_string(i * 7919));
        std::shuffle(text.begin(), text.end(), std::mt19937(42));
        values.resize(text.size());
        for (size_t i = 0; i < text.size(); ++i)
        {
            values[i].flags = 0;
            MakeStringValue(&values[i], text[i].c_str());
        }
    }
    // The script strings belong to values and are released here, so a Keys has to outlive the
    // adapters, which keep only a pointer to it.
    ~Keys()
    {
        for (RValue& v : values)
            RValue_Free(&v);
    }
    size_t size() const { return text.size(); }
};

// The two maps behind one interface; movable, so that a benchmark can
// leave a map's teardown out of its time.
struct DsMapAdapter
{
    static constexpr const char* kName = "ds_map";
    CDS_Map* map;
    const Keys* keys;
    explicit DsMapAdapter(const Keys& k) : map(new CDS_Map()), keys(&k) {}
    // Clearing the source leaves one owner: its destructor then deletes a null pointer, which does
    // nothing.
    DsMapAdapter(DsMapAdapter&& o) noexcept : map(o.map), keys(o.keys) { o.map = nullptr; }
    ~DsMapAdapter() { delete map; }
    void Add(size_t i)
    {
        RValue v;
        RValue_SetReal(&v, double(i));
        map->Add(&keys->values[i], &v);
    }
    // Reads through the result directly, so the key must have been added.
    double Find(size_t i) const { return map->Find(&keys->values[i])->value.real; }
    void Delete(size_t i) { map->Delete(&keys->values[i]); }
};

// With no destructor of its own it gets the implicit move constructor, which Add needs just as it
// does for DsMapAdapter.
struct StdAdapter
{
    static constexpr const char* kName = "std";
    std::unordered_map<std::string, double> map;
    const Keys* keys;
    explicit StdAdapter(const Keys& k) : keys(&k) {}
    void Add(size_t i) { map.emplace(keys->text[i], double(i)); }
    double Find(size_t i) const { return map.find(keys->text[i])->second; }
    void Delete(size_t i) { map.erase(keys->text[i]); }
};

// Each iteration fills a new map, so growth from empty is part of the time.
template <typename Map> void Add(benchmark::State& state)
{
    const Keys keys(int(state.range(0)));
    for (auto _ : state)
    {
        Map map(keys);
        for (size_t i = 0; i < keys.size(); ++i)
            map.Add(i);
        benchmark::DoNotOptimize(map.Find(0));
        state.PauseTiming(); // the map's teardown is not an add
        {
            // gone takes the contents and dies at the closing brace, while the timer is paused;
            // the map left behind has little or nothing to release when it goes out of scope.
            Map gone = std::move(map);
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}

// One iteration is one lookup, going round the keys in the order they were added, so the items
// equal the iterations.
template <typename Map> void Find(benchmark::State& state)
{
    const Keys keys(int(state.range(0)));
    Map map(keys);
    for (size_t i = 0; i < keys.size(); ++i)
        map.Add(i);
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(map.Find(i));
        if (++i == keys.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

template <typename Map> void Delete(benchmark::State& state)
{
    const Keys keys(int(state.range(0)));
    for (auto _ : state)
    {
        // Deleting empties the map, so it is refilled with the timer stopped. Its own destruction
        // falls in the timed part, but by then it holds no entries.
        state.PauseTiming();
        Map map(keys);
        for (size_t i = 0; i < keys.size(); ++i)
            map.Add(i);
        state.ResumeTiming();
        for (size_t i = 0; i < keys.size(); ++i)
            map.Delete(i);
        benchmark::DoNotOptimize(&map);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}

constexpr int kSortCount = 100000;

std::vector<double> SortInput()
{
    std::vector<double> data(kSortCount);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(-1e6, 1e6);
    for (double& d : data)
        d = dist(rng);
    return data;
}

void ListSort(benchmark::State& state)
{
    const std::vector<double> input = SortInput();
    CDS_List list;
    for (double d : input)
    {
        RValue v;
        RValue_SetReal(&v, d);
        list.Add(&v);
    }
    for (auto _ : state)
    {
        // The previous pass left the list sorted, so the input is put back first; only the numbers
        // change, the entries stay reals. StdSort restores its data inside the timed loop as well.
        for (int i = 0; i < kSortCount; ++i)
            list.m_values[i].real = input[size_t(i)];
        list.Sort(true);
        benchmark::DoNotOptimize(list.m_values.Data());
    }
    state.SetItemsProcessed(state.iterations() * kSortCount);
}

void StdSort(benchmark::State& state)
{
    const std::vector<double> input = SortInput();
    std::vector<double> data(input.size());
    for (auto _ : state)
    {
        memcpy(data.data(), input.data(), input.size() * sizeof(double));
        std::sort(data.begin(), data.end());
        benchmark::DoNotOptimize(data.data());
    }
    state.SetItemsProcessed(state.iterations() * kSortCount);
}

// The usual report, then the ds time over the standard library's for every
// operation and size.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            // Skips the mean and median rows of repeated runs; with repetitions the last plain run
            // is the one kept.
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            // Names are "<op>/<side>/<size>".
            const std::string name = run.benchmark_name();
            // For "MapAdd/ds/1000" a is 6 and b is 9, which gives operation "MapAdd", side "ds"
            // and size 1000. The size must be the last part: a suffix such as "/real_time" would
            // make stol throw.
            const size_t a = name.find('/'), b = name.rfind('/');
            const Key key{name.substr(0, a), std::stol(name.substr(b + 1))};
            const std::string side = name.substr(a + 1, b - a - 1);
            // CPU time per iteration in the run's unit, so both sides of an operation must be
            // registered with the same unit.
            const double perItem = run.GetAdjustedCPUTime();
            (side == "ds" ? m_times[key].first : m_times[key].second) = perItem;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        printf("\n%-24s %14s %14s %8s\n", "operation/size", "ds", "std", "ratio");
        for (const auto& [key, t] : m_times)
        {
            const std::string label = key.first + "/" + std::to_string(key.second);
            // A side left out by a filter keeps its 0, and its row is skipped instead of dividing
            // by zero.
            if (t.first > 0 && t.second > 0)
                printf("%-24s %14.1f %14.1f %8.2f\n", label.c_str(), t.first, t.second, t.first / t.second);
        }
        printf("(times per iteration in the report's unit; ratio = ds / std; below 1 is faster)\n");
    }

private:
    using Key = std::pair<std::string, long>; // operation, size
    // Sorted by operation name and then by size, which sets the order of the printed rows; a new
    // pair starts as two zeros.
    std::map<Key, std::pair<double, double>> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    MemoryManager::Init();
    for (int n : {1000, 10000, 100000, 1000000})
    {
        benchmark::RegisterBenchmark("MapAdd/ds", Add<DsMapAdapter>)->Arg(n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("MapAdd/std", Add<StdAdapter>)->Arg(n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("MapFind/ds", Find<DsMapAdapter>)->Arg(n);
        benchmark::RegisterBenchmark("MapFind/std", Find<StdAdapter>)->Arg(n);
        benchmark::RegisterBenchmark("MapDelete/ds", Delete<DsMapAdapter>)
            ->Arg(n)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("MapDelete/std", Delete<StdAdapter>)
            ->Arg(n)
            ->Unit(benchmark::kMicrosecond);
    }
    // The sorts do not read the argument; it puts the size into the name, where RatioReporter
    // looks for it.
    benchmark::RegisterBenchmark("ListSort/ds", ListSort)->Arg(kSortCount)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ListSort/std", StdSort)->Arg(kSortCount)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
