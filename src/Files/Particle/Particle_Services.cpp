// What the particle engine puts into the layers below it at start-up: the
// game loop's particle hooks, the depth-ordered drawing of rooms without
// layers, the move of a system's element after a depth change and the
// lookup of a game's own shape images after the embedded images are read.
#include "Files/Particle/Particle_Main.h"

#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Run/Run_Deferred.h"
#include "Files/Run/Run_LayerHooks.h"

void Particle_InstallServices()
{
    g_RunLayerHooks.updateParticles = ParticleSystem_UpdateAll;
    g_RunLayerHooks.particlesRoomStart = ParticleSystem_RoomStart;
    g_RunLayerHooks.particlesRoomEnd = ParticleSystem_RoomEnd;
    g_RunLayerHooks.clearEffectParticles = ParticleEffect_Clear;
    Run_ParticleSystemMoveToRoom = ParticleSystem_ApplyDepth;
    g_RoomLayerDraw.particleMaxDepth = ParticleSystem_GetMaxDepth;
    g_RoomLayerDraw.particleNextDepth = ParticleSystem_GetNextDepth;
    g_RoomLayerDraw.particleDrawAtDepth = ParticleSystem_DrawAtDepth;
    g_TextureGroupServices.embeddedImagesLoaded = Particle_LoadShapeTextures;
}
