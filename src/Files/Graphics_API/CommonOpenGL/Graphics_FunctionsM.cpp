/*
 * Runs the GL device for the renderer: start-up and capability probing, frames, matrices,
 * viewport, clearing, and copying pixels between memory, textures and framebuffers. One Device
 * record holds the state these functions share, and its up flag, set in Graphics_Init, guards most
 * of the GL work. Vertices are collected in a batch, so functions that change matrices, clear or
 * move pixels flush it first; otherwise queued vertices would be drawn with the later state or be
 * absent from the pixels read. Functions that borrow the matrices, viewport or framebuffer put
 * them back before they return.
 */
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"

#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Table.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_ProgramsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_StatesM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Support/Support_Console.h"
#include "Linux/Window/Window.h"
#include "Linux/Window/X11_WindowM.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstring>

#include <malloc.h>
#include <sys/resource.h>

GraphicsCapabilities g_GraphicsCaps;
GraphicsOptions g_GraphicsOptions;

namespace
{
// The viewport is kept as the caller gave it, before any flip of y, so that it can be passed to
// Graphics_SetViewport again. Of the matrices, view, projection and world are set from outside;
// the other two are products that RecomputeCombined derives from them.
struct Device
{
    bool up = false;
    bool inFrame = false;
    int32_t viewport[4] = {};
    int32_t targetWidth = 0;
    int32_t targetHeight = 0;
    Matrix4x4 matrices[MATRICES_MAX];
    // Goes up with each accepted Graphics_SetMatrix, even when the new matrix equals the old one.
    // Code that remembers the count can tell whether its copy of the matrices may be out of date.
    int32_t matrixChangeCount = 0;
};
Device g_Device;

// Fills the combined matrices too. A product of identities is the identity, so they agree with
// their sources without a call to RecomputeCombined.
void SetIdentities(Device& device)
{
    for (Matrix4x4& m : device.matrices)
        m.SetIdentity();
}

// Runs during static initialisation, after g_Device because it is defined later in the same
// source. Matrices read before Graphics_Init are thus already identities.
struct DeviceInit
{
    DeviceInit() { SetIdentities(g_Device); }
} g_DeviceInit;

// glGetString returns null when it fails; the empty text keeps a null pointer out of the %s of the
// log lines.
const char* Text(const GLubyte* text)
{
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// A software rasteriser allocates blocks of several megabytes for its
// frames and draws and frees them again. By default the C library gives
// such blocks their own mappings, or hands the freed top of the heap back,
// and every frame then faults the same memory in anew (a tenth of the text
// frame's CPU). Blocks up to 32 MiB come from the heap instead, and up to
// 32 MiB of free heap are kept. Not under an address-space limit
// (`ulimit -v`), where the start-up keeps blocks of 128 KiB and more
// mappings of their own: the heap keeps the address space of every block
// below one still in use, so blocks of up to 32 MiB there, the game's
// tables among them, left a game that filled its memory and let go no room
// for its next large block.
void KeepHeapForSoftwareRasteriser()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return;
    // 32 << 20 is 33,554,432 bytes, 32 MiB.
    constexpr int kKeptBytes = 32 << 20;
    mallopt(M_MMAP_THRESHOLD, kKeptBytes);
    // Setting the mapping threshold by hand ends glibc's own adjustment of both thresholds, so the
    // trim threshold has to be raised here as well, or the freed top of the heap would still be
    // given back.
    mallopt(M_TRIM_THRESHOLD, kKeptBytes);
}

bool Contains(const char* text, const char* part)
{
    return text != nullptr && strstr(text, part) != nullptr;
}

// The window's drawable height, which turns y from the top into GL's y from
// the bottom on the back buffer.
int32_t WindowHeight()
{
    return g_DeviceHeight;
}

void ProbeAnisotropy()
{
    // glGetError hands out one stored error per call. Old ones are drained first, so that an error
    // seen below can only come from the probe itself. The bound of 64 ends the loop when the
    // driver keeps reporting errors, as it may without a current context.
    for (int i = 0; i < 64 && g_GL.GetError() != GL_NO_ERROR; ++i)
    {
    }
    GLuint texture = 0;
    g_GL.GenTextures(1, &texture);
    g_GL.BindTexture(GL_TEXTURE_2D, texture);
    // The extension is tested by using it: a driver that does not know the parameter raises an
    // error, and the capability then stays as it was.
    g_GL.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1.0f);
    if (g_GL.GetError() == GL_NO_ERROR)
    {
        // Starts at 1, so a query that writes nothing still gives a usable maximum.
        GLfloat maximum = 1.0f;
        g_GL.GetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &maximum);
        g_GraphicsCaps.anisotropic = true;
        g_GraphicsCaps.maxAnisotropy = int32_t(maximum);
        g_pMainLog->Output("Anisotropic filtering supported, max aniso %d\n", g_GraphicsCaps.maxAnisotropy);
    }
    g_GL.BindTexture(GL_TEXTURE_2D, 0);
    MarkStageChanged();
    g_GL.DeleteTextures(1, &texture);
}

// Has to follow every change to world, view or projection. The order of the two lines matters,
// because the second product reads the result of the first.
void RecomputeCombined()
{
    Matrix4x4* m = g_Device.matrices;
    Matrix4x4::Multiply(m[MATRIX_WORLD_VIEW], m[MATRIX_WORLD], m[MATRIX_VIEW]);
    Matrix4x4::Multiply(m[MATRIX_WORLD_VIEW_PROJECTION], m[MATRIX_WORLD_VIEW], m[MATRIX_PROJECTION]);
}

// Four bytes per pixel. The sizes are widened before they are multiplied: 32768 x 32768 pixels
// need 4,294,967,296 bytes, which a 32-bit product cannot hold. The block belongs to the caller.
uint8_t* NewPixelBlock(int32_t width, int32_t height)
{
    return static_cast<uint8_t*>(MemAlloc(size_t(width) * size_t(height) * 4));
}

// The quad way of clearing (-intel): a quad over the whole viewport.
void ClearWithQuad(uint32_t colour, uint32_t flags, float depth)
{
    // Copies are taken because the Graphics_SetMatrix calls below overwrite the device's own
    // matrices. The game shader is put aside before the identities are set and selected again only
    // after the game's matrices are back.
    Matrix4x4 world, view, projection;
    Graphics_GetMatrix(MATRIX_WORLD, world);
    Graphics_GetMatrix(MATRIX_VIEW, view);
    Graphics_GetMatrix(MATRIX_PROJECTION, projection);
    const int32_t gameShader = ShaderManager_CurrentIndex();
    CRenderStateManager& states = g_RenderStateManager;
    states.Push();
    ShaderManager_SelectPending(-1);
    ShaderManager_ApplyPending();
    states.SetRenderState(RS_ZTESTENABLE, 0);
    states.SetRenderState(RS_ALPHABLENDENABLE, 0);
    states.SetRenderState(RS_ALPHATESTENABLE, 0);
    states.SetRenderState(RS_LIGHTING, 0);
    states.SetRenderState(RS_CULLMODE, 0);
    // 15 enables all four colour channels. Without flag 1 the quad is still drawn, but with no
    // channel enabled it leaves the colours alone.
    states.SetRenderState(RS_COLORWRITEENABLE, (flags & 1) ? 15 : 0);
    states.SetRenderState(RS_ZWRITEENABLE, (flags & 2) ? 1 : 0);
    // With three identities the corner positions pass through unchanged, so -1 to 1 in x and y
    // spans exactly the current viewport.
    Matrix4x4 identity;
    identity.SetIdentity();
    Graphics_SetMatrix(MATRIX_WORLD, identity);
    Graphics_SetMatrix(MATRIX_VIEW, identity);
    Graphics_SetMatrix(MATRIX_PROJECTION, identity);
    auto* v = static_cast<VertexPositionColour*>(
        Graphics_AllocVertices(PRIMITIVE_TRIANGLE_STRIP, nullptr, LAYOUT_POSITION_COLOUR, 4));
    v[0] = {-1.0f, -1.0f, depth, colour};
    v[1] = {-1.0f, 1.0f, depth, colour};
    v[2] = {1.0f, -1.0f, depth, colour};
    v[3] = {1.0f, 1.0f, depth, colour};
    // The quad must be drawn before Pop, while the states set above are still in force.
    Graphics_FlushBatch();
    states.Pop();
    Graphics_SetMatrix(MATRIX_WORLD, world);
    Graphics_SetMatrix(MATRIX_VIEW, view);
    Graphics_SetMatrix(MATRIX_PROJECTION, projection);
    ShaderManager_SelectPending(gameShader);
    ShaderManager_ApplyPending();
}
} // namespace

bool Graphics_Init(unsigned long, int32_t width, int32_t height, uint32_t flags)
{
    // A backend that is already installed is kept, which lets the renderer start on the recording
    // device.
    if (GL_InstalledBackend() == GLBackend::None && !GL_InstallLinux())
        return false;
    g_Device.up = true;
    g_GL.DepthRange(0.0, 1.0);
    // glClear ignores the viewport but obeys the scissor rectangle. The test therefore stays on,
    // and Graphics_SetViewport moves both rectangles together.
    g_GL.Enable(GL_SCISSOR_TEST);
    g_GL.Disable(GL_BLEND);
    g_GL.Disable(GL_CULL_FACE);
    g_GL.Disable(GL_STENCIL_TEST);
    g_GL.Disable(GL_DITHER);
    g_GL.DepthFunc(GL_LEQUAL);
    Graphics_ProbeCapabilities();
    if (!Window().createScreen(width, height))
        return false;
    g_GraphicsOptions.interpolate = (flags & kInfoFlagInterpolate) != 0;
    g_GraphicsOptions.keepAspect = (flags & kInfoFlagKeepAspect) != 0;
    RecreateDefaultTexture();
    ShaderManager_RecreateAll();
    Graphics_CreateBuiltinShaders();
    return true;
}

void Graphics_ProbeCapabilities()
{
    GraphicsCapabilities& caps = g_GraphicsCaps;
    const char* version = Text(g_GL.GetString(GL_VERSION));
    g_pMainLog->Output("OpenGL: version string %s\n", version);
    g_pMainLog->Output("OpenGL: vendor string %s\n", Text(g_GL.GetString(GL_VENDOR)));
    const char* renderer = Text(g_GL.GetString(GL_RENDERER));
    // Software renderers are recognised by name. They get the two draw limits, which are zero for
    // other renderers, and the heap settings above.
    const bool software = Contains(renderer, "llvmpipe") || Contains(renderer, "softpipe") ||
                          Contains(renderer, "Software Rasterizer");
    caps.drawPieceVertices = software ? kSoftwareDrawPieceVertices : 0;
    caps.drawFinishTextureChanges = software ? kSoftwareFinishTextureChanges : 0;
    if (software)
        KeepHeapForSoftwareRasteriser();
    // Starts from the present value, so a query that fails leaves the size unchanged.
    GLint maxTexture = caps.maxTextureSize;
    g_GL.GetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    caps.maxTextureSize = maxTexture;

    // The text is owned by the capabilities. It is released before a new one is stored, since the
    // probe can run more than once.
    MemFree(caps.shadingLanguageVersion);
    const GLubyte* glsl = g_GL.GetString(GL_SHADING_LANGUAGE_VERSION);
    if (glsl != nullptr)
    {
        caps.shadingLanguageVersion = MemCopyText(Text(glsl));
        g_pMainLog->Output("OpenGL GLSL: version string %s\n", caps.shadingLanguageVersion);
    }
    else
    {
        caps.shadingLanguageVersion = MemCopyText("0");
        g_pMainLog->Output("Error finding GLSL version, using 0\n");
    }

    // The version text is searched for three exact ES versions; one that matches none, such as
    // "2.1 ...", leaves the levels as they were. "OpenGL ES 3.2" gives level 3, which turns on
    // both buffer objects and non-power-of-two textures. "OpenGL ES-CM 1.1" gives level 1, minor
    // 1: buffer objects only.
    bool es3 = false;
    if (Contains(version, "OpenGL ES-CM 1.1"))
        caps.esLevel = 1, caps.esMinor = 1;
    if (Contains(version, "OpenGL ES 2.0"))
        caps.esLevel = 2, caps.esMinor = 0;
    if (Contains(version, "OpenGL ES 3.2"))
        caps.esLevel = 3, caps.esMinor = 2, es3 = true;
    const bool buffers = es3 || caps.esLevel > 1 || (caps.esLevel == 1 && caps.esMinor > 0);
    if (buffers)
    {
        caps.bufferObjects = true;
        g_pMainLog->Output("OpenGL: VBOs supported\n");
        if (caps.esLevel > 2 || (caps.esLevel == 2 && caps.esMinor >= 0))
        {
            caps.nonPowerOfTwo = true;
            g_pMainLog->Output("OpenGL: Non-power-of-two textures supported\n");
        }
    }

    const GLubyte* extensionText = g_GL.GetString(GL_EXTENSIONS);
    // Core profile contexts return null for this query. The extension capabilities then keep the
    // values they have.
    if (extensionText == nullptr)
        return;
    const char* extensions = Text(extensionText);
    if (Contains(extensions, "GL_OES_depth24"))
    {
        caps.depth24 = true;
        g_pMainLog->Output("OpenGL: 24bit depth supported\n");
    }
    if (Contains(extensions, "GL_OES_packed_depth_stencil"))
    {
        caps.packedDepthStencil = true;
        g_pMainLog->Output("OpenGL: packed 24bit depth/8bit stencil supported\n");
    }
    if (Contains(extensions, "GL_OES_stencil8"))
    {
        caps.separateStencil8 = true;
        g_pMainLog->Output("OpenGL: seperate 8bit stencil supported\n");
    }
    if (Contains(extensions, "GL_EXT_texture_filter_anisotropic"))
        ProbeAnisotropy();
    if (Contains(extensions, "GL_OES_texture_npot"))
    {
        caps.nonPowerOfTwo = true;
        g_pMainLog->Output("OpenGL: Non-power-of-two textures supported (through extension)\n");
    }
}

bool Graphics_IsUp()
{
    return g_Device.up;
}

bool Graphics_InFrame()
{
    return g_Device.inFrame;
}

void Graphics_BeginFrame()
{
    // A second begin within a frame does nothing, so the timing bars are not restarted halfway
    // through.
    if (g_Device.inFrame || !g_Device.up)
        return;
    g_Device.inFrame = true;
    TimingBars_BeginFrame();
    BindDefaultTexture();
}

void Graphics_EndFrame()
{
    if (!g_Device.inFrame)
        return;
    DebugOverlay_Draw();
    if (g_Device.up)
    {
        // Comes after the overlay, so that vertices the overlay may have queued still belong to
        // this frame.
        Graphics_FlushBatch();
        Graphics_ResetBatch();
        Textures_ResetActiveStage();
    }
    // The window layer's end-of-frame record (whether to present) is kept by
    // the frame tick itself (g_bSwapAfterFrame).
    g_Device.inFrame = false;
}

void Graphics_SetMatrix(int32_t kind, const Matrix4x4& matrix)
{
    // Accepts only the three source matrices. The combined ones are refused, as the next recompute
    // would overwrite them.
    if (!g_Device.up || kind < MATRIX_VIEW || kind > MATRIX_WORLD)
        return;
    Graphics_FlushBatch();
    g_Device.matrices[kind] = matrix;
    RecomputeCombined();
    // A mirroring projection reverses the winding of triangles on screen, so culling is applied
    // again whenever the projection changes.
    if (kind == MATRIX_PROJECTION)
        Graphics_ApplyCullMode();
    // A current game shader receives the five matrices at once; built-in
    // programs take them at their next draw.
    if (const GameShaderRecord* shader = ShaderManager_CurrentGameShader())
        ShaderManager_SetUniformMatrix(shader->matricesHandle, MATRICES_MAX, Graphics_MatrixArray());
    ++g_Device.matrixChangeCount;
}

// Also returns the combined matrices. For an unknown kind the output keeps what it held.
void Graphics_GetMatrix(int32_t kind, Matrix4x4& out)
{
    if (kind >= MATRIX_VIEW && kind < MATRICES_MAX)
        out = g_Device.matrices[kind];
}

// A null pointer leaves that matrix as it is. Each one given goes through Graphics_SetMatrix and
// so flushes and counts separately.
void Graphics_SetMatrices(const Matrix4x4* world, const Matrix4x4* view, const Matrix4x4* projection)
{
    if (world != nullptr)
        Graphics_SetMatrix(MATRIX_WORLD, *world);
    if (view != nullptr)
        Graphics_SetMatrix(MATRIX_VIEW, *view);
    if (projection != nullptr)
        Graphics_SetMatrix(MATRIX_PROJECTION, *projection);
}

const float* Graphics_MatrixArray()
{
    // 64 bytes are 16 floats with no padding, so the matrices lie back to back and the returned
    // pointer can be read as one run of 16 x MATRICES_MAX floats.
    static_assert(sizeof(Matrix4x4) == 64);
    return g_Device.matrices[0].m;
}

int32_t Graphics_MatrixChangeCount()
{
    return g_Device.matrixChangeCount;
}

void Graphics_SetViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // Stored even when the device is not up, and before y is flipped.
    g_Device.viewport[0] = x;
    g_Device.viewport[1] = y;
    g_Device.viewport[2] = width;
    g_Device.viewport[3] = height;
    if (!g_Device.up)
        return;
    // GL counts y from the bottom. In a window 720 high, a viewport at y 20 with height 100 starts
    // at GL y 720 - 20 - 100 = 600.
    const int32_t glY = g_GraphicsState.yFlip == 1 ? WindowHeight() - y - height : y;
    g_GL.Enable(GL_SCISSOR_TEST);
    g_GL.Viewport(x, glY, width, height);
    g_GL.Scissor(x, glY, width, height);
}

const int32_t* Graphics_GetViewportRect()
{
    return g_Device.viewport;
}

void Graphics_SetTargetSize(int32_t width, int32_t height)
{
    g_Device.targetWidth = width;
    g_Device.targetHeight = height;
}

int32_t Graphics_TargetWidth()
{
    return g_Device.targetWidth;
}

int32_t Graphics_TargetHeight()
{
    return g_Device.targetHeight;
}

// Flag 1 clears the colour, flag 2 depth and stencil together; with no flags nothing happens, not
// even a flush.
void Graphics_Clear(uint32_t colour, int32_t stencil, uint32_t flags, float depth)
{
    if (flags == 0 || !g_Device.up)
        return;
    Graphics_FlushBatch();
    if (g_bIntelWorkaround)
    {
        ClearWithQuad(colour, flags, depth);
        return;
    }
    CRenderStateManager& states = g_RenderStateManager;
    // glClear obeys the colour, depth and stencil write masks. They are opened for the clear, and
    // Pop brings the game's settings back.
    states.Push();
    states.SetRenderState(RS_COLORWRITEENABLE, 15);
    states.SetRenderState(RS_ALPHABLENDENABLE, 0);
    states.SetRenderState(RS_STENCILWRITEMASK, 0xFFFFFFFFu);
    states.SetRenderState(RS_ZWRITEENABLE, 1);
    states.SetRenderState(RS_STENCILENABLE, 1);
    GLbitfield mask = 0;
    if (flags & 1)
    {
        // Red is the lowest byte and alpha the highest: 0xFF0000FF gives red 1, green 0, blue 0,
        // alpha 1, an opaque red.
        g_GL.ClearColor(float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                        float((colour >> 16) & 0xFF) / 255.0f, float((colour >> 24) & 0xFF) / 255.0f);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & 2)
    {
        g_GL.ClearDepth(1.0);
        g_GL.ClearStencil(stencil);
        mask |= GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    }
    // The states must reach GL before glClear runs, or the clear would still use the old masks.
    states.Flush();
    TimingBar_Begin(kMarkerClear, "Clear");
    // A viewport that covers the whole target clears all of it: width is
    // compared with the target's width and height with its height, so a
    // viewport with the sizes swapped clears only itself.
    const int32_t* v = g_Device.viewport;
    const bool whole =
        v[0] == 0 && v[1] == 0 && v[2] == g_Device.targetWidth && v[3] == g_Device.targetHeight;
    if (whole)
        g_GL.Disable(GL_SCISSOR_TEST);
    g_GL.Clear(mask);
    if (whole)
        g_GL.Enable(GL_SCISSOR_TEST);
    TimingBar_End();
    states.Pop();
}

uint8_t* Graphics_ReadScreenPixels(int32_t, int32_t, int32_t x, int32_t y, const int32_t* width,
                                   const int32_t* height)
{
    if (!g_Device.up || width == nullptr || height == nullptr || *width <= 0 || *height <= 0)
        return nullptr;
    const int32_t w = *width, h = *height;
    Graphics_FlushBatch();
    // A row of RGBA pixels is a multiple of four bytes, so this alignment adds no padding: three
    // pixels take exactly 12 bytes.
    g_GL.PixelStorei(GL_PACK_ALIGNMENT, 4);
    // The current target is read: a surface (the application surface in a
    // Draw event, or one a script set) is drawn with its top row in GL's
    // first row, the window's back buffer with its top row in GL's last.
    if (Textures_CurrentFramebuffer() != 0)
    {
        uint8_t* pixels = NewPixelBlock(w, h);
        if (pixels != nullptr)
            g_GL.ReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        return pixels;
    }
    uint8_t* scratch = NewPixelBlock(w, h);
    g_GL.ReadPixels(x, WindowHeight() - y - h, w, h, GL_RGBA, GL_UNSIGNED_BYTE, scratch);
    uint8_t* result = NewPixelBlock(w, h);
    const size_t row = size_t(w) * 4;
    // Turns GL's bottom-up rows into top-down ones. With h = 3, result rows 0, 1 and 2 come from
    // scratch rows 2, 1 and 0.
    for (int32_t r = 0; r < h; ++r)
        memcpy(result + size_t(r) * row, scratch + size_t(h - 1 - r) * row, row);
    MemFree(scratch);
    return result;
}

uint8_t* Graphics_ReadSurfacePixels(GLTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!g_Device.up || texture == nullptr || width <= 0 || height <= 0)
        return nullptr;
    Graphics_FlushBatch();
    uint8_t* result = NewPixelBlock(width, height);
    g_GL.PixelStorei(GL_PACK_ALIGNMENT, 4);
    g_GL.Flush();
    BindFramebuffer(texture->framebuffer);
    g_GL.Flush();
    g_GL.ReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, result);
    // Binds the renderer's current target again, so that later draws do not land in the surface
    // just read.
    BindFramebuffer(Textures_CurrentFramebuffer());
    return result;
}

uint8_t* Graphics_ReadTexturePixels(GLTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (texture == nullptr || width <= 0 || height <= 0)
        return nullptr;
    // A framebuffer of -1 marks a texture that is not a render target. Render targets skip the
    // image route below, because what was drawn into them exists only in GL.
    const bool renderTarget = texture->framebuffer != -1;
    const bool resident = (texture->flags & kTextureResident) != 0;
    // An ordinary texture is read from its stored image when it is not resident or when textures
    // are scaled, since the GL copy is then absent or may differ in size. If no image can be had,
    // the GL route below is tried.
    if (!renderTarget && (Image_GetTextureScale() != 1 || !resident))
    {
        bool png = false, compressed = false;
        int32_t imageWidth = 0, imageHeight = 0;
        if (const uint8_t* image = GetTexturePixels(texture, &png, &compressed, &imageWidth, &imageHeight))
        {
            // The rectangle cut row by row from the image (rows of the
            // image's own width); what lies outside the image stays zero.
            uint8_t* result = NewPixelBlock(width, height);
            for (int32_t r = 0; r < height; ++r)
            {
                const int32_t sy = y + r;
                if (sy < 0 || sy >= imageHeight)
                    continue;
                // Clips the columns to the image. With x = -2, width = 10 and an image 6 wide, x0
                // is 0 and x1 is min(8, 6) = 6: six pixels are copied, starting at column 2 of the
                // result.
                const int32_t x0 = std::max(x, 0), x1 = std::min(x + width, imageWidth);
                if (x1 > x0)
                    memcpy(result + (size_t(r) * size_t(width) + size_t(x0 - x)) * 4,
                           image + (size_t(sy) * size_t(imageWidth) + size_t(x0)) * 4, size_t(x1 - x0) * 4);
            }
            ReleaseTexturePixels(image, png, compressed);
            return result;
        }
    }
    if (!resident || !g_Device.up)
        return nullptr;
    Graphics_FlushBatch();
    uint8_t* result = NewPixelBlock(width, height);
    g_GL.PixelStorei(GL_PACK_ALIGNMENT, 4);
    g_GL.Flush();
    // glReadPixels reads framebuffers, not textures, so the texture is attached to a temporary
    // one. Deleting a bound framebuffer makes GL fall back to framebuffer 0, which is why the
    // current target is bound again afterwards.
    GLuint framebuffer = 0;
    g_GL.GenFramebuffers(1, &framebuffer);
    g_GL.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, GLuint(texture->glTexture),
                              0);
    g_GL.ReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, result);
    g_GL.DeleteFramebuffers(1, &framebuffer);
    BindFramebuffer(Textures_CurrentFramebuffer());
    return result;
}

void Graphics_WriteTexturePixels(const void* pixels, GLTexture* texture, int32_t x, int32_t y, int32_t width,
                                 int32_t height)
{
    if (!g_Device.up || texture == nullptr || pixels == nullptr)
        return;
    Graphics_FlushBatch();
    // Clips the rectangle to the texture and notes how much of the source falls off the left and
    // top. With x = -3, width = 10 and a texture 5 wide, three columns are skipped, x0 is 0 and w
    // is min(7, 5) = 5.
    const int32_t skipColumns = x < 0 ? -x : 0;
    const int32_t skipRows = y < 0 ? -y : 0;
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int32_t w = std::min(x + width, texture->width) - x0;
    const int32_t h = std::min(y + height, texture->height) - y0;
    if (w <= 0 || h <= 0)
        return;
    // glTexSubImage2D only replaces part of existing storage, so a texture without a GL name is
    // uploaded first.
    if (texture->glTexture == -1)
        UploadTexture(texture);
    g_GL.BindTexture(GL_TEXTURE_2D, GLuint(texture->glTexture));
    MarkStageChanged();
    const uint8_t* source = static_cast<const uint8_t*>(pixels);
    // Unclipped rows lie back to back in the source and go up in one call.
    if (w == width && h == height)
    {
        g_GL.TexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, source);
        return;
    }
    for (int32_t r = 0; r < h; ++r)
    {
        // Source rows keep their full width after clipping. With width 10, one skipped row and
        // three skipped columns, the first row starts at (1 x 10 + 3) x 4 = byte 52.
        const size_t at = (size_t(skipRows + r) * size_t(width) + size_t(skipColumns)) * 4;
        g_GL.TexSubImage2D(GL_TEXTURE_2D, 0, x0, y0 + r, w, 1, GL_RGBA, GL_UNSIGNED_BYTE, source + at);
    }
}

void Graphics_CopyTextureToSurface(GLTexture* destination, int32_t x, int32_t y, GLTexture* source,
                                   int32_t sourceX, int32_t sourceY, int32_t width, int32_t height)
{
    if (!g_Device.up || destination == nullptr || source == nullptr)
        return;
    Graphics_FlushBatch();
    // Copied by value, since the projection call below changes the device's matrices.
    const Matrix4x4 world = g_Device.matrices[MATRIX_WORLD];
    const Matrix4x4 view = g_Device.matrices[MATRIX_VIEW];
    const Matrix4x4 projection = g_Device.matrices[MATRIX_PROJECTION];
    BindFramebuffer(destination->framebuffer);
    const int32_t flip = g_GraphicsState.yFlip;
    // The flip is changed only while the projection is built, and the previous value returns
    // before the quad is drawn.
    g_GraphicsState.yFlip = -1;
    GR_SetProjectionOrtho(0.0f, 0.0f, float(destination->width), float(destination->height), 0.0f);
    // Set directly in GL, which leaves the stored viewport untouched so that it can be applied
    // again at the end.
    g_GL.Viewport(0, 0, destination->width, destination->height);
    g_GL.Scissor(0, 0, destination->width, destination->height);
    g_GraphicsState.yFlip = flip;
    // Pixel positions become texture coordinates by division: column 16 of a source 64 wide is
    // 0.25. An empty size counts as 1 to avoid dividing by zero.
    const float sw = source->width > 0 ? float(source->width) : 1.0f;
    const float sh = source->height > 0 ? float(source->height) : 1.0f;
    const float left = float(x), top = float(y), right = float(x + width), bottom = float(y + height);
    GR_Texture_DrawQuad(source, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, left, top, right, top,
                        right, bottom, left, bottom, float(sourceX) / sw, float(sourceY) / sh,
                        float(sourceX + width) / sw, float(sourceY + height) / sh);
    // The quad has to be drawn while the destination is still bound.
    Graphics_FlushBatch();
    Graphics_SetMatrix(MATRIX_WORLD, world);
    Graphics_SetMatrix(MATRIX_VIEW, view);
    Graphics_SetMatrix(MATRIX_PROJECTION, projection);
    const int32_t* v = g_Device.viewport;
    Graphics_SetViewport(v[0], v[1], v[2], v[3]);
    BindFramebuffer(Textures_CurrentFramebuffer());
}

// GL objects are lost with their context, so the default texture and the shaders are made again,
// in the same order as at the end of Graphics_Init.
void Graphics_RestoreContext()
{
    RecreateDefaultTexture();
    ShaderManager_RecreateAll();
    Graphics_CreateBuiltinShaders();
}

void Graphics_Shutdown()
{
    // The window layer's screen resources on this platform are its cursors.
    Window().freeCursors();
    if (g_Device.up)
    {
        // The GL objects go while the shader table still exists; the table itself is freed last,
        // whether or not the device came up.
        ShaderManager_DeleteGLObjects();
        FreeDefaultTexture();
        GR_Texture_FlushAll();
    }
    Graphics_ForgetBuiltinShaders();
    ShaderManager_FreeTable();
}

bool Graphics_ResetDevice()
{
    GraphicsResetM();
    return true;
}

void Graphics_PostInit()
{
    DebugOverlay_Init();
    // Graphics_Clear compares the viewport with this size to decide whether it may clear without
    // the scissor.
    g_Device.targetWidth = g_ClientWidth;
    g_Device.targetHeight = g_ClientHeight;
}

void Graphics_SetVSync(bool on)
{
    g_GraphicsOptions.vsync = on;
    Window().setVSync(on);
}

bool Graphics_ShadersSupported()
{
    return true;
}

void Graphics_BeforeDialog() {}

// Resets the program's records without calling GL. The version text is freed first, because the
// assignment below overwrites the only pointer to it. The matrices are set to identity again after
// the record is replaced, as at program start.
void Graphics_ResetDeviceState()
{
    MemFree(g_GraphicsCaps.shadingLanguageVersion);
    g_GraphicsCaps = GraphicsCapabilities{};
    g_GraphicsOptions = GraphicsOptions{};
    g_Device = Device{};
    SetIdentities(g_Device);
}
