// Physics particles in a room with a physics world on the real executable:
// a rigid particle group set down just above the ground (an object's static
// body) lands on it and rests there like a body: at one particle iteration
// it settles a little into the particles' reach of the ground and tilts a
// few degrees, as the particle library's rigid groups do. A group whose
// shape fails part-way, caught by the game, leaves nothing behind that a
// later delete or step could trip over; and an emitter at the maximum count
// keeps emitting, each new particle taking the oldest one's place.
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

// Runs body when the global equals at (label names a label of its own).
std::string At(const std::string& global, int at, const std::string& body, const std::string& label)
{
    return "    push.v global." + global + "\n    push.e " + std::to_string(at) + "\n    set.i.v eq\n    bf @" +
           label + "\n" + body + "@" + label + ":\n";
}

std::string Increment(const std::string& global)
{
    return "    push.v global." + global + "\n    push.e 1\n    add.i.v\n    pop.v.v global." + global + "\n";
}

std::string Counted(const std::string& global, int at, const std::string& body)
{
    return Increment(global) + At(global, at, body, "skip");
}

// A game of one room with a physics world (60 steps a second, gravity
// 10 m/s² down, 10 pixels a metre) whose maker object runs create and step,
// global.steps 0 at the start; more resources and room instances besides.
std::string ParticleGame(const std::string& create, const std::string& step, const std::string& resources = "",
                         const std::string& instances = "")
{
    return R"(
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
)" + create + R"(    exit.i
end
code maker_step
)" + step + R"(    exit.i
end
)" + resources + R"(object obj_maker visible=0
    event create 0 maker_create
    event step 0 maker_step
end
room rm speed=60 physics=1 gravity_y=10 pixels_to_metres=0.1
)" + instances + R"(    instance obj_maker 0 0
end
)";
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
    const std::string source = ParticleGame(make,
                                            Counted("steps", 120, report) +
                                                At("steps", 720, report + Call("game_end"), "late"),
                                            R"(sprite spr_block
    size 16 16
    frame none
end
object obj_ground sprite=0 visible=0 physics=1 shape=1 density=0
    vertex -150 -10
    vertex 150 -10
    vertex 150 10
    vertex -150 10
end
)",
                                            "    instance obj_ground 160 210\n");
    const TestGameRun r = RunTestGame(source);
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

TEST(PhysicsParticlesEndToEnd, AFailedGroupLeavesNothingAndACappedEmitterKeepsEmitting)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    // Spun at 1e38 degrees a second, a square of 2100 pixels gives its
    // particles beyond about 1950 pixels from its position no finite
    // velocity: the game catches the error, deletes group 0 and particle 0
    // and goes on stepping. Then, with a maximum of 50, it makes one
    // particle a step for 120 steps (one more than it could hold each step
    // from the 51st on).
    const std::string fail =
        Do("physics_particle_group_begin",
           {I(0), I(0), I(0), I(0), I(0), I(0), I(0), R("1e38"), I(16777215), I(1), I(1), I(0)}) +
        Do("physics_particle_group_polygon", {}) + Do("physics_particle_group_add_point", {I(0), I(0)}) +
        Do("physics_particle_group_add_point", {I(2100), I(0)}) +
        Do("physics_particle_group_add_point", {I(2100), I(2100)}) +
        Do("physics_particle_group_add_point", {I(0), I(2100)});
    const std::string create =
        "    local e\n" + fail +
        "    push.i -1\n    conv.i.v\n    push.i @catch\n    conv.i.v\n    call.i \"@@try_hook@@\" 2\n    popz.v\n" +
        Into("global.group", "physics_particle_group_end", {}) +
        "    call.i \"@@try_unhook@@\" 0\n    popz.v\n" + PrintLine("made") +
        "    b @after\n@catch:\n    pop.v.v local.e\n    call.i \"@@try_unhook@@\" 0\n    popz.v\n"
        "    call.i \"@@finish_catch@@\" 0\n    popz.v\n" +
        PrintLine("caught") + "@after:\n" + Into("global.v", "physics_particle_count", {}) + PrintVar("global.v") +
        Do("physics_particle_group_delete", {I(0)}) + Do("physics_particle_delete", {I(0)}) +
        Do("physics_particle_set_max_count", {I(50)});
    const std::string step =
        Increment("steps") +
        Into("global.last", "physics_particle_create",
             {I(0), V("global.steps"), I(100), I(0), I(0), I(255), I(1), V("global.steps")}) +
        At("steps", 120,
           PrintVar("global.last") + Into("global.v", "physics_particle_count", {}) + PrintVar("global.v") +
               Call("game_end"),
           "late");
    const std::string source = ParticleGame(create, step);
    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << r.out;
    // Caught, nothing made; at step 120 the new particle is the 50th.
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"caught", "0", "49", "50"})) << r.out;
}
