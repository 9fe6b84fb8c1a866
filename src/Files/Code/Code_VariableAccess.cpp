/*
 * Reads, writes and deletes variables by id on instances and the global object, saves and restores
 * the globals, and prints a value as debug text. Calls that name a target find the instances
 * through Instance_VisitTarget and end in the two Direct functions, which send builtin ids to a
 * getter or setter and other ids to a member slot. The global calls go straight to g_pGlobalObject
 * and look after its attribute bits. Restoring is split into a read that leaves the globals alone
 * and an apply that takes the values over.
 */
#include "Files/Code/Code_VariableAccess.h"

#include "Files/Code/Code_Services.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_InstanceLookup.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>
#include <vector>

// Set when a target yields no instance, so a caller can tell that from a variable that is missing.
// Variable_GetByTarget clears it on entry; Instance_FirstOfObject and Variable_TargetTypeName set
// it without clearing it first.
bool g_bVariableNoInstance = false;

namespace
{

constexpr int32_t kBuiltinIdLimit = 9999;

bool IsInstance(const ZrObjectBase* object)
{
    return object != nullptr && object->m_kind == OBJECT_KIND_INSTANCE;
}

// An id has to pass both limits, and the object must be an instance: on a struct, id 5 is an
// ordinary member.
bool IsBuiltinInstanceVariable(const ZrObjectBase* object, int32_t id)
{
    return IsInstance(object) && id >= 0 && id <= kBuiltinIdLimit && id < Variable_BuiltIn_InstanceCount();
}

bool IsSet(const RValue* v)
{
    return (v->kind & KIND_MASK) != KIND_UNSET;
}

// The two global Direct functions do nothing until this holds, so they can't add the global
// object's first member; Variable_GlobalSet can.
bool GlobalHasMembers()
{
    return g_pGlobalObject != nullptr && g_pGlobalObject->m_memberCount > 0;
}

// Overwrites without releasing, so v must not own a reference at this point.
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
    // The old state is read before the assignment, which may change both kind and flags. The
    // attribute bits are the low three: if they were 5 and the assignment leaves flags at 10, the
    // result is (10 & ~7) | 5 = 13.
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

// Returning false ends the visit, so the first instance stays in the struct; WriteOne returns true
// to go on to the next.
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
    // Each instance overwrites the result, so Variable_SetValue reports the last one: a failure
    // followed by a success gives true.
    w->result = Variable_SetValue_Direct(instance, w->id, w->index, w->value);
    return true;
}

} // namespace

// Looks in the object, then its prototype, then the static struct of the running code, and makes a
// new array only if all miss and createArray is set. For a builtin id of an instance the getter's
// answer is final. out is overwritten at the start, so it must not own a value when passed in.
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
        // A property object of the prototype runs its getter for the object
        // read (an engine object's accessors), not for the prototype.
        owner = member != nullptr && IsPropertyValue(member) ? object : object->m_prototype;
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
        // The array is made on the object itself, even when it has a prototype. GC_WriteBarrier
        // follows the store because the object now refers to a new array.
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

// Differs from the read in two ways: the static struct is not consulted, and a plain value on the
// prototype is left alone while the object gets a member of its own.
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

// Object indices, VM_TARGET_ALL and instance ids are resolved here; any other target fails with
// g_bVariableNoInstance set. Reading from VM_TARGET_ALL takes the first instance visited.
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

// Writes to every instance visited, not just the first one as reads do. Negative targets other
// than VM_TARGET_ALL are refused without a message.
bool Variable_SetValue(int32_t target, int32_t id, int32_t index, const RValue* value)
{
    if (target < 0 && target != VM_TARGET_ALL)
        return false;
    WriteEach each{id, index, value};
    const int32_t visited = Instance_VisitTarget(target, WriteOne, &each);
    // These two results return false without the message below, which is for a visit that found
    // nothing.
    if (visited == INSTANCE_TARGET_NO_ROOM || visited == INSTANCE_TARGET_DESTROYED)
        return false;
    if (visited == 0)
    {
        if (target == VM_TARGET_ALL || target >= VM_TARGET_INSTANCE_BASE)
            RuntimeError("Unable to find any instance for object index '%d'", target);
        else
            RuntimeError("Unable to find any instance for object index '%d' name '%s'", target,
                         Code_ObjectExists(target) ? Code_ObjectName(target) : "(null)");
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
    if (JS_IsAccessorPair(&value))
    {
        RValue result;
        // The result is undefined before the call, so out gets a definite value even if the call
        // stores nothing. The pair is freed only afterwards, as the call works from it.
        RValue_SetUndefined(&result);
        JS_CallGetter(scope, &result, &value);
        RValue_Free(&value);
        *out = result;
        return true;
    }
    *out = value;
    return ok;
}

// Unlike Variable_GlobalGet this adds the member when it is missing, does not run accessor pairs
// itself, and can give a builtin function as the value.
bool Variable_GlobalGetDirect(int32_t id, int32_t index, RValue* out, bool createArray, bool forWrite)
{
    SetUnset(out);
    if (!GlobalHasMembers())
        return false;
    ZrObjectBase* global = g_pGlobalObject;
    RValue* member = global->GetOrCreateMember(id);
    if (member == nullptr)
        return false;
    // A value that is not an array is released and replaced: a global holding 7 and read with
    // createArray becomes a new array.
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
            method->m_nativeArgc = argc;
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
    if (JS_IsAccessorPair(member))
    {
        JS_CallSetter(scope, value, member);
        return;
    }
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

// Returns true when there is nothing to delete, and false only for a set value whose member lacks
// the configurable bit. The member is not taken out: an unset value is stored over it, and once
// the whole member is unset a later Variable_GlobalSet gives it the three default attributes
// again.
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

// Some results are literals, so the caller must not free what it gets. Both ways to the unknown
// name also raise g_bVariableNoInstance.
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
        // Compares 10 characters but cuts 11, the last underscore included: "txs_Script_Foo" gives
        // "Foo", and a name of 10 or 11 characters gives "".
        if (strncmp(name, "txs_Script_", 10) == 0)
            return strlen(name) > 11 ? name + 11 : "";
        if (strncmp(name, "___struct___", 12) == 0)
            return "struct";
    }
    return name;
}

ZrObjectBase* VM_CreateLocals(int32_t slots)
{
    // The clamp keeps a negative count from turning into a huge unsigned one; -1 would be
    // 4294967295.
    ZrObjectBase* locals = AllocObject(uint32_t(slots > 0 ? slots : 0), KIND_UNSET, OBJECT_KIND_STRUCT);
    locals->m_className = "Locals";
    locals->m_freePrev = nullptr;
    return locals;
}

// --- Saved games ---

namespace
{

void WriteS32(IBuffer* buffer, int32_t n)
{
    // The scratch value may still own what was last read, so it is released before it is reused. A
    // double holds each int32 exactly, so the number survives the detour.
    RValue_Free(g_DataServices.bufferScratch(buffer));
    RValue_SetReal(g_DataServices.bufferScratch(buffer), double(n));
    g_DataServices.bufferWrite(buffer, BUFFER_DATA_S32, g_DataServices.bufferScratch(buffer));
}

bool ReadS32(IBuffer* buffer, int32_t* out)
{
    if (g_DataServices.bufferRead(buffer, BUFFER_DATA_S32, g_DataServices.bufferScratch(buffer)) != 0)
        return false;
    *out = GetArgInt32(g_DataServices.bufferScratch(buffer), 0);
    return true;
}

bool LoadFailed()
{
    RuntimeError("Save game format has changed");
    return false;
}

} // namespace

// Values read for the slots (released unless they were taken) and the
// defined-variable flags.
struct VariableSaveRead
{
    std::vector<RValue> values;
    std::vector<uint8_t> flags;
    ~VariableSaveRead()
    {
        // Values that Variable_ApplySaved moved into slots are undefined by now, so only those
        // never taken are released.
        for (RValue& v : values)
            RValue_Free(&v);
    }
};

// The layout is the global count, that many values, the flag count, then one number per flag.
// Variable_ReadSaved reads it in the same order, so the two must change together.
void Variable_SaveAll(IBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    const int32_t count = g_VariCounts.globals > 0 ? g_VariCounts.globals : 0;
    WriteS32(buffer, count);
    RValue unset;
    SetUnset(&unset);
    for (int32_t i = 0; i < count; ++i)
    {
        // Slot i is id 100000 + i. A missing slot is written as unset so that those after it keep
        // their places.
        const RValue* slot =
            g_pGlobalObject != nullptr ? g_pGlobalObject->PeekMember(VARIABLE_ID_USER_BASE + i) : nullptr;
        WriteValueToBuffer(slot != nullptr ? slot : &unset, buffer);
    }
    const int32_t flags = g_VariableDefinedFlags.flags != nullptr ? g_VariableDefinedFlags.count : 0;
    WriteS32(buffer, flags);
    for (int32_t i = 0; i < flags; ++i)
        WriteS32(buffer, g_VariableDefinedFlags.flags[i] != 0 ? 1 : 0);
}

// Returns null on any mismatch, with the globals and flags untouched. The result belongs to the
// caller, who hands it to Variable_ApplySaved or Variable_DiscardSaved, each of which deletes it.
VariableSaveRead* Variable_ReadSaved(IBuffer* buffer)
{
    if (buffer == nullptr)
        return nullptr;
    const int32_t count = g_VariCounts.globals > 0 ? g_VariCounts.globals : 0;
    int32_t saved;
    // The save must have as many globals as the loaded game, because values are matched by
    // position alone.
    if (!ReadS32(buffer, &saved) || saved != count)
        return nullptr;
    auto* read = new VariableSaveRead;
    read->values.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i)
    {
        read->values.push_back(RValue{});
        RValue_SetUndefined(&read->values.back());
        if (!ReadValueFromBuffer(&read->values.back(), buffer))
        {
            delete read;
            return nullptr;
        }
    }
    int32_t flagCount;
    // Each flag takes 4 bytes, so 40 bytes left allow at most 10 flags; this stops a damaged count
    // from asking for a huge vector.
    if (!ReadS32(buffer, &flagCount) || flagCount < 0 || flagCount > g_DataServices.bufferRemaining(buffer) / 4)
    {
        delete read;
        return nullptr;
    }
    read->flags.assign(size_t(flagCount), 0);
    for (int32_t i = 0; i < flagCount; ++i)
    {
        int32_t flag;
        if (!ReadS32(buffer, &flag))
        {
            delete read;
            return nullptr;
        }
        read->flags[size_t(i)] = flag != 0 ? 1 : 0;
    }
    return read;
}

// Takes read over and deletes it. Without a global object the values are dropped, but the flags
// are still replaced.
void Variable_ApplySaved(VariableSaveRead* read)
{
    if (read == nullptr)
        return;
    const int32_t count = int32_t(read->values.size());
    if (g_pGlobalObject != nullptr)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            RValue& value = read->values[size_t(i)];
            const int32_t id = VARIABLE_ID_USER_BASE + i;
            RValue* slot = g_pGlobalObject->PeekMember(id);
            if (slot == nullptr)
            {
                // An unset value for a slot that does not exist needs no slot, so none is made.
                if (!IsSet(&value))
                    continue;
                slot = g_pGlobalObject->GetOrCreateMember(id);
                if (slot == nullptr)
                    continue;
            }
            // The slot keeps its attribute bits; the value's reference moves in.
            const uint32_t attributes = slot->flags & ~RVALUE_FLAG_OWNED;
            // The old value has to go before its fields are overwritten, or its reference would be
            // lost. The copied fields then move the saved reference in without counting it again.
            if (RValue_IsRefKind(slot->kind))
                ReleaseValue(slot);
            slot->i64 = value.i64;
            slot->kind = value.kind;
            slot->flags = attributes;
            if ((value.kind & KIND_MASK) == KIND_ARRAY && value.arr != nullptr)
                GC_WriteBarrier(g_pGlobalObject, value.arr);
            // Marks the value as taken; otherwise deleting read would release what the slot now
            // holds.
            RValue_SetUndefined(&value);
        }
    }

    const int32_t flagCount = int32_t(read->flags.size());
    MemFree(g_VariableDefinedFlags.flags);
    // The saved flag count replaces the current one, so a save with no flags leaves none, and
    // Variable_IsDefined then answers false for each id.
    g_VariableDefinedFlags = VariableDefinedFlags{nullptr, 0};
    if (flagCount > 0)
    {
        g_VariableDefinedFlags.flags = static_cast<uint8_t*>(MemAlloc(size_t(flagCount)));
        if (g_VariableDefinedFlags.flags != nullptr)
        {
            memcpy(g_VariableDefinedFlags.flags, read->flags.data(), size_t(flagCount));
            g_VariableDefinedFlags.count = flagCount;
        }
    }
    delete read;
}

void Variable_DiscardSaved(VariableSaveRead* read)
{
    delete read;
}

bool Variable_LoadAll(IBuffer* buffer)
{
    if (buffer == nullptr)
        return false;
    // Everything is read and checked before anything changes, so a damaged
    // save leaves the running game as it was.
    VariableSaveRead* read = Variable_ReadSaved(buffer);
    if (read == nullptr)
        return LoadFailed();
    Variable_ApplySaved(read);
    return true;
}

// --- Debug text ---

namespace
{

constexpr int32_t kDebugArrayElements = 30;

// path holds the arrays now being printed, not all those seen so far. An array that contains
// itself gives the warning, while one that appears twice side by side is printed twice.
void DebugText(tagIConsole* console, const RValue* value, std::vector<const void*>* path)
{
    switch (value->kind & KIND_MASK)
    {
    case KIND_REAL:
    {
        const double d = value->real;
        // Whole numbers print without decimals: 3.0 gives 3 and 2.5 gives 2.500000. The upper
        // bound is exclusive because 2^63 does not fit a long long; the range test also sends
        // infinities to %f, and NaN fails the comparison with its floor.
        if (d == std::floor(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            console->Output("%lld", static_cast<long long>(d));
        else
            console->Output("%f", d);
        break;
    }
    case KIND_STRING:
        console->Output("\"%s\"", value->str != nullptr ? value->str->Text() : "");
        break;
    case KIND_ARRAY:
    {
        const RefDynamicArrayOfRValue* array = value->arr;
        for (const void* p : *path)
        {
            if (p == array)
            {
                console->Output("\"Warning: recursive array found\"");
                return;
            }
        }
        console->Output("{ ");
        if (array != nullptr)
        {
            path->push_back(array);
            // An array of 45 elements shows 30 and then " ... ".
            const int32_t shown = array->length < kDebugArrayElements ? array->length : kDebugArrayElements;
            for (int32_t i = 0; i < shown; ++i)
            {
                if (i > 0)
                    console->Output(" ,");
                DebugText(console, &array->items[i], path);
            }
            if (array->length > kDebugArrayElements)
                console->Output(" ... ");
            path->pop_back();
        }
        console->Output(" }");
        break;
    }
    case KIND_PTR:
        console->Output("%p", value->ptr);
        break;
    case KIND_UNDEFINED:
        console->Output("undefined");
        break;
    case KIND_OBJECT:
        console->Output("[[Object %p]]", static_cast<void*>(value->obj));
        break;
    case KIND_INT32:
        console->Output("%d", value->i32);
        break;
    case KIND_INT64:
        console->Output("%ld", static_cast<long>(value->i64));
        break;
    case KIND_BOOL:
        console->Output(value->real != 0.0 ? "true" : "false");
        break;
    case KIND_ITERATOR:
        console->Output("iterator");
        break;
    case KIND_UNSET:
        console->Output("unset");
        break;
    default:
        console->Output("UNKNOWN TYPE!!!");
        break;
    }
}

} // namespace

void Variable_ValueToDebugString(tagIConsole* console, const RValue* value)
{
    if (console == nullptr || value == nullptr)
        return;
    std::vector<const void*> path;
    DebugText(console, value, &path);
}
