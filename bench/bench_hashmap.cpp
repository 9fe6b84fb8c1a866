// OpenHashMap against std::unordered_map: lookups of present keys and
// insertion into a fresh map, for int keys and text keys. Each pair runs in
// the same program and a table of time ratios follows the usual report.
#include "App_Services.h"
#include "Platform/Platform_OpenHashMap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace
{

// Times two hash maps on identical keys and sets their times against each other. The two adapters
// give both maps the same Insert and Find, so one benchmark template serves either. Each benchmark
// builds its own keys and map when it runs. RegisterPair composes the run names from the kName
// strings, and RatioReporter takes those names apart again to pair the times, so a change to a
// kName or to the name pattern must be matched in ReportRuns.
template <typename K> struct OpenAdapter
{
    static constexpr const char* kName = "OpenHashMap";
    OpenHashMap<K, void*> map{8};
    void Insert(K key, void* value) { map.Insert(key, value); }
    void* Find(K key)
    {
        auto* e = map.Find(key);
        return e != nullptr ? e->value : nullptr;
    }
};

template <typename K> struct StdAdapter
{
    static constexpr const char* kName = "std::unordered_map";
    // Text keys are not copied by either map.
    using Key = std::conditional_t<std::is_same_v<K, const char*>, std::string_view, K>;
    std::unordered_map<Key, void*> map;
    void Insert(K key, void* value) { map.insert_or_assign(Key(key), value); }
    void* Find(K key)
    {
        auto it = map.find(Key(key));
        return it != map.end() ? it->second : nullptr;
    }
};

struct IntKeys
{
    static constexpr const char* kName = "Int";
    std::vector<int32_t> keys;
    explicit IntKeys(int n)
    {
        std::mt19937 rng(42);
        // The mask keeps keys within 0 to 0x3FFFFFFF, never negative. Duplicates are dropped
        // afterwards, so size() may be below n and callers must use size().
        while (int(keys.size()) < n)
            keys.push_back(int32_t(rng() & 0x3FFFFFFF));
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        // Undoes the ascending order left by the sort. The fixed seed gives both maps the same
        // keys in the same order.
        std::shuffle(keys.begin(), keys.end(), rng);
    }
    int32_t operator[](size_t i) const { return keys[i]; }
    size_t size() const { return keys.size(); }
};

struct TextKeys
{
    static constexpr const char* kName = "Text";
    std::vector<std::string> storage;
    std::vector<const char*> keys;
    explicit TextKeys(int n)
    {
        for (int i = 0; i < n; ++i)
            storage.push_back("variable_name_" + std::to_string(i * 7919));
        // Pointers are taken only once storage is complete: growth moves the strings, and the
        // characters of a short one move with it.
        for (const std::string& s : storage)
            keys.push_back(s.c_str());
        std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
    }
    const char* operator[](size_t i) const { return keys[i]; }
    size_t size() const { return keys.size(); }
};

template <typename Keys, typename Map> void Find(benchmark::State& state)
{
    const Keys keys(int(state.range(0)));
    Map map;
    // Values start at 1, so a stored one is never the null that Find returns for a miss. They are
    // never dereferenced.
    for (size_t i = 0; i < keys.size(); ++i)
        map.Insert(keys[i], reinterpret_cast<void*>(i + 1));
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(map.Find(keys[i]));
        if (++i == keys.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// One iteration is a whole fill, including the map's construction, growth and destruction.
template <typename Keys, typename Map> void Insert(benchmark::State& state)
{
    const Keys keys(int(state.range(0)));
    for (auto _ : state)
    {
        Map map;
        for (size_t i = 0; i < keys.size(); ++i)
            map.Insert(keys[i], reinterpret_cast<void*>(i + 1));
        benchmark::DoNotOptimize(map.Find(keys[0]));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}

// Prints the usual report, then OpenHashMap's time over std::unordered_map's
// for every operation and size.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            // Skips aggregates such as mean or median, and failed runs.
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            // Names are "<op>/<map>/<size>".
            const std::string name = run.benchmark_name();
            // "IntFind/std::unordered_map/1024" has its slashes at 7 and 26, giving the key
            // (IntFind, 1024). The size must stay last, or std::stol fails.
            const size_t a = name.find('/'), b = name.rfind('/');
            const Key key{name.substr(0, a), std::stol(name.substr(b + 1))};
            const std::string map = name.substr(a + 1, b - a - 1);
            // Time per iteration: one lookup for Find, one whole fill for Insert. A repeated run
            // overwrites the earlier time.
            const double perItem = run.GetAdjustedCPUTime();
            (map == "OpenHashMap" ? m_times[key].first : m_times[key].second) = perItem;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        printf("\n%-24s %14s %20s %8s\n", "operation/size", "OpenHashMap", "std::unordered_map", "ratio");
        for (const auto& [key, t] : m_times)
        {
            const std::string label = key.first + "/" + std::to_string(key.second);
            // A side that never ran, for example because of a filter, is still 0; its row is left
            // out, which also avoids dividing by zero.
            if (t.first > 0 && t.second > 0)
                printf("%-24s %11.1f ns %17.1f ns %8.2f\n", label.c_str(), t.first, t.second,
                       t.first / t.second);
        }
        printf("(ratio = OpenHashMap time / std::unordered_map time; below 1 is faster)\n");
    }

private:
    using Key = std::pair<std::string, long>; // operation, size
    // First is OpenHashMap's time, second the other map's. Sizes sort as numbers, so 1024 precedes
    // 65536.
    std::map<Key, std::pair<double, double>> m_times;
};

// K must be the type that Keys' operator[] returns.
template <typename Keys, typename K> void RegisterPair()
{
    for (int n : {16, 1024, 65536})
    {
        using Open = OpenAdapter<K>;
        using Std = StdAdapter<K>;
        const std::string find = std::string(Keys::kName) + "Find/";
        const std::string insert = std::string(Keys::kName) + "Insert/";
        benchmark::RegisterBenchmark((find + Open::kName).c_str(), Find<Keys, Open>)->Arg(n);
        benchmark::RegisterBenchmark((find + Std::kName).c_str(), Find<Keys, Std>)->Arg(n);
        benchmark::RegisterBenchmark((insert + Open::kName).c_str(), Insert<Keys, Open>)->Arg(n);
        benchmark::RegisterBenchmark((insert + Std::kName).c_str(), Insert<Keys, Std>)->Arg(n);
    }
}

} // namespace

int main(int argc, char** argv)
{
    App_InstallServices();
    RegisterPair<IntKeys, int32_t>();
    RegisterPair<TextKeys, const char*>();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
