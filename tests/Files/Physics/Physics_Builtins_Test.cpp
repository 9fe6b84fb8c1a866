// The physics builtins: the table (names, order, argument counts), their
// errors outside a physics room and for unknown fixtures, joints and
// instances, and the rules of fixtures and joints as scripts see them.
#include "Files/Code/Code_Exception.h"
#include "Files/Function/Function_Physics.h"
#include "Files/Physics/Physics_TestSupport.h"
#include "Platform/MemoryManager.h"

#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_PhysicsHooks.h"

#include <gtest/gtest.h>

#include <cmath>

using phytest::Scene;
using phytest::Value;

namespace
{

// Calls the physics builtins by name, as a script would, and compares their results and exact
// error texts with what is expected. The tests build a Scene from this game text, create instances
// by object index, bind fixtures to give them bodies, and then make joints between those bodies.
// Fixtures and joints are known by program-wide ids, while bodies and joints live in the current
// room's world, so several tests remove or swap that world to check what still resolves. Here
// index 0 is the physics object and index 1 the one without physics.
const std::string kGame = R"(
major_version 1
code ev
    exit.i
end
object obj_a physics=1
    event collision 0 ev
end
object obj_b
    event collision 0 ev
end
)";

TEST(PhysicsBuiltins, TheTableInItsOrderWithArgumentCounts)
{
    // The comparison covers the order as well as the names and argument counts, so a builtin
    // inserted in the middle has to be entered at the same place here.
    const fntest::Table expected = {
        {"physics_world_create", 1}, {"physics_world_gravity", 2}, {"physics_world_update_speed", 1},
        {"physics_world_update_iterations", 1}, {"physics_pause_enable", 1}, {"physics_world_draw_debug", 1},
        {"physics_draw_debug", 0}, {"physics_fixture_create", 0}, {"physics_fixture_delete", 1},
        {"physics_fixture_set_kinematic", 1}, {"physics_fixture_set_awake", 2},
        {"physics_fixture_set_circle_shape", 2}, {"physics_fixture_set_box_shape", 3},
        {"physics_fixture_set_edge_shape", 5}, {"physics_fixture_set_polygon_shape", 1},
        {"physics_fixture_set_chain_shape", 2}, {"physics_fixture_add_point", 3},
        {"physics_fixture_set_density", 2}, {"physics_fixture_set_restitution", 2},
        {"physics_fixture_set_friction", 2}, {"physics_fixture_set_collision_group", 2},
        {"physics_fixture_set_sensor", 2}, {"physics_fixture_set_linear_damping", 2},
        {"physics_fixture_set_angular_damping", 2}, {"physics_fixture_bind", 2}, {"physics_fixture_bind_ext", 4},
        {"physics_remove_fixture", 2}, {"physics_mass_properties", 4}, {"physics_apply_force", 4},
        {"physics_apply_impulse", 4}, {"physics_apply_local_force", 4}, {"physics_apply_local_impulse", 4},
        {"physics_apply_torque", 1}, {"physics_apply_angular_impulse", 1}, {"physics_test_overlap", 4},
        {"physics_get_friction", 1}, {"physics_get_density", 1}, {"physics_get_restitution", 1},
        {"physics_set_friction", 2}, {"physics_set_density", 2}, {"physics_set_restitution", 2},
        {"physics_joint_distance_create", 7}, {"physics_joint_rope_create", 8},
        {"physics_joint_revolute_create", 11}, {"physics_joint_prismatic_create", 13},
        {"physics_joint_pulley_create", 12}, {"physics_joint_wheel_create", 12}, {"physics_joint_gear_create", 5},
        {"physics_joint_weld_create", 8}, {"physics_joint_friction_create", 7}, {"physics_joint_enable_motor", 2},
        {"physics_joint_get_value", 2}, {"physics_joint_set_value", 3}, {"physics_joint_delete", 1},
        {"physics_particle_create", 8}, {"physics_particle_delete", 1},
        {"physics_particle_delete_region_circle", 3}, {"physics_particle_delete_region_box", 4},
        {"physics_particle_delete_region_poly", 1}, {"physics_particle_set_flags", 2},
        {"physics_particle_set_category_flags", 2}, {"physics_particle_set_group_flags", 2},
        {"physics_particle_get_group_flags", 1}, {"physics_particle_group_begin", 12},
        {"physics_particle_group_circle", 2}, {"physics_particle_group_box", 3},
        {"physics_particle_group_polygon", 1}, {"physics_particle_group_add_point", 3},
        {"physics_particle_group_end", 0}, {"physics_particle_group_join", 2}, {"physics_particle_group_delete", 1},
        {"physics_particle_draw", 4}, {"physics_particle_draw_ext", 9}, {"physics_particle_count", 0},
        {"physics_particle_get_data", 2}, {"physics_particle_get_data_particle", 2},
        {"physics_particle_group_count", 1}, {"physics_particle_group_get_data", 3},
        {"physics_particle_group_get_mass", 1}, {"physics_particle_group_get_inertia", 1},
        {"physics_particle_group_get_centre_x", 1}, {"physics_particle_group_get_centre_y", 1},
        {"physics_particle_group_get_vel_x", 1}, {"physics_particle_group_get_vel_y", 1},
        {"physics_particle_group_get_ang_vel", 1}, {"physics_particle_group_get_x", 1},
        {"physics_particle_group_get_y", 1}, {"physics_particle_group_get_angle", 1},
        {"physics_particle_get_max_count", 0}, {"physics_particle_get_radius", 0},
        {"physics_particle_get_density", 0}, {"physics_particle_get_damping", 0},
        {"physics_particle_get_gravity_scale", 0}, {"physics_particle_set_max_count", 1},
        {"physics_particle_set_radius", 1}, {"physics_particle_set_density", 1}, {"physics_particle_set_damping", 1},
        {"physics_particle_set_gravity_scale", 1},
    };
    // The separate count catches an entry dropped from this list and from the registration
    // together.
    EXPECT_EQ(expected.size(), 98u);
    EXPECT_EQ(fntest::RegisteredBy(Physics_RegisterBuiltins), expected);
}

TEST(PhysicsBuiltins, ErrorsOutsideAPhysicsRoom)
{
    Scene scene(kGame);
    CInstance* a = scene.Create(0, 10.0f, 10.0f);
    // A room without a world.
    delete scene.Room().m_pPhysicsWorld;
    // The pointer is cleared because the builtins tell a room without a world by its being null.
    scene.Room().m_pPhysicsWorld = nullptr;
    const std::string noWorld = "The current room does not have a physics world representation";
    // Creating a fixture needs neither a world nor a calling instance, so f is a valid id in the
    // cases below and f + 100 an unknown one.
    const int32_t f = int32_t(scene.Call(nullptr, "physics_fixture_create").Real());
    struct Case
    {
        const char* name;
        std::vector<Value> args;
        std::string message;
    };
    // The cases also fix which check comes first. Setting a circle shape complains about the world
    // for the known fixture f, but about the fixture for f + 100. An empty message means the call
    // must pass silently, as deleting an unknown fixture does. Some texts name the function
    // differently from the builtin called, for example physics_particles_draw(), and are compared
    // literally.
    const Case cases[] = {
        {"physics_world_gravity", {0, 10}, noWorld},
        {"physics_world_update_speed", {60}, noWorld},
        {"physics_pause_enable", {1}, "physics_pause_enable() " + noWorld},
        {"physics_world_draw_debug", {1}, noWorld},
        {"physics_fixture_set_circle_shape", {f, 5}, noWorld},
        {"physics_fixture_add_point", {f, 5, 5}, noWorld},
        {"physics_fixture_set_circle_shape", {f + 100, 5}, "The physics fixture does not exist"},
        {"physics_fixture_set_density", {f + 100, 1}, "The physics fixture does not exist"},
        {"physics_fixture_bind", {f, -1}, "Cannot bind a fixture if no physics world exists for the current room"},
        {"physics_remove_fixture", {-1, 0}, "Cannot bind a fixture if no physics world exists for the current room"},
        {"physics_apply_force", {0, 0, 1, 1}, noWorld},
        {"physics_apply_torque", {1}, "The instance does not have an associated physics representation"},
        {"physics_joint_distance_create", {-1, -1, 0, 0, 1, 1, 0}, noWorld},
        {"physics_joint_delete", {1}, noWorld},
        {"physics_joint_get_value", {7, 0}, "A joint does not exist"},
        {"physics_particle_create", {0, 0, 0, 0, 0, 0, 1, 0}, "physics_particle_create() " + noWorld},
        {"physics_particle_draw", {0, 0, 0, 0}, "physics_particles_draw() " + noWorld},
        {"physics_particle_get_data", {0, 31}, "physics_particle_data() " + noWorld},
        {"physics_particle_get_max_count", {}, "physics_particle_max_count() " + noWorld},
        {"physics_particle_set_density", {1}, noWorld},
        {"physics_particle_group_get_ang_vel", {0}, noWorld},
        {"physics_particle_set_flags", {0, 0}, noWorld},
        {"physics_fixture_delete", {f + 100}, ""},
        {"physics_fixture_set_polygon_shape", {f}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scene.Error(a, c.name, c.args), c.message) << c.name;
    // Without any room.
    CRoom* room = Run_Room;
    Run_Room = nullptr;
    EXPECT_EQ(scene.Error(a, "physics_world_gravity", {0, 10}), "No room is available to create a physics world for");
    EXPECT_EQ(scene.Error(a, "physics_world_create", {0.1}), "No room is available to create a physics world for");
    Run_Room = room;
    // physics_world_create gives the room a world; a second call only sets
    // its scale and speed.
    scene.Call(a, "physics_world_create", {0.5});
    // The fatal form is needed because the next checks read through the pointer.
    ASSERT_NE(scene.Room().m_pPhysicsWorld, nullptr);
    scene.Call(a, "physics_world_gravity", {0, 3});
    scene.Call(a, "physics_world_create", {0.25});
    // The new scale together with the old gravity of 3 shows that the second call changed the
    // existing world and did not replace it.
    EXPECT_EQ(scene.Room().m_pPhysicsWorld->m_scale, 0.25f);
    EXPECT_EQ(PlWorld_Gravity(scene.Room().m_pPhysicsWorld->Library()).y, 3.0f);
    // Particles drawn with a sprite that does not exist: nothing, no error.
    scene.Call(a, "physics_particle_create", {0, 10, 10, 0, 0, 0, 1, 0});
    EXPECT_EQ(scene.Error(a, "physics_particle_draw", {0, 0, 42, 0}), "");
    EXPECT_EQ(scene.Error(a, "physics_particle_draw_ext", {0, 0, 42, 0, 1, 1, 0, 0xFFFFFF, 1}), "");
}

// A world works only with a finite scale above 0: 0 puts every body at an
// infinite position, NaN makes everything NaN and a negative scale mirrors
// the room. physics_world_create refuses such a scale with an error naming
// it and leaves the room as it was; so does a room record's world.
TEST(PhysicsBuiltins, AWorldScaleThatIsNotAFiniteNumberAboveZeroIsRefused)
{
    Scene scene(kGame);
    CInstance* a = scene.Create(0, 10.0f, 10.0f);
    // The builtin and the room record share this tail; they differ in what stands before it, the
    // builtin's name or the room's.
    const std::string tail = ": the physics world's scale (metres per pixel) must be a finite number above 0, not ";
    struct Case
    {
        double scale;
        const char* named;
    };
    // 1e300 is infinite once it is the world's single-precision scale.
    const Case cases[] = {{0.0, "0"},         {-0.0, "-0"},       {-0.1, "-0.1"}, {std::nan(""), "nan"},
                          {INFINITY, "inf"}, {-INFINITY, "-inf"}, {1e300, "inf"}};
    // The pointer is kept so that the loop can tell the same world from a new one with equal
    // settings. It dangles once the world is deleted below, and the second loop does not use it.
    CPhysicsWorld* world = scene.Room().m_pPhysicsWorld;
    for (const Case& c : cases)
    {
        // A room with a world keeps its scale.
        EXPECT_EQ(scene.Error(a, "physics_world_create", {c.scale}), "physics_world_create" + tail + c.named)
            << c.scale;
        EXPECT_EQ(scene.Room().m_pPhysicsWorld, world);
        // 0.1 is the scale the Scene's world starts with; a refused call must not have written its
        // own value first.
        EXPECT_EQ(world->m_scale, 0.1f);
    }
    // A room without a world gets none.
    delete scene.Room().m_pPhysicsWorld;
    scene.Room().m_pPhysicsWorld = nullptr;
    for (const Case& c : cases)
    {
        EXPECT_EQ(scene.Error(a, "physics_world_create", {c.scale}), "physics_world_create" + tail + c.named);
        // The scale has to be checked before a world is made, or the room would be left holding an
        // unusable one.
        EXPECT_EQ(scene.Room().m_pPhysicsWorld, nullptr);
    }
    // The smallest scales above 0 are taken.
    EXPECT_EQ(scene.Error(a, "physics_world_create", {1e-6}), "");
    ASSERT_NE(scene.Room().m_pPhysicsWorld, nullptr);
    EXPECT_EQ(scene.Room().m_pPhysicsWorld->m_scale, 1e-6f);

    // A room record with physics and a scale of 0, -0.1 or NaN: the error
    // names the room and its scale, and the room gets no world.
    CRoom record;
    record.m_pName = MemCopyText("rm_bad");
    record.m_bPhysicsWorldEnabled = true;
    // Indices 0, 2 and 3 pick 0, -0.1 and NaN from the table above, so its order matters here.
    for (const Case& c : {cases[0], cases[2], cases[3]})
    {
        // The record holds single precision, where -0.1 is really about -0.100000001; the expected
        // text -0.1 therefore also fixes how many digits are printed.
        record.m_pixelsToMetres = float(c.scale);
        std::string error;
        // The hook is called without the Scene's error helper, so the exception is caught here. If
        // nothing is thrown the text stays empty and the comparison fails.
        try
        {
            g_RunPhysicsHooks.roomLoaded(&record);
        }
        catch (const ZrTXSException& e)
        {
            error = e.Message();
        }
        EXPECT_EQ(error, std::string("Room rm_bad") + tail + c.named);
        EXPECT_EQ(record.m_pPhysicsWorld, nullptr);
    }
    // The same record is used again, which shows that the refusals left nothing behind that blocks
    // a valid scale.
    record.m_pixelsToMetres = 0.05f;
    g_RunPhysicsHooks.roomLoaded(&record);
    ASSERT_NE(record.m_pPhysicsWorld, nullptr);
    EXPECT_EQ(record.m_pPhysicsWorld->m_scale, 0.05f);
}

TEST(PhysicsBuiltins, FixtureRules)
{
    Scene scene(kGame);
    CInstance* a = scene.Create(0, 100.0f, 100.0f);
    // Ids count from 1 and are never reused.
    const int32_t first = int32_t(scene.Call(nullptr, "physics_fixture_create").Real());
    EXPECT_EQ(first, 1);
    scene.Call(nullptr, "physics_fixture_delete", {first});
    // The first fixture is gone, yet the next id is 2, so a script holding the old id cannot reach
    // the new fixture by mistake.
    const int32_t f = int32_t(scene.Call(nullptr, "physics_fixture_create").Real());
    EXPECT_EQ(f, 2);

    // The shape kind has to be chosen before points are added, since it decides whether points are
    // accepted and how they are checked.
    EXPECT_EQ(scene.Error(a, "physics_fixture_add_point", {f, 0, 0}),
              "physics_fixture_add_point called without shape having been set");
    scene.Call(nullptr, "physics_fixture_set_polygon_shape", {f});
    // With y growing downwards these three corners run clockwise on screen, which is the accepted
    // order.
    for (auto p : {std::pair{0, 0}, {10, 0}, {10, 10}})
        EXPECT_EQ(scene.Error(a, "physics_fixture_add_point", {f, p.first, p.second}), "");
    // Choosing the shape again starts an empty polygon; the three points from before do not count
    // towards the new one.
    scene.Call(nullptr, "physics_fixture_set_polygon_shape", {f});
    scene.Call(nullptr, "physics_fixture_add_point", {f, 0, 0});
    scene.Call(nullptr, "physics_fixture_add_point", {f, 10, 10});
    // The same triangle the other way round. Two points have no direction yet, so the order can
    // first be judged at the third: the turn from (10, 10) to (0, -10) gives 10 * -10 - 10 * 0 =
    // -100, the wrong sign.
    EXPECT_EQ(scene.Error(a, "physics_fixture_add_point", {f, 10, 0}),
              "ERROR: The polygon shape for fixture 2 is concave or ordered anti-clockwise");
    // A ninth point of a regular octagon is refused.
    scene.Call(nullptr, "physics_fixture_set_polygon_shape", {f});
    // An angle growing in steps of 45 degrees runs clockwise on screen, so each of the eight
    // points passes and the ninth fails on the limit.
    for (int i = 0; i < 8; ++i)
    {
        const double t = double(i) * 3.14159265 / 4.0;
        EXPECT_EQ(scene.Error(a, "physics_fixture_add_point", {f, 20 * std::cos(t), 20 * std::sin(t)}), "") << i;
    }
    EXPECT_EQ(scene.Error(a, "physics_fixture_add_point", {f, 20, 1}),
              "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
    // A chain takes any number of points; a box none.
    scene.Call(nullptr, "physics_fixture_set_chain_shape", {f, 0});
    // The points zigzag through (0, 0), (5, 5) and (10, 0), turning both ways, so the polygon's
    // convexity rule is plainly not applied to chains.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(scene.Error(a, "physics_fixture_add_point", {f, i * 5, (i % 2) * 5}), "");
    scene.Call(nullptr, "physics_fixture_set_box_shape", {f, 4, 4});
    EXPECT_EQ(scene.Error(a, "physics_fixture_add_point", {f, 1, 1}),
              "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");

    // Binding: density 0 first makes a static body that a denser fixture
    // bound later does not change; ids on the body go 0, 1.
    EXPECT_EQ(scene.Call(a, "physics_fixture_bind", {f, a->m_id}).Real(), 0.0);
    scene.Call(nullptr, "physics_fixture_set_density", {f, 1});
    // Binding does not use the fixture up: the same id is bound a second time with its changed
    // density and gives a second entry on the body.
    EXPECT_EQ(scene.Call(a, "physics_fixture_bind", {f, a->m_id}).Real(), 1.0);
    EXPECT_EQ(scene.Read(a, "phy_dynamic"), 0.0);
    EXPECT_FLOAT_EQ(float(scene.Call(a, "physics_get_friction", {0}).Real()), 0.2f);
    // A negative friction is held to 0 without an error.
    scene.Call(a, "physics_set_friction", {0, -3});
    EXPECT_EQ(scene.Call(a, "physics_get_friction", {0}).Real(), 0.0);
    // An index the body does not have reads as 0 and raises nothing.
    EXPECT_EQ(scene.Call(a, "physics_get_density", {7}).Real(), 0.0);
    // The instance comes first here, whereas binding takes the fixture first. The result is 1 when
    // something was removed and 0 when the index is already gone.
    EXPECT_EQ(scene.Call(a, "physics_remove_fixture", {a->m_id, 1}).Real(), 1.0);
    EXPECT_EQ(scene.Call(a, "physics_remove_fixture", {a->m_id, 1}).Real(), 0.0);

    // A short polygon and a fixture without shape are refused at binding.
    CInstance* b = scene.Create(1, 50.0f, 50.0f);
    const int32_t g = int32_t(scene.Call(nullptr, "physics_fixture_create").Real());
    // The newline at the end belongs to the message and is compared too.
    EXPECT_EQ(scene.Error(b, "physics_fixture_bind", {g, b->m_id}), "No fixture shape data present for obj_b\n");
    scene.Call(nullptr, "physics_fixture_set_polygon_shape", {g});
    scene.Call(nullptr, "physics_fixture_add_point", {g, 0, 0});
    EXPECT_EQ(scene.Error(b, "physics_fixture_bind", {g, b->m_id}), "Too few vertices in polygon shape fixture for obj_b");
    // Both refusals must come before a body is made, otherwise the instance would keep a body
    // without fixtures.
    EXPECT_EQ(b->m_pPhysicsObject, nullptr);

    // bind_ext with an offset on a turned instance moves the shape in the
    // body's frame and keeps the instance on the body origin.
    CInstance* c = scene.Create(0, 200.0f, 200.0f);
    c->m_imageAngle = 90.0f;
    const int32_t h = int32_t(scene.Call(nullptr, "physics_fixture_create").Real());
    scene.Call(nullptr, "physics_fixture_set_circle_shape", {h, 4});
    scene.Call(c, "physics_fixture_bind_ext", {h, c->m_id, 10, 0});
    const PlShape& shape = PlFixture_Shape(c->m_pPhysicsObject->m_fixtures[0].second);
    // The offset of 10 pixels is 1 metre at the scale of 0.1. Turned by the instance's 90 degrees,
    // (1, 0) becomes (0, -1), as y points down.
    EXPECT_NEAR(shape.centre.x, 0.0f, 1e-5);
    EXPECT_NEAR(shape.centre.y, -1.0f, 1e-5);
    // The offset went into the shape, so none is left between the instance and its body.
    EXPECT_EQ(c->m_pPhysicsObject->m_offsetX, 0.0f);
}

TEST(PhysicsBuiltins, EveryJointKindWithItsValues)
{
    Scene scene(kGame);
    CInstance* a = scene.Create(0, 100.0f, 100.0f);
    CInstance* b = scene.Create(0, 150.0f, 100.0f);
    // Density 0 makes the first body static and the second one dynamic. The gear further down
    // relies on this, because its two joints must each move their second body.
    scene.BindBox(a, 5.0f, 5.0f, 0.0f);
    scene.BindBox(b, 5.0f, 5.0f, 1.0f);
    // Joint ids travel as reals, as script values do, hence the double; the selector picks which
    // value of the joint is read.
    auto get = [&](double joint, int selector) { return scene.Call(a, "physics_joint_get_value", {joint, selector}).Real(); };
    auto set = [&](double joint, int selector, double v) { scene.Call(a, "physics_joint_set_value", {joint, selector, v}); };
    const double prismatic = scene.Call(a, "physics_joint_prismatic_create",
                                        {a->m_id, b->m_id, 150, 100, 1, 0, -10, 20, 1, 50, 2, 1, 0})
                                 .Real();
    ASSERT_GT(prismatic, 0.0);
    // The values read back tie the selectors to the arguments: 7 gives the 2 and 14 the 50 passed
    // at creation, while 11 starts at 0 because the bodies have not moved.
    EXPECT_NEAR(get(prismatic, 11), 0.0, 1e-4);
    EXPECT_EQ(get(prismatic, 7), 2.0);
    EXPECT_EQ(get(prismatic, 14), 50.0);
    set(prismatic, 14, 80);
    // The value comes back as it was set, without the pixel conversion that lengths go through.
    EXPECT_EQ(get(prismatic, 14), 80.0);
    const double wheel = scene.Call(a, "physics_joint_wheel_create",
                                    {a->m_id, b->m_id, 150, 100, 0, 1, 1, 10, 3, 4, 0.5, 0})
                             .Real();
    // Selectors 10, 18 and 17 return the 10, 4 and 0.5 from the argument list; distinct numbers
    // make a mixed-up order visible.
    EXPECT_EQ(get(wheel, 18), 4.0);
    EXPECT_EQ(get(wheel, 17), 0.5);
    EXPECT_EQ(get(wheel, 10), 10.0);
    set(wheel, 18, 2);
    EXPECT_EQ(get(wheel, 18), 2.0);
    const double pulley = scene.Call(a, "physics_joint_pulley_create",
                                     {a->m_id, b->m_id, 100, 50, 150, 50, 0, 0, 0, 0, 1, 0})
                              .Real();
    // The upper anchors are at y 50 and the bodies at y 100, so each side of the pulley is 50
    // pixels long.
    EXPECT_NEAR(get(pulley, 15), 50.0, 1e-3);
    EXPECT_NEAR(get(pulley, 16), 50.0, 1e-3);
    const double rope = scene.Call(a, "physics_joint_rope_create", {a->m_id, b->m_id, 100, 100, 150, 100, 80, 0}).Real();
    EXPECT_NEAR(get(rope, 22), 80.0, 1e-3);
    set(rope, 22, 5); // metres, as given
    // Creation takes pixels but setting takes metres, while reading gives pixels: 5 / 0.1 = 50.
    // Writing back a value just read would therefore change the joint.
    EXPECT_NEAR(get(rope, 22), 50.0, 1e-3);
    const double friction = scene.Call(a, "physics_joint_friction_create", {a->m_id, b->m_id, 120, 100, 3, 4, 0}).Real();
    EXPECT_EQ(get(friction, 24), 3.0);
    EXPECT_EQ(get(friction, 23), 4.0);
    // The library would assert on a negative force, so the call is refused beforehand with the
    // text of that condition, trailing space included.
    EXPECT_EQ(scene.Error(a, "physics_joint_set_value", {friction, 24, -1}), "b2IsValid(force) && force >= 0.0f ");
    const double revolute = scene.Call(a, "physics_joint_revolute_create",
                                       {a->m_id, b->m_id, 150, 100, 0, 0, 0, 100, 1, 1, 0})
                                .Real();
    // Gears join two revolute or prismatic joints.
    EXPECT_GT(scene.Call(a, "physics_joint_gear_create", {a->m_id, b->m_id, revolute, prismatic, 1}).Real(), 0.0);
    scene.Call(a, "physics_joint_enable_motor", {revolute, 0});
    // Reaction forces come from solving the joints, so the world has to step before there is one
    // to read.
    scene.Step(10);
    EXPECT_NE(get(prismatic, 4), 0.0); // a reaction force while the joints hold
}

TEST(PhysicsBuiltins, JointRules)
{
    Scene scene(kGame);
    CInstance* a = scene.Create(0, 100.0f, 100.0f);
    CInstance* b = scene.Create(0, 150.0f, 100.0f);
    // This instance is of the object without physics and gets no fixture, so it exists but has no
    // body.
    CInstance* bare = scene.Create(1, 0.0f, 0.0f);
    scene.BindBox(a, 5.0f, 5.0f, 0.0f);
    scene.BindBox(b, 5.0f, 5.0f, 1.0f);
    const double d = scene.Call(a, "physics_joint_distance_create", {a->m_id, b->m_id, 100, 100, 150, 100, 0}).Real();
    const double r = scene.Call(a, "physics_joint_revolute_create", {a->m_id, b->m_id, 100, 100, -30, 30, 1, 0, 0, 0, 0})
                         .Real();
    // Joint ids count up from 1 in order of creation; later checks in this test depend on the
    // running number.
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(r, 2.0);
    // Lengths read in pixels; a length set is taken in metres as given.
    EXPECT_NEAR(scene.Call(a, "physics_joint_get_value", {d, 15}).Real(), 50.0, 1e-4);
    scene.Call(a, "physics_joint_set_value", {d, 15, 2});
    // 2 metres divided by 0.1 metres per pixel reads as 20.
    EXPECT_NEAR(scene.Call(a, "physics_joint_get_value", {d, 15}).Real(), 20.0, 1e-4);
    // The limits are given and read in degrees, though the library works in radians, so they are
    // converted both ways.
    EXPECT_NEAR(scene.Call(a, "physics_joint_get_value", {r, 19}).Real(), -30.0, 1e-4);
    EXPECT_NEAR(scene.Call(a, "physics_joint_get_value", {r, 20}).Real(), 30.0, 1e-4);
    EXPECT_EQ(scene.Call(a, "physics_joint_get_value", {r, 21}).Real(), 1.0);
    EXPECT_EQ(scene.Call(a, "physics_joint_get_value", {d, 8}).Real(), 0.0); // not a revolute
    EXPECT_EQ(scene.Call(a, "physics_joint_get_value", {d, 25}).Real(), 0.0);
    // An anchor coordinate comes back as the 100 pixels passed in, not as the 10 metres the
    // library holds.
    EXPECT_NEAR(scene.Call(a, "physics_joint_get_value", {d, 0}).Real(), 100.0, 1e-4);
    // The upper limit is still 30, so raising the lower one to 45 is refused. To move both
    // upwards, the upper limit has to be set first.
    EXPECT_EQ(scene.Error(a, "physics_joint_set_value", {r, 19, 45}), "lower <= upper ");
    // A gear needs two revolute or prismatic joints.
    EXPECT_EQ(scene.Call(a, "physics_joint_gear_create", {a->m_id, b->m_id, d, r, 1}).Real(), -1.0);
    EXPECT_EQ(scene.Error(a, "physics_joint_gear_create", {a->m_id, b->m_id, 77, r, 1}), "A joint does not exist");
    // A weld's reference angle in degrees becomes the library's, negated.
    const double w = scene.Call(a, "physics_joint_weld_create", {a->m_id, b->m_id, 100, 100, 90, 0, 0, 0}).Real();
    // Unlike a revolute joint's limits, this angle is read in the library's radians: 90 degrees
    // becomes minus half of pi.
    EXPECT_NEAR(scene.Call(a, "physics_joint_get_value", {w, 8}).Real(), -3.1415927 / 2.0, 1e-6);
    EXPECT_EQ(scene.Call(a, "physics_joint_get_value", {w, 7}).Real(), 0.0);
    // Deleted ids are not given again.
    scene.Call(a, "physics_joint_delete", {d});
    EXPECT_EQ(scene.Error(a, "physics_joint_get_value", {d, 0}), "A joint does not exist");
    // Distance, revolute and weld took ids 1 to 3. The two failed gears used up none and the
    // deleted 1 is not given out again, so this one is 4.
    EXPECT_EQ(scene.Call(a, "physics_joint_distance_create", {a->m_id, b->m_id, 100, 100, 150, 100, 0}).Real(), 4.0);
    // Instances that are not there or have no body.
    EXPECT_EQ(scene.Error(a, "physics_joint_wheel_create", {a->m_id, bare->m_id, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}),
              "physics_joint_wheel_create: An instance does not have an associated physics representation");
    // The message names a function other than the one called; the text is compared as it is.
    EXPECT_EQ(scene.Error(a, "physics_joint_rope_create", {a->m_id, bare->m_id, 0, 0, 0, 0, 10, 0}),
              "physics_rope_distance_create: An instance does not have an associated physics representation");
    EXPECT_EQ(scene.Error(a, "physics_joint_rope_create", {a->m_id, 123456, 0, 0, 0, 0, 10, 0}),
              "Unable to find instance: 123456");
    // An object index stands for its first instance.
    EXPECT_GT(scene.Call(a, "physics_joint_friction_create", {0, b->m_id, 0, 0, 1, 1, 0}).Real(), 0.0);
    // Destroying a body takes its joints' records along.
    const int32_t before = int32_t(scene.Call(a, "physics_joint_rope_create", {a->m_id, b->m_id, 0, 0, 0, 0, 10, 0}).Real());
    delete b->m_pPhysicsObject;
    // Deleting the body does not reach this pointer through the delete expression itself, so it is
    // cleared before anything else looks at the instance.
    b->m_pPhysicsObject = nullptr;
    EXPECT_EQ(scene.Error(a, "physics_joint_get_value", {before, 0}), "A joint does not exist");
    EXPECT_EQ(scene.Error(a, "physics_joint_get_value", {r, 0}), "A joint does not exist");
}

} // namespace

TEST(PhysicsBuiltins, AGearGoesWithEitherOfItsJoints)
{
    // A gear couples two revolute joints that hold two wheels to a ground;
    // it works through their bodies, so it cannot outlive either joint:
    // deleting a joint, or the ground instance's body (which takes both
    // joints), takes the gear too, and the world steps on without it.
    for (bool dropGround : {false, true})
    {
        Scene scene(kGame);
        CInstance* ground = scene.Create(0, 100.0f, 100.0f);
        CInstance* left = scene.Create(0, 80.0f, 100.0f);
        CInstance* right = scene.Create(0, 120.0f, 100.0f);
        scene.BindBox(ground, 5.0f, 5.0f, 0.0f);
        scene.BindCircle(left, 8.0f, 1.0f);
        scene.BindCircle(right, 8.0f, 1.0f);
        // The ground is passed first and the wheel second, since a gear drives the second body of
        // each of its joints and that body must be dynamic.
        auto revolute = [&](CInstance* wheel)
        {
            return scene
                .Call(ground, "physics_joint_revolute_create",
                      {ground->m_id, wheel->m_id, wheel->m_x, wheel->m_y, 0, 0, 0, 0, 0, 0, 0})
                .Real();
        };
        const double j1 = revolute(left), j2 = revolute(right);
        const double gear = scene.Call(ground, "physics_joint_gear_create", {left->m_id, right->m_id, j1, j2, 1}).Real();
        ASSERT_GT(gear, 0.0);
        // The impulse sets one wheel turning, so the gear is carrying motion when it is taken
        // away.
        scene.Call(left, "physics_apply_angular_impulse", {5});
        scene.Step(5);
        // The first way removes both joints through their shared body, the second removes one of
        // them by its id.
        if (dropGround)
            g_RunPhysicsHooks.freeBody(ground);
        else
            scene.Call(ground, "physics_joint_delete", {j1});
        EXPECT_EQ(scene.Error(ground, "physics_joint_get_value", {gear, 0}), "A joint does not exist") << dropGround;
        // Deleting j1 leaves j2 in the world, so the list is not empty; dropping the ground takes
        // both joints and the gear, so it is.
        EXPECT_EQ(PlWorld_FirstJoint(scene.PhysicsWorld().Library()) != nullptr, !dropGround);
        scene.Step(30);
        // A gear still pointing at freed joints or bodies could crash the steps or turn positions
        // into NaN, which this check would show.
        EXPECT_TRUE(std::isfinite(left->m_x) && std::isfinite(right->m_x));
    }
}

TEST(PhysicsBuiltins, AGearIsMadeOnlyOfJointsOfItsOwnWorld)
{
    // Joint ids are the program's, worlds the rooms': a gear asked for in a
    // room whose world does not hold the two joints is refused, and both
    // worlds stay whole.
    Scene scene(kGame);
    CInstance* ground = scene.Create(0, 100.0f, 100.0f);
    CInstance* wheel = scene.Create(0, 120.0f, 100.0f);
    scene.BindBox(ground, 5.0f, 5.0f, 0.0f);
    scene.BindCircle(wheel, 8.0f, 1.0f);
    auto revolute = [&](CInstance* a, CInstance* b)
    {
        return scene.Call(a, "physics_joint_revolute_create", {a->m_id, b->m_id, b->m_x, b->m_y, 0, 0, 0, 0, 0, 0, 0})
            .Real();
    };
    // Both joints connect the same pair in the first world and are fit for a gear there, so the
    // later refusal can rest on the world alone.
    const double j1 = revolute(ground, wheel), j2 = revolute(ground, wheel);
    // The first world is kept alive while another takes its place in the room, so its joints still
    // exist and their ids still resolve.
    CPhysicsWorld* first = scene.Room().m_pPhysicsWorld;
    scene.Room().m_pPhysicsWorld = new CPhysicsWorld(60, 0.1f);
    CInstance* left = scene.Create(0, 80.0f, 50.0f);
    CInstance* right = scene.Create(0, 120.0f, 50.0f);
    // Binding uses the room's current world, so these two bodies belong to the second one.
    scene.BindCircle(left, 8.0f, 1.0f);
    scene.BindCircle(right, 8.0f, 1.0f);
    EXPECT_EQ(scene.Error(left, "physics_joint_gear_create", {left->m_id, right->m_id, j1, j2, 1}),
              "the gear's joints belong to its world ");
    // The refusal must come before anything is added to the second world.
    EXPECT_EQ(PlWorld_FirstJoint(scene.PhysicsWorld().Library()), nullptr);
    scene.Step(5);
    // The second world is deleted before the pointer is put back; the other way round nothing
    // would be left to reach it by.
    delete scene.Room().m_pPhysicsWorld;
    scene.Room().m_pPhysicsWorld = first;
    // Destroying a world also clears the body pointers of its instances, so none is left pointing
    // at a freed body.
    EXPECT_EQ(left->m_pPhysicsObject, nullptr);
    scene.Step(5);
    // The error may be empty or of another kind, but the joint of the first world must still be
    // found after the swap.
    EXPECT_NE(scene.Error(ground, "physics_joint_get_value", {j1, 0}), "A joint does not exist");
}

TEST(PhysicsBuiltins, JointsTheLibraryWouldAbortOnAreRefusedWithItsCondition)
{
    // The library asserts that a gear's joints each move a dynamic second
    // body and that a prismatic joint's lower translation is not above its
    // upper one; such joints are refused with that condition as the error.
    Scene scene(kGame);
    CInstance* ground = scene.Create(0, 100.0f, 100.0f);
    CInstance* wheel = scene.Create(0, 120.0f, 100.0f);
    scene.BindBox(ground, 5.0f, 5.0f, 0.0f);
    scene.BindCircle(wheel, 8.0f, 1.0f);
    auto revolute = [&](CInstance* a, CInstance* b)
    {
        return scene.Call(a, "physics_joint_revolute_create", {a->m_id, b->m_id, 120, 100, 0, 0, 0, 0, 0, 0, 0})
            .Real();
    };
    const double moving = revolute(ground, wheel);
    // Same pair and anchor with the instances exchanged, so the order of the bodies is the one
    // difference between the two joints.
    const double still = revolute(wheel, ground); // its second body is the static ground
    // The gear takes its bodies from the joints' second bodies, the first joint's as A and the
    // second's as B. Swapping the two joints therefore moves the failing condition from A to B.
    EXPECT_EQ(scene.Error(wheel, "physics_joint_gear_create", {ground->m_id, wheel->m_id, still, moving, 1}),
              "m_bodyA->m_type == b2_dynamicBody ");
    EXPECT_EQ(scene.Error(wheel, "physics_joint_gear_create", {ground->m_id, wheel->m_id, moving, still, 1}),
              "m_bodyB->m_type == b2_dynamicBody ");
    // The lower limit of 10 is above the upper one of 0. The limit itself is switched off by the 0
    // that follows, yet the order is still checked.
    EXPECT_EQ(scene.Error(wheel, "physics_joint_prismatic_create",
                          {ground->m_id, wheel->m_id, 120, 100, 1, 0, 10, 0, 0, 0, 0, 0, 0}),
              "m_lowerTranslation <= m_upperTranslation ");
    // Walking the library's own list shows what the world really holds: the two revolute joints
    // and no remains of the three refused ones.
    int joints = 0;
    for (PlJoint* j = PlWorld_FirstJoint(scene.PhysicsWorld().Library()); j != nullptr; j = PlJoint_Next(j))
        ++joints;
    EXPECT_EQ(joints, 2);
    scene.Step(5);
}
