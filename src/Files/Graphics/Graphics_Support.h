// The graphics core: the layer between drawing code and the OpenGL back end.
// It starts graphics in the start sequence, keeps the screen size, the
// viewport and the 2D view area of the room or camera being drawn, turns a
// view area into view and projection matrices, keeps the rectangle used to
// skip off-screen sprites, brackets each frame for the frame tick, rebuilds
// after a device reset, owns the 1 x 1 white texture that untextured shapes
// draw with, reads single pixels of the screen, and keeps the draw depth.
// Main thread only, under the frame lock.
#pragma once

#include <cstdint>

struct GLTexture;

struct GraphicsState
{
    // The back-buffer size asked for, never above the display size.
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    // Pixels, y from the top.
    int32_t viewport[4] = {};
    // Room units, angle in degrees.
    float viewX = 0.0f, viewY = 0.0f, viewWidth = 0.0f, viewHeight = 0.0f, viewAngle = 0.0f;
    // +1 while drawing to the back buffer, -1 while drawing to a surface (set
    // by the render-target code).
    int32_t yFlip = 1;
    // The white texture of untextured shapes (-1 while none).
    int32_t whiteTextureId = -1;
    GLTexture* whiteTexture = nullptr;
    // The area being viewed with slack (room units), and that area carried
    // into world space for testing sprites.
    float cullLeft = 0.0f, cullTop = 0.0f, cullRight = 0.0f, cullBottom = 0.0f;
    float cullBoxLeft = 0.0f, cullBoxTop = 0.0f, cullBoxRight = 0.0f, cullBoxBottom = 0.0f;
    bool cullBoxStale = true;
    // Set by the orthographic projection set-ups, cleared by the perspective
    // ones; surfaces save and restore it.
    bool projection2D = false;
    float projectionNear = 1.0f;
    float projectionFar = 32000.0f;
    // While set, sprite draws skip their cull test.
    bool noCulling = false;
};
extern GraphicsState g_GraphicsState;

// The draw depth: the z of every generated vertex.
extern float GR_Depth;

// Starts graphics once the window exists (the size is clamped to the
// display); flags are the header's info flags. False ends the start
// sequence.
bool GR_D3D_Init(unsigned long window, int32_t width, int32_t height, uint32_t flags);
// Draws once, nothing that stays (a quad of the white texture, cleared
// away), so that the driver makes its lasting storage for drawing: a
// software renderer compiles code for its first draw and keeps it in a
// large piece of address space taken once (10 MB for llvmpipe). The start
// sequence has it made before any game code runs: taken in the first frame
// after a game filled its memory in its first event, that piece would come
// out of the margin the memory manager leaves, under an address-space
// limit, for what the driver and the libraries take later, and stay out of
// it for the game's whole run.
void GR_PrepareDriverForDrawing();
// Frame brackets; false while graphics are down (callers skip drawing).
bool GR_StartFrame();
bool GR_EndFrame(bool present);
// Only while graphics are up: flushes the batch and sets the viewport.
void GR_SetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
// The 2D view of (x, y, width, height) turned by angle degrees: the cull
// rectangle, the view (look-at from z -16000) and the orthographic
// projection.
void GR_SetViewArea(float x, float y, float width, float height, float angle);
// The cull rectangle alone (cameras and the room's views).
void GR_SetCullArea(float x, float y, float width, float height, float angle);
// Marks the cull box stale (after any change of the world matrix or the
// view); GR_UpdateCullBounds recomputes it when stale.
void GR_InvalidateCullBounds();
void GR_UpdateCullBounds();
void GR_SetScreenSize(int32_t width, int32_t height);
void GR_GetScreenSize(int32_t* width, int32_t* height);
// After a device reset: surfaces freed, the back buffer remade, cleared,
// every render state sent again. False when the back end fails.
bool GR_ResetDevice();
// Runner shutdown: the white texture, the surfaces and the GL buffers of
// frozen vertex buffers go; graphics are down afterwards.
void GR_Finish();
// The back-buffer pixel at (x, y), y from the top, as 0xAABBGGRR; 0 when
// nothing was read.
uint32_t GR_GetPixel(int32_t x, int32_t y);

// Makes the 1 x 1 opaque white texture of untextured shapes when none
// exists and caches its GLTexture (only for a valid id); returns its id, -1
// when it could not be made.
int32_t GR_CreateWhiteTexture();

// Stores the draw depth clamped to -16000..16000 and returns it.
float GR_SetDepth(float depth);
// The view and projection of the rectangle seen upright at the given
// rotation (surface copies); sets the no-culling flag.
void GR_SetProjectionOrtho(float x, float y, float width, float height, float angle);

// Every graphics global back to its start state, without GL calls (tests,
// and the next game of an -exit chain).
void Graphics_Reset();
// Puts the graphics core's part in the game loop into the world layer: the
// frame brackets, the device reset, the render-state refresh of each step,
// the render state saved at game start and defaulted at game end, the
// texture interpolation of the game options, the vertex batch and drawing
// depth that paths and grids draw with, room drawing, the timing bars and
// the cameras of rooms; and the window mapping and overlay drawing into the
// input layer.
void Graphics_InstallRunServices();
