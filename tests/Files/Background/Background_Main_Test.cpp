// Backgrounds and tilesets: the BGND chunk written by the game-file builder
// read back (tileset fields only in version-2 games), every offset and count
// checked against the file, names and lookup, the animation of tiles, and
// drawing through the texture-page writers.
#include "Files/Background/Background_Main.h"

#include "Files/Background/Background_Class.h"
#include "Files/Code/Code_TestSupport.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_ValueSupport.h"
#include "Files/Font/Font_TestSupport.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Runner/Runner_GameFile.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>


namespace
{

using Backgrounds = fonttest::AssetGame;

// A plain background, an empty slot, and a tileset of four 8 x 8 tiles
// (transparent, red, green, blue) whose tile 1 cycles through 1, 2, 3, 0.
const char* kBackgrounds = R"(
texture_page pg "glyphs.png"
texture_entry e_bg pg 0 0 32 16 original_width=40 original_height=20
background bg_sky entry=e_bg transparent=1 smooth=0 preload=1
end
background -
background ts_tiles image="tiles.png" tile_width=8 tile_height=8 border_x=2 border_y=2 frame_time=250000
    tiles 0 0 0 0
    tiles 1 2 3 0
    tiles 2 2 2 2
    tiles 3 3 3 3
end
)";

} // namespace

TEST_F(Backgrounds, BackgroundsAndTilesetsOfTheBuilderReadBack)
{
    Load(kBackgrounds);
    ASSERT_EQ(Background_Number(), 3);
    EXPECT_EQ(Background_Count(), 2);
    EXPECT_FALSE(Background_Exists(1));
    EXPECT_FALSE(Background_Exists(-1));
    EXPECT_EQ(Background_Get(7), nullptr);
    EXPECT_STREQ(Background_GetName(1), "<undefined>");
    EXPECT_STREQ(Background_GetName(0), "bg_sky");

    const CBackground* sky = Background_Get(0);
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(sky->GetWidth(), 40); // the untrimmed size
    EXPECT_EQ(sky->GetHeight(), 20);
    EXPECT_TRUE(sky->transparent);
    EXPECT_FALSE(sky->smooth);
    EXPECT_TRUE(sky->preload);
    EXPECT_EQ(sky->textureId, -1);
    EXPECT_FALSE(sky->ownsEntry);
    EXPECT_EQ(sky->GetTexturePageEntry().entry, TexturePage_TableEntry(0));
    EXPECT_EQ(sky->tileCount, 0);
    EXPECT_EQ(sky->tileIds, nullptr);

    const CBackground* tiles = Background_Get(2);
    ASSERT_NE(tiles, nullptr);
    EXPECT_EQ(tiles->tileWidth, 8);
    EXPECT_EQ(tiles->tileHeight, 8);
    EXPECT_EQ(tiles->borderX, 2);
    EXPECT_EQ(tiles->columns, 4);
    EXPECT_EQ(tiles->framesPerTile, 4);
    EXPECT_EQ(tiles->tileCount, 4);
    EXPECT_EQ(tiles->frameTime, 250000);
    EXPECT_EQ(tiles->GetWidth(), 4 * 12); // the page holds the tiles with their borders
    EXPECT_EQ(tiles->TileAt(1, 0.0f), 1u);
    EXPECT_EQ(tiles->TileAt(1, 2.9f), 3u);
    EXPECT_EQ(tiles->TileAt(1, 3.0f), 0u);
    EXPECT_EQ(tiles->TileAt(4, 0.0f), 0u); // outside the table
    EXPECT_EQ(tiles->TileAt(-1, 0.0f), 0u);

    EXPECT_EQ(Background_Find("ts_tiles"), 2);
    EXPECT_EQ(Background_Find("TS_TILES"), -1);
    EXPECT_EQ(Background_Find("nothing"), -1);
}

TEST_F(Backgrounds, OlderGamesLoadTilesetEntriesWithoutTheirFields)
{
    Load(std::string("major_version 1\n") + kBackgrounds);
    const CBackground* tiles = Background_Get(2);
    ASSERT_NE(tiles, nullptr);
    EXPECT_EQ(tiles->tileWidth, 0);
    EXPECT_EQ(tiles->framesPerTile, 0);
    EXPECT_EQ(tiles->tileCount, 0);
    EXPECT_EQ(tiles->tileIds, nullptr);
    EXPECT_EQ(tiles->TileAt(1, 0.0f), 0u);
}

TEST_F(Backgrounds, AnimatedTilesAdvanceByTheirFrameTime)
{
    Load(kBackgrounds);
    const CBackground* tiles = Background_Get(2);
    // Four frames of 250000 us at 60 frames a second: 4 / 60 of a frame a
    // step, so each frame shows for 15 steps, and the cycle wraps.
    float position = 0.0f;
    int32_t shown[4] = {};
    for (int step = 0; step < 60; ++step)
    {
        shown[int32_t(tiles->TileAt(1, position))] += 1;
        position = tiles->AdvanceAnimation(position, 60.0f);
    }
    EXPECT_LT(std::min(position, 4.0f - position), 1e-3f); // a whole cycle

    for (int32_t id : {1, 2, 3, 0})
        EXPECT_NEAR(shown[id], 15, 1) << id;
    // Without a frame time or a game speed nothing moves.
    EXPECT_FLOAT_EQ(Background_Get(0)->AdvanceAnimation(1.5f, 60.0f), 1.5f);
    EXPECT_FLOAT_EQ(tiles->AdvanceAnimation(1.5f, 0.0f), 1.5f);
}

TEST_F(Backgrounds, OffsetsAndCountsOutsideTheFileAreLoadErrors)
{
    struct Case
    {
        const char* what;
        const char* malform;
        const char* error;
    };
    // Payload: count 1, entry offset, the entry {name, transparent, smooth,
    // preload, texture entry at 24, version at 28, tile fields, frames per
    // tile at 52, tile count at 56, frame time, the ids from 72}.
    const Case cases[] = {
        {"table past the chunk", "malform poke BGND 0 1000", "background table (1000 backgrounds)"},
        {"entry outside the file", "malform poke BGND 4 0x7FFFFFF0", "background 0 lies outside the file"},
        {"name outside the file", "malform poke BGND 8 0x7FFFFFF0", "name of background 0"},
        {"texture entry outside the file", "malform poke BGND 24 0x7FFFFFF0",
         "texture-page entry of background 0"},
        {"tile ids past the file", "malform poke BGND 56 0x01000000", "tile ids of background 0"},
        {"frames past the file", "malform poke BGND 52 0x7FFFFFFF", "tile ids of background 0"},
        // Counts are the file's unsigned words, whatever the reader makes of them.
        {"a negative tile count", "malform poke BGND 56 0xFFFFFFFF",
         "tile ids of background 0 (4294967295 tiles of "},
        {"a negative frame count", "malform poke BGND 52 0xC1200000", "tiles of 3240099840 frames)"},
    };
    const std::string tileset = R"(
background ts image="tiles.png" tile_width=8 tile_height=8
    tiles 1 2 3 0
end
)";
    for (const Case& c : cases)
    {
        const std::string error = LoadError(tileset + c.malform + "\n");
        EXPECT_NE(error.find("Error on load\nBGND: "), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
    // A background without texture-page entry loads and draws nothing.
    Load("background bg_none\nend\n");
    ASSERT_TRUE(Background_Exists(0));
    EXPECT_EQ(Background_Get(0)->GetWidth(), 0);
    EXPECT_FALSE(Background_Get(0)->DrawPart(0, 0, 4, 4, 0, 0, 1, 1, 0xFFFFFF, 1));
}

TEST_F(Backgrounds, TilesAndPartsDrawThroughTheirEntry)
{
    Load(kBackgrounds);
    const CBackground* tiles = Background_Get(2);
    // Tile 1 at animation frame 1 shows tile id 2: the third tile on the
    // page, inside its border.
    float left = 0, top = 0;
    ASSERT_TRUE(tiles->TileRect(2, &left, &top));
    EXPECT_FLOAT_EQ(left, 2 * 12 + 2);
    EXPECT_FLOAT_EQ(top, 2);
    EXPECT_FALSE(tiles->TileRect(4, &left, &top));
    EXPECT_TRUE(tiles->DrawTile(1, 1.0f, 100, 50, 1, 1, 0xFFFFFF, 1));
    EXPECT_FALSE(tiles->DrawTile(0, 0.0f, 100, 50, 1, 1, 0xFFFFFF, 1)); // tile id 0 draws nothing
    EXPECT_TRUE(tiles->DrawGeneral(0, 0, 8, 8, 10, 10, 1, 1, 90, 0xFF, 0xFF, 0xFF, 0xFF, 1));
    const std::vector<VertexTextured> q = fonttest::DrawnVertices(Gl());
    ASSERT_EQ(q.size(), 12u);
    const TextureSlot* slot = GR_Texture_GetEntry(TexturePage_EntryTexture(tiles->texturePageEntry));
    float minU = 1, maxU = 0, minX = 1e9f, maxX = -1e9f;
    for (int i = 0; i < 6; ++i)
    {
        minU = std::min(minU, q[i].u);
        maxU = std::max(maxU, q[i].u);
        minX = std::min(minX, q[i].x);
        maxX = std::max(maxX, q[i].x);
    }
    EXPECT_NEAR(minU, 26 * slot->texelWidth, 1e-5);
    EXPECT_NEAR(maxU, 34 * slot->texelWidth, 1e-5);
    EXPECT_FLOAT_EQ(minX, 100);
    EXPECT_FLOAT_EQ(maxX, 108);
    // Rotated a quarter turn about (10, 10): the part runs up from there.
    EXPECT_NEAR(q[7].x, 10.0f, 1e-3);
    EXPECT_NEAR(q[7].y, 2.0f, 1e-3);
}

TEST_F(Backgrounds, TilesetBuiltinsNameATilesetAndGiveItsTextureAndUvs)
{
    // An entry in the lower right quarter of the 32 x 16 page, trimmed from
    // 20 x 10 and shifted by (2, 1).
    Load("texture_page pg \"glyphs.png\"\n"
         "texture_entry e_corner pg 16 8 16 8 x_offset=2 y_offset=1 original_width=20 original_height=10\n"
         "background bg_corner entry=e_corner\nend\nbackground -\n");
    InitLayerFunctions();
    using fntest::Call;
    EXPECT_EQ(Call("tileset_get_name", {0}).Text(), "bg_corner");
    EXPECT_EQ(Call("tileset_get_name", {1}).Text(), "<undefined>");
    EXPECT_EQ(Call("tileset_get_name", {-3}).Text(), "<undefined>");

    const fntest::Value texture = Call("tileset_get_texture", {0});
    EXPECT_EQ(texture.Kind(), uint32_t(KIND_PTR));
    EXPECT_EQ(texture.Raw().ptr, static_cast<void*>(Background_Get(0)->texturePageEntry));

    const fntest::Value uvs = Call("tileset_get_uvs", {0});
    const RefDynamicArrayOfRValue* a = fntest::ArrayObject(uvs);
    ASSERT_NE(a, nullptr);
    std::vector<double> got;
    for (int32_t i = 0; i < a->length; ++i)
        got.push_back(a->items[i].real);
    EXPECT_EQ(got, (std::vector<double>{0.5, 0.5, 1, 1, 2, 1, 0.8, 0.8}));

    for (const char* name : {"tileset_get_texture", "tileset_get_uvs"})
        EXPECT_EQ(testsupport::ErrorOf([&] { Call(name, {1}); }),
                  "Trying to get texture from non-existing background.")
            << name;
}
