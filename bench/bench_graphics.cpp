// The vertex batch and the render-state manager on the recording GL device.
//
// Quads: 100,000 untransformed quads (6 vertices of the 24-byte layout each)
// written through the batch, against a loop that writes the same vertices
// into a preallocated array; the batch includes its flushes to the device,
// which here only counts the draws. The ratio of the two is the batch's
// overhead.
//
// States: 1,000,000 render-state requests, each followed by a flush as a
// draw would make it; one request in ten is a real change. The device counts
// the GL calls it receives, which must equal the real changes.
#include "bench_recorded_device.h"

#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Recorder.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Linux/Window/X11_WindowM.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace
{
constexpr int kQuads = 100000;
constexpr int kRequests = 1000000;

inline void WriteQuad(VertexTextured* v, float x, float y, uint32_t colour)
{
    const float x2 = x + 16.0f, y2 = y + 16.0f;
    v[0] = {0.0f, 0.0f, colour, x, y, 0.0f};
    v[1] = {1.0f, 0.0f, colour, x2, y, 0.0f};
    v[2] = {1.0f, 1.0f, colour, x2, y2, 0.0f};
    v[3] = {1.0f, 1.0f, colour, x2, y2, 0.0f};
    v[4] = {0.0f, 1.0f, colour, x, y2, 0.0f};
    v[5] = {0.0f, 0.0f, colour, x, y, 0.0f};
}

void QuadsThroughTheBatch(benchmark::State& state)
{
    RecordedDevice device;
    GLTexture* texture = g_GraphicsState.whiteTexture;
    for (auto _ : state)
    {
        for (int i = 0; i < kQuads; ++i)
        {
            auto* v = static_cast<VertexTextured*>(
                Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, texture, LAYOUT_TEXTURED, 6));
            WriteQuad(v, float(i & 511), float(i >> 9), 0xFFFFFFFFu);
        }
        Graphics_FlushBatch();
        benchmark::ClobberMemory();
    }
    state.counters["draws"] =
        benchmark::Counter(double(device.gl.Count(GL_ENTRY_DrawArrays)) / double(state.iterations()));
    state.SetItemsProcessed(state.iterations() * kQuads);
}

void QuadsIntoAnArray(benchmark::State& state)
{
    std::vector<VertexTextured> vertices(size_t(kQuads) * 6);
    for (auto _ : state)
    {
        VertexTextured* v = vertices.data();
        for (int i = 0; i < kQuads; ++i, v += 6)
            WriteQuad(v, float(i & 511), float(i >> 9), 0xFFFFFFFFu);
        benchmark::DoNotOptimize(vertices.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kQuads);
}

void RenderStateRequests(benchmark::State& state)
{
    RecordedDevice device;
    // States that each become exactly one GL call when they change.
    static constexpr int32_t kStates[] = {RS_ZTESTENABLE,      RS_ZWRITEENABLE,  RS_ZFUNC,
                                          RS_ALPHABLENDENABLE, RS_STENCILENABLE, RS_STENCILWRITEMASK};
    CRenderStateManager& states = g_RenderStateManager;
    size_t changes = 0;
    size_t calls = 0;
    for (auto _ : state)
    {
        device.gl.Clear();
        changes = 0;
        for (int i = 0; i < kRequests; ++i)
        {
            const int32_t id = kStates[i % 6];
            const uint32_t current = states.GetRenderState(id);
            // One request in ten asks for a new value; the others repeat
            // the value GL has.
            const bool change = i % 10 == 0;
            states.SetRenderState(id, change ? (current == 1 ? 2 : 1) : current);
            changes += change ? 1 : 0;
            states.Flush();
        }
        calls = device.gl.TotalCount();
    }
    state.counters["real_changes"] = double(changes);
    state.counters["gl_calls"] = double(calls);
    if (calls != changes)
        state.SkipWithError("GL calls differ from the real changes");
    state.SetItemsProcessed(state.iterations() * kRequests);
}
} // namespace

int main(int argc, char** argv)
{
    MemoryManager::Init();
    benchmark::RegisterBenchmark("Quads100k/batch", QuadsThroughTheBatch)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Quads100k/array", QuadsIntoAnArray)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("RenderStates1M/requests", RenderStateRequests)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
