// The builder's FONT and BGND chunks: the entry layouts (both font layouts,
// tileset fields in version-2 files), fonts rasterised from DejaVu into
// their own page, tilesets cut into bordered tiles, and the source errors.
#include "GameImage.h"

#include "gamebuilder/Source.h"
#include "gamebuilder/Text.h"
#include "gamebuilder/TextureImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using gamebuilder_test::GameImage;

namespace
{

// The directory against which file names in the sources are resolved, so "glyphs.png" is found
// wherever the test is started.
const std::string kFixtures = std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Font/fixtures";

GameImage Build(const std::string& source)
{
    return GameImage(gamebuilder::BuildFromSource(source, kFixtures));
}

} // namespace

// Version 17 stores the size as a float and adds the ascender at offset 40, which moves the glyph
// count to 44. Version 16 cuts 14.5 down to 14, has no ascender field and keeps the count at 40.
TEST(GameBuilderFonts, EntriesInBothLayouts)
{
    const std::string source = R"(
texture_page pg "glyphs.png"
texture_entry e pg 0 0 32 16
font fnt face="Face" size=14.5 bold=1 first=40 charset=3 antialias=2 last=90 entry=e scale_x=2 ascender=-4
    glyph "A" 1 2 3 4 5 -6 "V" -2 0x8001 -3
end
font -
)";
    for (int version : {16, 17})
    {
        SCOPED_TRACE(version);
        const GameImage g = Build("bytecode " + std::to_string(version) + "\n" + source);
        const size_t p = g.Chunk("FONT").payload;
        ASSERT_EQ(g.U32(p), 2u);
        // `font -` keeps an index without a font: it counts in the list, and its offset is 0.
        EXPECT_EQ(g.U32(p + 8), 0u); // the empty slot
        const size_t at = g.U32(p + 4);
        EXPECT_EQ(g.Ref(at), "fnt");
        EXPECT_EQ(g.Ref(at + 4), "Face");
        if (version == 17)
            EXPECT_FLOAT_EQ(g.F32(at + 8), 14.5f);
        else
            EXPECT_EQ(g.I32(at + 8), 14);
        EXPECT_EQ(g.U32(at + 12), 1u);
        // Three fields share this word: the first character in the low 16 bits, then the charset,
        // then the antialias value in the top byte. antialias=2 is stored as 3, one higher than
        // written.
        EXPECT_EQ(g.U32(at + 20), 40u | 3u << 16 | 3u << 24);
        EXPECT_EQ(g.I32(at + 24), 90);
        EXPECT_EQ(g.U32(at + 28), g.U32(g.Chunk("TPAG").payload + 4)); // the entry
        EXPECT_FLOAT_EQ(g.F32(at + 32), 2.0f);
        // scale_y is not given in the source and falls back to 1.
        EXPECT_FLOAT_EQ(g.F32(at + 36), 1.0f);
        const size_t count = version == 17 ? at + 44 : at + 40;
        if (version == 17)
        {
            EXPECT_EQ(g.I32(at + 40), -4);
        }
        ASSERT_EQ(g.U32(count), 1u);
        const size_t glyph = g.U32(count + 4);
        // Everything in a glyph is a 16-bit value, with negatives in two's complement, so -6 is
        // 0xFFFA. The 2 before 'V' is the number of kerning pairs. Pairs written by hand keep
        // their source order: 0x8001 would sort first as a signed key but stays second.
        const uint16_t expected[] = {'A', 1, 2, 3, 4, 5, uint16_t(-6), 2, 'V', uint16_t(-2), 0x8001, uint16_t(-3)};
        for (size_t i = 0; i < 12; ++i)
            EXPECT_EQ(g.U16(glyph + 2 * i), expected[i]) << i;
    }
}

// Looks at the parsed game before it is written, where glyph positions and the page image can be
// compared directly. It needs the DejaVu font at the given path on the test machine.
TEST(GameBuilderFonts, AFontFileIsRasterisedIntoItsOwnPage)
{
    gamebuilder::GameFile game = gamebuilder::ParseSource(
        "font fnt file=\"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\" size=16 first=65 last=90\nend\n");
    ASSERT_EQ(game.fonts.size(), 1u);
    const gamebuilder::FontDef& f = game.fonts[0];
    // The source names no face, so it is taken from the font file.
    EXPECT_EQ(f.face, "DejaVu Sans");
    // Both ends of the range count: 65 to 90 gives 26 glyphs, A to Z.
    ASSERT_EQ(f.glyphs.size(), 26u);
    EXPECT_EQ(f.glyphs[0].codePoint, 'A');
    EXPECT_EQ(f.entry, "page:fnt");
    ASSERT_EQ(game.texturePages.size(), 1u);
    int w = 0, h = 0;
    const std::vector<uint8_t> page = gamebuilder::DecodePNG(game.texturePages[0].data, &w, &h, "page");
    EXPECT_EQ(w, 256);
    // Every glyph lies on the page with a clear pixel around it.
    for (const gamebuilder::FontGlyphDef& g : f.glyphs)
    {
        // One pixel stays free on every side, so that filtered sampling does not pick up a
        // neighbouring glyph.
        ASSERT_GE(g.x, 1);
        ASSERT_LE(g.x + g.w + 1, w);
        ASSERT_LE(g.y + g.h + 1, h);
        // Reads the alpha byte, the fourth of each pixel, along the row above the glyph, including
        // both corners.
        for (int x = g.x - 1; x <= g.x + g.w; ++x)
            EXPECT_EQ(page[size_t((g.y - 1) * w + x) * 4 + 3], 0) << char(g.codePoint);
    }
    // V kerns after A; pairs sorted by their signed key.
    const gamebuilder::FontGlyphDef& v = f.glyphs['V' - 'A'];
    ASSERT_FALSE(v.kerning.empty());
    // The order matters to a reader that searches the pairs by key, so it must be ascending.
    EXPECT_TRUE(std::is_sorted(v.kerning.begin(), v.kerning.end()));
    // Without kerning, no pairs.
    game = gamebuilder::ParseSource(
        "font fnt file=\"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\" size=16 kerning=0 chars=\"AV\"\nend\n");
    // With chars= only the listed characters are made. The second is V, which had pairs in the
    // font above, so the empty list comes from kerning=0.
    ASSERT_EQ(game.fonts[0].glyphs.size(), 2u);
    EXPECT_TRUE(game.fonts[0].glyphs[1].kerning.empty());
}

TEST(GameBuilderFonts, BackgroundsAndTilesets)
{
    const std::string source = R"(
texture_page pg "glyphs.png"
texture_entry e pg 0 0 32 16
background bg entry=e transparent=1 preload=1
end
background ts image="tiles.png" tile_width=8 tile_height=8 border_x=1 border_y=2 frame_time=500000
    tiles 1 2
    tiles 3 0
end
)";
    GameImage g = Build(source);
    size_t p = g.Chunk("BGND").payload;
    ASSERT_EQ(g.U32(p), 2u);
    size_t at = g.U32(p + 4);
    EXPECT_EQ(g.Ref(at), "bg");
    EXPECT_EQ(g.U32(at + 4), 1u);
    EXPECT_EQ(g.U32(at + 8), 0u);
    EXPECT_EQ(g.U32(at + 12), 1u);
    // A plain background has the same fields as a tileset, only with zeros.
    EXPECT_EQ(g.I32(at + 20), 0); // not a tileset
    at = g.U32(p + 8);
    EXPECT_EQ(g.I32(at + 20), 2);
    // In order: tile width and height, the two borders, four tiles across the page, then two
    // frames for each of two tiles, and a final zero.
    const int32_t fields[] = {8, 8, 1, 2, 4, 2, 2, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(g.I32(at + 24 + 4 * size_t(i)), fields[i]) << i;
    EXPECT_EQ(g.U32(at + 56), 500000u);
    EXPECT_EQ(g.U32(at + 60), 0u);
    // The tiles lines are written one after the other, all frames of a tile together: 1 2, then 3
    // 0.
    const uint32_t ids[] = {1, 2, 3, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(g.U32(at + 64 + 4 * size_t(i)), ids[i]);

    // The tiles on the page with borders repeating their edges.
    gamebuilder::GameFile game = gamebuilder::ParseSource(source, kFixtures);
    // Page 0 is the texture_page from the source, so the page made for the tileset is page 1.
    int w = 0, h = 0;
    const std::vector<uint8_t> page = gamebuilder::DecodePNG(game.texturePages[1].data, &w, &h, "page");
    // A border lies on both sides of a tile: 8 + 2 * 1 = 10 pixels wide and 8 + 2 * 2 = 12 high,
    // with four cells in a row.
    EXPECT_EQ(w, 4 * 10);
    EXPECT_EQ(h, 12);
    // Tests the red and alpha bytes only, which is enough to tell the red tile from the one beside
    // it.
    auto red = [&](int x, int y) { return page[size_t(y * w + x) * 4] == 255 && page[size_t(y * w + x) * 4 + 3] == 255; };
    // The second cell covers x 10 to 19 and y 0 to 11. These two points are opposite corners of
    // its border, and x = 9 still belongs to the first cell.
    EXPECT_TRUE(red(10, 0));  // the red tile's border
    EXPECT_TRUE(red(19, 11));
    EXPECT_FALSE(red(9, 5));

    // Older files write no tileset fields unless asked.
    g = Build("major_version 1\n" + source);
    p = g.Chunk("BGND").payload;
    // The entries follow each other, so the distance between their offsets is the size of the
    // first: 20 bytes, without the tileset fields that otherwise start there.
    EXPECT_EQ(g.U32(p + 8) - g.U32(p + 4), 20u);
}

// Each source has one mistake, and both the line and part of the message must match.
TEST(GameBuilderFonts, SourceErrorsNameTheirLine)
{
    struct Case
    {
        std::string source;
        int line;
        std::string message;
    };
    // Mistakes inside a block are reported on their own line, such as the lone 66, a kerning
    // character without its amount. A bad option or an unknown entry name is reported on the line
    // that opens the font or background.
    const Case cases[] = {
        {"font f\n  glyph 65 1 2 3\nend", 2, "expected: glyph <code point>"},
        {"font f\n  glyph \"AB\" 1 2 3 4 5 6\nend", 2, "expected one character"},
        {"font f\n  glyph 65 1 2 3 4 5 6 66\nend", 2, "expected: glyph <code point>"},
        {"font f\n  tiles 1\nend", 2, "expected glyph inside font"},
        {"font f size=big\nend", 1, "size"},
        {"font f colour=1\nend", 1, "unknown key 'colour'"},
        {"font f file=\"no-such.ttf\"\nend", 1, "cannot read the font file"},
        {"texture_page p \"glyphs.png\"\ntexture_entry e p 0 0 1 1\nfont f entry=e file=\"x.ttf\"\nend", 3,
         "makes its own texture entry"},
        {"background b\n  tiles 1 2\n  tiles 3\nend", 3, "same number of frames"},
        {"background b\n  glyph 1\nend", 2, "expected tiles inside background"},
        {"background b image=\"none.png\"\nend", 1, "cannot read the image file"},
        {"font f entry=nothing\nend", 1, "no texture-page entry is named nothing"},
    };
    for (const Case& c : cases)
    {
        try
        {
            gamebuilder::BuildFromSource(c.source, kFixtures);
            // Reached only when nothing was thrown; without it a source that builds would pass.
            ADD_FAILURE() << "no error for: " << c.source;
        }
        catch (const gamebuilder::Error& e)
        {
            EXPECT_EQ(e.line(), c.line) << c.source << ": " << e.message();
            EXPECT_NE(e.message().find(c.message), std::string::npos) << c.source << ": " << e.message();
        }
    }
}
