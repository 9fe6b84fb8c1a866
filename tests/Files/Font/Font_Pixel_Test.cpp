// Text and backgrounds by pixels, on a real window under Xvfb (Mesa's
// software OpenGL): lines split, wrapped, aligned, coloured, scaled and
// rotated with a font of solid blocks; the built-in default font against its
// own glyph page; FreeType fonts from DejaVu with and without kerning, and a
// glyph cache too small for a line; a tileset's animated tile and a tiled
// background.
#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_DefaultData.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Text.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_BuiltinImage.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestGoldenImage.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <string>

namespace
{

constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// Font 0: solid blocks (A 6 x 10, B 6 x 12, a space), each advancing 8.
// Fonts 1 and 2: DejaVu Sans (with kerning) and Sans Mono (without),
// rasterised by the builder at 12 points without anti-aliasing. Background
// 0: four 8 x 8 tiles (none, red, green, blue) whose tile 1 cycles 1, 2, 3,
// 0 at four frames a second.
const char* kGame = R"(
texture_page pg "glyphs.png"
texture_entry e_block pg 0 0 32 16
font fnt_block entry=e_block
    glyph 32 20 1 2 2 8 0
    glyph "A" 1 1 6 10 8 0
    glyph "B" 9 1 6 12 8 0
end
font fnt_sans file="/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf" size=12 aa=0 last=126
end
font fnt_mono file="/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf" size=12 aa=0 last=126
end
background ts_tiles image="tiles.png" tile_width=8 tile_height=8 border_x=1 border_y=1 frame_time=250000
    tiles 0 0 0 0
    tiles 1 2 3 0
    tiles 2 2 2 2
    tiles 3 3 3 3
end
)";

class TextPixels : public WindowGraphics
{
protected:
    void SetUp() override
    {
        WindowGraphics::SetUp();
        Graphics_InstallChunkReaders();
        Font_InstallChunkReaders();
        Background_InstallChunkReaders();
        m_game = std::make_unique<vmtest::Game>(
            gamebuilder::ParseSource(kGame, std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Font/fixtures"));
        GR_SetViewport(0, 0, kWidth, kHeight);
        GR_SetViewArea(0, 0, float(kWidth), float(kHeight), 0);
        // Point sampling: texels land on whole pixels.
        g_RenderStateManager.SetSamplerState(0, SS_MAGFILTER, 0);
        g_RenderStateManager.SetSamplerState(0, SS_MINFILTER, 0);
        Draw_SetColour(0xFFFFFF);
        Draw_SetAlpha(1.0f);
        Clear();
    }
    void TearDown() override
    {
        Text_Shutdown();
        Font_FreeAll();
        Background_Free();
        m_game.reset();
        vmtest::ResetProgramState();
        WindowGraphics::TearDown();
    }

    static void Clear() { Graphics_Clear(kBlack, 0, 3, 1.0f); }

    static TestImage Screen()
    {
        Graphics_FlushBatch();
        const int32_t w = kWidth, h = kHeight;
        uint8_t* pixels = Graphics_ReadScreenPixels(w, h, 0, 0, &w, &h);
        TestImage image = TestImage::FromPixels(pixels, w, h);
        MemFree(pixels);
        return image;
    }

    // The blocks of the block font with their line top at y.
    static void A(TestImage& image, int x, int y, uint32_t colour = kWhite) { image.FillRect(x, y, 6, 10, colour); }
    static void B(TestImage& image, int x, int y, uint32_t colour = kWhite) { image.FillRect(x, y, 6, 12, colour); }

    // The bounding box of the pixels that are not black: left, top, right,
    // bottom (inclusive); all -1 when there are none.
    static std::array<int, 4> Ink(const TestImage& image)
    {
        std::array<int, 4> box = {-1, -1, -1, -1};
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                if ((image.At(x, y) & 0xFFFFFF) != 0)
                {
                    box[0] = box[0] < 0 ? x : std::min(box[0], x);
                    box[1] = box[1] < 0 ? y : std::min(box[1], y);
                    box[2] = std::max(box[2], x);
                    box[3] = std::max(box[3], y);
                }
        return box;
    }

    std::unique_ptr<vmtest::Game> m_game;
};

using Box = std::array<int, 4>;

} // namespace

TEST_F(TextPixels, LinesAreSplitWrappedAndAligned)
{
    Text_SetFont(0);
    TestImage expected(kWidth, kHeight, kBlack);
    // Two lines; the second one line height (12) down.
    Text_Draw("AB\nBA", -1, -1, 10, 10);
    A(expected, 10, 10);
    B(expected, 18, 10);
    B(expected, 10, 22);
    A(expected, 18, 22);
    // Wrapped at 20: "AA", then "AA" under it; centred on x = 100.
    Text_SetHAlign(TEXT_ALIGN_CENTRE);
    Text_Draw("AA AA", -1, 20, 100, 10);
    A(expected, 92, 10);
    A(expected, 100, 10);
    A(expected, 92, 22);
    A(expected, 100, 22);
    // Right-aligned and bottom-aligned on (150, 110), separation 15.
    Text_SetHAlign(TEXT_ALIGN_RIGHT);
    Text_SetVAlign(TEXT_ALIGN_RIGHT);
    Text_Draw("B\nAB", 15, -1, 150, 110);
    B(expected, 142, 80);
    A(expected, 134, 95);
    B(expected, 142, 95);
    // A word that cannot fit still shows, a code point a line.
    Text_SetHAlign(TEXT_ALIGN_LEFT);
    Text_SetVAlign(TEXT_ALIGN_LEFT);
    Text_Draw("AB", -1, 4, 10, 50);
    A(expected, 10, 50);
    B(expected, 10, 62);
    EXPECT_TRUE(TestImage_Matches("split-wrap-align", Screen(), expected, 0));
}

TEST_F(TextPixels, LinesAreColouredScaledAndRotated)
{
    Text_SetFont(0);
    // Red on the left to blue on the right over the line.
    Text_DrawColour("AB", -1, -1, 0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF, 10, 10, 1.0f);
    // Twice the size, in the draw colour (green).
    Draw_SetColour(0x00FF00);
    Text_DrawTransformed("A", -1, -1, 40, 10, 2.0f, 2.0f, 0.0f);
    TestImage screen = Screen();
    const uint32_t left = screen.At(10, 15), right = screen.At(23, 15);
    EXPECT_GT(left & 0xFF, (left >> 16) & 0xFF) << std::hex << left;     // more red than blue
    EXPECT_GT((right >> 16) & 0xFF, right & 0xFF) << std::hex << right;  // more blue than red
    EXPECT_EQ(screen.At(40, 10), 0xFF00FF00u);
    EXPECT_EQ(screen.At(51, 29), 0xFF00FF00u);
    EXPECT_EQ(screen.At(52, 29), kBlack);
    EXPECT_EQ(screen.At(51, 30), kBlack);

    // A quarter turn: the 6 x 10 block lies 10 wide and 6 high, above and
    // right of the pen.
    Clear();
    Draw_SetColour(0xFFFFFF);
    Text_DrawTransformed("A", -1, -1, 50, 50, 1.0f, 1.0f, 90.0f);
    const Box box = Ink(Screen());
    EXPECT_NEAR(box[0], 50, 1);
    EXPECT_NEAR(box[2], 59, 1);
    EXPECT_NEAR(box[1], 44, 1);
    EXPECT_NEAR(box[3], 49, 1);
    EXPECT_EQ(box[2] - box[0], 9);
    EXPECT_EQ(box[3] - box[1], 5);
}

TEST_F(TextPixels, TheBuiltInFontDrawsItsGlyphPage)
{
    g_GameFile.version2Mode = true;
    Text_SetFont(-1);
    Text_Draw("Hi!", -1, -1, 20, 30);
    const TestImage screen = Screen();

    // White at each glyph's coverage over black: the page's pixels at the
    // pen, glyph by glyph.
    int w = 0, h = 0;
    uint8_t* page = PNG_DecodeRGBA(g_BuiltinFontPng, g_BuiltinFontPngSize, &w, &h, false);
    ASSERT_NE(page, nullptr);
    TestImage expected(kWidth, kHeight, kBlack);
    int pen = 20;
    for (char c : std::string("Hi!"))
    {
        const BuiltinFontGlyph& g = g_BuiltinFontGlyphs[c - 32];
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x)
            {
                const uint32_t a = page[((g.y + y) * w + g.x + x) * 4 + 3];
                if (a != 0)
                    expected.Set(pen + g.offset + x, 30 + y, 0xFF000000u | a | a << 8 | a << 16);
            }
        pen += g.shift;
    }
    PNG_Release(page);
    EXPECT_TRUE(TestImage_Matches("builtin-font", screen, expected, 2));
    EXPECT_EQ(Text_StringWidth("Hi!", -1, -1), pen - 20);
}

TEST_F(TextPixels, TheDebugFontOfOlderGamesDrawsTheOverlaysGlyphs)
{
    // Graphics start with the program's image table: the overlay's font.
    BuiltinImage_Init(BuiltinImage_DefaultTable());
    DebugOverlay_Init();
    g_GameFile.version2Mode = false;
    Text_SetFont(-1);
    Text_Draw("Hi!", -1, -1, 20, 30);
    const TestImage screen = Screen();

    // Each glyph shows its rectangle of the overlay's raw image, white over
    // black by the texels' alpha. (Its one-texel border, spread over the
    // quad that the font's texel inset widens, is not compared: which texel
    // a pixel on the quad's edge samples is the driver's rounding.)
    const uint8_t* image = BuiltinImage_GetData(kBuiltinImageOverlayFont);
    ASSERT_NE(image, nullptr);
    const uint8_t* pixels = image + 16;
    int pen = 20, compared = 0;
    for (char c : std::string("Hi!"))
    {
        const uint8_t* g = g_OverlayFontMetrics[c - 32];
        for (int y = 0; y < g[3]; ++y)
            for (int x = 0; x < g[2]; ++x)
            {
                // Pixel x of the glyph samples its texel x + 1 of the w + 2
                // spread over w + 3 pixels, less the border.
                const int u = g[0] + (x + 2) * (g[2] + 2) / (g[2] + 3) - 1;
                const int v = g[1] + (y + 2) * (g[3] + 2) / (g[3] + 3) - 1;
                const uint8_t* p = pixels + (v * 256 + u) * 4;
                const uint32_t got = screen.At(pen + x, 30 + y);
                for (int channel = 0; channel < 3; ++channel)
                {
                    const int want = p[channel] * p[3] / 255;
                    const int have = int(got >> (8 * channel) & 0xFF);
                    EXPECT_LE(std::abs(want - have), 2) << c << " at " << x << ", " << y;
                }
                ++compared;
            }
        pen += g[2];
    }
    EXPECT_GT(compared, 100);
    // Nothing lies outside the line's glyphs and their borders.
    const Box ink = Ink(screen);
    EXPECT_GE(ink[0], 18);
    EXPECT_GE(ink[1], 28);
    EXPECT_LE(ink[2], pen);
    EXPECT_LT(ink[3], 30 + 14);
    EXPECT_EQ(Text_StringWidth("Hi!", -1, -1), pen - 20);
}

TEST_F(TextPixels, KerningMovesTheSecondGlyphOfDejaVuSansAndNotOfSansMono)
{
    for (int32_t font : {1, 2})
    {
        SCOPED_TRACE(font);
        CFontTX* f = Font_Get(font);
        ASSERT_NE(f, nullptr);
        Text_SetFont(font);
        Clear();
        Text_Draw("AV", -1, -1, 20, 20);
        const TestImage together = Screen();
        // The same glyphs one by one at the pens that kerning gives.
        const KerningPair* pair = CFontTX::FindKerning(f->GetGlyph('V'), 'A');
        const int kern = pair != nullptr ? pair->amount : 0;
        Clear();
        Text_Draw("A", -1, -1, 20, 20);
        Text_Draw("V", -1, -1, float(20 + f->GetShift('A') + kern), 20);
        EXPECT_TRUE(TestImage_Matches(font == 1 ? "sans-av" : "mono-av", together, Screen(), 0));
        EXPECT_EQ(Text_StringWidth("AV", -1, -1), f->GetShift('A') + f->GetShift('V') + kern);
        if (font == 1)
            EXPECT_LT(kern, 0);
        else
            EXPECT_EQ(kern, 0);
    }
}

TEST_F(TextPixels, AGlyphCacheSmallerThanTheLineDrawsItAll)
{
    // The font file in the bundle (the working directory's "assets/",
    // under a lower-case name).
    {
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        std::ofstream("assets/dejavusans.ttf", std::ios::binary) << in.rdbuf();
    }
    const int32_t kSans = Font_AddFile("DejaVuSans.ttf", 14, false, false, 32, 127);
    g_FontTexturePageSize = 8; // one cell
    const int32_t kTiny = Font_AddFile("DejaVuSans.ttf", 14, false, false, 32, 127);
    g_FontTexturePageSize = 1024;
    ASSERT_GE(kSans, 0) << Log();
    ASSERT_GE(kTiny, 0) << Log();
    ASSERT_EQ(Font_Get(kTiny)->cache.cellCount, 1);
    Text_SetFont(kSans);
    Text_Draw("Cached text", -1, -1, 10, 40);
    const TestImage large = Screen();
    Clear();
    Text_SetFont(kTiny);
    Text_Draw("Cached text", -1, -1, 10, 40);
    EXPECT_TRUE(TestImage_Matches("one-cell-cache", Screen(), large, 0));
    EXPECT_NE(Ink(large)[0], -1);
}

TEST_F(TextPixels, AnAnimatedTileShowsItsFramesInTurn)
{
    const CBackground* tiles = Background_Get(0);
    ASSERT_NE(tiles, nullptr);
    // Tile 1 through a second at 60 steps a second: red, green, blue, then
    // nothing, each for 15 steps.
    const uint32_t kShown[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, kBlack};
    float position = 0.0f;
    for (int step = 0; step < 60; ++step)
    {
        if (step % 15 == 7)
        {
            Clear();
            tiles->DrawTile(1, position, 20, 20, 1, 1, 0xFFFFFF, 1);
            TestImage expected(kWidth, kHeight, kBlack);
            expected.FillRect(20, 20, 8, 8, kShown[step / 15]);
            EXPECT_TRUE(TestImage_Matches("tile-step-" + std::to_string(step), Screen(), expected, 0));
        }
        position = tiles->AdvanceAnimation(position, 60.0f);
    }
    // A tiled background covers the view with its whole image (the tiles
    // with their borders).
    Clear();
    tiles->DrawTiled(true, true, 0, 0, 1, 1, 0xFFFFFF, 1);
    const TestImage screen = Screen();
    for (int y = 0; y < kHeight; y += 10)
        for (int x = 0; x < kWidth; x += 40)
        {
            // Columns 10-19 of each 40-pixel period: the red tile with its
            // border.
            EXPECT_EQ(screen.At(x + 12, y), 0xFF0000FFu) << x << "," << y;
            EXPECT_EQ(screen.At(x + 4, y), kBlack) << x << "," << y;
        }
}
