// mp_*: the straight-line and potential-field planners for the calling
// instance, and the cell grids (copied into a ds_grid by
// mp_grid_to_ds_grid).
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_Services.h"
#include "Files/Function/Function_GameBuiltins.h"
#include "Files/Function/Function_Target.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_WalkCopy.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Run/Run_CommandQuery.h"

namespace
{

// Adapts the game's mp_ calls to the Motion_ and MotionGrid_ functions and turns their yes or no
// into 1.0 or 0.0. The planner steps act on the instance that Self finds, while the planner paths
// go through PlanInto, which plans on a private copy and then updates the game's path. Most grid
// calls hand their id and cells straight on; GridAddInstances walks a copied instance list and
// GridToDsGrid copies cell by cell. The F_Mp constants bind these functions, and
// Game_RegisterMpFunctions gives them their names in the game.
double Truth(bool b)
{
    return b ? 1.0 : 0.0;
}

// Null when the call's self yields no instance, so callers test it before they plan.
CInstance* Self(BuiltinCall& c)
{
    return Command_SelfInstance(SelfObject(c.self));
}

// The path a planner writes; null after "Trying to assign to a
// non-existing path.".
CPath* PathToWrite(int32_t path)
{
    CPath* p = Path_Find(path);
    if (p == nullptr)
        RuntimeError("Trying to assign to a non-existing path.");
    return p;
}

// Considers all instances as the target and lets the game choose checkAll. Without a calling
// instance nothing moves and the answer is 0, the same as for a step that reports false.
double LinearStep(BuiltinCall& c, float x, float y, float step, bool checkAll)
{
    CInstance* self = Self(c);
    return self != nullptr ? Truth(Motion_LinearStep(self, VM_TARGET_ALL, checkAll, x, y, step)) : 0.0;
}

// The object form names its own target, so checkAll is fixed to true here; the other object
// planners do the same.
double LinearStepObject(BuiltinCall& c, float x, float y, float step, InstanceTarget target)
{
    CInstance* self = Self(c);
    return self != nullptr ? Truth(Motion_LinearStep(self, target.value, true, x, y, step)) : 0.0;
}

// Same shape as LinearStep, with the potential-field planner doing the step.
double PotentialStep(BuiltinCall& c, float x, float y, float step, bool checkAll)
{
    CInstance* self = Self(c);
    return self != nullptr ? Truth(Motion_PotentialStep(self, VM_TARGET_ALL, checkAll, x, y, step)) : 0.0;
}

double PotentialStepObject(BuiltinCall& c, float x, float y, float step, InstanceTarget target)
{
    CInstance* self = Self(c);
    return self != nullptr ? Truth(Motion_PotentialStep(self, target.value, true, x, y, step)) : 0.0;
}

void PotentialSettings(float maxRotation, float rotationStep, float lookAhead, bool onSpot)
{
    // The game passes onSpot last and Motion_PotentialSettings takes it first. The other three are
    // all floats, so the compiler would not notice if they were swapped.
    Motion_PotentialSettings(onSpot, maxRotation, rotationStep, lookAhead);
}

// A planner records its walk into a path of its own, and the game's path
// (looked up again) takes it afterwards: the free-place tests may run game
// code (a skeleton posed with its instance) that deletes or changes the
// game's path. The plan starts as a copy, so that one that never starts
// leaves the path as it was.
template <typename Planner> void PlanInto(BuiltinCall& c, int32_t path, Planner plan)
{
    // The path is checked first, so a missing path raises its error even when there is no calling
    // instance. p must not be used once the plan has run, since the path may be gone by then.
    const CPath* p = PathToWrite(path);
    CInstance* self = p != nullptr ? Self(c) : nullptr;
    // Returns with the call's result as the caller set it; 0 is written only for a plan that ran
    // and did not reach its goal.
    if (self == nullptr)
        return;
    CPath planned;
    planned.CopyFrom(p);
    const bool reached = plan(self, &planned);
    // If the path was deleted meanwhile, the plan is dropped, yet the result still tells whether
    // the goal was reached.
    if (CPath* now = Path_Find(path))
        now->CopyFrom(&planned);
    RValue_SetReal(&c.result, Truth(reached));
}

void LinearPath(BuiltinCall& c, int32_t path, float x, float y, float step, bool checkAll)
{
    // The lambda captures by reference, which holds because PlanInto calls it before returning and
    // does not keep it.
    PlanInto(c, path,
             [&](CInstance* self, CPath* p)
             { return Motion_LinearPath(self, p, VM_TARGET_ALL, checkAll, x, y, step); });
}

void LinearPathObject(BuiltinCall& c, int32_t path, float x, float y, float step, InstanceTarget target)
{
    PlanInto(c, path,
             [&](CInstance* self, CPath* p)
             { return Motion_LinearPath(self, p, target.value, true, x, y, step); });
}

void PotentialPath(BuiltinCall& c, int32_t path, float x, float y, float step, float factor, bool checkAll)
{
    // factor is the one argument the linear path has no counterpart for; it goes last to the
    // planner, after step.
    PlanInto(c, path,
             [&](CInstance* self, CPath* p)
             { return Motion_PotentialPath(self, p, VM_TARGET_ALL, checkAll, x, y, step, factor); });
}

void PotentialPathObject(BuiltinCall& c, int32_t path, float x, float y, float step, float factor,
                         InstanceTarget target)
{
    PlanInto(c, path,
             [&](CInstance* self, CPath* p)
             { return Motion_PotentialPath(self, p, target.value, true, x, y, step, factor); });
}

// --- Grids ---

double GridCreate(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth,
                  int32_t cellHeight)
{
    // An int32 fits a double exactly, so the id comes back unchanged when the game passes it to
    // the other grid builtins.
    return double(MotionGrid_Create(left, top, hcells, vcells, cellWidth, cellHeight));
}

void GridDestroy(int32_t id)
{
    MotionGrid_Destroy(id);
}

void GridClearAll(int32_t id)
{
    MotionGrid_ClearAll(id);
}

void GridClearCell(int32_t id, int32_t h, int32_t v)
{
    MotionGrid_ClearCell(id, h, v);
}

void GridAddCell(int32_t id, int32_t h, int32_t v)
{
    MotionGrid_AddCell(id, h, v);
}

double GridGetCell(int32_t id, int32_t h, int32_t v)
{
    // Returned as the number stored for the cell, not reduced to 0 or 1 through Truth.
    return double(MotionGrid_GetCell(id, h, v));
}

void GridClearRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    MotionGrid_ClearRectangle(id, x1, y1, x2, y2);
}

void GridAddRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    MotionGrid_AddRectangle(id, x1, y1, x2, y2);
}

// The target's instances from a copy: a precise test may pose a skeleton
// with its instance, whose events may change the lists the target names.
void GridAddInstances(BuiltinCall& c, int32_t id, InstanceTarget target, bool precise)
{
    // The list is filled completely before the first visit, so changes made during the walk do not
    // disturb it.
    InstanceWalkCopy instances;
    instances.AddTarget(target.value, SelfObject(c.self), SelfObject(c.other));
    // The visitor returns true to go on. A destroyed or deactivated instance is skipped with true,
    // and the flags are tested at the visit because an earlier instance's events may have changed
    // them since the copy was made.
    instances.Visit(
        [&](CInstance* instance)
        {
            // (A grid its events destroyed ends the walk.)
            return (instance->m_instanceFlags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED)) != 0 ||
                   MotionGrid_AddInstance(id, instance, precise);
        });
}

void GridPath(BuiltinCall& c, int32_t id, int32_t path, int32_t xStart, int32_t yStart, int32_t xGoal,
              int32_t yGoal, bool diagonals)
{
    // The planner gets the game's path directly here, without the copy PlanInto makes, and no
    // calling instance is needed. A missing path leaves the result as the caller set it.
    CPath* p = PathToWrite(path);
    if (p != nullptr)
        RValue_SetReal(&c.result, Truth(MotionGrid_Path(id, p, xStart, yStart, xGoal, yGoal, diagonals)));
}

void GridDraw(int32_t id)
{
    MotionGrid_Draw(id);
}

// Every cell's value into the ds_grid at (column, row).
void GridToDsGrid(int32_t id, int32_t dsGrid)
{
    // Both grids are looked up before either is tested, so one message covers a bad source and a
    // bad destination.
    CGrid* grid = MotionGrid_Get(id);
    CDS_Grid* target = g_DataServices.gridGet(dsGrid);
    if (grid == nullptr || target == nullptr)
    {
        RuntimeError("Invalid source or destination grid");
        return;
    }
    // Width must equal hcells and height must equal vcells: a grid of 10 by 8 cells needs a
    // ds_grid 10 wide and 8 high, and one of 8 by 10 is refused although it also has 80 cells. The
    // loops below rely on this to stay inside both grids.
    if (g_DataServices.gridWidth(target) != grid->m_hcells || g_DataServices.gridHeight(target) != grid->m_vcells)
    {
        RuntimeError("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
        return;
    }
    // Goes column by column: (0, 0), (0, 1) and so on down to the last row, then (1, 0).
    for (int32_t h = 0; h < grid->m_hcells; ++h)
    {
        for (int32_t v = 0; v < grid->m_vcells; ++v)
        {
            RValue value;
            RValue_SetReal(&value, double(grid->Cell(h, v)));
            g_DataServices.gridSetCell(target, h, v, &value);
        }
    }
}

} // namespace

// extern makes these constants usable from other files, which a const at namespace scope is not by
// default.
extern const BuiltinFn F_MpLinearStep = Builtin_Bind<LinearStep>;
extern const BuiltinFn F_MpLinearPath = Builtin_Bind<LinearPath>;
extern const BuiltinFn F_MpLinearStepObject = Builtin_Bind<LinearStepObject>;
extern const BuiltinFn F_MpLinearPathObject = Builtin_Bind<LinearPathObject>;
extern const BuiltinFn F_MpPotentialSettings = Builtin_Bind<PotentialSettings>;
extern const BuiltinFn F_MpPotentialStep = Builtin_Bind<PotentialStep>;
extern const BuiltinFn F_MpPotentialPath = Builtin_Bind<PotentialPath>;
extern const BuiltinFn F_MpPotentialStepObject = Builtin_Bind<PotentialStepObject>;
extern const BuiltinFn F_MpPotentialPathObject = Builtin_Bind<PotentialPathObject>;
extern const BuiltinFn F_MpGridCreate = Builtin_Bind<GridCreate>;
extern const BuiltinFn F_MpGridDestroy = Builtin_Bind<GridDestroy>;
extern const BuiltinFn F_MpGridClearAll = Builtin_Bind<GridClearAll>;
extern const BuiltinFn F_MpGridClearCell = Builtin_Bind<GridClearCell>;
extern const BuiltinFn F_MpGridClearRectangle = Builtin_Bind<GridClearRectangle>;
extern const BuiltinFn F_MpGridAddCell = Builtin_Bind<GridAddCell>;
extern const BuiltinFn F_MpGridGetCell = Builtin_Bind<GridGetCell>;
extern const BuiltinFn F_MpGridAddRectangle = Builtin_Bind<GridAddRectangle>;
extern const BuiltinFn F_MpGridAddInstances = Builtin_Bind<GridAddInstances>;
extern const BuiltinFn F_MpGridPath = Builtin_Bind<GridPath>;
extern const BuiltinFn F_MpGridDraw = Builtin_Bind<GridDraw>;
extern const BuiltinFn F_MpGridToDsGrid = Builtin_Bind<GridToDsGrid>;

// The plain and the _object names take the same number of arguments: the last one is the checkAll
// flag for the first and the target for the second.
void Game_RegisterMpFunctions()
{
    RegisterBuiltin("mp_linear_step", F_MpLinearStep, 4);
    RegisterBuiltin("mp_linear_path", F_MpLinearPath, 5);
    RegisterBuiltin("mp_linear_step_object", F_MpLinearStepObject, 4);
    RegisterBuiltin("mp_linear_path_object", F_MpLinearPathObject, 5);
    RegisterBuiltin("mp_potential_settings", F_MpPotentialSettings, 4);
    RegisterBuiltin("mp_potential_step", F_MpPotentialStep, 4);
    RegisterBuiltin("mp_potential_path", F_MpPotentialPath, 6);
    RegisterBuiltin("mp_potential_step_object", F_MpPotentialStepObject, 4);
    RegisterBuiltin("mp_potential_path_object", F_MpPotentialPathObject, 6);
    RegisterBuiltin("mp_grid_create", F_MpGridCreate, 6);
    RegisterBuiltin("mp_grid_destroy", F_MpGridDestroy, 1);
    RegisterBuiltin("mp_grid_clear_all", F_MpGridClearAll, 1);
    RegisterBuiltin("mp_grid_clear_cell", F_MpGridClearCell, 3);
    RegisterBuiltin("mp_grid_clear_rectangle", F_MpGridClearRectangle, 5);
    RegisterBuiltin("mp_grid_add_cell", F_MpGridAddCell, 3);
    RegisterBuiltin("mp_grid_get_cell", F_MpGridGetCell, 3);
    RegisterBuiltin("mp_grid_add_rectangle", F_MpGridAddRectangle, 5);
    RegisterBuiltin("mp_grid_add_instances", F_MpGridAddInstances, 3);
    RegisterBuiltin("mp_grid_path", F_MpGridPath, 7);
    RegisterBuiltin("mp_grid_draw", F_MpGridDraw, 1);
    RegisterBuiltin("mp_grid_to_ds_grid", F_MpGridToDsGrid, 1);
}
