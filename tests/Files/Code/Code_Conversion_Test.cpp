/*
 * Converts dynamic values of many kinds to integers, reals, Booleans, pointers, hashes and texts,
 * and compares the outcome with tables or with the C library's own formatting. Small helpers build
 * the values, and Text runs the text conversion into a buffer that starts too small, so growth is
 * exercised all along. The text conversion keeps a global list of the arrays it is inside; several
 * tests check that this list is empty again, also after an error. The last part reads and writes
 * property objects, whose getter and setter leave what they were given in globals for the test to
 * inspect.
 */
#include "Code_TestSupport.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_Variable.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace testsupport;

// Returns the text form of a value. The length comes from the cursor instead of a search for the
// terminator, and the check below makes sure that the cursor stops exactly on the terminator.
std::string Text(const RValue& v)
{
    // Small on purpose: a text of four characters already needs more room with its terminator, so
    // the growing path runs in most tests.
    int capacity = 4;
    char* buffer = static_cast<char*>(MemAlloc(size_t(capacity)));
    char* cursor = buffer;
    // Cursor, buffer and capacity go in by address because growing can move the block; after the
    // call only the updated values may be used.
    AppendValueText(&cursor, &buffer, &capacity, &v);
    std::string text(buffer, size_t(cursor - buffer));
    EXPECT_EQ(*cursor, '\0');
    MemFree(buffer);
    return text;
}

// Builds an array value. Appending a string adds a reference of its own, so the caller still has
// to release each string it passed in.
RValue ArrayOf(std::initializer_list<RValue> elements)
{
    RValue v = OfKind(KIND_ARRAY);
    v.arr = NewArrayObject();
    for (const RValue& e : elements)
        v.arr->Append(&e);
    return v;
}

// Releases the elements that hold strings, arrays and objects; arrays and
// objects themselves are the collector's and are simply left.
void Drop(RValue& v)
{
    RValue_Free(&v);
}

void ReturnS(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    SetStringValue(&result, "S");
}
// A toString that returns a number, for the rule that a result which is not a string adds no text.
void ReturnNumber(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_SetReal(&result, 5.0);
}

// A struct whose member "toString" is a native method.
ZrObjectBase* StructWithToString(BuiltinFn fn)
{
    ZrObjectBase* s = AllocObject(2, KIND_UNSET, OBJECT_KIND_STRUCT);
    CScriptRef* method = new CScriptRef(0, KIND_UNSET);
    method->m_native = fn;
    s->SetMemberObject("toString", method, 6);
    return s;
}

TEST(ValueConverters, FollowTheirTableAndNameTheTargetType)
{
    // One value with its five results, followed by the five messages in the same order; an empty
    // message means that no error is expected.
    struct Case
    {
        RValue value;
        int32_t i32;
        int64_t i64;
        double real;
        bool b;
        intptr_t ptr;
        const char *e32, *e64, *eReal, *eBool, *ePtr;
    };
    RValue nan = Real(std::nan(""));
    // These converters differ from the argument accessors: 3e9 does not fit 32 bits and gives
    // INT32_MIN instead of wrapping, and so does NaN. An int64 is still cut to its low half, so
    // 0x100000009 gives 9. Truth again needs more than 0.5, so -7 is false. The integer, Boolean
    // and pointer messages give an unexpected kind by number (4) where the real one gives its name
    // (vec3). Undefined is an error for the four others but plainly false as a Boolean.
    const Case cases[] = {
        {Real(2.9), 2, 2, 2.9, true, 2, "", "", "", "", ""},
        {Real(-2.9), -2, -2, -2.9, false, -2, "", "", "", "", ""},
        {Real(0.5), 0, 0, 0.5, false, 0, "", "", "", "", ""},
        {Real(3e9), INT32_MIN, 3000000000LL, 3e9, true, 3000000000LL, "", "", "", "", ""},
        {nan, INT32_MIN, INT64_MIN, 0, false, intptr_t(INT64_MIN), "", "", "", "", ""},
        {Bool(true), 1, 1, 1.0, true, 1, "", "", "", "", ""},
        {Int32(-7), -7, -7, -7.0, false, -7, "", "", "", "", ""},
        {Int64(0x100000009LL), 9, 0x100000009LL, 4294967305.0, true, 0x100000009LL, "", "", "", "", ""},
        {Ptr(reinterpret_cast<void*>(0x10)), 16, 16, 0, true, 16, "", "", "REAL argument incorrect type ptr",
         "", ""},
        {OfKind(KIND_ARRAY), 0, 0, 0, false, 0, "I32 argument is array", "INT64 argument is array",
         "REAL argument incorrect type array", "bool argument is array", "PTR argument is array"},
        {Undefined(), 0, 0, 0, false, 0, "I32 argument is undefined", "I64 argument is undefined",
         "REAL argument incorrect type undefined", "", "PTR argument is undefined"},
        {Unset(), 0, 0, 0, false, 0, "I32 argument is unset", "I64 argument is unset",
         "REAL argument is unset", "bool argument is unset", "PTR argument is unset"},
        {OfKind(KIND_VEC3), 0, 0, 0, false, 0, "I32 argument incorrect type 4",
         "I64 argument incorrect type 4", "REAL argument incorrect type vec3",
         "bool argument incorrect type 4", "PTR argument incorrect type 4"},
        {OfKind(20), 0, 0, 0, false, 0, "I32 argument incorrect type 20", "I64 argument incorrect type 20",
         "REAL argument incorrect type unknown", "bool argument incorrect type 20",
         "PTR argument incorrect type 20"},
        {OfKind(KIND_STRING), 0, 0, 0, false, 0, "", "", "", "", ""}, // no record: no error
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "kind " << c.value.kind << " payload " << c.value.i64);
        const RValue* v = &c.value;
        if (*c.e32)
        {
            EXPECT_EQ(ErrorOf([&] { ValueToInt32(v); }), c.e32);
        }
        if (*c.e64)
        {
            EXPECT_EQ(ErrorOf([&] { ValueToInt64(v); }), c.e64);
        }
        if (*c.eReal)
        {
            EXPECT_EQ(ErrorOf([&] { ValueToReal(v); }), c.eReal);
        }
        if (*c.eBool)
        {
            EXPECT_EQ(ErrorOf([&] { ValueToBool(v); }), c.eBool);
        }
        if (*c.ePtr)
        {
            EXPECT_EQ(ErrorOf([&] { ValueToPtr(v); }), c.ePtr);
        }
        // Placed after the ErrorOf checks, which need the errors raised; from here on a refused
        // value gives its fallback.
        ErrorSuppressScope suppress;
        EXPECT_EQ(ValueToInt32(v), c.i32);
        EXPECT_EQ(ValueToInt64(v), c.i64);
        // Where ValueToReal reports an error its fallback is not compared, so the real column of
        // such a row is just a filler.
        if (!*c.eReal)
        {
            // NaN equals nothing, itself included, so it needs a check of its own. The kind is
            // tested too because the payload of another kind can have the bits of a NaN when read
            // as a double.
            if (std::isnan(c.value.real) && c.value.kind == KIND_REAL)
            {
                EXPECT_TRUE(std::isnan(ValueToReal(v)));
            }
            else
            {
                EXPECT_EQ(ValueToReal(v), c.real);
            }
        }
        EXPECT_EQ(ValueToBool(v), c.b);
        EXPECT_EQ(reinterpret_cast<intptr_t>(ValueToPtr(v)), c.ptr);
    }
}

// A leading number is enough here, so "12abc" gives 12, while GetArgInt32 reports an error for the
// same text. Text with no number at all is an error that quotes it.
TEST(ValueConverters, StringsParseTheirLeadingNumber)
{
    RValue s12 = String("12abc");
    RValue abc = String("abc");
    // Pointers are read as hexadecimal: "ff" gives 255, and "abc", which the four other converters
    // refuse, gives 0xabc.
    RValue ff = String("ff");
    // The words for true and false are accepted in any of the letter cases tried; text that is a
    // number follows the 0.5 rule instead, so "0.7" is true.
    RValue falseText = String("False");
    RValue point7 = String("0.7");
    RValue trueText = String("TRUE");
    // Minus (2^53 + 1): going through a double would lose the last digit and give ...992.
    RValue big = String("-9007199254740993");

    EXPECT_EQ(ValueToInt32(&s12), 12);
    EXPECT_EQ(ValueToInt64(&s12), 12);
    EXPECT_EQ(ValueToReal(&s12), 12.0);
    EXPECT_EQ(ErrorOf([&] { ValueToInt32(&abc); }), "unable to convert string \"abc\" to integer");
    EXPECT_EQ(ErrorOf([&] { ValueToInt64(&abc); }), "unable to convert string \"abc\" to int64");
    EXPECT_EQ(ErrorOf([&] { ValueToReal(&abc); }), "unable to convert string \"abc\" to number");
    EXPECT_EQ(ErrorOf([&] { ValueToBool(&abc); }), "unable to convert string \"abc\" to bool");
    EXPECT_FALSE(ValueToBool(&falseText));
    EXPECT_TRUE(ValueToBool(&point7));
    EXPECT_TRUE(ValueToBool(&trueText));
    EXPECT_EQ(reinterpret_cast<intptr_t>(ValueToPtr(&ff)), 255);
    EXPECT_EQ(reinterpret_cast<intptr_t>(ValueToPtr(&abc)), 0xabc);
    EXPECT_EQ(ValueToInt64(&big), -9007199254740993LL);

    for (RValue* v : {&s12, &abc, &ff, &falseText, &point7, &trueText, &big})
        RValue_Free(v);
}

TEST(ValueConverters, ObjectsConvertThroughTheNumberConversion)
{
    ZrObjectBase* s = AllocObject(2, KIND_UNSET, OBJECT_KIND_STRUCT);
    RValue v = Object(s);
    // An object is true because it is there, although its number is NaN; a null object is false.
    EXPECT_TRUE(ValueToBool(&v));
    EXPECT_EQ(ValueToPtr(&v), s);
    EXPECT_EQ(ValueToInt32(&v), INT32_MIN); // no valueOf or toString: NaN
    EXPECT_TRUE(std::isnan(ValueToReal(&v)));
    RValue none = Object(nullptr);
    EXPECT_FALSE(ValueToBool(&none));
    s->Free(false);
}

// Equal hashes do not mean equal values: undefined gives 1, and a number gives its integer part,
// so the two can meet.
TEST(ValueHash, ByKind)
{
    RValue undefinedValue = Undefined();
    EXPECT_EQ(ValueToHash(&undefinedValue), 1u);
    RValue abc = String("abc");
    EXPECT_EQ(ValueToHash(&abc), 0xCADBBE3Du);
    RValue_Free(&abc);
    RValue noRecord = OfKind(KIND_STRING);
    // Two kinds of missing text are kept apart: no string record gives 0, and a record without
    // text gives 0xFFFFFFFF.
    EXPECT_EQ(ValueToHash(&noRecord), 0u);
    RValue noText = String(nullptr);
    EXPECT_EQ(ValueToHash(&noText), 0xFFFFFFFFu);
    RValue_Free(&noText);
    RValue real = Real(-3.9);
    // Cut toward zero before the conversion to unsigned: -3.9 becomes -3, which is 0xFFFFFFFD.
    EXPECT_EQ(ValueToHash(&real), uint32_t(-3));
    RValue noArray = OfKind(KIND_ARRAY);
    EXPECT_EQ(ValueToHash(&noArray), 0u);
    RValue array = ArrayOf({Real(1)});
    // An array hashes by the address of its element storage, not by its contents, so two arrays
    // with equal elements hash differently and moving the storage changes the hash.
    EXPECT_EQ(ValueToHash(&array), uint32_t(reinterpret_cast<uintptr_t>(array.arr->items)));
    Drop(array);
    RValue i64 = Int64(0x123456789LL);
    EXPECT_EQ(ValueToHash(&i64), 0x23456789u);
    RValue unset = Unset();
    // Gives the unset value a known payload, because with errors suppressed the hash falls back to
    // the low 32 bits of it, here 7.
    unset.i64 = 0x500000007LL;
    EXPECT_EQ(ErrorOf([&] { ValueToHash(&unset); }), "HASH argument is unset");
    ErrorSuppressScope suppress;
    EXPECT_EQ(ValueToHash(&unset), 7u);
}

TEST(TextForm, OfEveryKind)
{
    RValue inner = ArrayOf({Bool(true)});
    RValue text = String("a");
    RValue nested = ArrayOf({Real(1), text, inner});
    RValue empty = ArrayOf({});
    RValue nullArray = OfKind(KIND_ARRAY);
    RValue nullString = OfKind(KIND_STRING);
    RValue noText = String(nullptr);
    RValue strings = ArrayOf({text, noText, Undefined(), Int64(-3)});

    // A string is quoted inside an array and bare on its own; one without text leaves its place
    // between the commas empty, without quotes. Whole numbers print without decimals, which also
    // turns -0.0 into "0". 2.125 is an exact tie in binary and goes to the even digit, "2.12". An
    // empty array shows two blanks, one from each bracket. An array value with no array behind it
    // gets the same warning as a recursive one.
    const std::pair<RValue, const char*> cases[] = {
        {Real(3.0), "3"},
        {Real(-0.5), "-0.50"},
        {Real(-0.0), "0"},
        {Real(2.125), "2.12"},
        {Real(1.0 / 0.0), "inf"},
        {Real(-1.0 / 0.0), "-inf"},
        {Real(std::nan("")), "NaN"},
        {Real(9007199254740993.0), "9007199254740992"},
        {Int32(-12), "-12"},
        {Int64(1LL << 62), "4611686018427387904"},
        {Bool(true), "1"},
        {Bool(false), "0"},
        {Undefined(), "undefined"},
        {Ptr(nullptr), "null"},
        {Object(nullptr), "null"},
        {text, "a"},
        {nullString, ""},
        {noText, ""},
        {nested, "[ 1,\"a\",[ 1 ] ]"},
        {empty, "[  ]"},
        {nullArray, "\"Warning: recursive array found\""},
        {strings, "[ \"a\",,undefined,-3 ]"},
        {OfKind(KIND_NULL), ""},
        {OfKind(KIND_VEC3), ""},
        {OfKind(KIND_ITERATOR), ""},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(Text(value), expected) << "kind " << value.kind;

    // Too large for a 64-bit integer, so it prints with decimals although it is whole: 301 digits
    // and ".00".
    const std::string big = Text(Real(1e300));
    EXPECT_EQ(big.size(), 304u);
    EXPECT_EQ(big.substr(big.size() - 3), ".00");

    char pointerText[32];
    // Pointer texts depend on the platform, so the expected one is made with the same library
    // call.
    snprintf(pointerText, sizeof pointerText, "%p", static_cast<void*>(&inner));
    EXPECT_EQ(Text(Ptr(&inner)), pointerText);

    // The two values built without a record or array are not in the list, since they hold nothing
    // to release.
    for (RValue* v : {&inner, &text, &nested, &empty, &noText, &strings})
        Drop(*v);
}

TEST(TextForm, ARecursiveArrayPrintsTheSameTextEveryTime)
{
    RValue a = ArrayOf({Real(1)});
    a.arr->Append(&a); // the array holds itself
    const std::string once = Text(a);
    EXPECT_EQ(once, "[ 1,\"Warning: recursive array found\" ]");
    EXPECT_EQ(Text(a), once);
    // If the array stayed in the visited list, a later print would take it for a recursion at the
    // outermost bracket.
    EXPECT_EQ(TextVisited_Count(), 0);
    RValue_Free(&a.arr->items[1]); // break the cycle's count
    Drop(a);
}

// The text form of nested arrays follows them 256 deep and puts a mark in
// place of anything deeper, as JSON does: a chain of 20,000 arrays, and of
// a million, print the same.
TEST(TextForm, ArraysNestedDeeperThanTheTextFollowsAreCut)
{
    std::string expected;
    for (int i = 0; i < kMaxValueNesting; ++i)
        expected += "[ ";
    // The mark stands where array number 257 would have opened, and each of the 256 open brackets
    // is still closed after it.
    expected += "\"Warning: nesting too deep\"";
    for (int i = 0; i < kMaxValueNesting; ++i)
        expected += " ]";
    for (int depth : {20000, 1000000})
    {
        SCOPED_TRACE(depth);
        // The 0 lies far below the cut, so it must not appear in the text.
        RValue chain = ArrayOf({Real(0)});
        for (int i = 1; i < depth; ++i)
        {
            RValue outer = ArrayOf({chain});
            // The new outer array has its own hold on the chain, so this one is given up before
            // the variable moves on to the outer array.
            Drop(chain);
            chain = outer;
        }
        EXPECT_EQ(Text(chain), expected);
        EXPECT_EQ(TextVisited_Count(), 0);
        Drop(chain);
    }
    // Exactly as deep as it follows: all of it.
    RValue chain = ArrayOf({Real(7)});
    // Starts at 1 because the chain is already one array deep: 255 more make exactly 256.
    for (int i = 1; i < kMaxValueNesting; ++i)
    {
        RValue outer = ArrayOf({chain});
        Drop(chain);
        chain = outer;
    }
    // Both marks, for depth and for recursion, contain this word, so one search rules out either.
    EXPECT_EQ(Text(chain).find("Warning"), std::string::npos);
    Drop(chain);
}

TEST(TextForm, StructsPrintTheirToStringTextWhenItIsAString)
{
    ZrObjectBase* s = StructWithToString(ReturnS);
    ZrObjectBase* n = StructWithToString(ReturnNumber);
    ZrObjectBase* plain = AllocObject(2, KIND_UNSET, OBJECT_KIND_STRUCT);
    RValue list = ArrayOf({Object(s), Object(n), Object(plain)});
    EXPECT_EQ(Text(Object(s)), "S");
    EXPECT_EQ(Text(Object(n)), "");
    EXPECT_EQ(Text(Object(plain)), "");
    // Text from toString is not quoted in an array, unlike a string element. The structs that give
    // no text still take their places, hence the two commas.
    EXPECT_EQ(Text(list), "[ S,, ]");

    // Inherited along the prototype chain, more than one level up.
    ZrObjectBase* child = AllocObject(2, KIND_UNSET, OBJECT_KIND_STRUCT);
    ZrObjectBase* middle = AllocObject(2, KIND_UNSET, OBJECT_KIND_STRUCT);
    // The method sits two steps above child, so a search that stopped at the direct prototype
    // would find nothing.
    middle->m_prototype = s;
    child->m_prototype = middle;
    EXPECT_EQ(Text(Object(child)), "S");
    Drop(list);
}

TEST(TextForm, AnErrorInsideAConversionLeavesNoStateBehind)
{
    RValue text = String("x");
    // The string comes first so that the error strikes in the middle of the array, with the array
    // on the visited list and quoting switched on.
    RValue bad = ArrayOf({text, Unset()});
    EXPECT_EQ(ErrorOf([&] { Text(bad); }), "STRING argument is unset");
    EXPECT_EQ(TextVisited_Count(), 0);
    // Not quoted: no array is being printed any more.
    EXPECT_EQ(Text(text), "x");
    {
        ErrorSuppressScope suppress;
        // With errors suppressed the unset element adds nothing, but its comma and the closing
        // bracket are still written.
        EXPECT_EQ(Text(bad), "[ \"x\", ]");
    }
    Drop(text);
    Drop(bad);
}

TEST(TextForm, NewStringIsExactlyTheText)
{
    RValue nested = ArrayOf({Real(1.5), Int32(2)});
    char* out = nullptr;
    RValue_ToNewString(&out, &nested, 1);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "[ 1.50,2 ]");
    // The new text belongs to the caller and is released with MemFree.
    MemFree(out);
    Drop(nested);
}

// The number texts as the C library writes them, the reference the
// formatters must match byte for byte.
std::string LibraryRealText(double d)
{
    char buffer[kNumberTextSize];
    // Tested before anything is printed because C libraries write NaN in different ways, some with
    // a sign.
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d > 0 ? "inf" : "-inf";
    const int64_t whole = TruncToInt64(d);
    // A value that survives the trip through a 64-bit integer is whole and prints without
    // decimals. For -0.0 the whole part is 0 and compares equal, so the text is "0"; -0.001 does
    // not, and prints as "-0.00".
    if (double(whole) == d)
        snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(whole));
    else
        snprintf(buffer, sizeof buffer, "%.2f", d);
    return buffer;
}

std::string RealText(double d)
{
    char buffer[kNumberTextSize];
    // The formatter returns the length without the terminator; comparing it with strlen catches a
    // wrong count or a missing terminator.
    const int n = FormatRealText(buffer, d);
    EXPECT_EQ(size_t(n), strlen(buffer)) << d;
    return std::string(buffer, size_t(n));
}

double FromBits(uint64_t bits)
{
    double d;
    // Copying the bytes is the defined way to read a bit pattern as a double.
    memcpy(&d, &bits, sizeof d);
    return d;
}

// The cases sit where rounding to two decimals goes wrong. 0.125, 0.375 and 0.625 are exact ties
// and go to the even digit: 0.12, 0.38, 0.62. 2.675 only looks like a tie: the stored double lies
// slightly below it, so it gives 2.67. The largest double below 1, with a minus sign, has to carry
// into the whole part and print "-1.00". Others lie at the ends of the 64-bit range or are the
// smallest doubles there are.
TEST(NumberText, RealsGiveTheLibrarysTextForATableOfHardCases)
{
    // clang-format off
    const double cases[] = {
        0.0, -0.0, 1.5, -1.5, 0.1, 0.7, 0.005, 0.015, 0.025, 0.125, 0.375, 0.625, 0.875, -0.125, -0.375,
        0.015625, 2.675, 1.005, 0.0049999999, -0.001, -0.005, -0.0049, 99.995, 99.994999, 0.995, 9.995,
        -9.995, 123456.789, 1e-300, 5e-324, -5e-324, 2.2250738585072014e-308, 1e-5, 0.5, -0.5, 0.25,
        1e15 + 0.25, 1e15 + 0.125, 4503599627370495.5, -4503599627370495.5, 2251799813685247.75,
        1125899906842623.875, 4503599627370496.0, 9007199254740993.0, 9223372036854775807.0,
        -9223372036854775808.0, 9223372036854775808.0, 1e19, -1e19, 1e300, -1.7976931348623157e308,
        std::nan(""), -std::nan(""), 1.0 / 0.0, -1.0 / 0.0, 3.14159, 1e20, 0.994999999999, 0.9949999999999999,
        FromBits(1), FromBits(0x3F847AE147AE147Bull), FromBits(0x3FE0000000000001ull),
        FromBits(0x3FDFFFFFFFFFFFFFull), FromBits(0xBFEFFFFFFFFFFFFFull),
    };
    // clang-format on
    for (double d : cases)
        EXPECT_EQ(RealText(d), LibraryRealText(d)) << std::hexfloat << d;
}

TEST(NumberText, IntegersGiveTheLibrarysText)
{
    // INT64_MIN is listed by hand, because the loop below adds negated values and no positive
    // int64 can be negated into it.
    std::vector<int64_t> values = {0,         1,         -1,        9,         -9,
                                   INT32_MAX, INT32_MIN, INT64_MAX, INT64_MIN, INT64_MIN + 1};
    // Each power of ten up to 10^18 and its neighbours.
    for (int64_t power = 1; power > 0; power = power <= INT64_MAX / 10 ? power * 10 : 0)
        for (int64_t v : {power - 1, power, power + 1})
        {
            values.push_back(v);
            values.push_back(-v);
        }
    char ours[kNumberTextSize], library[64];
    for (int64_t v : values)
    {
        // Compares the two returned lengths, and the call to snprintf also fills the buffer that
        // the next check reads.
        EXPECT_EQ(FormatInt64Text(ours, v),
                  snprintf(library, sizeof library, "%lld", static_cast<long long>(v)));
        EXPECT_STREQ(ours, library);
        const int32_t narrow = int32_t(uint32_t(uint64_t(v)));
        EXPECT_EQ(FormatInt32Text(ours, narrow), snprintf(library, sizeof library, "%d", narrow));
        EXPECT_STREQ(ours, library);
        // A whole real in the 64-bit range prints as that integer.
        const double d = double(v);
        // INT64_MAX rounds up to 2^63 as a double, one past the integer range, so this also covers
        // that edge.
        EXPECT_EQ(RealText(d), LibraryRealText(d));
    }
}

TEST(NumberText, MillionsOfRandomRealsGiveTheLibrarysText)
{
    // The fixed seed gives the same values on each run of a build, so a failure can be repeated.
    std::mt19937_64 random(20261213);
    int mismatches = 0;
    auto check = [&](double d)
    {
        // Counts each mismatch but prints just the first ten, so a broken formatter does not flood
        // the log.
        if (RealText(d) != LibraryRealText(d) && ++mismatches <= 10)
            ADD_FAILURE() << "real " << std::hexfloat << d << ": " << RealText(d) << " vs "
                          << LibraryRealText(d);
    };
    for (int i = 0; i < 600000; ++i)
    {
        // Any bit pattern: mostly huge or tiny, also NaNs and infinities.
        check(FromBits(random()));
        // Values a game prints: up to a million, with ties of the rounding
        // (multiples of 1/8, 1/64, 1/1024 are exact in binary).
        const int64_t n = int64_t(random() % 2000000001) - 1000000000;
        // Dividing by a power of two from 1 to 1024 is exact, so n = 17 over 8 gives a true tie,
        // 2.125.
        check(double(n) / double(int64_t(1) << (random() % 11)));
        // Three decimals ending in 5, such as 2675 / 1000, look like ties but mostly lie slightly
        // to one side in binary.
        check(double(n) / 1000.0);
        // A random mantissa at a magnitude from 2^-70 to 2^60.
        const int exponent = int(random() % 131) - 70;
        // The upper 53 random bits over 2^53 give a fraction from 0 up to but not including 1,
        // which ldexp then scales.
        check(std::ldexp(double(random() >> 11) / 9007199254740992.0, exponent) * ((random() & 1) ? -1 : 1));
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(NumberText, TheStringRecordOfAValueIsItsTextForm)
{
    RValue text = String("shared");
    RValue noText = String(nullptr);
    RValue nested = ArrayOf({Real(1.5), text});
    // Copying a value into this table does not add a reference, which the count of 2 at the end
    // confirms. The position of text matters: the loop picks it out as values[9], so a value
    // inserted before it means changing that index.
    const RValue values[] = {Real(2.5),  Real(-0.0),          Real(1e300), Int32(-7),    Int64(INT64_MIN),
                             Bool(true), Bool(false),         Undefined(), Ptr(nullptr), text,
                             noText,     OfKind(KIND_STRING), nested,      Real(0.125)};
    for (const RValue& v : values)
    {
        char* expected = nullptr;
        RValue_ToNewString(&expected, &v, 8);
        ASSERT_NE(expected, nullptr);
        const bool ownRecord = &v == &values[9];
        const int32_t refsBefore = ownRecord ? v.str->refs : 0;
        // The caller gets a reference it has to release. A string with text hands out its own
        // record with one more reference; other values, the string without text included, get a
        // new record with a count of 1.
        RefString* record = RValue_ToStringRecord(&v);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record == v.str, ownRecord) << "kind " << v.kind;
        EXPECT_STREQ(record->Text(), expected) << "kind " << v.kind;
        // Checks the field itself, since Text() may give an empty string where the field is null;
        // a new record must have real text even when it is empty.
        EXPECT_NE(record->text, nullptr);
        EXPECT_EQ(record->length, int32_t(strlen(expected)));
        EXPECT_EQ(record->refs, ownRecord ? refsBefore + 1 : 1);
        record->Release();
        MemFree(expected);
    }
    // A string's text form is the string's own record.
    RefString* same = RValue_ToStringRecord(&text);
    EXPECT_EQ(same, text.str);
    same->Release();
    EXPECT_EQ(text.str->refs, 2); // text and the array's element
    Drop(nested);
    Drop(noText);
    Drop(text);
}

TEST(TextVisited, IsOrderedByAddressAndChecksRemovals)
{
    int a, b, c;
    // The compiler may lay out the locals in either order, so the lower address is found at run
    // time.
    const void* low = &a < &b ? static_cast<const void*>(&a) : &b;
    const void* high = &a < &b ? static_cast<const void*>(&b) : &a;
    const int positionHigh = TextVisited_Add(high);
    // Goes in before the higher address, which moves up to position 1; a position returned earlier
    // is therefore out of date after another insertion.
    const int positionLow = TextVisited_Add(low);
    EXPECT_EQ(positionLow, 0);
    EXPECT_EQ(positionHigh, 0); // it was alone then
    EXPECT_TRUE(TextVisited_Contains(low));
    EXPECT_TRUE(TextVisited_Contains(high));
    EXPECT_FALSE(TextVisited_Contains(&c));
    TextVisited_Remove(0, low);
    // Position 0 again: removing the lower address moved the higher one down.
    TextVisited_Remove(0, high);
    EXPECT_EQ(TextVisited_Count(), 0);
    for (int i = 0; i < 25; ++i) // grows past its first 10 entries
        TextVisited_Add(reinterpret_cast<const void*>(uintptr_t(0x1000 + i * 8)));
    EXPECT_EQ(TextVisited_Count(), 25);
    // Taking entries from the end leaves the positions of the others unchanged, so entry i is
    // still at i. The addresses are just numbers and are not read through.
    for (int i = 24; i >= 0; --i)
        TextVisited_Remove(i, reinterpret_cast<const void*>(uintptr_t(0x1000 + i * 8)));
    EXPECT_EQ(TextVisited_Count(), 0);
}

// --- Property objects ---

int g_SetterCalls = 0;
RValue g_LastSet;
int64_t g_LastIndex = 0;

// Records the array index it was asked for. The index arrives as an int64 value in the single
// argument, and self and other are the same object.
RValue* Getter(ZrObjectBase* self, ZrObjectBase* other, RValue* result, int argc, RValue** args)
{
    EXPECT_EQ(self, other);
    EXPECT_EQ(argc, 1);
    g_LastIndex = args[0]->i64;
    EXPECT_EQ(args[0]->kind, KIND_INT64);
    SetStringValue(result, "got");
    return result;
}

// Records the new value and the index. argc counts the value alone; the index follows it in
// args[1]. The text put in result must have no effect on the write.
RValue* Setter(ZrObjectBase* self, ZrObjectBase* other, RValue* result, int argc, RValue** args)
{
    ++g_SetterCalls;
    EXPECT_EQ(argc, 1);
    g_LastSet = *args[0];
    g_LastIndex = args[1]->i64;
    SetStringValue(result, "discarded");
    return result;
}

TEST(PropertyObjects, ReadAndWriteThroughTheirFunctions)
{
    ZrObjectBase* self = AllocObject(2, KIND_UNSET, OBJECT_KIND_STRUCT);
    RValue property = Undefined();
    // Made without a bound object, so the self given to each read or write is the one the
    // functions receive.
    MakePropertyValue(&property, nullptr, Getter, Setter);
    ASSERT_TRUE(IsPropertyValue(&property));
    EXPECT_STREQ(property.obj->m_className, "Property");
    EXPECT_EQ(property.obj->m_kind, OBJECT_KIND_PROPERTY);
    EXPECT_EQ(property.obj->m_prototype, nullptr);

    RValue result = Undefined();
    ReadValueOrProperty(&result, &property, self, 3);
    ASSERT_EQ(result.kind, KIND_STRING);
    EXPECT_STREQ(result.str->text, "got");
    EXPECT_EQ(g_LastIndex, 3);
    ReadValueOrProperty(&result, &property, self, ARRAY_INDEX_NONE);
    // A read without an index still passes one: INT32_MIN, widened to 64 bits.
    EXPECT_EQ(g_LastIndex, int64_t(INT32_MIN));
    RValue_Free(&result);

    const RValue seven = Real(7);
    WriteValueOrProperty(&property, &seven, self, 2);
    EXPECT_EQ(g_SetterCalls, 1);
    EXPECT_EQ(g_LastSet.real, 7.0);
    EXPECT_EQ(g_LastIndex, 2);
    EXPECT_TRUE(IsPropertyValue(&property)); // the property itself is unchanged

    // Neither the property nor the caller names an object here, which is refused.
    EXPECT_EQ(ErrorOf([&] { ReadValueOrProperty(&result, &property, nullptr, 0); }),
              "Dynamically bound property called with NULL self");
    EXPECT_EQ(ErrorOf([&] { WriteValueOrProperty(&property, &seven, nullptr, 0); }),
              "Dynamically bound property called with NULL self");

    RValue readOnly = Undefined();
    // Bound to an object, so the null self passed below is accepted and the calls get as far as
    // finding that there is no function.
    MakePropertyValue(&readOnly, self, nullptr, nullptr);
    EXPECT_EQ(ErrorOf([&] { ReadValueOrProperty(&result, &readOnly, nullptr, 0); }),
              "Unable to get property");
    EXPECT_EQ(ErrorOf([&] { WriteValueOrProperty(&readOnly, &seven, nullptr, 0); }),
              "Unable to set property");
    self->Free(false);
}

TEST(PropertyObjects, PlainValuesAreCopied)
{
    RValue src = String("plain");
    RValue dst = String("old");
    WriteValueOrProperty(&dst, &src, nullptr, ARRAY_INDEX_NONE);
    // The string record is shared, not copied: both values point to it and its count goes to 2.
    EXPECT_EQ(dst.str, src.str);
    EXPECT_EQ(src.str->refs, 2);
    // Writing a value onto itself must leave the count alone; releasing the old content before
    // taking the new could free the very record being copied.
    WriteValueOrProperty(&dst, &dst, nullptr, ARRAY_INDEX_NONE);
    EXPECT_EQ(src.str->refs, 2);
    RValue read = Undefined();
    ReadValueOrProperty(&read, &src, nullptr, 0);
    EXPECT_EQ(src.str->refs, 3);
    // The three values hold one reference each, so each has to be freed.
    for (RValue* v : {&src, &dst, &read})
        RValue_Free(v);
}

} // namespace
