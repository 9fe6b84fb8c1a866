// Array values: the collector-owned array object behind KIND_ARRAY values,
// copy-on-write by owner id, element reads and writes with growth, the
// out-of-range record, and helpers for builtins that return arrays.
#pragma once

#include "Files/Code/Code_Object.h"

#include <cstddef>
#include <cstdint>

// An array's flag, in the object's flag byte (m_flags) beside the object
// flags.
constexpr uint8_t ARRAY_FLAG_IMMUTABLE = 0x40;

class RefDynamicArrayOfRValue final : public ZrObjectBase
{
public:
    // Registered, ObjectKind 5, everything else 0.
    RefDynamicArrayOfRValue();
    ~RefDynamicArrayOfRValue() override;

    // Array objects come from a pool of cells of their own size: the
    // manager's next size class up would waste a third of every cell.
    static void* operator new(size_t size);
    static void operator delete(void* p);

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Clear(bool keepSmallMap) override;
    void ClearDeferred(bool keepSmallMap, DeferredReleaseList* list) override;

    void AddRef() { ++refs; }
    void DecRef() { --refs; }
    // An array without owner takes CurrentArrayOwner.
    void ClaimOwner();
    // One more element, given a standard copy of value with this array as
    // the collector's owner.
    void Append(const RValue* value);
    // Grows or shrinks to length elements; new elements are the number 0.
    bool Resize(int32_t length);

    // Whether the elements are the array's own inline ones.
    bool ItemsInline() const { return items == inlineItems; }
    bool IsImmutable() const { return (m_flags & ARRAY_FLAG_IMMUTABLE) != 0; }
    void SetImmutable() { m_flags |= ARRAY_FLAG_IMMUTABLE; }

    // The elements of an array that never held more than this many live in
    // the array object itself: a small array is one cell.
    static constexpr int32_t kInlineItems = 2;

    // refs, owner, items and length are the words of the base that an array
    // does not use (see ZrObjectBase's fields); the elements follow them.
    RValue inlineItems[kInlineItems];
};

// Gives the array cells the calling thread keeps back to their pool.
void ArrayPool_ReturnThreadCells();
// Gives the array pool's blocks whose cells are all free back to the memory
// manager; the bytes given back.
int64_t ArrayPool_GiveBackFreeBlocks();

// Deletes the list's arrays, the one put there last first (main thread).
void Array_DeleteDeferred(DeferredReleaseList* list);

// Holds the array objects' pool while one thread deletes many arrays in a
// row (each delete then skips the pool lock's locked instruction); other
// threads wait for their arrays until it ends.
class ArrayDeleteRun
{
public:
    ArrayDeleteRun();
    ~ArrayDeleteRun();
    ArrayDeleteRun(const ArrayDeleteRun&) = delete;
    ArrayDeleteRun& operator=(const ArrayDeleteRun&) = delete;
};

// The owner id of the code now running.
extern int64_t CurrentArrayOwner;
// CurrentArrayOwner set to another owner for a scope (a member being read
// through its object, a builtin writing into an array as its owner), then
// back to the running code's.
class ArrayOwnerScope
{
public:
    explicit ArrayOwnerScope(int64_t owner) : m_saved(CurrentArrayOwner) { CurrentArrayOwner = owner; }
    explicit ArrayOwnerScope(ZrObjectBase* owner)
        : ArrayOwnerScope(int64_t(reinterpret_cast<intptr_t>(owner)))
    {
    }
    ~ArrayOwnerScope() { CurrentArrayOwner = m_saved; }
    ArrayOwnerScope(const ArrayOwnerScope&) = delete;
    ArrayOwnerScope& operator=(const ArrayOwnerScope&) = delete;

private:
    int64_t m_saved;
};
// The object whose member the variable-access code reads or writes.
extern ZrObjectBase* CurrentValueContainer;
// The array holding the element last handed out by reference.
extern RefDynamicArrayOfRValue* LastElementArray;
// LastElementArray put aside by the savearef operation of compiled code.
extern RefDynamicArrayOfRValue* SavedElementArray;

struct ArrayIndexErrorRecord
{
    bool set;
    int32_t index;
    int32_t index2;
    int32_t length;
    int32_t length2;
};
// The last out-of-range access; set by the array operations, read and
// cleared by the interpreter and the array builtins.
extern ArrayIndexErrorRecord ArrayIndexError;

// A new array with refs 1 and no owner.
RefDynamicArrayOfRValue* NewArrayObject();
// A new array (refs 1, no owner) holding values[0 .. count - 1] in its
// inline elements, what NewArrayObject then ArraySetNewElements with no owner
// to claim make of them; null, with nothing made, when count does not fit
// the inline elements.
RefDynamicArrayOfRValue* NewInlineArrayOfValues(const RValue* values, int32_t count);
// A new array with refs 1, the given owner and copies of source's elements;
// source loses one reference (the caller's value now refers to the copy).
// Null source gives null.
RefDynamicArrayOfRValue* CopyArrayObject(RefDynamicArrayOfRValue* source, int64_t owner);

// Element read (byRef false), or reference to an element for nested access
// (byRef; forWrite for a write through it). False on the error path, with
// ArrayIndexError set and result the number 0.
bool ArrayGetElement(RValue* result, RValue* var, ZrObjectBase* self, int index, bool byRef, bool forWrite);
// holder[index] = value, growing the array; value may point into holder's own elements.
void ArraySetElement(RValue* holder, const RValue* value, ZrObjectBase* self, int index);
// The elements of a new array (holder) from values[0 .. count - 1], with the
// results of count element writes from the last index down; values must not
// lie in the array.
void ArraySetNewElements(RValue* holder, const RValue* values, int32_t count, ZrObjectBase* self);
// The interpreter's var[index] = value, copy-on-write included.
void AssignArrayElement(RValue* var, const RValue* value, ZrObjectBase* self, int index);
// The element's address, or null.
RValue* GetArrayElementPtr(const RValue* v, int index);
// The element slot for writing (copy-on-write, growth), or null.
RValue* GetArrayElementForWrite(RValue* v, int index);
// dst takes src with an array copied for CurrentArrayOwner.
void CopyValueOwned(RValue* dst, const RValue* src);

// result (fresh) becomes an array of count numbers.
void RValue_CreateRealArray(RValue* result, int count, ...);
// result (fresh) becomes an array of count elements from (double, const
// char*) pairs: the text when it is not null, else the number.
void RValue_CreateMixedArray(RValue* result, int count, ...);
void RValue_ArrayAppend(RValue* array, const RValue* value);

// --- Whole arrays: the array builtins' algorithms ---

// Where the value cell at p lies when p is an element of a live array or a
// member cell of a live object: the array and the element's index, or the
// object and the member's id; holder null for any other address. A
// reference value can be made from any number, so it is followed only when
// this finds its cell. A cell's address holds only until its holder changes
// (an array's elements move as it grows), its place for the holder's life.
struct ValueCellPlace
{
    ZrObjectBase* holder;
    int32_t key;     // element index or member id
    bool member;     // a member of an object, not an element of an array
};
ValueCellPlace Array_FindValueCellPlace(const void* p);
// The cell at the place now: the element while the array still has it, the
// member while the object still holds it; null otherwise. The holder must be
// alive (held by the caller).
RValue* Array_ValueCellAt(const ValueCellPlace& place);
// Element equality: arrays compare element by element, everything else by
// the data-structure comparison within epsilon. Nested arrays are walked
// with a stack of their own, so that no depth of nesting can exhaust the
// native stack; a pair of arrays met again while it is still being compared
// (an array that holds itself) counts as equal there, and the answer rests
// on the other elements.
bool Array_Equals(RefDynamicArrayOfRValue* a, RefDynamicArrayOfRValue* b, double epsilon);
// Sorts order[0 .. n - 1] (element indices) with a stable merge sort that
// takes compare(a, b, user) < 0 to mean a before b. Every loop is bounded by
// the indices alone, so a comparison that answers inconsistently (a script
// comparator, or numbers equal within the epsilon) gives some order of the
// same elements, never a read outside them.
void Array_MergeSortOrder(int32_t* order, int32_t n, int (*compare)(int32_t a, int32_t b, void* user),
                          void* user);
// Sorts the elements where they are, ascending or descending by the
// data-structure comparison within epsilon; no script code runs.
void Array_SortByValue(RefDynamicArrayOfRValue* array, bool ascending, double epsilon);
