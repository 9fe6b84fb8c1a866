// The records behind the particle engine's indices, shared by its files
// (types, systems and simulation, effects, drawing) and read by its tests.
#pragma once

#include "Platform/Platform_Array.h"

#include <bit>
#include <cmath>
#include <cstdint>

struct ParticleType
{
    int32_t sprite;
    bool animate;
    bool stretch;
    bool randomFrame;
    int32_t shape;
    float sizeMin, sizeMax, sizeIncrement, sizeWiggle;
    float xscale, yscale;
    int32_t lifeMin, lifeMax;
    int32_t deathType, deathNumber;
    int32_t stepType, stepNumber;
    float speedMin, speedMax, speedIncrement, speedWiggle;
    float directionMin, directionMax, directionIncrement, directionWiggle;
    float gravityAmount, gravityDirection;
    float angleMin, angleMax, angleIncrement, angleWiggle;
    bool angleRelative;
    int32_t colourMode;
    int32_t colours[6];
    float alpha1, alpha2, alpha3;
    bool additive;
};

struct Particle
{
    bool alive;
    // How many spawns inside the current ageing pass led to this particle
    // (0 for those that lived before the pass); past a bound it is not aged
    // in that pass, so spawning chains end. Back to 0 after every pass.
    uint8_t spawnDepth;
    int32_t type;
    int32_t age;
    int32_t lifetime;
    float x, y;
    float xPrevious, yPrevious;
    float speed, direction, angle;
    int32_t colour;
    float alpha;
    float size;
    int32_t frameOffset;
    int32_t seed;
};

struct ParticleEmitter
{
    bool created;
    int32_t streamNumber;
    float xmin, xmax, ymin, ymax;
    int32_t distribution;
    int32_t shape;
    int32_t streamType;
};

struct ParticleSystem
{
    // The particles are stored side by side (slots 0 .. count - 1 live, in
    // creation order), so the simulation and the drawing walk memory in
    // order.
    int32_t capacity;
    Particle* particles;
    int32_t count;
    int32_t emitterCapacity;
    ParticleEmitter** emitters;
    int32_t emitterCount;
    bool oldToNew;
    float depth;
    float x, y;
    bool autoUpdate;
    bool autoDraw;
    int32_t elementId;
    bool destroyAtRoomEnd;
};

// The tables (null entries are free slots).
extern TArray<ParticleType*> g_ParticleTypes;
extern TArray<ParticleSystem*> g_ParticleSystems;
// Set while the effect types exist (freeing all types clears it).
extern bool g_ParticleEffectTypesMade;

// The record of a live index, or null.
inline ParticleType* ParticleType_Get(int32_t index)
{
    return index >= 0 && index < g_ParticleTypes.Count() ? g_ParticleTypes[index] : nullptr;
}
inline ParticleSystem* ParticleSystem_Get(int32_t index)
{
    return index >= 0 && index < g_ParticleSystems.Count() ? g_ParticleSystems[index] : nullptr;
}

// The slots of a table that hold a record.
template <class T> int32_t Particle_UsedSlots(const TArray<T*>& table)
{
    int32_t n = 0;
    for (int32_t i = 0; i < table.Count(); ++i)
        n += table[i] != nullptr ? 1 : 0;
    return n;
}

// The first free slot of a table, or a new one at its end; -1 when the
// table cannot grow.
template <class T> int32_t Particle_FreeSlot(TArray<T*>& table)
{
    const int32_t free = table.IndexOf(nullptr);
    if (free >= 0)
        return free;
    const int32_t index = table.Count();
    table.Add(nullptr);
    return table.Count() > index ? index : -1;
}

// float -> int32 the way the engine truncates toward zero, but defined for
// every float: NaN gives 0 and values beyond the range its ends.
inline int32_t Particle_TruncInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return int32_t(value);
}

// The sine and cosine of an angle in radians together, computed in double
// precision and so rounded to float as closely as the library does, at a
// fraction of its cost (every moving particle needs both every step, and a
// turned one again for its quad). Beyond a million radians, where the
// reduction below would lose precision, the library's.
inline void Particle_SinCos(float angle, float* sine, float* cosine)
{
    if (!(std::fabs(angle) < 1.0e6f)) [[unlikely]]
    {
        *sine = std::sin(angle);
        *cosine = std::cos(angle);
        return;
    }
    // r = angle - k * pi / 2 with |r| <= pi / 4 (k rounded to the nearest
    // by the 1.5 * 2^52 shift); pi / 2 in two parts, the first short enough
    // that k times it is exact.
    const double x = angle;
    const double kd = (x * 0.63661977236758134 + 6755399441055744.0) - 6755399441055744.0;
    const int64_t k = int64_t(kd);
    const double r = (x - kd * 1.57079632673412561417) - kd * 6.07710050650619224932e-11;
    const double r2 = r * r;
    const double sr =
        r + r * r2 *
                (-1.0 / 6.0 +
                 r2 * (1.0 / 120.0 + r2 * (-1.0 / 5040.0 + r2 * (1.0 / 362880.0 + r2 * (-1.0 / 39916800.0)))));
    const double cr =
        1.0 + r2 * (-0.5 + r2 * (1.0 / 24.0 +
                                 r2 * (-1.0 / 720.0 +
                                       r2 * (1.0 / 40320.0 + r2 * (-1.0 / 3628800.0 + r2 * (1.0 / 479001600.0))))));
    // The quadrant without branches (the angles are random): odd quadrants
    // swap the two, quadrants 2 and 3 negate the sine, 1 and 2 the cosine.
    const uint64_t odd = 0u - uint64_t(k & 1);
    const uint64_t sBits = std::bit_cast<uint64_t>(sr), cBits = std::bit_cast<uint64_t>(cr);
    const uint64_t sineSign = uint64_t(k & 2) << 62, cosineSign = uint64_t((k + 1) & 2) << 62;
    *sine = float(std::bit_cast<double>(((sBits & ~odd) | (cBits & odd)) ^ sineSign));
    *cosine = float(std::bit_cast<double>(((cBits & ~odd) | (sBits & odd)) ^ cosineSign));
}

// Room for at least wanted particles in the system (the live ones kept);
// false when the memory could not be had.
bool ParticleSystem_Reserve(ParticleSystem* s, int64_t wanted);

// How many of number particles may still be made under kParticleLimit;
// logs "part_particles_create :: ..." once when it refuses any, until the
// live count falls below the limit again.
int32_t Particle_Allow(int32_t number);
// Forgets the layer names kept across a room change and the live emitter
// count (program reset).
void ParticleSystem_ResetSaved();

// The built-in shape textures given back to GL.
void Particle_FreeShapeTextures();
// The drawing's state (shape textures) back to nothing without GL calls.
void Particle_ForgetShapeTextures();
// The effects' state (systems and types) forgotten.
void ParticleEffect_Reset();
