// Script values in binary buffers: the byte image of each kind, nested
// arrays, round trips, and what reading does with damaged or hostile data.
#include "Code_TestSupport.h"

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Main.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

using namespace testsupport;
using Bytes = std::vector<uint8_t>;

// Shifting takes the low byte first whatever the byte order of the machine, so 13 becomes 0D 00 00
// 00. The expected images are built with these helpers, independently of the writer under test.
void PutU32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void PutF64(Bytes& b, double d)
{
    // The shifts below need an integer, so the double's bits are copied unchanged. 1.0 has the
    // bits 0x3FF0000000000000 and ends in the bytes F0 3F.
    uint64_t bits;
    memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i)
        b.push_back(uint8_t(bits >> (8 * i)));
}
void PutU64(Bytes& b, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void PutText(Bytes& b, const char* text)
{
    // The + 1 takes in the terminating zero, which is what ends a string in the image: "ab" gives
    // 61 62 00, with no length in front.
    b.insert(b.end(), text, text + strlen(text) + 1);
}

Bytes Written(const RValue& value)
{
    Buffer_Standard buffer(1, eBuffer_Grow);
    WriteValueToBuffer(&value, &buffer);
    // Copies just the used bytes, and does so before the local buffer goes away.
    return Bytes(buffer.m_pData, buffer.m_pData + buffer.m_UsedSize);
}

// Reads one value from the bytes; the value starts undefined.
struct ReadBack
{
    // The read finishes inside the constructor, so a temporary passed as in ReadBack r(Written(v))
    // is still alive while its bytes are read. The buffer is a member so that a test can check the
    // position afterwards.
    explicit ReadBack(const Bytes& bytes) : buffer(bytes.data(), int32_t(bytes.size()))
    {
        RValue_SetUndefined(&value);
        ok = ReadValueFromBuffer(&value, &buffer);
    }
    // Runs as well when a failed ASSERT leaves the test early.
    ~ReadBack() { RValue_Free(&value); }
    Buffer_Standard buffer;
    RValue value;
    bool ok;
};

// The caller keeps its own hold on the elements and releases them separately from the array, as
// the tests do with a, b and strings.
RValue ArrayOf(std::initializer_list<RValue> elements)
{
    RValue v = OfKind(KIND_ARRAY);
    v.arr = NewArrayObject();
    for (const RValue& e : elements)
        v.arr->Append(&e);
    return v;
}

class ValueBuffer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_savedOwner = CurrentArrayOwner;
        // A nonzero current owner gives the later checks for owner 0 their meaning: an array that
        // took the current owner while being read would show 1.
        CurrentArrayOwner = 1;
    }
    void TearDown() override { CurrentArrayOwner = m_savedOwner; }

private:
    int64_t m_savedOwner = 0;
};

TEST_F(ValueBuffer, EachKindHasItsByteImage)
{
    RValue text = String("ab");
    int dummy = 0;
    struct Case
    {
        const char* what;
        RValue value;
        Bytes expected;
    };
    std::vector<Case> cases;
    {
        Bytes b;
        PutU32(b, 0);
        PutF64(b, 2.5);
        cases.push_back({"real", Real(2.5), b});
    }
    {
        Bytes b;
        // A bool carries its value as an eight-byte double, so true takes 12 bytes, the same as a
        // real.
        PutU32(b, 13);
        PutF64(b, 1.0);
        cases.push_back({"bool", Bool(true), b});
    }
    {
        Bytes b;
        PutU32(b, 1);
        PutText(b, "ab");
        cases.push_back({"string", text, b});
    }
    {
        Bytes b;
        PutU32(b, 7);
        PutU32(b, uint32_t(-7));
        cases.push_back({"int32", Int32(-7), b});
    }
    {
        Bytes b;
        PutU32(b, 10);
        // The highest and lowest bits are both set. A double has 53 bits of precision and would
        // lose the low one, so a detour through a real would show here.
        PutU64(b, 0x8000000000000001ull);
        cases.push_back({"int64", Int64(int64_t(0x8000000000000001ull)), b});
    }
    {
        Bytes b;
        PutU32(b, 3);
        // The address is widened to 64 bits, so the image has eight bytes after the kind even
        // where pointers are four bytes long.
        PutU64(b, uint64_t(reinterpret_cast<uintptr_t>(&dummy)));
        cases.push_back({"pointer", Ptr(&dummy), b});
    }
    for (uint32_t kind : {uint32_t(KIND_UNDEFINED), uint32_t(KIND_OBJECT), uint32_t(KIND_VEC3),
                          uint32_t(KIND_NULL), uint32_t(KIND_UNSET)})
    {
        Bytes b;
        PutU32(b, kind);
        cases.push_back({"kind alone", OfKind(kind), b});
    }
    for (const Case& c : cases)
        EXPECT_EQ(Written(c.value), c.expected) << c.what;
    EXPECT_EQ(Written(Real(2.5)).size(), 12u);
    RValue_Free(&text);
}

TEST_F(ValueBuffer, ArraysAreWrittenWithTheirElementsRecursively)
{
    RValue a = String("a");
    RValue b = String("b");
    RValue strings = ArrayOf({a, b});
    Bytes expected;
    // Kind 2 and the length come first, then each element as a complete value with its own kind: 8
    // + 6 + 6 = 20 bytes here.
    PutU32(expected, 2);
    PutU32(expected, 2);
    PutU32(expected, 1);
    PutText(expected, "a");
    PutU32(expected, 1);
    PutText(expected, "b");
    EXPECT_EQ(Written(strings), expected);

    RValue inner = ArrayOf({Real(1)});
    RValue nested = ArrayOf({inner, Int32(2)});
    Bytes image;
    // Outer header 8 bytes, inner header 8, the real 12, the int32 8: 36 in all, which is also
    // where the read position must end.
    PutU32(image, 2);
    PutU32(image, 2);
    PutU32(image, 2);
    PutU32(image, 1);
    PutU32(image, 0);
    PutF64(image, 1.0);
    PutU32(image, 7);
    PutU32(image, 2);
    EXPECT_EQ(Written(nested), image);

    // Reads back as two fresh arrays, neither with an owner.
    ReadBack r(image);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.value.kind, KIND_ARRAY);
    ASSERT_EQ(r.value.arr->length, 2);
    EXPECT_EQ(r.value.arr->owner, 0);
    EXPECT_EQ(r.value.arr->refs, 1);
    const RValue& first = r.value.arr->items[0];
    ASSERT_EQ(first.kind, KIND_ARRAY);
    // inner is still alive at this point, so a different address proves that the reader made a new
    // array.
    EXPECT_NE(first.arr, inner.arr);
    EXPECT_EQ(first.arr->owner, 0);
    ASSERT_EQ(first.arr->length, 1);
    EXPECT_EQ(first.arr->items[0].real, 1.0);
    EXPECT_EQ(r.value.arr->items[1].kind, KIND_INT32);
    EXPECT_EQ(r.value.arr->items[1].i32, 2);
    EXPECT_EQ(r.buffer.m_Position, int32_t(image.size()));

    for (RValue* v : {&a, &b, &strings, &inner, &nested})
        RValue_Free(v);
}

TEST_F(ValueBuffer, ValuesSurviveTheRoundTrip)
{
    RValue text = String("héllo");
    const RValue values[] = {Real(-0.125), Int64(INT64_MIN),  Int32(INT32_MIN), Bool(false),
                             text,         OfKind(KIND_UNSET)};
    for (const RValue& v : values)
    {
        ReadBack r(Written(v));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.value.kind, v.kind);
        // Text is compared by content, because the string read back need not be the same object.
        if (v.kind == KIND_STRING)
            EXPECT_STREQ(r.value.str->Text(), "héllo");
        else
            EXPECT_EQ(r.value.i64, v.i64);
    }
    // A struct comes back as an object value without its object.
    ReadBack s(Written(OfKind(KIND_OBJECT)));
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.value.kind, KIND_OBJECT);
    EXPECT_EQ(s.value.obj, nullptr);
    RValue_Free(&text);
}

TEST_F(ValueBuffer, PointersComeBackUndefinedAndNothingIsOwned)
{
    // A pointer's bytes are skipped; the value after it is read as usual.
    Bytes b;
    // If the eight address bytes were not consumed, the second read would start inside them and
    // take 0xDEADBEEF for a kind.
    PutU32(b, 3);
    PutU64(b, 0xDEADBEEFull);
    PutU32(b, 0);
    PutF64(b, 4.0);
    Buffer_Standard buffer(b.data(), int32_t(b.size()));
    RValue v;
    RValue_SetUndefined(&v);
    v.flags = RVALUE_FLAG_OWNED | RVALUE_FLAG_ENUMERABLE;
    ASSERT_TRUE(ReadValueFromBuffer(&v, &buffer));
    EXPECT_EQ(v.kind, KIND_UNDEFINED);
    EXPECT_EQ(v.ptr, nullptr);
    // The attribute bits stay; the owned flag never comes from a save.
    EXPECT_EQ(v.flags, RVALUE_FLAG_ENUMERABLE);
    ASSERT_TRUE(ReadValueFromBuffer(&v, &buffer));
    EXPECT_EQ(v.kind, KIND_REAL);
    EXPECT_EQ(v.real, 4.0);
}

TEST_F(ValueBuffer, DamagedDataIsRefused)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, auto build)
    {
        Bytes b;
        build(b);
        cases.push_back({what, b});
    };
    add("unknown kind", [](Bytes& b) { PutU32(b, 99); });
    add("kind with high bits", [](Bytes& b) { PutU32(b, 0x01000000u); });
    // One byte, where a kind needs four.
    add("no kind at all", [](Bytes& b) { b.push_back(0); });
    add("real cut short",
        [](Bytes& b)
        {
            PutU32(b, 0);
            b.push_back(1);
        });
    add("string without terminator",
        [](Bytes& b)
        {
            PutU32(b, 1);
            b.push_back('x');
        });
    add("negative length",
        [](Bytes& b)
        {
            PutU32(b, 2);
            PutU32(b, uint32_t(-1));
        });
    add("length beyond the bytes",
        [](Bytes& b)
        {
            PutU32(b, 2);
            // Announces 2147483647 elements while only four bytes follow.
            PutU32(b, 0x7FFFFFFF);
            PutU32(b, 5);
        });
    add("element cut short",
        [](Bytes& b)
        {
            PutU32(b, 2);
            PutU32(b, 2);
            // The first element is complete and the second is a real without its eight bytes, so
            // the failure comes when the array is partly built. The result must still be
            // undefined.
            PutU32(b, 5);
            PutU32(b, 0);
        });
    for (const Case& c : cases)
    {
        ReadBack r(c.bytes);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.value.kind, KIND_UNDEFINED) << c.what;
    }
}

TEST_F(ValueBuffer, DeepNestingCostsNoStack)
{
    // 150,000 arrays each holding the next: read without recursion, both
    // when the data is complete and when it is cut off at the bottom.
    constexpr int kDepth = 150000;
    Bytes b;
    for (int i = 0; i < kDepth; ++i)
    {
        PutU32(b, 2);
        PutU32(b, 1);
    }
    // Taken before the innermost value is added, so the last array announces one element and the
    // data ends there.
    Bytes cut = b;
    PutU32(b, 0);
    PutF64(b, 9.0);
    {
        ReadBack r(b);
        ASSERT_TRUE(r.ok);
        const RValue* v = &r.value;
        int depth = 0;
        while (v->kind == KIND_ARRAY)
        {
            v = &v->arr->items[0];
            ++depth;
        }
        EXPECT_EQ(depth, kDepth);
        EXPECT_EQ(v->real, 9.0);
    }
    ReadBack r(cut);
    EXPECT_FALSE(r.ok);
}

TEST_F(ValueBuffer, AnArrayThatHoldsItselfIsWrittenOnce)
{
    RValue a = ArrayOf({Real(1)});
    RValue self = a;
    a.arr->Append(&self); // a = [1, a]
    Bytes expected;
    PutU32(expected, 2);
    PutU32(expected, 2);
    PutU32(expected, 0);
    PutF64(expected, 1.0);
    // The inner reference to the array becomes a bare kind with nothing after it, which ends the
    // image at 8 + 12 + 4 = 24 bytes instead of going round forever.
    PutU32(expected, 5); // where it recurs
    EXPECT_EQ(Written(a), expected);

    // An array value without its array object reads back as an empty array.
    RValue empty = OfKind(KIND_ARRAY);
    Bytes image;
    PutU32(image, 2);
    PutU32(image, 0);
    EXPECT_EQ(Written(empty), image);
    ReadBack r(image);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.value.kind, KIND_ARRAY);
    EXPECT_EQ(r.value.arr->length, 0);
    RValue_Free(&a);
}

} // namespace
