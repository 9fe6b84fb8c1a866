// place_*: whether a place is free of solid instances, empty, or meets a
// target, and whether the calling instance lies on a grid.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Function/Function_GameBuiltins.h"
#include "Files/Function/Function_Target.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Run/Run_CommandMove.h"
#include "Files/Run/Run_CommandQuery.h"

namespace
{

double Truth(bool b)
{
    return b ? 1.0 : 0.0;
}

double PlaceFree(BuiltinCall& c, float x, float y)
{
    return Truth(Command_PlaceFree(SelfObject(c.self), x, y));
}

double PlaceEmpty(BuiltinCall& c, float x, float y)
{
    // The target is optional: with two arguments args[2] is not read and the test covers
    // VM_TARGET_ALL.
    const int32_t target = c.argc >= 3 ? Function_ArgTarget(c.args, 2) : VM_TARGET_ALL;
    return Truth(Command_PlaceEmpty(SelfObject(c.self), target, x, y));
}

double PlaceMeeting(BuiltinCall& c, float x, float y, InstanceTarget target)
{
    int32_t t = target.value;
    // Self and other have meaning only within this call, so they are turned into the id of the
    // instance they name. If other is an instance with m_id 100005, t becomes 100005 and the query
    // gets that id.
    if (t == VM_TARGET_SELF || t == VM_TARGET_OTHER)
    {
        const CInstance* named = CInstance::From(t == VM_TARGET_SELF ? c.self : c.other);
        // Self or other may not be an instance; then nothing can be met and the answer is 0.
        if (named == nullptr)
            return 0.0;
        t = named->m_id;
    }
    if (t == VM_TARGET_NOONE)
        return 0.0;
    return Truth(Command_PlaceMeeting(SelfObject(c.self), t, x, y));
}

double PlaceSnapped(BuiltinCall& c, double hsnap, double vsnap)
{
    // The grid steps stay doubles, unlike the float positions above.
    return Truth(Command_PlaceSnapped(SelfObject(c.self), hsnap, vsnap));
}

} // namespace

// A namespace-scope const has internal linkage by default; extern lets other sources link to these
// four bindings.
extern const BuiltinFn F_PlaceFree = Builtin_Bind<PlaceFree>;
extern const BuiltinFn F_PlaceEmpty = Builtin_Bind<PlaceEmpty>;
extern const BuiltinFn F_PlaceMeeting = Builtin_Bind<PlaceMeeting>;
extern const BuiltinFn F_PlaceSnapped = Builtin_Bind<PlaceSnapped>;

void Game_RegisterPlaceFunctions()
{
    RegisterBuiltin("place_free", F_PlaceFree, 2);
    RegisterBuiltin("place_empty", F_PlaceEmpty, 2);
    RegisterBuiltin("place_meeting", F_PlaceMeeting, 3);
    RegisterBuiltin("place_snapped", F_PlaceSnapped, 2);
}
