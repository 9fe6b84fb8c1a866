// The path record: internal points of straight and smooth, open and closed
// paths, sampling by fraction, the edits, and drawing through the world's
// vertex batch (split where a strip outgrows it).
#include "Files/Path/Path_Class.h"
#include "Files/Run/Run_Main.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

// Checks CPath by building small paths whose points, lengths and sampled positions can be worked
// out by hand. The internal points depend on kind, closedness and precision, so a test reads them
// again through this helper or GetInternalCount after changing one of those. For drawing,
// RecordingDraw puts recording services into g_RunGraphics, and the vertices that Draw writes land
// in g_Strips, where they stay for inspection until the next RecordingDraw clears them. Its
// destructor puts the saved services back.
std::vector<CPathInternalPoint> Internal(const CPath& p)
{
    std::vector<CPathInternalPoint> out;
    for (int32_t i = 0; i < p.GetInternalCount(); ++i)
        out.push_back(p.GetInternal(i));
    return out;
}

void ExpectPoint(const CPathPoint& p, float x, float y, float speed, const char* what)
{
    EXPECT_NEAR(p.x, x, 1e-4) << what;
    EXPECT_NEAR(p.y, y, 1e-4) << what;
    EXPECT_NEAR(p.speed, speed, 1e-4) << what;
}

} // namespace

TEST(PathRecord, ANewPathIsClosedWithPrecisionFour)
{
    CPath p;
    EXPECT_TRUE(p.GetClosed());
    EXPECT_EQ(p.GetPrecision(), 4);
    EXPECT_EQ(p.GetKind(), PATH_KIND_STRAIGHT);
    // An empty path still answers with a usable position and a speed of 100, unlike an
    // out-of-range GetPoint, whose speed is 1.
    ExpectPoint(p.GetPosition(0.5f), 0, 0, 100, "empty: the speed is 100");
    p.AddPoint(7, 8, 50);
    // One point spans no distance, so a fraction has nothing to be measured along; each fraction
    // tried must give the point itself.
    EXPECT_EQ(p.GetLength(), 0.0f);
    for (float t : {0.0f, 0.3f, 1.0f})
        ExpectPoint(p.GetPosition(t), 7, 8, 50, "one point");
}

TEST(PathRecord, StraightPathsCloseBackToTheirFirstPoint)
{
    CPath p;
    p.AddPoint(0, 0, 100);
    p.AddPoint(30, 0, 50);
    p.AddPoint(30, 40, 100);
    const std::vector<CPathInternalPoint> closed = Internal(p);
    ASSERT_EQ(closed.size(), 4u);
    EXPECT_EQ(closed[3].x, 0.0f);
    EXPECT_EQ(closed[3].y, 0.0f);
    // The closing side from (30, 40) back to (0, 0) is 50 long, so closed is 120 and open is 70.
    EXPECT_FLOAT_EQ(p.GetLength(), 30 + 40 + 50);
    // The fraction 0.125 of 120 is 15, half of the first side; the speed is interpolated too,
    // halfway from 100 to 50.
    ExpectPoint(p.GetPosition(15.0f / 120.0f), 15, 0, 75, "halfway along the first side");
    p.SetClosed(false);
    EXPECT_FLOAT_EQ(p.GetLength(), 70);
    // Fractions outside 0 to 1 are held to the ends of an open path; they neither wrap round nor
    // extrapolate.
    ExpectPoint(p.GetPosition(-0.5f), 0, 0, 100, "before the start");
    ExpectPoint(p.GetPosition(2.0f), 30, 40, 100, "past the end");
    ExpectPoint(p.GetPosition(1.0f), 30, 40, 100, "the end");
}

TEST(PathRecord, SmoothPathsSubdivideBetweenMidpoints)
{
    CPath p;
    p.SetKind(PATH_KIND_SMOOTH);
    p.SetClosed(false);
    p.AddPoint(0, 0, 100);
    p.AddPoint(100, 0, 100);
    EXPECT_EQ(p.GetInternalCount(), 2); // two points: no span
    p.AddPoint(100, 100, 100);
    const std::vector<CPathInternalPoint> pts = Internal(p);
    // The first point, the subdivided span from (50, 0) about (100, 0) to
    // (100, 50), and the last point.
    ASSERT_GT(pts.size(), 4u);
    EXPECT_EQ(pts.front().x, 0.0f);
    EXPECT_EQ(pts.back().y, 100.0f);
    bool hasMiddle = false;
    // With A (50, 0), B (100, 0) and C (100, 50), x is (50 + 200 + 100) / 4 and y is 50 / 4. Both
    // are exact in binary, so equality is enough.
    for (const CPathInternalPoint& q : pts)
        hasMiddle = hasMiddle || (q.x == 87.5f && q.y == 12.5f); // (A + 2B + C) / 4
    EXPECT_TRUE(hasMiddle);
    for (size_t i = 1; i < pts.size(); ++i)
        EXPECT_GE(pts[i].l, pts[i - 1].l);
    p.SetPrecision(0); // no subdivision: only the ends
    EXPECT_EQ(p.GetInternalCount(), 2);
    // A precision above the range is held to 8, while an unknown kind falls back to straight
    // instead of being kept.
    p.SetPrecision(20);
    EXPECT_EQ(p.GetPrecision(), 8);
    p.SetKind(5);
    EXPECT_EQ(p.GetKind(), PATH_KIND_STRAIGHT);
}

TEST(PathRecord, EditsAndTheirRanges)
{
    CPath p;
    p.AddPoint(0, 0, 100);
    p.AddPoint(20, 0, 100);
    p.AddPoint(20, 20, 100);
    ExpectPoint(p.GetPoint(99), 0, 0, 1, "out of range");
    EXPECT_EQ(p.GetPoint(-1).speed, 1.0f);
    // Inserting accepts an index up to and including the count, changing and deleting only below
    // it, so with three points index 3 tells the two rules apart.
    p.InsertPoint(4, 1, 1, 1); // beyond count: ignored
    p.ChangePoint(3, 1, 1, 1);
    p.DeletePoint(3);
    EXPECT_EQ(p.GetNumber(), 3);
    p.InsertPoint(3, 0, 20, 100); // at the end is allowed
    EXPECT_EQ(p.GetNumber(), 4);
    // From here each edit works on the result of the one before, so a failure early in the chain
    // also shifts the later expectations.
    p.Reverse();
    ExpectPoint(p.GetPoint(0), 0, 20, 100, "reversed");
    p.Shift(5, -5);
    ExpectPoint(p.GetPoint(0), 5, 15, 100, "shifted");
    // The centre comes from the bounds: x runs from 5 to 25, so 5 becomes 30 - 5 = 25.
    p.Mirror(); // about x = 15
    ExpectPoint(p.GetPoint(0), 25, 15, 100, "mirrored");
    // After the shift y runs from -5 to 15, so 15 becomes 10 - 15 = -5.
    p.Flip(); // about y = 5
    ExpectPoint(p.GetPoint(0), 25, -5, 100, "flipped");
    // The distance from the centre is doubled: 15 + 2 * (25 - 15) = 35. The y scale of 1 leaves y
    // alone.
    p.Rescale(2, 1); // about x = 15
    ExpectPoint(p.GetPoint(0), 35, -5, 100, "rescaled");

    CPath r;
    r.AddPoint(-10, 0, 100);
    r.AddPoint(10, 0, 100); // centre (0, 0)
    r.Rotate(90);
    EXPECT_NEAR(r.GetPoint(1).x, 0, 1e-4);
    EXPECT_NEAR(r.GetPoint(1).y, -10, 1e-4); // turned anticlockwise on screen

    CPath copy;
    copy.CopyFrom(&p);
    // Source and destination are one list that grows while it is read, so the count has to be
    // taken beforehand: 4 points become 8.
    copy.Append(&copy); // its own points, once
    EXPECT_EQ(copy.GetNumber(), 8);
    copy.Clear();
    EXPECT_EQ(copy.GetNumber(), 0);
    EXPECT_EQ(copy.GetLength(), 0.0f);
}

namespace
{

std::vector<std::vector<WorldVertex>> g_Strips;
int32_t g_BatchVertices = 0;

WorldVertex* AllocStrip(int32_t kind, int32_t count)
{
    EXPECT_EQ(kind, WORLD_PRIMITIVE_LINE_STRIP);
    // Growing the outer vector moves the inner ones without moving their storage, so a pointer
    // handed out earlier stays valid.
    g_Strips.emplace_back(size_t(count));
    return g_Strips.back().data();
}

struct RecordingDraw
{
    explicit RecordingDraw(int32_t batch)
    {
        g_Strips.clear();
        g_BatchVertices = batch;
        g_RunGraphics.allocVertices = AllocStrip;
        g_RunGraphics.maxBatchVertices = [] { return g_BatchVertices; };
        g_RunGraphics.drawColour = [] { return 0xFF0000FFu; };
        g_RunGraphics.drawDepth = [] { return 5.0f; };
    }
    ~RecordingDraw() { g_RunGraphics = m_saved; }
    // This initialiser runs before the constructor's body, so it captures the services as they
    // were before the replacements.
    RunGraphicsServices m_saved = g_RunGraphics;
};

} // namespace

TEST(PathDrawing, AStripEveryFourPixelsSplitWhereTheBatchEnds)
{
    CPath p;
    p.SetClosed(false);
    p.AddPoint(0, 0, 100);
    p.AddPoint(100, 0, 100); // 25 pieces of 4 pixels: 26 vertices
    {
        RecordingDraw draw(1000);
        p.Draw(false, 10, 20);
        ASSERT_EQ(g_Strips.size(), 1u);
        ASSERT_EQ(g_Strips[0].size(), 26u);
        EXPECT_EQ(g_Strips[0][0].x, 10.0f);
        EXPECT_EQ(g_Strips[0][0].y, 20.0f);
        EXPECT_NEAR(g_Strips[0].back().x, 110.0f, 1e-3); // drawn to its last point
        EXPECT_EQ(g_Strips[0][3].z, 5.0f);
        EXPECT_EQ(g_Strips[0][3].colour, 0xFF0000FFu);
    }
    {
        // Two joins repeat a vertex, so 10 + 10 + 8 = 28 vertices carry the 26 distinct ones.
        RecordingDraw draw(10);
        p.Draw(true, 500, 500);         // absolute: x and y play no part
        ASSERT_EQ(g_Strips.size(), 3u); // 10, then 1 + 9, then 1 + 7
        EXPECT_EQ(g_Strips[0].size(), 10u);
        EXPECT_EQ(g_Strips[1].size(), 10u);
        EXPECT_EQ(g_Strips[2].size(), 8u);
        EXPECT_EQ(g_Strips[1][0].x, g_Strips[0].back().x); // each piece goes on from the last
        EXPECT_EQ(g_Strips[2][0].x, g_Strips[1].back().x);
        EXPECT_EQ(g_Strips[0][0].x, 0.0f);
        EXPECT_NEAR(g_Strips[2].back().x, 100.0f, 1e-3);
    }
    {
        RecordingDraw draw(1000);
        CPath tiny;
        tiny.AddPoint(0, 0, 100);
        tiny.AddPoint(1.5f, 0, 100);
        // Opening the path matters: closed, it would run there and back, 3 pixels in all, and pass
        // the 2-pixel limit.
        tiny.SetClosed(false);
        tiny.Draw(true, 0, 0); // shorter than 2 pixels: nothing
        EXPECT_TRUE(g_Strips.empty());
    }
}
