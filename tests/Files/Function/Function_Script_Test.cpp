// The script builtins: script_exists, script_get_name, script_execute and
// script_execute_ext.
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Function/Function_Script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vmtest;

namespace
{

// txs_Script_pair records its two arguments (padded with undefined) and
// returns the first.
const char* kScripts = R"(
code txs_Script_pair args=2
    push.v argument.argument1
    push.v argument.argument0
    call.i record 2
    popz.v
    push.v argument.argument0
    ret.v
end
script txs_Script_pair txs_Script_pair
script -
)";

GameOptions Options()
{
    GameOptions options;
    options.languageBuiltins = true;
    return options;
}

void Call(const char* name, RValue& result, std::vector<RValue> args)
{
    int index = -1;
    ASSERT_TRUE(FindFunctionIndex(name, &index)) << name;
    BuiltinEntry* entry = nullptr;
    BuiltinFn function = nullptr;
    int argc = 0;
    GetBuiltinEntry(index, &entry, &function, &argc);
    function(result, nullptr, nullptr, int(args.size()), args.data());
    for (RValue& v : args)
        RValue_Free(&v);
}

std::string ErrorOf(const char* name, std::vector<RValue> args)
{
    try
    {
        Value result;
        Call(name, result.v, std::move(args));
    }
    catch (const ZrTXSException& e)
    {
        return e.Message();
    }
    return "";
}

RValue ArrayOf(std::vector<double> values)
{
    RValue v;
    v.flags = 0;
    v.kind = KIND_ARRAY;
    v.arr = NewArrayObject();
    for (double d : values)
    {
        RValue e = Real(d);
        v.arr->Append(&e);
    }
    return v;
}

// The arguments of the recorded calls, as numbers (-1 for undefined).
std::vector<double> RecordedNumbers()
{
    std::vector<double> out;
    for (const RecordedCall& call : Recorded())
        for (const RValue& v : call.arguments)
            out.push_back((v.kind & KIND_MASK) == KIND_REAL ? v.real : -1);
    return out;
}

TEST(ScriptBuiltins, ExistsAndNames)
{
    Game game(kScripts, Options());
    struct Case
    {
        double argument;
        bool exists;
        const char* name;
    };
    const Case cases[] = {
        {0, true, nullptr},       {100000, true, "pair"}, {1, false, nullptr}, {100001, false, "<undefined>"},
        {-1, false, "<unknown>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.argument);
        Value exists;
        Call("script_exists", exists.v, {Real(c.argument)});
        EXPECT_EQ(exists.v.real, c.exists ? 1.0 : 0.0);
        if (c.name != nullptr)
        {
            Value name;
            Call("script_get_name", name.v, {Real(c.argument)});
            EXPECT_EQ(name.Text(), c.name);
        }
    }
    // A builtin index names the builtin.
    int index = -1;
    ASSERT_TRUE(FindFunctionIndex("script_execute", &index));
    Value builtinName;
    Call("script_get_name", builtinName.v, {Real(index)});
    EXPECT_EQ(builtinName.Text(), "script_execute");
    // A method value gives the name it carries.
    Value method;
    ASSERT_TRUE(VM_MakeMethodForIndex(&method.v, 100000));
    Value methodName;
    RValue copy;
    RValue_SetUndefined(&copy);
    RValue_Copy(&copy, &method.v);
    Call("script_get_name", methodName.v, {copy});
    EXPECT_EQ(methodName.Text(), "txs_Script_pair");
}

TEST(ScriptBuiltins, ExecuteRunsScriptsAndBuiltins)
{
    Game game(kScripts, Options());
    ClearRecorded();
    Value result;
    Call("script_execute", result.v, {Real(100000), Real(7)});
    EXPECT_EQ(result.v.real, 7.0);
    EXPECT_EQ(RecordedNumbers(), (std::vector<double>{7, -1}));

    // A builtin index calls the builtin with the remaining arguments.
    int record = -1;
    ASSERT_TRUE(FindFunctionIndex("record", &record));
    ClearRecorded();
    Value count;
    Call("script_execute", count.v, {Real(record), Real(1), Real(2), Real(3)});
    EXPECT_EQ(count.v.real, 3.0);
    EXPECT_EQ(RecordedNumbers(), (std::vector<double>{1, 2, 3}));

    for (double bad : {100001.0, 100050.0, -3.0, 99999.0})
    {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ErrorOf("script_execute", {Real(bad)}), "Trying to execute non-existing script.");
    }
    EXPECT_EQ(ErrorOf("script_execute", {}), "Trying to execute non-existing script.");
}

TEST(ScriptBuiltins, ExecuteExtTakesArgumentsFromAnArray)
{
    Game game(kScripts, Options());
    struct Case
    {
        const char* name;
        std::vector<RValue> extra; // after the script id
        std::vector<double> recorded;
        const char* error;
    };
    RValue text = Str("not an array");
    const std::vector<Case> cases = {
        {"whole array", {ArrayOf({4, 5})}, {4, 5}, nullptr},
        {"from an offset", {ArrayOf({4, 5}), Real(1)}, {5, -1}, nullptr},
        {"at most count", {ArrayOf({4, 5}), Real(0), Real(1)}, {4, -1}, nullptr},
        {"offset at the end", {ArrayOf({4, 5}), Real(2)}, {-1, -1}, nullptr},
        {"negative count", {ArrayOf({4, 5}), Real(0), Real(-1)}, {-1, -1}, nullptr},
        {"no array", {}, {-1, -1}, nullptr},
        {"not an array", {text}, {-1, -1}, nullptr},
        {"offset past the end", {ArrayOf({4, 5}), Real(3)}, {}, "array base offset 3 is out of range 0..2"},
        {"negative offset", {ArrayOf({4, 5}), Real(-1)}, {}, "array base offset -1 is out of range 0..2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ClearRecorded();
        std::vector<RValue> args = {Real(100000)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        if (c.error != nullptr)
        {
            EXPECT_EQ(ErrorOf("script_execute_ext", args), c.error);
            continue;
        }
        Value result;
        Call("script_execute_ext", result.v, args);
        EXPECT_EQ(RecordedNumbers(), c.recorded);
    }
    // The elements passed are copies: the array keeps them.
    RValue array = ArrayOf({8});
    RValue reference;
    RValue_SetUndefined(&reference);
    RValue_Copy(&reference, &array);
    Value result;
    Call("script_execute_ext", result.v, {Real(100000), array});
    EXPECT_EQ(reference.arr->items[0].real, 8.0);
    RValue_Free(&reference);
}

} // namespace
