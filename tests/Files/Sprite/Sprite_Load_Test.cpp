// Sprites read from the SPRT chunk of built game files: both layouts and
// every kind, frames on the texture pages the builder packs, masks used in
// place, speed, nine-slice and the data of kinds not drawn yet, names found
// by the names themselves, and every offset and count checked against the
// file.
#include "Files/Code/Code_Exception.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_TestSupport.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Files/TimeLine/Sequence_Object.h"
#include "Files/Support/Support_Random.h"
#include "Platform/Platform_Hash.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace spritetest;

namespace
{

const std::string kFixtures = std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Sprite/fixtures";

class SpriteLoad : public RecordedGraphics
{
protected:
    void SetUp() override
    {
        RecordedGraphics::SetUp();
        Graphics_InstallChunkReaders();
        Sprite_InstallServices();
    }
    void TearDown() override
    {
        m_game.reset();
        Sprite_Reset();
        RecordedGraphics::TearDown();
    }

    void Load(const std::string& source)
    {
        m_game.reset();
        Sprite_Reset();
        m_game = std::make_unique<vmtest::Game>(gamebuilder::ParseSource(source, kFixtures));
    }

    // The load error a source raises, "" when it loads.
    std::string LoadError(const std::string& source)
    {
        try
        {
            Load(source);
        }
        catch (const ZrTXSException& e)
        {
            return e.Message();
        }
        return "";
    }

    std::unique_ptr<vmtest::Game> m_game;
};

} // namespace

TEST_F(SpriteLoad, ClassicEntriesWithFramesAndMasksInPlace)
{
    Load(R"(
major_version 1
sprite walk collision=precise
    origin 4 5
    frames "walk.png" 4
end
sprite -
sprite flag
    frame "flag.png"
end
)");
    ASSERT_EQ(Sprite_TableSize(), 3);
    EXPECT_FALSE(Sprite_Exists(1));
    const CSprite* walk = Sprite_Get(0);
    ASSERT_NE(walk, nullptr);
    EXPECT_STREQ(Sprite_GetName(0), "walk");
    EXPECT_EQ(walk->m_index, 0);
    EXPECT_EQ(walk->m_kind, SPRITE_KIND_BITMAP);
    EXPECT_EQ(walk->m_frameCount, 4);
    EXPECT_EQ(walk->m_width, 8);
    EXPECT_EQ(walk->m_xOrigin, 4);
    EXPECT_TRUE(walk->m_bPrecise);
    // The squares cover (2..5, 2..5) of every frame.
    EXPECT_EQ(walk->m_bboxLeft, 2.0f);
    EXPECT_EQ(walk->m_bboxBottom, 5.0f);
    // Frames point at entries of the file; each cut to its square.
    for (int32_t f = 0; f < 4; ++f)
    {
        const TexturePageEntry* e = walk->FrameEntry(f);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(TexturePage_IsEntry(e));
        EXPECT_EQ(e->cropWidth, 4);
        EXPECT_EQ(e->xOffset, 2);
        EXPECT_EQ(e->originalWidth, 8);
        EXPECT_TRUE(GR_Texture_Exists(e->texture));
    }
    EXPECT_TRUE(walk->HasFileFrames());
    // Four packed masks read in place from the file image.
    EXPECT_EQ(walk->m_packedMaskCount, 4);
    EXPECT_GE(walk->m_pPackedMasks, m_game->Image().data());
    CSprite* mutableWalk = Sprite_Get(0);
    // Mask pixel (2, 2) of frame 1 lies at (-2, -3) from the origin (4, 5).
    EXPECT_TRUE(mutableWalk->CollidePoint(1, 0, 0, -2, -3, 1, 1, 0));
    EXPECT_FALSE(mutableWalk->CollidePoint(1, 0, 0, -3, -3, 1, 1, 0));
    // Radius: the farthest corners from (4, 5) are (0, 0) and (8, 0): 6.4, 7.
    EXPECT_EQ(walk->m_boundingRadius, 7);
    // Not precise: no masks written.
    EXPECT_EQ(Sprite_Get(2)->m_packedMaskCount, 0);
}

TEST_F(SpriteLoad, VersionTwoEntriesCarrySpeedSequenceAndNineSlice)
{
    Load(R"(
sprite classic layout=classic frame_count=0
    frame "flag.png"
    frame "flag.png"
end
sprite speed version=1 speed=12.5 speed_type=1
    frame "flag.png"
end
sequence slices sprite_only=1 length=12 origin_x=3 origin_y=4
end
sprite sliced version=3
    frame "flag.png"
    sequence use slices
    nine_slice 2 3 4 1 1 0 1 2 3 4
end
)");
    // A classic entry with frame count 0 in version-2 mode: the next word
    // is the frame count.
    EXPECT_EQ(Sprite_Get(0)->m_frameCount, 2);
    const CSprite* speed = Sprite_Get(1);
    EXPECT_FLOAT_EQ(speed->m_speed, 12.5f);
    EXPECT_EQ(speed->m_speedType, 1);
    EXPECT_EQ(speed->m_kept.sequenceRecord, 0u);
    EXPECT_EQ(speed->GetNineSliceData(), nullptr);
    const CSprite* sliced = Sprite_Get(2);
    EXPECT_NE(sliced->m_kept.sequenceRecord, 0u);
    // The sequence is read, and its origin replaces the entry's.
    ASSERT_NE(sliced->m_pSequence, nullptr);
    EXPECT_FLOAT_EQ(static_cast<const CSequence*>(sliced->m_pSequence)->m_length, 12.0f);
    EXPECT_EQ(sliced->m_xOrigin, 3);
    EXPECT_EQ(sliced->m_yOrigin, 4);
    const CNineSliceData* nine = sliced->GetNineSliceData();
    ASSERT_NE(nine, nullptr);
    EXPECT_EQ(nine->m_left, 2);
    EXPECT_EQ(nine->m_top, 3);
    EXPECT_EQ(nine->m_right, 4);
    EXPECT_EQ(nine->m_bottom, 1);
    EXPECT_TRUE(nine->m_enabled);
    EXPECT_TRUE(nine->m_dirty);
    EXPECT_EQ(nine->m_tileModes[4], 4);
    EXPECT_TRUE(sliced->NineSliceEnabled());

    // The instances' view of a sprite.
    InstanceSpriteInfo info;
    ASSERT_TRUE(Instance_DescribeSprite(1, &info));
    EXPECT_EQ(info.width, 16);
    EXPECT_EQ(info.frameCount, 1);
    EXPECT_FLOAT_EQ(info.playbackSpeed, 12.5f);
    EXPECT_EQ(info.playbackSpeedType, 1);
    EXPECT_TRUE(Instance_DescribeSprite(2, &info) && info.nineSlice);
    EXPECT_FALSE(Instance_DescribeSprite(3, &info));
}

TEST_F(SpriteLoad, ExtendedBitmapEntriesOutsideVersionTwoHaveNoFrames)
{
    // No count word: the mask count follows the kind word at once.
    Load(R"(
major_version 1
sprite plain layout=extended collision=precise
    size 2 1
    mask "#."
end
)");
    const CSprite* plain = Sprite_Get(0);
    EXPECT_EQ(plain->m_frameCount, 0);
    EXPECT_EQ(plain->m_packedMaskCount, 1);
    EXPECT_FLOAT_EQ(plain->m_speed, 30.0f);
}

TEST_F(SpriteLoad, VectorAndSkeletonEntriesLoadAndKeepTheirData)
{
    Load(R"(
texture_page flag "flag.png"
texture_entry whole flag 0 0 16 8
sprite shape kind=vector vector_format=8
    frame entry whole
    vector_shape 1 0 0 200 100
    vector_subshape
    vector_fill solid 0xFF0000FF
    vector_mesh 0 -1 0 0 200 0 200 100 0 100
    vector_timeline 0 200 0 100
    vector_frame 0 200 0 100
    vector_object 0 1
end
sprite bones kind=skeleton
    skeleton 01 00 00 00  00 00 00 00  02 00 00 00  01 00 00 00  03 00 00 00  04 00 00 00  05 00 00 00  7B 7D 41 01 02 03
end
sprite broken kind=skeleton
    skeleton 04 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00
end
sprite other kind=7
end
)");
    const CSprite* shape = Sprite_Get(0);
    EXPECT_EQ(shape->m_kind, SPRITE_KIND_VECTOR);
    EXPECT_TRUE(shape->m_bVectorFromFile);
    EXPECT_EQ(shape->m_kept.vectorFormat, 8u);
    // The frames array is the list of texture entries; the frames are the
    // vector reader's.
    EXPECT_EQ(shape->m_frameCount, 1);
    ASSERT_NE(shape->m_ppFrames, nullptr);
    EXPECT_EQ(shape->m_vectorPageCount, 1);
    EXPECT_TRUE(TexturePage_IsEntry(shape->VectorPageEntry(0)));
    ASSERT_NE(shape->m_pVectorShapes, nullptr);
    EXPECT_EQ(shape->m_pVectorShapes->items.Count(), 1);
    const CSprite* bones = Sprite_Get(1);
    EXPECT_EQ(bones->m_kind, SPRITE_KIND_SKELETON);
    EXPECT_EQ(bones->m_frameCount, SPRITE_SKELETON_FRAMES);
    EXPECT_NE(bones->m_kept.skeletonBlock, 0u);
    // A block of version 4 loads nothing and is reported; the sprite stays
    // a skeleton sprite.
    const CSprite* broken = Sprite_Get(2);
    EXPECT_EQ(broken->m_kind, SPRITE_KIND_SKELETON);
    EXPECT_EQ(broken->m_kept.skeletonBlock, 0u);
    const std::string bang(77, '!');
    EXPECT_NE(Log().find(bang + "\n" + bang + "\nSpine Error Detected: broken - "), std::string::npos)
        << Log();
    EXPECT_EQ(std::string(g_SpineErrorBuffer).rfind("Spine Error Detected: broken - ", 0), 0u);
    EXPECT_EQ(Sprite_Get(3)->m_frameCount, 0);
}

TEST_F(SpriteLoad, NamesAreFoundByThemselvesNotByTheirHashes)
{
    // These two names have the same 31-bit hash.
    ASSERT_EQ(Hash_String("spr_64232") & 0x7FFFFFFFu, Hash_String("spr_73307") & 0x7FFFFFFFu);
    Load("sprite spr_64232\nend\nsprite spr_73307\nend\n");
    EXPECT_EQ(Sprite_Find("spr_64232"), 0);
    EXPECT_EQ(Sprite_Find("spr_73307"), 1);
    Sprite_Delete(0);
    EXPECT_EQ(Sprite_Find("spr_64232"), -1);
    EXPECT_EQ(Sprite_Find("spr_73307"), 1);
    EXPECT_EQ(Sprite_Find("spr_00000"), -1);
}

TEST_F(SpriteLoad, OffsetsAndCountsOutsideTheFileAreLoadErrors)
{
    const std::string sprite = "sprite s collision=precise\n frame \"flag.png\"\nend\n";
    const std::string classic = "major_version 1\nsprite s collision=precise\n frame \"flag.png\"\nend\n";
    struct Case
    {
        const char* what;
        std::string source;
        const char* error;
    };
    const Case cases[] = {
        {"count", sprite + "malform poke SPRT 0 1000\n", "SPRT: the sprite table (1000 sprites) runs past"},
        {"entry", sprite + "malform poke SPRT 4 0x7FFFFFF0\n", "SPRT: sprite 0 lies outside the file"},
        {"name", sprite + "malform poke SPRT 8 0x7FFFFFF0\n",
         "SPRT: the name of sprite 0 lies outside the file"},
        // The entry starts at 8: its 15 fixed words, then the extended
        // header (version, kind, speed, type), the frame count at 84, the
        // frame at 88 and the mask count at 92.
        {"frames", sprite + "malform poke SPRT 84 0x10000000\n",
         "SPRT: the 268435456 frames of sprite \"s\""},
        // The count is the file's unsigned word, not the reader's int.
        {"frames beyond 2^31", sprite + "malform poke SPRT 84 0xC1200000\n",
         "SPRT: the 3240099840 frames of sprite \"s\" run past the end of the file"},
        {"frame entry", sprite + "malform poke SPRT 88 0x7FFFFFF0\n",
         "a frame's texture entry of sprite \"s\""},
        {"masks", sprite + "malform poke SPRT 92 0x1000000\n", "SPRT: the 16777216 masks of sprite \"s\""},
        {"classic frames", classic + "malform poke SPRT 64 0x1000000\n",
         "SPRT: the 16777216 frames of sprite"},
        {"size of the masks", classic + "malform poke SPRT 12 0x7FFFFFFF\n", "masks of sprite \"s\""},
    };
    for (const Case& c : cases)
    {
        const std::string error = LoadError(c.source);
        EXPECT_NE(error.find("Error on load\n"), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
    EXPECT_EQ(LoadError(sprite), "");
}

// The masks of all vector entries of the game data file share one budget
// (SWF_MASK_BYTES_PER_GAME): an entry whose masks would pass what is left is
// a load error, found before any of its masks is made. Five masks of 16384
// x 16384 solid pixels take 10 MiB of runs and would make 1.25 GiB.
TEST_F(SpriteLoad, VectorMasksPastTheGamesBudgetAreALoadError)
{
    const std::string source = R"(
sprite shape kind=vector collision=precise
    vector_shape 1 0 0 200 100
    vector_subshape
    vector_fill solid 0xFF0000FF
    vector_mesh 0 -1 0 0 200 0 200 100 0 100
    vector_timeline 0 200 0 100 16384 16384
    vector_frame 0 200 0 100
    vector_object 0 1
    vector_mask "#"
end
)";
    gamebuilder::GameFile game = gamebuilder::ParseSource(source, kFixtures);
    ASSERT_TRUE(game.sprites[0].vector.has_value());
    m_game = std::make_unique<vmtest::Game>(game);
    EXPECT_EQ(Sprite_Get(0)->MaskBytes(), 1);
    m_game.reset();
    Sprite_Reset();

    game.sprites[0].vector->masks.assign(5, std::vector<uint8_t>(size_t(1) << 21, 0xFF));
    std::string error;
    try
    {
        m_game = std::make_unique<vmtest::Game>(game);
    }
    catch (const ZrTXSException& e)
    {
        error = e.Message();
    }
    EXPECT_NE(error.find("Error on load\n"), std::string::npos) << error;
    EXPECT_NE(error.find("SPRT: the masks of vector sprite \"shape\" take more than the 1073741824 bytes left to "
                         "masks"),
              std::string::npos)
        << error;
}

TEST_F(SpriteLoad, ADuplicateOfAFileSpriteDrawsAtItsSourcesSizeFromAPageAtHalfSize)
{
    // The 16 x 16 frame is stored on its page at 8 x 8 (crop twice the
    // rectangle).
    Load(R"(
texture_page half "half.png"
texture_entry small half 0 0 8 8 crop_width=16 crop_height=16
sprite big
    size 16 16
    frame entry small
end
)");
    const int32_t copy = Sprite_Duplicate(0);
    ASSERT_EQ(copy, 1);
    const CSprite* sprite = Sprite_Get(copy);
    // Bitmaps of the page's size, and their own textures and entries.
    ASSERT_EQ(sprite->m_bitmaps.Count(), 1);
    EXPECT_EQ(sprite->m_bitmaps[0]->GetWidth(), 8);
    EXPECT_EQ(sprite->m_bitmaps[0]->Pixels()[0], 0xFF0000FFu);
    EXPECT_EQ(sprite->m_bitmaps[0]->Pixels()[7 * 8 + 7], 0xFFFFFFFFu);
    const TexturePageEntry* e = sprite->FrameEntry(0);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(sprite->HasFileFrames());
    EXPECT_EQ(e->w, 8);
    EXPECT_EQ(e->cropWidth, 16);
    EXPECT_EQ(e->originalHeight, 16);
    EXPECT_TRUE(GR_Texture_Exists(sprite->FrameTexture(0)));
    // The source keeps its file entry.
    EXPECT_TRUE(Sprite_Get(0)->HasFileFrames());

    // A rectangle without a width is no frame to rebuild: the copy keeps the
    // file's entry.
    Load(R"(
texture_page half "half.png"
texture_entry flat half 0 0 0 8 crop_width=16 crop_height=16
sprite big
    size 16 16
    frame entry flat
end
)");
    const int32_t flatCopy = Sprite_Duplicate(0);
    EXPECT_TRUE(Sprite_Get(flatCopy)->HasFileFrames());
    EXPECT_EQ(Sprite_Get(flatCopy)->m_bitmaps.Count(), 0);
}
