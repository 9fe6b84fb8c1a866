// The script builtins: script_exists, script_get_name, script_execute and
// script_execute_ext.
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Function/Function_Script.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestScopedValue.h"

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


// again(n) returns n through n runs of itself, each made by script_execute
// (a native run inside the last); through a try when it is `caught`.
const std::string kAgain = R"(
code txs_Script_again args=1
    push.v argument.argument0
    push.e 0
    set.i.v gt
    bf @bottom
    push.v argument.argument0
    push.e 1
    sub.i.v
    push.i 100000
    conv.i.v
    call.i script_execute 2
    push.e 1
    add.i.v
    ret.v
@bottom:
    push.e 0
    conv.i.v
    ret.v
end
code main args=1
    push.v argument.argument0
    call.i txs_Script_again 1
    ret.v
end
script txs_Script_again txs_Script_again
)" + CatchingCode("caught", "args=1", "    push.v argument.argument0\n    call.i txs_Script_again 1\n");

// Each run that script_execute makes nests on the native stack: as deep as
// that stack holds, the runs give their result; deeper (a million), the
// run about to start raises the stack overflow instead of running off the
// stack's end, and a try around the first run catches it.
TEST(ScriptBuiltins, ExecuteNestedDeeperThanTheNativeStackHoldsOverflows)
{
    Game game(kAgain, Options());
    Value shallow;
    game.Run("main", &shallow.v, nullptr, nullptr, {Real(100)});
    EXPECT_EQ(shallow.v.real, 100.0);
    EXPECT_EQ(game.RunError("main", nullptr, {Real(1000000)}), "VM stack overflow in txs_Script_again");
    EXPECT_EQ(VM_CurrentExec, nullptr);
    Value caught;
    game.Run("caught", &caught.v, nullptr, nullptr, {Real(1000000)});
    ASSERT_EQ(caught.v.kind & KIND_MASK, KIND_OBJECT);
    const RValue* message = Member(caught.v.obj, "message");
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message->str->Text(), "VM stack overflow in txs_Script_again");
    EXPECT_EQ(VM_CurrentExec, nullptr);
}

// level(n, d, D) calls itself d deep and then, while n > 0, starts
// level(n - 1, D, D) through script_execute, as a run inside its own: n + 1
// runs, each D calls deep, all live at once; the innermost returns 7,
// which each gives back. Each call notes the peaks first.
const std::string kLevels = R"(
code txs_Script_level args=3
    call.i peak 0
    popz.v
    push.v argument.argument1
    push.e 0
    set.i.v gt
    bf @nest
    push.v argument.argument2
    push.v argument.argument1
    push.e 1
    sub.i.v
    push.v argument.argument0
    call.i txs_Script_level 3
    ret.v
@nest:
    push.v argument.argument0
    push.e 0
    set.i.v gt
    bf @bottom
    push.v argument.argument2
    push.v argument.argument2
    push.v argument.argument0
    push.e 1
    sub.i.v
    push.i 100000
    conv.i.v
    call.i script_execute 4
    ret.v
@bottom:
    push.e 7
    conv.i.v
    ret.v
end
code main args=3
    push.v argument.argument2
    push.v argument.argument1
    push.v argument.argument0
    call.i txs_Script_level 3
    ret.v
end
script txs_Script_level txs_Script_level
)" + CatchingCode("caught", "args=3",
                  "    push.v argument.argument2\n    push.v argument.argument1\n    push.v argument.argument0\n"
                  "    call.i txs_Script_level 3\n");

// The stacks of runs nested in one another count together against the
// stack's bound: 61 runs nested through script_execute fit under 4 MiB
// while each is 10 calls deep, but at 2,000 calls each (half a megabyte)
// they end in the stack overflow, with what they held at most within the
// bound and what the memory manager gave out for them within half as much
// again; a try around the outermost run catches it. Nothing stays counted
// once the runs have ended.
TEST(ScriptBuiltins, NestedRunsShareTheStackBound)
{
    GameOptions options = Options();
    options.builtins.push_back({"peak", PeakBuiltin, 0});
    Game game(kLevels, options);
    constexpr int64_t kBound = int64_t(4) << 20;
    ScopedValue<int64_t> bound(g_Settings.optionsIni.vmStackMaxBytes, kBound);
    Value shallow;
    game.Run("main", &shallow.v, nullptr, nullptr, {Real(60), Real(10), Real(10)});
    EXPECT_EQ(shallow.v.real, 7.0);
    EXPECT_EQ(VM_HeldBytes, 0);

    g_HeldSeen = {};
    const int64_t before = MemoryManager::TotalAllocated();
    EXPECT_EQ(game.RunError("main", nullptr, {Real(60), Real(2000), Real(2000)}),
              "VM stack overflow in txs_Script_level");
    EXPECT_EQ(VM_CurrentExec, nullptr);
    EXPECT_EQ(VM_HeldBytes, 0);
    EXPECT_LE(g_HeldSeen.peakHeld, kBound);
    EXPECT_GT(g_HeldSeen.peakHeld, kBound - kBound / 4);
    EXPECT_LT(g_HeldSeen.peakAllocated - before, kBound + kBound / 2);

    Value caught;
    game.Run("caught", &caught.v, nullptr, nullptr, {Real(60), Real(2000), Real(2000)});
    ASSERT_EQ(caught.v.kind & KIND_MASK, KIND_OBJECT);
    const RValue* message = Member(caught.v.obj, "message");
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message->str->Text(), "VM stack overflow in txs_Script_level");
    EXPECT_EQ(VM_HeldBytes, 0);
}

// script_execute_ext of itself peels one level of a nested argument array
// per call, without running any code between: a million levels end in the
// same error.
TEST(ScriptBuiltins, ExecuteExtOfItselfThroughAMillionNestedArraysOverflows)
{
    Game game(kScripts, Options());
    int self = -1;
    ASSERT_TRUE(FindFunctionIndex("script_execute_ext", &self));
    // [self, [self, [ ... [100000] ... ]]]: the innermost runs txs_Script_pair.
    RValue chain = ArrayOf({100000});
    for (int i = 0; i < 1000000; ++i)
    {
        RValue outer;
        outer.flags = 0;
        outer.kind = KIND_ARRAY;
        outer.arr = NewArrayObject();
        RValue index = Real(self);
        outer.arr->Append(&index);
        outer.arr->Append(&chain);
        RValue_Free(&chain);
        chain = outer;
    }
    EXPECT_EQ(ErrorOf("script_execute_ext", {Real(self), chain}), "VM stack overflow in <unknown>");
}

} // namespace
