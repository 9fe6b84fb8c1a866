// motion_*: setting and adding to the calling instance's motion.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_GameBuiltins.h"
#include "Files/Object/Instance_Class.h"

namespace
{

// Sets or adds to the motion of the calling instance; when CInstance::From finds no instance in
// the call's self, both builtins do nothing.
void MotionSet(BuiltinCall& c, float direction, float speed)
{
    if (CInstance* self = CInstance::From(c.self))
    {
        self->SetDirection(direction);
        self->SetSpeed(speed);
    }
}

void MotionAdd(BuiltinCall& c, float direction, float speed)
{
    if (CInstance* self = CInstance::From(c.self))
        self->AddMotion(direction, speed);
}

} // namespace

// extern is needed for use from other files, since a const at namespace scope is otherwise local
// to its file.
extern const BuiltinFn F_MotionSet = Builtin_Bind<MotionSet>;
extern const BuiltinFn F_MotionAdd = Builtin_Bind<MotionAdd>;

void Game_RegisterMotionFunctions()
{
    RegisterBuiltin("motion_set", F_MotionSet, 2);
    RegisterBuiltin("motion_add", F_MotionAdd, 2);
}
