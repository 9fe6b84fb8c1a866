// The records behind the particle engine's indices, shared by its files
// (types, systems and simulation, effects, drawing) and read by its tests.
#pragma once

#include "Platform/Platform_Array.h"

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
    int32_t capacity;
    Particle** particles;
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
ParticleType* ParticleType_Get(int32_t index);
ParticleSystem* ParticleSystem_Get(int32_t index);

// float -> int32 the way the engine truncates toward zero, but defined for
// every float: NaN gives 0 and values beyond the range its ends.
int32_t Particle_TruncInt(double value);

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
