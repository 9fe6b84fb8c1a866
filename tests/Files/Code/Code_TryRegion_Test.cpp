// Try statements the code no longer stands in, and finally blocks left
// before their end. A try whose region the code left without its unhook
// (out of a with-block, a switch or a loop, or past an entry pushed before
// it) takes no later exception: that goes to a handler further out, or is
// reported, and the stack the try began with (a with-block's record among
// it) is never read again; the unhook of a try around it takes its own
// record, and a call that leaves tries millions of times holds no more
// records for it. A finally block that runs for an exception and is left by
// a return, an exit, a break or a continue lets the exception go for good;
// its own end passes it on, whatever ran inside it (a try that never runs
// too), and a collection meanwhile keeps it.
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Files/Code/VM_TestSupport.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestGameCode.h"
#include "TestSupport/TestWholeBinary.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace vmtest;
using gamesrc::I;
using gamesrc::Leave;
using gamesrc::LeaveBy;
using gamesrc::LeaveName;

namespace
{

GameOptions Options()
{
    GameOptions options;
    options.languageBuiltins = true;
    options.builtins.push_back({"fail", FailingBuiltin, 0});
    options.builtins.push_back({"nested", NestedRunBuiltin, -1});
    options.builtins.push_back({"collect_now", CollectNowBuiltin, 0});
    return options;
}

class TryRegion : public ::testing::Test
{
protected:
    void SetUp() override { ClearRecorded(); }
    void TearDown() override
    {
        ClearRecorded();
        RValue_Free(&VM_Resume.value);
    }
    // With-blocks over targets 1 and 2 run for two and three structs.
    const WithInstancesScope m_instances;
};

// How the code raises: each way leaves one value where it would not raise.
enum class Raise
{
    Thrown,     // @@throw@@ of "later"
    Builtin,    // a builtin's runtime error
    Instruction // the interpreter's own: "a" + 1
};

const Raise kRaises[] = {Raise::Thrown, Raise::Builtin, Raise::Instruction};

const char* Name(Raise raise)
{
    return raise == Raise::Thrown ? "thrown" : raise == Raise::Builtin ? "builtin" : "instruction";
}

std::string RaiseValue(Raise raise)
{
    switch (raise)
    {
    case Raise::Thrown:
        return "    push.s \"later\"\n    conv.s.v\n    call.i \"@@throw@@\" 1\n";
    case Raise::Builtin:
        return "    call.i fail 0\n";
    default:
        return "    push.s \"a\"\n    conv.s.v\n" + I(1) + "    add.v.v\n";
    }
}

// What a handler receives: the text thrown, or an error's message.
std::string CaughtText(const RValue& caught)
{
    if ((caught.kind & KIND_MASK) == KIND_STRING)
        return caught.str->Text();
    const RValue* message =
        (caught.kind & KIND_MASK) == KIND_OBJECT ? Member(caught.obj, "message") : nullptr;
    if (message == nullptr || (message->kind & KIND_MASK) != KIND_STRING)
        return DescribeValue(caught);
    return message->str->Text();
}

std::string Expected(Raise raise)
{
    switch (raise)
    {
    case Raise::Thrown:
        return "later";
    case Raise::Builtin:
        return "failed on purpose";
    default:
        return "DoAdd :: Execution Error";
    }
}

// The recorded calls as "tag:value" (a call of one argument as its text).
std::vector<std::string> Seen()
{
    std::vector<std::string> seen;
    for (const RecordedCall& call : Recorded())
    {
        std::string line;
        for (size_t i = 0; i < call.arguments.size(); ++i)
            line += (i > 0 ? ":" : "") + CaughtText(call.arguments[i]);
        seen.push_back(line);
    }
    return seen;
}

std::string Record(const std::string& tag, const std::string& value = "")
{
    return value + "    push.s \"" + tag + "\"\n    conv.s.v\n    call.i record " +
           (value.empty() ? "1" : "2") + "\n    popz.v\n";
}

// try { body } catch (e) { record("inner", e) }.
std::string InnerTry(const std::string& body)
{
    return gamesrc::TryCatch(body, Record("inner", "    push.v local.e\n"), "_inner");
}

struct Shape
{
    std::string name;
    std::string (*code)(Raise raise, int target);
    int target; // the with-block's, where the shape has one
};

// The ways code leaves a try's region without its unhook, each then
// raising.
std::string LeaveWithByGoto(Raise raise, int target)
{
    return gamesrc::With(target, InnerTry("    popenv exit\n    b @out\n")) + "@out:\n" + RaiseValue(raise) +
           "    popz.v\n";
}
// The value a return hands back, computed after the with-block is left.
std::string ReturnComputedAfterTheWith(Raise raise, int target)
{
    return gamesrc::With(target, InnerTry("    popenv exit\n" + RaiseValue(raise) + "    ret.v\n")) + I(0) +
           "    ret.v\n";
}
// The switch's value lies under the try; the break pops it.
std::string BreakOutOfASwitch(Raise raise, int)
{
    return I(7) + InnerTry("    b @switch_end\n") + "@switch_end:\n    popz.v\n" +
           RaiseValue(raise) + "    popz.v\n";
}
// The loop's counter lies under the try; the break pops it.
std::string BreakOutOfALoop(Raise raise, int)
{
    return I(2) + "@loop_top:\n" + InnerTry("    b @loop_end\n") + I(1) +
           "    sub.v.v\n    dup.v 0\n" + I(0) +
           "    set.v.v gt\n    bt @loop_top\n@loop_end:\n    popz.v\n" + RaiseValue(raise) + "    popz.v\n";
}
// The try's code pops an entry pushed before it.
std::string PopAnOperandPushedBefore(Raise raise, int)
{
    return I(5) + InnerTry("    popz.v\n    b @out\n") + "    popz.v\n@out:\n" +
           RaiseValue(raise) + "    popz.v\n";
}
// A loop that holds nothing on the stack, left by a break (a catch that
// ran would leave it too, rather than go round again).
std::string BreakOutOfAPlainLoop(Raise raise, int)
{
    return "@loop_top:\n" + InnerTry("    b @loop_end\n") + "    b @out\n    b @loop_top\n@loop_end:\n" +
           RaiseValue(raise) + "    popz.v\n@out:\n";
}
// The same loop counted in a variable, each time round left by a continue
// (the try is hooked again each time); a catch that ran would leave it.
std::string ContinueInAPlainLoop(Raise raise, int)
{
    return I(3) + "    pop.v.v global.k\n@loop_top:\n    push.v global.k\n" + I(0) +
           "    set.v.v gt\n    bf @loop_end\n    push.v global.k\n" + I(1) +
           "    sub.v.v\n    pop.v.v global.k\n" + InnerTry("    b @loop_top\n") + "    b @out\n@loop_end:\n" +
           RaiseValue(raise) + "    popz.v\n@out:\n";
}
// Left the with-block of three instances, then three values pushed: the
// stack reaches below where the try began again, over other entries.
std::string LeaveWithThenPushMore(Raise raise, int target)
{
    return gamesrc::With(target, InnerTry("    popenv exit\n    b @out\n")) + "@out:\n" + I(1) + I(2) + I(3) +
           RaiseValue(raise) + "    popz.v\n    popz.v\n    popz.v\n    popz.v\n";
}

std::vector<Shape> LeavingShapes()
{
    return {
        {"with_self_goto", LeaveWithByGoto, -1},
        {"with_two_goto", LeaveWithByGoto, 1},
        {"with_three_goto", LeaveWithByGoto, 2},
        {"with_self_return", ReturnComputedAfterTheWith, -1},
        {"with_two_return", ReturnComputedAfterTheWith, 1},
        {"with_three_return", ReturnComputedAfterTheWith, 2},
        {"switch_break", BreakOutOfASwitch, 0},
        {"loop_break", BreakOutOfALoop, 0},
        {"plain_loop_break", BreakOutOfAPlainLoop, 0},
        {"plain_loop_continue", ContinueInAPlainLoop, 0},
        {"operand_before", PopAnOperandPushedBefore, 0},
        {"with_three_goto_then_deeper", LeaveWithThenPushMore, 2},
    };
}

// Where the handler is: around the shape in its own code, around the call
// of a script that holds the shape, or nowhere.
enum class Around
{
    SameCode,
    ScriptCall,
    Nothing
};

// The game of one shape and raise: "main" runs it as `around` says.
std::string ShapeGame(const Shape& shape, Raise raise, Around around)
{
    const std::string code = shape.code(raise, shape.target);
    const std::string outer = Record("outer", "    push.v local.e\n");
    switch (around)
    {
    case Around::SameCode:
        return "code main\n    local e\n" + gamesrc::TryCatch(code, outer) + "    exit.i\nend\n";
    case Around::ScriptCall:
        return "code txs_Script_shape\n    local e\n" + code + I(0) +
               "    ret.v\nend\ncode main\n    local e\n" +
               gamesrc::TryCatch("    call.i txs_Script_shape 0\n    popz.v\n", outer) +
               "    exit.i\nend\nscript txs_Script_shape txs_Script_shape\n";
    default:
        return "code main\n    local e\n" + code + "    exit.i\nend\n";
    }
}

} // namespace

// Every way of leaving a try's region without its unhook, every way of
// raising after it, with the handler in the same code, around a script call
// and nowhere: the left try never takes the exception (its catch would
// record "inner"), the handler further out does or the error is reported,
// and the with-block's instances are given back.
TEST_F(TryRegion, ACodeThatLeftTheTryGoesToTheHandlerFurtherOutOrIsReported)
{
    for (const Shape& shape : LeavingShapes())
    {
        for (const Raise raise : kRaises)
        {
            for (const Around around : {Around::SameCode, Around::ScriptCall, Around::Nothing})
            {
                const char* aroundName = around == Around::SameCode     ? "same code"
                                         : around == Around::ScriptCall ? "script call"
                                                                        : "uncaught";
                SCOPED_TRACE(shape.name + " " + Name(raise) + " " + aroundName);
                Game game(ShapeGame(shape, raise, around), Options());
                InBothLoops(
                    [&](bool debugLoop)
                    {
                        SCOPED_TRACE(debugLoop ? "debug loop" : "ordinary loop");
                        ClearRecorded();
                        const std::string error = game.RunError("main", NewStruct());
                        if (around == Around::Nothing)
                        {
                            EXPECT_EQ(error, raise == Raise::Thrown
                                                 ? "Unable to find a handler for exception later\n"
                                                 : Expected(raise));
                            EXPECT_EQ(Seen(), std::vector<std::string>{});
                        }
                        else
                        {
                            EXPECT_EQ(error, "");
                            EXPECT_EQ(Seen(), std::vector<std::string>{"outer:" + Expected(raise)});
                        }
                        EXPECT_EQ(VM_WithHeapArraysLive(), 0);
                        EXPECT_FALSE(VM_Resume.requested);
                        EXPECT_EQ(VM_CurrentExec, nullptr);
                    });
            }
        }
    }
}

namespace
{

// A script that raises, for calls from inside a try.
std::string Raiser(Raise raise)
{
    return "code txs_Script_raises\n" + RaiseValue(raise) +
           "    ret.v\nend\nscript txs_Script_raises txs_Script_raises\n";
}

struct InsideShape
{
    std::string name;
    std::string code; // RAISE stands for the raising code, which leaves a value
    int caught;       // times the try's catch runs
};

std::vector<InsideShape> InsideShapes()
{
    const std::string raise = "RAISE    popz.v\n";
    return {
        {"with_self_inside", gamesrc::With(-1, InnerTry(raise)), 1},
        {"with_two_inside", gamesrc::With(1, InnerTry(raise)), 2},
        {"with_three_inside", gamesrc::With(2, InnerTry(raise)), 3},
        {"with_three_around", InnerTry(gamesrc::With(2, raise)), 1},
        {"operand_before_kept", I(5) + InnerTry(raise) + "    popz.v\n", 1},
        {"pushed_inside", InnerTry(I(1) + I(2) + raise + "    popz.v\n    popz.v\n"), 1},
        {"loop_inside",
         InnerTry(I(2) + "@loop_top:\n" + raise + I(1) + "    sub.v.v\n    dup.v 0\n" + I(0) +
                  "    set.v.v gt\n    bt @loop_top\n    popz.v\n"),
         1},
        {"script_call", InnerTry("    call.i txs_Script_raises 0\n    popz.v\n"), 1},
        {"nested_run",
         InnerTry("    push.i txs_Script_raises\n    conv.i.v\n    call.i nested 1\n    popz.v\n"), 1},
    };
}

std::string Replaced(std::string text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

} // namespace

// Code still inside the try's region, however the stack around it looks
// and wherever the raise comes from: the try takes the exception.
TEST_F(TryRegion, ATryWhoseRegionTheCodeIsInStillTakesTheException)
{
    for (const InsideShape& shape : InsideShapes())
    {
        for (const Raise raise : kRaises)
        {
            SCOPED_TRACE(shape.name + " " + Name(raise));
            Game game("code main\n    local e\n" + Replaced(shape.code, "RAISE", RaiseValue(raise)) +
                          "    exit.i\nend\n" + Raiser(raise),
                      Options());
            InBothLoops(
                [&](bool debugLoop)
                {
                    SCOPED_TRACE(debugLoop ? "debug loop" : "ordinary loop");
                    ClearRecorded();
                    EXPECT_EQ(game.RunError("main", NewStruct()), "");
                    EXPECT_EQ(Seen(),
                              std::vector<std::string>(size_t(shape.caught), "inner:" + Expected(raise)));
                    EXPECT_EQ(VM_WithHeapArraysLive(), 0);
                    EXPECT_FALSE(JS_ExceptionInFlight());
                });
        }
    }
}

namespace
{

const std::string kThrowOld = "    push.s \"OLD\"\n    conv.s.v\n    call.i \"@@throw@@\" 1\n    popz.v\n";

// try { throw "OLD" } finally { <leave> }: a return or an exit ends the
// code; a break or a continue leaves a loop that runs twice (a counter on
// the stack), after which the code goes on.
std::string Leaver(Leave leave)
{
    const std::string out = LeaveBy(leave, "@loop_end", "@loop_next");
    if (leave == Leave::Return || leave == Leave::Exit)
        return gamesrc::TryFinally(kThrowOld, out);
    return I(2) + "@loop_top:\n" + gamesrc::TryFinally(kThrowOld, out) + "@loop_next:\n" + I(1) +
           "    sub.v.v\n    dup.v 0\n" + I(0) + "    set.v.v gt\n    bt @loop_top\n@loop_end:\n    popz.v\n";
}

} // namespace

// A finally block left by a return, an exit, a break or a continue: its
// exception is gone, and a later try whose finally block runs after its
// body ends normally, caught or not; the same when the block is left in a
// script the code calls (return and exit leave only there).
TEST_F(TryRegion, AFinallyLeftEarlyDiscardsItsExceptionAndALaterFinallyEndsNormally)
{
    const std::string later = gamesrc::TryFinallyBoth(Record("body"), Record("later"), "later");
    for (const Leave leave : {Leave::Return, Leave::Exit, Leave::Break, Leave::Continue})
    {
        for (const bool inScript : {true, false})
        {
            if (!inScript && (leave == Leave::Return || leave == Leave::Exit))
                continue;
            for (const bool caught : {true, false})
            {
                SCOPED_TRACE(std::string(LeaveName(leave)) + (inScript ? " in a script" : " in the same code") +
                             (caught ? ", caught" : ", uncaught"));
                const std::string leaving =
                    inScript ? "    call.i txs_Script_leaver 0\n    popz.v\n" : Leaver(leave);
                const std::string body = leaving + later;
                const std::string main =
                    (caught ? gamesrc::TryCatch(body, Record("caught", "    push.v local.e\n"), "_outer")
                            : body) +
                    Record("end");
                Game game("code txs_Script_leaver\n    local e\n" + Leaver(leave) + I(0) +
                              "    ret.v\nend\ncode main\n    local e\n" + main +
                              "    exit.i\nend\nscript txs_Script_leaver txs_Script_leaver\n",
                          Options());
                InBothLoops(
                    [&](bool debugLoop)
                    {
                        SCOPED_TRACE(debugLoop ? "debug loop" : "ordinary loop");
                        ClearRecorded();
                        EXPECT_EQ(game.RunError("main"), "");
                        EXPECT_EQ(Seen(), (std::vector<std::string>{"body", "later", "end"}));
                        EXPECT_FALSE(JS_ExceptionInFlight());
                    });
            }
        }
    }
}

// A finally block that runs for "OLD" runs to its own end and passes it on
// there, whatever ran inside it: further try statements (their finally blocks ending with
// or without an exception of their own, a catch of its own), a loop left by
// a break, a script whose finally block was left by a return, a nested run
// that throws and catches.
TEST_F(TryRegion, AFinallyBlockPassesOnItsOwnExceptionWhateverRanInsideIt)
{
    struct Inside
    {
        const char* name;
        std::string code;
        std::vector<std::string> seen; // before the caught "OLD"
    };
    const std::string throwInner =
        "    push.s \"INNER\"\n    conv.s.v\n    call.i \"@@throw@@\" 1\n    popz.v\n";
    const std::string innerCaught = Record("inner caught", "    push.v local.e\n");
    const std::vector<Inside> rows = {
        {"nothing", "", {}},
        {"finally_normal",
         gamesrc::TryFinallyBoth(Record("in body"), Record("in finally"), "in"),
         {"in body", "in finally"}},
        {"catch_own", gamesrc::TryCatch(throwInner, innerCaught, "_in"), {"inner caught:INNER"}},
        {"finally_for_own",
         gamesrc::TryCatch(gamesrc::TryFinallyBoth(throwInner, Record("in finally"), "in"), innerCaught,
                           "_in"),
         {"in finally", "inner caught:INNER"}},
        {"loop_break",
         I(2) + "@in_top:\n    b @in_end\n" + I(1) + "    sub.v.v\n    dup.v 0\n" + I(0) +
             "    set.v.v gt\n    bt @in_top\n@in_end:\n    popz.v\n" + Record("after loop"),
         {"after loop"}},
        {"script_left_by_return",
         "    call.i txs_Script_leaver 0\n    popz.v\n" + Record("after call"),
         {"after call"}},
        {"nested_run_catches",
         "    push.i txs_Script_catches\n    conv.i.v\n    call.i nested 1\n    popz.v\n" +
             Record("after run"),
         {"inner caught:INNER", "after run"}},
    };
    for (const Inside& row : rows)
    {
        SCOPED_TRACE(row.name);
        Game game("code txs_Script_leaver\n    local e\n" + Leaver(Leave::Return) + I(0) +
                      "    ret.v\nend\ncode txs_Script_catches\n    local e\n" +
                      gamesrc::TryCatch(throwInner, innerCaught) + I(0) +
                      "    ret.v\nend\ncode main\n    local e\n" +
                      gamesrc::TryCatch(gamesrc::TryFinally(kThrowOld, row.code + Record("block end")),
                                        Record("caught", "    push.v local.e\n"), "_outer") +
                      "    exit.i\nend\nscript txs_Script_leaver txs_Script_leaver\n"
                      "script txs_Script_catches txs_Script_catches\n",
                  Options());
        std::vector<std::string> expected = row.seen;
        expected.push_back("block end");
        expected.push_back("caught:OLD");
        InBothLoops(
            [&](bool debugLoop)
            {
                SCOPED_TRACE(debugLoop ? "debug loop" : "ordinary loop");
                ClearRecorded();
                EXPECT_EQ(game.RunError("main"), "");
                EXPECT_EQ(Seen(), expected);
                EXPECT_FALSE(JS_ExceptionInFlight());
            });
    }
}

// Each finally block's end is found once per decoding and kept in a table
// of the code's length. Where no memory is left for that table, every try
// looks for its block's end itself: each block, a nested one's too, still
// ends at its own @@finish_finally@@, run after run.
TEST_F(TryRegion, AFinallyBlockEndsAtItsOwnEndWithoutMemoryForTheTableOfEnds)
{
    // 64 Ki words no path reaches after the exit: the table would take 256 KiB.
    std::string unreached;
    for (int i = 0; i < 65536; ++i)
        unreached += "    popz.v\n";
    // try { try { throw "OLD" } finally { try { } finally { } record("block end") } } catch (e) { }
    const std::string block =
        gamesrc::TryFinallyBoth(Record("in body"), Record("in finally"), "in") + Record("block end");
    const std::string statement = gamesrc::TryCatch(gamesrc::TryFinally(kThrowOld, block),
                                                    Record("caught", "    push.v local.e\n"), "_outer");
    Game game("code main\n    local e\n" + statement + "    exit.i\n" + unreached + "end\n", Options());
    const std::vector<std::string> expected = {"in body", "in finally", "block end", "caught:OLD"};
    // A run first, so the runs under the limit need no more than the table
    // would; then the table goes, as a new decoding has none.
    EXPECT_EQ(game.RunError("main"), "");
    // Every run's code block shares the one decoding of these words.
    VMBuffer* buffer = game.Code("main")->m_bytecode;
    ASSERT_TRUE(DecodeCodeBuffer(buffer));
    VMDecodedHeader* decoded = VM_DecodedHeaderOf(buffer->m_handlers);
    ASSERT_NE(decoded->finallyEnds, nullptr);
    MemFree(decoded->finallyEnds);
    decoded->finallyEnds = nullptr;
    {
        // The reserve of 8 MiB counts in the limit; 64 KiB is room for the
        // runs.
        struct Limit
        {
            Limit()
            {
                MemoryManager::SetLimit(MemoryManager::TotalAllocated() + (int64_t(8) << 20) + (64 << 10));
            }
            ~Limit() { MemoryManager::SetLimit(0); }
        } const limit;
        for (int run = 0; run < 2; ++run)
        {
            SCOPED_TRACE("run " + std::to_string(run));
            ClearRecorded();
            EXPECT_EQ(game.RunError("main"), "");
            EXPECT_EQ(Seen(), expected);
            EXPECT_FALSE(JS_ExceptionInFlight());
        }
        EXPECT_EQ(decoded->finallyEnds, nullptr) << "the table was made after all";
    }
    // With memory again the table is made, and says the same.
    ClearRecorded();
    EXPECT_EQ(game.RunError("main"), "");
    EXPECT_EQ(Seen(), expected);
    EXPECT_NE(decoded->finallyEnds, nullptr);
}

// The struct a finally block runs for is held by nothing else once the
// block threw and caught a value of its own: a collection inside the block
// keeps it, and the block's end passes on the very struct.
TEST_F(TryRegion, TheExceptionAFinallyBlockHoldsSurvivesACollection)
{
    const std::string makeAndThrow = "    push.i 5\n    conv.i.v\n    push.s \"gc_tag\"\n    conv.s.v\n"
                                     "    call.i \"@@NewObject@@\" 2\n    call.i \"@@throw@@\" 1\n    popz.v\n";
    const std::string throwInner = "    push.s \"INNER\"\n    conv.s.v\n    call.i \"@@throw@@\" 1\n    popz.v\n";
    Game game("code main\n    local e\n" +
                  gamesrc::TryCatch(gamesrc::TryFinally(makeAndThrow, gamesrc::TryCatch(throwInner, "", "_in") +
                                                                          "    call.i collect_now 0\n    popz.v\n"),
                                    "    push.v local.e\n    call.i record 1\n    popz.v\n", "_out") +
                  "    exit.i\nend\n",
              Options());
    g_CollectionsRun = 0;
    EXPECT_EQ(game.RunError("main"), "");
    EXPECT_EQ(g_CollectionsRun, 1);
    ASSERT_EQ(Recorded().size(), 1u);
    const RValue& caught = Recorded()[0].arguments[0];
    ASSERT_EQ(caught.kind & KIND_MASK, uint32_t(KIND_OBJECT));
    EXPECT_TRUE(IsLiveObject(caught.obj));
    const RValue* tag = Member(caught.obj, "gc_tag");
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(ValueToInt32(tag), 5);
}

// A catch block that raises before it unhooks its try: the try took its
// exception already and takes no second one (it would run its catch again
// for ever); the error goes to the handler further out, or is reported.
TEST_F(TryRegion, ACatchThatRaisesBeforeItsUnhookSendsTheErrorFurtherOut)
{
    const std::string raisingCatch = R"(    push.i -1
    conv.i.v
    push.i @inner_catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    push.s "first"
    conv.s.v
    call.i "@@throw@@" 1
    popz.v
    call.i "@@try_unhook@@" 0
    popz.v
    b @inner_done
@inner_catch:
    call.i fail 0
    popz.v
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
@inner_done:
)";
    for (const bool caught : {true, false})
    {
        SCOPED_TRACE(caught ? "caught further out" : "uncaught");
        const std::string body =
            caught ? gamesrc::TryCatch(raisingCatch, Record("outer", "    push.v local.e\n")) : raisingCatch;
        Game game("code main\n    local e\n" + body + "    exit.i\nend\n", Options());
        InBothLoops(
            [&](bool debugLoop)
            {
                SCOPED_TRACE(debugLoop ? "debug loop" : "ordinary loop");
                ClearRecorded();
                EXPECT_EQ(game.RunError("main"), caught ? "" : "failed on purpose");
                EXPECT_EQ(Seen(), caught ? std::vector<std::string>{"outer:failed on purpose"}
                                         : std::vector<std::string>{});
            });
    }
}

namespace
{

// A try and a finally block in the code that never runs (after a return in
// a catch, after a break in a loop): its @@finish_finally@@ is still the
// end of its own block only.
struct UnreachableTry
{
    const char* name;
    std::string code;
};

std::vector<UnreachableTry> UnreachableTries()
{
    const std::string deadTry = gamesrc::TryFinallyBoth(Record("dead body"), Record("dead finally"), "dead");
    return {
        // try { } catch (e3) { return "r5"; try { } finally { } }
        {"after_a_return_in_a_catch",
         gamesrc::TryCatch("", "    push.s \"r5\"\n    conv.s.v\n    ret.v\n" + deadTry, "_dead")},
        // while (true) { break; try { } finally { } }
        {"after_a_break_in_a_loop", "@dead_top:\n    b @dead_end\n" + deadTry + "    b @dead_top\n@dead_end:\n"},
        // Both, one after the other.
        {"both",
         gamesrc::TryCatch("", "    push.s \"r5\"\n    conv.s.v\n    ret.v\n" +
                                   gamesrc::TryFinallyBoth("", "", "dead_a"),
                           "_dead") +
             "@dead_top:\n    b @dead_end\n" + deadTry + "    b @dead_top\n@dead_end:\n"},
    };
}

} // namespace

// try { throw "t2" } finally { <code with a try that never runs> }: the
// finally block runs to its end and passes "t2" on there, to the catch
// around it or to the report, in the code that threw and in a script it
// calls.
TEST_F(TryRegion, AFinallyBlockHoldingATryThatNeverRunsPassesItsExceptionOn)
{
    const std::string throwT2 = "    push.s \"t2\"\n    conv.s.v\n    call.i \"@@throw@@\" 1\n    popz.v\n";
    for (const UnreachableTry& row : UnreachableTries())
    {
        const std::string statement = gamesrc::TryFinally(throwT2, row.code + Record("block end"));
        for (const bool inScript : {false, true})
        {
            for (const bool caught : {true, false})
            {
                SCOPED_TRACE(std::string(row.name) + (inScript ? " in a script" : " in the same code") +
                             (caught ? ", caught" : ", uncaught"));
                const std::string scripts =
                    inScript ? "code txs_Script_fin\n    local e\n" + statement + I(0) +
                                   "    ret.v\nend\nscript txs_Script_fin txs_Script_fin\n"
                             : "";
                const std::string body = (inScript ? "    call.i txs_Script_fin 0\n    popz.v\n" : statement) +
                                         Record("went on");
                const std::string main =
                    caught ? gamesrc::TryCatch(body, Record("caught", "    push.v local.e\n"), "_outer") : body;
                Game game(scripts + "code main\n    local e\n" + main + "    exit.i\nend\n", Options());
                InBothLoops(
                    [&](bool debugLoop)
                    {
                        SCOPED_TRACE(debugLoop ? "debug loop" : "ordinary loop");
                        ClearRecorded();
                        const std::string error = game.RunError("main");
                        if (caught)
                        {
                            EXPECT_EQ(error, "");
                            EXPECT_EQ(Seen(), (std::vector<std::string>{"block end", "caught:t2"}));
                            EXPECT_FALSE(JS_ExceptionInFlight());
                        }
                        else
                        {
                            EXPECT_EQ(error, "Unable to find a handler for exception t2\n");
                            EXPECT_EQ(Seen(), std::vector<std::string>{"block end"});
                        }
                    });
            }
        }
    }
}

namespace
{

// The ways the body of an outer try leaves an inner try (`inner` holds its
// body as BODY) without its unhook, after which the outer try's body goes
// on.
struct LeftInside
{
    const char* name;
    std::string code;
};

std::vector<LeftInside> LeftInsideShapes(const std::function<std::string(const std::string&)>& inner)
{
    const std::string countDown = "    push.v local.k\n" + I(0) + "    set.v.v gt\n    bf @left_end\n" +
                                  "    push.v local.k\n" + I(1) + "    sub.v.v\n    pop.v.v local.k\n";
    return {
        // with (two structs) { try { break } ... }
        {"with", gamesrc::With(1, inner("    popenv exit\n    b @left_out\n")) + "@left_out:\n"},
        // switch (7) { default: try { break } ... }
        {"switch", I(7) + inner("    b @left_end\n") + "@left_end:\n    popz.v\n"},
        // while (true) { try { break } ... }
        {"loop_break", "@left_top:\n" + inner("    b @left_end\n") + "    b @left_top\n@left_end:\n"},
        // k = 2; while (k > 0) { k -= 1; try { continue } ... }
        {"loop_continue", I(2) + "    pop.v.v local.k\n@left_top:\n" + countDown + inner("    b @left_top\n") +
                              "    b @left_top\n@left_end:\n"},
    };
}

// The record of one run: what was seen and with which self.
struct SeenWithSelf
{
    std::string text;
    const void* self;
};

std::vector<SeenWithSelf> SeenSelves()
{
    std::vector<SeenWithSelf> seen;
    const std::vector<std::string> texts = Seen();
    for (size_t i = 0; i < texts.size(); ++i)
        seen.push_back({texts[i], Recorded()[i].self});
    return seen;
}

} // namespace

// try { <an inner try left without its unhook> ...} catch (e2) { } and then
// throw "later" in the same code: the outer try's unhook takes its own
// record (and the stale one above it) away, so the code after it runs with
// its own self once, and "later" is nobody's; an inner finally block never
// runs (no exception ever reached it).
TEST_F(TryRegion, AnEnclosingTrysUnhookTakesItsOwnRecordPastAStaleOne)
{
    const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>> inners = {
        {"catch", [](const std::string& body) { return InnerTry(body); }},
        {"finally", [](const std::string& body) { return gamesrc::TryFinallyBoth(body, Record("fin"), "in"); }},
    };
    for (const auto& [innerName, inner] : inners)
    {
        for (const LeftInside& shape : LeftInsideShapes(inner))
        {
            SCOPED_TRACE(std::string(shape.name) + ", inner try with " + innerName);
            const std::string main =
                gamesrc::TryCatch(shape.code + Record("in outer"), Record("outer", "    push.v local.e\n"), "_outer") +
                Record("after") + "    push.s \"later\"\n    conv.s.v\n    call.i \"@@throw@@\" 1\n    popz.v\n";
            Game game("code main\n    local e\n    local k\n" + main + "    exit.i\nend\n", Options());
            InBothLoops(
                [&](bool debugLoop)
                {
                    SCOPED_TRACE(debugLoop ? "debug loop" : "ordinary loop");
                    ClearRecorded();
                    ZrObjectBase* self = NewStruct();
                    EXPECT_EQ(game.RunError("main", self), "Unable to find a handler for exception later\n");
                    const std::vector<SeenWithSelf> seen = SeenSelves();
                    ASSERT_EQ(seen.size(), 2u) << ::testing::PrintToString(Seen());
                    EXPECT_EQ(seen[0].text, "in outer");
                    EXPECT_EQ(seen[1].text, "after");
                    EXPECT_EQ(seen[1].self, static_cast<const void*>(self));
                    EXPECT_EQ(VM_WithHeapArraysLive(), 0);
                });
        }
    }
}

namespace
{

// What "try_records" saw at each call: the try records on the calling
// code's frame, and what the memory manager had given out.
struct RecordsSeen
{
    int32_t records;
    int64_t allocated;
};
std::vector<RecordsSeen> g_RecordsSeen;

void TryRecordsBuiltin(RValue&, CInstance*, CInstance*, int, RValue*)
{
    int32_t records = 0;
    for (const VMTryRecord* record = VM_CurrentExec->frame->tryRecords; record != nullptr; record = record->next)
        ++records;
    g_RecordsSeen.push_back({records, MemoryManager::TotalAllocated()});
}

} // namespace

// One call that leaves a try without its unhook four million times, a
// million times each way (out of a with-block, a switch's end, a loop's
// break, a continue), all inside a try of its own: after the first thousand
// times round and at the end its frame holds the same records (its own
// try's and at most the one it left last), and the memory manager gives
// out no more.
TEST_F(TryRegion, LeftTriesDoNotPileUpInALongCall)
{
    TEST_SKIP_LONG_GAME_IN_WHOLE_BINARY_RUN();
    const int kRounds = 1000000;
    const std::string look = "    call.i try_records 0\n    popz.v\n";
    const std::string round =
        // with (self) { try { break } catch { } }
        gamesrc::With(-1, gamesrc::TryCatch("    popenv exit\n    b @w_out\n", "", "_w")) + "@w_out:\n" +
        // switch (7) { default: try { break } catch { } }
        I(7) + gamesrc::TryCatch("    b @s_end\n", "", "_s") + "@s_end:\n    popz.v\n" +
        // while (true) { try { break } catch { } }
        "@b_top:\n" + gamesrc::TryCatch("    b @b_end\n", "", "_b") + "    b @b_top\n@b_end:\n" +
        // the round's loop: try { continue } catch { }
        gamesrc::TryCatch("    b @top\n", "", "_c");
    const std::string loop = I(kRounds) + "    pop.v.v local.k\n@top:\n    push.v local.k\n" + I(0) +
                             "    set.v.v gt\n    bf @end\n    push.v local.k\n" + I(kRounds - 1000) +
                             "    set.v.v eq\n    bf @counted\n" + look + "@counted:\n    push.v local.k\n" + I(1) +
                             "    sub.v.v\n    pop.v.v local.k\n" + round + "    b @top\n@end:\n" + look;
    GameOptions options = Options();
    options.builtins.push_back({"try_records", TryRecordsBuiltin, 0});
    Game game("code main\n    local e\n    local k\n" + gamesrc::TryCatch(loop, "", "_outer") + "    exit.i\nend\n",
              options);
    g_RecordsSeen.clear();
    EXPECT_EQ(game.RunError("main", NewStruct()), "");
    ASSERT_EQ(g_RecordsSeen.size(), 2u);
    EXPECT_LE(g_RecordsSeen[0].records, 2);
    EXPECT_EQ(g_RecordsSeen[1].records, g_RecordsSeen[0].records);
    EXPECT_LE(g_RecordsSeen[1].allocated - g_RecordsSeen[0].allocated, 4096)
        << "after the first thousand rounds " << g_RecordsSeen[0].allocated << ", at the end "
        << g_RecordsSeen[1].allocated;
}
