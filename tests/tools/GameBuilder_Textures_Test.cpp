// The builder's texture chunks: TXTR pages from PNG files in each form (the
// PNG itself, the compressed format, its bzip2 form, 32- and 16-bit raw
// pixels), pages without data and with given bytes, the version-2 mip word;
// TPAG entries; TGIN groups; EMBI images; and the errors of the source.
#include "Files/Graphics_API/QOIF_Main.h"
#include "GameImage.h"
#include "gamebuilder/Source.h"
#include "gamebuilder/TextureImage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using gamebuilder::BuildFromSource;
using gamebuilder_test::GameImage;

namespace
{

// Builds small game files from source text in memory, then follows the offsets inside each chunk
// through GameImage and compares the words found there with expected values. BuildFromSource gets
// kFixtures as its second argument, the folder in which the quoted image names are found, and
// FileBytes reads the same folder, so a built page can be compared with its input. The tests for
// errors go through ErrorOf, which turns a thrown builder error into text that can be searched.
const std::string kFixtures = std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Graphics/fixtures";

std::vector<uint8_t> FileBytes(const std::string& name)
{
    std::ifstream in(kFixtures + "/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A build that succeeds gives "no error", which holds none of the texts searched for, so a mistake
// that goes unreported fails the check. Only gamebuilder::Error is caught; another exception type
// escapes to the test framework.
std::string ErrorOf(const std::string& source)
{
    try
    {
        BuildFromSource(source, kFixtures);
    }
    catch (const gamebuilder::Error& e)
    {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(GameBuilderTextures, PagesHoldTheirImageInTheFormAsked)
{
    const GameImage g(BuildFromSource(R"(
texture_page a "quadrants.png"
texture_page b "quadrants.png" format=fioq scalable=1 mip=3
texture_page c "quadrants.png" format=2zoq
texture_page d "quadrants.png" format=raw
texture_page e "quadrants.png" format=raw16
texture_page f none
texture_page g data 41 42 43
)",
                                      kFixtures));
    const auto txtr = g.Chunk("TXTR");
    // Fatal, since the lookups below go up to page 6 and would otherwise read offsets that are not
    // there.
    ASSERT_EQ(g.U32(txtr.payload), 7u);
    // Version-2 files: {flags, mip word, data offset} per page.
    auto entry = [&](uint32_t n) { return size_t(g.U32(txtr.payload + 4 + 4 * n)); };
    EXPECT_EQ(g.U32(entry(0)), 0u);
    EXPECT_EQ(g.U32(entry(1)), 1u);
    EXPECT_EQ(g.U32(entry(1) + 4), 3u);
    // A page declared with none keeps its entry but has data offset 0, so page g after it is still
    // number 6.
    EXPECT_EQ(g.U32(entry(5) + 8), 0u);
    auto data = [&](uint32_t n) { return size_t(g.U32(entry(n) + 8)); };
    const std::vector<uint8_t> png = FileBytes("quadrants.png");
    EXPECT_TRUE(std::equal(png.begin(), png.end(), g.Bytes().begin() + ptrdiff_t(data(0))));
    for (uint32_t n : {1u, 2u})
    {
        int w = 0, h = 0;
        // The entry holds no data length, so the decoder is given everything up to the end of the
        // file and has to find the page's end from the page itself.
        uint8_t* pixels = QOIF_Decode(g.Bytes().data() + data(n), g.Size() - data(n), &w, &h, false);
        ASSERT_NE(pixels, nullptr) << n;
        EXPECT_EQ(w, 16);
        // Top-left red, bottom-right white.
        EXPECT_EQ(pixels[0], 255);
        EXPECT_EQ(pixels[1], 0);
        // Byte (16 * 16 - 1) * 4 + 2 = 1022 is the blue of the last pixel; 255 there tells white
        // from red.
        EXPECT_EQ(pixels[(16 * 16 - 1) * 4 + 2], 255);
        QOIF_Free(pixels);
    }
    // Text runs on to the first NUL and so takes in the low byte of the width, 16; substr cuts it
    // back to the four-letter tag.
    EXPECT_EQ(g.Text(data(3)).substr(0, 4), "RAW ");
    EXPECT_EQ(g.U32(data(3) + 4), 16u);
    // The fourth header word tells the raw forms apart: 0 for 32-bit pixels, 1 for 16-bit ones.
    // Pixels start at byte 16 in both.
    EXPECT_EQ(g.U32(data(3) + 12), 0u);
    EXPECT_EQ(g.U32(data(3) + 16), 0xFF0000FFu); // red, alpha 255
    EXPECT_EQ(g.U32(data(4) + 12), 1u);
    EXPECT_EQ(g.U16(data(4) + 16), 0xF00Fu); // red, alpha 15 as 4:4:4:4
    EXPECT_EQ(g.U8(data(6)), 0x41);

    // Older files: {flags, data offset}.
    const GameImage old(
        BuildFromSource("major_version 1\ntexture_page a \"quadrants.png\" scalable=1\n", kFixtures));
    const auto t = old.Chunk("TXTR");
    const size_t e = old.U32(t.payload + 4);
    EXPECT_EQ(old.U32(e), 1u);
    // There is no mip word here, so the data offset is at 4 instead of 8. The letters PNG start at
    // the second byte of a PNG signature.
    EXPECT_EQ(old.Text(old.U32(e + 4)).substr(1, 3), "PNG");
}

TEST(GameBuilderTextures, EntriesGroupsAndImagesReferToPagesAndEntries)
{
    const GameImage g(BuildFromSource(R"(
texture_page a "atlas.png"
texture_page b "quadrants.png"
texture_entry first b 1 2 3 4 x_offset=5 y_offset=6 original_width=20
texture_entry -
texture_entry second 7 0 0 8 8 crop_width=2 crop_height=3
texture_group "grp"
    textures b 9 a
    sprites 1 2
    skeletons 3
    tilesets 4
end
embedded_image "pt_shape_disk" second
embedded_image null null
)",
                                      kFixtures));
    const auto tpag = g.Chunk("TPAG");
    ASSERT_EQ(g.U32(tpag.payload), 3u);
    // The entry written as "-" is a zero offset that still takes a place in the table, so "second"
    // is found at payload + 12.
    EXPECT_EQ(g.U32(tpag.payload + 8), 0u);
    const size_t first = g.U32(tpag.payload + 4);
    // Eleven 16-bit fields: source x, y, width, height; offsets 5, 6; crop size 3, 4, taken from
    // the source size; original size 20, 4, where only the width was given; page b as index 1.
    const std::vector<int16_t> fields = {1, 2, 3, 4, 5, 6, 3, 4, 20, 4, 1};
    for (size_t i = 0; i < fields.size(); ++i)
        EXPECT_EQ(int16_t(g.U16(first + 2 * i)), fields[i]) << i;
    const size_t second = g.U32(tpag.payload + 12);
    EXPECT_EQ(g.U16(second + 12), 2u);
    EXPECT_EQ(g.U16(second + 16), 2u); // the original size defaults to the crop size
    // A page may be given by number, and 7 is kept although the source declares only two pages.
    EXPECT_EQ(g.U16(second + 20), 7u);

    const auto tgin = g.Chunk("TGIN");
    EXPECT_EQ(g.U32(tgin.payload), 1u);
    ASSERT_EQ(g.U32(tgin.payload + 4), 1u);
    const size_t group = g.U32(tgin.payload + 8);
    EXPECT_EQ(g.Text(g.U32(group)), "grp");
    const size_t textures = g.U32(group + 4);
    EXPECT_EQ(g.U32(textures), 3u);
    // Names become page indices and numbers stay as written, in source order: b 9 a gives 1, 9, 0.
    EXPECT_EQ(g.U32(textures + 4), 1u);
    EXPECT_EQ(g.U32(textures + 8), 9u);
    EXPECT_EQ(g.U32(textures + 12), 0u);
    EXPECT_EQ(g.U32(g.U32(group + 16)), 0u); // fonts: an empty list
    EXPECT_EQ(g.U32(g.U32(group + 20) + 4), 4u);

    const auto embi = g.Chunk("EMBI");
    EXPECT_EQ(g.U32(embi.payload), 1u);
    EXPECT_EQ(g.U32(embi.payload + 4), 2u);
    EXPECT_EQ(g.Text(g.U32(embi.payload + 8)), "pt_shape_disk");
    // An embedded image stores the absolute offset of its TPAG entry, not the entry's index.
    EXPECT_EQ(g.U32(embi.payload + 12), second);
    EXPECT_EQ(g.U32(embi.payload + 16), 0u);
    EXPECT_EQ(g.U32(embi.payload + 20), 0u);
}

TEST(GameBuilderTextures, SourceMistakesAreReportedWithTheirLine)
{
    EXPECT_NE(ErrorOf("texture_page a \"missing.png\"\n").find("line 1: cannot read the image file"),
              std::string::npos);
    EXPECT_NE(ErrorOf("texture_page a data 00 format=fioq\n").find("line 1"), std::string::npos);
    EXPECT_NE(ErrorOf("texture_page a \"quadrants.png\" format=gif\n").find("format is png"), std::string::npos);
    EXPECT_NE(ErrorOf("texture_page a \"make_texture_fixtures.py\" format=raw\n").find("not a readable PNG"),
              std::string::npos);
    EXPECT_NE(ErrorOf("texture_entry e nowhere 0 0 1 1\n").find("line 1: no texture page is named nowhere"),
              std::string::npos);
    EXPECT_NE(ErrorOf("\nembedded_image \"x\" nothing\n").find("line 2: no texture-page entry is named nothing"),
              std::string::npos);
    EXPECT_NE(ErrorOf("texture_group g\n bananas 1\nend\n").find("line 2"), std::string::npos);
}
