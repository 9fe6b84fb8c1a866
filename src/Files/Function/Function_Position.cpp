// position_*: whether a point is occupied, and destroying or changing the
// instances under a point.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Function/Function_GameBuiltins.h"
#include "Files/Function/Function_Target.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_CommandQuery.h"

namespace
{

double PositionEmpty(float x, float y)
{
    return Command_PositionOccupied(VM_TARGET_ALL, x, y) ? 0.0 : 1.0;
}

bool PositionMeeting(BuiltinCall& c, float x, float y, InstanceTarget target)
{
    return Command_PositionMeeting(SelfObject(c.self), SelfObject(c.other), target.value, x, y);
}

// The Destroy, Clean Up and Create events the walk under the point runs
// are doors: the walk takes the next instance before each (instances stay
// until the step ends).
void PositionDestroy(float x, float y)
{
    const CodeDoor events;
    Command_PositionDestroy(x, y);
}

void PositionChange(float x, float y, int32_t object, bool performEvents)
{
    const CodeDoor events;
    Command_PositionChange(object, performEvents, x, y);
}

} // namespace

extern const BuiltinFn F_PositionEmpty = Builtin_Bind<PositionEmpty>;
extern const BuiltinFn F_PositionMeeting = Builtin_Bind<PositionMeeting>;
extern const BuiltinFn F_PositionDestroy = Builtin_Bind<PositionDestroy>;
extern const BuiltinFn F_PositionChange = Builtin_Bind<PositionChange>;

void Game_RegisterPositionFunctions()
{
    RegisterBuiltin("position_empty", F_PositionEmpty, 2);
    RegisterBuiltin("position_meeting", F_PositionMeeting, 3);
    RegisterBuiltin("position_destroy", F_PositionDestroy, 2);
    RegisterBuiltin("position_change", F_PositionChange, 4);
}
