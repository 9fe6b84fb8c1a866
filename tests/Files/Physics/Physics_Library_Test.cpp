// The library adapter against Box2D itself: the same scenes built through
// the adapter and directly on a b2World give the same positions, angles
// and velocities after many steps; and the checks the adapter makes before
// the library would assert, its 32-bit filtering, two-sided chains and the
// joints it goes without.
#include "Files/Physics/Library/PhysicsLibrary.h"

#include <box2d/box2d.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace
{

// Runs small physics scenes through the PlWorld, PlBody, PlFixture and PlJoint functions and
// judges them by the state that comes out. Twin builds each body and joint a second time on a
// plain b2World, steps both worlds in lockstep and compares the bodies pair by pair, so anything
// done to one side must be done to the other in the same order. The PhysicsLibraryChecks tests
// instead install a throwing failure handler, and FailureOf turns a refused call into its message.
// Bodies, fixtures and joints are held as bare pointers that belong to their world.
constexpr float kDt = 1.0f / 60.0f;
// 180 steps of 1/60 s are three seconds, long enough for the falling box to land: its centre drops
// 13.2 m at 10 m/s², which takes about 1.6 s.
constexpr int kSteps = 180;

// The field order matters, because both Of overloads fill a Sample by position in a braced list.
struct Sample
{
    float x, y, angle, vx, vy, w;
};

Sample Of(const b2Body* b)
{
    return {b->GetPosition().x, b->GetPosition().y, b->GetAngle(), b->GetLinearVelocity().x,
            b->GetLinearVelocity().y, b->GetAngularVelocity()};
}

Sample Of(const PlBody* b)
{
    return {PlBody_Position(b).x, PlBody_Position(b).y, PlBody_Angle(b), PlBody_LinearVelocity(b).x,
            PlBody_LinearVelocity(b).y, PlBody_AngularVelocity(b)};
}

// EXPECT_FLOAT_EQ allows four units in the last place, not a fixed distance, so the two
// simulations must do practically the same arithmetic. A different creation order or iteration
// count could already break the match.
void ExpectSame(const Sample& a, const Sample& b, const std::string& what)
{
    EXPECT_FLOAT_EQ(a.x, b.x) << what;
    EXPECT_FLOAT_EQ(a.y, b.y) << what;
    EXPECT_FLOAT_EQ(a.angle, b.angle) << what;
    EXPECT_FLOAT_EQ(a.vx, b.vx) << what;
    EXPECT_FLOAT_EQ(a.vy, b.vy) << what;
    EXPECT_FLOAT_EQ(a.w, b.w) << what;
}

// One scene, built twice: through the adapter and on Box2D directly.
struct Twin
{
    // Both worlds get the same gravity, with positive y pointing the way things fall, so a larger
    // y is lower down.
    Twin() : world(PlWorld_Create({0.0f, 10.0f}), PlWorld_Destroy), raw(b2Vec2(0.0f, 10.0f)) {}
    std::unique_ptr<PlWorld, void (*)(PlWorld*)> world;
    b2World raw;
    // bodies[i] and rawBodies[i] are the same body of the scene. Box and Ball append to both
    // lists, and Revolute and Compare rely on the shared index.
    std::vector<PlBody*> bodies;
    std::vector<b2Body*> rawBodies;

    // hx and hy are half extents, as SetAsBox takes them: 0.8 gives a box 1.6 wide.
    void Box(b2BodyType type, float x, float y, float hx, float hy, float density, float angle = 0.0f)
    {
        PlBodyDef d;
        // The cast goes through the number, so PlBodyType must keep the same values as b2BodyType.
        d.type = PlBodyType(int(type));
        d.position = {x, y};
        d.angle = angle;
        PlBody* b = PlBody_Create(world.get(), d);
        PlShape s = PlShape_Box(hx, hy);
        PlFixtureDef f;
        // The definition points at the shape, so s has to stay alive until PlFixture_Create has
        // run.
        f.shape = &s;
        f.density = density;
        PlFixture_Create(b, f);
        bodies.push_back(b);

        b2BodyDef rd;
        rd.type = type;
        rd.position.Set(x, y);
        rd.angle = angle;
        b2Body* rb = raw.CreateBody(&rd);
        b2PolygonShape rs;
        rs.SetAsBox(hx, hy);
        // This overload takes friction, restitution and filter from Box2D's defaults, while f
        // above leaves its other fields at its own defaults. The two sets have to behave alike or
        // the scenes drift apart.
        rb->CreateFixture(&rs, density);
        rawBodies.push_back(rb);
    }
    void Ball(float x, float y, float r, float density)
    {
        PlBodyDef d;
        d.type = PlBodyType::Dynamic;
        d.position = {x, y};
        PlBody* b = PlBody_Create(world.get(), d);
        PlShape s;
        s.kind = PlShapeKind::Circle;
        s.radius = r;
        PlFixtureDef f;
        f.shape = &s;
        f.density = density;
        PlFixture_Create(b, f);
        bodies.push_back(b);

        b2BodyDef rd;
        rd.type = b2_dynamicBody;
        rd.position.Set(x, y);
        b2Body* rb = raw.CreateBody(&rd);
        b2CircleShape rs;
        rs.m_radius = r;
        rb->CreateFixture(&rs, density);
        rawBodies.push_back(rb);
    }
    // Joins bodies a and b, given as indices into the lists, at the world point (x, y). Initialize
    // works out the local anchors from where the bodies are now, so call this after both are made
    // and before Run.
    void Revolute(size_t a, size_t b, float x, float y)
    {
        PlJointDef d;
        d.kind = PlJointKind::Revolute;
        d.bodyA = bodies[a];
        d.bodyB = bodies[b];
        d.anchorA = {x, y};
        // ASSERT_NE returns from Revolute alone; the calling test carries on, without the joint on
        // either side.
        ASSERT_NE(PlJoint_Create(world.get(), d), nullptr);
        b2RevoluteJointDef rd;
        rd.Initialize(rawBodies[a], rawBodies[b], b2Vec2(x, y));
        raw.CreateJoint(&rd);
    }
    // Both worlds take the same step length and 10 velocity and 10 position iterations, since the
    // solver's result depends on these counts.
    void Run(int steps)
    {
        for (int i = 0; i < steps; ++i)
        {
            PlWorld_Step(world.get(), kDt, 10, 10);
            raw.Step(kDt, 10, 10);
        }
    }
    void Compare(const std::string& scene)
    {
        for (size_t i = 0; i < bodies.size(); ++i)
            ExpectSame(Of(bodies[i]), Of(rawBodies[i]), scene + " body " + std::to_string(i));
    }
};

TEST(PhysicsLibrary, ScenesStepAsTheLibraryItselfDoes)
{
    {
        Twin t;
        t.Box(b2_staticBody, 10.0f, 20.0f, 10.0f, 1.0f, 0.0f);
        t.Box(b2_dynamicBody, 10.0f, 5.0f, 0.8f, 0.8f, 1.0f, 0.3f);
        t.Run(kSteps);
        t.Compare("falling box");
        // It came to rest on the ground.
        EXPECT_NEAR(PlBody_Position(t.bodies[1]).y, 20.0f - 1.0f - 0.8f, 0.05f);
    }
    {
        Twin t;
        t.Box(b2_staticBody, 10.0f, 20.0f, 10.0f, 1.0f, 0.0f);
        // Centres 1.65 apart with boxes 1.6 high leave gaps of 0.05, so the boxes have to settle
        // on one another and many contacts are solved at once.
        for (int i = 0; i < 8; ++i)
            t.Box(b2_dynamicBody, 10.0f, 18.4f - 1.65f * float(i), 0.8f, 0.8f, 1.0f);
        t.Run(kSteps);
        t.Compare("stack");
    }
    {
        Twin t;
        t.Box(b2_staticBody, 0.0f, 0.0f, 0.5f, 0.5f, 0.0f);
        t.Box(b2_dynamicBody, 4.0f, 0.0f, 0.5f, 0.2f, 2.0f);
        t.Revolute(0, 1, 0.0f, 0.0f);
        t.Run(kSteps);
        t.Compare("pendulum");
        // It swings about the pivot at its length.
        const PlVec p = PlBody_Position(t.bodies[1]);
        // Compares the squared length: 4 m gives 16, and 0.1 on the square allows a drift of about
        // 0.0125 m.
        EXPECT_NEAR(p.x * p.x + p.y * p.y, 16.0f, 0.1f);
    }
    {
        Twin t;
        t.Box(b2_staticBody, 0.0f, 0.0f, 0.2f, 0.2f, 0.0f);
        for (int i = 1; i <= 6; ++i)
        {
            t.Box(b2_dynamicBody, 0.5f * float(i), 0.0f, 0.25f, 0.05f, 1.0f);
            // Links are 0.5 wide, so the joint sits on the edge two neighbours share: link 2 is
            // centred at 1.0 and reaches back to 0.75, which is 0.5 * 2 - 0.25.
            t.Revolute(size_t(i - 1), size_t(i), 0.5f * float(i) - 0.25f, 0.0f);
        }
        t.Ball(3.5f, 0.0f, 0.4f, 3.0f);
        // Body 0 is the anchor, 1 to 6 are the links and 7 is the ball. Link 6 ends at 3.0 + 0.25
        // = 3.25, inside the ball's rim at 3.1; Box2D does not collide jointed bodies by default,
        // so the overlap does not push them apart.
        t.Revolute(6, 7, 3.25f, 0.0f);
        t.Run(kSteps);
        t.Compare("ball on a chain");
    }
}

// The adapter's failure reports, raised as exceptions for the test.
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
// Throwing leaves the refused call at once, so control goes straight back to FailureOf.
void Throw(const char* text)
{
    throw Failure(text);
}

class PhysicsLibraryChecks : public testing::Test
{
protected:
    void SetUp() override { PhysLib_SetFailureHandler(Throw); }
    // The handler is not tied to a world or a test object, so it is taken out again before another
    // test runs.
    void TearDown() override { PhysLib_SetFailureHandler(nullptr); }
    // Returns the failure's text, or an empty string if the call came back normally. Exceptions
    // other than Failure pass through and fail the test.
    std::string FailureOf(const std::function<void()>& call)
    {
        try
        {
            call();
        }
        catch (const Failure& f)
        {
            return f.what();
        }
        return "";
    }
};

TEST_F(PhysicsLibraryChecks, PolygonsAreCheckedBeforeTheLibrarySeesThem)
{
    struct Case
    {
        std::vector<PlVec> points;
        bool good;
    };
    const float nan = std::nanf("");
    // Good cases expect a null fault. The two eight- and nine-point rings are both convex and
    // counter-clockwise, so the ninth point alone makes the difference: Box2D's polygons hold
    // eight.
    const Case cases[] = {
        {{{0, 0}, {1, 0}, {1, 1}}, true},                                  // counter-clockwise (y up)
        {{{0, 0}, {1, 1}, {1, 0}}, false},                                 // the other way round
        {{{0, 0}, {1, 0}}, false},                                         // too few
        {{{0, 0}, {2, 0}, {1, 0.5f}, {2, 2}, {0, 2}}, false},              // concave
        {{{0, 0}, {1, 0}, {2, 0}}, false},                                 // no area
        {{{0, 0}, {1, 0}, {1, nan}}, false},                               // not a number
        {{{0, 0}, {0.001f, 0}, {1, 1}}, false},                            // two points welded together
        {{{1, 0}, {0.7f, 0.7f}, {0, 1}, {-0.7f, 0.7f}, {-1, 0}, {-0.7f, -0.7f}, {0, -1}, {0.7f, -0.7f}}, true},
        {{{1, 0}, {0.8f, 0.6f}, {0.6f, 0.8f}, {0, 1}, {-1, 0}, {-0.6f, -0.8f}, {0, -1}, {0.6f, -0.8f}, {0.8f, -0.6f}},
         false}, // nine
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(PlShape_PolygonFault(cases[i].points) == nullptr, cases[i].good) << "case " << i;

    std::unique_ptr<PlWorld, void (*)(PlWorld*)> world(PlWorld_Create({0, 10}), PlWorld_Destroy);
    PlBody* body = PlBody_Create(world.get(), PlBodyDef());
    PlShape bad;
    bad.kind = PlShapeKind::Polygon;
    // The clockwise triangle from the second case, now sent through fixture creation to show that
    // the same check guards it.
    bad.vertices = {{0, 0}, {1, 1}, {1, 0}};
    PlFixtureDef def;
    def.shape = &bad;
    EXPECT_EQ(FailureOf([&] { PlFixture_Create(body, def); }), "the polygon is convex and wound counter-clockwise");
    EXPECT_EQ(PlBody_FirstFixture(body), nullptr);
    PlBodyDef nanDef;
    nanDef.position = {nan, 0};
    EXPECT_NE(FailureOf([&] { PlBody_Create(world.get(), nanDef); }), "");
    // The one body is the one made before the failures; the refused definition must leave nothing
    // behind in the world.
    EXPECT_EQ(PlWorld_BodyCount(world.get()), 1);
}

TEST_F(PhysicsLibraryChecks, JointsAreCheckedAndLeaveWithTheirBodies)
{
    std::unique_ptr<PlWorld, void (*)(PlWorld*)> world(PlWorld_Create({0, 10}), PlWorld_Destroy);
    std::unique_ptr<PlWorld, void (*)(PlWorld*)> other(PlWorld_Create({0, 10}), PlWorld_Destroy);
    PlBodyDef dyn;
    dyn.type = PlBodyType::Dynamic;
    PlBody* a = PlBody_Create(world.get(), dyn);
    PlBody* b = PlBody_Create(world.get(), dyn);
    PlBody* foreign = PlBody_Create(other.get(), dyn);
    // One definition is reused, and each step mends the fault just reported, so the next call gets
    // as far as the next check.
    PlJointDef d;
    d.kind = PlJointKind::Revolute;
    d.bodyA = a;
    d.bodyB = a;
    EXPECT_EQ(FailureOf([&] { PlJoint_Create(world.get(), d); }), "def->bodyA != def->bodyB");
    d.bodyB = foreign;
    EXPECT_EQ(FailureOf([&] { PlJoint_Create(world.get(), d); }), "the joint's bodies belong to its world");
    d.bodyB = b;
    d.enableLimit = true;
    d.lower = 1.0f;
    d.upper = 0.0f;
    EXPECT_EQ(FailureOf([&] { PlJoint_Create(world.get(), d); }), "lower <= upper");
    d.lower = -1.0f;
    PlJoint* joint = PlJoint_Create(world.get(), d);
    ASSERT_NE(joint, nullptr);
    EXPECT_EQ(FailureOf([&] { PlJoint_Set(joint, PlJointValue::LowerLimit, 2.0f); }), "lower <= upper");
    // The refused value of 2 lies above the upper limit of 0, and the old lower limit must survive
    // the attempt.
    EXPECT_FLOAT_EQ(PlJoint_Get(joint, PlJointValue::LowerLimit, 60.0f), -1.0f);

    PlJointDef f;
    f.kind = PlJointKind::Friction;
    f.bodyA = a;
    f.bodyB = b;
    PlJoint* friction = PlJoint_Create(world.get(), f);
    EXPECT_EQ(FailureOf([&] { PlJoint_Set(friction, PlJointValue::MaxForce, -1.0f); }),
              "b2IsValid(force) && force >= 0.0f");
    EXPECT_EQ(FailureOf([&] { PlJoint_Set(friction, PlJointValue::MaxTorque, -1.0f); }),
              "b2IsValid(torque) && torque >= 0.0f");

    // Destroying a body tells of each joint that went with it.
    std::vector<PlJoint*> gone;
    PlWorldCallbacks callbacks;
    callbacks.context = &gone;
    // A lambda without captures can serve as a plain function pointer, so the list travels through
    // context and must be alive whenever a joint is reported.
    callbacks.jointGone = [](void* context, PlJoint* j) { static_cast<std::vector<PlJoint*>*>(context)->push_back(j); };
    PlWorld_SetCallbacks(world.get(), callbacks);
    PlBody_Destroy(a);
    // Body a carries the revolute and the friction joint, hence two. The pointers collected are
    // dead by now and may be counted but not followed.
    EXPECT_EQ(gone.size(), 2u);
    EXPECT_EQ(PlWorld_FirstJoint(world.get()), nullptr);
}

TEST_F(PhysicsLibraryChecks, RopesSoftJointsAndValuesTheLibraryLacks)
{
    std::unique_ptr<PlWorld, void (*)(PlWorld*)> world(PlWorld_Create({0, 10}), PlWorld_Destroy);
    PlBodyDef anchor;
    PlBody* a = PlBody_Create(world.get(), anchor);
    PlBodyDef dyn;
    dyn.type = PlBodyType::Dynamic;
    dyn.position = {1.0f, 0.0f};
    PlBody* b = PlBody_Create(world.get(), dyn);
    PlShape s;
    s.kind = PlShapeKind::Circle;
    s.radius = 0.2f;
    PlFixtureDef fd;
    fd.shape = &s;
    fd.density = 1.0f;
    PlFixture_Create(b, fd);
    // A rope of 3 m: the body falls freely until the rope is taut.
    PlJointDef rope;
    rope.kind = PlJointKind::Rope;
    rope.bodyA = a;
    rope.bodyB = b;
    rope.anchorA = {0, 0};
    rope.anchorB = {1, 0};
    rope.maxLength = 3.0f;
    PlJoint* j = PlJoint_Create(world.get(), rope);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(PlJoint_Kind(j), PlJointKind::Rope);
    EXPECT_FLOAT_EQ(PlJoint_Get(j, PlJointValue::MaxLength, 60.0f), 3.0f);
    // Starts as true so that the false below can only have come from the call.
    bool applies = true;
    PlJoint_Get(j, PlJointValue::Length, 60.0f, &applies);
    EXPECT_FALSE(applies);
    for (int i = 0; i < 240; ++i)
        PlWorld_Step(world.get(), kDt, 10, 10);
    // The ball hangs from the origin, so its distance from there is the rope's length. It runs out
    // of slack after falling about 2.83 m (1² + 2.83² ≈ 3²), some 0.75 s into the 4 s run.
    const PlVec p = PlBody_Position(b);
    EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y), 3.0f, 0.05f);

    // A distance joint keeps frequency and damping ratio as set.
    PlJointDef dist;
    dist.kind = PlJointKind::Distance;
    dist.bodyA = a;
    dist.bodyB = b;
    dist.anchorA = {0, 0};
    // The ball has moved since it was created, so the anchor is read from its present position.
    dist.anchorB = PlBody_Position(b);
    dist.frequency = 4.0f;
    dist.dampingRatio = 0.5f;
    PlJoint* spring = PlJoint_Create(world.get(), dist);
    EXPECT_FLOAT_EQ(PlJoint_Get(spring, PlJointValue::Frequency, 60.0f), 4.0f);
    EXPECT_FLOAT_EQ(PlJoint_Get(spring, PlJointValue::DampingRatio, 60.0f), 0.5f);
    PlJoint_Set(spring, PlJointValue::Frequency, 2.0f);
    EXPECT_FLOAT_EQ(PlJoint_Get(spring, PlJointValue::Frequency, 60.0f), 2.0f);
}

TEST_F(PhysicsLibraryChecks, ThirtyTwoBitCategoriesAndTwoSidedChains)
{
    // Two balls fall on a chain from above and from below (gravity up for
    // the second world): both sides of a chain stop them.
    for (float g : {10.0f, -10.0f})
    {
        std::unique_ptr<PlWorld, void (*)(PlWorld*)> world(PlWorld_Create({0, g}), PlWorld_Destroy);
        PlBody* ground = PlBody_Create(world.get(), PlBodyDef());
        PlShape chain;
        chain.kind = PlShapeKind::Chain;
        chain.vertices = {{-5, 0}, {0, 0}, {5, 0}};
        PlFixtureDef cd;
        cd.shape = &chain;
        // Box2D's own filter has 16-bit fields, where bits 20 and 31 would be lost; the contact
        // below depends on both surviving.
        cd.filter.category = 1u << 31;
        cd.filter.mask = 1u << 20;
        PlFixture* cf = PlFixture_Create(ground, cd);
        ASSERT_NE(cf, nullptr);
        PlBodyDef bd;
        bd.type = PlBodyType::Dynamic;
        // The start is 2 m upstream of the chain for either gravity: at y = -2 when falling
        // towards positive y, at y = 2 when falling the other way.
        bd.position = {1.0f, g > 0 ? -2.0f : 2.0f};
        PlBody* ball = PlBody_Create(world.get(), bd);
        PlShape s;
        s.kind = PlShapeKind::Circle;
        s.radius = 0.25f;
        PlFixtureDef fd;
        fd.shape = &s;
        fd.density = 1.0f;
        fd.filter.category = 1u << 20;
        fd.filter.mask = 1u << 31;
        PlFixture_Create(ball, fd);
        // A third body outside both masks falls through.
        bd.position.x = -1.0f;
        PlBody* ghost = PlBody_Create(world.get(), bd);
        // The ghost's mask still accepts the chain, but bit 21 is not in the chain's mask, and one
        // refusal is enough to prevent contact.
        fd.filter.category = 1u << 21;
        PlFixture_Create(ghost, fd);
        for (int i = 0; i < 120; ++i)
            PlWorld_Step(world.get(), kDt, 10, 10);
        EXPECT_NEAR(std::fabs(PlBody_Position(ball).y), 0.25f, 0.02f) << "gravity " << g;
        // Two seconds of free fall cover about 20 m, which puts the ghost some 18 m beyond the
        // chain; had it been stopped, it would rest at 0.25.
        EXPECT_GT(std::fabs(PlBody_Position(ghost).y), 3.0f) << "gravity " << g;
    }
}

} // namespace
