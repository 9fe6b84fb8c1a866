/*
 * Checks how runtime values convert to numbers, text, booleans and 32-bit integers, mostly with
 * tables of cases that a loop converts and compares. Plain values come first, then objects whose
 * valueOf and toString methods are looked up and run, and last the digit, cursor and UTF-16
 * helpers beneath them. Methods run by the object tests append to the shared g_jsCallLog, so its
 * text proves which ran and in what order; some tests clear it midway to start a new sequence.
 * Strings made for a case hold a counted reference and are released by hand once the comparisons
 * are done.
 */
#include "Code_JSTestObjects.h"
#include "Code_TestSupport.h"

#include "Files/Code/Code_JSConvert.h"
#include "Files/Code/Code_Property.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{

using namespace testsupport;

// A row of expectations where kind selects the field that counts: i64 for KIND_INT64, otherwise
// marker or real. The fields not selected are filler; the row for "0x100000000" has real 0, which
// is not compared.
struct NumberCase
{
    const char* text;
    // Passed to JS_ToNumber as its third argument. It asks for an int64 when the text is an
    // integer; "1.5" still gives a real.
    bool prefer64;
    uint32_t kind;
    double real; // for KIND_REAL (NaN: see marker)
    int64_t i64; // for KIND_INT64
    // Takes precedence over real. A NaN compares unequal even to itself, so this outcome needs its
    // own check instead of an expected number.
    bool marker; // the failed-conversion NaN
};

// Blank text counts as 0, while text with anything left over after the number fails as a whole:
// "42abc" gives the marker, not 42.
TEST(JSToNumber, TextConvertsByTheObjectLayerRules)
{
    const double inf = HUGE_VAL;
    // Hexadecimal text picks its kind by size: 0x7FFFFFFF (2147483647) stays real, 0x100000000
    // becomes an int64 even unasked. 9007199254740993 is 2^53 + 1, which no double can hold, so
    // the real result ends in 2 and the 64-bit one in 3. Literals such as "\xC2\xA0" "7" are split
    // because a hexadecimal escape would otherwise take the following digit as part of itself.
    const NumberCase cases[] = {
        {"42", false, KIND_REAL, 42, 0, false},
        {"  42  ", false, KIND_REAL, 42, 0, false},
        {"", false, KIND_REAL, 0, 0, false},
        {" \t\n ", false, KIND_REAL, 0, 0, false},
        {"42abc", false, KIND_REAL, 0, 0, true},
        {"abc", false, KIND_REAL, 0, 0, true},
        {"1e3", false, KIND_REAL, 1000, 0, false},
        {"-2.5", false, KIND_REAL, -2.5, 0, false},
        {".5", false, KIND_REAL, 0.5, 0, false},
        {"+", false, KIND_REAL, 0, 0, true},
        {"0x1F", false, KIND_REAL, 31, 0, false},
        {"0X1f", false, KIND_REAL, 31, 0, false},
        {"0x", false, KIND_REAL, 0, 0, true},
        {"0xg", false, KIND_REAL, 0, 0, true},
        {"0x1F z", false, KIND_REAL, 0, 0, true},
        {"0x7FFFFFFF", false, KIND_REAL, 2147483647.0, 0, false},
        {"0x100000000", false, KIND_INT64, 0, 4294967296LL, false},
        {"0x1F", true, KIND_INT64, 0, 31, false},
        {"+Infinity", false, KIND_REAL, inf, 0, false},
        {"-Infinity", false, KIND_REAL, -inf, 0, false},
        {"Infinity", false, KIND_REAL, inf, 0, false},
        {"Infinityx", false, KIND_REAL, 0, 0, true},
        {"\xC2\xA0"
         "7\xE2\x80\xA8",
         false, KIND_REAL, 7, 0, false}, // no-break space and line separator
        {"\xE3\x80\x80"
         "8",
         false, KIND_REAL, 8, 0, false}, // ideographic space (Zs)
        // Integer text asked for as 64 bits keeps every digit.
        {"9007199254740993", true, KIND_INT64, 0, 9007199254740993LL, false},
        {"9007199254740993", false, KIND_REAL, 9007199254740992.0, 0, false},
        {"-12 ", true, KIND_INT64, 0, -12, false},
        {"1.5", true, KIND_REAL, 1.5, 0, false},
    };
    for (const NumberCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        RValue s = String(c.text);
        RValue out = Undefined();
        // Text that is not a number still reports done; the failure shows in the NaN marker, not
        // in the status.
        EXPECT_EQ(JS_ToNumber(&out, &s, c.prefer64), JS_STATUS_DONE);
        // Asserted, not merely expected, because the checks below read the payload field that
        // belongs to this kind.
        ASSERT_EQ(out.kind, c.kind);
        if (c.kind == KIND_INT64)
            EXPECT_EQ(out.i64, c.i64);
        else if (c.marker)
            EXPECT_TRUE(JS_IsNaNMarker(out.real));
        else
            EXPECT_EQ(out.real, c.real);
        RValue_Free(&s);
    }
}

// Converts kinds other than text. Undefined gives 0 here, where ECMAScript's Number(undefined) is
// NaN.
TEST(JSToNumber, OtherKinds)
{
    RValue out = Undefined();
    RValue undefinedValue = Undefined();
    JS_ToNumber(&out, &undefinedValue);
    EXPECT_EQ(out.kind, KIND_REAL);
    EXPECT_EQ(out.real, 0.0);

    RValue nullValue = OfKind(KIND_NULL);
    out = Undefined();
    JS_ToNumber(&out, &nullValue);
    EXPECT_EQ(out.real, 0.0);

    RValue i = Int64(-5);
    JS_ToNumber(&out, &i);
    EXPECT_EQ(out.real, -5.0);

    RValue b = Bool(true);
    // A nonzero value set beforehand, so that a conversion that cleared or replaced the flags
    // would be noticed.
    out.flags = 4;
    JS_ToNumber(&out, &b);
    EXPECT_EQ(out.real, 1.0);
    EXPECT_EQ(out.flags, 4u); // left as it was

    // A string value made from its kind alone counts as 0, the same as empty text.
    RValue noText = OfKind(KIND_STRING);
    JS_ToNumber(&out, &noText);
    EXPECT_EQ(out.real, 0.0);

    RValue arrayValue = OfKind(KIND_ARRAY);
    // Starts at 9 because an array has no number and the conversion writes nothing; a result
    // starting at 0 could not show the difference.
    RValue keep = Real(9);
    JS_ToNumber(&keep, &arrayValue);
    EXPECT_EQ(keep.real, 9.0); // unchanged
}

// Numbers, unset values and an object value without an object are simply not callable. An array is
// a kind the check does not handle, so it raises an error ending in the kind's number, 2.
TEST(JSIsCallable, OnlyMethodObjectsAndUnhandledKindsReport)
{
    RValue real = Real(1);
    EXPECT_FALSE(JS_IsCallable(&real));
    RValue unset = Unset();
    EXPECT_FALSE(JS_IsCallable(&unset));
    RValue nullObject = Object(nullptr);
    EXPECT_FALSE(JS_IsCallable(&nullObject));
    RValue arrayValue = OfKind(KIND_ARRAY);
    EXPECT_EQ(ErrorOf([&] { JS_IsCallable(&arrayValue); }), "unhandled type for JS_IsCallable 2");
}

// The marker is one particular NaN, told apart from the ordinary std::nan("") although both are
// NaN. Comparing with == cannot do that, since it is false for either. 1e308 is close to the
// largest double yet still finite.
TEST(JSToNumber, NonFiniteTest)
{
    EXPECT_TRUE(IsNonFinite(HUGE_VAL));
    EXPECT_TRUE(IsNonFinite(std::nan("")));
    EXPECT_FALSE(IsNonFinite(1e308));
    EXPECT_TRUE(JS_IsNaNMarker(JS_NaNMarker()));
    EXPECT_FALSE(JS_IsNaNMarker(std::nan("")));
}

// The number a conversion result holds, whatever its kind.
double NumberIn(const RValue& v)
{
    // An int64 beyond 2^53 may be rounded by this cast, so callers compare with a double, not with
    // the exact integer.
    return v.kind == KIND_INT64 ? double(v.i64) : v.real;
}

// Returns a placeholder instead of following a null pointer, so a wrong result shows up as a
// readable mismatch. The kind is masked first, so bits outside KIND_MASK do not hide a string.
std::string TextOf(const RValue& v)
{
    if ((v.kind & KIND_MASK) != KIND_STRING || v.str == nullptr || v.str->text == nullptr)
        return "<not a string>";
    return v.str->text;
}

const double kInf = HUGE_VAL;
// An ordinary NaN, not the failed-conversion marker. In a TextNumber row it just says that the
// marker is expected.
const double kNaN = std::nan("");

// Unlike NumberCase, a row names no kind, so a number may arrive as a real or as an int64.
struct TextNumber
{
    const char* text;
    double number; // NaN: the failed-conversion marker
};

// Converts one text without asking for 64 bits and compares by value through NumberIn.
// "0x100000000" therefore passes as 4294967296.0 although it arrives as an int64.
void ExpectTextConverts(const TextNumber& c)
{
    SCOPED_TRACE(c.text);
    RValue s = String(c.text);
    RValue out = Undefined();
    EXPECT_EQ(JS_ToNumber(&out, &s), JS_STATUS_DONE);
    const double n = NumberIn(out);
    // The expected value chooses the branch. A failed conversion must be a real holding the
    // marker; another NaN would not pass.
    if (std::isnan(c.number))
    {
        EXPECT_EQ(out.kind, KIND_REAL);
        EXPECT_TRUE(JS_IsNaNMarker(out.real));
    }
    else
    {
        EXPECT_EQ(n, c.number);
        // 0.0 and -0.0 compare equal, so the line above cannot tell them apart. The row "-0"
        // depends on this check.
        EXPECT_EQ(std::signbit(n), std::signbit(c.number));
    }
    RValue_Free(&s);
}

// Covers the limits as well as the syntax: "1e1000" overflows to infinity, "1e-400" underflows to
// 0, and "1.7976931348623159e308" is just far enough above the largest double to round to
// infinity. The unsigned word Infinity is case-sensitive, and a sign must stand directly before
// it.
TEST(JSToNumber, TextFollowsECMAScriptInItsRange)
{
    // Expected numbers are ECMAScript results (Number(text)).
    const TextNumber cases[] = {
        {"42", 42},
        {"  42  ", 42},
        {"", 0},
        {"   ", 0},
        {"\t\n\v\f\r 7 \r\n", 7},
        {"42abc", kNaN},
        {"abc", kNaN},
        {"1e3", 1000},
        {"-2.5", -2.5},
        {".5", 0.5},
        {"5.", 5},
        {"+.5", 0.5},
        {".", kNaN},
        {"+", kNaN},
        {"-", kNaN},
        {"00012", 12},
        {"1e", kNaN},
        {"1e+", kNaN},
        {"1e1000", kInf},
        {"-1e1000", -kInf},
        {"1e-400", 0},
        {"-0", -0.0},
        {"0x1F", 31},
        {"0X1f", 31},
        {"0x", kNaN},
        {"0xg", kNaN},
        {"0x1F z", kNaN},
        {"0x1g", kNaN},
        {"  0x10  ", 16},
        {"0x7FFFFFFF", 2147483647},
        {"0x100000000", 4294967296.0},
        {"0xDEADBEEF", 3735928559.0},
        {"+Infinity", kInf},
        {"-Infinity", -kInf},
        {"Infinity", kInf},
        {"Infinity ", kInf},
        {"Infinityx", kNaN},
        {"infinity", kNaN},
        {"INFINITY", kNaN},
        {"- Infinity", kNaN},
        {"\xC2\xA0"
         "7\xE2\x80\xA8",
         7}, // no-break space, line separator
        {"\xE3\x80\x80"
         "8",
         8},                   // ideographic space (Zs)
        {"\xE2\x80\xA9 9", 9}, // paragraph separator (Zp)
        {"\xEF\xBB\xBF"
         "10",
         10},                    // byte order mark (Cf)
        {"\xE1\x9A\x80 11", 11}, // ogham space mark (Zs)
        {"\xE2\x80\x80\xE2\x80\x8A"
         "12\xE2\x80\xAF",
         12}, // en quad, hair space, narrow no-break space
        {"\xE2\x81\x9F"
         "13",
         13}, // medium mathematical space
        {"12 34", kNaN},
        {"1_000", kNaN},
        {"1,5", kNaN},
        {"1.5.5", kNaN},
        {"0.0000001", 1e-7},
        {"123456789012345678901234567890", 1.2345678901234568e+29},
        {"9007199254740993", 9007199254740992.0},
        {"1.7976931348623159e308", kInf},
    };
    for (const TextNumber& c : cases)
        ExpectTextConverts(c);
}

// Holds the results that differ from ECMAScript, along with neighbouring cases that mark where the
// difference ends. After a sign strtod takes over, so "-0x1F" is -31 and "+0x1p4" is 1 * 2^4 = 16,
// where ECMAScript gives NaN for both. Format, private-use and spacing-mark characters are skipped
// as blanks; the control character U+0085 and the punctuation mark U+00A1 are not.
TEST(JSToNumber, TextDeviationsOfTheRuntime)
{
    // The runtime reads numbers with strtod after a sign, counts more
    // categories as white space, and knows no 0b or 0o prefix.
    const TextNumber cases[] = {
        {"-0x1F", -31},  // hexadecimal floating point after a sign
        {"+0x1p4", 16},  //
        {"-inf", -kInf}, // strtod's own words after a sign
        {"0b101", kNaN},
        {"0o17", kNaN},
        {"\xE2\x80\x8B"
         "5",
         5},                  // zero width space (Cf)
        {"5\xEE\x80\x80", 5}, // private use (Co)
        {"\xE0\xA4\x83"
         "5",
         5}, // devanagari sign visarga (Mc)
        {"\xC2\x85"
         "5",
         kNaN}, // next line (Cc below 161) is not white space
        {"\xC2\xA1"
         "5",
         kNaN}, // inverted exclamation mark (Po)
    };
    for (const TextNumber& c : cases)
        ExpectTextConverts(c);

    // A NaN word after a sign is strtod's NaN, not the failed-conversion one.
    RValue s = String("-nan");
    RValue out = Undefined();
    JS_ToNumber(&out, &s);
    EXPECT_TRUE(std::isnan(out.real));
    // Needed beside the isnan check, because the marker is a NaN too and would pass that one.
    EXPECT_FALSE(JS_IsNaNMarker(out.real));
    RValue_Free(&s);

    // Hexadecimal digits wrap in 64 bits; beyond int32 the result is an int64.
    const struct
    {
        const char* text;
        uint32_t kind;
        int64_t value;
    } hex[] = {{"0x80000000", KIND_INT64, 2147483648LL},
               {"0xFFFFFFFFFFFFFFFFF", KIND_INT64, -1},
               {"0x10000000000000001", KIND_REAL, 1}};
    // With more than 16 digits the leading ones fall off the top. The long row of F leaves 64 set
    // bits, which read as -1 in an int64; 0x10000000000000001 loses its first 1 and leaves 1,
    // small enough to come back as a real. 0x80000000 is one past the int32 maximum, so it is the
    // first value to turn into an int64.
    for (const auto& c : hex)
    {
        SCOPED_TRACE(c.text);
        RValue t = String(c.text);
        JS_ToNumber(&out, &t);
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(NumberIn(out), double(c.value));
        RValue_Free(&t);
    }
}

// The text has the fewest digits that still read back as the same double, so 0.1 stays "0.1" while
// 0.1 + 0.2 needs 17 digits. Negative zero loses its sign. Small numbers change form between 1e-6,
// written "0.000001", and 1e-7. The literal 9007199254740993.0 is already rounded to ...992 before
// the conversion sees it.
TEST(JSNumberToText, ShortestDigitsInPlainOrExponentialForm)
{
    // Expected texts are ECMAScript results (String(number)).
    const struct
    {
        double number;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {kNaN, "NaN"},
        {kInf, "Infinity"},
        {-kInf, "-Infinity"},
        {1, "1"},
        {-1, "-1"},
        {100, "100"},
        {1.5, "1.5"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {0.5, "0.5"},
        {123.456, "123.456"},
        {1.0 / 3.0, "0.3333333333333333"},
        {-2.0 / 3.0, "-0.6666666666666666"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {-1e21, "-1e+21"},
        {999999999999999900000.0, "999999999999999900000"},
        {1.2345678901234568e20, "123456789012345680000"},
        {12345678901234567890.0, "12345678901234567000"},
        {1e-5, "0.00001"},
        {1e-6, "0.000001"},
        {0.000001234, "0.000001234"},
        {0.0000015, "0.0000015"},
        {1e-7, "1e-7"},
        {-1e-7, "-1e-7"},
        {1.5e-7, "1.5e-7"},
        {1234.5678e-10, "1.2345678e-7"},
        {123e-20, "1.23e-18"},
        {5e-324, "5e-324"},
        {-5e-324, "-5e-324"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {1e100, "1e+100"},
        {1.5e300, "1.5e+300"},
        {1.5e22, "1.5e+22"},
        {9007199254740993.0, "9007199254740992"},
        {4294967296.0, "4294967296"},
        {2147483648.0, "2147483648"},
        {-2147483648.0, "-2147483648"},
    };
    // Shared by both loops and overwritten by each call. It has to hold long plain forms too, such
    // as the 38 characters of -1.2345678901234567e36.
    char buffer[JS_NUMBER_TEXT_SIZE];
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const int length = JS_NumberToText(buffer, c.number);
        EXPECT_EQ(std::string(buffer), c.text);
        // The returned length leaves out the terminating zero that the string comparison above
        // relies on.
        EXPECT_EQ(length, int(strlen(c.text)));
    }

    // The runtime stays in plain form up to 20 places past the digits, where
    // ECMAScript switches to the exponent form after 21 places.
    const struct
    {
        double number;
        const char* text;
    } plain[] = {
        {1.2e21, "1200000000000000000000"},
        {1.23e22, "12300000000000000000000"},
        {-1.2345678901234567e36, "-1234567890123456700000000000000000000"},
        {1.2345678901234567e37, "1.2345678901234568e+37"},
    };
    // What counts is the number of zeros after the last significant digit. 1.2e21 is 12 followed
    // by 20 zeros and stays plain; 1e21 in the table above is 1 followed by 21 and gets an
    // exponent. With 17 digits the same limit falls between e36 and e37.
    for (const auto& c : plain)
    {
        SCOPED_TRACE(c.text);
        JS_NumberToText(buffer, c.number);
        EXPECT_EQ(std::string(buffer), c.text);
    }
}

// Kinds that have no text of their own give "[[unknown]]" and still report done. Int64 values are
// written from their integer digits, since going through a double would turn ...993 into ...992.
TEST(JSToString, EveryKind)
{
    ZrObjectBase* arrayless = nullptr;
    const struct
    {
        RValue value;
        const char* text;
    } cases[] = {
        {Real(-0.0), "0"},
        {Real(0.1), "0.1"},
        {Real(1e21), "1e+21"},
        {Real(123e-20), "1.23e-18"},
        {Int32(5), "5"},
        {Int32(INT32_MIN), "-2147483648"},
        {Int64(-42), "-42"},
        // Every digit of a large int64, not those of the nearest double.
        {Int64(9007199254740993LL), "9007199254740993"},
        {Int64(INT64_MAX), "9223372036854775807"},
        {Undefined(), "undefined"},
        {OfKind(KIND_NULL), "null"},
        {Bool(true), "true"},
        {Bool(false), "false"},
        {Real(kNaN), "NaN"},
        {Object(arrayless), "null"}, // an object value without an object
        {OfKind(KIND_ARRAY), "[[unknown]]"},
        {OfKind(KIND_PTR), "[[unknown]]"},
        {Unset(), "[[unknown]]"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        RValue out = Undefined();
        EXPECT_EQ(JS_ToString(&out, &c.value), JS_STATUS_DONE);
        EXPECT_EQ(TextOf(out), c.text);
        RValue_Free(&out);
    }

    // A bool holding NaN is true.
    RValue nanBool = OfKind(KIND_BOOL);
    // The number NaN counts as false, but a bool is judged differently: NaN in its payload reads
    // as true, here and in JS_ToBoolean.
    nanBool.real = kNaN;
    RValue out = Undefined();
    JS_ToString(&out, &nanBool);
    EXPECT_EQ(TextOf(out), "true");

    // A string converts to the same shared text; the old result is released.
    RValue s = String("abc");
    // The result still holds the text "true" from the step above, so this call must release that
    // before sharing the text of s. The count of 2 then stands for s and out, and falls back to 1
    // once out is freed.
    JS_ToString(&out, &s);
    EXPECT_EQ(out.str, s.str);
    EXPECT_EQ(s.str->refs, 2);
    RValue_Free(&out);
    EXPECT_EQ(s.str->refs, 1);

    // In place: the value becomes its own text.
    RValue n = Real(2.5);
    JS_ToString(&n, &n);
    EXPECT_EQ(TextOf(n), "2.5");
    RValue_Free(&n);
    // Source and result are the same value and own the single reference. Releasing the old result
    // before taking the new reference would destroy the text being copied; the count must end at 1
    // again.
    JS_ToString(&s, &s);
    EXPECT_EQ(TextOf(s), "abc");
    EXPECT_EQ(s.str->refs, 1);
    RValue_Free(&s);
}

// Truth does not follow the number conversion: the text "0" is true although its number is 0, and
// an object value without an object is true although it converts to 0.
TEST(JSToBoolean, ByKind)
{
    RValue nanBool = OfKind(KIND_BOOL);
    nanBool.real = kNaN;
    RValue empty = String("");
    RValue zeroText = String("0");
    // 1LL << 40 has 32 zero low bits, so it comes out true only if the whole 64-bit value is
    // tested. The rows for empty and zeroText refer to the same texts as those variables, which is
    // why these are freed after the loop.
    const struct
    {
        RValue value;
        bool truth;
    } cases[] = {
        {Real(0.0), false},
        {Real(-0.0), false},
        {Real(kNaN), false},
        {Real(0.5), true},
        {Int32(0), false},
        {Int32(-1), true},
        {Int64(0), false},
        {Int64(1LL << 40), true},
        {empty, false},
        {zeroText, true},
        {OfKind(KIND_STRING), false},
        {Undefined(), false},
        {OfKind(KIND_NULL), false},
        {Object(nullptr), true},
        {Bool(false), false},
        {Bool(true), true},
        {nanBool, true},
    };
    for (const auto& c : cases)
    {
        // The rows have no text to name them, so a failure is labelled with the kind and the
        // payload read as an integer.
        SCOPED_TRACE(::testing::Message() << "kind " << c.value.kind << " payload " << c.value.i64);
        EXPECT_EQ(JS_ToBoolean(&c.value), c.truth);
    }
    RValue arrayValue = OfKind(KIND_ARRAY);
    EXPECT_EQ(ErrorOf([&] { JS_ToBoolean(&arrayValue); }), "unhandled type (2) for JS_ToBoolean");
    RValue unset = Unset();
    EXPECT_EQ(ErrorOf([&] { JS_ToBoolean(&unset); }), "unhandled type (16777215) for JS_ToBoolean");
    // With errors suppressed the call gets past its report, so the answer it falls back to, false,
    // can be checked as well.
    ErrorSuppressScope suppress;
    EXPECT_FALSE(JS_ToBoolean(&arrayValue));
    RValue_Free(&empty);
    RValue_Free(&zeroText);
}

// The number is truncated toward zero, then reduced modulo 2^32; the signed and unsigned results
// are two readings of the same 32 bits. 1e20 leaves 1661992960, and -1e20 leaves 4294967296 -
// 1661992960 = 2632974336 unsigned. Rows at and beyond 2^63 cannot be done by a plain cast to
// int64, which is undefined out of range: 2^63 + 4096 must still give 4096. JS_ToInteger just
// truncates, keeping infinities and turning NaN into 0.
TEST(JSToInt32, WrapsModulo2To32)
{
    // Expected values are ECMAScript results (x|0, x>>>0, Math.trunc).
    const struct
    {
        double number;
        double int32, uint32, integer;
    } cases[] = {
        {2147483648.0, -2147483648.0, 2147483648.0, 2147483648.0},
        {-1.5, -1, 4294967295.0, -1},
        {4294967297.0, 1, 1, 4294967297.0},
        {kNaN, 0, 0, 0},
        {kInf, 0, 0, kInf},
        {-kInf, 0, 0, -kInf},
        {1e20, 1661992960, 1661992960, 1e20},
        {-1e20, -1661992960, 2632974336.0, -1e20},
        {9007199254740994.0, 2, 2, 9007199254740994.0},
        {18446744073709551616.0, 0, 0, 18446744073709551616.0},
        {9223372036854775808.0, 0, 0, 9223372036854775808.0},
        {-9223372036854775808.0, 0, 0, -9223372036854775808.0},
        {9223372036854779904.0, 4096, 4096, 9223372036854779904.0},
        {-9223372036854779904.0, -4096, 4294963200.0, -9223372036854779904.0},
        {1.9, 1, 1, 1},
        {-1.9, -1, 4294967295.0, -1},
        {4294967295.5, -1, 4294967295.0, 4294967295.0},
        {2147483647.9, 2147483647, 2147483647, 2147483647},
        {-2147483648.5, -2147483648.0, 2147483648.0, -2147483648.0},
        {-2147483649.0, 2147483647, 2147483647, -2147483649.0},
        {123456789012.0, -1097262572, 3197704724.0, 123456789012.0},
        {1e300, 0, 0, 1e300},
        {5e-324, 0, 0, 0},
        {-1, -1, 4294967295.0, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.number);
        RValue v = Real(c.number);
        RValue out = Undefined();
        EXPECT_EQ(JS_ToInt32(&out, &v), JS_STATUS_DONE);
        // The result is a real even for the 32-bit conversions. An unsigned value such as
        // 4294967295 would not fit an int32.
        EXPECT_EQ(out.kind, KIND_REAL);
        EXPECT_EQ(out.real, c.int32);
        EXPECT_EQ(JS_ToUint32(&out, &v), JS_STATUS_DONE);
        EXPECT_EQ(out.real, c.uint32);
        EXPECT_EQ(JS_ToInteger(&v), c.integer);
    }
    RValue negativeZero = Real(-0.0);
    // Truncation keeps the sign of zero, which an equality check could not show.
    EXPECT_TRUE(std::signbit(JS_ToInteger(&negativeZero)));
}

TEST(JSToInt32, OtherKindsAndIntegersByTheirExactBits)
{
    RValue hex = String("0x100000000");
    RValue blanks = String("  -12.7 ");
    RValue abc = String("abc");
    const struct
    {
        RValue value;
        double int32, uint32, integer;
    } cases[] = {
        // ECMAScript results.
        {hex, 0, 0, 4294967296.0},
        {blanks, -12, 4294967284.0, -12},
        {abc, 0, 0, 0},
        {OfKind(KIND_NULL), 0, 0, 0},
        {Bool(true), 1, 1, 1},
        // undefined is the number 0 here.
        {Undefined(), 0, 0, 0},
        // Integers wrap by their own low bits, not through a rounded double.
        {Int32(-7), -7, 4294967289.0, -7},
        {Int64(-1), -1, 4294967295.0, -1},
        {Int64(0x100000005LL), 5, 5, 4294967301.0},
        {Int64(9007199254740993LL), 1, 1, 9007199254740992.0},
        // Kinds without a number leave 0.
        {OfKind(KIND_ARRAY), 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "kind " << c.value.kind << " payload " << c.value.i64);
        RValue out = Undefined();
        EXPECT_EQ(JS_ToInt32(&out, &c.value), JS_STATUS_DONE);
        EXPECT_EQ(out.real, c.int32);
        EXPECT_EQ(JS_ToUint32(&out, &c.value), JS_STATUS_DONE);
        EXPECT_EQ(out.real, c.uint32);
        EXPECT_EQ(JS_ToInteger(&c.value), c.integer);
    }
    // In place: the string is released and replaced.
    RValue text = String("-1");
    // Source and result are the same value, so the text must be read before it is released. -1
    // wraps to 2^32 - 1 = 4294967295.
    JS_ToUint32(&text, &text);
    EXPECT_EQ(text.kind, KIND_REAL);
    EXPECT_EQ(text.real, 4294967295.0);
    // The table rows used these same texts, so they can be released only after the loop.
    for (RValue* v : {&hex, &blanks, &abc})
        RValue_Free(v);
}

// A number conversion tries valueOf first and a text conversion toString first. The other method
// is tried when the first gives an object, and the conversion fails when neither yields a
// primitive.
TEST(JSObjectConversion, ValueOfAndToStringInTheOrderOfTheHint)
{
    JSObjects objects;
    RValue out = Undefined();

    // valueOf gives an object, toString the text 7: the number 7.
    ZrObjectBase* a = objects.Struct({{"valueOf", ReturnSelf}, {"toString", ReturnText7}});
    RValue av = Object(a);
    EXPECT_EQ(JS_ToNumber(&out, &av), JS_STATUS_DONE);
    EXPECT_EQ(out.kind, KIND_REAL);
    EXPECT_EQ(out.real, 7.0);
    // Both methods ran, valueOf before toString. The result alone would not show that valueOf had
    // been tried.
    EXPECT_EQ(g_jsCallLog, "self7");

    // toString abc, valueOf 3: the text abc and the number 3.
    ZrObjectBase* b = objects.Struct({{"toString", ReturnTextAbc}, {"valueOf", ReturnMemberN}});
    b->SetMemberReal("n", 3, 7);
    RValue bv = Object(b);
    g_jsCallLog.clear();
    EXPECT_EQ(JS_ToString(&out, &bv), JS_STATUS_DONE);
    EXPECT_EQ(TextOf(out), "abc");
    EXPECT_EQ(JS_ToNumber(&out, &bv), JS_STATUS_DONE);
    EXPECT_EQ(out.kind, KIND_REAL);
    EXPECT_EQ(out.real, 3.0);
    // One entry per conversion: toString alone answered for the text and valueOf alone for the
    // number. Once a primitive is found, the second method is not called.
    EXPECT_EQ(g_jsCallLog, "abcn");
    EXPECT_EQ(F_JS_ToPrimitive(&out, &bv, JS_HINT_STRING), JS_STATUS_DONE);
    EXPECT_EQ(TextOf(out), "abc");
    // Without a hint the order is that of a number, so valueOf's 3 wins over the text.
    EXPECT_EQ(F_JS_ToPrimitive(&out, &bv, JS_HINT_NONE), JS_STATUS_DONE);
    EXPECT_EQ(out.kind, KIND_REAL);
    EXPECT_EQ(out.real, 3.0);

    // Neither: status 1, and the number conversion leaves the NaN marker.
    ZrObjectBase* c = objects.Struct();
    RValue cv = Object(c);
    EXPECT_EQ(JS_ToNumber(&out, &cv), JS_STATUS_FAILED);
    EXPECT_TRUE(JS_IsNaNMarker(out.real));
    EXPECT_EQ(JS_ToString(&out, &cv), JS_STATUS_FAILED);
    // A failed text conversion leaves the result unset, unlike the number conversion, which leaves
    // a real with the marker.
    EXPECT_EQ(out.kind, KIND_UNSET);
    EXPECT_EQ(F_JS_ToPrimitive(&out, &cv, JS_HINT_NONE), JS_STATUS_FAILED);
    EXPECT_EQ(JS_Object_DefaultValue(c, &out, JS_HINT_STRING), JS_STATUS_FAILED);
    RValue_Free(&out);
    EXPECT_EQ(JS_ToInt32(&out, &cv), JS_STATUS_FAILED);
    // This function returns a plain double and has no status to report, so a failed conversion is
    // seen only as 0.
    EXPECT_EQ(JS_ToInteger(&cv), 0.0);

    // Methods that return nothing primitive are passed over.
    ZrObjectBase* d = objects.Struct({{"valueOf", ReturnNothing}, {"toString", ReturnSelf}});
    RValue dv = Object(d);
    g_jsCallLog.clear();
    EXPECT_EQ(JS_ToNumber(&out, &dv), JS_STATUS_DONE); // undefined is a primitive: 0
    EXPECT_EQ(out.real, 0.0);
    EXPECT_EQ(g_jsCallLog, "undef");
    EXPECT_EQ(JS_ToString(&out, &dv), JS_STATUS_DONE);
    EXPECT_EQ(TextOf(out), "undefined");
    // The first "undef" is from the number conversion, where valueOf's undefined was accepted and
    // toString was not run. The text conversion then added "self", an object and so passed over,
    // and "undef", which became the text "undefined".
    EXPECT_EQ(g_jsCallLog, "undefselfundef");
    RValue_Free(&out);
}

TEST(JSObjectConversion, MembersThatAreNotFunctions)
{
    JSObjects objects;
    RValue out = Undefined();

    // A number, a string and a plain object are passed over silently.
    ZrObjectBase* a = objects.Struct({{"toString", ReturnText7}});
    // The member's own value must not be used as the answer: the result has to be 7 from toString,
    // not 5.
    a->SetMemberReal("valueOf", 5, 7);
    RValue av = Object(a);
    EXPECT_EQ(JS_ToNumber(&out, &av), JS_STATUS_DONE);
    EXPECT_EQ(out.real, 7.0);
    a->SetMemberObject("valueOf", objects.Struct(), 7);
    EXPECT_EQ(JS_ToNumber(&out, &av), JS_STATUS_DONE);
    EXPECT_EQ(out.real, 7.0);

    // Another kind reports and is passed over.
    RValue arrayValue = OfKind(KIND_ARRAY);
    ZrObjectBase* b = objects.Struct({{"toString", ReturnText7}});
    b->SetMemberValue("valueOf", &arrayValue, 7);
    RValue bv = Object(b);
    EXPECT_EQ(ErrorOf([&] { JS_ToNumber(&out, &bv); }), "unhandled type for JS_IsCallable 2");
    {
        // Suppression lasts until the end of this block. The ErrorOf check further down needs
        // errors to be reported again.
        ErrorSuppressScope suppress;
        EXPECT_EQ(JS_ToNumber(&out, &bv), JS_STATUS_DONE);
        EXPECT_EQ(out.real, 7.0);
    }

    // Other kinds have no primitive value.
    EXPECT_EQ(ErrorOf([&] { F_JS_ToPrimitive(&out, &arrayValue, JS_HINT_NONE); }),
              "unhandled type for F_JS_ToPrimitive (2)");
    ErrorSuppressScope suppress;
    EXPECT_EQ(F_JS_ToPrimitive(&out, &arrayValue, JS_HINT_NONE), JS_STATUS_FAILED);
}

// valueOf is found two steps up, on grand, but runs with child as its object. Both have a member
// n, so 11 instead of 99 shows which one the method was given.
TEST(JSObjectConversion, MethodsComeFromThePrototypeChainAndRunForTheObject)
{
    JSObjects objects;
    ZrObjectBase* grand = objects.Struct({{"valueOf", ReturnMemberN}});
    ZrObjectBase* parent = objects.Struct();
    ZrObjectBase* child = objects.Struct();
    parent->m_prototype = grand;
    child->m_prototype = parent;
    child->SetMemberReal("n", 11, 7);
    grand->SetMemberReal("n", 99, 7);

    RValue cv = Object(child);
    RValue out = Undefined();
    EXPECT_EQ(JS_ToNumber(&out, &cv), JS_STATUS_DONE);
    EXPECT_EQ(out.real, 11.0);

    // An own member hides the inherited one.
    child->SetMemberObject("valueOf", objects.Method(ReturnText7), 6);
    // The method now set on child itself returns the text 7, which replaces the inherited answer
    // of 11.
    EXPECT_EQ(JS_ToNumber(&out, &cv), JS_STATUS_DONE);
    EXPECT_EQ(out.real, 7.0);
}

// Supplies the method object and not the converted value; the conversion calls that method
// afterwards. The method is copied out of the member valueOfMethod, which must be set on the
// object before the conversion starts.
RValue* MethodGetter(ZrObjectBase* self, ZrObjectBase*, RValue* result, int, RValue**)
{
    // The getter runs for the object being converted.
    g_jsCallLog += self != nullptr && self->HasMember("n") ? "get" : "get-without-self";
    RValue* cell = self->FindMemberByName("valueOfMethod");
    RValue_Copy(result, cell);
    return result;
}

// Global because the hook receives just the object, the result and the name. It must be set before
// a conversion that reaches AnswerValueOf.
ZrObjectBase* g_hookMethod = nullptr;
// Leaves the result untouched for names other than valueOf, which is how it gives no answer.
void AnswerValueOf(ZrObjectBase*, RValue* result, const char* name)
{
    if (strcmp(name, "valueOf") == 0)
        RValue_SetObject(result, g_hookMethod);
}

TEST(JSObjectConversion, PropertyObjectsAndPropertyHooksAnswerTheLookup)
{
    JSObjects objects;
    RValue out = Undefined();

    // A property object's getter gives the method.
    ZrObjectBase* a = objects.Number(4);
    // Keeps the original method under a second name, because valueOf is about to be overwritten by
    // the property object. MethodGetter reads it from here.
    a->SetMemberObject("valueOfMethod", a->FindMemberByName("valueOf")->obj, 7);
    RValue property = Undefined();
    MakePropertyValue(&property, nullptr, MethodGetter, nullptr);
    a->SetMemberValue("valueOf", &property, 7);
    RValue av = Object(a);
    EXPECT_EQ(JS_ToNumber(&out, &av), JS_STATUS_DONE);
    EXPECT_EQ(out.real, 4.0);
    // The getter ran first and returned the method, which then ran and read n.
    EXPECT_EQ(g_jsCallLog, "getn");
    // The property object was made by MakePropertyValue and not through objects, so the test frees
    // it, after the last conversion that uses it.
    property.obj->Free(false);

    // An object with a get-own hook answers through it, and so do the
    // objects whose prototype has one.
    g_hookMethod = objects.Method(ReturnText7);
    ZrObjectBase* proto = objects.Struct();
    proto->SetGetOwnPropertyFn(AnswerValueOf);
    ZrObjectBase* b = objects.Struct();
    b->m_prototype = proto;
    b->SetMemberObject("valueOf", objects.Method(ReturnSelf), 7); // not seen: the hook decides
    RValue bv = Object(b);
    EXPECT_EQ(JS_ToNumber(&out, &bv), JS_STATUS_DONE);
    // The own valueOf returns the object itself and could not give 7, so the answer came through
    // the prototype's hook.
    EXPECT_EQ(out.real, 7.0);
}

// Gives the same id for whichever object is passed, so finding 100123 in the result proves that
// the conversion asked this function.
int32_t InstanceIdOf(const ZrObjectBase*)
{
    return 100123;
}

TEST(JSObjectConversion, InstancesConvertToTheirIdAndAbsentObjectsAreNull)
{
    ZrObjectBase* instance = AllocObject(2, KIND_UNSET, OBJECT_KIND_INSTANCE);
    RValue iv = Object(instance);
    RValue out = Undefined();
    // The callback is a global shared with the rest of the program, so the old one is kept and put
    // back before the test goes on.
    JSInstanceIdFn saved = g_pJSInstanceId;
    g_pJSInstanceId = InstanceIdOf;
    EXPECT_EQ(JS_ToNumber(&out, &iv), JS_STATUS_DONE);
    EXPECT_EQ(out.real, 100123.0);
    g_pJSInstanceId = saved;
    instance->Free(false);

    RValue none = Object(nullptr);
    // Nonzero beforehand to show that this path resets the flags to 0, whereas converting a bool
    // leaves them as they were.
    out.flags = 7;
    EXPECT_EQ(JS_ToNumber(&out, &none), JS_STATUS_DONE);
    EXPECT_EQ(out.kind, KIND_REAL);
    EXPECT_EQ(out.real, 0.0);
    EXPECT_EQ(out.flags, 0u);
    EXPECT_EQ(F_JS_ToPrimitive(&out, &none, JS_HINT_NONE), JS_STATUS_DONE);
    EXPECT_EQ(out.kind, KIND_NULL);
    // The same absence has two outcomes: a value holding no object converts to null and reports
    // done, but asking a null object directly for its default value fails.
    EXPECT_EQ(JS_Object_DefaultValue(nullptr, &out, JS_HINT_NONE), JS_STATUS_FAILED);
    EXPECT_TRUE(JS_ToBoolean(&none));
    EXPECT_FALSE(JS_IsCallable(&none));
}

// Digits are accepted in either case, and -1 means that the character is no digit in that radix.
// Radix 99 still reads 'z' as 35, radix 0 accepts nothing, and the terminating zero is not a
// digit.
TEST(JSTextHelpers, DigitsCursorsAndUtf16)
{
    const struct
    {
        int c, radix, value;
    } digits[] = {{'0', 10, 0},  {'9', 10, 9},  {'a', 10, -1}, {'a', 16, 10}, {'F', 16, 15},
                  {'g', 16, -1}, {'z', 36, 35}, {'Z', 36, 35}, {'1', 2, 1},   {'2', 2, -1},
                  {'-', 36, -1}, {'z', 99, 35}, {'0', 0, -1},  {0, 36, -1}};
    for (const auto& d : digits)
    {
        SCOPED_TRACE(::testing::Message() << char(d.c) << " radix " << d.radix);
        EXPECT_EQ(Radix_DigitValue(d.c, d.radix), d.value);
        EXPECT_EQ(Radix_IsDigit(d.c, d.radix), d.value >= 0);
    }

    TextCursor cursor;
    // The result is the length in bytes, 1 + 2 + 4 = 7, while the cursor then steps through three
    // code points.
    EXPECT_EQ(TextCursor_Init(&cursor, "a\xC3\xA9\xF0\x9F\x98\x80"), 7);
    EXPECT_EQ(TextCursor_Next(&cursor), uint32_t('a'));
    EXPECT_EQ(TextCursor_Next(&cursor), 0xE9u);
    EXPECT_EQ(TextCursor_Next(&cursor), 0x1F600u);
    EXPECT_EQ(TextCursor_Next(&cursor), 0u);
    EXPECT_EQ(TextCursor_Next(&cursor), 0u); // stays at the end
    TextCursor_Reset(&cursor);
    EXPECT_EQ(TextCursor_Next(&cursor), uint32_t('a'));
    // Null text behaves like empty text: length 0, and the first read is already the end.
    EXPECT_EQ(TextCursor_Init(&cursor, nullptr), 0);
    EXPECT_EQ(TextCursor_Next(&cursor), 0u);

    uint16_t first = 0, second = 0;
    EXPECT_EQ(EncodeUtf16(0xE9, &first, &second), 1);
    EXPECT_EQ(first, 0xE9);
    // Above 0xFFFF the code point is split after subtracting 0x10000. 0x1F600 leaves 0xF600, whose
    // upper bits 0x3D go onto 0xD800 and whose lower ten bits 0x200 go onto 0xDC00. The largest
    // code point, 0x10FFFF, fills both halves.
    EXPECT_EQ(EncodeUtf16(0x1F600, &first, &second), 2);
    EXPECT_EQ(first, 0xD83D);
    EXPECT_EQ(second, 0xDE00);
    EXPECT_EQ(EncodeUtf16(0x10FFFF, &first, &second), 2);
    EXPECT_EQ(first, 0xDBFF);
    EXPECT_EQ(second, 0xDFFF);

    for (uint32_t kind :
         {KIND_REAL, KIND_STRING, KIND_UNDEFINED, KIND_INT32, KIND_INT64, KIND_NULL, KIND_BOOL})
        EXPECT_TRUE(IsPrimitiveKind(kind));
    // An unset value is not a primitive although undefined is, so the two must not be treated as
    // the same.
    for (uint32_t kind :
         {KIND_ARRAY, KIND_PTR, KIND_VEC3, KIND_OBJECT, KIND_ACCESSOR, KIND_ITERATOR, KIND_UNSET})
        EXPECT_FALSE(IsPrimitiveKind(kind));

    // The message must come through unchanged. Used as a format string, its %s would read an
    // argument that was not passed.
    EXPECT_EQ(ErrorOf([] { JS_ReportTypeError("100% wrong %s"); }), "100% wrong %s");
}

} // namespace
