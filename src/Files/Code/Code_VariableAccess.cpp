#include "Files/Code/Code_VariableAccess.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_InstanceLookup.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Variable_BuiltIn.h"

#include <cstring>

bool g_bVariableNoInstance = false;

namespace
{

constexpr int32_t kBuiltinIdLimit = 9999;

// The array owner of the member being read: set for the access, then the
// owner of the code that runs is back in place for its own writes.
class ArrayOwnerScope
{
public:
    explicit ArrayOwnerScope(ZrObjectBase* owner) : m_saved(CurrentArrayOwner)
    {
        CurrentArrayOwner = int64_t(reinterpret_cast<intptr_t>(owner));
    }
    ~ArrayOwnerScope() { CurrentArrayOwner = m_saved; }
    ArrayOwnerScope(const ArrayOwnerScope&) = delete;
    ArrayOwnerScope& operator=(const ArrayOwnerScope&) = delete;

private:
    int64_t m_saved;
};

bool IsInstance(const ZrObjectBase* object)
{
    return object != nullptr && object->m_kind == OBJECT_KIND_INSTANCE;
}

bool IsBuiltinInstanceVariable(const ZrObjectBase* object, int32_t id)
{
    return IsInstance(object) && id >= 0 && id <= kBuiltinIdLimit && id < Variable_BuiltIn_InstanceCount();
}

bool IsSet(const RValue* v)
{
    return (v->kind & KIND_MASK) != KIND_UNSET;
}

bool GlobalHasMembers()
{
    return g_pGlobalObject != nullptr && g_pGlobalObject->m_memberCount > 0;
}

void SetUnset(RValue* v)
{
    v->i64 = 0;
    v->flags = 0;
    v->kind = KIND_UNSET;
}

// Stores value with the scope as collector owner; the member keeps its
// attribute bits, and a member that was unset becomes enumerable,
// configurable and writable.
void AssignKeepingAttributes(ZrObjectBase* scope, RValue* member, int32_t index, const RValue* value)
{
    const bool wasUnset = !IsSet(member);
    const uint32_t attributes =
        wasUnset ? (RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE)
                 : (member->flags & 7u);
    GCOwnerScope owner(scope);
    AssignArrayElement(member, value, scope, index);
    member->flags = (member->flags & ~7u) | attributes;
}

struct FirstInstance
{
    ZrObjectBase* instance = nullptr;
};

bool TakeFirst(ZrObjectBase* instance, void* user)
{
    static_cast<FirstInstance*>(user)->instance = instance;
    return false;
}

ZrObjectBase* FirstOfTarget(int32_t target)
{
    FirstInstance first;
    Instance_VisitTarget(target, TakeFirst, &first);
    return first.instance;
}

struct WriteEach
{
    int32_t id;
    int32_t index;
    const RValue* value;
    bool result = false;
};

bool WriteOne(ZrObjectBase* instance, void* user)
{
    WriteEach* w = static_cast<WriteEach*>(user);
    w->result = Variable_SetValue_Direct(instance, w->id, w->index, w->value);
    return true;
}

} // namespace

bool Variable_GetValue_Direct(ZrObjectBase* object, int32_t id, int32_t index, RValue* out, bool createArray,
                              bool forWrite)
{
    SetUnset(out);
    if (object == nullptr)
        return false;
    if (IsBuiltinInstanceVariable(object, id))
    {
        const BuiltinVariable* variable = Variable_BuiltIn_Record(id);
        if (variable == nullptr || variable->getter == nullptr)
            return false;
        return variable->getter(AsInstancePointer(object), index, out);
    }

    ZrObjectBase* owner = object;
    RValue* member = object->PeekMember(id);
    if (member == nullptr && object->m_prototype != nullptr)
    {
        member = object->m_prototype->PeekMember(id);
        owner = object->m_prototype;
    }
    if (member == nullptr && VM_CurrentExec != nullptr && VM_CurrentExec->code != nullptr &&
        VM_CurrentExec->code->m_staticStruct != nullptr)
    {
        owner = VM_CurrentExec->code->m_staticStruct;
        member = owner->PeekMember(id);
    }
    if (member == nullptr)
    {
        if (!createArray)
            return false;
        owner = object;
        member = object->GetOrCreateMember(id);
        if (member == nullptr)
            return false;
        member->arr = NewArrayObject();
        member->flags = 0;
        member->kind = KIND_ARRAY;
        GC_WriteBarrier(object, member->arr);
    }
    ArrayOwnerScope ownerScope(owner);
    return ArrayGetElement(out, member, owner, index, createArray, forWrite);
}

bool Variable_SetValue_Direct(ZrObjectBase* object, int32_t id, int32_t index, const RValue* value)
{
    if (object == nullptr)
        return false;
    if (IsBuiltinInstanceVariable(object, id))
    {
        const BuiltinVariable* variable = Variable_BuiltIn_Record(id);
        if (variable == nullptr || variable->setter == nullptr)
        {
            RuntimeError("unable to set built in variable %s\n", Variable_GetName(id));
            return false;
        }
        return variable->setter(AsInstancePointer(object), index, const_cast<RValue*>(value));
    }

    GCOwnerScope ownerScope(object);
    RValue* member = object->PeekMember(id);
    if (member == nullptr && object->m_prototype != nullptr)
    {
        // A property object on the prototype is written through (its setter
        // runs for this object); any other value gets an own member.
        RValue* inherited = object->m_prototype->PeekMember(id);
        if (inherited != nullptr && IsPropertyValue(inherited))
            member = inherited;
    }
    if (member == nullptr)
        member = object->GetOrCreateMember(id);
    if (member == nullptr)
        return false;
    AssignArrayElement(member, value, object, index);
    return true;
}

bool Variable_GetByTarget(int32_t target, int32_t id, int32_t index, RValue* out, bool createArray,
                          bool forWrite)
{
    g_bVariableNoInstance = false;
    if (target >= 0 && target <= VM_TARGET_OBJECT_LAST)
        return Instance_FirstOfObject(target, id, index, out, createArray, forWrite);
    if (target == VM_TARGET_ALL || target >= VM_TARGET_INSTANCE_BASE)
    {
        ZrObjectBase* instance = FirstOfTarget(target);
        if (instance != nullptr)
            return Variable_GetValue_Direct(instance, id, index, out, createArray, forWrite);
    }
    g_bVariableNoInstance = true;
    return false;
}

bool Instance_FirstOfObject(int32_t objectIndex, int32_t id, int32_t index, RValue* out, bool createArray,
                            bool forWrite)
{
    ZrObjectBase* instance = FirstOfTarget(objectIndex);
    if (instance == nullptr)
    {
        g_bVariableNoInstance = true;
        return false;
    }
    return Variable_GetValue_Direct(instance, id, index, out, createArray, forWrite);
}

bool Variable_SetValue(int32_t target, int32_t id, int32_t index, const RValue* value)
{
    if (target < 0 && target != VM_TARGET_ALL)
        return false;
    WriteEach each{id, index, value};
    const int32_t visited = Instance_VisitTarget(target, WriteOne, &each);
    if (visited == INSTANCE_TARGET_NO_ROOM || visited == INSTANCE_TARGET_DESTROYED)
        return false;
    if (visited == 0)
    {
        if (target == VM_TARGET_ALL || target >= VM_TARGET_INSTANCE_BASE)
            RuntimeError("Unable to find any instance for object index '%d'", target);
        else
            RuntimeError("Unable to find any instance for object index '%d' name '%s'", target,
                         Object_Exists(target) ? Object_GetName(target) : "(null)");
        return false;
    }
    return each.result;
}

bool Variable_GlobalGet(int32_t id, int32_t index, RValue* out)
{
    SetUnset(out);
    // The global scope chain holds the global object alone.
    ZrObjectBase* scope = g_pGlobalObject;
    if (scope == nullptr || scope->m_memberCount == 0)
        return false;
    RValue* member = scope->PeekMember(id);
    if (member == nullptr)
        return false;
    ArrayOwnerScope ownerScope(scope);
    RValue value;
    SetUnset(&value);
    const bool ok = ArrayGetElement(&value, member, scope, index, false, false);
    if (!IsSet(&value))
    {
        RValue_Free(&value);
        SetUnset(out);
        return false;
    }
    // Accessor pairs (made by the object layer's property definitions) call
    // their getter here once that layer provides it.
    *out = value;
    return ok;
}

bool Variable_GlobalGetDirect(int32_t id, int32_t index, RValue* out, bool createArray, bool forWrite)
{
    SetUnset(out);
    if (!GlobalHasMembers())
        return false;
    ZrObjectBase* global = g_pGlobalObject;
    RValue* member = global->GetOrCreateMember(id);
    if (member == nullptr)
        return false;
    if (createArray && (member->kind & KIND_MASK) != KIND_ARRAY)
    {
        RValue_Free(member);
        member->arr = NewArrayObject();
        member->flags = 0;
        member->kind = KIND_ARRAY;
        GC_WriteBarrier(global, member->arr);
    }
    bool ok;
    {
        ArrayOwnerScope ownerScope(global);
        ok = ArrayGetElement(out, member, global, index, createArray, forWrite);
    }
    if (!IsSet(out))
    {
        // A global named like a builtin reads as a method of that builtin.
        int function = -1;
        if (FindFunctionIndex(Variable_GetName(id), &function) && function >= 0 && function < Builtin_Count())
        {
            BuiltinEntry* entry = nullptr;
            BuiltinFn fn = nullptr;
            int argc = 0;
            GetBuiltinEntry(function, &entry, &fn, &argc);
            out->flags = 0;
            MakeMethodValue(out);
            CScriptRef* method = static_cast<CScriptRef*>(out->obj);
            method->m_native = fn;
            method->m_name = entry != nullptr ? entry->name : nullptr;
            return true;
        }
    }
    return ok;
}

void Variable_GlobalSet(int32_t id, int32_t index, const RValue* value)
{
    ZrObjectBase* scope = g_pGlobalObject;
    if (scope == nullptr)
        return;
    RValue* member = scope->GetOrCreateMember(id);
    if (member == nullptr)
        return;
    // Accessor pairs call their setter here once the object layer provides it.
    AssignKeepingAttributes(scope, member, index, value);
}

void Variable_GlobalSetDirect(int32_t id, int32_t index, const RValue* value)
{
    if (!GlobalHasMembers())
        return;
    RValue* member = g_pGlobalObject->GetOrCreateMember(id);
    if (member == nullptr)
        return;
    AssignKeepingAttributes(g_pGlobalObject, member, index, value);
}

bool Variable_GlobalDelete(int32_t id, int32_t index)
{
    ZrObjectBase* scope = g_pGlobalObject;
    if (scope == nullptr || scope->m_memberCount == 0)
        return true;
    RValue* member = scope->PeekMember(id);
    if (member == nullptr)
        return true;
    RValue value;
    SetUnset(&value);
    {
        ArrayOwnerScope ownerScope(scope);
        ArrayGetElement(&value, member, scope, index, false, false);
    }
    const bool set = IsSet(&value);
    RValue_Free(&value);
    if (!set)
        return true;
    if ((member->flags & RVALUE_FLAG_CONFIGURABLE) == 0)
        return false;
    RValue unset;
    SetUnset(&unset);
    GCOwnerScope owner(scope);
    AssignArrayElement(member, &unset, scope, index);
    return true;
}

const char* Variable_TargetTypeName(ZrObjectBase* self, ZrObjectBase* other, int32_t target)
{
    static const char kUnknown[] = "<unknown_object>";
    ZrObjectBase* object = FindTargetInstance(self, other, target);
    if (object == nullptr)
    {
        g_bVariableNoInstance = true;
        return kUnknown;
    }
    if (object->m_kind == OBJECT_KIND_SCRIPTREF)
        return "function";
    if (object->m_kind == OBJECT_KIND_ACCESSOR)
        return "accessor";
    const char* name = IsInstance(object) ? Instance_GetObjectName(object) : object->m_className;
    if (name == nullptr)
    {
        g_bVariableNoInstance = true;
        return kUnknown;
    }
    if (!IsInstance(object))
    {
        if (strncmp(name, "txs_Script_", 10) == 0)
            return strlen(name) > 11 ? name + 11 : "";
        if (strncmp(name, "___struct___", 12) == 0)
            return "struct";
    }
    return name;
}

ZrObjectBase* VM_CreateLocals(int32_t slots)
{
    ZrObjectBase* locals = AllocObject(uint32_t(slots > 0 ? slots : 0), KIND_UNSET, OBJECT_KIND_STRUCT);
    locals->m_className = "Locals";
    locals->m_freePrev = nullptr;
    return locals;
}
