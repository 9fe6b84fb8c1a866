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

// The room when the batch is open for it, else null (nothing reserved).
inline VertexTextured* Graphics_TryTexturedQuad(GLTexture* texture)
{
    VertexBatchState& b = g_VertexBatch;
    if (b.kind == PRIMITIVE_TRIANGLE_LIST && b.texture == texture && b.layout == LAYOUT_TEXTURED &&
        b.count + 6 <= b.capacityVertices - kBatchJoinReserve && g_RenderStateManager.AnyDirty() == 0 &&
        !ShaderManager_IsChangePending())
    {
        void* room = b.store + size_t(b.count) * size_t(b.vertexSize);
        b.count += 6;
        return static_cast<VertexTextured*>(room);
    }
    return nullptr;
}

inline VertexTextured* Graphics_AllocTexturedQuad(GLTexture* texture)
{
    if (VertexTextured* room = Graphics_TryTexturedQuad(texture))
        return room;
    return static_cast<VertexTextured*>(
        Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, texture, LAYOUT_TEXTURED, 6));
}
