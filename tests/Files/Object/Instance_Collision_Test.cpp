// The exact collision tests: box margins in both modes, the ellipse's
// fall-back to its rectangle and its corner test, line clipping, oriented
// boxes of rotated-rectangle sprites, and the precise test asked only when
// the sprite has precise masks.
#include "Files/Object/Collision_TestSupport.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Runner/Runner_GameFlags.h"

#include <gtest/gtest.h>

using namespace objtest;

namespace
{

const char* kObjects = R"(
object square sprite=0
end
object turned sprite=1
end
object precise sprite=2
end
object bare
end
)";

// Sprite 0: a 10 x 10 square with its origin at the top-left; sprite 1 the
// same of the rotated-rectangle kind with its origin in the middle; sprite
// 2 the square with precise masks.
struct Fixture
{
    World w{kObjects};
    coltest::TestSprites sprites;
    Fixture()
    {
        sprites.Add(0, coltest::RectSprite(10, 10));
        sprites.Add(1, coltest::RectSprite(10, 10, 5, 5, SPRITE_COLLISION_ROTATED));
        sprites.Add(2, coltest::RectSprite(10, 10, 0, 0, SPRITE_COLLISION_PRECISE));
    }
};

} // namespace

TEST(InstanceCollision, PointsOnTheBoxEdgesWithTheMarginOfOne)
{
    Fixture f;
    CInstance* i = f.w.Create(0, 0.0f, 100.0f, 100.0f); // box 100..110
    EXPECT_TRUE(i->CollisionPoint(false, 100.0f, 100.0f));
    EXPECT_TRUE(i->CollisionPoint(false, 110.0f, 105.0f)); // px = right collides
    EXPECT_TRUE(i->CollisionPoint(false, 110.9f, 105.0f));
    EXPECT_FALSE(i->CollisionPoint(false, 111.0f, 105.0f)); // right + 1 does not
    EXPECT_FALSE(i->CollisionPoint(false, 99.9f, 105.0f));
    CInstance* bare = f.w.Create(3, 0.0f, 5.0f, 5.0f); // no sprite: never meets anything
    EXPECT_FALSE(bare->CollisionPoint(false, 5.0f, 5.0f));
}

TEST(InstanceCollision, RectanglesAndInstancesTouchingInEachMode)
{
    Fixture f;
    CInstance* a = f.w.Create(0, 0.0f, 0.0f, 0.0f);  // 0..10
    CInstance* b = f.w.Create(0, 0.0f, 10.0f, 0.0f); // 10..20: a's right is b's left
    EXPECT_FALSE(Collision_Instance(a, b, false, true));
    EXPECT_FALSE(a->CollisionRectangle(false, 10.0f, 0.0f, 20.0f, 5.0f));
    EXPECT_TRUE(a->CollisionRectangle(false, 9.9f, 0.0f, 20.0f, 5.0f));
    g_bOptionIntegerCollisionBoxes = true; // 0..9, and 9..18 once b moves: a's right is b's left
    b->SetPosition(9.0f, 0.0f);
    Compute_BoundingBox(a, true);
    EXPECT_EQ(a->m_bboxRight, 9.0f);
    EXPECT_TRUE(Collision_Instance(a, b, false, true));
    EXPECT_TRUE(a->CollisionRectangle(false, 9.0f, 0.0f, 20.0f, 5.0f));
    EXPECT_FALSE(a->CollisionRectangle(false, 10.0f, 0.0f, 20.0f, 5.0f));
    b->SetPosition(10.0f, 0.0f);
    EXPECT_FALSE(Collision_Instance(a, b, false, true));
    EXPECT_FALSE(Collision_Instance(a, a, false, true)); // never itself
    b->SetPosition(5.0f, 0.0f);
    b->m_instanceFlags |= INSTANCE_DEAD; // never a dead one
    EXPECT_FALSE(Collision_Instance(a, b, false, true));
    EXPECT_FALSE(b->CollisionPoint(false, 7.0f, 2.0f));
}

TEST(InstanceCollision, EllipsesFallBackToTheirRectangleAndTestTheCorners)
{
    Fixture f;
    CInstance* i = f.w.Create(0, 0.0f, 100.0f, 100.0f); // box 100..110
    // Of no width once rounded: the rectangle test (which meets the box).
    EXPECT_TRUE(i->CollisionEllipse(false, 105.2f, 90.0f, 105.4f, 120.0f));
    // The ellipse's centre lies over the box's columns: the box test passes.
    EXPECT_TRUE(i->CollisionEllipse(false, 90.0f, 109.0f, 120.0f, 130.0f));
    // Diagonally off a corner: the bounding squares overlap but the circle
    // inscribed in (111, 111)-(131, 131) misses the corner (110, 110).
    EXPECT_FALSE(i->CollisionEllipse(false, 109.0f, 109.0f, 131.0f, 131.0f));
    EXPECT_TRUE(i->CollisionEllipse(false, 104.0f, 104.0f, 126.0f, 126.0f));
    // collision_circle with r = 0 tests the point's degenerate box.
    EXPECT_TRUE(i->CollisionEllipse(false, 105.0f, 105.0f, 105.0f, 105.0f));
}

TEST(InstanceCollision, LinesAreClippedToTheBoxColumns)
{
    Fixture f;
    CInstance* i = f.w.Create(0, 0.0f, 100.0f, 100.0f); // box 100..110
    EXPECT_TRUE(i->CollisionLine(false, 0.0f, 105.0f, 200.0f, 105.0f));
    EXPECT_TRUE(i->CollisionLine(false, 200.0f, 105.0f, 0.0f, 105.0f)); // either way round
    // Its bounding rectangle meets the box, but over the box's columns the
    // line passes above it.
    EXPECT_FALSE(i->CollisionLine(false, 60.0f, 40.0f, 120.0f, 105.0f));
    EXPECT_TRUE(i->CollisionLine(false, 90.0f, 80.0f, 120.0f, 120.0f));
    EXPECT_FALSE(i->CollisionLine(false, 0.0f, 0.0f, 50.0f, 50.0f)); // short of the box
}

TEST(InstanceCollision, RotatedRectanglesUseTheirOrientedBox)
{
    Fixture f;
    CInstance* i = f.w.Create(1, 0.0f, 100.0f, 100.0f);
    i->SetImageAngle(45.0f);
    // Inside the axis-aligned box (about 93..107) but outside the diamond.
    EXPECT_TRUE(i->CollisionPoint(false, 100.0f, 100.0f));
    EXPECT_FALSE(i->CollisionPoint(false, 93.5f, 93.5f));
    EXPECT_FALSE(i->CollisionRectangle(false, 92.0f, 92.0f, 95.0f, 95.0f));
    EXPECT_TRUE(i->CollisionRectangle(false, 92.0f, 98.0f, 95.0f, 101.0f));
    CInstance* j = f.w.Create(1, 0.0f, 108.0f, 108.0f); // the boxes overlap, the diamonds do not
    j->SetImageAngle(45.0f);
    EXPECT_FALSE(Collision_Instance(i, j, false, true));
    j->SetPosition(104.0f, 100.0f);
    EXPECT_TRUE(Collision_Instance(i, j, false, true));
    EXPECT_FALSE(i->CollisionLine(false, 90.0f, 95.0f, 95.0f, 90.0f)); // across the corner only
    EXPECT_TRUE(i->CollisionLine(false, 90.0f, 100.0f, 110.0f, 100.0f));
}

TEST(InstanceCollision, ThePreciseTestRunsOnlyForPreciseSprites)
{
    Fixture f;
    // The "mask" covers only the left half of the square.
    f.sprites.SetPointTest([](int32_t, int32_t px, int32_t) { return px < 105; });
    f.sprites.SetSpriteTest([](const SpriteCollisionPose&, const SpriteCollisionPose&) { return false; });
    CInstance* precise = f.w.Create(2, 0.0f, 100.0f, 100.0f);
    CInstance* plain = f.w.Create(0, 0.0f, 100.0f, 100.0f);
    EXPECT_TRUE(precise->CollisionPoint(true, 102.0f, 102.0f));
    EXPECT_FALSE(precise->CollisionPoint(true, 107.0f, 102.0f));
    EXPECT_TRUE(precise->CollisionPoint(false, 107.0f, 102.0f)); // not asked: the box answers
    EXPECT_TRUE(plain->CollisionPoint(true, 107.0f, 102.0f));    // no precise masks: skipped
    EXPECT_FALSE(Collision_Instance(precise, plain, true, true));
    EXPECT_EQ(f.sprites.SpriteTestCalls(), 1);
    EXPECT_TRUE(Collision_Instance(precise, plain, false, true));
    CInstance* other = f.w.Create(0, 0.0f, 100.0f, 100.0f);
    EXPECT_TRUE(Collision_Instance(other, plain, true, true)); // neither precise
    EXPECT_EQ(f.sprites.SpriteTestCalls(), 1);
}

TEST(InstanceCollision, OrientedBoxSeparatingAxes)
{
    const OrientedBox a = {{0, 10, 10, 0}, {0, 0, 10, 10}};
    const OrientedBox touching = {{10, 20, 20, 10}, {0, 0, 10, 10}};
    const OrientedBox diamond = {{13, 18, 13, 8}, {0, 5, 10, 5}};
    const OrientedBox cornerToEdge = {{15, 20, 15, 10}, {0, 5, 10, 5}};
    EXPECT_FALSE(OrientedBox_Overlap(a, touching)); // touching counts as apart
    EXPECT_TRUE(OrientedBox_Overlap(a, diamond));
    EXPECT_FALSE(OrientedBox_Overlap(a, cornerToEdge));
    EXPECT_TRUE(OrientedBox_ContainsPoint(a, 5, 5));
    EXPECT_FALSE(OrientedBox_ContainsPoint(a, 10, 5)); // strictly inside only
    EXPECT_TRUE(OrientedBox_OverlapEllipse(a, 15, 5, 6, 2));
    EXPECT_FALSE(OrientedBox_OverlapEllipse(a, 15, 5, 5, 2));
    EXPECT_TRUE(OrientedBox_OverlapSegment(a, -5, 5, 5, 5));
    EXPECT_FALSE(OrientedBox_OverlapSegment(a, -5, 12, 15, 12));
    EXPECT_TRUE(PointInEllipse(0, 0, 10, 20, 5, 20));
    EXPECT_FALSE(PointInEllipse(0, 0, 10, 20, 9, 19));
}
