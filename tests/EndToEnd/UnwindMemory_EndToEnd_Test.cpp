// An exception that passes through frames costs nothing once it is
// caught: every frame it leaves on its way to the handler (the thrower,
// the frames between, the catcher's try, the base code of nested runs,
// with-blocks over several instances in each of them, a finally that
// passes it on) gives back what it held. On the real executable, each row
// of the table runs 100,000 times, each frame holding a string of 5,000
// bytes, and the memory manager's total after a collection stays where it
// was after a warm-up. What is measured is what the runs left behind,
// never how fast they ran.
#include "TestSupport/TestGameCode.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using namespace gamesrc;

namespace
{

// How the catcher runs the middle frame (which runs the thrower by a
// script call).
enum class Way
{
    Script,
    Method,
    Execute,
    ExecuteExt,
    Constructor,
    Comparator,
    Create
};

// What every frame holds: a string, and (With) a second one inside a
// with-block over the three instances of obj_w (its record keeps them in
// an array); WithFinally also runs the thrower inside a try whose finally
// passes the exception on.
enum class Hold
{
    Plain,
    With,
    WithFinally
};

// A thrown string, or a builtin's runtime error.
enum class Raise
{
    Thrown,
    Runtime
};

const char* Name(Way way)
{
    const char* names[] = {"script",      "method",     "script_execute", "script_execute_ext",
                           "constructor", "comparator", "create_event"};
    return names[int(way)];
}
const char* Name(Hold hold)
{
    const char* names[] = {"plain", "with", "with_finally"};
    return names[int(hold)];
}
const char* Name(Raise raise)
{
    return raise == Raise::Thrown ? "thrown" : "runtime";
}
void PrintTo(Way way, std::ostream* out)
{
    *out << Name(way);
}
void PrintTo(Raise raise, std::ostream* out)
{
    *out << Name(raise);
}

// The object indices: obj_ctl, obj_w, then one object per middle frame
// whose Create runs it (the create-event way).
constexpr int kObjW = 1;
constexpr int kFirstMiddleObject = 2;

// A string of `bytes` bytes, left on the stack.
std::string Held(int bytes)
{
    return I(bytes) + "    push.s \"x\"\n    conv.s.v\n    call.i string_repeat 2\n";
}

// `action` (code that leaves the stack as it finds it) with what the frame
// holds around it.
std::string Holding(Hold hold, int bytes, const std::string& action)
{
    if (hold == Hold::Plain)
        return Held(bytes) + action + "    popz.v\n";
    return Held(bytes) + With(kObjW, Held(bytes) + action + "    popz.v\n") + "    popz.v\n";
}

std::string RaiseCode(Raise raise)
{
    if (raise == Raise::Thrown)
        return "    push.s \"thrown\"\n    conv.s.v\n    call.i \"@@throw@@\" 1\n    popz.v\n";
    // "array_get :: argument 0 is not an array ..."
    return I(0) + I(0) + "    call.i array_get 2\n    popz.v\n";
}

struct Row
{
    std::string name;
    Way way;
    Hold hold;
    Raise raise;
    int depth; // script calls between the middle frame and the thrower
    int bytes; // of each string held
    int runs;
};

// The game: obj_ctl's Step runs the rows, 1,000 runs a step, each step's
// runs followed by a complete collection (so that what a step leaves to
// the collector is the same however fast its thread goes). Each row runs
// 2,000 times, then the total is printed, then it runs its measured runs
// and the total is printed again, with a line that shows what the catcher
// saw: "> NAME caught=<the caught value>
// sentinel=<the entry it had under the try> a=<a local set before>
// self=<self is obj_ctl>".
std::string Game(const std::vector<Row>& rows)
{
    std::string code;
    std::string scripts;
    std::string objects;
    int codes = 0;
    int middleObjects = 0;
    auto addScript = [&](const std::string& name, const std::string& body, const std::string& header = "")
    {
        code += "code " + name + header + "\n    local e\n" + body + I(0) + "    ret.v\nend\n";
        scripts += "script " + name + " " + name + "\nscript " + name + "_new " +
                   std::to_string(0x80000000u | uint32_t(codes)) + "\n";
        ++codes;
    };
    auto rowSwitch = [&](const std::function<std::string(size_t)>& each)
    {
        std::string text;
        for (size_t r = 0; r < rows.size(); ++r)
        {
            const std::string next = "@row_" + std::to_string(r) + "_next";
            text += "    push.v global.row\n" + I(int(r)) + "    set.v.v eq\n    bf " + next + "\n" +
                    each(r) + "    b @row_switched\n" + next + ":\n";
        }
        return text;
    };

    for (size_t r = 0; r < rows.size(); ++r)
    {
        const Row& row = rows[r];
        const std::string suffix = "_" + std::to_string(r);
        // The thrower, at the end of `depth` script calls that each hold
        // what the row holds.
        const std::string thrower = "txs_Script_thrower" + suffix;
        addScript(thrower,
                  Holding(row.hold, row.bytes,
                          "    push.v argument.argument0\n" + I(0) +
                              "    set.v.v gt\n    bf @raise\n    push.v argument.argument0\n" + I(1) +
                              "    sub.v.v\n    call.i " + thrower +
                              " 1\n    popz.v\n    b @raised\n@raise:\n" + RaiseCode(row.raise) +
                              "@raised:\n"),
                  " args=1");
        const std::string callThrower = I(row.depth) + "    call.i " + thrower + " 1\n    popz.v\n";
        const std::string middle = "txs_Script_middle" + suffix;
        addScript(middle, Holding(row.hold, row.bytes,
                                  row.hold == Hold::WithFinally ? TryFinally(callThrower, "") : callThrower));
        const int middleObject = kFirstMiddleObject + middleObjects++;
        objects += "object obj_middle" + suffix + "\n    event create 0 " + middle + "\nend\n";

        std::string call;
        switch (row.way)
        {
        case Way::Script:
            call = "    call.i " + middle + " 0\n";
            break;
        case Way::Method:
            call = I(-1) + "    push.i " + middle + "\n    conv.i.v\n    call.v 0\n";
            break;
        case Way::Execute:
            call = "    push.i " + middle + "\n    conv.i.v\n    call.i script_execute 1\n";
            break;
        case Way::ExecuteExt:
            call = "    push.i " + middle + "\n    conv.i.v\n    call.i script_execute_ext 1\n";
            break;
        case Way::Constructor:
            call = "    push.i " + middle + "_new\n    conv.i.v\n    call.i \"@@NewTXSObject@@\" 1\n";
            break;
        case Way::Comparator:
            call = "    push.i " + middle + "\n    conv.i.v\n" + I(0) + I(2) +
                   "    call.i array_create 2\n    call.i array_sort 2\n";
            break;
        case Way::Create:
            call = I(middleObject) + I(0) + I(0) + I(0) + "    call.i instance_create_depth 4\n";
            break;
        }
        // The instance whose Create was left goes again.
        const std::string destroy =
            row.way == Way::Create ? I(middleObject) + "    call.i instance_destroy 1\n    popz.v\n" : "";
        // A runtime error's message, or the value thrown.
        const std::string caught = row.raise == Raise::Runtime
                                       ? "    push.s \"message\"\n    conv.s.v\n    push.v local.e\n    "
                                         "call.i variable_struct_get 2\n"
                                       : "    push.v local.e\n";
        addScript("txs_Script_catcher" + suffix,
                  "    local a\n" + I(7) + "    pop.v.v local.a\n" + I(1000) +
                      TryCatch(Holding(row.hold, row.bytes, call + "    popz.v\n"),
                               caught + "    pop.v.v global.caught\n" + destroy) +
                      R"(    pop.v.v global.sentinel
    push.v local.a
    pop.v.v global.a
    push.v builtin.id
    push.v global.ctl
    set.v.v eq
    conv.b.v
    pop.v.v global.selfok
)");
        addScript("txs_Script_batch" + suffix, "    local k\n" + I(0) + R"(    pop.v.v local.k
@loop:
    push.v local.k
    push.v argument.argument0
    set.v.v lt
    bf @end
    call.i txs_Script_catcher)" + suffix + R"( 0
    popz.v
    push.v local.k
)" + I(1) + R"(    add.v.v
    pop.v.v local.k
    b @loop
@end:
)",
                  " args=1");
    }

    const auto part = [](const std::string& text, const std::string& variable)
    {
        return "    push.s \"" + text + "\"\n    conv.s.v\n    add.v.v\n    push.v " + variable +
               "\n    call.i string 1\n    add.v.v\n";
    };
    const std::string batches = rowSwitch(
        [&](size_t r) {
            return "    push.v global.batch\n    call.i txs_Script_batch_" + std::to_string(r) +
                   " 1\n    popz.v\n";
        });
    const std::string measured =
        rowSwitch([&](size_t r) { return I(rows[r].runs) + "    pop.v.v global.left\n"; });
    const std::string names = rowSwitch(
        [&](size_t r)
        { return "    push.s \"> " + rows[r].name + "\"\n    conv.s.v\n    pop.v.v global.name\n"; });
    std::string step = R"(code ctl_step
    push.v global.row
)" + I(int(rows.size())) +
                       R"(    set.v.v ge
    bf @going
    call.i game_end 0
    popz.v
    exit.i
@going:
    push.v global.left
    pop.v.v global.batch
    push.v global.batch
)" + I(1000) + R"(    set.v.v gt
    bf @small
)" + I(1000) + R"(    pop.v.v global.batch
@small:
)" + batches + "@row_switched:\n" +
                       R"(    call.i gc_collect 0
    popz.v
    push.v global.left
    push.v global.batch
    sub.v.v
    pop.v.v global.left
    push.v global.left
)" + I(0) + R"(    set.v.v gt
    bf @phase_end
    exit.i
@phase_end:
    push.s "DumpMemory"
    conv.s.v
    call.i debug_event 1
    popz.v
    push.v global.phase
)" + I(0) + R"(    set.v.v eq
    bf @row_end
)" + I(1) + "    pop.v.v global.phase\n";
    // (The switch's labels are made again for each use: each use is a
    // block of its own.)
    auto relabel = [](std::string text, const std::string& tag)
    {
        for (size_t at = text.find("@row_"); at != std::string::npos; at = text.find("@row_", at + 1))
            text.insert(at + 1, tag);
        return text;
    };
    step += relabel(measured, "m") + R"(@mrow_switched:
    exit.i
@row_end:
)" + relabel(names, "n") +
            "@nrow_switched:\n    push.v global.name\n" + part(" caught=", "global.caught") +
            part(" sentinel=", "global.sentinel") + part(" a=", "global.a") +
            part(" self=", "global.selfok") + R"(    call.i show_debug_message 1
    popz.v
)" + I(0) + "    pop.v.v global.phase\n" +
            I(2000) + "    pop.v.v global.left\n    push.v global.row\n" + I(1) +
            "    add.v.v\n    pop.v.v global.row\n    exit.i\nend\n";

    return R"(bytecode 17
game_name "unwind"
window 320 240
room_order 0
game_speed 100000
)" + code +
           R"(code ctl_create
    push.v builtin.id
    pop.v.v global.ctl
)" + I(0) + "    pop.v.v global.row\n" +
           I(0) + "    pop.v.v global.phase\n" + I(2000) + "    pop.v.v global.left\n    exit.i\nend\n" +
           step + scripts + R"(object obj_ctl
    event create 0 ctl_create
    event step 0 ctl_step
end
object obj_w
end
)" + objects +
           R"(room first speed=60
    instance obj_ctl 0 0
    instance obj_w 10 0
    instance obj_w 20 0
    instance obj_w 30 0
end
)";
}

std::string Tail(const std::string& out)
{
    return out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
}

using Case = std::tuple<Way, Raise>;

class UnwindMemory : public ::testing::TestWithParam<Case>
{
};

} // namespace

// Each way in, with every frame holding plain strings, strings inside a
// with-block and those with a finally on the way; for a thrown value and a
// runtime error, one game each.
TEST_P(UnwindMemory, WhatEveryFrameHeldGoesBackWithTheException)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const auto [way, raise] = GetParam();
    std::vector<Row> rows;
    for (const Hold hold : {Hold::Plain, Hold::With, Hold::WithFinally})
        rows.push_back({std::string(Name(way)) + "_" + Name(hold) + "_" + Name(raise), way, hold, raise, 1,
                        5000, 100000});
    // 300 script calls between the catcher and the thrower, each holding a
    // string (smaller, and fewer runs: each run passes 300 frames).
    if (way == Way::Script)
        rows.push_back(
            {std::string("deep_") + Name(raise), Way::Script, Hold::Plain, raise, 300, 100, 10000});
    const TestGameRun r = RunTestGame(Game(rows), 240000);
    ASSERT_EQ(r.code, 0) << Tail(r.out);
    const std::vector<int64_t> totals = r.MemoryTotals();
    // The start, then two for each row.
    const std::vector<std::string> printed = r.Printed();
    ASSERT_EQ(totals.size(), 2 * rows.size() + 1) << ::testing::PrintToString(totals) << "\n"
                                                  << ::testing::PrintToString(printed);
    ASSERT_EQ(printed.size(), rows.size()) << ::testing::PrintToString(printed);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE(rows[i].name);
        const int64_t growth = totals[2 + 2 * i] - totals[1 + 2 * i];
        EXPECT_LE(growth, 1024 * 1024) << "before " << totals[1 + 2 * i] << ", after " << totals[2 + 2 * i];
        const std::string& line = printed[i];
        EXPECT_EQ(line.rfind(rows[i].name + " caught=", 0), 0u) << line;
        EXPECT_NE(line.find(rows[i].raise == Raise::Thrown ? "caught=thrown "
                                                           : "array_get :: argument 0 is not an array"),
                  std::string::npos)
            << line;
        EXPECT_NE(line.find(" sentinel=1000 a=7 self=1"), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, UnwindMemory,
    ::testing::Combine(::testing::Values(Way::Script, Way::Method, Way::Execute, Way::ExecuteExt,
                                         Way::Constructor, Way::Comparator, Way::Create),
                       ::testing::Values(Raise::Thrown, Raise::Runtime)),
    [](const ::testing::TestParamInfo<Case>& info)
    { return std::string(Name(std::get<0>(info.param))) + "_" + Name(std::get<1>(info.param)); });
