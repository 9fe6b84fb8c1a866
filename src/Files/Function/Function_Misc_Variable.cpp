// Variables by name at run time: globals, instance variables and struct
// members. The instance and struct forms of each operation share one
// function: a struct or instance value names its object, any other value is
// a target whose first instance is the object.

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_InstanceLookup.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_MemberMap.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Misc.h"
#include "Platform/Platform_CellPool.h"

namespace
{

void SetUnset(RValue* v)
{
    v->i64 = 0;
    v->flags = 0;
    v->kind = KIND_UNSET;
}

bool IsSet(const RValue* v)
{
    return v != nullptr && RValue_Kind(v) != KIND_UNSET;
}

// The id of a name for reading: a builtin variable, else a known name; -1
// for a name no variable has.
int32_t ReadId(const char* name)
{
    const int32_t id = Variable_BuiltIn_Find(name);
    return id >= 0 ? id : Variable_FindInstance(name);
}

// The id of a name for writing: a new one for a name not seen before.
int32_t WriteId(const char* name)
{
    const int32_t id = Variable_BuiltIn_Find(name);
    return id >= 0 ? id : Variable_GetOrAddInstance(name);
}

// Ids below this are the builtin variables of instances.
bool IsInstanceBuiltin(int32_t id)
{
    return id < Variable_BuiltIn_InstanceCount();
}

// The object an argument names: the object of a struct or instance value,
// else the first instance of the target it reads as.
ZrObjectBase* TargetObject(CInstance* self, CInstance* other, const RValue* args, int index)
{
    if (RValue_Kind(&args[index]) == KIND_OBJECT)
        return args[index].obj;
    const int32_t target = GetArgInt32(args, index);
    return FindTargetInstance(SelfObject(self), SelfObject(other), target);
}

// The value of object's variable id into out (which holds nothing); unset
// when there is none. On any object but the global object, a variable that
// is not an instance builtin is the object's own member or its prototype's;
// the running function's statics are not looked at.
void ReadVariable(ZrObjectBase* object, int32_t id, RValue* out)
{
    SetUnset(out);
    if (object == g_pGlobalObject || IsInstanceBuiltin(id))
    {
        Variable_GetValue_Direct(object, id, ARRAY_INDEX_NONE, out, false, false);
        return;
    }
    ZrObjectBase* owner = object;
    RValue* member = object->PeekMember(id);
    if (member == nullptr && object->m_prototype != nullptr)
    {
        owner = object->m_prototype;
        member = owner->PeekMember(id);
    }
    if (member == nullptr)
        return;
    ArrayOwnerScope ownerScope(owner);
    ArrayGetElement(out, member, owner, ARRAY_INDEX_NONE, false, false);
}

// The value into result, which stays undefined for an unset value.
void TakeRead(RValue& result, RValue* read)
{
    if (RValue_Kind(read) == KIND_UNSET)
        return;
    result = *read;
    SetUnset(read);
}

// On any object but the global object, a variable that is not an instance
// builtin goes into the object's own member (made when missing), with the
// object as the collector's owner of what it comes to hold.
void WriteVariable(ZrObjectBase* object, int32_t id, const RValue* value)
{
    if (object == g_pGlobalObject || IsInstanceBuiltin(id))
    {
        Variable_SetValue_Direct(object, id, ARRAY_INDEX_NONE, value);
        return;
    }
    RValue* member = object->GetOrCreateMember(id);
    if (member == nullptr)
        return;
    GCOwnerScope owner(object);
    AssignArrayElement(member, value, object, ARRAY_INDEX_NONE);
}

// --- Globals ---

bool VariableGlobalExists(const char* name)
{
    const int32_t id = ReadId(name);
    return id >= 0 && g_pGlobalObject != nullptr && IsSet(g_pGlobalObject->PeekMember(id));
}

void VariableGlobalGet(BuiltinCall& call, const char* name)
{
    const int32_t id = ReadId(name);
    if (id < 0 || IsInstanceBuiltin(id) || g_pGlobalObject == nullptr)
        return;
    RValue read;
    Variable_GetValue_Direct(g_pGlobalObject, id, ARRAY_INDEX_NONE, &read, false, false);
    TakeRead(call.result, &read);
}

// A builtin variable's name writes the global object's member of that index
// (instance builtins are not globals: nothing happens); any other name is
// written as a global, under a new id when it is new.
void VariableGlobalSet(const char* name, const RValue& value)
{
    const int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0)
    {
        if (!IsInstanceBuiltin(builtin))
            Variable_SetValue_Direct(g_pGlobalObject, builtin, ARRAY_INDEX_NONE, &value);
        return;
    }
    const int32_t id = Variable_GetOrAddInstance(name);
    if (id >= 0)
        Variable_GlobalSetDirect(id, ARRAY_INDEX_NONE, &value);
}

// --- Instances and structs ---

struct ExistsSearch
{
    const char* name;
    bool found;
};

bool HasVariable(ZrObjectBase* instance, void* user)
{
    auto* search = static_cast<ExistsSearch*>(user);
    if (Instance_IsActive(instance) && Variable_Exists(instance, search->name))
    {
        search->found = true;
        return false;
    }
    return true;
}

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
        ExistsSearch search{GetArgString(args, 1), false};
        if (target == VM_TARGET_ALL || target >= 0)
        {
            Instance_VisitTarget(target, HasVariable, &search);
        }
        else if (ZrObjectBase* object = FindTargetInstance(SelfObject(self), SelfObject(other), target))
        {
            HasVariable(object, &search);
        }
        exists = search.found;
    }
    RValue_SetBool(&result, exists);
}

void F_VariableGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    ZrObjectBase* object = TargetObject(self, other, args, 0);
    const int32_t id = ReadId(GetArgString(args, 1));
    if (object == nullptr || id < 0)
        return;
    RValue read;
    ReadVariable(object, id, &read);
    TakeRead(result, &read);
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
    const int32_t id = WriteId(name);
    if (id < 0)
        return;
    if (Result == SetResult::Old)
    {
        RValue read;
        ReadVariable(object, id, &read);
        TakeRead(result, &read);
    }
    WriteVariable(object, id, &args[2]);
    if (Result == SetResult::New)
        RValue_Copy(&result, &args[2]);
}

// Members of the object's member map that hold a value (a member emptied by
// delete holds none).
template <typename Visit> void ForEachSetMember(const ZrObjectBase* object, Visit visit)
{
    const MemberMap* members = object->m_members;
    if (members == nullptr)
        return;
    for (int32_t i = 0; i < members->Capacity(); ++i)
    {
        const MemberMap::Entry* e = members->EntryAt(i);
        if (e != nullptr && e->hash != 0 && IsSet(e->value))
            visit(e->key);
    }
}

void F_VariableNamesCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    const ZrObjectBase* object = TargetObject(self, other, args, 0);
    if (object == nullptr)
    {
        RValue_SetReal(&result, -1.0);
        return;
    }
    int32_t count = 0;
    ForEachSetMember(object, [&](int32_t) { ++count; });
    RValue_SetReal(&result, double(count));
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
    if (object == nullptr)
        return;
    ForEachSetMember(object,
                     [&](int32_t id)
                     {
                         ScopedRValue name;
                         MakeStringValue(&name.v, Variable_GetName(id));
                         names->Append(&name.v);
                     });
}

// The member's value is released and its entry taken out of the member map.
void F_VariableStructRemove(RValue&, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    ZrObjectBase* object = TargetObject(self, other, args, 0);
    const int32_t id = ReadId(GetArgString(args, 1));
    if (object == nullptr || id < 0 || object->m_members == nullptr)
        return;
    RValue* cell = object->PeekMember(id);
    if (cell == nullptr)
        return;
    object->m_members->Remove(id);
    RValue_Free(cell);
    CellPool_Release(cell, nullptr);
}

} // namespace

bool Variable_Exists(ZrObjectBase* object, const char* name)
{
    if (object == nullptr || name == nullptr)
        return false;
    const int32_t id = ReadId(name);
    if (id < 0)
        return false;
    if (object->m_kind == OBJECT_KIND_INSTANCE)
    {
        RValue read;
        Variable_GetValue_Direct(object, id, ARRAY_INDEX_NONE, &read, false, false);
        const bool set = IsSet(&read);
        if (RValue_IsRefKind(read.kind))
            ReleaseValue(&read);
        return set;
    }
    if (object->m_slots != nullptr)
        return true;
    if (IsSet(object->PeekMember(id)))
        return true;
    return object->m_prototype != nullptr && IsSet(object->m_prototype->PeekMember(id));
}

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
