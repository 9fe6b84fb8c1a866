// Making particles and groups: a group is made whole or not at all (a
// definition that fails part-way through its shape leaves no particle, no
// slot and nothing for a later delete or step to trip over), and at the
// maximum count the oldest particle makes room for each new one, taking its
// links and, when it was its group's last, its group with it. A group
// circle takes its radius's magnitude.
#include "Files/Physics/Physics_Particles.h"
#include "Files/Physics/Physics_TestSupport.h"

#include "Files/Object/Instance_Class.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using phytest::Scene;
using phytest::Value;

namespace
{

const std::string kGame = R"(
major_version 1
object obj_maker physics=1
end
)";

constexpr float kRadius = 0.1f;
constexpr float kStride = 0.15f; // of particles of that radius in a group

PhysicsParticleGroupDef BoxGroup(float cx, float cy, float half, uint32_t flags, int64_t user)
{
    PhysicsParticleGroupDef d;
    d.flags = flags;
    d.position = {cx, cy};
    d.shape = PlShape_Box(half, half);
    d.user = user;
    return d;
}

// n x n particles, the first at (x, y).
PhysicsParticleGroupDef Block(float x, float y, int n, uint32_t flags, int64_t user)
{
    const float half = float(n - 1) * kStride / 2.0f;
    PhysicsParticleGroupDef d = BoxGroup(x, y, half + 0.01f, flags, user);
    for (PlVec& v : d.shape.vertices)
        v = PlVec{v.x + half, v.y + half};
    return d;
}

int32_t Single(PhysicsParticles& p, int64_t user)
{
    return p.CreateParticle(0, {float(user), 0.0f}, {0.0f, 0.0f}, {0, 0, 0, 255}, user);
}

// The particles' user data in buffer order.
std::vector<int64_t> Users(const PhysicsParticles& p)
{
    std::vector<int64_t> users;
    for (int32_t i = 0; i < p.Count(); ++i)
        users.push_back(p.User(i));
    return users;
}

} // namespace

TEST(PhysicsParticleGroups, AGroupThatFailsPartWayLeavesNothingBehind)
{
    // Spun at 1e38 degrees a second, the particles more than about 195
    // metres from the group's position get no finite velocity: the polygon
    // of 2100 pixels (210 metres) fails part-way through its lattice, the
    // infinite linear velocity at its first particle. Either way the game
    // sees the library's text, and the count, the table and the next group
    // are as if nothing had been asked; deleting "group 0" and "particle 0"
    // afterwards and stepping is harmless.
    struct Case
    {
        const char* what;
        double xv, av;
    };
    const Case cases[] = {{"spun too fast for its size", 0.0, 1e38}, {"infinite velocity", 1e39, 0.0}};
    for (const Case& c : cases)
    {
        Scene scene(kGame);
        CInstance* self = scene.Create(0, 0.0f, 0.0f);
        auto call = [&](const char* name, std::vector<Value> args = {})
        { return scene.Call(self, name, args).Real(); };
        PhysicsParticles& p = scene.PhysicsWorld().Particles();
        call("physics_particle_group_begin", {0, 0, 0, 0, 0, c.xv, 0, c.av, 0xFFFFFF, 1, 1, 0});
        call("physics_particle_group_polygon");
        const double corners[][2] = {{0, 0}, {2100, 0}, {2100, 2100}, {0, 2100}};
        for (const auto& xy : corners)
            call("physics_particle_group_add_point", {xy[0], xy[1]});
        EXPECT_EQ(scene.Error(self, "physics_particle_group_end"), "position.IsValid() && velocity.IsValid() ")
            << c.what;
        EXPECT_EQ(call("physics_particle_count"), 0.0) << c.what;
        EXPECT_EQ(p.GroupSlots(), 0) << c.what;
        EXPECT_EQ(call("physics_particle_group_count", {0}), 0.0) << c.what;
        call("physics_particle_group_delete", {0});
        call("physics_particle_delete", {0});
        scene.Step(3);
        EXPECT_EQ(call("physics_particle_count"), 0.0) << c.what;
        // The same shape at rest is made, in slot 0, with every particle
        // counted by its group.
        call("physics_particle_group_begin", {0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0});
        EXPECT_EQ(call("physics_particle_group_end"), 0.0) << c.what;
        const double made = call("physics_particle_count");
        EXPECT_GT(made, 100.0) << c.what;
        EXPECT_EQ(call("physics_particle_group_count", {0}), made) << c.what;
        scene.Step();
        call("physics_particle_group_delete", {0});
        scene.Step();
        EXPECT_EQ(call("physics_particle_count"), 0.0) << c.what;
    }
}

TEST(PhysicsParticleCapacity, ACappedEmitterKeepsEmittingAndRecyclesTheOldest)
{
    // With a maximum of 5, each particle made at the maximum destroys the
    // oldest one at once: the indices close up and the new particle's index
    // is the last one, so an emitter at the cap keeps the newest five.
    Scene scene(kGame);
    CInstance* self = scene.Create(0, 0.0f, 0.0f);
    auto call = [&](const char* name, std::vector<Value> args = {}) { return scene.Call(self, name, args).Real(); };
    call("physics_particle_set_max_count", {5});
    EXPECT_EQ(call("physics_particle_get_max_count"), 5.0);
    PhysicsParticles& p = scene.PhysicsWorld().Particles();
    for (int i = 1; i <= 30; ++i)
    {
        const double index = call("physics_particle_create", {0, 10 * i, 100, 0, 0, 0xFFFFFF, 1, i});
        EXPECT_EQ(index, i <= 5 ? i - 1 : 4) << i;
        EXPECT_EQ(call("physics_particle_count"), std::min(i, 5)) << i;
        EXPECT_EQ(p.User(int32_t(index)), i) << i;
        if (i % 7 == 0)
            scene.Step();
    }
    EXPECT_EQ(Users(p), (std::vector<int64_t>{26, 27, 28, 29, 30}));
    // Without a maximum nothing is recycled.
    call("physics_particle_set_max_count", {0});
    EXPECT_EQ(call("physics_particle_create", {0, 10, 100, 0, 0, 0xFFFFFF, 1, 31}), 5.0);
    EXPECT_EQ(call("physics_particle_count"), 6.0);
}

TEST(PhysicsParticleCapacity, TheOldestIsTheFirstMadeWhereverItLies)
{
    // Joining moves the first group's particles behind the second's: the
    // oldest particle is then at index 4, and it is the one recycled.
    PhysicsParticles p;
    p.m_radius = kRadius;
    ASSERT_EQ(p.CreateGroup(Block(0.0f, 0.0f, 2, 0, 1)), 0);
    ASSERT_EQ(p.CreateGroup(Block(0.3f, 0.0f, 2, 0, 2)), 1);
    ASSERT_EQ(p.Count(), 8);
    p.JoinGroups(1, 0);
    ASSERT_EQ(Users(p), (std::vector<int64_t>{2, 2, 2, 2, 1, 1, 1, 1}));
    const PlVec oldest = p.Position(4);
    p.m_maxCount = 8;
    EXPECT_EQ(Single(p, 3), 7);
    EXPECT_EQ(Users(p), (std::vector<int64_t>{2, 2, 2, 2, 1, 1, 1, 3}));
    for (int32_t i = 0; i < p.Count(); ++i)
        EXPECT_FALSE(p.Position(i).x == oldest.x && p.Position(i).y == oldest.y) << i;
    EXPECT_EQ(p.GetGroup(1)->first, 0);
    EXPECT_EQ(p.GetGroup(1)->count, 7);
}

TEST(PhysicsParticleCapacity, TheOldestTakesItsLinksAndItsEmptiedGroupWithIt)
{
    // A 2 x 2 spring block has four springs, two at each corner. Recycling
    // its corners one by one drops their springs; the last one takes the
    // group, whose slot is then free.
    PhysicsParticles p;
    p.m_radius = kRadius;
    ASSERT_EQ(p.CreateGroup(Block(0.0f, 0.0f, 2, kParticleSpring, 1)), 0);
    ASSERT_EQ(p.Count(), 4);
    ASSERT_EQ(p.SpringCount(), 4);
    p.m_maxCount = 4;
    const int32_t springsLeft[] = {2, 1, 0, 0};
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(Single(p, 10 + k), 3) << k;
        EXPECT_EQ(p.SpringCount(), springsLeft[k]) << k;
        for (int32_t s = 0; s < p.SpringCount(); ++s)
        {
            int32_t a, b;
            p.SpringEnds(s, &a, &b);
            EXPECT_EQ(p.User(a), 1) << k;
            EXPECT_EQ(p.User(b), 1) << k;
        }
        if (k < 3)
        {
            ASSERT_NE(p.GetGroup(0), nullptr) << k;
            EXPECT_EQ(p.GetGroup(0)->count, 3 - k) << k;
        }
    }
    EXPECT_EQ(p.GetGroup(0), nullptr);
    EXPECT_EQ(Users(p), (std::vector<int64_t>{10, 11, 12, 13}));
    p.Step(nullptr, 1.0f / 60.0f);
    EXPECT_EQ(p.Count(), 4);
    // The free slot is taken by the next group.
    p.m_maxCount = 0;
    EXPECT_EQ(p.CreateGroup(Block(3.0f, 0.0f, 2, 0, 2)), 0);
}

TEST(PhysicsParticleCapacity, ParticlesMarkedForDestructionGoWithTheFirstRecycled)
{
    // The first particle recycled takes every particle already marked for
    // destruction with it; when the oldest is itself marked, no other one
    // has to go.
    struct Case
    {
        const char* what;
        int32_t marked; // index destroyed before the new particle comes
        std::vector<int64_t> users;
    };
    const Case cases[] = {
        {"a younger one marked", 2, {2, 4, 5, 6}},
        {"the oldest marked", 0, {2, 3, 4, 5, 6}},
        {"none marked", -1, {2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases)
    {
        PhysicsParticles p;
        p.m_radius = kRadius;
        for (int64_t u = 1; u <= 5; ++u)
            Single(p, u);
        p.m_maxCount = 5;
        if (c.marked >= 0)
            p.DestroyParticle(c.marked);
        EXPECT_EQ(Single(p, 6), int32_t(c.users.size()) - 1) << c.what;
        EXPECT_EQ(Users(p), c.users) << c.what;
        // A second one finds room or recycles as the count says.
        const int32_t before = p.Count();
        Single(p, 7);
        EXPECT_EQ(p.Count(), std::min(before + 1, 5)) << c.what;
        EXPECT_EQ(p.User(p.Count() - 1), 7) << c.what;
    }
}

TEST(PhysicsParticleCapacity, AGroupMadeAtTheCapRecyclesTheOldestAndKeepsItsParticles)
{
    struct Case
    {
        const char* what;
        int32_t maximum;
        int32_t singles; // made first, users 1 .. singles
        int32_t groupCount;
        std::vector<int64_t> singlesLeft;
    };
    // A 3 x 3 spring group (user 100) made after some single particles.
    const Case cases[] = {
        {"room for all", 20, 6, 9, {1, 2, 3, 4, 5, 6}},
        {"five recycled", 10, 6, 9, {6}},
        {"all recycled", 9, 6, 9, {}},
        // Larger than the maximum: its own first particles are recycled by
        // its later ones, so it keeps its last rows.
        {"larger than the maximum", 4, 3, 4, {}},
    };
    for (const Case& c : cases)
    {
        PhysicsParticles p;
        p.m_radius = kRadius;
        for (int32_t u = 1; u <= c.singles; ++u)
            Single(p, u);
        p.m_maxCount = c.maximum;
        const int32_t slot = p.CreateGroup(Block(5.0f, 5.0f, 3, kParticleSpring, 100));
        ASSERT_EQ(slot, 0) << c.what;
        const PhysicsParticles::Group* g = p.GetGroup(slot);
        EXPECT_EQ(g->count, c.groupCount) << c.what;
        EXPECT_EQ(g->first, int32_t(c.singlesLeft.size())) << c.what;
        EXPECT_EQ(p.Count(), int32_t(c.singlesLeft.size()) + c.groupCount) << c.what;
        std::vector<int64_t> singles;
        for (int32_t i = 0; i < p.Count(); ++i)
        {
            const bool inGroup = i >= g->first && i < g->first + g->count;
            EXPECT_EQ(p.User(i) == 100, inGroup) << c.what << " " << i;
            if (!inGroup)
                singles.push_back(p.User(i));
        }
        EXPECT_EQ(singles, c.singlesLeft) << c.what;
        // Its springs join only its own particles.
        for (int32_t s = 0; s < p.SpringCount(); ++s)
        {
            int32_t a, b;
            p.SpringEnds(s, &a, &b);
            EXPECT_TRUE(a >= g->first && b >= g->first) << c.what;
        }
        if (c.groupCount == 4)
        {
            // The top row of three and the last particle of the middle row.
            float lowest = 1e9f;
            for (int32_t i = g->first; i < g->first + g->count; ++i)
                lowest = std::min(lowest, p.Position(i).y);
            EXPECT_NEAR(lowest, 5.0f + kStride, 1e-4f) << c.what;
            EXPECT_EQ(p.SpringCount(), 3) << c.what; // two in the top row, one down to it
        }
        p.Step(nullptr, 1.0f / 60.0f);
        EXPECT_EQ(p.GetGroup(slot)->count, c.groupCount) << c.what;
    }
}

TEST(PhysicsParticleGroups, ACircleOfNegativeRadiusIsFilledAsItsMagnitude)
{
    // The group circle takes the radius's magnitude.
    Scene scene(kGame);
    CInstance* self = scene.Create(0, 0.0f, 0.0f);
    auto call = [&](const char* name, std::vector<Value> args = {}) { return scene.Call(self, name, args).Real(); };
    call("physics_particle_set_radius", {1});
    double counts[2] = {};
    for (int k = 0; k < 2; ++k)
    {
        call("physics_particle_group_begin", {0, 0, 100 + 50 * k, 100, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0});
        call("physics_particle_group_circle", {k == 0 ? 3 : -3});
        const double group = call("physics_particle_group_end");
        ASSERT_EQ(group, double(k));
        counts[k] = call("physics_particle_group_count", {group});
    }
    EXPECT_GT(counts[0], 1.0);
    EXPECT_EQ(counts[1], counts[0]);
}
