// set: the six typed comparisons with the epsilon over each pairing of
// operand classes, strings against numbers and strings, references,
// undefined, the not-a-number rules, and the nine comparisons of the object
// layer with their messages.
#include "Code_JSTestObjects.h"
#include "Files/Code/Code_JSObject.h"
#include "VM_OperatorTestSupport.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_VMOperators.h"
#include "Files/Function/Function_Math.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using namespace optest;

namespace
{

// Short names keep the table rows readable. SixTests walks from LT to GT by adding one, so those
// six must stay consecutive and in this order: < <= == != >= >.
enum Kind
{
    LT = VM_CMP_LT,
    LE = VM_CMP_LE,
    EQ = VM_CMP_EQ,
    NE = VM_CMP_NE,
    GE = VM_CMP_GE,
    GT = VM_CMP_GT,
    JS_LT = VM_CMP_JS_LT,
    JS_GT = VM_CMP_JS_GT,
    JS_LE = VM_CMP_JS_LE,
    JS_GE = VM_CMP_JS_GE,
    IN = VM_CMP_IN,
    JS_EQ = VM_CMP_JS_EQ,
    JS_NE = VM_CMP_JS_NE,
    SEQ = VM_CMP_STRICT_EQ,
    SNE = VM_CMP_STRICT_NE,
};

// One table row: two operands, the comparison to run and the outcome wanted. The kind is a plain
// int, not a Kind, so that a row can also pass a number that names no comparison, such as the 0
// that ends the object layer table.
struct Case
{
    Entry left;
    Entry right;
    int kind;
    Expect expect;
};

Expect True()
{
    return Gives(B(1));
}
Expect False()
{
    return Gives(B(0));
}

// Runs each row through DoSet and reports a mismatch with its kind and operands. ADD_FAILURE does
// not leave the function, so one bad row does not hide the rows after it.
void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
    {
        const Outcome out = Binary(DoSet, VM_OP_SET, c.left, c.right, c.kind);
        const std::string why = Check(out, c.expect);
        // An empty text from Check means that the outcome matched; otherwise it says what
        // differed.
        if (!why.empty())
            ADD_FAILURE() << "set kind " << c.kind << " of " << c.left << " and " << c.right << ": " << why;
    }
}

// Every one of the six tests over a pair: the results in the order
// < <= == != >= >, as a string of 0 and 1.
std::string SixTests(const Entry& a, const Entry& b)
{
    std::string results;
    for (int kind = LT; kind <= GT; ++kind)
    {
        const Outcome out = Binary(DoSet, VM_OP_SET, a, b, kind);
        // An error replaces the whole result, so a pair that raises fails its row with the message
        // itself in place of the digits.
        if (!out.error.empty())
            return out.error;
        results += out.Int() != 0 ? '1' : '0';
    }
    return results;
}

const double kNaN = std::nan("");
const double kInf = HUGE_VAL;

// Each row states all six answers at once, which also shows that they fit together. For 1 against
// 2 the tests <, <= and != hold, giving 110100; an equal pair gives 011010 and a greater left side
// 000111.
TEST(VMSet, NumberPairsAgainstTheEpsilon)
{
    struct Row
    {
        Entry a, b;
        // SixTests returns a std::string, so EXPECT_EQ compares this by its characters, not by
        // address.
        const char* tests; // < <= == != >= >
    };
    // 1 and 1.000001 differ by 0.000001, which is within the epsilon, so they count as equal. For
    // a bool, 1 - 1.4 = -0.4 truncates to 0 and is equal, while 1 - 2.5 = -1.5 truncates to -1 and
    // is less. INT64_MAX against -1 has a difference that does not fit in 64 bits, yet must still
    // come out greater. With one NaN even != is false; a pair that never meets as numbers is only
    // unequal.
    const Row rows[] = {
        {D(1), D(2), "110100"},
        {D(2), D(1), "000111"},
        {D(1), D(1.000001), "011010"},
        {D(0.1 + 0.2), D(0.3), "011010"},
        {D(1), I(2), "110100"},
        {I(2), D(1.5), "000111"},
        {D(3), L(3), "011010"},
        {L(4), D(3), "000111"},
        {I(3), I(4), "110100"},
        {I(4), L(4), "011010"},
        {L(5), I(4), "000111"},
        {L(INT64_MAX), L(-1), "000111"},
        {L(INT64_MIN), L(1), "110100"},
        {VReal(1), VInt32(1), "011010"},
        {VInt64(7), VReal(7.5), "110100"},
        {VBool(1), D(1), "011010"},
        // A bool entry against a double: the difference is truncated.
        {B(1), D(1.4), "011010"},
        {D(0.4), B(1), "011010"},
        {B(1), D(2.5), "110100"},
        {B(1), I(0), "000111"},
        {B(1), B(1), "011010"},
        // Not-a-number differences: two infinities are equal, two NaN
        // doubles differ by twice the epsilon, anything else is false.
        {D(kInf), D(kInf), "011010"},
        {D(-kInf), D(-kInf), "011010"},
        {D(kInf), D(-kInf), "000111"},
        {D(kNaN), D(kNaN), "000111"},
        {D(kNaN), D(1), "000000"},
        {I(1), D(kNaN), "000000"},
        // Pairs that never meet as numbers.
        {B(1), L(1), "000100"},
        {F(1), D(1), "000100"},
        {I(1), F(1), "000100"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(SixTests(r.a, r.b), r.tests) << r.a << " against " << r.b;
}

TEST(VMSet, TheEpsilonIsTheMathEpsilon)
{
    // The epsilon is a global shared with the other tests, so it must be put back before this one
    // ends. The EXPECT macros carry on after a failure, so the line that restores it is still
    // reached.
    const double saved = g_MathEpsilon;
    g_MathEpsilon = 0.5;
    // The difference of 0.4 lies within 0.5, so the pair is equal, while the integers 1 and 2 are
    // a whole 1 apart and stay ordered.
    EXPECT_EQ(SixTests(D(1), D(1.4)), "011010");
    EXPECT_EQ(SixTests(I(1), I(2)), "110100");
    g_MathEpsilon = 2;
    // With an epsilon of 2 the integers become equal too, so the epsilon governs integer pairs as
    // well as doubles.
    EXPECT_EQ(SixTests(I(1), I(2)), "011010");
    g_MathEpsilon = saved;
    // The same pair as at the start is now ordered, which shows that each comparison reads the
    // current epsilon and keeps no earlier one.
    EXPECT_EQ(SixTests(D(1), D(1.4)), "110100");
}

// The form of each comparison that tests one difference against the epsilon
// itself gives what the form against a - b gives, at every edge.
template <int K> void ExpectBothFormsAgree(double a, double b, double e)
{
    EXPECT_EQ(VM_DifferenceHolds<K>(VM_CompareDifference<K>(a, b), e), VM_RealCompare<K>(a - b, e))
        << "kind " << K << ": " << a << " against " << b << " within " << e;
}
// Tries each ordered pair of the 13 values under each of the 7 epsilons, 1183 combinations for
// each kind. The kind is a template argument, so the six calls are written out and not looped
// over.
TEST(VMSet, TheDifferenceFormOfEachKindAgrees)
{
    const double nan = std::nan(""), inf = HUGE_VAL;
    // The values are picked to land on edges: 1.5 - 1.0 is exactly the epsilon 0.5, 2.0 - 1.0 is
    // exactly 1.0, 1e-300 vanishes when subtracted from 1.0, and inf - inf is NaN.
    const double values[] = {0.0, -0.0, 1.0, 1.5, 0.5, -1.0, 2.0, 1e-300, 1e300, -1e300, inf, -inf, nan};
    // A NaN epsilon makes any ordered test against it false, so a form that negates the opposite
    // test, !(d > e) for d <= e, would show up here.
    const double epsilons[] = {0.0, 1e-5, 0.5, 1.0, -0.5, inf, nan};
    for (const double e : epsilons)
    {
        for (const double a : values)
        {
            for (const double b : values)
            {
                ExpectBothFormsAgree<VM_CMP_LT>(a, b, e);
                ExpectBothFormsAgree<VM_CMP_LE>(a, b, e);
                ExpectBothFormsAgree<VM_CMP_EQ>(a, b, e);
                ExpectBothFormsAgree<VM_CMP_NE>(a, b, e);
                ExpectBothFormsAgree<VM_CMP_GE>(a, b, e);
                ExpectBothFormsAgree<VM_CMP_GT>(a, b, e);
            }
        }
    }
}

// A string against a number is compared as a number: "10" is greater than 9, though as text it
// would sort before "9". When the string cannot be read, the ordering tests raise an error that
// names the type wanted by the other operand, while == and != simply answer unequal.
TEST(VMSet, StringsAgainstNumbersAndStrings)
{
    RunCases({
        {S("10"), D(9), LT, False()},
        {S("10"), D(9), GT, True()},
        {I(9), S("10"), LT, True()},
        {S("abc"), D(9), LT, Raises("unable to convert string \"abc\" to float")},
        {S("abc"), I(9), GE, Raises("unable to convert string \"abc\" to int64")},
        {S("abc"), B(1), GT, Raises("unable to convert string \"abc\" to bool")},
        {S("abc"), D(9), EQ, False()},
        {S("abc"), D(9), NE, True()},
        // Against an integer the string is read with strtoll.
        {S("3.7"), I(3), EQ, True()},
        {S("3.7"), D(3), EQ, False()},
        {L(12), VString("12 apples"), EQ, True()},
        {S("true"), B(1), EQ, True()},
        {S("0.7"), B(1), EQ, True()},
        {B(0), S("FALSE"), EQ, True()},
        {F(2.5f), S("2.5"), EQ, True()},
        {S("2"), F(2.5f), LT, True()},
        {S("a"), S("b"), LT, True()},
        {S("b"), S("a"), LE, False()},
        {VString("abc"), S("abc"), EQ, True()},
        {S("abc"), S("abd"), NE, True()},
        // A missing string equals an empty one and is greater than any
        // other, on whichever side it is.
        {S(nullptr), S(""), EQ, True()},
        {S(nullptr), S(nullptr), LE, True()},
        {S(nullptr), S("a"), GT, True()},
        {S("a"), S(nullptr), GT, True()},
        {S("a"), S(nullptr), LT, False()},
        // Strings meet no other class.
        {S("a"), V(KIND_UNDEFINED), EQ, False()},
        {S("a"), V(KIND_UNDEFINED), NE, True()},
    });
}

// Builds an array operand around an existing array. Only the pointer is stored here, so the caller
// must keep the array alive while the entry is in use.
Entry VArray(RefDynamicArrayOfRValue* array)
{
    Entry e = V(KIND_ARRAY);
    e.v.arr = array;
    return e;
}

// Arrays are equal by identity: two new arrays differ although nothing was put in either. Ordering
// an array against an array or a number raises an error. Undefined equals undefined, so <= and >=
// hold for it and < does not. In the malformed operand rows the message carries 1 when the right
// side is at fault and 2 when the left is.
TEST(VMSet, ReferencesAndUndefined)
{
    // The destructor frees both arrays when the test body is left, after RunCases has finished
    // with the entries that point to them.
    struct Arrays
    {
        RefDynamicArrayOfRValue* one = NewArrayObject();
        RefDynamicArrayOfRValue* two = NewArrayObject();
        ~Arrays()
        {
            one->Free(false);
            two->Free(false);
        }
    } arrays;
    // Two elements of one array, so their addresses have a defined order: the first is below the
    // second.
    int cells[2] = {0, 0};
    RunCases({
        {VArray(arrays.one), VArray(arrays.one), EQ, True()},
        {VArray(arrays.one), VArray(arrays.two), EQ, False()},
        {VArray(arrays.one), VArray(arrays.two), NE, True()},
        {VArray(arrays.one), VArray(arrays.one), LT, Raises("illegal array use")},
        {D(1), VArray(arrays.one), GE, Raises("illegal array use")},
        {VArray(arrays.one), D(1), GT, Raises("illegal array use")},
        // An array against undefined is only unequal.
        {VArray(arrays.one), V(KIND_UNDEFINED), LT, False()},
        {VArray(arrays.one), V(KIND_UNDEFINED), NE, True()},
        {VPtr(&cells[0]), VPtr(&cells[1]), LT, True()},
        {VPtr(&cells[1]), VPtr(&cells[0]), GE, True()},
        {V(KIND_OBJECT, 0x40), VPtr(reinterpret_cast<void*>(0x40)), EQ, True()},
        {V(KIND_UNDEFINED), V(KIND_UNDEFINED), EQ, True()},
        {V(KIND_UNDEFINED), V(KIND_UNDEFINED), LE, True()},
        {V(KIND_UNDEFINED), V(KIND_UNDEFINED), LT, False()},
        {V(KIND_UNDEFINED), NoEntry(VM_TYPE_UNDEFINED), GE, True()},
        {V(KIND_UNDEFINED), D(0), EQ, False()},
        {V(KIND_UNDEFINED), D(0), NE, True()},
        {D(0), V(KIND_UNDEFINED), GE, False()},
        {VPtr(&cells[0]), D(1), NE, True()},
        {D(1), V(KIND_VEC3), EQ, Raises("DoSet :1: Malformed variable")},
        {V(KIND_NULL), D(1), EQ, Raises("DoSet :2: Malformed variable")},
    });
}

// These kinds ignore the epsilon: 0.1 + 0.2 and 0.3 are not strictly equal here, though the plain
// == accepts them. Both <= and >= are false with a NaN, so neither can be built by negating the
// opposite test. Loose equality converts "1" to match 1 and strict equality does not, yet an int64
// 3 and an int32 3 are strictly equal. An unset operand raises a message that depends on the
// operator and, except for the ordering tests, on the side.
TEST(VMSet, ObjectLayerComparisons)
{
    testsupport::JSObjects objects;
    ZrObjectBase* holder = objects.Struct();
    // Only the holder gets the member. The child reaches it through its prototype, so the
    // "present" row passes only if the lookup follows that link, and "absent" must come back false
    // after the same walk.
    holder->SetMemberReal("present", 1, 7);
    ZrObjectBase* child = objects.Struct();
    child->m_prototype = holder;
    // Properties are found through the standard get-own hooks, as on every
    // struct a script makes.
    JS_SetStandardHooks(holder);
    JS_SetStandardHooks(child);
    RunCases({
        {D(1), D(2), JS_LT, True()},
        {S("a"), S("b"), JS_LT, True()},
        {I(10), S("9"), JS_LT, False()},
        {D(2), D(1), JS_GT, True()},
        {D(1), D(1), JS_LE, True()},
        {D(kNaN), D(1), JS_LE, False()},
        {D(1), D(kNaN), JS_GE, False()},
        {D(1), D(1), JS_GE, True()},
        {D(0.1 + 0.2), D(0.3), SEQ, False()},
        {D(0.1 + 0.2), D(0.3), SNE, True()},
        {S("1"), D(1), JS_EQ, True()},
        {S("1"), D(1), JS_NE, False()},
        {S("1"), D(1), SEQ, False()},
        {V(KIND_UNDEFINED), V(KIND_NULL), JS_EQ, True()},
        {NoEntry(VM_TYPE_UNDEFINED), V(KIND_UNDEFINED), SEQ, True()},
        {L(3), I(3), SEQ, True()},
        {S("present"), VObject(child), IN, True()},
        {S("absent"), VObject(child), IN, False()},
        {S("present"), D(1), IN, Raises("right-hand side of in operator must be an object")},
        {V(KIND_UNSET), D(1), JS_LT, Raises("could not find lhs variable on assignment")},
        {D(1), V(KIND_UNSET), JS_GE, Raises("could not find lhs variable on assignment")},
        {V(KIND_UNSET), D(1), JS_EQ, Raises("could not find variable before comparison")},
        {D(1), V(KIND_UNSET), JS_NE, Raises("could not find variable after comparison")},
        {V(KIND_UNSET), D(1), SEQ, Raises("could not find variable before '==='/'!=='")},
        {D(1), V(KIND_UNSET), SNE, Raises("could not find variable after '==='/'!=='")},
        {V(KIND_UNSET), D(1), IN, Raises("could not find variable before 'in'")},
        {D(1), NoEntry(11), IN, Raises("could not find variable after 'in'")},
        {D(1), D(1), 0, Raises("DoSet :: Execution Error - comparison kind 0")},
    });
}

} // namespace
