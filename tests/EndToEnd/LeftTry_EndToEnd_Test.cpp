// Try statements that code left without their unhook, and finally blocks
// left before their end, on the real executable. A try hooked inside a
// with-block over real instances (one, two, three), left by a goto or by a
// return whose value is computed after the with-block: a later error is
// caught further out or reported, never by the left try, and the runner
// never ends by a signal. A finally block that runs for an exception and is
// left by a return, an exit, a break or a continue, 100,000 times, each
// holding a string of 5,000 bytes: a later finally block ends normally,
// nothing is caught, and the memory manager's total after a collection
// stays where it was after a warm-up.
#include "TestSupport/TestGameCode.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestWholeBinary.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

using namespace gamesrc;

namespace
{

std::string Tail(const std::string& out)
{
    return out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
}

// obj_ctl is object 0, obj_b object 1.
constexpr int kObjB = 1;

// try { body } catch (e) { print "inner" }.
std::string InnerTry(const std::string& body)
{
    return TryCatch(body, PrintLine("inner"), "_inner");
}

// with (obj_b) { try { popenv-exit; goto out } catch (e) { print "inner" } }
// out: throw "later"
const std::string kLeaveByGoto = With(kObjB, InnerTry("    popenv exit\n    b @out\n")) +
                                 "@out:\n    push.s \"later\"\n    conv.s.v\n    call.i \"@@throw@@\" 1\n    popz.v\n";

// The script txs_Script_b: with (obj_b) { try { popenv-exit; return "a" + 1 }
// catch (e) { print "inner" } }
const std::string kReturnAfterTheWith =
    "code txs_Script_b\n    local e\n" +
    With(kObjB, InnerTry("    popenv exit\n    push.s \"a\"\n    conv.s.v\n" + I(1) + "    add.v.v\n    ret.v\n")) +
    I(0) + "    ret.v\nend\nscript txs_Script_b txs_Script_b\n";
const std::string kCallB = "    call.i txs_Script_b 0\n    popz.v\n";

// "> caught " and the caught value (its message for an error).
std::string PrintCaught(bool error)
{
    const std::string value = error ? "    push.s \"message\"\n    conv.s.v\n    push.v local.e\n"
                                      "    call.i variable_struct_get 2\n"
                                    : "    push.v local.e\n";
    return "    push.s \"> caught \"\n    conv.s.v\n" + value +
           "    add.v.v\n    call.i show_debug_message 1\n    popz.v\n";
}

// A game whose obj_ctl runs `create` in its Create event, with `count`
// instances of obj_b in the room.
std::string ShapeGame(int count, const std::string& create)
{
    std::string instances;
    for (int i = 0; i < count; ++i)
        instances += "    instance obj_b " + std::to_string(10 * (i + 1)) + " 0\n";
    return "bytecode 17\ngame_name \"lefttry\"\nwindow 320 240\nroom_order 0\n" + kReturnAfterTheWith +
           "code ctl_create\n    local e\n" + create +
           "    exit.i\nend\nobject obj_ctl\n    event create 0 ctl_create\nend\nobject obj_b\nend\n"
           "room first speed=60\n    instance obj_ctl 0 0\n" +
           instances + "end\n";
}

class LeftTryEndToEnd : public ::testing::TestWithParam<int>
{
};

} // namespace

// Both shapes over one, two and three instances: caught further out (the
// game goes on and ends itself), and uncaught (the error's report, exit
// code 1); the left try's catch never runs and no signal ends the runner.
TEST_P(LeftTryEndToEnd, ALaterErrorIsCaughtFurtherOutOrReportedNeverByTheLeftTry)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const int count = GetParam();
    {
        SCOPED_TRACE("caught");
        const TestGameRun r = RunTestGame(ShapeGame(count, TryCatch(kLeaveByGoto, PrintCaught(false)) +
                                                               TryCatch(kCallB, PrintCaught(true), "_b") +
                                                               PrintLine("done") + Call("game_end")));
        EXPECT_EQ(r.code, 0) << Tail(r.out);
        EXPECT_EQ(r.Printed(),
                  (std::vector<std::string>{"caught later", "caught DoAdd :: Execution Error", "done"}))
            << Tail(r.out);
    }
    struct Uncaught
    {
        const char* name;
        std::string create;
        const char* report;
    };
    const Uncaught cases[] = {
        {"goto", kLeaveByGoto, "Unable to find a handler for exception later"},
        {"return", kCallB, "DoAdd :: Execution Error"},
    };
    for (const Uncaught& c : cases)
    {
        SCOPED_TRACE(std::string("uncaught ") + c.name);
        const TestGameRun r =
            RunTestGame(ShapeGame(count, c.create + PrintLine("went on") + Call("game_end")));
        EXPECT_EQ(r.code, 1) << Tail(r.out);
        EXPECT_NE(r.out.find(c.report), std::string::npos) << Tail(r.out);
        EXPECT_TRUE(r.Printed().empty()) << Tail(r.out);
    }
}

INSTANTIATE_TEST_SUITE_P(Instances, LeftTryEndToEnd, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info)
                         { return std::to_string(info.param) + "_instances"; });

namespace
{

// A thrown string of 5,000 bytes.
const std::string kThrowBig = I(5000) + "    push.s \"x\"\n    conv.s.v\n    call.i string_repeat 2\n"
                                        "    call.i \"@@throw@@\" 1\n    popz.v\n";

const std::string kCountLater =
    "    push.v global.later\n" + I(1) + "    add.v.v\n    pop.v.v global.later\n";

// The batch script of a row: argument0 times, a try whose finally block
// runs after its body ends and then a finally block left early, all
// inside a try that counts what it catches; then a complete collection and
// the memory manager's total, while the batch's frame (and what it would
// keep) still stands. A return or an exit leaves the finally block of a
// script called each time; a break or a continue leaves one in the batch's
// own loop, each time round.
std::string Batch(Leave leave)
{
    // A return or an exit: the script that leaves; a break: an inner loop
    // that the finally block breaks out of.
    std::string each = "    call.i txs_Script_leaver 0\n    popz.v\n";
    if (leave == Leave::Break)
        each = "@inner_top:\n" + TryFinally(kThrowBig, LeaveBy(leave, "@inner_end", "")) +
               "    b @inner_top\n@inner_end:\n";
    else if (leave == Leave::Continue)
        each = TryFinally(kThrowBig, LeaveBy(leave, "", "@loop_top"));
    const std::string caught =
        "    push.v global.caught\n" + I(1) + "    add.v.v\n    pop.v.v global.caught\n";
    return "code txs_Script_batch\n    local e\n    local k\n    push.v argument.argument0\n    pop.v.v "
           "local.k\n" +
           TryCatch("@loop_top:\n    push.v local.k\n" + I(0) +
                        "    set.v.v gt\n    bf @loop_end\n    push.v local.k\n" + I(1) +
                        "    sub.v.v\n    pop.v.v local.k\n" + TryFinallyBoth("", kCountLater, "later") +
                        each + "    b @loop_top\n@loop_end:\n",
                    caught) +
           Call("gc_collect") +
           "    push.s \"DumpMemory\"\n    conv.s.v\n    call.i debug_event 1\n    popz.v\n" + I(0) +
           "    ret.v\nend\nscript txs_Script_batch txs_Script_batch\n";
}

std::string Leaver(Leave leave)
{
    const std::string out = LeaveBy(leave == Leave::Exit ? Leave::Exit : Leave::Return, "", "");
    return "code txs_Script_leaver\n    local e\n" + TryFinally(kThrowBig, out) + I(0) +
           "    ret.v\nend\nscript txs_Script_leaver txs_Script_leaver\n";
}

// obj_ctl's first two Steps run the batch 2,000 times each (a warm-up: the
// first frame drawn between them takes its memory), its third 100,000
// times, and prints "> caught=<what the batches caught> later=<later
// finally blocks that ended>"; then the game ends.
std::string FinallyGame(Leave leave)
{
    return "bytecode 17\ngame_name \"leftfinally\"\nwindow 320 240\nroom_order 0\ngame_speed 100000\n" +
           Leaver(leave) + Batch(leave) + "code ctl_create\n" + I(0) + "    pop.v.v global.caught\n" + I(0) +
           "    pop.v.v global.later\n" + I(0) +
           "    pop.v.v global.phase\n    exit.i\nend\ncode ctl_step\n" + "    push.v global.phase\n" + I(2) +
           "    set.v.v lt\n    bf @measured\n" + I(2000) +
           "    call.i txs_Script_batch 1\n    popz.v\n    push.v global.phase\n" + I(1) +
           "    add.v.v\n    pop.v.v global.phase\n    exit.i\n@measured:\n" + I(100000) +
           "    call.i txs_Script_batch 1\n    popz.v\n" +
           "    push.s \"> caught=\"\n    conv.s.v\n    push.v global.caught\n    call.i string 1\n    "
           "add.v.v\n"
           "    push.s \" later=\"\n    conv.s.v\n    add.v.v\n    push.v global.later\n    call.i string 1\n"
           "    add.v.v\n    call.i show_debug_message 1\n    popz.v\n" +
           Call("game_end") +
           "    exit.i\nend\nobject obj_ctl\n    event create 0 ctl_create\n    event step 0 ctl_step\nend\n"
           "room first speed=60\n    instance obj_ctl 0 0\nend\n";
}

void PrintTo(Leave leave, std::ostream* out)
{
    *out << LeaveName(leave);
}

class LeftFinallyEndToEnd : public ::testing::TestWithParam<Leave>
{
};

} // namespace

TEST_P(LeftFinallyEndToEnd, ItsExceptionIsGoneForGoodAndMemoryStaysFlat)
{
    TEST_SKIP_LONG_GAME_IN_WHOLE_BINARY_RUN();
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const TestGameRun r = RunTestGame(FinallyGame(GetParam()), 240000);
    ASSERT_EQ(r.code, 0) << Tail(r.out);
    // Nothing reached the batches' catch, and every later finally block ran
    // to its end: once per time round.
    EXPECT_EQ(r.Printed(), std::vector<std::string>{"caught=0 later=104000"}) << Tail(r.out);
    // The start, after each warm-up, after the measured runs.
    const std::vector<int64_t> totals = r.MemoryTotals();
    ASSERT_GE(totals.size(), 4u) << Tail(r.out);
    const int64_t growth = totals[3] - totals[2];
    EXPECT_LE(growth, 1024 * 1024) << "after the warm-up " << totals[2] << ", after the runs " << totals[3];
}

INSTANTIATE_TEST_SUITE_P(Ways, LeftFinallyEndToEnd,
                         ::testing::Values(Leave::Return, Leave::Exit, Leave::Break, Leave::Continue),
                         [](const ::testing::TestParamInfo<Leave>& info)
                         { return std::string(LeaveName(info.param)); });
