// The bitwise, logical and unary operators: the typed pairs and their result
// kinds, shift counts, the masked right shift, neg and not in place for every
// entry kind, and the ECMAScript-style operations on 32-bit integers.
#include "Code_JSTestObjects.h"
#include "VM_OperatorTestSupport.h"

#include "Files/Code/Code_JSConvert.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using namespace optest;

namespace
{

// One row of the operator table, with the operands in written order. Mode 0 selects the typed
// operation; the rows with mode 1 or 2 expect the ECMAScript-style results and messages.
struct Case
{
    uint8_t opcode;
    Entry left;
    Entry right;
    int mode;
    // Kept apart from the mode because it travels as a bit of its own. Only rows of shr set it.
    bool unsignedShift;
    Expect expect;
};

// A mismatch is reported with ADD_FAILURE, which does not end the test, so one run shows every
// failing row of a table. The message names the opcode, flag, mode and operands because the rows
// have no names of their own.
void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
    {
        // The handler is found through VM_OpcodeSlot, as the raw opcode of a row is not used as
        // the table index here. Bit 0x8000 asks for the unsigned form of a shift.
        const Outcome out = Binary(VM_Handlers[VM_OpcodeSlot(c.opcode)], c.opcode, c.left, c.right, c.mode,
                                   c.unsignedShift ? 0x8000u : 0u);
        // An empty text means that the outcome matched; otherwise the text says what differed.
        const std::string why = Check(out, c.expect);
        if (!why.empty())
            ADD_FAILURE() << VM_OpcodeName(c.opcode, 0) << (c.unsignedShift ? " unsigned" : "") << " mode "
                          << c.mode << " of " << c.left << " and " << c.right << ": " << why;
    }
}

constexpr uint8_t AND = VM_OP_AND, OR = VM_OP_OR, XOR = VM_OP_XOR, SHL = VM_OP_SHL, SHR = VM_OP_SHR,
                  NEG = VM_OP_NEG, NOT = VM_OP_NOT;

// Typed and with value entries, the result kind follows the operands: int with int stays int, int
// with int64 gives int64, and a double or string on either side gives a double. In the messages, 1
// marks the right operand and 2 the left one.
TEST(VMBitwise, TypedPairs)
{
    // Worked rows: -1.5 truncates to -1, which has all 64 bits set, so and with 255 gives 255.
    // 4294967296 xor 1 gives 4294967297, which would not fit in 32 bits. Two bool entries are
    // compared by truth: 2 xor 1 is 0 since both are true, where the bits alone would give 3. For
    // or with a double, a bool entry of 3 adds nothing, so 6 stays 6, while a 1 gives 7.
    RunCases({
        {AND, I(12), I(10), 0, false, Gives(I(8))},
        {OR, I(12), I(10), 0, false, Gives(I(14))},
        {XOR, I(12), I(10), 0, false, Gives(I(6))},
        // Doubles are truncated, combined in 64 bits and made doubles again.
        {AND, D(5.9), D(3.2), 0, false, Gives(D(1))},
        {AND, D(-1.5), I(255), 0, false, Gives(D(255))},
        {OR, I(-1), D(0), 0, false, Gives(D(-1))},
        {XOR, D(4294967296.0), L(1), 0, false, Gives(D(4294967297.0))},
        {AND, L(0xFF00), I(-1), 0, false, Gives(L(0xFF00))},
        {OR, I(-2), L(1), 0, false, Gives(L(-1))},
        {XOR, L(6), L(3), 0, false, Gives(L(5))},
        // Two bool entries give a bool.
        {AND, B(1), B(0), 0, false, Gives(B(0))},
        {OR, B(1), B(0), 0, false, Gives(B(1))},
        {XOR, B(1), B(0), 0, false, Gives(B(1))},
        {XOR, B(2), B(1), 0, false, Gives(B(0))},
        // A bool entry with a double: and takes its whole int32, or only a 1.
        {AND, D(6), B(3), 0, false, Gives(D(2))},
        {AND, B(-1), D(6.5), 0, false, Gives(D(6))},
        {OR, D(6), B(1), 0, false, Gives(D(7))},
        {OR, D(6), B(3), 0, false, Gives(D(6))},
        {XOR, D(6), B(1), 0, false, Raises("DoXor :: Execution Error")},
        {AND, B(1), I(1), 0, false, Raises("DoAnd :: Execution Error")},
        {OR, F(1), I(1), 0, false, Raises("DoOr :: Execution Error")},
        // A value of kind bool is a number.
        {AND, VBool(1), VBool(1), 0, false, Gives(VReal(1))},
        {AND, VInt32(12), I(10), 0, false, Gives(VInt32(8))},
        // Strings are read as numbers.
        {AND, S("12"), I(10), 0, false, Gives(D(8))},
        {OR, I(1), S("x"), 0, false, Raises("unable to convert string \"x\" to float")},
        {AND, D(1), V(KIND_ARRAY), 0, false, Raises("DoAnd :1: illegal array use")},
        {AND, V(KIND_ARRAY), D(1), 0, false, Raises("DoAnd :2: illegal array use")},
        {OR, V(KIND_UNDEFINED), D(1), 0, false, Raises("DoOr :2: undefined value")},
        {XOR, D(1), V(KIND_OBJECT), 0, false, Raises("DoXor :1: Malformed variable")},
    });
}

// The width that limits the count depends on the operand kinds. Two ints shift in 32 bits, and an
// int64 on either side makes it 64. An int shifted by a double count still wraps at 32, although
// the result is a double.
TEST(VMBitwise, Shifts)
{
    // Worked rows: a count of 33 is 1 in 32 bits, so 1 becomes 2, but in 64 bits it stays 33 and
    // gives 8589934592. A count of -1 becomes 31, which reaches the sign bit. For the unsigned
    // flag, -8 shifted right by 2 is first -2, and clearing its top bit leaves 2147483646.
    RunCases({
        // Counts are taken modulo the width.
        {SHL, I(1), I(33), 0, false, Gives(I(2))},
        {SHL, L(1), I(33), 0, false, Gives(L(8589934592LL))},
        {SHL, I(1), L(33), 0, false, Gives(L(8589934592LL))},
        {SHL, I(1), I(-1), 0, false, Gives(I(INT32_MIN))},
        {SHL, D(1), D(3.9), 0, false, Gives(D(8))},
        {SHL, I(1), D(33), 0, false, Gives(D(2))},
        {SHL, L(1), D(40), 0, false, Gives(D(1099511627776.0))},
        {SHL, D(3), L(65), 0, false, Gives(D(6))},
        {SHL, VInt32(1), VInt32(4), 0, false, Gives(VInt32(16))},
        // Right shifts copy the sign; the unsigned flag clears the top bit only.
        {SHR, I(-8), I(1), 0, false, Gives(I(-4))},
        {SHR, I(-8), I(1), 0, true, Gives(I(2147483644))},
        {SHR, I(-8), I(2), 0, true, Gives(I(2147483646))},
        {SHR, L(-8), I(1), 0, true, Gives(L(0x7FFFFFFFFFFFFFFCLL))},
        {SHR, I(-8), L(1), 0, false, Gives(L(-4))},
        {SHR, D(-8), D(1), 0, false, Gives(D(-4))},
        {SHR, I(-8), D(1), 0, false, Gives(D(-4))},
        {SHR, I(-8), D(1), 0, true, Gives(D(2147483644))},
        {SHR, L(-8), D(65), 0, false, Gives(D(-4))},
        {SHR, S("-8"), I(1), 0, false, Gives(D(-4))},
        {SHL, D(1), V(KIND_ARRAY), 0, false, Raises("DoShl :: illegal array use")},
        {SHL, V(KIND_UNDEFINED), D(1), 0, false, Raises("DoShl :2: undefined value")},
        {SHL, F(1), I(1), 0, false, Raises("DoShl :: Execution Error")},
        {SHR, D(1), V(KIND_ARRAY), 0, false, Raises("DoShr :1: illegal array use")},
        {SHR, B(1), I(1), 0, false, Raises("DoShr :: Execution Error")},
    });
}

// Here the results are real values whatever the operand kinds, and both operands are first brought
// to 32 bits. An undefined operand counts as 0, while an unset one raises an error that names its
// side of the operator.
TEST(VMBitwise, ScriptModes)
{
    // Keep this in scope while the rows run, since they hold plain pointers to the object it hands
    // out.
    testsupport::JSObjects objects;
    // An object that cannot be turned into a number, which is what the conversion error rows need.
    ZrObjectBase* plain = objects.Struct();
    // Worked rows: 4294967301 wraps to 5, and 5 or 2 is 7. 1 shifted left by 31 comes out negative
    // because the result is read as a signed int32. The unsigned right shift is a true logical one
    // here: -8 is read as 4294967288, and a shift by 2 gives 1073741822, unlike the 2147483646 of
    // the typed operation.
    RunCases({
        {AND, D(5.9), D(3.2), 1, false, Gives(VReal(1))},
        {AND, S("12"), I(10), 1, false, Gives(VReal(8))},
        {OR, D(4294967296.0 + 5), I(2), 1, false, Gives(VReal(7))},
        {XOR, I(-1), I(1), 1, false, Gives(VReal(-2))},
        {SHL, I(1), I(33), 1, false, Gives(VReal(2))},
        {SHL, I(1), I(31), 1, false, Gives(VReal(-2147483648.0))},
        {SHR, I(-8), I(1), 1, false, Gives(VReal(-4))},
        {SHR, I(-8), I(2), 1, true, Gives(VReal(1073741822))},
        {SHR, V(KIND_UNDEFINED), I(0), 1, true, Gives(VReal(0))},
        {AND, V(KIND_UNSET), I(1), 1, false, Raises("could not find variable before '&'")},
        {AND, I(1), V(KIND_UNSET), 1, false, Raises("could not find variable after '&'")},
        {OR, V(KIND_UNSET), I(1), 2, false, Raises("could not find variable before '|'")},
        {XOR, I(1), V(KIND_UNSET), 1, false, Raises("could not find variable after '^'")},
        {SHL, V(KIND_UNSET), I(1), 1, false, Raises("could not find variable before '<<'")},
        {SHR, I(1), V(KIND_UNSET), 1, true, Raises("could not find variable after '>>'")},
        {AND, VObject(plain), I(1), 1, false, Raises("DoAdd - could not convert lhs expr to a number")},
        {AND, I(1), VObject(plain), 1, false, Raises("DoAdd - could not convert rhs expr to a number")},
        {OR, VObject(plain), I(1), 1, false, Raises("DoOr - could not convert lhs expr to a number")},
        {XOR, I(1), VObject(plain), 1, false, Raises("DoXor - could not convert rhs expr to a number")},
        {SHL, VObject(plain), I(1), 1, false, Raises("DoOr - could not convert lhs expr to a number")},
        {SHR, VObject(plain), I(1), 1, false, Raises("DoOr - could not convert lhs expr to a number #2")},
        {SHR, I(1), VObject(plain), 1, true, Raises("DoOr - could not convert rhs expr to a number #1")},
    });
}

struct UnaryCase
{
    uint8_t opcode;
    Entry operand;
    // For neg, 0 is the typed operation, 1 the script negation and 2 unary plus. For not, 0 is the
    // typed operation, 1 the logical not and 2 the bitwise not on 32 bits.
    int mode;
    Expect expect;
};

// The single-operand counterpart of RunCases. It also carries on after a failing row.
void RunUnaryCases(const std::vector<UnaryCase>& cases)
{
    for (const UnaryCase& c : cases)
    {
        // The result replaces the operand; its size tells its kind.
        const Outcome out = Unary(VM_Handlers[VM_OpcodeSlot(c.opcode)], c.opcode, c.operand, c.mode);
        const std::string why = Check(out, c.expect);
        if (!why.empty())
            ADD_FAILURE() << VM_OpcodeName(c.opcode, 0) << " mode " << c.mode << " of " << c.operand << ": "
                          << why;
    }
}

TEST(VMUnary, NegAndNotInPlace)
{
    // A NaN is not equal to itself, so the unary plus row relies on Check accepting a NaN where a
    // NaN is expected.
    const double nan = std::nan("");
    // Only the address is used, to make a pointer value that is not null.
    int dummy = 0;
    // Worked rows: negating INT32_MIN wraps back to itself, as 2147483648 does not fit. Negating
    // 0.0 flips its sign, which 0 - x would not do. Typed not truncates first, so 2.7 becomes 2
    // and then -3. A bool entry is negated logically (5 gives 0), but a value of kind bool is
    // inverted bit by bit (1 gives -2).
    RunUnaryCases({
        {NEG, I(INT32_MIN), 0, Gives(I(INT32_MIN))},
        {NEG, I(5), 0, Gives(I(-5))},
        {NEG, B(1), 0, Gives(B(-1))},
        {NEG, L(INT64_MIN), 0, Gives(L(INT64_MIN))},
        {NEG, D(0.0), 0, Gives(D(-0.0))},
        {NEG, F(1.5f), 0, Gives(F(-1.5f))},
        {NEG, VBool(1), 0, Gives(VBool(-1))},
        {NEG, VInt32(5), 0, Gives(VInt32(-5))},
        {NEG, VInt64(-5), 0, Gives(VInt64(5))},
        {NEG, VReal(2), 0, Gives(VReal(-2))},
        {NEG, VString("3"), 0, Gives(VReal(-3))},
        {NEG, V(KIND_ARRAY), 0, Raises("DoNeg :1: illegal array use")},
        {NEG, VPtr(&dummy), 0, Raises("DoNeg :1: illegal pointer use")},
        {NEG, V(KIND_UNDEFINED), 0, Raises("DoNeg :1: undefined value")},
        {NEG, V(KIND_OBJECT), 0, Raises("DoNeg :1: Malformed variable")},
        {NEG, S("x"), 0, Raises("unable to convert string \"x\" to float")},
        {NOT, I(0), 0, Gives(I(-1))},
        {NOT, L(0), 0, Gives(L(-1))},
        {NOT, B(0), 0, Gives(B(1))},
        {NOT, B(5), 0, Gives(B(0))},
        {NOT, D(2.7), 0, Gives(D(-3))},
        {NOT, F(2.7f), 0, Gives(F(-3))},
        {NOT, VBool(1), 0, Gives(VBool(-2))},
        {NOT, VInt32(0), 0, Gives(VInt32(-1))},
        {NOT, VString("2"), 0, Gives(VReal(-3))},
        {NOT, V(KIND_ARRAY), 0, Raises("DoNot :: illegal array use")},
        {NOT, VPtr(&dummy), 0, Raises("DoNot :: Malformed variable")},
        {NOT, V(KIND_UNDEFINED), 0, Raises("DoNot :: Malformed variable")},
        {NOT, V(KIND_OBJECT), 0, Raises("DoNot :: Malformed variable")},
        // ECMAScript negation and unary plus.
        {NEG, S("3"), 1, Gives(VReal(-3))},
        {NEG, S("3"), 2, Gives(VReal(3))},
        {NEG, B(1), 1, Gives(VReal(-1))},
        {NEG, V(KIND_UNSET), 1, Raises("could not find lhs variable in unary-")},
        {NEG, V(KIND_UNSET), 2, Raises("could not find lhs variable in unary - #2")},
        {NEG, D(nan), 2, Gives(VReal(nan))},
        // ECMAScript logical not gives a bool entry; bitwise not a real.
        {NOT, S(""), 1, Gives(B(1))},
        {NOT, S("a"), 1, Gives(B(0))},
        {NOT, D(0), 1, Gives(B(1))},
        {NOT, V(KIND_UNDEFINED), 1, Gives(B(1))},
        {NOT, V(KIND_UNSET), 1, Raises("could not find lhs variable in logical not")},
        {NOT, D(5), 2, Gives(VReal(-6))},
        {NOT, S("-1"), 2, Gives(VReal(0))},
        {NOT, V(KIND_UNSET), 2, Raises("could not find lhs variable in binary not")},
    });
}

// The result can be larger than the operand it replaces, so the stack pointer has to move. A
// handler that wrote the result over the old entry without making room would damage the entry
// beneath.
TEST(VMUnary, AStringEntryBecomesALargerValueEntry)
{
    // neg of an 8-byte string entry leaves a 16-byte real value in its place.
    const Outcome neg = Unary(DoNeg, NEG, S("2.5"));
    EXPECT_EQ(Check(neg, Gives(VReal(-2.5))), "");
    // The size is checked as well as the number, because the 16 bytes prove that the entry kind
    // has changed.
    EXPECT_EQ(neg.pushed, 16);
    const Outcome notOut = Unary(DoNot, NOT, S("2"));
    EXPECT_EQ(Check(notOut, Gives(VReal(-3))), "");
    // Type codes without an entry are left alone.
    const Outcome none = Unary(DoNeg, NEG, NoEntry(10));
    EXPECT_EQ(none.error, "");
    // Such an operand takes up no bytes, so the stack must be just as empty after the operation.
    EXPECT_EQ(none.pushed, 0);
}

// Typed negation and script negation treat a NaN differently, so each is checked by its own means.
TEST(VMUnary, NaNsKeepTheirPayload)
{
    const double nan = std::nan("");
    const Outcome typed = Unary(DoNeg, NEG, D(nan));
    // The size is asserted first because Double() only makes sense for an 8-byte entry.
    ASSERT_EQ(typed.pushed, 8);
    EXPECT_TRUE(std::isnan(typed.Double()));
    // Comparing the numbers would tell nothing about a NaN, so the sign bit shows that the
    // negation took place.
    EXPECT_TRUE(std::signbit(typed.Double()) != std::signbit(nan));
    // ECMAScript negation stores its own NaN.
    const Outcome script = Unary(DoNeg, NEG, D(nan), 1);
    ASSERT_EQ(script.pushed, 16);
    // std::isnan would accept any NaN, while this test accepts only the marked one.
    EXPECT_TRUE(JS_IsNaNMarker(script.Value().real));
}

} // namespace
