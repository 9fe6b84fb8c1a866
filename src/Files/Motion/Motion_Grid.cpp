/*
 * Plans movement in three ways: by a breadth-first search over a grid of cells, in a straight
 * line, and by steps that turn aside from obstacles. Grids sit in a table whose index is the id
 * callers hold; a search writes its distances into the grid's own cells and clears them before it
 * returns. The step functions move the instance itself, and the two instance path functions repeat
 * them, record the places in a CPath and then put the instance back. Collision tests can run game
 * code, so a grid has to be looked up again after one.
 */
#include "Files/Motion/Motion_Grid.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Instance_SpriteServices.h"
#include "Files/Path/Path_Class.h"
#include "Files/Run/Run_CommandQuery.h"
#include "Files/Run/Run_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// Must be a power of two, since the ring wraps its indices by masking with capacity - 1; doubling
// keeps it one.
constexpr int32_t kFirstQueueCapacity = 4096;
constexpr int32_t kSameLengthLimit = 100;
constexpr float kPathPointSpeed = 100.0f;
constexpr uint32_t kColourBlocked = 0x0000FF;
constexpr uint32_t kColourFree = 0x008000;

TArray<CGrid*> g_Grids;
// Tells a grid from a later one in the same table slot. It is not reset when the grids are freed,
// so a serial is not handed out again.
uint64_t g_LastGridSerial = 0;

// The search queue: a ring of cell indices, its capacity a power of two,
// kept between searches and only grown.
struct CellQueue
{
    TArray<int32_t> ring;
    int32_t head = 0, tail = 0, count = 0;

    void Clear() { head = tail = count = 0; }
    bool Push(int32_t cell)
    {
        // Grows one short of full, so a ring of 4096 holds at most 4095 cells. The empty ring of
        // capacity 0 also ends up here, which makes the first Push allocate it.
        if (count + 1 >= ring.Count() && !Grow())
            return false;
        ring[tail] = cell;
        tail = (tail + 1) & (ring.Count() - 1);
        ++count;
        return true;
    }
    // Does not check for an empty queue; the caller must have seen count above 0.
    int32_t Pop()
    {
        const int32_t cell = ring[head];
        head = (head + 1) & (ring.Count() - 1);
        --count;
        return cell;
    }
    // Doubled with its contents kept in order.
    bool Grow()
    {
        const int32_t size = ring.Count() == 0 ? kFirstQueueCapacity : ring.Count() * 2;
        TArray<int32_t> larger;
        if (!larger.Resize(size))
            return false;
        // Copies from head onwards, so the oldest cell lands at index 0 and tail becomes count.
        // The old ring is replaced only after the larger one was allocated, so a failure leaves
        // the queue as it was.
        for (int32_t i = 0; i < count; ++i)
            larger[i] = ring[(head + i) & (ring.Count() - 1)];
        ring = std::move(larger);
        head = 0;
        tail = count;
        return true;
    }
};
CellQueue g_Queue;

struct PotentialSettings
{
    float maxRotation = 30.0f;
    float rotationStep = 10.0f;
    float lookAhead = 3.0f;
    bool rotateOnSpot = true;
};
PotentialSettings g_Potential;

float DirectionTo(float x1, float y1, float x2, float y2)
{
    return Instance_Direction(x2 - x1, y2 - y1);
}

float Distance(float x1, float y1, float x2, float y2)
{
    const float dx = x2 - x1, dy = y2 - y1;
    return std::sqrt(dx * dx + dy * dy);
}

bool PlaceFreeFor(CInstance* instance, int32_t target, bool checkAll, float x, float y)
{
    // For a particular target only meeting that target blocks, and checkAll has no say. It matters
    // for VM_TARGET_ALL alone, where it picks which of the two place tests decides.
    if (target != VM_TARGET_ALL)
        return !Command_PlaceMeeting(instance, target, x, y);
    return checkAll ? Command_PlaceEmpty(instance, VM_TARGET_ALL, x, y) : Command_PlaceFree(instance, x, y);
}

void ResetPath(CPath* path)
{
    path->Clear();
    path->SetKind(PATH_KIND_STRAIGHT);
    path->SetClosed(false);
}

// The instance's position and direction, put back when the walk is done.
class SavedPlace
{
public:
    explicit SavedPlace(CInstance* instance)
        : m_instance(instance), m_x(instance->m_x), m_y(instance->m_y), m_direction(instance->m_direction)
    {
    }
    // Runs on each way out of the path functions, failures included, so the instance must still
    // exist then. Only position and direction are restored.
    ~SavedPlace()
    {
        m_instance->SetPosition(m_x, m_y);
        m_instance->SetDirection(m_direction);
    }
    SavedPlace(const SavedPlace&) = delete;
    SavedPlace& operator=(const SavedPlace&) = delete;

private:
    CInstance* m_instance;
    float m_x, m_y, m_direction;
};

// The cells of a column or row range under [a, b] (room coordinates),
// clamped to the grid; false when the range is empty.
bool CellRange(int64_t a, int64_t b, int32_t origin, int32_t size, int32_t cells, int32_t* first,
               int32_t* last)
{
    // The ends may come in either order, and the differences are taken in 64 bits so that
    // far-apart coordinates do not overflow. With origin 0, size 32 and 10 cells, 400 to 40 gives
    // cells 1 to 12, clamped to 1 to 9; a range wholly past the last cell is empty.
    const int64_t lo = a < b ? a : b, hi = a < b ? b : a;
    int64_t f = (lo - origin) / size, l = (hi - origin) / size;
    if (f < 0)
        f = 0;
    if (l > cells - 1)
        l = cells - 1;
    if (f > l)
        return false;
    *first = int32_t(f);
    *last = int32_t(l);
    return true;
}

void FillRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value)
{
    CGrid* grid = MotionGrid_Get(id);
    if (grid == nullptr)
        return;
    int32_t h0, h1, v0, v1;
    if (!CellRange(x1, x2, grid->m_left, grid->m_cellWidth, grid->m_hcells, &h0, &h1) ||
        !CellRange(y1, y2, grid->m_top, grid->m_cellHeight, grid->m_vcells, &v0, &v1))
        return;
    // Each cell in the range is set as a whole, even if the rectangle covers only part of it.
    for (int32_t h = h0; h <= h1; ++h)
    {
        for (int32_t v = v0; v <= v1; ++v)
            grid->Cell(h, v) = value;
    }
}

// The cell of a room position inside the grid; false outside it.
bool CellOf(const CGrid* grid, int32_t x, int32_t y, int32_t* h, int32_t* v)
{
    const int64_t dx = int64_t(x) - grid->m_left, dy = int64_t(y) - grid->m_top;
    // Negative offsets are turned away before the division, which rounds towards zero and would
    // put -5 / 32 in cell 0.
    if (dx < 0 || dy < 0 || dx >= int64_t(grid->m_cellWidth) * grid->m_hcells ||
        dy >= int64_t(grid->m_cellHeight) * grid->m_vcells)
        return false;
    *h = int32_t(dx / grid->m_cellWidth);
    *v = int32_t(dy / grid->m_cellHeight);
    return true;
}

} // namespace

// --- Grids ---

CGrid::CGrid(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight)
    : m_left(left), m_top(top), m_cellWidth(cellWidth), m_cellHeight(cellHeight), m_hcells(hcells),
      m_vcells(vcells), m_cells(nullptr), m_cellCount(hcells * vcells)
{
    // May fail, so MotionGrid_Create asks Valid() before it uses the grid. The product m_cellCount
    // fits an int32 only because the counts were checked there beforehand.
    m_cells = static_cast<int32_t*>(MemAlloc(sizeof(int32_t) * size_t(m_cellCount)));
}

CGrid::~CGrid()
{
    MemFree(m_cells);
}

int32_t MotionGrid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth,
                          int32_t cellHeight)
{
    // The cell count and every cell's room position must fit in an int32.
    if (hcells < 1 || vcells < 1 || cellWidth < 1 || cellHeight < 1 ||
        int64_t(hcells) * vcells > INT32_MAX / int64_t(sizeof(int32_t)) ||
        int64_t(left) + int64_t(hcells) * cellWidth > INT32_MAX ||
        int64_t(top) + int64_t(vcells) * cellHeight > INT32_MAX)
    {
        RuntimeError("mp_grid_create: a grid of %d x %d cells of %d x %d pixels is out of range", hcells,
                     vcells, cellWidth, cellHeight);
        return -1;
    }
    CGrid* grid = new CGrid(left, top, hcells, vcells, cellWidth, cellHeight);
    if (!grid->Valid())
    {
        delete grid;
        RuntimeError("mp_grid_create: no memory for %d x %d cells", hcells, vcells);
        return -1;
    }
    grid->m_serial = ++g_LastGridSerial;
    // The lowest emptied slot is used first, so an id can come to name a different grid after a
    // destroy.
    for (int32_t i = 0; i < g_Grids.Count(); ++i)
    {
        if (g_Grids[i] == nullptr)
        {
            g_Grids[i] = grid;
            return i;
        }
    }
    if (g_Grids.Add(grid) == nullptr)
    {
        delete grid;
        return -1;
    }
    return g_Grids.Count() - 1;
}

void MotionGrid_Destroy(int32_t id)
{
    if (CGrid* grid = MotionGrid_Get(id))
    {
        delete grid;
        // The slot is emptied, not removed, because removing it would shift the ids of the grids
        // after it.
        g_Grids[id] = nullptr;
    }
}

void MotionGrid_FreeAll()
{
    for (CGrid* grid : g_Grids)
        delete grid;
    g_Grids.Free();
    g_Queue.ring.Free();
    g_Queue.Clear();
    Motion_ResetPotentialSettings();
}

int32_t MotionGrid_Count()
{
    int32_t n = 0;
    for (const CGrid* grid : g_Grids)
        n += grid != nullptr ? 1 : 0;
    return n;
}

// Counts emptied slots too, so this is the upper bound for ids, unlike MotionGrid_Count.
int32_t MotionGrid_TableSize()
{
    return g_Grids.Count();
}

CGrid* MotionGrid_Get(int32_t id)
{
    return g_Grids.ValueAt(id);
}

void MotionGrid_ClearAll(int32_t id)
{
    if (CGrid* grid = MotionGrid_Get(id))
        memset(grid->m_cells, 0, sizeof(int32_t) * size_t(grid->m_cellCount));
}

void MotionGrid_ClearCell(int32_t id, int32_t h, int32_t v)
{
    CGrid* grid = MotionGrid_Get(id);
    if (grid != nullptr && grid->Inside(h, v))
        grid->Cell(h, v) = MOTION_CELL_FREE;
}

void MotionGrid_AddCell(int32_t id, int32_t h, int32_t v)
{
    CGrid* grid = MotionGrid_Get(id);
    if (grid != nullptr && grid->Inside(h, v))
        grid->Cell(h, v) = MOTION_CELL_BLOCKED;
}

int32_t MotionGrid_GetCell(int32_t id, int32_t h, int32_t v)
{
    CGrid* grid = MotionGrid_Get(id);
    return grid != nullptr && grid->Inside(h, v) ? grid->Cell(h, v) : -1;
}

void MotionGrid_ClearRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    FillRectangle(id, x1, y1, x2, y2, MOTION_CELL_FREE);
}

void MotionGrid_AddRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    FillRectangle(id, x1, y1, x2, y2, MOTION_CELL_BLOCKED);
}

// Marks the cells under the instance as blocked. False means that the grid does not exist or was
// lost during the tests; a null instance marks nothing and still returns true.
bool MotionGrid_AddInstance(int32_t id, CInstance* instance, bool precise)
{
    CGrid* grid = MotionGrid_Get(id);
    if (grid == nullptr)
        return false;
    if (instance == nullptr)
        return true;
    Instance_EnsureBoundingBox(instance);
    const float cw = float(grid->m_cellWidth), ch = float(grid->m_cellHeight);
    // The box is cut to the grid: from left 0 with cells 32 wide, a box from 40 to 100 covers
    // columns 1 to 3. For a box past the right edge h0 exceeds h1 and the loops do nothing.
    const int32_t h0 = std::max(0, int32_t((instance->m_bboxLeft - float(grid->m_left)) / cw));
    const int32_t h1 =
        std::min(grid->m_hcells - 1, int32_t((instance->m_bboxRight - float(grid->m_left)) / cw));
    const int32_t v0 = std::max(0, int32_t((instance->m_bboxTop - float(grid->m_top)) / ch));
    const int32_t v1 =
        std::min(grid->m_vcells - 1, int32_t((instance->m_bboxBottom - float(grid->m_top)) / ch));
    InstanceSpriteInfo info;
    // Without precise, the cells under the box are blocked untested if the instance has a mask
    // index of its own, its sprite cannot be described, or the sprite has no separate masks. The
    // order matters: info is read only after it was filled in.
    const bool outright = instance->m_maskIndex >= 0 ||
                          !Instance_DescribeSprite(instance->m_spriteIndex, &info) || !info.separateMasks;
    const uint64_t serial = grid->m_serial;
    for (int32_t h = h0; h <= h1; ++h)
    {
        for (int32_t v = v0; v <= v1; ++v)
        {
            if (!precise && outright)
            {
                grid->Cell(h, v) = MOTION_CELL_BLOCKED;
                continue;
            }
            // An already blocked cell would stay blocked whatever the result, so the collision
            // test is saved.
            if (grid->Cell(h, v) == MOTION_CELL_BLOCKED)
                continue;
            const float x1 = float(grid->m_left) + float(h) * cw, y1 = float(grid->m_top) + float(v) * ch;
            // The rectangle ends one pixel short of the next cell: a cell at 64 that is 32 wide is
            // tested from 64 to 95.
            const bool meets = instance->CollisionRectangle(true, x1, y1, x1 + cw - 1.0f, y1 + ch - 1.0f);
            // (The test may have run game code.)
            grid = MotionGrid_Get(id);
            // Game code may have destroyed the grid, or destroyed it and created another under the
            // same id. The id alone would find the newcomer; the serial shows that it is not the
            // grid this call began with.
            if (grid == nullptr || grid->m_serial != serial)
                return false;
            if (meets)
                grid->Cell(h, v) = MOTION_CELL_BLOCKED;
        }
    }
    return true;
}

// Numbers the cells outwards from the start, 1 there and one more per step, until the goal comes
// off the queue. Then it walks back from the goal along falling numbers. The result is false, with
// the path untouched, when no route exists, an end is blocked or outside, or the queue cannot
// grow.
bool MotionGrid_Path(int32_t id, CPath* path, int32_t startX, int32_t startY, int32_t goalX, int32_t goalY,
                     bool allowDiagonals)
{
    CGrid* grid = MotionGrid_Get(id);
    if (grid == nullptr || path == nullptr)
        return false;
    g_Queue.Clear();
    int32_t sh, sv, gh, gv;
    // Checked before any cell is numbered, so this return needs no clean-up.
    if (!CellOf(grid, startX, startY, &sh, &sv) || !CellOf(grid, goalX, goalY, &gh, &gv) ||
        grid->Cell(sh, sv) != MOTION_CELL_FREE || grid->Cell(gh, gv) != MOTION_CELL_FREE)
        return false;
    const int32_t vcells = grid->m_vcells;
    // A numbered cell no longer equals MOTION_CELL_FREE, so this also keeps a cell from being
    // queued twice.
    auto open = [&](int32_t h, int32_t v)
    { return grid->Inside(h, v) && grid->Cell(h, v) == MOTION_CELL_FREE; };
    auto mark = [&](int32_t h, int32_t v, int32_t n)
    {
        grid->Cell(h, v) = n;
        // The queue holds a cell as one index: with 10 rows, column 3 and row 4 give 34, which the
        // loop splits again by 34 / 10 and 34 % 10.
        return g_Queue.Push(h * vcells + v);
    };
    bool found = false;
    // Starts at 1 because 0 could not be told from a cell without a number; the clean-up below
    // looks for values above 0.
    grid->Cell(sh, sv) = 1;
    bool queued = g_Queue.Push(sh * vcells + sv);
    while (queued && g_Queue.count > 0)
    {
        const int32_t c = g_Queue.Pop();
        const int32_t h = c / vcells, v = c % vcells;
        if (h == gh && v == gv)
        {
            found = true;
            break;
        }
        const int32_t n = grid->Cell(h, v) + 1;
        // Every neighbour is judged as it was before this expansion.
        const bool l = open(h - 1, v), r = open(h + 1, v), u = open(h, v - 1), d = open(h, v + 1);
        // A diagonal also needs both cells beside it to be open, so the search does not number a
        // cell across the corner of a blocked one.
        const bool ld = allowDiagonals && l && d && open(h - 1, v + 1);
        const bool lu = allowDiagonals && l && u && open(h - 1, v - 1);
        const bool rd = allowDiagonals && r && d && open(h + 1, v + 1);
        const bool ru = allowDiagonals && r && u && open(h + 1, v - 1);
        // The chain stops at the first Push that fails, and queued then ends the search; the
        // clean-up still runs.
        queued = (!l || mark(h - 1, v, n)) && (!r || mark(h + 1, v, n)) && (!u || mark(h, v - 1, n)) &&
                 (!d || mark(h, v + 1, n)) && (!ld || mark(h - 1, v + 1, n)) &&
                 (!lu || mark(h - 1, v - 1, n)) && (!rd || mark(h + 1, v + 1, n)) &&
                 (!ru || mark(h + 1, v - 1, n));
    }
    if (found)
    {
        // The caller's path is reset only now that there is a route to put into it.
        ResetPath(path);
        path->AddPoint(float(goalX), float(goalY), kPathPointSpeed);
        int32_t h = gh, v = gv;
        while (h != sh || v != sv)
        {
            // A goal numbered 5 is followed back over 4, 3 and 2 to the 1 of the start.
            const int32_t want = grid->Cell(h, v) - 1;
            static const int32_t kOrthogonal[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
            static const int32_t kDiagonal[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
            bool stepped = false;
            // The orthogonal neighbours are tried first, so a diagonal is taken only when none of
            // them has the wanted number.
            for (int pass = 0; pass < 2 && !stepped; ++pass)
            {
                if (pass == 1 && !allowDiagonals)
                    break;
                const int32_t(*offsets)[2] = pass == 0 ? kOrthogonal : kDiagonal;
                for (int k = 0; k < 4 && !stepped; ++k)
                {
                    const int32_t nh = h + offsets[k][0], nv = v + offsets[k][1];
                    if (grid->Inside(nh, nv) && grid->Cell(nh, nv) == want)
                    {
                        h = nh;
                        v = nv;
                        stepped = true;
                    }
                }
            }
            // Leaves before the centre of the start cell is added, since the exact start position
            // is added after the loop. With start and goal in one cell the loop does not run, and
            // the path has just those two points.
            if (!stepped || (h == sh && v == sv))
                break;
            // Points in between are cell centres: column 2 of width 32 from left 0 gives 64 + 16 =
            // 80.
            path->AddPoint(float(grid->m_left + h * grid->m_cellWidth + grid->m_cellWidth / 2),
                           float(grid->m_top + v * grid->m_cellHeight + grid->m_cellHeight / 2),
                           kPathPointSpeed);
        }
        path->AddPoint(float(startX), float(startY), kPathPointSpeed);
        // The points were gathered from the goal back to the start.
        path->Reverse();
    }
    for (int32_t i = 0; i < grid->m_cellCount; ++i)
    {
        // Only distances are above 0. Blocked cells keep their mark, which relies on
        // MOTION_CELL_BLOCKED not being positive.
        if (grid->m_cells[i] > 0)
            grid->m_cells[i] = MOTION_CELL_FREE;
    }
    return found;
}

void MotionGrid_Draw(int32_t id)
{
    CGrid* grid = MotionGrid_Get(id);
    const RunGraphicsServices& gfx = g_RunGraphics;
    if (grid == nullptr || gfx.rectangleColour == nullptr)
        return; // nothing to draw with
    for (int32_t h = 0; h < grid->m_hcells; ++h)
    {
        for (int32_t v = 0; v < grid->m_vcells; ++v)
        {
            const uint32_t c = grid->Cell(h, v) == MOTION_CELL_BLOCKED ? kColourBlocked : kColourFree;
            const float x1 = float(grid->m_left + h * grid->m_cellWidth);
            const float y1 = float(grid->m_top + v * grid->m_cellHeight);
            gfx.rectangleColour(c, c, c, c, false, x1, y1, x1 + float(grid->m_cellWidth),
                                y1 + float(grid->m_cellHeight));
        }
    }
}

// --- Straight-line planner ---

bool Motion_LinearStep(CInstance* instance, int32_t target, bool checkAll, float goalX, float goalY,
                       float stepSize)
{
    const float x = instance->m_x, y = instance->m_y;
    // An instance already at the goal is done without a collision test, and the division by the
    // distance below is not reached.
    if (x == goalX && y == goalY)
        return true;
    const float d = Distance(x, y, goalX, goalY);
    // A step that would reach or pass the goal lands exactly on it, so the equality test above
    // holds next time. Otherwise the step is a share of the way: from (0, 0) to (30, 40) with step
    // 10 it ends at (6, 8).
    const bool reached = stepSize >= d;
    const float nx = reached ? goalX : x + stepSize * (goalX - x) / d;
    const float ny = reached ? goalY : y + stepSize * (goalY - y) / d;
    // Tested before anything changes, so a blocked step leaves both position and direction alone;
    // Motion_LinearPath depends on that.
    if (!PlaceFreeFor(instance, target, checkAll, nx, ny))
        return false; // a blocked goal is not reached
    instance->SetDirection(DirectionTo(x, y, nx, ny));
    instance->SetPosition(nx, ny);
    return reached;
}

bool Motion_LinearPath(CInstance* instance, CPath* path, int32_t target, bool checkAll, float goalX,
                       float goalY, float stepSize)
{
    // Written as a negation so that a NaN is refused too. A negative step would lead away from the
    // goal without end.
    if (path == nullptr || !(stepSize > 0.0f))
        return false;
    SavedPlace saved(instance);
    ResetPath(path);
    path->AddPoint(instance->m_x, instance->m_y, kPathPointSpeed);
    for (;;)
    {
        const float x = instance->m_x, y = instance->m_y;
        if (Motion_LinearStep(instance, target, checkAll, goalX, goalY, stepSize))
        {
            path->AddPoint(goalX, goalY, kPathPointSpeed);
            return true;
        }
        // No movement means that the step was blocked, or too small to change the coordinates, and
        // repeating it would loop for ever. The path keeps the points gathered so far.
        if (instance->m_x == x && instance->m_y == y)
            return false;
        path->AddPoint(instance->m_x, instance->m_y, kPathPointSpeed);
    }
}

// --- Potential-field planner ---

void Motion_PotentialSettings(bool rotateOnSpot, float maxRotation, float rotationStep, float lookAhead)
{
    g_Potential.rotateOnSpot = rotateOnSpot;
    g_Potential.maxRotation = maxRotation < 1.0f ? 1.0f : maxRotation;
    // The limit of 1 matters for ending: with a rotation step of 0 the loop in
    // Motion_PotentialStep would stay at the same offset.
    g_Potential.rotationStep = rotationStep < 1.0f ? 1.0f : rotationStep;
    g_Potential.lookAhead = lookAhead < 1.0f ? 1.0f : lookAhead;
}

void Motion_ResetPotentialSettings()
{
    g_Potential = PotentialSettings{};
}

namespace
{

// Turns towards f and steps, when the turn is small enough and both the
// look-ahead and the step places are free.
bool TryDirection(CInstance* instance, int32_t target, bool checkAll, float f, float stepSize)
{
    // Brings f into the range above 0 up to 360 and the current direction into 0 up to below 360,
    // so their difference needs folding only once: 350 against 10 gives 340, which becomes a turn
    // of 20.
    f = std::fmod(f, 360.0f);
    if (f <= 0.0f)
        f += 360.0f;
    float current = std::fmod(instance->m_direction, 360.0f);
    if (current < 0.0f)
        current += 360.0f;
    float turn = std::fabs(current - f);
    if (turn > 180.0f)
        turn = 360.0f - turn;
    if (turn > g_Potential.maxRotation)
        return false;
    const float r = Instance_Radians(f);
    const float c = std::cos(r), s = std::sin(r);
    const float x = instance->m_x, y = instance->m_y;
    const float ahead = g_Potential.lookAhead * stepSize;
    // The farther place is tested as well, by default 3 steps out, so the instance turns aside
    // before it touches an obstacle. The sine is subtracted because y grows downwards in the room.
    if (!PlaceFreeFor(instance, target, checkAll, x + c * ahead, y - s * ahead))
        return false;
    if (!PlaceFreeFor(instance, target, checkAll, x + c * stepSize, y - s * stepSize))
        return false;
    instance->SetDirection(f);
    instance->SetPosition(x + c * stepSize, y - s * stepSize);
    return true;
}

} // namespace

// Moves or turns the instance once and returns true only when it stands on the goal. False
// therefore covers a step taken, a turn on the spot and no change at all.
bool Motion_PotentialStep(CInstance* instance, int32_t target, bool checkAll, float goalX, float goalY,
                          float stepSize)
{
    const float x = instance->m_x, y = instance->m_y;
    if (x == goalX && y == goalY)
        return true;
    // With the goal within one step, neither the turn limit nor the look-ahead applies; only the
    // goal place itself must be free.
    if (stepSize >= Distance(x, y, goalX, goalY))
    {
        if (!PlaceFreeFor(instance, target, checkAll, goalX, goalY))
            return false; // a blocked goal is not reached
        instance->SetDirection(DirectionTo(x, y, goalX, goalY));
        instance->SetPosition(goalX, goalY);
        return true;
    }
    const float g = DirectionTo(x, y, goalX, goalY);
    // Tries directions fanning out from the straight one, the minus side first: with the default
    // step of 10 that is g, g - 10, g + 10, g - 20 and so on up to 170 either way. The first that
    // works ends the call.
    for (float offset = 0.0f; offset < 180.0f; offset += g_Potential.rotationStep)
    {
        if (TryDirection(instance, target, checkAll, g - offset, stepSize) ||
            TryDirection(instance, target, checkAll, g + offset, stepSize))
            return false;
    }
    // No direction was both free and within the turn limit. Turning without moving brings other
    // directions within the limit for the next call.
    if (g_Potential.rotateOnSpot)
        instance->SetDirection(instance->m_direction + g_Potential.maxRotation);
    return false;
}

bool Motion_PotentialPath(CInstance* instance, CPath* path, int32_t target, bool checkAll, float goalX,
                          float goalY, float stepSize, float factor)
{
    // A factor below 1 would set a limit shorter than the straight line itself.
    if (!(stepSize > 0.0f) || path == nullptr || factor < 1.0f)
        return false;
    // The longest path allowed, measured before the walk moves the instance: a goal 100 away with
    // factor 4 is given up once the path is longer than 400.
    const float reach = Distance(instance->m_x, instance->m_y, goalX, goalY) * factor;
    SavedPlace saved(instance);
    ResetPath(path);
    path->AddPoint(instance->m_x, instance->m_y, kPathPointSpeed);
    float previousLength = path->GetLength();
    int32_t sameLength = 0;
    for (;;)
    {
        if (Motion_PotentialStep(instance, target, checkAll, goalX, goalY, stepSize))
        {
            path->AddPoint(goalX, goalY, kPathPointSpeed);
            return true;
        }
        // A point is added even when the instance only turned, which leaves the length as it was.
        path->AddPoint(instance->m_x, instance->m_y, kPathPointSpeed);
        const float length = path->GetLength();
        if (reach < length)
            return false;
        // The length limit ends walks that wander; this one ends walks that stand still. It allows
        // 100 steps in a row without added length, enough for turns on the spot to find a way out,
        // and gives up at the next.
        if (length == previousLength)
        {
            if (sameLength >= kSameLengthLimit)
                return false;
            ++sameLength;
        }
        else
        {
            sameLength = 0;
        }
        previousLength = length;
    }
}
