/*
 * Checks the runtime's JavaScript-style comparisons (less-than, strict and loose equality), mostly
 * from tables that pair two operands with the expected answer. Less-than and loose equality return
 * a status and write their answer into a value, so two small wrappers check the status and turn
 * that value into text or a bool; strict equality returns its answer directly. Strings in the
 * tables belong to a Values and objects come from a JSObjects, and both have to outlive the table
 * that uses them. The failure tests either read the error message or suppress errors to see the
 * returned status and what is left in the result.
 */
#include "Code_JSTestObjects.h"
#include "Code_TestSupport.h"

#include "Files/Code/Code_JSCompare.h"
#include "Files/Code/Code_JSConvert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

using namespace testsupport;

const double kInf = HUGE_VAL;
const double kNaN = std::nan("");
// From here on a double can no longer hold every integer: 2^53 + 1 rounds to 2^53. A comparison
// that went through doubles would call the two equal, which is what the cases built on this
// constant would show.
constexpr int64_t kTwoTo53 = 9007199254740992LL;

// Values of a table that hold strings; released when the table goes.
class Values
{
public:
    ~Values()
    {
        for (RValue& v : m_strings)
            RValue_Free(&v);
    }
    RValue S(const char* text)
    {
        m_strings.push_back(String(text));
        // The value handed out refers to the string kept in the list, and the destructor frees
        // that one, so callers do not free it and must not use it once the Values is gone.
        return m_strings.back();
    }

private:
    std::vector<RValue> m_strings;
};

// "T", "F" or "U" (undefined) for x < y.
std::string Less(const RValue& x, const RValue& y, bool leftFirst = true)
{
    // Starts as undefined, which is also the answer for operands that have no order. The status
    // check tells that answer apart from a call that failed.
    RValue result = Undefined();
    const int status = JS_AbstractRelationalComparison(&result, &x, &y, leftFirst);
    EXPECT_EQ(status, JS_STATUS_DONE);
    if (result.kind == KIND_UNDEFINED)
        return "U";
    // This comparison sets the kind of its answer itself, turning the undefined above into a real;
    // loose equality leaves the kind to the caller.
    EXPECT_EQ(result.kind, KIND_REAL);
    // Anything but 0 or 1 becomes "?", which no table expects, so an odd number fails the case
    // instead of passing as true or false.
    return result.real == 1.0 ? "T" : (result.real == 0.0 ? "F" : "?");
}

bool LooselyEqual(const RValue& x, const RValue& y)
{
    RValue result = Bool(false); // the kind is the caller's
    EXPECT_EQ(JS_AbstractEqualityComparison(&result, &x, &y), JS_STATUS_DONE);
    EXPECT_EQ(result.kind, KIND_BOOL);
    return result.real == 1.0;
}

TEST(JSRelationalComparison, StringsByCodePointAndOtherValuesAsNumbers)
{
    Values v;
    // Two strings compare as text and any other pair as numbers. "10" is below "9" because '1'
    // comes before '9', but "10" < 9 is false, as 10 is not below 9. A text that is not a number
    // becomes NaN and makes the comparison undefined, as in "abc" < 1. INT64_MAX is below 2^63
    // although it rounds to just that as a double, so the case holds only if the integer is not
    // converted first.
    const struct
    {
        RValue x, y;
        const char* less;
    } cases[] = {
        // ECMAScript results (x < y; U where the comparison is undefined).
        {v.S("abc"), v.S("abd"), "T"},
        {v.S("ab"), v.S("abc"), "T"},
        {v.S("abc"), v.S("ab"), "F"},
        {v.S("b"), v.S("a"), "F"},
        {v.S(""), v.S("a"), "T"},
        {v.S("a"), v.S(""), "F"},
        {v.S("a"), v.S("a"), "F"},
        {v.S("Z"), v.S("a"), "T"},
        {v.S("\xC3\xA9"), v.S("z"), "F"},
        {v.S("a"), v.S("\xC3\xA9"), "T"},
        {v.S("\xE2\x82\xAC"), v.S("\xF0\x9F\x98\x80"), "T"},
        {v.S("10"), v.S("9"), "T"},
        {Real(1), Real(kNaN), "U"},
        {Real(kNaN), Real(1), "U"},
        {Real(-kInf), Real(5), "T"},
        {Real(5), Real(kInf), "T"},
        {Real(kInf), Real(kInf), "F"},
        {Real(-kInf), Real(-kInf), "F"},
        {Real(kInf), Real(5), "F"},
        {Real(5), Real(-kInf), "F"},
        {Real(0.0), Real(-0.0), "F"},
        {Real(-0.0), Real(0.0), "F"},
        {Real(1), Real(2), "T"},
        {Real(2), Real(1), "F"},
        {v.S("10"), Real(9), "F"},
        {Real(10), v.S("9"), "F"},
        {v.S("abc"), Real(1), "U"},
        {OfKind(KIND_NULL), Real(1), "T"},
        {Bool(true), Real(2), "T"},
        {Bool(false), Bool(true), "T"},
        {OfKind(KIND_NULL), Real(0), "F"},
        {v.S("0x10"), Real(17), "T"},
        {v.S(" 3 "), Real(4), "T"},
        // The runtime's own rules: code points rather than UTF-16 units, and
        // undefined is the number 0.
        {v.S("\xEF\xBD\xA1"), v.S("\xF0\x9F\x98\x80"), "T"},
        {Undefined(), Real(1), "T"},
        // Integers compare by their exact value, also beyond 2^53 and
        // against reals and hexadecimal text beyond int32.
        {Int64(kTwoTo53), Int64(kTwoTo53 + 1), "T"},
        {Int64(kTwoTo53 + 1), Real(double(kTwoTo53)), "F"},
        {Real(double(kTwoTo53)), Int64(kTwoTo53 + 1), "T"},
        {Int64(INT64_MAX), Real(9223372036854775808.0), "T"},
        {Int64(INT64_MIN), Real(-9223372036854775808.0), "F"},
        {Int32(-3), Real(-2.5), "T"},
        {Real(-2.5), Int32(-2), "T"},
        {Int32(3), Real(kNaN), "U"},
        {Int32(-1), Int64(0), "T"},
        {v.S("0x100000000"), Real(4294967297.0), "T"},
        {v.S("0x100000000"), Int64(4294967296LL), "F"},
    };
    for (const auto& c : cases)
    {
        // Names the operands in a failure message, since the table has no labels. The payload is
        // printed as an integer whatever the kind, so for a real it shows the bits and for a
        // string the pointer.
        SCOPED_TRACE(::testing::Message()
                     << "kinds " << c.x.kind << " " << c.y.kind << " payloads " << c.x.i64 << " " << c.y.i64);
        EXPECT_EQ(Less(c.x, c.y), c.less);
    }
}

TEST(JSRelationalComparison, ObjectsBecomePrimitivesInTheGivenOrder)
{
    JSObjects objects;
    ZrObjectBase* three = objects.Number(3);
    ZrObjectBase* text = objects.Struct({{"valueOf", ReturnText7}});
    RValue x = Object(three);
    RValue y = Object(text);
    RValue four = Real(4);
    EXPECT_EQ(Less(x, four), "T");

    // Each valueOf writes to this global log. The call before has already logged one, so the log
    // is emptied before each order is tried.
    g_jsCallLog.clear();
    EXPECT_EQ(Less(x, y, true), "T");
    // n comes from the object worth 3 and 7 from the one that returns text. The flag only changes
    // which operand is converted first: 3 < 7 is true both times, and the text compares as a
    // number because the other side is one.
    EXPECT_EQ(g_jsCallLog, "n7");
    g_jsCallLog.clear();
    EXPECT_EQ(Less(x, y, false), "T");
    EXPECT_EQ(g_jsCallLog, "7n");

    // The result may be one of the operands.
    RValue result = Object(three);
    // The result is also the left operand here, and the right one in the string case below, so
    // both operands have to be read before the answer is written over one of them.
    EXPECT_EQ(JS_AbstractRelationalComparison(&result, &result, &four, true), JS_STATUS_DONE);
    EXPECT_EQ(result.kind, KIND_REAL);
    EXPECT_EQ(result.real, 1.0);
    Values v;
    RValue s = String("b");
    RValue a = v.S("a");
    EXPECT_EQ(JS_AbstractRelationalComparison(&s, &a, &s, true), JS_STATUS_DONE);
    EXPECT_EQ(s.kind, KIND_REAL);
    EXPECT_EQ(s.real, 1.0);
}

TEST(JSRelationalComparison, FailuresReportAndLeaveFalse)
{
    JSObjects objects;
    // A struct without a valueOf or toString of its own, which cannot be made into a primitive.
    RValue plain = Object(objects.Struct());
    RValue one = Real(1);
    RValue arrayValue = OfKind(KIND_ARRAY);
    RValue result = Undefined();
    const char* failed = "Comparison failed to convert left argument to primitive value.";
    EXPECT_EQ(ErrorOf([&] { JS_AbstractRelationalComparison(&result, &one, &plain, true); }), failed);
    EXPECT_EQ(ErrorOf([&] { JS_AbstractRelationalComparison(&result, &arrayValue, &one, true); }),
              "unhandled type for F_JS_ToPrimitive (2)");

    // With errors suppressed the call returns to the test, so its status and its result can be
    // looked at. The suppression lasts to the end of the test and covers the reports of the string
    // cases too.
    ErrorSuppressScope suppress;
    // Set back to undefined so that the real 0 below is known to come from the failed call.
    result = Undefined();
    EXPECT_EQ(JS_AbstractRelationalComparison(&result, &plain, &one, false), JS_STATUS_FAILED);
    EXPECT_EQ(result.kind, KIND_REAL);
    EXPECT_EQ(result.real, 0.0);

    // Texts that differ in bytes but decode to the same code points, or hold
    // an encoded zero, end the scan with a report.
    Values v;
    RValue overlong = v.S("\xC1\x81");
    RValue letterA = v.S("A");
    RValue encodedZero = v.S("\xC0\x80");
    RValue b = v.S("b");
    // The flag is global and stays set once raised. It is cleared before each comparison so that
    // the check concerns that call alone, and once more at the end so that later tests do not see
    // it.
    g_bErrorRaised = false;
    // The report does not make the call fail: Less still requires a finished status, and the
    // answer is "less".
    EXPECT_EQ(Less(letterA, overlong), "T");
    EXPECT_TRUE(g_bErrorRaised);
    g_bErrorRaised = false;
    EXPECT_EQ(Less(encodedZero, b), "T");
    EXPECT_TRUE(g_bErrorRaised);
    g_bErrorRaised = false;
}

TEST(JSStrictEquality, NumericKindsByValueOtherKindsMustMatch)
{
    JSObjects objects;
    ZrObjectBase* s1 = objects.Struct();
    ZrObjectBase* s2 = objects.Struct();
    Values v;
    RValue arrayValue = OfKind(KIND_ARRAY);
    // A bool keeps its value as a real and so can hold NaN, which is unequal even to itself.
    RValue nanBool = OfKind(KIND_BOOL);
    nanBool.real = kNaN;
    // The kind decides first: "5" and 5 differ although loose equality accepts them, and null
    // differs from undefined. The numeric kinds count as one family, so true equals 1 here, where
    // ECMAScript would see two types. Within the family integers keep their exact value: 2^53 + 1
    // is unequal to the real 2^53, while the integer 2^53 equals it.
    const struct
    {
        RValue x, y;
        bool equal;
    } cases[] = {
        // ECMAScript results.
        {v.S("5"), Real(5), false},
        {Real(0.0), Real(-0.0), true},
        {Real(kNaN), Real(kNaN), false},
        {v.S("abc"), v.S("abc"), true},
        {v.S("a"), v.S("b"), false},
        {OfKind(KIND_NULL), OfKind(KIND_NULL), true},
        {Undefined(), Undefined(), true},
        {OfKind(KIND_NULL), Undefined(), false},
        {Bool(true), Bool(true), true},
        {Object(s1), Object(s2), false},
        {Object(s1), Object(s1), true},
        // Numeric kinds compare with one another; bool holds a number.
        {Int32(5), Real(5), true},
        {Real(5), Int64(5), true},
        {Bool(true), Real(1), true},
        {Real(1), Bool(true), true},
        {Int32(0), Bool(false), true},
        {nanBool, nanBool, false},
        {Int64(kTwoTo53 + 1), Int64(kTwoTo53), false},
        {Int64(kTwoTo53 + 1), Real(double(kTwoTo53)), false},
        {Int64(kTwoTo53), Real(double(kTwoTo53)), true},
        {Int32(-1), Int64(-1), true},
        // Kinds without a comparison are unequal.
        {arrayValue, arrayValue, false},
        {OfKind(KIND_STRING), v.S(""), true},
        {OfKind(KIND_NULL), Real(0), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message()
                     << "kinds " << c.x.kind << " " << c.y.kind << " payloads " << c.x.i64 << " " << c.y.i64);
        // Equality has to give the same answer both ways round, so each row also tests the mixed
        // kinds in the other order.
        EXPECT_EQ(JS_StrictEqualityComparison(&c.x, &c.y), c.equal);
        EXPECT_EQ(JS_StrictEqualityComparison(&c.y, &c.x), c.equal);
    }
}

TEST(JSAbstractEquality, FollowsECMAScriptWithIntegersAsNumbers)
{
    JSObjects objects;
    ZrObjectBase* two = objects.Number(2);
    ZrObjectBase* s1 = objects.Struct();
    ZrObjectBase* s2 = objects.Struct();
    Values v;
    // Gives the pointer case a real address; a pointer is unequal even to the same pointer.
    int marker = 0;
    // A bool becomes a number first and a text follows: true == "1" is 1 == 1, but true == "2" is
    // 1 == 2 and false. Null and undefined equal themselves and each other and are not turned into
    // 0, so null == 0 is false. An object is converted only against a primitive, so the object
    // worth 2 equals 2 and "2". Two objects compare by identity, which is why s1 and s2 need no
    // valueOf and raise no error.
    const struct
    {
        RValue x, y;
        bool equal;
    } cases[] = {
        // ECMAScript results.
        {v.S("5"), Real(5), true},
        {Bool(true), Real(1), true},
        {OfKind(KIND_NULL), Undefined(), true},
        {OfKind(KIND_NULL), Real(0), false},
        {Undefined(), Real(0), false},
        {v.S(""), Real(0), true},
        {v.S(" "), Real(0), true},
        {v.S("0x10"), Real(16), true},
        {Real(kNaN), Real(kNaN), false},
        {Real(0.0), Real(-0.0), true},
        {v.S("1e3"), Real(1000), true},
        {Bool(false), v.S("0"), true},
        {Bool(false), v.S(""), true},
        {Bool(true), v.S("1"), true},
        {Bool(true), v.S("2"), false},
        {OfKind(KIND_NULL), Bool(false), false},
        {Undefined(), Bool(false), false},
        {v.S("abc"), v.S("abc"), true},
        {v.S("a"), v.S("b"), false},
        {v.S("Infinity"), Real(kInf), true},
        {v.S("  12  "), Real(12), true},
        {OfKind(KIND_NULL), OfKind(KIND_NULL), true},
        {Undefined(), Undefined(), true},
        {v.S("abc"), Real(kNaN), false},
        {Bool(true), Bool(true), true},
        {Bool(false), Real(0), true},
        {v.S("1"), Bool(true), true},
        {Real(5), v.S("5"), true},
        {Real(2), Bool(true), false},
        {Object(two), Real(2), true},
        {Real(2), Object(two), true},
        {Object(two), v.S("2"), true},
        {Bool(false), Object(two), false},
        {Object(s1), Object(s1), true},
        {Object(s1), Object(s2), false},
        {Object(s1), OfKind(KIND_NULL), false},
        // int32 and int64 are numbers, compared by their exact value.
        {Int32(5), Int32(5), true},
        {Int32(5), Int32(6), false},
        {Int64(kTwoTo53 + 1), Int64(kTwoTo53 + 1), true},
        {Int64(kTwoTo53 + 1), Int64(kTwoTo53), false},
        {Int64(kTwoTo53 + 1), Real(double(kTwoTo53)), false},
        {Int32(5), Real(5), true},
        {Real(-3), Int64(-3), true},
        {Int32(7), Int64(7), true},
        {Int32(16), v.S("0x10"), true},
        {v.S("0x100000000"), Real(4294967296.0), true},
        {v.S("0x100000000"), Int64(4294967296LL), true},
        {Int64(1), Bool(true), true},
        {Int32(2), Object(two), true},
        {Int32(0), OfKind(KIND_NULL), false},
        {Int32(0), Undefined(), false},
        // Kinds without a comparison are unequal, also to themselves.
        {Ptr(&marker), Ptr(&marker), false},
        {OfKind(KIND_ARRAY), OfKind(KIND_ARRAY), false},
        {OfKind(KIND_ARRAY), Real(0), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message()
                     << "kinds " << c.x.kind << " " << c.y.kind << " payloads " << c.x.i64 << " " << c.y.i64);
        EXPECT_EQ(LooselyEqual(c.x, c.y), c.equal);
        EXPECT_EQ(LooselyEqual(c.y, c.x), c.equal);
    }
}

TEST(JSAbstractEquality, FailuresReportAndLeaveTheResult)
{
    JSObjects objects;
    RValue plain = Object(objects.Struct());
    RValue one = Real(1);
    // Not held by a Values, so the test frees it at its end.
    RValue text = String("x");
    EXPECT_EQ(ErrorOf(
                  [&]
                  {
                      // A fresh value for each call inside ErrorOf, which runs the lambda and
                      // gives back the message it raised.
                      RValue r = Undefined();
                      JS_AbstractEqualityComparison(&r, &plain, &one);
                  }),
              "Failed to convert left-hand-side of == to a primitive.");
    EXPECT_EQ(ErrorOf(
                  [&]
                  {
                      RValue r = Undefined();
                      JS_AbstractEqualityComparison(&r, &text, &plain);
                  }),
              "Failed to convert right-hand-side of == to a primitive.");

    ErrorSuppressScope suppress;
    // 42 is neither of the possible answers, so finding it afterwards shows that a failed call
    // does not write the result. Less-than differs here and leaves a real 0.
    RValue result = Real(42);
    EXPECT_EQ(JS_AbstractEqualityComparison(&result, &plain, &one), JS_STATUS_FAILED);
    EXPECT_EQ(result.real, 42.0);
    EXPECT_EQ(result.kind, KIND_REAL);
    RValue_Free(&text);
}

TEST(JSCompareHelpers, KindsMethodsAndTolerance)
{
    // Equal kinds are comparable, and so are the numeric kinds, bool included, with one another.
    // Comparable does not mean equal: two arrays pass here and are still unequal under both
    // equality tests.
    const struct
    {
        uint32_t a, b;
        bool notComparable;
    } kinds[] = {{KIND_REAL, KIND_REAL, false},  {KIND_ARRAY, KIND_ARRAY, false},
                 {KIND_REAL, KIND_INT32, false}, {KIND_INT64, KIND_BOOL, false},
                 {KIND_REAL, KIND_STRING, true}, {KIND_NULL, KIND_UNDEFINED, true},
                 {KIND_BOOL, KIND_OBJECT, true}, {KIND_UNSET, KIND_UNSET, false}};
    for (const auto& k : kinds)
    {
        EXPECT_EQ(KindsNotComparable(k.a, k.b), k.notComparable) << k.a << " " << k.b;
        EXPECT_EQ(KindsNotComparable(k.b, k.a), k.notComparable) << k.b << " " << k.a;
    }

    JSObjects objects;
    EXPECT_TRUE(IsMethodObject(objects.Method(ReturnSelf)));
    EXPECT_FALSE(IsMethodObject(objects.Struct()));
    EXPECT_FALSE(IsMethodObject(nullptr));

    // Holds only while the tolerance has its default, so a test that changes it has to put it
    // back.
    EXPECT_EQ(g_CompareEpsilon, 1e-08);
    // The setter drops the sign and returns what it stored: -0.25 gives 0.25.
    EXPECT_EQ(SetCompareEpsilon(-0.25), 0.25);
    EXPECT_EQ(g_CompareEpsilon, 0.25);
    // The tolerance is global, so the default is restored for the tests that run later.
    SetCompareEpsilon(1e-08);
}

} // namespace
