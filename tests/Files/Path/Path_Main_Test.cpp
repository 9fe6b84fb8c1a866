// The path table and the path chunk: paths written by the game-file
// builder read back; damaged records refused; names, holes and copies.
#include "Files/Code/Code_TestSupport.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace objtest;

using testsupport::ErrorOf;

namespace
{

// Exercises loading the path chunk and the table built from it, using game text that the test
// builder turns into a file. This sample fills four slots: a straight closed path, a hole, a
// smooth open path and a path without a name. Tests load it through World and then go through the
// Path_ functions by index, so the order of the entries here fixes the indices they expect.
const char* kPaths = R"(
path pth_square kind=straight closed=1
    point 0 0
    point 10 0 50
    point 10 10
end
path -
path pth_curve kind=smooth closed=0 precision=20
    point 0 0
    point 50 0
    point 50 50
end
path null
end
)";


} // namespace

TEST(PathChunk, PathsOfTheBuilderReadBack)
{
    World w(kPaths);
    // The table has four slots, but the hole is not counted as a path, so the two totals differ by
    // one.
    ASSERT_EQ(Path_Number(), 4);
    EXPECT_EQ(Path_Count(), 3);
    const CPath* square = Path_Find(0);
    ASSERT_NE(square, nullptr);
    EXPECT_STREQ(Path_GetName(0), "pth_square");
    EXPECT_EQ(square->GetNumber(), 3);
    EXPECT_EQ(square->GetPoint(1).speed, 50.0f);
    EXPECT_TRUE(square->GetClosed());
    // The two sides of 10 and the closing diagonal from (10, 10) to the origin, the square root of
    // 200.
    EXPECT_FLOAT_EQ(square->GetLength(), 20.0f + std::sqrt(200.0f));
    EXPECT_FALSE(Path_Exists(1));
    EXPECT_STREQ(Path_GetName(1), "<undefined>");
    const CPath* curve = Path_Find(2);
    EXPECT_EQ(curve->GetKind(), PATH_KIND_SMOOTH);
    EXPECT_FALSE(curve->GetClosed());
    EXPECT_EQ(curve->GetPrecision(), 8); // 20 in the file, held to 8
    EXPECT_STREQ(Path_GetName(3), "");   // a path without a name
    EXPECT_EQ(Path_FindByName("pth_curve"), 2);
    // Names are matched with case, and a miss gives -1.
    EXPECT_EQ(Path_FindByName("PTH_CURVE"), -1);
}

TEST(PathChunk, DamagedRecordsAreLoadErrors)
{
    struct Case
    {
        const char* what;
        const char* malform;
        const char* error;
    };
    // Payload words: count, record offset; record {name, kind, closed,
    // precision, N, points}.
    const Case cases[] = {
        {"table past the chunk", "malform poke PATH 0 1000", "path table (1000 paths)"},
        {"record outside the file", "malform poke PATH 4 0x7FFFFFF0", "path 0 lies outside the file"},
        {"name outside the file", "malform poke PATH 8 0x7FFFFFF0", "name of path 0"},
        {"points past the end", "malform poke PATH 24 0x00100000", "points of path 0"},
        {"a point count that overflows", "malform poke PATH 24 0xFFFFFFFF", "points of path 0"},
    };
    for (const Case& c : cases)
    {
        const std::string source =
            std::string("path p\n    point 1 2\n    point 3 4\nend\n") + c.malform + "\n";
        // State is cleared before and after each case, because a load that fails midway can leave
        // table entries that the next case would otherwise see.
        ResetWorldState();
        const std::string error = ErrorOf([&] { vmtest::Game game(source); });
        Path_FreeAll();
        ResetWorldState();
        vmtest::ResetProgramState();
        // The prefix shows that the failure was reported for this chunk, and the second check that
        // the intended field was the one refused.
        EXPECT_NE(error.find("Error on load\nPATH: "), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}

TEST(PathTable, AddDuplicateAssignDelete)
{
    World w(kPaths);
    const int32_t added = Path_Add();
    // A new path goes at the end of the table, and its index also forms its name.
    EXPECT_EQ(added, 4);
    EXPECT_STREQ(Path_GetName(added), "__newpath4");
    const int32_t copy = Path_Duplicate(0);
    EXPECT_EQ(copy, 5);
    EXPECT_STREQ(Path_GetName(copy), "__newpath5");
    EXPECT_EQ(Path_Find(copy)->GetNumber(), 3);
    EXPECT_EQ(Path_Duplicate(1), -1); // an empty slot
    EXPECT_TRUE(Path_Delete(0));
    EXPECT_FALSE(Path_Delete(0));
    // Slots 4 and 5 are taken, so the next path gets 6 although slot 0 is free; an old index is
    // not silently given to another path.
    EXPECT_EQ(Path_Add(), 6); // the hole is not reused
    // Into the emptied slot: a new path, named as path_add names them.
    EXPECT_TRUE(Path_Assign(0, 2));
    EXPECT_EQ(Path_Find(0)->GetKind(), PATH_KIND_SMOOTH);
    EXPECT_STREQ(Path_GetName(0), "__newpath0");
    // The target must lie within the table, though it may be empty; the source must be an existing
    // path, and slot 1 is a hole.
    EXPECT_FALSE(Path_Assign(99, 2));
    EXPECT_FALSE(Path_Assign(0, 1));
    EXPECT_EQ(ErrorOf([] { Path_Assign(2, 2); }), "ERROR: Can not assign a path to itself!");
    // The refused self-assignment must leave the path's points in place.
    EXPECT_EQ(Path_Find(2)->GetNumber(), 3);
}
