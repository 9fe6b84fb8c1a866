// Particles: 100,000 live particles in one system.
//
// Update: one simulation step of the system (ageing, motion with gravity
// and wiggles, size, colour and alpha); the counter gives nanoseconds per
// particle. No particle dies, so every step does the same work.
//
// Draw: the system drawn with a built-in shape on the recording GL device
// (the shape quads written straight into the vertex batch), against the
// plain loop that asks the batch for 6 vertices per quad and writes them.
// The ratio of the two is the particle drawing's overhead; it is measured
// for upright particles (argument 0) and for turned ones (1), whose quads
// each need a sine and a cosine.
#include "Files/Graphics/Graphics_BuiltinImage.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Support/Support_Random.h"

#include "bench_recorded_device.h"

#include <benchmark/benchmark.h>

namespace
{

constexpr int kParticles = 100000;

struct LiveSystem
{
    int32_t system;
    explicit LiveSystem(bool turned = true)
    {
        Particle_ResetState();
        Random_SetSeed(5);
        system = ParticleSystem_Create(-1, true);
        const int32_t type = ParticleType_Create();
        ParticleType_SetShape(type, 1);
        ParticleType_SetSize(type, 0.1f, 0.3f, 0.001f, 0.05f);
        ParticleType_SetSpeed(type, 1.0f, 3.0f, -0.001f, 0.2f);
        ParticleType_SetDirection(type, 0.0f, 360.0f, 0.5f, 4.0f);
        if (turned)
            ParticleType_SetOrientation(type, false, 0.0f, 360.0f, 1.0f, 2.0f);
        ParticleType_SetGravity(type, 0.01f, 270.0f);
        ParticleType_SetColour2(type, 0x0000FF, 0xFF0000);
        ParticleType_SetAlpha3(type, 1.0f, 0.5f, 0.0f);
        ParticleType_SetLife(type, 1000000000, 1000000000);
        const int32_t emitter = ParticleEmitter_Create(system);
        ParticleEmitter_SetRegion(system, emitter, 0, 640, 0, 480, 0, 0);
        ParticleEmitter_Burst(system, emitter, type, kParticles);
    }
    ~LiveSystem() { Particle_ResetState(); }
};

void ParticleUpdate(benchmark::State& state)
{
    LiveSystem live;
    for (auto _ : state)
    {
        ParticleSystem_Update(live.system);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_particle"] = benchmark::Counter(
        double(kParticles) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * kParticles);
}

// Turned particles (each quad rotated) when the argument is 1, upright ones
// (the plain loop's work) when it is 0.
void ParticleDraw(benchmark::State& state)
{
    RecordedDevice device;
    BuiltinImage_Init(BuiltinImage_DefaultTable());
    LiveSystem live(state.range(0) != 0);
    Particle_InitShapeTextures();
    for (auto _ : state)
    {
        ParticleSystem_DrawIt(live.system);
        Graphics_FlushBatch();
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_particle"] = benchmark::Counter(
        double(kParticles) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * kParticles);
    Particle_Shutdown();
}

// The same quads, one batch request of 6 vertices each.
__attribute__((noinline)) void PlainLoop(GLTexture* texture)
{
    for (int i = 0; i < kParticles; ++i)
    {
        auto* v = static_cast<VertexTextured*>(
            Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, texture, LAYOUT_TEXTURED, 6));
        const float x = float(i % 640), y = float((i / 640) % 480), x2 = x + 12.0f, y2 = y + 12.0f;
        v[0] = {0, 0, 0x80FF0000u, x, y, 0.0f};
        v[1] = {1, 0, 0x80FF0000u, x2, y, 0.0f};
        v[2] = {1, 1, 0x80FF0000u, x2, y2, 0.0f};
        v[3] = {1, 1, 0x80FF0000u, x2, y2, 0.0f};
        v[4] = {0, 1, 0x80FF0000u, x, y2, 0.0f};
        v[5] = {0, 0, 0x80FF0000u, x, y, 0.0f};
    }
}

void PlainQuads(benchmark::State& state)
{
    RecordedDevice device;
    BuiltinImage_Init(BuiltinImage_DefaultTable());
    GLTexture* texture = BuiltinImage_Load(2);
    for (auto _ : state)
    {
        PlainLoop(texture);
        Graphics_FlushBatch();
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_particle"] = benchmark::Counter(
        double(kParticles) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * kParticles);
}

} // namespace

BENCHMARK(ParticleUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(ParticleDraw)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainQuads)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
