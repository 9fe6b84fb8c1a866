// Variables by name at run time: globals, instance variables and struct
// members, bound over Code_VariableByName. The instance and struct forms of
// each operation share one function: a struct or instance value names its
// object, any other value is a target whose first instance is the object.

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_InstanceLookupArg.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_VariableByName.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Misc.h"

namespace
{

// --- Globals ---

bool VariableGlobalExists(const char* name)
{
    return Variable_GlobalExistsByName(name);
}

// A read or write by name is the game's own, as a read or an assignment in
// its code is: a builtin variable's setter, or an accessor the game made,
// runs game code there (a door). The call holds only what the game holds
// too: the owner, an instance (which stays until the step's end) or the
// struct its argument holds.

// The result stays as the caller set it for a global that holds nothing.
void VariableGlobalGet(BuiltinCall& call, const char* name)
{
    const CodeDoor read;
    Variable_GlobalGetByName(name, &call.result);
}

void VariableGlobalSet(const char* name, const RValue& value)
{
    const CodeDoor assignment;
    Variable_GlobalSetByName(name, &value);
}

// --- Instances and structs ---

// (target or struct, name): for a target, whether any of its instances that
// is neither destroyed nor deactivated has the variable.
bool VariableExists(BuiltinCall& call, ObjectOrTarget owner, const char* name)
{
    if (owner.isObject)
        return Variable_Exists(owner.object, name);
    return Variable_ExistsInTarget(SelfObject(call.self), SelfObject(call.other), owner.target, name);
}

// The result stays as the caller set it when there is nothing to read.
void VariableGet(BuiltinCall& call, TargetObject owner, const char* name)
{
    const CodeDoor read;
    Variable_GetByName(owner.object, name, &call.result);
}

enum class SetResult
{
    None,
    New, // the value written
    Old, // the value the variable held before
};

template <SetResult Result>
void VariableSet(BuiltinCall& call, TargetObject owner, const char* name, const RValue& value)
{
    if (owner.object == nullptr)
        return;
    {
        const CodeDoor assignment;
        if (!Variable_SetByName(owner.object, name, &value, Result == SetResult::Old ? &call.result : nullptr))
            return;
    }
    if (Result == SetResult::New)
        RValue_Copy(&call.result, &value);
}

double VariableNamesCount(TargetObject owner)
{
    return owner.object != nullptr ? double(Variable_CountSetMembers(owner.object)) : -1.0;
}

// A new array of the member names, in the member map's slot order. The
// array is held by the result while the names are added.
void VariableGetNames(BuiltinCall& call, TargetObject owner)
{
    RefDynamicArrayOfRValue* names = NewArrayObject();
    call.result.arr = names;
    call.result.flags = 0;
    call.result.kind = KIND_ARRAY;
    if (owner.object != nullptr)
        Variable_AppendSetMemberNames(owner.object, names);
}

void VariableStructRemove(TargetObject owner, const char* name)
{
    Variable_RemoveMember(owner.object, name);
}

} // namespace

void Misc_RegisterVariableFunctions()
{
    RegisterBuiltin("variable_global_exists", Builtin_Bind<VariableGlobalExists>, 1);
    RegisterBuiltin("variable_global_get", Builtin_Bind<VariableGlobalGet>, 1);
    RegisterBuiltin("variable_global_set", Builtin_Bind<VariableGlobalSet>, 2);
    RegisterBuiltin("variable_instance_exists", Builtin_Bind<VariableExists>, 2);
    RegisterBuiltin("variable_instance_get", Builtin_Bind<VariableGet>, 2);
    RegisterBuiltin("variable_instance_set", Builtin_Bind<VariableSet<SetResult::None>>, 3);
    RegisterBuiltin("variable_instance_get_names", Builtin_Bind<VariableGetNames>, 1);
    RegisterBuiltin("variable_instance_names_count", Builtin_Bind<VariableNamesCount>, 1);
    RegisterBuiltin("variable_struct_exists", Builtin_Bind<VariableExists>, 2);
    RegisterBuiltin("variable_struct_get", Builtin_Bind<VariableGet>, 2);
    RegisterBuiltin("variable_struct_set", Builtin_Bind<VariableSet<SetResult::None>>, 3);
    RegisterBuiltin("variable_struct_set_pre", Builtin_Bind<VariableSet<SetResult::New>>, 3);
    RegisterBuiltin("variable_struct_set_post", Builtin_Bind<VariableSet<SetResult::Old>>, 3);
    RegisterBuiltin("variable_struct_get_names", Builtin_Bind<VariableGetNames>, 1);
    RegisterBuiltin("variable_struct_names_count", Builtin_Bind<VariableNamesCount>, 1);
    RegisterBuiltin("variable_struct_remove", Builtin_Bind<VariableStructRemove>, 2);
}
