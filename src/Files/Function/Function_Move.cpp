// move_*: moving the calling instance against other instances, snapping,
// wrapping and scattering it, and setting its motion towards a point.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_GameBuiltins.h"
#include "Files/Run/Run_CommandMove.h"

namespace
{

// The call record comes first in a bound function and is not a script argument: the two snaps are
// the 2 given when move_random is registered. SelfObject(c.self) turns the caller into the object
// that the Command_ functions act on, here and in each function below.
void MoveRandom(BuiltinCall& c, int32_t hsnap, int32_t vsnap)
{
    Command_MoveRandom(SelfObject(c.self), hsnap, vsnap);
}

void MoveSnap(BuiltinCall& c, float hsnap, float vsnap)
{
    Command_MoveSnap(SelfObject(c.self), hsnap, vsnap);
}

void MoveTowardsPoint(BuiltinCall& c, float x, float y, float speed)
{
    Command_MoveTowardsPoint(SelfObject(c.self), x, y, speed);
}

// All is fixed when the template is bound, so one body serves two builtins: move_contact_solid
// binds MoveContact<false> and move_contact_all binds MoveContact<true>.
template <bool All> void MoveContact(BuiltinCall& c, float direction, float maxDistance)
{
    Command_MoveContact(SelfObject(c.self), All, direction, maxDistance);
}

template <bool All> void MoveOutside(BuiltinCall& c, float direction, float maxDistance)
{
    Command_MoveOutside(SelfObject(c.self), All, direction, maxDistance);
}

// Command_MoveBounce takes advanced before All, while the contact and outside commands take All
// straight after the object. Both are bools here, so swapping them would compile without
// complaint.
template <bool All> void MoveBounce(BuiltinCall& c, bool advanced)
{
    Command_MoveBounce(SelfObject(c.self), advanced, All);
}

void MoveWrap(BuiltinCall& c, bool horizontal, bool vertical, float margin)
{
    Command_MoveWrap(SelfObject(c.self), horizontal, vertical, margin);
}

} // namespace

// A const at namespace scope is private to its file by default; extern gives these pointers
// external linkage, and the initialiser still makes each line a definition.
extern const BuiltinFn F_MoveRandom = Builtin_Bind<MoveRandom>;
extern const BuiltinFn F_MoveSnap = Builtin_Bind<MoveSnap>;
extern const BuiltinFn F_MoveTowardsPoint = Builtin_Bind<MoveTowardsPoint>;
extern const BuiltinFn F_MoveContactSolid = Builtin_Bind<MoveContact<false>>;
extern const BuiltinFn F_MoveContactAll = Builtin_Bind<MoveContact<true>>;
extern const BuiltinFn F_MoveOutsideSolid = Builtin_Bind<MoveOutside<false>>;
extern const BuiltinFn F_MoveOutsideAll = Builtin_Bind<MoveOutside<true>>;
extern const BuiltinFn F_MoveBounceSolid = Builtin_Bind<MoveBounce<false>>;
extern const BuiltinFn F_MoveBounceAll = Builtin_Bind<MoveBounce<true>>;
extern const BuiltinFn F_MoveWrap = Builtin_Bind<MoveWrap>;

void Game_RegisterMoveFunctions()
{
    // The last number counts script arguments only, so it must follow the bound function's
    // parameters without the BuiltinCall.
    RegisterBuiltin("move_random", F_MoveRandom, 2);
    RegisterBuiltin("move_snap", F_MoveSnap, 2);
    RegisterBuiltin("move_towards_point", F_MoveTowardsPoint, 3);
    RegisterBuiltin("move_contact_solid", F_MoveContactSolid, 2);
    RegisterBuiltin("move_contact_all", F_MoveContactAll, 2);
    RegisterBuiltin("move_outside_solid", F_MoveOutsideSolid, 2);
    RegisterBuiltin("move_outside_all", F_MoveOutsideAll, 2);
    RegisterBuiltin("move_bounce_solid", F_MoveBounceSolid, 1);
    RegisterBuiltin("move_bounce_all", F_MoveBounceAll, 1);
    RegisterBuiltin("move_wrap", F_MoveWrap, 3);
}
