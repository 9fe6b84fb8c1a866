// Collisions over 10,000 moving instances of two objects, one with a
// collision event for the other: the collision stage's candidate pairs
// tested per second; and the R-tree's update plus query of every moving
// box against a brute-force scan of all boxes, whose ratio the report
// gives.
#include "App_Services.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Files/Object/Collision_RTree.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_SpriteServices.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Collision.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/MemoryManager.h"
#include "gamebuilder/Source.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace
{

// 10,000 boxes of 16 x 16 add up to about 16% of a 4000 x 4000 room, so an instance overlaps few
// others.
constexpr int kInstances = 10000;
constexpr float kRoomSize = 4000.0f;

// obj_a gets index 0 and obj_b index 1, the numbers BM_CollisionStage passes to CreateInstance.
// The event's code exits at once, so the time is that of the collision stage rather than of a
// script.
const char* kGame = R"(
bytecode 17
code ev_hit
    exit.i
end
object obj_a sprite=0
    event collision obj_b ev_hit
end
object obj_b sprite=0
end
)";

// Every object shows a 16 x 16 sprite.
bool Describe(int32_t sprite, InstanceSpriteInfo* out)
{
    if (sprite != 0)
        return false;
    *out = InstanceSpriteInfo{};
    out->width = out->height = 16;
    out->bboxRight = out->bboxBottom = 15.0f;
    out->frameCount = 1;
    return true;
}

// Loads kGame once for the process. The order matters: memory and the builtin variables come
// before the game file, and the object lists are built from the loaded objects. image is a member
// so that the file's bytes live as long as the game.
struct LoadedGame
{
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
        InstanceSpriteServices sprites = {};
        sprites.describe = Describe;
        Instance_SetSpriteServices(&sprites);
    }
};

// The local static loads on the first call only; the library may run a benchmark function several
// times while it settles the iteration count. That first call comes from inside a benchmark, after
// main has installed the services.
LoadedGame& Game()
{
    static LoadedGame game;
    return game;
}

// The collision stage after every instance moved: candidate pairs tested
// per second (and the collisions found per pass).
void BM_CollisionStage(benchmark::State& state)
{
    Game();
    CRoom room;
    Run_Room = &room;
    std::mt19937 rng(24);
    std::uniform_real_distribution<float> at(0.0f, kRoomSize), step(-3.0f, 3.0f);
    std::vector<CInstance*> instances;
    for (int i = 0; i < kInstances; ++i)
        instances.push_back(room.CreateInstance(i % 2, at(rng), at(rng)));
    int64_t tested = 0, collisions = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (CInstance* i : instances)
            i->SetPosition(i->m_x + step(rng), i->m_y + step(rng));
        state.ResumeTiming();
        HandleCollision();
        // The counts cover the last pass only, so they are added up after each one.
        tested += Collision_LastPassCounts().testedPairs;
        collisions += Collision_LastPassCounts().collisions;
    }
    state.counters["pairs_tested/s"] = benchmark::Counter(double(tested), benchmark::Counter::kIsRate);
    state.counters["collisions/pass"] = double(collisions) / double(state.iterations());
    // Run_Room points at a local object and the collision tree lives on past this function, so
    // both are cleared before room is destroyed.
    room.ClearActiveList();
    Collision_FreeTree();
    Run_Room = nullptr;
}
BENCHMARK(BM_CollisionStage)->Unit(benchmark::kMillisecond);

// --- The tree against a scan ---

using Tree = RTree<int, float, float, 6, 2>;

// The same seed and the same order of draws give both benchmarks below identical boxes and moves
// for a given n, so their ratio compares equal work.
struct Boxes
{
    std::vector<Tree::Rect> rects;
    std::mt19937 rng{7};
    std::uniform_real_distribution<float> step{-3.0f, 3.0f};
    explicit Boxes(int n)
    {
        std::uniform_real_distribution<float> at(0.0f, kRoomSize);
        for (int i = 0; i < n; ++i)
        {
            const float x = at(rng), y = at(rng);
            rects.push_back(Tree::Rect{{x, y}, {x + 16.0f, y + 16.0f}});
        }
    }
    // Shifts both corners by the same step, which keeps the size. Each call draws from rng, so the
    // order of calls decides the moves.
    Tree::Rect Moved(const Tree::Rect& r)
    {
        const float dx = step(rng), dy = step(rng);
        return Tree::Rect{{r.min[0] + dx, r.min[1] + dy}, {r.max[0] + dx, r.max[1] + dy}};
    }
};

// Every box moves (its entry removed and inserted again) and is searched.
void BM_TreeUpdateAndQuery(benchmark::State& state)
{
    const int n = int(state.range(0));
    Boxes boxes(n);
    Tree tree(COLLISION_TREE_NODES_PER_BLOCK);
    for (int i = 0; i < n; ++i)
        tree.Insert(boxes.rects[size_t(i)], i);
    int64_t hits = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < n; ++i)
        {
            const Tree::Rect moved = boxes.Moved(boxes.rects[size_t(i)]);
            // The tree looks for the entry by its box, so Remove needs the old rectangle; rects[i]
            // is replaced only after it.
            tree.Remove(boxes.rects[size_t(i)], i);
            tree.Insert(moved, i);
            boxes.rects[size_t(i)] = moved;
        }
        // Searches wait until all boxes have moved, as in the brute-force scan; each box also
        // finds itself in both.
        for (int i = 0; i < n; ++i)
        {
            int32_t found = 0;
            tree.Search(boxes.rects[size_t(i)], found, nullptr, nullptr);
            hits += found;
        }
    }
    benchmark::DoNotOptimize(hits);
    // Inverted rate: seconds per box. 10 iterations of 1000 boxes in 0.05 s give 5 microseconds.
    state.counters["per_box"] = benchmark::Counter(double(state.iterations()) * n,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TreeUpdateAndQuery)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same moves and searches as a scan of every box.
void BM_BruteForceQuery(benchmark::State& state)
{
    const int n = int(state.range(0));
    Boxes boxes(n);
    int64_t hits = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < n; ++i)
            boxes.rects[size_t(i)] = boxes.Moved(boxes.rects[size_t(i)]);
        for (int i = 0; i < n; ++i)
        {
            const Tree::Rect& q = boxes.rects[size_t(i)];
            // Tests n * n pairs: a million for 1000 boxes, a hundred million for 10000.
            for (const Tree::Rect& r : boxes.rects)
                hits += Tree::Overlap(q, r) ? 1 : 0;
        }
    }
    benchmark::DoNotOptimize(hits);
    state.counters["per_box"] = benchmark::Counter(double(state.iterations()) * n,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BruteForceQuery)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The game file loads through the services the later layers install.
    App_InstallServices();
    benchmark::Initialize(&argc, argv);
    // Arguments the library does not know end the program before anything is run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
