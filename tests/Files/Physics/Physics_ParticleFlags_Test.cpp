// What each particle flag and group flag of the particle system does, seen
// in counts and positions of small scenes beside the same scene without the
// flag: a tensile block pulls its outline in where water lies still, and on
// a floor spreads nearly as far as water; water
// on a barrier line carried along by a moving body does not get through it;
// a static-pressure column stands taller than a water column; a repulsive
// group keeps a gap from another group; a solid group keeps fast particles
// out of its inside; reactive particles stay bonded to those they touched;
// a settled elastic group stops; and the listener and filter bits change
// nothing.
#include "Files/Physics/Physics_Particles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

constexpr float kDt = 1.0f / 60.0f;
constexpr float kRadius = 0.1f;

using WorldPtr = std::unique_ptr<PlWorld, void (*)(PlWorld*)>;

void StaticBox(PlWorld* world, PlVec centre, PlVec half)
{
    PlBody* body = PlBody_Create(world, PlBodyDef());
    PlShape s = PlShape_Box(half.x, half.y);
    for (PlVec& v : s.vertices)
        v = PlVec{v.x + centre.x, v.y + centre.y};
    PlFixtureDef f;
    f.shape = &s;
    PlFixture_Create(body, f);
}

// Gravity (0, 10); a floor whose top is y = 10 and walls at the given x.
WorldPtr Container(float left = 0.0f, float right = 10.0f)
{
    WorldPtr world(PlWorld_Create({0.0f, 10.0f}), PlWorld_Destroy);
    StaticBox(world.get(), {5.0f, 10.5f}, {5.5f, 0.5f});
    StaticBox(world.get(), {left - 0.5f, 5.0f}, {0.5f, 6.0f});
    StaticBox(world.get(), {right + 0.5f, 5.0f}, {0.5f, 6.0f});
    return world;
}

PhysicsParticleGroupDef BoxGroup(PlVec centre, PlVec half, uint32_t flags, uint32_t groupFlags = 0)
{
    PhysicsParticleGroupDef d;
    d.flags = flags;
    d.groupFlags = groupFlags;
    d.position = centre;
    d.shape = PlShape_Box(half.x, half.y);
    return d;
}

struct Extent
{
    float left = 1e9f, right = -1e9f, top = 1e9f, bottom = -1e9f;
    float Width() const { return right - left; }
    float Height() const { return bottom - top; }
};

Extent ExtentOf(PhysicsParticles& p, int32_t first, int32_t end)
{
    Extent e;
    for (int32_t i = first; i < end; ++i)
    {
        const PlVec q = p.Position(i);
        e.left = std::min(e.left, q.x);
        e.right = std::max(e.right, q.x);
        e.top = std::min(e.top, q.y);
        e.bottom = std::max(e.bottom, q.y);
    }
    return e;
}

// The closest two particles, one of first .. split - 1, one of split ..
// end - 1.
float Closest(PhysicsParticles& p, int32_t first, int32_t split, int32_t end)
{
    float best = 1e9f;
    for (int32_t i = first; i < split; ++i)
        for (int32_t j = split; j < end; ++j)
        {
            const float dx = p.Position(i).x - p.Position(j).x, dy = p.Position(i).y - p.Position(j).y;
            best = std::min(best, std::sqrt(dx * dx + dy * dy));
        }
    return best;
}

void Simulate(PhysicsParticles& p, PlWorld* world, int steps)
{
    for (int s = 0; s < steps; ++s)
    {
        p.Step(world, kDt);
        if (world != nullptr)
            PlWorld_Step(world, kDt, 10, 10);
    }
}

TEST(PhysicsParticleFlags, ATensileBlockSpreadsNearlyAsFarAsWater)
{
    // A block of 5 x 5 particles set down on the floor. Surface tension is
    // a pressure from the pair's weights and the outline's directions, not
    // a spring holding a drop's shape: in five seconds the tensile block
    // spreads nearly as far as water does (the library's: 765 against 791
    // pixels), each lying a particle or two deep.
    Extent shapes[2];
    for (uint32_t flags : {uint32_t(kParticleWater), uint32_t(kParticleTensile)})
    {
        auto world = Container();
        PhysicsParticles p;
        p.m_radius = kRadius;
        ASSERT_EQ(p.CreateGroup(BoxGroup({5.0f, 9.6f}, {0.3f, 0.3f}, flags)), 0);
        ASSERT_EQ(p.Count(), 25);
        Simulate(p, world.get(), 300);
        EXPECT_EQ(p.Count(), 25);
        shapes[flags == kParticleTensile] = ExtentOf(p, 0, p.Count());
    }
    EXPECT_GT(shapes[0].Width(), 2.0f);
    EXPECT_NEAR(shapes[1].Width() / shapes[0].Width(), 765.0f / 791.0f, 0.15f);
    EXPECT_LT(shapes[1].Height(), 0.2f);
    EXPECT_GT(shapes[1].top, 9.7f); // resting on the floor, not floating
}

TEST(PhysicsParticleFlags, ATensileBlockPullsItsOutlineInWhereWaterLiesStill)
{
    // A square block of 10 x 10 particles floating without gravity. Inside,
    // a particle of the lattice has the weight of pressure's threshold, and
    // its outline less: water feels no force and lies still. Surface tension
    // pulls the under-weighted outline together: the corners come in, the
    // edges' middles bulge out less, and the block rounds itself into a drop
    // that keeps its particles and stays where it was.
    struct Shape
    {
        float corner = 0.0f; // the corners' mean distance from the centre
        float edge = 0.0f;   // the edges' middles' (two particles each)
        float moved = 0.0f;  // the farthest any particle went
        PlVec centre{0.0f, 0.0f};
    };
    Shape shapes[2], start;
    for (uint32_t flags : {uint32_t(kParticleWater), uint32_t(kParticleTensile)})
    {
        PhysicsParticles p;
        p.m_radius = kRadius;
        // Half extents of 4.5 strides take 10 lattice points a side.
        const float half = 4.5f * 0.15f + 0.01f;
        PhysicsParticleGroupDef d = BoxGroup({0.0f, 0.0f}, {half, half}, flags);
        for (PlVec& v : d.shape.vertices)
            v = PlVec{v.x + 0.075f, v.y + 0.075f};
        ASSERT_EQ(p.CreateGroup(d), 0);
        ASSERT_EQ(p.Count(), 100);
        std::vector<PlVec> before(100);
        for (int32_t i = 0; i < 100; ++i)
            before[size_t(i)] = p.Position(i);
        auto measure = [&p, &before]
        {
            Shape s;
            for (int32_t i = 0; i < 100; ++i)
            {
                s.centre = PlVec{s.centre.x + p.Position(i).x / 100.0f, s.centre.y + p.Position(i).y / 100.0f};
                const float dx = p.Position(i).x - before[size_t(i)].x, dy = p.Position(i).y - before[size_t(i)].y;
                s.moved = std::max(s.moved, std::sqrt(dx * dx + dy * dy));
            }
            auto from = [&](int32_t i)
            {
                const float dx = p.Position(i).x - s.centre.x, dy = p.Position(i).y - s.centre.y;
                return std::sqrt(dx * dx + dy * dy);
            };
            // Particles run row by row: corners 0, 9, 90, 99; the edges'
            // middles 4, 5, 40, 50, 49, 59, 94, 95.
            s.corner = (from(0) + from(9) + from(90) + from(99)) / 4.0f;
            for (int32_t i : {4, 5, 40, 50, 49, 59, 94, 95})
                s.edge += from(i) / 8.0f;
            return s;
        };
        start = measure();
        Simulate(p, nullptr, 120);
        EXPECT_EQ(p.Count(), 100);
        shapes[flags == kParticleTensile] = measure();
    }
    // Water: still to a thousandth of a radius.
    EXPECT_LT(shapes[0].moved, 1e-4f);
    // Tensile: the corners a particle's radius closer to the centre or more,
    // the outline rounder, the drop where the block was.
    EXPECT_LT(shapes[1].corner, start.corner - kRadius);
    EXPECT_LT(shapes[1].corner / shapes[1].edge, 0.5f * (1.0f + start.corner / start.edge));
    EXPECT_GT(shapes[1].moved, kRadius);
    EXPECT_LT(std::fabs(shapes[1].centre.x - start.centre.x), 0.01f);
    EXPECT_LT(std::fabs(shapes[1].centre.y - start.centre.y), 0.01f);
}

TEST(PhysicsParticleFlags, WaterOnAMovingBarrierLineDoesNotGetThroughIt)
{
    // A rigid line of particles one particle thick rests on a kinematic
    // body moving right and is carried along (body contacts have no
    // friction: the plate's side faces push the particles beyond its ends);
    // water lies on it. Particles that pass from above the line to below it
    // between its ends leak.
    int32_t leaks[2] = {0, 0};
    for (uint32_t flags : {uint32_t(kParticleWater), uint32_t(kParticleBarrier)})
    {
        auto world = Container();
        PlBodyDef carriage;
        carriage.type = PlBodyType::Kinematic;
        carriage.position = {3.0f, 7.0f};
        carriage.linearVelocity = {0.5f, 0.0f};
        PlBody* body = PlBody_Create(world.get(), carriage);
        PlShape plate = PlShape_Box(1.0f, 0.2f);
        PlFixtureDef f;
        f.shape = &plate;
        f.friction = 1.0f;
        PlFixture_Create(body, f);
        PhysicsParticles p;
        p.m_radius = kRadius;
        const int32_t line = p.CreateGroup(BoxGroup({3.0f, 6.7f}, {2.0f, 0.05f}, flags, kParticleGroupRigid));
        ASSERT_EQ(line, 0);
        const int32_t lineCount = p.Count();
        ASSERT_EQ(lineCount, 27);
        ASSERT_EQ(p.CreateGroup(BoxGroup({3.0f, 5.4f}, {1.2f, 1.1f}, kParticleWater)), 1);
        std::vector<float> before(size_t(p.Count()), -1.0f);
        std::vector<bool> leaked(size_t(p.Count()), false);
        for (int s = 0; s < 120; ++s)
        {
            Simulate(p, world.get(), 1);
            const PlVec c = p.GroupCentre(line);
            const float a = p.GetGroup(line)->angle;
            for (int32_t i = lineCount; i < p.Count(); ++i)
            {
                const float dx = p.Position(i).x - c.x, dy = p.Position(i).y - c.y;
                const float along = std::cos(a) * dx + std::sin(a) * dy;
                const float below = -std::sin(a) * dx + std::cos(a) * dy;
                if (below > 0.5f * kRadius && before[size_t(i)] <= 0.5f * kRadius && std::fabs(along) < 1.8f &&
                    !leaked[size_t(i)])
                {
                    leaked[size_t(i)] = true;
                    ++leaks[flags == kParticleBarrier];
                }
                before[size_t(i)] = below;
            }
        }
        // The line was carried most of the plate's metre to the right, level.
        EXPECT_NEAR(p.GroupCentre(line).x, 3.9f, 0.1f) << flags;
        EXPECT_NEAR(p.GetGroup(line)->angle, 0.0f, 0.1f) << flags;
    }
    EXPECT_GT(leaks[0], 10); // a plain line lets water squeeze through
    EXPECT_EQ(leaks[1], 0);
}

TEST(PhysicsParticleFlags, AStaticPressureColumnStandsTallerThanAWaterColumn)
{
    // The same 130 particles poured as a column 4 m tall into a shaft 1 m
    // wide; water presses its lower layers together far more.
    float tops[2] = {0.0f, 0.0f};
    for (uint32_t flags : {uint32_t(kParticleWater), uint32_t(kParticleStaticPressure)})
    {
        auto world = Container(4.5f, 5.5f);
        PhysicsParticles p;
        p.m_radius = kRadius;
        ASSERT_EQ(p.CreateGroup(BoxGroup({5.0f, 8.0f}, {0.45f, 1.95f}, flags)), 0);
        ASSERT_EQ(p.Count(), 130);
        Simulate(p, world.get(), 1200);
        EXPECT_EQ(p.Count(), 130);
        const Extent e = ExtentOf(p, 0, p.Count());
        EXPECT_LE(e.bottom, 10.0f) << flags;
        tops[flags == kParticleStaticPressure] = e.top;
    }
    const float water = 10.0f - tops[0], staticPressure = 10.0f - tops[1];
    EXPECT_GT(staticPressure, water + 0.3f) << water << " " << staticPressure;
}

TEST(PhysicsParticleFlags, ARepulsiveGroupKeepsAGapFromAnotherGroup)
{
    // A small block dropped onto a wider one, both elastic so that each
    // keeps its shape: without the flag their particles come within half
    // a diameter, with it they stay most of a diameter apart.
    float gaps[2] = {0.0f, 0.0f};
    for (uint32_t flags : {uint32_t(kParticleWater), uint32_t(kParticleRepulsive)})
    {
        auto world = Container();
        PhysicsParticles p;
        p.m_radius = kRadius;
        p.CreateGroup(BoxGroup({5.0f, 9.3f}, {1.5f, 0.6f}, kParticleElastic));
        const int32_t split = p.Count();
        p.CreateGroup(BoxGroup({5.0f, 8.0f}, {0.6f, 0.6f}, flags | kParticleElastic));
        Simulate(p, world.get(), 600);
        gaps[flags == kParticleRepulsive] = Closest(p, 0, split, p.Count());
    }
    EXPECT_LT(gaps[0], 0.1f);
    EXPECT_GT(gaps[1], 0.15f);
}

TEST(PhysicsParticleFlags, ASolidGroupPushesOutWhatGetsIntoIt)
{
    // Liquid thrown at a block of wall particles at 8 m/s in empty space:
    // without the solid flag some of it ends up inside the block and stays;
    // with it, what gets past the surface is pushed out in proportion to
    // how deep it got, so less gets in and nothing stays in.
    int32_t most[2] = {0, 0}, last[2] = {0, 0};
    for (uint32_t groupFlags : {0u, uint32_t(kParticleGroupSolid)})
    {
        PhysicsParticles p;
        p.m_radius = kRadius;
        p.CreateGroup(BoxGroup({5.0f, 5.0f}, {0.6f, 0.6f}, kParticleWall, groupFlags));
        const int32_t block = p.Count();
        PhysicsParticleGroupDef jet = BoxGroup({3.5f, 5.0f}, {0.3f, 0.45f}, kParticleWater);
        jet.linearVelocity = {8.0f, 0.0f};
        p.CreateGroup(jet);
        for (int s = 0; s < 240; ++s)
        {
            p.Step(nullptr, kDt);
            int32_t inside = 0;
            for (int32_t i = block; i < p.Count(); ++i)
            {
                const PlVec q = p.Position(i);
                inside += q.x > 4.45f && q.x < 5.55f && q.y > 4.45f && q.y < 5.55f;
            }
            most[groupFlags] = std::max(most[groupFlags], inside);
            last[groupFlags] = inside;
        }
    }
    EXPECT_GT(most[0], 3);
    EXPECT_GT(last[0], 0);
    EXPECT_LT(most[kParticleGroupSolid], most[0]);
    EXPECT_EQ(last[kParticleGroupSolid], 0);
}

TEST(PhysicsParticleFlags, ReactiveParticlesStayBondedToWhatTheyTouched)
{
    // Two touching blocks of spring particles in empty space are then sent
    // apart at 2 m/s. Springs join each block's own particles when it is
    // made; a reactive block also joins those of the other block it
    // touches, once, at the next step (then the flag is spent).
    for (uint32_t flags : {uint32_t(kParticleSpring), uint32_t(kParticleSpring | kParticleReactive)})
    {
        PhysicsParticles p;
        p.m_radius = kRadius;
        p.CreateGroup(BoxGroup({4.7f, 5.0f}, {0.3f, 0.3f}, flags));
        const int32_t split = p.Count();
        p.CreateGroup(BoxGroup({5.25f, 5.0f}, {0.3f, 0.3f}, kParticleSpring));
        for (int s = 0; s < 5; ++s)
            p.Step(nullptr, kDt);
        // Bonds between the blocks, none without the flag.
        int32_t across = 0;
        for (int32_t k = 0; k < p.SpringCount(); ++k)
        {
            int32_t a, b;
            p.SpringEnds(k, &a, &b);
            across += (a < split) != (b < split);
        }
        EXPECT_EQ(p.Flags(0) & kParticleReactive, 0u);
        for (int32_t i = 0; i < p.Count(); ++i)
            p.Velocity(i) = {i < split ? -1.0f : 1.0f, 0.0f};
        for (int s = 0; s < 120; ++s)
            p.Step(nullptr, kDt);
        const float gap = Closest(p, 0, split, p.Count());
        if (flags & kParticleReactive)
        {
            EXPECT_GT(across, 0);
            EXPECT_LT(gap, 0.2f);
        }
        else
        {
            EXPECT_EQ(across, 0);
            EXPECT_GT(gap, 1.0f);
        }
    }
}

TEST(PhysicsParticleFlags, ASettledElasticGroupComesToRest)
{
    auto world = Container();
    PhysicsParticles p;
    p.m_radius = kRadius;
    p.CreateGroup(BoxGroup({5.0f, 8.5f}, {1.0f, 0.6f}, kParticleElastic));
    Simulate(p, world.get(), 600);
    const PlVec settled = p.GroupCentre(0);
    Simulate(p, world.get(), 1200);
    // Twenty seconds later it has not crept a hundredth of a radius.
    EXPECT_NEAR(p.GroupCentre(0).x, settled.x, 0.01f * kRadius);
    EXPECT_NEAR(p.GroupCentre(0).y, settled.y, 0.01f * kRadius);
    EXPECT_LT(std::fabs(p.GroupVelocity(0).x), 1e-4f);
}

TEST(PhysicsParticleFlags, ListenerAndFilterBitsChangeNothing)
{
    const uint32_t requests = kParticleDestructionListener | kParticleFixtureContactListener |
                              kParticleParticleContactListener | kParticleFixtureContactFilter |
                              kParticleParticleContactFilter;
    std::vector<PlVec> seen[2];
    for (uint32_t extra : {0u, requests})
    {
        auto world = Container();
        PhysicsParticles p;
        p.m_radius = kRadius;
        p.CreateGroup(BoxGroup({3.0f, 8.0f}, {0.6f, 0.6f}, kParticleViscous | extra));
        Simulate(p, world.get(), 120);
        EXPECT_EQ(p.Flags(0), kParticleViscous | extra);
        for (int32_t i = 0; i < p.Count(); ++i)
            seen[extra != 0].push_back(p.Position(i));
    }
    ASSERT_EQ(seen[0].size(), seen[1].size());
    for (size_t i = 0; i < seen[0].size(); ++i)
    {
        EXPECT_EQ(seen[0][i].x, seen[1][i].x) << i;
        EXPECT_EQ(seen[0][i].y, seen[1][i].y) << i;
    }
}

} // namespace
