// Particles: their creation in a system from a type, the per-step
// simulation (ageing and spawning, motion, size, colour and alpha, emitter
// streams), and the reset and shutdown of all particle state.
#include "Files/Particle/Particle_Internal.h"
#include "Files/Support/Support_Profiler.h"
#include "Files/Particle/Particle_Main.h"

#include "Files/Code/Code_RuntimeError.h"
#include "Files/Support/Support_Colour.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_Random.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

constexpr float kDegreesToRadians = 3.1415927f / 180.0f;
// Particles spawned inside one ageing pass are aged (and spawn) in it too,
// up to this many spawns deep; deeper ones wait for the next pass, so a
// chain of types that spawn each other cannot run without end.
constexpr uint8_t kMaxSpawnDepth = 8;
// A particle spawned by the death of a particle of its own type waits for
// the next pass at once.
constexpr uint8_t kWaitForNextPass = 255;

int32_t g_LiveParticles = 0;
bool g_LimitLogged = false;
// The spawn depth given to particles made now (0 outside an ageing pass).
uint8_t g_SpawnDepth = 0;

// A value from min..max: min + (max - min) * r in double precision when the
// range is not empty; min, without a random draw, when it is.
float Range(float min, float max)
{
    const double range = double(max) - double(min);
    if (!(range > 0.0))
        return min;
    return float(double(min) + range * Random_Real(1.0));
}

int32_t RangeInt(int32_t min, int32_t max)
{
    return Particle_TruncInt(Range(float(min), float(max)));
}

// Channel draw of the RGB and HSV modes: the values as unsigned numbers.
float ChannelRange(int32_t min, int32_t max)
{
    return float(int64_t(Range(float(uint32_t(min)), float(uint32_t(max)))));
}

void ComputeColour(Particle* p, const ParticleType* t)
{
    if (p->age < 1 || p->lifetime < 1)
    {
        switch (t->colourMode)
        {
        case 3:
        {
            const uint32_t r = uint32_t(int64_t(ChannelRange(t->colours[0], t->colours[1])));
            const uint32_t g = uint32_t(int64_t(ChannelRange(t->colours[2], t->colours[3])));
            const uint32_t b = uint32_t(int64_t(ChannelRange(t->colours[4], t->colours[5])));
            p->colour = int32_t((r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16);
            break;
        }
        case 4:
        {
            float h = ChannelRange(t->colours[0], t->colours[1]);
            float s = ChannelRange(t->colours[2], t->colours[3]);
            float v = ChannelRange(t->colours[4], t->colours[5]);
            Colour_Clamp255(h, s, v);
            p->colour = int32_t(Colour_FromHSV(ColourHSV{h, s, v}));
            break;
        }
        case 5:
            p->colour = int32_t(Colour_Merge(uint32_t(t->colours[0]), uint32_t(t->colours[1]),
                                             float(Random_Real(1.0))));
            break;
        case 0:
        case 1:
        case 2:
            p->colour = t->colours[0];
            break;
        default:
            break;
        }
        return;
    }
    const float ratio = float(p->age) / float(p->lifetime);
    if (t->colourMode == 1)
        p->colour = int32_t(Colour_Merge(uint32_t(t->colours[0]), uint32_t(t->colours[1]), std::min(1.0f, ratio)));
    else if (t->colourMode == 2)
    {
        const float e = std::min(2.0f, 2.0f * ratio);
        if (e < 1.0f)
            p->colour = int32_t(Colour_Merge(uint32_t(t->colours[0]), uint32_t(t->colours[1]), e));
        else
            p->colour = int32_t(Colour_Merge(uint32_t(t->colours[1]), uint32_t(t->colours[2]), e - 1.0f));
    }
}

// The draws happen in exactly this order, each only for a range that is not
// empty, so a seeded game makes the same particles every run.
void Init(Particle* p, int32_t typeIndex, const ParticleType* t, float x, float y)
{
    p->alive = true;
    p->spawnDepth = g_SpawnDepth;
    p->type = typeIndex;
    p->x = p->xPrevious = x;
    p->y = p->yPrevious = y;
    p->speed = Range(t->speedMin, t->speedMax);
    p->direction = Range(t->directionMin, t->directionMax);
    p->angle = Range(t->angleMin, t->angleMax);
    p->lifetime = RangeInt(t->lifeMin, t->lifeMax);
    p->age = 0;
    ComputeColour(p, t);
    p->alpha = t->alpha1;
    p->size = Range(t->sizeMin, t->sizeMax);
    p->frameOffset = t->randomFrame ? int32_t(Random_Int(10000)) : 0;
    p->seed = int32_t(Random_Int(100000));
}

// Checks the indices as the creation builtins do (with their log lines).
bool CheckCreation(int32_t system, int32_t type, ParticleSystem** s, ParticleType** t)
{
    *s = ParticleSystem_Get(system);
    if (*s == nullptr)
    {
        g_pMainLog->Output("part_particles_create :: particle system does not exist!\n");
        return false;
    }
    *t = ParticleType_Get(type);
    if (*t == nullptr)
    {
        g_pMainLog->Output("part_particles_create :: particle type does not exist!\n");
        return false;
    }
    return true;
}

// Makes number particles; the new ones are the last number of the system.
// Returns how many were made.
int32_t Make(ParticleSystem* s, int32_t typeIndex, const ParticleType* t, int32_t number, float x, float y)
{
    number = Particle_Allow(number);
    for (int32_t n = 0; n < number; ++n)
    {
        // The array grows by half its size (at least 100 slots), so a
        // stream of single particles does not copy it every time.
        if (s->count >= s->capacity &&
            !ParticleSystem_Reserve(s, int64_t(s->count) + std::max<int64_t>(100, s->capacity / 2)))
            return n;
        Particle* p = &s->particles[s->count];
        *p = Particle{};
        ++s->count;
        ++g_LiveParticles;
        Init(p, typeIndex, t, x, y);
    }
    return number;
}

void Compact(ParticleSystem* s)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < s->count; ++i)
    {
        Particle* p = &s->particles[i];
        if (!p->alive)
            continue;
        p->spawnDepth = 0;
        if (i != kept)
            s->particles[kept] = *p;
        ++kept;
    }
    g_LiveParticles -= s->count - kept;
    s->count = kept;
    if (g_LiveParticles < g_ParticleLimit - g_ParticleLimit / 10)
        g_LimitLogged = false;
}

// Spawns n particles of a type at a particle's position inside the ageing
// pass, with the spawn depth they get.
// The parent's record may move when the array grows: the position is read
// first.
void Spawn(int32_t system, int32_t type, int32_t n, const Particle* parent, uint8_t depth)
{
    const float x = parent->x, y = parent->y;
    g_SpawnDepth = depth;
    ParticleSystem_CreateParticles(system, type, n, x, y);
    g_SpawnDepth = 0;
}

uint8_t ChildDepth(const Particle* parent)
{
    return parent->spawnDepth >= kMaxSpawnDepth - 1 ? kMaxSpawnDepth : uint8_t(parent->spawnDepth + 1);
}

// (int)(-n * r) = 0 for a draw r: the chance 1/|n| of a negative number.
bool ChanceHit(int32_t n)
{
    const double r = Random_Real(1.0);
    return Particle_TruncInt(-double(n) * r) == 0;
}

void AgeAndSpawn(int32_t system, ParticleSystem* s)
{
    for (int32_t i = 0; i < s->count; ++i)
    {
        Particle* p = &s->particles[i];
        if (p->spawnDepth >= kMaxSpawnDepth)
            continue;
        ++p->age;
        const ParticleType* t = ParticleType_Get(p->type);
        if (p->age >= p->lifetime)
        {
            p->alive = false;
            if (t != nullptr && t->deathNumber != 0)
            {
                int32_t n = t->deathNumber;
                if (n < 0)
                    n = ChanceHit(n) ? 1 : 0;
                const uint8_t depth = t->deathType == p->type ? kWaitForNextPass : ChildDepth(p);
                if (n > 0)
                {
                    Spawn(system, t->deathType, n, p, depth);
                    p = &s->particles[i];
                }
            }
        }
        if (t != nullptr && p->alive && t->stepNumber != 0)
        {
            int32_t n = t->stepNumber;
            if (n < 0)
            {
                if (!ChanceHit(n))
                    continue;
                n = 1;
            }
            if (t->stepType == p->type)
                RuntimeError("Error: a particle cannot spawn another of the same type");
            else
                Spawn(system, t->stepType, n, p, ChildDepth(p));
        }
    }
}

// The direction in degrees of a vector with y pointing down.
float VectorDirection(float vx, float vy)
{
    if (vx == 0.0f)
        return vy > 0.0f ? 270.0f : 90.0f;
    const float g = std::atan2(vy, vx) * (180.0f / 3.1415927f);
    const float a = g > 0.0f ? 360.0f - g : -g;
    return a - std::floor(a / 360.0f) * 360.0f;
}

// A triangle wave in [-1, 1] of the age, shifted by the seed.
float Wiggle(int64_t phase, int32_t period, float divisor)
{
    const float t = float(phase % period) / divisor;
    return (t > 2.0f ? 4.0f - t : t) - 1.0f;
}

// What the motion pass needs of a type, worked out once for a run of
// particles of that type.
struct MotionType
{
    int32_t index = -1;
    const ParticleType* t = nullptr;
    float gravityX = 0.0f, gravityY = 0.0f;

    const ParticleType* Get(int32_t type)
    {
        if (type != index)
        {
            index = type;
            t = ParticleType_Get(type);
            if (t != nullptr && t->gravityAmount != 0.0f)
            {
                const float g = t->gravityDirection * kDegreesToRadians;
                gravityX = std::cos(g) * t->gravityAmount;
                gravityY = std::sin(g) * t->gravityAmount;
            }
        }
        return t;
    }
};

void Move(Particle* p, const MotionType& m)
{
    const ParticleType* t = m.t;
    p->xPrevious = p->x;
    p->yPrevious = p->y;
    p->speed = std::max(0.0f, p->speed + t->speedIncrement);
    p->direction += t->directionIncrement;
    p->angle += t->angleIncrement;
    if (t->gravityAmount != 0.0f)
    {
        float sine, cosine;
        Particle_SinCos(p->direction * kDegreesToRadians, &sine, &cosine);
        const float vx = cosine * p->speed + m.gravityX;
        const float vy = -sine * p->speed - m.gravityY;
        p->direction = VectorDirection(vx, vy);
        p->speed = std::sqrt(vx * vx + vy * vy);
    }
    const float w1 = Wiggle(int64_t(p->age) + 3 * int64_t(p->seed), 24, 6.0f);
    const float w2 = Wiggle(int64_t(p->age) + 4 * int64_t(p->seed), 20, 5.0f);
    const float d = (p->direction + w1 * t->directionWiggle) * kDegreesToRadians;
    const float speed = p->speed + w2 * t->speedWiggle;
    float sine, cosine;
    Particle_SinCos(d, &sine, &cosine);
    p->x += cosine * speed;
    p->y -= sine * speed;
}

void Grow(Particle* p, const ParticleType* t)
{
    p->size = std::max(0.0f, p->size + t->sizeIncrement);
    ComputeColour(p, t);
    const float c = p->lifetime < 1 ? 1.0f : 2.0f * float(p->age) / float(p->lifetime);
    if (c < 1.0f)
        p->alpha = t->alpha1 * (1.0f - c) + t->alpha2 * c;
    else
        p->alpha = t->alpha2 * (2.0f - c) + t->alpha3 * (c - 1.0f);
}

void FreeParticles(ParticleSystem* s)
{
    MemFree(s->particles);
    g_LiveParticles -= s->count;
    s->particles = nullptr;
    s->capacity = s->count = 0;
}

} // namespace

int32_t g_ParticleLimit = kParticleLimit;

bool ParticleSystem_Reserve(ParticleSystem* s, int64_t wanted)
{
    if (wanted <= s->capacity)
        return true;
    if (wanted > INT32_MAX)
        return false;
    auto* grown = static_cast<Particle*>(MemRealloc(s->particles, sizeof(Particle) * size_t(wanted)));
    if (grown == nullptr)
        return false;
    s->particles = grown;
    s->capacity = int32_t(wanted);
    return true;
}

int32_t Particle_Allow(int32_t number)
{
    if (number <= 0)
        return 0;
    const int32_t room = std::max(0, g_ParticleLimit - g_LiveParticles);
    if (number <= room)
        return number;
    if (!g_LimitLogged)
    {
        g_pMainLog->Output("part_particles_create :: %d particles live, the most there may be: no more are made\n",
                           g_LiveParticles);
        g_LimitLogged = true;
    }
    return room;
}

void ParticleSystem_CreateParticles(int32_t system, int32_t type, int32_t number, float x, float y)
{
    ParticleSystem* s = nullptr;
    ParticleType* t = nullptr;
    if (CheckCreation(system, type, &s, &t))
        Make(s, type, t, number, x, y);
}

void ParticleSystem_CreateParticlesColour(int32_t system, int32_t type, int32_t colour, int32_t number, float x,
                                          float y)
{
    ParticleSystem* s = nullptr;
    ParticleType* t = nullptr;
    if (!CheckCreation(system, type, &s, &t) || number < 1)
        return;
    const int32_t made = Make(s, type, t, number, x, y);
    for (int32_t i = s->count - made; i < s->count; ++i)
        s->particles[i].colour = colour;
}

void ParticleSystem_ClearParticles(int32_t system)
{
    if (ParticleSystem* s = ParticleSystem_Get(system))
        FreeParticles(s);
}

int32_t ParticleSystem_ParticleCount(int32_t system)
{
    const ParticleSystem* s = ParticleSystem_Get(system);
    return s != nullptr ? s->count : 0;
}

int32_t Particle_LiveCount()
{
    return g_LiveParticles;
}

void ParticleSystem_Update(int32_t system)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr)
        return;
    try
    {
        AgeAndSpawn(system, s);
    }
    catch (...)
    {
        // The error of a type that spawns itself ends the pass: the dead
        // still go, so nothing dead is ever drawn or aged again.
        g_SpawnDepth = 0;
        Compact(s);
        throw;
    }
    Compact(s);
    // Motion, then size, colour and alpha: one walk does both for each
    // particle, as neither reads another particle and motion draws no
    // random number (so the colour draws keep their order).
    MotionType type;
    for (int32_t i = 0; i < s->count; ++i)
    {
        Particle* p = &s->particles[i];
        if (const ParticleType* t = type.Get(p->type))
        {
            Move(p, type);
            Grow(p, t);
        }
    }
    for (int32_t e = 0; e < s->emitterCount; ++e)
    {
        const ParticleEmitter* emitter = s->emitters[e];
        if (emitter != nullptr && emitter->created && emitter->streamNumber != 0)
            ParticleEmitter_Burst(system, e, emitter->streamType, emitter->streamNumber);
    }
}

void ParticleSystem_UpdateAll()
{
    const ProfileScope profile(PROFILE_ParticleSystem_UpdateAll);
    for (int32_t i = 0; i < g_ParticleSystems.Count(); ++i)
    {
        const ParticleSystem* s = g_ParticleSystems[i];
        if (s != nullptr && s->autoUpdate)
            ParticleSystem_Update(i);
    }
}

void Particle_ResetAll()
{
    ParticleType_FreeAll();
    ParticleSystem_DestroyAll();
}

namespace
{

// Every system's particles and emitters freed; the systems themselves kept.
void EmptyAllSystems()
{
    for (int32_t i = 0; i < g_ParticleSystems.Count(); ++i)
    {
        if (ParticleSystem* s = g_ParticleSystems[i])
        {
            FreeParticles(s);
            ParticleEmitter_DestroyAll(i);
        }
    }
}

} // namespace

void Particle_Shutdown()
{
    EmptyAllSystems();
    ParticleType_FreeAll();
    ParticleSystem_DestroyAll();
    ParticleEffect_Reset();
    Particle_FreeShapeTextures();
}

void Particle_ResetState()
{
    // Without the layer calls of ParticleSystem_Destroy: the rooms may be
    // gone already.
    EmptyAllSystems();
    for (int32_t i = 0; i < g_ParticleSystems.Count(); ++i)
        MemFree(g_ParticleSystems[i]);
    g_ParticleSystems.Free();
    ParticleType_FreeAll();
    ParticleSystem_ResetSaved();
    ParticleEffect_Reset();
    Particle_ForgetShapeTextures();
    g_LiveParticles = 0;
    g_LimitLogged = false;
    g_SpawnDepth = 0;
    g_ParticleLimit = kParticleLimit;
}
