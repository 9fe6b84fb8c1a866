#include "Files/Code/Code_RValue.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_Services.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Support/Support_String.h"
#include "Platform/MemoryManager.h"

#include <climits>
#include <cstring>
#include <new>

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

namespace
{

// Blocks of a record and its text are rounded up to a power of two while
// they are small (the small-block classes of the memory manager round the
// same way), so a record's room follows from its length alone: a block of
// B bytes holds every length whose rounded size is B. Larger blocks are
// exact and have no room to spare.
constexpr size_t kRoundedBlockLimit = 512;

size_t RecordBlockBytes(int32_t length)
{
    const size_t needed = sizeof(RefString) + size_t(length) + 1;
    if (needed > kRoundedBlockLimit)
        return needed;
    if (needed <= 32)
        return 32;
    return size_t(1) << (64 - __builtin_clzll(uint64_t(needed - 1)));
}

char* InlineText(RefString* s)
{
    return reinterpret_cast<char*>(s + 1);
}

// A record without text, for null text and when a text's block cannot be
// had. When even this block cannot be had (the manager has reported it),
// std::bad_alloc is thrown, as operator new does.
RefString* MakeNullRecord()
{
    void* block = MemAllocNoClear(sizeof(RefString));
    if (block == nullptr)
        throw std::bad_alloc();
    RefString* s = static_cast<RefString*>(block);
    s->text = nullptr;
    s->refs = 1;
    s->length = 0;
    return s;
}

} // namespace

RefString* RefString::Allocate(int32_t length)
{
    if (length < 0)
        return nullptr;
    void* block = MemAllocNoClear(RecordBlockBytes(length));
    if (block == nullptr)
        return nullptr;
    RefString* s = static_cast<RefString*>(block);
    s->text = InlineText(s);
    s->text[length] = '\0';
    s->refs = 1;
    s->length = length;
    return s;
}

RefString* RefString::MakeOfLength(const char* source, int32_t length)
{
    RefString* s = Allocate(length);
    if (s == nullptr)
        return MakeNullRecord();
    memcpy(s->text, source, size_t(length));
    return s;
}

RefString* RefString::Make(const char* source)
{
    if (source == nullptr)
        return MakeNullRecord();
    const size_t length = strlen(source);
    if (length > kMaxStringBytes)
        return MakeNullRecord();
    return MakeOfLength(source, int32_t(length));
}

bool RefString::TryAppend(const char* more, int32_t n)
{
    // Held once: by the caller, so no other thread can take a reference. A
    // constant (a negative count) is shared by every push of it.
    if (__atomic_load_n(&refs, __ATOMIC_ACQUIRE) != 1 || text != InlineText(this) || n < 0 ||
        uint64_t(length) + uint64_t(n) > kMaxStringBytes)
        return false;
    const size_t block = RecordBlockBytes(length);
    if (block > kRoundedBlockLimit || sizeof(RefString) + size_t(length) + size_t(n) + 1 > block)
        return false;
    memmove(text + length, more, size_t(n));
    length += n;
    text[length] = '\0';
    return true;
}

void RefString::Destroy()
{
    // Records of null text and records with their text after them alike are
    // one block.
    MemFree(this);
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

void SetOwnedStringValue(RValue* v, RefString* s)
{
    if (RValue_IsRefKind(v->kind))
        ReleaseValue(v);
    v->str = s;
    v->flags = 0;
    v->kind = KIND_STRING;
}

void SetSharedStringValue(RValue* v, RefString* s)
{
    // The reference is taken first: v may hold the only other one.
    if (s != nullptr)
        s->AddRef();
    SetOwnedStringValue(v, s);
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
