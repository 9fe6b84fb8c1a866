// The texture table: a texture id is an index into it (-1: no texture). Each
// slot maps an id to the back end's GLTexture and keeps the image size and
// the texel size (1 / store size) that drawing needs. Ids are handed out
// lowest free slot first and reused after a texture is freed.
//
// PENDING(textures): built here is what the graphics core needs (the white
// texture of untextured shapes, render targets, surface copies). Textures
// from encoded images and texture pages, the quad writers other than
// GR_Texture_DrawQuad and the texture builtins come with the texture layer.
#pragma once

#include <cstdint>

struct GLTexture;

struct TextureSlot
{
    GLTexture* texture;
    int16_t width;
    int16_t height;
    float texelWidth;
    float texelHeight;
    uint8_t inUse;
};

// texture_global_scale: images of scalable pages are halved
// floor(log2 scale) times when decoded; 1 when textures are not scaled.
extern int32_t g_TextureGlobalScale;

// An empty texture through AllocTexture: back-end format 12 for format 1,
// 13 for 2, 6 otherwise; a render target gets a framebuffer, and depth and
// stencil buffers unless surface_depth_disable switched them off.
int32_t GR_Texture_Create(int32_t width, int32_t height, bool renderTarget, uint8_t renderTargetOption,
                          int32_t format);
// A texture from raw 32-bit pixels when length is width x height x 4.
// PENDING(images): any other length (encoded image data) gives -1 until the
// image decoders exist.
int32_t GR_Texture_CreateFromRGBA(int32_t width, int32_t height, const void* data, int32_t length);
bool GR_Texture_Exists(int32_t id);
TextureSlot* GR_Texture_GetEntry(int32_t id);
GLTexture* GR_Texture_GetGLTexture(int32_t id);
// Deletes the back-end texture and frees the slot (ignored for a bad id).
void GR_Texture_Free(int32_t id);
// Frees every slot record and the table without touching back-end
// textures (graphics start).
void GR_Texture_Shutdown();
// Deletes every back-end texture and frees the table (shutdown).
void GR_Texture_FreeAll();
// Unloads every back-end texture from video memory; they come back on their
// next use.
void GR_Texture_FlushAll();
// One quad of a back-end texture: the points top-left, top-right,
// bottom-right, bottom-left with their colours, texture coordinates from
// (left u, top v) to (right u, bottom v).
bool GR_Texture_DrawQuad(GLTexture* texture, uint32_t colour1, uint32_t colour2, uint32_t colour3,
                         uint32_t colour4, float x1, float y1, float x2, float y2, float x3, float y3,
                         float x4, float y4, float leftU, float topV, float rightU, float bottomV);

// surface_depth_disable: while set, new render targets get no depth and
// stencil buffers.
extern bool g_SurfaceDepthDisabled;
