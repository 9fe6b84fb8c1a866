// What code leaves on its VM stack goes back when the code ends or is left
// early: an exit, a ret or the end of the code with entries still under
// what it returns (in a script call and at a run's own level, through the
// joined return handlers too), a catch that drops what its try pushed, an
// exception that leaves a run or leaves calls on its way to a handler, and
// a builtin that raised with its arguments still on the stack. A string
// the code held on the stack shows it: its count of references is the
// test's own again afterwards.
#include "Files/Code/VM_TestSupport.h"
#include "Files/Function/Function_Math.h"
#include "TestSupport/TestGameCode.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace vmtest;

namespace
{

GameOptions Options()
{
    GameOptions options;
    options.languageBuiltins = true;
    options.builtins.push_back({"held_text", HeldStringBuiltin, 0});
    options.builtins.push_back({"fail", FailingBuiltin, -1});
    options.builtins.push_back({"nested", NestedRunBuiltin, -1});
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
    return "code " + name + "\n    local e\n" + gamesrc::TryCatch(body, "") + gamesrc::I(1) +
           "    pop.v.v global.after\n    exit.i\nend\n";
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

namespace
{

// How one frame of a chain calls the next (each leaves the call's one value).
enum class Way
{
    Script,      // call.i of the script
    Method,      // call.v of its function index
    Execute,     // script_execute: a nested run
    ExecuteExt,  // script_execute_ext
    Constructor, // new: a nested run of the constructor
    Comparator   // array_sort's comparison: a nested run from native code
};

// What each frame of a chain holds on its stack when the exception passes:
// a string, and inside a with-block (its record of one instance, of one
// more instance, or of a heap array of instances) a second one.
enum class Hold
{
    Plain,
    WithSelf,
    WithTwo,
    WithMany
};

// How the innermost frame raises.
enum class Raise
{
    Thrown,     // @@throw@@ of a string
    Builtin,    // a builtin's runtime error
    Instruction // the interpreter's own error (a global never set)
};

const char* Name(Way way)
{
    switch (way)
    {
    case Way::Script:
        return "script";
    case Way::Method:
        return "method";
    case Way::Execute:
        return "script_execute";
    case Way::ExecuteExt:
        return "script_execute_ext";
    case Way::Constructor:
        return "constructor";
    default:
        return "comparator";
    }
}

const char* Name(Hold hold)
{
    switch (hold)
    {
    case Hold::Plain:
        return "plain";
    case Hold::WithSelf:
        return "with_self";
    case Hold::WithTwo:
        return "with_two";
    default:
        return "with_many";
    }
}

const char* Name(Raise raise)
{
    return raise == Raise::Thrown    ? "thrown"
           : raise == Raise::Builtin ? "builtin_error"
                                     : "instruction_error";
}


// The source of the chains: code blocks, scripts for them and, for each
// script, a constructor script on the same code.
class ChainSource
{
public:
    // Adds the script (once): a code block of its name, its script and
    // its constructor script NAME_new.
    void AddScript(const std::string& name, const std::string& body)
    {
        if (!m_names.insert(name).second)
            return;
        const int32_t index = m_codes++;
        m_text += "code " + name + "\n    local e\n" + body + gamesrc::I(0) + "    ret.v\nend\n";
        m_scripts += "script " + name + " " + name + "\nscript " + name + "_new " +
                     std::to_string(0x80000000u | uint32_t(index)) + "\n";
    }
    void AddCode(const std::string& text)
    {
        ++m_codes;
        m_text += text;
    }
    std::string Text() const { return m_text + m_scripts; }

private:
    std::set<std::string> m_names;
    int32_t m_codes = 0;
    std::string m_text;
    std::string m_scripts;
};

// The call of script `name` the way given, leaving its value.
std::string CallOf(Way way, const std::string& name)
{
    const std::string index = "    push.i " + name + "\n    conv.i.v\n";
    switch (way)
    {
    case Way::Script:
        return "    call.i " + name + " 0\n";
    case Way::Method:
        return gamesrc::I(-1) + index + "    call.v 0\n";
    case Way::Execute:
        return index + "    call.i script_execute 1\n";
    case Way::ExecuteExt:
        return index + "    call.i script_execute_ext 1\n";
    case Way::Constructor:
        return "    push.i " + name + "_new\n    conv.i.v\n    call.i \"@@NewTXSObject@@\" 1\n";
    default:
        // array_sort(array_create(2, 0), name)
        return index + gamesrc::I(0) + gamesrc::I(2) + "    call.i array_create 2\n    call.i array_sort 2\n";
    }
}

// `action` (code that leaves the stack as it finds it) with the frame's
// holdings around it.
std::string Holding(Hold hold, const std::string& action)
{
    const std::string held = "    call.i held_text 0\n";
    if (hold == Hold::Plain)
        return held + action + "    popz.v\n";
    const int target = hold == Hold::WithSelf ? -1 : hold == Hold::WithTwo ? 1 : 2;
    return held + gamesrc::With(target, held + action + "    popz.v\n") + "    popz.v\n";
}

std::string RaiseCode(Raise raise)
{
    switch (raise)
    {
    case Raise::Thrown:
        return "    push.s \"thrown\"\n    conv.s.v\n    call.i \"@@throw@@\" 1\n    popz.v\n";
    case Raise::Builtin:
        return "    call.i fail 0\n    popz.v\n";
    default:
        return "    push.v global.never_set\n    popz.v\n";
    }
}

// One chain: the catcher runs the middle script the first way, inside a
// try; the middle script runs the thrower the second way (inside a
// try/finally when asked); every frame holds what `hold` says.
struct Chain
{
    Way first;
    Way second;
    Hold hold;
    Raise raise;
    bool finally;

    std::string Suffix() const
    {
        return std::string(Name(first)) + "_" + Name(second) + "_" + Name(hold) + "_" + Name(raise) +
               (finally ? "_finally" : "");
    }
    std::string Catcher() const { return "catch_" + Suffix(); }

    // The catcher records what it sees after the catch: self.x, other.x, a
    // local set before the try, the entry it had under the try (stored
    // and read again) and the caught value.
    void AddTo(ChainSource& source) const
    {
        const std::string thrower = std::string("txs_Script_throw_") + Name(hold) + "_" + Name(raise);
        source.AddScript(thrower, Holding(hold, RaiseCode(raise)));
        const std::string middle = std::string("txs_Script_mid_") + Name(second) + "_" + Name(hold) + "_" +
                                   Name(raise) + (finally ? "_finally" : "");
        const std::string call = CallOf(second, thrower) + "    popz.v\n";
        source.AddScript(middle, Holding(hold, finally ? gamesrc::TryFinally(call, "") : call));
        source.AddCode("code " + Catcher() + "\n    local e\n    local a\n" + gamesrc::I(7) +
                       "    pop.v.v local.a\n" + gamesrc::I(1000) +
                       gamesrc::TryCatch(Holding(hold, CallOf(first, middle) + "    popz.v\n"), "") +
                       R"(    pop.v.v global.sentinel
    push.v local.e
    push.v global.sentinel
    push.v local.a
    push.v other.x
    push.v self.x
    call.i record 5
    popz.v
    exit.i
end
)");
    }
};

// A caught string as it is, an error by its message ("error: ...").
std::string CaughtText(const RValue& caught)
{
    if ((caught.kind & KIND_MASK) == KIND_STRING)
        return caught.str->Text();
    const RValue* message =
        (caught.kind & KIND_MASK) == KIND_OBJECT ? Member(caught.obj, "message") : nullptr;
    if (message == nullptr || (message->kind & KIND_MASK) != KIND_STRING)
        return DescribeValue(caught);
    return std::string("error: ") + message->str->Text();
}

std::vector<Chain> Chains()
{
    const Way ways[] = {Way::Script,     Way::Method,      Way::Execute,
                        Way::ExecuteExt, Way::Constructor, Way::Comparator};
    // Every way in for the first call with the second a script call and a
    // nested run, and every way for the second after a script call.
    std::vector<std::pair<Way, Way>> pairs;
    for (const Way way : ways)
    {
        pairs.push_back({way, Way::Script});
        pairs.push_back({way, Way::Execute});
        if (way != Way::Script && way != Way::Execute)
            pairs.push_back({Way::Script, way});
    }
    std::vector<Chain> chains;
    for (const auto& [first, second] : pairs)
        for (const Hold hold : {Hold::Plain, Hold::WithSelf, Hold::WithTwo, Hold::WithMany})
            for (const Raise raise : {Raise::Thrown, Raise::Builtin, Raise::Instruction})
                for (const bool finally : {false, true})
                    chains.push_back({first, second, hold, raise, finally});
    return chains;
}

} // namespace

// An exception on its way to its handler gives back what every frame it
// leaves held: the thrower's, every frame between (script calls and the
// base code of nested runs), the catcher's try, with-blocks in each of
// them (their records and instance arrays included) and a finally that
// passes it on; whatever way one frame ran the next. The catcher then
// goes on with its self, other, locals and stack as they were, and holds
// the value thrown or the error raised.
TEST_F(VMStackLeftovers, AnExceptionGivesBackWhatEveryFrameItLeavesHeld)
{
    GameOptions options = Options();
    options.families.push_back(Math_RegisterArrayFunctions);
    const std::vector<Chain> chains = Chains();
    ChainSource source;
    for (const Chain& chain : chains)
        chain.AddTo(source);
    Game game(source.Text(), options);
    Script_Prepare();
    const WithInstancesScope instances;
    ZrObjectBase* self = NewStruct();
    ZrObjectBase* other = NewStruct();
    SetMember(self, "x", Real(1));
    SetMember(other, "x", Real(2));
    const int32_t locals = LiveLocals();
    InBothLoops(
        [&](bool debugLoop)
        {
            for (const Chain& chain : chains)
            {
                SCOPED_TRACE(chain.Suffix() + (debugLoop ? " (debug loop)" : ""));
                ClearRecorded();
                const int32_t extra = Extra();
                Value result;
                try
                {
                    game.Run(chain.Catcher(), &result.v, self, other);
                }
                catch (const ZrTXSException& e)
                {
                    ADD_FAILURE() << "uncaught: " << e.Message();
                    continue;
                }
                // (The pending value of the last throw keeps its reference.)
                RValue_Free(&VM_Resume.value);
                EXPECT_EQ(Extra(), extra) << "references the run kept";
                EXPECT_EQ(VM_WithHeapArraysLive(), 0);
                EXPECT_EQ(LiveLocals(), locals);
                EXPECT_EQ(VM_HeldBytes, 0);
                if (Recorded().size() != 1)
                {
                    ADD_FAILURE() << "the catcher did not go on once";
                    continue;
                }
                const RecordedCall& seen = Recorded()[0];
                EXPECT_EQ(seen.self, reinterpret_cast<CInstance*>(self));
                EXPECT_EQ(DescribeValue(seen.arguments[0]), DescribeValue(Real(1)));
                EXPECT_EQ(DescribeValue(seen.arguments[1]), DescribeValue(Real(2)));
                EXPECT_EQ(DescribeValue(seen.arguments[2]), DescribeValue(Real(7)));
                EXPECT_EQ(DescribeValue(seen.arguments[3]), DescribeValue(Real(1000)));
                // The value thrown, or the error the thrower raised.
                const std::string caught = CaughtText(seen.arguments[4]);
                if (chain.raise == Raise::Thrown)
                    EXPECT_EQ(caught, "thrown");
                else if (chain.raise == Raise::Builtin)
                    EXPECT_EQ(caught, "error: failed on purpose");
                else
                    EXPECT_TRUE(caught.rfind("error: Variable ", 0) == 0 &&
                                caught.find(".never_set(") != std::string::npos)
                        << caught;
            }
        });
    ClearRecorded();
}
