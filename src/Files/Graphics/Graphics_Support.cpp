/*
 * Keeps the current viewport, view and cull rectangle in g_GraphicsState and drives the device
 * from start-up through the frames to teardown. Setting a view records it, sends its matrices to
 * the device and marks the cull box stale; GR_UpdateCullBounds works the box out again only when
 * it is needed. Small wrappers expose these operations to the game loop through a table of
 * function pointers. GR_Finish releases the white texture and the surfaces before Graphics_Reset
 * returns the modules to their start state.
 */
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Support/Support_Profiler.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Script3D.h"

#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Splash.h"
#include "Files/Graphics/Graphics_BuiltinImage.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_ProgramsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_StatesM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Linux/Window/X11_WindowM.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

GraphicsState g_GraphicsState;
float GR_Depth = 0.0f;

namespace
{
// The eye stands at z -16000 and looks towards z 0, so with the planes below a 2D view covers
// world z from -15999 to 16000.
constexpr float kEyeZ = -16000.0f;
constexpr float kNearPlane = 1.0f;
constexpr float kFarPlane = 32000.0f;
constexpr float kCullSlack = 0.999f;
// In degrees: a smaller angle counts as no rotation.
constexpr float kAngleEpsilon = 0.001f;
constexpr float kDepthLimit = 16000.0f;

// The size clamped to the display (when the display size is known).
void ClampToDisplay(int32_t& width, int32_t& height)
{
    // A display size of 0 means it is not known, and the requested size then passes unchanged.
    if (g_DisplayWidth > 0 && width >= g_DisplayWidth)
        width = g_DisplayWidth;
    if (g_DisplayHeight > 0 && height >= g_DisplayHeight)
        height = g_DisplayHeight;
}

bool FrameStart()
{
    return GR_StartFrame();
}

bool FrameEnd(bool present)
{
    return GR_EndFrame(present);
}

void ApplyRenderStates()
{
    g_RenderStateManager.ApplyAll();
}

void SaveRenderState()
{
    // The pop before the push keeps repeated calls from piling up saved states.
    g_RenderStateManager.Pop();
    g_RenderStateManager.Push();
}

void DefaultRenderStates()
{
    g_RenderStateManager.SetDefaults();
}

void FollowInterpolation()
{
    RenderState_SetTexInterpolation(g_GraphicsOptions.interpolate);
}

// The world's untextured strips and lines are position-colour vertices.
static_assert(sizeof(WorldVertex) == sizeof(VertexPositionColour) &&
              WORLD_PRIMITIVE_LINE_STRIP == PRIMITIVE_LINE_STRIP);
// The batch's memory is handed out as WorldVertex without conversion and kind is passed on
// untranslated, so a change to either vertex type or to the primitive values must keep the
// assertion above true.
WorldVertex* WorldVertices(int32_t kind, int32_t count)
{
    return static_cast<WorldVertex*>(Graphics_AllocVertices(kind, nullptr, LAYOUT_POSITION_COLOUR, count));
}

float DrawDepth()
{
    return GR_Depth;
}
} // namespace

bool GR_D3D_Init(unsigned long window, int32_t width, int32_t height, uint32_t flags)
{
    GraphicsState& g = g_GraphicsState;
    ClampToDisplay(width, height);
    g.screenWidth = width;
    g.screenHeight = height;
    // Only this result is returned; the steps after it run even when it is false. The screen size
    // recorded above is the clamped request, while the viewport and the view below use the client
    // size.
    const bool ok = Graphics_Init(window, width, height, flags);
    Matrix4x4 identity;
    identity.SetIdentity();
    Graphics_SetMatrix(MATRIX_WORLD, identity);
    GR_Texture_Shutdown();
    g_RenderStateManager.SetDefaults();
    RenderState_Restore();
    Graphics_Clear(0, 0, 7, 1.0f);
    if (Graphics_IsUp())
    {
        Graphics_FlushBatch();
        g.viewport[0] = g.viewport[1] = 0;
        g.viewport[2] = g_ClientWidth;
        g.viewport[3] = g_ClientHeight;
        Graphics_SetViewport(0, 0, g_ClientWidth, g_ClientHeight);
    }
    GR_SetViewArea(0.0f, 0.0f, float(g_ClientWidth), float(g_ClientHeight), 0.0f);
    Graphics_PostInit();
    // Made after GR_Texture_Shutdown above, so that the texture tables are not reset under it.
    GR_CreateWhiteTexture();
    return ok;
}

int32_t GR_CreateWhiteTexture()
{
    GraphicsState& g = g_GraphicsState;
    // A negative id means there is no white texture yet. If creation leaves the id negative, the
    // pointer stays null and the next call tries again.
    if (g.whiteTextureId < 0)
    {
        const uint32_t white = 0xFFFFFFFFu;
        g.whiteTextureId = GR_Texture_CreateFromRGBA(1, 1, &white, 4);
        g.whiteTexture = g.whiteTextureId >= 0 ? GR_Texture_GetGLTexture(g.whiteTextureId) : nullptr;
    }
    return g.whiteTextureId;
}

void GR_PrepareDriverForDrawing()
{
    if (!Graphics_IsUp())
        return;
    auto* v = static_cast<VertexTextured*>(
        Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, g_GraphicsState.whiteTexture, LAYOUT_TEXTURED, 6));
    if (v == nullptr)
        return;
    // Colour and alpha are zero, so under ordinary alpha blending the quad leaves no mark; the
    // clear at the end wipes the target in either case.
    constexpr uint32_t kClear = 0u;
    v[0] = {0.0f, 0.0f, kClear, 0.0f, 0.0f, 1.0f};
    v[1] = {1.0f, 0.0f, kClear, 1.0f, 0.0f, 1.0f};
    v[2] = {1.0f, 1.0f, kClear, 1.0f, 1.0f, 1.0f};
    v[3] = {1.0f, 1.0f, kClear, 1.0f, 1.0f, 1.0f};
    v[4] = {0.0f, 1.0f, kClear, 0.0f, 1.0f, 1.0f};
    v[5] = {0.0f, 0.0f, kClear, 0.0f, 0.0f, 1.0f};
    // Makes the quad a real draw now instead of leaving it queued for a later frame.
    Graphics_FlushBatch();
    Graphics_Clear(0, 0, 7, 1.0f);
}

bool GR_StartFrame()
{
    if (!Graphics_IsUp())
        return false;
    const ProfileScope profile(PROFILE_Start_Frame);
    Graphics_BeginFrame();
    return true;
}

bool GR_EndFrame(bool)
{
    if (!Graphics_IsUp())
        return false;
    // The buffer swap belongs to the frame loop.
    const ProfileScope profile(PROFILE_End_Frame);
    Graphics_EndFrame();
    return true;
}

void GR_SetViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!Graphics_IsUp())
        return;
    // Vertices queued so far belong to the old viewport and must be drawn before it changes.
    Graphics_FlushBatch();
    int32_t* v = g_GraphicsState.viewport;
    v[0] = x;
    v[1] = y;
    v[2] = width;
    v[3] = height;
    Graphics_SetViewport(x, y, width, height);
}

void GR_SetCullArea(float x, float y, float width, float height, float angle)
{
    GraphicsState& g = g_GraphicsState;
    if (std::fabs(angle) < kAngleEpsilon)
    {
        // An unrotated rectangle is widened by just under one unit on each side: 0 to 640 becomes
        // -0.999 to 640.999.
        g.cullLeft = x - kCullSlack;
        g.cullTop = y - kCullSlack;
        g.cullRight = x + width + kCullSlack;
        g.cullBottom = y + height + kCullSlack;
    }
    else
    {
        const float radians = angle * kDegreesToRadians;
        const float s = std::fabs(std::sin(radians));
        const float c = std::fabs(std::cos(radians));
        // A rotated view is culled by the upright box around it, about the same centre. A 200 x
        // 100 view at 90 degrees has w 100 and h 200, so it spans x + 50 to x + 150 and y - 50 to
        // y + 150.
        const float w = s * height + c * width;
        const float h = c * height + s * width;
        g.cullLeft = x + (width - w) / 2.0f;
        g.cullRight = x + (width + w) / 2.0f;
        g.cullTop = y + (height - h) / 2.0f;
        g.cullBottom = y + (height + h) / 2.0f;
    }
    g.cullBoxStale = true;
}

void GR_SetViewArea(float x, float y, float width, float height, float angle)
{
    GraphicsState& g = g_GraphicsState;
    // Snapping tiny angles to zero keeps the up vector below exactly upright for a view meant to
    // be unrotated.
    if (std::fabs(angle) < kAngleEpsilon)
        angle = 0.0f;
    g.viewX = x;
    g.viewY = y;
    g.viewWidth = width;
    g.viewHeight = height;
    g.viewAngle = angle;
    GR_SetCullArea(x, y, width, height, angle);
    const float radians = angle * kDegreesToRadians;
    const float cx = x + width / 2.0f, cy = y + height / 2.0f;
    Matrix4x4 view;
    // Eye and target share the centre of the area, so the angle turns the view about its middle
    // and not about its corner (x, y). At angle 0 the up vector is (0, 1, 0).
    view.SetLookAt({cx, cy, kEyeZ}, {cx, cy, 0.0f}, {std::sin(-radians), std::cos(-radians), 0.0f});
    Matrix4x4 projection;
    // The sign of yFlip decides which way up the picture comes out.
    projection.SetOrthographic(width, -float(g.yFlip) * height, kNearPlane, kFarPlane);
    g.projection2D = true;
    g.projectionNear = kNearPlane;
    g.projectionFar = kFarPlane;
    Graphics_SetMatrix(MATRIX_VIEW, view);
    Graphics_SetMatrix(MATRIX_PROJECTION, projection);
    g.cullBoxStale = true;
}

void GR_InvalidateCullBounds()
{
    g_GraphicsState.cullBoxStale = true;
}

// Carries the cull rectangle back through the world matrix, so that things can be tested in their
// own coordinates. The box depends on both the rectangle and the matrix, and a change of either
// must mark it stale or the old box stays in use.
void GR_UpdateCullBounds()
{
    GraphicsState& g = g_GraphicsState;
    if (!g.cullBoxStale)
        return;
    Matrix4x4 inverse;
    Graphics_GetMatrix(MATRIX_WORLD, inverse);
    // A world matrix that cannot be inverted is used as it is.
    inverse.Invert();
    const float corners[4][2] = {{g.cullLeft, g.cullTop},
                                 {g.cullRight, g.cullTop},
                                 {g.cullRight, g.cullBottom},
                                 {g.cullLeft, g.cullBottom}};
    // The limits start inside out so that the first corner sets all four. All corners are needed
    // because a rotating or mirroring world matrix can turn the left edge into the right one.
    float left = FLT_MAX, top = FLT_MAX, right = -FLT_MAX, bottom = -FLT_MAX;
    for (const auto& corner : corners)
    {
        // Truncation goes towards zero: under an identity matrix, edges at -0.999 and 640.999
        // become 0 and 640.
        const float px = std::trunc(corner[0] * inverse.m[0] + corner[1] * inverse.m[4] + inverse.m[12]);
        const float py = std::trunc(corner[0] * inverse.m[1] + corner[1] * inverse.m[5] + inverse.m[13]);
        left = std::min(left, px);
        right = std::max(right, px);
        top = std::min(top, py);
        bottom = std::max(bottom, py);
    }
    g.cullBoxLeft = left;
    g.cullBoxTop = top;
    g.cullBoxRight = right;
    g.cullBoxBottom = bottom;
    g.cullBoxStale = false;
}

void GR_SetScreenSize(int32_t width, int32_t height)
{
    GraphicsState& g = g_GraphicsState;
    ClampToDisplay(width, height);
    // Compared after clamping, so two different requests beyond the display size count as the same
    // and leave viewport and view alone.
    if (width == g.screenWidth && height == g.screenHeight)
        return;
    g.screenWidth = width;
    g.screenHeight = height;
    if (Graphics_IsUp())
        GR_SetViewport(0, 0, width, height);
    GR_SetViewArea(0.0f, 0.0f, float(width), float(height), 0.0f);
}

void GR_GetScreenSize(int32_t* width, int32_t* height)
{
    if (width != nullptr)
        *width = g_GraphicsState.screenWidth;
    if (height != nullptr)
        *height = g_GraphicsState.screenHeight;
}

bool GR_ResetDevice()
{
    // The surfaces go before the reset is tried, so they are lost even when it fails and the
    // function returns false.
    Surface_FreeAll();
    if (!Graphics_ResetDevice())
        return false;
    Graphics_Clear(0, 0, 7, 1.0f);
    if (g_GameFile.version2Mode)
        g_RenderStateManager.ApplyAll();
    else
        RenderState_Restore();
    return true;
}

void GR_Finish()
{
    GraphicsState& g = g_GraphicsState;
    // Must come before Graphics_Reset, which overwrites the record holding this id.
    GR_Texture_Free(g.whiteTextureId);
    g.whiteTextureId = -1;
    g.whiteTexture = nullptr;
    Surface_FreeAll();
    // The GL buffer objects of frozen vertex buffers were released by the
    // program's teardown before graphics shut down.
    // The GL context goes after this; nothing may reach GL any more.
    Graphics_Reset();
}

uint32_t GR_GetPixel(int32_t x, int32_t y)
{
    const int32_t one = 1;
    uint8_t* pixels = Graphics_ReadScreenPixels(g_GraphicsState.screenWidth, g_GraphicsState.screenHeight, x,
                                                y, &one, &one);
    // A failed read returns 0, the same value as a pixel whose four bytes are all zero, so callers
    // cannot tell the two apart.
    if (pixels == nullptr)
        return 0;
    // The first byte lands lowest: bytes 10, 20, 30, 255 give 0xFF1E140A. The pixel buffer belongs
    // to this function and is freed once packed.
    const uint32_t colour = uint32_t(pixels[0]) | uint32_t(pixels[1]) << 8 | uint32_t(pixels[2]) << 16 |
                            uint32_t(pixels[3]) << 24;
    MemFree(pixels);
    return colour;
}

float GR_SetDepth(float depth)
{
    // The stored depth can differ from the one asked for: 20000 is kept and returned as 16000.
    GR_Depth = std::clamp(depth, -kDepthLimit, kDepthLimit);
    return GR_Depth;
}

// Builds the same kind of view as GR_SetViewArea, but leaves the recorded view area and the cull
// rectangle as they were and does not snap small angles.
void GR_SetProjectionOrtho(float x, float y, float width, float height, float angle)
{
    GraphicsState& g = g_GraphicsState;
    const float cx = width * 0.5f + x;
    const float cy = height * 0.5f + y;
    const float a = angle * -3.1415927f / 180.0f;
    Matrix4x4 view;
    view.SetLookAt({cx, cy, kEyeZ}, {cx, cy, 0.0f}, {std::sin(a), std::cos(a), 0.0f});
    Graphics_SetMatrix(MATRIX_VIEW, view);
    GR_InvalidateCullBounds();
    g.projection2D = true;
    g.projectionNear = kNearPlane;
    g.projectionFar = kFarPlane;
    Matrix4x4 projection;
    projection.SetOrthographic(width, -(float(g.yFlip) * height), kNearPlane, kFarPlane);
    Graphics_SetMatrix(MATRIX_PROJECTION, projection);
    GR_InvalidateCullBounds();
    // The cull rectangle still describes the earlier view, so culling against it could drop things
    // this projection shows.
    g.noCulling = true;
}

void Graphics_Reset()
{
    // A splash left loaded goes while its texture's device state is still there.
    Splash_Reset();
    // Plain assignment forgets the white texture's id without freeing it here, which is why
    // GR_Finish frees it first.
    g_GraphicsState = GraphicsState{};
    GR_Depth = 0.0f;
    g_RenderStateManager = CRenderStateManager();
    Graphics_ResetDeviceState();
    Graphics_ResetStates();
    Graphics_ResetBatchState();
    VertexFormat_Reset();
    GR_Texture_Shutdown();
    Textures_ResetState();
    ShaderManager_ResetState();
    Graphics_ResetPrograms();
    TexturePage_Reset();
    TextureGroup_Reset();
    Draw_ResetColour();
    Image_Reset();
    g_SurfaceDepthDisabled = false;
    Surface_Reset();
    Camera_Reset();
    Window_Reset();
    Draw_Reset();
    DebugOverlay_Reset();
    RoomDraw_Reset();
    BuiltinImage_Reset();
    Script3D_Reset();
    Display_Reset();
}

// Fills the tables the game loop and the options call through, so it has to run before either uses
// these entries. The draw colour goes into the options' table, the rest into the loop's, and room
// drawing, window and camera then install their own services.
void Graphics_InstallRunServices()
{
    g_RunGraphics.startFrame = FrameStart;
    g_RunGraphics.endFrame = FrameEnd;
    g_RunGraphics.resetDevice = GR_ResetDevice;
    g_RunGraphics.applyRenderStates = ApplyRenderStates;
    g_RunGraphics.saveRenderState = SaveRenderState;
    g_RunGraphics.defaultRenderStates = DefaultRenderStates;
    g_RunGraphics.followInterpolation = FollowInterpolation;
    g_RunGraphics.allocVertices = WorldVertices;
    g_RunGraphics.maxBatchVertices = Graphics_GetMaxBatchVertices;
    g_RunGraphics.drawDepth = DrawDepth;
    g_OptionGraphics.setDrawColour = Draw_SetColour;
    // The rate is read at each call, not at installation, so the loop sees the current figure.
    g_RunGraphics.realFrameRate = [] { return g_TimingBars.fps; };
    RoomDraw_InstallRunServices();
    Window_InstallInputService();
    Camera_InstallSaveServices();
}
