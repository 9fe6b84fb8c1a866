// The common quad of a texture-page entry, written inline by the draws that
// make most of a frame (sprites): a white entry at the kept alpha, unturned,
// into a batch already open for its page. Everything else goes through
// GR_Texture_DrawTPEExt, which writes the same vertices.
#pragma once

#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchQuadM.h"
#include "Platform/Platform_Array.h"

// The texture table (ids index it); owned by Graphics_Texture.cpp.
extern TArray<TextureSlot*> g_TextureSlots;

inline TextureSlot* GR_Texture_SlotInline(int32_t id)
{
    if (id < 0 || id >= g_TextureSlots.Count())
        return nullptr;
    TextureSlot* slot = g_TextureSlots[id];
    return slot->inUse ? slot : nullptr;
}

// The six vertices of an unturned quad from (x0, y0) top-left to (x1, y1)
// bottom-right, each from registers (copying one written just before would
// read back the small stores that made it).
__attribute__((always_inline)) inline void GR_WriteUnturnedQuad(VertexTextured* v, uint32_t c0, uint32_t c1,
                                                                uint32_t c2, uint32_t c3, float x0, float y0,
                                                                float x1, float y1, float u0, float v0, float u1,
                                                                float v1)
{
    const float z = GR_Depth;
    v[0] = {u0, v0, c0, x0, y0, z};
    v[1] = {u1, v0, c1, x1, y0, z};
    v[2] = {u1, v1, c2, x1, y1, z};
    v[3] = {u1, v1, c2, x1, y1, z};
    v[4] = {u0, v1, c3, x0, y1, z};
    v[5] = {u0, v0, c0, x0, y0, z};
}

// The common case of GR_Texture_DrawTPEExt (angle in radians): true when
// the quad was written, false when the caller must take the general way.
__attribute__((always_inline)) inline bool GR_Texture_TryDrawTPEExtInline(const TexturePageEntry* entry,
                                                                          int32_t colour, float xOrigin,
                                                                          float yOrigin, float x, float y,
                                                                          float xScale, float yScale, float angle,
                                                                          float alpha)
{
    if (entry == nullptr || entry->cropWidth == 0 || entry->cropHeight == 0 || !(__builtin_fabsf(angle) < 0.001f) ||
        (uint32_t(colour) & 0xFFFFFFu) != 0xFFFFFFu ||
        __builtin_fabsf(alpha - g_DrawWhiteCorners.alpha) > 0.0001f)
        return false;
    const TextureSlot* slot = GR_Texture_SlotInline(entry->texture);
    if (slot == nullptr)
        return false;
    VertexTextured* v = Graphics_TryTexturedQuad(slot->texture);
    if (v == nullptr)
        return false;
    const uint32_t* c = g_DrawWhiteCorners.corners;
    const float l = (xOrigin - float(entry->xOffset)) * xScale;
    const float t = (yOrigin - float(entry->yOffset)) * yScale;
    const float r = float(entry->cropWidth) * xScale - l;
    const float b = float(entry->cropHeight) * yScale - t;
    const float u0 = float(entry->x) * slot->texelWidth, v0 = float(entry->y) * slot->texelHeight;
    const float u1 = float(entry->x + entry->w) * slot->texelWidth;
    const float v1 = float(entry->y + entry->h) * slot->texelHeight;
    GR_WriteUnturnedQuad(v, c[0], c[1], c[2], c[3], x + -l, y + -t, x + r, y + b, u0, v0, u1, v1);
    return true;
}
