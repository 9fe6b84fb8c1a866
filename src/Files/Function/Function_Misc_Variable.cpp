// Variables by name at run time: globals, instance variables and struct
// members, bound over Code_VariableByName. The instance and struct forms of
// each operation share one function: a struct or instance value names its
// object, any other value is a target whose first instance is the object.

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_InstanceLookup.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_VariableByName.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Misc.h"

namespace
{

// The object an argument names: the object of a struct or instance value,
// else the first instance of the target it reads as.
ZrObjectBase* TargetObject(CInstance* self, CInstance* other, const RValue* args, int index)
{
    if (RValue_Kind(&args[index]) == KIND_OBJECT)
        return args[index].obj;
    const int32_t target = GetArgInt32(args, index);
    return FindTargetInstance(SelfObject(self), SelfObject(other), target);
}

// --- Globals ---

bool VariableGlobalExists(const char* name)
{
    return Variable_GlobalExistsByName(name);
}

// The result stays as the caller set it for a global that holds nothing.
void VariableGlobalGet(BuiltinCall& call, const char* name)
{
    Variable_GlobalGetByName(name, &call.result);
}

void VariableGlobalSet(const char* name, const RValue& value)
{
    Variable_GlobalSetByName(name, &value);
}

// --- Instances and structs ---
// Not bound: argument 0 is read by its kind (an object, or a target number)
// before the name is read.

// (target or struct, name): for a target, whether any of its instances that
// is neither destroyed nor deactivated has the variable.
void F_VariableExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    bool exists = false;
    if (RValue_Kind(&args[0]) == KIND_OBJECT)
    {
        exists = Variable_Exists(args[0].obj, GetArgString(args, 1));
    }
    else
    {
        const int32_t target = GetArgInt32(args, 0);
        exists = Variable_ExistsInTarget(SelfObject(self), SelfObject(other), target, GetArgString(args, 1));
    }
    RValue_SetBool(&result, exists);
}

void F_VariableGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    ZrObjectBase* object = TargetObject(self, other, args, 0);
    Variable_GetByName(object, GetArgString(args, 1), &result);
}

enum class SetResult
{
    None,
    New, // the value written
    Old, // the value the variable held before
};

template <SetResult Result>
void F_VariableSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<3> pad;
    args = pad.Get(args, argc);
    ZrObjectBase* object = TargetObject(self, other, args, 0);
    const char* name = GetArgString(args, 1);
    if (object == nullptr)
        return;
    if (!Variable_SetByName(object, name, &args[2], Result == SetResult::Old ? &result : nullptr))
        return;
    if (Result == SetResult::New)
        RValue_Copy(&result, &args[2]);
}

void F_VariableNamesCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    const ZrObjectBase* object = TargetObject(self, other, args, 0);
    RValue_SetReal(&result, object != nullptr ? double(Variable_CountSetMembers(object)) : -1.0);
}

// A new array of the member names, in the member map's slot order.
void F_VariableGetNames(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    const ZrObjectBase* object = TargetObject(self, other, args, 0);
    RefDynamicArrayOfRValue* names = NewArrayObject();
    result.arr = names;
    result.flags = 0;
    result.kind = KIND_ARRAY;
    if (object != nullptr)
        Variable_AppendSetMemberNames(object, names);
}

void F_VariableStructRemove(RValue&, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    ZrObjectBase* object = TargetObject(self, other, args, 0);
    Variable_RemoveMember(object, GetArgString(args, 1));
}

} // namespace

void Misc_RegisterVariableFunctions()
{
    RegisterBuiltin("variable_global_exists", Builtin_Bind<VariableGlobalExists>, 1);
    RegisterBuiltin("variable_global_get", Builtin_Bind<VariableGlobalGet>, 1);
    RegisterBuiltin("variable_global_set", Builtin_Bind<VariableGlobalSet>, 2);
    RegisterBuiltin("variable_instance_exists", F_VariableExists, 2);
    RegisterBuiltin("variable_instance_get", F_VariableGet, 2);
    RegisterBuiltin("variable_instance_set", F_VariableSet<SetResult::None>, 3);
    RegisterBuiltin("variable_instance_get_names", F_VariableGetNames, 1);
    RegisterBuiltin("variable_instance_names_count", F_VariableNamesCount, 1);
    RegisterBuiltin("variable_struct_exists", F_VariableExists, 2);
    RegisterBuiltin("variable_struct_get", F_VariableGet, 2);
    RegisterBuiltin("variable_struct_set", F_VariableSet<SetResult::None>, 3);
    RegisterBuiltin("variable_struct_set_pre", F_VariableSet<SetResult::New>, 3);
    RegisterBuiltin("variable_struct_set_post", F_VariableSet<SetResult::Old>, 3);
    RegisterBuiltin("variable_struct_get_names", F_VariableGetNames, 1);
    RegisterBuiltin("variable_struct_names_count", F_VariableNamesCount, 1);
    RegisterBuiltin("variable_struct_remove", F_VariableStructRemove, 2);
}
