/*
 * Keeps a grid's cells in one block, row after row, and runs the grid operations over it. Rect and
 * Disk clip what the caller asks for to an Area, and Visit or FindValue walks that area column by
 * column. Region and disk writes go through ApplyAll, which prepares joined texts before it
 * changes a cell; the proxy must exist before an array, struct or accessor is stored. Structs that
 * take part in a multiply are held and converted beforehand, because their conversion can run game
 * code that changes the grid. A grid with no cells has a null block but may still report the sides
 * it was given.
 */
#include "Files/Support/Support_DsGrid.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCHeld.h"
#include "Files/Code/Code_JSCompare.h"
#include "Files/Support/Linux/Support_Platform.h"
#include "Files/Support/Support_CSV.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DsCompare.h"
#include "Files/Support/Support_DsProxy.h"
#include "Files/Support/Support_Random.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The cells an operation visits: a clipped rectangle, or the candidate
// rectangle of a disk with the test that keeps a cell.
struct CDS_Grid::Area
{
    int32_t x0, x1, y0, y1; // inclusive; empty when x1 < x0 or y1 < y0
    bool disk;
    // The centre and the squared radius; Rect leaves them 0 and Holds does not read them for a
    // rectangle.
    double xm, ym, r2;

    bool Holds(int32_t x, int32_t y) const
    {
        if (!disk)
            return true;
        const double dx = double(x) - xm;
        const double dy = double(y) - ym;
        // Cells on the rim belong to the disk: with centre (2,2) and radius 1, cell (3,2) gives 1
        // >= 1 and is kept, while (3,3) gives 2 and is not.
        return r2 >= dx * dx + dy * dy;
    }
};

namespace
{

double AsReal(const RValue* v)
{
    if ((v->kind & KIND_MASK) == KIND_REAL)
        return v->real;
    // The conversion must see the kind without its flag bits. This plain copy takes no reference,
    // so it is not released either.
    RValue plain = *v;
    plain.kind &= KIND_MASK;
    return ValueToReal(&plain);
}

// floor (or ceil) of a disk bound, kept within [-1, limit + 1] before it
// becomes an integer; NaN gives the far end so that nothing is lost.
int32_t DiskBound(double d, int32_t limit, bool low)
{
    if (std::isnan(d))
        return low ? 0 : limit;
    if (d < -1.0)
        return -1;
    if (d > double(limit) + 1.0)
        return limit + 1;
    // In range by now, so the cast is defined. With limit 9, a bound of 1e12 came back as 10 and
    // -50 as -1 above; Disk then clips these to the grid.
    return int32_t(d);
}

// An add of two strings, the one cell operation that needs memory.
bool JoinsTexts(DsCellOp op, const RValue* cell, const RValue* value)
{
    // ApplyAll asks this in each of its walks and pairs texts with cells by the answer, so it must
    // depend on nothing but the two values.
    return op == DS_OP_ADD && cell->kind == KIND_STRING && value->kind == KIND_STRING;
}

// The whole of the cell's text with the value's after it, however long, as
// a new string in out; false when memory ran out where no error is raised.
bool JoinTexts(RValue* out, const RValue* cell, const RValue* value)
{
    const char* a = DS_TextOf(cell);
    const char* b = DS_TextOf(value);
    const size_t la = strlen(a);
    const size_t lb = strlen(b);
    // Frees the buffer on every way out, also if making the string value leaves this function
    // early by an exception.
    struct Text
    {
        char* p;
        ~Text() { MemFree(p); }
    } joined{static_cast<char*>(MemAllocNoClear(la + lb + 1))};
    if (joined.p == nullptr)
        return false;
    memcpy(joined.p, a, la);
    // The extra byte is the second text's terminator, which ends the joined text.
    memcpy(joined.p + la, b, lb + 1);
    out->flags = 0;
    MakeStringValue(out, joined.p);
    return true;
}

} // namespace

void DsGridNumbers::Hold(const RValue* v)
{
    // Plain numbers and texts are left out: only a value whose conversion can run game code has to
    // be converted ahead of time.
    if (Builtin_ConversionRunsCode(v))
        m_held.Add(*v);
}

// Converts the held values in order, so that m_numbers[i] belongs to m_held[i]. Call it once,
// after the last Hold, since a second call would append the numbers again and break that pairing.
// True means that game code may have run, so a grid found before this must be looked up again.
bool DsGridNumbers::Convert()
{
    for (int32_t i = 0; i < m_held.Count(); ++i)
        m_numbers.push_back(AsReal(&m_held[i]));
    return m_held.Count() > 0;
}

bool DsGridNumbers::Find(const RValue* v, double* number) const
{
    // Bounded by the numbers rather than the held values, so before Convert nothing is found.
    // Objects match by identity, and the first match wins if one was held twice.
    for (size_t i = 0; i < m_numbers.size(); ++i)
    {
        if (m_held[int32_t(i)].obj == v->obj)
        {
            *number = m_numbers[i];
            return true;
        }
    }
    return false;
}

namespace
{

// A factor of a multiply: a struct only as its number converted before.
bool Factor(const RValue* v, const DsGridNumbers* numbers, double* out)
{
    if (!Builtin_ConversionRunsCode(v))
    {
        *out = AsReal(v);
        return true;
    }
    // Without a number made beforehand the factor is refused and the multiply leaves its cell
    // alone; converting here would run game code in the middle of a walk over the cells.
    return numbers != nullptr && numbers->Find(v, out);
}

} // namespace

// Changes one cell in place. The caller makes the proxy and sets the collector's owner first,
// since a set or an add may store an array or struct here.
void DS_ApplyCellOp(DsCellOp op, RValue* cell, const RValue* value, const DsGridNumbers* numbers)
{
    switch (op)
    {
    case DS_OP_SET:
        RValue_Copy(cell, value);
        return;
    case DS_OP_ADD:
        if (cell->kind == KIND_STRING)
        {
            if (value->kind == KIND_STRING)
            {
                // The text is built apart from the cell, so the cell keeps its old text when
                // memory runs out.
                ScopedRValue joined;
                if (JoinTexts(&joined.v, cell, value))
                    RValue_Copy(cell, &joined.v);
            }
            else
            {
                // A text cell cannot take a number as a sum, so the value replaces it: "a" plus 3
                // leaves 3.
                RValue_Copy(cell, value);
            }
            return;
        }
        // With a struct on either side, or a text as the value, there is no sum and the value
        // replaces the cell: 3 plus "a" leaves "a".
        if ((cell->kind & KIND_MASK) == KIND_OBJECT || value->kind == KIND_STRING ||
            (value->kind & KIND_MASK) == KIND_OBJECT)
        {
            RValue_Copy(cell, value);
            return;
        }
        {
            // Both sides are read before the cell is released, which also holds when value is the
            // cell itself. The result is a real even for two integers.
            const double sum = AsReal(cell) + AsReal(value);
            RValue_Free(cell);
            RValue_SetReal(cell, sum);
        }
        return;
    case DS_OP_MULTIPLY:
        // Texts cannot be multiplied, so the cell stays as it is.
        if (cell->kind == KIND_STRING || value->kind == KIND_STRING)
            return;
        {
            double a = 0.0;
            double b = 0.0;
            if (!Factor(cell, numbers, &a) || !Factor(value, numbers, &b))
                return;
            const double product = a * b;
            RValue_Free(cell);
            RValue_SetReal(cell, product);
        }
        return;
    }
}

// --- Cells ---

CDS_Grid::CDS_Grid(int32_t width, int32_t height)
    : CDS_Base(DS_KIND_GRID), m_cells(nullptr), m_width(0), m_height(0)
{
    // A constructor cannot return the failure; DsGrid_NewIndex recognises it by a null block where
    // cells were asked for.
    Create(width, height);
}

CDS_Grid::~CDS_Grid()
{
    FreeCells();
}

namespace
{

// The cell count of a size, or -1 when it is beyond the limit; 0 for a
// side below 1.
int64_t CellCount(int32_t width, int32_t height)
{
    if (width < 1 || height < 1)
        return 0;
    // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass as an empty grid
    // instead of being refused.
    const int64_t cells = int64_t(width) * int64_t(height);
    return cells > kDsMaxGridCells ? -1 : cells;
}

// Returns null only after raising an error. Callers handle a size of 0 cells themselves and do not
// come here with it.
RValue* AllocCells(int32_t width, int32_t height)
{
    const int64_t cells = CellCount(width, height);
    if (cells < 0)
    {
        RuntimeError("ds_grid: a grid of %d x %d cells is larger than %lld cells", width, height,
                     static_cast<long long>(kDsMaxGridCells));
        return nullptr;
    }
    // Zero bits are the real 0.
    RValue* block = static_cast<RValue*>(MemAlloc(size_t(cells) * sizeof(RValue)));
    if (block == nullptr)
        RuntimeError("ds_grid: out of memory for a grid of %d x %d cells", width, height);
    return block;
}

} // namespace

// Gives the grid a new size with every cell the real 0. The old contents go first, so a failure
// leaves an empty 0 x 0 grid; Resize and Refill are the ones that keep the old cells then.
bool CDS_Grid::Create(int32_t width, int32_t height)
{
    if (m_cells != nullptr)
        DS_ReleaseSlots(m_cells, m_width * m_height);
    const int64_t cells = CellCount(width, height);
    if (cells == 0)
    {
        MemFree(m_cells);
        // The sides are kept as asked, even 0 or negative, so the null block and not the sides
        // tells that there are no cells.
        m_cells = nullptr;
        m_width = width;
        m_height = height;
        return true;
    }
    MemFree(m_cells);
    m_cells = nullptr;
    // Set before the allocation, so that an error raised there finds a consistent empty grid.
    m_width = m_height = 0;
    RValue* block = AllocCells(width, height);
    if (block == nullptr)
        return false;
    m_cells = block;
    m_width = width;
    m_height = height;
    return true;
}

void CDS_Grid::Clear(const RValue* value)
{
    if (m_cells == nullptr)
        return;
    for (int32_t x = 0; x < m_width; ++x)
    {
        for (int32_t y = 0; y < m_height; ++y)
            SetCell(x, y, value);
    }
}

// Changes the size and keeps the cells that both sizes share; new cells are the real 0. The new
// block is had before any old cell is touched, so a failure changes nothing.
bool CDS_Grid::Resize(int32_t width, int32_t height)
{
    RValue* block = nullptr;
    if (CellCount(width, height) != 0)
    {
        block = AllocCells(width, height);
        if (block == nullptr)
            return false;
    }
    for (int32_t y = 0; m_cells != nullptr && y < m_height; ++y)
    {
        for (int32_t x = 0; x < m_width; ++x)
        {
            RValue* old = Cell(x, y);
            // The position is worked out again for the new width: going from 3 to 5 columns, cell
            // (1,2) moves from slot 7 to slot 11.
            if (block != nullptr && x < width && y < height)
                block[int64_t(y) * width + x] = *old; // the reference moves
            else
                RValue_Free(old);
        }
    }
    // Only the raw block is freed, because each value in it has either moved or been released
    // above.
    MemFree(m_cells);
    m_cells = block;
    m_width = width;
    m_height = height;
    return true;
}

// Replaces size and contents together, from values laid out by row or by column. The values must
// not lie in this grid, whose cells are released before they are read. On failure the grid is
// unchanged.
bool CDS_Grid::Refill(int32_t width, int32_t height, const RValue* values, bool byColumn)
{
    const int64_t cells = CellCount(width, height);
    // Only the number of cells has to match, not the shape: a 2 x 6 grid is refilled as 3 x 4 in
    // the same block.
    const bool inPlace = m_cells != nullptr && cells == int64_t(m_width) * m_height;
    RValue* block = nullptr;
    if (!inPlace && cells != 0)
    {
        block = AllocCells(width, height);
        if (block == nullptr)
            return false;
    }
    // Nothing below needs memory.
    if (m_cells != nullptr)
        DS_ReleaseSlots(m_cells, m_width * m_height);
    if (!inPlace)
    {
        MemFree(m_cells);
        m_cells = block;
    }
    m_width = width;
    m_height = height;
    for (int32_t y = 0; m_cells != nullptr && y < height; ++y)
    {
        // For a width of 3 and a height of 2, cell (1,0) is values[2] by column and values[1] by
        // row.
        for (int32_t x = 0; x < width; ++x)
            SetCell(x, y, &values[byColumn ? int64_t(x) * height + y : int64_t(y) * width + x]);
    }
    return true;
}

bool CDS_Grid::Assign(const CDS_Grid* source)
{
    // Refill would release the very cells it is about to copy.
    if (source == this)
        return true;
    // The copies may include arrays or structs, which the collector reaches only through a proxy.
    EnsureProxyLike(source);
    return Refill(source->m_width, source->m_height, source->m_cells, false);
}

void CDS_Grid::FreeCells()
{
    if (m_cells != nullptr)
        DS_ReleaseSlots(m_cells, m_width * m_height);
    MemFree(m_cells);
    m_cells = nullptr;
    m_width = m_height = 0;
    // The base destructor detaches again, so detaching a grid that was already freed has to remain
    // harmless.
    DetachProxy();
}

// --- Areas ---

CDS_Grid::Area CDS_Grid::Rect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const
{
    Area a{};
    // The corners may come in any order: in a grid 5 wide, 7 and 2 give columns 2 to 4. A
    // rectangle wholly outside, such as 6 to 9, gives 6 to 4 and is empty.
    a.x0 = std::max(std::min(x1, x2), 0);
    a.x1 = std::min(std::max(x1, x2), m_width - 1);
    a.y0 = std::max(std::min(y1, y2), 0);
    a.y1 = std::min(std::max(y1, y2), m_height - 1);
    // Sides can be set while there is no block, so the area is made empty here and no walk reaches
    // a cell.
    if (m_cells == nullptr)
        a.x1 = -1;
    return a;
}

CDS_Grid::Area CDS_Grid::Disk(double xm, double ym, double r) const
{
    Area a{};
    a.disk = true;
    a.xm = xm;
    a.ym = ym;
    a.r2 = r * r;
    // The candidates are rounded outwards and Holds drops the extra ones: with width 10, centre
    // 2.5 and radius 1, columns 1 to 4 are tried and only 2 and 3 can pass.
    a.x0 = std::max(DiskBound(std::floor(xm - r), m_width - 1, true), 0);
    a.x1 = std::min(DiskBound(std::ceil(xm + r), m_width - 1, false), m_width - 1);
    a.y0 = std::max(DiskBound(std::floor(ym - r), m_height - 1, true), 0);
    a.y1 = std::min(DiskBound(std::ceil(ym + r), m_height - 1, false), m_height - 1);
    if (m_cells == nullptr)
        a.x1 = -1;
    return a;
}

// Calls f for each cell of the area, down one column and then the next. Ties in Extreme and the
// pairing of texts in ApplyAll depend on this order. f must not resize or free the grid, since the
// walk goes on using the block.
template <typename F> void CDS_Grid::Visit(const Area& area, F&& f) const
{
    for (int32_t x = area.x0; x <= area.x1; ++x)
    {
        for (int32_t y = area.y0; y <= area.y1; ++y)
        {
            if (area.Holds(x, y))
                f(x, y, Cell(x, y));
        }
    }
}

// --- Operations ---

bool CDS_Grid::ApplyCell(int32_t gridIndex, DsCellOp op, int32_t x, int32_t y, const RValue* value,
                         const DsGridNumbers* numbers)
{
    // A write outside the grid is logged and reported as false, not raised as an error.
    if (!Inside(x, y))
    {
        g_pMainLog->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", gridIndex, x,
                           y, m_width, m_height);
        return false;
    }
    if (DS_IsCollectedKind(value))
        EnsureProxy();
    // Takes m_proxy as it is now, so EnsureProxy has to come before it.
    GCOwnerScope owner(m_proxy);
    DS_ApplyCellOp(op, Cell(x, y), value, numbers);
    return true;
}

// Runs op over the pairs that walk produces. For an add, walk is called up to three times, to
// count, to build and to store, and must give the same pairs in the same order each time. Adding
// "x" to the cells "a", 1 and "b" prepares "ax" and "bx", then leaves "ax", "x" and "bx".
template <typename Walk> void CDS_Grid::ApplyAll(DsCellOp op, Walk&& walk, const DsGridNumbers* numbers)
{
    // The texts an add joins are made first, in the walk's order, and only
    // then does any cell change: an add that finds no memory for one of them
    // changes none. Each cell holds what it held, and each value is read
    // before the walk can overwrite it, when its turn comes, so the second
    // walk meets the same pairs as the first.
    GCHeldValues<> joined;
    if (op == DS_OP_ADD)
    {
        int64_t texts = 0;
        walk([&](RValue* cell, const RValue* value) { texts += JoinsTexts(op, cell, value) ? 1 : 0; });
        if (texts > 0 && !joined.Reserve(texts))
            return;
        bool made = true;
        walk(
            [&](RValue* cell, const RValue* value)
            {
                // After the first failure the rest of the walk builds nothing.
                if (made && JoinsTexts(op, cell, value))
                    made = JoinTexts(joined.Add(), cell, value);
            });
        if (!made)
            return;
    }
    GCOwnerScope owner(m_proxy);
    // Counts the joined texts used so far; the n-th joining pair takes the n-th text.
    int32_t next = 0;
    walk(
        [&](RValue* cell, const RValue* value)
        {
            if (!JoinsTexts(op, cell, value))
            {
                DS_ApplyCellOp(op, cell, value, numbers);
                return;
            }
            RValue_Free(cell);
            *cell = *joined.At(next); // the reference moves to the cell
            // The old holder becomes a plain number, otherwise the text's one reference would be
            // released twice.
            RValue_SetReal(joined.At(next++), 0.0);
        });
}

void CDS_Grid::ApplyRegion(DsCellOp op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value,
                           const DsGridNumbers* numbers)
{
    if (DS_IsCollectedKind(value))
        EnsureProxy();
    // Worked out once, so that every walk of ApplyAll covers the same cells.
    const Area area = Rect(x1, y1, x2, y2);
    ApplyAll(
        op, [&](auto&& f) { Visit(area, [&](int32_t, int32_t, RValue* cell) { f(cell, value); }); }, numbers);
}

// Collects the structs of a rectangle for a later multiply. The order is hold, convert, look the
// grid up again, apply; use the same rectangle in ApplyRegion, or a struct cell finds no number
// and stays unmultiplied.
void CDS_Grid::HoldRegion(DsGridNumbers* numbers, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const
{
    Visit(Rect(x1, y1, x2, y2), [&](int32_t, int32_t, RValue* cell) { numbers->Hold(cell); });
}

// The same step for ApplyDisk, to be given the same centre and radius.
void CDS_Grid::HoldDisk(DsGridNumbers* numbers, double xm, double ym, double r) const
{
    Visit(Disk(xm, ym, r), [&](int32_t, int32_t, RValue* cell) { numbers->Hold(cell); });
}

void CDS_Grid::ApplyDisk(DsCellOp op, const RValue* value, double xm, double ym, double r,
                         const DsGridNumbers* numbers)
{
    if (DS_IsCollectedKind(value))
        EnsureProxy();
    const Area area = Disk(xm, ym, r);
    ApplyAll(
        op, [&](auto&& f) { Visit(area, [&](int32_t, int32_t, RValue* cell) { f(cell, value); }); }, numbers);
}

void CDS_Grid::ApplyGridRegion(DsCellOp op, const CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2,
                               int32_t y2, int32_t xpos, int32_t ypos, const DsGridNumbers* numbers)
{
    if (source->m_cells == nullptr || m_cells == nullptr)
        return;
    // In 64 bits: positions far outside either grid must not wrap.
    const int64_t cx0 = std::max<int64_t>(std::min(x1, x2), 0);
    const int64_t cx1 = std::min<int64_t>(std::max(x1, x2), source->m_width - 1);
    const int64_t cy0 = std::max<int64_t>(std::min(y1, y2), 0);
    const int64_t cy1 = std::min<int64_t>(std::max(y1, y2), source->m_height - 1);
    // Skips source columns that would land left of the grid. The clipped start cx0 lands on xpos,
    // so with cx0 1 and xpos -2 the first usable column is 3, which lands on 0.
    const int64_t vx0 = cx0 + std::max<int64_t>(-int64_t(xpos), 0);
    const int64_t vy0 = cy0 + std::max<int64_t>(-int64_t(ypos), 0);
    // Stops at the last column that still fits: with 5 columns here, xpos 3 and cx0 1, source
    // column 2 is the last and lands on 4.
    const int64_t vx1 = std::min<int64_t>(cx1, int64_t(m_width) - 1 - xpos + cx0);
    const int64_t vy1 = std::min<int64_t>(cy1, int64_t(m_height) - 1 - ypos + cy0);
    if (vx1 < vx0 || vy1 < vy0)
        return;
    EnsureProxyLike(source);
    // Each source cell is read before the copy can overwrite it when both
    // are one grid: walk away from the direction of the move.
    const bool columnsUp = xpos + vx0 - cx0 <= vx0;
    // The row direction matters only when the columns do not shift, since otherwise a column is
    // never read and written at the same time.
    const bool rowsUp = ypos + vy0 - cy0 <= vy0;
    ApplyAll(
        op,
        [&](auto&& f)
        {
            for (int64_t i = 0; i <= vx1 - vx0; ++i)
            {
                // Moving columns 0 to 2 of one grid to 1 walks 2, 1, 0, so column 2 is read for
                // target 3 before column 1 overwrites it.
                const int64_t sx = columnsUp ? vx0 + i : vx1 - i;
                const int64_t dx = xpos + sx - cx0;
                for (int64_t j = 0; j <= vy1 - vy0; ++j)
                {
                    const int64_t sy = rowsUp ? vy0 + j : vy1 - j;
                    const int64_t dy = ypos + sy - cy0;
                    if (sx < 0 || sy < 0 || sx >= source->m_width || sy >= source->m_height || dx < 0 ||
                        dy < 0 || dx >= m_width || dy >= m_height)
                        continue;
                    f(Cell(int32_t(dx), int32_t(dy)), source->Cell(int32_t(sx), int32_t(sy)));
                }
            }
        },
        numbers);
}

// --- Aggregates ---

double CDS_Grid::RegionSum(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const
{
    // Each cell converts as a numeric argument of the running builtin does.
    const Area area = Rect(x1, y1, x2, y2);
    // A first pass finds out whether any conversion can run game code, and counts the cells so
    // that the copies can be reserved in one go.
    bool runsCode = false;
    int64_t cells = 0;
    Visit(area,
          [&](int32_t, int32_t, RValue* cell)
          {
              runsCode = runsCode || Builtin_ConversionRunsCode(cell);
              ++cells;
          });
    double sum = 0.0;
    if (!runsCode)
    {
        Visit(area, [&](int32_t, int32_t, RValue* cell) { sum += GetArgReal(cell, 0); });
        return sum;
    }
    // A struct's conversion runs game code, which may change or destroy the
    // grid: the sum is of what the area held, copied first (and nothing of
    // the grid is touched once the first conversion ran).
    GCHeldValues<> copies;
    if (!copies.Reserve(cells))
        return 0.0;
    Visit(area, [&](int32_t, int32_t, RValue* cell) { copies.Add(*cell); });
    // (The copies are all the sum holds then: a door.)
    const CodeDoor conversions;
    // From here on only the copies are read, as the grid may no longer exist.
    for (int32_t i = 0; i < copies.Count(); ++i)
        sum += GetArgReal(&copies[i], 0);
    return sum;
}

namespace
{

struct RealMean
{
    double sum = 0.0;
    int64_t count = 0;
    void Add(const RValue* cell)
    {
        // Only cells of the real kind count, neither integers nor bools: 2.0, "x", int32 4 and 6.0
        // give a sum of 8, a count of 2 and a mean of 4.
        if (cell->kind == KIND_REAL)
        {
            sum += cell->real;
            ++count;
        }
    }
    double Mean() const { return count > 0 ? sum / double(count) : 0.0; }
};

} // namespace

double CDS_Grid::RegionMean(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const
{
    RealMean m;
    Visit(Rect(x1, y1, x2, y2), [&](int32_t, int32_t, RValue* cell) { m.Add(cell); });
    return m.Mean();
}

// Skips every cell that is not a real, whereas RegionSum converts each cell.
double CDS_Grid::DiskSum(double xm, double ym, double r) const
{
    RealMean m;
    Visit(Disk(xm, ym, r), [&](int32_t, int32_t, RValue* cell) { m.Add(cell); });
    return m.sum;
}

double CDS_Grid::DiskMean(double xm, double ym, double r) const
{
    RealMean m;
    Visit(Disk(xm, ym, r), [&](int32_t, int32_t, RValue* cell) { m.Add(cell); });
    return m.Mean();
}

// Copies the largest (sign 1) or smallest (sign -1) cell of the area to result. An empty area
// leaves result untouched, so the caller must have set it before.
void CDS_Grid::Extreme(RValue* result, const Area& area, int sign, const char* warning) const
{
    const RValue* best = nullptr;
    bool mixed = false;
    const bool checked = GetReleaseMode();
    Visit(area,
          [&](int32_t, int32_t, RValue* q)
          {
              if (best == nullptr)
              {
                  best = q;
                  return;
              }
              // Comparing with the best so far is enough: the first cell of the other sort meets a
              // best that is still of the first sort.
              if (checked && ((best->kind == KIND_STRING) != (q->kind == KIND_STRING)))
                  mixed = true;
              const int c = DS_CompareValues(best, q, g_CompareEpsilon);
              // Only a strict win replaces the best, so among equal cells, including numbers
              // within epsilon, the first one visited stays.
              if (sign > 0 ? c < 0 : c > 0)
                  best = q;
          });
    if (mixed)
        g_pMainLog->Output("%s", warning);
    if (best != nullptr)
        RValue_Copy(result, best);
}

void CDS_Grid::RegionMax(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const
{
    Extreme(result, Rect(x1, y1, x2, y2), 1,
            "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n");
}

void CDS_Grid::RegionMin(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const
{
    Extreme(result, Rect(x1, y1, x2, y2), -1,
            "Warning:: ds_grid_get_min called on grid with mix of strings and numerical values\n");
}

void CDS_Grid::DiskMax(RValue* result, double xm, double ym, double r) const
{
    Extreme(result, Disk(xm, ym, r), 1,
            "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n");
}

void CDS_Grid::DiskMin(RValue* result, double xm, double ym, double r) const
{
    Extreme(result, Disk(xm, ym, r), -1,
            "Warning:: ds_grid_get_disk_min called on grid with mix of strings and numerical values\n");
}

// --- Searches ---

bool CDS_Grid::FindValue(const Area& area, const RValue* value, int32_t* x, int32_t* y) const
{
    // Walks by itself instead of through Visit so that it can stop at the first match, the one
    // with the lowest column and in it the lowest row.
    for (int32_t cx = area.x0; cx <= area.x1; ++cx)
    {
        for (int32_t cy = area.y0; cy <= area.y1; ++cy)
        {
            if (area.Holds(cx, cy) && DS_CompareValues(Cell(cx, cy), value, g_CompareEpsilon) == 0)
            {
                *x = cx;
                *y = cy;
                return true;
            }
        }
    }
    *x = *y = -1;
    return false;
}

bool CDS_Grid::RegionValueExists(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const
{
    int32_t x, y;
    return FindValue(Rect(x1, y1, x2, y2), value, &x, &y);
}

int32_t CDS_Grid::RegionValueX(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const
{
    int32_t x, y;
    FindValue(Rect(x1, y1, x2, y2), value, &x, &y);
    return x;
}

// Repeats the search of RegionValueX, so both name the same cell as long as the grid does not
// change between the calls; -1 when nothing matches.
int32_t CDS_Grid::RegionValueY(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const
{
    int32_t x, y;
    FindValue(Rect(x1, y1, x2, y2), value, &x, &y);
    return y;
}

bool CDS_Grid::DiskValueExists(double xm, double ym, double r, const RValue* value) const
{
    int32_t x, y;
    return FindValue(Disk(xm, ym, r), value, &x, &y);
}

int32_t CDS_Grid::DiskValueX(double xm, double ym, double r, const RValue* value) const
{
    int32_t x, y;
    FindValue(Disk(xm, ym, r), value, &x, &y);
    return x;
}

// Finds the same cell as DiskValueX on an unchanged grid, and -1 when no cell of the disk matches.
int32_t CDS_Grid::DiskValueY(double xm, double ym, double r, const RValue* value) const
{
    int32_t x, y;
    FindValue(Disk(xm, ym, r), value, &x, &y);
    return y;
}

// --- Reordering ---

void CDS_Grid::Shuffle()
{
    if (m_cells == nullptr)
        return;
    // Eight random swaps for each cell, 48 for a 3 x 2 grid. Each step draws four numbers even
    // when it swaps nothing, so the draws used depend only on the size; changing their number or
    // order changes the result for a given seed.
    for (int64_t n = int64_t(m_width) * m_height * 8; n > 0; --n)
    {
        const int32_t x1 = int32_t(Random_Int(m_width));
        const int32_t x2 = int32_t(Random_Int(m_width));
        const int32_t y1 = int32_t(Random_Int(m_height));
        const int32_t y2 = int32_t(Random_Int(m_height));
        if (x1 != x2 || y1 != y2)
            std::swap(*Cell(x1, y1), *Cell(x2, y2));
    }
}

// Reorders whole rows by the values in one column, ascending for sign 1 and descending for -1. A
// column outside the grid does nothing.
void CDS_Grid::SortByColumn(int32_t column, int sign)
{
    if (m_cells == nullptr || column < 0 || column >= m_width)
        return;
    // The order is found first over row numbers; rows move only once every
    // comparison went through, so an error leaves the grid as it was.
    TArray<int32_t> rows;
    if (!rows.Resize(m_height))
        return;
    for (int32_t y = 0; y < m_height; ++y)
        rows[y] = y;
    const double epsilon = g_CompareEpsilon;
    // Rows that compare as equal keep their order in both directions. Ascending keys 3, 1, 2 turn
    // rows 0, 1, 2 into 1, 2, 0.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](int32_t a, int32_t b)
                     { return DS_CompareValues(Cell(column, a), Cell(column, b), epsilon) * sign < 0; });
    // Needs no clearing, because the loop below fills every slot; if memory runs out, the grid
    // keeps its old order.
    RValue* sorted =
        static_cast<RValue*>(MemAllocNoClear(size_t(m_width) * size_t(m_height) * sizeof(RValue)));
    if (sorted == nullptr)
        return;
    for (int32_t y = 0; y < m_height; ++y)
        memcpy(static_cast<void*>(&sorted[int64_t(y) * m_width]), Cell(0, rows[y]),
               sizeof(RValue) * size_t(m_width));
    // The values moved with their bytes, so the old block is freed without releasing them.
    MemFree(m_cells);
    m_cells = sorted;
}

// --- Handle table ---

int32_t DsGrid_NewIndex(int32_t width, int32_t height)
{
    // Refused before a grid is made, so that the error is raised once and there is nothing to
    // delete.
    if (CellCount(width, height) < 0)
    {
        RuntimeError("ds_grid: a grid of %d x %d cells is larger than %lld cells", width, height,
                     static_cast<long long>(kDsMaxGridCells));
        return -1;
    }
    CDS_Grid* grid = new CDS_Grid(width, height);
    // A null block is normal for a size without cells and means a failed allocation only when the
    // count is above 0.
    if (grid->m_cells == nullptr && CellCount(width, height) > 0)
    {
        delete grid;
        return -1;
    }
    return DS_NewIndex(DS_KIND_GRID, grid);
}

int32_t DsGrid_LoadCSV(const char* fileName)
{
    CSVText text;
    if (!text.Load(fileName))
        return -1;
    const int32_t index = DsGrid_NewIndex(text.Width(), text.Height());
    // An index of -1 from a failed creation finds no grid and ends here as well.
    CDS_Grid* grid = DsGrid_Find(index);
    if (grid == nullptr)
        return -1;
    text.ForEachField(
        [](void* user, int32_t column, int32_t row, const char* field)
        {
            // Each field is stored as a text, even one that looks like a number; the local value
            // is released at the end of each call.
            ScopedRValue cell;
            MakeStringValue(&cell.v, field);
            static_cast<CDS_Grid*>(user)->SetCell(column, row, &cell.v);
        },
        grid);
    return index;
}
