// The physics world in a room: bodies bound to instances step exactly as
// Box2D steps the same scene, with the sub-step rule of the update speed;
// instances follow their bodies; contacts become collision events on both
// instances; categories come from the objects' collision events; paused
// worlds stand still; the phy_* variables read and write the body.
#include "Files/Physics/Physics_TestSupport.h"

#include "Files/Object/Instance_Class.h"
#include "Files/Run/Run_PhysicsHooks.h"
#include "Files/Support/Support_Console.h"

#include <box2d/box2d.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using phytest::Probes;
using phytest::Scene;
using phytest::Value;

namespace
{

const std::string kGame = R"(
major_version 1
code ev_hit
    call.i probe_contact 0
    popz.v
    exit.i
end
code ev_kill
    call.i kill_body 0
    popz.v
    call.i probe_contact 0
    popz.v
    exit.i
end
object obj_ground
    event collision 1 ev_hit
    event collision 5 ev_hit
end
object obj_box
    event collision 1 ev_hit
    event collision 0 ev_hit
end
object obj_loner physics=1
end
object obj_parent
    event collision 1 ev_hit
end
object obj_child parent=obj_parent
end
object obj_bomb
    event collision 0 ev_kill
end
)";
constexpr int32_t kGround = 0, kBox = 1, kLoner = 2, kParent = 3, kChild = 4, kBomb = 5;

PlBody* BodyOf(const CInstance* instance)
{
    return instance->m_pPhysicsObject != nullptr ? instance->m_pPhysicsObject->m_body : nullptr;
}

// A ground and a falling box at pixel positions through the runner, and
// the same scene (in metres, scale 0.1) on a bare b2World.
struct BareScene
{
    b2World world{b2Vec2(0.0f, 10.0f)};
    b2Body* ground;
    b2Body* box;
    BareScene(float boxAngle = 0.0f)
    {
        const float s = 0.1f;
        b2BodyDef g;
        g.position.Set(100.0f * s, 200.0f * s);
        g.angle = 0.0f * -3.1415927f / 180.0f;
        ground = world.CreateBody(&g);
        b2PolygonShape gs;
        gs.SetAsBox(100.0f * s, 10.0f * s);
        ground->CreateFixture(&gs, 0.0f);
        b2BodyDef b;
        b.type = b2_dynamicBody;
        b.position.Set(100.0f * s, 50.0f * s);
        b.angle = boxAngle * -3.1415927f / 180.0f;
        box = world.CreateBody(&b);
        b2PolygonShape bs;
        bs.SetAsBox(8.0f * s, 8.0f * s);
        box->CreateFixture(&bs, 1.0f);
    }
};

TEST(PhysicsWorld, BodiesStepAsBoxTwoDStepsTheSameScene)
{
    Scene scene(kGame);
    CInstance* ground = scene.Create(kGround, 100.0f, 200.0f);
    CInstance* box = scene.Create(kBox, 100.0f, 50.0f);
    box->m_imageAngle = 30.0f;
    scene.BindBox(ground, 100.0f, 10.0f, 0.0f);
    scene.BindBox(box, 8.0f, 8.0f, 1.0f);
    BareScene bare(30.0f);
    for (int i = 0; i < 150; ++i)
    {
        scene.Step();
        bare.world.Step(1.0f / 60.0f, 10, 10);
    }
    const PlBody* b = BodyOf(box);
    ASSERT_NE(b, nullptr);
    EXPECT_FLOAT_EQ(PlBody_Position(b).x, bare.box->GetPosition().x);
    EXPECT_FLOAT_EQ(PlBody_Position(b).y, bare.box->GetPosition().y);
    EXPECT_FLOAT_EQ(PlBody_Angle(b), bare.box->GetAngle());
    EXPECT_FLOAT_EQ(PlBody_LinearVelocity(b).y, bare.box->GetLinearVelocity().y);
    // The instance follows its body in pixels and degrees.
    EXPECT_FLOAT_EQ(box->m_x, bare.box->GetPosition().x / 0.1f);
    EXPECT_FLOAT_EQ(box->m_y, bare.box->GetPosition().y / 0.1f);
    EXPECT_FLOAT_EQ(box->m_imageAngle, bare.box->GetAngle() * -180.0f / 3.1415927f);
    EXPECT_NEAR(box->m_y, 200.0f - 10.0f - 8.0f, 0.5f); // at rest on the ground
    EXPECT_NE(box->m_instanceFlags & INSTANCE_BBOX_DIRTY, 0u);
}

TEST(PhysicsWorld, APendulumOnARevoluteJointSwingsAsInBoxTwoD)
{
    Scene scene(kGame);
    CInstance* pivot = scene.Create(kGround, 100.0f, 100.0f);
    CInstance* bob = scene.Create(kBox, 140.0f, 100.0f);
    scene.BindBox(pivot, 5.0f, 5.0f, 0.0f);
    scene.BindBox(bob, 5.0f, 2.0f, 2.0f);
    const double joint = scene.Call(pivot, "physics_joint_revolute_create",
                                    {pivot->m_id, bob->m_id, 100, 100, 0, 0, 0, 0, 0, 0, 0})
                             .Real();
    EXPECT_EQ(joint, 1.0);

    b2World bare(b2Vec2(0.0f, 10.0f));
    const float s = 0.1f;
    b2BodyDef pd;
    pd.position.Set(100.0f * s, 100.0f * s);
    b2Body* p = bare.CreateBody(&pd);
    b2PolygonShape ps;
    ps.SetAsBox(5.0f * s, 5.0f * s);
    p->CreateFixture(&ps, 0.0f);
    b2BodyDef bd;
    bd.type = b2_dynamicBody;
    bd.position.Set(140.0f * s, 100.0f * s);
    b2Body* b = bare.CreateBody(&bd);
    b2PolygonShape bs;
    bs.SetAsBox(5.0f * s, 2.0f * s);
    b->CreateFixture(&bs, 2.0f);
    b2RevoluteJointDef jd;
    jd.Initialize(p, b, b2Vec2(100.0f * s, 100.0f * s));
    bare.CreateJoint(&jd);

    for (int i = 0; i < 200; ++i)
    {
        scene.Step();
        bare.Step(1.0f / 60.0f, 10, 10);
    }
    EXPECT_FLOAT_EQ(PlBody_Position(BodyOf(bob)).x, b->GetPosition().x);
    EXPECT_FLOAT_EQ(PlBody_Position(BodyOf(bob)).y, b->GetPosition().y);
    EXPECT_FLOAT_EQ(PlBody_AngularVelocity(BodyOf(bob)), b->GetAngularVelocity());
    // Selector 8 reads the joint angle in radians, 19 and 20 the limits in
    // degrees.
    EXPECT_FLOAT_EQ(float(scene.Call(pivot, "physics_joint_get_value", {joint, 8}).Real()),
                    b->GetAngle() - p->GetAngle());
}

TEST(PhysicsWorld, SubStepsFollowTheUpdateSpeedOverTheRoomSpeed)
{
    struct Case
    {
        int32_t update, room;
        std::vector<float> steps;
    };
    const Case cases[] = {
        {60, 60, {1.0f / 60.0f}},
        {30, 60, {(1.0f / 30.0f) * 0.5f}},
        {120, 60, {1.0f / 120.0f, 1.0f / 120.0f}},
        {45, 30, {1.0f / 45.0f, (1.0f / 45.0f) * 0.5f}},
        {0, 60, {}},
        {60, 0, {}},
    };
    for (const Case& c : cases)
    {
        Scene scene(kGame, c.room);
        scene.PhysicsWorld().m_updateSpeed = c.update;
        CInstance* box = scene.Create(kBox, 100.0f, 50.0f);
        scene.BindBox(box, 8.0f, 8.0f, 1.0f);
        b2World bare(b2Vec2(0.0f, 10.0f));
        b2BodyDef bd;
        bd.type = b2_dynamicBody;
        bd.position.Set(100.0f * 0.1f, 50.0f * 0.1f);
        b2Body* b = bare.CreateBody(&bd);
        b2PolygonShape bs;
        bs.SetAsBox(0.8f, 0.8f);
        b->CreateFixture(&bs, 1.0f);
        for (int step = 0; step < 3; ++step)
        {
            scene.PhysicsWorld().Step(&scene.Room(), c.room, false);
            for (float dt : c.steps)
                bare.Step(dt, 10, 10);
        }
        const std::string what = std::to_string(c.update) + " at " + std::to_string(c.room);
        EXPECT_FLOAT_EQ(PlBody_Position(BodyOf(box)).y, b->GetPosition().y) << what;
        EXPECT_FLOAT_EQ(PlBody_LinearVelocity(BodyOf(box)).y, b->GetLinearVelocity().y) << what;
    }
}

TEST(PhysicsWorld, AnUpdateSpeedFarBeyondUseRunsAtMostAThousandSubSteps)
{
    Scene scene(kGame);
    scene.Call(nullptr, "physics_world_update_speed", {1000000});
    scene.Call(nullptr, "physics_world_update_iterations", {2000000000});
    CInstance* box = scene.Create(kBox, 100.0f, 50.0f);
    scene.BindBox(box, 8.0f, 8.0f, 1.0f);
    scene.Step();
    // 1,000 library steps of a millionth of a second under gravity 10.
    EXPECT_NEAR(PlBody_LinearVelocity(BodyOf(box)).y, 0.01f, 1e-4);
}

TEST(PhysicsWorld, ContactsBecomeCollisionEventsOnBothInstances)
{
    Scene scene(kGame);
    CInstance* ground = scene.Create(kGround, 100.0f, 200.0f);
    CInstance* box = scene.Create(kBox, 100.0f, 170.0f);
    scene.BindBox(ground, 100.0f, 10.0f, 0.0f);
    scene.BindBox(box, 8.0f, 8.0f, 1.0f);
    scene.Step(30);
    // Every step the resting pair runs both events, box and ground in the
    // library's order, each as self with the other as other.
    ASSERT_GE(Probes().size(), 2u);
    const size_t n = Probes().size();
    EXPECT_EQ(n % 2, 0u);
    int boxEvents = 0, groundEvents = 0;
    for (const auto& p : Probes())
    {
        boxEvents += p.self == box->m_id;
        groundEvents += p.self == ground->m_id;
        // A resting box face touches the ground at two points, below it.
        EXPECT_EQ(p.points, 2.0);
        EXPECT_NEAR(p.x0, 100.0, 8.5);
        EXPECT_NEAR(std::fabs(p.normalY0), 1.0, 1e-4);
    }
    EXPECT_EQ(boxEvents, groundEvents);
    // Outside the dispatch the collision variables find nothing.
    EXPECT_EQ(scene.Read(box, "phy_collision_points"), 0.0);
    EXPECT_TRUE(std::isnan(scene.Read(box, "phy_collision_x", 0)));
    EXPECT_EQ(scene.Error(box, "physics_fixture_create"), "");
    EXPECT_EQ(scene.Write(box, "phy_mass", 1.0), "");
}

TEST(PhysicsWorld, AnUpdateSpeedTwiceTheRoomSpeedGathersTwoManifoldsPerStep)
{
    Scene scene(kGame, 30);
    scene.PhysicsWorld().m_updateSpeed = 60;
    CInstance* ground = scene.Create(kGround, 100.0f, 200.0f);
    CInstance* box = scene.Create(kBox, 100.0f, 182.0f);
    scene.BindBox(ground, 100.0f, 10.0f, 0.0f);
    scene.BindBox(box, 8.0f, 8.0f, 1.0f);
    // Landed, and not yet asleep (sleeping bodies report no contacts).
    scene.Step(8);
    Probes().clear();
    scene.Step();
    ASSERT_EQ(Probes().size(), 2u);
    EXPECT_EQ(Probes()[0].points, 4.0); // two points in each of two manifolds
}

TEST(PhysicsWorld, APairSeenInNineSubStepsKeepsEightManifoldsAndWarns)
{
    Scene scene(kGame, 10);
    scene.PhysicsWorld().m_updateSpeed = 90;
    CInstance* ground = scene.Create(kGround, 100.0f, 200.0f);
    CInstance* box = scene.Create(kBox, 100.0f, 182.0f);
    scene.BindBox(ground, 100.0f, 10.0f, 0.0f);
    scene.BindBox(box, 8.0f, 8.0f, 1.0f);
    scene.Step();
    Probes().clear();
    TErrStreamConsole log;
    tagIConsole* old = g_pMainLog;
    g_pMainLog = &log;
    scene.Step();
    g_pMainLog = old;
    ASSERT_EQ(Probes().size(), 2u);
    EXPECT_EQ(Probes()[0].points, 16.0); // 8 manifolds of two points
    EXPECT_EQ(std::string(log.Text()), "WARNING: Too many manifolds in collision\n");
}

TEST(PhysicsWorld, SensorsReportOnlyTheStartOfATouch)
{
    Scene scene(kGame);
    CInstance* ground = scene.Create(kGround, 100.0f, 200.0f);
    CInstance* box = scene.Create(kBox, 100.0f, 150.0f);
    scene.BindBox(ground, 100.0f, 10.0f, 0.0f);
    const int32_t f = int32_t(scene.Call(nullptr, "physics_fixture_create").Real());
    scene.Call(nullptr, "physics_fixture_set_box_shape", {f, 8, 8});
    scene.Call(nullptr, "physics_fixture_set_density", {f, 1});
    scene.Call(nullptr, "physics_fixture_set_sensor", {f, 1});
    scene.Call(box, "physics_fixture_bind", {f, box->m_id});
    // The sensor falls into the ground and on through it: one touch, one
    // pair of events.
    scene.Step(60);
    EXPECT_GT(box->m_y, 200.0f);
    EXPECT_EQ(Probes().size(), 2u);
}

TEST(PhysicsWorld, PausedWorldsStandStillAndRaiseNoEvents)
{
    Scene scene(kGame);
    CInstance* ground = scene.Create(kGround, 100.0f, 200.0f);
    CInstance* box = scene.Create(kBox, 100.0f, 150.0f);
    scene.BindBox(ground, 100.0f, 10.0f, 0.0f);
    scene.BindBox(box, 8.0f, 8.0f, 1.0f);
    scene.Call(box, "physics_pause_enable", {Value::Bool(true)});
    scene.Step(60);
    EXPECT_EQ(box->m_y, 150.0f);
    EXPECT_TRUE(Probes().empty());
    scene.Call(box, "physics_pause_enable", {Value::Bool(false)});
    scene.Step(60);
    EXPECT_GT(box->m_y, 170.0f);
    EXPECT_FALSE(Probes().empty());
}

TEST(PhysicsWorld, CategoriesComeFromTheObjectsCollisionEvents)
{
    Scene scene(kGame);
    CInstance* ground = scene.Create(kGround, 100.0f, 200.0f);
    CInstance* loner = scene.Create(kLoner, 60.0f, 150.0f);
    CInstance* parent = scene.Create(kParent, 140.0f, 150.0f);
    CInstance* child = scene.Create(kChild, 170.0f, 150.0f);
    scene.BindBox(ground, 100.0f, 10.0f, 0.0f);
    scene.BindBox(loner, 5.0f, 5.0f, 1.0f);
    scene.BindBox(parent, 5.0f, 5.0f, 1.0f);
    scene.BindBox(child, 5.0f, 5.0f, 1.0f);
    // The child has as many partners as its parent: it shares its slot.
    EXPECT_EQ(child->m_pPhysicsObject->m_slot, parent->m_pPhysicsObject->m_slot);
    EXPECT_GE(parent->m_pPhysicsObject->m_slot, 0);
    // An object without collision events has no slot and collides with
    // nothing: it falls through the ground.
    EXPECT_EQ(loner->m_pPhysicsObject->m_slot, -1);
    EXPECT_EQ(PlFixture_Filter(loner->m_pPhysicsObject->m_fixtures[0].second).mask, 0u);
    scene.Step(90);
    EXPECT_GT(loner->m_y, 230.0f);
    // The parent has no event with the ground: it falls through too.
    EXPECT_GT(parent->m_y, 230.0f);
}

TEST(PhysicsWorld, RunningOutOfCategoriesIsReportedNotMiscollided)
{
    // 33 objects that each collide with the first.
    std::string game;
    for (int i = 0; i < 33; ++i)
        game += "object o" + std::to_string(i) + (i == 0 ? " physics=1" : "") + "\n    event collision 0 ev\nend\n";
    Scene scene("code ev\n    exit.i\nend\n" + game);
    for (int i = 0; i < 32; ++i)
    {
        CInstance* instance = scene.Create(i, 10.0f * float(i), 0.0f);
        scene.BindBox(instance, 2.0f, 2.0f, 1.0f);
        EXPECT_EQ(instance->m_pPhysicsObject->m_slot, i);
    }
    CInstance* last = scene.Create(32, 0.0f, 100.0f);
    const int32_t f = int32_t(scene.Call(nullptr, "physics_fixture_create").Real());
    scene.Call(nullptr, "physics_fixture_set_box_shape", {f, 2, 2});
    EXPECT_EQ(scene.Error(last, "physics_fixture_bind", {f, last->m_id}),
              "Unable to assign a collision category for object o32.\nConsider using parenting to reduce "
              "collision overheads where possible.");
    EXPECT_EQ(last->m_pPhysicsObject, nullptr);
    EXPECT_EQ(PlWorld_BodyCount(scene.PhysicsWorld().Library()), 32);
}

TEST(PhysicsWorld, ABodyDestroyedInItsOwnCollisionEventGoesAfterTheDispatch)
{
    Scene scene(kGame);
    CInstance* ground = scene.Create(kGround, 100.0f, 200.0f);
    CInstance* bomb = scene.Create(kBomb, 100.0f, 180.0f);
    CInstance* other = scene.Create(kBox, 150.0f, 170.0f);
    scene.BindBox(ground, 100.0f, 10.0f, 0.0f);
    scene.BindBox(bomb, 8.0f, 8.0f, 1.0f);
    scene.BindBox(other, 8.0f, 8.0f, 1.0f);
    const double joint = scene.Call(bomb, "physics_joint_distance_create",
                                    {bomb->m_id, other->m_id, 100, 180, 150, 170, 0})
                             .Real();
    ASSERT_GT(joint, 0.0);
    scene.Step(40);
    // The bomb's event ran (it took its own body), the ground's event for
    // the same contact still ran, and nothing touched freed memory.
    bool bombRan = false, groundRan = false;
    for (const auto& p : Probes())
    {
        bombRan = bombRan || p.self == bomb->m_id;
        groundRan = groundRan || p.self == ground->m_id;
    }
    EXPECT_TRUE(bombRan);
    EXPECT_TRUE(groundRan);
    EXPECT_EQ(bomb->m_pPhysicsObject, nullptr);
    EXPECT_EQ(PlWorld_BodyCount(scene.PhysicsWorld().Library()), 2);
    // Its joint left the joint table with it.
    EXPECT_EQ(scene.Error(other, "physics_joint_get_value", {joint, 0}), "A joint does not exist");
}

TEST(PhysicsWorld, PhyVariablesReadAndWriteTheBody)
{
    Scene scene(kGame, 30);
    CInstance* box = scene.Create(kBox, 100.0f, 50.0f);
    CInstance* plain = scene.Create(kLoner, 0.0f, 0.0f);
    scene.BindBox(box, 8.0f, 8.0f, 1.0f);
    EXPECT_EQ(scene.Write(box, "phy_position_x", 100.0), "");
    EXPECT_FLOAT_EQ(PlBody_Position(BodyOf(box)).x, 10.0f);
    EXPECT_FLOAT_EQ(float(scene.Read(box, "phy_position_x")), 100.0f);
    EXPECT_EQ(scene.Write(box, "phy_bullet", 0.5), "");
    EXPECT_EQ(scene.Read(box, "phy_bullet"), 0.0);
    EXPECT_EQ(scene.Write(box, "phy_bullet", 0.51), "");
    EXPECT_EQ(scene.Read(box, "phy_bullet"), 1.0);
    // phy_speed_x is pixels per step: 2 at room speed 30 and scale 0.1 is
    // 6 metres per second.
    EXPECT_EQ(scene.Write(box, "phy_speed_x", 2.0), "");
    EXPECT_FLOAT_EQ(PlBody_LinearVelocity(BodyOf(box)).x, 6.0f);
    EXPECT_FLOAT_EQ(float(scene.Read(box, "phy_speed_x")), 2.0f);
    EXPECT_EQ(scene.Write(box, "phy_rotation", 90.0), "");
    EXPECT_FLOAT_EQ(PlBody_Angle(BodyOf(box)), 3.1415927f / 2.0f);
    scene.Step();
    EXPECT_NEAR(box->m_imageAngle, -90.0f, 0.5f);
    EXPECT_EQ(scene.Read(box, "phy_dynamic"), 1.0);
    EXPECT_NEAR(scene.Read(box, "phy_mass"), 1.6 * 1.6, 1e-4);
    EXPECT_FLOAT_EQ(float(scene.Read(box, "phy_position_xprevious")), 100.0f);

    // Without a body: undefined, and the setters' messages.
    EXPECT_TRUE(std::isnan(scene.Read(plain, "phy_mass")));
    EXPECT_EQ(scene.Write(plain, "phy_rotation", 45.0),
              "Can not set the physics property for object \"obj_loner\", as physics have not been enabled for "
              "this object.");
    EXPECT_EQ(scene.Error(plain, "physics_apply_force", {0, 0, 1, 1}),
              "The instance does not have an associated physics representation");
    EXPECT_EQ(scene.Error(box, "physics_joint_get_value", {99, 0}), "A joint does not exist");
}

TEST(PhysicsWorld, AStaticBodyGivenAVelocityBecomesKinematic)
{
    Scene scene(kGame);
    CInstance* box = scene.Create(kBox, 100.0f, 50.0f);
    scene.BindBox(box, 8.0f, 8.0f, 0.0f);
    EXPECT_EQ(scene.Read(box, "phy_kinematic"), 0.0);
    scene.Write(box, "phy_linear_velocity_x", 60.0);
    EXPECT_EQ(scene.Read(box, "phy_kinematic"), 1.0);
    scene.Step(60);
    EXPECT_NEAR(box->m_x, 160.0f, 0.01f);
    EXPECT_NEAR(box->m_y, 50.0f, 0.01f); // kinematic bodies feel no gravity
    // Forces on a kinematic body do nothing.
    scene.Call(box, "physics_apply_force", {100, 50, 0, 1000});
    scene.Step();
    EXPECT_NEAR(box->m_y, 50.0f, 0.01f);
}

TEST(PhysicsWorld, ImpulsesForcesAndOverlaps)
{
    Scene scene(kGame);
    scene.PhysicsWorld().SetGravity(0.0f, 0.0f);
    CInstance* a = scene.Create(kBox, 100.0f, 100.0f);
    CInstance* b = scene.Create(kBox, 120.0f, 100.0f);
    scene.BindBox(a, 5.0f, 5.0f, 1.0f);
    scene.BindBox(b, 5.0f, 5.0f, 1.0f);
    // An impulse through the centre: velocity = impulse / mass (1 x 1 m).
    scene.Call(a, "physics_apply_impulse", {100, 100, 2, 0});
    EXPECT_FLOAT_EQ(PlBody_LinearVelocity(BodyOf(a)).x, 2.0f);
    EXPECT_FLOAT_EQ(PlBody_AngularVelocity(BodyOf(a)), 0.0f);
    // A force acts for one sub-step only.
    scene.Call(b, "physics_apply_force", {120, 100, 0, 60});
    scene.Step();
    EXPECT_FLOAT_EQ(PlBody_LinearVelocity(BodyOf(b)).y, 1.0f);
    scene.Step();
    EXPECT_FLOAT_EQ(PlBody_LinearVelocity(BodyOf(b)).y, 1.0f);
    // Overlap: a's fixtures placed on b overlap it, placed far away not;
    // -1 tests against a's own body.
    EXPECT_EQ(scene.Call(a, "physics_test_overlap", {b->m_x, b->m_y, 0, b->m_id}).Real(), 1.0);
    EXPECT_EQ(scene.Call(a, "physics_test_overlap", {500, 500, 0, b->m_id}).Real(), 0.0);
    EXPECT_EQ(scene.Call(a, "physics_test_overlap", {a->m_x, a->m_y, 45, -1}).Real(), 1.0);
}

TEST(PhysicsWorld, EdgesChainsGroupsAndRestitution)
{
    struct Case
    {
        const char* what;
        std::function<void(Scene&, int32_t)> shape; // shapes the ground fixture
        bool stops;
    };
    const Case cases[] = {
        {"edge", [](Scene& s, int32_t f) { s.Call(nullptr, "physics_fixture_set_edge_shape", {f, -100, 0, 100, 0}); },
         true},
        {"open chain",
         [](Scene& s, int32_t f)
         {
             s.Call(nullptr, "physics_fixture_set_chain_shape", {f, 0});
             for (int x : {-100, -30, 30, 100})
                 s.Call(nullptr, "physics_fixture_add_point", {f, x, 0});
         },
         true},
        {"same negative group",
         [](Scene& s, int32_t f)
         {
             s.Call(nullptr, "physics_fixture_set_box_shape", {f, 100, 5});
             s.Call(nullptr, "physics_fixture_set_collision_group", {f, -3});
         },
         false},
    };
    for (const Case& c : cases)
    {
        Scene scene(kGame);
        CInstance* ground = scene.Create(kGround, 100.0f, 200.0f);
        CInstance* box = scene.Create(kBox, 100.0f, 150.0f);
        const int32_t f = int32_t(scene.Call(nullptr, "physics_fixture_create").Real());
        c.shape(scene, f);
        scene.Call(ground, "physics_fixture_bind", {f, ground->m_id});
        const int32_t g = int32_t(scene.Call(nullptr, "physics_fixture_create").Real());
        scene.Call(nullptr, "physics_fixture_set_circle_shape", {g, 8});
        scene.Call(nullptr, "physics_fixture_set_density", {g, 1});
        scene.Call(nullptr, "physics_fixture_set_collision_group", {g, -3});
        scene.Call(box, "physics_fixture_bind", {g, box->m_id});
        scene.Step(90);
        if (c.stops)
            EXPECT_NEAR(box->m_y, 192.0f, 0.5f) << c.what;
        else
            EXPECT_GT(box->m_y, 220.0f) << c.what;
    }
    // Restitution 1 against the ground: the ball comes back up.
    Scene scene(kGame);
    CInstance* ground = scene.Create(kGround, 100.0f, 200.0f);
    CInstance* ball = scene.Create(kBox, 100.0f, 100.0f);
    scene.BindBox(ground, 100.0f, 10.0f, 0.0f);
    const int32_t f = int32_t(scene.Call(nullptr, "physics_fixture_create").Real());
    scene.Call(nullptr, "physics_fixture_set_circle_shape", {f, 8});
    scene.Call(nullptr, "physics_fixture_set_density", {f, 1});
    scene.Call(nullptr, "physics_fixture_set_restitution", {f, 1});
    scene.Call(ball, "physics_fixture_bind", {f, ball->m_id});
    float lowest = 0.0f;
    for (int i = 0; i < 120; ++i)
    {
        scene.Step();
        lowest = std::max(lowest, ball->m_y);
    }
    EXPECT_NEAR(lowest, 182.0f, 2.0f);
    EXPECT_LT(ball->m_y, 150.0f);
}

TEST(PhysicsWorld, TorquesAndLocalForces)
{
    Scene scene(kGame);
    scene.PhysicsWorld().SetGravity(0.0f, 0.0f);
    CInstance* a = scene.Create(kBox, 100.0f, 100.0f);
    scene.BindBox(a, 5.0f, 5.0f, 1.0f);
    const float inertia = PlBody_Inertia(BodyOf(a));
    // A torque for the first sub-step: w = torque x dt / I.
    scene.Call(a, "physics_apply_torque", {6});
    scene.Step();
    EXPECT_NEAR(PlBody_AngularVelocity(BodyOf(a)), 6.0f / 60.0f / inertia, 1e-4);
    // An angular impulse: w += impulse / I.
    const float before = PlBody_AngularVelocity(BodyOf(a));
    scene.Call(a, "physics_apply_angular_impulse", {0.5});
    EXPECT_NEAR(PlBody_AngularVelocity(BodyOf(a)) - before, 0.5f / inertia, 1e-4);
    // A local impulse along the body's own x axis, through its centre.
    CInstance* b = scene.Create(kBox, 200.0f, 100.0f);
    b->m_imageAngle = -90.0f; // the body turned a quarter (angle pi/2)
    scene.BindBox(b, 5.0f, 5.0f, 1.0f);
    scene.Call(b, "physics_apply_local_impulse", {0, 0, 1, 0});
    EXPECT_NEAR(PlBody_LinearVelocity(BodyOf(b)).x, 0.0f, 1e-5);
    EXPECT_NEAR(PlBody_LinearVelocity(BodyOf(b)).y, 1.0f, 1e-5);
}

} // namespace

TEST(PhysicsWorld, AFixtureRemovedInItsOwnCollisionEventLeavesTheContactBeingDispatched)
{
    // The box sheds its only fixture in its collision event with the
    // ground, then reads the collision variables of that same contact.
    Scene scene(R"(
major_version 1
code ev_shed
    call.i shed_fixture 0
    popz.v
    call.i probe_contact 0
    popz.v
    exit.i
end
code ev_hit
    call.i probe_contact 0
    popz.v
    exit.i
end
object obj_ground
    event collision 1 ev_hit
end
object obj_shedder
    event collision 0 ev_shed
end
object obj_user physics=1
end
)");
    CInstance* ground = scene.Create(0, 100.0f, 200.0f);
    CInstance* box = scene.Create(1, 100.0f, 185.0f);
    scene.BindBox(ground, 100.0f, 10.0f, 0.0f);
    scene.BindBox(box, 8.0f, 8.0f, 1.0f);
    scene.Step(20);
    bool boxRan = false, groundRan = false;
    for (const auto& p : Probes())
    {
        if (p.self == box->m_id)
        {
            // Its fixture is gone: the contact no longer names the box.
            boxRan = true;
            EXPECT_EQ(p.points, 0.0);
            EXPECT_TRUE(std::isnan(p.x0));
        }
        groundRan = groundRan || p.self == ground->m_id;
    }
    EXPECT_TRUE(boxRan);
    EXPECT_TRUE(groundRan);
    EXPECT_EQ(PlBody_FirstFixture(BodyOf(box)), nullptr);
}

TEST(PhysicsWorld, ABindingTheLibraryRefusesLeavesNoBodyBehind)
{
    // A fixture of negative density is refused once its body was made; the
    // body goes again, so the instance's next body alone moves it.
    Scene scene(kGame);
    CInstance* box = scene.Create(kBox, 100.0f, 50.0f);
    const int32_t bad = int32_t(scene.Call(nullptr, "physics_fixture_create").Real());
    scene.Call(nullptr, "physics_fixture_set_circle_shape", {bad, 8});
    scene.Call(nullptr, "physics_fixture_set_density", {bad, -1});
    EXPECT_EQ(scene.Error(box, "physics_fixture_bind", {bad, box->m_id}),
              "b2IsValid(def->density) && def->density >= 0.0f ");
    EXPECT_EQ(box->m_pPhysicsObject, nullptr);
    EXPECT_EQ(PlWorld_BodyCount(scene.PhysicsWorld().Library()), 0);
    scene.BindBox(box, 8.0f, 8.0f, 1.0f);
    EXPECT_EQ(PlWorld_BodyCount(scene.PhysicsWorld().Library()), 1);
    scene.Step(30);
    EXPECT_GT(box->m_y, 60.0f); // it falls
}

TEST(PhysicsWorld, MassesTheLibraryWouldAbortOnAreRefused)
{
    // A small circle far from its body's origin keeps no rotational inertia
    // about its centre of mass once rounded, which the library asserts on
    // whenever it recomputes the mass: binding it alone, setting densities
    // or removing fixtures so that it is left alone, or letting a body that
    // holds it alone turn again, is refused with that condition.
    Scene scene(kGame);
    const std::string refused = "m_I > 0.0f ";
    auto circle = [&](float density)
    {
        const int32_t f = int32_t(scene.Call(nullptr, "physics_fixture_create").Real());
        scene.Call(nullptr, "physics_fixture_set_circle_shape", {f, 1});
        scene.Call(nullptr, "physics_fixture_set_density", {f, double(density)});
        return f;
    };
    CInstance* alone = scene.Create(kBox, 100.0f, 50.0f);
    EXPECT_EQ(scene.Error(alone, "physics_fixture_bind_ext", {circle(1), alone->m_id, 10000, 0}), refused);
    EXPECT_EQ(alone->m_pPhysicsObject, nullptr);
    EXPECT_EQ(PlWorld_BodyCount(scene.PhysicsWorld().Library()), 0);

    // With a large box at its origin the body keeps its inertia.
    CInstance* pair = scene.Create(kBox, 300.0f, 50.0f);
    scene.BindBox(pair, 50.0f, 50.0f, 1.0f);
    const double far = scene.Call(pair, "physics_fixture_bind_ext", {circle(1), pair->m_id, 10000, 0}).Real();
    EXPECT_EQ(far, 1.0);
    EXPECT_EQ(scene.Error(pair, "physics_set_density", {0, 0}), refused);
    EXPECT_EQ(scene.Error(pair, "physics_remove_fixture", {pair->m_id, 0}), refused);
    EXPECT_NEAR(scene.Call(pair, "physics_get_density", {0}).Real(), 1.0, 0.0);
    // Fixed in rotation it may lose the box, but not turn again after.
    EXPECT_EQ(scene.Write(pair, "phy_fixed_rotation", 1), "");
    EXPECT_EQ(scene.Error(pair, "physics_remove_fixture", {pair->m_id, 0}), "");
    EXPECT_EQ(scene.Write(pair, "phy_fixed_rotation", 0), refused);
    EXPECT_EQ(scene.Read(pair, "phy_fixed_rotation"), 1.0);
    scene.Step(10);
    EXPECT_GT(pair->m_y, 50.0f);
}
