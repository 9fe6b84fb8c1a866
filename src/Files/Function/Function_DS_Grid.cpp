// The ds_grid_* builtins, and the unchecked accessors of release mode.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_DS.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DsGrid.h"

namespace
{

// The lookup for the checked builtins. It can return null after raising the error, so each caller
// tests the pointer and then falls back to its own neutral result: nothing, 0, -1 or undefined.
CDS_Grid* GridOf(int32_t index)
{
    return DS_Require(DsGrid_Find(index));
}

double DsGridCreate(int32_t width, int32_t height)
{
    return double(DsGrid_NewIndex(width, height));
}

// The lookup serves only as a check, so that a bad index raises the error; the destruction itself
// goes by kind and index, not by pointer.
void DsGridDestroy(int32_t index)
{
    if (GridOf(index) != nullptr)
        DS_Destroy(DS_KIND_GRID, index);
}

// The source is looked up only when the destination exists, so two bad indices raise one error,
// not two. Nothing here stops both indices from being equal; Assign then gets the grid itself as
// its source.
void DsGridCopy(int32_t destination, int32_t source)
{
    CDS_Grid* to = GridOf(destination);
    const CDS_Grid* from = to != nullptr ? GridOf(source) : nullptr;
    if (from != nullptr)
        to->Assign(from);
}

void DsGridResize(int32_t index, int32_t width, int32_t height)
{
    if (CDS_Grid* grid = GridOf(index))
        grid->Resize(width, height);
}

// A bad index gives 0 after the error, which a script can't tell from a real width of 0 by the
// number alone.
double DsGridWidth(int32_t index)
{
    const CDS_Grid* grid = GridOf(index);
    return grid != nullptr ? double(grid->Width()) : 0.0;
}

double DsGridHeight(int32_t index)
{
    const CDS_Grid* grid = GridOf(index);
    return grid != nullptr ? double(grid->Height()) : 0.0;
}

void DsGridClear(int32_t index, const RValue& value)
{
    if (CDS_Grid* grid = GridOf(index))
        grid->Clear(&value);
}

// A multiply takes the structs it meets in the cells as their numbers:
// they are converted before anything changes (DsGridNumbers), which runs
// game code; then the grid is the one found again, or null after the error
// for a grid that is gone. (A multiply's value is converted as its
// argument is read.)
CDS_Grid* Converted(int32_t index, CDS_Grid* grid, DsGridNumbers& numbers)
{
    // Read while the pointer is still good. Game code may destroy this grid and create another
    // that gets the same index; the index alone would then find the wrong grid, while the serial
    // tells them apart.
    const uint64_t serial = grid->Serial();
    {
        // The held copies are all a multiply holds while they convert: a
        // door.
        const CodeDoor conversions;
        // When Convert reports false, the pointer is handed back as it is, without a second
        // lookup.
        if (!numbers.Convert())
            return grid;
    }
    // The block above has ended, so the door is closed before the lookup. From here the old
    // pointer must not be used: callers have to take the returned one, which may be null.
    return static_cast<CDS_Grid*>(DS_FindAgain(DS_KIND_GRID, index, serial));
}

// --- One cell ---

void CellOp(int32_t index, int32_t x, int32_t y, const RValue& value, DsCellOp op)
{
    CDS_Grid* grid = GridOf(index);
    if (grid == nullptr)
        return;
    // Stays empty for set and add, which take no converted numbers; it is still passed on, so the
    // three operations share one ApplyCell call.
    DsGridNumbers numbers;
    // Only a cell inside the grid can be held for conversion. A cell outside skips this step, but
    // still reaches ApplyCell, which decides what happens to it.
    if (op == DS_OP_MULTIPLY && grid->Inside(x, y))
    {
        // One cell is a region whose two corners are the same, since both corners belong to the
        // region.
        grid->HoldRegion(&numbers, x, y, x, y);
        grid = Converted(index, grid, numbers);
    }
    // Tested again because the conversion can end with the grid gone; the first test above covers
    // only the state before it.
    if (grid != nullptr)
        grid->ApplyCell(index, op, x, y, &value, &numbers);
}

void DsGridSet(int32_t index, int32_t x, int32_t y, const RValue& value)
{
    CellOp(index, x, y, value, DS_OP_SET);
}

void DsGridAdd(int32_t index, int32_t x, int32_t y, const RValue& value)
{
    CellOp(index, x, y, value, DS_OP_ADD);
}

// BuiltinPlain makes the value a plain one while the arguments are read, which is before CellOp
// looks the grid up. Game code run by that conversion therefore can't leave CellOp with an
// outdated pointer.
void DsGridMultiply(int32_t index, int32_t x, int32_t y, const BuiltinPlain<>& value)
{
    CellOp(index, x, y, value, DS_OP_MULTIPLY);
}

// Returns the value just written, as a prefix operator would: setting a cell from 5 to 8 gives 8.
// When the grid is missing or ApplyCell reports failure, the result is undefined, so a script
// doesn't get back a value that was not stored.
RValue DsGridSetPre(int32_t index, int32_t x, int32_t y, const RValue& value)
{
    CDS_Grid* grid = GridOf(index);
    if (grid == nullptr || !grid->ApplyCell(index, DS_OP_SET, x, y, &value))
        return DS_ValueResult(nullptr);
    return DS_ValueResult(&value);
}

// The postfix counterpart of ds_grid_set_pre: setting a cell from 5 to 8 returns 5.
RValue DsGridSetPost(int32_t index, int32_t x, int32_t y, const RValue& value)
{
    CDS_Grid* grid = GridOf(index);
    // The old value must be copied out before ApplyCell overwrites the cell. The Inside test comes
    // before Cell, and a cell outside gives undefined here.
    RValue old = DS_ValueResult(grid != nullptr && grid->Inside(x, y) ? grid->Cell(x, y) : nullptr);
    // Called for a cell outside the grid as well, so that ApplyCell treats it just as it does for
    // ds_grid_set.
    if (grid != nullptr)
        grid->ApplyCell(index, DS_OP_SET, x, y, &value);
    return old;
}

// Two failures with two outcomes: a bad index raises the error, a cell outside the grid only
// writes a console line. Both return undefined.
RValue DsGridGet(int32_t index, int32_t x, int32_t y)
{
    const CDS_Grid* grid = GridOf(index);
    if (grid == nullptr)
        return DS_ValueResult(nullptr);
    if (!grid->Inside(x, y))
    {
        g_pMainLog->Output("Grid %d, index out of bounds reading [%d,%d] - size is [%d,%d]\n", index, x, y,
                           grid->Width(), grid->Height());
        return DS_ValueResult(nullptr);
    }
    return DS_ValueResult(grid->Cell(x, y));
}

// Release mode: no console lines and no error; a bad index or a cell outside
// the grid stores nothing and reads undefined.
void DsGridSetUnchecked(int32_t index, int32_t x, int32_t y, const RValue& value)
{
    // Uses DsGrid_Find directly, because GridOf would raise for a bad index. The bounds test is
    // still needed before the cell is touched; what is dropped is the reporting, not the check.
    CDS_Grid* grid = DsGrid_Find(index);
    if (grid != nullptr && grid->Inside(x, y))
        grid->SetCell(x, y, &value);
}

RValue DsGridGetUnchecked(int32_t index, int32_t x, int32_t y)
{
    const CDS_Grid* grid = DsGrid_Find(index);
    // A missing grid and a cell outside it both become null here, and DS_ValueResult turns null
    // into undefined.
    return DS_ValueResult(grid != nullptr && grid->Inside(x, y) ? grid->Cell(x, y) : nullptr);
}

// --- Regions, disks and grid regions ---

void RegionOp(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue& value, DsCellOp op)
{
    CDS_Grid* grid = GridOf(index);
    if (grid == nullptr)
        return;
    DsGridNumbers numbers;
    // Unlike CellOp there is no bounds test here: the corners go to HoldRegion and ApplyRegion
    // just as the script gave them.
    if (op == DS_OP_MULTIPLY)
    {
        // Must get the same corners as ApplyRegion below, so that the structs in the cells to be
        // multiplied are the ones held and converted.
        grid->HoldRegion(&numbers, x1, y1, x2, y2);
        grid = Converted(index, grid, numbers);
    }
    // Null when the index was bad, or when the grid went away during the conversion; the operation
    // then ends with no cell changed.
    if (grid != nullptr)
        grid->ApplyRegion(op, x1, y1, x2, y2, &value, &numbers);
}

void DsGridSetRegion(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue& value)
{
    RegionOp(index, x1, y1, x2, y2, value, DS_OP_SET);
}

void DsGridAddRegion(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue& value)
{
    RegionOp(index, x1, y1, x2, y2, value, DS_OP_ADD);
}

// As in ds_grid_multiply, the value is made plain before RegionOp runs, which leaves only the
// structs in the cells to convert.
void DsGridMultiplyRegion(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                          const BuiltinPlain<>& value)
{
    RegionOp(index, x1, y1, x2, y2, value, DS_OP_MULTIPLY);
}

// The same steps as RegionOp for a disk. Centre and radius are doubles, so a disk may be centred
// between cells, for example at 2.5.
void DiskOp(int32_t index, double xm, double ym, double r, const RValue& value, DsCellOp op)
{
    CDS_Grid* grid = GridOf(index);
    if (grid == nullptr)
        return;
    DsGridNumbers numbers;
    if (op == DS_OP_MULTIPLY)
    {
        // The same centre and radius as in ApplyDisk below, so that the held cells match the
        // changed ones.
        grid->HoldDisk(&numbers, xm, ym, r);
        grid = Converted(index, grid, numbers);
    }
    if (grid != nullptr)
        grid->ApplyDisk(op, &value, xm, ym, r, &numbers);
}

void DsGridSetDisk(int32_t index, double xm, double ym, double r, const RValue& value)
{
    DiskOp(index, xm, ym, r, value, DS_OP_SET);
}

void DsGridAddDisk(int32_t index, double xm, double ym, double r, const RValue& value)
{
    DiskOp(index, xm, ym, r, value, DS_OP_ADD);
}

void DsGridMultiplyDisk(int32_t index, double xm, double ym, double r, const BuiltinPlain<>& value)
{
    DiskOp(index, xm, ym, r, value, DS_OP_MULTIPLY);
}

// Works on two grids, so both have to be found, and after a multiply's conversion both have to be
// found again. Both indices may name the same grid; nothing here excludes it.
void GridRegionOp(int32_t index, int32_t source, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t xpos,
                  int32_t ypos, DsCellOp op)
{
    CDS_Grid* to = GridOf(index);
    // Looked up only when the destination exists, so one call raises at most one error at this
    // point. A null source then also stands for a missing destination, and the single test below
    // covers both.
    CDS_Grid* from = to != nullptr ? GridOf(source) : nullptr;
    if (from == nullptr)
        return;
    DsGridNumbers numbers;
    if (op == DS_OP_MULTIPLY)
    {
        // Every cell of the destination may be met: its whole area.
        to->HoldRegion(&numbers, 0, 0, to->Width() - 1, to->Height() - 1);
        // The source region goes into the same collection as the destination's cells, so one
        // conversion covers the structs on both sides.
        from->HoldRegion(&numbers, x1, y1, x2, y2);
        // Converted finds only the destination again. The source needs its own serial, read before
        // any game code runs, because that code may destroy either grid.
        const uint64_t sourceSerial = from->Serial();
        to = Converted(index, to, numbers);
        // The source is found again only if the destination survived. If either is gone the
        // function returns before ApplyGridRegion, so no partial result is written.
        from = to != nullptr ? static_cast<CDS_Grid*>(DS_FindAgain(DS_KIND_GRID, source, sourceSerial))
                             : nullptr;
        if (from == nullptr)
            return;
    }
    // Both pointers are valid and current here: either no conversion took place, or both were
    // looked up after it.
    to->ApplyGridRegion(op, from, x1, y1, x2, y2, xpos, ypos, &numbers);
}

void DsGridSetGridRegion(int32_t index, int32_t source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                         int32_t xpos, int32_t ypos)
{
    GridRegionOp(index, source, x1, y1, x2, y2, xpos, ypos, DS_OP_SET);
}

void DsGridAddGridRegion(int32_t index, int32_t source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                         int32_t xpos, int32_t ypos)
{
    GridRegionOp(index, source, x1, y1, x2, y2, xpos, ypos, DS_OP_ADD);
}

void DsGridMultiplyGridRegion(int32_t index, int32_t source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                              int32_t xpos, int32_t ypos)
{
    GridRegionOp(index, source, x1, y1, x2, y2, xpos, ypos, DS_OP_MULTIPLY);
}

// --- Aggregates ---

double DsGridGetSum(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    // A bad index gives 0 after the error, the same number as a region whose cells add up to 0.
    const CDS_Grid* grid = GridOf(index);
    return grid != nullptr ? grid->RegionSum(x1, y1, x2, y2) : 0.0;
}

// Returns an RValue, not a double, so that it can also be undefined. That is set first and remains
// when the grid is missing; otherwise RegionMax writes its answer into r.
RValue DsGridGetMax(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    RValue r;
    RValue_SetUndefined(&r);
    if (const CDS_Grid* grid = GridOf(index))
        grid->RegionMax(&r, x1, y1, x2, y2);
    return r;
}

RValue DsGridGetMin(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    RValue r;
    RValue_SetUndefined(&r);
    if (const CDS_Grid* grid = GridOf(index))
        grid->RegionMin(&r, x1, y1, x2, y2);
    return r;
}

// Falls back to 0 like the sum, whereas the maximum and minimum fall back to undefined.
double DsGridGetMean(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    const CDS_Grid* grid = GridOf(index);
    return grid != nullptr ? grid->RegionMean(x1, y1, x2, y2) : 0.0;
}

double DsGridGetDiskSum(int32_t index, double xm, double ym, double r)
{
    const CDS_Grid* grid = GridOf(index);
    return grid != nullptr ? grid->DiskSum(xm, ym, r) : 0.0;
}

// Follows ds_grid_get_max: r starts undefined and is handed to DiskMax only when the grid exists.
RValue DsGridGetDiskMax(int32_t index, double xm, double ym, double radius)
{
    RValue r;
    RValue_SetUndefined(&r);
    if (const CDS_Grid* grid = GridOf(index))
        grid->DiskMax(&r, xm, ym, radius);
    return r;
}

RValue DsGridGetDiskMin(int32_t index, double xm, double ym, double radius)
{
    RValue r;
    RValue_SetUndefined(&r);
    if (const CDS_Grid* grid = GridOf(index))
        grid->DiskMin(&r, xm, ym, radius);
    return r;
}

double DsGridGetDiskMean(int32_t index, double xm, double ym, double r)
{
    const CDS_Grid* grid = GridOf(index);
    return grid != nullptr ? grid->DiskMean(xm, ym, r) : 0.0;
}

// --- Searches ---

double DsGridValueExists(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue& value)
{
    // A bad index answers 0, the same as a value that is not found; only the raised error tells
    // them apart.
    const CDS_Grid* grid = GridOf(index);
    return grid != nullptr && grid->RegionValueExists(x1, y1, x2, y2, &value) ? 1.0 : 0.0;
}

// The column and the row come from two separate builtins, each with its own lookup and search. The
// pair belongs together only if the grid, the region and the value are the same in both calls. A
// missing grid gives -1.
double DsGridValueX(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue& value)
{
    const CDS_Grid* grid = GridOf(index);
    return grid != nullptr ? double(grid->RegionValueX(x1, y1, x2, y2, &value)) : -1.0;
}

double DsGridValueY(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue& value)
{
    const CDS_Grid* grid = GridOf(index);
    return grid != nullptr ? double(grid->RegionValueY(x1, y1, x2, y2, &value)) : -1.0;
}

double DsGridValueDiskExists(int32_t index, double xm, double ym, double r, const RValue& value)
{
    const CDS_Grid* grid = GridOf(index);
    return grid != nullptr && grid->DiskValueExists(xm, ym, r, &value) ? 1.0 : 0.0;
}

// The disk form of ds_grid_value_x, and likewise independent of its y partner; -1 stands for a
// missing grid.
double DsGridValueDiskX(int32_t index, double xm, double ym, double r, const RValue& value)
{
    const CDS_Grid* grid = GridOf(index);
    return grid != nullptr ? double(grid->DiskValueX(xm, ym, r, &value)) : -1.0;
}

double DsGridValueDiskY(int32_t index, double xm, double ym, double r, const RValue& value)
{
    const CDS_Grid* grid = GridOf(index);
    return grid != nullptr ? double(grid->DiskValueY(xm, ym, r, &value)) : -1.0;
}

// --- Order and text ---

void DsGridShuffle(int32_t index)
{
    if (CDS_Grid* grid = GridOf(index))
        grid->Shuffle();
}

// The text block passes straight to DS_TextResult, which frees it. A missing grid takes the same
// path with null and so returns undefined.
RValue DsGridWrite(int32_t index)
{
    const CDS_Grid* grid = GridOf(index);
    return DS_TextResult(grid != nullptr ? grid->WriteToString() : nullptr);
}

// Takes the call as well as the bound arguments, because DS_LegacyArg has to look at the argument
// count for the optional third one. Empty text is passed on to the grid, unlike in ds_list_read.
void DsGridRead(BuiltinCall& call, int32_t index, const char* text)
{
    if (CDS_Grid* grid = GridOf(index))
        grid->ReadFromString(text, DS_LegacyArg(call));
}

// SortByColumn takes a direction and not a flag: 1 for ascending, -1 for descending.
void DsGridSort(int32_t index, int32_t column, bool ascending)
{
    if (CDS_Grid* grid = GridOf(index))
        grid->SortByColumn(column, ascending ? 1 : -1);
}

} // namespace

// Rebinds two names only; ds_grid_set_pre, ds_grid_set_post and the rest keep their one version.
// It replaces entries, so InitDSFunctions calls it after the grid family has been registered.
void DsGrid_SelectAccessors(bool checked)
{
    ReplaceBuiltin("ds_grid_set", checked ? Builtin_Bind<DsGridSet> : Builtin_Bind<DsGridSetUnchecked>);
    ReplaceBuiltin("ds_grid_get", checked ? Builtin_Bind<DsGridGet> : Builtin_Bind<DsGridGetUnchecked>);
}

// The counts follow the bound parameters: a region operation has the index, four coordinates and a
// value, so 6; a disk has three numbers in place of the four, so 5; a grid region has two indices,
// four coordinates and a position, so 8.
void DS_RegisterGridFunctions()
{
    RegisterBuiltin("ds_grid_create", Builtin_Bind<DsGridCreate>, 2);
    RegisterBuiltin("ds_grid_destroy", Builtin_Bind<DsGridDestroy>, 1);
    RegisterBuiltin("ds_grid_copy", Builtin_Bind<DsGridCopy>, 2);
    RegisterBuiltin("ds_grid_resize", Builtin_Bind<DsGridResize>, 3);
    RegisterBuiltin("ds_grid_width", Builtin_Bind<DsGridWidth>, 1);
    RegisterBuiltin("ds_grid_height", Builtin_Bind<DsGridHeight>, 1);
    RegisterBuiltin("ds_grid_clear", Builtin_Bind<DsGridClear>, 2);
    // This name and ds_grid_get start with the checked versions; DsGrid_SelectAccessors can bind
    // them anew later.
    RegisterBuiltin("ds_grid_set", Builtin_Bind<DsGridSet>, 4);
    RegisterBuiltin("ds_grid_set_pre", Builtin_Bind<DsGridSetPre>, 4);
    RegisterBuiltin("ds_grid_set_post", Builtin_Bind<DsGridSetPost>, 4);
    RegisterBuiltin("ds_grid_add", Builtin_Bind<DsGridAdd>, 4);
    RegisterBuiltin("ds_grid_multiply", Builtin_Bind<DsGridMultiply>, 4);
    RegisterBuiltin("ds_grid_set_region", Builtin_Bind<DsGridSetRegion>, 6);
    RegisterBuiltin("ds_grid_add_region", Builtin_Bind<DsGridAddRegion>, 6);
    RegisterBuiltin("ds_grid_multiply_region", Builtin_Bind<DsGridMultiplyRegion>, 6);
    RegisterBuiltin("ds_grid_set_disk", Builtin_Bind<DsGridSetDisk>, 5);
    RegisterBuiltin("ds_grid_add_disk", Builtin_Bind<DsGridAddDisk>, 5);
    RegisterBuiltin("ds_grid_multiply_disk", Builtin_Bind<DsGridMultiplyDisk>, 5);
    RegisterBuiltin("ds_grid_set_grid_region", Builtin_Bind<DsGridSetGridRegion>, 8);
    RegisterBuiltin("ds_grid_add_grid_region", Builtin_Bind<DsGridAddGridRegion>, 8);
    RegisterBuiltin("ds_grid_multiply_grid_region", Builtin_Bind<DsGridMultiplyGridRegion>, 8);
    RegisterBuiltin("ds_grid_get", Builtin_Bind<DsGridGet>, 3);
    RegisterBuiltin("ds_grid_get_sum", Builtin_Bind<DsGridGetSum>, 5);
    RegisterBuiltin("ds_grid_get_max", Builtin_Bind<DsGridGetMax>, 5);
    RegisterBuiltin("ds_grid_get_min", Builtin_Bind<DsGridGetMin>, 5);
    RegisterBuiltin("ds_grid_get_mean", Builtin_Bind<DsGridGetMean>, 5);
    RegisterBuiltin("ds_grid_get_disk_sum", Builtin_Bind<DsGridGetDiskSum>, 4);
    RegisterBuiltin("ds_grid_get_disk_max", Builtin_Bind<DsGridGetDiskMax>, 4);
    RegisterBuiltin("ds_grid_get_disk_min", Builtin_Bind<DsGridGetDiskMin>, 4);
    RegisterBuiltin("ds_grid_get_disk_mean", Builtin_Bind<DsGridGetDiskMean>, 4);
    RegisterBuiltin("ds_grid_value_exists", Builtin_Bind<DsGridValueExists>, 6);
    RegisterBuiltin("ds_grid_value_x", Builtin_Bind<DsGridValueX>, 6);
    RegisterBuiltin("ds_grid_value_y", Builtin_Bind<DsGridValueY>, 6);
    RegisterBuiltin("ds_grid_value_disk_exists", Builtin_Bind<DsGridValueDiskExists>, 5);
    RegisterBuiltin("ds_grid_value_disk_x", Builtin_Bind<DsGridValueDiskX>, 5);
    RegisterBuiltin("ds_grid_value_disk_y", Builtin_Bind<DsGridValueDiskY>, 5);
    RegisterBuiltin("ds_grid_shuffle", Builtin_Bind<DsGridShuffle>, 1);
    RegisterBuiltin("ds_grid_write", Builtin_Bind<DsGridWrite>, 1);
    RegisterBuiltin("ds_grid_read", Builtin_Bind<DsGridRead>, 2);
    RegisterBuiltin("ds_grid_sort", Builtin_Bind<DsGridSort>, 3);
}
