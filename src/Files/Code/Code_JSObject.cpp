// Properties, descriptors, accessors and prototypes of the object layer, and
// the native function objects.
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_Services.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_JSCall.h"
#include "Files/Code/Code_JSConvert.h"
#include "Files/Code/Code_JSError.h"
#include "Files/Code/Code_MemberMap.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Roots.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Platform/MemoryManager.h"

#include <cstring>

// Prototypes shared by the objects of each kind, null until they are set up. These are plain
// pointers and keep nothing alive by themselves; BuildPrototype and Object_InitStruct register the
// prototypes they make as collector roots. An object made while its pointer is null simply has no
// prototype.
ZrObjectBase* g_pObjectPrototype = nullptr;
ZrObjectBase* g_pReferenceErrorPrototype = nullptr;
ZrObjectBase* g_pSyntaxErrorPrototype = nullptr;
ZrObjectBase* g_pRangeErrorPrototype = nullptr;
ZrObjectBase* g_pTypeErrorPrototype = nullptr;
ZrObjectBase* g_pURIErrorPrototype = nullptr;
ZrObjectBase* g_pFunctionPrototype = nullptr;
ZrObjectBase* g_pStructPrototype = nullptr;

void JS_ResetGlobalReferences()
{
    // Only the pointers are forgotten; nothing is freed or taken off the root list here. A null
    // pointer is also the signal for BuildPrototype and Object_InitStruct to create a new
    // prototype on their next call.
    g_pObjectPrototype = nullptr;
    g_pReferenceErrorPrototype = nullptr;
    g_pSyntaxErrorPrototype = nullptr;
    g_pRangeErrorPrototype = nullptr;
    g_pTypeErrorPrototype = nullptr;
    g_pURIErrorPrototype = nullptr;
    g_pFunctionPrototype = nullptr;
    g_pStructPrototype = nullptr;
}

namespace
{

// Descriptors are reduced to these three bits before they are compared or stored, so other flag
// bits of a value cannot influence a property's attributes.
constexpr uint32_t kAttributeMask = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;
constexpr uint32_t kAllAttributes = kAttributeMask;

inline bool IsUnsetOrUndefined(const RValue* v)
{
    const uint32_t kind = RValue_Kind(v);
    return kind == KIND_UNSET || kind == KIND_UNDEFINED;
}

GetOwnPropertyHook FindGetOwnHook(ZrObjectBase* object)
{
    // A hook is inherited: the nearest one on the chain applies, starting with the object itself.
    // Callers still pass the object they started from, so an inherited rule works on that object's
    // own members. Null means that no object on the chain has a hook.
    for (ZrObjectBase* p = object; p != nullptr; p = p->m_prototype)
    {
        if (GetOwnPropertyHook hook = p->GetOwnPropertyFn())
            return hook;
    }
    return nullptr;
}

DefineOwnPropertyHook FindDefineOwnHook(ZrObjectBase* object)
{
    for (ZrObjectBase* p = object; p != nullptr; p = p->m_prototype)
    {
        if (DefineOwnPropertyHook hook = p->DefineOwnPropertyFn())
            return hook;
    }
    // Unlike the get-own search this one has a default, so callers can call the result without a
    // null test.
    return JS_DefineOwnProperty;
}

// A copy of src into the member cell (the standard copy, with the object
// as the collector's owner) with the given attributes.
void StoreMember(ZrObjectBase* object, RValue* cell, const RValue* src, uint32_t attributes)
{
    GCOwnerScope owner(object);
    if (cell != src)
    {
        // src may live inside the value that the cell still holds, so the copy is taken before the
        // release.
        RValue copy = RValue_Unset();
        RValue_Copy(&copy, src);
        RValue_Free(cell);
        *cell = copy;
    }
    // The copied value brings its own flags, so the attributes have to be written after it; this
    // also covers the case where src is the cell itself.
    cell->flags = attributes;
}

// The function object held by member `id` of an accessor pair, or null.
CScriptRef* AccessorFunction(const RValue* accessor, int32_t id)
{
    if (!JS_IsAccessorPair(accessor))
        return nullptr;
    const RValue* member = accessor->obj->PeekMember(id);
    if (member == nullptr || IsUnsetOrUndefined(member))
        return nullptr;
    const uint32_t kind = RValue_Kind(member);
    // Pairs built in this layer hold their functions as KIND_ACCESSOR, but a plain object value is
    // accepted as well. The check of m_kind is what makes the cast to CScriptRef valid.
    if ((kind != KIND_ACCESSOR && kind != KIND_OBJECT) || member->obj == nullptr ||
        member->obj->m_kind != OBJECT_KIND_SCRIPTREF)
        return nullptr;
    return static_cast<CScriptRef*>(member->obj);
}

bool HasAccessorMember(const RValue* accessor, int32_t id)
{
    if (!JS_IsAccessorPair(accessor))
        return false;
    // A weaker test than AccessorFunction: it asks whether something is stored for that side and
    // not whether it can be called.
    const RValue* member = accessor->obj->PeekMember(id);
    return member != nullptr && !IsUnsetOrUndefined(member);
}

// Runs an accessor function: the getter (value null) into result, or the
// setter with the value.
void CallAccessor(ZrObjectBase* self, CScriptRef* function, RValue* result, const RValue* value)
{
    const int argc = value != nullptr ? 1 : 0;
    // A setter has no result to deliver, so whatever the function returns lands in scratch and is
    // released on exit.
    ScopedRValue scratch;
    RValue* out = result != nullptr ? result : &scratch.v;
    // The three forms are tried in turn: a script body, a native function, then an engine routine
    // kept as a raw pointer. If the function has none of them, nothing is called and the caller's
    // result stays as it was.
    if (function->m_script != nullptr)
    {
        g_InterpreterServices.callAccessorFunction(self, function, out, value);
        return;
    }
    if (function->m_native != nullptr)
    {
        GCOwnerScope owner(self);
        // The function works on a copy of the value, so the caller's value is out of its reach. A
        // getter gets an argument count of 0, though the pointer still leads to a valid undefined
        // value.
        RValue argument;
        RValue_SetUndefined(&argument);
        if (value != nullptr)
            RValue_Copy(&argument, value);
        // Releases the copied argument even when the native function leaves by an exception.
        struct ReleaseArgument
        {
            RValue* v;
            ~ReleaseArgument() { RValue_Free(v); }
        } release{&argument};
        function->m_native(*out, AsInstancePointer(self), AsInstancePointer(self), argc, &argument);
        return;
    }
    // The pointer carries no type, so the direction decides how it is called: without a value it
    // is used as a variable getter, with one as a setter. The 0 is passed as the index in both
    // cases.
    const RValue* cpp = function->FindMemberByName("[[Call_Cpp_Builtin]]");
    if (cpp != nullptr && RValue_Kind(cpp) == KIND_PTR && cpp->ptr != nullptr)
    {
        GCOwnerScope owner(self);
        if (value == nullptr)
            reinterpret_cast<BuiltinVarGet>(cpp->ptr)(AsInstancePointer(self), 0, out);
        else
            reinterpret_cast<BuiltinVarSet>(cpp->ptr)(AsInstancePointer(self), 0, const_cast<RValue*>(value));
    }
}

// A name of decimal digits only, as a non-negative index; false for any
// other name and for numbers beyond int32.
bool DigitsIndex(const char* name, int32_t* index)
{
    int64_t n = 0;
    // A number too large for int32 is clamped and still counts as an index, so that a delete on an
    // array stays on the element path instead of looking for a member of that name.
    if (!Text_DecimalDigits(name, &n))
        return false;
    *index = n > INT32_MAX ? INT32_MAX : int32_t(n);
    return true;
}

// The element store (member 1) of an Array or Arguments object, or null.
ZrObjectBase* ElementStore(ZrObjectBase* object)
{
    // The object must not be null here; JS_DeleteProperty has checked that before it calls.
    const RValue* member = object->PeekMember(1);
    if (member == nullptr || RValue_Kind(member) != KIND_OBJECT)
        return nullptr;
    return member->obj;
}

} // namespace

// --- Hooks ---

void JS_SetStandardHooks(ZrObjectBase* object)
{
    // The hook record is looked up once, on the first call, and then shared by all objects with
    // the standard behaviour.
    static const ObjectHooks* const standard =
        ObjectHooks_Intern(JS_GetOwnProperty, JS_DeleteProperty, JS_DefineOwnProperty);
    object->SetHooksRecord(standard);
    // Without this flag JS_DefineOwnProperty refuses each name the object does not have yet.
    object->m_flags |= OBJECT_FLAG_EXTENSIBLE;
}

void JS_GetOwnProperty(ZrObjectBase* object, RValue* result, const char* name)
{
    *result = RValue_Unset();
    if (object == nullptr || object->m_members == nullptr)
        return;
    const int32_t id = g_InterpreterServices.getOrAddVariable(name);
    if (id < 0)
        return;
    // The result is a bitwise view of the member, attributes included, and owns nothing. It must
    // not be released, and it is good only as long as the member stays unchanged.
    if (const RValue* cell = object->PeekMember(id))
        *result = *cell;
}

void JS_GetOwnPropertyOf(ZrObjectBase* object, RValue* result, const char* name)
{
    *result = RValue_Unset();
    if (object == nullptr)
        return;
    // The hook decides what counts as an own property; for an arguments object it also finds the
    // elements in the store. Without a hook the result stays unset, even if the object has
    // members.
    GetOwnPropertyHook hook = FindGetOwnHook(object);
    if (hook != nullptr)
        hook(object, result, name);
}

int JS_DefineOwnPropertyOf(ZrObjectBase* object, const char* name, RValue* descriptor, bool throwFlag)
{
    if (object == nullptr)
        return throwFlag ? JS_DEFINE_REFUSED_THROW : JS_DEFINE_REFUSED;
    return FindDefineOwnHook(object)(object, name, descriptor, throwFlag);
}

int JS_DefineOwnProperty(ZrObjectBase* object, const char* name, RValue* descriptor, bool throwFlag)
{
    const int refused = throwFlag ? JS_DEFINE_REFUSED_THROW : JS_DEFINE_REFUSED;
    if (object == nullptr || name == nullptr || descriptor == nullptr)
        return refused;
    GCOwnerScope owner(object);
    RValue current;
    // The current state is read through the hook and not straight from the members, so the checks
    // below see what a reader of the property would see.
    JS_GetOwnPropertyOf(object, &current, name);
    // A property holding undefined is handled like a missing one: the object must be extensible,
    // and the checks against the current attributes are skipped.
    if (IsUnsetOrUndefined(&current))
    {
        if (!object->IsExtensible())
            return refused;
        const int32_t id = g_InterpreterServices.getOrAddVariable(name);
        RValue* cell = id >= 0 ? object->GetOrCreateMember(id) : nullptr;
        if (cell == nullptr)
            return refused;
        StoreMember(object, cell, descriptor, descriptor->flags & kAttributeMask);
        return JS_DEFINE_DONE;
    }
    // An empty descriptor asks for no change, which counts as success.
    if (RValue_Kind(descriptor) == KIND_UNSET)
        return JS_DEFINE_DONE;

    const uint32_t currentAttributes = current.flags & kAttributeMask;
    uint32_t attributes = descriptor->flags & kAttributeMask;
    // Defining what is already there succeeds before any refusal is considered, so even a fixed
    // property accepts an identical definition.
    if (RValue_Kind(&current) == RValue_Kind(descriptor) && currentAttributes == attributes &&
        SameDescriptorValue(&current, descriptor))
        return JS_DEFINE_DONE;

    const bool configurable = (currentAttributes & RVALUE_FLAG_CONFIGURABLE) != 0;
    // A property that is not configurable can neither become configurable again nor become
    // enumerable. Asking for fewer attributes is not refused by these two tests.
    if (!configurable)
    {
        if ((attributes & RVALUE_FLAG_CONFIGURABLE) != 0)
            return refused;
        if ((attributes & RVALUE_FLAG_ENUMERABLE) != 0 && (currentAttributes & RVALUE_FLAG_ENUMERABLE) == 0)
            return refused;
    }
    const bool currentAccessor = IsAccessorDescriptor(&current);
    const bool newAccessor = IsAccessorDescriptor(descriptor);
    if (currentAccessor != newAccessor)
    {
        // Changing between a data value and an accessor pair needs a configurable property.
        if (!configurable)
            return refused;
        const uint32_t kept = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE;
        // Enumerable and configurable survive only when both the old and the new attributes have
        // them, while writable comes from the descriptor. Example: old enumerable and
        // configurable, new configurable and writable, gives configurable and writable.
        attributes = (attributes & ~kept) | (attributes & currentAttributes & kept);
    }
    else if (currentAccessor)
    {
        RuntimeError("these are both accessors i guess??");
    }
    else if (!configurable && (currentAttributes & RVALUE_FLAG_WRITABLE) == 0)
    {
        // A read-only property that is not configurable cannot become writable again, and below
        // its value may not change either.
        if ((attributes & RVALUE_FLAG_WRITABLE) != 0)
            return refused;
        if (RValue_Kind(&current) != RValue_Kind(descriptor) || !SameDescriptorValue(&current, descriptor))
            return refused;
    }

    const int32_t id = g_InterpreterServices.findVariable(name);
    if (id >= 0)
    {
        RValue* cell = object->GetOrCreateMember(id);
        if (cell == nullptr)
            return refused;
        StoreMember(object, cell, descriptor, attributes);
    }
    else
    {
        object->SetMemberValue(name, descriptor, attributes);
    }
    return JS_DEFINE_DONE;
}

void JS_DeleteProperty(ZrObjectBase* object, RValue* result, const char* name, bool strict)
{
    // True is the default answer: deleting something that does not exist counts as a success.
    RValue_SetBool(result, true);
    if (object == nullptr || name == nullptr)
        return;
    int32_t index;
    if ((JS_IsArrayClass(object) || JS_IsArgumentsClass(object)) && DigitsIndex(name, &index))
    {
        ZrObjectBase* store = ElementStore(object);
        // For elements the rule differs from that for members: an index outside the store, or a
        // missing store, gives false.
        if (store == nullptr || uint32_t(index) >= store->m_memberCount)
        {
            RValue_SetBool(result, false);
            return;
        }
        if (RValue* element = store->GetOrCreateMember(index))
        {
            // The element is emptied but the count stays, so the elements after it keep their
            // indices and the gap reads as undefined.
            RValue_Free(element);
            element->flags = 0;
        }
        return;
    }
    // A name that was never registered cannot name a member, so a plain lookup is enough and a
    // delete adds no new name.
    const int32_t id = g_InterpreterServices.findVariable(name);
    if (id < 0)
        return;
    RValue* cell = object->PeekMember(id);
    if (cell == nullptr || RValue_Kind(cell) == KIND_UNSET)
        return;
    // A property that is not configurable stays in place and the answer is false; a strict script
    // gets an error report as well.
    if ((cell->flags & RVALUE_FLAG_CONFIGURABLE) == 0)
    {
        if (strict)
            RuntimeError("Trying to delete a non-configurable variable in a strict mode script.");
        RValue_SetBool(result, false);
        return;
    }
    // The cell stays in the map and is only marked unset. Code that walks the slots therefore has
    // to skip unset cells, as MethodToString and StructToJson do.
    RValue_Free(cell);
    *cell = RValue_Unset();
}

// --- Walks along the prototype chain ---

void JS_FindProperty(ZrObjectBase* object, RValue* result, const char* name)
{
    *result = RValue_Unset();
    for (ZrObjectBase* p = object; p != nullptr; p = p->m_prototype)
    {
        // The hook is searched anew from each object on the chain and called with that object, so
        // an array or arguments object met on the way applies its own rules.
        GetOwnPropertyHook hook = FindGetOwnHook(p);
        if (hook == nullptr)
            continue;
        RValue found = RValue_Unset();
        hook(p, &found, name);
        // Undefined counts as found and ends the walk, so an own undefined property hides a
        // prototype's property of the same name. What is returned is a view that owns nothing.
        if (RValue_Kind(&found) != KIND_UNSET)
        {
            *result = found;
            return;
        }
    }
}

bool JS_HasProperty(ZrObjectBase* object, const char* name)
{
    RValue found;
    JS_FindProperty(object, &found, name);
    // A property whose value is undefined still exists; only an unset result means that it is
    // missing.
    return RValue_Kind(&found) != KIND_UNSET;
}

void JS_GetProperty(ZrObjectBase* object, RValue* result, const char* name)
{
    RValue found;
    JS_FindProperty(object, &found, name);
    if (!JS_IsAccessorPair(&found))
    {
        // A copy the caller owns; the member may go while it is used.
        RValue copy = RValue_Unset();
        RValue_Copy(&copy, &found);
        // Released only after the copy is made, since result may hold the last reference to the
        // object being read.
        RValue_Free(result);
        *result = copy;
        return;
    }
    RValue_Free(result);
    // A pair with a setter but no getter reads as nothing: result has been released and no call is
    // made.
    if (!HasAccessorMember(&found, 0))
        return;
    // The getter runs with the object that was asked, even when the pair was found on one of its
    // prototypes.
    JS_CallGetter(object, result, &found);
}

bool JS_CanPut(ZrObjectBase* object, const char* name)
{
    if (object == nullptr)
        return false;
    RValue own;
    JS_GetOwnPropertyOf(object, &own, name);
    if (!IsUnsetOrUndefined(&own))
    {
        // For an own accessor the writable bit has no say; what counts is whether a setter is
        // stored.
        if (JS_IsAccessorPair(&own))
            return HasAccessorMember(&own, 1);
        return (own.flags & RVALUE_FLAG_WRITABLE) != 0;
    }
    if (object->m_prototype == nullptr)
        return object->IsExtensible();
    RValue found;
    JS_FindProperty(object, &found, name);
    // When the chain yields nothing, undefined or an accessor pair, the extensible flag of the
    // object decides. An inherited data property blocks the write if it is read-only, although the
    // object itself has no such member.
    if (RValue_Kind(&found) == KIND_UNSET || RValue_Kind(&found) == KIND_UNDEFINED ||
        JS_IsAccessorPair(&found))
        return object->IsExtensible();
    return (found.flags & RVALUE_FLAG_WRITABLE) != 0;
}

void JS_SetProperty(ZrObjectBase* object, const RValue* value, const char* name, bool throwFlag)
{
    if (object == nullptr || value == nullptr)
        return;
    if (!JS_CanPut(object, name))
    {
        if (throwFlag)
            RuntimeError("NoMessage");
        return;
    }
    RValue own;
    JS_GetOwnPropertyOf(object, &own, name);
    // An own value, undefined included, is overwritten in place. Accessors and missing names go on
    // to the chain lookup below.
    if (IsDataDescriptor(&own))
    {
        RValue descriptor = *value;
        // An overwrite keeps the attributes of the property: a hidden member stays hidden after it
        // gets a new value. The descriptor is a bitwise copy that owns nothing, so it needs no
        // release.
        descriptor.flags = own.flags & kAttributeMask;
        if (JS_IsArrayClass(object))
            ArraySetProperty(object, &descriptor, name);
        else if (JS_IsArgumentsClass(object))
            ArgumentsSetProperty(object, &descriptor, name);
        else
            JS_DefineOwnPropertyOf(object, name, &descriptor, throwFlag);
        return;
    }
    RValue found;
    JS_FindProperty(object, &found, name);
    if (JS_IsAccessorPair(&found))
    {
        // The setter replaces the store, so no member of that name appears on the object. It runs
        // with the object being written to, even if the pair belongs to a prototype.
        JS_CallSetter(object, value, &found);
        return;
    }
    RValue descriptor = *value;
    // A property created by plain assignment is enumerable, configurable and writable.
    descriptor.flags = kAllAttributes;
    JS_DefineOwnPropertyOf(object, name, &descriptor, throwFlag);
}

// --- Accessors ---

bool JS_IsAccessorPair(const RValue* value)
{
    // The pair itself is an ordinary object value and is recognised by the m_kind of its object.
    // KIND_ACCESSOR is the kind of the two cells inside the pair.
    return value != nullptr && RValue_Kind(value) == KIND_OBJECT && value->obj != nullptr &&
           value->obj->m_kind == OBJECT_KIND_ACCESSOR;
}

void JS_CallGetter(ZrObjectBase* self, RValue* result, const RValue* accessor)
{
    // Member 0 of a pair is the getter and member 1 the setter. Without a callable getter result
    // is not touched, so the caller has to bring it to a defined state first, as JS_GetProperty
    // does.
    CScriptRef* function = AccessorFunction(accessor, 0);
    if (function != nullptr)
        CallAccessor(self, function, result, nullptr);
}

void JS_CallSetter(ZrObjectBase* self, const RValue* value, const RValue* accessor)
{
    CScriptRef* function = AccessorFunction(accessor, 1);
    if (function != nullptr && value != nullptr)
        CallAccessor(self, function, nullptr, value);
}

// --- Descriptors ---

bool IsAccessorDescriptor(const RValue* descriptor)
{
    return JS_IsAccessorPair(descriptor);
}

bool IsDataDescriptor(const RValue* descriptor)
{
    // Undefined is a valid data value here, so only unset values and accessor pairs are excluded.
    return RValue_Kind(descriptor) != KIND_UNSET && !JS_IsAccessorPair(descriptor);
}

bool IsAbsentDescriptor(const RValue* descriptor)
{
    return RValue_Kind(descriptor) == KIND_UNSET;
}

bool SameDescriptorValue(const RValue* a, const RValue* b)
{
    const uint32_t kind = RValue_Kind(a);
    // Nothing is converted: a real 1 and an int32 1 count as different values.
    if (kind != RValue_Kind(b))
        return false;
    switch (kind)
    {
    case KIND_REAL:
        // By the rules of floating point, NaN differs from itself, so redefining a NaN is never
        // taken as "no change", while 0 and -0 are equal.
        return a->real == b->real;
    case KIND_INT32:
        return a->i32 == b->i32;
    case KIND_INT64:
        return a->i64 == b->i64;
    case KIND_STRING:
    {
        const char* x = a->str != nullptr ? a->str->Text() : "";
        const char* y = b->str != nullptr ? b->str->Text() : "";
        return strcmp(x, y) == 0;
    }
    case KIND_OBJECT:
        return a->obj == b->obj;
    case KIND_UNDEFINED:
    case KIND_NULL:
        return true;
    // Kinds without a comparison count as different, so JS_DefineOwnProperty runs its full checks
    // on them.
    default:
        return false;
    }
}

int JS_ToPropertyDescriptor(RValue* descriptor, const RValue* object)
{
    // Nothing has been written to the descriptor at this point, so it is unchanged when the source
    // is not an object.
    if (RValue_Kind(object) != KIND_OBJECT || object->obj == nullptr)
        return 1;
    ZrObjectBase* source = object->obj;
    RValue_SetUndefined(descriptor);
    uint32_t attributes = 0;
    RValue found;
    bool hasValue = false;
    // The fields are looked up along the prototype chain, so a description may inherit some of
    // them. If "value" is missing, the descriptor keeps the undefined set above.
    JS_FindProperty(source, &found, "value");
    if (RValue_Kind(&found) != KIND_UNSET)
    {
        hasValue = true;
        RValue_Copy(descriptor, &found);
    }
    static const struct
    {
        const char* name;
        uint32_t bit;
    } kBits[] = {{"enumerable", RVALUE_FLAG_ENUMERABLE},
                 {"configurable", RVALUE_FLAG_CONFIGURABLE},
                 {"writable", RVALUE_FLAG_WRITABLE}};
    for (const auto& b : kBits)
    {
        JS_FindProperty(source, &found, b.name);
        // A missing field and a false one have the same effect: the attribute stays off.
        if (RValue_Kind(&found) != KIND_UNSET && JS_ToBoolean(&found))
            attributes |= b.bit;
    }
    static const char* const kAccessors[2] = {"get", "set"};
    RValue functions[2] = {RValue_Unset(), RValue_Unset()};
    for (int i = 0; i < 2; ++i)
    {
        JS_FindProperty(source, &functions[i], kAccessors[i]);
        const uint32_t kind = RValue_Kind(&functions[i]);
        if (kind == KIND_UNSET)
            continue;
        const bool callable = kind == KIND_OBJECT && functions[i].obj != nullptr &&
                              functions[i].obj->m_kind == OBJECT_KIND_SCRIPTREF;
        // A "get" or "set" field may be undefined or a function object. Next to "value" neither
        // field is allowed, not even as undefined, because a property is either data or accessor.
        if ((kind != KIND_UNDEFINED && !callable) || hasValue)
        {
            // The descriptor may already own a copy of the value, so it is released before the
            // failure is returned.
            RValue_Free(descriptor);
            return 1;
        }
    }
    const bool getter = RValue_Kind(&functions[0]) == KIND_OBJECT;
    const bool setter = RValue_Kind(&functions[1]) == KIND_OBJECT;
    if (getter || setter)
    {
        ZrObjectBase* pair = AllocObject(2, KIND_UNSET, OBJECT_KIND_ACCESSOR);
        pair->m_prototype = nullptr;
        GCOwnerScope owner(pair);
        for (int i = 0; i < 2; ++i)
        {
            // The side that was not given stays unset, which HasAccessorMember and
            // AccessorFunction read as absent.
            if (RValue_Kind(&functions[i]) != KIND_OBJECT)
                continue;
            RValue* cell = pair->GetOrCreateMember(i);
            if (cell == nullptr)
                continue;
            cell->obj = functions[i].obj;
            cell->flags = 0;
            cell->kind = KIND_ACCESSOR;
            GC_WriteBarrier(pair, functions[i].obj);
        }
        // The descriptor gives up what it held before it takes the pair, and its attributes follow
        // last, once the final value is in place.
        RValue_Free(descriptor);
        RValue_SetObject(descriptor, pair);
    }
    descriptor->flags = attributes;
    return 0;
}

void JS_FromPropertyDescriptor(RValue* result, const RValue* descriptor)
{
    if (IsUnsetOrUndefined(descriptor))
    {
        RValue_Free(result);
        return;
    }
    RValue made = RValue_Unset();
    ConstructPlainObject(&made, nullptr, nullptr, 0, nullptr);
    ZrObjectBase* object = made.obj;
    GCOwnerScope owner(object);
    auto define = [&](const char* name, const RValue& value)
    {
        // The fields of the description object are themselves ordinary properties with all
        // attributes. The flags of value must not be passed on, since for "value" they are the
        // very attributes being described.
        RValue d = value;
        d.flags = kAllAttributes;
        JS_DefineOwnPropertyOf(object, name, &d, false);
    };
    // Read at the start, as descriptor and result may be the same value.
    const uint32_t attributes = descriptor->flags;
    if (IsAccessorDescriptor(descriptor))
    {
        static const char* const kNames[2] = {"get", "set"};
        for (int i = 0; i < 2; ++i)
        {
            // A missing side is shown as undefined, so an accessor description has both "get" and
            // "set".
            RValue function;
            RValue_SetUndefined(&function);
            if (CScriptRef* f = AccessorFunction(descriptor, i))
                RValue_SetObject(&function, f);
            define(kNames[i], function);
        }
    }
    else
    {
        define("value", *descriptor);
        RValue b;
        RValue_SetBool(&b, (attributes & RVALUE_FLAG_WRITABLE) != 0);
        define("writable", b);
    }
    RValue b;
    RValue_SetBool(&b, (attributes & RVALUE_FLAG_ENUMERABLE) != 0);
    define("enumerable", b);
    RValue_SetBool(&b, (attributes & RVALUE_FLAG_CONFIGURABLE) != 0);
    define("configurable", b);
    // Released only after the last use of the descriptor, for the same reason.
    RValue_Free(result);
    *result = made;
}

// --- Prototypes ---

void BuildPrototype(ZrObjectBase* object, ZrObjectBase** slot, const char* className,
                    const char* prototypeClassName, const EngineAccessor* table, int count)
{
    object->m_className = className;
    JS_SetStandardHooks(object);
    // Without a slot the object gets its class name and hooks, and its prototype is left as it is.
    if (slot == nullptr)
        return;
    // The first object of a class creates the prototype and later ones share it, so
    // prototypeClassName, table and count matter only on that first call.
    if (*slot == nullptr)
    {
        ZrObjectBase* prototype =
            AllocObject(Variable_StructMemberCapacity(), KIND_UNSET, OBJECT_KIND_STRUCT);
        prototype->m_prototype = nullptr;
        prototype->m_className = prototypeClassName;
        prototype->m_flags |= OBJECT_FLAG_EXTENSIBLE;
        GCOwnerScope owner(prototype);
        prototype->SetMemberObject("toString", NewNativeFunction(PrototypeToString, 0, false),
                                   RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
        // The get-own hook is what lets JS_FindProperty see the members of the prototype; without
        // any hook on the chain the walk passes over an object.
        prototype->SetGetOwnPropertyFn(JS_GetOwnProperty);
        for (int i = 0; i < count && table != nullptr; ++i)
        {
            if (table[i].name != nullptr)
                prototype->SetMemberProperty(table[i].name, true, table[i].getter, table[i].setter, 0);
        }
        // The slot is invisible to the collector, so the prototype is registered as a root to
        // outlive the objects that use it.
        if (GCObjectContainer* container = GC_GetRootContainer())
            container->AddRoot(prototype);
        *slot = prototype;
    }
    object->m_prototype = *slot;
    GC_WriteBarrier(object, *slot);
}

void Object_InitStruct(RValue* value)
{
    if (value == nullptr || RValue_Kind(value) != KIND_OBJECT || value->obj == nullptr)
        return;
    ZrObjectBase* object = value->obj;
    object->m_className = "Object";
    JS_SetStandardHooks(object);
    // The same pattern as in BuildPrototype: made on first use, rooted, then shared by all
    // structs. The toString of this prototype lists the members of the struct.
    if (g_pStructPrototype == nullptr)
    {
        ZrObjectBase* prototype =
            AllocObject(Variable_StructMemberCapacity(), KIND_UNSET, OBJECT_KIND_STRUCT);
        prototype->m_prototype = nullptr;
        prototype->m_className = "[[Object]]";
        prototype->m_flags |= OBJECT_FLAG_EXTENSIBLE;
        GCOwnerScope owner(prototype);
        prototype->SetMemberObject("toString", NewNativeFunction(MethodToString, 0, false),
                                   RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
        prototype->SetGetOwnPropertyFn(JS_GetOwnProperty);
        GC_AddRoot(prototype);
        g_pStructPrototype = prototype;
    }
    object->m_prototype = g_pStructPrototype;
    GC_WriteBarrier(object, g_pStructPrototype);
}

void MethodToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)other;
    (void)argc;
    (void)args;
    ZrObjectBase* object = SelfObject(self);
    StringBuilder sb;
    StringBuilder_Init(&sb, 256);
    struct FreeBuilder
    {
        StringBuilder* b;
        ~FreeBuilder() { StringBuilder_Free(b); }
    } freeBuilder{&sb};
    // Members are written as "name : value" with commas between them: two undefined members a and
    // b give "{ a : undefined, b : undefined }". A struct without members gives the two braces
    // with two spaces between.
    StringBuilder_AppendText(&sb, "{ ");
    if (object != nullptr && object->m_members != nullptr)
    {
        bool first = true;
        // The output follows the slots of the map, which need not be the order in which members
        // were added.
        for (int32_t i = 0; i < object->m_members->Slots(); ++i)
        {
            RValue* cell = object->m_members->CellAt(i);
            if (cell == nullptr || RValue_Kind(cell) == KIND_UNSET)
                continue;
            if (!first)
                StringBuilder_AppendText(&sb, ", ");
            first = false;
            // An id without a name shows only its value.
            const char* memberName = g_InterpreterServices.variableName(object->m_members->IdAt(i));
            if (strcmp(memberName, "<unknown variable>") != 0 &&
                strcmp(memberName, "<unknown built-in variable>") != 0)
                StringBuilder_AppendText(&sb, memberName);
            StringBuilder_AppendText(&sb, " : ");
            const uint32_t kind = RValue_Kind(cell);
            if (kind == KIND_UNDEFINED)
            {
                StringBuilder_AppendText(&sb, "undefined");
            }
            else if (kind == KIND_OBJECT && cell->obj != nullptr && TextVisited_Contains(cell->obj))
            {
                // An object already being printed further out gets this text instead of its
                // content, which ends the recursion for structs that contain themselves.
                StringBuilder_AppendText(&sb, "\"Warning: recursive struct found\"");
            }
            else
            {
                ScopedRValue value;
                // Goes through the property reader, so a member that is a property contributes its
                // current value; that result may be undefined too and is tested again.
                ReadValueOrProperty(&value.v, cell, object, ARRAY_INDEX_NONE);
                if (RValue_Kind(&value.v) == KIND_UNDEFINED)
                    StringBuilder_AppendText(&sb, "undefined");
                else
                    StringBuilder_AppendValue(&sb, &value.v);
            }
        }
    }
    StringBuilder_AppendText(&sb, " }");
    // The text has to be handed over before freeBuilder releases the buffer at the end of the
    // function.
    SetStringValue(&result, sb.text);
}

void StructToJson(ZrObjectBase* object, void* json, StructJsonAdder add)
{
    if (object == nullptr || object->m_members == nullptr || add == nullptr)
        return;
    for (int32_t i = 0; i < object->m_members->Slots(); ++i)
    {
        const RValue* cell = object->m_members->CellAt(i);
        if (cell == nullptr)
            continue;
        // Deleted members leave unset cells behind; these are passed over, as are function objects
        // below. The adder gets a pointer to the live cell and not a copy.
        if (RValue_Kind(cell) == KIND_UNSET)
            continue;
        if (RValue_Kind(cell) == KIND_OBJECT && cell->obj != nullptr &&
            cell->obj->m_kind == OBJECT_KIND_SCRIPTREF)
            continue;
        add(json, g_InterpreterServices.variableName(object->m_members->IdAt(i)), cell);
    }
}

// --- Function objects ---

ZrObjectBase* NewNativeFunction(BuiltinFn fn, int argc, bool construct)
{
    RValue made = RValue_Unset();
    NewFunctionObject(&made);
    CScriptRef* function = static_cast<CScriptRef*>(made.obj);
    function->m_native = fn;
    function->m_instanceOf = NativeFunctionInstanceOf;
    // A null m_construct marks a function that has no constructor of its own.
    function->m_construct = construct ? ConstructPlainObject : nullptr;
    // Stored without attributes, so it is read-only, hidden and fixed. JS_CreateArguments reads
    // this "length" to decide how far it pads the elements.
    function->SetMemberReal("length", double(argc), 0);
    return function;
}

void NewFunctionObject(RValue* result)
{
    result->flags = 0;
    MakeMethodValue(result);
    ZrObjectBase* function = result->obj;
    function->m_className = "Function";
    // The pointer may still be null while the prototypes are being set up; a function made then
    // has no prototype.
    function->m_prototype = g_pFunctionPrototype;
    GC_WriteBarrier(function, g_pFunctionPrototype);
    JS_SetStandardHooks(function);
}

ZrObjectBase* NewNativeAccessorPair(BuiltinFn getter, BuiltinFn setter)
{
    ZrObjectBase* pair = AllocObject(2, KIND_UNSET, OBJECT_KIND_ACCESSOR);
    pair->m_prototype = nullptr;
    GCOwnerScope owner(pair);
    BuiltinFn functions[2] = {getter, setter};
    for (int32_t i = 0; i < 2; ++i)
    {
        // A function object is made for each side, even if its native pointer is null, so both
        // members of the pair are present.
        ZrObjectBase* function = NewNativeFunction(functions[i], 0, false);
        RValue* cell = pair->GetOrCreateMember(i);
        if (cell == nullptr)
            continue;
        cell->obj = function;
        cell->flags = 0;
        cell->kind = KIND_ACCESSOR;
        GC_WriteBarrier(pair, function);
    }
    return pair;
}

void ConstructPlainObject(RValue* result, ZrObjectBase* function, ZrObjectBase* self, int argc, RValue* args)
{
    (void)function;
    (void)self;
    (void)argc;
    (void)args;
    // The parameters are there to fit m_construct; the new object does not depend on them. Callers
    // pass a result that holds nothing, as it is not released here.
    ZrObjectBase* object = AllocObject(Variable_StructMemberCapacity(), KIND_UNSET, OBJECT_KIND_STRUCT);
    object->m_className = "Object";
    object->m_prototype = g_pObjectPrototype;
    // Outside a collection the barrier has nothing to do unless the
    // prototype is younger than the new struct (made while the game data
    // file loads, it is not): the common literal skips the call.
    if (g_GC.collectionInProgress ||
        (g_pObjectPrototype != nullptr && g_pObjectPrototype->m_generation < object->m_generation))
        GC_WriteBarrier(object, g_pObjectPrototype);
    JS_SetStandardHooks(object);
    RValue_SetObject(result, object);
}

int NativeFunctionInstanceOf(ZrObjectBase* function, const RValue* value)
{
    if (value == nullptr || RValue_Kind(value) != KIND_OBJECT || value->obj == nullptr)
        return 0;
    const RValue* prototype = function != nullptr ? function->PeekMember(0) : nullptr;
    // The three answers are 0 for no, 1 for yes, and 2 when the function has no prototype object
    // in member 0 to compare with.
    if (prototype == nullptr || RValue_Kind(prototype) != KIND_OBJECT || prototype->obj == nullptr)
        return 2;
    // The walk begins at the prototype of the value, so the prototype object is not an instance of
    // its own function.
    for (ZrObjectBase* p = value->obj->m_prototype; p != nullptr; p = p->m_prototype)
    {
        if (p == prototype->obj)
            return 1;
    }
    return 0;
}

void JS_Construct(RValue* result, ZrObjectBase* function, ZrObjectBase* self, int argc, RValue* args)
{
    (void)self;
    ZrObjectBase* object = AllocObject(Variable_StructMemberCapacity(), KIND_UNSET, OBJECT_KIND_STRUCT);
    object->m_className = "Object";
    JS_SetStandardHooks(object);
    const RValue* prototype = function != nullptr ? function->PeekMember(0) : nullptr;
    // A function without a prototype object gives an instance whose chain ends at once;
    // g_pObjectPrototype is not used in its place.
    object->m_prototype =
        prototype != nullptr && RValue_Kind(prototype) == KIND_OBJECT ? prototype->obj : nullptr;
    GC_WriteBarrier(object, object->m_prototype);
    RValue_Free(result);
    // The object is placed in result before the constructor body runs, so it is already held there
    // during the call.
    RValue_SetObject(result, object);
    if (function != nullptr && function->m_kind == OBJECT_KIND_SCRIPTREF &&
        static_cast<CScriptRef*>(function)->m_script != nullptr)
    {
        // Whatever the constructor returns is dropped; the new object remains the result.
        // Functions without a script body are not run at all.
        ScopedRValue ignored;
        GCOwnerScope owner(object);
        JS_CallFunctionObject(object, object, &ignored.v, function, argc, args);
    }
}

void CopyStaticMembers(ZrObjectBase* self, ZrObjectBase* prototype, ZrObjectBase* statics)
{
    (void)self;
    if (prototype == nullptr || statics == nullptr || statics->m_members == nullptr)
        return;
    GCOwnerScope owner(prototype);
    for (int32_t i = 0; i < statics->m_members->Slots(); ++i)
    {
        const RValue* value = statics->m_members->CellAt(i);
        const int32_t id = statics->m_members->IdAt(i);
        // The marker entry belongs to the statics object itself and is not passed on to the
        // prototype.
        if (value == nullptr || id == JS_STATICS_MARKER_ID)
            continue;
        // A member the prototype already has under the same id is overwritten, and the attributes
        // come from the static member.
        RValue* cell = prototype->GetOrCreateMember(id);
        if (cell != nullptr)
            StoreMember(prototype, cell, value, value->flags);
    }
}
