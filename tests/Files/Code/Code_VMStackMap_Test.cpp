// What code leaves on its VM stack goes back when the code ends or is left
// early: an exit, a ret or the end of the code with entries still under
// what it returns (in a script call and at a run's own level, through the
// joined return handlers too), a catch that drops what its try pushed, an
// exception that leaves a run or leaves calls on its way to a handler, and
// a builtin that raised with its arguments still on the stack. A string
// the code held on the stack shows it: its count of references is the
// test's own again afterwards.
#include "Files/Code/VM_TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace vmtest;

namespace
{

// Raises with whatever arguments it was given.
void FailBuiltin(RValue&, CInstance*, CInstance*, int, RValue*)
{
    RuntimeError("failed on purpose");
}

// Runs the script in argument 0 from native code (a nested run).
void NestedBuiltin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    Script_Execute(GetArgInt32(args, 0), SelfObject(self), SelfObject(other), argc - 1, &result, args + 1);
}

GameOptions Options()
{
    GameOptions options;
    options.languageBuiltins = true;
    options.builtins.push_back({"held_text", HeldStringBuiltin, 0});
    options.builtins.push_back({"fail", FailBuiltin, -1});
    options.builtins.push_back({"nested", NestedBuiltin, -1});
    return options;
}

class VMStackLeftovers : public ::testing::Test
{
protected:
    HeldString held{"held on the stack"};
    int32_t Extra() const { return held.Extra(); }
};

// try { BODY } catch (e) { } around code that leaves nothing after the
// catch but global.after = 1 (so that a run that went on is seen).
std::string Caught(const std::string& name, const std::string& body)
{
    return "code " + name + R"(
    local e
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
)" + body + R"(    call.i "@@try_unhook@@" 0
    popz.v
    b @done
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
@done:
    push.i 1
    conv.i.v
    pop.v.v global.after
    exit.i
end
)";
}

} // namespace

// Every way a block ends with entries left under what it returns, in both
// run loops: the held string goes back, and what the block returns is
// what it returned.
TEST_F(VMStackLeftovers, ABlockThatEndsWithEntriesLeftGivesThemBack)
{
    struct Case
    {
        const char* name;
        const char* result; // DescribeValue of what the run returns
    };
    const Case cases[] = {
        // exit at the run's own level, a value and a number left.
        {"exit_base", "kind 5 0"},
        // exit inside a script call; the caller goes on.
        {"exit_call", "kind 0 5"},
        // ret.v with the string under the value returned.
        {"ret_call", "kind 0 1"},
        // ret.i: a typed entry returned.
        {"ret_typed", "kind 0 7"},
        // A script that runs off its end returns 0.
        {"off_end_call", "kind 0 0"},
        // The run's own end: the top is the result, the string under it.
        {"off_end_base", "kind 0 3"},
        // The string as an 8-byte string entry.
        {"exit_string_entry", "kind 5 0"},
        // exit from inside a with-block, its record left above the string.
        {"exit_in_with", "kind 5 0"},
        // ret.v of an argument (joined with its push).
        {"ret_argument", "kind 0 9"},
        // ret.v at the run's own level.
        {"ret_base", "kind 0 2"},
    };
    Game game(R"(
code exit_base
    call.i held_text 0
    push.i 5
    exit.i
end
code txs_Script_exits
    call.i held_text 0
    push.i 5
    exit.i
end
code exit_call
    call.i txs_Script_exits 0
    popz.v
    push.i 5
    conv.i.v
    ret.v
end
code txs_Script_returns
    call.i held_text 0
    push.i 1
    conv.i.v
    ret.v
end
code ret_call
    call.i txs_Script_returns 0
    ret.v
end
code txs_Script_typed
    call.i held_text 0
    push.i 7
    ret.i
end
code ret_typed
    call.i txs_Script_typed 0
    ret.v
end
code txs_Script_offend
    call.i held_text 0
end
code off_end_call
    call.i txs_Script_offend 0
    ret.v
end
code off_end_base
    call.i held_text 0
    push.i 3
    conv.i.v
end
code exit_string_entry
    call.i held_text 0
    conv.v.s
    exit.i
end
code exit_in_with
    call.i held_text 0
    push.e -1
    pushenv @end
@body:
    exit.i
@end:
    popenv @body
    exit.i
end
code txs_Script_argument args=1
    call.i held_text 0
    push.v argument.argument0
    ret.v
end
code ret_argument
    push.i 9
    conv.i.v
    call.i txs_Script_argument 1
    ret.v
end
code ret_base
    call.i held_text 0
    push.i 2
    conv.i.v
    ret.v
end
script txs_Script_exits txs_Script_exits
script txs_Script_returns txs_Script_returns
script txs_Script_typed txs_Script_typed
script txs_Script_offend txs_Script_offend
script txs_Script_argument txs_Script_argument
)",
              Options());
    InBothLoops(
        [&](bool debugLoop)
        {
            for (const Case& c : cases)
            {
                SCOPED_TRACE(std::string(c.name) + (debugLoop ? " (debug loop)" : ""));
                // Twice: the second run finds the block's map made.
                for (int round = 0; round < 2; ++round)
                {
                    Value result;
                    game.Run(c.name, &result.v, NewStruct(), nullptr);
                    EXPECT_EQ(DescribeValue(result.v), c.result);
                    EXPECT_EQ(Extra(), 0);
                }
            }
        });
}

// A catch drops what its try pushed since it began; an exception that
// leaves calls on its way drops what they held; a builtin that raised
// leaves its arguments to the run loop that catches.
TEST_F(VMStackLeftovers, ACatchGivesBackWhatTheTryAndTheCallsItLeftHeld)
{
    const std::string source = Caught("in_expression", R"(    call.i held_text 0
    push.v global.never_set
    add.v.v
    popz.v
)") + Caught("builtin_argument", R"(    call.i held_text 0
    call.i fail 1
    popz.v
)") + Caught("left_call", R"(    call.i held_text 0
    call.i txs_Script_throws 0
    add.v.v
    popz.v
)") + Caught("callee_held", R"(    call.i txs_Script_holds_then_throws 0
    popz.v
)") + Caught("nested_run", R"(    call.i held_text 0
    push.i txs_Script_holds_then_throws
    conv.i.v
    call.i nested 1
    add.v.v
    popz.v
)") + Caught("thrown_value", R"(    call.i held_text 0
    call.i held_text 0
    call.i "@@throw@@" 1
    popz.v
    popz.v
)") + Caught("try_around_with", R"(    call.i held_text 0
    push.e -1
    pushenv @end
@body:
    call.i held_text 0
    call.i fail 1
    popz.v
@end:
    popenv @body
    popz.v
)") + R"(
code with_around_try
    local e
    push.e -1
    pushenv @end
@body:
    call.i held_text 0
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    call.i held_text 0
    push.v global.never_set
    add.v.v
    popz.v
    call.i "@@try_unhook@@" 0
    popz.v
    b @caught
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
@caught:
    popz.v
@end:
    popenv @body
    push.i 1
    conv.i.v
    pop.v.v global.after
    exit.i
end
code txs_Script_throws
    push.s "out"
    conv.s.v
    call.i "@@throw@@" 1
    ret.v
end
code txs_Script_holds_then_throws
    call.i held_text 0
    push.i 4
    push.s "out"
    conv.s.v
    call.i "@@throw@@" 1
    ret.v
end
script txs_Script_throws txs_Script_throws
script txs_Script_holds_then_throws txs_Script_holds_then_throws
)";
    Game game(source, Options());
    InBothLoops(
        [&](bool debugLoop)
        {
            for (const char* name : {"in_expression", "builtin_argument", "left_call", "callee_held",
                                     "nested_run", "thrown_value", "with_around_try", "try_around_with"})
            {
                SCOPED_TRACE(std::string(name) + (debugLoop ? " (debug loop)" : ""));
                EXPECT_EQ(game.RunError(name, NewStruct()), "");
                // (The pending value of the last throw keeps its reference.)
                RValue_Free(&VM_Resume.value);
                EXPECT_EQ(Extra(), 0);
                const RValue* after = game.Global("after");
                EXPECT_TRUE(after != nullptr);
            }
        });
}

// An exception that nothing catches leaves the run, and what its calls
// held on the stack goes with it.
TEST_F(VMStackLeftovers, AnUncaughtErrorLeavesNothingHeld)
{
    Game game(R"(
code txs_Script_deep
    call.i held_text 0
    push.i 2
    call.i held_text 0
    call.i fail 1
    ret.v
end
code main
    call.i held_text 0
    call.i txs_Script_deep 0
    add.v.v
    ret.v
end
code main_nested
    call.i held_text 0
    push.i txs_Script_deep
    conv.i.v
    call.i nested 1
    add.v.v
    ret.v
end
script txs_Script_deep txs_Script_deep
)",
              Options());
    InBothLoops(
        [&](bool debugLoop)
        {
            for (const char* name : {"main", "main_nested"})
            {
                SCOPED_TRACE(std::string(name) + (debugLoop ? " (debug loop)" : ""));
                EXPECT_EQ(game.RunError(name), "failed on purpose");
                EXPECT_EQ(Extra(), 0);
                EXPECT_EQ(VM_CurrentExec, nullptr);
            }
        });
}

// Code whose entries cannot be told (an operator of typed strings, whose
// result depends on the pair) keeps what lies past it as it is; what comes
// before it is still given back.
TEST_F(VMStackLeftovers, WhatTheMapCannotTellIsLeftAsItIs)
{
    Game game(R"(
code told
    call.i held_text 0
    push.e 1
    bt @skip
@skip:
    exit.i
end
code untold
    call.i held_text 0
    push.s "a"
    push.s "b"
    add.s.s
    exit.i
end
)",
              Options());
    Value result;
    game.Run("told", &result.v);
    EXPECT_EQ(Extra(), 0);
    game.Run("untold", &result.v);
    EXPECT_EQ(Extra(), 1);
    // (The test lets go of what the code could not give back.)
    held.Forget();
}
