// path_*: following a path (path_start, path_end, in the game family) and
// the path assets themselves (the resource family's path rows). A missing
// path makes a getter answer -1 (0 or "<undefined>" where said) and an
// editor do nothing.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_GameBuiltins.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"

namespace
{

// --- Following ---

void PathStart(BuiltinCall& c, int32_t path, float speed, int32_t endAction, bool absolute)
{
    // StartPath takes the opposite sense of the script's flag, so absolute = true arrives there as
    // false. If From gives null, the call does nothing and raises no error.
    if (CInstance* self = CInstance::From(c.self))
        self->StartPath(path, !absolute, endAction, speed, 1.0f, 0.0f);
}

// Stopping goes through the same StartPath call as starting, with -1 as the path, so an instance's
// following state is changed through one entry point.
void PathEnd(BuiltinCall& c)
{
    if (CInstance* self = CInstance::From(c.self))
        self->StartPath(-1, false, 0, 0.0f, 1.0f, 0.0f);
}

// --- Reading ---

double PathExists(int32_t path)
{
    return Path_Exists(path) ? 1.0 : 0.0;
}

// Passes on the name that Path_GetName gives. It does no lookup through Read, since Read turns its
// value into a double.
const char* PathGetName(int32_t path)
{
    return Path_GetName(path);
}

// The shared route of the numeric getters: one lookup, then field reads the value and it is
// widened to double. A missing path returns before field runs, so the lambdas below may
// dereference p without a check.
template <typename Field> double Read(int32_t path, double missing, Field field)
{
    const CPath* p = Path_Find(path);
    return p != nullptr ? double(field(p)) : missing;
}

double PathGetLength(int32_t path)
{
    return Read(path, -1.0, [](const CPath* p) { return p->GetLength(); });
}
double PathGetKind(int32_t path)
{
    return Read(path, -1.0, [](const CPath* p) { return p->GetKind(); });
}
double PathGetClosed(int32_t path)
{
    // The fallback is 0 here, so a missing path reads the same as an open one; path_exists tells
    // the two apart.
    return Read(path, 0.0, [](const CPath* p) { return p->GetClosed() ? 1 : 0; });
}
double PathGetPrecision(int32_t path)
{
    return Read(path, -1.0, [](const CPath* p) { return p->GetPrecision(); });
}
double PathGetNumber(int32_t path)
{
    return Read(path, -1.0, [](const CPath* p) { return p->GetNumber(); });
}
// The -1 covers a missing path, not a bad n: the index goes to GetPoint as given. A point may also
// really lie at -1, so the result alone does not prove that the path is missing.
double PathGetPointX(int32_t path, int32_t n)
{
    return Read(path, -1.0, [n](const CPath* p) { return p->GetPoint(n).x; });
}
double PathGetPointY(int32_t path, int32_t n)
{
    return Read(path, -1.0, [n](const CPath* p) { return p->GetPoint(n).y; });
}
double PathGetPointSpeed(int32_t path, int32_t n)
{
    return Read(path, -1.0, [n](const CPath* p) { return p->GetPoint(n).speed; });
}
double PathGetX(int32_t path, float t)
{
    return Read(path, -1.0, [t](const CPath* p) { return p->GetX(t); });
}
double PathGetY(int32_t path, float t)
{
    return Read(path, -1.0, [t](const CPath* p) { return p->GetY(t); });
}
double PathGetSpeed(int32_t path, float t)
{
    return Read(path, -1.0, [t](const CPath* p) { return p->GetSpeed(t); });
}

// --- Editing ---

template <typename Edit> void Change(int32_t path, Edit edit)
{
    // The path is looked up again on every edit and no pointer outlives the call. A missing path
    // is skipped silently, unlike in append, duplicate and delete below, which raise an error.
    if (CPath* p = Path_Find(path))
        edit(p);
}

void PathSetKind(int32_t path, int32_t kind)
{
    Change(path, [kind](CPath* p) { p->SetKind(kind); });
}
void PathSetClosed(int32_t path, bool closed)
{
    Change(path, [closed](CPath* p) { p->SetClosed(closed); });
}
void PathSetPrecision(int32_t path, int32_t precision)
{
    Change(path, [precision](CPath* p) { p->SetPrecision(precision); });
}

double PathAdd()
{
    return double(Path_Add());
}

// Returns void and writes the result itself, because the value must be set on the error route as
// well.
void PathDuplicate(BuiltinCall& c, int32_t path)
{
    // Set before the check, so a script whose errors are suppressed still gets 0 when the path is
    // missing.
    RValue_SetReal(&c.result, 0.0);
    if (!Path_Exists(path))
    {
        RuntimeError("Trying to duplicate non-existing path.");
        return;
    }
    RValue_SetReal(&c.result, double(Path_Duplicate(path)));
}

void PathAssign(int32_t target, int32_t source)
{
    if (!Path_Assign(target, source))
        RuntimeError("Error assigning a path.");
}

// The target is checked before the source, so when both are missing the message is about the
// target. A path appended to itself reaches Append with the same pointer on both sides.
void PathAppend(int32_t target, int32_t source)
{
    CPath* to = Path_Find(target);
    if (to == nullptr)
    {
        RuntimeError("Appending to non-existing path.");
        return;
    }
    const CPath* from = Path_Find(source);
    if (from == nullptr)
    {
        RuntimeError("Appending a non-existing path.");
        return;
    }
    to->Append(from);
}

void PathDelete(BuiltinCall& c, int32_t path)
{
    // The result stays 0 unless the delete below is reached; it becomes 1 once Path_Delete has
    // returned.
    RValue_SetReal(&c.result, 0.0);
    if (!Path_Exists(path))
    {
        RuntimeError("Trying to delete non-existing path.");
        return;
    }
    Path_Delete(path);
    RValue_SetReal(&c.result, 1.0);
}

// The lambda captures by reference, which holds because Change runs it before returning. An edit
// kept for later would need its values captured by copy.
void PathAddPoint(int32_t path, float x, float y, float speed)
{
    Change(path, [&](CPath* p) { p->AddPoint(x, y, speed); });
}
// The position n is passed on unchecked, so its range is InsertPoint's concern; the same holds for
// changing and deleting a point.
void PathInsertPoint(int32_t path, int32_t n, float x, float y, float speed)
{
    Change(path, [&](CPath* p) { p->InsertPoint(n, x, y, speed); });
}
void PathChangePoint(int32_t path, int32_t n, float x, float y, float speed)
{
    Change(path, [&](CPath* p) { p->ChangePoint(n, x, y, speed); });
}
void PathDeletePoint(int32_t path, int32_t n)
{
    Change(path, [n](CPath* p) { p->DeletePoint(n); });
}
void PathClearPoints(int32_t path)
{
    Change(path, [](CPath* p) { p->Clear(); });
}
void PathReverse(int32_t path)
{
    Change(path, [](CPath* p) { p->Reverse(); });
}
void PathMirror(int32_t path)
{
    Change(path, [](CPath* p) { p->Mirror(); });
}
void PathFlip(int32_t path)
{
    Change(path, [](CPath* p) { p->Flip(); });
}
void PathRotate(int32_t path, float angle)
{
    Change(path, [angle](CPath* p) { p->Rotate(angle); });
}
void PathRescale(int32_t path, float xscale, float yscale)
{
    Change(path, [&](CPath* p) { p->Rescale(xscale, yscale); });
}
void PathShift(int32_t path, float dx, float dy)
{
    Change(path, [&](CPath* p) { p->Shift(dx, dy); });
}

} // namespace

// A const object at namespace scope has internal linkage by default; extern lets other source
// files link to it, although PathStart itself is hidden in the unnamed namespace.
extern const BuiltinFn F_PathStart = Builtin_Bind<PathStart>;
extern const BuiltinFn F_PathEnd = Builtin_Bind<PathEnd>;

// The last number of a row is the count of script arguments, without the BuiltinCall parameter:
// path_duplicate is 1 although PathDuplicate takes two. A changed parameter list needs its row
// changed too.
void Resource_RegisterPathFunctions()
{
    RegisterBuiltin("path_exists", Builtin_Bind<PathExists>, 1);
    RegisterBuiltin("path_get_name", Builtin_Bind<PathGetName>, 1);
    RegisterBuiltin("path_get_length", Builtin_Bind<PathGetLength>, 1);
    RegisterBuiltin("path_get_kind", Builtin_Bind<PathGetKind>, 1);
    RegisterBuiltin("path_get_closed", Builtin_Bind<PathGetClosed>, 1);
    RegisterBuiltin("path_get_precision", Builtin_Bind<PathGetPrecision>, 1);
    RegisterBuiltin("path_get_number", Builtin_Bind<PathGetNumber>, 1);
    RegisterBuiltin("path_get_point_x", Builtin_Bind<PathGetPointX>, 2);
    RegisterBuiltin("path_get_point_y", Builtin_Bind<PathGetPointY>, 2);
    RegisterBuiltin("path_get_point_speed", Builtin_Bind<PathGetPointSpeed>, 2);
    RegisterBuiltin("path_get_x", Builtin_Bind<PathGetX>, 2);
    RegisterBuiltin("path_get_y", Builtin_Bind<PathGetY>, 2);
    RegisterBuiltin("path_get_speed", Builtin_Bind<PathGetSpeed>, 2);
    RegisterBuiltin("path_set_kind", Builtin_Bind<PathSetKind>, 2);
    RegisterBuiltin("path_set_closed", Builtin_Bind<PathSetClosed>, 2);
    RegisterBuiltin("path_set_precision", Builtin_Bind<PathSetPrecision>, 2);
    RegisterBuiltin("path_add", Builtin_Bind<PathAdd>, 0);
    RegisterBuiltin("path_duplicate", Builtin_Bind<PathDuplicate>, 1);
    RegisterBuiltin("path_assign", Builtin_Bind<PathAssign>, 2);
    RegisterBuiltin("path_append", Builtin_Bind<PathAppend>, 2);
    RegisterBuiltin("path_delete", Builtin_Bind<PathDelete>, 1);
    RegisterBuiltin("path_add_point", Builtin_Bind<PathAddPoint>, 4);
    RegisterBuiltin("path_insert_point", Builtin_Bind<PathInsertPoint>, 5);
    RegisterBuiltin("path_change_point", Builtin_Bind<PathChangePoint>, 5);
    RegisterBuiltin("path_delete_point", Builtin_Bind<PathDeletePoint>, 2);
    RegisterBuiltin("path_clear_points", Builtin_Bind<PathClearPoints>, 1);
    RegisterBuiltin("path_reverse", Builtin_Bind<PathReverse>, 1);
    RegisterBuiltin("path_mirror", Builtin_Bind<PathMirror>, 1);
    RegisterBuiltin("path_flip", Builtin_Bind<PathFlip>, 1);
    RegisterBuiltin("path_rotate", Builtin_Bind<PathRotate>, 2);
    RegisterBuiltin("path_rescale", Builtin_Bind<PathRescale>, 3);
    RegisterBuiltin("path_shift", Builtin_Bind<PathShift>, 3);
}

// Kept apart from the asset rows so that the two groups can be registered at different places in
// the table.
void Game_RegisterPathFunctions()
{
    RegisterBuiltin("path_start", F_PathStart, 4);
    RegisterBuiltin("path_end", F_PathEnd, 0);
}
