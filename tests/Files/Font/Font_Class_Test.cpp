// Fonts and glyphs on the recording device: glyph lookup with its fallback,
// kerning (after every code point) and string width with the kerning drawing
// applies, the glyph quads with their one-texel border, the rotation
// threshold, alpha and corner ids, coloured text, and sprite fonts.
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_TestSupport.h"

#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace fonttest;

namespace
{

class Fonts : public RecordedGraphics
{
protected:
    void TearDown() override
    {
        m_font.reset();
        Draw_ResetColour();
        RecordedGraphics::TearDown();
    }
    CFontTX& Make(const std::vector<GlyphSpec>& glyphs, bool texture = true)
    {
        m_font.reset(MakeFont(glyphs, texture));
        return *m_font;
    }
    std::vector<VertexTextured> Drawn() { return DrawnVertices(Gl()); }

    std::unique_ptr<CFontTX> m_font;
};

constexpr int16_t kSignedU8001 = int16_t(-32767);

} // namespace

TEST_F(Fonts, GlyphLookupFallsBackToTheBoxGlyphOrFindsNothing)
{
    CFontTX& font = Make({{'A', 1, 1, 6, 10, 8, 0}, {'B', 9, 1, 6, 10, 8, 0}, {0x25AF, 17, 1, 6, 10, 9, 0}});
    EXPECT_EQ(font.GetGlyph('B')->codePoint, 'B');
    EXPECT_EQ(font.GetGlyph('C')->codePoint, 0x25AF);
    // Above U+FFFF no record can match: the fallback stands in.
    EXPECT_EQ(font.GetGlyph(0x10041)->codePoint, 0x25AF);
    EXPECT_EQ(font.GetShift('C'), 9);

    CFontTX& bare = Make({{'A', 1, 1, 6, 10, 8, 0}});
    EXPECT_EQ(bare.GetGlyph('C'), nullptr);
    EXPECT_EQ(bare.GetGlyph(0x25AF), nullptr);
    EXPECT_EQ(bare.GetShift('C'), 0);
    EXPECT_EQ(Font_StringLength(Line("abc").data()), 3);
    EXPECT_EQ(Font_StringLength(nullptr), 0);
}

// Code points below 128 are looked up in a table made from the glyph
// table; it follows the glyph table when that is replaced or grows.
TEST_F(Fonts, LowCodePointsFollowTheGlyphTableWhenItIsReplacedOrGrows)
{
    CFontTX& font = Make({{'A', 1, 1, 6, 10, 8, 0}, {'B', 9, 1, 6, 10, 8, 0}, {0x25AF, 17, 1, 6, 10, 9, 0}});
    std::unique_ptr<CFontTX> other(
        MakeFont({{0, 1, 1, 6, 10, 5, 0}, {'B', 9, 1, 6, 10, 7, 0}, {127, 1, 1, 2, 2, 3, 0}}));
    for (uint32_t c : {0u, uint32_t('A'), uint32_t('B'), uint32_t('C'), 127u, 128u})
    {
        SCOPED_TRACE(c);
        const FontGlyph* g = font.GetGlyph(c);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->codePoint, c == 'A' || c == 'B' ? c : 0x25AF);
    }

    // The other font's table in this font: its glyphs, no fallback.
    std::swap(font.glyphs, other->glyphs);
    std::swap(font.glyphCount, other->glyphCount);
    EXPECT_EQ(font.GetGlyph(0)->shift, 5);
    EXPECT_EQ(font.GetGlyph('B')->shift, 7);
    EXPECT_EQ(font.GetGlyph(127)->shift, 3);
    EXPECT_EQ(font.GetGlyph('A'), nullptr);
    std::swap(font.glyphs, other->glyphs);
    std::swap(font.glyphCount, other->glyphCount);
    EXPECT_EQ(font.GetGlyph('B')->shift, 8);

    // A table filled one glyph at a time is searched as far as it is filled.
    font.glyphCount = 1;
    EXPECT_EQ(font.GetGlyph('B'), nullptr);
    font.glyphCount = 3;
    EXPECT_EQ(font.GetGlyph('B')->codePoint, 'B');
}

TEST_F(Fonts, KerningAppliesAfterEveryCodePointAndStringWidthCountsIt)
{
    // V kerns after A and after U+8001 (sorted by the signed key).
    CFontTX& font = Make({{'A', 1, 1, 6, 10, 10, 0},
                          {'V', 9, 1, 6, 10, 10, 0, {{kSignedU8001, -3}, {'A', -2}}},
                          {0x8001, 17, 1, 6, 10, 10, 0}});
    const FontGlyph* v = font.GetGlyph('V');
    ASSERT_NE(CFontTX::FindKerning(v, 'A'), nullptr);
    EXPECT_EQ(CFontTX::FindKerning(v, 'A')->amount, -2);
    ASSERT_NE(CFontTX::FindKerning(v, 0x8001), nullptr);
    EXPECT_EQ(CFontTX::FindKerning(v, 0x8001)->amount, -3);
    EXPECT_EQ(CFontTX::FindKerning(v, 'B'), nullptr);
    EXPECT_EQ(CFontTX::FindKerning(font.GetGlyph('A'), 'V'), nullptr);

    const std::vector<uint32_t> av = {'A', 'V', 0};
    const std::vector<uint32_t> hv = {0x8001, 'V', 0};
    EXPECT_EQ(font.StringWidth(av.data()), 18);
    EXPECT_EQ(font.StringWidth(hv.data()), 17);

    // Drawn, V moves left by the same amount: its quad starts at 10 - 2 - 1.
    font.DrawString(av.data(), 0xFFFFFF, 0.0f, 20.0f, 1.0f);
    font.DrawString(hv.data(), 0xFFFFFF, 0.0f, 40.0f, 1.0f);
    const std::vector<VertexTextured> q = Drawn();
    ASSERT_EQ(q.size(), 24u);
    EXPECT_FLOAT_EQ(q[0].x, -1.0f);
    EXPECT_FLOAT_EQ(q[6].x, 7.0f);
    EXPECT_FLOAT_EQ(q[18].x, 6.0f);

    // With the font's scale the width truncates at every step: 10, 20, 30.
    CFontTX& scaled = Make({{'a', 1, 1, 5, 10, 7, 0}});
    scaled.xScale = 1.5f;
    EXPECT_EQ(scaled.StringWidth(Line("aaa").data()), 30);
    EXPECT_EQ(scaled.StringWidth(nullptr), 0);
    // A game file's scale may be any float: a width or height past an int's
    // range is the conversion's most negative int, the same every time.
    scaled.xScale = 1e30f;
    scaled.yScale = -1e30f;
    EXPECT_EQ(scaled.StringWidth(Line("aaa").data()), INT32_MIN);
    EXPECT_EQ(scaled.LineHeight(), INT32_MIN);
}

TEST_F(Fonts, AGlyphWithoutRecordIsSkippedAndBreaksKerning)
{
    CFontTX& font = Make({{'A', 1, 1, 6, 10, 10, 0}, {'V', 9, 1, 6, 10, 10, 0, {{'A', -2}}}});
    font.DrawString(Line("A?V").data(), 0xFFFFFF, 0.0f, 0.0f, 1.0f);
    const std::vector<VertexTextured> q = Drawn();
    ASSERT_EQ(q.size(), 12u);
    EXPECT_FLOAT_EQ(q[6].x, 9.0f); // no advance for '?', no kerning after it
    EXPECT_EQ(font.StringWidth(Line("A?V").data()), 20);
}

TEST_F(Fonts, AGlyphQuadHasItsOneTexelBorder)
{
    CFontTX& font = Make({{'A', 9, 1, 6, 10, 8, 1}});
    font.ascenderOffset = 3;
    font.DrawString(Line("AA").data(), 0x336699, 100.0f, 50.0f, 0.5f);
    const std::vector<VertexTextured> q = Drawn();
    ASSERT_EQ(q.size(), 12u);
    const TextureSlot* slot = GR_Texture_GetEntry(font.textureId);
    const float tw = slot->texelWidth, th = slot->texelHeight;
    // Corners top-left, top-right, bottom-right, bottom-right, bottom-left,
    // top-left; the quad is 2 wider and higher than the glyph.
    const float left = 100.0f + 1.0f - 1.0f, top = 50.0f - 3.0f - 1.0f;
    const float xs[6] = {left, left + 8, left + 8, left + 8, left, left};
    const float ys[6] = {top, top, top + 12, top + 12, top + 12, top};
    const float us[6] = {8 * tw, 16 * tw, 16 * tw, 16 * tw, 8 * tw, 8 * tw};
    const float vs[6] = {0, 0, 12 * th, 12 * th, 12 * th, 0};
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(q[i].x, xs[i]);
        EXPECT_FLOAT_EQ(q[i].y, ys[i]);
        EXPECT_FLOAT_EQ(q[i].u, us[i]);
        EXPECT_FLOAT_EQ(q[i].v, vs[i]);
        EXPECT_EQ(q[i].colour, 0x7F336699u);
    }
    EXPECT_FLOAT_EQ(q[6].x, left + 8); // the pen moved by the shift
}

TEST_F(Fonts, AlphaIsClampedAndTheCornerIdOptionMarksCorners)
{
    CFontTX& font = Make({{'A', 9, 1, 6, 10, 8, 0}});
    font.DrawString(Line("A").data(), 0xFF00FF00, 0, 0, 1.2f);
    font.DrawString(Line("A").data(), 0x00FF00, 0, 0, -0.1f);
    Draw_SetCornerIdOption(true);
    font.DrawStringExt(Line("A").data(), 0x00FF00, 0, 0, 2, 2, 0, 1.0f);
    const std::vector<VertexTextured> q = Drawn();
    ASSERT_EQ(q.size(), 18u);
    EXPECT_EQ(q[0].colour, 0xFF00FF00u);
    EXPECT_EQ(q[6].colour, 0x0000FF00u);
    EXPECT_EQ(q[12].colour, 0xFF00FF00u); // top-left: bits 0 and 16 clear
    EXPECT_EQ(q[13].colour, 0xFF00FF01u); // top-right
    EXPECT_EQ(q[14].colour, 0xFF01FF00u); // bottom-right
    EXPECT_EQ(q[16].colour, 0xFF01FF01u); // bottom-left
}

TEST_F(Fonts, ScaledTextTakesTheRotatedFormFromAThousandthOfADegree)
{
    CFontTX& font = Make({{'A', 9, 1, 6, 10, 8, 2}});
    font.DrawStringExt(Line("A").data(), 0xFFFFFF, 10.0f, 20.0f, 2.0f, 3.0f, 0.0005f, 1.0f);
    font.DrawStringExt(Line("A").data(), 0xFFFFFF, 10.0f, 20.0f, 2.0f, 3.0f, 0.002f, 1.0f);
    const std::vector<VertexTextured> q = Drawn();
    ASSERT_EQ(q.size(), 12u);
    // Unrotated: the border scaled, left 10 + (2 - 1) x 2, top 20 - 3.
    EXPECT_FLOAT_EQ(q[0].x, 12.0f);
    EXPECT_FLOAT_EQ(q[0].y, 17.0f);
    EXPECT_FLOAT_EQ(q[2].x, 12.0f + 8 * 2.0f);
    EXPECT_FLOAT_EQ(q[2].y, 17.0f + 12 * 3.0f);
    // Rotated: 1 + y scale lower.
    EXPECT_NEAR(q[6].y, 17.0f + 1 + 3, 0.01f);
    EXPECT_NEAR(q[6].x, 10.0f + 2 * 2 - 1, 0.01f);

    // A quarter turn: the glyph's width runs up the screen.
    font.DrawStringExt(Line("A").data(), 0xFFFFFF, 0.0f, 0.0f, 1.0f, 1.0f, 90.0f, 1.0f);
    const std::vector<VertexTextured> r = Drawn();
    ASSERT_EQ(r.size(), 6u);
    EXPECT_NEAR(r[1].x - r[0].x, 0.0f, 1e-4);
    EXPECT_NEAR(r[1].y - r[0].y, -8.0f, 1e-4);
}

TEST_F(Fonts, ColouredTextSpreadsTheCornerColoursOverTheLine)
{
    CFontTX& font = Make({{'A', 9, 1, 6, 10, 10, 0}});
    font.DrawStringColour(Line("AA").data(), 0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF, 0.0f, 0.0f, 1.0f);
    const std::vector<VertexTextured> q = Drawn();
    ASSERT_EQ(q.size(), 12u);
    // First glyph: left edge all red, right edge halfway to blue.
    EXPECT_EQ(q[0].colour & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(q[1].colour & 0xFFFFFF, 0x800080u);
    EXPECT_EQ(q[0].colour >> 24, 255u);
    // Second glyph: from halfway to blue.
    EXPECT_EQ(q[7].colour & 0xFFFFFF, 0xFF0000u);

    // A line without width takes the left colours (no undefined fractions).
    CFontTX& flat = Make({{'A', 9, 1, 6, 10, 0, 0}});
    flat.DrawStringColour(Line("A").data(), 0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF, 0.0f, 0.0f, 1.0f);
    const std::vector<VertexTextured> f = Drawn();
    ASSERT_EQ(f.size(), 6u);
    for (const VertexTextured& v : f)
        EXPECT_EQ(v.colour & 0xFFFFFF, 0x0000FFu);
}

TEST_F(Fonts, AFontWithoutPictureDrawsNothing)
{
    CFontTX& font = Make({{'A', 9, 1, 6, 10, 10, 0}}, false);
    font.DrawString(Line("A").data(), 0xFFFFFF, 0, 0, 1);
    font.DrawStringExt(Line("A").data(), 0xFFFFFF, 0, 0, 1, 1, 45, 1);
    font.DrawStringColour(Line("A").data(), 1, 2, 3, 4, 0, 0, 1);
    font.DrawStringColourExt(Line("A").data(), 1, 2, 3, 4, 0, 0, 1, 1, 0, 1);
    EXPECT_TRUE(Drawn().empty());
    EXPECT_EQ(font.GetTexturePageEntry().textureId, -1);
}

TEST_F(Fonts, SpriteFontsDrawFramesSkipSpacesAndNeverKern)
{
    FakeSprites sprites;
    sprites.sprites.push_back({"spr_font", 3, 12, 16, {}});
    CFontTX& font = Make({{' ', 0, 0, 2, 16, 5, 0}, {'A', 0, 0, 0, 16, 10, 1}, {'V', 0, 0, 1, 16, 10, 0, {{'A', -4}}}},
                         false);
    font.spriteIndex = 0;
    font.DrawString(Line("A V").data(), 0xFF00FF, 100.0f, 10.0f, 0.5f);
    ASSERT_EQ(sprites.draws.size(), 2u);
    EXPECT_EQ(sprites.draws[0].frame, 0);
    EXPECT_FLOAT_EQ(sprites.draws[0].x, 101.0f);
    EXPECT_EQ(sprites.draws[1].frame, 1);
    EXPECT_FLOAT_EQ(sprites.draws[1].x, 115.0f); // 10 + 5, the space advanced, no kerning
    EXPECT_EQ(font.StringWidth(Line("AV").data()), 20);

    // Coloured: whole frames with merged corners; spaces still advance.
    sprites.draws.clear();
    font.DrawStringColour(Line("A V").data(), 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF, 0.0f, 0.0f, 1.0f);
    ASSERT_EQ(sprites.draws.size(), 2u);
    EXPECT_FLOAT_EQ(sprites.draws[1].x, 15.0f);
    EXPECT_EQ(sprites.draws[1].colours[0], 0x0000FFu);

    // A sprite that no longer exists draws nothing.
    sprites.draws.clear();
    font.spriteIndex = 5;
    font.DrawString(Line("A").data(), 0xFFFFFF, 0, 0, 1);
    EXPECT_TRUE(sprites.draws.empty());
}
