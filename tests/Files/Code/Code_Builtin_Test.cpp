/*
 * Registers functions, scripts and extension functions under chosen names, then checks which one a
 * name or an index resolves to, and how a builtin's arguments turn into C values and texts. The
 * registry tests share process-wide tables, so their fixture empties them around each test. The
 * accessor tests run from a table: Make builds a value for a row, Call passes it to one accessor
 * and renders the outcome as text, and the row says which text or error message must come back.
 * The scratch tests follow one global text buffer through growth, rewinds and nested levels, and
 * rely on it being rewound before they start.
 */
#include "Code_TestSupport.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Script/Script_Main.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

using namespace testsupport;

// The registry tests need a function only for its address: they compare a fetched pointer with
// &BuiltinB to see which function an entry holds.
void BuiltinA(RValue&, CInstance*, CInstance*, int, RValue*) {}
void BuiltinB(RValue&, CInstance*, CInstance*, int, RValue*) {}

// Gives each test an empty registry. Name lookup consults scripts, extensions and builtins
// together, so all three tables are emptied afterwards: a script left behind would hide a builtin
// of the same name in a later test.
class BuiltinRegistry : public ::testing::Test
{
protected:
    void SetUp() override { Builtin_FreeAll(); }
    void TearDown() override
    {
        Builtin_FreeAll();
        g_Scripts.Free();
        Extension_FreeAll();
    }
};

TEST_F(BuiltinRegistry, EntriesKeepRegistrationOrderAndTheFirstNameWins)
{
    RegisterBuiltin("alpha", BuiltinA, 2, 77);
    // Registered without a fourth argument; the entry's reserved field then reads -1, as checked
    // below.
    RegisterBuiltin("beta", BuiltinB, -1);
    // A repeated name is not refused. It takes slot 2 and raises the count to 3, but lookup by
    // name stops at slot 0, so this entry can be reached by index alone.
    RegisterBuiltin("alpha", BuiltinB, 5);
    EXPECT_EQ(Builtin_Count(), 3);

    BuiltinEntry* entry = nullptr;
    BuiltinFn fn = nullptr;
    int argc = 0;
    GetBuiltinEntry(1, &entry, &fn, &argc);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, "beta");
    EXPECT_EQ(fn, &BuiltinB);
    EXPECT_EQ(argc, -1);
    EXPECT_EQ(entry->reserved, -1);

    // Cleared first because an index equal to the count (3) leaves the pointer as it was; without
    // this the entry of "beta" would still be in it.
    entry = nullptr;
    GetBuiltinEntry(3, &entry, &fn, &argc);
    EXPECT_EQ(entry, nullptr); // untouched

    int index = 99;
    EXPECT_TRUE(FindFunctionIndex("alpha", &index));
    EXPECT_EQ(index, 0);
    // Replacing goes by name and so reaches slot 0, the first "alpha". The argument count of the
    // second one, in slot 2, is still 5 afterwards.
    ReplaceBuiltin("alpha", BuiltinB);
    ReplaceBuiltin("gamma", BuiltinA); // unknown: nothing
    GetBuiltinEntry(0, &entry, &fn, &argc);
    EXPECT_EQ(fn, &BuiltinB);
    GetBuiltinEntry(2, &entry, &fn, &argc);
    EXPECT_EQ(argc, 5);

    EXPECT_EQ(GetFunctionArgCount(0), 2);
    // Index 3 is one past the last entry and gives -100, as a negative index does. From 100000 to
    // 499999 the answer is -1 even with no script loaded, so -1 does not prove that the index
    // exists.
    EXPECT_EQ(GetFunctionArgCount(3), -100);
    EXPECT_EQ(GetFunctionArgCount(-1), -100);
    EXPECT_EQ(GetFunctionArgCount(100000), -1);
    EXPECT_EQ(GetFunctionArgCount(499999), -1);
}

TEST_F(BuiltinRegistry, GrowsPastFiveHundredEntries)
{
    // The same buffer is overwritten on each pass, so the registry has to keep its own copy of the
    // name. If it kept the pointer, all entries would read "fn_1000" at the end and the lookup
    // would give 0 instead of 1000.
    char name[16];
    for (int i = 0; i < 1001; ++i)
    {
        snprintf(name, sizeof name, "fn_%d", i);
        RegisterBuiltin(name, BuiltinA, i % 4);
    }
    EXPECT_EQ(Builtin_Count(), 1001);
    int index = -1;
    EXPECT_TRUE(FindFunctionIndex("fn_1000", &index));
    EXPECT_EQ(index, 1000);
    // Entry 999 was registered with 999 % 4 = 3 arguments.
    EXPECT_EQ(GetFunctionArgCount(999), 3);
}

TEST_F(BuiltinRegistry, LongNamesAreHeldWholeAndFoundByTheirWholeName)
{
    // 63, 64 and 100 characters: each is kept and found as it was given,
    // and a name cut short finds nothing.
    for (size_t length : {size_t(63), size_t(64), size_t(100)})
    {
        // Emptied on each pass so that the name under test is at index 0 every time.
        Builtin_FreeAll();
        const std::string name(length, 'n');
        RegisterBuiltin(name.c_str(), BuiltinA, 2);
        BuiltinEntry* entry = nullptr;
        BuiltinFn fn = nullptr;
        int argc = 0;
        GetBuiltinEntry(0, &entry, &fn, &argc);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(std::string(entry->name), name);
        int index = -1;
        EXPECT_TRUE(FindFunctionIndex(name.c_str(), &index)) << length;
        EXPECT_EQ(index, 0);
        // One character short of the registered name: a lookup that compared just a prefix, or a
        // name cut to a fixed size, would wrongly match here.
        EXPECT_FALSE(FindFunctionIndex(name.substr(0, length - 1).c_str(), &index)) << length;
    }
}

// One name is put in all three tables and another in two, so the index that comes back shows which
// table was asked first. The index itself tells the source: builtins count from 0, scripts from
// 100000 and extension functions from 500000.
TEST_F(BuiltinRegistry, ScriptsHideExtensionsWhichHideBuiltins)
{
    char scriptName[] = "shared_name";
    char otherName[] = "txs_Script_other";
    // The middle slot has no name. "shared_name" sits behind it in slot 2, so the search has to
    // step over a null name to find it.
    char* names[] = {otherName, nullptr, scriptName};
    // The script pointers stay null: finding a script by name needs the name table alone.
    CScript* scripts[3] = {};
    // The test does not delete the package; it is handed to Extension_AddPackage below, and
    // TearDown calls Extension_FreeAll.
    auto* package = new CExtensionPackage();
    package->ResizeFiles(1);
    CExtensionFile* file = package->File(0);
    file->ResizeFunctions(3);
    // The ids differ from the positions on purpose, so that using a position in place of an id
    // shows up. "ext_fn" appears twice, with ids 4 and 9, to show which of the two a name finds.
    const struct
    {
        const char* name;
        int32_t id, argCount;
    } functions[] = {{"ext_fn", 4, 3}, {"shared_name", 7, 1}, {"ext_fn", 9, 2}};
    for (int32_t i = 0; i < 3; ++i)
    {
        Extension_SetString(&file->Function(i)->m_name, functions[i].name);
        file->Function(i)->m_id = functions[i].id;
        file->Function(i)->m_argCount = functions[i].argCount;
    }

    // Builtins 0 and 1 are the ones to be hidden; "only_builtin" gets index 2 and has no rival.
    RegisterBuiltin("shared_name", BuiltinA, 1);
    RegisterBuiltin("ext_fn", BuiltinA, 1);
    RegisterBuiltin("only_builtin", BuiltinA, 1);
    for (int32_t i = 0; i < 3; ++i)
        g_Scripts.Add(ScriptEntry{scripts[i], names[i]});
    Extension_AddPackage(package);

    int index = 0;
    EXPECT_TRUE(FindFunctionIndex("shared_name", &index));
    // 100000 plus script slot 2. The extension function of that name would have given 500007 and
    // the builtin 0.
    EXPECT_EQ(index, 100002);
    EXPECT_TRUE(FindFunctionIndex("ext_fn", &index));
    // 500000 plus id 4, from the first of the two functions with this name; the builtin at index 1
    // is hidden.
    EXPECT_EQ(index, 500004);
    EXPECT_TRUE(FindFunctionIndex("only_builtin", &index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(FindFunctionIndex("", &index));
    // A failed lookup overwrites the index, here the 2 from the lookup before, with -1.
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(FindFunctionIndex(nullptr, &index));
    EXPECT_FALSE(FindFunctionIndex("missing", &index));
    EXPECT_EQ(index, -1);

    // Extension functions are found by id, not by position: 500009 means id 9, the third function,
    // with 2 arguments. No function has id 5, so 500005 gives the -100 of an unknown index.
    EXPECT_EQ(GetFunctionArgCount(500004), 3);
    EXPECT_EQ(GetFunctionArgCount(500009), 2);
    EXPECT_EQ(GetFunctionArgCount(500005), -100);
    // Script_Find returns the plain slot, without the 100000 that FindFunctionIndex adds, and -1
    // for a name it lacks.
    EXPECT_EQ(Script_Find("txs_Script_other"), 0);
    EXPECT_EQ(Script_Find("nothing"), -1);
}

TEST(ValueKindName, NamesEveryKind)
{
    // KIND_OBJECT reads "struct", and 15, which is none of the listed kinds, reads "unknown" just
    // as an unset value does.
    const std::pair<uint32_t, const char*> names[] = {
        {KIND_REAL, "number"},   {KIND_STRING, "string"}, {KIND_ARRAY, "array"},
        {KIND_PTR, "ptr"},       {KIND_VEC3, "vec3"},     {KIND_UNDEFINED, "undefined"},
        {KIND_OBJECT, "struct"}, {KIND_INT32, "int32"},   {KIND_VEC4, "vec4"},
        {KIND_VEC44, "vec44"},   {KIND_INT64, "int64"},   {KIND_ACCESSOR, "accessor"},
        {KIND_NULL, "null"},     {KIND_BOOL, "bool"},     {KIND_ITERATOR, "iterator"},
        {KIND_UNSET, "unknown"}, {15, "unknown"},
    };
    for (const auto& [kind, name] : names)
    {
        const RValue v = OfKind(kind);
        EXPECT_STREQ(ValueKindName(&v), name) << kind;
    }
    // An object value that holds a script reference reads "method" instead of "struct", so the
    // name depends on the object as well as on the kind.
    CScriptRef* method = new CScriptRef(0, KIND_UNSET);
    const RValue m = Object(method);
    EXPECT_STREQ(ValueKindName(&m), "method");
    method->Free(false);
}

// --- The accessor matrix ---

enum class Accessor
{
    Bool,
    Int32,
    UInt32,
    Int64,
    Real,
    Float,
    Ptr,
    PtrOrNumber,
    String,
};

// Runs one accessor on argument 0 and renders what it returns as text, so that one column of
// strings can hold the expected results of accessors with different return types.
std::string Call(Accessor accessor, const RValue* args)
{
    char text[128];
    switch (accessor)
    {
    case Accessor::Bool:
        return GetArgBool(args, 0) ? "true" : "false";
    case Accessor::Int32:
        snprintf(text, sizeof text, "%d", GetArgInt32(args, 0));
        return text;
    case Accessor::UInt32:
        snprintf(text, sizeof text, "%u", GetArgUInt32(args, 0));
        return text;
    case Accessor::Int64:
        snprintf(text, sizeof text, "%lld", static_cast<long long>(GetArgInt64(args, 0)));
        return text;
    case Accessor::Real:
        // 17 significant digits tell any two doubles apart, and the 9 used for floats below do the
        // same for floats, so a lost bit cannot hide in the rounding.
        snprintf(text, sizeof text, "%.17g", GetArgReal(args, 0));
        return text;
    case Accessor::Float:
        snprintf(text, sizeof text, "%.9g", double(GetArgFloat(args, 0)));
        return text;
    case Accessor::Ptr:
        // Goes through an integer because the output of %p differs between C libraries; address
        // 0x1234 becomes "ptr:1234".
        snprintf(text, sizeof text, "ptr:%llx",
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(GetArgPtr(args, 0))));
        return text;
    case Accessor::PtrOrNumber:
        snprintf(text, sizeof text, "%lld", static_cast<long long>(GetArgPtrOrNumber(args, 0)));
        return text;
    case Accessor::String:
        // The returned std::string copies the text at once, so the result no longer depends on the
        // string scratch.
        return GetArgString(args, 0);
    }
    return "";
}

// The table names its inputs instead of holding values, since strings have to be made and released
// for each row and the struct and array exist only once the test runs.
enum class Sample
{
    Real2_9,
    RealMinus2_9,
    RealMinus1_5,
    Real0_5,
    Real0_51,
    Real3,
    Real3_25,
    Real4294967296,
    Real4294967297,
    RealNaN,
    BoolTrue,
    Int32Minus5,
    Int64Big,
    Str42,
    StrMinus42,
    Str12abc,
    StrAbc,
    StrHex,
    StrBigInt,
    StrNoRecord,
    Struct,
    NullObject,
    Pointer,
    NullPointer,
    Undefined,
    Array,
    Unset,
    Vec3,
};

// Builds the value for a sample. Strings are new on each call and the caller releases them; the
// struct and the array are the caller's and are shared by the rows.
RValue Make(Sample s, ZrObjectBase* structObject, RefDynamicArrayOfRValue* array)
{
    switch (s)
    {
    case Sample::Real2_9:
        return Real(2.9);
    case Sample::RealMinus2_9:
        return Real(-2.9);
    case Sample::RealMinus1_5:
        return Real(-1.5);
    case Sample::Real0_5:
        return Real(0.5);
    case Sample::Real0_51:
        return Real(0.51);
    case Sample::Real3:
        return Real(3.0);
    case Sample::Real3_25:
        return Real(3.25);
    case Sample::Real4294967296:
        return Real(4294967296.0);
    case Sample::Real4294967297:
        return Real(4294967297.0);
    case Sample::RealNaN:
        return Real(std::nan(""));
    case Sample::BoolTrue:
        return Bool(true);
    case Sample::Int32Minus5:
        return Int32(-5);
    case Sample::Int64Big:
        // 2^32 + 5, so keeping the low 32 bits gives 5 while a 64-bit read gives 4294967301.
        return Int64(0x100000005LL);
    case Sample::Str42:
        return String("42");
    case Sample::StrMinus42:
        return String("-42");
    case Sample::Str12abc:
        return String("12abc");
    case Sample::StrAbc:
        return String("abc");
    case Sample::StrHex:
        return String("0x10");
    case Sample::StrBigInt:
        // 2^53 + 1, which a double cannot hold: parsing it through one would give ...992, so the
        // exact digits in the result show a true integer parse.
        return String("9007199254740993");
    case Sample::StrNoRecord:
        // A value of string kind with no string record behind it, as opposed to an empty text.
        return OfKind(KIND_STRING);
    case Sample::Struct:
        return Object(structObject);
    case Sample::NullObject:
        return Object(nullptr);
    case Sample::Pointer:
        // Just a number to recognise, 4660 in decimal; nothing may read through it.
        return Ptr(reinterpret_cast<void*>(0x1234));
    case Sample::NullPointer:
        return Ptr(nullptr);
    case Sample::Undefined:
        return testsupport::Undefined();
    case Sample::Array:
    {
        RValue v = OfKind(KIND_ARRAY);
        v.arr = array;
        return v;
    }
    case Sample::Unset:
        return testsupport::Unset();
    case Sample::Vec3:
        return OfKind(KIND_VEC3);
    }
    return testsupport::Undefined();
}

// One row of the table. A row with an error is run twice, first to catch the message and then with
// errors suppressed to see the fallback value.
struct AccessorCase
{
    Accessor accessor;
    Sample sample;
    const char* result; // with errors suppressed when error is set (the fallback)
    const char* error;  // "" when the accessor takes the value
};

// Each accessor has rows of its own because they do not agree on every input. GetArgFloat takes
// "-42" where GetArgReal refuses it; "12abc" is an error for GetArgInt32 but 0 for GetArgUInt32;
// NaN gives 0 as a 32-bit integer and the smallest value as a 64-bit one. Bringing two accessors
// into line therefore breaks rows here.
TEST(ArgumentAccessors, FollowTheConversionTable)
{
    using A = Accessor;
    using S = Sample;
    // Reals become integers by cutting toward zero and then keeping the low bits: -2.9 gives -2,
    // 4294967297 gives 1, and -1.5 as unsigned gives -1 and so 4294967295. A Boolean is true above
    // 0.5, so 0.5 and -5 are false. Messages count arguments from 1 although the code passes index
    // 0. The fallback after an error is 0, false or an empty text, but -1 for GetArgPtrOrNumber.
    const AccessorCase cases[] = {
        // GetArgBool
        {A::Bool, S::Real0_5, "false", ""},
        {A::Bool, S::Real0_51, "true", ""},
        {A::Bool, S::BoolTrue, "true", ""},
        {A::Bool, S::Int32Minus5, "false", ""},
        {A::Bool, S::Int64Big, "true", ""},
        {A::Bool, S::Struct, "true", ""},
        {A::Bool, S::NullObject, "false", ""},
        {A::Bool, S::Pointer, "true", ""},
        {A::Bool, S::NullPointer, "false", ""},
        {A::Bool, S::Undefined, "false", ""},
        {A::Bool, S::Str42, "false", "fn argument 1 incorrect type (string) expecting a Boolean (ZrGB)"},
        {A::Bool, S::Array, "false", "fn argument 1 incorrect type (array) expecting a Boolean (ZrGB)"},
        // GetArgInt32
        {A::Int32, S::Real2_9, "2", ""},
        {A::Int32, S::RealMinus2_9, "-2", ""},
        {A::Int32, S::Real4294967297, "1", ""},
        {A::Int32, S::RealNaN, "0", ""},
        {A::Int32, S::BoolTrue, "1", ""},
        {A::Int32, S::Int32Minus5, "-5", ""},
        {A::Int32, S::Int64Big, "5", ""},
        {A::Int32, S::Str42, "42", ""},
        {A::Int32, S::StrHex, "16", ""},
        {A::Int32, S::StrMinus42, "0", "fn argument 1 incorrect type (string) expecting a Number (ZrGI32)"},
        {A::Int32, S::StrAbc, "0", "fn argument 1 incorrect type (string) expecting a Number (ZrGI32)"},
        {A::Int32, S::StrNoRecord, "0", "fn argument 1 incorrect type (string) expecting a Number (ZrGI32)"},
        {A::Int32, S::Str12abc, "0",
         "fn argument 1 unable to convert to integer from provided string (12abc), result is nan"},
        {A::Int32, S::Struct, "0", "fn argument 1 unable to convert to integer, result is nan"},
        {A::Int32, S::Pointer, "0", "fn argument 1 incorrect type (ptr) expecting a Number (ZrGI32)"},
        {A::Int32, S::Undefined, "0", "fn argument 1 incorrect type (undefined) expecting a Number (ZrGI32)"},
        {A::Int32, S::Unset, "0", "fn argument 1 incorrect type (unknown) expecting a Number (ZrGI32)"},
        {A::Int32, S::Vec3, "0", "fn argument 1 incorrect type (vec3) expecting a Number (ZrGI32)"},
        // GetArgUInt32
        {A::UInt32, S::RealMinus1_5, "4294967295", ""},
        {A::UInt32, S::Real4294967296, "0", ""},
        {A::UInt32, S::Real4294967297, "1", ""},
        {A::UInt32, S::RealNaN, "0", ""},
        {A::UInt32, S::Int32Minus5, "4294967291", ""},
        {A::UInt32, S::Int64Big, "5", ""},
        {A::UInt32, S::Str42, "42", ""},
        {A::UInt32, S::Str12abc, "0", ""}, // NaN, and no NaN check here
        {A::UInt32, S::StrMinus42, "0", "fn argument 1 incorrect type (string) expecting a Number (ZrGU32)"},
        {A::UInt32, S::Pointer, "0", "fn argument 1 incorrect type (ptr) expecting a Number (ZrGU32)"},
        // GetArgInt64
        {A::Int64, S::Real2_9, "2", ""},
        {A::Int64, S::RealNaN, "-9223372036854775808", ""},
        {A::Int64, S::Int32Minus5, "-5", ""},
        {A::Int64, S::Int64Big, "4294967301", ""},
        {A::Int64, S::StrBigInt, "9007199254740993", ""},
        {A::Int64, S::StrHex, "16", ""},
        {A::Int64, S::StrAbc, "0", "fn argument 1 incorrect type (string) expecting a Number"},
        {A::Int64, S::Undefined, "0", "fn argument 1 incorrect type (undefined) expecting a Number"},
        // GetArgReal
        {A::Real, S::Real3_25, "3.25", ""},
        {A::Real, S::BoolTrue, "1", ""},
        {A::Real, S::Int32Minus5, "-5", ""},
        {A::Real, S::Int64Big, "4294967301", ""},
        {A::Real, S::Str42, "42", ""},
        {A::Real, S::StrMinus42, "0", "fn argument 1 incorrect type (string) expecting a Number (ZrGR)"},
        {A::Real, S::NullPointer, "0", "fn argument 1 incorrect type (ptr) expecting a Number (ZrGR)"},
        {A::Real, S::Array, "0", "fn argument 1 incorrect type (array) expecting a Number (ZrGR)"},
        // GetArgFloat
        {A::Float, S::Real3_25, "3.25", ""},
        {A::Float, S::Int32Minus5, "-5", ""},
        {A::Float, S::StrMinus42, "-42", ""},
        {A::Float, S::Str42, "42", ""},
        {A::Float, S::StrAbc, "0", "fn argument 1 incorrect type (string) expecting a Number (ZrGF)"},
        {A::Float, S::Undefined, "0", "fn argument 1 incorrect type (undefined) expecting a Number (ZrGF)"},
        // GetArgPtr
        {A::Ptr, S::Pointer, "ptr:1234", ""},
        {A::Ptr, S::NullPointer, "ptr:0", ""},
        {A::Ptr, S::Real3, "ptr:0", "fn argument 1 incorrect type (number) expecting a Pointer"},
        {A::Ptr, S::Int64Big, "ptr:0", "fn argument 1 incorrect type (int64) expecting a Pointer"},
        // GetArgPtrOrNumber
        {A::PtrOrNumber, S::Real2_9, "2", ""},
        {A::PtrOrNumber, S::Int32Minus5, "-5", ""},
        {A::PtrOrNumber, S::Int64Big, "4294967301", ""},
        {A::PtrOrNumber, S::Pointer, "4660", ""},
        {A::PtrOrNumber, S::BoolTrue, "-1",
         "fn argument 1 incorrect type (bool) expecting a Number or Pointer"},
        {A::PtrOrNumber, S::Str42, "-1",
         "fn argument 1 incorrect type (string) expecting a Number or Pointer"},
        // GetArgString
        {A::String, S::Real3, "3", ""},
        {A::String, S::Real3_25, "3.25", ""},
        {A::String, S::RealMinus1_5, "-1.50", ""},
        {A::String, S::BoolTrue, "1", ""},
        {A::String, S::Int32Minus5, "-5", ""},
        {A::String, S::Int64Big, "4294967301", ""},
        {A::String, S::Str12abc, "12abc", ""},
        {A::String, S::StrNoRecord, "", ""},
        {A::String, S::Struct, "", ""}, // a struct without toString adds nothing
        {A::String, S::Undefined, "", "fn argument 1 incorrect type (undefined) expecting a String (ZrGS)"},
        {A::String, S::Pointer, "", "fn argument 1 incorrect type (ptr) expecting a String (ZrGS)"},
        {A::String, S::Array, "", "fn argument 1 incorrect type (array) expecting a String (ZrGS)"},
    };

    ZrObjectBase* structObject = AllocObject(2, KIND_UNSET, OBJECT_KIND_STRUCT);
    RefDynamicArrayOfRValue* array = NewArrayObject();
    // Supplies the "fn" that begins the expected messages, so it has to exist for the whole loop.
    RunningBuiltin running("fn");
    for (const AccessorCase& c : cases)
    {
        // Rows have no names; a failure prints the positions of the accessor and the sample in
        // their enums instead.
        SCOPED_TRACE(::testing::Message() << "accessor " << int(c.accessor) << " sample " << int(c.sample));
        RValue arg = Make(c.sample, structObject, array);
        if (*c.error == '\0')
        {
            std::string result;
            // ErrorOf hands back the message, empty when there was none, so the accessor's own
            // result has to leave the lambda through a captured variable.
            EXPECT_EQ(ErrorOf([&] { result = Call(c.accessor, &arg); }), "");
            EXPECT_EQ(result, c.result);
        }
        else
        {
            EXPECT_EQ(ErrorOf([&] { Call(c.accessor, &arg); }), c.error);
            // Begins after the ErrorOf check, which needs the error to be raised; the second call
            // then runs on to the fallback value.
            ErrorSuppressScope suppress;
            EXPECT_EQ(Call(c.accessor, &arg), c.result);
        }
        RValue_Free(&arg);
    }
    // The string rows left their texts in the global scratch, and this gives them back.
    ResetStringScratch();
    structObject->Free(false);
    array->Free(false);
}

TEST(ArgumentAccessors, NullBuiltinNameIsNamedEmpty)
{
    // With no builtin name the message keeps the space that follows the name, hence the leading
    // blank in the expected text.
    RunningBuiltin running(nullptr);
    RValue arg = OfKind(KIND_VEC4);
    EXPECT_EQ(ErrorOf([&] { GetArgInt32(&arg, 0); }),
              " argument 1 incorrect type (vec4) expecting a Number (ZrGI32)");
}

TEST(StringScratch, TextsStayValidUntilTheNextRewindAcrossGrowth)
{
    ResetStringScratch();
    RValue args[3] = {Real(3.5), Real(1e300), Int32(77)};
    const char* first = GetArgString(args, 0);
    const char* second = GetArgString(args, 1); // needs a larger block
    const char* third = GetArgString(args, 2);
    EXPECT_STREQ(first, "3.50");
    EXPECT_EQ(std::string(second).size(), 304u); // 301 digits and ".00"
    EXPECT_EQ(std::string(second).substr(0, 4), "1000");
    EXPECT_STREQ(third, "77");
    // Growing takes a new block and keeps the old one as retired instead of moving the texts. That
    // is why the pointer in first still reads "3.50"; the retired block goes at the next full
    // rewind.
    EXPECT_NE(StringScratch.retired, nullptr);
    ResetStringScratch();
    EXPECT_EQ(StringScratch.retired, nullptr);
    EXPECT_EQ(StringScratch.cursor, StringScratch.base);

    // Reserve grows to the larger of capacity * 3/2 and n * 3/2.
    const int64_t capacity = StringScratch.capacity;
    // Exactly the whole block still fits and comes back at its start. The next request, however
    // small, has to grow: at a capacity of 1000 the choice is between 1500 and 4 * 3/2 = 6, and
    // the larger wins.
    char* a = StringScratch_Reserve(int(capacity));
    EXPECT_EQ(a, StringScratch.base);
    char* b = StringScratch_Reserve(4);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(StringScratch.capacity, capacity * 3 / 2);
    ResetStringScratch();
}

// A run of code that begins while texts are held (a struct argument's
// toString inside a builtin's argument reading) rewinds only to where it
// began, also when it grows the scratch, nested too; the texts before it
// stay valid, and the outermost rewind gives everything back.
TEST(StringScratch, RunsThatBeginOverHeldTextsKeepThem)
{
    ResetStringScratch();
    RValue args[3] = {Real(12), Real(1e300), Int32(345)};
    const char* held = GetArgString(args, 0);
    {
        // (No run level starts over an empty scratch.)
        const StringScratchLevel outer;
        // The level counts because "12" is already held when it begins.
        EXPECT_EQ(StringScratch.levels, 1);
        const char* inner = GetArgString(args, 2);
        ResetStringScratch(); // a builtin inside the run ends
        EXPECT_STREQ(held, "12");
        // The rewind went back to where the level began, just behind "12", so the same text lands
        // at the same address and inner is valid again.
        EXPECT_EQ(GetArgString(args, 2), inner);
        {
            const StringScratchLevel nested;
            EXPECT_EQ(StringScratch.levels, 2);
            const char* number = GetArgString(args, 1);
            // More than the block holds: a larger one.
            char* grown = StringScratch_Reserve(int(StringScratch.capacity) + 1);
            ASSERT_NE(grown, nullptr);
            // Makes the reserved space an empty text.
            grown[0] = '\0';
            ResetStringScratch();
            // The nested level began in an older block, so nothing in the current one belongs to
            // an outer run and the cursor can go back to its very start.
            EXPECT_EQ(StringScratch.cursor, StringScratch.base);
            // The rewind gave this text back, but its block is merely retired while levels are
            // open, and later texts go to the newer block, so the characters are still there.
            EXPECT_EQ(std::string(number).substr(0, 4), "1000");
            EXPECT_STREQ(inner, "345");
        }
        EXPECT_EQ(StringScratch.levels, 1);
        ResetStringScratch();
        EXPECT_STREQ(held, "12");
        EXPECT_STREQ(inner, "345");
        EXPECT_NE(StringScratch.retired, nullptr) << "blocks the levels' texts are in stay";
    }
    EXPECT_EQ(StringScratch.levels, 0);
    EXPECT_STREQ(held, "12");
    // With no level open the rewind is complete: the retired blocks go as well, and held must not
    // be read after this.
    ResetStringScratch();
    EXPECT_EQ(StringScratch.retired, nullptr);
    EXPECT_EQ(StringScratch.cursor, StringScratch.base);
    {
        const StringScratchLevel none;
        EXPECT_EQ(StringScratch.levels, 0);
    }
}

// A run that grows the scratch leaves the texts held before it in the
// block it left behind and ends with the current block empty: they are held
// all the same, so code that runs next (a later argument's conversion)
// begins a level over them, and what its builtins give back keeps them.
TEST(StringScratch, TextsInABlockLeftBehindStayHeldWhileLaterCodeRuns)
{
    ResetStringScratch();
    RValue args[2] = {Int32(12345678), Real(1e300)};
    const char* held = GetArgString(args, 0);
    EXPECT_TRUE(StringScratch_Holds());
    {
        const StringScratchLevel grows;
        char* grown = StringScratch_Reserve(int(StringScratch.capacity) + 1);
        ASSERT_NE(grown, nullptr);
        grown[0] = '\0';
        ResetStringScratch();
    }
    EXPECT_EQ(StringScratch.levels, 0);
    // The cursor alone would suggest an empty scratch here. StringScratch_Holds has to look at the
    // retired blocks too, or the next run would open no level and its first rewind would free the
    // text in held.
    EXPECT_EQ(StringScratch.cursor, StringScratch.base);
    EXPECT_TRUE(StringScratch_Holds()) << "the text before the growth is in the block left behind";
    {
        const StringScratchLevel runs;
        EXPECT_EQ(StringScratch.levels, 1);
        EXPECT_EQ(std::string(GetArgString(args, 1)).substr(0, 4), "1000");
        ResetStringScratch();
        EXPECT_NE(StringScratch.retired, nullptr);
        EXPECT_STREQ(held, "12345678");
    }
    EXPECT_STREQ(held, "12345678");
    ResetStringScratch();
    // Outside the levels a rewind ends the hold on the old block too, so nothing is held any more.
    EXPECT_FALSE(StringScratch_Holds());
    EXPECT_EQ(StringScratch.retired, nullptr);
}

TEST(CodeAllocation, HelpersAndArgumentRelativeFlag)
{
    void* p = Code_Alloc(24);
    ASSERT_NE(p, nullptr);
    // The block may move, so the old pointer is replaced by the result.
    p = Code_Realloc(p, 48);
    ASSERT_NE(p, nullptr);
    Code_Free(p);
    // A size of zero gives null, so a null result does not by itself mean that memory ran out.
    EXPECT_EQ(Code_Alloc(0), nullptr);

    EXPECT_FALSE(Code_GetArgumentRelative());
    // The flag is not a plain "non-zero" test: 2 leaves it off and 1 turns it on.
    Code_SetArgumentRelative(2);
    EXPECT_FALSE(Code_GetArgumentRelative());
    Code_SetArgumentRelative(1);
    EXPECT_TRUE(Code_GetArgumentRelative());
    // The flag is global, so it is put back to off for the tests that follow.
    Code_SetArgumentRelative(0);
}

} // namespace
