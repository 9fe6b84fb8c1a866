// The script-side 3D state of the graphics core: the matrix stack that
// matrix_stack_* keep (script state only; nothing in it reaches the
// renderer) and the eight script lights with the ambient colour and the
// lighting switch of draw_light_* and draw_set_lighting. Game shaders read
// the light record as it is laid out here. Main thread only.
#pragma once

#include "Files/Graphics/Graphics_Matrix.h"

#include <cstdint>

struct MatrixStack
{
    static constexpr int32_t kSlots = 51;
    static constexpr int32_t kMaxTop = kSlots - 1;
    Matrix4x4 slots[kSlots];
    int32_t top = 0;
};
extern MatrixStack g_MatrixStack;

// top = 0, slot 0 = identity.
void MatrixStack_Clear();
// False when the stack is full (top at 50). The new top slot gets m x
// (slot below), or a copy of the slot below when m is null.
bool MatrixStack_Push(const Matrix4x4* m);
// One down; from the bottom the stack stays empty with slot 0 the identity.
void MatrixStack_Pop();

struct LightState
{
    float directions[8][4];
    float positions[8][4];
    float colours[8][4];
    float enabled[8];
    int32_t kinds[8]; // 0 directional, 1 point
    bool lighting;
};
extern LightState g_LightState;
extern uint32_t g_AmbientLight;

constexpr int32_t kScriptLightCount = 8;

void Light_SetAmbient(uint32_t colour);
// index 0-7 (the caller checks).
void Light_DefineDirection(int32_t index, float dx, float dy, float dz, uint32_t colour);
void Light_DefinePoint(int32_t index, float x, float y, float z, float range, uint32_t colour);
void Light_Enable(int32_t index, bool enable);
void Light_SetLighting(bool on);
// The colour of light index as r | g << 8 | b << 16 | a << 24.
uint32_t Light_PackedColour(int32_t index);

// Everything back to the start: empty matrix stack, lights zero.
void Script3D_Reset();
