// instance_*: finding, counting and testing instances by target, position,
// place and distance (the *_list forms append every instance found to a
// ds_list); creating, copying, changing and destroying instances; and
// deactivating and activating them.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_GameBuiltins.h"
#include "Files/Function/Function_QueryList.h"
#include "Files/Function/Function_Target.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_CommandQuery.h"

namespace
{

// GML's noone value. It is the answer of the position, nearest, furthest and place lookups, and of
// creation on a layer, when there is no instance to name; creation at a depth and copying answer
// -1 instead.
constexpr double kNoone = -4.0;

double IdOf(const CInstance* instance)
{
    return instance != nullptr ? double(instance->m_id) : kNoone;
}

// Works as IdOf does, but the caller picks the number for a null instance, since the creating
// builtins do not agree on one: -1 for a depth or a copy, kNoone for a layer.
double IdOr(const CInstance* instance, double none)
{
    return instance != nullptr ? double(instance->m_id) : none;
}

// The number from Instance_Find goes back as it is and does not pass through IdOf, so the value
// for no match is the one Instance_Find chooses. Self and other go along because a target can be
// relative to the caller.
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

// The null second argument stands where InstancePositionList passes its result collector; without
// a collector the one instance returned is the whole answer.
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

// Unlike the position, nearest and furthest lookups, this one hands over self, because a place
// test moves the caller's own collision mask to x, y.
double InstancePlace(BuiltinCall& c, float x, float y, InstanceTarget target)
{
    return IdOf(Command_InstancePlace(SelfObject(c.self), target.value, nullptr, x, y));
}

// Function_QueryIntoList supplies the collector and looks after the list and the ordering; the
// lambda only runs the query into it. What the command returns is dropped here, as the matches are
// in the collector.
void InstancePositionList(BuiltinCall& c, float x, float y, InstanceTarget target, int32_t listIndex,
                          bool ordered)
{
    Function_QueryIntoList(c, listIndex, ordered, x, y,
                           [&](CollisionResults* found)
                           { Command_InstancePosition(target.value, found, x, y); });
}

// The list form of InstancePlace: the same command and the same self, with the collector in place
// of null.
void InstancePlaceList(BuiltinCall& c, float x, float y, InstanceTarget target, int32_t listIndex,
                       bool ordered)
{
    Function_QueryIntoList(c, listIndex, ordered, x, y,
                           [&](CollisionResults* found)
                           { Command_InstancePlace(SelfObject(c.self), target.value, found, x, y); });
}

// --- Creation, destruction and activation ---

// The Create, Destroy and Clean Up events these builtins run are doors:
// they hold nothing once their arguments are read.
double InstanceCreateDepth(float x, float y, int32_t depth, int32_t object)
{
    // The door is a local, so it stays open across the whole creation, events included, until the
    // id has been taken for the result.
    const CodeDoor events;
    return IdOr(Command_CreateInstanceDepth(object, depth, nullptr, x, y), -1.0);
}

// The layer is read as a name or as a number by its kind, after the object.
double InstanceCreateLayer(float x, float y, BuiltinLazyArg<int32_t> layer, int32_t object)
{
    CInstance* instance = nullptr;
    const CodeDoor events;
    // The raw kind is tested before any conversion. Calling the plain Get() on a string would ask
    // for a number, so a layer name has to take the const char* path.
    if ((layer.Value().kind & KIND_MASK) == KIND_STRING)
        instance = Command_CreateInstanceLayerByName(object, layer.Get<const char*>(), nullptr, x, y);
    else
        instance = Command_CreateInstanceLayer(object, layer.Get(), nullptr, x, y);
    return IdOr(instance, kNoone);
}

// Copies the calling instance, c.self, and answers the id of the copy, or -1 when none was made.
double InstanceCopy(BuiltinCall& c, bool performEvent)
{
    const CodeDoor events;
    return IdOr(Command_CopyInstance(c.self, performEvent), -1.0);
}

// Changes the calling instance itself. No id is returned.
void InstanceChange(BuiltinCall& c, int32_t object, bool performEvents)
{
    const CodeDoor events;
    Command_ChangeInstance(c.self, object, performEvents);
}

void F_InstanceDestroy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // (Both read before anything is looked up: a struct's valueOf runs.)
    BuiltinPlainArgs<2> plain(args, argc < 2 ? argc : 2, 0, {BuiltinWant::Int32, BuiltinWant::AsIs});
    // With no arguments the target is -1, GML's self, and the Destroy event runs. A second
    // argument of false skips the event, and arguments past the second are ignored because plain
    // holds two at most.
    const int32_t target = argc >= 1 ? Function_ArgTarget(plain.Args(), 0) : -1;
    const bool runEvent = argc >= 2 ? GetArgBool(plain.Args(), 1) : true;
    // Opened only here, after both arguments have been read, so that their conversion stays
    // outside the door.
    const CodeDoor events;
    Instance_Destroy(SelfObject(self), SelfObject(other), target, runEvent);
}

double InstanceIdGet(int32_t index)
{
    return double(Room_InstanceIdAt(index));
}

// Self goes along with notMe so that the calling instance can be the one left active.
void InstanceDeactivateAll(BuiltinCall& c, bool notMe)
{
    Instance_DeactivateAll(SelfObject(c.self), notMe);
}

void InstanceDeactivateObject(BuiltinCall& c, InstanceTarget target)
{
    Instance_DeactivateObject(SelfObject(c.self), SelfObject(c.other), target.value);
}

// The region is a corner and a size, not two corners: 100, 50, 200, 80 covers x from 100 to 300
// and y from 50 to 130.
void InstanceDeactivateRegion(BuiltinCall& c, float left, float top, float width, float height, bool inside,
                              bool notMe)
{
    Instance_DeactivateRegion(SelfObject(c.self), left, top, width, height, inside, notMe);
}

// Already has the raw builtin signature, so it is registered without Builtin_Bind. It takes no
// arguments and leaves result alone.
void F_InstanceActivateAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    Instance_ActivateAll();
}

void InstanceActivateObject(BuiltinCall& c, InstanceTarget target)
{
    Instance_ActivateObject(SelfObject(c.self), SelfObject(c.other), target.value);
}

void InstanceActivateRegion(float left, float top, float width, float height, bool inside)
{
    Instance_ActivateRegion(left, top, width, height, inside);
}

} // namespace

// A const at namespace scope is local to its file by default; extern gives these bindings external
// linkage, so other files can name them too.
extern const BuiltinFn F_InstanceFind = Builtin_Bind<InstanceFind>;
extern const BuiltinFn F_InstanceExists = Builtin_Bind<InstanceExists>;
extern const BuiltinFn F_InstanceNumber = Builtin_Bind<InstanceNumber>;
extern const BuiltinFn F_InstancePosition = Builtin_Bind<InstancePosition>;
extern const BuiltinFn F_InstanceNearest = Builtin_Bind<InstanceNearest>;
extern const BuiltinFn F_InstanceFurthest = Builtin_Bind<InstanceFurthest>;
extern const BuiltinFn F_InstancePlace = Builtin_Bind<InstancePlace>;
extern const BuiltinFn F_InstancePositionList = Builtin_Bind<InstancePositionList>;
extern const BuiltinFn F_InstancePlaceList = Builtin_Bind<InstancePlaceList>;

void Game_RegisterInstanceFunctions()
{
    // The count covers script arguments only and leaves out the BuiltinCall: InstanceFind takes c,
    // target and n, and registers 2.
    RegisterBuiltin("instance_find", F_InstanceFind, 2);
    RegisterBuiltin("instance_exists", F_InstanceExists, 1);
    RegisterBuiltin("instance_number", F_InstanceNumber, 1);
    RegisterBuiltin("instance_position", F_InstancePosition, 3);
    RegisterBuiltin("instance_position_list", F_InstancePositionList, 4);
    RegisterBuiltin("instance_nearest", F_InstanceNearest, 3);
    RegisterBuiltin("instance_furthest", F_InstanceFurthest, 3);
    RegisterBuiltin("instance_place", F_InstancePlace, 3);
    RegisterBuiltin("instance_place_list", F_InstancePlaceList, 5);
    RegisterBuiltin("instance_create_depth", Builtin_Bind<InstanceCreateDepth>, 4);
    RegisterBuiltin("instance_create_layer", Builtin_Bind<InstanceCreateLayer>, 4);
    RegisterBuiltin("instance_copy", Builtin_Bind<InstanceCopy>, 1);
    RegisterBuiltin("instance_change", Builtin_Bind<InstanceChange>, 2);
    // Registered with -1 instead of a fixed count because it takes none, one or two arguments and
    // sorts them out from argc itself.
    RegisterBuiltin("instance_destroy", F_InstanceDestroy, -1);
    RegisterBuiltin("instance_id_get", Builtin_Bind<InstanceIdGet>, 1);
    RegisterBuiltin("instance_deactivate_all", Builtin_Bind<InstanceDeactivateAll>, 1);
    RegisterBuiltin("instance_deactivate_object", Builtin_Bind<InstanceDeactivateObject>, 1);
    RegisterBuiltin("instance_deactivate_region", Builtin_Bind<InstanceDeactivateRegion>, 6);
    RegisterBuiltin("instance_activate_all", F_InstanceActivateAll, 0);
    RegisterBuiltin("instance_activate_object", Builtin_Bind<InstanceActivateObject>, 1);
    RegisterBuiltin("instance_activate_region", Builtin_Bind<InstanceActivateRegion>, 5);
}
