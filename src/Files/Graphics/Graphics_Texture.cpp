#include "Files/Graphics/Graphics_Texture.h"

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Platform/Platform_Array.h"

int32_t g_TextureGlobalScale = 1;
bool g_SurfaceDepthDisabled = false;

namespace
{
TArray<TextureSlot*> g_Slots;

int32_t TakeSlot()
{
    for (int32_t id = 0; id < g_Slots.Count(); ++id)
    {
        if (!g_Slots[id]->inUse)
        {
            g_Slots[id]->inUse = 1;
            return id;
        }
    }
    TextureSlot* slot = new TextureSlot{};
    slot->inUse = 1;
    g_Slots.Add(slot);
    return g_Slots.Count() - 1;
}

int32_t Register(GLTexture* texture, int32_t width, int32_t height)
{
    const int32_t id = TakeSlot();
    TextureSlot& slot = *g_Slots[id];
    slot.texture = texture;
    slot.width = int16_t(width);
    slot.height = int16_t(height);
    slot.texelWidth = texture != nullptr && texture->width > 0 ? 1.0f / float(texture->width) : 1.0f;
    slot.texelHeight = texture != nullptr && texture->height > 0 ? 1.0f / float(texture->height) : 1.0f;
    if (texture != nullptr)
        texture->textureIndex = id;
    return id;
}

void FreeSlots()
{
    for (TextureSlot* slot : g_Slots)
        delete slot;
    g_Slots.Clear();
}
} // namespace

int32_t GR_Texture_Create(int32_t width, int32_t height, bool renderTarget, uint8_t, int32_t format)
{
    const int32_t backEndFormat = format == 1 ? 12 : format == 2 ? 13 : 6;
    uint32_t flags = 0;
    if (renderTarget)
        flags = kAllocRenderTarget | (g_SurfaceDepthDisabled ? 0 : kAllocDepthStencil);
    return Register(AllocTexture(width, height, flags, backEndFormat), width, height);
}

int32_t GR_Texture_CreateFromRGBA(int32_t width, int32_t height, const void* data, int32_t length)
{
    if (width <= 0 || height <= 0 || data == nullptr || int64_t(length) != int64_t(width) * height * 4)
        return -1;
    return Register(CreateTextureFromPixels(data, width, height), width, height);
}

bool GR_Texture_Exists(int32_t id)
{
    return id >= 0 && id < g_Slots.Count() && g_Slots[id]->inUse;
}

TextureSlot* GR_Texture_GetEntry(int32_t id)
{
    return GR_Texture_Exists(id) ? g_Slots[id] : nullptr;
}

GLTexture* GR_Texture_GetGLTexture(int32_t id)
{
    TextureSlot* slot = GR_Texture_GetEntry(id);
    return slot != nullptr ? slot->texture : nullptr;
}

void GR_Texture_Free(int32_t id)
{
    TextureSlot* slot = GR_Texture_GetEntry(id);
    if (slot == nullptr)
        return;
    DeleteTexture(slot->texture);
    slot->texture = nullptr;
    slot->inUse = 0;
}

void GR_Texture_Shutdown()
{
    FreeSlots();
}

void GR_Texture_FreeAll()
{
    for (TextureSlot* slot : g_Slots)
    {
        if (slot->inUse)
            DeleteTexture(slot->texture);
    }
    FreeSlots();
    // PENDING(surfaces): the surface table is emptied here.
}

void GR_Texture_FlushAll()
{
    for (GLTexture* texture = Textures_First(); texture != nullptr; texture = texture->next)
        FlushTexture(texture);
}

bool GR_Texture_DrawQuad(GLTexture* texture, uint32_t colour1, uint32_t colour2, uint32_t colour3,
                         uint32_t colour4, float x1, float y1, float x2, float y2, float x3, float y3,
                         float x4, float y4, float leftU, float topV, float rightU, float bottomV)
{
    auto* v = static_cast<VertexTextured*>(
        Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, texture, LAYOUT_TEXTURED, 6));
    if (v == nullptr)
        return false;
    const float z = GR_Depth;
    const VertexTextured topLeft = {leftU, topV, colour1, x1, y1, z};
    const VertexTextured topRight = {rightU, topV, colour2, x2, y2, z};
    const VertexTextured bottomRight = {rightU, bottomV, colour3, x3, y3, z};
    const VertexTextured bottomLeft = {leftU, bottomV, colour4, x4, y4, z};
    v[0] = topLeft;
    v[1] = topRight;
    v[2] = bottomRight;
    v[3] = bottomRight;
    v[4] = bottomLeft;
    v[5] = topLeft;
    return true;
}
