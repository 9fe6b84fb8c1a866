// ds_grid: rectangles and disks, adding and multiplying cells, aggregates,
// copies of regions (also onto the same grid), resizing, sorting and
// shuffling rows and cells, and the unchecked accessors of release mode.
#include "DS_TestSupport.h"

#include "Files/Code/Code_JSCompare.h"
#include "Files/Support/Linux/Support_Platform.h"
#include "Files/Support/Support_Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

using dstest::ConsoleCapture;
using dstest::Ds;
using dstest::Show;
using fntest::Value;

// Drives grids through the named ds_ functions by way of Ds and compares the results with
// worked-out values, read back through the same functions or straight from the CDS_Grid that
// DsGrid_Find gives. Grids are known by a number, which the helpers and tests cast to int32_t from
// the real that ds_grid_create returns. The release mode flag, the compare epsilon and the random
// state are global: SetUp sets the first two before each test, and TearDown puts the flag back and
// frees what the test made, so tests need not destroy their grids.
class DsGridTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dstest::EnsureDsRegistered();
        // The flag reads backwards here: with true, bad indexes raise errors and mixed kinds print
        // a warning; with false both are silent.
        SetReleaseMode(true);
        // The maximum test relies on this value: 3 and 3.000000001 differ by 1e-09, less than the
        // epsilon, and so count as equal.
        SetCompareEpsilon(1e-08);
    }
    void TearDown() override
    {
        // Some tests end with the flag at false, which would otherwise carry over to whatever runs
        // next.
        SetReleaseMode(true);
        DS_FreeAll();
    }

    // A grid whose cell (x, y) holds 10 * y + x.
    static int32_t Numbered(int32_t w, int32_t h)
    {
        const int32_t g = int32_t(Ds("ds_grid_create", {w, h}).Real());
        for (int32_t y = 0; y < h; ++y)
        {
            // The cells are written directly, not through ds_grid_set. Values are distinct only up
            // to a width of 10: at width 11, (10, 0) and (0, 1) would both hold 10.
            for (int32_t x = 0; x < w; ++x)
                DsGrid_Find(g)->SetCell(x, y, &Value(10 * y + x).Raw());
        }
        return g;
    }
    // The cells that hold the value, as "x,y" in x outer, y inner order.
    static std::vector<std::string> CellsHolding(int32_t g, double v)
    {
        std::vector<std::string> cells;
        const CDS_Grid* grid = DsGrid_Find(g);
        for (int32_t x = 0; x < grid->Width(); ++x)
        {
            for (int32_t y = 0; y < grid->Height(); ++y)
            {
                // The kind is tested before real is read, so strings and int32 cells never match,
                // even when an int32 holds the same number.
                if ((grid->Cell(x, y)->kind & KIND_MASK) == KIND_REAL && grid->Cell(x, y)->real == v)
                    cells.push_back(std::to_string(x) + "," + std::to_string(y));
            }
        }
        return cells;
    }
};

TEST_F(DsGridTest, RectanglesAndDisks)
{
    const int32_t g = int32_t(Ds("ds_grid_create", {8, 8}).Real());
    // The corners come in reverse order and both are included: 2 to 5 each way is 4 * 4 = 16
    // cells.
    Ds("ds_grid_set_region", {g, 5, 5, 2, 2, 1});
    const std::vector<std::string> region = CellsHolding(g, 1);
    EXPECT_EQ(region.size(), 16u);
    EXPECT_EQ(region.front(), "2,2");
    EXPECT_EQ(region.back(), "5,5");

    const int32_t d = int32_t(Ds("ds_grid_create", {5, 5}).Real());
    Ds("ds_grid_set_disk", {d, 2, 2, 1, 1});
    EXPECT_EQ(CellsHolding(d, 1), (std::vector<std::string>{"1,2", "2,1", "2,2", "2,3", "3,2"}));
    Ds("ds_grid_set_disk", {d, 2, 2, 1.5, 2});
    EXPECT_EQ(CellsHolding(d, 2).size(), 9u) << "distance squared 2 <= 2.25 adds the diagonals";

    // Disks far outside, of huge or NaN radius, and rectangles beyond the
    // integer range stay inside the grid.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Ds("ds_grid_set_disk", {d, 1e300, -1e300, 5, 3});
    // Both this call and the one before write 3, so the single check for 3 covers the far centre
    // and the NaN radius.
    Ds("ds_grid_set_disk", {d, 2, 2, nan, 3});
    EXPECT_TRUE(CellsHolding(d, 3).empty());
    // Squaring 1e300 overflows a double to infinity, and the disk must still fill all 25 cells.
    Ds("ds_grid_set_disk", {d, 2, 2, 1e300, 4});
    EXPECT_EQ(CellsHolding(d, 4).size(), 25u);
    // The width of this rectangle does not fit in 32 bits, nor could its cells be walked one by
    // one, so it has to be cut to the grid first.
    Ds("ds_grid_set_region", {d, INT_MIN, INT_MIN, INT_MAX, INT_MAX, 5});
    EXPECT_EQ(CellsHolding(d, 5).size(), 25u);
    EXPECT_EQ(Ds("ds_grid_get_disk_sum", {d, 2, 2, 1e300}).Real(), 125.0);
}

TEST_F(DsGridTest, AddingAndMultiplyingCellsByKind)
{
    const int32_t g = int32_t(Ds("ds_grid_create", {3, 1}).Real());
    Ds("ds_grid_set", {g, 0, 0, "ab"});
    Ds("ds_grid_add", {g, 0, 0, "cd"});
    EXPECT_EQ(Show(Ds("ds_grid_get", {g, 0, 0})), "\"abcd\"");
    Ds("ds_grid_multiply", {g, 0, 0, 3});
    EXPECT_EQ(Show(Ds("ds_grid_get", {g, 0, 0})), "\"abcd\"") << "a string cell is not multiplied";
    Ds("ds_grid_add", {g, 0, 0, 7});
    EXPECT_EQ(Show(Ds("ds_grid_get", {g, 0, 0})), "7") << "a number replaces a string";
    Ds("ds_grid_add", {g, 1, 0, Value::Int32(4)});
    Ds("ds_grid_add", {g, 1, 0, Value::Bool(true)});
    EXPECT_EQ(Show(Ds("ds_grid_get", {g, 1, 0})), "5") << "the sum is a real";
    // Long texts are joined whole.
    const std::string longText(3000, 'x');
    Ds("ds_grid_set", {g, 2, 0, longText});
    Ds("ds_grid_add", {g, 2, 0, "y"});
    EXPECT_EQ(Ds("ds_grid_get", {g, 2, 0}).Text(), longText + "y");
}

TEST_F(DsGridTest, AggregatesOverMixedCells)
{
    const int32_t g = int32_t(Ds("ds_grid_create", {4, 1}).Real());
    Ds("ds_grid_set", {g, 0, 0, 1});
    Ds("ds_grid_set", {g, 1, 0, 2});
    Ds("ds_grid_set", {g, 2, 0, "s"});
    Ds("ds_grid_set", {g, 3, 0, Value::Int32(10)});
    // The rectangle takes in the string at x = 2, which counts neither in the sum nor in the
    // divisor: 3 / 2, not 3 / 3.
    EXPECT_EQ(Ds("ds_grid_get_mean", {g, 0, 0, 2, 0}).Real(), 1.5);
    EXPECT_EQ(Ds("ds_grid_get_disk_sum", {g, 1, 0, 2}).Real(), 3.0) << "int32 cells are skipped";
    // Unlike the mean and the disk sum, the rectangle sum converts each cell, so "s" raises an
    // error.
    EXPECT_EQ(dstest::DsError("ds_grid_get_sum", {g, 0, 0, 3, 0}),
              "ds_grid_get_sum argument 1 incorrect type (string) expecting a Number (ZrGR)");
    // Now every cell counts, the int32 too: 1 + 2 + 12 + 10 = 25.
    Ds("ds_grid_set", {g, 2, 0, "12"});
    EXPECT_EQ(Ds("ds_grid_get_sum", {g, 0, 0, 3, 0}).Real(), 25.0)
        << "a text that starts with a digit converts";

    // The first of equal values wins: 3 before 3.000000001.
    const int32_t m = int32_t(Ds("ds_grid_create", {3, 1}).Real());
    Ds("ds_grid_set", {m, 0, 0, 1});
    Ds("ds_grid_set", {m, 1, 0, 3});
    Ds("ds_grid_set", {m, 2, 0, 3.000000001});
    EXPECT_EQ(Ds("ds_grid_get_max", {m, 0, 0, 2, 0}).Real(), 3.0);
    // x and y searches over one area find one cell: the lowest x, then y.
    const int32_t s = int32_t(Ds("ds_grid_create", {3, 3}).Real());
    // The sevens are set out of search order. (1,1) wins over (1,2) by y, and over (2,0) by x
    // although that has the lowest y.
    Ds("ds_grid_set", {s, 2, 0, 7});
    Ds("ds_grid_set", {s, 1, 2, 7});
    Ds("ds_grid_set", {s, 1, 1, 7});
    EXPECT_EQ(Ds("ds_grid_value_x", {s, 0, 0, 2, 2, 7}).Real(), 1.0);
    EXPECT_EQ(Ds("ds_grid_value_y", {s, 0, 0, 2, 2, 7}).Real(), 1.0);
    // (2,0) lies outside this disk: its squared distance from (1,1) is 2, above 1.
    EXPECT_EQ(Ds("ds_grid_value_disk_x", {s, 1, 1, 1, 7}).Real(), 1.0);
    EXPECT_EQ(Ds("ds_grid_value_disk_y", {s, 1, 1, 1, 7}).Real(), 1.0);

    // Release mode turns the mixed-kind warning off.
    {
        ConsoleCapture console;
        Ds("ds_grid_get_max", {g, 0, 0, 3, 0});
        EXPECT_NE(console.Text(), "");
        console.Clear();
        SetReleaseMode(false);
        Ds("ds_grid_get_max", {g, 0, 0, 3, 0});
        EXPECT_EQ(console.Text(), "");
    }
}

TEST_F(DsGridTest, ARegionCopiedOntoItsOwnGridReadsEveryCellBeforeItIsOverwritten)
{
    // The offsets shift the 4 by 4 region in different directions, so no single fixed copying
    // order would pass them all. The copy from an untouched source is the reference, and cells
    // shifted past the edge are dropped in both.
    for (const auto& [xpos, ypos] :
         std::vector<std::pair<int, int>>{{1, 1}, {-1, -1}, {1, -1}, {-1, 1}, {2, 0}})
    {
        const int32_t self = Numbered(5, 5);
        const int32_t separate = Numbered(5, 5);
        const int32_t source = Numbered(5, 5);
        Ds("ds_grid_set_grid_region", {self, self, 0, 0, 3, 3, xpos, ypos});
        Ds("ds_grid_set_grid_region", {separate, source, 0, 0, 3, 3, xpos, ypos});
        EXPECT_EQ(dstest::ShowGrid(DsGrid_Find(self)), dstest::ShowGrid(DsGrid_Find(separate)))
            << xpos << "," << ypos;
    }
    const int32_t g = Numbered(3, 3);
    const int32_t small = Numbered(2, 2);
    // The small grid 0,1;10,11 lands on 11,12;21,22 and gives 11,13;31,33.
    Ds("ds_grid_add_grid_region", {g, small, 0, 0, 1, 1, 1, 1});
    EXPECT_EQ(dstest::ShowGrid(DsGrid_Find(g)), "0,1,2;10,11,13;20,31,33");
    Ds("ds_grid_multiply_grid_region", {g, small, 0, 0, 9, 9, INT_MIN, INT_MAX}); // nothing lands
    EXPECT_EQ(dstest::ShowGrid(DsGrid_Find(g)), "0,1,2;10,11,13;20,31,33");
}

TEST_F(DsGridTest, ResizeKeepsTheOverlapAndTheRestIsZero)
{
    const int32_t g = Numbered(3, 3);
    Ds("ds_grid_resize", {g, 2, 4});
    EXPECT_EQ(dstest::ShowGrid(DsGrid_Find(g)), "0,1;10,11;20,21;0,0");
    // A width of 0 is accepted: the grid stays alive without cells and can grow again.
    Ds("ds_grid_resize", {g, 0, 4});
    EXPECT_EQ(Ds("ds_grid_width", {g}).Real(), 0.0);
    Ds("ds_grid_resize", {g, 1, 1});
    EXPECT_EQ(dstest::ShowGrid(DsGrid_Find(g)), "0");
}

TEST_F(DsGridTest, SortMovesWholeRowsAndShuffleKeepsEveryCell)
{
    const int32_t g = int32_t(Ds("ds_grid_create", {2, 4}).Real());
    const double keys[] = {3, 1, 3, 2};
    for (int y = 0; y < 4; ++y)
    {
        Ds("ds_grid_set", {g, 0, y, keys[y]});
        Ds("ds_grid_set", {g, 1, y, "row" + std::to_string(y)});
    }
    // Rows 0 and 2 share the key 3 and keep their order in both directions, so descending is not
    // the ascending result reversed.
    Ds("ds_grid_sort", {g, 0, true});
    EXPECT_EQ(dstest::ShowGrid(DsGrid_Find(g)), "1,\"row1\";2,\"row3\";3,\"row0\";3,\"row2\"");
    Ds("ds_grid_sort", {g, 0, false});
    EXPECT_EQ(dstest::ShowGrid(DsGrid_Find(g)), "3,\"row0\";3,\"row2\";2,\"row3\";1,\"row1\"");
    // Column 2 is past the last column, and the sort changes nothing.
    Ds("ds_grid_sort", {g, 2, true});
    EXPECT_EQ(dstest::ShowGrid(DsGrid_Find(g)), "3,\"row0\";3,\"row2\";2,\"row3\";1,\"row1\"");

    const int32_t n = Numbered(4, 3);
    Random_SetSeed(99);
    Ds("ds_grid_shuffle", {n});
    const RandomState after = g_RandomState;
    Random_SetSeed(99);
    // Replays the draws the shuffle must make: 12 cells * 8 = 96 steps, each with two draws below
    // the width 4 and then two below the height 3, 384 in all. A change in their number would
    // shift every later random result of a game.
    for (int i = 0; i < 4 * 3 * 8 * 4; ++i)
        Random_Int(i % 4 < 2 ? 4 : 3);
    EXPECT_EQ(memcmp(&after, &g_RandomState, sizeof after), 0) << "four draws per step";
    std::vector<double> cells;
    for (int y = 0; y < 3; ++y)
    {
        for (int x = 0; x < 4; ++x)
            cells.push_back(DsGrid_Find(n)->Cell(x, y)->real);
    }
    // The shuffled order is left open; sorting shows that no value was lost or doubled.
    std::sort(cells.begin(), cells.end());
    EXPECT_EQ(cells, (std::vector<double>{0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23}));
}

TEST_F(DsGridTest, ReleaseModeAccessorsReadTheSameAndNeverWriteOutside)
{
    const int32_t g = Numbered(3, 2);
    std::vector<std::string> checked;
    for (int y = 0; y < 2; ++y)
    {
        for (int x = 0; x < 3; ++x)
            checked.push_back(Show(Ds("ds_grid_get", {g, x, y})));
    }
    // From here the same reads take the unchecked path and must match the texts gathered above.
    SetReleaseMode(false);
    ConsoleCapture console;
    std::vector<std::string> unchecked;
    for (int y = 0; y < 2; ++y)
    {
        for (int x = 0; x < 3; ++x)
            unchecked.push_back(Show(Ds("ds_grid_get", {g, x, y})));
    }
    EXPECT_EQ(unchecked, checked);
    Ds("ds_grid_set", {g, 1, 1, "r"});
    EXPECT_EQ(Show(Ds("ds_grid_get", {g, 1, 1})), "\"r\"");
    // Outside the grid, or an index that names none: nothing, no line, no error.
    Ds("ds_grid_set", {g, 3, 0, 1});
    Ds("ds_grid_set", {1 << 24, 0, 0, 1});
    EXPECT_EQ(Show(Ds("ds_grid_get", {g, -1, 0})), "undefined");
    EXPECT_EQ(Show(Ds("ds_grid_get", {1 << 24, 0, 0})), "undefined");
    EXPECT_EQ(console.Text(), "");
    // The index that was silently ignored a moment ago raises an error once the flag is back.
    SetReleaseMode(true);
    EXPECT_EQ(dstest::DsError("ds_grid_get", {1 << 24, 0, 0}), "Data structure with index does not exist.");
}

} // namespace
