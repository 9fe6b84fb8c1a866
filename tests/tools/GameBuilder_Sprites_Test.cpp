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

// Vector sprites from vector_* lines: the data after the entry's frame
// table as the encoder writes it, the same lines in a vector_file block,
// and the mistakes of those lines.
TEST(GameBuilderSprites, VectorDataFromItsLines)
{
    const char* lines = R"(
    vector_shape 7 0 0 200 100
    vector_subshape
    vector_fill solid 0xFF0000FF
    vector_fill radial 1 0 0 0 1 0 entry=2 0 0xFF0000FF 255 0xFFFF0000
    vector_line 0xFF00FF00
    vector_mesh 0 0 stroke=40 0 0 200 0 200 100 0 100
    vector_bitmap 9 6 1 1 a=01020304
    vector_timeline 0 200 0 100 4 2
    vector_frame 0 200 0 100
    vector_object 0 1 clip=3 multiply=128,128,128,256 add=1,2,3,4 matrix=1,0,20,0,1,40
    vector_mask "#..#" "##.."
)";
    const gamebuilder::GameFile game =
        gamebuilder::ParseSource(std::string("sprite v kind=vector vector_format=6 layout=extended\n") +
                                     lines + "end\nvector_file \"v.zrs\" version=6\n" + lines + "end\n",
                                 kFixtures);
    ASSERT_TRUE(game.sprites[0].vector.has_value());
    const gamebuilder::VectorDef& v = *game.sprites[0].vector;
    EXPECT_EQ(v.version, 6u);
    ASSERT_EQ(v.items.size(), 2u);
    const gamebuilder::VectorSubShapeDef& sub = v.items[0].subShapes.at(0);
    EXPECT_EQ(sub.fills.size(), 2u);
    EXPECT_EQ(sub.fills[1].gradientType, 1);
    EXPECT_EQ(sub.fills[1].pageIndex, 2);
    EXPECT_EQ(sub.fills[1].stops.size(), 2u);
    // The polygon: a fan of 2 triangles with 4 fringe edges, and a 2-pixel
    // outline of 4 quads with fringes on both sides.
    const gamebuilder::VectorMeshDef& mesh = sub.meshes.at(0);
    EXPECT_EQ(mesh.fillTriangles, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(mesh.fillFringeEdges.size(), 8u);
    EXPECT_FLOAT_EQ(mesh.fillFringeNormals[0], -0.70710678f); // the corner (0, 0) points out and up
    EXPECT_EQ(mesh.lineTriangles.size(), 4u * 6);
    EXPECT_FLOAT_EQ(mesh.lineVertices[1], -20.0f); // half the stroke above the top edge
    EXPECT_EQ(v.items[1].a, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(v.width, 4);
    ASSERT_EQ(v.frames.at(0).objects.size(), 1u);
    const gamebuilder::VectorObjectDef& o = v.frames[0].objects[0];
    EXPECT_EQ(o.clipDepth, 3);
    EXPECT_EQ(o.multiply[0], 128);
    EXPECT_EQ(o.add[3], 4);
    EXPECT_EQ(o.matrix[5], 40.0f);
    EXPECT_EQ(v.masks.at(0), (std::vector<uint8_t>{0x80, 0x01, 0x82, 0x01}));
    // The same data in the file as after the entry's vector header.
    ASSERT_EQ(game.vectorFiles.size(), 1u);
    EXPECT_EQ(game.vectorFiles[0].name, "v.zrs");
    const std::vector<uint8_t> data = gamebuilder::EncodeVectorData(game.vectorFiles[0].data);
    EXPECT_EQ(data, gamebuilder::EncodeVectorData(v));
    const GameImage g(game.Build());
    const size_t e = Entry(g, 0);
    EXPECT_EQ(g.U32(e + 76), 6u); // after the speed block: vector format 6, no frame table
    EXPECT_EQ(std::vector<uint8_t>(g.Bytes().begin() + ptrdiff_t(e + 80),
                                   g.Bytes().begin() + ptrdiff_t(e + 80 + data.size())),
              data);
    // Version 4 has no version word; version 5 meshes have fill fringe
    // counts only.
    gamebuilder::VectorDef four = v;
    four.version = 4;
    EXPECT_EQ(gamebuilder::EncodeVectorData(four)[3], 0);
    gamebuilder::VectorDef five = v;
    five.version = 5;
    EXPECT_EQ(gamebuilder::EncodeVectorData(v).size() - gamebuilder::EncodeVectorData(five).size(),
              8u + 4 * mesh.lineFringeEdges.size() + 4 * mesh.lineFringeNormals.size());
}

TEST(GameBuilderSprites, VectorLineMistakes)
{
    const char* cases[][2] = {
        {"vector_subshape", "no vector_shape before this line"},
        {"vector_fill solid 1", "no vector_shape before this line"},
        {"vector_shape 1 0 0 1 1\n vector_fill solid 1", "no vector_subshape before this line"},
        {"vector_shape 1 0 0 1 1\n vector_subshape\n vector_mesh 0 -1 0 0 1 1", "expected: vector_mesh"},
        {"vector_shape 1 0 0 1 1\n vector_subshape\n vector_fill linear 1 0 0",
         "expected: vector_fill linear"},
        {"vector_object 0 1", "no vector_frame before this line"},
        {"vector_frame 0 1 0 1\n vector_object 0 1 wobble=2", "unknown key 'wobble'"},
        {"vector_frame 0 1 0 1\n vector_object 0 1 add=1,2", "add takes 4 comma-separated numbers"},
        {"vector_mask \"#x\"", "'#' (solid) and '.'"},
        {"vector_wobble", "unknown vector line 'vector_wobble'"},
    };
    for (const auto& c : cases)
    {
        const std::string error = ErrorOf(std::string("sprite s kind=vector\n ") + c[0] + "\nend\n");
        EXPECT_NE(error.find(c[1]), std::string::npos) << c[0] << ": " << error;
    }
    EXPECT_NE(ErrorOf("vector_file \"x.zrs\"\n sprite\nend\n").find("vector_* line inside vector_file"),
              std::string::npos);
}
