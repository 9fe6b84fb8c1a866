#include "Files/Code/Code_RValue.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_Services.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Platform/MemoryManager.h"

#include <cstring>

char* DuplicateString(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const size_t n = strlen(text) + 1;
    MemoryManager::TagBegin("string copy");
    char* copy = static_cast<char*>(MemAllocNoClear(n));
    MemoryManager::TagEnd();
    if (copy != nullptr)
        memcpy(copy, text, n);
    return copy;
}

void RefString::Init(const char* source)
{
    if (source != nullptr)
    {
        length = int32_t(strlen(source));
        text = DuplicateString(source);
    }
    else
    {
        length = 0;
        text = nullptr;
    }
    refs = 1;
}

RefString* RefString::Make(const char* source)
{
    RefString* s = new RefString;
    s->Init(source);
    return s;
}

void RefString::Destroy()
{
    MemFree(text);
    text = nullptr;
    length = 0;
    delete this;
}

void RValue_ReleaseArray(RValue* v)
{
    RefDynamicArrayOfRValue* array = v->arr;
    array->DecRef();
    array->ClaimOwner();
}

void RValue_ReleaseOwnedPtr(RValue* v)
{
    delete static_cast<IOwnedObject*>(v->ptr);
}

void RValue_CopyArrayPayload(RValue* dst, const RValue* src)
{
    RefDynamicArrayOfRValue* array = src->arr;
    dst->arr = array;
    if (array != nullptr)
    {
        array->AddRef();
        array->ClaimOwner();
        GC_WriteBarrier(GC_CurrentOwner(), array);
    }
}

void RValue_CopyObjectPayload(RValue* dst, const RValue* src)
{
    dst->obj = src->obj;
    if (src->obj != nullptr)
        GC_WriteBarrier(GC_CurrentOwner(), src->obj);
}

void MakeStringValue(RValue* v, const char* text)
{
    v->str = RefString::Make(text);
    v->kind = KIND_STRING;
}

void SetStringValue(RValue* v, const char* text)
{
    RefString* s = RefString::Make(text);
    if (RValue_IsRefKind(v->kind))
        ReleaseValue(v);
    RValue_SetUndefined(v);
    v->str = s;
    v->kind = KIND_STRING;
}

void SetSharedStringValue(RValue* v, RefString* s)
{
    if (RValue_IsRefKind(v->kind))
        ReleaseValue(v);
    v->str = s;
    v->flags = 0;
    v->kind = KIND_STRING;
    if (s != nullptr)
        s->AddRef();
}

void MakeStructValue(RValue* v)
{
    v->obj = AllocObject(Variable_StructMemberCapacity(), KIND_UNSET, OBJECT_KIND_STRUCT);
    v->kind = KIND_OBJECT;
}

void MakeMethodValue(RValue* v)
{
    v->obj = new CScriptRef(Variable_StructMemberCapacity(), KIND_UNSET);
    v->kind = KIND_OBJECT;
}

int StrNLen(const uint8_t* buf, int n)
{
    for (int i = 0; i < n; ++i)
    {
        if (buf[i] == 0)
            return i;
    }
    return n;
}
