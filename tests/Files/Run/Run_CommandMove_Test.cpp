// Moving the calling instance against other instances: to contact, out of
// them, bouncing (plain and advanced); snapping, wrapping, random places,
// motion towards a point, and distances from its bounding box.
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Object/Collision_TestSupport.h"
#include "Files/Run/Run_CommandMove.h"
#include "Files/Run/Run_CommandQuery.h"
#include "Files/Support/Support_Random.h"

#include <gtest/gtest.h>

using namespace coltest;

namespace
{

// Objects 0 (solid) and 1 (not solid) show sprite 0, 10 x 10; object 2 is
// a solid field that shows sprite 1, 5000 x 5000.
const char* kObjects = R"(
object wall sprite=0 solid=1
end
object mover sprite=0
end
object field sprite=1 solid=1
end
object dot
end
)";

struct MoveWorld : SpriteWorld
{
    MoveWorld() : SpriteWorld(kObjects) { sprites.Add(1, RectSprite(5000, 5000)); }
};

} // namespace

TEST(MoveContact, StopsBeforeTheWallOrAfterItsSteps)
{
    MoveWorld mw;
    mw.Create(0, 50, 0);
    CInstance* m = mw.Create(1, 0, 0);
    Command_MoveContact(m, false, 0.0f, 100.0f);
    EXPECT_EQ(m->m_x, 40.0f); // 40..50 touches the wall's 50..60, one more would meet it
    m->SetPosition(-2000.0f, 100.0f);
    Command_MoveContact(m, false, 0.0f, 0.0f); // no limit given: 1000 steps
    EXPECT_EQ(m->m_x, -1000.0f);
    m->SetPosition(55.0f, 0.0f); // inside the wall: not moved at all
    Command_MoveContact(m, false, 180.0f, 50.0f);
    EXPECT_EQ(m->m_x, 55.0f);
    // The all form also stops at an instance that is not solid.
    CInstance* other = mw.Create(1, 200, 300);
    m->SetPosition(100.0f, 300.0f);
    Command_MoveContact(m, true, 0.0f, 200.0f);
    EXPECT_EQ(m->m_x, 190.0f);
    (void)other;
}

TEST(MoveOutside, StepsOutOrGivesUpAfterItsSteps)
{
    MoveWorld mw;
    mw.Create(0, 50, 0);
    CInstance* m = mw.Create(1, 55, 0);
    Command_MoveOutside(m, false, 0.0f, 100.0f);
    EXPECT_EQ(m->m_x, 60.0f);
    mw.Create(2, -2500, -2500); // a field far larger than 1000 steps
    Command_MoveOutside(m, false, 90.0f, -1.0f);
    EXPECT_EQ(m->m_y, -1000.0f);
    EXPECT_FALSE(Command_PlaceFree(m, m->m_x, m->m_y));
}

TEST(MoveBounce, ReversesTheBlockedComponents)
{
    MoveWorld mw;
    mw.Create(0, 20, 0);  // a wall to the right
    mw.Create(0, 0, -20); // and one above
    CInstance* m = mw.Create(1, 5, 40);
    m->SetHSpeed(8.0f);
    m->SetVSpeed(3.0f);
    Command_MoveBounce(m, false, false); // right blocked, down free: hspeed only
    EXPECT_EQ(m->m_hspeed, 8.0f);        // free to the right at y 40
    m->SetPosition(5.0f, 0.0f);
    Command_MoveBounce(m, false, false);
    EXPECT_EQ(m->m_hspeed, -8.0f);
    EXPECT_EQ(m->m_vspeed, 3.0f);
    m->SetPosition(5.0f, -5.0f); // the corner: both blocked
    m->SetHSpeed(8.0f);
    m->SetVSpeed(-8.0f);
    m->m_xPrevious = 5.0f;
    m->m_yPrevious = -5.0f;
    Command_MoveBounce(m, false, false);
    EXPECT_EQ(m->m_hspeed, -8.0f);
    EXPECT_EQ(m->m_vspeed, 8.0f);
    // Starting inside a wall: first back to the previous position.
    m->m_xPrevious = 100.0f;
    m->m_yPrevious = 100.0f;
    m->SetPosition(22.0f, 2.0f);
    Command_MoveBounce(m, false, false);
    EXPECT_EQ(m->m_x, 100.0f);
    EXPECT_EQ(m->m_y, 100.0f);
}

TEST(MoveBounce, AdvancedKeepsADirectionWithRoomOnBothSides)
{
    MoveWorld mw;
    CInstance* m = mw.Create(1, 200, 200);
    m->SetDirection(30.0f);
    m->SetSpeed(4.0f);
    Command_MoveBounce(m, true, false);
    EXPECT_EQ(m->m_direction, 30.0f);
    // A wall straight ahead (to the right): the mirrored direction.
    mw.Create(0, 214, 195);
    m->SetDirection(0.0f);
    m->SetSpeed(10.0f);
    Command_MoveBounce(m, true, false);
    EXPECT_EQ(m->m_direction, 220.0f); // -30 free below, 70 above: -30 + 70 + 180 - 0
}

TEST(MoveSnapAndWrap, GridAndRoomEdges)
{
    MoveWorld mw;
    CInstance* m = mw.Create(1, 37, 41);
    Command_MoveSnap(m, 0.0f, 16.0f); // only y
    EXPECT_EQ(m->m_x, 37.0f);
    EXPECT_EQ(m->m_y, 48.0f);
    m->SetPosition(32.0005f, 48.0f);
    EXPECT_TRUE(Command_PlaceSnapped(m, 16.0, 16.0));
    m->SetPosition(32.01f, 48.0f);
    EXPECT_FALSE(Command_PlaceSnapped(m, 16.0, 16.0));
    EXPECT_TRUE(Command_PlaceSnapped(m, 0.0, 16.0));
    mw.w.room.m_width = 640;
    m->SetPosition(-1.0f, 48.0f);
    Command_MoveWrap(m, true, false, 0.0f);
    EXPECT_EQ(m->m_x, 639.0f);
    m->SetPosition(700.0f, -30.0f);
    Command_MoveWrap(m, true, true, 10.0f);
    EXPECT_EQ(m->m_x, 40.0f);
    EXPECT_EQ(m->m_y, 470.0f);
}

TEST(MoveRandom, FindsAFreePlaceOrStays)
{
    MoveWorld mw;
    Random_SetSeed(5);
    mw.w.room.m_width = 200;
    mw.w.room.m_height = 200;
    CInstance* m = mw.Create(1, 50, 50);
    Command_MoveRandom(m, 8, 8);
    EXPECT_GE(m->m_x, 0.0f);
    EXPECT_LE(m->m_x + 10.0f, 200.0f);
    EXPECT_EQ(float(int(m->m_x) / 8 * 8), m->m_x);
    EXPECT_TRUE(Command_PlaceFree(m, m->m_x, m->m_y));
    // A room full of solid instances: a hundred tries, then where it was.
    mw.Create(2, -100, -100);
    m->SetPosition(77.0f, 66.0f);
    Command_MoveRandom(m, 0, 0);
    EXPECT_EQ(m->m_x, 77.0f);
    EXPECT_EQ(m->m_y, 66.0f);
}

TEST(MoveRandom, ABoxAsWideAsTheRoomTakesTheOnlyPlace)
{
    MoveWorld mw;
    mw.w.room.m_width = 10;
    mw.w.room.m_height = 10;
    CInstance* m = mw.Create(1, 3, 4);
    Command_MoveRandom(m, 0, 0); // ranges of no values: no draw, no division
    EXPECT_EQ(m->m_x, 0.0f);
    EXPECT_EQ(m->m_y, 0.0f);
    mw.w.room.m_width = 4; // narrower than the box
    Command_MoveRandom(m, 0, 0);
    EXPECT_EQ(m->m_x, 0.0f);
}

TEST(MoveTowardsAndDistances, MotionAndBoxGaps)
{
    MoveWorld mw;
    CInstance* m = mw.Create(1, 0, 0);
    Command_MoveTowardsPoint(m, 30.0f, 40.0f, 2.0f);
    EXPECT_EQ(m->m_speed, 2.0f);
    EXPECT_NEAR(m->m_hspeed, 1.2f, 1e-6);
    EXPECT_NEAR(m->m_vspeed, 1.6f, 1e-6);
    EXPECT_DOUBLE_EQ(Command_DistanceToPoint(m, 5.0, 5.0), 0.0);
    EXPECT_DOUBLE_EQ(Command_DistanceToPoint(m, 13.0, 14.0), 5.0);
    EXPECT_EQ(Command_DistanceToObject(m, nullptr, -3), 1000000.0f); // alone in the room
    CInstance* w = mw.Create(0, 13, 14);
    EXPECT_EQ(Command_DistanceToObject(m, nullptr, -3), 5.0f);
    w->SetPosition(5.0f, 5.0f);
    EXPECT_EQ(Command_DistanceToObject(m, nullptr, 0), 0.0f); // overlapping
    EXPECT_EQ(Instance_BBoxDistance(m, m), 1000000.0f);
}

TEST(MoveCommands, SelfMustBeAnInstance)
{
    MoveWorld mw;
    try
    {
        Command_MoveContact(g_pGlobalObject, false, 0.0f, 10.0f);
        FAIL() << "no error";
    }
    catch (const ZrTXSException& e)
    {
        EXPECT_STREQ(e.Message(), "current self is not an instance");
    }
}
