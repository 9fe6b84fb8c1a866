// The particle engine without graphics: type records and their slots, the
// random ranges and the order of their draws, emitter regions and bursts,
// the simulation (death and step spawning, gravity, alpha, colour), the
// bounds on spawning chains and on the number of particles, the built-in
// effects, and systems on the layers of a started version-2 game across
// room changes.
#include "Files/Particle/Particle_Internal.h"
#include "Files/Particle/Particle_Main.h"

#include "Files/Code/Code_Exception.h"
#include "Files/Function/Function_Particle.h"
#include "Files/Function/Function_TestSupport.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Layers_TestSupport.h"
#include "Files/Run/Run_Deferred.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_Random.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <cmath>
#include <string>

using namespace objtest;

namespace
{

// Systems of an older game (no layers), unless a test starts a game.
struct ParticleState : testing::Test
{
    void SetUp() override
    {
        m_v2 = g_GameFile.version2Mode;
        // Without version-2 mode a system made with layer -1 belongs to no layer, so these tests
        // need no room. TearDown puts the old mode back.
        g_GameFile.version2Mode = false;
        Particle_ResetState();
        // A fixed seed makes the tests that count random outcomes give the same result in each
        // run.
        Random_SetSeed(1234);
    }
    void TearDown() override
    {
        Particle_ResetState();
        // Depth changes can leave systems waiting in a queue; emptying it keeps them from reaching
        // the next test.
        Run_ClearDeferredQueues();
        g_GameFile.version2Mode = m_v2;
    }
    bool m_v2 = false;
};

// How many random numbers a call draws.
template <typename F> int Draws(F call)
{
    // Counts by replay: the generator is copied before and after the call, set back, and stepped
    // until it equals the later copy. If the call drew three numbers, the state matches after
    // three steps and 3 is returned.
    RandomState before = g_RandomState;
    call();
    RandomState after = g_RandomState;
    g_RandomState = before;
    // The comparison comes before the step, so a call that draws nothing gives 0. The highest
    // count found is 63; beyond that the result is -1.
    for (int n = 0; n < 64; ++n)
    {
        // Compares raw bytes, which works only while RandomState holds its whole state by value,
        // with no pointer to numbers kept elsewhere.
        if (memcmp(&g_RandomState, &after, sizeof after) == 0)
        {
            g_RandomState = after;
            return n;
        }
        Random_Next();
    }
    // On this path too the generator is left as the call left it, so counting does not change the
    // numbers that follow.
    g_RandomState = after;
    return -1;
}

// Checks neither argument: the system must exist and i must be below its particle count. After a
// call that adds or removes particles, fetch the particle again rather than keep the reference.
const Particle& P(int32_t system, int32_t i)
{
    return ParticleSystem_Get(system)->particles[i];
}

TEST_F(ParticleState, TypeSlotsAreReusedAndSettersKeepTheirFieldsApart)
{
    const int32_t a = ParticleType_Create(), b = ParticleType_Create(), c = ParticleType_Create();
    EXPECT_EQ((std::vector<int32_t>{a, b, c}), (std::vector<int32_t>{0, 1, 2}));
    // Frees the middle slot. The next create must hand out 1 again, and the table still has three
    // slots, so it did not grow.
    ParticleType_Destroy(b);
    EXPECT_FALSE(ParticleType_Exists(b));
    EXPECT_EQ(ParticleType_Create(), 1);
    EXPECT_EQ(g_ParticleTypes.Count(), 3);
    // These take slots 3 and 4, making five types. After 0 and 3 are destroyed, ParticleType_Count
    // gives the three that live, while the slots remain.
    ParticleType_Create();
    ParticleType_Create();
    ParticleType_Destroy(0);
    ParticleType_Destroy(3);
    EXPECT_EQ(ParticleType_Count(), 3);

    ParticleType_SetSprite(1, 7, false, true, true);
    ParticleType_SetShape(1, 4);
    // Setting a shape has removed sprite 7: a type shows one or the other.
    EXPECT_EQ(ParticleType_Get(1)->sprite, -1);
    EXPECT_EQ(ParticleType_Get(1)->shape, 4);
    // Two-point alpha fills the middle itself: (1 + 0) / 2 = 0.5, so the fade is a straight line
    // over the whole life.
    ParticleType_SetAlpha2(1, 1.0f, 0.0f);
    EXPECT_EQ(ParticleType_Get(1)->alpha2, 0.5f);
    EXPECT_EQ(ParticleType_Get(1)->alpha3, 0.0f);
    ParticleType_SetBlend(1, true);
    ParticleType_SetColourRGB(1, 1, 2, 3, 4, 5, 6);
    // Clear resets only a part. The blend mode and the later colour entries survive, while the
    // first colour, colour mode, shape, alpha and lifetime go back to their defaults.
    ParticleType_Clear(1);
    const ParticleType* t = ParticleType_Get(1);
    EXPECT_TRUE(t->additive);
    EXPECT_EQ(t->colours[3], 4);
    EXPECT_EQ(t->colours[5], 6);
    EXPECT_EQ(t->colours[0], 0xFFFFFF);
    EXPECT_EQ(t->colourMode, 0);
    EXPECT_EQ(t->shape, 0);
    EXPECT_EQ(t->alpha2, 1.0f);
    EXPECT_EQ(t->lifeMin, 100);
    EXPECT_EQ(t->gravityDirection, 270.0f);

    // Bad indices change nothing.
    for (int32_t bad : {-1, g_ParticleTypes.Count(), 0})
    {
        // The three indices are a negative one, the one just past the last slot, and slot 0, whose
        // type was destroyed above.
        ParticleType_SetLife(bad, 5, 5);
        ParticleType_SetShape(bad, 9);
    }
    EXPECT_EQ(ParticleType_Get(1)->lifeMin, 100);
}

TEST_F(ParticleState, EmptyAndReversedRangesDrawNoNumberAndGiveTheirMinimum)
{
    const int32_t system = ParticleSystem_Create(-1, true);
    const int32_t type = ParticleType_Create();
    // Defaults: every range is empty; only the seed is drawn.
    EXPECT_EQ(Draws([&] { ParticleSystem_CreateParticles(system, type, 1, 0, 0); }), 1);
    ParticleType_SetSpeed(type, 5.0f, 1.0f, 0, 0);
    ParticleType_SetLife(type, 30, 10);
    ParticleType_SetSize(type, 2.0f, 2.0f, 0, 0);
    EXPECT_EQ(Draws([&] { ParticleSystem_CreateParticles(system, type, 1, 0, 0); }), 1);
    // With the limits reversed (5 to 1, and 30 to 10) the first one is used as it stands; they are
    // not swapped.
    EXPECT_EQ(P(system, 1).speed, 5.0f);
    EXPECT_EQ(P(system, 1).lifetime, 30);
    // Every non-empty range draws once, in the order speed, direction,
    // angle, life, colour, size, frame, seed.
    ParticleType_SetSpeed(type, 1.0f, 2.0f, 0, 0);
    ParticleType_SetDirection(type, 0.0f, 90.0f, 0, 0);
    ParticleType_SetOrientation(type, false, 0.0f, 10.0f, 0, 0);
    ParticleType_SetLife(type, 10, 20);
    ParticleType_SetColourMix(type, 0xFF, 0xFF00);
    ParticleType_SetSize(type, 1.0f, 2.0f, 0, 0);
    // The last argument asks for a random first frame, which costs one more number even with no
    // sprite set. Turning it off further down removes that draw.
    ParticleType_SetSprite(type, -1, true, false, true);
    // Seven non-empty ranges and the seed make eight. A change to the number or order of draws
    // alters the particles a given seed produces.
    EXPECT_EQ(Draws([&] { ParticleSystem_CreateParticles(system, type, 1, 0, 0); }), 8);
    const Particle& p = P(system, 2);
    EXPECT_GE(p.speed, 1.0f);
    // The upper limit is left out: speeds stay below 2, and a lifetime from 10 to 20 is at most
    // 19.
    EXPECT_LT(p.speed, 2.0f);
    EXPECT_GE(p.lifetime, 10);
    EXPECT_LT(p.lifetime, 20);
    EXPECT_LT(p.frameOffset, 10000);
    EXPECT_LT(p.seed, 100000);
    // RGB and HSV modes draw one number per non-empty channel.
    ParticleType_SetColourRGB(type, 10, 10, 0, 255, 7, 3);
    ParticleType_SetSpeed(type, 0, 0, 0, 0);
    ParticleType_SetDirection(type, 0, 0, 0, 0);
    ParticleType_SetOrientation(type, false, 0, 0, 0, 0);
    ParticleType_SetLife(type, 10, 10);
    ParticleType_SetSize(type, 1, 1, 0, 0);
    ParticleType_SetSprite(type, -1, true, false, false);
    // Only green, 0 to 255, is a real range: red is 10 to 10 and blue runs backwards from 7 to 3.
    // One number for green and one for the seed make two.
    EXPECT_EQ(Draws([&] { ParticleSystem_CreateParticles(system, type, 1, 0, 0); }), 2);
    EXPECT_EQ(P(system, 3).colour & 0xFF, 10);
    EXPECT_EQ((P(system, 3).colour >> 16) & 0xFF, 7);
}

TEST_F(ParticleState, OddValuesNeverBreakTheSimulation)
{
    const int32_t system = ParticleSystem_Create(-1, true);
    const int32_t type = ParticleType_Create();
    ParticleType_SetLife(type, 0, 0);
    ParticleType_SetSpeed(type, NAN, INFINITY, NAN, INFINITY);
    ParticleType_SetColourRGB(type, INT_MIN, INT_MAX, -1, -1, 0, INT_MAX);
    ParticleType_SetColourHSV(type, INT_MIN, INT_MAX, -5, 900, 0, 0);
    ParticleSystem_CreateParticles(system, type, 3, NAN, INFINITY);
    // Both point at a type that does not exist and use the lowest int as count. A negative count
    // stands for a chance, and this value cannot be negated within an int.
    ParticleType_SetStep(type, INT_MIN, type + 100);
    ParticleType_SetDeath(type, INT_MIN, type + 100);
    int32_t emitter = ParticleEmitter_Create(system);
    ParticleEmitter_SetRegion(system, emitter, NAN, INFINITY, -INFINITY, 5, 2, 2);
    ParticleEmitter_Burst(system, emitter, type, INT_MIN);
    ParticleEmitter_Stream(system, emitter, type, INT_MIN);
    ParticleSystem_Update(system);
    ParticleSystem_Update(system);
    // The first three particles have lifetime 0 and are gone. The stream's negative count gives at
    // most one particle per update, and there were two updates.
    EXPECT_LE(ParticleSystem_ParticleCount(system), 2);
    // Lifetimes below 1 die in their first update.
    ParticleEmitter_Destroy(system, emitter);
    // The emitter is gone by now, so its stream cannot add a particle to the count checked after
    // the update.
    ParticleSystem_CreateParticles(system, type, 5, 0, 0);
    ParticleSystem_Update(system);
    EXPECT_EQ(ParticleSystem_ParticleCount(system), 0);
}

// One region to burst into. A minimum may lie above its maximum, and both may be equal; the cases
// below use both forms.
struct RegionCase
{
    // Told apart by the checks below: 0 fills the rectangle, 1 the ellipse in it, 2 the diamond in
    // it, and 3 the line between its corners.
    int32_t shape;
    int32_t distribution;
    float xmin, xmax, ymin, ymax;
};

TEST_F(ParticleState, BurstsStayInsideTheirRegionForEveryShapeAndDistribution)
{
    const int32_t system = ParticleSystem_Create(-1, true);
    const int32_t type = ParticleType_Create();
    const int32_t emitter = ParticleEmitter_Create(system);
    const RegionCase cases[] = {
        {0, 0, 0, 100, 0, 100},  {1, 0, 0, 100, 0, 100}, {2, 0, 0, 100, 0, 100},  {3, 0, 0, 100, 0, 50},
        {1, 1, 0, 100, 0, 100},  {2, 1, 0, 100, 0, 100}, {1, 2, 0, 100, 0, 100},  {2, 2, 0, 100, 0, 100},
        {3, 2, 100, 0, 0, 50},   {3, 1, 100, 0, 50, 0},  {0, 2, 10, 10, 20, 20},
    };
    for (const RegionCase& c : cases)
    {
        SCOPED_TRACE("shape " + std::to_string(c.shape) + " distribution " + std::to_string(c.distribution));
        ParticleSystem_ClearParticles(system);
        ParticleEmitter_SetRegion(system, emitter, c.xmin, c.xmax, c.ymin, c.ymax, c.shape, c.distribution);
        ParticleEmitter_Burst(system, emitter, type, 400);
        ASSERT_EQ(ParticleSystem_ParticleCount(system), 400);
        for (int32_t i = 0; i < 400; ++i)
        {
            // Maps the position to 0..1 across the region, whichever way it runs: from 100 to 0, x
            // = 25 gives (25 - 100) / -100 = 0.75. An axis without width would divide by zero, so
            // it counts as the middle.
            const float u = c.xmax != c.xmin ? (P(system, i).x - c.xmin) / (c.xmax - c.xmin) : 0.5f;
            const float v = c.ymax != c.ymin ? (P(system, i).y - c.ymin) / (c.ymax - c.ymin) : 0.5f;
            ASSERT_GE(u, 0.0f);
            ASSERT_LE(u, 1.0f);
            if (c.shape == 1)
            {
                // In these units the ellipse is a circle of radius 0.5, so the squared distance
                // from the centre is at most 0.25. The extra 0.0001 is for float rounding.
                ASSERT_LE((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f), 0.2501f);
            }
            if (c.shape == 2)
            {
                // The edge of the diamond is where both distances from the centre add up to 0.5.
                ASSERT_LE(std::fabs(u - 0.5f) + std::fabs(v - 0.5f), 0.5001f);
            }
            if (c.shape == 3)
            {
                // On the line from (xmin, ymin) to (xmax, ymax) a particle has gone the same
                // fraction of the way on both axes, also when an axis runs backwards.
                ASSERT_NEAR(u, v, 1e-4f);
            }
        }
    }
    // A point region puts every particle on the point, yet the distribution
    // still draws.
    ParticleSystem_ClearParticles(system);
    ParticleEmitter_SetRegion(system, emitter, 10, 10, 20, 20, 0, 0);
    // Two numbers for the position and one for the particle's seed. Skipping the first two for a
    // point would shift all later random results.
    EXPECT_EQ(Draws([&] { ParticleEmitter_Burst(system, emitter, type, 1); }), 3);
    EXPECT_EQ(P(system, 0).x, 10.0f);
    EXPECT_EQ(P(system, 0).y, 20.0f);
}

TEST_F(ParticleState, NegativeAndZeroBurstsAndEmitterSlots)
{
    const int32_t system = ParticleSystem_Create(-1, true);
    const int32_t type = ParticleType_Create();
    const int32_t e0 = ParticleEmitter_Create(system), e1 = ParticleEmitter_Create(system),
                  e2 = ParticleEmitter_Create(system);
    EXPECT_EQ(e2, 2);
    ParticleEmitter_Burst(system, e0, type, 0);
    EXPECT_EQ(ParticleSystem_ParticleCount(system), 0);
    // A count of -3 makes one particle with a chance of one in three, so 600 bursts give about
    // 200. The limits of 120 and 280 are wide enough not to depend on the seed.
    int32_t made = 0;
    for (int i = 0; i < 600; ++i)
    {
        const int32_t before = ParticleSystem_ParticleCount(system);
        ParticleEmitter_Burst(system, e0, type, -3);
        const int32_t now = ParticleSystem_ParticleCount(system) - before;
        ASSERT_LE(now, 1);
        made += now;
    }
    EXPECT_GT(made, 120);
    EXPECT_LT(made, 280);
    EXPECT_EQ(ParticleEmitter_Count(), 3);
    ParticleEmitter_Destroy(system, e1);
    EXPECT_EQ(ParticleEmitter_Count(), 2);
    EXPECT_FALSE(ParticleEmitter_Exists(system, e1));
    // A stream stored on a destroyed emitter emits nothing until the slot
    // is made again, which clears it.
    ParticleEmitter_Stream(system, e1, type, 5);
    // Removes what the bursts made, so a count above zero after the update could only come from
    // the stream.
    ParticleSystem_ClearParticles(system);
    ParticleSystem_Update(system);
    EXPECT_EQ(ParticleSystem_ParticleCount(system), 0);
    // The freed slot is handed out again. The next update emits nothing, which shows that the
    // stream stored on it earlier is gone.
    EXPECT_EQ(ParticleEmitter_Create(system), e1);
    ParticleSystem_Update(system);
    EXPECT_EQ(ParticleSystem_ParticleCount(system), 0);
    EXPECT_EQ(ParticleEmitter_Count(), 3);
    ParticleSystem_Destroy(system);
    // Destroying a system takes its emitters with it; none is destroyed singly here.
    EXPECT_EQ(ParticleEmitter_Count(), 0);
}

TEST_F(ParticleState, DeathsAndStepsSpawnInTheSamePass)
{
    const int32_t system = ParticleSystem_Create(-1, true);
    const int32_t spark = ParticleType_Create(), shell = ParticleType_Create();
    // A lifetime of 1 ends in the first update, so the shell is gone after it and only its two
    // sparks are left.
    ParticleType_SetLife(shell, 1, 1);
    ParticleType_SetDeath(shell, 2, spark);
    ParticleSystem_CreateParticles(system, shell, 1, 5, 6);
    ParticleSystem_Update(system);
    ASSERT_EQ(ParticleSystem_ParticleCount(system), 2);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(P(system, i).type, spark);
        // The sparks are already one step old: particles made during a pass are reached by that
        // same pass. They start where the shell died.
        EXPECT_EQ(P(system, i).age, 1);
        EXPECT_EQ(P(system, i).x, 5.0f);
    }
    // A step type equal to the particle's own raises the error; the
    // particle lives on and nothing dead is left behind.
    ParticleType_SetStep(spark, 1, spark);
    try
    {
        ParticleSystem_Update(system);
        ADD_FAILURE() << "no error";
    }
    catch (const ZrTXSException& e)
    {
        // Searches for the text inside the message, so whatever the error adds around it does not
        // matter.
        EXPECT_NE(std::string(e.Message()).find("Error: a particle cannot spawn another of the same type"), std::string::npos)
            << e.Message();
    }
    EXPECT_EQ(ParticleSystem_ParticleCount(system), 2);
}

TEST_F(ParticleState, SpawningChainsEndInsideAPass)
{
    const int32_t system = ParticleSystem_Create(-1, true);
    const int32_t a = ParticleType_Create(), b = ParticleType_Create();
    // A type that dies at once into two of itself doubles once per pass.
    ParticleType_SetLife(a, 1, 1);
    ParticleType_SetDeath(a, 2, a);
    ParticleSystem_CreateParticles(system, a, 1, 0, 0);
    ParticleSystem_Update(system);
    // Unlike the sparks above, children of the dying particle's own type do not die in the pass
    // that made them. If they did, one update would never end; this way the count goes 1, 2, 4.
    EXPECT_EQ(ParticleSystem_ParticleCount(system), 2);
    ParticleSystem_Update(system);
    EXPECT_EQ(ParticleSystem_ParticleCount(system), 4);
    // Two types that spawn each other every step stop at the chain bound.
    ParticleSystem_ClearParticles(system);
    // Turns the spawning on death off and gives both types long lives, so that only the step
    // spawning below adds particles.
    ParticleType_SetDeath(a, 0, 0);
    ParticleType_SetLife(a, 100, 100);
    ParticleType_SetLife(b, 100, 100);
    ParticleType_SetStep(a, 1, b);
    ParticleType_SetStep(b, 1, a);
    ParticleSystem_CreateParticles(system, a, 1, 0, 0);
    ParticleSystem_Update(system);
    // The first particle and eight descendants, a and b in turn. Each newborn is stepped in the
    // same pass and spawns the next, until the bound on the chain's length stops it.
    EXPECT_EQ(ParticleSystem_ParticleCount(system), 9);
}

TEST_F(ParticleState, LiveParticlesAreBoundedWithOneLogLine)
{
    TErrStreamConsole log;
    tagIConsole* old = g_pMainLog;
    // The main log now points at a local object, so it has to be put back before the test returns.
    g_pMainLog = &log;
    g_ParticleLimit = 1000;
    const int32_t system = ParticleSystem_Create(-1, true), other = ParticleSystem_Create(-1, true);
    const int32_t type = ParticleType_Create();
    ParticleSystem_CreateParticles(system, type, 800, 0, 0);
    // The limit counts the particles of all systems together: 800 are alive in the first, so this
    // one gets 200, however many are asked for.
    ParticleSystem_CreateParticles(other, type, INT_MAX, 0, 0);
    const int32_t emitter = ParticleEmitter_Create(other);
    ParticleEmitter_Burst(other, emitter, type, INT_MAX);
    ParticleEmitter_Stream(other, emitter, type, 1000000);
    ParticleSystem_Update(other);
    EXPECT_EQ(ParticleSystem_ParticleCount(system), 800);
    EXPECT_EQ(ParticleSystem_ParticleCount(other), 200);
    EXPECT_EQ(Particle_LiveCount(), 1000);
    const std::string text = log.Text();
    EXPECT_NE(text.find("no more are made"), std::string::npos);
    // The first and the last place of the text are the same only if it occurs once, though the
    // create, the burst and the stream all ran into the limit.
    EXPECT_EQ(text.find("no more are made"), text.rfind("no more are made"));
    ParticleSystem_Destroy(system);
    // Destroying a system gives its 800 particles back to the count, which makes room for new
    // ones.
    EXPECT_EQ(Particle_LiveCount(), 200);
    g_pMainLog = old;
}

TEST_F(ParticleState, MotionGravityAlphaAndColourFollowTheType)
{
    const int32_t system = ParticleSystem_Create(-1, true);
    const int32_t type = ParticleType_Create();
    ParticleType_SetGravity(type, 0.5f, 270.0f);
    ParticleType_SetLife(type, 10, 10);
    ParticleType_SetAlpha3(type, 1.0f, 0.5f, 0.0f);
    ParticleType_SetColour3(type, 0x0000FF, 0x00FF00, 0xFF0000);
    ParticleSystem_CreateParticles(system, type, 1, 100, 100);
    EXPECT_EQ(P(system, 0).alpha, 1.0f);
    ParticleSystem_Update(system);
    const Particle& p = P(system, 0);
    // The particle starts at rest, so after one step its motion is gravity alone: 0.5 towards 270
    // degrees, which is down the screen. That y is already 100.5 shows that gravity is added
    // before the move.
    EXPECT_NEAR(p.direction, 270.0f, 1e-3f);
    EXPECT_NEAR(p.speed, 0.5f, 1e-5f);
    EXPECT_NEAR(p.y, 100.5f, 1e-4f);
    EXPECT_NEAR(p.x, 100.0f, 1e-4f);
    // Alpha goes from 1 to 0.5 over the first half of the life, five steps here, so it loses 0.1 a
    // step: 0.9 at age 1, and 0.5 at age 5.
    EXPECT_NEAR(p.alpha, 0.9f, 1e-6f);
    for (int i = 0; i < 4; ++i)
        ParticleSystem_Update(system);
    EXPECT_EQ(P(system, 0).age, 5);
    EXPECT_NEAR(P(system, 0).alpha, 0.5f, 1e-6f);
    // Halfway through the life the colour is exactly the middle one of the three.
    EXPECT_EQ(P(system, 0).colour, 0x00FF00);
    for (int i = 0; i < 4; ++i)
        ParticleSystem_Update(system);
    EXPECT_NEAR(P(system, 0).alpha, 0.1f, 1e-6f);
    // The tenth update brings the age up to the lifetime of 10, and the particle dies in it.
    ParticleSystem_Update(system);
    EXPECT_EQ(ParticleSystem_ParticleCount(system), 0);

    // A destroyed type's particles age and die but do not move.
    ParticleType_SetSpeed(type, 3, 3, 0, 0);
    ParticleSystem_CreateParticles(system, type, 1, 0, 0);
    ParticleType_Destroy(type);
    ParticleSystem_Update(system);
    // With its type alive, the speed of 3 would have carried the particle to x = 3.
    EXPECT_EQ(P(system, 0).x, 0.0f);
    EXPECT_EQ(P(system, 0).age, 1);
}

TEST_F(ParticleState, UpdateAllSkipsSystemsWithoutAutomaticUpdate)
{
    const int32_t a = ParticleSystem_Create(-1, true), b = ParticleSystem_Create(-1, true);
    const int32_t type = ParticleType_Create();
    ParticleSystem_CreateParticles(a, type, 1, 0, 0);
    ParticleSystem_CreateParticles(b, type, 1, 0, 0);
    ParticleSystem_SetAutoUpdate(b, false);
    // Both systems hold the same kind of particle, so the difference in age comes from the
    // automatic update setting alone.
    ParticleSystem_UpdateAll();
    EXPECT_EQ(P(a, 0).age, 1);
    EXPECT_EQ(P(b, 0).age, 0);
}

TEST_F(ParticleState, DepthQueriesForRoomsWithoutLayers)
{
    for (float depth : {100.0f, 50.0f, 10.0f})
    {
        const int32_t s = ParticleSystem_Create(-1, true);
        ParticleSystem_SetDepth(s, depth);
    }
    // System 2 is the one at depth 10. Without automatic drawing the depth queries pass over it,
    // so nothing follows 50.
    ParticleSystem_SetAutoDraw(2, false);
    EXPECT_EQ(ParticleSystem_GetMaxDepth(), 100.0f);
    EXPECT_EQ(ParticleSystem_GetNextDepth(100.0f), 50.0f);
    // -1e9 is the answer for "no further depth", and also what the maximum gives when there are no
    // systems.
    EXPECT_EQ(ParticleSystem_GetNextDepth(50.0f), -1e9f);
    ParticleSystem_DestroyAll();
    EXPECT_EQ(ParticleSystem_GetMaxDepth(), -1e9f);
    Run_ClearDeferredQueues();
}

TEST_F(ParticleState, ClearingASystemOfAnOlderGameLeavesItsRoomWithoutLayers)
{
    // An older game's room draws its own scene only while it has no layers;
    // part_system_clear must not give it one.
    LayerGame game("bytecode 17\nmajor_version 1\nroom_order 0\nroom r0 speed=30 width=200 height=200\nend\n");
    // Makes sure that the game really has no layers; otherwise the checks after the clear would
    // prove nothing.
    ASSERT_FALSE(g_GameFile.version2Mode);
    ASSERT_EQ(Run_Room->m_pLayerFirst, nullptr);
    const int32_t s = ParticleSystem_Create(-1, true);
    ParticleSystem_SetDepth(s, 40.0f);
    ParticleSystem_SetPosition(s, 5.0f, 6.0f);
    // The second argument asks for a new home. In a version-2 game that is a dynamic layer, as the
    // layer test below shows; here it must do nothing.
    ParticleSystem_Clear(s, true);
    EXPECT_EQ(Run_Room->m_pLayerFirst, nullptr);
    EXPECT_EQ(ParticleSystem_GetLayer(s), -1);
    // The settings are back at their defaults all the same.
    EXPECT_EQ(ParticleSystem_Get(s)->depth, 0.0f);
    EXPECT_EQ(ParticleSystem_Get(s)->x, 0.0f);
    Run_ClearDeferredQueues();
}

TEST_F(ParticleState, EffectsMakeTheirSystemsAndTypesAndScaleWithTheFrameRate)
{
    // There is no effect 12, so no particle appears, yet the call still sets up the two shared
    // systems and the 35 types. The call with -1 finds them there and adds none.
    ParticleEffect_Create(false, 12, 0, 0, 0, 0);
    EXPECT_EQ(ParticleSystem_Count(), 2);
    EXPECT_EQ(ParticleType_Count(), 35);
    EXPECT_EQ(Particle_LiveCount(), 0);
    ParticleEffect_Create(true, -1, 0, 0, 0, 0);
    EXPECT_EQ(ParticleSystem_Count(), 2);

    const int32_t above = ParticleEffect_SystemAbove(), below = ParticleEffect_SystemBelow();
    ParticleEffect_Create(false, 3, 5, 0xFF, 10, 20); // size 5 is medium
    EXPECT_EQ(ParticleSystem_ParticleCount(above), 150);
    ParticleEffect_Create(true, 0, 0, 0x00FF00, 10, 20);
    ASSERT_EQ(ParticleSystem_ParticleCount(below), 21);
    // The first particle has the colour asked for, and the last of the 21 is black whatever was
    // asked.
    EXPECT_EQ(P(below, 0).colour, 0x00FF00);
    EXPECT_EQ(P(below, 20).colour, 0);
    EXPECT_EQ(P(below, 0).speed, 2.0f);
    ParticleEffect_Clear();
    EXPECT_EQ(Particle_LiveCount(), 0);

    // A room at speed 60 measured at 60 frames per second halves speeds and
    // doubles lifetimes; at 40 the factor is 0.75.
    LayerGame game("bytecode 17\nmajor_version 1\nroom_order 0\nroom r0 speed=60 width=200 height=480\nend\n");
    const CRoom& room = *Run_Room;
    ParticleEffect_Create(true, 12, 0, 0, 0, 0);
    // The measured frame rate is a global of the running game. The test writes its own values to
    // it and puts the old one back at the end.
    const int32_t oldFps = g_RunCounters.fps;
    g_RunCounters.fps = 60;
    ParticleEffect_Create(true, 1, 0, 0, 0, 0);
    ParticleEffect_Create(true, 0, 0, 0, 0, 0);
    const ParticleType* ring = ParticleType_Get(P(below, 0).type);
    // The factor is 30 / 60 = 0.5. Lifetimes are divided by it, so 10 to 12 steps become 20 to 24,
    // and the ring lasts as long in real time.
    EXPECT_EQ(ring->lifeMin, 20);
    EXPECT_EQ(ring->lifeMax, 24);
    // Speeds are multiplied by the factor: the 2.0 seen before becomes 1.0. The ring took place 0,
    // so this effect starts at 1.
    EXPECT_EQ(P(below, 1).speed, 1.0f);
    g_RunCounters.fps = 40;
    ParticleEffect_Create(true, 9, 2, 0, 0, 0);
    const ParticleType* cloud = ParticleType_Get(P(below, ParticleSystem_ParticleCount(below) - 1).type);
    // At 40 frames the factor is 30 / 40 = 0.75, and 100 / 0.75 = 133.3 is cut to 133.
    EXPECT_EQ(cloud->lifeMin, 133);
    // Rain lives the room's height / 5 steps at f = 1, across the room.
    g_RunCounters.fps = 0;
    ParticleEffect_Clear();
    ParticleEffect_Create(false, 10, 0, 0, 0, 0);
    ASSERT_EQ(ParticleSystem_ParticleCount(above), 2);
    // The room is 480 high: 480 / 5 = 96.
    EXPECT_EQ(ParticleType_Get(P(above, 0).type)->lifeMin, 96);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_GE(P(above, i).x, 0.0f);
        // Drops may start up to a fifth beyond the right edge, here below x = 240, and they start
        // above the room.
        EXPECT_LT(P(above, i).x, 1.2f * float(room.m_width));
        EXPECT_LT(P(above, i).y, -10.0f);
    }
    g_RunCounters.fps = oldFps;
}

TEST_F(ParticleState, BuiltinsAreRegisteredInTheirOrderWithTheirCounts)
{
    const bool v2 = g_GameFile.version2Mode;
    // The set of builtins depends on this mode: 61 with it and 58 without. The old value is kept
    // because the test switches it both ways.
    g_GameFile.version2Mode = true;
    fntest::Table table = fntest::RegisteredBy(InitParticleFunctions);
    EXPECT_EQ(table.size(), 61u);
    EXPECT_EQ(table.front(), (std::pair<std::string, int>{"part_type_create", 0}));
    EXPECT_EQ(table.back(), (std::pair<std::string, int>{"effect_clear", 0}));
    // Looking up a missing name in the map gives 0, and no count expected below is 0, so a builtin
    // that was not registered fails its line.
    std::map<std::string, int> counts(table.begin(), table.end());
    EXPECT_EQ(counts["part_system_create_layer"], 2);
    EXPECT_EQ(counts["part_type_orientation"], 6);
    EXPECT_EQ(counts["part_emitter_region"], 8);
    EXPECT_EQ(counts["part_particles_create_colour"], 6);
    EXPECT_EQ(counts["part_type_color_rgb"], 7);
    g_GameFile.version2Mode = false;
    table = fntest::RegisteredBy(InitParticleFunctions);
    EXPECT_EQ(table.size(), 58u);
    g_GameFile.version2Mode = v2;
}

// --- Systems on layers (version-2 games) ---

const char* kRooms = R"(
bytecode 17
major_version 2
room_order 0 1
room r0
    layer Sparks depth=100
    layer Ground depth=0
end
room r1
    layer Other depth=5
end
)";

int32_t LayerOf(int32_t system)
{
    return ParticleSystem_GetLayer(system);
}

TEST(ParticleLayers, SystemsLiveOnLayersAndFollowTheRoomChanges)
{
    LayerGame g(kRooms);
    fntest::EnsureRegistered();
    // Another test may have registered the particle builtins already, so they are added only when
    // one of them cannot be found.
    int index = -1;
    if (!FindFunctionIndex("part_system_layer", &index))
        InitParticleFunctions();
    const CLayer* sparks = Layer_FindByName(Run_Room, "Sparks");
    ASSERT_NE(sparks, nullptr);
    // The second argument decides whether a system outlives its room. "kept" and "lost" share a
    // layer and differ only in this.
    const int32_t kept = ParticleSystem_Create(sparks->m_id, true);
    const int32_t lost = ParticleSystem_Create(sparks->m_id, false);
    const int32_t plain = ParticleSystem_Create(-1, true);
    EXPECT_EQ(LayerOf(kept), sparks->m_id);
    EXPECT_EQ(ParticleSystem_Get(kept)->depth, 100.0f);
    // In a version-2 game a system cannot be without a layer: -1 puts it on a dynamic one, made at
    // depth 0.
    const CLayer* dynamic = Layer_FindById(Run_Room, LayerOf(plain));
    ASSERT_NE(dynamic, nullptr);
    EXPECT_TRUE(dynamic->m_bDynamic);
    EXPECT_EQ(dynamic->m_depth, 0);

    EXPECT_EQ(fntest::Call("part_system_create_layer", {"NoSuchLayer"}).Real(), -1.0);
    // The return value is -1 here although the call works, so the next line checks the move
    // itself.
    EXPECT_EQ(fntest::Call("part_system_layer", {plain, "Ground"}).Real(), -1.0);
    EXPECT_EQ(LayerOf(plain), Layer_FindByName(Run_Room, "Ground")->m_id);

    // A depth change waits for the end of the stage, and is queued once.
    ParticleSystem_SetDepth(plain, -40.0f);
    // Both changes are made before the queue is worked off. The system is entered once and the
    // last depth counts, so it ends on a layer at -50 and not at -40.
    ParticleSystem_SetDepth(plain, -50.0f);
    EXPECT_EQ(Run_ParticleSystemQueueCount(), 1);
    UpdateActiveLists();
    EXPECT_EQ(Layer_FindById(Run_Room, LayerOf(plain))->m_depth, -50);

    // Clear with rehoming: to a dynamic layer of depth 0.
    ParticleSystem_Clear(kept, true);
    EXPECT_EQ(Layer_FindById(Run_Room, LayerOf(kept))->m_depth, 0);
    // Back on the named layer, so that the room change below is tested with one that the next room
    // does not have.
    ParticleSystem_SetLayer(kept, sparks->m_id);

    SwitchRoom(1);
    EXPECT_FALSE(ParticleSystem_Exists(lost));
    ASSERT_TRUE(ParticleSystem_Exists(kept));
    // Looked up again in the new room, because "sparks" points at a layer of the room just left.
    // Room r1 defines no Sparks, so the layer was made for the system, with its old name and
    // depth.
    const CLayer* again = Layer_FindById(Run_Room, LayerOf(kept));
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->m_pName, "Sparks");
    EXPECT_EQ(again->m_depth, 100);
    // A system on a dynamic layer comes back on one of its depth.
    const CLayer* back = Layer_FindById(Run_Room, LayerOf(plain));
    // Room r1 has no layer at -50 either; the depth alone was enough to give the system a matching
    // place.
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->m_depth, -50);

    // A system destroyed from inside a layer walk leaves no element behind.
    Layer_BeginWalk();
    // Destroyed while a walk over the layers is open, the moment when taking an element out of a
    // list could upset the walker. The checks come after the walk has ended.
    ParticleSystem_Destroy(kept);
    Layer_EndWalk();
    // Only "plain" is left: "lost" went with its room and "kept" was destroyed above.
    EXPECT_EQ(ParticleSystem_Count(), 1);
    EXPECT_EQ(Layer_FindByName(Run_Room, "Sparks")->m_elementCount, 0);
}

} // namespace
