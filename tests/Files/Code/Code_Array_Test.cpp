/*
 * Exercises the script arrays, which are counted by references and carry an owner mark; together
 * these decide whether a write changes an array in place or copies it first. CurrentArrayOwner,
 * ArrayIndexError and LastElementArray are globals shared with the element functions, so the
 * fixture sets or clears them around each test. Writes enter through whole or single element
 * assignment, by-reference access or write slots, and the tests then compare owner, reference
 * count and length of the old and new array. Dropping the last reference does not delete an array:
 * that is left to the collector, or to a deferred list whose values are released before its
 * arrays. The remaining tests cover the pool that array objects are taken from and the merge sort.
 */
#include "Code_TestSupport.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_CellPool.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace testsupport;

class ArrayValues : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests act as owner 1. The former owner is kept and restored, because the mark is
        // global and other tests may depend on it.
        m_savedOwner = CurrentArrayOwner;
        CurrentArrayOwner = 1;
        ArrayIndexError = ArrayIndexErrorRecord{};
    }
    void TearDown() override
    {
        CurrentArrayOwner = m_savedOwner;
        // By-reference access leaves a pointer to the last array here; clearing it stops a later
        // test from seeing an array that is already gone.
        LastElementArray = nullptr;
    }

    // The returned value holds the one reference that a new array starts with, and the array has
    // owner 0, meaning nobody has claimed it yet.
    static RValue NewArrayValue()
    {
        RValue v = OfKind(KIND_ARRAY);
        v.arr = NewArrayObject();
        return v;
    }
    // Reads the number field without looking at the kind, so it is meant for elements known to be
    // reals.
    static double At(const RValue& v, int i) { return v.arr->items[i].real; }
    // The conversion allocates the text, which is copied and then given back with MemFree. Turning
    // an array into text counts as reading it, so an array without an owner gets claimed on the
    // way.
    static std::string Text(const RValue& v)
    {
        char* out = nullptr;
        RValue_ToNewString(&out, &v, 16);
        std::string s = out != nullptr ? out : "";
        MemFree(out);
        return s;
    }

private:
    int64_t m_savedOwner = 0;
};

TEST_F(ArrayValues, AssignmentBySameOwnerWritesInPlace)
{
    RValue a = Undefined();
    const RValue one = Real(1);
    AssignArrayElement(&a, &one, nullptr, 0); // a[0] = 1 makes the array
    ASSERT_EQ(a.kind, KIND_ARRAY);
    EXPECT_EQ(a.arr->owner, 1);
    RValue b = Undefined();
    RValue_Copy(&b, &a);
    EXPECT_EQ(a.arr->refs, 2);

    const RValue two = Real(2);
    AssignArrayElement(&a, &two, nullptr, 1);
    // Two references exist, but the writer is the owner, so no copy is made and the new element
    // shows through b as well.
    EXPECT_EQ(a.arr, b.arr);
    EXPECT_EQ(b.arr->length, 2);
    EXPECT_EQ(At(b, 1), 2.0);

    // Another owner writing a shared array gets its own copy first.
    CurrentArrayOwner = 2;
    // Kept as a plain pointer without a reference, so the counts checked below are not disturbed.
    RefDynamicArrayOfRValue* shared = a.arr;
    const RValue nine = Real(9);
    AssignArrayElement(&a, &nine, nullptr, 0);
    EXPECT_NE(a.arr, shared);
    EXPECT_EQ(a.arr->owner, 2);
    EXPECT_EQ(a.arr->refs, 1);
    EXPECT_EQ(shared->refs, 1); // b's reference only
    EXPECT_EQ(At(a, 0), 9.0);
    EXPECT_EQ(At(b, 0), 1.0);
    EXPECT_EQ(At(a, 1), 2.0);

    // With refs 1 the other owner writes in place.
    AssignArrayElement(&b, &nine, nullptr, 1);
    // After a moved to its own copy, b is the only holder. A single reference is enough for an
    // element assignment to write in place, even though the current owner is 2 and the array was
    // claimed by 1.
    EXPECT_EQ(b.arr, shared);
    EXPECT_EQ(At(b, 1), 9.0);
    RValue_Free(&a);
    RValue_Free(&b);
}

TEST_F(ArrayValues, AByReferenceWriteCopiesBeforeGrowingSoOtherHoldersSeeNothing)
{
    RValue a = NewArrayValue();
    const RValue five = Real(5);
    a.arr->Append(&five);
    // An owner other than the current one forces the copy, and the second reference through b
    // makes it visible if the shared array were touched.
    a.arr->owner = 7; // made by other code
    RValue b = Undefined();
    RValue_Copy(&b, &a);
    RefDynamicArrayOfRValue* shared = a.arr;

    RValue ref = Undefined();
    ASSERT_TRUE(ArrayGetElement(&ref, &a, nullptr, 3, true, true)); // a[3][...] = ...
    EXPECT_NE(a.arr, shared);
    EXPECT_EQ(a.arr->owner, 1);
    EXPECT_EQ(a.arr->length, 4);
    EXPECT_EQ(shared->length, 1); // b's array did not grow
    EXPECT_EQ(b.arr->length, 1);
    EXPECT_EQ(shared->refs, 1);
    ASSERT_EQ(ref.kind, KIND_PTR);
    // The reference is the plain address of the element, so it is good only until the array moves
    // its elements.
    EXPECT_EQ(ref.ptr, &a.arr->items[3]);
    EXPECT_EQ(a.arr->items[3].kind, KIND_ARRAY); // a reference always leads to an array
    EXPECT_EQ(LastElementArray, a.arr);
    EXPECT_EQ(Text(b), "[ 5 ]");
    // Growing from one to four elements fills places 1 and 2 with zeros; place 3, the one referred
    // to, becomes an empty array.
    EXPECT_EQ(Text(a), "[ 5,0,0,[  ] ]");
    RValue_Free(&a);
    RValue_Free(&b);
}

// By-reference writes are stricter than element assignment: a foreign owner alone leads to a copy,
// while the assignment also accepts a single reference.
TEST_F(ArrayValues, AByReferenceWriteCopiesAnotherOwnersArrayEvenWithOneReference)
{
    RValue a = NewArrayValue();
    const RValue x = Real(1);
    a.arr->Append(&x);
    a.arr->owner = 3;
    RefDynamicArrayOfRValue* old = a.arr;
    RValue ref = Undefined();
    ASSERT_TRUE(ArrayGetElement(&ref, &a, nullptr, 0, true, true));
    EXPECT_NE(a.arr, old);
    // The old array has lost its last reference but can still be looked at, since arrays without
    // references wait for the collector.
    EXPECT_EQ(old->refs, 0);
    // A by-reference access to a number element replaces it by an empty array.
    ASSERT_EQ(a.arr->items[0].kind, KIND_ARRAY);
    EXPECT_EQ(a.arr->items[0].arr->length, 0);

    // By reference but not for writing: no copy, no growth.
    RValue c = NewArrayValue();
    c.arr->owner = 3;
    RefDynamicArrayOfRValue* kept = c.arr;
    // The last argument tells whether the access is for writing. Without it, index 0 of the empty
    // array is simply out of range, and owner and length play no part.
    EXPECT_FALSE(ArrayGetElement(&ref, &c, nullptr, 0, true, false));
    EXPECT_EQ(c.arr, kept);
    RValue_Free(&a);
    RValue_Free(&c);
}

TEST_F(ArrayValues, WritingPastTheEndGrowsWithZeros)
{
    RValue a = NewArrayValue();
    const RValue v = Real(42);
    // Index 10 in an empty array makes the length 11; the ten places before it become real zeros,
    // not undefined values.
    AssignArrayElement(&a, &v, nullptr, 10);
    ASSERT_EQ(a.arr->length, 11);
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ(a.arr->items[i].kind, KIND_REAL) << i;
        EXPECT_EQ(At(a, i), 0.0) << i;
    }
    EXPECT_EQ(At(a, 10), 42.0);
    RValue_Free(&a);
}

TEST_F(ArrayValues, OutOfRangeReadsFillTheErrorRecord)
{
    RValue a = NewArrayValue();
    const RValue one = Real(1);
    a.arr->Append(&one);
    a.arr->Append(&one);
    // The two indices just outside the valid range 0 to 1, one on each side.
    for (int index : {-1, 2})
    {
        // The result starts with another kind and a set flag, to show that a failed read replaces
        // kind and number by a real 0 but leaves the flags as they were.
        RValue result = String("old");
        result.flags = 4;
        // Cleared for each index, as the record is not reset by a read and would otherwise still
        // hold the failure of the round before.
        ArrayIndexError = ArrayIndexErrorRecord{};
        EXPECT_FALSE(ArrayGetElement(&result, &a, nullptr, index, false, false));
        EXPECT_EQ(result.kind, KIND_REAL);
        EXPECT_EQ(result.real, 0.0);
        EXPECT_EQ(result.flags, 4u);
        EXPECT_TRUE(ArrayIndexError.set);
        EXPECT_EQ(ArrayIndexError.index, index);
        EXPECT_EQ(ArrayIndexError.index2, 0);
        EXPECT_EQ(ArrayIndexError.length, 2);
        EXPECT_EQ(ArrayIndexError.length2, -1);
    }
    // An array value to which no array object was given counts as length 0.
    RValue noArray = OfKind(KIND_ARRAY);
    RValue result = Undefined();
    EXPECT_FALSE(ArrayGetElement(&result, &noArray, nullptr, 0, false, false));
    EXPECT_EQ(ArrayIndexError.length, 0);
    // A negative index in a write stops it.
    ArrayIndexError = ArrayIndexErrorRecord{};
    // Assignment grows an array at the far end only; an index below zero is recorded and the two
    // elements stay as they are.
    AssignArrayElement(&a, &one, nullptr, -3);
    EXPECT_TRUE(ArrayIndexError.set);
    EXPECT_EQ(ArrayIndexError.index, -3);
    EXPECT_EQ(a.arr->length, 2);
    RValue_Free(&a);
}

// No array can grow to hold the largest index: each way of writing there
// finds it out of range and leaves the elements as they were (growing to
// index + 1 elements must not wrap to an empty array).
TEST_F(ArrayValues, TheLargestIndexIsOutOfRangeForEveryWrite)
{
    RValue a = NewArrayValue();
    const RValue one = Real(1);
    a.arr->Append(&one);
    a.arr->Append(&one);
    const RValue seven = Real(7);

    ArrayIndexError = ArrayIndexErrorRecord{};
    // Growing to hold this index would need INT32_MAX + 1 elements, a number that int32_t cannot
    // hold.
    ArraySetElement(&a, &seven, nullptr, INT32_MAX);
    EXPECT_TRUE(ArrayIndexError.set);
    EXPECT_EQ(ArrayIndexError.index, INT32_MAX);
    EXPECT_EQ(ArrayIndexError.length, 2);
    EXPECT_EQ(a.arr->length, 2);

    ArrayIndexError = ArrayIndexErrorRecord{};
    AssignArrayElement(&a, &seven, nullptr, INT32_MAX);
    EXPECT_TRUE(ArrayIndexError.set);
    EXPECT_EQ(a.arr->length, 2);

    RValue reference = Undefined();
    ArrayIndexError = ArrayIndexErrorRecord{};
    // The by-reference path grows by itself before it hands out a cell, so it needs the same
    // limit.
    EXPECT_FALSE(ArrayGetElement(&reference, &a, nullptr, INT32_MAX, true, true));
    EXPECT_TRUE(ArrayIndexError.set);
    EXPECT_EQ(a.arr->length, 2);

    // This function has no result value to fill, so a null pointer is how it tells the caller that
    // there is no slot.
    EXPECT_EQ(GetArrayElementForWrite(&a, INT32_MAX), nullptr);
    EXPECT_EQ(a.arr->length, 2);
    EXPECT_EQ(At(a, 0), 1.0);
    EXPECT_EQ(At(a, 1), 1.0);
    RValue_Free(&a);
}

TEST_F(ArrayValues, ReadsCopyTheElementAndClaimTheOwner)
{
    RValue a = NewArrayValue();
    EXPECT_EQ(a.arr->owner, 0);
    RValue text = String("t");
    a.arr->Append(&text);
    RValue result = Undefined();
    ASSERT_TRUE(ArrayGetElement(&result, &a, nullptr, 0, false, false));
    // Reading an array that nobody owns claims it for the current owner, so a later write by that
    // owner can be done in place.
    EXPECT_EQ(a.arr->owner, 1);
    EXPECT_EQ(result.str, text.str);
    // The string is shared, not duplicated: text, the array element and the result each hold one
    // reference.
    EXPECT_EQ(text.str->refs, 3);
    // Only by-reference access records its array here; the plain read leaves it null.
    EXPECT_EQ(LastElementArray, nullptr);

    RValue whole = Undefined();
    // ARRAY_INDEX_NONE means the value as a whole, so the result shares the array and its count
    // goes to 2.
    ASSERT_TRUE(ArrayGetElement(&whole, &a, nullptr, ARRAY_INDEX_NONE, false, false));
    EXPECT_EQ(whole.arr, a.arr);
    EXPECT_EQ(a.arr->refs, 2);
    for (RValue* v : {&a, &text, &result, &whole})
        RValue_Free(v);
}

TEST_F(ArrayValues, IndexingANonArrayIsAnErrorOrReadsTheValue)
{
    RValue number = Real(3);
    RValue result = Undefined();
    EXPECT_EQ(ErrorOf([&] { ArrayGetElement(&result, &number, nullptr, 0, false, false); }),
              "trying to index a variable which is not an array");
    {
        // With errors suppressed the call carries on after the report, and indexing a number gives
        // the number itself.
        ErrorSuppressScope suppress;
        EXPECT_TRUE(ArrayGetElement(&result, &number, nullptr, 0, false, false));
        EXPECT_EQ(result.real, 3.0);
    }
    RValue_SetUndefined(&result);
    // No index is involved here, so a non-array is read without any error, suppressed or not.
    EXPECT_TRUE(ArrayGetElement(&result, &number, nullptr, ARRAY_INDEX_NONE, false, false));
    EXPECT_EQ(result.real, 3.0);

    // By reference, a non-array becomes an array (its string released).
    RValue text = String("gone");
    RValue holder = Undefined();
    RValue_Copy(&holder, &text);
    ASSERT_TRUE(ArrayGetElement(&result, &holder, nullptr, 1, true, true));
    EXPECT_EQ(holder.kind, KIND_ARRAY);
    EXPECT_EQ(holder.arr->length, 2);
    // The holder gave up its reference when it turned into an array, which leaves the one of text.
    EXPECT_EQ(text.str->refs, 1);
    RValue_Free(&text);
    RValue_Free(&holder);
}

TEST_F(ArrayValues, AnElementTakenFromTheGrowingArrayStaysValid)
{
    RValue a = NewArrayValue();
    RValue text = String("first");
    a.arr->Append(&text);
    RValue_Free(&text);
    // The source is an element of the array being grown. Growing to 101 elements moves them to
    // another block, so the value has to be secured before the old storage goes; otherwise it
    // would be read from released memory.
    ArraySetElement(&a, &a.arr->items[0], nullptr, 100);
    ASSERT_EQ(a.arr->length, 101);
    ASSERT_EQ(a.arr->items[100].kind, KIND_STRING);
    EXPECT_STREQ(a.arr->items[100].str->text, "first");
    // The array alone holds the string since text was freed, so the count is one for each element
    // that refers to it: 2 here, and 3 after the append below.
    EXPECT_EQ(a.arr->items[0].str->refs, 2);

    a.arr->Append(&a.arr->items[0]); // append of an own element, across reallocation
    ASSERT_EQ(a.arr->length, 102);
    EXPECT_STREQ(a.arr->items[101].str->text, "first");
    EXPECT_EQ(a.arr->items[0].str->refs, 3);
    RValue_Free(&a);
}

TEST_F(ArrayValues, SmallArraysKeepTheirElementsInsideAndMoveThemOutToGrow)
{
    // Lengths an array goes through, each checked for its elements, whether
    // they are inline, and the references of a string element.
    RValue a = NewArrayValue();
    RValue text = String("kept");
    // The string gets a second reference from element 0; every step that keeps this element must
    // leave the count at 2.
    ArraySetElement(&a, &text, nullptr, 0);
    struct Step
    {
        int32_t length;
        bool inlineItems;
    };
    // Up to two elements lie inside the array object. Growing to 5 moves them out to a block, and
    // shrinking back to 2 keeps the block, so that step expects false. Only length 0 gives the
    // block up, and the following growth to 2 starts inline again.
    const Step steps[] = {{2, true}, {1, true}, {2, true}, {5, false}, {2, false}, {40, false}, {0, false}, {2, true}};
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.length);
        ASSERT_TRUE(a.arr->Resize(step.length));
        ASSERT_EQ(a.arr->length, step.length);
        EXPECT_EQ(a.arr->ItemsInline(), step.inlineItems);
        if (step.length == 0)
        {
            EXPECT_EQ(a.arr->items, nullptr);
            EXPECT_EQ(text.str->refs, 1);
            // Length 0 released the string, so it is put back for the next step, which looks for
            // it in element 0.
            ArraySetElement(&a, &text, nullptr, 0);
            continue;
        }
        ASSERT_EQ(a.arr->items[0].kind, KIND_STRING);
        EXPECT_STREQ(a.arr->items[0].str->Text(), "kept");
        EXPECT_EQ(text.str->refs, 2);
        for (int32_t i = 1; i < step.length; ++i)
            EXPECT_EQ(a.arr->items[i].real, 0.0) << i;
    }
    // An element of the inline storage appended to its own array, across
    // the move to a block.
    RValue b = NewArrayValue();
    ArraySetElement(&b, &text, nullptr, 0);
    // Stores one inline element of an array into the place next to it; both still lie inside the
    // object.
    ArraySetElement(&b, &b.arr->items[0], nullptr, 1);
    ASSERT_TRUE(b.arr->ItemsInline());
    b.arr->Append(&b.arr->items[1]);
    ASSERT_EQ(b.arr->length, 3);
    EXPECT_FALSE(b.arr->ItemsInline());
    EXPECT_STREQ(b.arr->items[2].str->Text(), "kept");
    // One reference from text, one from the array a and three from b add up to 5.
    EXPECT_EQ(text.str->refs, 5);
    // The deferred clear hands inline elements over like any others.
    DeferredReleaseList list;
    RefDynamicArrayOfRValue* c = NewArrayObject();
    RValue cv = OfKind(KIND_ARRAY);
    cv.arr = c;
    ArraySetElement(&cv, &text, nullptr, 0);
    ASSERT_TRUE(c->ItemsInline());
    // The cleared array is queued as well as its one string, so the list ends up with one value
    // and one array.
    c->ClearDeferred(false, &list);
    ASSERT_EQ(list.valueCount, 1);
    ASSERT_EQ(list.arrayCount, 1);
    // Done in the order a receiver of the list follows: the values first, then the arrays, then
    // the storage of the list itself. The string's count falls back to 5 once the queued value is
    // freed.
    RValue_Free(list.values[0]);
    Array_DeleteDeferred(&list);
    list.FreeStorage();
    EXPECT_EQ(text.str->refs, 5);
    // Dropped values leave arrays to the collector; deleting them releases
    // their elements, inline or not.
    delete b.arr;
    delete a.arr;
    // Deleting the two arrays gave back the other four references, whether the elements were
    // inline or in a block.
    EXPECT_EQ(text.str->refs, 1);
    RValue_Free(&text);
}

TEST_F(ArrayValues, ImmutableArraysReportWritesThatStillHappenWhenCaptured)
{
    RValue a = NewArrayValue();
    a.arr->SetImmutable();
    // The array belongs to the current owner, so a write would go straight into it and no copy can
    // get round the immutable mark.
    a.arr->owner = 1;
    const RValue v = Real(4);
    EXPECT_EQ(ErrorOf([&] { AssignArrayElement(&a, &v, nullptr, 0); }), "Unable to write to immutable array");
    EXPECT_EQ(a.arr->length, 0);
    {
        // With the error suppressed the write goes on after the report, so the length becomes 1.
        ErrorSuppressScope suppress;
        AssignArrayElement(&a, &v, nullptr, 0);
    }
    EXPECT_EQ(a.arr->length, 1);
    EXPECT_EQ(ErrorOf([&] { GetArrayElementForWrite(&a, 0); }), "Unable to write to immutable array");
    // A write sets the collector's current owner while it runs; leaving through an error must
    // reset it as well, or later work would run under a stale owner.
    EXPECT_EQ(GC_CurrentOwner(), nullptr); // no owner left behind on the error paths
    RValue_Free(&a);
}

TEST_F(ArrayValues, WholeArrayAssignmentSharesAndClaims)
{
    RValue fresh = NewArrayValue();
    RValue var = String("was a string");
    RefString* old = var.str;
    // The extra reference keeps the string alive after the variable lets go of it, so its count
    // can still be read.
    old->AddRef();
    AssignArrayElement(&var, &fresh, nullptr, ARRAY_INDEX_NONE);
    EXPECT_EQ(old->refs, 1);
    old->Release();
    EXPECT_EQ(var.arr, fresh.arr);
    EXPECT_EQ(fresh.arr->owner, 1);
    // Shared by fresh and var. Assigning a whole array never copies elements, but it does claim an
    // array that has no owner.
    EXPECT_EQ(fresh.arr->refs, 2);

    // A plain value assigned whole goes through the value write.
    RValue number = Real(8);
    AssignArrayElement(&number, &var, nullptr, ARRAY_INDEX_NONE);
    EXPECT_EQ(number.kind, KIND_ARRAY);
    EXPECT_EQ(fresh.arr->refs, 3);

    // An array variable assigned whole drops its array for the new one.
    RValue other = NewArrayValue();
    AssignArrayElement(&var, &other, nullptr, ARRAY_INDEX_NONE);
    EXPECT_EQ(var.arr, other.arr);
    // The first array is still held by fresh and number; the reference of var moved on to the
    // other array.
    EXPECT_EQ(fresh.arr->refs, 2);
    EXPECT_EQ(other.arr->refs, 2);
    EXPECT_EQ(other.arr->owner, 1);
    for (RValue* v : {&fresh, &var, &number, &other})
        RValue_Free(v);
}

TEST_F(ArrayValues, ElementPointersAndWriteSlots)
{
    RValue a = NewArrayValue();
    const RValue one = Real(1);
    a.arr->Append(&one);
    EXPECT_EQ(GetArrayElementPtr(&a, 0), &a.arr->items[0]);
    // This lookup never grows an array: an index at or past the length, or below zero, gives null,
    // as does a value that is no array. Only an unset value is an error.
    EXPECT_EQ(GetArrayElementPtr(&a, 1), nullptr);
    EXPECT_EQ(GetArrayElementPtr(&a, -1), nullptr);
    const RValue number = Real(1);
    EXPECT_EQ(GetArrayElementPtr(&number, 0), nullptr);
    const RValue unset = Unset();
    EXPECT_EQ(ErrorOf([&] { GetArrayElementPtr(&unset, 0); }), "ARRAY argument is unset");

    a.arr->owner = 5;
    RValue b = Undefined();
    RValue_Copy(&b, &a);
    // Two things happen in one call: the array is shared and belongs to owner 5, so a gets a copy,
    // and then only the copy grows to three elements.
    RValue* slot = GetArrayElementForWrite(&a, 2);
    ASSERT_NE(slot, nullptr);
    EXPECT_NE(a.arr, b.arr);
    EXPECT_EQ(a.arr->length, 3);
    EXPECT_EQ(b.arr->length, 1);
    EXPECT_EQ(GetArrayElementForWrite(&a, -1), nullptr);

    RValue text = String("replaced");
    RValue holder = Undefined();
    RValue_Copy(&holder, &text);
    // A value that is no array is turned into a new one owned by the writer, and its string
    // reference is released first.
    slot = GetArrayElementForWrite(&holder, 0);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(holder.kind, KIND_ARRAY);
    EXPECT_EQ(holder.arr->owner, 1);
    EXPECT_EQ(text.str->refs, 1);
    for (RValue* v : {&a, &b, &text, &holder})
        RValue_Free(v);
}

// A reference's cell is found by its place: the element of its array (or
// the member of its object) wherever the array keeps its elements by then,
// none once the array no longer has it; other addresses name no place.
TEST_F(ArrayValues, AReferencedCellIsFoundAtItsPlaceAfterItsArrayMovesItsElements)
{
    RValue a = NewArrayValue();
    ASSERT_TRUE(a.arr->Resize(3));
    // A place is the array together with the index, not an address, so it stays usable when the
    // elements move.
    const ValueCellPlace place = Array_FindValueCellPlace(&a.arr->items[1]);
    EXPECT_EQ(place.holder, a.arr);
    EXPECT_EQ(place.key, 1);
    EXPECT_FALSE(place.member);
    a.arr->items[1] = Real(7);
    ASSERT_TRUE(a.arr->Resize(100)); // the elements move to a larger block
    EXPECT_EQ(Array_ValueCellAt(place), &a.arr->items[1]);
    EXPECT_EQ(At(a, 1), 7.0);
    ASSERT_TRUE(a.arr->Resize(1));
    // The array now has one element, so index 1 no longer exists and the place leads to null
    // instead of to stale memory.
    EXPECT_EQ(Array_ValueCellAt(place), nullptr);

    ZrObjectBase* object = AllocObject(2, KIND_UNSET, OBJECT_KIND_STRUCT);
    object->SetMemberReal("referenced", 5, 7);
    // For an object the place remembers the object and marks itself as a member, which is how the
    // later lookup knows to search the members and not the elements.
    const ValueCellPlace member = Array_FindValueCellPlace(object->FindMemberByName("referenced"));
    EXPECT_EQ(member.holder, object);
    EXPECT_TRUE(member.member);
    for (int i = 0; i < 40; ++i) // the member map grows around it
        object->SetMemberReal(("more" + std::to_string(i)).c_str(), i, 7);
    // Compared with a fresh lookup by name, because the cell may have another address after forty
    // more members were added.
    EXPECT_EQ(Array_ValueCellAt(member), object->FindMemberByName("referenced"));

    const RValue number = Real(3);
    // A value standing on its own belongs to no array or object, so there is no holder, and
    // looking up such a place gives null.
    EXPECT_EQ(Array_FindValueCellPlace(&number).holder, nullptr);
    EXPECT_EQ(Array_ValueCellAt(Array_FindValueCellPlace(&number)), nullptr);
    object->Free(false);
    RValue_Free(&a);
}

TEST_F(ArrayValues, AnOwnedCopyLeavesTheSourceCountAlone)
{
    RValue a = NewArrayValue();
    RValue text = String("s");
    a.arr->Append(&text);
    RValue copy = Undefined();
    CopyValueOwned(&copy, &a);
    // The elements are copied into a new array that belongs to the current owner, while strings in
    // it are shared: text, the element of a and the element of the copy make 3 references.
    EXPECT_NE(copy.arr, a.arr);
    EXPECT_EQ(a.arr->refs, 1);
    EXPECT_EQ(copy.arr->refs, 1);
    EXPECT_EQ(copy.arr->owner, 1);
    EXPECT_EQ(text.str->refs, 3);

    RValue s = Undefined();
    // Only arrays are duplicated; a string just gains a reference, its fourth.
    CopyValueOwned(&s, &text);
    EXPECT_EQ(s.str, text.str);
    EXPECT_EQ(text.str->refs, 4);
    RValue i = Undefined();
    const RValue i32 = Int32(-4);
    CopyValueOwned(&i, &i32);
    EXPECT_EQ(i.kind, KIND_INT32);
    EXPECT_EQ(i.i32, -4);
    for (RValue* v : {&a, &text, &copy, &s})
        RValue_Free(v);

    EXPECT_EQ(CopyArrayObject(nullptr, 1), nullptr);
}

TEST_F(ArrayValues, ResultArraysForBuiltins)
{
    RValue reals = Undefined();
    // The values are written with a decimal point because they are passed as plain doubles after
    // the count; the new array has one reference and no owner.
    RValue_CreateRealArray(&reals, 3, 1.5, -2.0, 3.0);
    EXPECT_EQ(reals.arr->refs, 1);
    EXPECT_EQ(reals.arr->owner, 0);
    EXPECT_EQ(Text(reals), "[ 1.50,-2,3 ]"); // reading claims the owner

    RValue mixed = Undefined();
    // Each element is a pair of a number and a string, and the string wins unless it is null: 1.0
    // with "one" gives "one", 2.0 with null gives 2, and 0.0 with "" gives the empty string.
    RValue_CreateMixedArray(&mixed, 3, 1.0, "one", 2.0, static_cast<const char*>(nullptr), 0.0, "");
    EXPECT_EQ(Text(mixed), "[ \"one\",2,\"\" ]");

    RValue empty = Undefined();
    RValue_CreateRealArray(&empty, 0);
    EXPECT_EQ(empty.arr->length, 0);
    EXPECT_EQ(empty.arr->items, nullptr);

    const RValue seven = Real(7);
    RValue_ArrayAppend(&empty, &seven);
    // Appending to null or to a value that is no array does nothing, so callers need not test for
    // it.
    RValue_ArrayAppend(nullptr, &seven);
    RValue number = Real(1);
    RValue_ArrayAppend(&number, &seven);
    EXPECT_EQ(Text(empty), "[ 7 ]");
    for (RValue* v : {&reals, &mixed, &empty})
        RValue_Free(v);
}

TEST_F(ArrayValues, TheLastReleaseLeavesTheArrayToTheCollector)
{
    RValue a = NewArrayValue();
    RefDynamicArrayOfRValue* array = a.arr;
    // The slot number is read while the array is certainly alive, to find its table entry again
    // afterwards.
    const int32_t slot = array->m_tableSlot;
    RValue_Free(&a);
    EXPECT_EQ(array->refs, 0);
    // The array stays in the object table with a count of 0, and only an explicit Free takes it
    // out and empties the slot.
    EXPECT_EQ(ObjectTable.entries[slot], array);
    array->Free(false);
    EXPECT_EQ(ObjectTable.entries[slot], nullptr);
}

TEST_F(ArrayValues, DeferredClearHandsStringsAndArraysToTheMainThread)
{
    RValue a = NewArrayValue();
    RValue text = String("deferred");
    RValue inner = NewArrayValue();
    const RValue number = Real(3);
    a.arr->Append(&text);
    a.arr->Append(&number);
    a.arr->Append(&inner);
    RefDynamicArrayOfRValue* array = a.arr;
    RValue_Free(&a);

    DeferredReleaseList list;
    array->ClearDeferred(false, &list);
    EXPECT_EQ(array->length, 0);
    // Three elements went in but only two are queued: a number owns nothing, so there is nothing
    // to release for it later.
    ASSERT_EQ(list.valueCount, 2);
    EXPECT_EQ(list.values[0]->kind, KIND_STRING);
    EXPECT_EQ(list.valueFlags[0], 0);
    EXPECT_EQ(list.values[1]->kind, KIND_ARRAY);
    ASSERT_EQ(list.arrayCount, 1);
    EXPECT_EQ(list.arrayHead, array);
    EXPECT_EQ(text.str->refs, 2); // still held by the queued element

    // What the main thread does with the list afterwards.
    for (int i = list.valueCount - 1; i >= 0; --i)
        RValue_Free(list.values[i]);
    EXPECT_EQ(text.str->refs, 1);
    // The reference held by the outer array's element is gone and only that of inner is left.
    EXPECT_EQ(inner.arr->refs, 1);
    Array_DeleteDeferred(&list);
    list.FreeStorage();
    RValue_Free(&text);
    RValue_Free(&inner);
}

TEST_F(ArrayValues, ANewArraysElementsAreWhatElementWritesFromTheLastIndexDownGive)
{
    // Each case is filled once at once and once element by element; the
    // two arrays, and every value they share, must not differ.
    RValue text = String("shared text");
    RValue inner = NewArrayValue();
    ZrObjectBase* object = AllocObject(2, KIND_UNSET, OBJECT_KIND_STRUCT);
    RValue objectValue = Object(object);
    const std::vector<std::vector<RValue>> cases = {
        {},
        {Real(7)},
        {Real(1), Real(2)},
        {Int32(3), text, Undefined()},
        {inner, objectValue, Bool(true), Int64(-5), text},
        {text, inner},
        {objectValue},
    };
    for (size_t c = 0; c < cases.size(); ++c)
    {
        const std::vector<RValue>& values = cases[c];
        const int32_t count = int32_t(values.size());
        // The counts are compared as differences between these marks, so references held elsewhere
        // at the start do not matter.
        const int32_t textRefsBefore = text.str->refs;
        const int32_t innerRefsBefore = inner.arr->refs;
        RValue atOnce = NewArrayValue();
        ArraySetNewElements(&atOnce, values.data(), count, nullptr);
        const int32_t textRefsAtOnce = text.str->refs;
        const int32_t innerRefsAtOnce = inner.arr->refs;
        RValue oneByOne = NewArrayValue();
        // Writing the last index first brings the array to its full length in one growth; the
        // writes after it replace the zeros that filled the lower places.
        for (int32_t i = count - 1; i >= 0; --i)
            ArraySetElement(&oneByOne, &values[size_t(i)], nullptr, i);
        // Both ways must add the same number of references. In the fifth case text occurs once, so
        // each fill adds exactly one.
        EXPECT_EQ(text.str->refs - textRefsAtOnce, textRefsAtOnce - textRefsBefore) << c;
        EXPECT_EQ(inner.arr->refs - innerRefsAtOnce, innerRefsAtOnce - innerRefsBefore) << c;
        // A literal that fits the inline elements is made at once, with the
        // same elements and counts; a longer one is left to the writes.
        const int32_t textRefsOneByOne = text.str->refs;
        const int32_t innerRefsOneByOne = inner.arr->refs;
        RefDynamicArrayOfRValue* inlined = NewInlineArrayOfValues(values.data(), count);
        // A null result means the values do not fit inside the object, and the caller then has to
        // make the array by element writes.
        ASSERT_EQ(inlined != nullptr, count <= RefDynamicArrayOfRValue::kInlineItems) << c;
        if (inlined != nullptr)
        {
            EXPECT_EQ(text.str->refs - textRefsOneByOne, textRefsAtOnce - textRefsBefore) << c;
            EXPECT_EQ(inner.arr->refs - innerRefsOneByOne, innerRefsAtOnce - innerRefsBefore) << c;
            EXPECT_EQ(inlined->refs, 1) << c;
            EXPECT_EQ(inlined->owner, oneByOne.arr->owner) << c;
            EXPECT_EQ(inlined->m_kind, OBJECT_KIND_ARRAY) << c;
            // The array made at once must have its place in the object table, like one from
            // NewArrayObject, or the collector would not find it.
            EXPECT_GE(inlined->m_tableSlot, 0) << c;
            ASSERT_EQ(inlined->length, count) << c;
            EXPECT_EQ(inlined->items == nullptr, count == 0) << c;
            for (int32_t i = 0; i < count; ++i)
            {
                const RValue& x = inlined->items[i];
                const RValue& y = oneByOne.arr->items[i];
                EXPECT_EQ(x.kind, y.kind) << c << " " << i;
                EXPECT_EQ(x.flags, y.flags) << c << " " << i;
                // The raw 64 bits are compared, so strings and arrays match only when both
                // elements refer to the very same object.
                EXPECT_EQ(x.i64, y.i64) << c << " " << i;
            }
            // Wraps the bare array in a value so that its single reference is released in the
            // ordinary way.
            RValue inlinedValue;
            inlinedValue.arr = inlined;
            inlinedValue.flags = 0;
            inlinedValue.kind = KIND_ARRAY;
            RValue_Free(&inlinedValue);
        }
        ASSERT_EQ(atOnce.arr->length, count) << c;
        ASSERT_EQ(oneByOne.arr->length, count) << c;
        EXPECT_EQ(atOnce.arr->ItemsInline(), oneByOne.arr->ItemsInline()) << c;
        EXPECT_EQ(atOnce.arr->owner, oneByOne.arr->owner) << c;
        for (int32_t i = 0; i < count; ++i)
        {
            const RValue& x = atOnce.arr->items[i];
            const RValue& y = oneByOne.arr->items[i];
            EXPECT_EQ(x.kind, y.kind) << c << " " << i;
            EXPECT_EQ(x.flags, y.flags) << c << " " << i;
            EXPECT_EQ(x.i64, y.i64) << c << " " << i;
        }
        RValue_Free(&atOnce);
        RValue_Free(&oneByOne);
    }
    RValue_Free(&text);
    RValue_Free(&inner);
    object->Free(false);
}

TEST_F(ArrayValues, ArraysDeletedInARunGoBackToThePoolAndNewOnesCanBeMadeMeanwhile)
{
    std::vector<RefDynamicArrayOfRValue*> arrays;
    for (int i = 0; i < 100; ++i)
        arrays.push_back(NewArrayObject());
    void* last = nullptr;
    {
        // The run keeps the pool for this thread while it exists, so its block has to end before
        // the other thread is started below.
        ArrayDeleteRun run;
        for (RefDynamicArrayOfRValue* array : arrays)
        {
            // Remembered only to compare addresses; the array is not touched through it after the
            // delete.
            last = array;
            delete array;
        }
        // The run holds the pool for this thread only: it may make arrays too.
        RefDynamicArrayOfRValue* made = NewArrayObject();
#if !TALVEXION_SANITIZED
        EXPECT_EQ(static_cast<void*>(made), last) << "a dropped cell comes back first";
#else
        (void)last; // sanitized builds have no pools to hand the cell back
#endif
        delete made;
    }
    // After the run another thread takes the pool as before.
    RefDynamicArrayOfRValue* fromThere = nullptr;
    std::thread other([&] {
        fromThere = new RefDynamicArrayOfRValue();
        // Cells kept by the thread go back to the shared pool before the thread ends, since it
        // will not be there to use them later.
        ArrayPool_ReturnThreadCells();
    });
    // Joining first guarantees that the pointer written by the thread can be read here. The array
    // is then deleted on a thread other than the one that made it.
    other.join();
    ASSERT_NE(fromThere, nullptr);
    delete fromThere;
}

TEST_F(ArrayValues, ArrayObjectsTakeCellsOfTheirOwnSizeAndDroppedCellsComeBackFirst)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "sanitizer builds give every array a block of its own";
#endif
    // More arrays than one block of the pool holds, each with its own
    // elements: none may overlap another, across the block boundary too.
    constexpr int kCount = 5000;
    std::vector<RefDynamicArrayOfRValue*> arrays;
    for (int i = 0; i < kCount; ++i)
    {
        RefDynamicArrayOfRValue* array = NewArrayObject();
        ASSERT_NE(array, nullptr);
        // A size of 0 shows that the general memory manager does not know the address as one of
        // its cells, so the array came from the pool for arrays.
        EXPECT_EQ(MemoryManager::PoolCellSize(array), 0) << "not a cell of the manager's size classes";
        EXPECT_EQ(array->length, 0);
        EXPECT_EQ(array->items, nullptr);
        RValue value;
        RValue_SetReal(&value, double(i));
        // The number is written into the array object itself, so two cells that overlapped would
        // overwrite each other's value.
        array->Append(&value);
        arrays.push_back(array);
    }
    // Checked in a second pass, when all arrays exist, so damage done by a later array to an
    // earlier one is noticed too.
    for (int i = 0; i < kCount; ++i)
    {
        ASSERT_EQ(arrays[size_t(i)]->length, 1) << i;
        EXPECT_EQ(arrays[size_t(i)]->items[0].real, double(i)) << i;
        EXPECT_EQ(arrays[size_t(i)]->m_kind, OBJECT_KIND_ARRAY) << i;
    }

    // A dropped array's cell is the next one handed out.
    void* const cell = arrays[1234];
    delete arrays[1234];
    arrays[1234] = NewArrayObject();
    EXPECT_EQ(static_cast<void*>(arrays[1234]), cell);
    // A reused cell must look like a new array, with nothing left of the element or count it had
    // before.
    EXPECT_EQ(arrays[1234]->length, 0);
    EXPECT_EQ(arrays[1234]->refs, 1);
    for (RefDynamicArrayOfRValue* array : arrays)
        delete array;
}

} // namespace

namespace
{

// The merge sort keeps equal elements in their order, and a comparison that
// answers at random still gives a permutation of the indices it was given.
TEST(ArraySort, MergeSortIsStableAndStaysAPermutationUnderAnyComparison)
{
    const int keys[] = {3, 1, 3, 2, 1, 3, 0, 2};
    int32_t order[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    // The comparison receives two of the indices being sorted, not the keys; it looks the keys up
    // through the user pointer, which is passed on unchanged.
    Array_MergeSortOrder(order, 8, [](int32_t a, int32_t b, void* user)
                         { return static_cast<const int*>(user)[a] - static_cast<const int*>(user)[b]; },
                         const_cast<int*>(keys));
    // Key 0 is at index 6, key 1 at 1 and 4, key 2 at 3 and 7, key 3 at 0, 2 and 5; within each
    // group the indices keep their rising order.
    const int32_t stable[8] = {6, 1, 4, 3, 7, 0, 2, 5};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(order[i], stable[i]) << i;

    // 257 is one more than a power of two, so merging also meets runs of unequal length.
    int32_t many[257];
    for (int32_t i = 0; i < 257; ++i)
        many[i] = i;
    uint32_t state = 12345;
    // The answers ignore the indices and run through -1, 0 and 1 from a fixed starting state, so
    // they contradict each other but are the same in each test run. The arithmetic is unsigned,
    // where wrapping round is well defined.
    Array_MergeSortOrder(many, 257, [](int32_t, int32_t, void* user)
                         {
                             uint32_t& s = *static_cast<uint32_t*>(user);
                             s = s * 1103515245u + 12345u;
                             return int((s >> 16) % 3) - 1;
                         },
                         &state);
    // 257 results, all in range and none twice, can only be each index exactly once, so nothing
    // was lost or duplicated by the merging.
    bool seen[257] = {};
    for (int32_t index : many)
    {
        ASSERT_TRUE(index >= 0 && index < 257);
        EXPECT_FALSE(seen[index]);
        seen[index] = true;
    }
}

} // namespace
