// Physics particles in a room with a physics world on the real executable:
// a rigid particle group dropped onto the ground (an object's static body)
// lands on it and stands still there like a body, reading no velocity.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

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
    // apart, dropped from 40 pixels above the ground's top (y 200).
    const std::string make =
        Do("physics_particle_set_radius", {I(1)}) +
        Do("physics_particle_group_begin",
           {I(0), I(2), I(160), I(150), I(0), I(0), I(0), I(0), I(16777215), I(1), I(1), I(0)}) +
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
    // 169 particles; two seconds after the drop and twelve seconds after it
    // the centre is six strides above the bottom row, which lies a radius
    // (and the ground's skin of 0.1 pixels) above the ground: y 189.9; the
    // group reads no velocity and no spin, and has turned by no more than
    // about a hundredth of a degree.
    const std::vector<std::string> rest = {"18988", "0", "0", "0", "1"};
    std::vector<std::string> expected = {"16900"};
    expected.insert(expected.end(), rest.begin(), rest.end());
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(r.Printed(), expected) << r.out;
}
