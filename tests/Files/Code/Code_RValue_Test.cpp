#include "Code_TestSupport.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace testsupport;

TEST(RValue, IsSixteenBytesWithPayloadFlagsAndKindWords)
{
    EXPECT_EQ(sizeof(RValue), 16u);
    EXPECT_EQ(offsetof(RValue, flags), 8u);
    EXPECT_EQ(offsetof(RValue, kind), 12u);

    RValue v = Int32(-7);
    EXPECT_EQ(reinterpret_cast<const int32_t*>(&v)[0], -7); // the low 4 bytes of the payload
    v = Int64(0x1122334455667788);
    EXPECT_EQ(*reinterpret_cast<const int64_t*>(&v), 0x1122334455667788);
}

TEST(RValue, ReferenceKindTestIsTrueForStringsArraysAndObjectsOnly)
{
    for (uint32_t kind = 0; kind <= 14; ++kind)
        EXPECT_EQ(RValue_IsRefKind(kind), kind == KIND_STRING || kind == KIND_ARRAY || kind == KIND_OBJECT)
            << kind;
    EXPECT_FALSE(RValue_IsRefKind(KIND_UNSET));
    // Upper bits of the kind word do not change the answer.
    EXPECT_TRUE(RValue_IsRefKind(0x01000000u | KIND_STRING));
}

TEST(RValue, StringCopiesShareOneRecordAndTheLastReleaseFreesIt)
{
    const int32_t blocksBefore = MemoryManager::TrackedBlockCount();
    RValue a = String("hello");
    RefString* record = a.str;
    EXPECT_EQ(record->refs, 1);
    EXPECT_EQ(record->length, 5);

    RValue b = Undefined();
    RValue_Copy(&b, &a);
    EXPECT_EQ(b.str, record);
    EXPECT_EQ(record->refs, 2);

    RValue_Free(&a);
    EXPECT_EQ(a.kind, KIND_UNDEFINED);
    EXPECT_STREQ(b.str->text, "hello");
    EXPECT_EQ(record->refs, 1);
    RValue_Free(&b);
    EXPECT_EQ(MemoryManager::TrackedBlockCount(), blocksBefore);
}

TEST(RValue, ManyCopiesAndReleasesBringEveryCountBack)
{
    RValue text = String("shared");
    RValue arrayValue = Undefined();
    arrayValue.kind = KIND_ARRAY;
    arrayValue.arr = NewArrayObject();
    RefDynamicArrayOfRValue* array = arrayValue.arr;
    EXPECT_EQ(array->refs, 1);

    std::vector<RValue> values(1000, Undefined());
    for (int round = 0; round < 3; ++round)
    {
        for (size_t i = 0; i < values.size(); ++i)
            RValue_Copy(&values[i], (i % 2) != 0 ? &text : &arrayValue);
        EXPECT_EQ(text.str->refs, 501);
        EXPECT_EQ(array->refs, 501);
        // Copy over a value of the other reference kind: one drops, one grows.
        for (size_t i = 0; i < values.size(); i += 2)
            RValue_Copy(&values[i], &text);
        EXPECT_EQ(text.str->refs, 1001);
        EXPECT_EQ(array->refs, 1);
        for (RValue& v : values)
            RValue_Free(&v);
        EXPECT_EQ(text.str->refs, 1);
        EXPECT_EQ(array->refs, 1);
    }
    RValue_Free(&text);
    RValue_Free(&arrayValue);
    EXPECT_EQ(array->refs, 0); // the collector, not the count, ends the array's life
    array->Free(false);
}

TEST(RValue, CopyOntoItselfKeepsTheString)
{
    RValue a = String("self");
    RValue_Copy(&a, &a);
    ASSERT_EQ(a.kind, KIND_STRING);
    EXPECT_STREQ(a.str->text, "self");
    EXPECT_EQ(a.str->refs, 1);
    RValue_Free(&a);
}

TEST(RValue, SetStringValueWithItsOwnTextCopiesBeforeReleasing)
{
    RValue v = String("own text");
    v.flags = 7;
    SetStringValue(&v, v.str->text);
    ASSERT_EQ(v.kind, KIND_STRING);
    EXPECT_STREQ(v.str->text, "own text");
    EXPECT_EQ(v.str->refs, 1);
    EXPECT_EQ(v.flags, 0u);
    RValue_Free(&v);

    RValue n = Real(1.0);
    SetStringValue(&n, nullptr);
    ASSERT_EQ(n.kind, KIND_STRING);
    ASSERT_NE(n.str, nullptr);
    EXPECT_EQ(n.str->text, nullptr);
    EXPECT_EQ(n.str->length, 0);
    EXPECT_EQ(n.str->refs, 1);
    EXPECT_STREQ(n.str->Text(), "");
    RValue_Free(&n);
}

TEST(RValue, SharedStringsTakeOneReferenceEach)
{
    RefString* kept = RefString::Make("engine text");
    RValue v = Real(3.0);
    SetSharedStringValue(&v, kept);
    EXPECT_EQ(kept->refs, 2);
    SetSharedStringValue(&v, kept);
    EXPECT_EQ(kept->refs, 2);
    RValue_Free(&v);
    EXPECT_EQ(kept->refs, 1);
    kept->Release();

    // Shared again into the value that holds its only reference: the string
    // must live on (releasing first would free it before the new reference).
    RValue only;
    RValue_SetUndefined(&only);
    SetOwnedStringValue(&only, RefString::Make("only holder"));
    SetSharedStringValue(&only, only.str);
    ASSERT_EQ(only.kind & KIND_MASK, KIND_STRING);
    EXPECT_EQ(only.str->refs, 1);
    EXPECT_STREQ(only.str->Text(), "only holder");
    RValue_Free(&only);
}

TEST(RefStrings, ARecordAndItsTextAreOneBlockThatGrowsInPlaceOnlyWhileHeldOnce)
{
    RefString* s = RefString::Make("abc");
    EXPECT_EQ(s->text, reinterpret_cast<char*>(s + 1));
    EXPECT_EQ(s->length, 3);

    // Held twice: never changed.
    s->AddRef();
    EXPECT_FALSE(s->TryAppend("def", 3));
    EXPECT_STREQ(s->text, "abc");
    s->Release();

    // Held once: the block of 32 bytes has room for 15 bytes of text.
    std::string expected = "abc";
    while (s->TryAppend("xyz", 3))
        expected += "xyz";
    EXPECT_EQ(std::string(s->text), expected);
    EXPECT_EQ(s->length, int32_t(expected.size()));
    EXPECT_EQ(expected.size(), 15u);
    EXPECT_EQ(s->text, reinterpret_cast<char*>(s + 1));
    EXPECT_TRUE(s->TryAppend("", 0));
    EXPECT_EQ(std::string(s->text), expected);
    s->Release();

    // Text longer than the rounded blocks: an exact block, no room.
    const std::string longText(600, 'q');
    RefString* big = RefString::MakeOfLength(longText.data(), int32_t(longText.size()));
    EXPECT_EQ(std::string(big->text), longText);
    EXPECT_FALSE(big->TryAppend("q", 1));
    big->Release();

    // Null text: a record without a block of text, and no room.
    RefString* none = RefString::Make(nullptr);
    EXPECT_EQ(none->text, nullptr);
    EXPECT_EQ(none->length, 0);
    EXPECT_FALSE(none->TryAppend("a", 1));
    none->Release();

    RefString* empty = RefString::Allocate(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty->text, "");
    empty->Release();
}

// A constant record as the game file's string table makes them; the test
// takes it back with TakeBackConstant when it is done.
RefString* MakeConstant(const char* text)
{
    RefString* s = RefString::Make(text);
    s->MarkConstant();
    return s;
}
void TakeBackConstant(RefString* s)
{
    s->refs = 1;
    s->Release();
}

TEST(RefStrings, CopiesAndDropsOnSeveralThreadsAtOnceKeepTheCountExact)
{
    // The collector thread and threads of extensions copy and drop records
    // that the main thread holds too: counted ones and constants side by side.
    RValue shared = String("shared between threads");
    RefString* constantRecord = MakeConstant("constant between threads");
    RValue constant;
    RValue_SetUndefined(&constant);
    SetOwnedStringValue(&constant, constantRecord);
    auto work = [&shared, &constant]
    {
        RValue copies[64];
        for (RValue& v : copies)
            RValue_SetUndefined(&v);
        for (int round = 0; round < 2000; ++round)
        {
            for (size_t i = 0; i < 64; ++i)
                RValue_Copy(&copies[i], i % 2 != 0 ? &shared : &constant);
            for (RValue& v : copies)
                RValue_Free(&v);
        }
    };
    std::thread a(work), b(work);
    work();
    a.join();
    b.join();
    EXPECT_EQ(shared.str->refs, 1);
    EXPECT_STREQ(shared.str->text, "shared between threads");
    RValue_Free(&shared);
    EXPECT_EQ(constant.str->refs, RefString::kConstantRefs);
    EXPECT_STREQ(constant.str->text, "constant between threads");
    RValue_Free(&constant);
    TakeBackConstant(constantRecord);
}

TEST(RefStrings, AConstantIsSharedByEveryTestOfItsCount)
{
    RefString* constant = MakeConstant("ab");
    EXPECT_TRUE(constant->IsConstant());
    // Releases and references leave it as it is, however many; its only
    // holder cannot free it.
    for (int i = 0; i < 3; ++i)
        constant->Release();
    constant->AddRef();
    EXPECT_EQ(constant->refs, RefString::kConstantRefs);
    RValue v;
    RValue_SetUndefined(&v);
    SetSharedStringValue(&v, constant);
    RValue_Free(&v);
    EXPECT_EQ(constant->refs, RefString::kConstantRefs);
    // Its block has room, but every push shares it: never appended in place.
    EXPECT_FALSE(constant->TryAppend("c", 1));
    EXPECT_STREQ(constant->Text(), "ab");
    EXPECT_EQ(constant->length, 2);
    TakeBackConstant(constant);

    // Counted records of the same text are no constants and append in place
    // while held once.
    RefString* counted = RefString::Make("ab");
    EXPECT_FALSE(counted->IsConstant());
    EXPECT_TRUE(counted->TryAppend("c", 1));
    EXPECT_STREQ(counted->Text(), "abc");
    counted->Release();
}

TEST(RValue, ReleaseOfAStringWithoutRecordOnlyNullsThePayload)
{
    RValue v = OfKind(KIND_STRING);
    ReleaseValue(&v);
    EXPECT_EQ(v.kind, KIND_STRING);
    EXPECT_EQ(v.str, nullptr);
}

TEST(RValue, UnsetAndPlainKindsAreNeverAccounted)
{
    RValue unset = Unset();
    unset.i64 = 0x1234;
    ReleaseValue(&unset);
    EXPECT_EQ(unset.i64, 0x1234);
    EXPECT_EQ(unset.kind, KIND_UNSET);

    RValue dst = Undefined();
    RValue_Copy(&dst, &unset);
    EXPECT_EQ(dst.kind, KIND_UNSET);
    EXPECT_EQ(dst.i64, 0x1234);
}

struct Owned : IOwnedObject
{
    explicit Owned(int* deleted) : deleted(deleted) {}
    ~Owned() override { ++*deleted; }
    int* deleted;
};

TEST(RValue, AnOwnedPointerIsDeletedWhenItsValueIsReleased)
{
    int deleted = 0;
    RValue owned = Ptr(new Owned(&deleted));
    owned.flags = RVALUE_FLAG_OWNED;
    RValue borrowed = Ptr(owned.ptr);
    ReleaseValue(&borrowed);
    EXPECT_EQ(deleted, 0);
    ReleaseValue(&owned);
    EXPECT_EQ(deleted, 1);
}

TEST(RValue, DuplicateStringAndStrNLen)
{
    EXPECT_EQ(DuplicateString(nullptr), nullptr);
    char* copy = DuplicateString("abc");
    EXPECT_STREQ(copy, "abc");
    MemoryManager::Free(copy);

    const uint8_t bytes[] = {'a', 'b', 0, 'c'};
    EXPECT_EQ(StrNLen(bytes, 4), 2);
    EXPECT_EQ(StrNLen(bytes, 2), 2);
    EXPECT_EQ(StrNLen(bytes, 0), 0);
}

TEST(RValue, StructAndMethodValuesHoldNewObjects)
{
    RValue s = Undefined();
    MakeStructValue(&s);
    ASSERT_EQ(s.kind, KIND_OBJECT);
    EXPECT_EQ(s.obj->m_kind, OBJECT_KIND_STRUCT);
    EXPECT_EQ(s.obj->DefaultMemberKind(), uint32_t(KIND_UNSET));
    EXPECT_EQ(s.obj->m_memberCount, 2u); // no variable chunk read yet
    EXPECT_EQ(s.obj->m_members, nullptr);

    RValue m = Undefined();
    MakeMethodValue(&m);
    ASSERT_EQ(m.kind, KIND_OBJECT);
    EXPECT_EQ(m.obj->m_kind, OBJECT_KIND_SCRIPTREF);
    s.obj->Free(false);
    m.obj->Free(false);
}

TEST(RValue, TruncationGoesTowardZeroAndOutOfRangeGivesTheLowestInteger)
{
    EXPECT_EQ(TruncToInt64(2.9), 2);
    EXPECT_EQ(TruncToInt64(-2.9), -2);
    EXPECT_EQ(TruncToInt64(1e19), INT64_MIN);
    EXPECT_EQ(TruncToInt64(-1e19), INT64_MIN);
    EXPECT_EQ(TruncToInt64(std::numeric_limits<double>::quiet_NaN()), INT64_MIN);
    EXPECT_EQ(TruncToInt32(2147483647.9), 2147483647);
    EXPECT_EQ(TruncToInt32(2147483648.0), INT32_MIN);
    EXPECT_EQ(TruncToInt32(-2147483648.9), INT32_MIN);
}

} // namespace
