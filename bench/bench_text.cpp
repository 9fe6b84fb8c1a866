// Text drawing on the recording GL device: 10,000 glyphs a frame (100 lines
// of 100 characters) through Text_Draw with the built-in font of version-2
// games and with a FreeType font (DejaVu Sans, its glyphs in the cache after
// the first frame), against a loop that writes the same number of glyph
// quads into a preallocated array. The ratio is the cost of laying out and
// drawing text over writing its vertices.
#include "bench_recorded_device.h"
#include "App_Services.h"

#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Text.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Recorder.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Linux/Window/X11_WindowM.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
constexpr int kLines = 100;
constexpr int kColumns = 100;
constexpr int kGlyphs = kLines * kColumns;

// The text state and the fonts go before the graphics.
struct TextDevice : RecordedDevice
{
    ~TextDevice()
    {
        Text_Shutdown();
        Font_FreeAll();
    }
};

// 100 lines of printable characters.
std::string Page()
{
    std::string text;
    for (int line = 0; line < kLines; ++line)
    {
        for (int c = 0; c < kColumns; ++c)
            text += char('!' + (line * 7 + c) % 94);
        text += '\n';
    }
    return text;
}

void DrawPage(benchmark::State& state, const std::string& text)
{
    for (auto _ : state)
    {
        Text_Draw(text.c_str(), -1, -1, 0.0f, 0.0f);
        Graphics_FlushBatch();
        ++g_TimingBars.frameCount;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kGlyphs);
}

void BuiltinFont(benchmark::State& state)
{
    TextDevice device;
    g_GameFile.version2Mode = true;
    Text_SetFont(-1);
    DrawPage(state, Page());
    state.counters["draws"] =
        benchmark::Counter(double(device.gl.Count(GL_ENTRY_DrawArrays)) / double(state.iterations()));
}

// A bundle of its own ("assets/" under a temporary working directory)
// holding DejaVu Sans, as a game ships its font files.
struct FontBundle
{
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::path root;
    FontBundle()
    {
        char pattern[] = "/tmp/talvexion_bench_XXXXXX";
        root = mkdtemp(pattern);
        std::filesystem::create_directories(root / "assets");
        std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", root / "assets/dejavusans.ttf");
        std::filesystem::current_path(root);
    }
    ~FontBundle()
    {
        std::filesystem::current_path(old);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

void FreeTypeFont(benchmark::State& state)
{
    FontBundle bundle;
    TextDevice device;
    Font_FreeAll();
    const int32_t font = Font_AddFile("DejaVuSans.ttf", 12, false, false, 32, 127);
    if (font < 0)
    {
        state.SkipWithError("DejaVu Sans could not be read");
        return;
    }
    Text_SetFont(font);
    DrawPage(state, Page());
}

void QuadsIntoAnArray(benchmark::State& state)
{
    std::vector<VertexTextured> vertices(size_t(kGlyphs) * 6);
    for (auto _ : state)
    {
        VertexTextured* v = vertices.data();
        for (int i = 0; i < kGlyphs; ++i, v += 6)
        {
            const float x = float(i % kColumns) * 7.0f, y = float(i / kColumns) * 13.0f;
            const float x2 = x + 9.0f, y2 = y + 15.0f;
            v[0] = {0.0f, 0.0f, 0xFFFFFFFFu, x, y, 0.0f};
            v[1] = {1.0f, 0.0f, 0xFFFFFFFFu, x2, y, 0.0f};
            v[2] = {1.0f, 1.0f, 0xFFFFFFFFu, x2, y2, 0.0f};
            v[3] = v[2];
            v[4] = {0.0f, 1.0f, 0xFFFFFFFFu, x, y2, 0.0f};
            v[5] = v[0];
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kGlyphs);
}
} // namespace

int main(int argc, char** argv)
{
    App_InstallServices();
    MemoryManager::Init();
    benchmark::RegisterBenchmark("Glyphs10k/draw_text_builtin", BuiltinFont)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Glyphs10k/draw_text_freetype", FreeTypeFont)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Glyphs10k/array", QuadsIntoAnArray)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
