// Sprites on the recording GL device.
//
// Draws: 100,000 draws of one sprite frame on a texture page through the
// sprite path (CSprite::Draw: frame choice, culling, the page-entry quad
// writer and the batch with its flushes to the device), against a loop that
// writes the same 6 vertices per quad into a preallocated array. The ratio
// is the sprite path's overhead. The untransformed draw (DrawSimple) is
// measured too.
//
// Nine-slice: 100,000 draws of a 64 x 32 frame with borders of 16 and 8 at
// 200 x 100 through CSprite::Draw, with every cell stretched (nine cells
// written straight into one batch allocation) and with a repeated centre
// (the settings' cached geometry, 44 quads, copied per draw), against
// nine plain quads per draw through the batch (one allocation each). The
// ratio of the stretched draw to the nine quads is nine-slice's cost.
//
// Precise collisions: two 64 x 64 sprites on top of each other whose masks
// never share a solid pixel (a checkerboard and its complement), so every
// pixel of the overlap is examined; the counter gives nanoseconds per
// examined pixel for both sprite-against-sprite variants, plain and
// rotated.
#include "App_Services.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Recorder.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Linux/Window/X11_WindowM.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace
{
constexpr int kDraws = 100000;
constexpr int kSide = 64;

struct RecordedDevice
{
    GLRecorder gl;
    RecordedDevice()
    {
        gl.keepCalls = false;
        gl.keepVertexBytes = false;
        g_ClientWidth = 640;
        g_ClientHeight = 480;
        if (!GR_D3D_Init(0, 640, 480, 0))
            abort();
        GR_SetViewArea(0, 0, 640, 480, 0);
        gl.Clear();
    }
    ~RecordedDevice()
    {
        Sprite_Reset();
        Graphics_Reset();
    }
};

// A 16 x 16 frame at (32, 16) of a 256 x 256 page, as the file's sprites
// draw.
struct PageSprite
{
    std::vector<uint32_t> pixels = std::vector<uint32_t>(256 * 256, 0xFFFFFFFFu);
    TexturePageEntry entry{};
    TexturePageEntry* frames[1] = {&entry};
    CSprite sprite;
    PageSprite()
    {
        entry = TexturePageEntry{32, 16, 16, 16, 0, 0, 16, 16, 16, 16, 0};
        entry.texture = int16_t(GR_Texture_CreateFromRGBA(256, 256, pixels.data(), 256 * 256 * 4));
        sprite.m_width = sprite.m_height = 16;
        sprite.m_frameCount = 1;
        sprite.m_ppFrames = frames;
        sprite.ComputeBoundingRadius();
    }
    ~PageSprite() { sprite.DetachFrames(); }
};

// The loops on their own (not inlined), so that a profiler can count them.
__attribute__((noinline)) void DrawLoop(CSprite& sprite)
{
    for (int i = 0; i < kDraws; ++i)
        sprite.Draw(-1, 0.0f, float(i & 511), float((i >> 9) & 255), 1.0f, 1.0f, 0.0f, 1.0f);
}

void SpriteDraws(benchmark::State& state)
{
    RecordedDevice device;
    PageSprite page;
    for (auto _ : state)
    {
        DrawLoop(page.sprite);
        Graphics_FlushBatch();
        benchmark::ClobberMemory();
    }
    state.counters["draws"] =
        benchmark::Counter(double(device.gl.Count(GL_ENTRY_DrawArrays)) / double(state.iterations()));
    state.SetItemsProcessed(state.iterations() * kDraws);
}

void SpriteDrawsSimple(benchmark::State& state)
{
    RecordedDevice device;
    PageSprite page;
    for (auto _ : state)
    {
        for (int i = 0; i < kDraws; ++i)
            page.sprite.DrawSimple(0, float(i & 511), float((i >> 9) & 255));
        Graphics_FlushBatch();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}

// One quad of the frame at (x, y), as the page-entry writer places it.
inline void WriteQuad(VertexTextured* v, int i)
{
    const float u0 = 32.0f / 256.0f, v0 = 16.0f / 256.0f, u1 = 48.0f / 256.0f, v1 = 32.0f / 256.0f;
    const float x = float(i & 511), y = float((i >> 9) & 255), x2 = x + 16.0f, y2 = y + 16.0f;
    v[0] = {u0, v0, 0xFFFFFFFFu, x, y, 0.0f};
    v[1] = {u1, v0, 0xFFFFFFFFu, x2, y, 0.0f};
    v[2] = {u1, v1, 0xFFFFFFFFu, x2, y2, 0.0f};
    v[3] = {u1, v1, 0xFFFFFFFFu, x2, y2, 0.0f};
    v[4] = {u0, v1, 0xFFFFFFFFu, x, y2, 0.0f};
    v[5] = {u0, v0, 0xFFFFFFFFu, x, y, 0.0f};
}

// Quads per draw, each its own batch allocation.
__attribute__((noinline)) void BatchLoop(GLTexture* texture, int quads)
{
    for (int i = 0; i < kDraws; ++i)
        for (int q = 0; q < quads; ++q)
            WriteQuad(static_cast<VertexTextured*>(
                          Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, texture, LAYOUT_TEXTURED, 6)),
                      i + q);
}

__attribute__((noinline)) void ArrayLoop(VertexTextured* v)
{
    for (int i = 0; i < kDraws; ++i, v += 6)
        WriteQuad(v, i);
}

template <int Quads> void QuadsThroughTheBatch(benchmark::State& state)
{
    RecordedDevice device;
    PageSprite page;
    GLTexture* texture = GR_Texture_GetGLTexture(page.entry.texture);
    for (auto _ : state)
    {
        BatchLoop(texture, Quads);
        Graphics_FlushBatch();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}

void QuadsIntoAnArray(benchmark::State& state)
{
    std::vector<VertexTextured> vertices(size_t(kDraws) * 6);
    for (auto _ : state)
    {
        ArrayLoop(vertices.data());
        benchmark::DoNotOptimize(vertices.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}

// The 64 x 32 frame at (32, 16) of a 256 x 256 page with nine-slice
// settings of borders 16 (left and right) and 8 (top and bottom).
struct NineSliceSprite
{
    std::vector<uint32_t> pixels = std::vector<uint32_t>(256 * 256, 0xFFFFFFFFu);
    TexturePageEntry entry{};
    TexturePageEntry* frames[1] = {&entry};
    CSprite sprite;
    explicit NineSliceSprite(int32_t centreMode)
    {
        entry = TexturePageEntry{32, 16, 64, 32, 0, 0, 64, 32, 64, 32, 0};
        entry.texture = int16_t(GR_Texture_CreateFromRGBA(256, 256, pixels.data(), 256 * 256 * 4));
        sprite.m_width = 64;
        sprite.m_height = 32;
        sprite.m_frameCount = 1;
        sprite.m_ppFrames = frames;
        sprite.ComputeBoundingRadius();
        CNineSliceData* settings = new CNineSliceData();
        settings->m_left = settings->m_right = 16;
        settings->m_top = settings->m_bottom = 8;
        settings->m_enabled = true;
        settings->m_tileModes[NINESLICE_CENTRE] = centreMode;
        sprite.SetNineSliceData(settings);
    }
    ~NineSliceSprite() { sprite.DetachFrames(); }
};

__attribute__((noinline)) void NineSliceLoop(CSprite& sprite)
{
    for (int i = 0; i < kDraws; ++i)
        sprite.Draw(-1, 0.0f, float(i & 255), float((i >> 8) & 255), 200.0f / 64.0f, 100.0f / 32.0f, 0.0f,
                    1.0f);
}

template <int32_t CentreMode> void NineSliceDraws(benchmark::State& state)
{
    RecordedDevice device;
    NineSliceSprite nine(CentreMode);
    for (auto _ : state)
    {
        NineSliceLoop(nine.sprite);
        Graphics_FlushBatch();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}

// A precise 64 x 64 sprite whose solid pixels are those with (x + y) even,
// or odd.
CSprite* Checkerboard(bool odd)
{
    std::vector<uint32_t> pixels(size_t(kSide) * kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            pixels[size_t(y) * kSide + size_t(x)] = ((x + y) & 1) == int(odd) ? 0xFFFFFFFFu : 0u;
    CSprite* sprite = Sprite_Get(Sprite_CreateEmpty());
    sprite->LoadFromPixels(pixels.data(), kSide, kSide, 1, true, false, false, 0, 0, true);
    sprite->m_bTransparent = true;
    sprite->RebuildMasks();
    return sprite;
}

template <bool Alt> void PreciseCollision(benchmark::State& state)
{
    RecordedDevice device;
    CSprite* a = Checkerboard(false);
    CSprite* b = Checkerboard(true);
    const float angle = float(state.range(0));
    const float box[4] = {0, 0, float(kSide) - (Alt ? 0.0f : 1.0f), float(kSide) - (Alt ? 0.0f : 1.0f)};
    int64_t hits = 0;
    for (auto _ : state)
    {
        const bool hit = Alt ? a->CollideSpriteAlt(0, box, b, 0, box, 0, 0, 1, 1, angle, 0, 0, 1, 1, angle)
                             : a->CollideSprite(0, box, b, 0, box, 0, 0, 1, 1, angle, 0, 0, 1, 1, angle);
        hits += hit ? 1 : 0;
        benchmark::DoNotOptimize(hit);
    }
    if (hits != 0 && angle == 0.0f)
        state.SkipWithError("complementary masks collided");
    const double pixels = double(kSide) * kSide;
    // Seconds per examined pixel (shown with its SI prefix, n for ns).
    state.counters["per pixel"] = benchmark::Counter(
        double(state.iterations()) * pixels, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::kIs1000);
}

} // namespace

int main(int argc, char** argv)
{
    App_InstallServices();
    MemoryManager::Init();
    benchmark::RegisterBenchmark("SpriteDraws100k/sprite", SpriteDraws)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SpriteDraws100k/simple", SpriteDrawsSimple)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SpriteDraws100k/batch", QuadsThroughTheBatch<1>)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SpriteDraws100k/array", QuadsIntoAnArray)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("NineSlice100k/stretched", NineSliceDraws<NINESLICE_STRETCH>)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("NineSlice100k/repeated-centre", NineSliceDraws<NINESLICE_REPEAT>)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("NineSlice100k/nine-quads", QuadsThroughTheBatch<9>)
        ->Unit(benchmark::kMillisecond);
    for (int angle : {0, 30})
    {
        benchmark::RegisterBenchmark("PreciseCollision64/whole-pixels", PreciseCollision<false>)
            ->Arg(angle)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("PreciseCollision64/pixel-centres", PreciseCollision<true>)
            ->Arg(angle)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
