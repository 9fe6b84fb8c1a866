// FreeType fonts from DejaVu (Sans has a kerning table, Sans Mono has none)
// on the recording device: the glyph table with its space record, metrics
// and kerning pairs, the glyph cache's size, cells and eviction (the batch
// drawn before a cell of this frame is reused), mono rendering, the bitmap
// conversion with its clipping, and the load failures.
#include "Files/Font/Font_FreeType.h"

#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_TestSupport.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Recorder.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "TestSupport/TestFileArea.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

using namespace fonttest;

namespace
{

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/";

class FreeTypeFonts : public RecordedGraphics
{
protected:
    void SetUp() override
    {
        RecordedGraphics::SetUp();
        m_area = std::make_unique<TestFileArea>();
        // The bundle holds its files under lower-case names.
        m_area->WriteBundleFile("dejavusans.ttf", TestFileArea::ReadFile(std::string(kDejaVu) + "DejaVuSans.ttf"));
        m_area->WriteBundleFile("dejavusansmono.ttf",
                                TestFileArea::ReadFile(std::string(kDejaVu) + "DejaVuSansMono.ttf"));
    }
    void TearDown() override
    {
        Font_FreeAll();
        g_FontTexturePageSize = 1024;
        g_FontAddEnableAA = true;
        g_TimingBars.frameCount = 0;
        m_area.reset();
        RecordedGraphics::TearDown();
    }
    CFontTX* Add(const char* file, float size = 12.0f, int32_t first = 32, int32_t last = 127)
    {
        const int32_t index = Font_AddFile(file, size, false, false, first, last);
        return Font_Get(index);
    }

    std::unique_ptr<TestFileArea> m_area;
};

// The record of a code point, without fetching it into the cache.
const FontGlyph* Record(const CFontTX& font, uint32_t codePoint)
{
    for (int32_t i = 1; i < font.glyphCount; ++i)
        if (font.glyphs[i]->codePoint == codePoint)
            return font.glyphs[i];
    return nullptr;
}

int32_t PairCount(const CFontTX& font)
{
    int32_t n = 0;
    for (int32_t i = 0; i < font.glyphCount; ++i)
        n += font.glyphs[i]->kerningCount;
    return n;
}

} // namespace

TEST_F(FreeTypeFonts, AFaceGivesAWholeGlyphTableWithMetricsAndKerning)
{
    CFontTX* sans = Add("DejaVuSans.ttf");
    ASSERT_NE(sans, nullptr);
    EXPECT_STREQ(sans->name, "DejaVuSans.ttf");
    EXPECT_EQ(sans->antialias, 3);
    EXPECT_EQ(sans->charset, 0);
    EXPECT_GT(sans->glyphCount, 3000);
    EXPECT_EQ(sans->textureId, sans->cache.textureId);
    EXPECT_GE(sans->textureId, 0);
    // Two records for the space: the one the cache never needs, and the
    // face's own; both advance alike.
    ASSERT_EQ(sans->glyphs[0]->codePoint, 32);
    ASSERT_EQ(sans->glyphs[1]->codePoint, 32);
    EXPECT_EQ(sans->glyphs[0]->shift, sans->glyphs[1]->shift);
    EXPECT_GT(sans->glyphs[0]->shift, 0);
    // Sorted, and nothing in the cache yet.
    for (int32_t i = 2; i < sans->glyphCount; ++i)
        ASSERT_LT(sans->glyphs[i - 1]->codePoint, sans->glyphs[i]->codePoint);
    const FontGlyph* v = sans->glyphs[2];
    EXPECT_EQ(v->x, -1);
    EXPECT_EQ(v->y, -1);
    // The line height of 12 points at 96 dpi, and A-V kerning inside the
    // range.
    EXPECT_GE(sans->maxHeight, 16);
    const FontGlyph* glyphV = sans->GetGlyph('V');
    const KerningPair* av = CFontTX::FindKerning(glyphV, 'A');
    ASSERT_NE(av, nullptr);
    EXPECT_LT(av->amount, 0);
    const std::vector<uint32_t> avText = {'A', 'V', 0};
    EXPECT_EQ(sans->StringWidth(avText.data()), sans->GetShift('A') + sans->GetShift('V') + av->amount);
    // Outside first-last no pairs are looked up.
    EXPECT_EQ(sans->GetGlyph(0x416)->kerningCount, 0);

    CFontTX* mono = Add("DejaVuSansMono.ttf");
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(PairCount(*mono), 0);
    EXPECT_GT(PairCount(*sans), 50);
    EXPECT_EQ(mono->GetShift('i'), mono->GetShift('M'));
}

TEST_F(FreeTypeFonts, FirstAndLastAreHeldToTheKerningRange)
{
    CFontTX* font = Add("DejaVuSansMono.ttf", 10.0f, -5, 1000);
    ASSERT_NE(font, nullptr) << Log();
    EXPECT_EQ(font->first, 0);
    EXPECT_EQ(font->last, 255);
}

TEST_F(FreeTypeFonts, TheCacheTextureHoldsAboutFourCellsPerCodePoint)
{
    // 1024 with cells of 14 x 20 and 201 code points: 1024 x 1024 / 432 =
    // 2427 > 804, so 512: 606 <= 804.
    EXPECT_EQ(GlyphCache_TextureSide(1024, 14, 20, 201), 512);
    EXPECT_EQ(GlyphCache_TextureSide(1024, 14, 20, 100000), 1024);
    // Never below one cell with its spacing.
    EXPECT_EQ(GlyphCache_TextureSide(8, 14, 20, 1), 24);
    EXPECT_EQ(GlyphCache_TextureSide(0, 30, 20, 1), 34);

    CFontTX* font = Add("DejaVuSansMono.ttf");
    const GlyphCache& c = font->cache;
    EXPECT_EQ(c.spacingX, 2);
    const int32_t across = (c.textureWidth - 4) / (c.cellWidth + 2);
    const int32_t down = (c.textureHeight - 4) / (c.cellHeight + 2);
    EXPECT_EQ(c.cellCount, std::min(across * down, 3323));
    // Cells row by row from (2, 2).
    EXPECT_EQ(c.head->x, 2);
    EXPECT_EQ(c.head->y, 2);
    EXPECT_EQ(c.head->next->x, 2 + c.cellWidth + 2);
    // The store starts white at alpha 0.
    const GLTexture* t = c.texture;
    ASSERT_NE(t->pixels, nullptr);
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(t->pixels)[0], 0x00FFFFFFu);
}

TEST_F(FreeTypeFonts, ATinyPageSizeStillGivesOneCellThatFits)
{
    g_FontTexturePageSize = 4;
    CFontTX* font = Add("DejaVuSans.ttf", 24.0f);
    ASSERT_NE(font, nullptr);
    const GlyphCache& c = font->cache;
    ASSERT_EQ(c.cellCount, 1);
    EXPECT_LE(c.head->x + c.cellWidth, c.textureWidth);
    EXPECT_LE(c.head->y + c.cellHeight, c.textureHeight);
    // Every glyph still draws, through the one cell.
    font->DrawString(Line("Wj").data(), 0xFFFFFF, 10, 10, 1.0f);
    EXPECT_EQ(DrawnVertices(Gl()).size(), 12u);
}

TEST_F(FreeTypeFonts, TheLeastRecentlyUsedCellIsReusedAndTheBatchDrawnFirst)
{
    // A page just large enough for four cells.
    CFontTX* probe = Add("DejaVuSansMono.ttf");
    const int32_t cw = probe->cache.cellWidth, ch = probe->cache.cellHeight;
    g_FontTexturePageSize = 2 * (std::max(cw, ch) + 2) + 4;
    CFontTX* font = Add("DejaVuSansMono.ttf");
    ASSERT_NE(font, nullptr);
    const int32_t cells = font->cache.cellCount;
    ASSERT_GE(cells, 4);
    ASSERT_LE(cells, 6);

    // Frame 1 (the overlay's frame counter): as many glyphs as cells, then frame 2: new glyphs take the
    // cells of frame 1 without drawing the batch early.
    g_TimingBars.frameCount = 1;
    std::vector<uint32_t> first;
    for (int32_t i = 0; i < cells; ++i)
        first.push_back('A' + uint32_t(i));
    first.push_back(0);
    font->DrawString(first.data(), 0xFFFFFF, 0, 0, 1.0f);
    const FontGlyph* a = Record(*font, 'A');
    const FontGlyph* b = Record(*font, 'B');
    const int32_t ax = a->x, ay = a->y;
    ASSERT_NE(ax, -1);
    Gl().Clear();
    // Frame 2: 'a' takes the cell of 'A' (the least recently used), 'b'
    // that of 'B'; cells of the last frame are reused without drawing.
    g_TimingBars.frameCount = 2;
    font->DrawString(Line("ab").data(), 0xFFFFFF, 0, 0, 1.0f);
    EXPECT_EQ(Gl().Draws().size(), 0u);
    EXPECT_EQ(a->x, -1);
    EXPECT_EQ(b->x, -1);
    EXPECT_EQ(Record(*font, 'a')->x, ax);
    EXPECT_EQ(Record(*font, 'a')->y, ay);
    EXPECT_NE(Record(*font, 'C')->x, -1);
    EXPECT_EQ(font->glyphs[0]->x, 0); // the space record never enters the cache
    Graphics_FlushBatch();

    // More distinct glyphs in one frame than there are cells: each reuse of
    // a cell of this frame draws the batch first, and every glyph is drawn.
    Gl().Clear();
    g_TimingBars.frameCount = 3;
    std::vector<uint32_t> many;
    for (int32_t i = 0; i < 2 * cells + 1; ++i)
        many.push_back('0' + uint32_t(i));
    many.push_back(0);
    font->DrawString(many.data(), 0xFFFFFF, 0, 0, 1.0f);
    EXPECT_GE(Gl().Draws().size(), 2u);
    const std::vector<VertexTextured> q = DrawnVertices(Gl());
    EXPECT_EQ(q.size(), size_t(6 * (2 * cells + 1)));
}

TEST_F(FreeTypeFonts, GlyphsWithoutAntialiasingAreFullyOpaqueOrClear)
{
    g_FontAddEnableAA = false;
    CFontTX* font = Add("DejaVuSans.ttf", 20.0f);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->antialias, 0);
    const FontGlyph* g = font->GetGlyph('S');
    ASSERT_GE(g->x, 0);
    const GLTexture* t = font->cache.texture;
    std::set<uint32_t> alphas;
    for (int32_t y = 0; y < font->cache.cellHeight; ++y)
        for (int32_t x = 0; x < font->cache.cellWidth; ++x)
            alphas.insert(reinterpret_cast<const uint32_t*>(t->pixels)[(g->y + y) * t->width + g->x + x] >> 24);
    EXPECT_EQ(alphas, (std::set<uint32_t>{0, 255}));
}

TEST_F(FreeTypeFonts, BitmapsOfEveryDepthReachFullOpacityAndAreClippedToTheirCell)
{
    struct Case
    {
        int32_t mode;
        uint8_t byte;
        uint32_t alpha; // of the first pixel
    };
    const Case cases[] = {
        {FT_PIXEL_MODE_MONO, 0x80, 255}, {FT_PIXEL_MODE_GRAY2, 0xC0, 255}, {FT_PIXEL_MODE_GRAY2, 0x40, 85},
        {FT_PIXEL_MODE_GRAY4, 0xF0, 255}, {FT_PIXEL_MODE_GRAY4, 0x10, 17},  {FT_PIXEL_MODE_GRAY, 0x7F, 127},
        {FT_PIXEL_MODE_LCD, 0xFF, 255},  {FT_PIXEL_MODE_BGRA, 0xFF, 0},
    };
    for (const Case& c : cases)
    {
        uint32_t store[8 * 8] = {};
        const uint8_t row[4] = {c.byte, 0, 0, 0};
        GlyphBitmap b;
        b.rows = 1;
        b.width = 1;
        b.pitch = 4;
        b.buffer = row;
        b.pixelMode = c.mode;
        GlyphCache_WriteBitmap(reinterpret_cast<uint8_t*>(store), 8, 2, 2, 4, 4, 1, b);
        EXPECT_EQ(store[3 * 8 + 2] >> 24, c.alpha) << "mode " << c.mode;
    }

    // A 10 x 10 bitmap into a 4 x 4 cell at (2, 2), one row down: only the
    // cell's pixels change.
    uint32_t store[8 * 8];
    for (uint32_t& p : store)
        p = 0x12345678;
    std::vector<uint8_t> full(100, 0xFF);
    GlyphBitmap b;
    b.rows = 10;
    b.width = 10;
    b.pitch = 10;
    b.buffer = full.data();
    b.pixelMode = FT_PIXEL_MODE_GRAY;
    GlyphCache_WriteBitmap(reinterpret_cast<uint8_t*>(store), 8, 2, 2, 4, 4, 1, b);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            const bool inside = x >= 2 && x < 6 && y >= 3 && y < 6;
            EXPECT_EQ(store[y * 8 + x], inside ? 0xFFFFFFFFu : 0x12345678u) << x << "," << y;
        }
}

TEST_F(FreeTypeFonts, FilesThatAreNoFontsAreRefused)
{
    m_area->WriteBundleFile("broken.ttf", "not a font at all");
    EXPECT_EQ(Font_AddFile("broken.ttf", 12, false, false, 32, 127), -1);
    EXPECT_NE(Log().find(":: Unable to open font file broken.ttf\n"), std::string::npos);
    EXPECT_EQ(Font_AddFile("missing.ttf", 12, false, false, 32, 127), -1);
    EXPECT_NE(Log().find("FreeType :: unable to find font file missing.ttf\n"), std::string::npos);
    EXPECT_EQ(Font_Number(), 0);
}

// The glyph cache is one texture holding at least one cell: a size whose
// cell (with its 2-pixel spacing on both sides) passes the largest texture
// side the device reports is refused before any glyph or texture is made,
// while a size whose cell fits still loads.
TEST_F(FreeTypeFonts, ASizeWhoseGlyphCellPassesTheLargestTextureIsRefused)
{
    const int32_t largest = GetMaxTextureSize();
    ASSERT_GE(largest, 1024);
    // 10,000 points at 96 dpi: a line of more than 13,000 pixels.
    EXPECT_EQ(Font_AddFile("DejaVuSans.ttf", 10000, false, false, 32, 127), -1);
    EXPECT_NE(Log().find("FreeType :: glyph cell "), std::string::npos);
    EXPECT_NE(Log().find(" is larger than the largest texture side " + std::to_string(largest) +
                         " :: Unable to set font pixel size\n"),
              std::string::npos);
    EXPECT_EQ(Font_Number(), 0);

    // With a device that takes sides of 256 at most: 12 points (a line of
    // about 19 pixels) loads, 200 points (about 270 pixels a line) does not.
    struct LargestSide
    {
        int32_t kept = g_GraphicsCaps.maxTextureSize;
        ~LargestSide() { g_GraphicsCaps.maxTextureSize = kept; }
    } restore;
    g_GraphicsCaps.maxTextureSize = 256;
    ASSERT_NE(Add("DejaVuSans.ttf", 12.0f), nullptr);
    EXPECT_EQ(Font_AddFile("DejaVuSans.ttf", 200, false, false, 32, 127), -1);
    EXPECT_NE(Log().find("larger than the largest texture side 256 :: Unable to set font pixel size\n"),
              std::string::npos);
    EXPECT_EQ(Font_Number(), 1);
}
