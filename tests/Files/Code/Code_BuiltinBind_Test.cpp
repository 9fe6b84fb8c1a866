#include "Code_TestSupport.h"

#include "Files/Code/Code_BuiltinBind.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

double Add3(double a, int32_t b, bool c) { return a + b + (c ? 100 : 0); }
const char* Echo(const char* text) { return text; }
bool IsUndefined(const RValue& v) { return RValue_Kind(&v) == KIND_UNDEFINED; }
int64_t ArgCount(BuiltinCall& call) { return call.argc; }
void SetsNothing(double) {}
const char* Nothing() { return nullptr; }

RValue Call(BuiltinFn fn, std::initializer_list<RValue> in)
{
    RValue args[8];
    int n = 0;
    for (const RValue& v : in)
        args[n++] = v;
    RValue result;
    RValue_SetReal(&result, -1.0);
    fn(result, nullptr, nullptr, n, args);
    return result;
}

RValue Real(double d)
{
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}

TEST(BuiltinBind, ArgumentsAreReadByTypeAndResultsStoredByKind)
{
    RValue r = Call(Builtin_Bind<Add3>, {Real(1.5), Real(2.9), Real(1)});
    EXPECT_EQ(RValue_Kind(&r), KIND_REAL);
    EXPECT_DOUBLE_EQ(r.real, 103.5); // 2.9 read as int32 2

    RValue text;
    MakeStringValue(&text, "hello");
    r = Call(Builtin_Bind<Echo>, {text});
    ASSERT_EQ(RValue_Kind(&r), KIND_STRING);
    EXPECT_STREQ(r.str->text, "hello");
    ReleaseValue(&r);
    ReleaseValue(&text);

    r = Call(Builtin_Bind<ArgCount>, {Real(1), Real(2), Real(3)});
    EXPECT_EQ(RValue_Kind(&r), KIND_INT64);
    EXPECT_EQ(r.i64, 3);

    r = Call(Builtin_Bind<SetsNothing>, {Real(1)});
    EXPECT_DOUBLE_EQ(r.real, -1.0); // void leaves the result alone
    r = Call(Builtin_Bind<Nothing>, {});
    EXPECT_EQ(RValue_Kind(&r), KIND_UNDEFINED);
}

TEST(BuiltinBind, MissingArgumentsReadAsUndefined)
{
    RValue r = Call(Builtin_Bind<IsUndefined>, {});
    EXPECT_EQ(RValue_Kind(&r), KIND_BOOL);
    EXPECT_TRUE(r.real != 0.0);
}

} // namespace
