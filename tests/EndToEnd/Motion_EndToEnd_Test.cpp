// Motion, paths, boundary events and queries on the real executable: a
// game whose walker follows a path built in the game file and whose runner
// leaves the room shows where End Of Path, Outside Room and Intersect
// Boundary fall in the step; a controller asks the query and planning
// builtins at creation.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gamesrc;

namespace
{

std::string Print(const std::string& name, const std::string& text, const std::string& more = "")
{
    return "code " + name + "\n" + PrintLine(text) + more + "    exit.i\nend\n";
}

// The lines that call a builtin with integer arguments (pushed last to
// first, as compiled calls push them), leaving its result on the stack.
std::string CallWith(const std::string& builtin, const std::vector<int>& args)
{
    std::string code;
    for (auto a = args.rbegin(); a != args.rend(); ++a)
        code += "    push.i " + std::to_string(*a) + "\n    conv.i.v\n";
    return code + "    call.i " + builtin + " " + std::to_string(args.size()) + "\n";
}

std::string Do(const std::string& builtin, const std::vector<int>& args = {})
{
    return CallWith(builtin, args) + "    popz.v\n";
}

// Calls a builtin and prints its result.
std::string PrintCall(const std::string& builtin, const std::vector<int>& args)
{
    return CallWith(builtin, args) + "    pop.v.v global.r\n" + PrintVar("global.r");
}

} // namespace

TEST(MotionEndToEnd, PathsAndBoundariesInTheStepAndTheQueries)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source =
        std::string(R"(
bytecode 17
game_name "motion"
window 320 240
room_order 0
)") +
        // walker: path 0 relative at 50 pixels per step, ending the game
        // after the second End Step.
        "code walker_create\n" + Do("path_start", {0, 50, 0, 0}) + "    exit.i\nend\n" +
        Print("walker_begin", "begin") + Print("walker_step", "step") +
        Print("walker_path_end", "end of path", PrintVar("self.x")) +
        Print("walker_end_step", "end step",
              "    push.v global.steps\n    push.e 1\n    add.i.v\n    pop.v.v global.steps\n"
              "    push.v global.steps\n    push.e 2\n    set.i.v eq\n    bf @go_on\n" +
                  Do("game_end") + "@go_on:\n") +
        // runner: moving right at 8 per step from 190 in a room 200 wide.
        "code runner_create\n" + Do("motion_set", {0, 8}) + "    exit.i\nend\n" +
        Print("runner_outside", "outside") + Print("runner_cross", "cross") +
        // controller: queries and a grid path.
        "code ctl_create\n    push.e 0\n    pop.v.i global.steps\n" + PrintCall("instance_number", {0}) +
        PrintCall("instance_exists", {1}) + PrintCall("instance_number", {-3}) +
        PrintCall("place_free", {190, 50}) + PrintCall("mp_grid_create", {0, 0, 3, 3, 32, 32}) +
        Do("mp_grid_add_cell", {0, 1, 1}) + PrintCall("path_add", {}) +
        PrintCall("mp_grid_path", {0, 1, 5, 6, 70, 75, 0}) + PrintCall("path_get_number", {1}) +
        PrintCall("path_get_point_x", {1, 2}) + PrintCall("path_get_length", {0}) + "    exit.i\nend\n" +
        R"(
path pth_line closed=0
    point 0 0
    point 100 0
end
object obj_walker
    event create 0 walker_create
    event step 1 walker_begin
    event step 0 walker_step
    event other 8 walker_path_end
    event step 2 walker_end_step
end
object obj_runner
    event create 0 runner_create
    event other 0 runner_outside
    event other 1 runner_cross
end
object obj_ctl
    event create 0 ctl_create
end
room first width=200 height=100 speed=60
    instance obj_ctl 0 0
    instance obj_walker 20 50
    instance obj_runner 190 50
end
)";
    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{// The controller's queries: the room made every
                                                     // instance before the first Create event ran.
                                                     "1", "1", "3", "1", "0", "1", "1", "5", "16", "100",
                                                     // Step 1: the walker halfway, the runner still inside.
                                                     "begin", "step", "end step",
                                                     // Step 2: End Of Path in the motion stage, then the
                                                     // runner leaves the room, then End Step.
                                                     "begin", "step", "end of path", "120", "outside",
                                                     "cross", "end step"}))
        << r.out;
}
