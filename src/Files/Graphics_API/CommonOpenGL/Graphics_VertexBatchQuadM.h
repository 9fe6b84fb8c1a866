// Room for one textured quad (six vertices of a triangle list) in the open
// batch, inline: the quad writers of sprites, backgrounds and texture draws
// add quad after quad of one texture, and while the batch is open for them
// with room left and nothing pending the room is taken here without a call.
// Anything else goes through Graphics_AllocVertices, which decides the same.
#pragma once

#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"

#include <cstddef>
#include <cstdint>

// Whether the open batch takes a quad of the texture without a call; then
// Graphics_TakeTexturedQuad reserves it (the pair spares the common draws
// a null test).
__attribute__((always_inline)) inline bool Graphics_TexturedQuadFits(const GLTexture* texture)
{
    const VertexBatchState& b = g_VertexBatch;
    return b.quadTexture == reinterpret_cast<uintptr_t>(texture) && b.count <= b.quadCountLimit &&
           g_RenderStateManager.AnyDirty() == 0 && !ShaderManager_IsChangePending();
}
__attribute__((always_inline)) inline VertexTextured* Graphics_TakeTexturedQuad()
{
    VertexBatchState& b = g_VertexBatch;
    // The layout is LAYOUT_TEXTURED, whose vertices are that struct.
    auto* room = reinterpret_cast<VertexTextured*>(b.store) + b.count;
    b.count += 6;
    return room;
}

// The room when the batch is open for it, else null (nothing reserved).
inline VertexTextured* Graphics_TryTexturedQuad(GLTexture* texture)
{
    return Graphics_TexturedQuadFits(texture) ? Graphics_TakeTexturedQuad() : nullptr;
}

inline VertexTextured* Graphics_AllocTexturedQuad(GLTexture* texture)
{
    if (VertexTextured* room = Graphics_TryTexturedQuad(texture))
        return room;
    return static_cast<VertexTextured*>(
        Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, texture, LAYOUT_TEXTURED, 6));
}
