// The builder's SPRT chunk, read back with the layout on its own: both
// layouts with their frame references and masks, pictures packed onto one
// page and cut to their pixels, the extended header's speed, sequence and
// nine-slice references, and the errors of the source.
#include "GameImage.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

using gamebuilder::BuildFromSource;
using gamebuilder_test::GameImage;

namespace
{

const std::string kFixtures = std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Sprite/fixtures";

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

// The absolute offset of sprite n's entry.
size_t Entry(const GameImage& g, uint32_t n)
{
    return g.U32(g.Chunk("SPRT").payload + 4 + 4 * n);
}

} // namespace

TEST(GameBuilderSprites, ClassicEntriesHoldFramesAndMasksFromThePictures)
{
    const GameImage g(BuildFromSource(R"(
major_version 1
sprite walk collision=precise
    origin 1 2
    frames "walk.png" 4
end
sprite -
)",
                                      kFixtures));
    const auto sprt = g.Chunk("SPRT");
    ASSERT_EQ(g.U32(sprt.payload), 2u);
    EXPECT_EQ(g.U32(sprt.payload + 8), 0u);
    const size_t e = Entry(g, 0);
    EXPECT_EQ(g.Text(g.U32(e)), "walk");
    // width, height, box left, right, bottom, top, transparent, smooth,
    // preload, mode, collision, origin.
    const int32_t fixed[] = {8, 8, 2, 5, 5, 2, 1, 0, 1, 0, 1, 1, 2};
    for (size_t i = 0; i < 13; ++i)
        EXPECT_EQ(g.I32(e + 4 + 4 * i), fixed[i]) << i;
    EXPECT_EQ(g.I32(e + 56), 4);
    // The frames: entries of the TPAG chunk, each cut to its 4 x 4 square.
    for (uint32_t f = 0; f < 4; ++f)
    {
        const size_t frame = g.U32(e + 60 + 4 * f);
        EXPECT_EQ(g.U16(frame + 4), 4u) << f;  // w
        EXPECT_EQ(g.U16(frame + 8), 2u) << f;  // x offset
        EXPECT_EQ(g.U16(frame + 16), 8u) << f; // original width
    }
    // Four masks of 8 rows of 1 byte: rows 2-5 hold columns 2-5.
    EXPECT_EQ(g.U32(e + 76), 4u);
    for (uint32_t row = 0; row < 8; ++row)
        EXPECT_EQ(g.U8(e + 80 + row), row >= 2 && row <= 5 ? 0x3C : 0x00) << row;
    EXPECT_EQ(g.U8(e + 80 + 3 * 8 + 2), 0x3C);
}

TEST(GameBuilderSprites, ExtendedEntriesWithSpeedSequenceAndNineSlice)
{
    const GameImage g(BuildFromSource(R"(
texture_page p "flag.png"
texture_entry whole p 0 0 16 8
sprite s version=3 speed=7.5 speed_type=1
    size 16 8
    frame entry whole
    frame none
    sequence AA BB
    nine_slice 1 2 3 4 0 4 3 2 1 0
    mask "................" "................" "................" "................" "#..............." "................" "................" "...............#"
end
)",
                                      kFixtures));
    const size_t e = Entry(g, 0);
    EXPECT_EQ(g.I32(e + 56), -1);
    EXPECT_EQ(g.U32(e + 60), 3u);
    EXPECT_EQ(g.U32(e + 64), 0u);
    EXPECT_FLOAT_EQ(g.F32(e + 68), 7.5f);
    EXPECT_EQ(g.U32(e + 72), 1u);
    const size_t sequence = g.U32(e + 76), nine = g.U32(e + 80);
    EXPECT_EQ(g.U32(sequence), 0u);
    EXPECT_EQ(g.U8(sequence + 4), 0xAA);
    const int32_t block[] = {1, 2, 3, 4, 0, 4, 3, 2, 1, 0};
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(g.I32(nine + 4 * i), block[i]) << i;
    EXPECT_EQ(g.U32(e + 84), 2u);
    EXPECT_EQ(g.U32(e + 88), g.U32(g.Chunk("TPAG").payload + 4));
    EXPECT_EQ(g.U32(e + 92), 0u);
    // One given mask: 8 rows of 2 bytes.
    EXPECT_EQ(g.U32(e + 96), 1u);
    EXPECT_EQ(g.U8(e + 100 + 4 * 2), 0x80);
    EXPECT_EQ(g.U8(e + 100 + 7 * 2 + 1), 0x01);
}

TEST(GameBuilderSprites, PicturesShareOnePageAndKeepTheirPlaceInTheImage)
{
    const GameImage g(BuildFromSource(R"(
sprite a
    frame "flag.png"
end
sprite b
    frame "ring.png"
end
)",
                                      kFixtures));
    const auto txtr = g.Chunk("TXTR");
    EXPECT_EQ(g.U32(txtr.payload), 1u);
    const auto tpag = g.Chunk("TPAG");
    ASSERT_EQ(g.U32(tpag.payload), 2u);
    const size_t flag = g.U32(tpag.payload + 4), ring = g.U32(tpag.payload + 8);
    // The flag cut to 12 x 6 at (2, 1) of its 16 x 8 picture; the ring whole,
    // beside it with a pixel between.
    EXPECT_EQ(g.U16(flag + 0), 0u);
    EXPECT_EQ(g.U16(flag + 4), 12u);
    EXPECT_EQ(g.U16(flag + 6), 6u);
    EXPECT_EQ(g.U16(flag + 8), 2u);
    EXPECT_EQ(g.U16(flag + 10), 1u);
    EXPECT_EQ(g.U16(flag + 16), 16u);
    EXPECT_EQ(g.U16(ring + 0), 13u);
    EXPECT_EQ(g.U16(ring + 4), 8u);
}

TEST(GameBuilderSprites, SourceErrors)
{
    EXPECT_NE(ErrorOf("sprite s\n frame \"flag.png\"\n frame \"ring.png\"\nend\n").find("one size"),
              std::string::npos);
    EXPECT_NE(ErrorOf("sprite s\n size 2 1\n mask \"#\"\nend\n").find("1 pixels wide, not 2"),
              std::string::npos);
    EXPECT_NE(ErrorOf("sprite s\n size 2 2\n mask \"##\"\nend\n").find("1 rows, not 2"), std::string::npos);
    EXPECT_NE(ErrorOf("sprite s\n mask \"#x\"\nend\n").find("'#' (solid) and '.'"), std::string::npos);
    EXPECT_NE(ErrorOf("sprite s\n frame entry nowhere\nend\n").find("no texture-page entry is named nowhere"),
              std::string::npos);
    EXPECT_NE(ErrorOf("sprite s\n frames \"flag.png\" 20\nend\n").find("too narrow"), std::string::npos);
    EXPECT_NE(ErrorOf("sprite s\n frame \"missing.png\"\nend\n").find("cannot read"), std::string::npos);
    EXPECT_NE(ErrorOf("sprite s layout=sideways\nend\n").find("layout is classic or extended"),
              std::string::npos);
    EXPECT_NE(ErrorOf("sprite s\n wobble\nend\n").find("inside sprite"), std::string::npos);
}
