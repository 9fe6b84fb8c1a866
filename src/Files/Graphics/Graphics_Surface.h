// Surfaces: off-screen pictures that scripts draw into and draw with. A
// surface is a render-target texture of the texture table plus its size,
// known to scripts by an id; ids count up and are never reused. One surface
// is special: the application surface, into which room drawing draws the
// game before it is shown in the window.
//
// Also here: the surface stack. Setting a surface as render target saves the
// current target, viewport and view on a stack of 17 entries (over the GL
// render-target stack of the back end), and resetting the target restores
// them. Main thread only.
//
// A surface whose target would take the room the runner and the driver
// keep (asked before the driver is, whoever asks), or that the driver could
// not back, out of memory or with an incomplete framebuffer, is refused: -1
// and no record. No id below 0 names a surface.
#pragma once

#include <cstdint>

class TBitmap;

struct Surface
{
    int32_t id;
    int32_t textureId; // -1 after its texture was released
    int32_t width;
    int32_t height;
};

// The id the application surface has while it does not exist.
constexpr int32_t kNoApplicationSurface = int32_t(0xfeeedead);
// Entries of the surface stack.
constexpr int32_t kSurfaceStackSize = 17;

// The application surface's id and recorded size (1 x 1 after its creation
// failed or its texture was released).
struct ApplicationSurface
{
    int32_t id = kNoApplicationSurface;
    int32_t width = 0;
    int32_t height = 0;
};
extern ApplicationSurface g_ApplicationSurface;

// --- Table ---

Surface* Surface_Get(int32_t id);
// A record exists for the id (whether or not it has a texture).
bool Surface_Exists(int32_t id);
// id < 0: a new surface; id >= 0: a new texture for that existing surface.
// -1 when the texture cannot be made (the record then goes) or the id has
// no record.
int32_t Surface_Create(int32_t width, int32_t height, int32_t id);
int32_t Surface_CreateWithFormat(int32_t width, int32_t height, int32_t id, int32_t format);
// Frees the texture (popping the stack once when the surface is a current
// target); the record stays with size 0 x 0. False without a record.
bool Surface_ReleaseTexture(int32_t id);
// A new texture at the new size. Refused with a runtime error for a surface
// on the stack. When the new texture cannot be made the surface keeps its
// old one and its size, and the result is false.
bool Surface_Resize(int32_t id, int32_t width, int32_t height);
// The application surface only with force.
void Surface_Free(int32_t id, bool force);
// Every surface (device reset, shutdown); the application surface id goes
// back to kNoApplicationSurface.
void Surface_FreeAll();
// One of the current targets or saved in a stack entry; never for an id no
// surface can have (below 0).
bool Surface_IsInUse(int32_t id);
// -1 without a record; the application surface's recorded size for its id.
int32_t Surface_GetWidth(int32_t id);
int32_t Surface_GetHeight(int32_t id);
int32_t Surface_GetTexture(int32_t id);

// --- Targets ---

// Slot 0 pushes the stack entry; slots 1-3 are extra colour targets. False
// (or a runtime error) when the target cannot be set.
bool Surface_SetTarget(int32_t slot, int32_t id);
bool Surface_PopTarget();
int32_t Surface_GetTarget();
// -1 for a slot outside 0-3.
int32_t Surface_GetTargetExt(int32_t slot);
int32_t Surface_StackDepth();

// --- Drawing (nothing for an id without a record unless said) ---

void Surface_Draw(int32_t id, float x, float y);
// Angle in degrees; origin 0, 0.
void Surface_DrawExt(int32_t id, float x, float y, float xScale, float yScale, float angle, uint32_t colour,
                     float alpha);
// Nothing when the width or height, or the surface's, is not above 0.
void Surface_DrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour,
                           float alpha);
// Raises "Trying to use non-existing surface." for an id without a record.
bool Surface_DrawPartExt(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xScale, float yScale, uint32_t colour, float alpha);
void Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xScale, float yScale, float angle, uint32_t colour1, uint32_t colour2,
                         uint32_t colour3, uint32_t colour4, float alpha);
// Tiled over the view area in the directions asked for.
void Surface_DrawTiled(int32_t id, float x, float y, float xScale, float yScale, uint32_t colour, float alpha,
                       bool tileHorizontally, bool tileVertically);

// --- Reading ---

// A new 32-bit bitmap of the rectangle (the part outside the surface's
// store is transparent black, and logged), or null. A width or height that
// is not above 0, or a rectangle whose pixels would not fit in memory, gives
// null.
TBitmap* Surface_GetPixels(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);
// The same rectangle as a new MemAlloc block of width x height RGBA pixels,
// rows top to bottom, or null.
uint8_t* Surface_ReadPixels(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);
// RGBA pixels written into that rectangle of the surface (clipped to it).
void Surface_WritePixels(int32_t id, const uint8_t* pixels, int32_t x, int32_t y, int32_t width,
                         int32_t height);

// Every surface record forgotten and the stack emptied, without GL calls
// (tests, the next game).
void Surface_Reset();
