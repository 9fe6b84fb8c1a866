// Tilemap drawing on the recording GL device: a 256 x 256 map of 16 x 16
// tiles (every cell set, a quarter of them mirrored, flipped or rotated)
// drawn each frame through the batched path, with a 640 x 480 view (1,200
// visible cells) and with a view over the whole map (65,536 cells), against
// a loop that writes the same number of tile quads into a preallocated
// array. Items are drawn tiles: the ratio is the cost per tile of the
// tilemap path over writing its vertices, and the two views show that the
// cost follows the visible tiles, not the map.
#include "bench_recorded_device.h"
#include "App_Services.h"

#include "Files/Background/Background_Class.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Layers_Draw.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr int kSide = 256;
constexpr int kTile = 16;

struct TilemapScene
{
    RecordedDevice device;
    CBackground tileset;
    std::vector<uint32_t> ids;
    CLayerTilemapElement map;
    TilemapScene()
    {
        tileset.textureId = GR_Texture_Create(64, 64, false, 0, 0);
        tileset.width = tileset.height = 64;
        tileset.tileWidth = tileset.tileHeight = kTile;
        tileset.columns = 4;
        tileset.framesPerTile = 1;
        tileset.tileCount = 16;
        for (uint32_t i = 0; i < 16; ++i)
            ids.push_back(i);
        tileset.tileIds = reinterpret_cast<const uint8_t*>(ids.data());
        map.m_width = map.m_height = kSide;
        Tilemap_AllocCells(&map);
        for (int i = 0; i < kSide * kSide; ++i)
            map.m_pCells[i] = uint32_t(i % 15 + 1) | (i % 4 == 0 ? uint32_t(i % 3 + 1) << 28 : 0u);
    }
    ~TilemapScene() { MemFree(map.m_pCells); }
};

void DrawMap(benchmark::State& state, float width, float height)
{
    TilemapScene scene;
    const float cull[4] = {0.0f, 0.0f, width, height};
    const int64_t tiles = int64_t(width / kTile) * int64_t(height / kTile);
    for (auto _ : state)
    {
        Tilemap_DrawWith(cull, &scene.tileset, nullptr, &scene.map, 0.0f, 0.0f, 0.0f);
        Graphics_FlushBatch();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * tiles);
}

void ViewOfTheMap(benchmark::State& state)
{
    DrawMap(state, 640.0f, 480.0f);
}

void WholeMap(benchmark::State& state)
{
    DrawMap(state, float(kSide * kTile), float(kSide * kTile));
}

void QuadsIntoAnArray(benchmark::State& state)
{
    const int tiles = int(state.range(0));
    std::vector<VertexTextured> vertices(size_t(tiles) * 6);
    for (auto _ : state)
    {
        VertexTextured* v = vertices.data();
        for (int i = 0; i < tiles; ++i, v += 6)
        {
            const float x = float(i % kSide) * kTile, y = float(i / kSide) * kTile;
            const float x2 = x + kTile, y2 = y + kTile;
            v[0] = {0.0f, 0.0f, 0xFFFFFFFFu, x, y, 0.0f};
            v[1] = {1.0f, 0.0f, 0xFFFFFFFFu, x2, y, 0.0f};
            v[2] = {0.0f, 1.0f, 0xFFFFFFFFu, x, y2, 0.0f};
            v[3] = v[2];
            v[4] = v[1];
            v[5] = {1.0f, 1.0f, 0xFFFFFFFFu, x2, y2, 0.0f};
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * tiles);
}
} // namespace

int main(int argc, char** argv)
{
    App_InstallServices();
    MemoryManager::Init();
    benchmark::RegisterBenchmark("Tilemap256/view_640x480", ViewOfTheMap)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Tilemap256/whole_map", WholeMap)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Tilemap256/array", QuadsIntoAnArray)
        ->Arg(1200)
        ->Arg(kSide * kSide)
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
