// An error raised as an event starts, before any of its code runs, is a
// throw where the code that asked for the event stands: a try around the
// call takes it as it takes a builtin's error, and the game goes on. On the
// real executable, for each way code asks for an event (event_user,
// event_perform, instance_create_depth's Create event):
// - the 33rd nested event's "PerformEvent recursion depth failure ...",
//   caught by a try around the first call, and by one around the failing
//   call inside the 32nd event;
// - "VM stack overflow in <event code>", raised as the event's code is
//   entered on a native stack that runs out (a script that calls itself
//   through script_execute, asking for the event at each level);
// - instance_destroy and a with-block's instance_change asked for in the
//   32nd event, whose Destroy would be the 33rd: the error is caught there
//   and the instance stays as it was, its events all still owed.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace
{

// NEST_WAY (user, perform, create) says how ask(kind) asks for an event:
// event_user(kind), event_perform(ev_other, 10 + kind), or
// instance_create_depth(0, 0, 0, kind - 1), whose objects' Create events
// run the same code as the user events: kind 2 (deep) counts global.depth
// and asks for kind 2 again; kind 3 (deepcatch) does so inside a try,
// printing "inner caught <depth>"; kind 4 (leaf) only stores a global.
// NEST_KIND (nesting, inner, stack, destroy, change) says what the Create
// event of obj_ctl asks for inside its try: ask(2), ask(3), ask(5) (deepremove
// counts global.depth and asks for kind 5 again up to the 32nd event, where
// it runs remove() inside a try, printing "removal caught <depth>
// <message>"; remove() destroys the obj_t made first, or turns it into an
// obj_b in a with-block; its events print D, C, N and Y, and obj_ctl runs
// remove() again after its try), or the script r, which asks for
// the leaf inside a try ("stack caught <message>") and then runs itself
// again through script_execute until that catch took something. The try
// prints "caught <depth> <message>"; then "on", and the game ends. (The
// game's lines start with "> ".)
const char* const kGame = R"(bytecode 17
game_name "eventstart"
window 320 240
room_order 0
game_speed 60

code txs_Script_ask args=1
    push.v global.way
    push.s "user"
    conv.s.v
    set.v.v eq
    bf @not_user
    push.v argument.argument0
    call.i event_user 1
    popz.v
    b @out
@not_user:
    push.v global.way
    push.s "perform"
    conv.s.v
    set.v.v eq
    bf @create
    push.v argument.argument0
    push.i 10
    conv.i.v
    add.v.v
    push.i 7
    conv.i.v
    call.i event_perform 2
    popz.v
    b @out
@create:
    push.v argument.argument0
    push.i 1
    conv.i.v
    sub.v.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    call.i instance_create_depth 4
    popz.v
@out:
    push.i 0
    conv.i.v
    ret.v
end
code txs_Script_r args=0
    local e
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    push.i 4
    conv.i.v
    call.i txs_Script_ask 1
    popz.v
    call.i "@@try_unhook@@" 0
    popz.v
    b @after
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
    push.s "> stack caught "
    conv.s.v
    push.v local.e
    push.v stack.message
    call.i string 1
    add.v.v
    call.i show_debug_message 1
    popz.v
    push.i 1
    conv.i.v
    pop.v.v global.stop
@after:
    push.v global.stop
    push.i 0
    conv.i.v
    set.v.v eq
    bf @out
    push.i txs_Script_r
    conv.i.v
    call.i script_execute 1
    popz.v
@out:
    push.i 0
    conv.i.v
    ret.v
end
code ctl_create
    local e
    push.i 0
    conv.i.v
    pop.v.v global.depth
    push.i 0
    conv.i.v
    pop.v.v global.stop
    push.s "NEST_WAY"
    conv.s.v
    call.i environment_get_variable 1
    pop.v.v global.way
    push.s "NEST_KIND"
    conv.s.v
    call.i environment_get_variable 1
    pop.v.v global.kind
    call.i txs_Script_removing 0
    push.i 1
    conv.i.v
    set.v.v eq
    bf @made
    push.i 5
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    call.i instance_create_depth 4
    pop.v.v global.t
@made:
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    push.v global.kind
    push.s "nesting"
    conv.s.v
    set.v.v eq
    bf @not_nesting
    push.i 2
    conv.i.v
    call.i txs_Script_ask 1
    popz.v
@not_nesting:
    push.v global.kind
    push.s "inner"
    conv.s.v
    set.v.v eq
    bf @not_inner
    push.i 3
    conv.i.v
    call.i txs_Script_ask 1
    popz.v
@not_inner:
    push.v global.kind
    push.s "stack"
    conv.s.v
    set.v.v eq
    bf @not_stack
    call.i txs_Script_r 0
    popz.v
@not_stack:
    call.i txs_Script_removing 0
    push.i 1
    conv.i.v
    set.v.v eq
    bf @not_removing
    push.i 5
    conv.i.v
    call.i txs_Script_ask 1
    popz.v
@not_removing:
    call.i "@@try_unhook@@" 0
    popz.v
    b @after
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
    push.s "> caught "
    conv.s.v
    push.v global.depth
    call.i string 1
    add.v.v
    push.s " "
    conv.s.v
    add.v.v
    push.v local.e
    push.v stack.message
    call.i string 1
    add.v.v
    call.i show_debug_message 1
    popz.v
@after:
    call.i txs_Script_removing 0
    push.i 1
    conv.i.v
    set.v.v eq
    bf @on
    call.i txs_Script_remove 0
    popz.v
@on:
    push.s "> on"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    push.i 0
    conv.i.v
    call.i game_end 1
    popz.v
    exit.i
end
code deep
    push.v global.depth
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v global.depth
    push.i 2
    conv.i.v
    call.i txs_Script_ask 1
    popz.v
    exit.i
end
code deepcatch
    local e
    push.v global.depth
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v global.depth
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    push.i 3
    conv.i.v
    call.i txs_Script_ask 1
    popz.v
    call.i "@@try_unhook@@" 0
    popz.v
    b @after
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
    push.s "> inner caught "
    conv.s.v
    push.v global.depth
    call.i string 1
    add.v.v
    call.i show_debug_message 1
    popz.v
@after:
    exit.i
end
code txs_Script_removing args=0
    push.v global.kind
    push.s "destroy"
    conv.s.v
    set.v.v eq
    bt @yes
    push.v global.kind
    push.s "change"
    conv.s.v
    set.v.v eq
    bt @yes
    push.i 0
    conv.i.v
    ret.v
@yes:
    push.i 1
    conv.i.v
    ret.v
end
code txs_Script_remove args=0
    push.v global.kind
    push.s "destroy"
    conv.s.v
    set.v.v eq
    bf @change
    push.v global.t
    call.i instance_destroy 1
    popz.v
    b @out
@change:
    push.e 5
    pushenv @with_end
@with_body:
    push.i 1
    conv.i.v
    push.i 6
    conv.i.v
    call.i instance_change 2
    popz.v
@with_end:
    popenv @with_body
@out:
    push.i 0
    conv.i.v
    ret.v
end
code deepremove
    local e
    push.v global.depth
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v global.depth
    push.v global.depth
    push.i 31
    conv.i.v
    set.v.v lt
    bf @remove
    push.i 5
    conv.i.v
    call.i txs_Script_ask 1
    popz.v
    exit.i
@remove:
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    call.i txs_Script_remove 0
    popz.v
    call.i "@@try_unhook@@" 0
    popz.v
    exit.i
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
    push.s "> removal caught "
    conv.s.v
    push.v global.depth
    call.i string 1
    add.v.v
    push.s " "
    conv.s.v
    add.v.v
    push.v local.e
    push.v stack.message
    call.i string 1
    add.v.v
    call.i show_debug_message 1
    popz.v
    exit.i
end
code t_destroy
    push.s "> D"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    exit.i
end
code t_cleanup
    push.s "> C"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    exit.i
end
code b_create
    push.s "> N"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    exit.i
end
code b_cleanup
    push.s "> Y"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    exit.i
end
code leaf
    push.i 1
    conv.i.v
    pop.v.v global.x
    exit.i
end
script txs_Script_ask txs_Script_ask
script txs_Script_r txs_Script_r
script txs_Script_removing txs_Script_removing
script txs_Script_remove txs_Script_remove
object obj_ctl
    event create 0 ctl_create
    event other 12 deep
    event other 13 deepcatch
    event other 14 leaf
    event other 15 deepremove
end
object obj_deep
    event create 0 deep
end
object obj_deepcatch
    event create 0 deepcatch
end
object obj_leaf
    event create 0 leaf
end
object obj_deepremove
    event create 0 deepremove
end
object obj_t
    event destroy 0 t_destroy
    event cleanup 0 t_cleanup
end
object obj_b
    event create 0 b_create
    event cleanup 0 b_cleanup
end
room first speed=60
    instance obj_ctl 0 0
end
)";

constexpr char kNestingFailure[] =
    "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting";

struct EventStartRun
{
    const char* way;
    const char* kind;
    std::string printed; // before "on"
    // What may stand instead: the stack kind's overflow can meet the
    // script's own entry first (see Runs).
    std::string orPrinted;
    // The lines after the first.
    std::vector<std::string> rest = {"on"};
};

void PrintTo(const EventStartRun& run, std::ostream* out)
{
    *out << run.way << " " << run.kind;
}

std::vector<EventStartRun> Runs()
{
    std::vector<EventStartRun> runs;
    for (const char* way : {"user", "perform", "create"})
    {
        // obj_ctl's Create event is the first of 32 nested events; the
        // 33rd is asked for in the 32nd, after 31 counted.
        runs.push_back({way, "nesting", std::string("caught 31 ") + kNestingFailure, ""});
        runs.push_back({way, "inner", "inner caught 31", ""});
        // Where the native stack runs out is where its floor falls among the
        // levels, which the process's stack placement moves: the leaf's
        // entry at one level lies less deep than the script's entry at the
        // next, so now and then the script's own entry is the first to
        // meet the floor. Its overflow is then caught by the try around the
        // first call, the game on just as well.
        runs.push_back({way, "stack", "stack caught VM stack overflow in leaf",
                        "caught 0 VM stack overflow in txs_Script_r"});
        // The removal or change asked for in the 32nd event is not begun:
        // obj_t is still there, itself, and is removed (or changed) whole
        // once asked for again less deep; each event runs once by the
        // game's end (the heir's Clean Up at the end).
        const std::string removal = std::string("removal caught 31 ") + kNestingFailure;
        runs.push_back({way, "destroy", removal, "", {"D", "C", "on"}});
        runs.push_back({way, "change", removal, "", {"D", "C", "N", "on", "Y"}});
    }
    return runs;
}

class EventStart : public testing::TestWithParam<EventStartRun>
{
};

} // namespace

TEST_P(EventStart, AnErrorRaisedAsTheEventStartsIsCaughtAndTheGameGoesOn)
{
    const EventStartRun& run = GetParam();
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestGameOptions options;
    options.environment = {std::string("NEST_WAY=") + run.way, std::string("NEST_KIND=") + run.kind};
    const TestGameRun r = RunTestGame(kGame, kTestGameGuardMs, {}, options);
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(r.code, 0) << tail;
    EXPECT_EQ(r.out.find("ERROR!!!"), std::string::npos) << tail;
    std::vector<std::string> expected = {run.printed};
    expected.insert(expected.end(), run.rest.begin(), run.rest.end());
    if (run.orPrinted.empty() || r.Printed() != std::vector<std::string>{run.orPrinted, "on"})
        EXPECT_EQ(r.Printed(), expected) << tail;
}

INSTANTIATE_TEST_SUITE_P(Ways, EventStart, testing::ValuesIn(Runs()),
                         [](const testing::TestParamInfo<EventStartRun>& info)
                         { return std::string(info.param.way) + "_" + info.param.kind; });
