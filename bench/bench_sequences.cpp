// Sequences: 1,000 sequence elements in a room, each playing a sequence of a
// group track with 10 interpolated parameter tracks (position, scale,
// rotation, origin, image speed, image index, gain, pitch and two colours),
// updated once per frame: the time per parameter track per update. And
// animation curves: evaluations per second of a linear and of a Bezier
// channel against the same shapes written directly in C++ (a segment search
// and a lerp; the smoothstep formula the Bezier handles follow), so the
// ratios show what the curve machinery costs over the bare arithmetic.
#include "App_Services.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/TimeLine/Sequence_Manager.h"
#include "Files/TimeLine/Sequence_Update.h"
#include "Platform/MemoryManager.h"
#include "gamebuilder/Source.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

constexpr int kTracks = 10;

// Ten parameter subtracks of one group track, each with two stretched keys
// interpolated linearly over a looping 60-frame sequence; the curves: a
// linear one through 9 points and a Bezier ease (handles at a third).
std::string Source()
{
    std::string s = R"(
bytecode 17
major_version 2
animcurve "steps"
    curve_channel "x" type=linear
    point 0 0
    point 0.125 0.3
    point 0.25 0.1
    point 0.375 0.6
    point 0.5 0.4
    point 0.625 0.9
    point 0.75 0.7
    point 0.875 1
    point 1 0.5
end
animcurve "ease"
    curve_channel "x" type=bezier iterations=16
    point 0 0 out=0.3333,0
    point 1 1 in=-0.3333,0
end
sequence "bench" length=60 loop=loop speed=60
    track GroupTrack "group"
)";
    const char* reals[] = {"position",    "scale",       "rotation", "origin",
                           "image_speed", "image_index", "gain",     "pitch"};
    for (const char* name : reals)
        s += std::string("    track RealTrack \"") + name + "\" parent=0 subtype=" + name +
             " interpolation=1\n    key 0 1 length=30 stretch=1\n    channel 1 2\n"
             "    key 30 5 length=30 stretch=1\n    channel 1 7\n";
    for (const char* name : {"blend_multiply", "blend_add"})
        s += std::string("    track ColourTrack \"") + name + "\" parent=0 subtype=" + name +
             " interpolation=1\n    key 0 0xFF102030 length=30 stretch=1\n"
             "    key 30 0x80F0E0D0 length=30 stretch=1\n";
    return s + "end\n";
}

struct LoadedGame
{
    std::vector<uint8_t> image;
    LoadedGame()
    {
        MemoryManager::Init();
        Variable_BuiltIn_Clear();
        Variable_BuiltIn_BeginGlobals();
        image = gamebuilder::BuildFromSource(Source());
        GameFile_PreScan(image.data(), uint32_t(image.size()));
        GameFile_LoadChunks(image.data(), uint32_t(image.size()));
    }
};

LoadedGame& Game()
{
    static LoadedGame game;
    return game;
}

void BM_SequenceUpdate(benchmark::State& state)
{
    Game();
    const int64_t count = state.range(0);
    CRoom room;
    Run_Room = &room;
    CLayer* layer = Layer_Create(&room, 0, "sequences");
    for (int64_t i = 0; i < count; ++i)
    {
        CLayerSequenceElement* element = Layer_AllocSequenceElement();
        element->m_sequence = 0;
        element->m_x = float(i % 640);
        element->m_y = float(i / 640);
        // Spread the heads so that the keys met differ.
        element->m_headPosition = float(i % 60);
        Layer_AddElement(&room, layer, element, true);
    }
    Sequence_UpdateElements(&room); // instantiates
    for (auto _ : state)
        Sequence_UpdateElements(&room);
    state.counters["per_track"] =
        benchmark::Counter(double(state.iterations()) * double(count) * kTracks,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    Layer_FreeRoomElements(&room);
    Run_Room = nullptr;
}
BENCHMARK(BM_SequenceUpdate)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The places evaluated: 1,024 spread over [0, 1].
std::vector<float> Places()
{
    std::vector<float> xs;
    for (int i = 0; i < 1024; ++i)
        xs.push_back(float((i * 389) % 1024) / 1023.0f);
    return xs;
}

CAnimCurveChannel* Channel(int32_t curve)
{
    Game();
    CAnimCurve* c = AnimCurveManager_GetCurve(curve);
    return c != nullptr && c->m_channels.Count() > 0 ? c->m_channels[0] : nullptr;
}

void Evaluate(benchmark::State& state, CAnimCurveChannel* channel)
{
    const std::vector<float> xs = Places();
    float sum = 0.0f;
    for (auto _ : state)
        for (float x : xs)
            sum += channel->Evaluate(x);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * int64_t(xs.size()));
}

void BM_CurveLinear(benchmark::State& state)
{
    Evaluate(state, Channel(0));
}
BENCHMARK(BM_CurveLinear);

void BM_CurveBezier(benchmark::State& state)
{
    Evaluate(state, Channel(1));
}
BENCHMARK(BM_CurveBezier);

// The linear shape directly: the segment by binary search, then a lerp.
void BM_DirectLinear(benchmark::State& state)
{
    const float px[] = {0, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1};
    const float pv[] = {0, 0.3f, 0.1f, 0.6f, 0.4f, 0.9f, 0.7f, 1, 0.5f};
    const std::vector<float> xs = Places();
    float sum = 0.0f;
    for (auto _ : state)
        for (float x : xs)
        {
            const int i = std::clamp(int(std::upper_bound(px, px + 9, x) - px) - 1, 0, 7);
            sum += pv[i] + (pv[i + 1] - pv[i]) * (x - px[i]) / (px[i + 1] - px[i]);
        }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * int64_t(xs.size()));
}
BENCHMARK(BM_DirectLinear);

// The ease directly: smoothstep, the shape the Bezier handles approximate.
void BM_DirectEase(benchmark::State& state)
{
    const std::vector<float> xs = Places();
    float sum = 0.0f;
    for (auto _ : state)
        for (float x : xs)
            sum += x * x * (3.0f - 2.0f * x);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * int64_t(xs.size()));
}
BENCHMARK(BM_DirectEase);

} // namespace

int main(int argc, char** argv)
{
    App_InstallServices();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
