// The texture table: a texture id is an index into it (-1: no texture). Each
// slot maps an id to the back end's GLTexture and keeps the image size and
// the texel size (1 / store size) that drawing needs. Ids are handed out
// lowest free slot first and reused after a texture is freed. Texture pages
// of the game data file, surfaces, glyph caches, run-time sprites and
// backgrounds, particle shapes and the white texture all live here.
//
// Also here: the quad writers through which every sprite, background, tile,
// glyph page and particle is drawn, for whole textures (by id) and for
// texture-page entries. They only write vertices (layout 24, z the draw
// depth) into the batch; they return false, writing nothing, for an id that
// names no texture (or an entry whose texture field does), and true
// otherwise, also when clipping left nothing. Angles are in radians.
// Main thread only.
#pragma once

#include <cstdint>

class CBitmap32;
struct GLTexture;
struct TexturePageEntry;

struct TextureSlot
{
    // Null while the slot is out of use: the inline quad path takes a slot
    // without looking at inUse, since no batch of inline quads is without a
    // texture.
    GLTexture* texture;
    int16_t width;
    int16_t height;
    float texelWidth;
    float texelHeight;
    uint8_t inUse;
};

// ---- Creation -------------------------------------------------------------------

// An empty texture: back-end format 12 for format 1, 13 for 2, 6 otherwise;
// a render target gets a framebuffer, and depth and stencil buffers unless
// surface_depth_disable switched them off.
int32_t GR_Texture_Create(int32_t width, int32_t height, bool renderTarget, uint8_t renderTargetOption,
                          int32_t format);
// Whether a render target of width x height, as GR_Texture_Create makes
// one, has room now (Textures_TargetHasRoom): a caller that must not ask
// for one in vain every frame asks this first.
bool GR_Texture_TargetHasRoom(int32_t width, int32_t height);
// A texture that keeps encoded image data (not copied: it must outlive the
// texture) as its source, exempt from the texture scale (font pages).
int32_t GR_Texture_CreateFromImage(const void* data, int32_t length);
// Registers an existing back-end texture.
int32_t GR_Texture_CreateFromNative(GLTexture* texture, int32_t width, int32_t height);
// Raw 32-bit pixels when length is width x height x 4 (copied, uploaded
// now); any other length is taken as encoded image data kept as the source.
int32_t GR_Texture_CreateFromRGBA(int32_t width, int32_t height, const void* data, int32_t length);
// A texture page of the game data file: its encoded data and its own
// length; only scalable pages honour the global texture scale.
int32_t GR_Texture_CreateFromPage(const void* data, int32_t length, bool scalable);
// A plain texture of white pixels whose alpha is one byte per pixel.
int32_t GR_Texture_CreateFromAlpha8(int32_t width, int32_t height, const uint8_t* alpha);
// A texture over a CBitmap32's pixels: not copied, but read again whenever
// the texture is uploaded anew, so the bitmap must stay alive and unchanged
// until the texture is freed; -1 for a null bitmap, and for one whose
// pixels the driver could not be given a copy of (nothing is left behind).
int32_t GR_Texture_CreateFromBitmap32(const CBitmap32* bitmap);

// ---- Queries and life cycle -----------------------------------------------------

bool GR_Texture_Exists(int32_t id);
TextureSlot* GR_Texture_GetEntry(int32_t id);
GLTexture* GR_Texture_GetGLTexture(int32_t id);
// width x texel width and height x texel height (the used part of the
// store); 1.0 for an id that names no texture.
float GR_Texture_GetUVWidth(int32_t id);
float GR_Texture_GetUVHeight(int32_t id);
// The number of slots (free ones included).
int32_t GR_Texture_Count();
// Deletes the back-end texture and frees the slot (ignored for a bad id).
void GR_Texture_Free(int32_t id);
// Frees the slot of a texture registered with GR_Texture_CreateFromNative
// and leaves the back-end texture to its owner (ignored for a bad id).
void GR_Texture_Forget(int32_t id);
// Nothing on this back end (texture_preload, texture_set_priority).
void GR_Texture_Preload(int32_t id);
void GR_Texture_SetPriority(int32_t id, int32_t priority);
// Frees every slot record and the table without touching back-end
// textures (graphics start).
void GR_Texture_Shutdown();
// Deletes every back-end texture and frees the table (shutdown).
void GR_Texture_FreeAll();
// Unloads every back-end texture from video memory; they come back on their
// next use.
void GR_Texture_FlushAll();

// ---- Quad writers -------------------------------------------------------------------

// The whole texture at (x, y), white with the draw alpha.
bool GR_Texture_Draw(int32_t id, float x, float y);
// The entry's cropped rectangle at (x + x_offset, y + y_offset), white with
// the draw alpha. A crop size of 0 is written back into the entry as 1.
bool GR_Texture_DrawTPE(TexturePageEntry* entry, float x, float y);
// The entry onto four points (top-left, top-right, bottom-right,
// bottom-left).
bool GR_Texture_DrawTPEPos(TexturePageEntry* entry, int32_t colour, float x1, float y1, float x2, float y2,
                           float x3, float y3, float x4, float y4, float alpha);
// Scaled about the origin and rotated about (x, y). The whole-texture form
// draws a slot of width or height 0 as 8 x 8 (and leaves it so).
bool GR_Texture_DrawExt(int32_t id, int32_t colour, float xOrigin, float yOrigin, float x, float y,
                        float xScale, float yScale, float angle, float alpha);
bool GR_Texture_DrawTPEExt(TexturePageEntry* entry, int32_t colour, float xOrigin, float yOrigin, float x,
                           float y, float xScale, float yScale, float angle, float alpha);
// A part (left, top, width, height in image pixels) with its top-left at
// (x, y), scaled and rotated about (x, y). The entry form clips the part to
// the cropped rectangle.
bool GR_Texture_DrawPartExt(int32_t id, int32_t colour, float left, float top, float width, float height, float x,
                            float y, float xScale, float yScale, float angle, float alpha);
bool GR_Texture_DrawTPEPartExt(TexturePageEntry* entry, int32_t colour, float left, float top, float width,
                               float height, float x, float y, float xScale, float yScale, float angle,
                               float alpha);
// A part with its own colour at each corner (top-left, top-right,
// bottom-right, bottom-left).
bool GR_Texture_DrawGeneral(int32_t id, int32_t colour1, int32_t colour2, int32_t colour3, int32_t colour4,
                            float left, float top, float width, float height, float x, float y, float xScale,
                            float yScale, float angle, float alpha);
bool GR_Texture_DrawTPEGeneral(TexturePageEntry* entry, int32_t colour1, int32_t colour2, int32_t colour3,
                               int32_t colour4, float left, float top, float width, float height, float x,
                               float y, float xScale, float yScale, float angle, float alpha);
// Tiles repeated horizontally and/or vertically. The whole-texture form
// covers the given area; the entry form covers the cull rectangle with the
// period original size x scale (not the crop size), and ignores the area
// and the origin. A negative scale on a tiled axis mirrors every tile
// inside its cell (the same cells as the positive scale).
bool GR_Texture_DrawTiled(int32_t id, bool tileHorizontally, bool tileVertically, int32_t colour, float xOrigin,
                          float yOrigin, float x, float y, float xScale, float yScale, float areaLeft,
                          float areaTop, float areaWidth, float areaHeight, float alpha);
bool GR_Texture_DrawTPETiled(TexturePageEntry* entry, bool tileHorizontally, bool tileVertically, int32_t colour,
                             float xOrigin, float yOrigin, float x, float y, float xScale, float yScale,
                             float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha);
// One quad of a back-end texture: the points top-left, top-right,
// bottom-right, bottom-left with their colours, texture coordinates from
// (left u, top v) to (right u, bottom v).
bool GR_Texture_DrawQuad(GLTexture* texture, uint32_t colour1, uint32_t colour2, uint32_t colour3,
                         uint32_t colour4, float x1, float y1, float x2, float y2, float x3, float y3,
                         float x4, float y4, float leftU, float topV, float rightU, float bottomV);

// surface_depth_disable: while set, new render targets get no depth and
// stencil buffers.
extern bool g_SurfaceDepthDisabled;
