// distance_*: distances from the calling instance's bounding box.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_GameBuiltins.h"
#include "Files/Function/Function_Target.h"
#include "Files/Run/Run_CommandMove.h"

namespace
{

// Measures from the calling instance to a point or to a target by handing the call's self object
// to the movement commands. The results go back to the script as reals.
double DistanceToPoint(BuiltinCall& c, double x, double y)
{
    return Command_DistanceToPoint(SelfObject(c.self), x, y);
}

double DistanceToObject(BuiltinCall& c, InstanceTarget target)
{
    // The other object is passed along with self, beside the unwrapped target value.
    return double(Command_DistanceToObject(SelfObject(c.self), SelfObject(c.other), target.value));
}

} // namespace

// A namespace-scope const has internal linkage by default; extern lets other files link to these
// two bindings.
extern const BuiltinFn F_DistanceToPoint = Builtin_Bind<DistanceToPoint>;
extern const BuiltinFn F_DistanceToObject = Builtin_Bind<DistanceToObject>;

void Game_RegisterDistanceFunctions()
{
    RegisterBuiltin("distance_to_point", F_DistanceToPoint, 2);
    RegisterBuiltin("distance_to_object", F_DistanceToObject, 1);
}
