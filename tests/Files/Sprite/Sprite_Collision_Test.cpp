// Precise collision tests: points (plain and rotated), rectangles,
// ellipses, lines walked by rows and columns, and both sprite-against-sprite
// variants with their rounding, scaling, mirroring and sampling rules.
#include "Files/Sprite/Sprite_TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

using namespace spritetest;

namespace
{

// A sprite whose only solid pixels are the given ones.
CSprite* Dots(int32_t width, int32_t height, std::set<std::pair<int32_t, int32_t>> dots, int32_t xOrigin = 0,
              int32_t yOrigin = 0)
{
    return MakeSprite(
        width, height, 1,
        [dots](int32_t, int32_t x, int32_t y) {
            return dots.count({x, y}) != 0 ? 0xFFFFFFFFu : 0u;
        },
        xOrigin, yOrigin);
}

} // namespace

TEST(SpriteCollision, PointsMapIntoTheMask)
{
    SpriteScope scope;
    CSprite* corner = Dots(3, 3, {{0, 0}});
    // A point exactly at the instance position tests mask pixel (0, 0).
    EXPECT_TRUE(corner->CollidePoint(0, 10, 10, 10, 10, 1, 1, 0));
    EXPECT_FALSE(corner->CollidePoint(0, 10, 10, 11, 10, 1, 1, 0));
    // Scale 2: pixel (0, 0) covers two columns.
    EXPECT_TRUE(corner->CollidePoint(0, 10, 10, 11, 10, 2, 2, 0));
    // Outside the image.
    EXPECT_FALSE(corner->CollidePoint(0, 10, 10, 9, 10, 1, 1, 0));

    // Angle 90, origin (5, 0), the point 3 pixels right: dx = 3.5, dy = 0.5
    // give pixel (4, 3).
    CSprite* rotated = Dots(10, 10, {{4, 3}}, 5, 0);
    EXPECT_TRUE(rotated->CollidePoint(0, 20, 20, 23, 20, 1, 1, 90));
    EXPECT_FALSE(rotated->CollidePoint(0, 20, 20, 23, 20, 1, 1, 0));

    // A sprite without masks is solid wherever the boxes allowed the test.
    CSprite plain;
    plain.m_bPrecise = false;
    plain.m_frameCount = 1;
    EXPECT_TRUE(plain.CollidePoint(0, 0, 0, 1000, -1000, 1, 1, 0));
    // Masks but no frames: nothing to hit.
    corner->m_frameCount = 0;
    EXPECT_FALSE(corner->CollidePoint(0, 10, 10, 10, 10, 1, 1, 0));
    corner->m_frameCount = 1;
}

TEST(SpriteCollision, RectanglesAndEllipsesExamineTheOverlap)
{
    SpriteScope scope;
    // One solid pixel at (4, 4) of a 10 x 10 sprite at (100, 100).
    CSprite* dot = Dots(10, 10, {{4, 4}});
    const float box[4] = {100, 100, 109, 109};
    const float over[4] = {103, 103, 105, 105};
    const float beside[4] = {105, 103, 109, 109};
    EXPECT_TRUE(dot->CollideRectangle(0, box, 100, 100, over, 1, 1, 0));
    EXPECT_FALSE(dot->CollideRectangle(0, box, 100, 100, beside, 1, 1, 0));
    // Scaled by 2 the pixel covers (108..109, 108..109).
    const float far[4] = {108, 108, 109, 109};
    EXPECT_FALSE(dot->CollideRectangle(0, box, 100, 100, far, 1, 1, 0));
    EXPECT_TRUE(dot->CollideRectangle(0, box, 100, 100, far, 2, 2, 0));

    // An ellipse over (100..108, 100..108) reaches the centre pixel but not
    // its corner.
    const float ellipse[4] = {100, 100, 108, 108};
    EXPECT_TRUE(dot->CollideEllipse(0, box, 100, 100, ellipse, 1, 1, 0));
    CSprite* cornerDot = Dots(10, 10, {{0, 0}});
    EXPECT_FALSE(cornerDot->CollideEllipse(0, box, 100, 100, ellipse, 1, 1, 0));
    EXPECT_TRUE(cornerDot->CollideRectangle(0, box, 100, 100, ellipse, 1, 1, 0));
}

TEST(SpriteCollision, LinesAreWalkedAlongTheirLongerAxis)
{
    SpriteScope scope;
    CSprite* dot = Dots(10, 10, {{4, 4}});
    const float box[4] = {0, 0, 9, 9};
    // A horizontal line is tested as the rectangle (x1, y1, x2, y1).
    EXPECT_TRUE(dot->CollideLine(0, box, 0, 0, 0, 4, 9, 4, 1, 1, 0));
    EXPECT_FALSE(dot->CollideLine(0, box, 0, 0, 0, 5, 9, 5, 1, 1, 0));
    // Diagonals through (4, 4), walked by columns and by rows.
    EXPECT_TRUE(dot->CollideLine(0, box, 0, 0, 0, 0, 8, 8, 1, 1, 0));
    EXPECT_TRUE(dot->CollideLine(0, box, 0, 0, 2, 0, 6, 8, 1, 1, 0));
    EXPECT_FALSE(dot->CollideLine(0, box, 0, 0, 0, 1, 8, 9, 1, 1, 0));
}

TEST(SpriteCollision, SpriteAgainstSpriteOnWholePixels)
{
    SpriteScope scope;
    CSprite* a = SolidSprite(1, 1);
    CSprite* b = SolidSprite(1, 1);
    // Two 1 x 1 sprites at the same place collide (both variants).
    const float same[4] = {5, 5, 5, 5};
    EXPECT_TRUE(a->CollideSprite(0, same, b, 0, same, 5, 5, 1, 1, 0, 5, 5, 1, 1, 0));
    const float sameFloat[4] = {5, 5, 6, 6};
    EXPECT_TRUE(a->CollideSpriteAlt(0, sameFloat, b, 0, sameFloat, 5, 5, 1, 1, 0, 5, 5, 1, 1, 0));

    // Positions are rounded in the plain case (half to even): 5.5 -> 6.
    const float box[4] = {5, 5, 6, 5};
    CSprite* right = Dots(2, 1, {{1, 0}});
    EXPECT_TRUE(right->CollideSprite(0, box, b, 0, box, 4.6f, 5, 1, 1, 0, 6, 5, 1, 1, 0));
    EXPECT_FALSE(right->CollideSprite(0, box, b, 0, box, 4.5f, 5, 1, 1, 0, 6, 5, 1, 1, 0));

    // A mirrored sprite in the scaled path is sampled from x - 1: at x = 10
    // with scale -1 it covers column 9, not 10.
    const float both[4] = {9, 0, 10, 0};
    EXPECT_TRUE(a->CollideSprite(0, both, b, 0, both, 10, 0, -1, 1, 0, 9, 0, 1, 1, 0));
    EXPECT_FALSE(a->CollideSprite(0, both, b, 0, both, 10, 0, -1, 1, 0, 10, 0, 1, 1, 0));

    // Rotated by 180 about its origin, a 3 x 1 sprite at x = 10 covers
    // columns 8..10 instead of 10..12.
    CSprite* wide = SolidSprite(3, 1);
    const float rotatedBox[4] = {0, -1, 12, 1};
    EXPECT_TRUE(wide->CollideSprite(0, rotatedBox, b, 0, rotatedBox, 10, 0, 1, 1, 180, 8, 0, 1, 1, 0));
    EXPECT_FALSE(wide->CollideSprite(0, rotatedBox, b, 0, rotatedBox, 10, 0, 1, 1, 180, 11, 0, 1, 1, 0));

    // A scale of exactly 0, or no second sprite, never collides.
    EXPECT_FALSE(a->CollideSprite(0, same, b, 0, same, 5, 5, 0, 1, 0, 5, 5, 1, 1, 0));
    EXPECT_FALSE(a->CollideSprite(0, same, nullptr, 0, same, 5, 5, 1, 1, 0, 5, 5, 1, 1, 0));
}

TEST(SpriteCollision, SpriteAgainstSpriteOnPixelCentres)
{
    SpriteScope scope;
    // Boxes (0, 0, 10, 10) and (9.5, 9.5, 20, 20): only (9.5, 9.5) is
    // sampled, which is pixel (9, 9) of the first sprite.
    CSprite* a = Dots(10, 10, {{9, 9}});
    CSprite* b = SolidSprite(11, 11);
    const float boxA[4] = {0, 0, 10, 10};
    const float boxB[4] = {9.5f, 9.5f, 20, 20};
    EXPECT_TRUE(a->CollideSpriteAlt(0, boxA, b, 0, boxB, 0, 0, 1, 1, 0, 9.5f, 9.5f, 1, 1, 0));
    CSprite* above = Dots(10, 10, {{9, 8}});
    EXPECT_FALSE(above->CollideSpriteAlt(0, boxA, b, 0, boxB, 0, 0, 1, 1, 0, 9.5f, 9.5f, 1, 1, 0));

    // Scaled by 2 (always scaled in this variant): pixel (1, 0) of a 2 x 1
    // sprite covers x 2..4.
    CSprite* pair = Dots(2, 1, {{1, 0}});
    CSprite* one = SolidSprite(1, 1);
    const float wideBox[4] = {0, 0, 4, 2};
    const float at3[4] = {3, 0, 4, 1};
    const float at1[4] = {1, 0, 2, 1};
    EXPECT_TRUE(pair->CollideSpriteAlt(0, wideBox, one, 0, at3, 0, 0, 2, 2, 0, 3, 0, 1, 1, 0));
    EXPECT_FALSE(pair->CollideSpriteAlt(0, wideBox, one, 0, at1, 0, 0, 2, 2, 0, 1, 0, 1, 1, 0));

    // One rotated side: the other keeps its plain mapping.
    CSprite* wide = SolidSprite(3, 1);
    const float rotatedBox[4] = {7, -1, 11, 1};
    const float atLeft[4] = {8, -1, 9, 0};
    EXPECT_TRUE(wide->CollideSpriteAlt(0, rotatedBox, one, 0, atLeft, 10, 0, 1, 1, 180, 8, -1, 1, 1, 0));
}
