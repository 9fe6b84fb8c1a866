/*
 * Pushes compose as they go, so the top slot holds the whole product and a pop only steps the
 * index down. The light setters write the record in g_LightState and pass matching values to the
 * graphics layer, so the two must be changed together. Light indices go straight into the arrays
 * without a range check.
 */
#include "Files/Graphics/Graphics_Script3D.h"

#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_ProgramsM.h"

#include <cmath>
#include <cstring>

MatrixStack g_MatrixStack;
LightState g_LightState;
uint32_t g_AmbientLight = 0;

void MatrixStack_Clear()
{
    g_MatrixStack.top = 0;
    g_MatrixStack.slots[0].SetIdentity();
}

bool MatrixStack_Push(const Matrix4x4* m)
{
    // The next slot written is top + 1: a push at top 49 fills slot 50, the last one, and at top
    // 50 it is refused with the stack unchanged.
    if (g_MatrixStack.top >= MatrixStack::kMaxTop)
        return false;
    const Matrix4x4& below = g_MatrixStack.slots[g_MatrixStack.top];
    Matrix4x4& slot = g_MatrixStack.slots[g_MatrixStack.top + 1];
    if (m == nullptr)
        slot = below;
    else
        Matrix4x4::Multiply(slot, *m, below);
    ++g_MatrixStack.top;
    return true;
}

void MatrixStack_Pop()
{
    if (g_MatrixStack.top <= 0)
    {
        MatrixStack_Clear();
        return;
    }
    --g_MatrixStack.top;
}

namespace
{

// Red sits in the low byte, so 0x0000FF gives 1, 0, 0. The top byte of the colour is ignored and
// alpha is fixed at 1.
void SetColour(int32_t index, uint32_t colour)
{
    g_LightState.colours[index][0] = float(colour & 0xFF) / 255.0f;
    g_LightState.colours[index][1] = float((colour >> 8) & 0xFF) / 255.0f;
    g_LightState.colours[index][2] = float((colour >> 16) & 0xFF) / 255.0f;
    g_LightState.colours[index][3] = 1.0f;
}

// The fraction is cut off, not rounded: 0.5 gives 127.
uint32_t Component(float value)
{
    return uint32_t(int32_t(value * 255.0f)) & 0xFF;
}

} // namespace

void Light_SetAmbient(uint32_t colour)
{
    g_AmbientLight = colour;
    Graphics_SetAmbientLight(colour);
}

void Light_DefineDirection(int32_t index, float dx, float dy, float dz, uint32_t colour)
{
    // A zero vector yields non-numbers, as the normalisation gives them.
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    const float nx = dx / length;
    const float ny = dy / length;
    const float nz = dz / length;
    float* d = g_LightState.directions[index];
    // The record holds the reversed unit vector, while the graphics layer below gets the
    // unreversed one: for (0, 0, 2) the record's z is -1 and the z passed on is 1.
    d[0] = -nx;
    d[1] = -ny;
    d[2] = -nz;
    d[3] = 1.0f;
    // Clears the position and range that an earlier point light at this index may have left.
    std::memset(g_LightState.positions[index], 0, sizeof(g_LightState.positions[index]));
    SetColour(index, colour);
    g_LightState.kinds[index] = 0;
    Graphics_SetLightDirection(index, colour | 0xFF000000u, nx, ny, nz);
}

void Light_DefinePoint(int32_t index, float x, float y, float z, float range, uint32_t colour)
{
    std::memset(g_LightState.directions[index], 0, sizeof(g_LightState.directions[index]));
    float* p = g_LightState.positions[index];
    p[0] = x;
    p[1] = y;
    p[2] = z;
    p[3] = range;
    SetColour(index, colour);
    g_LightState.kinds[index] = 1;
    Graphics_SetLightPoint(index, colour | 0xFF000000u, x, y, z, range);
}

void Light_Enable(int32_t index, bool enable)
{
    g_LightState.enabled[index] = enable ? 1.0f : 0.0f;
    Graphics_EnableLight(index, enable);
}

void Light_SetLighting(bool on)
{
    g_LightState.lighting = on;
    RenderState_SetLighting(on);
}

uint32_t Light_PackedColour(int32_t index)
{
    const float* c = g_LightState.colours[index];
    return Component(c[0]) | (Component(c[1]) << 8) | (Component(c[2]) << 16) | (Component(c[3]) << 24);
}

void Script3D_Reset()
{
    // MatrixStack_Clear resets slot 0 alone, so the loop clears the matrices left in the higher
    // slots.
    for (Matrix4x4& slot : g_MatrixStack.slots)
        slot.SetIdentity();
    MatrixStack_Clear();
    g_LightState = LightState{};
    g_AmbientLight = 0;
}
