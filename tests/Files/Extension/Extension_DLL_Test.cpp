// Native calls: every mix of real and string parameters up to four with both
// result types, five to sixteen reals, the builtin signature, argument
// conversions, the library-name patterns, redefinition and freeing, the
// external_* builtins, RegisterCallbacks, PreGraphicsInitialisation; and the
// runner-interface services the libraries call.
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Extension/Extension_DLL.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Extension/Extension_Services.h"
#include "Files/Extension/Extension_TestSupport.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Function/Function_External.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Support/Support_DsList.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_IniFile.h"
#include "Talvexion.h"
#include "TestSupport/TestFileArea.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using vmtest::Value;

namespace
{

// The file area is a member, so it exists before SetUp runs and outlives TearDown. Each test
// starts with the extension services installed and the test library's support state reset.
class NativeCalls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Runner_InstallExtensionServices();
        exttest::Reset();
    }
    void TearDown() override
    {
        // The switch is global. It is put back here as well as in the test that sets it, because a
        // failed ASSERT leaves that test early and later tests would then get 0 from ordinary
        // native calls.
        g_bNativeCallsDisabled = false;
        Builtin_FreeAll();
    }
    TestFileArea area;
};

// Arguments for a mix: parameter i is "s<i>" when bit i is set, else i + 0.5.
std::vector<RValue> MixArguments(int n, unsigned mask)
{
    // With n = 3 and mask 5 (binary 101) the arguments are "s0", 1.5 and "s2".
    std::vector<RValue> args(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        if ((mask >> i) & 1u)
        {
            RValue_SetUndefined(&args[size_t(i)]);
            SetStringValue(&args[size_t(i)], ("s" + std::to_string(i)).c_str());
        }
        else
            RValue_SetReal(&args[size_t(i)], i + 0.5);
    }
    return args;
}

// The caller keeps ownership of its arguments: the same vector may be passed to several calls and
// is freed once, after the last of them.
void FreeAll(std::vector<RValue>& args)
{
    for (RValue& a : args)
        RValue_Free(&a);
}

// Gives one comparable text for either result type. A real comes back with the six decimals of
// std::to_string, so a call that should have returned a string but did not shows up as a number in
// the failure message.
std::string Call(int32_t index, std::vector<RValue>& args, Value& result)
{
    DLL_Call(nullptr, nullptr, index, int32_t(args.size()), args.data(), &result.v);
    return result.Kind() == KIND_STRING ? result.Text() : std::to_string(result.v.real);
}

} // namespace

TEST_F(NativeCalls, EveryMixOfUpToFourRealAndStringParametersWithEitherResult)
{
    for (int n = 0; n <= 4; ++n)
    {
        // The masks run through all 2^n mixes, 1 + 2 + 4 + 8 + 16 = 31 in total, and each is
        // called once with a string result and once with a real one.
        for (unsigned mask = 0; mask < (1u << n); ++mask)
        {
            std::string bits, text, name = "mix" + std::to_string(n);
            int32_t types[DLL_MAX_ARGS + 1] = {};
            // The function without parameters has fixed answers, 42 and "none"; the others are
            // worked out from their arguments.
            double sum = n == 0 ? 42 : 0;
            for (int i = 0; i < n; ++i)
            {
                // The leftmost character of the symbol's bits is parameter 0, the lowest bit of
                // the mask. For n = 2 and mask 2 the symbol is mix2_01, the text "0.5,'s1'" and
                // the sum 1 * 0.5 + 2 * 2.25 = 5.
                const bool isString = (mask >> i) & 1u;
                bits += isString ? '1' : '0';
                types[i] = isString ? 1 : 0;
                text += isString ? "'s" + std::to_string(i) + "'," : std::to_string(i) + ".5,";
                // Each parameter is weighted by its position, so two reals that arrive in swapped
                // places change the sum. A string counts as 2.25.
                sum += (i + 1) * (isString ? 2.25 : i + 0.5);
            }
            // Drops the comma left after the last parameter.
            if (!text.empty())
                text.pop_back();
            if (n == 0)
                text = "none";
            else
                name += "_" + bits;
            std::vector<RValue> args = MixArguments(n, mask);
            Value result;
            // The last argument asks for a string result. The third one differs between this
            // definition and the next, and both calls have to work.
            const int32_t s = DLL_Define(exttest::LibraryPath(), (name + "_s").c_str(), 0, n, types, true);
            ASSERT_GE(s, 0) << name;
            EXPECT_EQ(Call(s, args, result), text) << name;
            const int32_t r = DLL_Define(exttest::LibraryPath(), (name + "_r").c_str(), 1, n, types, false);
            ASSERT_GE(r, 0) << name;
            // Called directly instead of through Call, so that the kind can be checked and the
            // number compared without rounding to six decimals.
            DLL_Call(nullptr, nullptr, r, n, args.data(), &result.v);
            EXPECT_EQ(result.Kind(), KIND_REAL) << name;
            EXPECT_DOUBLE_EQ(result.v.real, sum) << name;
            FreeAll(args);
        }
    }
}

TEST_F(NativeCalls, ConversionsCountsAndTheBuiltinSignature)
{
    // All types are 0, which declares every parameter as a real.
    const int32_t reals[DLL_MAX_ARGS + 1] = {};
    const int32_t sum16 = DLL_Define(exttest::LibraryPath(), "sum16", 0, 16, reals, false);
    ASSERT_GE(sum16, 0);
    std::vector<RValue> args(16);
    double expected = 0;
    for (int i = 0; i < 16; ++i)
    {
        RValue_SetReal(&args[size_t(i)], i);
        // Parameter i holds i and has the weight i + 1, so the sum over 0 to 15 is 1240 + 120 =
        // 1360.
        expected += (i + 1) * i;
    }
    // Ints, int64s and bools are read as reals.
    args[3].kind = KIND_INT32;
    // The whole 64-bit field is cleared before its 32-bit part is written, so nothing of the
    // earlier real 3.0 remains beside the 3.
    args[3].i64 = 0;
    args[3].i32 = 3;
    args[4].kind = KIND_INT64;
    args[4].i64 = 4;
    // Only the kind changes here. A bool keeps its value in the real field, which still holds 1.0.
    args[1].kind = KIND_BOOL;
    Value result;
    DLL_Call(nullptr, nullptr, sum16, 16, args.data(), &result.v);
    EXPECT_EQ(result.v.real, expected);
    // A wrong count gives real 0 without a call; so does -ext.
    DLL_Call(nullptr, nullptr, sum16, 15, args.data(), &result.v);
    // The result held 1360 before this call, so the 0 shows that a refused call still writes its
    // result.
    EXPECT_EQ(result.v.real, 0.0);
    g_bNativeCallsDisabled = true;
    DLL_Call(nullptr, nullptr, sum16, 16, args.data(), &result.v);
    EXPECT_EQ(result.v.real, 0.0);

    // The builtin signature still runs with -ext, with any argument count and
    // the values as they are.
    const int32_t builtin = DLL_Define(exttest::LibraryPath(), "ext_builtin", 0, 0, nullptr, false);
    ASSERT_GE(builtin, 0);
    EXPECT_EQ(DLL_GetFunction(builtin)->callKind, DLL_CALL_BUILTIN);
    // The address of the result stands in for the calling instance. It only has to be recognisable
    // when the library hands it back two lines below.
    DLL_Call(reinterpret_cast<CInstance*>(&result), nullptr, builtin, 3, args.data(), &result.v);
    // Arguments 0 and 2 add their values 0 and 2; argument 1 was turned into a bool above and adds
    // nothing.
    EXPECT_EQ(result.v.real, 300 + 0 + 2); // the bool argument is no real to the library
    EXPECT_EQ(reinterpret_cast<void* (*)()>(exttest::Symbol("ext_builtin_self"))(), &result);
    // Native calls are needed again: the functions below have ordinary signatures and would give 0
    // without being called.
    g_bNativeCallsDisabled = false;

    // A string where a real is declared arrives as 0; a real where a string
    // is declared as null; a null string result is the empty string.
    const int32_t types[DLL_MAX_ARGS + 1] = {0, 1};
    // The symbol takes a real and then a string. The arguments below come the other way round, so
    // both fail to match.
    const int32_t mix = DLL_Define(exttest::LibraryPath(), "mix2_01_s", 0, 2, types, true);
    std::vector<RValue> swapped(2);
    RValue_SetUndefined(&swapped[0]);
    SetStringValue(&swapped[0], "text");
    RValue_SetReal(&swapped[1], 5);
    EXPECT_EQ(Call(mix, swapped, result), "0,null");
    FreeAll(swapped);
    const int32_t none = DLL_Define(exttest::LibraryPath(), "null_text", 0, 0, nullptr, true);
    DLL_Call(nullptr, nullptr, none, 0, nullptr, &result.v);
    EXPECT_EQ(result.Text(), "");
    // Refused signatures and unknown indices.
    const int32_t strings[DLL_MAX_ARGS + 1] = {0, 0, 0, 0, 1};
    // Above four parameters only reals are allowed, and here the fifth is a string. The next two
    // lines go over the limit of 16 parameters and ask for a symbol the library does not have.
    EXPECT_EQ(DLL_Define(exttest::LibraryPath(), "sum5", 0, 5, strings, false), -1);
    EXPECT_EQ(DLL_Define(exttest::LibraryPath(), "sum16", 0, 17, reals, false), -1);
    EXPECT_EQ(DLL_Define(exttest::LibraryPath(), "no_such_symbol", 0, 0, nullptr, false), -1);
    // Set to 9 first, so that the 0 afterwards must have been written by the call with the unknown
    // index.
    RValue_SetReal(&result.v, 9);
    DLL_Call(nullptr, nullptr, 100000, 0, nullptr, &result.v);
    EXPECT_EQ(result.v.real, 0.0);
}

TEST_F(NativeCalls, LibraryNamesSaveAreaBundlePatternsRedefinitionAndFree)
{
    // mylib.dll is found as libmylib.so in the bundle (the second pattern).
    std::filesystem::copy_file(exttest::LibraryPath(), area.Run() + "/assets/libmylib.so");
    const int32_t first = DLL_Define("mylib.dll", "mix0_r", 0, 0, nullptr, false);
    ASSERT_GE(first, 0);
    EXPECT_STREQ(DLL_GetFunction(first)->libraryPath, "assets/libmylib.so");
    // Defining the same library name and symbol again gives back the existing index instead of a
    // new entry.
    EXPECT_EQ(DLL_Define("mylib.dll", "mix0_r", 0, 0, nullptr, false), first);
    Value result;
    DLL_Call(nullptr, nullptr, first, 0, nullptr, &result.v);
    EXPECT_EQ(result.v.real, 42.0);
    // Freeing by another name frees nothing; by the path it unbinds.
    DLL_Free("mylib.dll");
    EXPECT_NE(DLL_GetFunction(first)->handle, nullptr);
    DLL_Free("assets/libmylib.so");
    // The entry outlives its library: the index stays valid with a null handle, and calling it
    // gives 0 until the function is defined again.
    EXPECT_EQ(DLL_GetFunction(first)->handle, nullptr);
    DLL_Call(nullptr, nullptr, first, 0, nullptr, &result.v);
    EXPECT_EQ(result.v.real, 0.0);
    // Defined again after the free, the same index calls the reopened library.
    EXPECT_EQ(DLL_Define("mylib.dll", "mix0_r", 0, 0, nullptr, false), first);
    DLL_Call(nullptr, nullptr, first, 0, nullptr, &result.v);
    EXPECT_EQ(result.v.real, 42.0);
    // A file of that name in the save area comes before the bundle's.
    std::filesystem::create_directories(area.SaveArea());
    std::filesystem::copy_file(exttest::LibraryPath(), area.SaveArea() + "/savedlib.so");
    const int32_t saved = DLL_Define("savedlib.so", "mix0_s", 0, 0, nullptr, true);
    ASSERT_GE(saved, 0);
    // SaveArea() already ends in a slash, so none is added here; the doubled slash in the copy
    // above names the same file.
    EXPECT_EQ(std::string(DLL_GetFunction(saved)->libraryPath), area.SaveArea() + "savedlib.so");
}

TEST_F(NativeCalls, TheExternalBuiltins)
{
    // The builtins have to be registered before the lambda below can find them by name.
    InitExternalFunctions();
    // Calls a builtin by its name, with no self or other instance, and returns the message it
    // threw, or an empty text when it threw nothing. The arguments are taken by value and freed
    // here on both paths, so a caller can build them in place.
    auto run = [](const char* name, std::vector<RValue> args, Value& result) -> std::string
    {
        int index = -1;
        FindFunctionIndex(name, &index);
        BuiltinEntry* entry = nullptr;
        BuiltinFn fn = nullptr;
        int argc = 0;
        GetBuiltinEntry(index, &entry, &fn, &argc);
        std::string error;
        try
        {
            fn(result.v, nullptr, nullptr, int(args.size()), args.data());
        }
        catch (const ZrTXSException& e)
        {
            error = e.Message();
        }
        FreeAll(args);
        return error;
    };
    auto text = [](const char* t)
    {
        RValue v;
        RValue_SetUndefined(&v);
        SetStringValue(&v, t);
        return v;
    };
    auto real = [](double d)
    {
        RValue v;
        RValue_SetReal(&v, d);
        return v;
    };
    Value result;
    // After the library and the symbol come two numbers, then the argument count and one type for
    // each argument. The type 2 is neither 0 nor 1 and is bound as a real: external_call with 4
    // returns 1 * 4 = 4.
    EXPECT_EQ(run("external_define",
                  {text(exttest::LibraryPath()), text("mix1_0_r"), real(0), real(0), real(1), real(2)},
                  result),
              "");
    const double index = result.v.real;
    EXPECT_GE(index, 0.0);
    EXPECT_EQ(run("external_call", {real(index), real(4)}, result), "");
    EXPECT_EQ(result.v.real, 4.0);
    // An index that was never defined raises no error here but gives -1, unlike DLL_Call, which
    // gives 0.
    EXPECT_EQ(run("external_call", {real(-3)}, result), "");
    EXPECT_EQ(result.v.real, -1.0);

    struct Case
    {
        std::vector<double> counts; // argument count n, then the types
        const char* error;
    };
    // Each row is meant to fail one check only. {2, 0} announces two arguments but brings one
    // type; the row of 5 has the right number of types but a string among them; {0} is a valid
    // signature, so its failure comes from the missing symbol.
    const Case cases[] = {
        {{2, 0}, "Wrong number of arguments to external_define()"},
        {{17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "DLL functions can have at most 16 arguments"},
        {{5, 0, 0, 0, 0, 1}, "DLL functions with more than 4 arguments cannot have string arguments"},
        {{0}, "Error defining an external function."},
    };
    for (const Case& c : cases)
    {
        // A row with only a count asks for a symbol that does not exist. The other rows name sum5,
        // which does, so the signature alone is what gets them refused.
        std::vector<RValue> args = {text(exttest::LibraryPath()),
                                    text(c.counts.size() == 1 ? "nothing" : "sum5"), real(0), real(0)};
        for (double d : c.counts)
            args.push_back(real(d));
        EXPECT_EQ(run("external_define", args, result), c.error);
        EXPECT_EQ(result.v.real, -1.0);
    }
    // external_free by the path the library was opened under.
    EXPECT_EQ(run("external_free", {text(exttest::LibraryPath())}, result), "");
    EXPECT_EQ(DLL_GetFunction(int32_t(index))->handle, nullptr);
}

TEST_F(NativeCalls, RegisterCallbacksAndPreGraphicsInitialisation)
{
    // No DLL_Call follows: defining a function from the library is enough for it to receive the
    // callbacks checked below.
    ASSERT_GE(DLL_Define(exttest::LibraryPath(), "ext_RegisterCallbacks", 0, 0, nullptr, false), 0);
    void* const* callbacks = exttest::Callbacks();
    // The typed pointer makes the compiler check the signature of Async_QueueEvent before the cast
    // to void* hides it.
    void (*queue)(int32_t, int32_t) = Async_QueueEvent;
    EXPECT_EQ(callbacks[0], reinterpret_cast<void*>(queue));
    EXPECT_EQ(callbacks[1], reinterpret_cast<void*>(g_ExtensionLaterServices.dsMapCreateWith));
    EXPECT_EQ(callbacks[2], reinterpret_cast<void*>(g_ExtensionLaterServices.dsMapAddReal));
    EXPECT_EQ(callbacks[3], reinterpret_cast<void*>(g_ExtensionLaterServices.dsMapAddString));

    const std::string ini =
        "[Linux]\r\nDisplayName=x\r\n[Extra]\r\nPreGraphicsInitFile=" + std::string(exttest::LibraryPath()) +
        "\r\nPreGraphicsInitArg=hello world\r\n";
    IniFile file(IniText{ini.c_str()});
    // Reading the options is what calls the library. The argument holds a space and the lines end
    // in CR LF, and exactly "hello world" has to arrive.
    Runner_ReadOptionsIni(file);
    EXPECT_EQ(exttest::PreGraphicsArgument(), "hello world");
    EXPECT_EQ(DLL_CallByName(exttest::LibraryPath(), "no_such_symbol", "x"), -1);
    EXPECT_EQ(DLL_CallByName("no_such_library", "PreGraphicsInitialisation", "x"), -1);
    // Only the builtin-signature symbol: not called with a text.
    EXPECT_EQ(DLL_CallByName(exttest::LibraryPath(), "ext_builtin", "x"), -1);
}

TEST_F(NativeCalls, RunnerInterfaceServices)
{
    ZrRunnerInterface t;
    // Fills the table of function pointers; every service below is called through it, as a library
    // would do.
    Extension_BuildRunnerInterface(&t);
    // Base64 into a buffer of 4 x ceil(n / 3) + 4 bytes.
    char out[16];
    // Three bytes need 4 * 1 + 4 = 8, so 7 is refused although the four characters and their zero
    // would fit. Four bytes need 4 * 2 + 4 = 12.
    EXPECT_FALSE(t.Base64EncodeChecked("abc", 3, out, 7));
    EXPECT_TRUE(t.Base64EncodeChecked("abc", 3, out, 8));
    EXPECT_STREQ(out, "YWJj");
    EXPECT_FALSE(t.Base64EncodeChecked("abcd", 4, out, 3));

    // Buffers: an empty one gives null and 0; contents in and out.
    Buffer_InitFunctions();
    const int buffer = t.Buffer_Create(8, 1, 1);
    // Both outputs start with values that cannot be the answer, so null and 0 must have been
    // written. The buffer was created with size 8 but holds nothing yet, and the size reported is
    // that of its contents.
    void* data = &out;
    int size = -1;
    EXPECT_TRUE(t.BufferGetContent(buffer, &data, &size));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(t.BufferSetContent(buffer, 0, "hello", 5, true, false), 5);
    EXPECT_TRUE(t.BufferGetContent(buffer, &data, &size));
    ASSERT_EQ(size, 5);
    EXPECT_EQ(std::string(static_cast<char*>(data), 5), "hello");
    // The block handed out belongs to the caller, who gives it back through the same interface.
    t.Code_Free(data);
    EXPECT_FALSE(t.BufferGetContent(buffer + 100, &data, &size));
    EXPECT_EQ(t.BufferSetContent(buffer + 100, 0, "x", 1, true, false), -1);
    Buffer_FreeAll();

    // ds_map services.
    const int map = t.DsMap_CreateWith(1, "a", 1.0, nullptr);
    // The key "a" exists since the map was created, so the add is refused. That leaves the five
    // keys a to e counted below.
    EXPECT_FALSE(t.DsMap_AddReal(map, "a", 2.0));
    EXPECT_TRUE(t.DsMap_AddString(map, "b", "text"));
    EXPECT_TRUE(t.DsMap_AddInt64(map, "c", int64_t(1) << 40));
    t.DsMap_AddBool(map, "d", true);
    RValue value;
    RValue_SetReal(&value, 3.5);
    t.DsMap_AddValue(map, "e", &value);
    EXPECT_EQ(DsMap_Get(map)->Size(), 5);
    t.DsMap_Clear(map);
    EXPECT_EQ(DsMap_Get(map)->Size(), 0);
    // ds_list services; a list added to a map belongs to it.
    const int list = t.DsList_Create();
    ASSERT_GE(list, 0);
    t.DsList_AddInt64(list, 7);
    t.DsList_AddMap(list, t.DsMap_CreateWith(0));
    EXPECT_EQ(DsList_Find(list)->Size(), 2);
    t.DsList_Clear(list);
    EXPECT_EQ(DsList_Find(list)->Size(), 0);
    t.DsMap_AddList(map, "list", list);
    EXPECT_EQ(DsMap_Get(map)->Size(), 1);
    // The map takes the list it owns with it, so the list must not be destroyed separately.
    t.DsMap_Destroy(map);
    EXPECT_EQ(DsMap_Get(map), nullptr);
    EXPECT_EQ(DsList_Find(list), nullptr);

    // Structs.
    Value s;
    t.CreateStruct(&s.v);
    ASSERT_EQ(s.Kind(), KIND_OBJECT);
    t.StructAddReal(&s.v, "x", 2.5);
    t.StructAddString(&s.v, "name", "ext");
    t.StructAddInt(&s.v, "n", 3);
    t.StructAddBool(&s.v, "flag", true);
    EXPECT_EQ(t.ValueKind(&s.v), int(KIND_OBJECT));
    EXPECT_STREQ(t.ValueKindName(&s.v), "struct");

    // Values: copy, free, string, reals array.
    Value copy;
    t.SetStringValue(&copy.v, "abc");
    Value other;
    t.CopyValue(&other.v, &copy.v);
    EXPECT_EQ(other.Text(), "abc");
    // Freeing leaves the value undefined, ready to be filled again by the array below.
    t.FreeValue(&other.v);
    EXPECT_EQ(other.Kind(), KIND_UNDEFINED);
    const double reals[] = {1, 2, 3};
    t.CreateArrayFromReals(&other.v, 3, reals);
    ASSERT_EQ(other.Kind(), KIND_ARRAY);

    // Sandbox lists: directories as prefixes, files exactly.
    t.AddWriteDirectory("/tmp/ext_dir");
    t.AddReadFile("/tmp/ext_file");
    EXPECT_TRUE(Sandbox_IsAllowed(g_SandboxWriteList, "/tmp/ext_dir/inside"));
    EXPECT_TRUE(Sandbox_IsAllowed(g_SandboxReadList, "/tmp/ext_file"));
    // The name begins with the allowed file's name, which would be enough for a directory entry
    // but not for a file.
    EXPECT_FALSE(Sandbox_IsAllowed(g_SandboxReadList, "/tmp/ext_file2"));
    // Both lists are global, so they are emptied for the tests that run after this one.
    Sandbox_Clear(g_SandboxWriteList);
    Sandbox_Clear(g_SandboxReadList);

    // Mutexes and the mapped paths.
    void* mutex = t.MutexCreate("m");
    t.MutexLock(mutex);
    t.MutexUnlock(mutex);
    t.MutexDestroy(mutex);
    // Destroying a null mutex is accepted and does nothing.
    t.MutexDestroy(nullptr);
    char path[kLoadSavePathMax];
    // The name is put in lower case and placed under assets/.
    EXPECT_TRUE(t.MapBundlePath(path, sizeof path, "Data.TXT"));
    EXPECT_STREQ(path, "assets/data.txt");
    // A buffer too small for the path is left alone.
    char small[8] = "unset";
    // The mapped path has 15 characters and a terminating zero, 16 bytes in all, and there is room
    // for 8.
    EXPECT_FALSE(t.MapBundlePath(small, sizeof small, "Data.TXT"));
    EXPECT_STREQ(small, "unset");
    EXPECT_FALSE(t.MapSavePath(path, sizeof path, nullptr));
    EXPECT_EQ(t.reserved31, nullptr);
}
