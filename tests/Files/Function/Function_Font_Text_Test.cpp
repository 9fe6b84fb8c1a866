// The text builtins over a game's font (every glyph 10 pixels wide and 12
// high): font and alignment state, string measures, and the draw_text
// family drawing the text form of any value, with the arguments in their
// places.
#include "Files/Font/Font_TestSupport.h"
#include "Files/Font/Font_Text.h"
#include "Files/Function/Function_Font.h"
#include "Files/Function/Function_ValueSupport.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace fonttest;
using fntest::ArrayOf;
using fntest::Call;
using fntest::CallError;
using fntest::Value;

namespace
{

// Fixture for the text builtins. It loads a game with one font, makes that font current, and
// offers two ways to collect drawn vertices: through a builtin called by name, and through a
// direct call of the text code. The draw tests compare the two lists, so what they check is how a
// builtin hands its arguments on, not the glyph layout itself.
class TextBuiltins : public AssetGame
{
protected:
    void SetUp() override
    {
        AssetGame::SetUp();
        // The parsed source holds the texture page and the entry e_font. The font is appended to
        // game.fonts below and refers to that entry by name, so both have to be in the game before
        // Load receives it.
        gamebuilder::GameFile game = gamebuilder::ParseSource(R"(
texture_page pg "glyphs.png"
texture_entry e_font pg 0 0 32 16
)",
                                                              kFixtures);
        gamebuilder::FontDef& f = game.fonts.emplace_back();
        f.name = "fnt_ten";
        f.entry = "e_font";
        // The 95 characters from 32 to 126 get identical numbers, so a line's width follows from
        // its length alone: "abc" measures 3 * 10 = 30. The newline, character 10, lies outside
        // the range and has no glyph.
        for (uint32_t c = 32; c <= 126; ++c)
            f.glyphs.push_back(gamebuilder::FontGlyphDef{c, 1, 1, 8, 12, 10, 0, {}, 0});
        AssetGame::Load(game);
        Font_RegisterTextBuiltins();
        // Font 0 is the one added above. The call has to follow Load, which brings the font in,
        // and the registration, which makes the builtin callable by name.
        Call("draw_set_font", {0});
    }

    // The vertices a builtin call draws.
    std::vector<VertexTextured> ByBuiltin(const char* name, std::initializer_list<Value> args)
    {
        // The result is dropped on purpose: this first call takes away what was drawn earlier, so
        // the second one returns just the vertices of the builtin.
        DrawnVertices(Gl());
        Call(name, args);
        return DrawnVertices(Gl());
    }
    // The vertices the text code draws when called directly.
    template <typename F> std::vector<VertexTextured> Direct(F&& draw)
    {
        DrawnVertices(Gl());
        draw();
        return DrawnVertices(Gl());
    }
};

// Two empty lists count as different, so a pair of calls that both draw nothing cannot pass as
// equal. Vertices are compared in order and exactly, without a tolerance, by position, colour and
// the u coordinate.
bool Same(const std::vector<VertexTextured>& a, const std::vector<VertexTextured>& b)
{
    if (a.size() != b.size() || a.empty())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].colour != b[i].colour || a[i].u != b[i].u)
            return false;
    return true;
}

} // namespace

TEST_F(TextBuiltins, FontAndAlignmentState)
{
    EXPECT_EQ(Call("draw_get_font").Real(), 0.0);
    Call("draw_set_font", {7}); // no such font: the default font
    EXPECT_EQ(Call("draw_get_font").Real(), -1.0);
    Call("draw_set_halign", {2});
    EXPECT_EQ(Call("draw_get_halign").Real(), 2.0);
    // An alignment outside the known values is stored as 0; the 2 set before does not survive.
    Call("draw_set_halign", {5});
    EXPECT_EQ(Call("draw_get_halign").Real(), 0.0);
    Call("draw_set_valign", {1});
    EXPECT_EQ(Call("draw_get_valign").Real(), 1.0);
}

TEST_F(TextBuiltins, MeasuresAndTheTextFormOfValues)
{
    EXPECT_EQ(Call("string_width", {"abc"}).Real(), 30.0);
    EXPECT_EQ(Call("string_height", {"a\nb"}).Real(), double(Text_StringHeight("a\nb", -1, -1)));
    // The nine characters measure 90 in one line and each word 40, so a limit of 45 has room for
    // one word but not for both.
    EXPECT_EQ(Call("string_width_ext", {"aaaa aaaa", -1, 45}).Real(), double(Text_StringWidth("aaaa aaaa", -1, 45)));
    EXPECT_EQ(Call("string_height_ext", {"aaaa aaaa", 20, 45}).Real(),
              double(Text_StringHeight("aaaa aaaa", 20, 45)));
    // A number is measured by its text form: 12 becomes "12", two glyphs, 20 wide.
    EXPECT_EQ(Call("string_width", {12}).Real(), 20.0);
    // string_width refuses an array, although draw_text below accepts one and draws its text.
    EXPECT_NE(CallError("string_width", {ArrayOf({1})}), "");

    // draw_text draws the text form: 12 as "12", 1.5 as "1.50", an array as its text.
    EXPECT_TRUE(Same(ByBuiltin("draw_text", {5, 6, 12}), Direct([] { Text_Draw("12", -1, -1, 5, 6); })));
    EXPECT_TRUE(Same(ByBuiltin("draw_text", {5, 6, 1.5}), Direct([] { Text_Draw("1.50", -1, -1, 5, 6); })));
    EXPECT_TRUE(
        Same(ByBuiltin("draw_text", {5, 6, ArrayOf({1, 2})}), Direct([] { Text_Draw("[ 1,2 ]", -1, -1, 5, 6); })));
}

// The builtins take x, y and the text first, while the text functions take the text first and the
// position near the end. Values that could be swapped differ from one another (40 and 30, 14 and
// 45, 2 and 3), so an exchanged pair changes the vertices.
TEST_F(TextBuiltins, EveryFormTakesItsArgumentsInTheirPlaces)
{
    const char* t = "aaaa aaaa";
    EXPECT_TRUE(Same(ByBuiltin("draw_text_ext", {40, 30, t, 14, 45}), Direct([&] { Text_Draw(t, 14, 45, 40, 30); })));
    // Forms without "ext" have no separation or width argument and must pass -1 for both.
    EXPECT_TRUE(Same(ByBuiltin("draw_text_transformed", {40, 30, t, 2, 3, 10}),
                     Direct([&] { Text_DrawTransformed(t, -1, -1, 40, 30, 2, 3, 10); })));
    EXPECT_TRUE(Same(ByBuiltin("draw_text_ext_transformed", {40, 30, t, 14, 45, 2, 3, 10}),
                     Direct([&] { Text_DrawTransformed(t, 14, 45, 40, 30, 2, 3, 10); })));
    // The four corner colours are red, green, blue and black, with red in the low byte, so two
    // corners in the wrong order show up in the vertex colours.
    EXPECT_TRUE(Same(ByBuiltin("draw_text_colour", {40, 30, t, 255, 65280, 16711680, 0, 0.5}),
                     Direct([&] { Text_DrawColour(t, -1, -1, 255, 65280, 16711680, 0, 40, 30, 0.5f); })));
    EXPECT_TRUE(Same(ByBuiltin("draw_text_color", {40, 30, t, 255, 65280, 16711680, 0, 0.5}),
                     Direct([&] { Text_DrawColour(t, -1, -1, 255, 65280, 16711680, 0, 40, 30, 0.5f); })));
    // The builtin has the scales and the angle before the colours; the text function wants the
    // colours first, then the position, then the transform.
    EXPECT_TRUE(Same(ByBuiltin("draw_text_transformed_colour", {40, 30, t, 2, 3, 10, 255, 65280, 16711680, 0, 0.5}),
                     Direct([&] { Text_DrawTransformedColour(t, -1, -1, 255, 65280, 16711680, 0, 40, 30, 2, 3, 10, 0.5f); })));
    EXPECT_TRUE(Same(ByBuiltin("draw_text_ext_colour", {40, 30, t, 14, 45, 255, 65280, 16711680, 0, 0.5}),
                     Direct([&] { Text_DrawColour(t, 14, 45, 255, 65280, 16711680, 0, 40, 30, 0.5f); })));
    // The longest form has 13 arguments: position, text, separation and width, transform, four
    // colours and alpha.
    EXPECT_TRUE(Same(
        ByBuiltin("draw_text_ext_transformed_colour", {40, 30, t, 14, 45, 2, 3, 10, 255, 65280, 16711680, 0, 0.5}),
        Direct([&] { Text_DrawTransformedColour(t, 14, 45, 255, 65280, 16711680, 0, 40, 30, 2, 3, 10, 0.5f); })));
}
