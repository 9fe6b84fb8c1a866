// The OpenGL back end below the graphics core: it starts GL in a known state
// and probes what the driver offers, brackets each frame, keeps the five
// transform matrices and hands them to the programs, sets the viewport,
// clears the target, reads pixels back from the screen, textures and
// surfaces, writes pixels into textures, copies a texture into a surface,
// and rebuilds or releases its GL objects. It always runs the programmable
// path (GLSL 1.20); there is no fixed-function fallback. Every operation
// that needs GL does nothing while graphics are down. Main thread only.
#pragma once

#include <cstdint>

struct GLTexture;
struct Matrix4x4;

enum MatrixKind : int32_t
{
    MATRIX_VIEW = 0,
    MATRIX_PROJECTION = 1,
    MATRIX_WORLD = 2,
    MATRIX_WORLD_VIEW = 3,
    MATRIX_WORLD_VIEW_PROJECTION = 4,
    MATRICES_MAX = 5,
};

// The draw piece of software rasterisers (llvmpipe, softpipe, swrast).
constexpr int32_t kSoftwareDrawPieceVertices = 512;
// The texture changes a software rasteriser is given between finishes: it
// holds about 60 KB for each until then (8 MB for these), and finishing
// more often slows a frame of many textures down (twice as slow at 64).
constexpr int32_t kSoftwareFinishTextureChanges = 128;

// What the driver offers; the initial values hold when the probe finds
// nothing.
struct GraphicsCapabilities
{
    int32_t esLevel = 1;
    int32_t esMinor = 0;
    bool bufferObjects = true;
    bool nonPowerOfTwo = true;
    bool depth24 = true;
    bool packedDepthStencil = true;
    bool separateStencil8 = false;
    bool anisotropic = false;
    int32_t maxAnisotropy = 1;
    int32_t maxTextureSize = 2048;
    bool lodBias = true;
    bool lodRange = true;
    char* shadingLanguageVersion = nullptr; // owned copy
    // The most vertices one draw of a list primitive is given; 0 for no
    // limit. A software rasteriser clips a primitive over the edge of the
    // view at a cost that grows with the whole draw's vertex count, so it
    // is given long batches in pieces.
    int32_t drawPieceVertices = 0;
    // The draws with a texture other than the last one's after which the
    // driver is made to finish its work; 0 for never. A software rasteriser
    // holds memory for each such draw until it has rasterised it.
    int32_t drawFinishTextureChanges = 0;
};
extern GraphicsCapabilities g_GraphicsCaps;

// The game options the renderer keeps: texture interpolation (header info
// flag 8), keep aspect ratio (flag 16, read by the window mapping and room
// drawing) and vertical sync.
struct GraphicsOptions
{
    bool interpolate = false;
    bool keepAspect = false;
    bool vsync = false;
};
extern GraphicsOptions g_GraphicsOptions;

constexpr uint32_t kInfoFlagInterpolate = 0x08;
constexpr uint32_t kInfoFlagKeepAspect = 0x10;

// Starts GL in a known state, probes, makes the screen, the default texture
// and the programs. False when the screen cannot be made or the driver
// lacks an entry point.
bool Graphics_Init(unsigned long window, int32_t width, int32_t height, uint32_t flags);
void Graphics_ProbeCapabilities();
bool Graphics_IsUp();
bool Graphics_InFrame();

void Graphics_BeginFrame();
void Graphics_EndFrame();

// Kinds 0 view, 1 projection, 2 world. Setting draws the open batch first,
// recomputes world x view and world x view x projection, and counts one
// matrix change.
void Graphics_SetMatrix(int32_t kind, const Matrix4x4& matrix);
void Graphics_GetMatrix(int32_t kind, Matrix4x4& out);
// Each that is not null, in the order world, view, projection.
void Graphics_SetMatrices(const Matrix4x4* world, const Matrix4x4* view, const Matrix4x4* projection);
// The five matrices as uploaded (80 floats), and the change count.
const float* Graphics_MatrixArray();
int32_t Graphics_MatrixChangeCount();

// y measured from the top; the scissor follows the viewport, so drawing is
// always clipped to it.
void Graphics_SetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
// The viewport as last given (x, y, width, height).
const int32_t* Graphics_GetViewportRect();
// The size of the target being drawn to.
void Graphics_SetTargetSize(int32_t width, int32_t height);
int32_t Graphics_TargetWidth();
int32_t Graphics_TargetHeight();

// Flags: 1 colour (0xAABBGGRR), 2 depth and stencil.
void Graphics_Clear(uint32_t colour, int32_t stencil, uint32_t flags, float depth);

// New blocks of width x height RGBA pixels (zero-filled, owned by the
// caller), or null. Screen reads take the rectangle of the current target
// (the window's back buffer, or the surface being drawn to, whose
// coordinates they are then) and come back with row 0 the top row of the
// rectangle; surface and texture reads as GL stores them (for a surface,
// which is drawn with its top row first, that is the top row first too).
uint8_t* Graphics_ReadScreenPixels(int32_t screenWidth, int32_t screenHeight, int32_t x, int32_t y,
                                   const int32_t* width, const int32_t* height);
uint8_t* Graphics_ReadTexturePixels(GLTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
uint8_t* Graphics_ReadSurfacePixels(GLTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
void Graphics_WriteTexturePixels(const void* pixels, GLTexture* texture, int32_t x, int32_t y, int32_t width,
                                 int32_t height);
void Graphics_CopyTextureToSurface(GLTexture* destination, int32_t x, int32_t y, GLTexture* source,
                                   int32_t sourceX, int32_t sourceY, int32_t width, int32_t height);

void Graphics_RestoreContext();
void Graphics_Shutdown();
bool Graphics_ResetDevice();
void Graphics_PostInit();
void Graphics_SetVSync(bool on);
bool Graphics_ShadersSupported();
void Graphics_BeforeDialog();

// Back to the start state without GL calls: graphics down, matrices
// identity, capabilities and options at their initial values.
void Graphics_ResetDeviceState();
