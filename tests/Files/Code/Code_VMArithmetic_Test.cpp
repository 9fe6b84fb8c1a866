// The arithmetic operators: each pairing of operand kinds in the typed
// operation and the ECMAScript-style modes, with the entry kind of the
// result, the deliberate quirks, the divisions by zero and the messages.
#include "Code_JSTestObjects.h"
#include "VM_OperatorTestSupport.h"

#include "Files/Code/Code_JSConvert.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using namespace optest;

namespace
{

struct Case
{
    uint8_t opcode;
    Entry left;
    Entry right;
    int mode;
    Expect expect;
};

void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
    {
        const Outcome out = Binary(VM_Handlers[VM_OpcodeSlot(c.opcode)], c.opcode, c.left, c.right, c.mode);
        const std::string why = Check(out, c.expect);
        if (!why.empty())
            ADD_FAILURE() << VM_OpcodeName(c.opcode, 0) << " mode " << c.mode << " of " << c.left << " and "
                          << c.right << ": " << why;
    }
}

constexpr uint8_t ADD = VM_OP_ADD, SUB = VM_OP_SUB, MUL = VM_OP_MUL, DIV = VM_OP_DIV, REM = VM_OP_REM,
                  MOD = VM_OP_MOD;
const double kInf = HUGE_VAL;
const double kNaN = std::nan("");

TEST(VMArithmetic, TypedPairsGiveTheirResultKind)
{
    RunCases({
        // Doubles with integers become doubles; integers keep their width.
        {ADD, D(1.5), D(2.25), 0, Gives(D(3.75))},
        {ADD, D(1.5), I(2), 0, Gives(D(3.5))},
        {ADD, I(2), D(1.5), 0, Gives(D(3.5))},
        {ADD, D(1.5), L(2), 0, Gives(D(3.5))},
        {ADD, L(2), D(1.5), 0, Gives(D(3.5))},
        {ADD, I(1), L(2), 0, Gives(L(3))},
        {ADD, L(2), I(-1), 0, Gives(L(1))},
        {ADD, I(INT32_MAX), I(1), 0, Gives(I(INT32_MIN))},
        {ADD, L(INT64_MAX), L(1), 0, Gives(L(INT64_MIN))},
        {SUB, I(INT32_MIN), I(1), 0, Gives(I(INT32_MAX))},
        {SUB, I(7), L(2), 0, Gives(L(5))},
        {SUB, D(0.5), I(2), 0, Gives(D(-1.5))},
        {MUL, I(65536), I(65536), 0, Gives(I(0))},
        {MUL, L(INT64_MAX), L(2), 0, Gives(L(-2))},
        {MUL, D(1.5), I(2), 0, Gives(D(3))},
        {DIV, I(7), I(2), 0, Gives(I(3))},
        {DIV, I(-7), I(2), 0, Gives(I(-3))},
        {DIV, L(-9), I(2), 0, Gives(L(-4))},
        {DIV, D(7), I(2), 0, Gives(D(3.5))},
        {DIV, D(1), D(0), 0, Gives(D(kInf))},
        {DIV, D(-1), I(0), 0, Gives(D(-kInf))},
        {DIV, D(0), D(0), 0, Gives(D(kNaN))},
        // A value entry makes the result a value entry of the same number.
        {ADD, VReal(1.5), I(2), 0, Gives(VReal(3.5))},
        {ADD, VBool(1), VBool(1), 0, Gives(VReal(2))},
        {ADD, VInt32(INT32_MAX), VInt32(1), 0, Gives(VInt32(INT32_MIN))},
        {ADD, VInt64(2), I(3), 0, Gives(VInt64(5))},
        {SUB, VReal(1), VInt32(3), 0, Gives(VReal(-2))},
        {DIV, VInt32(7), VInt32(2), 0, Gives(VInt32(3))},
        // A type code without an entry takes part in nothing.
        {ADD, D(1), NoEntry(VM_TYPE_UNDEFINED), 0, Raises("DoAdd :: Execution Error")},
    });
}

TEST(VMArithmetic, ValueEntriesChangeOnlyTheResultEntryKind)
{
    // Every number class as a typed entry and as a value entry: the value
    // entry gives the same number as a value of the matching kind.
    struct Operand
    {
        Entry typed;
        Entry value;
    };
    const Operand operands[] = {{D(6.5), VReal(6.5)}, {I(3), VInt32(3)}, {L(3), VInt64(3)}};
    for (uint8_t op : {ADD, SUB, MUL, DIV, REM, MOD})
    {
        for (const Operand& l : operands)
        {
            for (const Operand& r : operands)
            {
                const Outcome typed = Binary(VM_Handlers[op], op, l.typed, r.typed);
                ASSERT_TRUE(typed.error.empty()) << typed.error;
                Entry expected;
                switch (typed.pushed)
                {
                case 4:
                    expected = VInt32(typed.Int());
                    break;
                default:
                    // An 8-byte result is a double unless both were integers
                    // (or rem truncated a double against an int64).
                    expected =
                        (l.typed.type == VM_TYPE_DOUBLE || r.typed.type == VM_TYPE_DOUBLE) &&
                                !(op == REM && r.typed.type == VM_TYPE_LONG && l.typed.type == VM_TYPE_DOUBLE)
                            ? VReal(typed.Double())
                            : VInt64(typed.Long());
                    break;
                }
                for (const auto& [left, right] :
                     {std::pair{l.value, r.typed}, std::pair{l.typed, r.value}, std::pair{l.value, r.value}})
                {
                    const std::string why = Check(Binary(VM_Handlers[op], op, left, right), Gives(expected));
                    EXPECT_EQ(why, "") << VM_OpcodeName(op, 0) << " of " << left << " and " << right;
                }
            }
        }
    }
}

TEST(VMArithmetic, StringsInAddAndMul)
{
    RunCases({
        // The string's number counts by its whole part in a double sum.
        {ADD, D(1.5), S("2.7"), 0, Gives(D(3.5))},
        {ADD, I(1), S("2.7"), 0, Gives(I(3))},
        {ADD, I(INT32_MAX), S("1"), 0, Gives(I(INT32_MIN))},
        {ADD, I(0), S("4294967298"), 0, Gives(I(2))},
        {ADD, L(5), S("10"), 0, Gives(L(15))},
        {ADD, S("ab"), S("cd"), 0, Gives(S("abcd"))},
        {ADD, S(nullptr), S("x"), 0, Gives(S("x"))},
        {ADD, VString("a"), VString("b"), 0, Gives(VString("ab"))},
        {ADD, S("abc"), D(1), 0, Raises("DoAdd :: Execution Error")},
        {ADD, S("1"), I(1), 0, Raises("DoAdd :: Execution Error")},
        {ADD, S("1"), L(1), 0, Raises("DoAdd :: Execution Error")},
        {ADD, D(1), S("x"), 0, Raises("unable to convert string \"x\" to float")},
        {ADD, I(1), S("x"), 0, Raises("unable to convert string \"x\" to int64")},
        {ADD, L(1), S(""), 0, Raises("unable to convert string \"\" to int64")},
        // Subtraction reads the whole number.
        {SUB, D(1.5), S("2.7"), 0, Gives(D(1.5 - 2.7))},
        {SUB, S("5"), I(2), 0, Gives(D(3))},
        {SUB, S(" 0x10"), I(1), 0, Gives(D(15))},
        {SUB, S("x"), I(1), 0, Raises("unable to convert string \"x\" to float")},
        {DIV, S("9"), I(2), 0, Gives(D(4.5))},
        {DIV, I(9), VString("x"), 0, Raises("unable to convert string \"x\" to float")},
        {MOD, S("7"), S("4"), 0, Gives(D(3))},
        // Repetition.
        {MUL, I(3), S("ab"), 0, Gives(S("ababab"))},
        {MUL, I(0), S("ab"), 0, Gives(S(""))},
        {MUL, I(-2), S("ab"), 0, Gives(S(""))},
        {MUL, D(2.9), S("ab"), 0, Gives(S("abab"))},
        {MUL, VInt32(2), VString("xy"), 0, Gives(VString("xyxy"))},
        {MUL, S("ab"), I(3), 0, Raises("DoMul :: Execution Error")},
        {MUL, L(2), S("ab"), 0, Raises("DoMul :: Execution Error")},
        {MUL, S("ab"), S("ab"), 0, Raises("DoMul :: Execution Error")},
        {MUL, I(INT32_MAX), S("ab"), 0,
         Raises("DoMul :: Execution Error - string of 4294967294 bytes is too long")},
    });
}

// A join whose text would be longer than a string holds (2^31 - 65 bytes)
// is an error in every mode, never an empty text. The records claim their
// length (see Claiming): nothing that long is made.
TEST(VMArithmetic, AJoinTooLongForAStringIsAnError)
{
    const int64_t gib = int64_t(1) << 30;
    const int64_t most = INT32_MAX - 64;
    RunCases({
        // s + s of a 1 GiB text.
        {ADD, Claiming(S("a"), gib), Claiming(S("a"), gib), 0,
         Raises("DoAdd :: Execution Error - string of 2147483648 bytes is too long")},
        {ADD, Claiming(VString("a"), gib), Claiming(VString("a"), gib), 0,
         Raises("DoAdd :: Execution Error - string of 2147483648 bytes is too long")},
        // One byte past the longest string, from either side.
        {ADD, Claiming(S("a"), most), S("b"), 0,
         Raises("DoAdd :: Execution Error - string of 2147483584 bytes is too long")},
        {ADD, S("abc"), Claiming(VString("a"), most - 2), 0,
         Raises("DoAdd :: Execution Error - string of 2147483584 bytes is too long")},
        // The ECMAScript-style addition joins the same way.
        {ADD, Claiming(VString("a"), gib), Claiming(VString("a"), gib), 1,
         Raises("DoAdd :: Execution Error - string of 2147483648 bytes is too long")},
        {ADD, Claiming(VString("a"), most), VReal(7), 1,
         Raises("DoAdd :: Execution Error - string of 2147483584 bytes is too long")},
    });
}

TEST(VMArithmetic, FloatAndBoolEntriesTakePartInNothing)
{
    RunCases({
        {ADD, F(1), D(1), 0, Raises("DoAdd :: Execution Error")},
        {ADD, D(1), B(1), 0, Raises("DoAdd :: Execution Error")},
        {SUB, F(1), F(1), 0, Raises("DoSub:: Execution Error")},
        {MUL, B(1), I(1), 0, Raises("DoMul :: Execution Error")},
        {DIV, I(1), F(1), 0, Raises("DoDiv :: Execution Error")},
        {REM, B(4), I(2), 0, Raises("DoRem :: Execution Error")},
        {MOD, I(4), B(1), 0, Raises("DoMod :: Execution Error")},
    });
}

TEST(VMArithmetic, ValuesNoOperatorTakes)
{
    int dummy = 0;
    RunCases({
        {ADD, D(1), V(KIND_ARRAY), 0, Raises("DoAdd :1: illegal array use")},
        {ADD, V(KIND_ARRAY), D(1), 0, Raises("DoAdd :2: illegal array use")},
        {ADD, VPtr(&dummy), D(1), 0, Raises("DoAdd :2: illegal pointer use")},
        {ADD, D(1), V(KIND_UNDEFINED), 0, Raises("DoAdd :1: undefined value")},
        {ADD, D(1), V(KIND_OBJECT), 0, Raises("DoAdd :1: Malformed variable")},
        {ADD, D(1), V(KIND_NULL), 0, Raises("DoAdd :1: Malformed variable")},
        // The whole kind word counts: bits above the kind make it malformed.
        {ADD, D(1), V(0x01000000u | KIND_REAL), 0, Raises("DoAdd :1: Malformed variable")},
        // The right operand is reported first.
        {ADD, V(KIND_ARRAY), V(KIND_UNDEFINED), 0, Raises("DoAdd :1: undefined value")},
        {SUB, D(1), V(KIND_ARRAY), 0, Raises("DoSub :1: illegal array use")},
        {DIV, V(KIND_UNDEFINED), D(1), 0, Raises("DoDiv :2: undefined value")},
        {REM, D(1), VPtr(&dummy), 0, Raises("DoRem :1: illegal pointer use")},
        {MOD, V(KIND_VEC3), D(1), 0, Raises("DoMod :2: Malformed variable")},
        // mul has texts of its own, and an array on the left is "malformed".
        {MUL, D(1), V(KIND_ARRAY), 0, Raises("illegal array use")},
        {MUL, V(KIND_ARRAY), D(1), 0, Raises("Variable is malformed")},
        {MUL, VPtr(&dummy), D(1), 0, Raises("illegal pointer use")},
        {MUL, D(1), V(KIND_UNDEFINED), 0, Raises("undefined value")},
        {MUL, D(1), V(KIND_OBJECT), 0, Raises("Variable is malformed")},
    });
}

TEST(VMArithmetic, DivisionQuotientAndRemainder)
{
    RunCases({
        {DIV, I(1), I(0), 0, Raises("DoDiv :: Divide by zero")},
        {DIV, L(7), I(0), 0, Raises("DoDiv :: Divide by zero")},
        // rem is the integer quotient, each pair with its own truncation.
        {REM, D(7.9), D(2.9), 0, Gives(D(3))},
        {REM, D(-7.9), D(-2.5), 0, Gives(D(3))},
        {REM, I(-7), I(2), 0, Gives(I(-3))},
        {REM, D(7.5), L(2), 0, Gives(L(3))},
        {REM, I(7), D(2.5), 0, Gives(D(3))},
        {REM, L(9), D(2), 0, Gives(D(4))},
        {REM, D(9), I(2), 0, Gives(D(4))},
        {REM, I(9), L(2), 0, Gives(L(4))},
        {REM, I(5), S("2"), 0, Gives(D(2))},
        {REM, D(1e30), I(1), 0, Gives(D(-9223372036854775808.0))},
        {REM, D(5), D(0.5), 0, Raises("DoRem :: Divide by zero")},
        {REM, I(5), D(-0.99), 0, Raises("DoRem :: Divide by zero")},
        {REM, I(1), I(0), 0, Raises("DoRem :: Divide by zero")},
        {REM, I(1), L(0), 0, Raises("DoRem :: Divide by zero")},
        // rem has no ECMAScript mode.
        {REM, I(7), I(2), 1, Gives(I(3))},
        // mod is the remainder with the sign of the left operand.
        {MOD, I(-7), I(3), 0, Gives(I(-1))},
        {MOD, D(5.5), I(2), 0, Gives(D(1.5))},
        {MOD, D(-5.5), D(2), 0, Gives(D(-1.5))},
        {MOD, I(7), L(3), 0, Gives(L(1))},
        {MOD, D(1), D(1e-9), 0, Gives(D(std::fmod(1.0, 1e-9)))},
        {MOD, I(1), D(1e-11), 0, Raises("DoMod :: Divide by zero")},
        {MOD, I(7), I(0), 0, Raises("DoMod :: Divide by zero")},
        {MOD, D(1), I(0), 0, Raises("DoMod :: Divide by zero")},
    });
}

TEST(VMArithmetic, TheMostNegativeIntegerByMinusOneWraps)
{
    // The machine's division traps here; the operators wrap instead.
    RunCases({
        {DIV, I(INT32_MIN), I(-1), 0, Gives(I(INT32_MIN))},
        {DIV, L(INT64_MIN), L(-1), 0, Gives(L(INT64_MIN))},
        {DIV, L(INT64_MIN), I(-1), 0, Gives(L(INT64_MIN))},
        {REM, I(INT32_MIN), I(-1), 0, Gives(I(INT32_MIN))},
        {REM, I(INT32_MIN), D(-1), 0, Gives(D(-2147483648.0))},
        {REM, L(INT64_MIN), L(-1), 0, Gives(L(INT64_MIN))},
        {REM, D(-1e30), D(-1), 0, Gives(D(-9223372036854775808.0))},
        {MOD, I(INT32_MIN), I(-1), 0, Gives(I(0))},
        {MOD, L(INT64_MIN), L(-1), 0, Gives(L(0))},
        {MOD, VInt32(INT32_MIN), VInt32(-1), 0, Gives(VInt32(0))},
    });
}

TEST(VMArithmetic, ScriptModes)
{
    testsupport::JSObjects objects;
    ZrObjectBase* plain = objects.Struct(); // no primitive value
    ZrObjectBase* seven = objects.Number(7);
    RunCases({
        // Addition by the ECMAScript rules (mode 1).
        {ADD, S("a"), D(1), 1, Gives(VString("a1"))},
        {ADD, I(1), S("2"), 1, Gives(VString("12"))},
        {ADD, D(1), D(2), 1, Gives(VReal(3))},
        {ADD, B(1), I(1), 1, Gives(VReal(2))},
        {ADD, L(2), L(3), 1, Gives(VReal(5))},
        {ADD, VBool(1), S("x"), 1, Gives(VString("truex"))},
        {ADD, VObject(seven), D(1), 1, Gives(VReal(8))},
        // Undefined is a number of the object layer (0), also as type u.
        {ADD, V(KIND_UNDEFINED), D(1), 1, Gives(VReal(1))},
        {ADD, NoEntry(VM_TYPE_UNDEFINED), D(1), 1, Gives(VReal(1))},
        {ADD, V(KIND_UNSET), D(1), 1, Raises("could not find variable before '+' operator")},
        {ADD, D(1), V(KIND_UNSET), 1, Raises("could not find variable after '+' operator")},
        {ADD, NoEntry(10), D(1), 1, Raises("could not find variable before '+' operator")},
        {ADD, VObject(plain), D(1), 1,
         Raises("Could not convert left-hand-side of add operator to a primitive")},
        {ADD, D(1), VObject(plain), 1,
         Raises("Could not convert right-hand-side of add operator to a primitive")},
        // Numeric addition (mode 2): no primitive step, strings are numbers.
        {ADD, S("2"), D(1), 2, Gives(VReal(3))},
        {ADD, V(KIND_UNSET), D(1), 2, Raises("could not find variable before '+'")},
        {ADD, D(1), V(KIND_UNSET), 2, Raises("could not find variable after '+'")},
        {ADD, VObject(plain), D(1), 2,
         Raises("Could not convert left-hand-side of add operator to a number # 2")},
        {ADD, D(1), VObject(plain), 2,
         Raises("Could not convert right-hand-side of add operator to a number # 2")},
        // The other operators by their numbers.
        {SUB, S("5"), I(2), 1, Gives(VReal(3))},
        {SUB, V(KIND_UNSET), I(2), 1, Raises("could not find variable before '-'")},
        {SUB, I(2), V(KIND_UNSET), 1, Raises("could not find variable after '-'")},
        {SUB, VObject(plain), I(2), 1,
         Raises("Could not convert left-hand-side of subtraction operator to a number")},
        {SUB, I(2), VObject(plain), 1,
         Raises("Could not convert right-hand-side of subtraction operator to a number")},
        {MUL, S("3"), VReal(1.5), 1, Gives(VReal(4.5))},
        {MUL, V(KIND_UNSET), I(2), 1, Raises("could not find lhs variable on multiply")},
        {MUL, I(2), V(KIND_UNSET), 1, Raises("could not find lhs variable on multiply")},
        {MUL, I(2), VObject(plain), 1,
         Raises("Could not convert right-hand-side of '*' operator to a number")},
        {DIV, I(1), I(0), 1, Gives(VReal(kInf))},
        {DIV, V(KIND_UNSET), I(2), 1, Raises("could not find lhs variable on div")},
        {DIV, VObject(plain), I(2), 1,
         Raises("Could not convert left-hand-side of '*' operator to a number")},
        {MOD, D(5), D(kInf), 1, Gives(VReal(5))},
        {MOD, D(-0.0), D(3), 1, Gives(VReal(-0.0))},
        {MOD, D(-7), D(3), 1, Gives(VReal(-1))},
        {MOD, V(KIND_UNSET), I(2), 1, Raises("could not find lhs variable on mod")},
        {MOD, VObject(plain), I(2), 1,
         Raises("Could not convert left-hand-side of '%' operator to a number")},
        // Other modes select the typed operation.
        {ADD, I(1), I(2), 3, Gives(I(3))},
        {SUB, I(1), I(2), 2, Gives(I(-1))},
    });
}

TEST(VMArithmetic, ScriptRemainderGivesTheMarkedNaN)
{
    for (const auto& [l, r] : {std::pair{5.0, 0.0}, std::pair{kInf, 2.0}, std::pair{kNaN, 1.0}})
    {
        const Outcome out = Binary(DoMod, MOD, D(l), D(r), 1);
        ASSERT_EQ(out.error, "");
        ASSERT_EQ(out.pushed, 16);
        const RValue v = out.Value();
        EXPECT_EQ(v.kind, KIND_REAL);
        EXPECT_TRUE(JS_IsNaNMarker(v.real)) << l << " % " << r;
    }
}

TEST(VMArithmetic, AReferenceErrorPushesNothing)
{
    ErrorSuppressScope suppress;
    g_bErrorRaised = false;
    const Outcome out = Binary(DoAdd, ADD, V(KIND_UNSET), S("x"), 1);
    EXPECT_TRUE(g_bErrorRaised);
    // Both operands are gone (a value and a string) and nothing took their
    // place.
    EXPECT_EQ(out.pushed, 0);
    g_bErrorRaised = false;
}

TEST(VMArithmetic, SuppressedErrorsLeaveOneEntryAndStopTheContext)
{
    ErrorSuppressScope suppress;
    g_bErrorRaised = false;
    Harness h;
    uint8_t* base = h.Sp();
    h.Code().length = 100;
    h.Push(I(1));
    h.Push(I(0));
    const Outcome out = h.Run(DoDiv, VM_MakeWord(DIV, VM_TYPE_INT, VM_TYPE_INT, 0), base);
    EXPECT_TRUE(g_bErrorRaised);
    EXPECT_EQ(out.pushed, 4);
    EXPECT_EQ(h.Context()->pc, h.Code().length);
    // A string that is not a number goes on as 0 in addition.
    const Outcome sum = Binary(DoAdd, ADD, I(5), S("x"));
    EXPECT_EQ(Check(sum, Gives(I(5))), "");
    g_bErrorRaised = false;
}

} // namespace
