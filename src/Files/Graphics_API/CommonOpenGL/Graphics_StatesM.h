// The GL side of the render and sampler states: what each state id becomes
// in GL, and the values that the draw programs read instead of a fixed-
// function pipeline (alpha test, fog, lighting). Only the render-state
// manager's flush calls the two setters.
#pragma once

#include <cstdint>

// Render state values the draw programs read (they have no GL state).
struct GraphicsProgramState
{
    bool alphaTest = false;
    int32_t alphaReference = 0; // 0-255
    bool fog = false;
    float fogColour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float fogStart = 0.0f;
    float fogEnd = 1.0f;
    bool lighting = false;
};
extern GraphicsProgramState g_ProgramState;

// A stage's sampler states as the back end keeps them (state 9, the mip
// setting, is not kept here: the texture binder reads it from the manager).
struct GraphicsSamplerStage
{
    uint32_t magFilter = 1;
    uint32_t minFilter = 1;
    uint32_t addressU = 1;
    uint32_t addressV = 1;
    uint32_t mipFilter = 1;
    float minLod = 0.0f;
    float maxLod = 16.0f;
    float lodBias = 0.0f;
    uint32_t maxAnisotropy = 16;
};
extern GraphicsSamplerStage g_SamplerStages[8];
// Counts every sampler state sent; a texture whose sampler parameters were
// applied at this count needs none sent again.
extern int32_t g_SamplerChangeCount;

// One render state to GL.
void Graphics_SetRenderState(int32_t id, uint32_t value);
// One sampler state to the stage's table, applied at once to the texture
// bound on that stage.
void Graphics_SetSamplerState(int32_t stage, int32_t state, uint32_t value);

// The culling mode last set (render state 8) applied again; the front face
// it selects depends on the y-flip sign, so every projection change calls it.
void Graphics_ApplyCullMode();
// Whether the depth test is on (render state 1).
bool Graphics_DepthTestEnabled();

// The GL value of a factor (states 6, 7, 34, 35), comparison (9, 29) or
// stencil operation (26-28) number; GL_ZERO, GL_ALWAYS and GL_KEEP for
// numbers outside the tables.
uint32_t Graphics_BlendFactor(uint32_t value, bool alpha);
uint32_t Graphics_CompareFunc(uint32_t value);
uint32_t Graphics_StencilOperation(uint32_t value);

// Back to the start state (no GL calls).
void Graphics_ResetStates();
