// conv: every source kind to every target kind, the value classes, the texts
// of numbers, the string parses and their messages, and the ECMAScript-style
// conversions to a bool and to a number.
#include "Code_JSTestObjects.h"
#include "VM_OperatorTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using namespace optest;

namespace
{

// Checks how the VM's conv handler turns one stack entry into another. Most tests are tables of
// these rows: a source entry, the type code to convert to, the mode bits of the word, and either
// the entry or the error text that must come out. RunCases puts a row through DoConv and reports a
// mismatch with its source, target and mode. The tests that drive a Harness themselves look at
// what a row does not: the payload pointer, the reference count of a string, and whether the two
// special handlers leave the same result as the general one.
struct Case
{
    Entry source;
    int target;
    int mode;
    Expect expect;
};

// Failures are added without stopping, so one bad row does not hide those after it. That is also
// why the message names source, target and mode: the failing line is the same for the whole table.
void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
    {
        const Outcome out = Unary(DoConv, VM_OP_CONV, c.source, c.mode, c.target);
        // Check answers with an empty string when the outcome matches, otherwise with the reason
        // that goes into the message.
        const std::string why = Check(out, c.expect);
        if (!why.empty())
            ADD_FAILURE() << "conv of " << c.source << " to ." << TypeName(c.target) << " mode " << c.mode
                          << ": " << why;
    }
}

// Lower-case letters are type codes and fill the target column; the upper-case helpers build
// entries. So {I(7), v, 0, Gives(VReal(7))} reads as int 7 to a value, giving the real 7.
constexpr int d = VM_TYPE_DOUBLE, f = VM_TYPE_FLOAT, i = VM_TYPE_INT, l = VM_TYPE_LONG, b = VM_TYPE_BOOL,
              v = VM_TYPE_VARIABLE, s = VM_TYPE_STRING;
const double kNaN = std::nan("");

TEST(VMConv, NumbersToEveryKind)
{
    // Doubles lose their fraction toward zero, and one out of range or NaN gives the lowest
    // integer of the target. A long going to an int keeps its low 32 bits: 0x100000005 gives 5. A
    // number is true only above 0.5, so 0.5, -1 and NaN are all false. A bool entry holding 5
    // counts as 1 whatever the target. 16777217 becomes 16777216 as a float, which has 24 bits of
    // precision.
    RunCases({
        {D(2.9), d, 0, Gives(D(2.9))},
        {D(0.1), f, 0, Gives(F(0.1f))},
        {D(2.9), i, 0, Gives(I(2))},
        {D(-2.9), i, 0, Gives(I(-2))},
        {D(3000000000.0), i, 0, Gives(I(INT32_MIN))},
        {D(kNaN), i, 0, Gives(I(INT32_MIN))},
        {D(1e19), l, 0, Gives(L(INT64_MIN))},
        {D(-2.9), l, 0, Gives(L(-2))},
        {D(0.5), b, 0, Gives(B(0))},
        {D(0.6), b, 0, Gives(B(1))},
        {D(kNaN), b, 0, Gives(B(0))},
        {D(2.5), v, 0, Gives(VReal(2.5))},
        {F(2.75f), f, 0, Gives(F(2.75f))},
        {F(2.75f), i, 0, Gives(I(2))},
        {F(-2.75f), l, 0, Gives(L(-2))},
        {F(0.75f), b, 0, Gives(B(1))},
        {F(2.75f), v, 0, Gives(VReal(2.75))},
        {I(-7), d, 0, Gives(D(-7))},
        {I(16777217), f, 0, Gives(F(16777216.0f))},
        {I(-7), i, 0, Gives(I(-7))},
        {I(-7), l, 0, Gives(L(-7))},
        {I(-1), b, 0, Gives(B(0))},
        {I(3), b, 0, Gives(B(1))},
        {I(7), v, 0, Gives(VReal(7))},
        {L((1LL << 53) + 1), d, 0, Gives(D(9007199254740992.0))},
        {L(3), f, 0, Gives(F(3))},
        {L(0x100000005LL), i, 0, Gives(I(5))},
        {L(-5), l, 0, Gives(L(-5))},
        {L(-5), b, 0, Gives(B(0))},
        {L(1LL << 40), b, 0, Gives(B(1))},
        {L(1LL << 40), v, 0, Gives(VInt64(1LL << 40))},
        {B(5), d, 0, Gives(D(1))},
        {B(5), f, 0, Gives(F(1))},
        {B(5), i, 0, Gives(I(1))},
        {B(0), l, 0, Gives(L(0))},
        {B(5), b, 0, Gives(B(1))},
        {B(1), v, 0, Gives(VBool(1))},
        {B(0), v, 0, Gives(VBool(0))},
    });
}

TEST(VMConv, AFloatWidensWithItsFraction)
{
    // The fraction of a float is kept when it becomes a double.
    RunCases({
        {F(2.75f), d, 0, Gives(D(2.75))},
        {F(-0.5f), d, 0, Gives(D(-0.5))},
        {F(1e10f), d, 0, Gives(D(double(1e10f)))},
    });
}

TEST(VMConv, NumberTexts)
{
    // Reals are written with six significant digits, and an exponent appears once the whole part
    // needs more than six: 100000 stays as it is, 1000000 becomes 1e+06. A typed bool entry gives
    // the words true and false, while a value of bool kind gives a digit.
    RunCases({
        {D(0.1), s, 0, Gives(S("0.1"))},
        {D(1234567), s, 0, Gives(S("1.23457e+06"))},
        {D(100000), s, 0, Gives(S("100000"))},
        {D(1000000), s, 0, Gives(S("1e+06"))},
        {D(-0.0), s, 0, Gives(S("-0"))},
        {D(HUGE_VAL), s, 0, Gives(S("inf"))},
        {F(2.5f), s, 0, Gives(S("2.5"))},
        {I(-12), s, 0, Gives(S("-12"))},
        {L(INT64_MIN), s, 0, Gives(S("-9223372036854775808"))},
        {B(1), s, 0, Gives(S("true"))},
        {B(0), s, 0, Gives(S("false"))},
        {VReal(0.25), s, 0, Gives(S("0.25"))},
        {VInt32(42), s, 0, Gives(S("42"))},
        {VBool(1), s, 0, Gives(S("1"))},
    });
}

TEST(VMConv, StringsToEveryKind)
{
    // Parsing skips leading space and stops at the first character that does not fit, so "
    // 1.5e1xyz" is 15; it fails when no number is found at the start. An int target goes through
    // int64 first, which is why its message says int64 and why 4294967298, which is 2^32 + 2, ends
    // as 2. Bool takes true and false in any of the cases tried, then a number against 0.5.
    RunCases({
        {S("0x10"), d, 0, Gives(D(16))},
        {S(" 1.5e1xyz"), d, 0, Gives(D(15))},
        {S("0.1"), f, 0, Gives(F(0.1f))},
        {S("12abc"), i, 0, Gives(I(12))},
        {S("4294967298"), i, 0, Gives(I(2))},
        {S("-9000000000"), l, 0, Gives(L(-9000000000LL))},
        {S("TRUE"), b, 0, Gives(B(1))},
        {S("False"), b, 0, Gives(B(0))},
        {S("0.7"), b, 0, Gives(B(1))},
        {S("0.5"), b, 0, Gives(B(0))},
        {S("hello"), v, 0, Gives(VString("hello"))},
        {S("hello"), s, 0, Gives(S("hello"))},
        {S(nullptr), d, 0, Raises("unable to convert string \"\" to float")},
        {S("abc"), d, 0, Raises("unable to convert string \"abc\" to float")},
        {S("abc"), f, 0, Raises("unable to convert string \"abc\" to float")},
        {S("abc"), i, 0, Raises("unable to convert string \"abc\" to int64")},
        {S("abc"), l, 0, Raises("unable to convert string \"abc\" to int64")},
        {S("yes"), b, 0, Raises("unable to convert string \"yes\" to bool")},
        {VString("42"), i, 0, Gives(I(42))},
        {VString("x"), s, 0, Gives(S("x"))},
    });
}

TEST(VMConv, ValueSourcesByTheirClass)
{
    int dummy = 0;
    testsupport::JSObjects objects;
    ZrObjectBase* object = objects.Struct();
    // The kind inside the value decides here, not the type in the word. 1LL << 33 has no bits in
    // its low half, so it becomes int 0. Bools and int32s turn into reals on the way to a value,
    // unlike a typed bool entry, which stays a bool.
    RunCases({
        {VReal(2.5), d, 0, Gives(D(2.5))},
        {VBool(1), i, 0, Gives(I(1))},
        {VInt32(-3), l, 0, Gives(L(-3))},
        {VInt64(1LL << 33), i, 0, Gives(I(0))},
        {VPtr(&dummy), l, 0, Gives(L(int64_t(reinterpret_cast<intptr_t>(&dummy))))},
        {VObject(object), l, 0, Gives(L(int64_t(reinterpret_cast<intptr_t>(object))))},
        // To a value: reals copied, int32 made a real, int64 kept.
        {VReal(2.5), v, 0, Gives(VReal(2.5))},
        {VBool(1), v, 0, Gives(VReal(1))},
        {VInt32(-3), v, 0, Gives(VReal(-3))},
        {VInt64(5), v, 0, Gives(VInt64(5))},
        {VString("s"), v, 0, Gives(VString("s"))},
        // Undefined and null become only bools.
        {V(KIND_UNDEFINED), b, 0, Gives(B(0))},
        {V(KIND_NULL, 1), b, 0, Gives(B(1))},
        {V(KIND_UNDEFINED), d, 0, Raises("DoConv :1: illegal undefined/null use")},
        {V(KIND_NULL), v, 0, Raises("DoConv :1: illegal undefined/null use")},
        {V(KIND_ARRAY), d, 0, Raises("DoConv :1: illegal array use")},
        {V(KIND_ARRAY), v, 0, Raises("DoConv :1: illegal array use")},
        {V(KIND_UNSET), d, 0, Raises("DoConv :1: Could not find variable")},
        {V(KIND_VEC3), d, 0, Raises("DoConv :1: Malformed variable")},
        {V(KIND_ACCESSOR), b, 0, Raises("DoConv :1: Malformed variable")},
        // Kinds outside the table.
        {D(1), 9, 0, Raises("DoConv :: Execution Error")},
        {NoEntry(9), d, 0, Raises("DoConv :: Execution Error")},
        {D(1), VM_TYPE_DEBUGSTR, 0, Raises("DoConv :: Execution Error")},
    });
}

TEST(VMConv, AReferenceStaysAReferenceWhenConvertedToAValue)
{
    // An object or pointer value converted to a value keeps its reference
    // (and kind), instead of becoming the integer of its address.
    int dummy = 0;
    testsupport::JSObjects objects;
    ZrObjectBase* object = objects.Struct();
    for (const Entry& source : {VObject(object), VPtr(&dummy)})
    {
        Harness h;
        // Taken before the push, so pushed measures the whole result, not the change against the
        // operand. A value replaced by a value therefore gives 16, not 0.
        uint8_t* base = h.Sp();
        h.Push(source);
        const Outcome out = h.Run(DoConv, VM_MakeWord(VM_OP_CONV, v, v, 0), base);
        // Stops the test here on an error, since the checks below read a result that would not be
        // there.
        ASSERT_EQ(out.error, "");
        ASSERT_EQ(out.pushed, 16);
        const RValue value = out.Value();
        EXPECT_EQ(value.kind, source.v.kind);
        EXPECT_EQ(value.ptr, source.v.ptr);
    }
}

TEST(VMConv, StringReferencesGoWhenConverted)
{
    // A string converted to a number is released; one that moves into a
    // value keeps its one reference.
    RefString* kept = RefString::Make("42");
    // A second reference for the test itself. The handler drops the one that belongs to the stack
    // entry, and without this one the record would be gone before its count is read.
    kept->AddRef();
    Harness h;
    uint8_t* base = h.Sp();
    // The stack grows downward, and a string entry is an 8-byte pointer just below the base.
    uint8_t* sp = base - 8;
    memcpy(sp, &kept, sizeof kept);
    uint8_t* top = DoConv(VM_MakeWord(VM_OP_CONV, s, i, 0), sp, nullptr, h.Context());
    // Eight bytes were taken and a 4-byte int put back, so the top ends 4 below the base.
    EXPECT_EQ(top, base - 4);
    EXPECT_EQ(kept->refs, 1);
    // The int result overwrote half of the pointer's slot, so the entry is written again. This
    // time it carries the test's remaining reference, which the conversion moves into the value.
    memcpy(sp, &kept, sizeof kept);
    top = DoConv(VM_MakeWord(VM_OP_CONV, s, v, 0), sp, nullptr, h.Context());
    EXPECT_EQ(top, base - 16);
    EXPECT_EQ(kept->refs, 1);
    RValue value;
    memcpy(static_cast<void*>(&value), top, 16);
    EXPECT_EQ(value.str, kept);
    // The value now holds the last reference, so freeing it frees the record.
    RValue_Free(&value);
}

TEST(VMConv, ScriptModes)
{
    testsupport::JSObjects objects;
    ZrObjectBase* plain = objects.Struct();
    // Bit 0 is looked at before bit 1, as mode 3 giving a bool shows. With either bit set the
    // target type is ignored: 1LL << 40 with target int still arrives as the real 1099511627776,
    // uncut. An empty string counts as 0 here instead of raising. An unset variable has its own
    // message, different from that of the typed conversion.
    RunCases({
        // Bit 0 of the mode: a bool entry whatever the target says.
        {S(""), d, 1, Gives(B(0))},
        {S("a"), d, 1, Gives(B(1))},
        {D(0), v, 1, Gives(B(0))},
        {V(KIND_UNDEFINED), v, 3, Gives(B(0))},
        {VObject(plain), s, 1, Gives(B(1))},
        // Bit 1 alone: a real value.
        {S("1e3"), i, 2, Gives(VReal(1000))},
        {S(""), i, 2, Gives(VReal(0))},
        {L(1LL << 40), i, 2, Gives(VReal(1099511627776.0))},
        {S("0x123456789"), d, 2, Gives(VReal(4886718345.0))},
        {V(KIND_UNSET), d, 1, Raises("could not find lhs variable on conv")},
        {V(KIND_UNSET), d, 2, Raises("could not find lhs variable on conv")},
        {VObject(plain), d, 2, Raises("DoConv - could not convert expr to a number")},
        // Modes 4, 8 and 12 are the typed conversion.
        {D(2.9), i, 4, Gives(I(2))},
        {D(2.9), i, 12, Gives(I(2))},
    });
}

TEST(VMConv, TheIntToValueHandlerMatchesConv)
{
    for (int32_t n : {0, 1, -1, 7, INT32_MAX, INT32_MIN, 1 << 30})
    {
        // Two stacks, so that neither handler can see bytes the other left behind.
        Harness a, bHarness;
        uint8_t* baseA = a.Sp();
        uint8_t* baseB = bHarness.Sp();
        a.Push(I(n));
        bHarness.Push(I(n));
        const uint32_t word = VM_MakeWord(VM_OP_CONV, i, v, 0);
        const Outcome general = a.Run(DoConv, word, baseA);
        const Outcome special = bHarness.Run(DoConvIntToVar, word, baseB);
        EXPECT_EQ(general.pushed, special.pushed);
        // All 16 bytes are compared, so the special handler must set the flags and kind as the
        // general one does, not just the number.
        EXPECT_EQ(memcmp(general.bytes, special.bytes, 16), 0) << n;
    }
}

TEST(VMConv, TheStringToValueHandlerMatchesConv)
{
    // The string's reference moves into the value: the same record, its
    // count unchanged, and a missing text stays a null string value.
    for (const char* text : {"b", "", "longer text", static_cast<const char*>(nullptr)})
    {
        Outcome outcomes[2];
        // The general handler comes first and is the reference for the comparisons after the loop.
        const VMHandler handlers[2] = {DoConv, DoConvStringToVar};
        for (int k = 0; k < 2; ++k)
        {
            Harness h;
            uint8_t* base = h.Sp();
            h.Push(S(text));
            RefString* pushed = nullptr;
            // The record's address is read off the stack before the run, because the conversion
            // writes over that slot. It is null for the missing text.
            memcpy(&pushed, h.Sp(), sizeof pushed);
            outcomes[k] = h.Run(handlers[k], VM_MakeWord(VM_OP_CONV, s, v, 0), base);
            const RValue value = outcomes[k].Value();
            EXPECT_EQ(value.str, pushed);
            if (pushed != nullptr)
            {
                EXPECT_EQ(pushed->refs, 1);
                EXPECT_STREQ(pushed->Text(), text);
                // The reference now belongs to the pushed value, and nothing else frees it. From
                // here on the copy in outcomes holds a pointer to a released record, so the checks
                // after the loop must keep to kind, flags and sizes and not follow it.
                pushed->Release();
            }
        }
        EXPECT_EQ(outcomes[0].error, outcomes[1].error);
        EXPECT_EQ(outcomes[0].pushed, outcomes[1].pushed);
        EXPECT_EQ(outcomes[1].pushed, 16); // a value where the string entry was
        // Kind and flags alike; the payloads are the two runs' own records.
        EXPECT_EQ(memcmp(outcomes[0].bytes + 8, outcomes[1].bytes + 8, 8), 0);
        EXPECT_EQ(outcomes[1].Value().kind, uint32_t(KIND_STRING));
        EXPECT_EQ(outcomes[1].Value().flags, 0u);
    }
}

} // namespace
