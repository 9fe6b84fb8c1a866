// ds_grid: the two-dimensional container behind the ds_grid builtins, CSV
// loading and motion-planning grid copies. Cell (x, y) is element
// x + y * width of one contiguous array. Rectangles are inclusive and
// clipped to the grid; disks hold the cells whose integer coordinates lie
// within the radius of the centre.
#pragma once

#include "Files/Code/Code_GCHeld.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Support/Support_DsCommon.h"

#include <cstdint>
#include <vector>

// The operation that cell, region and disk functions apply with a value.
enum DsCellOp : int32_t
{
    DS_OP_SET = 1,
    DS_OP_ADD = 2,
    DS_OP_MULTIPLY = 3,
};

// The numbers a multiply takes structs as (what their valueOf gives).
// Converting a struct runs game code, which may destroy the grid or change
// its cells: they are converted before any cell changes, from held copies,
// and the grid looked up again (DS_FindAgain) before the walk uses them.
class DsGridNumbers
{
public:
    // A copy of v when converting it runs game code.
    void Hold(const RValue* v);
    // Converts what it holds; true when it held anything (game code ran).
    bool Convert();
    // The number of a struct held and converted; false for any other.
    bool Find(const RValue* v, double* number) const;

private:
    GCHeldValues<> m_held;
    std::vector<double> m_numbers;
};

// Applies op to a cell: set copies the value; add concatenates two strings,
// else stores the value when either side is a string or a struct, else the
// sum as a real; multiply does nothing when either side is a string, else
// stores the product as a real, a struct taken as its number in numbers
// (one that is not there leaves the cell as it is).
void DS_ApplyCellOp(DsCellOp op, RValue* cell, const RValue* value, const DsGridNumbers* numbers = nullptr);

class CDS_Grid : public CDS_Base
{
public:
    // A grid of width x height cells, each the real 0; a side below 1 gives
    // no cells. Raises (and keeps no cells) when the cell count is beyond
    // kDsMaxGridCells.
    CDS_Grid(int32_t width, int32_t height);
    ~CDS_Grid();

    // Releases every cell, then holds width x height cells of the real 0.
    // False (after a runtime error, the grid left without cells and of size
    // 0 x 0) when the size is beyond the limit or memory ran out.
    bool Create(int32_t width, int32_t height);
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    bool Inside(int32_t x, int32_t y) const
    {
        return m_cells != nullptr && x >= 0 && y >= 0 && x < m_width && y < m_height;
    }
    // The cell, unchecked: callers check Inside.
    RValue* Cell(int32_t x, int32_t y) const { return &m_cells[int64_t(y) * m_width + x]; }
    // A copy of value into the cell (proxy first when needed). Unchecked.
    void SetCell(int32_t x, int32_t y, const RValue* value) { StoreValue(Cell(x, y), value); }
    // Every cell becomes a copy of value.
    void Clear(const RValue* value);
    // Keeps the cells inside both sizes; new cells are the real 0. False as
    // for Create (the grid is then unchanged).
    bool Resize(int32_t width, int32_t height);
    // ds_grid_copy: the source's size and a copy of every cell. False (after
    // a runtime error, the grid as it was) when memory ran out.
    bool Assign(const CDS_Grid* source);
    // Releases and frees the cells, size 0 x 0, the proxy let go.
    void FreeCells();

    // op on one cell; outside the grid the console line "Grid %d, index out
    // of bounds writing [%d,%d] - size is [%d,%d]\n" (with gridIndex) and no
    // change. True when the cell was inside.
    // A multiply takes the structs among the cells and the value as their
    // numbers in numbers (HoldRegion, HoldDisk and HoldGridRegion hold them
    // first).
    bool ApplyCell(int32_t gridIndex, DsCellOp op, int32_t x, int32_t y, const RValue* value,
                   const DsGridNumbers* numbers = nullptr);
    void ApplyRegion(DsCellOp op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value,
                     const DsGridNumbers* numbers = nullptr);
    void ApplyDisk(DsCellOp op, const RValue* value, double xm, double ym, double r,
                   const DsGridNumbers* numbers = nullptr);
    // op with the cells of source's rectangle, placed with its clipped top
    // left corner at (xpos, ypos); source may be this grid.
    void ApplyGridRegion(DsCellOp op, const CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                         int32_t xpos, int32_t ypos, const DsGridNumbers* numbers = nullptr);
    // The structs of a rectangle or disk held in numbers (to convert before
    // a multiply).
    void HoldRegion(DsGridNumbers* numbers, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    void HoldDisk(DsGridNumbers* numbers, double xm, double ym, double r) const;

    // Aggregates. RegionSum converts every cell as a numeric argument (a
    // cell that does not convert raises the argument error of the running
    // builtin), the cells as they were when it began: a struct's conversion
    // runs game code, which may change or destroy the grid. The means and
    // the disk sum take only real cells.
    double RegionSum(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    double RegionMean(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    double DiskSum(double xm, double ym, double r) const;
    double DiskMean(double xm, double ym, double r) const;
    // result becomes a copy of the extreme cell (the first of equals);
    // untouched when the area holds no cell.
    void RegionMax(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    void RegionMin(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    void DiskMax(RValue* result, double xm, double ym, double r) const;
    void DiskMin(RValue* result, double xm, double ym, double r) const;

    // Searches, x outer and y inner ascending: whether a cell compares equal
    // to value, and the x or y of the first that does (-1 when none).
    bool RegionValueExists(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const;
    int32_t RegionValueX(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const;
    int32_t RegionValueY(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const;
    bool DiskValueExists(double xm, double ym, double r, const RValue* value) const;
    int32_t DiskValueX(double xm, double ym, double r, const RValue* value) const;
    int32_t DiskValueY(double xm, double ym, double r, const RValue* value) const;

    // width x height x 8 swaps of two cells drawn from the game's random
    // generator.
    void Shuffle();
    // Reorders whole rows by the values of a column (sign +1 ascending, -1
    // descending); rows that compare equal keep their order. A column
    // outside the grid does nothing; when a comparison raises, the grid is
    // left as it was.
    void SortByColumn(int32_t column, int sign);

    char* WriteToString() const;
    bool ReadFromString(const char* text, bool legacy);

    RValue* m_cells; // null when the grid has no cells
    int32_t m_width;
    int32_t m_height;

private:
    // The grid becomes width x height with a copy of each of values, row by
    // row (as the cells lie) or, byColumn, column by column; whole or not at
    // all: the cells are had first (its own block when their count stays),
    // so that a grid that finds no memory stays as it was (false, after a
    // runtime error). The proxy must stand already when a value needs it.
    bool Refill(int32_t width, int32_t height, const RValue* values, bool byColumn);
    // op on each pair of a cell and a value that walk(f) hands to f, on all
    // of them or (when an add finds no memory for a text it joins) none.
    template <typename Walk> void ApplyAll(DsCellOp op, Walk&& walk, const DsGridNumbers* numbers);
    struct Area;
    Area Rect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    Area Disk(double xm, double ym, double r) const;
    template <typename F> void Visit(const Area& area, F&& f) const;
    void Extreme(RValue* result, const Area& area, int sign, const char* warning) const;
    bool FindValue(const Area& area, const RValue* value, int32_t* x, int32_t* y) const;
};

// Makes a grid of width x height and stores it under a new index; -1 (after
// a runtime error) when the grid cannot be made.
int32_t DsGrid_NewIndex(int32_t width, int32_t height);
// A comma-separated text file (CSVText) as a new grid of strings, one row
// per line, as wide as the first line: cells of missing fields stay the
// real 0. The grid's index, or -1 for a missing or empty file or one
// without lines.
int32_t DsGrid_LoadCSV(const char* fileName);
