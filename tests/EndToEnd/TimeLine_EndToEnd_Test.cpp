// Timelines and asynchronous events on the real executable: a game whose
// timeline runs forwards, stands still, jumps and runs backwards, printing
// each moment, and an asynchronous event queued at creation that reaches
// its instance at the asynchronous stage of the first step.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gamesrc;

namespace
{

std::string Set(const std::string& variable, int value)
{
    return "    push.e " + std::to_string(value) + "\n    pop.v.i " + variable + "\n";
}

// Jumps to @skip unless global.back holds the value.
std::string UnlessBack(int value)
{
    return "    push.v global.back\n    push.e " + std::to_string(value) + "\n    set.i.v eq\n    bf @skip\n";
}

} // namespace

TEST(TimeLineEndToEnd, SpeedsOneZeroAndMinusOneAndAnAsynchronousEvent)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source =
        std::string(R"(
bytecode 17
game_name "timelines"
window 320 240
room_order 0
)") + "code ctl_create\n" +
        Set("global.back", 0) + Set("self.timeline_index", 0) + Set("self.timeline_running", 1) +
        Call("event_perform_async", {70, 5}) + PrintLine("queued") + "    exit.i\nend\n" +
        "code ctl_async\n" + PrintLine("async") + PrintVar("self.async_load") + "    exit.i\nend\n" +
        "code ctl_stop\n" + Set("self.timeline_speed", 0) + Call("alarm_set", {1, 2}) + PrintLine("speed 0") +
        "    exit.i\nend\n" + "code ctl_jump\n" + Set("self.timeline_position", 6) + PrintLine("jump") +
        "    exit.i\nend\n" + "code m0\n" + PrintLine("m0") + UnlessBack(1) + Call("game_end") +
        "@skip:\n    exit.i\nend\n" + "code m2\n" + PrintLine("m2") + UnlessBack(0) +
        Call("alarm_set", {0, 2}) + "@skip:\n    exit.i\nend\n" + "code m5\n" + PrintLine("m5") +
        UnlessBack(0) + Set("global.back", 1) + Set("self.timeline_speed", -1) +
        Set("self.timeline_position", 9) + "@skip:\n    exit.i\nend\n" + "code m9\n" + PrintLine("m9") +
        "    exit.i\nend\n" +
        R"(
timeline tl_main
    moment 0 m0
    moment 2 m2
    moment 5 m5
    moment 9 m9
end
object obj_ctl
    event create 0 ctl_create
    event other 70 ctl_async
    event alarm 0 ctl_stop
    event alarm 1 ctl_jump
end
room first speed=60
    instance obj_ctl 0 0
end
)";
    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << r.out;
    // Speed 1 from 0 runs m0 and, two steps later, m2; m2's alarm stops the
    // timeline (speed 0) at position 4, where nothing runs until the jump to
    // 6 runs m5; m5 turns it round (speed -1 from 9), which runs m9, m5, m2
    // and m0 on the way down. The asynchronous event queued in the Create
    // event runs at the asynchronous stage of the first step, after its
    // timeline stage, with its map as async_load.
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"queued", "m0", "async", "5", "m2", "speed 0", "jump",
                                                     "m5", "m9", "m5", "m2", "m0"}))
        << r.out;
}
