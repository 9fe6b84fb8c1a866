/*
 * Resolves a variable's name to an id and then reads, writes, tests or removes the value under
 * that id on the global object, an instance or a struct. Builtin names are looked up before
 * ordinary ones, and only the writing paths may register a new name. Values are first read into a
 * local RValue that starts unset, then moved to the caller only when something was found, so a
 * failed read leaves the caller's value alone. The existence test for a target runs the
 * single-object test on each instance visited and passes its answer back through a small search
 * record.
 */
#include "Files/Code/Code_VariableByName.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_InstanceLookup.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_MemberMap.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/Variable_BuiltIn.h"

namespace
{

// Overwrites the fields without releasing what they held, so it is only for an RValue that holds
// nothing or whose value has just been moved elsewhere.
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
    // The builtin table is asked first, so a builtin name keeps its builtin id; the fallback only
    // finds, so reading an unknown name registers nothing.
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
    // With a count of 40, ids 0 to 39 pass and 40 does not. The -1 of an unknown name would pass
    // too, so callers rule out negative ids first.
    return id < Variable_BuiltIn_InstanceCount();
}

// The value of object's variable id into out (which holds nothing); unset
// when there is none.
void ReadVariable(ZrObjectBase* object, int32_t id, RValue* out)
{
    SetUnset(out);
    // These go through the general access path, which runs the getters; createArray is false, so a
    // missing variable is not made into an array by being read.
    if (object == g_pGlobalObject || IsInstanceBuiltin(id))
    {
        Variable_GetValue_Direct(object, id, ARRAY_INDEX_NONE, out, false, false);
        return;
    }
    ZrObjectBase* owner = object;
    RValue* member = object->PeekMember(id);
    // The prototype is consulted only when the object has no cell for the id; a cell of its own
    // hides the prototype's, whatever it holds.
    if (member == nullptr && object->m_prototype != nullptr)
    {
        member = object->m_prototype->PeekMember(id);
        // A property of the prototype (an engine object's accessor) is read
        // for the object, as the interpreter reads it.
        owner = member != nullptr && IsPropertyValue(member) ? object : object->m_prototype;
    }
    if (member == nullptr)
        return;
    // The scope names the owner for as long as the element read below runs, so it has to be set up
    // before that call.
    ArrayOwnerScope ownerScope(owner);
    ArrayGetElement(out, member, owner, ARRAY_INDEX_NONE, false, false);
}

// A read value into out, which is left untouched for an unset value.
bool TakeRead(RValue* out, RValue* read)
{
    if (RValue_Kind(read) == KIND_UNSET)
        return false;
    *out = *read;
    // The value now belongs to out; clearing read without a release keeps the two from both
    // holding one reference.
    SetUnset(read);
    return true;
}

// Written as the interpreter writes a member: a property the prototype
// holds (an engine object's accessor) runs its setter for the object.
void WriteVariable(ZrObjectBase* object, int32_t id, const RValue* value)
{
    Variable_SetValue_Direct(object, id, ARRAY_INDEX_NONE, value);
}

template <typename Visit> void ForEachSetMember(const ZrObjectBase* object, Visit visit)
{
    const MemberMap* members = object->m_members;
    if (members == nullptr)
        return;
    for (int32_t i = 0; i < members->Slots(); ++i)
    {
        const RValue* cell = members->CellAt(i);
        if (cell != nullptr && IsSet(cell))
            visit(members->IdAt(i));
    }
}

struct ExistsSearch
{
    const char* name;
    bool found;
};

// Returns false once a match is recorded, since one is enough, and true otherwise. Inactive
// instances are turned away before the name test, so no variable of theirs is read.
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

} // namespace

// --- Globals ---

bool Variable_GlobalExistsByName(const char* name)
{
    const int32_t id = ReadId(name);
    // Peeks at the cell in place, so there is no copy to release.
    return id >= 0 && g_pGlobalObject != nullptr && IsSet(g_pGlobalObject->PeekMember(id));
}

bool Variable_GlobalGetByName(const char* name, RValue* out)
{
    const int32_t id = ReadId(name);
    if (id < 0 || IsInstanceBuiltin(id) || g_pGlobalObject == nullptr)
        return false;
    RValue read;
    Variable_GetValue_Direct(g_pGlobalObject, id, ARRAY_INDEX_NONE, &read, false, false);
    return TakeRead(out, &read);
}

void Variable_GlobalSetByName(const char* name, const RValue* value)
{
    // Builtin names are settled here and return early, so they never reach the call below that
    // would register them as ordinary variables.
    const int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0)
    {
        if (!IsInstanceBuiltin(builtin))
            Variable_SetValue_Direct(g_pGlobalObject, builtin, ARRAY_INDEX_NONE, value);
        return;
    }
    const int32_t id = Variable_GetOrAddInstance(name);
    if (id >= 0)
        Variable_GlobalSetDirect(id, ARRAY_INDEX_NONE, value);
}

// --- Instances and structs ---

bool Variable_Exists(ZrObjectBase* object, const char* name)
{
    if (object == nullptr || name == nullptr)
        return false;
    const int32_t id = ReadId(name);
    if (id < 0)
        return false;
    if (object->m_kind == OBJECT_KIND_INSTANCE)
    {
        // An instance's builtin may come from a getter and not a stored member, so the test
        // performs a real read.
        RValue read;
        Variable_GetValue_Direct(object, id, ARRAY_INDEX_NONE, &read, false, false);
        const bool set = IsSet(&read);
        // The read was made only for the test, so a reference it obtained must be released here or
        // it would leak; the answer is already saved in set.
        if (RValue_IsRefKind(read.kind))
            ReleaseValue(&read);
        return set;
    }
    if (IsSet(object->PeekMember(id)))
        return true;
    return object->m_prototype != nullptr && IsSet(object->m_prototype->PeekMember(id));
}

bool Variable_ExistsInTarget(ZrObjectBase* self, ZrObjectBase* other, int32_t target, const char* name)
{
    ExistsSearch search{name, false};
    // These targets can name several instances and need a visit; the other negative ones resolve
    // to at most one object, and none found leaves the answer false.
    if (target == VM_TARGET_ALL || target >= 0)
        Instance_VisitTarget(target, HasVariable, &search);
    else if (ZrObjectBase* object = FindTargetInstance(self, other, target))
        HasVariable(object, &search);
    return search.found;
}

bool Variable_GetByName(ZrObjectBase* object, const char* name, RValue* out)
{
    const int32_t id = ReadId(name);
    if (object == nullptr || id < 0)
        return false;
    RValue read;
    ReadVariable(object, id, &read);
    return TakeRead(out, &read);
}

bool Variable_SetByName(ZrObjectBase* object, const char* name, const RValue* value, RValue* old)
{
    const int32_t id = WriteId(name);
    if (id < 0)
        return false;
    // The old value has to be read before the write below replaces it.
    if (old != nullptr)
    {
        RValue read;
        ReadVariable(object, id, &read);
        TakeRead(old, &read);
    }
    WriteVariable(object, id, value);
    return true;
}

int32_t Variable_CountSetMembers(const ZrObjectBase* object)
{
    int32_t count = 0;
    ForEachSetMember(object, [&](int32_t) { ++count; });
    return count;
}

void Variable_AppendSetMemberNames(const ZrObjectBase* object, RefDynamicArrayOfRValue* names)
{
    // Uses the same filter as the count, so on an unchanged object the number of names appended
    // equals Variable_CountSetMembers.
    ForEachSetMember(object,
                     [&](int32_t id)
                     {
                         ScopedRValue name;
                         MakeStringValue(&name.v, Variable_GetName(id));
                         names->Append(&name.v);
                     });
}

void Variable_RemoveMember(ZrObjectBase* object, const char* name)
{
    const int32_t id = ReadId(name);
    if (object == nullptr || id < 0 || object->m_members == nullptr)
        return;
    // Only the object's own map is searched, so a prototype's member of that name stays. The entry
    // leaves the map first, then its value is released, and only then does the emptied cell go
    // back to the map.
    RValue* cell = object->m_members->Remove(id);
    if (cell == nullptr)
        return;
    RValue_Free(cell);
    object->m_members->GiveBackCell(cell, nullptr);
}
