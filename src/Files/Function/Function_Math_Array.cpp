// The array builtins. They work on the array object that argument 0 holds,
// in place: no copy-on-write copy is made for their writes.
//
// array_get, array_set and their 2D forms also take a reference to an array
// (a KIND_PTR value naming a value cell, as array_get's by-reference form
// and compiled code hand them out). A pointer value can be made from any
// number or text, so a reference is followed only when it names an element
// of a live array or a member cell of a live object; any other pointer value
// is not an array. Their indices are converted (which may run game code
// that resizes the array holding the cell) before the cell is taken.

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_MemberMap.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Math.h"
#include "Files/Code/Code_Services.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Support/Support_DebugLink.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace
{

bool IsArray(const RValue* v)
{
    return RValue_Kind(v) == KIND_ARRAY;
}

int32_t LengthOf(const RefDynamicArrayOfRValue* array)
{
    return array != nullptr ? array->length : 0;
}

bool IsImmutable(const RefDynamicArrayOfRValue* array)
{
    return array != nullptr && array->IsImmutable();
}

// --- References ---

// An array argument: the value itself, or the cell a reference names. The
// reference's place (the array and index, or the object and member, that
// hold its cell) is taken as the argument is read, and its holder is held
// while the other arguments are converted, which may run game code that
// resizes the array (moving its elements) or drops the holder; Get() finds
// the cell at that place, once nothing is left to convert (and again after
// anything else that could run code). A reference that names no live cell,
// as it is read or by then, stands for the pointer value itself, which is
// not an array.
class ArrayArgument
{
public:
    explicit ArrayArgument(RValue* v)
        : m_value(v), m_place(IsReference(v) ? Array_FindValueCellPlace(v->ptr) : ValueCellPlace{nullptr, 0, false}),
          m_held(m_place.holder)
    {
    }
    RValue* Get() const
    {
        RValue* cell = Array_ValueCellAt(m_place);
        return cell != nullptr ? cell : m_value;
    }

private:
    static bool IsReference(const RValue* v) { return RValue_Kind(v) == KIND_PTR && v->ptr != nullptr; }

    RValue* m_value;
    ValueCellPlace m_place;
    GCRootObject m_held;
};

// An index of a builtin whose array argument may be a reference: read once
// the reference's place (its holder, rooted, and its index there) is known,
// through a door of its own, since converting the index may run game code
// that moves or empties the holder's elements; the body then takes the cell
// where the place names it. Every other argument is read in the argument
// phase.
int32_t ReadIndexAfterPlace(const BuiltinCall& call, int index)
{
    return BuiltinReadArg<int32_t>(call.args, index);
}

// --- Element access with the builtins' messages ---

// Takes the out-of-range record of the last element access, if any.
bool TakeIndexError(int32_t* index, int32_t* length)
{
    if (!ArrayIndexError.set)
        return false;
    ArrayIndexError.set = false;
    *index = ArrayIndexError.index;
    *length = ArrayIndexError.length;
    return true;
}

// An array that could not grow for want of memory: the memory manager's
// error callback raises that as the allocation fails, where one is
// installed and the builtin runs on the main thread; otherwise it is raised
// here, with the same text, so that a builtin never answers as if the
// elements had been made.
void RaiseMemoryFailure()
{
    char text[128];
    MemoryManager::LastFailureText(text, sizeof text);
    RuntimeErrorText(text);
}

// Whether holder (an array value) holds an element at index.
bool HoldsIndex(const RValue* holder, int32_t index)
{
    return !IsArray(holder) || holder->arr == nullptr || index < holder->arr->length;
}

// holder[index] = value, growing the array; a negative index (or one past
// the largest length) raises "<name> :: variable Index [..] out of range [..]".
void StoreElement(RValue* holder, const RValue* value, CInstance* self, int32_t index, const char* name)
{
    ArrayIndexError.set = false;
    ArraySetElement(holder, value, SelfObject(self), index);
    int32_t at, length;
    if (TakeIndexError(&at, &length))
        RuntimeError("%s :: variable Index [%d] out of range [%d]", name, at, length);
    else if (!HoldsIndex(holder, index))
        RaiseMemoryFailure();
}

// The out-of-range record of the last access or length change, if any (an
// index past the largest length an array may have), raised as
// "<name> :: Index [..] out of range [..]".
void RaiseIndexRecord(const char* name)
{
    int32_t at, length;
    if (TakeIndexError(&at, &length))
        RuntimeError("%s :: Index [%d] out of range [%d]", name, at, length);
}

// A length change that was refused: past the largest length (the index
// record), else for want of memory.
void RaiseRefusedGrowth(const char* name)
{
    RaiseIndexRecord(name);
    RaiseMemoryFailure();
}

// holder[index] into result by value; false (with the message raised) when
// the element does not exist.
bool ReadElement(RValue& result, RValue* holder, CInstance* self, int32_t index, const char* format)
{
    ArrayIndexError.set = false;
    ArrayGetElement(&result, holder, SelfObject(self), index, false, false);
    int32_t at, length;
    if (!TakeIndexError(&at, &length))
        return true;
    RuntimeError(format, at, length);
    return false;
}

// --- Lengths ---

// Anything but an array leaves the result as it was.
void ArrayLength(BuiltinCall& call, const RValue& value)
{
    if (IsArray(&value) && value.arr != nullptr)
        RValue_SetReal(&call.result, double(value.arr->length));
}

double ArrayLength2D(const RValue& value, BuiltinLazyArg<int32_t> index)
{
    double length = 0.0;
    if (IsArray(&value))
    {
        const int32_t i = index.Get();
        const RefDynamicArrayOfRValue* array = value.arr;
        if (i >= 0 && i < LengthOf(array) && IsArray(&array->items[i]))
            length = double(LengthOf(array->items[i].arr));
    }
    return length;
}

void F_ArrayHeight2D(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    double height = 0.0;
    if (argc == 1 && IsArray(&args[0]))
        height = double(LengthOf(args[0].arr));
    RValue_SetReal(&result, height);
}

// --- Element get and set ---

// Whether array_get's array argument stands for an array; raises why not.
bool ArrayGetTakes(const RValue* holder)
{
    if (!IsArray(holder))
    {
        RuntimeError("array_get :: argument 0 is not an array %d(%08x)", int(holder->kind), holder->kind);
        return false;
    }
    if (holder->arr == nullptr)
    {
        RuntimeError("array_get :: takes 2 arguments");
        return false;
    }
    return true;
}

// array_get(array, index [, by reference]). The array is refused before
// the index is read and (what reading it ran may have changed it) after.
void ArrayGet(BuiltinCall& call, const RValue&, const RValue&)
{
    const ArrayArgument argument(&call.args[0]);
    if (!ArrayGetTakes(argument.Get()))
        return;
    const int32_t index = ReadIndexAfterPlace(call, 1);
    // The third argument, by reference, is optional beyond the count.
    const bool byRef = call.argc > 2 && BuiltinReadArg<bool>(call.args, 2);
    RValue* holder = argument.Get();
    if (!ArrayGetTakes(holder))
        return;
    ArrayIndexError.set = false;
    ArrayGetElement(&call.result, holder, SelfObject(call.self), index, byRef, false);
    int32_t at, length;
    if (TakeIndexError(&at, &length))
        RuntimeError("array_get :: Index [%d] out of range [%d]", at, length);
}

enum class SetResult
{
    None,   // undefined
    Stored, // a copy of the stored value
    Old,    // the element before the store
};

template <SetResult Result> const char* SetName()
{
    return Result == SetResult::None     ? "array_set"
           : Result == SetResult::Stored ? "array_set_pre"
                                         : "array_set_post";
}

// array_set and array_set_pre: (array, index, value).
template <SetResult Result>
void F_ArraySet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    const char* name = SetName<Result>();
    if (argc >= 1 && IsArray(&args[0]) && (argc != 3 || args[0].arr == nullptr))
    {
        RuntimeError("%s :: takes 3 arguments", name);
        return;
    }
    if (argc != 3)
    {
        RuntimeError("%s :: argument 0 is not an array", name);
        return;
    }
    // The array is refused before the index is read and after.
    const ArrayArgument argument(&args[0]);
    auto takes = [&](const RValue* holder)
    {
        if (IsArray(holder) && holder->arr != nullptr)
            return true;
        RuntimeError("%s :: argument 0 is not an array", name);
        return false;
    };
    if (!takes(argument.Get()))
        return;
    const int32_t index = BuiltinReadArg<int32_t>(args, 1);
    RValue* holder = argument.Get();
    if (!takes(holder))
        return;
    StoreElement(holder, &args[2], self, index, name);
    if (Result == SetResult::Stored)
        RValue_Copy(&result, &args[2]);
}

// array_set_post: the old element into the result, then the store; the
// element must exist. The array argument is written where it is (the
// argument itself, or the cell a reference names).
void ArraySetPost(BuiltinCall& call, const RValue&, const RValue&, const RValue& value)
{
    const ArrayArgument argument(&call.args[0]);
    const int32_t index = ReadIndexAfterPlace(call, 1);
    if (!ReadElement(call.result, argument.Get(), call.self, index,
                     "array_set_post :: variable Index [%d] out of range [%d]"))
        return;
    // Reading may have run script code (a property getter): the cell again.
    RValue* holder = argument.Get();
    if (!IsArray(holder))
        return; // read as a plain value while errors are suppressed
    StoreElement(holder, &value, call.self, index, "array_set_post");
}

// Whether array_get_2D's array argument stands for an array; raises why not.
bool ArrayGet2DTakes(const BuiltinCall& call, const RValue* holder)
{
    if (call.argc != 3 || (IsArray(holder) && holder->arr == nullptr))
    {
        RuntimeError("array_get_2D :: takes 3 arguments");
        return false;
    }
    if (!IsArray(holder))
    {
        RuntimeError("array_get_2D :: argument 0 is not an array");
        return false;
    }
    return true;
}

// The array is refused before the indices are read and after.
void ArrayGet2D(BuiltinCall& call, const RValue&, const RValue&, const RValue&)
{
    const ArrayArgument argument(&call.args[0]);
    if (!ArrayGet2DTakes(call, argument.Get()))
        return;
    const int32_t i = ReadIndexAfterPlace(call, 1);
    const int32_t j = ReadIndexAfterPlace(call, 2);
    RValue* holder = argument.Get();
    if (!ArrayGet2DTakes(call, holder))
        return;
    RValue* inner = GetArrayElementPtr(holder, i);
    if (inner == nullptr || !IsArray(inner))
    {
        RuntimeError("array_get_2D :: first referenced entry is not an array");
        return;
    }
    ReadElement(call.result, inner, call.self, j, "array_get_2d :: variable Index [%d] out of range [%d]");
}

struct Set2DNames
{
    const char* lower; // "array_set_2d..." in most messages
    const char* upper; // "array_set_2D..." in the first-entry message
};

template <SetResult Result> Set2DNames Set2DName()
{
    switch (Result)
    {
    case SetResult::None:
        return {"array_set_2d", "array_set_2D"};
    case SetResult::Stored:
        return {"array_set_2d_pre", "array_set_2D_pre"};
    default:
        return {"array_set_2d_post", "array_set_2D_post"};
    }
}

// (array, i, j, value): element i is reached for writing (the array grows
// to hold it and it becomes an array when it is none), then element j of it
// is stored as array_set does.
template <SetResult Result>
void F_ArraySet2D(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    const Set2DNames name = Set2DName<Result>();
    if (argc != 4)
    {
        RuntimeError("%s :: takes 4 arguments", name.lower);
        return;
    }
    // The array is refused before the indices are read and after.
    const ArrayArgument argument(&args[0]);
    auto takes = [&](const RValue* holder)
    {
        if (!IsArray(holder))
        {
            RuntimeError("%s :: argument 0 is not an array", name.lower);
            return false;
        }
        return holder->arr != nullptr;
    };
    if (!takes(argument.Get()))
        return;
    const int32_t i = BuiltinReadArg<int32_t>(args, 1);
    const int32_t j = BuiltinReadArg<int32_t>(args, 2);
    RValue* holder = argument.Get();
    if (!takes(holder))
        return;
    // Reaching element i for writing may grow the array or make the element
    // an array: a write into the outer array, which is refused as the
    // element store refuses one.
    if (IsImmutable(holder->arr))
        RuntimeError("Unable to write to immutable array");
    ArrayOwnerScope owner(holder->arr->owner);

    ScopedRValue reference;
    ArrayIndexError.set = false;
    const bool reached = ArrayGetElement(&reference.v, holder, SelfObject(self), i, true, true);
    ArrayIndexError.set = false;
    if (!reached || RValue_Kind(&reference.v) != KIND_PTR)
    {
        RuntimeError("%s :: first referenced entry is not an array", name.upper);
        return;
    }
    RValue* inner = static_cast<RValue*>(reference.v.ptr);
    if (Result == SetResult::Old)
    {
        char format[96];
        snprintf(format, sizeof format, "%s :: variable Index [%%d] out of range [%%d]", name.lower);
        if (!ReadElement(result, inner, self, j, format))
            return;
        // Reading may have run script code (a property getter): take the
        // array and the element again rather than trust the old addresses.
        holder = argument.Get();
        inner = GetArrayElementPtr(holder, i);
        if (inner == nullptr || !IsArray(inner))
        {
            RuntimeError("%s :: first referenced entry is not an array", name.upper);
            return;
        }
    }
    StoreElement(inner, &args[3], self, j, name.lower);
    if (Result == SetResult::Stored)
        RValue_Copy(&result, &args[3]);
}

// --- Comparison ---

void F_ArrayEquals(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc != 2)
    {
        RuntimeError("array_equals :: takes 2 arguments");
        return;
    }
    if (args[0].kind != KIND_ARRAY)
    {
        RuntimeError("array_equals :: argument 0 is not an array");
        return;
    }
    if (args[1].kind != KIND_ARRAY)
    {
        RuntimeError("array_equals :: argument 1 is not an array");
        return;
    }
    RValue_SetBool(&result, Array_Equals(args[0].arr, args[1].arr, g_MathEpsilon));
}

// --- Creation and copying ---

// array_create(n [, value]): n copies of value (or of the number 0); fewer
// than one element, or no arguments, give an empty array.
void F_ArrayCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const int32_t n = argc >= 1 ? BuiltinReadArg<int32_t>(args, 0) : 0;
    RefDynamicArrayOfRValue* array = NewArrayObject();
    array->owner = CurrentArrayOwner;
    result.arr = array;
    result.flags = 0;
    result.kind = KIND_ARRAY;
    if (n < 1)
        return;
    ArrayIndexError.set = false;
    if (!array->Resize(n))
    {
        RaiseRefusedGrowth("array_create");
        return;
    }
    if (argc >= 2)
    {
        // From the last element to the first, as the elements are written.
        // A fill of millions ends early once the debugger's request that
        // runs it has spent its time.
        GCOwnerScope owner(array);
        DebugWorkCheck work;
        for (int32_t i = n - 1; i >= 0 && !work.Stop(int64_t(sizeof(RValue))); --i)
            RValue_Copy(&array->items[i], &args[1]);
    }
}

// array_copy(dest, dest_index, src, src_index, length): from the last
// element to the first, so that a copy within one array that moves elements
// up reads each before it is overwritten. Missing source elements are
// skipped and negative destination indices store nothing; only the indices
// where a source element exists are visited.
void F_ArrayCopy(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (argc != 5)
    {
        RuntimeError("array_copy :: takes 5 arguments");
        return;
    }
    RValue* dest = &args[0];
    if (!IsArray(dest) || dest->arr == nullptr)
    {
        RuntimeError("array_copy :: argument 0 is not an array");
        return;
    }
    // (The indices and the length made plain before the source is taken.)
    BuiltinPlainArgs<5> plain(args, argc, 0, {BuiltinWant::AsIs, BuiltinWant::Int32, BuiltinWant::AsIs,
                                              BuiltinWant::Int32});
    const int64_t destIndex = GetArgInt32(plain.Args(), 1);
    if (!IsArray(&args[2]))
    {
        RuntimeError("array_copy :: argument 2 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* source = args[2].arr;
    const int64_t sourceIndex = GetArgInt32(plain.Args(), 3);
    const int64_t length = GetArgInt32(plain.Args(), 4);
    const int64_t last = std::min<int64_t>(length, int64_t(LengthOf(source)) - sourceIndex);
    const int64_t first = std::max<int64_t>(1, 1 - sourceIndex);
    for (int64_t k = last; k >= first; --k)
    {
        const int64_t from = sourceIndex + k - 1;
        const int64_t to = destIndex + k - 1;
        if (to < 0)
            break; // every smaller k lands further below 0
        if (to > INT32_MAX || from >= LengthOf(source))
            continue;
        int32_t at, size;
        ArrayIndexError.set = false;
        ArraySetElement(dest, &source->items[from], SelfObject(self), int32_t(to));
        if (TakeIndexError(&at, &size))
        {
            RuntimeError("array_copy :: Index [%d] out of range [%d]", at, size);
            return;
        }
        if (!HoldsIndex(dest, int32_t(to)))
        {
            RaiseMemoryFailure();
            return;
        }
    }
}

// --- Length changes ---

void ArrayResize(const RValue& value, BuiltinLazyArg<int32_t> size)
{
    if (!IsArray(&value))
    {
        RuntimeError("array_resize :: argument 0 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* array = value.arr;
    if (IsImmutable(array))
    {
        RuntimeError("Unable to resize an immutable array");
        return;
    }
    // A negative size has no meaning: it empties the array.
    const int32_t n = std::max(size.Get(), 0);
    ArrayIndexError.set = false;
    if (array != nullptr && !array->Resize(n))
        RaiseRefusedGrowth("array_resize");
}

// Stores values[0 .. count - 1] at first .. first + count - 1, the last one
// first so that the array grows once.
void StoreRun(RValue* holder, const RValue* values, int32_t count, int64_t first, CInstance* self,
              const char* name)
{
    ArrayOwnerScope owner(holder->arr->owner);
    for (int32_t i = count - 1; i >= 0; --i)
    {
        const int64_t at = first + i;
        int32_t index = at > INT32_MAX ? INT32_MAX : int32_t(at);
        ArrayIndexError.set = false;
        if (at > INT32_MAX)
            ArrayIndexError = ArrayIndexErrorRecord{true, index, 0, LengthOf(holder->arr), -1};
        else
            ArraySetElement(holder, &values[i], SelfObject(self), index);
        if (ArrayIndexError.set)
        {
            RaiseIndexRecord(name);
            return;
        }
        if (!HoldsIndex(holder, index))
        {
            RaiseMemoryFailure();
            return;
        }
    }
}

void F_ArrayPush(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (argc < 1 || !IsArray(&args[0]) || args[0].arr == nullptr)
    {
        RuntimeError("array_push :: argument 0 is not an array");
        return;
    }
    if (argc > 1)
        StoreRun(&args[0], &args[1], argc - 1, args[0].arr->length, self, "array_push");
}

void ArrayPop(BuiltinCall& call, const RValue& value)
{
    if (!IsArray(&value))
    {
        RuntimeError("array_pop :: argument 0 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* array = value.arr;
    if (LengthOf(array) == 0)
        return;
    // The element moves into the result with its reference.
    RValue* last = &array->items[array->length - 1];
    call.result = *last;
    RValue_SetUndefined(last);
    array->Resize(array->length - 1);
}

// array_insert(array, index, values...).
void F_ArrayInsert(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (argc < 2)
    {
        RuntimeError("array_insert :: takes at least 2 arguments");
        return;
    }
    const int32_t index = BuiltinReadArg<int32_t>(args, 1);
    if (index < 0)
    {
        RuntimeError("array_insert :: base index cannot be negative");
        return;
    }
    if (!IsArray(&args[0]) || args[0].arr == nullptr)
    {
        RuntimeError("array_insert :: argument 0 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* array = args[0].arr;
    if (IsImmutable(array))
    {
        RuntimeError("Unable to resize an immutable array");
        return;
    }
    const int32_t count = argc - 2;
    if (count == 0)
        return;
    const int32_t length = array->length;
    if (int64_t(length) + count > INT32_MAX)
    {
        RuntimeError("array_insert :: Index [%d] out of range [%d]", index, length);
        return;
    }
    if (index < length)
    {
        ArrayIndexError.set = false;
        if (!array->Resize(length + count))
        {
            RaiseRefusedGrowth("array_insert");
            return;
        }
        RValue* items = array->items;
        memmove(static_cast<void*>(&items[index + count]), &items[index],
                sizeof(RValue) * size_t(length - index));
        for (int32_t i = index; i < index + count; ++i)
            RValue_SetReal(&items[i], 0.0); // moved up: cleared, not released
    }
    StoreRun(&args[0], &args[2], count, index, self, "array_insert");
}

// array_delete(array, index, count).
void ArrayDelete(const RValue& value, int32_t index, BuiltinLazyArg<int32_t> countArg)
{
    if (index < 0)
    {
        RuntimeError("array_delete :: base index cannot be negative");
        return;
    }
    const int32_t count = countArg.Get();
    if (count < 0)
    {
        RuntimeError("array_delete :: count delete cannot be negative");
        return;
    }
    if (!IsArray(&value))
    {
        RuntimeError("array_delete :: argument 0 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* array = value.arr;
    const int32_t length = LengthOf(array);
    if (index > length)
    {
        RuntimeError("array_delete :: index is not within the array bounds");
        return;
    }
    if (IsImmutable(array))
    {
        RuntimeError("Unable to resize an immutable array");
        return;
    }
    const int32_t removed = std::min(count, length - index);
    if (removed <= 0)
        return;
    RValue* items = array->items;
    for (int32_t i = index; i < index + removed; ++i)
        RValue_Free(&items[i]);
    memmove(static_cast<void*>(&items[index]), &items[index + removed],
            sizeof(RValue) * size_t(length - index - removed));
    for (int32_t i = length - removed; i < length; ++i)
        RValue_SetReal(&items[i], 0.0); // moved down: cleared, not released
    array->Resize(length - removed);
}

// --- Sorting ---

// A comparison function's order: each comparison calls it with the two
// elements. The elements are taken from a snapshot, so the function may
// change or empty the array meanwhile; the sorted snapshot is then written
// over as many elements as the array still has. The snapshot and the array
// are roots while the sort runs: the function may drop every other
// reference to the array (its holder may be a copy only the caller holds)
// and a collection may run in it. A comparison that raised ends the sort
// and leaves the array as it is: its exception is on its way to a handler
// outside the sort, and the comparisons not yet made are not made.
void SortWithFunction(const RValue* holder, const RValue* function, CInstance* self, CInstance* other)
{
    RefDynamicArrayOfRValue* array = holder->arr;
    const int32_t n = array->length;
    ZrObjectBase* held[2] = {array, nullptr};
    GCRootScope heldSort;
    heldSort.HoldObjects(held, 2);
    RefDynamicArrayOfRValue* snapshot = NewArrayObject();
    held[1] = snapshot;
    struct Release
    {
        RefDynamicArrayOfRValue* snapshot;
        ~Release() { snapshot->Resize(0); }
    } release{snapshot};
    if (!snapshot->Resize(n))
        return;
    {
        GCOwnerScope owner(snapshot);
        for (int32_t i = 0; i < n; ++i)
            RValue_Copy(&snapshot->items[i], &array->items[i]);
    }

    // A method runs with itself as self and other (its bound self, when it
    // has one, takes self's place); a function index runs for the caller.
    struct Comparator
    {
        RefDynamicArrayOfRValue* snapshot;
        const RValue* function;
        ZrObjectBase* self;
        ZrObjectBase* other;
        bool left; // a comparison raised: the sort only finishes its order
    } comparator{snapshot, function, SelfObject(self), SelfObject(other), false};
    if (RValue_Kind(function) == KIND_OBJECT)
        comparator.self = comparator.other = function->obj;
    std::vector<int32_t> order(size_t(n > 0 ? n : 0));
    for (int32_t i = 0; i < n; ++i)
        order[size_t(i)] = i;
    Array_MergeSortOrder(
        order.data(), n,
        [](int32_t a, int32_t b, void* user)
        {
            auto* c = static_cast<Comparator*>(user);
            if (c->left)
                return 0;
            RValue* pair[2] = {&c->snapshot->items[a], &c->snapshot->items[b]};
            ScopedRValue answer;
            // The comparison is a door: the sort holds only its rooted
            // snapshot and its own order while the function runs, and the
            // answer's conversion (a struct's valueOf) runs there too.
            const CodeDoor comparison;
            VM_CallMethod(c->self, c->other, &answer.v, 2, c->function, pair);
            if (VM_Resume.requested)
            {
                c->left = true;
                return 0;
            }
            return int(ValueToInt32(&answer.v));
        },
        &comparator);

    if (comparator.left || holder->arr != array || IsImmutable(array))
        return;
    GCOwnerScope owner(array);
    const int32_t fits = std::min(n, array->length);
    for (int32_t i = 0; i < fits; ++i)
        RValue_Copy(&array->items[i], &snapshot->items[order[size_t(i)]]);
}

// array_sort(array, order): order is a comparison function (a method or a
// function index), or read as a bool: true ascending, false descending.
void ArraySort(BuiltinCall& call, const RValue& holder, const RValue& orderArgument)
{
    if (!IsArray(&holder))
    {
        RuntimeError("array_sort :: argument 0 is not an array");
        return;
    }
    const RValue* order = &orderArgument;
    const uint32_t kind = RValue_Kind(order);
    const bool isFunction =
        kind == KIND_REAL || kind == KIND_INT32 || kind == KIND_INT64 ||
        (kind == KIND_OBJECT && order->obj != nullptr && order->obj->m_kind == OBJECT_KIND_SCRIPTREF);
    const bool ascending = isFunction || ValueToBool(order);
    RefDynamicArrayOfRValue* array = holder.arr;
    if (IsImmutable(array))
    {
        RuntimeError("Unable to resize an immutable array");
        return;
    }
    if (LengthOf(array) < 2)
        return;
    if (isFunction)
        SortWithFunction(&holder, order, call.self, call.other);
    else
        Array_SortByValue(array, ascending, g_MathEpsilon);
}

void ArraySetOwner(int64_t owner)
{
    CurrentArrayOwner = owner;
}

} // namespace

void Math_RegisterArrayFunctions()
{
    RegisterBuiltin("array_length", Builtin_Bind<ArrayLength>, 1);
    RegisterBuiltin("array_length_1d", Builtin_Bind<ArrayLength>, 1);
    RegisterBuiltin("array_length_2d", Builtin_Bind<ArrayLength2D>, 2);
    RegisterBuiltin("array_height_2d", F_ArrayHeight2D, 1);
    RegisterBuiltin("array_get", Builtin_Bind<ArrayGet>, 2);
    RegisterBuiltin("array_set", F_ArraySet<SetResult::None>, 3);
    RegisterBuiltin("array_set_pre", F_ArraySet<SetResult::Stored>, 3);
    RegisterBuiltin("array_set_post", Builtin_Bind<ArraySetPost>, 3);
    RegisterBuiltin("array_get_2D", Builtin_Bind<ArrayGet2D>, 2);
    RegisterBuiltin("array_set_2D", F_ArraySet2D<SetResult::None>, 3);
    RegisterBuiltin("array_set_2D_pre", F_ArraySet2D<SetResult::Stored>, 3);
    RegisterBuiltin("array_set_2D_post", F_ArraySet2D<SetResult::Old>, 3);
    RegisterBuiltin("array_equals", F_ArrayEquals, 2);
    RegisterBuiltin("array_create", F_ArrayCreate, -1);
    RegisterBuiltin("array_copy", F_ArrayCopy, 5);
    RegisterBuiltin("array_resize", Builtin_Bind<ArrayResize>, 2);
    RegisterBuiltin("array_push", F_ArrayPush, -1);
    RegisterBuiltin("array_pop", Builtin_Bind<ArrayPop>, 1);
    RegisterBuiltin("array_insert", F_ArrayInsert, -1);
    RegisterBuiltin("array_delete", Builtin_Bind<ArrayDelete>, 3);
    RegisterBuiltin("array_sort", Builtin_Bind<ArraySort>, 2);
    RegisterBuiltin("@@array_set_owner@@", Builtin_Bind<ArraySetOwner>, 1);
}
