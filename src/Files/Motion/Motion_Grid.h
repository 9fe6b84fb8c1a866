// Motion planning: cell grids (mp_grid_*) whose cells are free or blocked
// and searched breadth-first for a path of cell centres; and the
// straight-line (mp_linear_*) and potential-field (mp_potential_*) planners,
// which step an instance towards a goal around obstacles or record a whole
// walk into a path without moving it. Main thread only.
#pragma once

#include <cstdint>

class CInstance;
class CPath;

constexpr int32_t MOTION_CELL_FREE = 0;
constexpr int32_t MOTION_CELL_BLOCKED = -1;

// A grid of int32 cells, column h and row v at h * vertical cells + v;
// positive values exist only during a path search.
class CGrid
{
public:
    CGrid(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight);
    virtual ~CGrid();
    CGrid(const CGrid&) = delete;
    CGrid& operator=(const CGrid&) = delete;

    bool Valid() const { return m_cells != nullptr; }
    bool Inside(int32_t h, int32_t v) const { return h >= 0 && h < m_hcells && v >= 0 && v < m_vcells; }
    int32_t& Cell(int32_t h, int32_t v) { return m_cells[int64_t(h) * m_vcells + v]; }

    int32_t m_left, m_top;
    int32_t m_cellWidth, m_cellHeight;
    int32_t m_hcells, m_vcells;
    int32_t* m_cells;
    int32_t m_cellCount;
    // Told apart from a later grid made under the same id (ids are reused).
    uint64_t m_serial = 0;
};

// A new grid with every cell free, in the first empty slot; its id. Sizes
// below 1, or more cells than an int32 counts, raise "mp_grid_create: ..."
// and give -1.
int32_t MotionGrid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth,
                          int32_t cellHeight);
void MotionGrid_Destroy(int32_t id);
void MotionGrid_FreeAll();
// Live grids / slots in the table.
int32_t MotionGrid_Count();
int32_t MotionGrid_TableSize();
// The grid of an id; null when none.
CGrid* MotionGrid_Get(int32_t id);

// Cell operations; an unknown id or a cell outside the grid does nothing
// (the getter answers -1).
void MotionGrid_ClearAll(int32_t id);
void MotionGrid_ClearCell(int32_t id, int32_t h, int32_t v);
void MotionGrid_AddCell(int32_t id, int32_t h, int32_t v);
int32_t MotionGrid_GetCell(int32_t id, int32_t h, int32_t v);
// The cells under the rectangle (room coordinates) set free or blocked.
void MotionGrid_ClearRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void MotionGrid_AddRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// The cells under the instance's box blocked (precisely: only those its
// shape meets). A precise test may run game code (a skeleton posed with its
// instance): the grid is looked up again after each, and the work ends
// (false) when it was destroyed meanwhile.
bool MotionGrid_AddInstance(int32_t id, CInstance* instance, bool precise);
// A path from the start point through cell centres to the goal point;
// false (path untouched) when start or goal lies outside the grid or in a
// blocked cell, or no way joins them.
bool MotionGrid_Path(int32_t id, CPath* path, int32_t startX, int32_t startY, int32_t goalX, int32_t goalY,
                     bool allowDiagonals);
// Every cell as a filled rectangle: red when blocked, else green.
void MotionGrid_Draw(int32_t id);

// --- Step planners. The free-place test: for an object (or instance id),
// place_meeting finds nothing; for all (-3), place_empty with checkAll,
// else place_free. ---

// One step towards the goal; true when the goal is reached (a goal within
// one step counts only when that place is free).
bool Motion_LinearStep(CInstance* instance, int32_t target, bool checkAll, float goalX, float goalY,
                       float stepSize);
bool Motion_LinearPath(CInstance* instance, CPath* path, int32_t target, bool checkAll, float goalX,
                       float goalY, float stepSize);
// Each value raised to at least 1.
void Motion_PotentialSettings(bool rotateOnSpot, float maxRotation, float rotationStep, float lookAhead);
bool Motion_PotentialStep(CInstance* instance, int32_t target, bool checkAll, float goalX, float goalY,
                          float stepSize);
bool Motion_PotentialPath(CInstance* instance, CPath* path, int32_t target, bool checkAll, float goalX,
                          float goalY, float stepSize, float factor);
// The settings back to their defaults (30, 10, 3, on the spot).
void Motion_ResetPotentialSettings();
