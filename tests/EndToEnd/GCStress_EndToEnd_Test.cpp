// The collector's stress mode (TALVEXION_GC_STRESS=N) finds what the runner
// holds without rooting it; it must not change what a game computes. A game
// drops a struct whose dispose member throws, then, in a try, makes three
// arrays and sorts one: the sort gives [1,2,3] and the member runs in the
// step's collection, outside any game code, where the game's unhandled-
// exception handler gets its error and ends the game; the same with the
// mode off and at 1, 2 and 3 (the mode's collections run between the try's
// instructions, after each object made). A game whose member never ran
// ends itself after three steps ("still running").
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

const char* kDisposeGame = R"(bytecode 17
game_name "dispose"
window 320 240
room_order 0
game_speed 60
code txs_Script_boom
    push.s "boom"
    conv.s.v
    call.i "@@throw@@" 1
    popz.v
    exit.i
end
code txs_Script_handler args=1
    push.s "> unhandled "
    conv.s.v
    push.s ""
    conv.s.v
    push.s "\n"
    conv.s.v
    push.v argument.argument0
    push.v stack.message
    call.i string_replace_all 3
    add.v.v
    call.i show_debug_message 1
    popz.v
    push.i 0
    conv.i.v
    ret.v
end
code ctl_create
    local d
    local e
    local a
    local b
    local c
    push.i txs_Script_handler
    conv.i.v
    call.i exception_unhandled_handler 1
    popz.v
    push.i 0
    conv.i.v
    pop.v.v global.steps
    call.i "@@NewObject@@" 0
    pop.v.v global.helper
    push.i txs_Script_boom
    conv.i.v
    push.v global.helper
    call.i method 2
    push.s "@@Dispose@@"
    conv.s.v
    call.i "@@NewObject@@" 2
    pop.v.v local.d
    push.i 0
    conv.i.v
    pop.v.v local.d
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    push.i 2
    conv.i.v
    push.i 1
    conv.i.v
    push.i 3
    conv.i.v
    call.i "@@NewTXSArray@@" 3
    pop.v.v local.a
    push.i 5
    conv.i.v
    push.i 4
    conv.i.v
    call.i "@@NewTXSArray@@" 2
    pop.v.v local.b
    push.i 6
    conv.i.v
    call.i "@@NewTXSArray@@" 1
    pop.v.v local.c
    push.b true
    conv.b.v
    push.l.v local.a
    call.i array_sort 2
    popz.v
    call.i "@@try_unhook@@" 0
    popz.v
    push.s "> sorted "
    conv.s.v
    push.l.v local.a
    call.i string 1
    add.v.v
    call.i show_debug_message 1
    popz.v
    exit.i
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
    push.s "> caught "
    conv.s.v
    push.l.v local.e
    call.i string 1
    add.v.v
    call.i show_debug_message 1
    popz.v
    exit.i
end
code ctl_step
    push.s "> step"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    push.v global.steps
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v global.steps
    push.v global.steps
    push.i 3
    conv.i.v
    set.v.v lt
    bt @more
    push.s "> still running"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    push.i 0
    conv.i.v
    call.i game_end 1
    popz.v
@more:
    exit.i
end
object obj_ctl
    event create 0 ctl_create
    event step 0 ctl_step
end
room first speed=60
    instance obj_ctl 0 0
end
script txs_Script_boom txs_Script_boom
script txs_Script_handler txs_Script_handler
)";

} // namespace

TEST(GCStressEndToEnd, ADisposeMemberRunsWhereItRunsWithoutTheMode)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::vector<std::string> expected = {"sorted [ 1,2,3 ]", "step",
                                               "unhandled Unable to find a handler for exception boom"};
    for (int every : {0, 1, 2, 3})
    {
        SCOPED_TRACE("TALVEXION_GC_STRESS=" + std::to_string(every));
        TestGameOptions options;
        // (Off: the mode as the environment of the tests has it, which
        // changes nothing either.)
        if (every > 0)
            options.environment.push_back("TALVEXION_GC_STRESS=" + std::to_string(every));
        const TestGameRun r = RunTestGame(kDisposeGame, kTestGameGuardMs, {}, options);
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.Printed(), expected) << r.out;
    }
}
