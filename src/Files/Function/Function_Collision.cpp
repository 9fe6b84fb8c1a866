// collision_*: the first instance of a target that a point, rectangle,
// circle, ellipse or line meets.
//
// PENDING(ds): the *_list forms append every instance found to a ds_list
// (ordered by distance when asked, Collision_ResultIds) once ds lists exist.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_GameBuiltins.h"
#include "Files/Function/Function_Target.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Run/Run_CommandQuery.h"

namespace
{

constexpr double kNoone = -4.0;

double IdOf(const CInstance* instance)
{
    return instance != nullptr ? double(instance->m_id) : kNoone;
}

double CollisionPoint(BuiltinCall& c, float x, float y, InstanceTarget target, bool precise, bool notMe)
{
    return IdOf(Command_CollisionPoint(SelfObject(c.self), target.value, precise, notMe, nullptr, x, y));
}

double CollisionRectangle(BuiltinCall& c, float x1, float y1, float x2, float y2, InstanceTarget target,
                          bool precise, bool notMe)
{
    return IdOf(Command_CollisionRectangle(SelfObject(c.self), target.value, precise, notMe, nullptr, x1, y1,
                                           x2, y2));
}

double CollisionCircle(BuiltinCall& c, float x, float y, float r, InstanceTarget target, bool precise,
                       bool notMe)
{
    return IdOf(Command_CollisionEllipse(SelfObject(c.self), target.value, precise, notMe, nullptr, x - r,
                                         y - r, x + r, y + r));
}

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

} // namespace

extern const BuiltinFn F_CollisionPoint = Builtin_Bind<CollisionPoint>;
extern const BuiltinFn F_CollisionRectangle = Builtin_Bind<CollisionRectangle>;
extern const BuiltinFn F_CollisionCircle = Builtin_Bind<CollisionCircle>;
extern const BuiltinFn F_CollisionEllipse = Builtin_Bind<CollisionEllipse>;
extern const BuiltinFn F_CollisionLine = Builtin_Bind<CollisionLine>;
