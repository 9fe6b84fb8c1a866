// A room with a physics world on the real executable: the room record's
// physics fields make the world, objects with physics settings get their
// bodies when their instances are made, the step moves them (a box falls
// onto the ground and rests there), contacts run the collision events and
// the phy_* variables read the body.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gamesrc;

namespace
{

std::string Counted(const std::string& global, int at, const std::string& body)
{
    return "    push.v global." + global + "\n    push.e 1\n    add.i.v\n    pop.v.v global." + global +
           "\n    push.v global." + global + "\n    push.e " + std::to_string(at) + "\n    set.i.v eq\n    bf @skip\n" +
           body + "@skip:\n";
}

// The 16 x 16 box of density 1 (object obj_box, on sprite spr_block) with
// its events.
std::string Box(const std::string& events)
{
    return "sprite spr_block\n    size 16 16\n    frame none\nend\n"
           "object obj_box sprite=0 visible=0 physics=1 shape=1 density=1\n"
           "    vertex -8 -8\n    vertex 8 -8\n    vertex 8 8\n    vertex -8 8\n" +
           events + "end\n";
}

} // namespace

TEST(PhysicsEndToEnd, ABoxFallsOntoTheGroundInAPhysicsRoom)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source = R"(
bytecode 17
game_name "physics"
window 320 240
room_order 0
code txs_GlobalScript_init
    push.e 0
    pop.v.i global.steps
    push.e 0
    pop.v.i global.hits
    exit.i
end
glob txs_GlobalScript_init
code box_hit
)" + Counted("hits", 1, PrintLine("hit the ground")) + R"(    exit.i
end
code box_step
)" + Counted("steps", 120,
             "    push.v self.y\n    call.i round 1\n    pop.v.v global.ry\n" + PrintVar("global.ry") +
                 "    push.v self.phy_dynamic\n    pop.v.v global.dyn\n" + PrintVar("global.dyn") +
                 "    push.v self.phy_mass\n    call.i round 1\n    pop.v.v global.mass\n" + PrintVar("global.mass") +
                 Call("game_end")) +
                               "    exit.i\nend\n" +
                               Box("    event collision obj_ground box_hit\n    event step 0 box_step\n") + R"(
object obj_ground sprite=0 visible=0 physics=1 shape=1 density=0
    vertex -100 -10
    vertex 100 -10
    vertex 100 10
    vertex -100 10
end
room rm speed=60 physics=1 gravity_y=10 pixels_to_metres=0.1
    instance obj_ground 160 200
    instance obj_box 160 150
end
)";
    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << r.out;
    // Resting on the ground's top (190) with its half height (8), a 1.6 m
    // square of density 1.
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"hit the ground", "182", "1", "3"})) << r.out;
}

// A room record whose world has a scale of 0, below 0 or not a number stops
// the game on a runtime error that names the room and the scale, before any
// body is made of it (a scale of 0 used to end on the physics library's
// "n >= 3" about a collapsed polygon).
TEST(PhysicsEndToEnd, ARoomWhoseWorldScaleIsNotAFiniteNumberAboveZeroStopsOnAnErrorNamingIt)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    struct Case
    {
        const char* scale;
        const char* named;
    };
    for (const Case c : {Case{"0", "0"}, Case{"-0.1", "-0.1"}, Case{"nan", "nan"}})
    {
        const std::string source = R"(
bytecode 17
game_name "badscale"
window 320 240
room_order 0
code box_step
)" + PrintLine("stepped") + Call("game_end") +
                                   "    exit.i\nend\n" + Box("    event step 0 box_step\n") + R"(
room rm_tilted speed=60 physics=1 gravity_y=10 pixels_to_metres=)" +
                                   c.scale + R"(
    instance obj_box 160 150
end
)";
        const TestGameRun r = RunTestGame(source);
        EXPECT_EQ(r.code, 1) << c.scale << "\n" << r.out;
        // The report's text closes with its rule of '#'.
        EXPECT_NE(r.out.find("ERROR!!! :: "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("Room rm_tilted: the physics world's scale (metres per pixel) must be a "
                                         "finite number above 0, not ") +
                             c.named + "#"),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(r.Printed().empty()) << r.out;
    }
}
