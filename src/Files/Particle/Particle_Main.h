// The particle engine: particle types (recipes), particle systems with their
// emitters, the particles they hold and their per-step simulation, the twelve
// built-in effects, and the drawing of particles with sprites or the
// built-in shape textures.
//
// Types, systems and emitters are int32 indices into growable tables whose
// free slots are reused; every operation ignores an index that is negative,
// beyond its table or names a free slot. In version-2 games every system has
// a particle-system element on a layer of the running room (created, moved
// and drawn with its layer); in older games systems have no room life and
// are drawn by depth among the instances.
//
// Random numbers come from the game's one generator in a fixed order, so a
// seeded game makes the same particles every run. Main thread only.
#pragma once

#include <cstdint>

// Built-in shapes.
constexpr int32_t PARTICLE_SHAPE_COUNT = 14;
// How many particles may live at once, over all systems: a creation that
// would pass it makes only what fits and logs one line. The limit in force
// is g_ParticleLimit (this by default).
constexpr int32_t kParticleLimit = 8 * 1024 * 1024;
extern int32_t g_ParticleLimit;

// --- Types ---

int32_t ParticleType_Create();
bool ParticleType_Exists(int32_t index);
int32_t ParticleType_Count();
// Defaults again, except the additive flag and colour values 4 to 6.
void ParticleType_Clear(int32_t index);
void ParticleType_Destroy(int32_t index);
// Every type freed; the slot count back to 0 and the effect types forgotten.
void ParticleType_FreeAll();
void ParticleType_SetShape(int32_t index, int32_t shape);
void ParticleType_SetSprite(int32_t index, int32_t sprite, bool animate, bool stretch, bool random);
void ParticleType_SetSize(int32_t index, float min, float max, float increment, float wiggle);
void ParticleType_SetScale(int32_t index, float xscale, float yscale);
void ParticleType_SetLife(int32_t index, int32_t min, int32_t max);
void ParticleType_SetStep(int32_t index, int32_t number, int32_t type);
void ParticleType_SetDeath(int32_t index, int32_t number, int32_t type);
void ParticleType_SetSpeed(int32_t index, float min, float max, float increment, float wiggle);
void ParticleType_SetDirection(int32_t index, float min, float max, float increment, float wiggle);
void ParticleType_SetOrientation(int32_t index, bool relative, float min, float max, float increment,
                                 float wiggle);
void ParticleType_SetGravity(int32_t index, float amount, float direction);
void ParticleType_SetColour1(int32_t index, int32_t colour);
void ParticleType_SetColour2(int32_t index, int32_t colour1, int32_t colour2);
void ParticleType_SetColour3(int32_t index, int32_t colour1, int32_t colour2, int32_t colour3);
void ParticleType_SetColourRGB(int32_t index, int32_t redMin, int32_t redMax, int32_t greenMin, int32_t greenMax,
                               int32_t blueMin, int32_t blueMax);
void ParticleType_SetColourHSV(int32_t index, int32_t hueMin, int32_t hueMax, int32_t saturationMin,
                               int32_t saturationMax, int32_t valueMin, int32_t valueMax);
void ParticleType_SetColourMix(int32_t index, int32_t colour1, int32_t colour2);
void ParticleType_SetAlpha1(int32_t index, float a);
void ParticleType_SetAlpha2(int32_t index, float a, float b);
void ParticleType_SetAlpha3(int32_t index, float a, float b, float c);
void ParticleType_SetBlend(int32_t index, bool additive);

// --- Systems ---

// layerId -1 asks for no particular layer. -1 when no layer element could
// be made (version-2 mode) for the layer asked for.
int32_t ParticleSystem_Create(int32_t layerId, bool persistent);
// Particles and emitters freed, settings back to their defaults; with rehome
// the system's element moves to a dynamic layer of depth 0 unless its layer
// already has depth 0.
void ParticleSystem_Clear(int32_t index, bool rehome);
void ParticleSystem_Destroy(int32_t index);
void ParticleSystem_DestroyAll();
bool ParticleSystem_Exists(int32_t index);
int32_t ParticleSystem_Count();
// The id of the layer that holds the system's element in the running room;
// -1 when there is none.
int32_t ParticleSystem_GetLayer(int32_t index);
// Version-2 mode only.
void ParticleSystem_SetLayer(int32_t index, int32_t layerId);
void ParticleSystem_SetDrawOrder(int32_t index, bool oldToNew);
// Stores the depth; the layer element follows after the stage of the game
// step (ParticleSystem_ApplyDepth).
void ParticleSystem_SetDepth(int32_t index, float depth);
void ParticleSystem_SetPosition(int32_t index, float x, float y);
void ParticleSystem_SetAutoUpdate(int32_t index, bool on);
void ParticleSystem_SetAutoDraw(int32_t index, bool on);
// Moves the system's element onto a dynamic layer of its depth in the
// running room (version-2 mode; nothing in older games, whose drawing reads
// the depth itself).
void ParticleSystem_ApplyDepth(int32_t index);
// Room changes (version-2 mode): at room end the systems made on a layer
// without persistence are destroyed and the others leave the room,
// remembering their layer's name; at room start they come back on the layer
// of that name (made when missing) or on a dynamic layer of their depth.
void ParticleSystem_RoomEnd();
void ParticleSystem_RoomStart();

// --- Particles and simulation ---

void ParticleSystem_CreateParticles(int32_t system, int32_t type, int32_t number, float x, float y);
void ParticleSystem_CreateParticlesColour(int32_t system, int32_t type, int32_t colour, int32_t number, float x,
                                          float y);
void ParticleSystem_ClearParticles(int32_t system);
int32_t ParticleSystem_ParticleCount(int32_t system);
// Particles alive in every system together.
int32_t Particle_LiveCount();
// One simulation step of one system (whatever its automatic-update flag).
void ParticleSystem_Update(int32_t system);
// One step of every system with automatic update, in slot order.
void ParticleSystem_UpdateAll();
// Core initialisation: every type and system freed.
void Particle_ResetAll();
// Everything freed, the shape textures included.
void Particle_Shutdown();

// --- Emitters ---

int32_t ParticleEmitter_Create(int32_t system);
bool ParticleEmitter_Exists(int32_t system, int32_t emitter);
void ParticleEmitter_Clear(int32_t system, int32_t emitter);
void ParticleEmitter_Destroy(int32_t system, int32_t emitter);
void ParticleEmitter_DestroyAll(int32_t system);
// shape: 0 rectangle, 1 ellipse, 2 diamond, 3 line; distribution: 0 linear,
// 1 gaussian, 2 inverse gaussian.
void ParticleEmitter_SetRegion(int32_t system, int32_t emitter, float xmin, float xmax, float ymin, float ymax,
                               int32_t shape, int32_t distribution);
void ParticleEmitter_Burst(int32_t system, int32_t emitter, int32_t type, int32_t number);
void ParticleEmitter_Stream(int32_t system, int32_t emitter, int32_t type, int32_t number);
// Live emitters of every system.
int32_t ParticleEmitter_Count();
// A number from min to max with the distribution's shape; min without a
// random draw when the range is empty.
float Random_Distributed(int32_t distribution, float min, float max);

// --- Built-in effects ---

// kind 0..11, size 0 small, 2 large, else medium; the two effect systems
// and the effect types are made on first use.
void ParticleEffect_Create(bool below, int32_t kind, int32_t size, int32_t colour, float x, float y);
// The particles of both effect systems go (effect_clear, every room start).
void ParticleEffect_Clear();
// The two effect systems' indices (-1 before the first effect).
int32_t ParticleEffect_SystemBelow();
int32_t ParticleEffect_SystemAbove();

// --- Drawing ---

// The particles at first, first + step, ... before end.
void ParticleSystem_DrawRange(int32_t system, int32_t first, int32_t end, int32_t step);
// The system in its draw order when it exists and draws automatically.
void ParticleSystem_Draw(int32_t system);
// The system in its draw order when it exists (part_system_drawit).
void ParticleSystem_DrawIt(int32_t system);
// Depth-ordered drawing of older games: the largest depth of the
// automatically drawn systems, the largest one below a depth (-1e9 for
// none), and every such system within 0.01 of a depth.
float ParticleSystem_GetMaxDepth();
float ParticleSystem_GetNextDepth(float depth);
void ParticleSystem_DrawAtDepth(float depth);
// Start-up, with graphics up: the built-in shape textures.
void Particle_InitShapeTextures();
// After the embedded images are read: a game's own shape images.
void Particle_LoadShapeTextures();

// The particle engine's services: the game loop's particle hooks, the
// depth-ordered drawing of older games and the embedded-image hook.
void Particle_InstallServices();
// Back to the start-up state (tests, the next game): everything freed
// without GL calls.
void Particle_ResetState();
