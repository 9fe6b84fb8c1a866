// Game saves on the real executable: a game visits a persistent room, saves
// itself into a file and into a buffer, changes its globals, instances,
// members, alarms, timeline, score and room, loads the file and prints the
// state it had, visits the persistent room as the save kept it, then loads
// the buffer. Which phase the game is in lives in a buffer's first byte,
// which saves do not hold, so it survives the loads.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gamesrc;
using namespace gamesrc::calls;

namespace
{

std::string Set(const std::string& variable, int value)
{
    return "    push.i " + std::to_string(value) + "\n    pop.v.i " + variable + "\n";
}

// A global builtin variable (score, room).
std::string SetBuiltin(const std::string& variable, int value)
{
    return "    push.i " + std::to_string(value) + "\n    conv.i.v\n    pop.v.v builtin." + variable + "\n";
}

constexpr int kFixed = 0, kGrow = 1, kU8 = 1;

// The phase byte.
std::string Phase(int value)
{
    return Do("buffer_poke", {V("global.g_buf"), I(0), I(kU8), I(value)});
}

// Runs the body when the phase byte is the value, then ends the event.
std::string When(int value, const std::string& body)
{
    const std::string skip = "@not" + std::to_string(value);
    return "    push.v self.ph\n    push.e " + std::to_string(value) + "\n    set.i.v eq\n    bf " + skip +
           "\n" + body + "    exit.i\n" + skip + ":\n";
}

} // namespace

TEST(SaveEndToEnd, AGameSavesChangesLoadsAndHasItsStateBack)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string create = Into("global.g_buf", "buffer_create", {I(4), I(kFixed), I(1)}) +
                               Into("global.g_saved", "buffer_create", {I(1024), I(kGrow), I(1)}) +
                               Set("global.g_val", 0) + Set("self.timeline_index", 0) +
                               Set("self.timeline_speed", 0) + Set("self.timeline_position", 5) +
                               Set("self.timeline_running", 1);
    const std::string step =
        Into("self.ph", "buffer_peek", {V("global.g_buf"), I(0), I(kU8)}) +
        // In the persistent room: go to the main room.
        When(0, Set("global.g_val", 1) + Set("self.hp", 3) + Phase(1) + Do("room_goto", {I(1)})) +
        // In the main room: save into a file and a buffer, then change it all
        // and go back to the persistent room.
        When(1, Set("global.g_val", 2) + SetBuiltin("score", 10) + Do("alarm_set", {I(1), I(100)}) +
                    PrintLine("saving") + Do("game_save", {S("slot.sav")}) +
                    Do("game_save_buffer", {V("global.g_saved")}) + Set("global.g_val", 50) +
                    Set("self.hp", 60) + SetBuiltin("score", 77) + Do("alarm_set", {I(1), I(3)}) +
                    Set("self.timeline_position", 40) + Do("instance_destroy", {I(2)}) + Phase(2) +
                    Do("room_goto", {I(0)})) +
        // In the persistent room: move its instance, then queue the load,
        // which waits for the next step.
        When(2, Set("1.x", 999) + Do("game_load", {S("slot.sav")}) + PrintVar("global.g_val") + Phase(3)) +
        // The save was applied at the start of this step.
        When(3, PrintVar("builtin.room") + PrintVar("global.g_val") + PrintVar("self.hp") +
                    PrintVar("builtin.score") + Into("self.t", "alarm_get", {I(1)}) + PrintVar("self.t") +
                    PrintVar("self.timeline_position") + PrintVar("2.hp") + PrintVar("2.path_index") +
                    PrintVar("2.path_speed") + Phase(4) + Do("room_goto", {I(0)})) +
        // The persistent room as the save kept it; then the buffer's save.
        When(4, PrintVar("1.x") + Set("global.g_val", 9) + Do("game_load_buffer", {V("global.g_saved")}) +
                    Phase(5)) +
        When(5, PrintVar("builtin.room") + PrintVar("global.g_val") + PrintLine("done") + Call("game_end"));
    const std::string source = std::string(R"(
bytecode 17
game_name "saves"
window 320 240
room_order 0
)") + "code ctl_create\n" + create +
                               "    exit.i\nend\ncode ctl_step\n" + step + "    exit.i\nend\n" + R"(
code mover_create
    push.i 7
    pop.v.i self.hp
    exit.i
end
code mover2_create
    push.i 7
    pop.v.i self.hp
)" + Do("path_start", {I(0), I(4), I(0), I(0)}) +
                               R"(
    exit.i
end
path p_line closed=0
    point 0 0
    point 1000 0
end
code tick
    exit.i
end
timeline tl
    moment 1000 tick
end
object obj_ctl persistent=1
    event create 0 ctl_create
    event step 0 ctl_step
end
object obj_mover
    event create 0 mover_create
end
object obj_mover2
    event create 0 mover2_create
end
room r_persist persistent=1 speed=60
    layer "Instances" id=1
    instance obj_ctl 0 0 layer=Instances
    instance obj_mover 16 0 layer=Instances
end
room r_main speed=60
    layer "Instances" id=2
    instance obj_mover2 32 0 layer=Instances
end
)";
    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << r.out;
    // After the file's load: the main room, g_val 2, hp 3, score 10, alarm 1
    // at 100 (no alarm event counts it down), the timeline where it stood,
    // and the destroyed instance back with its member and its path. Then the persistent
    // room with its instance where the save had it, and the buffer's load.
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"saving", "50", "1", "2", "3", "10", "100", "5", "7",
                                                     "0", "4", "16", "1", "2", "done"}))
        << r.out;
    EXPECT_EQ(r.out.find("Game load failed"), std::string::npos) << r.out;
}
