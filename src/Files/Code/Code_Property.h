// Property objects: script-visible objects whose value is computed by a
// getter and written through a setter, and the value read and write that
// call them.
#pragma once

#include "Files/Code/Code_Object.h"

// Member ids of a property object.
constexpr int32_t PROPERTY_MEMBER_CONTEXT = 0;
constexpr int32_t PROPERTY_MEMBER_GETTER = 1;
constexpr int32_t PROPERTY_MEMBER_SETTER = 2;

// context is the self given to getter and setter; null means the self of the access.
ZrObjectBase* NewPropertyObject(void* context, PropertyFn getter, PropertyFn setter);
// v (holding nothing) becomes a KIND_OBJECT holding a new property object.
void MakePropertyValue(RValue* v, void* context, PropertyFn getter, PropertyFn setter);
// True when v's kind word is exactly KIND_OBJECT and its object is a property object.
// Inline: member reads of the interpreter ask it on every object they copy.
inline bool IsPropertyValue(const RValue* v)
{
    return v->kind == KIND_OBJECT && v->obj != nullptr && v->obj->m_kind == OBJECT_KIND_PROPERTY;
}
// A property's getter result, or a standard copy of src.
void ReadValueOrProperty(RValue* result, const RValue* src, ZrObjectBase* self, int index);
// A property's setter, or a standard copy of src into dst.
void WriteValueOrProperty(RValue* dst, const RValue* src, ZrObjectBase* self, int index);
