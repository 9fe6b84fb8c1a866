// instance_* queries: finding, counting and testing instances by target,
// position, place and distance; the *_list forms append every instance
// found to a ds_list.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_GameBuiltins.h"
#include "Files/Function/Function_QueryList.h"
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

double InstanceFind(BuiltinCall& c, InstanceTarget target, int32_t n)
{
    return double(Instance_Find(SelfObject(c.self), SelfObject(c.other), target.value, n));
}

double InstanceExists(BuiltinCall& c, InstanceTarget target)
{
    return Instance_Exists(SelfObject(c.self), SelfObject(c.other), target.value) ? 1.0 : 0.0;
}

double InstanceNumber(BuiltinCall& c, InstanceTarget target)
{
    return double(Instance_Number(SelfObject(c.self), SelfObject(c.other), target.value));
}

double InstancePosition(float x, float y, InstanceTarget target)
{
    return IdOf(Command_InstancePosition(target.value, nullptr, x, y));
}

double InstanceNearest(float x, float y, InstanceTarget target)
{
    return IdOf(Command_InstanceNearest(target.value, x, y));
}

double InstanceFurthest(float x, float y, InstanceTarget target)
{
    return IdOf(Command_InstanceFurthest(target.value, x, y));
}

double InstancePlace(BuiltinCall& c, float x, float y, InstanceTarget target)
{
    return IdOf(Command_InstancePlace(SelfObject(c.self), target.value, nullptr, x, y));
}

void InstancePositionList(BuiltinCall& c, float x, float y, InstanceTarget target, int32_t listIndex,
                          bool ordered)
{
    CDS_List* list = Function_QueryList(listIndex);
    if (list == nullptr)
        return;
    CollisionResults found;
    Command_InstancePosition(target.value, &found, x, y);
    RValue_SetReal(&c.result, Function_AppendQueryResults(list, found, ordered, x, y));
}

void InstancePlaceList(BuiltinCall& c, float x, float y, InstanceTarget target, int32_t listIndex,
                       bool ordered)
{
    CDS_List* list = Function_QueryList(listIndex);
    if (list == nullptr)
        return;
    CollisionResults found;
    Command_InstancePlace(SelfObject(c.self), target.value, &found, x, y);
    RValue_SetReal(&c.result, Function_AppendQueryResults(list, found, ordered, x, y));
}

} // namespace

extern const BuiltinFn F_InstanceFind = Builtin_Bind<InstanceFind>;
extern const BuiltinFn F_InstanceExists = Builtin_Bind<InstanceExists>;
extern const BuiltinFn F_InstanceNumber = Builtin_Bind<InstanceNumber>;
extern const BuiltinFn F_InstancePosition = Builtin_Bind<InstancePosition>;
extern const BuiltinFn F_InstanceNearest = Builtin_Bind<InstanceNearest>;
extern const BuiltinFn F_InstanceFurthest = Builtin_Bind<InstanceFurthest>;
extern const BuiltinFn F_InstancePlace = Builtin_Bind<InstancePlace>;
extern const BuiltinFn F_InstancePositionList = Builtin_Bind<InstancePositionList>;
extern const BuiltinFn F_InstancePlaceList = Builtin_Bind<InstancePlaceList>;
