// Skeleton animation on the recording GL device: 1,000 instances of a
// 30-bone skeleton (a chain of bones, one region attachment on each), each
// frame advanced by one image-index step, posed (animation state, world
// transforms, bounds) and drawn through the vertex batch. The counters give
// nanoseconds per bone per frame for posing alone and for posing and
// drawing together.
#include "bench_recorded_device.h"

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Animation/Skeleton_Kit.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int kInstances = 1000;
constexpr int kBones = 30;

// Builds the skeleton as JSON text. b0 is the root and each later bone hangs 8 units along x from
// the one before, so b29 starts 29 * 8 = 232 units out and its world transform depends on the
// whole chain.
std::string SkeletonJson()
{
    std::string bones = "{\"name\":\"b0\"}", slots, attachments, timelines;
    for (int i = 1; i < kBones; ++i)
        bones += ",{\"name\":\"b" + std::to_string(i) + "\",\"parent\":\"b" + std::to_string(i - 1) +
                 "\",\"x\":8,\"length\":8}";
    for (int i = 0; i < kBones; ++i)
    {
        const std::string n = std::to_string(i);
        slots += std::string(i > 0 ? "," : "") + "{\"name\":\"s" + n + "\",\"bone\":\"b" + n +
                 "\",\"attachment\":\"r\"}";
        attachments += std::string(i > 0 ? "," : "") + "\"s" + n +
                       "\":{\"r\":{\"path\":\"r\",\"width\":8,\"height\":8}}";
        // Every bone gets its own keys: rotation goes 0, 10, 0 over one second, with a curve on
        // the first half, while translation moves to (2, 1), so no bone can skip timeline work.
        timelines +=
            std::string(i > 0 ? "," : "") + "\"b" + n +
            "\":{\"rotate\":[{\"time\":0,\"value\":0,\"curve\":[0.3,0,0.6,10]},{\"time\":0.5,\"value\":10},"
            "{\"time\":1,\"value\":0}],\"translate\":[{\"time\":0},{\"time\":1,\"x\":2,\"y\":1}]}";
    }
    return "{\"bones\":[" + bones + "],\"slots\":[" + slots +
           "],\"skins\":[{\"name\":\"default\",\"attachments\":{" + attachments +
           "}}],\"animations\":{\"wave\":{\"bones\":{" + timelines + "}}}}";
}

// The instances share one sprite, which borrows the atlas and data that the scene owns. The device
// is declared first, so graphics are up before the constructor reads the white texture's id and go
// down after everything else.
struct Scene
{
    RecordedDevice device;
    SkelAtlas* atlas = nullptr;
    SkelSkeletonData* data = nullptr;
    CSkeletonSprite sprite;
    std::vector<std::unique_ptr<CSkeletonInstance>> instances;

    Scene()
    {
        // The region name r has to match the path that the attachments in the JSON give.
        const std::string atlasText = "page.png\nsize: 16, 16\nr\nbounds: 0, 0, 8, 8\n";
        atlas = SkelAtlas_Read(atlasText.data(), atlasText.size(), "");
        // The page draws with the white texture.
        atlas->pages[0].rendererObject = intptr_t(g_GraphicsState.whiteTextureId) + 1;
        const std::string json = SkeletonJson();
        SkelStr error;
        data = SkelJson_Read(json.data(), json.size(), atlas, &error);
        if (data == nullptr)
            abort();
        sprite.m_atlas = atlas;
        sprite.m_data = data;
        Skel_SetYDown(true);
        for (int i = 0; i < kInstances; ++i)
        {
            instances.push_back(std::make_unique<CSkeletonInstance>());
            instances.back()->Init(&sprite);
        }
    }
    ~Scene()
    {
        // Instances go before the sprite and data they were set up from.
        instances.clear();
        // The sprite's own destructor runs after this body, so it must not still point at what is
        // disposed here.
        sprite.m_atlas = nullptr;
        sprite.m_data = nullptr;
        SkelSkeletonData_Dispose(data);
        atlas->pages[0].rendererObject = 0;
        SkelAtlas_Dispose(atlas);
    }
    void Frame(float frame, bool draw)
    {
        for (int i = 0; i < kInstances; ++i)
        {
            CSkeletonInstance& s = *instances[size_t(i)];
            // Instances stand in 40 columns, 16 pixels apart, and start up to 29 frames out of
            // step: number 999 is at (624, 384), 9 frames ahead.
            s.Update(nullptr, nullptr, frame + float(i % 30), float(i % 40) * 16.0f, float(i / 40) * 16.0f, 1,
                     1, 0);
            if (draw)
                Skeleton_Draw(&sprite, s.m_skeleton, 0xFFFFFF, 1.0f);
        }
        // Sends what is still batched, so that its cost counts in this frame.
        if (draw)
            Graphics_FlushBatch();
    }
};

void Run(benchmark::State& state, bool draw)
{
    Scene scene;
    float frame = 0;
    for (auto _ : state)
    {
        scene.Frame(frame, draw);
        frame += 1.0f;
        benchmark::ClobberMemory();
    }
    const double bones = double(state.iterations()) * kInstances * kBones;
    state.SetItemsProcessed(int64_t(bones));
    // An inverted rate is time divided by bones: a 3 ms frame over 30,000 bones shows as 100 ns.
    state.counters["ns_per_bone"] =
        benchmark::Counter(bones, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void UpdateOnly(benchmark::State& state)
{
    Run(state, false);
}

void UpdateAndDraw(benchmark::State& state)
{
    Run(state, true);
}

} // namespace

BENCHMARK(UpdateOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(UpdateAndDraw)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
