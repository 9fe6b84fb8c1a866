// Sprite bounding boxes and collision masks: the three box modes, the
// radius, the nine-slice box, packed masks unpacked bit by bit, masks of
// every generated shape with the alpha tolerance, merged masks, and masks
// that nothing writes outside of whatever box they are asked for.
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

using namespace spritetest;

namespace
{

// The mask of frame 0 as rows of '#' (solid) and '.'.
std::vector<std::string> Rows(const CSprite* sprite, int32_t frame = 0)
{
    const SpriteMask* mask = sprite->MaskForFrame(frame);
    std::vector<std::string> rows;
    if (mask == nullptr)
        return rows;
    for (int32_t y = 0; y < sprite->m_height; ++y)
    {
        std::string row;
        for (int32_t x = 0; x < sprite->m_width; ++x)
            row += mask->pixels[y * sprite->m_width + x] ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// Opaque in a w x h picture where `inside` says so, transparent elsewhere.
PixelFn Blob(std::function<bool(int32_t frame, int32_t x, int32_t y)> inside)
{
    return [inside](int32_t f, int32_t x, int32_t y) { return inside(f, x, y) ? 0xFF0000FFu : 0x00000000u; };
}

} // namespace

TEST(SpriteMask, PackedMasksUnpackBitByBitFromTheMostSignificantBit)
{
    CSprite sprite;
    sprite.m_width = 10;
    sprite.m_height = 2;
    sprite.m_frameCount = 2;
    // Two masks of 2 rows x 2 bytes: pixel 8 of a row is the top bit of its
    // second byte.
    const uint8_t packed[] = {0x80, 0x80, 0x00, 0x40, /* mask 1 */ 0x01, 0x00, 0xFF, 0xC0};
    sprite.m_pPackedMasks = packed;
    sprite.m_packedMaskCount = 2;
    sprite.m_packedMaskWidth = 10;
    sprite.m_packedMaskHeight = 2;
    sprite.UnpackMasks();
    ASSERT_TRUE(sprite.m_bMasksUnpacked);
    EXPECT_EQ(Rows(&sprite, 0), (std::vector<std::string>{"#.......#.", ".........#"}));
    EXPECT_EQ(Rows(&sprite, 1), (std::vector<std::string>{".......#..", "##########"}));
    // Frames wrap onto the masks, negative ones too.
    EXPECT_EQ(sprite.MaskForFrame(-1), sprite.MaskForFrame(1));

    // Refilled at another size, the sprite no longer reads the file's masks.
    CSprite other;
    other.m_width = 20;
    other.m_height = 20;
    other.m_pPackedMasks = packed;
    other.m_packedMaskCount = 2;
    other.m_packedMaskWidth = 10;
    other.m_packedMaskHeight = 2;
    other.UnpackMasks();
    EXPECT_FALSE(other.m_bMasksUnpacked);
}

TEST(SpriteMask, BoxModesAndRadius)
{
    SpriteScope scope;
    // Frame 0 covers (2..5, 1..3), frame 1 (4..7, 0..2) of a 10 x 6 sprite.
    CSprite* sprite = MakeSprite(
        10, 6, 2,
        Blob([](int32_t f, int32_t x, int32_t y)
             { return f == 0 ? (x >= 2 && x <= 5 && y >= 1 && y <= 3) : (x >= 4 && x <= 7 && y <= 2); }));
    EXPECT_EQ(sprite->m_bboxMode, SPRITE_BBOX_AUTOMATIC);
    EXPECT_EQ(sprite->m_bboxLeft, 2.0f);
    EXPECT_EQ(sprite->m_bboxTop, 0.0f);
    EXPECT_EQ(sprite->m_bboxRight, 7.0f);
    EXPECT_EQ(sprite->m_bboxBottom, 3.0f);

    sprite->SetBBoxMode(SPRITE_BBOX_FULL);
    EXPECT_EQ(sprite->m_bboxRight, 9.0f);
    EXPECT_EQ(sprite->m_bboxBottom, 5.0f);
    sprite->SetBBoxMode(3); // ignored
    EXPECT_EQ(sprite->m_bboxMode, SPRITE_BBOX_FULL);
    sprite->SetManualBBox(1, 1, 2, 2); // only in mode 2
    EXPECT_EQ(sprite->m_bboxLeft, 0.0f);
    sprite->SetBBoxMode(SPRITE_BBOX_MANUAL);
    sprite->SetManualBBox(1, 1, 20.5f, 2);
    EXPECT_EQ(sprite->m_bboxRight, 20.5f);
    // The same mode again recomputes nothing.
    sprite->m_bboxLeft = 3.0f;
    sprite->SetBBoxMode(SPRITE_BBOX_MANUAL);
    EXPECT_EQ(sprite->m_bboxLeft, 3.0f);

    // A sprite that is not transparent in mode 0 takes the union of its
    // opaque pixels; without bitmaps, the whole image.
    sprite->m_bTransparent = false;
    sprite->m_bboxMode = SPRITE_BBOX_FULL;
    sprite->SetBBoxMode(SPRITE_BBOX_AUTOMATIC);
    EXPECT_EQ(sprite->m_bboxLeft, 2.0f);
    CSprite bare;
    bare.m_width = 10;
    bare.m_height = 6;
    bare.m_frameCount = 1;
    bare.m_bTransparent = false;
    bare.ComputeBoundingBox();
    EXPECT_EQ(bare.m_bboxRight, 9.0f);
    EXPECT_EQ(bare.m_bboxBottom, 5.0f);

    // Radius: the farthest corner, rounded up.
    bare.m_xOrigin = 5;
    bare.m_yOrigin = 5;
    bare.m_width = 10;
    bare.m_height = 10;
    bare.ComputeBoundingRadius();
    EXPECT_EQ(bare.m_boundingRadius, 8);
    bare.m_xOrigin = bare.m_yOrigin = 0;
    bare.ComputeBoundingRadius();
    EXPECT_EQ(bare.m_boundingRadius, 15);
}

// Sizes, origins and nine-slice borders are the game data file's (and
// scripts') own numbers: at the ends of the range of an int the radius and
// the boxes are worked out without overflow (the sanitizer build checks),
// a radius past that range being the largest int.
TEST(SpriteMask, RadiusAndBoxesAtTheEndsOfTheRange)
{
    constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
    const struct
    {
        int32_t width, height, xOrigin, yOrigin;
        double radius; // within 256 (the root is taken in single precision)
    } cases[] = {
        {10, 10, 5, 5, 8},
        {10, 10, kMin, 0, 2147483658.0},
        {0, 0, kMin, kMin, 3037000499.0},
        {kMax, kMax, kMin, kMin, 6074000999.0},
        {1000000000, 0, -1000000000, 0, 2000000000.0},
        {kMin, kMin, kMax, kMax, 6074000999.0},
        {kMin, 1, 0, 0, 2147483648.0},
    };
    for (const auto& c : cases)
    {
        CSprite sprite;
        sprite.m_width = c.width;
        sprite.m_height = c.height;
        sprite.m_xOrigin = c.xOrigin;
        sprite.m_yOrigin = c.yOrigin;
        sprite.m_frameCount = 1;
        sprite.m_bboxMode = SPRITE_BBOX_FULL;
        sprite.ComputeBoundingBox();
        const double expected = c.radius < 2147483647.0 ? c.radius : 2147483647.0;
        EXPECT_NEAR(double(sprite.m_boundingRadius), expected, 256.0) << c.width << " " << c.xOrigin;
        EXPECT_EQ(sprite.m_bboxRight, float(int64_t(c.width) - 1)) << c.width;
        EXPECT_EQ(sprite.m_bboxBottom, float(int64_t(c.height) - 1)) << c.height;

        // Nine-slice borders at the ends of the range too.
        for (const int32_t border : {kMin, kMax})
        {
            CNineSliceData* settings = new CNineSliceData();
            settings->m_left = settings->m_top = border;
            settings->m_right = settings->m_bottom = border == kMin ? kMax : kMin;
            settings->m_enabled = true;
            sprite.SetNineSliceData(settings);
            sprite.m_bboxLeft = 1;
            float box[4];
            sprite.GetNineSliceBBox(2.0f, -1.0f, box);
            for (float v : box)
                EXPECT_FALSE(std::isnan(v)) << c.width << " " << border;
            sprite.SetNineSliceData(nullptr);
        }
    }
}

TEST(SpriteMask, NineSliceBoxAtAScale)
{
    CSprite sprite;
    sprite.m_width = 20;
    sprite.m_height = 10;
    sprite.m_bboxLeft = 0;
    sprite.m_bboxTop = 0;
    sprite.m_bboxRight = 19;
    sprite.m_bboxBottom = 9;
    sprite.m_xOrigin = 3;
    float box[4];
    // Mirrored: left -4.5 and right 25.5 negated and exchanged, the new
    // right truncated.
    sprite.GetNineSliceBBox(-1.5f, 1.0f, box);
    EXPECT_EQ(box[0], -25.5f);
    EXPECT_EQ(box[1], 0.0f);
    EXPECT_EQ(box[2], 4.0f);
    EXPECT_EQ(box[3], 10.0f);
    g_bOptionIntegerCollisionBoxes = true;
    sprite.GetNineSliceBBox(-1.5f, 1.0f, box);
    g_bOptionIntegerCollisionBoxes = false;
    EXPECT_EQ(box[2], 3.0f);
    EXPECT_EQ(box[3], 9.0f);

    // Enabled settings with borders 4: the box (0..19 x 0..9) covers the
    // whole image, so it scales as a whole.
    CNineSliceData* settings = new CNineSliceData();
    settings->m_left = settings->m_right = settings->m_top = settings->m_bottom = 4;
    settings->m_enabled = true;
    sprite.SetNineSliceData(settings);
    sprite.m_xOrigin = 0;
    sprite.GetNineSliceBBox(2.0f, 3.0f, box);
    EXPECT_EQ(box[0], 0.0f);
    EXPECT_EQ(box[2], 40.0f);
    EXPECT_EQ(box[3], 30.0f);
    // A box inside the borders keeps its border-relative place: left edge 2
    // stays 2, right edge 18 (in the right border) moves with the width.
    sprite.m_bboxLeft = 2;
    sprite.m_bboxRight = 17;
    sprite.GetNineSliceBBox(2.0f, 1.0f, box);
    EXPECT_EQ(box[0], 2.0f);
    EXPECT_EQ(box[2], 38.0f);
    sprite.SetNineSliceData(nullptr);
}

TEST(SpriteMask, GeneratedShapesOverTheBox)
{
    SpriteScope scope;
    CSprite* sprite = SolidSprite(10, 10);
    const float box[4] = {0, 0, 9, 9};
    sprite->GenerateMasks(true, SPRITE_BBOX_MANUAL, box, SPRITE_MASK_ELLIPSE, 0);
    const std::vector<std::string> ellipse = Rows(sprite);
    // Centre (4.5, 4.5), radii 5: (0, 4) is solid, (0, 0) is not.
    EXPECT_EQ(ellipse[4][0], '#');
    EXPECT_EQ(ellipse[0][0], '.');

    sprite->GenerateMasks(true, SPRITE_BBOX_MANUAL, box, SPRITE_MASK_DIAMOND, 0);
    const std::vector<std::string> diamond = Rows(sprite);
    EXPECT_EQ(diamond[4], ".########.");
    EXPECT_EQ(diamond[2], "...####...");
    EXPECT_EQ(diamond[0], "..........");

    const float inner[4] = {2, 3, 5, 4};
    sprite->GenerateMasks(true, SPRITE_BBOX_MANUAL, inner, SPRITE_MASK_RECTANGLE, 0);
    EXPECT_EQ(Rows(sprite)[3], "..####....");
    EXPECT_EQ(Rows(sprite)[5], "..........");

    // Shapes above 3 leave the mask empty.
    sprite->GenerateMasks(true, SPRITE_BBOX_MANUAL, box, 7, 0);
    for (const std::string& row : Rows(sprite))
        EXPECT_EQ(row, "..........");
}

TEST(SpriteMask, ToleranceAndMergedMasks)
{
    SpriteScope scope;
    // Frame 0: alpha 128 at x = 0, 129 at x = 1; frame 1 and 2: one opaque
    // pixel each at x = 2 and x = 3.
    CSprite* sprite = MakeSprite(4, 1, 3,
                                 [](int32_t f, int32_t x, int32_t) -> uint32_t
                                 {
                                     if (f == 0)
                                         return x == 0 ? 0x80000000u : x == 1 ? 0x81000000u : 0u;
                                     return x == f + 1 ? 0xFF000000u : 0u;
                                 });
    const float none[4] = {};
    sprite->GenerateMasks(true, SPRITE_BBOX_AUTOMATIC, none, SPRITE_MASK_PRECISE, 128u << 24);
    EXPECT_EQ(Rows(sprite, 0)[0], ".#..");
    EXPECT_EQ(Rows(sprite, 2)[0], "...#");
    // The automatic box covers the pixels that pass the tolerance.
    EXPECT_EQ(sprite->m_bboxLeft, 1.0f);
    EXPECT_EQ(sprite->m_bboxRight, 3.0f);
    // Owned frame entries are trimmed to each frame's visible pixels.
    const TexturePageEntry* entry = sprite->FrameEntry(1);
    EXPECT_EQ(entry->xOffset, 2);
    EXPECT_EQ(entry->cropWidth, 1);
    EXPECT_EQ(entry->x, 2);

    // Not separate: every further mask is merged with mask 0.
    sprite->GenerateMasks(false, SPRITE_BBOX_AUTOMATIC, none, SPRITE_MASK_PRECISE, 128u << 24);
    EXPECT_EQ(Rows(sprite, 2)[0], ".#.#");
    // Trimming again gives the same entry.
    EXPECT_EQ(sprite->FrameEntry(1)->x, 2);
}

TEST(SpriteMask, MasksAreNeverWrittenOutsideTheirSize)
{
    SpriteScope scope;
    CSprite* sprite = SolidSprite(6, 4);
    // A manual box far outside the image is clamped to it.
    const float wide[4] = {-50, -50, 500, 500};
    sprite->GenerateMasks(true, SPRITE_BBOX_MANUAL, wide, SPRITE_MASK_RECTANGLE, 0);
    EXPECT_EQ(sprite->m_bboxLeft, 0.0f);
    EXPECT_EQ(sprite->m_bboxRight, 5.0f);
    EXPECT_EQ(sprite->m_bboxBottom, 3.0f);
    EXPECT_EQ(Rows(sprite)[3], "######");

    // A box set by sprite_set_bbox is not clamped; a mode outside 0..2 keeps
    // it, and the mask still covers only the image.
    sprite->SetManualBBox(-100, -100, 100, 100);
    sprite->GenerateMasks(true, 9, wide, SPRITE_MASK_ELLIPSE, 0);
    EXPECT_EQ(sprite->m_bboxMode, SPRITE_BBOX_MANUAL);
    EXPECT_EQ(sprite->m_bboxRight, 100.0f);
    EXPECT_EQ(Rows(sprite).size(), 4u);
    sprite->GenerateMasks(true, 9, wide, SPRITE_MASK_RECTANGLE, 0);
    EXPECT_EQ(Rows(sprite)[0], "######");
}

TEST(SpriteMask, RebuiltMasksFollowAlphaAndFileSpritesKeepTheirPackedMasks)
{
    SpriteScope scope;
    CSprite* sprite =
        MakeSprite(3, 1, 1, [](int32_t, int32_t x, int32_t) { return x == 1 ? 0x01000000u : 0u; });
    EXPECT_EQ(Rows(sprite)[0], ".#.");
    // Not precise: no masks at all (solid everywhere).
    sprite->m_bPrecise = false;
    sprite->RebuildMasks();
    EXPECT_FALSE(sprite->m_bMasksUnpacked);

    // Frames in the game data file: generating masks changes nothing, and
    // the packed masks are read again at the next test.
    CSprite file;
    file.m_width = 8;
    file.m_height = 1;
    file.m_frameCount = 1;
    TexturePageEntry entry{};
    TexturePageEntry* frames[1] = {&entry};
    file.m_ppFrames = frames;
    const uint8_t packed[] = {0x81};
    file.m_pPackedMasks = packed;
    file.m_packedMaskCount = 1;
    file.m_packedMaskWidth = 8;
    file.m_packedMaskHeight = 1;
    const float box[4] = {0, 0, 7, 0};
    file.GenerateMasks(true, SPRITE_BBOX_MANUAL, box, SPRITE_MASK_RECTANGLE, 0);
    EXPECT_FALSE(file.m_bMasksUnpacked);
    file.UnpackMasks();
    EXPECT_EQ(Rows(&file)[0], "#......#");
    file.DetachFrames();
}
