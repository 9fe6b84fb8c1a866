// Text layout on the recording device: splitting at line breaks (and their
// CR/LF pairs), the legacy "#", word wrapping with text that cannot fit,
// string width and height, alignment of drawn lines, the text state, and
// the default font.
#include "Files/Font/Font_Text.h"

#include "Files/Code/Code_TestSupport.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_TestSupport.h"
#include "Files/Graphics/Graphics_BuiltinImage.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Option/Option_Main.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace fonttest;

namespace
{

// A game whose font 0 has a glyph of shift 10 and height 12 for every code
// point from 32 to 126, drawn from a page; font 1 has shifts of 7.
gamebuilder::GameFile TenFonts(bool version2)
{
    gamebuilder::GameFile game = gamebuilder::ParseSource(std::string(version2 ? "" : "major_version 1\n") + R"(
texture_page pg "glyphs.png"
texture_entry e_font pg 0 0 32 16
)",
                                                          kFixtures);
    for (int16_t shift : {10, 7})
    {
        gamebuilder::FontDef& f = game.fonts.emplace_back();
        f.name = shift == 10 ? "fnt_ten" : "fnt_seven";
        f.entry = "e_font";
        for (uint32_t c = 32; c <= 126; ++c)
            f.glyphs.push_back(gamebuilder::FontGlyphDef{c, 1, 1, int16_t(shift - 2), 12, shift, 0, {}, 0});
    }
    return game;
}

class Text : public AssetGame
{
protected:
    void Load(bool version2 = true)
    {
        AssetGame::Load(TenFonts(version2));
        Text_SetFont(0);
    }
    std::vector<std::string> Split(const char* text, int32_t width)
    {
        TStringList lines;
        std::string copy = text;
        Text_SplitLines(copy.data(), width, lines);
        std::vector<std::string> out;
        for (int32_t i = 0; i < lines.Count(); ++i)
        {
            std::string s;
            for (const uint32_t* p = lines.Line(i); *p != 0; ++p)
                s += char(*p);
            out.push_back(s);
        }
        return out;
    }
};

using Lines = std::vector<std::string>;

} // namespace

TEST_F(Text, LinesSplitAtBreaksAndTheirPairs)
{
    Load();
    struct Case
    {
        const char* text;
        int32_t width;
        Lines lines;
    };
    const Case cases[] = {
        {"a\nb", -1, {"a", "b"}},
        {"a\n", -1, {"a"}},
        {"a\r\n\r\nb", -1, {"a", "", "b"}},
        {"a\r\n\nb", -1, {"a", "b"}},
        {"a\n\nb", -1, {"a", "", "b"}},
        {"a\n\rb", -1, {"a", "b"}},
        {"a\r\rb", -1, {"a", "", "b"}},
        {"", -1, {}},
        {"a#b", -1, {"a#b"}}, // version-2 games write '#' as it is
        // Wrapping, every shift 10.
        {"aaa bbb", 35, {"aaa", "bbb"}},
        {"aaa  bbb", 35, {"aaa", " bbb"}},
        {"aaaaaa bb", 35, {"aaaaaa", "bb"}},
        {"aaa bbb", 30, {"aaa", "bbb"}},
        {"ab cd\nef", 100, {"ab cd", "ef"}},
        // The break at a space drops it; what is left before the line feed
        // is a line of its own.
        {"ab   \ncd", 20, {"ab", "  ", "cd"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Split(c.text, c.width), c.lines) << "\"" << c.text << "\" at width " << c.width;
}

TEST_F(Text, TextThatCannotFitStillShowsOneCodePointALine)
{
    Load();
    EXPECT_EQ(Split("ab", 0), (Lines{"a", "b"}));
    EXPECT_NE(Log().find("string \"ab\" with width 0 - unable to fit\ncallstack - "), std::string::npos);
    // Glyphs wider than the width: each on its own line.
    EXPECT_EQ(Split("abc", 5), (Lines{"a", "b", "c"}));
}

TEST_F(Text, OlderGamesBreakLinesAtHash)
{
    Load(false);
    EXPECT_EQ(Split("a#b", -1), (Lines{"a", "b"}));
    EXPECT_EQ(Split("a\\#b", -1), (Lines{"a#b"}));
}

TEST_F(Text, WidthAndHeightOfText)
{
    Load();
    const int32_t lineHeight = Font_Get(0)->LineHeight();
    EXPECT_EQ(lineHeight, 12);
    EXPECT_EQ(Text_StringHeight("", -1, -1), 0);
    EXPECT_EQ(Text_StringWidth("", -1, -1), 0);
    EXPECT_EQ(Text_StringHeight("a\nb", -1, -1), 2 * lineHeight);
    EXPECT_EQ(Text_StringHeight("a\nb", 10, -1), lineHeight + 10);
    EXPECT_EQ(Text_StringWidth("abc\nabcde\nab", -1, -1), 50);
    EXPECT_EQ(Text_StringWidth("aaa bbb", -1, 35), 30);
    EXPECT_EQ(Text_StringHeight("aaa bbb", -1, 35), 24);
}

TEST_F(Text, DrawnLinesAreAlignedAndStepped)
{
    Load();
    Text_SetFont(1); // shifts of 7: a line "a" is 7 wide
    Text_SetHAlign(TEXT_ALIGN_CENTRE);
    Text_Draw("a", -1, -1, 100.0f, 50.0f);
    Text_SetHAlign(TEXT_ALIGN_RIGHT);
    Text_Draw("a", -1, -1, 100.0f, 50.0f);
    std::vector<VertexTextured> q = DrawnVertices(Gl());
    ASSERT_EQ(q.size(), 12u);
    EXPECT_FLOAT_EQ(q[0].x, 100.0f - 3 - 1); // the quad's border is one to the left
    EXPECT_FLOAT_EQ(q[6].x, 100.0f - 7 - 1);

    // Three lines of separation 15 in the middle: up by 45 / 2 = 22, and by
    // 22.5 when transformed.
    Gl().Clear();
    Text_SetHAlign(TEXT_ALIGN_LEFT);
    Text_SetVAlign(TEXT_ALIGN_CENTRE);
    Text_Draw("a\nb\nc", 15, -1, 0.0f, 100.0f);
    Text_DrawTransformed("a\nb\nc", 15, -1, 0.0f, 100.0f, 1.0f, 1.0f, 0.0f);
    q = DrawnVertices(Gl());
    ASSERT_EQ(q.size(), 36u);
    EXPECT_FLOAT_EQ(q[0].y, 100.0f - 22 - 1);
    EXPECT_FLOAT_EQ(q[6].y, 100.0f - 22 - 1 + 15);
    EXPECT_FLOAT_EQ(q[18].y, 100.0f - 22.5f - 1);

    // Empty lines still step; the bottom alignment moves by all lines.
    Gl().Clear();
    Text_SetVAlign(TEXT_ALIGN_RIGHT);
    Text_Draw("a\n\nc", -1, -1, 0.0f, 100.0f);
    q = DrawnVertices(Gl());
    ASSERT_EQ(q.size(), 12u);
    EXPECT_FLOAT_EQ(q[0].y, 100.0f - 36 - 1);
    EXPECT_FLOAT_EQ(q[6].y, 100.0f - 36 - 1 + 24);
}

TEST_F(Text, TransformedLinesFollowTheAngleAndScale)
{
    Load();
    Text_SetHAlign(TEXT_ALIGN_RIGHT);
    // A quarter turn: lines step to the right, the right alignment moves the
    // start down the screen by the scaled width.
    Text_DrawTransformed("ab\nc", -1, -1, 50.0f, 50.0f, 2.0f, 1.0f, 90.0f);
    const std::vector<VertexTextured> q = DrawnVertices(Gl());
    ASSERT_EQ(q.size(), 18u);
    // Line 1 "ab" (width 20, scaled 40) starts 40 further down; line 2 "c"
    // (20 down) one line height (12) to the right. The rotated glyph quad
    // starts one left and one down of its pen.
    EXPECT_NEAR(q[0].x, 50.0f - 1, 0.01f);
    EXPECT_NEAR(q[0].y, 50.0f + 40 + 1, 0.01f);
    EXPECT_NEAR(q[12].x, 50.0f + 12 - 1, 0.01f);
    EXPECT_NEAR(q[12].y, 50.0f + 20 + 1, 0.01f);
}

TEST_F(Text, TheTextState)
{
    Load();
    EXPECT_EQ(Text_SetHAlign(5), 0);
    EXPECT_EQ(Text_SetHAlign(-1), 0);
    EXPECT_EQ(Text_SetVAlign(2), 2);
    EXPECT_EQ(Text_GetVAlign(), 2);
    EXPECT_TRUE(Text_IsWhiteSpace(0));
    EXPECT_TRUE(Text_IsWhiteSpace(12288));
    EXPECT_TRUE(Text_IsWhiteSpace(133));
    EXPECT_FALSE(Text_IsWhiteSpace(8199));
    EXPECT_FALSE(Text_IsWhiteSpace('a'));

    // A font that does not exist selects the default font.
    Text_SetFont(42);
    EXPECT_EQ(Text_GetFont(), -1);
    EXPECT_EQ(Text_SelectCurrentFont(), Text_DefaultFont());
    Text_SetFont(1);
    EXPECT_EQ(Text_SelectCurrentFont(), Font_Get(1));
    // Deleting the current font falls back to the default font.
    Font_Delete(1);
    EXPECT_EQ(Text_SelectCurrentFont(), Text_DefaultFont());

    g_OptionDefaultDrawColour = 0x123456;
    Draw_SetColour(0xFF);
    Text_Reset();
    EXPECT_EQ(Text_GetFont(), -1);
    EXPECT_EQ(Text_GetHAlign(), 0);
    EXPECT_EQ(Text_GetVAlign(), 0);
    EXPECT_EQ(Draw_GetColour() & 0xFFFFFF, 0x123456u);
    EXPECT_FLOAT_EQ(Draw_GetAlpha(), 1.0f);
    g_OptionDefaultDrawColour = 0xFFFFFFFF;
}

TEST_F(Text, TheBuiltInFontOfVersion2Games)
{
    Load();
    Text_SetFont(-1);
    const CFontTX* font = Text_SelectCurrentFont();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->glyphCount, 96);
    EXPECT_EQ(font->glyphs[0]->codePoint, 32);
    EXPECT_EQ(font->glyphs[95]->codePoint, 127);
    EXPECT_FLOAT_EQ(font->size, 11.0f);
    EXPECT_TRUE(font->bold);
    EXPECT_EQ(font->first, 32);
    EXPECT_EQ(font->last, 127);
    EXPECT_EQ(font->charset, 1);
    EXPECT_EQ(font->antialias, 2);
    ASSERT_NE(font->texturePageEntry, nullptr);
    EXPECT_EQ(font->texturePageEntry->w, 256);
    EXPECT_GT(font->maxHeight, 10);
    // Monospaced: every glyph advances the same.
    EXPECT_EQ(Text_StringWidth("iiii", -1, -1), Text_StringWidth("MMMM", -1, -1));
    Text_Draw("Hi", -1, -1, 0, 0);
    EXPECT_EQ(DrawnVertices(Gl()).size(), 12u);
}

TEST_F(Text, TheDebugFontOfOlderGamesIsTheOverlaysFont)
{
    // Graphics start with the program's image table: the overlay's font.
    BuiltinImage_Init(BuiltinImage_DefaultTable());
    DebugOverlay_Init();
    Load(false);
    Text_SetFont(-1);
    const CFontTX* font = Text_SelectCurrentFont();
    ASSERT_NE(font, nullptr);
    EXPECT_STREQ(font->name, "debug");
    EXPECT_EQ(font->glyphCount, 105);
    EXPECT_EQ(font->glyphs[0]->codePoint, 32);
    EXPECT_EQ(font->glyphs[104]->codePoint, 136);
    EXPECT_FLOAT_EQ(font->size, 10.0f);
    EXPECT_FALSE(font->bold);
    EXPECT_EQ(font->first, 32);
    EXPECT_EQ(font->last, 136);
    EXPECT_EQ(font->charset, 0);
    EXPECT_EQ(font->antialias, 3);
    EXPECT_FLOAT_EQ(font->texelInset, 0.5f);
    // The at sign and A lie where the overlay's table puts them; a glyph
    // advances by its width.
    const FontGlyph* at = font->glyphs['@' - 32];
    EXPECT_EQ((std::vector<int>{at->x, at->y, at->w, at->h, at->shift, at->offset}),
              (std::vector<int>{0, 32, 13, 13, 13, 0}));
    EXPECT_EQ(Text_StringWidth("@A", -1, -1), 13 + 11);
    EXPECT_EQ(Text_StringWidth(" ", -1, -1), 7);
    EXPECT_EQ(Text_StringHeight("a\nb", -1, -1), 2 * font->LineHeight());
    EXPECT_GT(font->LineHeight(), 0);

    // Its picture is the overlay's own 256 x 128 texture, through an entry
    // over all of it; the font holds no texture of its own.
    ASSERT_NE(font->texturePageEntry, nullptr);
    EXPECT_EQ((std::vector<int>{font->texturePageEntry->x, font->texturePageEntry->y, font->texturePageEntry->w,
                                font->texturePageEntry->h}),
              (std::vector<int>{0, 0, 256, 128}));
    EXPECT_EQ(font->textureId, -1);
    const int32_t id = font->texturePageEntry->texture;
    ASSERT_NE(GR_Texture_GetEntry(id), nullptr);
    EXPECT_EQ(GR_Texture_GetEntry(id)->texture, DebugOverlay_FontTexture());
    ASSERT_NE(DebugOverlay_FontTexture(), nullptr);

    Text_Draw("Hi", -1, -1, 0, 0);
    EXPECT_EQ(DrawnVertices(Gl()).size(), 12u);

    // Shutting text down frees the slot and leaves the texture to the
    // overlay.
    Text_Shutdown();
    EXPECT_EQ(GR_Texture_GetEntry(id), nullptr);
    EXPECT_NE(DebugOverlay_FontTexture(), nullptr);
}

TEST_F(Text, DrawingTextOpensTheTextTimingMarker)
{
    Load();
    TimingBars_BeginFrame();
    const int32_t before = g_TimingBars.used;
    Text_Draw("ab", -1, -1, 0, 0);
    Text_DrawTransformed("ab", -1, -1, 0, 0, 2, 2, 30);
    Text_DrawColour("ab", -1, -1, 1, 2, 3, 4, 0, 0, 1); // the colour forms set none
    ASSERT_EQ(g_TimingBars.used, before + 2);
    for (int32_t i = before; i < g_TimingBars.used; ++i)
    {
        EXPECT_STREQ(g_TimingBars.markers[i].name, "Text");
        EXPECT_EQ(g_TimingBars.markers[i].colour, 0x00ffff00u);
    }
    EXPECT_EQ(g_TimingBars.depth, 1); // only the frame's own marker is open
}
