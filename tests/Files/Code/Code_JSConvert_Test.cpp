#include "Code_TestSupport.h"

#include "Files/Code/Code_JSConvert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{

using namespace testsupport;

struct NumberCase
{
    const char* text;
    bool prefer64;
    uint32_t kind;
    double real; // for KIND_REAL (NaN: see marker)
    int64_t i64; // for KIND_INT64
    bool marker; // the failed-conversion NaN
};

TEST(JSToNumber, TextConvertsByTheObjectLayerRules)
{
    const double inf = HUGE_VAL;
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
        EXPECT_EQ(JS_ToNumber(&out, &s, c.prefer64), JS_STATUS_DONE);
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
    out.flags = 4;
    JS_ToNumber(&out, &b);
    EXPECT_EQ(out.real, 1.0);
    EXPECT_EQ(out.flags, 4u); // left as it was

    RValue noText = OfKind(KIND_STRING);
    JS_ToNumber(&out, &noText);
    EXPECT_EQ(out.real, 0.0);

    RValue arrayValue = OfKind(KIND_ARRAY);
    RValue keep = Real(9);
    JS_ToNumber(&keep, &arrayValue);
    EXPECT_EQ(keep.real, 9.0); // unchanged
}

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

TEST(JSToNumber, NonFiniteTest)
{
    EXPECT_TRUE(IsNonFinite(HUGE_VAL));
    EXPECT_TRUE(IsNonFinite(std::nan("")));
    EXPECT_FALSE(IsNonFinite(1e308));
    EXPECT_TRUE(JS_IsNaNMarker(JS_NaNMarker()));
    EXPECT_FALSE(JS_IsNaNMarker(std::nan("")));
}

} // namespace
