// Following a path: starting it absolute or relative, the step along it
// by the path speed, the points' speed factors, scale and orientation,
// every end action, and End Of Path in the step.
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Run/Run_Step.h"

#include <gtest/gtest.h>

#include <string>

using namespace objtest;

namespace
{

// Path 0 runs 100 pixels right from (0, 0); path 1 has one point; path 2
// runs 100 right at half speed for its first half.
const std::string kSource = TraceCode("ev_end", "end of path") + R"(
object walker
    event other 8 ev_end
end
path pth_line closed=0
    point 0 0
    point 100 0
end
path pth_dot
    point 5 5
end
path pth_slow closed=0
    point 0 0 50
    point 50 0 50
    point 100 0 100
end
)";

int Steps(CInstance* i, int limit)
{
    for (int n = 1; n <= limit; ++n)
    {
        if (i->AdvancePath())
            return n;
    }
    return -1;
}

} // namespace

TEST(PathFollowing, StartingAbsoluteOrRelativeAndRefusals)
{
    World w(kSource);
    CInstance* i = w.Create(0, 0.0f, 300.0f, 200.0f);
    i->StartPath(1, true, 0, 4.0f, 1.0f, 0.0f); // one point: length 0
    EXPECT_EQ(i->m_pPathState->pathIndex, -1);
    i->StartPath(0, true, 0, 4.0f, 0.0f, 0.0f); // scale 0: refused
    EXPECT_EQ(i->m_pPathState->pathIndex, -1);
    i->StartPath(0, true, 0, 4.0f, -1.0f, 0.0f);
    EXPECT_EQ(i->m_pPathState->pathIndex, -1);
    i->StartPath(0, false, 0, 4.0f, 1.0f, 0.0f); // absolute: to the path's start
    EXPECT_EQ(i->m_x, 0.0f);
    EXPECT_EQ(i->m_y, 0.0f);
    i->SetPosition(300.0f, 200.0f);
    i->StartPath(0, true, 0, -4.0f, 1.0f, 0.0f); // relative, backwards from the end
    EXPECT_EQ(i->m_pPathState->pathPosition, 1.0f);
    EXPECT_EQ(i->m_x, 300.0f);
    i->AdvancePath();
    EXPECT_FLOAT_EQ(i->m_x, 396.0f);              // the end of the path, relative to the start
    i->StartPath(-1, false, 0, 0.0f, 1.0f, 0.0f); // path_end
    EXPECT_EQ(i->m_pPathState->pathIndex, -1);
    EXPECT_FALSE(i->AdvancePath());
}

TEST(PathFollowing, StopAtTheEndAfterTheRightNumberOfSteps)
{
    World w(kSource);
    CInstance* i = w.Create(0);
    i->StartPath(0, false, 0, 25.0f, 1.0f, 0.0f); // a quarter of the path per step
    EXPECT_EQ(Steps(i, 100), 4);
    EXPECT_EQ(i->m_pPathState->pathIndex, -1);
    EXPECT_EQ(i->m_pPathState->pathPosition, 1.0f);
    EXPECT_FLOAT_EQ(i->m_x, 100.0f);
    EXPECT_EQ(i->m_speed, 0.0f); // the direction of the motion is kept
    EXPECT_EQ(i->m_direction, 0.0f);
    // Half speed where the points say so, and twice the way at scale 2.
    i->StartPath(2, false, 0, 4.0f, 1.0f, 0.0f);
    i->AdvancePath();
    EXPECT_FLOAT_EQ(i->m_x, 2.0f);
    i->StartPath(0, false, 0, 25.0f, 2.0f, 0.0f);
    EXPECT_EQ(Steps(i, 100), 8);
    EXPECT_FLOAT_EQ(i->m_x, 200.0f);
    // Turned by 90 degrees: right becomes up.
    i->SetPosition(0.0f, 0.0f);
    i->StartPath(0, true, 0, 4.0f, 1.0f, 90.0f);
    i->AdvancePath();
    EXPECT_NEAR(i->m_x, 0.0f, 1e-4);
    EXPECT_FLOAT_EQ(i->m_y, -4.0f);
    EXPECT_EQ(i->m_direction, 90.0f);
}

TEST(PathFollowing, RestartContinueAndReverse)
{
    World w(kSource);
    CInstance* restart = w.Create(0);
    restart->StartPath(0, false, 1, 50.0f, 1.0f, 0.0f);
    EXPECT_FALSE(restart->AdvancePath());
    EXPECT_TRUE(restart->AdvancePath()); // at the end: back to the start
    EXPECT_EQ(restart->m_pPathState->pathPosition, 0.0f);
    EXPECT_EQ(restart->m_x, 0.0f);
    EXPECT_EQ(restart->m_pPathState->pathIndex, 0);

    CInstance* go = w.Create(0);
    go->StartPath(0, false, 2, 50.0f, 1.0f, 0.0f);
    go->AdvancePath();
    EXPECT_TRUE(go->AdvancePath()); // at the end: the offsets move on by the whole path
    EXPECT_FLOAT_EQ(go->m_x, 100.0f);
    go->AdvancePath();
    EXPECT_FLOAT_EQ(go->m_x, 150.0f);

    CInstance* back = w.Create(0);
    back->StartPath(0, false, 3, 50.0f, 1.0f, 0.0f);
    back->AdvancePath();
    EXPECT_TRUE(back->AdvancePath());
    EXPECT_EQ(back->m_pPathState->pathSpeed, -50.0f);
    back->AdvancePath();
    EXPECT_FLOAT_EQ(back->m_x, 50.0f);
    EXPECT_TRUE(back->AdvancePath()); // at the start: forwards again
    EXPECT_EQ(back->m_pPathState->pathSpeed, 50.0f);
}

TEST(PathFollowing, EndOfPathInTheStepAfterTheMove)
{
    World w(kSource);
    ObjectLists_Build();
    CInstance* i = w.Create(0);
    i->StartPath(0, false, 0, 50.0f, 1.0f, 0.0f);
    DoAStep();
    EXPECT_TRUE(TraceTags().empty());
    EXPECT_FLOAT_EQ(i->m_x, 50.0f);
    EXPECT_EQ(i->m_xPrevious, 0.0f);
    DoAStep();
    EXPECT_EQ(TraceTags(), (std::vector<std::string>{"end of path"}));
    EXPECT_FLOAT_EQ(i->m_x, 100.0f);
    DoAStep(); // stopped: no more events, no more motion
    EXPECT_EQ(TraceTags().size(), 1u);
    EXPECT_FLOAT_EQ(i->m_x, 100.0f);
    // A deleted path stops being followed.
    i->StartPath(0, false, 1, 50.0f, 1.0f, 0.0f);
    Path_Delete(0);
    DoAStep();
    EXPECT_EQ(i->m_x, 0.0f);
}
