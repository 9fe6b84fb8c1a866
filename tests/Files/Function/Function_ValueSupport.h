// Values that the language builtins' tests build and read: arrays from
// element lists, objects as values, and the text form of any value.
#pragma once

#include "Function_TestSupport.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Object.h"

#include <initializer_list>
#include <string>

namespace fntest
{

// A new array (owner 0) holding copies of the elements.
inline Value ArrayOf(std::initializer_list<Value> elements)
{
    Value v;
    v.Raw().arr = NewArrayObject();
    v.Raw().flags = 0;
    v.Raw().kind = KIND_ARRAY;
    for (const Value& e : elements)
        v.Raw().arr->Append(&e.Raw());
    return v;
}

// A KIND_OBJECT value holding the object (objects are the collector's).
inline Value ObjectValue(ZrObjectBase* object)
{
    Value v;
    RValue_SetObject(&v.Raw(), object);
    return v;
}

// A value of the kind with a zero payload (vectors, null, unset ...).
inline Value OfKind(uint32_t kind)
{
    Value v;
    v.Raw().i64 = 0;
    v.Raw().kind = kind;
    return v;
}

// A plain struct with the class name and no property hooks of an earlier use.
inline ZrObjectBase* NewPlainStruct(const char* className = nullptr)
{
    ZrObjectBase* object = AllocObject(4, KIND_UNSET, OBJECT_KIND_STRUCT);
    object->m_className = className;
    object->m_prototype = nullptr;
    object->SetHooksRecord(nullptr);
    return object;
}

// The text form that string() gives ("[ 1,2,[ 3 ] ]" for arrays).
inline std::string TextOf(const Value& v)
{
    return Call("string", {v}).Text();
}

// The elements of an array value (null for a missing array object).
inline RefDynamicArrayOfRValue* ArrayObject(const Value& v)
{
    return RValue_Kind(&v.Raw()) == KIND_ARRAY ? v.Raw().arr : nullptr;
}

} // namespace fntest
