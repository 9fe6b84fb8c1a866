// The particle system: its solver checked on invariants (particles and mass
// are kept, a column of liquid settles in a box, an elastic group springs
// back to its shape, rigid groups move as bodies), and the particle builtins
// (the group table, region deletion, flags, data read into buffers, the
// density's limits).
#include "Files/Physics/Physics_Particles.h"
#include "Files/Physics/Physics_TestSupport.h"

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Support/Support_DsList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>

using phytest::Scene;
using phytest::Value;

namespace
{

const std::string kGame = R"(
major_version 1
object obj_wall physics=1
end
)";

// A box of static walls (metres): floor at y = 10, walls at x = 0 and 10.
std::unique_ptr<PlWorld, void (*)(PlWorld*)> Container()
{
    std::unique_ptr<PlWorld, void (*)(PlWorld*)> world(PlWorld_Create({0.0f, 10.0f}), PlWorld_Destroy);
    PlBody* ground = PlBody_Create(world.get(), PlBodyDef());
    const PlVec boxes[][2] = {{{5.0f, 10.5f}, {5.5f, 0.5f}}, {{-0.5f, 5.0f}, {0.5f, 6.0f}}, {{10.5f, 5.0f}, {0.5f, 6.0f}}};
    for (const auto& b : boxes)
    {
        PlShape s = PlShape_Box(b[1].x, b[1].y);
        for (PlVec& v : s.vertices)
        {
            v.x += b[0].x;
            v.y += b[0].y;
        }
        PlFixtureDef f;
        f.shape = &s;
        PlFixture_Create(ground, f);
    }
    return world;
}

PhysicsParticleGroupDef BoxGroup(float cx, float cy, float hw, float hh, uint32_t flags, uint32_t groupFlags = 0)
{
    PhysicsParticleGroupDef d;
    d.flags = flags;
    d.groupFlags = groupFlags;
    d.position = {cx, cy};
    d.shape = PlShape_Box(hw, hh);
    return d;
}

TEST(PhysicsParticles, AColumnOfLiquidSettlesAndKeepsItsParticlesAndMass)
{
    auto world = Container();
    PhysicsParticles particles;
    particles.m_radius = 0.15f;
    ASSERT_GE(particles.CreateGroup(BoxGroup(2.0f, 5.0f, 1.5f, 4.0f, kParticleWater)), 0);
    const int32_t count = particles.Count();
    ASSERT_GT(count, 100);
    const float mass = particles.GroupMass(0);
    float startTop = 1e9f;
    for (int32_t i = 0; i < count; ++i)
        startTop = std::min(startTop, particles.Position(i).y);
    // A tall column at one iteration rebounds a few times before it settles.
    for (int step = 0; step < 1800; ++step)
        particles.Step(world.get(), 1.0f / 60.0f);
    EXPECT_EQ(particles.Count(), count);
    EXPECT_FLOAT_EQ(particles.GroupMass(0), mass);
    float top = 1e9f, maxSpeed = 0.0f;
    std::vector<PlVec> settled;
    for (int32_t i = 0; i < count; ++i)
    {
        const PlVec p = particles.Position(i);
        const PlVec v = particles.Velocity(i);
        // Inside the container: above the floor, between the walls.
        EXPECT_LE(p.y, 10.0f + 0.01f) << i;
        EXPECT_GE(p.x, -0.01f) << i;
        EXPECT_LE(p.x, 10.01f) << i;
        top = std::min(top, p.y);
        maxSpeed = std::max(maxSpeed, std::sqrt(v.x * v.x + v.y * v.y));
        settled.push_back(p);
    }
    // It spread over the floor (its top came down) and came to rest: no
    // particle is fast, and a second later the particles are where they
    // were, give or take a fraction of a radius.
    EXPECT_GT(top, startTop + 2.0f);
    EXPECT_LT(maxSpeed, 1.0f);
    for (int step = 0; step < 60; ++step)
        particles.Step(world.get(), 1.0f / 60.0f);
    float moved = 0.0f;
    for (int32_t i = 0; i < count; ++i)
    {
        const float dx = particles.Position(i).x - settled[size_t(i)].x;
        const float dy = particles.Position(i).y - settled[size_t(i)].y;
        moved += std::sqrt(dx * dx + dy * dy);
    }
    EXPECT_LT(moved / float(count), particles.m_radius * 0.5f);
}

TEST(PhysicsParticles, AnElasticGroupSpringsBackToItsShape)
{
    PhysicsParticles particles;
    particles.m_radius = 0.1f;
    ASSERT_EQ(particles.CreateGroup(BoxGroup(5.0f, 5.0f, 0.6f, 0.6f, kParticleElastic)), 0);
    const int32_t n = particles.Count();
    std::vector<PlVec> rest(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        rest[size_t(i)] = particles.Position(i);
    // Shear it: the top half moves right.
    for (int32_t i = 0; i < n; ++i)
        if (particles.Position(i).y < 5.0f)
            particles.Position(i).x += 0.3f;
    auto deviation = [&]
    {
        // Distances between particle pairs against their rest distances.
        float worst = 0.0f;
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = i + 1; j < n; j += 3)
            {
                const float dx = particles.Position(i).x - particles.Position(j).x;
                const float dy = particles.Position(i).y - particles.Position(j).y;
                const float rx = rest[size_t(i)].x - rest[size_t(j)].x;
                const float ry = rest[size_t(i)].y - rest[size_t(j)].y;
                worst = std::max(worst, std::fabs(std::sqrt(dx * dx + dy * dy) - std::sqrt(rx * rx + ry * ry)));
            }
        return worst;
    };
    const float before = deviation();
    EXPECT_GT(before, 0.2f);
    for (int step = 0; step < 120; ++step)
        particles.Step(nullptr, 1.0f / 60.0f);
    EXPECT_LT(deviation(), before * 0.1f);
    EXPECT_EQ(particles.Count(), n);
}

TEST(PhysicsParticles, SpringsJoinEachParticleToItsNeighboursOnly)
{
    // Group particles lie on a square lattice 0.75 diameters apart, so each
    // is within a diameter of the four beside it and of no other. Across
    // groups of a few particles to a few hundred thousand the springs are
    // exactly those lattice edges (a group this size is made at once, the
    // springs found through neighbouring cells, not every pair).
    for (float half : {0.2f, 3.0f, 40.0f})
    {
        PhysicsParticles particles;
        particles.m_radius = 0.1f;
        ASSERT_EQ(particles.CreateGroup(BoxGroup(0.0f, 0.0f, half, half, kParticleSpring)), 0);
        std::set<float> xs, ys;
        for (int32_t i = 0; i < particles.Count(); ++i)
        {
            xs.insert(particles.Position(i).x);
            ys.insert(particles.Position(i).y);
        }
        const int64_t nx = int64_t(xs.size()), ny = int64_t(ys.size());
        ASSERT_EQ(int64_t(particles.Count()), nx * ny) << half;
        EXPECT_EQ(int64_t(particles.SpringCount()), nx * (ny - 1) + ny * (nx - 1)) << half;
    }
    // A second group's springs stay among its own particles.
    PhysicsParticles two;
    two.m_radius = 0.1f;
    ASSERT_EQ(two.CreateGroup(BoxGroup(0.0f, 0.0f, 0.2f, 0.2f, kParticleSpring)), 0);
    const int32_t first = two.SpringCount();
    ASSERT_EQ(two.CreateGroup(BoxGroup(0.0f, 0.0f, 0.2f, 0.2f, kParticleSpring)), 1);
    EXPECT_EQ(two.SpringCount(), 2 * first);
}

TEST(PhysicsParticles, JoiningLinksTwoGroupsAndRemovalDropsTheirLinks)
{
    // Two 3 x 3 spring blocks side by side, a stride apart: each has its 12
    // lattice springs. Joining them adds the springs across the seam (one
    // per row) and nothing else; the joined group keeps both groups'
    // particles, the second's after the first's. Deleting the first block's
    // particles drops every spring that held one of them.
    PhysicsParticles p;
    p.m_radius = 0.1f;
    ASSERT_EQ(p.CreateGroup(BoxGroup(0.0f, 0.0f, 0.2f, 0.2f, kParticleSpring)), 0);
    ASSERT_EQ(p.CreateGroup(BoxGroup(0.45f, 0.0f, 0.2f, 0.2f, kParticleSpring)), 1);
    ASSERT_EQ(p.Count(), 18);
    ASSERT_EQ(p.SpringCount(), 24);
    p.JoinGroups(0, 1);
    EXPECT_EQ(p.GetGroup(1), nullptr);
    ASSERT_NE(p.GetGroup(0), nullptr);
    EXPECT_EQ(p.GetGroup(0)->first, 0);
    EXPECT_EQ(p.GetGroup(0)->count, 18);
    EXPECT_EQ(p.SpringCount(), 24 + 3);
    for (int32_t i = 0; i < 9; ++i)
        EXPECT_LT(p.Position(i).x, 0.2f) << i;
    int32_t across = 0;
    for (int32_t k = 0; k < p.SpringCount(); ++k)
    {
        int32_t a, b;
        p.SpringEnds(k, &a, &b);
        across += (a < 9) != (b < 9);
    }
    EXPECT_EQ(across, 3);
    for (int32_t i = 0; i < 9; ++i)
        p.DestroyParticle(i);
    p.Step(nullptr, 1.0f / 60.0f);
    EXPECT_EQ(p.Count(), 9);
    EXPECT_EQ(p.SpringCount(), 12);
    EXPECT_EQ(p.GetGroup(0)->count, 9);
}

TEST(PhysicsParticles, ParticlesPiledOnOnePointKeepABoundedNumberOfContacts)
{
    // 3,000 particles made at one point would each touch all the others
    // (4.5 million pairs); the contacts stay within 32 a particle, and the
    // pile pushes itself apart into finite positions.
    PhysicsParticles p;
    p.m_radius = 0.1f;
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(p.CreateParticle(0, {1.0f, 2.0f}, {0.0f, 0.0f}, {0, 0, 0, 255}, 0), i);
    for (int step = 0; step < 10; ++step)
    {
        p.Step(nullptr, 1.0f / 60.0f);
        ASSERT_LE(p.ContactCount(), 32 * 3000);
    }
    for (int32_t i = 0; i < p.Count(); ++i)
        ASSERT_TRUE(std::isfinite(p.Position(i).x) && std::isfinite(p.Position(i).y)) << i;
}

TEST(PhysicsParticles, ARigidGroupMovesAsOneBody)
{
    PhysicsParticles particles;
    particles.m_radius = 0.1f;
    PhysicsParticleGroupDef d = BoxGroup(5.0f, 5.0f, 0.5f, 0.5f, 0, kParticleGroupRigid);
    d.angularVelocity = 1.0f;
    ASSERT_EQ(particles.CreateGroup(d), 0);
    const PlVec centre = particles.GroupCentre(0);
    for (int step = 0; step < 60; ++step)
        particles.Step(nullptr, 1.0f / 60.0f);
    // Turned about its centre by about one radian, without moving away.
    EXPECT_NEAR(particles.GroupCentre(0).x, centre.x, 1e-3);
    EXPECT_NEAR(particles.GroupAngularVelocity(0), 1.0f, 0.05f);
    EXPECT_NEAR(particles.GetGroup(0)->angle, 1.0f, 0.1f);
}

// A static box of the world rotated by the angle about its centre.
void StaticBox(PlWorld* world, PlVec centre, PlVec half, float angle)
{
    PlBody* body = PlBody_Create(world, PlBodyDef());
    PlShape s = PlShape_Box(half.x, half.y);
    for (PlVec& v : s.vertices)
        v = PlVec{centre.x + std::cos(angle) * v.x - std::sin(angle) * v.y,
                  centre.y + std::sin(angle) * v.x + std::cos(angle) * v.y};
    PlFixtureDef f;
    f.shape = &s;
    PlFixture_Create(body, f);
}

float LowestEdge(PhysicsParticles& p)
{
    float lowest = -1e9f;
    for (int32_t i = 0; i < p.Count(); ++i)
        lowest = std::max(lowest, p.Position(i).y + p.m_radius);
    return lowest;
}

TEST(PhysicsParticles, ARigidGroupLandsOnTheFloorAndComesToRest)
{
    // 13 x 13 and 30 x 22 particles dropped onto the floor (top y = 10). At
    // one particle iteration a rigid group rests on body-contact pressure:
    // its lowest particles settle less than a radius above the surface (a
    // little into the particles' own reach), and it stays there, all but
    // still, without turning over.
    const PlVec halves[] = {{0.975f, 0.975f}, {2.25f, 1.65f}};
    const int32_t counts[] = {169, 682};
    for (int k = 0; k < 2; ++k)
    {
        auto world = Container();
        PhysicsParticles p;
        p.m_radius = 0.1f;
        PhysicsParticleGroupDef d = BoxGroup(5.0f, 8.0f - halves[k].y, halves[k].x, halves[k].y, 0, kParticleGroupRigid);
        for (PlVec& v : d.shape.vertices)
            v.y -= 1e-4f; // the rows on the top edge in, those on the bottom edge out
        ASSERT_EQ(p.CreateGroup(d), 0);
        ASSERT_EQ(p.Count(), counts[k]);
        for (int step = 0; step < 120; ++step)
            p.Step(world.get(), 1.0f / 60.0f);
        const PlVec rest = p.GroupCentre(0);
        // Landed: the particles' lowest edges at the floor, not through it.
        EXPECT_NEAR(LowestEdge(p), 10.0f, 0.1f) << k;
        for (int step = 0; step < 600; ++step)
        {
            p.Step(world.get(), 1.0f / 60.0f);
            const PlVec c = p.GroupCentre(0);
            ASSERT_NEAR(c.y, rest.y, 0.5f * p.m_radius) << k << " step " << step;
            ASSERT_NEAR(c.x, rest.x, 0.5f * p.m_radius) << k << " step " << step;
            ASSERT_LE(LowestEdge(p), 10.0f + p.m_radius) << k << " step " << step;
        }
        EXPECT_LT(std::fabs(p.GroupVelocity(0).x), 0.01f) << k;
        EXPECT_LT(std::fabs(p.GroupVelocity(0).y), 0.01f) << k;
        EXPECT_LT(std::fabs(p.GroupAngularVelocity(0)), 0.01f) << k;
        EXPECT_LT(std::fabs(p.GetGroup(0)->angle), 0.1f) << k;
    }
}

TEST(PhysicsParticles, ARigidGroupRestsOnADynamicBodyOnTheFloor)
{
    // A dynamic box on the floor, the group dropped onto it; the particles
    // step first, then the world steps the box (as the room's world does).
    auto world = Container();
    PlBodyDef def;
    def.type = PlBodyType::Dynamic;
    def.position = {5.0f, 9.5f};
    PlBody* box = PlBody_Create(world.get(), def);
    PlShape shape = PlShape_Box(1.0f, 0.5f);
    PlFixtureDef fixture;
    fixture.shape = &shape;
    fixture.density = 1.0f;
    PlFixture_Create(box, fixture);
    PhysicsParticles p;
    p.m_radius = 0.1f;
    ASSERT_EQ(p.CreateGroup(BoxGroup(5.0f, 7.5f, 0.6f, 0.6f, 0, kParticleGroupRigid)), 0);
    auto step = [&](int count)
    {
        for (int s = 0; s < count; ++s)
        {
            p.Step(world.get(), 1.0f / 60.0f);
            PlWorld_Step(world.get(), 1.0f / 60.0f, 10, 10);
        }
    };
    step(120);
    const PlVec rest = p.GroupCentre(0);
    const PlVec boxRest = PlBody_Position(box);
    step(480);
    EXPECT_NEAR(p.GroupCentre(0).x, rest.x, 0.02f);
    EXPECT_NEAR(p.GroupCentre(0).y, rest.y, 0.05f);
    EXPECT_NEAR(PlBody_Position(box).x, boxRest.x, 1e-3f);
    EXPECT_NEAR(PlBody_Position(box).y, boxRest.y, 1e-3f);
    // On the box's top, sunk into it by less than two radii.
    EXPECT_GT(LowestEdge(p), PlBody_Position(box).y - 0.5f);
    EXPECT_LT(LowestEdge(p), PlBody_Position(box).y - 0.5f + 2.0f * p.m_radius);
    EXPECT_LT(std::fabs(p.GroupVelocity(0).x), 0.02f);
    EXPECT_LT(std::fabs(p.GroupVelocity(0).y), 0.02f);
}

TEST(PhysicsParticles, ARigidGroupSlidesDownASlopeAndTipsOffALedge)
{
    // A slope of 0.5 radians (body contacts have no friction): the group
    // lands, turns to lie along it and slides down.
    {
        std::unique_ptr<PlWorld, void (*)(PlWorld*)> world(PlWorld_Create({0.0f, 10.0f}), PlWorld_Destroy);
        StaticBox(world.get(), {5.0f, 8.0f}, {8.0f, 0.5f}, -0.5f);
        PhysicsParticles p;
        p.m_radius = 0.1f;
        ASSERT_EQ(p.CreateGroup(BoxGroup(5.0f, 5.5f, 0.6f, 0.6f, 0, kParticleGroupRigid)), 0);
        for (int step = 0; step < 30; ++step)
            p.Step(world.get(), 1.0f / 60.0f);
        const PlVec landed = p.GroupCentre(0);
        for (int step = 0; step < 60; ++step)
            p.Step(world.get(), 1.0f / 60.0f);
        const PlVec slid = p.GroupCentre(0);
        EXPECT_LT(slid.x, landed.x - 1.0f);
        EXPECT_GT(slid.y, landed.y + 0.5f);
        EXPECT_NEAR(p.GetGroup(0)->angle, -0.5f, 0.05f);
        EXPECT_GT(std::sqrt(p.GroupVelocity(0).x * p.GroupVelocity(0).x + p.GroupVelocity(0).y * p.GroupVelocity(0).y),
                  1.0f);
    }
    // A low group standing with its centre beyond a ledge's edge tips over
    // it and falls; one lying well on the ledge stays.
    for (float offset : {-1.5f, 0.6f})
    {
        std::unique_ptr<PlWorld, void (*)(PlWorld*)> world(PlWorld_Create({0.0f, 10.0f}), PlWorld_Destroy);
        StaticBox(world.get(), {3.0f, 8.5f}, {2.0f, 0.5f}, 0.0f); // top y = 8, edge x = 5
        PhysicsParticles p;
        p.m_radius = 0.1f;
        ASSERT_EQ(p.CreateGroup(BoxGroup(5.0f + offset, 7.699f, 0.9f, 0.3f, 0, kParticleGroupRigid)), 0);
        const PlVec start = p.GroupCentre(0);
        for (int step = 0; step < 75; ++step)
            p.Step(world.get(), 1.0f / 60.0f);
        if (offset < 0.0f)
        {
            EXPECT_NEAR(p.GroupCentre(0).x, start.x, 0.01f);
            EXPECT_NEAR(p.GroupCentre(0).y, start.y, 0.2f);
            EXPECT_LT(std::fabs(p.GetGroup(0)->angle), 0.15f);
        }
        else
        {
            // Turned over the edge and fallen down past the ledge's top.
            EXPECT_GT(std::fabs(p.GetGroup(0)->angle), 0.5f);
            EXPECT_GT(p.GroupCentre(0).x, 5.0f);
            EXPECT_GT(p.GroupCentre(0).y, 8.5f);
        }
    }
}

TEST(PhysicsParticles, GroupTableRegionsFlagsAndData)
{
    Scene scene(kGame);
    CInstance* self = scene.Create(0, 0.0f, 0.0f);
    auto call = [&](const char* name, std::vector<Value> args = {}) { return scene.Call(self, name, args).Real(); };
    call("physics_particle_set_radius", {2});
    EXPECT_FLOAT_EQ(float(call("physics_particle_get_radius")), 2.0f);
    // Groups take slots 0, 1, 2 while the table grows 1, 3, 6; a freed slot
    // is taken again.
    std::vector<double> groups;
    for (int i = 0; i < 3; ++i)
    {
        call("physics_particle_group_begin", {0, 0, 50 + 40 * i, 50, 0, 0, 0, 0, 0x0000FF, 1, 1, 7});
        call("physics_particle_group_box", {10, 10});
        groups.push_back(call("physics_particle_group_end"));
    }
    EXPECT_EQ(groups, (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(scene.PhysicsWorld().Particles().GroupSlots(), 3);
    call("physics_particle_group_delete", {1});
    EXPECT_EQ(call("physics_particle_group_count", {1}), 0.0);
    call("physics_particle_group_begin", {0, 0, 300, 50, 0, 0, 0, 0, 0x00FF00, 0.5, 1, 9});
    call("physics_particle_group_circle", {8});
    EXPECT_EQ(call("physics_particle_group_end"), 1.0);
    call("physics_particle_group_begin", {0, 0, 400, 50, 0, 0, 0, 0, 0, 1, 1, 0});
    call("physics_particle_group_box", {0, 0}); // half extents of one pixel: room for one particle
    EXPECT_EQ(call("physics_particle_group_end"), 3.0);
    EXPECT_EQ(call("physics_particle_group_count", {3}), 1.0);
    EXPECT_EQ(scene.PhysicsWorld().Particles().GroupSlots(), 6);
    // A polygon takes eight points and ignores a ninth.
    call("physics_particle_group_polygon");
    for (int i = 0; i < 9; ++i)
    {
        const double t = double(i) * 3.14159265 / 4.0;
        call("physics_particle_group_add_point", {20 * std::cos(t), 20 * std::sin(t)});
    }
    EXPECT_EQ(call("physics_particle_group_end"), 4.0);

    const double total = call("physics_particle_count");
    const double inGroup0 = call("physics_particle_group_count", {0});
    ASSERT_GT(inGroup0, 0.0);
    // Single particles, and the category flags of all of them.
    EXPECT_EQ(call("physics_particle_create", {0, 600, 600, 0, 0, 0xFF8040, 1, 5}), total);
    call("physics_particle_set_category_flags", {0, 32});
    for (int32_t i = 0; i < scene.PhysicsWorld().Particles().Count(); ++i)
        EXPECT_EQ(scene.PhysicsWorld().Particles().Flags(i), 32u);

    // Data: mask 2 + 8 writes x, y (f32) and the colour (u32) per particle
    // and leaves the buffer's position where it was.
    const int32_t buffer = Buffer_Create(1024, 1, 1);
    IBuffer* b = Buffer_Get(buffer);
    b->Seek(0, 4);
    // An index equal to the count writes nothing.
    EXPECT_EQ(call("physics_particle_get_data_particle", {call("physics_particle_count"), buffer, 2 + 8}), -1.0);
    EXPECT_EQ(b->m_UsedSize, 0);
    call("physics_particle_get_data_particle", {total, buffer, 2 + 8});
    EXPECT_EQ(b->m_Position, 4);
    float x = 0.0f, y = 0.0f;
    uint32_t colour = 0;
    memcpy(&x, b->m_pData + 4, 4);
    memcpy(&y, b->m_pData + 8, 4);
    memcpy(&colour, b->m_pData + 12, 4);
    EXPECT_FLOAT_EQ(x, 600.0f);
    EXPECT_FLOAT_EQ(y, 600.0f);
    EXPECT_EQ(colour, 0xFF4080FFu); // alpha, red, green, blue
    EXPECT_EQ(scene.Error(self, "physics_particle_get_data", {buffer + 50, 2}), "Illegal Buffer Index");
    Buffer_Free(buffer);

    // Region deletion counts the particles inside; they go at the next step.
    const double removed = call("physics_particle_delete_region_circle", {600, 600, 5});
    EXPECT_EQ(removed, 1.0);
    EXPECT_EQ(call("physics_particle_count"), total + 1);
    scene.Step();
    EXPECT_EQ(call("physics_particle_count"), total);
    EXPECT_EQ(scene.Error(self, "physics_particle_delete_region_poly", {12345}),
              "Data structure with index does not exist.");
    // Empty groups go with their last particle and free their slot.
    const double box0 = call("physics_particle_delete_region_box", {50, 50, 30, 30});
    EXPECT_EQ(box0, inGroup0);
    scene.Step();
    EXPECT_EQ(call("physics_particle_group_count", {0}), 0.0);
    EXPECT_EQ(scene.PhysicsWorld().Particles().GetGroup(0), nullptr);
    // A group far too fine for its shape is refused, not filled.
    call("physics_particle_set_radius", {0.001});
    call("physics_particle_group_begin", {0, 0, 50, 50, 0, 0, 0, 0, 0, 1, 1, 0});
    call("physics_particle_group_box", {100, 100});
    EXPECT_EQ(scene.Error(self, "physics_particle_group_end"), "the group's shape holds too many particles of this radius ");
    call("physics_particle_set_radius", {2});
    // At the maximum count a new particle takes the oldest one's place: the
    // count stays and the new one is the last.
    const double full = call("physics_particle_count");
    call("physics_particle_set_max_count", {int(full)});
    EXPECT_EQ(call("physics_particle_create", {0, 10, 10, 0, 0, 0, 1, 0}), full - 1);
    EXPECT_EQ(call("physics_particle_count"), full);
}

TEST(PhysicsParticles, ADensityGivingNoNormalParticleMassIsRefused)
{
    Scene scene(kGame);
    CInstance* self = scene.Create(0, 0.0f, 0.0f);
    auto call = [&](const char* name, std::vector<Value> args = {}) { return scene.Call(self, name, args).Real(); };
    call("physics_particle_set_radius", {1}); // 0.1 m: a particle's mass is 0.0225 x density
    struct Case
    {
        double density;
        const char* error; // "" when accepted
    };
    const Case cases[] = {
        {0.0, "density > 0.0f "},
        {-1.0, "density > 0.0f "},
        {1e-39, "particle mass is a normal positive number "}, // the mass underflows
        {1e-37, "particle mass is a normal positive number "},
        {1e38, ""},
        {0.5, ""},
    };
    double current = call("physics_particle_get_density");
    EXPECT_EQ(current, 1.0);
    for (const Case& c : cases)
    {
        EXPECT_EQ(scene.Error(self, "physics_particle_set_density", {c.density}), c.error) << c.density;
        if (*c.error == 0)
            current = double(float(c.density));
        EXPECT_EQ(call("physics_particle_get_density"), current) << c.density;
    }
    // The radius too: at density 0.5 a radius of 1e-19 pixels leaves a
    // particle no normal mass.
    EXPECT_EQ(scene.Error(self, "physics_particle_set_radius", {1e-19}), "particle mass is a normal positive number ");
    EXPECT_EQ(call("physics_particle_get_radius"), 1.0);
    call("physics_particle_set_density", {1});
    // A rigid group standing in the ground's top: its contacts never turn
    // its position into NaN.
    CInstance* ground = scene.Create(0, 100.0f, 100.0f);
    scene.BindBox(ground, 50.0f, 10.0f, 0.0f);
    EXPECT_NE(scene.Error(self, "physics_particle_set_density", {1e-39}), "");
    call("physics_particle_group_begin", {0, 2, 100, 86, 0, 0, 0, 0, 0, 1, 1, 0});
    call("physics_particle_group_box", {5, 5});
    const double group = call("physics_particle_group_end");
    ASSERT_GE(group, 0.0);
    scene.Step(60);
    const double y = call("physics_particle_group_get_centre_y", {group});
    EXPECT_TRUE(std::isfinite(y)) << y;
    EXPECT_NEAR(y, 86.0, 10.0);
}

TEST(PhysicsParticles, PolygonsTakeTheirPointsInEitherOrder)
{
    Scene scene(kGame);
    CInstance* self = scene.Create(0, 0.0f, 0.0f);
    auto call = [&](const char* name, std::vector<Value> args = {}) { return scene.Call(self, name, args).Real(); };
    call("physics_particle_set_radius", {2});
    // A pentagon of pixels, clockwise on the screen and counter-clockwise,
    // each starting at another point.
    const double pentagon[][2] = {{100, 60}, {140, 90}, {125, 140}, {75, 140}, {60, 90}};
    auto order = [&](bool reversed, int start)
    {
        std::vector<std::pair<double, double>> points;
        for (int i = 0; i < 5; ++i)
        {
            const int k = (start + (reversed ? -i : i) + 10) % 5;
            points.push_back({pentagon[k][0], pentagon[k][1]});
        }
        return points;
    };
    std::vector<PlVec> made[2];
    double deleted[2] = {0, 0};
    for (bool reversed : {false, true})
    {
        call("physics_particle_group_begin", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0});
        call("physics_particle_group_polygon");
        for (const auto& pt : order(reversed, reversed ? 3 : 0))
            call("physics_particle_group_add_point", {pt.first, pt.second});
        const double group = call("physics_particle_group_end");
        ASSERT_GE(group, 0.0) << reversed;
        const PhysicsParticles::Group* g = scene.PhysicsWorld().Particles().GetGroup(int32_t(group));
        ASSERT_NE(g, nullptr);
        for (int32_t i = g->first; i < g->first + g->count; ++i)
            made[reversed].push_back(scene.PhysicsWorld().Particles().Position(i));
        // The region polygon: the same pentagon in the same order.
        const int32_t list = DsList_Create();
        for (const auto& pt : order(reversed, 1))
        {
            RValue x, y;
            RValue_SetReal(&x, pt.first);
            RValue_SetReal(&y, pt.second);
            DsList_Get(list)->Add(&x);
            DsList_Get(list)->Add(&y);
        }
        deleted[reversed] = call("physics_particle_delete_region_poly", {list});
        scene.Step();
        EXPECT_EQ(call("physics_particle_count"), 0.0) << reversed;
    }
    ASSERT_GT(made[0].size(), 20u);
    ASSERT_EQ(made[0].size(), made[1].size());
    for (size_t i = 0; i < made[0].size(); ++i)
    {
        EXPECT_EQ(made[0][i].x, made[1][i].x) << i;
        EXPECT_EQ(made[0][i].y, made[1][i].y) << i;
    }
    EXPECT_EQ(deleted[0], double(made[0].size()));
    EXPECT_EQ(deleted[1], deleted[0]);
    // Points on one line make no polygon, whatever their order.
    call("physics_particle_group_polygon");
    for (int i : {0, 2, 1})
        call("physics_particle_group_add_point", {10 * i, 10 * i});
    EXPECT_EQ(scene.Error(self, "physics_particle_group_end"), "n >= 3 ");
    // Fixtures keep their own rule: counter-clockwise points are refused.
    const double fixture = call("physics_fixture_create");
    call("physics_fixture_set_polygon_shape", {fixture});
    call("physics_fixture_add_point", {fixture, 0, 0});
    call("physics_fixture_add_point", {fixture, 10, 10});
    EXPECT_NE(scene.Error(self, "physics_fixture_add_point", {fixture, 10, 0}), "");
}

} // namespace
