/*
 * Implements script arrays: making and copying them, growing them, reading and writing elements,
 * freeing them in bulk, and comparing and sorting them. An array carries a reference count and an
 * owner, and the write paths use these to choose between writing in place and giving the variable
 * a copy of its own. Indexes that are out of range are left in ArrayIndexError. The running code
 * sets CurrentArrayOwner before it touches an array, and stored arrays are reported to the
 * collector through a write barrier. Short arrays can keep their elements inside the object,
 * longer ones use a separate block, and the objects themselves come from a pool of cells.
 */
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GCClear.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_Services.h"
#include "Files/Support/Support_Settings.h"

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCStressMode.h"
#include "Files/Code/Code_MemberMap.h"
#include "Files/Code/Code_ObjectPool.h"
#include "Files/Code/Code_Property.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Bucket.h"
#include "Platform/Platform_CellPool.h"
#include "Platform/Platform_Thread.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>
#include <set>
#include <utility>
#include <vector>

// Identifies who is writing now; an array with a different owner may have to be copied before a
// write. With 0 here, ClaimOwner leaves an array unclaimed.
int64_t CurrentArrayOwner = 0;
ZrObjectBase* CurrentValueContainer = nullptr;
// Set by ArrayGetElement together with a KIND_PTR result: the array whose elements that pointer
// leads into. Reading an element by value sets it to null.
RefDynamicArrayOfRValue* LastElementArray = nullptr;
// Keeps just the latest failure. Nothing here resets it, so a later success does not wipe an
// earlier error.
ArrayIndexErrorRecord ArrayIndexError = {false, 0, 0, 0, 0};

namespace
{

bool IsArrayValue(const RValue* v)
{
    return (v->kind & KIND_MASK) == KIND_ARRAY;
}

void SetIndexError(int32_t index, int32_t length)
{
    ArrayIndexError = ArrayIndexErrorRecord{true, index, 0, length, -1};
}

// The owner that a copy or a new array made during variable access is
// reported against.
ZrObjectBase* ContainerOrGlobal()
{
    return CurrentValueContainer != nullptr ? CurrentValueContainer : g_pGlobalObject;
}
// Serves the assignment and write-pointer paths, which report against the collector's current
// owner; ArrayGetElement uses ContainerOrGlobal instead.
ZrObjectBase* CurrentOwnerOrGlobal()
{
    ZrObjectBase* owner = GC_CurrentOwner();
    return owner != nullptr ? owner : g_pGlobalObject;
}

// A new array with refs 1, the owner and copies of source's elements; the
// source's count is left alone.
RefDynamicArrayOfRValue* CopyElements(RefDynamicArrayOfRValue* source, int64_t owner)
{
    RefDynamicArrayOfRValue* copy = NewArrayObject();
    copy->owner = owner;
    if (source->length > 0)
    {
        copy->items = static_cast<RValue*>(MemAlloc(sizeof(RValue) * size_t(source->length)));
        // The copy is then empty but not null, so callers can store it without a check.
        if (copy->items == nullptr)
            return copy;
        copy->length = source->length;
        GCOwnerScope ownerScope(copy);
        for (int32_t i = 0; i < source->length; ++i)
            RValue_Copy(&copy->items[i], &source->items[i]);
    }
    return copy;
}

// Replaces var's array by a copy for CurrentArrayOwner.
RefDynamicArrayOfRValue* CopyForWrite(RValue* var, ZrObjectBase* reportOwner)
{
    // CopyArrayObject gives up the reference var held on the old array, so the pointer is simply
    // overwritten. An array with refs 3 drops to 2, and the copy starts at 1.
    RefDynamicArrayOfRValue* copy = CopyArrayObject(var->arr, CurrentArrayOwner);
    var->arr = copy;
    GC_WriteBarrier(reportOwner, copy);
    return copy;
}

// Grows array to hold index, keeping *value valid when it points into the
// array's own elements. No array can hold the largest index (its length
// would not fit the length field): that index is out of range.
void GrowFor(RefDynamicArrayOfRValue* array, int32_t index, const RValue** value)
{
    if (index == INT32_MAX)
    {
        SetIndexError(index, array->length);
        return;
    }
    // Resizing may move the elements, so the place of *value is remembered as an index: a pointer
    // to element 3 is set to items + 3 in the new block.
    const RValue* old = array->items;
    ptrdiff_t offset = -1;
    if (value != nullptr && old != nullptr && *value >= old && *value < old + array->length)
        offset = *value - old;
    // The result is not looked at here; callers compare index with length afterwards to learn
    // whether the growth worked.
    array->Resize(index + 1);
    if (offset >= 0 && array->items != nullptr)
        *value = array->items + offset;
}

// A scope object, so that the tag is ended on each way out of the block that began it.
struct AllocationTag
{
    explicit AllocationTag(const char* label) { MemoryManager::TagBegin(label); }
    ~AllocationTag() { MemoryManager::TagEnd(); }
};

// Array objects come from a pool of cells of their own size, in blocks of
// 2048 cells.
constexpr uint32_t kArrayCellBytes = (sizeof(RefDynamicArrayOfRValue) + 7) / 8 * 8;
// Rounding up to a multiple of 8 makes 88 of any size from 81 to 88. A new field that takes the
// object past that stops the build here.
static_assert(kArrayCellBytes == 88, "a small array is one 88-byte cell");
constexpr uint32_t kArrayCellsPerBlock = 2048;

} // namespace

using ArrayBucket = CBucket<kArrayCellBytes, kArrayCellBytes * kArrayCellsPerBlock, true>;
// C++ wants an explicit specialization declared before the first use that would instantiate the
// general template, hence these lines ahead of the pool.
template <> bool ArrayBucket::AddBlock();
template <> bool ArrayBucket::Contains(const void* cell) const;
TVX_OBJECT_POOL_BUCKET(ArrayBucket)

namespace
{
// constinit has the pool set up before any constructor of a global runs, so arrays made that early
// find it ready.
constinit GlobalObjectCellPool<ArrayBucket> g_ArrayPool;
} // namespace

// --- The array object ---

void* RefDynamicArrayOfRValue::operator new(size_t size)
{
#if TALVEXION_SANITIZED
    // The sanitizers see every array as a block of its own.
    return ::operator new(size);
#else
    (void)size;
    // The pool hands out one cell size, so a class that adds fields to this one cannot be
    // allocated through here.
    return g_ArrayPool.pool.Alloc();
#endif
}

void RefDynamicArrayOfRValue::operator delete(void* p)
{
    // In stress mode the cell does not go back to the pool, so a later array is not placed at the
    // same address.
    if (GC_StressOn())
    {
        GC_StressKeepFreed(p, sizeof(RefDynamicArrayOfRValue));
        return;
    }
#if TALVEXION_SANITIZED
    ::operator delete(p);
#else
    g_ArrayPool.pool.Free(p);
#endif
}

void ArrayPool_ReturnThreadCells()
{
#if !TALVEXION_SANITIZED
    g_ArrayPool.pool.ReturnThreadCells();
#endif
}

int64_t ArrayPool_GiveBackFreeBlocks()
{
#if TALVEXION_SANITIZED
    return 0;
#else
    return g_ArrayPool.pool.GiveBackFreeBlocks();
#endif
}

// Holds the pool's run lock for as long as this object lives, so a series of deletes falls within
// one hold.
ArrayDeleteRun::ArrayDeleteRun()
{
#if !TALVEXION_SANITIZED
    g_ArrayPool.pool.LockRun();
#endif
}

ArrayDeleteRun::~ArrayDeleteRun()
{
#if !TALVEXION_SANITIZED
    g_ArrayPool.pool.UnlockRun();
#endif
}

RefDynamicArrayOfRValue::RefDynamicArrayOfRValue() : ZrObjectBase(0, KIND_UNSET)
{
    // The count starts at 0; NewArrayObject gives the first reference. Code that uses new directly
    // has to set it itself.
    refs = 0;
    owner = 0;
    items = nullptr;
    length = 0;
    Register();
    m_kind = OBJECT_KIND_ARRAY;
}

// Releases the elements whatever refs says, so whoever deletes an array must know that no holder
// is left.
RefDynamicArrayOfRValue::~RefDynamicArrayOfRValue()
{
    if (items != nullptr)
    {
        for (int32_t i = 0; i < length; ++i)
        {
            if (RValue_IsRefKind(items[i].kind))
                ReleaseValue(&items[i]);
            RValue_SetUndefined(&items[i]);
        }
        // Inline elements are part of the object and go with it; only a separate block may be
        // passed to MemFree.
        if (!ItemsInline())
            MemFree(items);
        items = nullptr;
    }
    length = 0;
}

// The first claim stays. A later one by somebody else changes nothing, and that mismatch is what
// the write paths look for.
void RefDynamicArrayOfRValue::ClaimOwner()
{
    if (owner == 0)
        owner = CurrentArrayOwner;
}

// Returns true only when the array has exactly the length asked for, with a negative length taken
// as 0. New elements are the real 0: writing index 5 of an array of 2 leaves 2, 3 and 4 reading as
// 0.
bool RefDynamicArrayOfRValue::Resize(int32_t newLength)
{
    if (newLength < 0)
        newLength = 0;
    if (newLength == length)
        return true;
    // No array grows past the configured length, even where the system
    // would promise the memory: the elements are filled one by one while the
    // machine's memory runs out and the system ends the process. The refusal
    // is an out-of-range index, the last one asked for against the largest
    // length allowed. It is checked first: it is exact and costs nothing,
    // where the memory to be had depends on the machine and the moment.
    if (newLength > length && int64_t(newLength) > g_Settings.optionsIni.arrayMaxLength)
    {
        // With a limit of 1000, a request for 1500 elements records index 1499 against length
        // 1000. The clamp fits a larger setting into the 32-bit field.
        SetIndexError(newLength - 1,
                      int32_t(std::min<int64_t>(g_Settings.optionsIni.arrayMaxLength, INT32_MAX)));
        return false;
    }
    // Every new element is written at once: storage the system could only
    // promise is refused here, before anything changes. Only the elements
    // added count (those there have their memory), so an array grown one
    // element at a time does not ask for the system's figures each time.
    if (newLength > length && !MemoryManager::EnsureBacked(sizeof(RValue) * size_t(newLength - length),
                                                           sizeof(RValue) * size_t(newLength)))
        return false;
    // Elements past the new end are released while they can still be reached; the reallocation
    // below would lose their references.
    for (int32_t i = newLength; i < length; ++i)
    {
        if (RValue_IsRefKind(items[i].kind))
            ReleaseValue(&items[i]);
        RValue_SetUndefined(&items[i]);
    }
    if (newLength == 0)
    {
        if (!ItemsInline())
            MemFree(items);
        items = nullptr;
        length = 0;
        return true;
    }
    // A new block needs no clearing: every new element is set below.
    RValue* grown;
    // Elements stay inline while they fit. An array that has moved to a block keeps using one when
    // it shrinks, and returns to inline storage only after it has been emptied.
    if ((items == nullptr || ItemsInline()) && newLength <= kInlineItems)
    {
        grown = inlineItems;
    }
    else if (items == nullptr || ItemsInline())
    {
        grown = static_cast<RValue*>(MemAllocNoClear(sizeof(RValue) * size_t(newLength)));
        if (grown != nullptr && length > 0)
            memcpy(static_cast<void*>(grown), inlineItems, sizeof(RValue) * size_t(length));
    }
    else
    {
        grown = static_cast<RValue*>(MemRealloc(items, sizeof(RValue) * size_t(newLength)));
    }
    // A failed growth leaves the array as it was. A failed shrink has already released the
    // elements at the end, so the length must drop although the block keeps its size.
    if (grown == nullptr)
    {
        if (newLength < length)
            length = newLength;
        return false;
    }
    items = grown;
    for (int32_t i = length; i < newLength; ++i)
        RValue_SetReal(&items[i], 0.0);
    length = newLength;
    return true;
}

void RefDynamicArrayOfRValue::Append(const RValue* value)
{
    // The value may be an element of this same array; GrowFor then moves the pointer along with
    // the elements.
    const int32_t index = length;
    GrowFor(this, index, &value);
    if (length <= index)
        return;
    RValue* element = &items[index];
    RValue_SetUndefined(element);
    GCOwnerScope ownerScope(this);
    RValue_Copy(element, value);
}

bool RefDynamicArrayOfRValue::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZrObjectBase::Mark(bitmap, bitCount))
        return false;
    for (int32_t i = 0; i < length; ++i)
        GC_MarkValue(&items[i]);
    return true;
}

void RefDynamicArrayOfRValue::Clear(bool keepSmallMap)
{
    ReleaseMembers(keepSmallMap, nullptr);
    delete this;
}

void RefDynamicArrayOfRValue::ClearDeferred(bool keepSmallMap, DeferredReleaseList* list)
{
    // Without a list this does the same as Clear and the object is gone on return. With one,
    // Array_DeleteDeferred later deletes the arrays chained on the list.
    if (list == nullptr)
    {
        ReleaseMembers(keepSmallMap, nullptr);
        delete this;
        return;
    }
    GC_ClearDeadArray(this, list);
}

namespace
{

__attribute__((noinline, cold)) void DeleteEveryDeferredArray(DeferredReleaseList* list)
{
    for (RefDynamicArrayOfRValue* array = list->arrayHead; array != nullptr;)
    {
        // The link lives in the array itself, so it is read before the delete.
        RefDynamicArrayOfRValue* next = static_cast<RefDynamicArrayOfRValue*>(array->m_freeNext);
        delete array;
        array = next;
    }
    list->arrayHead = nullptr;
    list->arrayCount = 0;
}

// The references the arrays still holding kept (their list had no room for
// them), dropped as the list's own are: all of them before any array is
// deleted, since one of these may be the last reference to another array
// of the list.
__attribute__((noinline, cold)) void DropWhatArraysStillHold(DeferredReleaseList* list)
{
    for (RefDynamicArrayOfRValue* array = list->arrayHead; array != nullptr;
         array = static_cast<RefDynamicArrayOfRValue*>(array->m_freeNext))
    {
        if (array->m_members != nullptr)
            array->ReleaseMembers(false, nullptr);
        RValue* elements = array->items;
        for (int32_t i = 0; i < array->length; ++i)
        {
            RValue* element = &elements[i];
            switch (element->kind & KIND_MASK)
            {
            case KIND_STRING:
                ReleaseValue(element);
                break;
            case KIND_ARRAY:
                // Only the copy-on-write count, as for the list's values.
                if (element->arr != nullptr)
                    element->arr->DecRef();
                break;
            // Other kinds, objects among them, have no count to lower here; making the cell
            // undefined is enough.
            default:
                break;
            }
            RValue_SetUndefined(element);
        }
        // With no elements left, the destructor cannot release them a second time. It still frees
        // a separate block.
        array->length = 0;
    }
    list->arraysStillHolding = 0;
}

} // namespace

void Array_DeleteDeferred(DeferredReleaseList* list)
{
    if (list->arraysStillHolding > 0)
        DropWhatArraysStillHold(list);
    // Under the collector's stress mode every one is deleted, which keeps
    // its cell.
    if (GC_StressOn())
    {
        DeleteEveryDeferredArray(list);
        return;
    }
    // Lives to the end of the function, so the deletes in the loop and the return of the gathered
    // cells share one hold of the pool.
    ArrayDeleteRun run;
    ObjectCellChain cells;
    RefDynamicArrayOfRValue* array = list->arrayHead;
    while (array != nullptr)
    {
        RefDynamicArrayOfRValue* next = static_cast<RefDynamicArrayOfRValue*>(array->m_freeNext);
        // A cleared array has no elements, members, weak references or
        // table slot left: unless its elements had a block of their own, it
        // needs no destructor, only its cell back.
        if ((array->items == nullptr || array->ItemsInline()) && array->length == 0 &&
            array->m_members == nullptr && !array->HasWeakRefs() && array->m_tableSlot < 0)
            cells.Add(array);
        else
            delete array;
        array = next;
    }
    ObjectCellPool_FreeChain(g_ArrayPool.pool, cells);
    list->arrayHead = nullptr;
    list->arrayCount = 0;
}

RefDynamicArrayOfRValue* NewArrayObject()
{
    RefDynamicArrayOfRValue* array = new RefDynamicArrayOfRValue();
    // This reference belongs to the caller, who is expected to store the array in a value. Owner 0
    // leaves it to the first one who claims it.
    array->refs = 1;
    array->owner = 0;
    return array;
}

RefDynamicArrayOfRValue* NewInlineArrayOfValues(const RValue* values, int32_t count)
{
    // The unsigned comparison also refuses a negative count, as -1 becomes 4294967295. Null tells
    // the caller that the values do not fit inline.
    if (uint32_t(count) > uint32_t(RefDynamicArrayOfRValue::kInlineItems))
        return nullptr;
    RefDynamicArrayOfRValue* array = NewArrayObject();
    if (count == 0)
        return array;
    array->items = array->inlineItems;
    array->length = count;
    // From the last index down, as element writes would make them. A fresh
    // array has no owner and the owner to claim is none, so an array value
    // takes a reference and the barrier only.
    for (int32_t i = count - 1; i >= 0; --i)
    {
        RValue* element = &array->inlineItems[i];
        const RValue* value = &values[i];
        *element = *value;
        // The plain assignment copied the pointer without counting it. Strings and arrays
        // therefore get a reference here, while objects are only reported to the collector.
        switch (value->kind & KIND_MASK)
        {
        case KIND_STRING:
            if (value->str != nullptr)
                value->str->AddRef();
            break;
        case KIND_ARRAY:
            if (value->arr != nullptr)
            {
                value->arr->AddRef();
                GC_WriteBarrier(array, value->arr);
            }
            break;
        case KIND_OBJECT:
            if (value->obj != nullptr)
                GC_WriteBarrier(array, value->obj);
            break;
        default:
            break;
        }
    }
    return array;
}

// Uses up one reference of source, so the caller must not go on using the one it held. A source
// that must keep its count goes through CopyElements, as in CopyValueOwned.
RefDynamicArrayOfRValue* CopyArrayObject(RefDynamicArrayOfRValue* source, int64_t owner)
{
    if (source == nullptr)
        return nullptr;
    RefDynamicArrayOfRValue* copy = CopyElements(source, owner);
    source->DecRef();
    return copy;
}

// --- Element access ---

bool ArrayGetElement(RValue* result, RValue* var, ZrObjectBase* self, int index, bool byRef, bool forWrite)
{
    // Indexing by reference makes an array of whatever the variable held: a variable with the
    // string "abc" loses it and becomes an empty array.
    if (byRef && index != ARRAY_INDEX_NONE && !IsArrayValue(var))
    {
        if (RValue_IsRefKind(var->kind))
            ReleaseValue(var);
        var->kind = KIND_ARRAY;
        var->arr = NewArrayObject();
        GC_WriteBarrier(ContainerOrGlobal(), var->arr);
    }
    if (!IsArrayValue(var))
    {
        // A property is exempt because the index is passed along to ReadValueOrProperty with it.
        if (index != ARRAY_INDEX_NONE && !IsPropertyValue(var))
            RuntimeError("trying to index a variable which is not an array");
        ReadValueOrProperty(result, var, self, index);
        return true;
    }
    RefDynamicArrayOfRValue* array = var->arr;
    if (index == ARRAY_INDEX_NONE)
    {
        if (array != nullptr)
            array->ClaimOwner();
        RValue_Copy(result, var);
        return true;
    }
    if (array != nullptr)
        array->ClaimOwner();
    if (index < 0 || array == nullptr)
    {
        SetIndexError(index, array != nullptr ? array->length : 0);
        if (RValue_IsRefKind(result->kind))
            ReleaseValue(result);
        // A failed read still gives a usable value: all 64 bits zero are the real 0.0.
        result->kind = KIND_REAL;
        result->i64 = 0;
        return false;
    }
    // The owner alone decides here, not the count. ClaimOwner has already run, so a mismatch means
    // the array was claimed by someone else.
    if (byRef && forWrite)
    {
        // A shared array is copied before it grows, so that the other
        // holders never see the new elements.
        if (array->owner != CurrentArrayOwner)
            array = CopyForWrite(var, ContainerOrGlobal());
        // INT32_MAX is left out because index + 1 would overflow. That index, like a growth that
        // failed, ends in the range check below.
        if (index >= array->length && index < INT32_MAX)
            array->Resize(index + 1);
    }
    if (index >= array->length)
    {
        SetIndexError(index, array->length);
        if (RValue_IsRefKind(result->kind))
            ReleaseValue(result);
        result->kind = KIND_REAL;
        result->i64 = 0;
        return false;
    }
    RValue* element = &array->items[index];
    if (!byRef)
    {
        ReadValueOrProperty(result, element, self, index);
        LastElementArray = nullptr;
        return true;
    }
    // For a[2][0] = 7 this call answers a[2], which has to be an array before the next index can
    // reach into it.
    if (!IsArrayValue(element))
    {
        if (RValue_IsRefKind(element->kind))
            ReleaseValue(element);
        element->arr = NewArrayObject();
        element->flags = 0;
        element->kind = KIND_ARRAY;
        GC_WriteBarrier(array, element->arr);
    }
    if (RValue_IsRefKind(result->kind))
        ReleaseValue(result);
    // The pointer leads straight into the elements and holds no reference, so it is good only
    // until the array is resized or deleted.
    result->ptr = element;
    result->flags = 0;
    result->kind = KIND_PTR;
    LastElementArray = array;
    return true;
}

// Writes into the array as it is, shared or not; the choice to copy belongs to the caller, as
// AssignArrayElement shows. A holder without an array is left unchanged.
void ArraySetElement(RValue* holder, const RValue* value, ZrObjectBase* self, int index)
{
    AllocationTag tag("Array Set Value");
    RefDynamicArrayOfRValue* array = IsArrayValue(holder) ? holder->arr : nullptr;
    if (array == nullptr)
        return;
    if (array->IsImmutable())
        RuntimeError("Unable to write to immutable array");
    // A negative index passes this test without growing anything and is reported just below.
    if (index >= array->length)
        GrowFor(array, index, &value);
    if (index < 0)
    {
        SetIndexError(index, array->length);
        return;
    }
    if (index >= array->length)
        return; // the elements could not be made
    GCOwnerScope ownerScope(array);
    WriteValueOrProperty(&array->items[index], value, self, index);
}

void ArraySetNewElements(RValue* holder, const RValue* values, int32_t count, ZrObjectBase* self)
{
    RefDynamicArrayOfRValue* array = IsArrayValue(holder) ? holder->arr : nullptr;
    if (array == nullptr || count <= 0)
        return;
    if (array->length == 0 && !array->IsImmutable())
    {
        // The elements are made at once, as the first write (the last
        // index) would make them; each is then the number 0, which a copy
        // replaces without releasing anything.
        bool made;
        {
            AllocationTag tag("Array Set Value");
            made = array->Resize(count);
        }
        if (made)
        {
            GCOwnerScope ownerScope(array);
            for (int32_t i = count - 1; i >= 0; --i)
                RValue_Copy(&array->items[i], &values[i]);
            return;
        }
    }
    // Also reached when the growth at once was refused. With a limit of 1000 and 1200 values, the
    // writes from 1199 down to 1000 fail, then index 999 makes the array 1000 long and the rest
    // are stored.
    for (int32_t i = count - 1; i >= 0; --i)
        ArraySetElement(holder, &values[i], self, i);
}

void AssignArrayElement(RValue* var, const RValue* value, ZrObjectBase* self, int index)
{
    const bool isArray = IsArrayValue(var);
    // A property takes this way even with an index, which goes along to WriteValueOrProperty.
    if ((index == ARRAY_INDEX_NONE && !isArray) || IsPropertyValue(var))
    {
        WriteValueOrProperty(var, value, self, index);
        return;
    }
    if (index == ARRAY_INDEX_NONE)
    {
        if (IsArrayValue(value) && value->arr != nullptr && value->arr->owner == 0)
            value->arr->ClaimOwner();
        // Assigning a variable to itself must do nothing: freeing var first would destroy the
        // value about to be copied.
        if (var != value)
        {
            RValue_Free(var);
            RValue_Copy(var, value);
        }
        return;
    }
    if (!isArray)
    {
        if (RValue_IsRefKind(var->kind))
            ReleaseValue(var);
        var->kind = KIND_ARRAY;
        var->arr = nullptr;
    }
    else if (var->arr != nullptr && var->arr->owner != CurrentArrayOwner && var->arr->refs != 1)
    {
        // Copies only when the owner differs and someone else holds the array too. If B writes to
        // an array owned by A with refs 2, B's variable gets a copy and the original falls to 1;
        // with refs 1 it is written in place.
        CopyForWrite(var, CurrentOwnerOrGlobal());
    }
    if (var->arr == nullptr)
    {
        var->arr = NewArrayObject();
        GC_WriteBarrier(GC_CurrentOwner(), var->arr);
    }
    var->arr->ClaimOwner();
    ArraySetElement(var, value, self, index);
}

// For reading: it neither grows nor copies the array, and gives null for an index out of range
// without recording an error. A write through the pointer would show in every variable that shares
// the array.
RValue* GetArrayElementPtr(const RValue* v, int index)
{
    if ((v->kind & KIND_MASK) == KIND_UNSET)
    {
        RuntimeError("ARRAY argument is unset");
        return nullptr;
    }
    if (!IsArrayValue(v) || index < 0 || v->arr == nullptr || index >= v->arr->length)
        return nullptr;
    return &v->arr->items[index];
}

// Follows the same copying rule as AssignArrayElement. A value that is no array is replaced by a
// new one before the index is checked, so v can have changed even when null comes back.
RValue* GetArrayElementForWrite(RValue* v, int index)
{
    if (IsArrayValue(v) && v->arr != nullptr)
    {
        if (v->arr->owner != CurrentArrayOwner && v->arr->refs != 1)
            CopyForWrite(v, CurrentOwnerOrGlobal());
    }
    else
    {
        if (RValue_IsRefKind(v->kind))
            ReleaseValue(v);
        RefDynamicArrayOfRValue* array = NewArrayObject();
        array->owner = CurrentArrayOwner;
        v->arr = array;
        v->flags = 0;
        v->kind = KIND_ARRAY;
        GC_WriteBarrier(CurrentOwnerOrGlobal(), array);
    }
    RefDynamicArrayOfRValue* array = v->arr;
    if (array->IsImmutable())
        RuntimeError("Unable to write to immutable array");
    if (index < 0)
        return nullptr;
    // INT32_MAX is tested first, so that index + 1 is not worked out for it. Elements added by the
    // growth are real 0.
    if (index >= array->length && (index == INT32_MAX || !array->Resize(index + 1)))
        return nullptr;
    return &array->items[index];
}

// Overwrites dst without releasing it, so dst must not hold a string or array that still needs to
// be let go.
void CopyValueOwned(RValue* dst, const RValue* src)
{
    dst->kind = src->kind;
    dst->flags = src->flags;
    switch (src->kind & KIND_MASK)
    {
    case KIND_STRING:
        dst->str = src->str;
        if (src->str != nullptr)
            src->str->AddRef();
        break;
    case KIND_ARRAY:
        // src keeps its reference: the copy is a second array, not a move.
        dst->arr = src->arr != nullptr ? CopyElements(src->arr, CurrentArrayOwner) : nullptr;
        break;
    case KIND_INT32:
        dst->i32 = src->i32;
        break;
    default:
        dst->i64 = src->i64;
        break;
    }
}

// --- Array results of builtins ---

namespace
{

// Overwrites result without releasing it. The caller must fill the elements up to length, which
// stays 0 when the memory could not be had, so the loops below test it.
RefDynamicArrayOfRValue* NewArrayOfLength(RValue* result, int count)
{
    RefDynamicArrayOfRValue* array = NewArrayObject();
    result->arr = array;
    result->flags = 0;
    result->kind = KIND_ARRAY;
    if (count > 0)
    {
        array->items = static_cast<RValue*>(MemAlloc(sizeof(RValue) * size_t(count)));
        if (array->items != nullptr)
            array->length = count;
    }
    return array;
}

} // namespace

void RValue_CreateRealArray(RValue* result, int count, ...)
{
    RefDynamicArrayOfRValue* array = NewArrayOfLength(result, count);
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; ++i)
    {
        // Arguments must be doubles: a literal 1 in place of 1.0 is passed as an int, and reading
        // it as a double is undefined.
        const double d = va_arg(args, double);
        if (i < array->length)
            RValue_SetReal(&array->items[i], d);
    }
    va_end(args);
}

void RValue_CreateMixedArray(RValue* result, int count, ...)
{
    RefDynamicArrayOfRValue* array = NewArrayOfLength(result, count);
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; ++i)
    {
        // Arguments come in pairs, a number and a text, and a text that is not null wins. Count 2
        // with 0.0, "a", 3.0, null gives "a" and 3. Both are read before any skip to keep the
        // pairs in step.
        const double d = va_arg(args, double);
        const char* text = va_arg(args, const char*);
        if (i >= array->length)
            continue;
        if (text != nullptr)
        {
            array->items[i].flags = 0;
            MakeStringValue(&array->items[i], text);
        }
        else
        {
            RValue_SetReal(&array->items[i], d);
        }
    }
    va_end(args);
}

void RValue_ArrayAppend(RValue* array, const RValue* value)
{
    if (array == nullptr || value == nullptr || !IsArrayValue(array) || array->arr == nullptr)
        return;
    // No owner check and no copy: the new element is seen by all who share the array.
    array->arr->Append(value);
}

// --- Whole arrays ---

namespace
{

// True when p is the address of one of the count cells of block.
bool IsCellOf(const void* p, const RValue* block, size_t count)
{
    if (block == nullptr || count == 0)
        return false;
    // Compared as integers, since C++ gives no dependable order to pointers into unrelated blocks.
    // The remainder refuses addresses inside a cell: with 16-byte cells, offset 32 passes and 24
    // does not.
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t low = reinterpret_cast<uintptr_t>(block);
    return at >= low && at - low < count * sizeof(RValue) && (at - low) % sizeof(RValue) == 0;
}

int32_t LengthOf(const RefDynamicArrayOfRValue* array)
{
    return array != nullptr ? array->length : 0;
}

bool IsArrayKind(const RValue* v)
{
    return RValue_Kind(v) == KIND_ARRAY;
}

} // namespace

// Searches the whole object table, so its cost grows with the number of objects. The answer is a
// holder and a key, not an address, so Array_ValueCellAt can find the cell again after the
// elements have moved.
ValueCellPlace Array_FindValueCellPlace(const void* p)
{
    ZrObjectBase** entries = ObjectTable.entries;
    // Elements first: array_get hands out references to them.
    for (int32_t i = 0; i < ObjectTable.capacity; ++i)
    {
        ZrObjectBase* object = entries[i];
        if (object == nullptr || object->m_kind != OBJECT_KIND_ARRAY)
            continue;
        const auto* array = static_cast<const RefDynamicArrayOfRValue*>(object);
        if (array->length > 0 && IsCellOf(p, array->items, size_t(array->length)))
            return {object, int32_t((static_cast<const RValue*>(p) - array->items)), false};
    }
    for (int32_t i = 0; i < ObjectTable.capacity; ++i)
    {
        ZrObjectBase* object = entries[i];
        if (object == nullptr)
            continue;
        const MemberMap* members = object->m_members;
        if (members == nullptr)
            continue;
        for (int32_t k = 0; k < members->Slots(); ++k)
        {
            if (members->CellAt(k) == p)
                return {object, members->IdAt(k), true};
        }
    }
    return {nullptr, 0, false};
}

// The holder must still be alive. The index is checked again because the array may have shrunk
// since the place was taken.
RValue* Array_ValueCellAt(const ValueCellPlace& place)
{
    if (place.holder == nullptr)
        return nullptr;
    if (place.member)
        return place.holder->m_members != nullptr ? place.holder->m_members->Find(place.key) : nullptr;
    auto* array = static_cast<RefDynamicArrayOfRValue*>(place.holder);
    return place.key >= 0 && place.key < array->length ? &array->items[place.key] : nullptr;
}

bool Array_Equals(RefDynamicArrayOfRValue* a, RefDynamicArrayOfRValue* b, double epsilon)
{
    struct Pending
    {
        RefDynamicArrayOfRValue* a;
        RefDynamicArrayOfRValue* b;
        int32_t next;
    };
    using Pair = std::pair<const void*, const void*>;
    if (LengthOf(a) != LengthOf(b))
        return false;
    // The pairs still to compare are kept on this stack instead of in recursive calls, so deep
    // nesting does not use up the thread's stack. A null array counts as an empty one.
    std::vector<Pending> stack{{a, b, 0}};
    std::set<Pair> open{{a, b}};
    while (!stack.empty())
    {
        Pending& top = stack.back();
        if (top.next >= LengthOf(top.a) || top.next >= LengthOf(top.b))
        {
            // open holds just the pairs now on the stack, so the same two arrays met again later
            // are compared afresh.
            open.erase({top.a, top.b});
            stack.pop_back();
            continue;
        }
        const RValue* x = &top.a->items[top.next];
        const RValue* y = &top.b->items[top.next];
        // Advanced before the push below, which may move the vector's storage and leave top
        // dangling.
        ++top.next;
        if (IsArrayKind(x) && IsArrayKind(y))
        {
            if (LengthOf(x->arr) != LengthOf(y->arr))
                return false;
            // A pair already being compared is taken as equal for now, which lets arrays that
            // contain themselves come to an end.
            if (open.insert({x->arr, y->arr}).second)
                stack.push_back({x->arr, y->arr, 0});
        }
        else if (g_DataServices.compareValues(x, y, epsilon) != 0)
        {
            return false;
        }
    }
    return true;
}

void Array_MergeSortOrder(int32_t* order, int32_t n, int (*compare)(int32_t a, int32_t b, void* user),
                          void* user)
{
    if (n < 2)
        return;
    const size_t count = size_t(n);
    std::vector<int32_t> from(order, order + count);
    std::vector<int32_t> merged(count);
    // Merges sorted runs of 1, 2, 4 and so on: 3, 1, 2 becomes 1, 3 and 2, then 1, 2, 3. std::min
    // cuts the last run short where count is no power of two.
    for (size_t width = 1; width < count; width *= 2)
    {
        for (size_t low = 0; low < count; low += 2 * width)
        {
            const size_t middle = std::min(low + width, count);
            const size_t high = std::min(low + 2 * width, count);
            size_t left = low, right = middle, out = low;
            // The right entry goes first only when it is strictly less, so equal entries keep
            // their order. Whatever compare answers, each entry is output once and the result is
            // still a permutation.
            while (left < middle && right < high)
                merged[out++] = compare(from[right], from[left], user) < 0 ? from[right++] : from[left++];
            while (left < middle)
                merged[out++] = from[left++];
            while (right < high)
                merged[out++] = from[right++];
        }
        from.swap(merged);
    }
    memcpy(order, from.data(), sizeof(int32_t) * count);
}

void Array_SortByValue(RefDynamicArrayOfRValue* array, bool ascending, double epsilon)
{
    struct Context
    {
        const RValue* items;
        bool ascending;
        double epsilon;
    } context{array->items, ascending, epsilon};
    const int32_t n = array->length;
    std::vector<int32_t> order(size_t(n > 0 ? n : 0));
    for (int32_t i = 0; i < n; ++i)
        order[size_t(i)] = i;
    // Indexes are sorted, not values. A descending sort negates the comparison, so ties keep their
    // original order, which reversing an ascending result would turn round.
    Array_MergeSortOrder(
        order.data(), n,
        [](int32_t a, int32_t b, void* user)
        {
            const auto* c = static_cast<const Context*>(user);
            const int r = g_DataServices.compareValues(&c->items[a], &c->items[b], c->epsilon);
            return c->ascending ? r : -r;
        },
        &context);
    RValue* items = array->items;
    // The values are put in order bit for bit, each index of the permutation occurring once, so no
    // reference count needs to change.
    std::vector<RValue> sorted(static_cast<size_t>(n > 0 ? n : 0));
    for (int32_t i = 0; i < n; ++i)
        sorted[size_t(i)] = items[order[size_t(i)]];
    if (n > 0)
        memcpy(static_cast<void*>(items), sorted.data(), sizeof(RValue) * size_t(n));
}
