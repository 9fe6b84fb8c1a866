// Physics particles in a room with a physics world on the real executable:
// a rigid particle group set down just above the ground (an object's static
// body) lands on it and rests there like a body: at one particle iteration
// it settles a little into the particles' reach of the ground and tilts a
// few degrees, as the particle library's rigid groups do.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace gamesrc;
using namespace gamesrc::calls;

namespace
{

std::string Counted(const std::string& global, int at, const std::string& body)
{
    return "    push.v global." + global + "\n    push.e 1\n    add.i.v\n    pop.v.v global." + global +
           "\n    push.v global." + global + "\n    push.e " + std::to_string(at) + "\n    set.i.v eq\n    bf @skip\n" +
           body + "@skip:\n";
}

Arg R(const std::string& real)
{
    return {"    push.d " + real + "\n    conv.d.v\n"};
}

// Prints round(value × 100) of the builtin's result for the group, of its
// magnitude when asked.
std::string PrintGroup(const std::string& builtin, bool magnitude = false)
{
    return Into("global.v", builtin, {V("global.group")}) + "    push.v global.v\n" +
           (magnitude ? "    call.i abs 1\n" : "") + "    push.e 100\n    mul.i.v\n" +
           "    call.i round 1\n    pop.v.v global.v\n" + PrintVar("global.v");
}

} // namespace

TEST(PhysicsParticlesEndToEnd, ARigidGroupRestsOnTheGround)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    // 13 x 13 particles of radius 1 pixel (0.1 m) a stride of 1.5 pixels
    // apart, the lowest row 2 pixels above the ground's top (y 200).
    const std::string make =
        Do("physics_particle_set_radius", {I(1)}) +
        Do("physics_particle_group_begin",
           {I(0), I(2), I(160), I(189), I(0), I(0), I(0), I(0), I(16777215), I(1), I(1), I(0)}) +
        Do("physics_particle_group_box", {R("9.75"), R("9.75")}) +
        Into("global.group", "physics_particle_group_end", {}) + PrintGroup("physics_particle_group_count");
    const std::string report = PrintGroup("physics_particle_group_get_centre_y") +
                               PrintGroup("physics_particle_group_get_vel_x") +
                               PrintGroup("physics_particle_group_get_vel_y") +
                               PrintGroup("physics_particle_group_get_ang_vel") +
                               PrintGroup("physics_particle_group_get_angle", true);
    const std::string source = R"(
bytecode 17
game_name "physics"
window 320 240
room_order 0
code txs_GlobalScript_init
    push.e 0
    pop.v.i global.steps
    exit.i
end
glob txs_GlobalScript_init
code maker_create
)" + make + R"(    exit.i
end
code maker_step
)" + Counted("steps", 120, report) +
                               "    push.v global.steps\n    push.e 720\n    set.i.v eq\n    bf @late\n" + report +
                               Call("game_end") + "@late:\n" + R"(    exit.i
end
sprite spr_block
    size 16 16
    frame none
end
object obj_ground sprite=0 visible=0 physics=1 shape=1 density=0
    vertex -150 -10
    vertex 150 -10
    vertex 150 10
    vertex -150 10
end
object obj_maker visible=0
    event create 0 maker_create
    event step 0 maker_step
end
room rm speed=60 physics=1 gravity_y=10 pixels_to_metres=0.1
    instance obj_ground 160 210
    instance obj_maker 0 0
end
)";
    const TestGameRun r = RunTestGame(source, 60000);
    EXPECT_EQ(r.code, 0) << r.out;
    // 169 particles; two seconds and twelve seconds after it was set down
    // the centre lies six strides above the lowest row, which rests less
    // than a radius above the ground: y 189.6 (within half a pixel); the
    // group all but still (under half a pixel a second, a degree a second)
    // and turned by no more than ten degrees.
    const std::vector<std::string> printed = r.Printed();
    ASSERT_EQ(printed.size(), 11u) << r.out;
    EXPECT_EQ(printed[0], "16900");
    for (size_t at : {size_t(1), size_t(6)})
    {
        EXPECT_NEAR(std::stod(printed[at]), 18960.0, 50.0) << at << r.out;
        EXPECT_LT(std::fabs(std::stod(printed[at + 1])), 50.0) << at << r.out;
        EXPECT_LT(std::fabs(std::stod(printed[at + 2])), 50.0) << at << r.out;
        EXPECT_LT(std::fabs(std::stod(printed[at + 3])), 100.0) << at << r.out;
        EXPECT_LT(std::stod(printed[at + 4]), 1000.0) << at << r.out;
    }
}
