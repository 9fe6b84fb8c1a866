// The particle solver on small scenes measured on the physics library's own
// particle system (same radius, gravity (0, -10), steps of 1/60 s, one
// particle iteration a step, plain static boxes, the floor's top at y = 0):
// the library's figures are the expected values, within 10 %. Columns
// in a container and their heights, the container holding every particle
// (also at seams between boxes, also with static pressure), blocks spreading
// on an open floor by flag, two stacked rigid groups, spring and elastic
// boxes at rest, and particles pushing, floating and bearing dynamic bodies.
#include "Files/Physics/Physics_Particles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{

constexpr float kDt = 1.0f / 60.0f;

using WorldPtr = std::unique_ptr<PlWorld, void (*)(PlWorld*)>;

WorldPtr World(PlVec gravity = {0.0f, -10.0f})
{
    return WorldPtr(PlWorld_Create(gravity), PlWorld_Destroy);
}

// A box from lower to upper (world metres) on a body of the type.
PlBody* Box(PlWorld* world, PlVec lower, PlVec upper, PlBodyType type = PlBodyType::Static, float density = 1.0f)
{
    PlBodyDef def;
    def.type = type;
    def.position = {(lower.x + upper.x) * 0.5f, (lower.y + upper.y) * 0.5f};
    PlBody* body = PlBody_Create(world, def);
    PlShape s = PlShape_Box((upper.x - lower.x) * 0.5f, (upper.y - lower.y) * 0.5f);
    PlFixtureDef f;
    f.shape = &s;
    f.density = density;
    PlFixture_Create(body, f);
    return body;
}

// A group filling the box from lower to upper given in the frame of the
// group's position (the lattice of particles is aligned to that origin).
PhysicsParticleGroupDef Block(PlVec position, PlVec lower, PlVec upper, uint32_t flags, uint32_t groupFlags = 0)
{
    PhysicsParticleGroupDef d;
    d.flags = flags;
    d.groupFlags = groupFlags;
    d.position = position;
    d.shape = PlShape_Box((upper.x - lower.x) * 0.5f, (upper.y - lower.y) * 0.5f);
    for (PlVec& v : d.shape.vertices)
        v = PlVec{v.x + (lower.x + upper.x) * 0.5f, v.y + (lower.y + upper.y) * 0.5f};
    return d;
}

// Particles first, then the bodies, as the world's step runs them.
void Simulate(PhysicsParticles& p, PlWorld* world, int steps)
{
    for (int s = 0; s < steps; ++s)
    {
        p.Step(world, kDt);
        PlWorld_Step(world, kDt, 8, 3);
    }
}

float Top(PhysicsParticles& p)
{
    float top = -1e9f;
    for (int32_t i = 0; i < p.Count(); ++i)
        top = std::max(top, p.Position(i).y);
    return top;
}

float MeanHeight(PhysicsParticles& p, int32_t first, int32_t end)
{
    double sum = 0.0;
    for (int32_t i = first; i < end; ++i)
        sum += double(p.Position(i).y);
    return float(sum / double(end - first));
}

// The narrowest x range that holds 98 % of the particles.
float Width98(PhysicsParticles& p)
{
    std::vector<float> xs;
    for (int32_t i = 0; i < p.Count(); ++i)
        xs.push_back(p.Position(i).x);
    std::sort(xs.begin(), xs.end());
    const size_t keep = size_t(std::ceil(0.98 * double(xs.size())));
    float best = 1e9f;
    for (size_t i = 0; i + keep <= xs.size(); ++i)
        best = std::min(best, xs[i + keep - 1] - xs[i]);
    return best;
}

// A container 2 wide (inside x -1 .. 1) whose walls are boxes standing on
// the floor; the floor one box, or two meeting at x = split.
void Container(PlWorld* world, bool splitFloor, float split = 0.0f, float height = 8.0f)
{
    if (splitFloor)
    {
        Box(world, {-1.5f, -0.5f}, {split, 0.0f});
        Box(world, {split, -0.5f}, {1.5f, 0.0f});
    }
    else
    {
        Box(world, {-1.5f, -0.5f}, {1.5f, 0.0f});
    }
    Box(world, {-1.5f, 0.0f}, {-1.0f, height});
    Box(world, {1.0f, 0.0f}, {1.5f, height});
}

// Particles that are out of the container (below its floor or beyond a
// wall by more than a hair).
int32_t Escaped(PhysicsParticles& p)
{
    int32_t out = 0;
    for (int32_t i = 0; i < p.Count(); ++i)
    {
        const PlVec q = p.Position(i);
        out += !(q.y > -0.01f && q.x > -1.01f && q.x < 1.01f);
    }
    return out;
}

TEST(PhysicsParticleScenes, AWaterColumnSettlesToTheLibrarysHeights)
{
    // 12 x 20 particles (radius 0.1) from y 0.15 to 3.0 in the container:
    // after ten seconds the library's column tops out at 1.56 with a mean
    // particle height of 0.71 (water compresses to about half its height
    // at one iteration); with static pressure at 2.51 and 1.20.
    struct Case
    {
        uint32_t flags;
        float top, mean;
    };
    for (const Case& c : {Case{kParticleWater, 1.56f, 0.71f}, Case{kParticleStaticPressure, 2.51f, 1.20f}})
    {
        auto world = World();
        Container(world.get(), false);
        PhysicsParticles p;
        p.m_radius = 0.1f;
        ASSERT_EQ(p.CreateGroup(Block({0.0f, 0.0f}, {-0.8f, 0.1f}, {0.95f, 3.05f}, c.flags)), 0);
        ASSERT_EQ(p.Count(), 240);
        EXPECT_NEAR(MeanHeight(p, 0, 240), 1.575f, 1e-3f);
        if (c.flags == kParticleWater)
        {
            // The library's column rebounds: its top at 0.7, 1.3, 1.8 and
            // 2.5 seconds.
            const int at[] = {42, 78, 108, 150};
            const float tops[] = {1.18f, 2.48f, 1.30f, 1.92f};
            int done = 0;
            for (int k = 0; k < 4; ++k)
            {
                Simulate(p, world.get(), at[k] - done);
                done = at[k];
                EXPECT_NEAR(Top(p), tops[k], 0.1f * tops[k]) << "at step " << at[k];
            }
            Simulate(p, world.get(), 600 - done);
        }
        else
        {
            Simulate(p, world.get(), 600);
        }
        EXPECT_EQ(p.Count(), 240);
        EXPECT_NEAR(Top(p), c.top, 0.1f * c.top) << c.flags;
        EXPECT_NEAR(MeanHeight(p, 0, 240), c.mean, 0.1f * c.mean) << c.flags;
        EXPECT_EQ(Escaped(p), 0) << c.flags;
        if (c.flags == kParticleWater)
        {
            // At rest the library's particles weigh 2.3 on average, 3.3 at
            // most (pressure starts above 1).
            double sum = 0.0;
            float most = 0.0f;
            for (int32_t i = 0; i < p.Count(); ++i)
            {
                sum += double(p.Weight(i));
                most = std::max(most, p.Weight(i));
            }
            EXPECT_NEAR(sum / double(p.Count()), 2.3, 0.23);
            EXPECT_NEAR(most, 3.3f, 0.33f);
        }
    }
}

TEST(PhysicsParticleScenes, ANarrowWaterColumnSettlesToTheLibrarysHeight)
{
    // The same in a container 1 wide: 5 x 20 particles settle with their
    // top at 45 % of where it was.
    auto world = World();
    Box(world.get(), {-1.0f, -0.5f}, {1.0f, 0.0f});
    Box(world.get(), {-1.0f, 0.0f}, {-0.5f, 8.0f});
    Box(world.get(), {0.5f, 0.0f}, {1.0f, 8.0f});
    PhysicsParticles p;
    p.m_radius = 0.1f;
    ASSERT_EQ(p.CreateGroup(Block({0.0f, 0.0f}, {-0.4f, 0.1f}, {0.4f, 3.1f}, kParticleWater)), 0);
    ASSERT_EQ(p.Count(), 100);
    const float top = Top(p);
    Simulate(p, world.get(), 600);
    EXPECT_NEAR(Top(p) / top, 0.45f, 0.045f);
}

TEST(PhysicsParticleScenes, AClosedContainerLosesNoParticleAlsoAtItsSeams)
{
    // Liquid five deep in a container whose walls stand on a floor of two
    // boxes meeting under it, at two radii, water and static pressure: no
    // particle leaves it in 2,000 steps (neither under the floor, nor
    // through the seam, nor past a wall).
    for (float radius : {0.1f, 0.05f})
        for (uint32_t flags : {uint32_t(kParticleWater), uint32_t(kParticleStaticPressure)})
        {
            auto world = World();
            Container(world.get(), true, 0.07f);
            PhysicsParticles p;
            p.m_radius = radius;
            ASSERT_EQ(p.CreateGroup(Block({0.0f, 0.0f}, {-0.97f, radius}, {0.97f, 5.0f}, flags)), 0);
            const int32_t count = p.Count();
            int32_t worst = 0;
            for (int block = 0; block < 20; ++block)
            {
                Simulate(p, world.get(), 100);
                worst = std::max(worst, Escaped(p));
            }
            EXPECT_EQ(p.Count(), count);
            EXPECT_EQ(worst, 0) << radius << " " << flags;
        }
}

TEST(PhysicsParticleScenes, BlocksSpreadOnAnOpenFloorAsTheLibrarysDo)
{
    // 13 x 14 particles (a 2 x 2 block) dropped from rest onto a wide floor:
    // the width holding 98 % of them after 1, 2.5, 5 and 10 seconds.
    // Liquids keep sliding (body contacts have no friction), powder a little
    // slower, viscous particles stop almost at once.
    struct Case
    {
        uint32_t flags;
        float widths[4];
    };
    const Case cases[] = {
        {kParticleWater, {8.7f, 27.9f, 60.0f, 121.6f}},
        {kParticlePowder, {7.1f, 23.6f, 51.6f, 107.7f}},
        {kParticleViscous, {5.6f, 8.2f, 9.8f, 11.6f}},
        {kParticleTensile, {9.8f, 28.7f, 59.3f, 118.8f}},
        {kParticleStaticPressure, {10.6f, 30.2f, 62.9f, 123.7f}},
    };
    const int at[] = {60, 150, 300, 600};
    for (const Case& c : cases)
    {
        auto world = World();
        Box(world.get(), {-200.0f, -1.0f}, {200.0f, 0.0f});
        PhysicsParticles p;
        p.m_radius = 0.1f;
        ASSERT_EQ(p.CreateGroup(Block({0.0f, 0.0f}, {-1.0f, 0.12f}, {1.0f, 2.12f}, c.flags)), 0);
        ASSERT_EQ(p.Count(), 182);
        int done = 0;
        for (int k = 0; k < 4; ++k)
        {
            Simulate(p, world.get(), at[k] - done);
            done = at[k];
            EXPECT_NEAR(Width98(p), c.widths[k], 0.1f * c.widths[k]) << c.flags << " at step " << at[k];
        }
    }
}

TEST(PhysicsParticleScenes, StackedRigidGroupsRestAsTheLibrarysDo)
{
    // Two 13 x 13 rigid groups (radius 0.1), the upper one a stride above
    // the lower, for 20 seconds: at one iteration the library's lower group
    // sinks about two radii into the floor (centre 0.975 -> 0.76) and the
    // rows overlap a little (gap 0.15 -> -0.07), the upper one tilted
    // slightly, but the groups never merge.
    auto world = World();
    Box(world.get(), {-5.0f, -1.0f}, {5.0f, 0.0f});
    PhysicsParticles p;
    p.m_radius = 0.1f;
    const float half = 0.975f;
    ASSERT_EQ(p.CreateGroup(Block({0.0f, half}, {-half, -half}, {half, half}, 0, kParticleGroupRigid)), 0);
    ASSERT_EQ(p.CreateGroup(Block({0.0f, 3.0f * half}, {-half, -half}, {half, half}, 0, kParticleGroupRigid)), 1);
    ASSERT_EQ(p.Count(), 338);
    auto gap = [&] { return MeanHeight(p, 169, 182) - MeanHeight(p, 156, 169); };
    EXPECT_NEAR(gap(), 0.15f, 1e-4f);
    Simulate(p, world.get(), 1200);
    EXPECT_NEAR(p.GroupCentre(0).y, 0.76f, 0.1f * 0.76f);
    EXPECT_GT(gap(), -0.15f); // overlapping by less than a stride: not merged
    EXPECT_LT(gap(), 0.05f);
    EXPECT_NEAR(p.GetGroup(1)->angle, -0.10f, 0.05f);
    EXPECT_NEAR(p.GroupCentre(1).x, 0.0f, 0.5f); // still on the lower one
}

// A 7 x 7 block of particles with the flags (radius 0.1), laid out
// symmetrically about x = 0 on a floor 10 wide.
struct FloorBlock
{
    explicit FloorBlock(uint32_t flags)
    {
        Box(world.get(), {-5.0f, -1.0f}, {5.0f, 0.0f});
        p.m_radius = 0.1f;
        EXPECT_EQ(p.CreateGroup(Block({0.0f, 0.0f}, {-0.5f, 0.1f}, {0.5f, 1.1f}, flags)), 0);
        EXPECT_EQ(p.Count(), 49);
    }
    WorldPtr world = World();
    PhysicsParticles p;
};

TEST(PhysicsParticleScenes, ASymmetricSpringBoxAtRestStaysWhereItIs)
{
    // The library's spring box moves six thousandths of a pixel sideways in
    // 1,000 steps.
    FloorBlock block(kParticleSpring);
    const float x0 = block.p.GroupCentre(0).x;
    Simulate(block.p, block.world.get(), 1000);
    EXPECT_NEAR(block.p.GroupCentre(0).x, x0, 0.01f);
}

TEST(PhysicsParticleScenes, AnElasticBoxGivesUnderItsWeightAndHoldsTogether)
{
    // Each triad is pulled towards its own rest triangle (not the whole
    // group towards its shape): an elastic box on the floor settles about a
    // fifth wider than it was made (the library's: 36 -> 43), and stays one
    // box.
    FloorBlock block(kParticleElastic);
    PhysicsParticles& p = block.p;
    EXPECT_EQ(p.TriadCount(), 72); // two per square of the lattice
    const float width = Width98(p);
    Simulate(p, block.world.get(), 1000);
    EXPECT_NEAR(Width98(p) / width, 43.0f / 36.0f, 0.1f);
    EXPECT_GT(Top(p), 0.6f);
    EXPECT_NEAR(p.GroupCentre(0).x, 0.0f, 0.01f);
}

TEST(PhysicsParticleScenes, ParticlesGiveADynamicBodyTheirMomentum)
{
    // Without gravity a block of water at 2 m/s runs into a free dynamic
    // box of about its mass: pressure and damping pass the momentum on, so
    // the box moves off and the momentum of the two together is kept (the
    // velocity the surface stop takes comes back as force a step later).
    auto world = World({0.0f, 0.0f});
    PlBody* box = Box(world.get(), {1.0f, -0.5f}, {2.0f, 0.5f}, PlBodyType::Dynamic, 1.0f);
    PhysicsParticles p;
    p.m_radius = 0.1f;
    PhysicsParticleGroupDef water = Block({0.0f, 0.0f}, {-1.0f, -0.45f}, {0.8f, 0.45f}, kParticleWater);
    water.linearVelocity = {2.0f, 0.0f};
    ASSERT_EQ(p.CreateGroup(water), 0);
    const float mass = p.GroupMass(0);
    const float before = mass * 2.0f;
    Simulate(p, world.get(), 120);
    const float boxMomentum = PlBody_Mass(box) * PlBody_LinearVelocity(box).x;
    float particleMomentum = 0.0f;
    for (int32_t i = 0; i < p.Count(); ++i)
        particleMomentum += p.ParticleMass() * p.Velocity(i).x;
    EXPECT_GT(PlBody_LinearVelocity(box).x, 0.3f);
    EXPECT_NEAR(boxMomentum + particleMomentum, before, 0.1f * before);
}

TEST(PhysicsParticleScenes, ALightBoxFloatsOnWaterAndAHeavyOneSinks)
{
    // Water 1.6 deep in the container, left to settle; then a dynamic box
    // (0.6 x 0.3) is set on it. The pressure of the particles it touches
    // carries it: one of density 0.3 (water's is 1) floats on the surface,
    // one of density 5 sinks to the floor.
    for (float density : {0.3f, 5.0f})
    {
        auto world = World();
        Container(world.get(), false);
        PhysicsParticles p;
        p.m_radius = 0.1f;
        ASSERT_EQ(p.CreateGroup(Block({0.0f, 0.0f}, {-0.97f, 0.1f}, {0.97f, 3.1f}, kParticleWater)), 0);
        Simulate(p, world.get(), 300);
        const float surface = Top(p);
        PlBody* box = Box(world.get(), {-0.3f, surface + 0.1f}, {0.3f, surface + 0.4f}, PlBodyType::Dynamic, density);
        Simulate(p, world.get(), 600);
        const float y = PlBody_Position(box).y;
        if (density < 1.0f)
            EXPECT_GT(y, surface) << density;
        else
            EXPECT_LT(y, 0.5f) << density;
        EXPECT_LT(std::fabs(PlBody_LinearVelocity(box).y), 0.1f) << density;
        EXPECT_EQ(Escaped(p), 0) << density;
    }
}

TEST(PhysicsParticleScenes, ARigidGroupOnADynamicBoxRests)
{
    // A rigid group dropped on a dynamic box lying on the floor comes to
    // rest on it (sunk a little into it at one iteration), and the box
    // stays where it lies.
    auto world = World();
    Box(world.get(), {-5.0f, -1.0f}, {5.0f, 0.0f});
    PlBody* box = Box(world.get(), {-1.0f, 0.0f}, {1.0f, 0.5f}, PlBodyType::Dynamic, 1.0f);
    PhysicsParticles p;
    p.m_radius = 0.1f;
    ASSERT_EQ(p.CreateGroup(Block({0.0f, 1.5f}, {-0.6f, -0.6f}, {0.6f, 0.6f}, 0, kParticleGroupRigid)), 0);
    Simulate(p, world.get(), 300);
    const PlVec rest = p.GroupCentre(0);
    const PlVec boxRest = PlBody_Position(box);
    Simulate(p, world.get(), 300);
    EXPECT_NEAR(p.GroupCentre(0).x, rest.x, 0.02f);
    EXPECT_NEAR(p.GroupCentre(0).y, rest.y, 0.02f);
    EXPECT_NEAR(PlBody_Position(box).x, boxRest.x, 0.02f);
    EXPECT_NEAR(PlBody_Position(box).y, boxRest.y, 0.02f);
    // On the box: its lowest particles within two radii of the box's top.
    float lowest = 1e9f;
    for (int32_t i = 0; i < p.Count(); ++i)
        lowest = std::min(lowest, p.Position(i).y);
    EXPECT_GT(lowest, 0.5f - 0.2f);
    EXPECT_LT(lowest, 0.5f + 0.1f);
}

} // namespace
