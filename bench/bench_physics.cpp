// Physics: 500 and 2,000 dynamic boxes settling on the ground, stepped
// through the runner (the room's world with instances following their
// bodies and the contacts dispatched as collision events) against bare
// Box2D stepping the same scene; the contact stack gathering and handing
// out the contacts of many touching pairs (time per contact stays flat as
// their number grows); and some 5,000 to 20,000 particles stepped in a box: liquid,
// tensile, and rigid groups.
#include "App_Services.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Physics/Physics_Particles.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Room/Room_Class.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/MemoryManager.h"
#include "gamebuilder/Source.h"

#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int kSteps = 120; // two seconds of game at 60 steps a second
constexpr float kScale = 0.1f;

const char* kGame = R"(
bytecode 17
code ev_hit
    exit.i
end
object obj_ground physics=1
    event collision 1 ev_hit
end
object obj_box physics=1
    event collision 1 ev_hit
end
)";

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
    }
};

void LoadGame()
{
    static LoadedGame game;
}

// Box i of n in pixels: columns of 20-pixel boxes with a little gap,
// stacked up to 25 high above a ground at y = 1000.
void BoxAt(int i, float* x, float* y)
{
    const int column = i / 25, row = i % 25;
    *x = 20.0f + float(column) * 22.0f;
    *y = 980.0f - float(row) * 21.0f;
}

float GroundWidth(int n)
{
    return float((n + 24) / 25) * 22.0f + 40.0f;
}

struct RunnerScene
{
    CRoom room;
    std::vector<CInstance*> instances;
    explicit RunnerScene(int n)
    {
        LoadGame();
        Run_Room = &room;
        room.m_speed = 60;
        room.m_pPhysicsWorld = new CPhysicsWorld(60, kScale);
        CPhysicsFixture ground;
        const float w = GroundWidth(n);
        ground.SetBoxShape(w * 0.5f * kScale, 10.0f * kScale);
        CInstance* g = room.CreateInstance(0, w * 0.5f, 1010.0f);
        room.m_pPhysicsWorld->CreatePhysicsObject(&ground, g, false, 0.0f, 0.0f);
        instances.push_back(g);
        CPhysicsFixture box;
        box.SetBoxShape(10.0f * kScale, 10.0f * kScale);
        box.m_density = 1.0f;
        for (int i = 0; i < n; ++i)
        {
            float x, y;
            BoxAt(i, &x, &y);
            CInstance* b = room.CreateInstance(1, x, y);
            room.m_pPhysicsWorld->CreatePhysicsObject(&box, b, false, 0.0f, 0.0f);
            instances.push_back(b);
        }
    }
    ~RunnerScene()
    {
        delete room.m_pPhysicsWorld;
        room.m_pPhysicsWorld = nullptr;
        room.ClearActiveList();
        Run_Room = nullptr;
    }
};

struct BareScene
{
    b2World world{b2Vec2(0.0f, 10.0f)};
    explicit BareScene(int n)
    {
        const float w = GroundWidth(n);
        b2BodyDef gd;
        gd.position.Set(w * 0.5f * kScale, 1010.0f * kScale);
        b2PolygonShape gs;
        gs.SetAsBox(w * 0.5f * kScale, 10.0f * kScale);
        world.CreateBody(&gd)->CreateFixture(&gs, 0.0f);
        b2PolygonShape bs;
        bs.SetAsBox(10.0f * kScale, 10.0f * kScale);
        for (int i = 0; i < n; ++i)
        {
            float x, y;
            BoxAt(i, &x, &y);
            b2BodyDef bd;
            bd.type = b2_dynamicBody;
            bd.position.Set(x * kScale, y * kScale);
            world.CreateBody(&bd)->CreateFixture(&bs, 1.0f);
        }
    }
};

// Game steps per second (items); the time of one step is its inverse.
void PerStep(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * kSteps);
}

// The runner's game steps of the world: sub-steps, instances following
// their bodies, collision events for every contact.
void BM_RunnerBoxesSettling(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto scene = std::make_unique<RunnerScene>(int(state.range(0)));
        state.ResumeTiming();
        for (int s = 0; s < kSteps; ++s)
            scene->room.m_pPhysicsWorld->Step(&scene->room, 60, false);
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    PerStep(state);
}
BENCHMARK(BM_RunnerBoxesSettling)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same scene on Box2D alone: b2World::Step at 1/60 s.
void BM_BareBoxesSettling(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto scene = std::make_unique<BareScene>(int(state.range(0)));
        state.ResumeTiming();
        for (int s = 0; s < kSteps; ++s)
            scene->world.Step(1.0f / 60.0f, 10, 10);
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    PerStep(state);
}
BENCHMARK(BM_BareBoxesSettling)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Gathering the contacts of n touching pairs over two sub-steps (each pair
// seen twice) and handing them out: the time per contact stays flat from
// 2,000 to 16,000 pairs once the stack has grown to hold them.
void BM_ContactStack(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::vector<char> fixtures(size_t(n) * 2);
    PhysicsContactStack stack;
    int64_t handed = 0;
    auto gather = [&]
    {
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < n; ++i)
            {
                PlContactInfo c{};
                c.a = reinterpret_cast<PlFixture*>(&fixtures[size_t(2 * i)]);
                c.b = reinterpret_cast<PlFixture*>(&fixtures[size_t(2 * i + 1)]);
                c.pointCount = 2;
                stack.Push(c);
            }
        while (PhysicsContactRecord* r = stack.Pop())
            handed += r->count;
    };
    // The stack grows to its size once and keeps it; the steps after that
    // are what a running game pays.
    gather();
    for (auto _ : state)
        gather();
    benchmark::DoNotOptimize(handed);
    state.counters["ns/contact"] = benchmark::Counter(double(state.iterations()) * n * 2 / 1e9,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ContactStack)->Arg(2000)->Arg(16000)->Unit(benchmark::kMicrosecond);

// Particles in a box of static walls 50 m wide, one step each after 30
// steps of settling in; the time per particle is the rows' common measure.
std::unique_ptr<PlWorld, void (*)(PlWorld*)> ParticleBox()
{
    std::unique_ptr<PlWorld, void (*)(PlWorld*)> world(PlWorld_Create({0.0f, 10.0f}), PlWorld_Destroy);
    PlBody* ground = PlBody_Create(world.get(), PlBodyDef());
    const PlVec boxes[][2] = {{{25.0f, 50.5f}, {26.0f, 0.5f}}, {{-0.5f, 25.0f}, {0.5f, 26.0f}},
                              {{50.5f, 25.0f}, {0.5f, 26.0f}}};
    for (const auto& b : boxes)
    {
        PlShape s = PlShape_Box(b[1].x, b[1].y);
        for (PlVec& v : s.vertices)
            v = PlVec{v.x + b[0].x, v.y + b[0].y};
        PlFixtureDef f;
        f.shape = &s;
        PlFixture_Create(ground, f);
    }
    return world;
}

void StepParticles(benchmark::State& state, PlWorld* world, PhysicsParticles& particles)
{
    for (int i = 0; i < 30; ++i)
        particles.Step(world, 1.0f / 60.0f);
    for (auto _ : state)
        particles.Step(world, 1.0f / 60.0f);
    state.counters["particles"] = double(particles.Count());
    state.counters["ns/particle"] = benchmark::Counter(double(state.iterations()) * particles.Count() / 1e9,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A block of liquid of 7,227 particles (flags 0), or of tensile particles
// (surface tension on every pair).
void BM_Particles(benchmark::State& state)
{
    auto world = ParticleBox();
    PhysicsParticles particles;
    particles.m_radius = 0.2f;
    PhysicsParticleGroupDef def;
    def.flags = uint32_t(state.range(0));
    def.position = {25.0f, 30.0f};
    def.shape = PlShape_Box(15.0f, 11.0f);
    particles.CreateGroup(def);
    StepParticles(state, world.get(), particles);
}
BENCHMARK(BM_Particles)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Particles)->Name("BM_ParticlesTensile")->Arg(kParticleTensile)->Unit(benchmark::kMillisecond);

// A square block of about 5,000 or 20,000 water particles (radius 0.2 m)
// settling on the box's floor: the solver's cost per particle and step.
void BM_ParticlesWater(benchmark::State& state)
{
    auto world = ParticleBox();
    PhysicsParticles particles;
    particles.m_radius = 0.2f;
    const float half = std::sqrt(float(state.range(0))) * 0.3f * 0.5f;
    PhysicsParticleGroupDef def;
    def.position = {25.0f, 50.0f - half - 0.5f};
    def.shape = PlShape_Box(half, half);
    particles.CreateGroup(def);
    StepParticles(state, world.get(), particles);
}
BENCHMARK(BM_ParticlesWater)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// 60 rigid groups of 13 x 13 particles (10,140) dropped in rows onto the
// floor and onto each other.
void BM_ParticlesRigid(benchmark::State& state)
{
    auto world = ParticleBox();
    PhysicsParticles particles;
    particles.m_radius = 0.2f;
    for (int i = 0; i < 60; ++i)
    {
        PhysicsParticleGroupDef def;
        def.groupFlags = kParticleGroupRigid;
        def.position = {4.0f + float(i % 10) * 4.8f, 20.0f + float(i / 10) * 4.8f};
        def.shape = PlShape_Box(1.95f, 1.95f);
        particles.CreateGroup(def);
    }
    StepParticles(state, world.get(), particles);
}
BENCHMARK(BM_ParticlesRigid)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    App_InstallServices();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
