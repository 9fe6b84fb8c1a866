// The twelve built-in effects (effect_create_below, effect_create_above):
// ordinary particles of ordinary types in two internal systems, one drawn
// below everything and one above, with a speed factor that keeps them
// looking the same at any frame rate.
#include "Files/Particle/Particle_Internal.h"
#include "Files/Particle/Particle_Main.h"

#include "Files/Code/Code_VMGameData.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_FrameClock.h"
#include "Files/Support/Support_Random.h"

#include <cmath>

namespace
{

// Index of the system drawn below; -1 until an effect first needs it.
int32_t g_Below = -1;
int32_t g_Above = -1;

// The effect types: kind 0 a pair per size (0-5), kinds 1, 2, 4, 5, 6, 7, 8
// and 9 one per size (6-29), kind 3 one (30), kinds 10 and 11 one each (31,
// 32); two more are made and never used.
constexpr int32_t kEffectTypeCount = 35;
// Holds usable type indices only while g_ParticleEffectTypesMade is set.
int32_t g_Types[kEffectTypeCount];

// The rank of a kind among those with one type per size. The -1 entries are kinds whose types are
// found another way, so they must not reach the formula in TypeFor.
int32_t KindSlot(int32_t kind)
{
    static const int32_t slots[12] = {-1, 0, 1, -1, 2, 3, 4, 5, 6, 7, -1, -1};
    return slots[kind];
}

// Kinds 3, 10 and 11 share one type among all sizes. Otherwise the slot is worked out: kind 7 at
// size 1 gives 6 + 5 * 3 + 1 = 22. Kind 0 must not come here, as it needs two types at once.
int32_t TypeFor(int32_t kind, int32_t size)
{
    if (kind == 3)
        return g_Types[30];
    if (kind == 10)
        return g_Types[31];
    if (kind == 11)
        return g_Types[32];
    return g_Types[6 + KindSlot(kind) * 3 + size];
}

// Leaves an existing system alone, so its depth is set only when it is made. The depth depends on
// the game's mode, and the larger value is the one drawn further back.
void EnsureSystem(int32_t* index, float depth2, float depthOld)
{
    if (ParticleSystem_Exists(*index))
        return;
    *index = ParticleSystem_Create(-1, true);
    ParticleSystem_SetDepth(*index, g_GameFile.version2Mode ? depth2 : depthOld);
}

void EnsureSystems()
{
    EnsureSystem(&g_Below, 50.0f, 100000.0f);
    EnsureSystem(&g_Above, -15000.0f, -100000.0f);
    // Types are made once and then set up anew by each effect, while the systems are checked at
    // every call.
    if (!g_ParticleEffectTypesMade)
    {
        for (int32_t& type : g_Types)
            type = ParticleType_Create();
        g_ParticleEffectTypesMade = true;
    }
}

// The factor that speeds and lifetimes are scaled by, from the game's rate
// and the frames measured.
float SpeedFactor()
{
    int32_t rate;
    if (g_GameFile.version2Mode)
        rate = Particle_TruncInt(g_FrameClock.GetFrameRate());
    else if (Run_Room != nullptr)
        rate = Run_Room->m_speed;
    else
        return 1.0f;
    const int32_t fps = g_RunCounters.fps;
    // Example: a rate of 60 with 60 frames measured gives 30 / 60 = 0.5; with only 40 measured the
    // ratio is 1.5, so the measured frames count instead and give 30 / 40 = 0.75. At 30 or below
    // on either side the factor stays 1, which also keeps zero out of the divisions.
    if (rate > 30 && fps > 30)
        return float(rate) / float(fps) < 1.2f ? 30.0f / float(rate) : 30.0f / float(fps);
    return 1.0f;
}

// Steps at f = 1 as steps at the factor, to the nearest (ties to even).
int32_t Life(double steps, float f)
{
    // Lifetimes are divided by the factor while speeds are multiplied by it: at 0.5, 10 steps
    // become 20 and a speed of 2 becomes 1, so the distance covered stays the same.
    return Particle_TruncInt(std::nearbyint(steps / double(f)));
}

void SetLife(int32_t type, double min, double max, float f)
{
    ParticleType_SetLife(type, Life(min, f), Life(max, f));
}

// Gives each particle its own angle from the full circle; the zeros mean that it does not turn or
// wiggle afterwards.
void Spin(int32_t type)
{
    ParticleType_SetOrientation(type, false, 0.0f, 360.0f, 0.0f, 0.0f);
}

void Burst(int32_t system, int32_t type, int32_t colour, int32_t number, float x, float y)
{
    ParticleSystem_CreateParticlesColour(system, type, colour, number, x, y);
}

// Kinds 4 and 5: each particle alone near (x, y), x offset drawn first.
void Scatter(int32_t system, int32_t type, int32_t colour, int32_t number, int32_t h, float x, float y)
{
    // One burst per particle, because a single burst would put them all on one point. Swapping the
    // x and y lines would hand the random numbers to the other axis and change the pattern for a
    // given seed.
    for (int32_t i = 0; i < number; ++i)
    {
        const float px = x - float(h) + float(Random_Int(2 * h));
        const float py = y - float(h) + float(Random_Int(2 * h));
        Burst(system, type, colour, 1, px, py);
    }
}

// Kinds 10 and 11: each particle alone somewhere over the room's top.
void OverRoom(int32_t system, int32_t type, int32_t colour, int32_t number, float shift)
{
    for (int32_t i = 0; i < number; ++i)
    {
        // Example: in a room 1000 wide, x runs from 0 to 1200 less the shift, and y from -30 to
        // -10, so particles start out of sight above the room and fall into it.
        const float px = float(Run_Room->m_width) * float(Random_Real(1.0) * 1.2) - shift;
        const float py = float(Random_Real(20.0)) - 30.0f;
        Burst(system, type, colour, 1, px, py);
    }
}

// Two layers of shape 10: 20 particles in the given colour thrown out in all directions, and a
// single black one that grows twice as fast and lasts as long as the longest-lived of the others.
void Kind0(int32_t system, int32_t size, int32_t colour, float x, float y, float f)
{
    static const float sizes[3] = {0.1f, 0.3f, 0.4f};
    static const float growth1[3] = {0.05f, 0.1f, 0.2f};
    static const float growth2[3] = {0.1f, 0.2f, 0.4f};
    static const float speeds[3] = {2.0f, 4.0f, 7.0f};
    static const float slowing[3] = {-0.1f, -0.18f, -0.2f};
    static const double lives[3][2] = {{10, 15}, {12, 17}, {15, 20}};
    static const double lives2[3] = {15, 17, 20};
    const int32_t first = g_Types[size * 2], second = g_Types[size * 2 + 1];
    ParticleType_SetShape(first, 10);
    ParticleType_SetSize(first, sizes[size], sizes[size], growth1[size] * f, 0.0f);
    ParticleType_SetDirection(first, 0.0f, 360.0f, 0.0f, 0.0f);
    ParticleType_SetSpeed(first, speeds[size] * f, speeds[size] * f, slowing[size] * f, 0.0f);
    Spin(first);
    ParticleType_SetAlpha3(first, 0.6f, 0.3f, 0.0f);
    SetLife(first, lives[size][0], lives[size][1], f);
    ParticleType_SetShape(second, 10);
    ParticleType_SetSize(second, sizes[size], sizes[size], growth2[size] * f, 0.0f);
    Spin(second);
    ParticleType_SetAlpha3(second, 0.8f, 0.4f, 0.0f);
    SetLife(second, lives2[size], lives2[size], f);
    Burst(system, first, colour, 20, x, y);
    Burst(system, second, 0, 1, x, y);
}

// The ring starts at size 0 and only grows. Kind 1 at size 2 gains 0.4 a step for 18 to 20 steps
// and ends near 8; at a factor of 0.5 it gains 0.2 over 36 to 40 steps and ends the same. The
// growth row is kind - 1, so only kinds 1 and 2 may be passed.
void Rings(int32_t kind, int32_t type, int32_t size, float f)
{
    static const float growth[2][3] = {{0.15f, 0.25f, 0.4f}, {0.2f, 0.35f, 0.6f}};
    static const double lives[3][2] = {{10, 12}, {13, 15}, {18, 20}};
    ParticleType_SetShape(type, 6);
    ParticleType_SetSize(type, 0.0f, 0.0f, growth[kind - 1][size] * f, 0.0f);
    // Kind 1 needs no call to undo this, as the two kinds never share a type.
    if (kind == 2)
        ParticleType_SetScale(type, 1.0f, 0.5f);
    ParticleType_SetAlpha3(type, 1.0f, 0.5f, 0.0f);
    SetLife(type, lives[size][0], lives[size][1], f);
}

// The three sizes use the same type, so each call overwrites the speed, gravity and lifetime left
// by the last one. Gravity at 270 degrees pulls the particles down.
void Kind3(int32_t type, int32_t size, float f)
{
    static const float speeds[3] = {3.0f, 6.0f, 8.0f};
    static const float gravity[3] = {0.1f, 0.15f, 0.17f};
    static const double lives[3][2] = {{15, 25}, {20, 30}, {30, 40}};
    ParticleType_SetShape(type, 8);
    ParticleType_SetSize(type, 0.1f, 0.2f, 0.0f, 0.0f);
    ParticleType_SetDirection(type, 0.0f, 360.0f, 0.0f, 0.0f);
    ParticleType_SetSpeed(type, 0.5f * f, speeds[size] * f, 0.0f, 0.0f);
    ParticleType_SetGravity(type, gravity[size] * f, 270.0f);
    ParticleType_SetAlpha3(type, 1.0f, 0.7f, 0.4f);
    SetLife(type, lives[size][0], lives[size][1], f);
}

void Clouds(int32_t kind, int32_t type, int32_t size, float f)
{
    static const float sizes[3][2] = {{0.2f, 0.4f}, {0.4f, 0.7f}, {0.4f, 1.0f}};
    static const float speeds[3][2] = {{3.0f, 4.0f}, {5.0f, 6.0f}, {6.0f, 7.0f}};
    static const double lives[3] = {25, 30, 50};
    ParticleType_SetShape(type, 10);
    ParticleType_SetSize(type, sizes[size][0], sizes[size][1], -0.01f * f, 0.0f);
    // The only difference between the kinds: 5 rises straight up, while 4 is given no motion here.
    if (kind == 5)
    {
        ParticleType_SetDirection(type, 90.0f, 90.0f, 0.0f, 0.0f);
        ParticleType_SetSpeed(type, speeds[size][0] * f, speeds[size][1] * f, 0.0f, 0.0f);
    }
    ParticleType_SetAlpha3(type, 0.4f, 0.2f, 0.0f);
    SetLife(type, lives[size], lives[size], f);
}

// Kinds 6, 7 and 8 pick the star, spark and flare shapes. Shrinking is matched to the lifetime so
// that the size reaches 0 just as the particle ends: 0.4 - 20 * 0.02, 0.75 - 25 * 0.03 and 1.2 -
// 30 * 0.04 are all 0. Change one table and the other must follow.
void Stars(int32_t kind, int32_t type, int32_t size, float f)
{
    static const int32_t shapes[3] = {4, 9, 8};
    static const float sizes[3] = {0.4f, 0.75f, 1.2f};
    static const float shrink[3] = {-0.02f, -0.03f, -0.04f};
    static const double lives[3] = {20, 25, 30};
    ParticleType_SetShape(type, shapes[kind - 6]);
    ParticleType_SetSize(type, sizes[size], sizes[size], shrink[size] * f, 0.0f);
    Spin(type);
    SetLife(type, lives[size], lives[size], f);
}

} // namespace

void ParticleEffect_Create(bool below, int32_t kind, int32_t size, int32_t colour, float x, float y)
{
    // Runs before the kind is checked, so even a refused kind leaves both systems and the types
    // made.
    EnsureSystems();
    if (kind < 0 || kind > 11)
        return;
    if ((kind == 10 || kind == 11) && Run_Room == nullptr)
        return;
    // Any size other than 0 and 2 counts as 1, which keeps the index inside the three-entry tables
    // used below.
    size = size == 0 ? 0 : size == 2 ? 2 : 1;
    const float f = SpeedFactor();
    const int32_t system = below ? g_Below : g_Above;
    if (kind == 0)
    {
        Kind0(system, size, colour, x, y, f);
        return;
    }
    const int32_t type = TypeFor(kind, size);
    switch (kind)
    {
    case 1:
    case 2:
        Rings(kind, type, size, f);
        Burst(system, type, colour, 1, x, y);
        break;
    case 3:
    {
        static const int32_t counts[3] = {75, 150, 250};
        Kind3(type, size, f);
        Burst(system, type, colour, counts[size], x, y);
        break;
    }
    case 4:
    case 5:
    {
        static const int32_t counts[3] = {6, 11, 16};
        static const int32_t spread[3] = {5, 15, 30};
        Clouds(kind, type, size, f);
        Scatter(system, type, colour, counts[size], spread[size], x, y);
        break;
    }
    case 6:
    case 7:
    case 8:
        Stars(kind, type, size, f);
        Burst(system, type, colour, 1, x, y);
        break;
    case 9:
    {
        static const float sizes[3] = {2.0f, 4.0f, 8.0f};
        ParticleType_SetShape(type, 10);
        ParticleType_SetSize(type, sizes[size], sizes[size], 0.0f, 0.0f);
        ParticleType_SetScale(type, 1.0f, 0.5f);
        // Fades in from nothing to 0.3 and out again, so it neither pops up nor vanishes suddenly.
        ParticleType_SetAlpha3(type, 0.0f, 0.3f, 0.0f);
        SetLife(type, 100, 100, f);
        Burst(system, type, colour, 1, x, y);
        break;
    }
    case 10:
    {
        static const int32_t counts[3] = {2, 5, 9};
        ParticleType_SetShape(type, 3);
        ParticleType_SetSize(type, 0.2f, 0.3f, 0.0f, 0.0f);
        ParticleType_SetDirection(type, 260.0f, 260.0f, 0.0f, 0.0f);
        ParticleType_SetSpeed(type, 7.0f * f, 7.0f * f, 0.0f, 0.0f);
        // The angle is relative to the direction of movement, so the line shape lies along its
        // path.
        ParticleType_SetOrientation(type, true, 0.0f, 0.0f, 0.0f, 0.0f);
        ParticleType_SetAlpha1(type, 0.4f);
        // At speed 7 this lifetime covers 7 * 0.2 = 1.4 room heights, enough to fall from above
        // the top past the bottom. The speed factor cancels out.
        const double life = double(Run_Room->m_height) * 0.2;
        SetLife(type, life, life, f);
        OverRoom(system, type, colour, counts[size], 0.0f);
        break;
    }
    case 11:
    {
        static const int32_t counts[3] = {1, 3, 7};
        ParticleType_SetShape(type, 13);
        ParticleType_SetSize(type, 0.1f, 0.25f, 0.0f, 0.0f);
        ParticleType_SetDirection(type, 240.0f, 300.0f, 0.0f, 20.0f);
        ParticleType_SetSpeed(type, 2.5f * f, 3.0f * f, 0.0f, 0.0f);
        Spin(type);
        ParticleType_SetAlpha1(type, 0.6f);
        // Slower than kind 10, hence the longer life: speeds of 2.5 to 3 cover 1.25 to 1.5 room
        // heights of path.
        const double life = double(Run_Room->m_height) * 0.5;
        SetLife(type, life, life, f);
        // The shift of 60 starts some particles left of the room, since these drift to both sides.
        OverRoom(system, type, colour, counts[size], 60.0f);
        break;
    }
    default:
        break;
    }
}

void ParticleEffect_Clear()
{
    ParticleSystem_ClearParticles(g_Below);
    ParticleSystem_ClearParticles(g_Above);
}

// Gives -1 as long as no effect has been asked for since the start or the last reset.
int32_t ParticleEffect_SystemBelow()
{
    return g_Below;
}

int32_t ParticleEffect_SystemAbove()
{
    return g_Above;
}

// Only forgets the indices and destroys nothing; the next effect then makes new systems. The types
// stay as they are, since their own flag is not touched here.
void ParticleEffect_Reset()
{
    g_Below = g_Above = -1;
}
