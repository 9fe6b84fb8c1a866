// collision_*: the first instance of a target that a point, rectangle,
// circle, ellipse or line meets, or (the *_list forms) every one of them
// appended to a ds_list.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_GameBuiltins.h"
#include "Files/Function/Function_QueryList.h"
#include "Files/Function/Function_Target.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Run/Run_CommandQuery.h"
#include "Files/Code/Code_Services.h"

namespace
{

// The value scripts know as noone, kept as a double because it goes straight back as a builtin's
// real result.
constexpr double kNoone = -4.0;

// Turns the instance pointer a command answers with into the number a script gets. A hit on
// instance 100003 gives 100003.0 and a miss (null) gives -4.0, so the single-result builtins need
// no null test of their own.
double IdOf(const CInstance* instance)
{
    return instance != nullptr ? double(instance->m_id) : kNoone;
}

// The null argument is the place of the result collector. The list forms pass a real one there,
// while this form wants only the returned instance.
double CollisionPoint(BuiltinCall& c, float x, float y, InstanceTarget target, bool precise, bool notMe)
{
    return IdOf(Command_CollisionPoint(SelfObject(c.self), target.value, precise, notMe, nullptr, x, y));
}

// The corners are passed on as the script gave them; they are not sorted here, so x1 above x2
// reaches the command unchanged.
double CollisionRectangle(BuiltinCall& c, float x1, float y1, float x2, float y2, InstanceTarget target,
                          bool precise, bool notMe)
{
    return IdOf(Command_CollisionRectangle(SelfObject(c.self), target.value, precise, notMe, nullptr, x1, y1,
                                           x2, y2));
}

// A circle has no command of its own: it is queried as the ellipse inside its bounding box. For x
// 100, y 50 and r 10 the box runs from (90, 40) to (110, 60). A negative r swaps the two corners.
double CollisionCircle(BuiltinCall& c, float x, float y, float r, InstanceTarget target, bool precise,
                       bool notMe)
{
    return IdOf(Command_CollisionEllipse(SelfObject(c.self), target.value, precise, notMe, nullptr, x - r,
                                         y - r, x + r, y + r));
}

// Takes the corners of the bounding box, not a centre and radii, so they go to the command as they
// are.
double CollisionEllipse(BuiltinCall& c, float x1, float y1, float x2, float y2, InstanceTarget target,
                        bool precise, bool notMe)
{
    return IdOf(
        Command_CollisionEllipse(SelfObject(c.self), target.value, precise, notMe, nullptr, x1, y1, x2, y2));
}

double CollisionLine(BuiltinCall& c, float x1, float y1, float x2, float y2, InstanceTarget target,
                     bool precise, bool notMe)
{
    return IdOf(
        Command_CollisionLine(SelfObject(c.self), target.value, precise, notMe, nullptr, x1, y1, x2, y2));
}

// --- The list forms ---

using Query = CInstance* (*)(ZrObjectBase*, int32_t, bool, bool, CollisionResults*, float, float, float,
                             float);

// A shape query into the list; the origin orders the results.
void ShapeList(BuiltinCall& c, Query query, float x1, float y1, float x2, float y2, int32_t target,
               bool precise, bool notMe, int32_t listIndex, bool ordered, float ox, float oy)
{
    // The lambda captures the parameters by reference, so it may run only while this call is
    // active and must not be stored. The instance that the query returns is dropped: in the list
    // forms the hits are read from the collector.
    Function_QueryIntoList(c, listIndex, ordered, ox, oy,
                           [&](CollisionResults* found)
                           { query(SelfObject(c.self), target, precise, notMe, found, x1, y1, x2, y2); });
}

// Fits the point command to the Query signature, which has four coordinates so that one ShapeList
// can serve the other shapes too. The last two floats are unnamed because a point has no use for
// them.
CInstance* PointQuery(ZrObjectBase* self, int32_t target, bool precise, bool notMe, CollisionResults* found,
                      float x, float y, float, float)
{
    return Command_CollisionPoint(self, target, precise, notMe, found, x, y);
}

// The point fills both coordinate pairs, of which PointQuery ignores the second, and it is also
// the origin for ordering.
void CollisionPointList(BuiltinCall& c, float x, float y, InstanceTarget target, bool precise, bool notMe,
                        int32_t list, bool ordered)
{
    ShapeList(c, PointQuery, x, y, x, y, target.value, precise, notMe, list, ordered, x, y);
}

// The origin is the middle of the rectangle: corners (0, 0) and (10, 20) give (5, 10), in
// whichever order the corners come.
void CollisionRectangleList(BuiltinCall& c, float x1, float y1, float x2, float y2, InstanceTarget target,
                            bool precise, bool notMe, int32_t list, bool ordered)
{
    ShapeList(c, Command_CollisionRectangle, x1, y1, x2, y2, target.value, precise, notMe, list, ordered,
              (x1 + x2) / 2.0f, (y1 + y2) / 2.0f);
}

// Uses the same box as collision_circle, but the origin is the centre as given, so nothing has to
// be averaged back out of the box.
void CollisionCircleList(BuiltinCall& c, float x, float y, float r, InstanceTarget target, bool precise,
                         bool notMe, int32_t list, bool ordered)
{
    ShapeList(c, Command_CollisionEllipse, x - r, y - r, x + r, y + r, target.value, precise, notMe, list,
              ordered, x, y);
}

void CollisionEllipseList(BuiltinCall& c, float x1, float y1, float x2, float y2, InstanceTarget target,
                          bool precise, bool notMe, int32_t list, bool ordered)
{
    ShapeList(c, Command_CollisionEllipse, x1, y1, x2, y2, target.value, precise, notMe, list, ordered,
              (x1 + x2) / 2.0f, (y1 + y2) / 2.0f);
}

// The origin is the first end of the line, not its middle. With ordered set, swapping the two ends
// therefore changes the order of the list though the line is the same.
void CollisionLineList(BuiltinCall& c, float x1, float y1, float x2, float y2, InstanceTarget target,
                       bool precise, bool notMe, int32_t list, bool ordered)
{
    ShapeList(c, Command_CollisionLine, x1, y1, x2, y2, target.value, precise, notMe, list, ordered, x1, y1);
}

} // namespace

CDS_List* Function_QueryList(int32_t index)
{
    return g_DataServices.listGet(index);
}

// Adds the hits behind whatever the list already holds; it is not cleared first. The result is the
// number of hits, not the new size of the list.
double Function_AppendQueryResults(int32_t listIndex, const CollisionResults& found, bool ordered,
                                   float originX, float originY)
{
    CDS_List* list = Function_QueryList(listIndex);
    // A missing list raises nothing here: three hits still return 3, only nothing is stored.
    if (list == nullptr)
        return double(found.Count());
    TArray<int32_t> ids;
    // The ids are put in their final order before the first append, so the loop below only has to
    // keep that order.
    Collision_ResultIds(found, ordered, originX, originY, &ids);
    for (int32_t id : ids)
    {
        // A list holds RValues, so each id is stored as a plain real, the same form that the
        // single-result builtins return.
        RValue v;
        RValue_SetReal(&v, double(id));
        g_DataServices.listAppend(list, &v);
    }
    return double(found.Count());
}

// A const at namespace scope has internal linkage by default; extern lets other files link to
// these bindings. They must stay outside the unnamed namespace for the same reason.
extern const BuiltinFn F_CollisionPoint = Builtin_Bind<CollisionPoint>;
extern const BuiltinFn F_CollisionRectangle = Builtin_Bind<CollisionRectangle>;
extern const BuiltinFn F_CollisionCircle = Builtin_Bind<CollisionCircle>;
extern const BuiltinFn F_CollisionEllipse = Builtin_Bind<CollisionEllipse>;
extern const BuiltinFn F_CollisionLine = Builtin_Bind<CollisionLine>;
extern const BuiltinFn F_CollisionPointList = Builtin_Bind<CollisionPointList>;
extern const BuiltinFn F_CollisionRectangleList = Builtin_Bind<CollisionRectangleList>;
extern const BuiltinFn F_CollisionCircleList = Builtin_Bind<CollisionCircleList>;
extern const BuiltinFn F_CollisionEllipseList = Builtin_Bind<CollisionEllipseList>;
extern const BuiltinFn F_CollisionLineList = Builtin_Bind<CollisionLineList>;

// The counts cover script arguments only, not the BuiltinCall that the functions take first. A
// point has x, y, target, precise and notMe, so 5; a list form adds the list and the ordered flag,
// so 7. Change a signature and its count together.
void Game_RegisterCollisionFunctions()
{
    RegisterBuiltin("collision_point", F_CollisionPoint, 5);
    RegisterBuiltin("collision_point_list", F_CollisionPointList, 7);
    RegisterBuiltin("collision_rectangle", F_CollisionRectangle, 7);
    RegisterBuiltin("collision_rectangle_list", F_CollisionRectangleList, 9);
    RegisterBuiltin("collision_circle", F_CollisionCircle, 6);
    RegisterBuiltin("collision_circle_list", F_CollisionCircleList, 8);
    RegisterBuiltin("collision_ellipse", F_CollisionEllipse, 7);
    RegisterBuiltin("collision_ellipse_list", F_CollisionEllipseList, 9);
    RegisterBuiltin("collision_line", F_CollisionLine, 7);
    RegisterBuiltin("collision_line_list", F_CollisionLineList, 9);
}
