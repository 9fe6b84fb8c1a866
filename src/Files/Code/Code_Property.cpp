#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_Services.h"

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_JSObject.h"

namespace
{

PropertyFn MemberFunction(ZrObjectBase* property, int32_t id)
{
    const RValue* cell = property->PeekMember(id);
    return cell != nullptr ? reinterpret_cast<PropertyFn>(cell->ptr) : nullptr;
}

// The self a property's accessor runs for: its context when set, else the
// self of the access.
ZrObjectBase* PropertySelf(ZrObjectBase* property, ZrObjectBase* self)
{
    const RValue* cell = property->PeekMember(PROPERTY_MEMBER_CONTEXT);
    if (cell != nullptr && cell->ptr != nullptr)
        return static_cast<ZrObjectBase*>(cell->ptr);
    return self;
}

void SetIndexValue(RValue* v, int index)
{
    v->i64 = int64_t(index);
    v->flags = 0;
    v->kind = KIND_INT64;
}

// The function of a property's getter or setter member and the instance it
// runs for; null (with the error raised) when either is missing.
ZrObjectBase* PropertyCall(ZrObjectBase* property, int member, ZrObjectBase* self, const char* missing,
                           PropertyFn* fn)
{
    *fn = MemberFunction(property, member);
    if (*fn == nullptr)
    {
        RuntimeError("%s", missing);
        return nullptr;
    }
    ZrObjectBase* target = PropertySelf(property, self);
    if (target == nullptr)
        RuntimeError("Dynamically bound property called with NULL self");
    return target;
}

} // namespace

ZrObjectBase* NewPropertyObject(void* context, PropertyFn getter, PropertyFn setter)
{
    ZrObjectBase* property = AllocObject(3, KIND_UNSET, OBJECT_KIND_PROPERTY);
    property->m_className = "Property";
    property->m_prototype = nullptr;
    JS_SetStandardHooks(property);
    void* members[3] = {context, reinterpret_cast<void*>(getter), reinterpret_cast<void*>(setter)};
    for (int32_t id = 0; id < 3; ++id)
    {
        RValue* cell = property->GetOrCreateMember(id);
        if (cell != nullptr)
        {
            cell->ptr = members[id];
            cell->flags = 0;
            cell->kind = KIND_PTR;
        }
    }
    return property;
}

void MakePropertyValue(RValue* v, void* context, PropertyFn getter, PropertyFn setter)
{
    v->obj = NewPropertyObject(context, getter, setter);
    v->flags = 0;
    v->kind = KIND_OBJECT;
}

void ReadValueOrProperty(RValue* result, const RValue* src, ZrObjectBase* self, int index)
{
    if (!IsPropertyValue(src))
    {
        RValue_Copy(result, src);
        return;
    }
    PropertyFn getter = nullptr;
    ZrObjectBase* target =
        PropertyCall(src->obj, PROPERTY_MEMBER_GETTER, self, "Unable to get property", &getter);
    if (target == nullptr)
        return;
    RValue indexValue;
    SetIndexValue(&indexValue, index);
    RValue* args[1] = {&indexValue};
    RValue_Free(result);
    {
        // A native getter holds what it reads while it runs: no door.
        const CodeDoorClosed accessor("a native property's getter");
        getter(target, target, result, 1, args);
    }
    const uint32_t kind = result->kind & KIND_MASK;
    if ((kind == KIND_ARRAY || kind == KIND_OBJECT || kind == KIND_ACCESSOR) && result->obj != nullptr)
        GC_WriteBarrier(GC_CurrentOwner(), result->obj);
}

void WriteValueOrProperty(RValue* dst, const RValue* src, ZrObjectBase* self, int index)
{
    if (!IsPropertyValue(dst))
    {
        if (dst != src)
        {
            RValue_Free(dst);
            RValue_Copy(dst, src);
        }
        return;
    }
    PropertyFn setter = nullptr;
    ZrObjectBase* target =
        PropertyCall(dst->obj, PROPERTY_MEMBER_SETTER, self, "Unable to set property", &setter);
    if (target == nullptr)
        return;
    RValue indexValue;
    SetIndexValue(&indexValue, index);
    RValue* args[2] = {const_cast<RValue*>(src), &indexValue};
    ScopedRValue scratch;
    RValue_SetReal(&scratch.v, 0.0);
    // A native setter walks what it is given and what it sets: no door (it
    // makes the value plain before it holds anything, or takes it as it is).
    const CodeDoorClosed accessor("a native property's setter");
    setter(target, target, &scratch.v, 1, args);
}
