// Particle types: the table and the recipe records. Setters store what they
// are given; the simulation and the drawing decide what odd values do.
#include "Files/Particle/Particle_Internal.h"
#include "Files/Particle/Particle_Main.h"

#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>
#include <new>

// Indexed by type number, with null for a free slot; ParticleType_Destroy nulls an entry without
// moving the others.
TArray<ParticleType*> g_ParticleTypes;
// Lowered by ParticleType_FreeAll together with the table, so it does not stay set once the types
// are gone.
bool g_ParticleEffectTypesMade = false;

namespace
{

// Puts a type back to its defaults in place. A cleared type keeps its blend mode and colours 3 to
// 5; a newly created one has none to keep.
void SetDefaults(ParticleType* t, bool keepBlendAndLastColours)
{
    // Copied out first, because the assignment below wipes the whole record.
    const bool additive = t->additive;
    int32_t last[3] = {t->colours[3], t->colours[4], t->colours[5]};
    *t = ParticleType{};
    t->sprite = -1;
    t->animate = true;
    t->sizeMin = t->sizeMax = 1.0f;
    t->xscale = t->yscale = 1.0f;
    t->lifeMin = t->lifeMax = 100;
    t->gravityDirection = 270.0f;
    t->colours[0] = t->colours[1] = t->colours[2] = 0xFFFFFF;
    t->alpha1 = t->alpha2 = t->alpha3 = 1.0f;
    if (keepBlendAndLastColours)
    {
        t->additive = additive;
        memcpy(&t->colours[3], last, sizeof last);
    }
}

} // namespace

int32_t ParticleType_Create()
{
    const int32_t index = Particle_FreeSlot(g_ParticleTypes);
    if (index < 0)
        return -1;
    auto* type = static_cast<ParticleType*>(MemAlloc(sizeof(ParticleType)));
    // MemAlloc gives raw memory, and SetDefaults reads additive and the last colours before it
    // writes them, so the record has to be constructed first.
    new (type) ParticleType{};
    SetDefaults(type, false);
    g_ParticleTypes[index] = type;
    return index;
}

bool ParticleType_Exists(int32_t index)
{
    return ParticleType_Get(index) != nullptr;
}

int32_t ParticleType_Count()
{
    return Particle_UsedSlots(g_ParticleTypes);
}

// After ParticleType_SetColourRGB, for instance, greenMax, blueMin and blueMax (colours 3 to 5)
// survive the clearing, while the first three entries become 0xFFFFFF.
void ParticleType_Clear(int32_t index)
{
    if (ParticleType* t = ParticleType_Get(index))
        SetDefaults(t, true);
}

// A stepType or deathType in another type may still hold this number. Those fields are not
// touched, so they would then mean whatever type takes the slot next.
void ParticleType_Destroy(int32_t index)
{
    ParticleType* t = ParticleType_Get(index);
    if (t == nullptr)
        return;
    MemFree(t);
    g_ParticleTypes[index] = nullptr;
}

void ParticleType_FreeAll()
{
    for (int32_t i = 0; i < g_ParticleTypes.Count(); ++i)
        MemFree(g_ParticleTypes[i]);
    g_ParticleTypes.Free();
    g_ParticleEffectTypesMade = false;
}

// Declares t in the setter that uses it and returns from that setter when the index names no type.
// It therefore fits void functions only, and the lines after it may use t unchecked.
#define PARTICLE_TYPE_SET(index)                                                                                  \
    ParticleType* t = ParticleType_Get(index);                                                                    \
    if (t == nullptr)                                                                                             \
        return;

void ParticleType_SetShape(int32_t index, int32_t shape)
{
    PARTICLE_TYPE_SET(index)
    t->shape = shape;
    // Drops the sprite in favour of the shape. ParticleType_SetSprite does not touch the shape in
    // turn, so that stays stored.
    t->sprite = -1;
}

void ParticleType_SetSprite(int32_t index, int32_t sprite, bool animate, bool stretch, bool random)
{
    PARTICLE_TYPE_SET(index)
    t->sprite = sprite;
    t->animate = animate;
    t->stretch = stretch;
    t->randomFrame = random;
}

void ParticleType_SetSize(int32_t index, float min, float max, float increment, float wiggle)
{
    PARTICLE_TYPE_SET(index)
    t->sizeMin = min;
    t->sizeMax = max;
    t->sizeIncrement = increment;
    t->sizeWiggle = wiggle;
}

void ParticleType_SetScale(int32_t index, float xscale, float yscale)
{
    PARTICLE_TYPE_SET(index)
    t->xscale = xscale;
    t->yscale = yscale;
}

void ParticleType_SetLife(int32_t index, int32_t min, int32_t max)
{
    PARTICLE_TYPE_SET(index)
    t->lifeMin = min;
    t->lifeMax = max;
}

void ParticleType_SetStep(int32_t index, int32_t number, int32_t type)
{
    PARTICLE_TYPE_SET(index)
    t->stepNumber = number;
    t->stepType = type;
}

void ParticleType_SetDeath(int32_t index, int32_t number, int32_t type)
{
    PARTICLE_TYPE_SET(index)
    t->deathNumber = number;
    t->deathType = type;
}

void ParticleType_SetSpeed(int32_t index, float min, float max, float increment, float wiggle)
{
    PARTICLE_TYPE_SET(index)
    t->speedMin = min;
    t->speedMax = max;
    t->speedIncrement = increment;
    t->speedWiggle = wiggle;
}

void ParticleType_SetDirection(int32_t index, float min, float max, float increment, float wiggle)
{
    PARTICLE_TYPE_SET(index)
    t->directionMin = min;
    t->directionMax = max;
    t->directionIncrement = increment;
    t->directionWiggle = wiggle;
}

void ParticleType_SetOrientation(int32_t index, bool relative, float min, float max, float increment, float wiggle)
{
    PARTICLE_TYPE_SET(index)
    t->angleRelative = relative;
    t->angleMin = min;
    t->angleMax = max;
    t->angleIncrement = increment;
    t->angleWiggle = wiggle;
}

void ParticleType_SetGravity(int32_t index, float amount, float direction)
{
    PARTICLE_TYPE_SET(index)
    t->gravityAmount = amount;
    t->gravityDirection = direction;
}

// The colour setters share one array, and colourMode tells how it was filled: modes 0 to 2 use one
// to three entries, 3 and 4 use six as min and max pairs, 5 uses two. Entries a setter does not
// fill keep their old values.
void ParticleType_SetColour1(int32_t index, int32_t colour)
{
    PARTICLE_TYPE_SET(index)
    t->colourMode = 0;
    t->colours[0] = colour;
}

void ParticleType_SetColour2(int32_t index, int32_t colour1, int32_t colour2)
{
    PARTICLE_TYPE_SET(index)
    t->colourMode = 1;
    t->colours[0] = colour1;
    t->colours[1] = colour2;
}

void ParticleType_SetColour3(int32_t index, int32_t colour1, int32_t colour2, int32_t colour3)
{
    PARTICLE_TYPE_SET(index)
    t->colourMode = 2;
    t->colours[0] = colour1;
    t->colours[1] = colour2;
    t->colours[2] = colour3;
}

namespace
{

// The array is taken by reference so that sizeof covers all six values and not just a pointer. A
// shorter braced list would still compile, with zeros for the missing values.
void SetSixColours(ParticleType* t, int32_t mode, const int32_t (&values)[6])
{
    t->colourMode = mode;
    memcpy(t->colours, values, sizeof values);
}

} // namespace

void ParticleType_SetColourRGB(int32_t index, int32_t redMin, int32_t redMax, int32_t greenMin, int32_t greenMax,
                               int32_t blueMin, int32_t blueMax)
{
    PARTICLE_TYPE_SET(index)
    SetSixColours(t, 3, {redMin, redMax, greenMin, greenMax, blueMin, blueMax});
}

void ParticleType_SetColourHSV(int32_t index, int32_t hueMin, int32_t hueMax, int32_t saturationMin,
                               int32_t saturationMax, int32_t valueMin, int32_t valueMax)
{
    PARTICLE_TYPE_SET(index)
    SetSixColours(t, 4, {hueMin, hueMax, saturationMin, saturationMax, valueMin, valueMax});
}

// Fills the same two entries as ParticleType_SetColour2; only the mode tells the two apart.
void ParticleType_SetColourMix(int32_t index, int32_t colour1, int32_t colour2)
{
    PARTICLE_TYPE_SET(index)
    t->colourMode = 5;
    t->colours[0] = colour1;
    t->colours[1] = colour2;
}

// Sets all three, so nothing is left over from an earlier ParticleType_SetAlpha2 or
// ParticleType_SetAlpha3.
void ParticleType_SetAlpha1(int32_t index, float a)
{
    PARTICLE_TYPE_SET(index)
    t->alpha1 = t->alpha2 = t->alpha3 = a;
}

// The middle value is the average, so both halves change by the same amount: 1 and 0 are stored as
// 1, 0.5 and 0.
void ParticleType_SetAlpha2(int32_t index, float a, float b)
{
    PARTICLE_TYPE_SET(index)
    t->alpha1 = a;
    t->alpha2 = (a + b) * 0.5f;
    t->alpha3 = b;
}

void ParticleType_SetAlpha3(int32_t index, float a, float b, float c)
{
    PARTICLE_TYPE_SET(index)
    t->alpha1 = a;
    t->alpha2 = b;
    t->alpha3 = c;
}

// The choice outlives ParticleType_Clear, so a type that is cleared for reuse must be set again if
// it needs the other blend.
void ParticleType_SetBlend(int32_t index, bool additive)
{
    PARTICLE_TYPE_SET(index)
    t->additive = additive;
}

#undef PARTICLE_TYPE_SET
