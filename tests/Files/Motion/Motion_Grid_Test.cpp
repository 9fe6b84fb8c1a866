// Motion planning: grid cells and their rectangles, the breadth-first grid
// path, grid sizes that cannot be held, drawing; the straight-line and
// potential-field steps and the paths they record.
#include "Files/Code/Code_TestSupport.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Object/Collision_TestSupport.h"
#include "Files/Path/Path_Class.h"
#include "Files/Run/Run_Main.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::ErrorOf;

namespace
{

std::vector<CPathPoint> Points(const CPath& p)
{
    std::vector<CPathPoint> out;
    for (int32_t i = 0; i < p.GetNumber(); ++i)
        out.push_back(p.GetPoint(i));
    return out;
}

std::vector<std::pair<float, float>> XY(const CPath& p)
{
    std::vector<std::pair<float, float>> out;
    for (const CPathPoint& q : Points(p))
        out.emplace_back(q.x, q.y);
    return out;
}


struct Grids
{
    ~Grids() { MotionGrid_FreeAll(); }
};

} // namespace

TEST(MotionGrid, TheExamplePathAroundABlockedCentre)
{
    Grids grids;
    const int32_t id = MotionGrid_Create(0, 0, 3, 3, 32, 32);
    MotionGrid_AddCell(id, 1, 1);
    for (const bool diagonals : {false, true})
    {
        CPath path;
        ASSERT_TRUE(MotionGrid_Path(id, &path, 5, 6, 70, 75, diagonals)) << diagonals;
        // The walk back prefers the left neighbour; every diagonal here
        // would pass the blocked centre.
        EXPECT_EQ(XY(path),
                  (std::vector<std::pair<float, float>>{{5, 6}, {16, 48}, {16, 80}, {48, 80}, {70, 75}}))
            << diagonals;
        EXPECT_FALSE(path.GetClosed());
        EXPECT_EQ(path.GetKind(), PATH_KIND_STRAIGHT);
        EXPECT_EQ(path.GetPoint(2).speed, 100.0f);
    }
    // The search leaves no marks behind.
    for (int32_t h = 0; h < 3; ++h)
        for (int32_t v = 0; v < 3; ++v)
            EXPECT_EQ(MotionGrid_GetCell(id, h, v), h == 1 && v == 1 ? -1 : 0);
    CPath same;
    ASSERT_TRUE(MotionGrid_Path(id, &same, 1, 1, 30, 30, false));
    EXPECT_EQ(XY(same), (std::vector<std::pair<float, float>>{{1, 1}, {30, 30}}));
    // A blocked or outside start or goal: false, the path untouched.
    CPath untouched;
    untouched.AddPoint(9, 9, 9);
    EXPECT_FALSE(MotionGrid_Path(id, &untouched, 40, 40, 5, 5, false));
    EXPECT_FALSE(MotionGrid_Path(id, &untouched, 5, 5, 96, 5, false));
    EXPECT_FALSE(MotionGrid_Path(id, &untouched, -1, 5, 5, 5, false));
    EXPECT_EQ(untouched.GetNumber(), 1);
    // Walled off: no way.
    MotionGrid_AddCell(id, 0, 1);
    MotionGrid_AddCell(id, 1, 0);
    EXPECT_FALSE(MotionGrid_Path(id, &untouched, 5, 5, 70, 70, true));
}

TEST(MotionGrid, DiagonalsShortenAnOpenField)
{
    Grids grids;
    const int32_t id = MotionGrid_Create(0, 0, 4, 4, 10, 10);
    CPath straight, diagonal;
    ASSERT_TRUE(MotionGrid_Path(id, &straight, 5, 5, 35, 35, false));
    ASSERT_TRUE(MotionGrid_Path(id, &diagonal, 5, 5, 35, 35, true));
    EXPECT_EQ(straight.GetNumber(), 2 + 5); // six moves: five cell centres between
    EXPECT_EQ(diagonal.GetNumber(), 2 + 2); // three diagonal moves
}

TEST(MotionGrid, CellsRectanglesAndTheTable)
{
    Grids grids;
    const int32_t a = MotionGrid_Create(0, 0, 4, 3, 32, 32);
    const int32_t b = MotionGrid_Create(100, 100, 2, 2, 8, 8);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(MotionGrid_GetCell(a, 4, 0), -1); // outside: as a blocked cell
    EXPECT_EQ(MotionGrid_GetCell(7, 0, 0), -1);
    MotionGrid_AddRectangle(a, -10, 0, 5, 0); // truncation toward zero: column 0
    EXPECT_EQ(MotionGrid_GetCell(a, 0, 0), -1);
    EXPECT_EQ(MotionGrid_GetCell(a, 1, 0), 0);
    MotionGrid_AddRectangle(a, -40, 40, -33, 40); // wholly left of the grid
    EXPECT_EQ(MotionGrid_GetCell(a, 0, 1), 0);
    MotionGrid_AddRectangle(a, 40, 70, 500, 33); // from column 1, cut at the last
    EXPECT_EQ(MotionGrid_GetCell(a, 3, 2), -1);
    EXPECT_EQ(MotionGrid_GetCell(a, 1, 1), -1);
    EXPECT_EQ(MotionGrid_GetCell(a, 0, 1), 0);
    MotionGrid_ClearRectangle(a, 64, 32, 64, 32);
    EXPECT_EQ(MotionGrid_GetCell(a, 2, 1), 0);
    MotionGrid_ClearAll(a);
    EXPECT_EQ(MotionGrid_GetCell(a, 3, 2), 0);
    MotionGrid_Destroy(a);
    EXPECT_EQ(MotionGrid_Count(), 1);
    EXPECT_EQ(MotionGrid_Create(0, 0, 1, 1, 1, 1), 0); // the lowest free slot
    EXPECT_EQ(MotionGrid_TableSize(), 2);
}

TEST(MotionGrid, SizesThatCannotBeHeldAreRefused)
{
    Grids grids;
    const char* kError = "mp_grid_create: a grid of";
    struct Case
    {
        int32_t left, top, h, v, w, hh;
    };
    const Case cases[] = {
        {0, 0, 100000, 100000, 1, 1},   // more cells than an int32 counts
        {0, 0, 0, 5, 8, 8},             // no columns
        {0, 0, 5, 5, 0, 8},             // cells of no width
        {0, 0, 5, -5, 8, 8},            // negative rows
        {0, 2147483000, 5, 5, 8, 1000}, // rows beyond the int32 room
        {0, 0, 65536, 65536, 65536, 1}, // the product wraps in 32 bits
    };
    for (const Case& c : cases)
    {
        int32_t id = 0;
        const std::string error =
            ErrorOf([&] { id = MotionGrid_Create(c.left, c.top, c.h, c.v, c.w, c.hh); });
        EXPECT_NE(error.find(kError), std::string::npos) << c.h << "x" << c.v << ": " << error;
    }
    EXPECT_EQ(MotionGrid_Count(), 0);
}

namespace
{

std::vector<std::vector<float>> g_Rects;

void RecordRectangle(uint32_t c1, uint32_t, uint32_t, uint32_t, bool outline, float x1, float y1, float x2,
                     float y2)
{
    g_Rects.push_back({float(c1), outline ? 1.0f : 0.0f, x1, y1, x2, y2});
}

} // namespace

TEST(MotionGrid, DrawsEveryCellRedWhenBlocked)
{
    Grids grids;
    const RunGraphicsServices saved = g_RunGraphics;
    g_RunGraphics.rectangleColour = RecordRectangle;
    g_Rects.clear();
    const int32_t id = MotionGrid_Create(10, 20, 2, 1, 16, 8);
    MotionGrid_AddCell(id, 1, 0);
    MotionGrid_Draw(id);
    g_RunGraphics = saved;
    EXPECT_EQ(g_Rects, (std::vector<std::vector<float>>{{float(0x008000), 0, 10, 20, 26, 28},
                                                        {float(0x0000FF), 0, 26, 20, 42, 28}}));
}

// --- Step planners ---

namespace
{

const char* kObjects = R"(
object rock sprite=0 solid=1
end
object walker sprite=0
end
object bare
end
)";

} // namespace

TEST(MotionGrid, InstancesBlockTheCellsUnderTheirBox)
{
    Grids grids;
    coltest::SpriteWorld sw(kObjects);
    const int32_t id = MotionGrid_Create(0, 0, 10, 10, 10, 10);
    CInstance* rock = sw.Create(0, 15, 15); // 15..25
    MotionGrid_AddInstance(id, rock, false);
    for (int32_t h = 0; h < 4; ++h)
        for (int32_t v = 0; v < 4; ++v)
            EXPECT_EQ(MotionGrid_GetCell(id, h, v), (h >= 1 && h <= 2 && v >= 1 && v <= 2) ? -1 : 0)
                << h << v;
    CInstance* bare = sw.Create(2, 55, 55); // no sprite: its point's cell
    MotionGrid_AddInstance(id, bare, false);
    EXPECT_EQ(MotionGrid_GetCell(id, 5, 5), -1);
    EXPECT_EQ(MotionGrid_GetCell(id, 5, 6), 0);
    MotionGrid_ClearAll(id);
    MotionGrid_AddInstance(id, rock, true); // only the cells the shape meets
    EXPECT_EQ(MotionGrid_GetCell(id, 1, 1), -1);
    EXPECT_EQ(MotionGrid_GetCell(id, 3, 3), 0);
}

TEST(LinearPlanner, StepsTowardsTheGoalAndStopsAtABlockedOne)
{
    coltest::SpriteWorld sw(kObjects);
    CInstance* w = sw.Create(1, 0, 0);
    EXPECT_FALSE(Motion_LinearStep(w, VM_TARGET_ALL, false, 30, 40, 5));
    EXPECT_FLOAT_EQ(w->m_x, 3.0f);
    EXPECT_FLOAT_EQ(w->m_y, 4.0f);
    EXPECT_NEAR(w->m_direction, 306.8699f, 1e-3);
    w->SetPosition(0.0f, 0.0f);
    EXPECT_TRUE(Motion_LinearStep(w, VM_TARGET_ALL, false, 0, 0, 5)); // there already
    // A goal one pixel away inside a rock: not reached, nothing moves.
    sw.Create(0, 10, 0);
    w->SetPosition(0.0f, 0.0f);
    EXPECT_FALSE(Motion_LinearStep(w, VM_TARGET_ALL, false, 1, 0, 5));
    EXPECT_EQ(w->m_x, 0.0f);
    EXPECT_TRUE(Motion_LinearStep(w, VM_TARGET_ALL, false, 0, 1, 5));
    EXPECT_EQ(w->m_y, 1.0f);
    // Only the named object blocks the object form.
    w->SetPosition(0.0f, 0.0f);
    EXPECT_TRUE(Motion_LinearStep(w, 1, true, 1, 0, 5));
}

TEST(LinearPlanner, PathsRecordTheWalkAndPutTheInstanceBack)
{
    coltest::SpriteWorld sw(kObjects);
    CInstance* w = sw.Create(1, 0, 0);
    w->SetDirection(45.0f);
    CPath path;
    ASSERT_TRUE(Motion_LinearPath(w, &path, VM_TARGET_ALL, false, 20, 0, 8));
    EXPECT_EQ(XY(path), (std::vector<std::pair<float, float>>{{0, 0}, {8, 0}, {16, 0}, {20, 0}}));
    EXPECT_EQ(w->m_x, 0.0f);
    EXPECT_EQ(w->m_direction, 45.0f);
    sw.Create(0, 25, -5); // in the way
    EXPECT_FALSE(Motion_LinearPath(w, &path, VM_TARGET_ALL, false, 40, 0, 8));
    EXPECT_EQ(XY(path), (std::vector<std::pair<float, float>>{{0, 0}, {8, 0}}));
    EXPECT_FALSE(Motion_LinearPath(w, &path, VM_TARGET_ALL, false, 40, 0, 0));
    EXPECT_FALSE(Motion_LinearPath(w, nullptr, VM_TARGET_ALL, false, 40, 0, 8));
}

TEST(PotentialPlanner, SettingsStepsAndPaths)
{
    coltest::SpriteWorld sw(kObjects);
    Motion_PotentialSettings(false, 0, 0, 0);
    CInstance* w = sw.Create(1, 0, 0);
    // Raised to 1 each: tried a degree at a time and turned by at most one,
    // the first direction that is free is 89.
    w->SetDirection(90.0f);
    EXPECT_FALSE(Motion_PotentialStep(w, VM_TARGET_ALL, false, 100, 0, 4));
    EXPECT_EQ(w->m_direction, 89.0f);
    EXPECT_NEAR(w->m_x, 0.0698f, 1e-3);
    EXPECT_NEAR(w->m_y, -3.9994f, 1e-3);
    Motion_ResetPotentialSettings();
    w->SetPosition(0.0f, 0.0f);
    w->SetDirection(0.0f);
    EXPECT_FALSE(Motion_PotentialStep(w, VM_TARGET_ALL, false, 100, 0, 4));
    EXPECT_EQ(w->m_x, 4.0f);
    w->SetPosition(98.0f, 0.0f);
    EXPECT_TRUE(Motion_PotentialStep(w, VM_TARGET_ALL, false, 100, 0, 4)); // within one step
    EXPECT_EQ(w->m_x, 100.0f);
    // Around a rock: the path reaches the goal.
    sw.Create(0, 40, -5);
    w->SetPosition(0.0f, 0.0f);
    w->SetDirection(0.0f);
    CPath path;
    ASSERT_TRUE(Motion_PotentialPath(w, &path, VM_TARGET_ALL, false, 100, 0, 4, 4));
    EXPECT_EQ(path.GetPoint(path.GetNumber() - 1).x, 100.0f);
    EXPECT_EQ(w->m_x, 0.0f);
    // Boxed in on every side: it turns on the spot until it gives up.
    sw.Create(0, -12, -12);
    sw.Create(0, 2, -12);
    sw.Create(0, 12, -12);
    sw.Create(0, -12, 2);
    sw.Create(0, 12, 2);
    sw.Create(0, -12, 12);
    sw.Create(0, 2, 12);
    sw.Create(0, 12, 12);
    EXPECT_FALSE(Motion_PotentialPath(w, &path, VM_TARGET_ALL, false, 100, 0, 4, 10));
    EXPECT_EQ(path.GetNumber(), 1 + 101); // the start, then 101 turns in place
    EXPECT_FALSE(Motion_PotentialPath(w, &path, VM_TARGET_ALL, false, 100, 0, 4, 0.5f));
    Motion_ResetPotentialSettings();
}
