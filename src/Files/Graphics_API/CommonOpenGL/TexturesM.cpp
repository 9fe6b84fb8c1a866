#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"

#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Table.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_StatesM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Graphics_API/QOIF_Main.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_Util.h"
#include "Linux/Window/X11_WindowM.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"

#include <algorithm>
#include <cstring>
#include <iterator>

uint8_t g_TextureStageChanged[8] = {1, 1, 1, 1, 1, 1, 1, 1};
bool g_TextureForceRebind = false;
int32_t g_TextureBindCount = 0;

namespace
{
constexpr const char* kSourceFile = "Files/Graphics_API/CommonOpenGL/TexturesM";
constexpr int32_t kMaxPushedTargets = 100;
constexpr int32_t kMaxAttachments = 4;

GLTexture* g_First = nullptr;
GLTexture* g_Default = nullptr;
GLTexture* g_Stages[8] = {};
int32_t g_ActiveStage = 0;

// One entry of the render-target stack: its framebuffer (0: the window's
// back buffer), the GL textures attached as colour attachments 1-3, and the
// target's size.
struct RenderTarget
{
    int32_t framebuffer = 0;
    int32_t attachments[kMaxAttachments] = {};
    int32_t width = 0;
    int32_t height = 0;
};
struct RenderTargets
{
    bool ready = false;
    RenderTarget entries[kMaxPushedTargets + 1];
    int32_t top = 0;
    int32_t maxAttachments = 1;
    int32_t windowDrawBuffer = GL_BACK;
    int32_t currentFramebuffer = 0;
    const char* file = kSourceFile;
    int32_t line = 0;
};
RenderTargets g_Targets;

bool IsPowerOfTwo(int32_t n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

int32_t StoreSide(int32_t side)
{
    if (g_GraphicsCaps.nonPowerOfTwo)
        return side;
    int32_t rounded = int32_t(NextPowerOfTwo(uint32_t(side)));
    if (g_GraphicsCaps.maxTextureSize >= 1)
        rounded = std::min(rounded, g_GraphicsCaps.maxTextureSize);
    return rounded;
}

void Link(GLTexture* texture)
{
    texture->next = g_First;
    g_First = texture;
}

// The CPU copy goes with the texture unless it was borrowed.
void FreeStore(GLTexture* texture)
{
    if ((texture->flags & kTexturePixelsBorrowed) == 0)
        MemFree(texture->pixels);
    texture->pixels = nullptr;
}

void Unlink(GLTexture* texture)
{
    for (GLTexture** link = &g_First; *link != nullptr; link = &(*link)->next)
    {
        if (*link == texture)
        {
            *link = texture->next;
            return;
        }
    }
}

void ActivateStage(int32_t stage)
{
    if (stage != g_ActiveStage)
    {
        g_GL.ActiveTexture(GL_TEXTURE0 + GLenum(stage));
        g_ActiveStage = stage;
    }
}

// Binds the GL texture on the active stage for an upload or a parameter
// change: the stage's recorded binding no longer holds.
void BindForChange(GLTexture* texture)
{
    g_GL.BindTexture(GL_TEXTURE_2D, GLuint(texture->glTexture));
    MarkStageChanged();
}

void NewGLTexture(GLTexture* texture)
{
    GLuint name = 0;
    g_GL.GenTextures(1, &name);
    texture->glTexture = int32_t(name);
    BindForChange(texture);
}

void DeleteGLObjects(GLTexture* texture)
{
    if (!Graphics_IsUp())
    {
        // The names went with the context.
        texture->glTexture = texture->framebuffer = -1;
        texture->depthRenderbuffer = texture->stencilRenderbuffer = -1;
        return;
    }
    if (texture->glTexture != -1)
    {
        const GLuint name = GLuint(texture->glTexture);
        g_GL.DeleteTextures(1, &name);
        texture->glTexture = -1;
    }
    if (texture->framebuffer != -1)
    {
        const GLuint name = GLuint(texture->framebuffer);
        g_GL.DeleteFramebuffers(1, &name);
        texture->framebuffer = -1;
    }
    for (int32_t* renderbuffer : {&texture->depthRenderbuffer, &texture->stencilRenderbuffer})
    {
        if (*renderbuffer != -1)
        {
            const GLuint name = GLuint(*renderbuffer);
            g_GL.DeleteRenderbuffers(1, &name);
            *renderbuffer = -1;
        }
    }
}

void Unbind(GLTexture* texture)
{
    for (int32_t stage = 0; stage < 8; ++stage)
    {
        if (g_Stages[stage] == texture)
        {
            g_Stages[stage] = nullptr;
            g_TextureStageChanged[stage] = 1;
        }
    }
}

void SetResident(GLTexture* texture, bool resident)
{
    const bool was = (texture->flags & kTextureResident) != 0;
    if (resident == was)
        return;
    if (resident)
    {
        texture->flags |= kTextureResident;
        Texture_LogUnpacked(texture);
    }
    else
    {
        texture->flags &= ~kTextureResident;
        Texture_LogFlushed(texture);
    }
}

GLuint NewRenderbuffer(GLenum format, GLenum attachment, int32_t width, int32_t height)
{
    GLuint name = 0;
    g_GL.GenRenderbuffers(1, &name);
    g_GL.BindRenderbuffer(GL_RENDERBUFFER, name);
    g_GL.RenderbufferStorage(GL_RENDERBUFFER, format, width, height);
    g_GL.FramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, name);
    return name;
}

// The stack is set up at its first use: the base entry is the window.
RenderTargets& Targets()
{
    RenderTargets& t = g_Targets;
    if (t.ready)
        return t;
    t.ready = true;
    t.top = 0;
    t.entries[0] = RenderTarget{};
    t.entries[0].width = g_ClientWidth;
    t.entries[0].height = g_ClientHeight;
    Graphics_SetTargetSize(g_ClientWidth, g_ClientHeight);
    t.maxAttachments = 1;
    if (Graphics_IsUp())
    {
        GLint attachments = 1;
        g_GL.GetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &attachments);
        t.maxAttachments = std::clamp(int32_t(attachments), 1, kMaxAttachments);
        GLint drawBuffer = GL_BACK;
        g_GL.GetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
        t.windowDrawBuffer = drawBuffer;
    }
    return t;
}

void DetachExtraAttachments(RenderTarget& entry)
{
    if (entry.framebuffer == 0)
        return;
    for (int32_t slot = 1; slot < g_Targets.maxAttachments; ++slot)
    {
        if (entry.attachments[slot] != 0)
        {
            g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + GLenum(slot), GL_TEXTURE_2D, 0, 0);
            entry.attachments[slot] = 0;
        }
    }
}

// Whether the texture is drawn into by the top render target: its
// framebuffer is the target's, or it is one of its extra attachments.
bool IsCurrentTarget(const GLTexture* texture)
{
    if (!g_Targets.ready)
        return false;
    const RenderTarget& entry = g_Targets.entries[g_Targets.top];
    if (entry.framebuffer != 0 && texture->framebuffer == entry.framebuffer)
        return true;
    for (int32_t slot = 1; slot < kMaxAttachments; ++slot)
    {
        if (entry.attachments[slot] != 0 && entry.attachments[slot] == texture->glTexture)
            return true;
    }
    return false;
}

void CopyRows(GLTexture* texture, const void* pixels, int32_t width, int32_t height)
{
    const size_t storeBytes = size_t(texture->width) * size_t(texture->height) * 4;
    if (texture->width != width || texture->height != height)
        memset(texture->pixels, 0, storeBytes);
    const uint8_t* from = static_cast<const uint8_t*>(pixels);
    const int32_t rows = std::min(height, texture->height);
    const size_t rowBytes = size_t(std::min(width, texture->width)) * 4;
    for (int32_t y = 0; y < rows; ++y)
        memcpy(texture->pixels + size_t(y) * size_t(texture->width) * 4, from + size_t(y) * size_t(width) * 4,
               rowBytes);
}

int32_t SamplerMinFilter(const GraphicsSamplerStage& s, bool mipmaps)
{
    if (!mipmaps)
        return s.minFilter == 1 ? GL_LINEAR : GL_NEAREST;
    const bool linear = s.minFilter == 1 || s.minFilter == 2;
    const bool mipLinear = s.mipFilter == 1 || s.mipFilter == 2;
    if (linear)
        return mipLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
    return mipLinear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
}

// Whether a texture must be uploaded (again) for a stage of mip setting m:
// not resident, or its mipmaps do not suit m.
bool NeedsUpload(const GLTexture* texture, uint32_t m)
{
    const uint32_t flags = texture->flags;
    if ((flags & kTextureResident) == 0)
        return true;
    const bool hasMips = (flags & kTextureHasMipmaps) != 0;
    const bool marked = (flags & kTextureWantsMipmaps) != 0;
    switch (m)
    {
    case 0:
        return hasMips;
    case 1:
        return (flags & (kTextureHasMipmaps | kTextureLevel0Pixels)) == kTextureLevel0Pixels;
    case 2:
        return (marked && !hasMips) || (hasMips && !marked);
    default:
        return false;
    }
}

// The mipmap chain down to 1 x 1 from level-0 RGBA pixels, each level the
// per-channel box average (truncated) of the one before.
void GenerateMipmaps(GLTexture* texture, int32_t width, int32_t height, const uint8_t* pixels)
{
    texture->flags |= kTextureHasMipmaps;
    if (width <= 1 && height <= 1)
        return;
    auto half = [](int32_t side) { return side <= 1 ? 1 : side / 2; };
    const size_t scratchBytes = size_t(half(width)) * size_t(half(height)) * 4;
    uint8_t* scratch[2] = {static_cast<uint8_t*>(MemAlloc(scratchBytes)),
                           static_cast<uint8_t*>(MemAlloc(scratchBytes))};
    const uint8_t* current = pixels;
    int32_t w = width, h = height;
    for (int32_t level = 1; w > 1 || h > 1; ++level)
    {
        const int32_t nw = half(w), nh = half(h);
        uint8_t* next = scratch[(level - 1) & 1];
        if (w == 1 || h == 1)
        {
            for (int32_t i = 0; i < nw * nh; ++i)
            {
                for (int32_t c = 0; c < 4; ++c)
                    next[size_t(i) * 4 + c] =
                        uint8_t((current[size_t(2 * i) * 4 + c] + current[size_t(2 * i + 1) * 4 + c]) / 2);
            }
        }
        else
        {
            for (int32_t y = 0; y < nh; ++y)
            {
                for (int32_t x = 0; x < nw; ++x)
                {
                    const uint8_t* a = current + (size_t(2 * y) * size_t(w) + size_t(2 * x)) * 4;
                    const uint8_t* b = a + size_t(w) * 4;
                    for (int32_t c = 0; c < 4; ++c)
                        next[(size_t(y) * size_t(nw) + size_t(x)) * 4 + c] =
                            uint8_t((a[c] + a[4 + c] + b[c] + b[4 + c]) / 4);
                }
            }
        }
        g_GL.TexImage2D(GL_TEXTURE_2D, level, GL_RGBA, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, next);
        current = next;
        w = nw;
        h = nh;
    }
    MemFree(scratch[0]);
    MemFree(scratch[1]);
}

// The bytes the driver holds for a store of width x height once it is
// uploaded: its pixels and, for a target with depth, a 32-bit
// depth-and-stencil value per pixel.
int64_t StoreBytes(int32_t width, int32_t height, int32_t format, bool depth)
{
    const int64_t pixels = int64_t(std::max(width, 0)) * int64_t(std::max(height, 0));
    const int64_t bytes = pixels * (format == kTextureFormatRGBA4 ? 2 : 4);
    return bytes + (depth ? pixels * 4 : 0);
}

int64_t DriverStoreBytes(const GLTexture* texture)
{
    return StoreBytes(texture->width, texture->height, texture->format,
                      (texture->flags & kTextureWantsDepth) != 0);
}

// Reads the driver's pending errors (at most 64, so a device that never runs
// dry cannot hold the frame); true when `error` was among them.
bool GLErrorsRaised(GLenum error)
{
    bool raised = false;
    for (int i = 0; i < 64; ++i)
    {
        const GLenum pending = g_GL.GetError();
        if (pending == GL_NO_ERROR)
            break;
        raised = raised || pending == error;
    }
    return raised;
}

// Whether the driver may be given bytes of its own for work of the share:
// the game's leave the room the runner and the driver keep; the runner's
// own (a target its drawing makes for the frame: the application surface,
// an effect's pass) what the runner's own blocks leave.
bool DriverHasRoom(int64_t bytes, MemoryShare share)
{
    if (share == MemoryShare::kRunner)
        return MemoryManager_RunnerMayTakeOutside(size_t(bytes));
    const MemoryShareScope game(MemoryShare::kGame);
    return MemoryManager_GameMayTakeOutside(size_t(bytes));
}

// A texture's pixels are the game's pictures whoever draws them: the
// driver's copy leaves the game's room also when the runner's own drawing
// asks.
bool DriverCopyHasRoom(const GLTexture* texture)
{
    return DriverHasRoom(DriverStoreBytes(texture), MemoryShare::kGame);
}

// A target is the work of whoever asks for it: the game's code, or the
// runner's own drawing.
MemoryShare TargetShare()
{
    return MemoryManager_Share() == MemoryShare::kRunner ? MemoryShare::kRunner : MemoryShare::kGame;
}

// A texture left without its GL texture because the driver's copy of its
// pixels found no room: it is made the next time it is needed.
void NoRoomForTexture(GLTexture* texture)
{
    g_pMainLog->Output("CreateTexture(): no memory for a %d x %d texture\n", texture->width, texture->height);
    texture->flags |= kTextureNoRoom;
}

// Level 0 of 8-bit RGBA pixels into a new GL texture. A driver that could
// not make its copy leaves no GL texture behind (a name without storage
// would draw nothing for good): false, and the texture is marked so.
bool UploadPixels(GLTexture* texture, const uint8_t* pixels)
{
    // Errors of earlier calls must not be taken for this upload's.
    GLErrorsRaised(GL_OUT_OF_MEMORY);
    NewGLTexture(texture);
    g_GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, texture->width, texture->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    pixels);
    if (!GLErrorsRaised(GL_OUT_OF_MEMORY))
        return true;
    Unbind(texture);
    DeleteGLObjects(texture);
    NoRoomForTexture(texture);
    return false;
}

// After every upload of 8-bit RGBA level-0 pixels.
void PixelSteps(GLTexture* texture, int32_t mipMode, const uint8_t* pixels)
{
    texture->flags |= kTextureLevel0Pixels;
    if (mipMode == 1 || (mipMode == 2 && (texture->flags & kTextureWantsMipmaps) != 0))
        GenerateMipmaps(texture, texture->width, texture->height, pixels);
}

// PNG and the compressed format: decoded now, uploaded, released. On a
// failed decode the texture stays without GL texture.
void LoadDecoded(GLTexture* texture, int32_t mipMode, bool png)
{
    int width = 0, height = 0;
    uint8_t* pixels =
        png ? PNG_DecodeRGBA(texture->source, size_t(texture->sourceLength), &width, &height,
                             (texture->flags & kTextureNoScale) == 0)
            : QOIF_Decode(texture->source, size_t(texture->sourceLength), &width, &height, false);
    if (pixels == nullptr)
    {
        g_pMainLog->Output(png ? "LoadTextureFromPNG :: a PNG error occured\n"
                               : "LoadTextureFromQOIF :: a QOIF error occured\n");
        return;
    }
    if (Graphics_IsUp())
        BindDefaultTexture();
    texture->width = width;
    texture->height = height;
    if (UploadPixels(texture, pixels))
        PixelSteps(texture, mipMode, pixels);
    if (png)
        PNG_Release(pixels);
    else
        QOIF_Free(pixels);
    texture->format = kTextureFormatRGBA8;
}

void UploadFromSource(GLTexture* texture, int32_t mipMode)
{
    ImageSourceInfo info;
    const bool known = ImageSource_Read(texture->source, size_t(texture->sourceLength), &info);
    switch (info.kind)
    {
    case ImageSourceKind::Raw:
        if (!known)
            break;
        texture->width = info.width;
        texture->height = info.height;
        if (info.rawKind == 1)
        {
            texture->format = kTextureFormatRGBA4;
            NewGLTexture(texture);
            g_GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, info.width, info.height, 0, GL_RGBA,
                            GL_UNSIGNED_SHORT_4_4_4_4, info.rawPixels);
            return;
        }
        texture->format = kTextureFormatRGBA8;
        if (UploadPixels(texture, info.rawPixels))
            PixelSteps(texture, mipMode, info.rawPixels);
        return;
    case ImageSourceKind::Png:
        g_pMainLog->Output("Texture #3 %d,%d\n", texture->width, texture->height);
        LoadDecoded(texture, mipMode, true);
        return;
    case ImageSourceKind::Qoif:
    case ImageSourceKind::QoifBzip2:
        g_pMainLog->Output("Texture #3-QOI %d,%d\n", texture->width, texture->height);
        LoadDecoded(texture, mipMode, false);
        return;
    case ImageSourceKind::PowerVR:
        if (!known)
            break;
        texture->width = info.width;
        texture->height = info.height;
        texture->format = kTextureFormatRGBA8;
        NewGLTexture(texture);
        return;
    default:
        break;
    }
    // An unknown magic, or a "RAW " or PowerVR source shorter than its
    // header says, makes nothing.
    g_pMainLog->Output("FAILED: Unknown texture format. %08x\n", info.magic);
}

// A page of the game file, decoded and uploaded once room for both is
// known. It is asked for as the game's first: the driver's copy (from the
// size in the page's header) before anything is decoded, then the decode,
// done as a request so that its failure unwinds the decoder. Where the
// game's memory cannot take it, it is asked of the runner's share, which
// keeps the margin left to the driver and the cushion for the runner's own
// work: a small page (a font's) is still drawn for a game that filled its
// memory. A page that neither can take now is marked, never failed, and
// made the next time it is needed: drawing the game's code asked for
// (game code runs with the game's share) gets the failure as its catchable
// error; the runner's own drawing passes over the page this frame.
void UploadPage(GLTexture* texture, int32_t mipMode)
{
    const bool gameCode = MemoryManager_Share() == MemoryShare::kGame;
    for (MemoryShare share : {MemoryShare::kGame, MemoryShare::kRunner})
    {
        if (share == MemoryShare::kGame && !DriverCopyHasRoom(texture))
            continue;
        texture->flags &= ~kTextureNoRoom;
        const uint64_t failures = MemoryManager::Failures();
        const bool decoded = MemoryManager_DoForRequest([&] { UploadFromSource(texture, mipMode); }, share);
        if (texture->glTexture != -1)
            return;
        // The driver could not make its copy: asking again now is no use.
        if ((texture->flags & kTextureNoRoom) != 0)
            break;
        // A decoder that met a failed block gives up as for bad data: the
        // count of failures tells the two apart, and bad data fails for good.
        if (decoded && MemoryManager::Failures() == failures)
        {
            texture->flags |= kTextureSourceFailed;
            return;
        }
    }
    if ((texture->flags & kTextureNoRoom) == 0)
        NoRoomForTexture(texture);
    if (gameCode)
        MemoryManager::ReportAllocationFailure(size_t(DriverStoreBytes(texture)));
}

} // namespace

// ---- Creation ---------------------------------------------------------------------

bool Textures_TargetHasRoom(int32_t width, int32_t height, uint32_t flags)
{
    if (width <= 0 || height <= 0)
        return true;
    return DriverHasRoom(StoreBytes(StoreSide(width), StoreSide(height), kTextureFormatRGBA8,
                                    (flags & kAllocDepthStencil) != 0),
                         TargetShare());
}

GLTexture* AllocTexture(int32_t width, int32_t height, uint32_t flags, int32_t format)
{
    GLTexture* texture = new GLTexture;
    Link(texture);
    texture->format = format;
    if (width <= 0 || height <= 0)
        return texture;
    texture->width = StoreSide(width);
    texture->height = StoreSide(height);
    if (Graphics_IsUp())
        BindDefaultTexture();
    if (flags & kAllocRenderTarget)
    {
        if (flags & kAllocDepthStencil)
            texture->flags |= kTextureWantsDepth;
        if (!IsPowerOfTwo(texture->width) || !IsPowerOfTwo(texture->height))
            texture->flags |= kTextureNotPowerOfTwo;
        UploadTexture(texture);
    }
    else
    {
        // Cleared: a new texture never shows what the memory held before
        // (the store is larger than a caller's pixels when rounded up).
        texture->pixels =
            static_cast<uint8_t*>(MemAlloc(size_t(texture->width) * size_t(texture->height) * 4 + 16));
    }
    return texture;
}

GLTexture* CreateTextureFromData(const void* data, int32_t length, GLTextureInfo* info, int32_t format,
                                 bool scalable)
{
    GLTexture* texture = new GLTexture;
    Link(texture);
    texture->source = static_cast<const uint8_t*>(data);
    texture->sourceLength = data != nullptr && length > 0 ? length : 0;
    if (!scalable)
        texture->flags |= kTextureNoScale;
    texture->format = format;
    ImageSourceInfo header;
    ImageSource_Read(texture->source, size_t(texture->sourceLength), &header);
    switch (header.kind)
    {
    case ImageSourceKind::Raw:
        texture->format = header.rawKind == 1 ? kTextureFormatRGBA4 : kTextureFormatRGBA8;
        break;
    case ImageSourceKind::Png:
    case ImageSourceKind::Qoif:
    case ImageSourceKind::QoifBzip2:
    case ImageSourceKind::PowerVR:
        texture->format = kTextureFormatRGBA8;
        break;
    default:
        break;
    }
    if (header.kind != ImageSourceKind::Unknown)
    {
        texture->width = std::max(header.width, 0);
        texture->height = std::max(header.height, 0);
    }
    if (info != nullptr)
    {
        info->width = texture->width;
        info->height = texture->height;
        info->bitsPerPixel = texture->format == kTextureFormatRGBA8 ? 32 : 16;
        info->format = texture->format;
    }
    return texture;
}

GLTexture* CreateTextureFromPixels(const void* pixels, int32_t width, int32_t height, GLTextureInfo* info)
{
    GLTexture* texture = AllocTexture(width, height, 0, kTextureFormatRGBA8);
    if (texture->pixels != nullptr && pixels != nullptr)
    {
        CopyRows(texture, pixels, width, height);
        UploadTexture(texture);
        g_pMainLog->Output("finished(2)!!\n");
    }
    if (info != nullptr)
    {
        info->width = texture->width;
        info->height = texture->height;
        info->bitsPerPixel = 32;
        info->format = texture->format;
    }
    return texture;
}

GLTexture* CreateTextureOverPixels(const void* pixels, int32_t width, int32_t height)
{
    if (pixels == nullptr || width <= 0 || height <= 0 || StoreSide(width) != width ||
        StoreSide(height) != height)
        return CreateTextureFromPixels(pixels, width, height);
    GLTexture* texture = new GLTexture;
    Link(texture);
    texture->format = kTextureFormatRGBA8;
    texture->width = width;
    texture->height = height;
    texture->pixels = static_cast<uint8_t*>(const_cast<void*>(pixels));
    texture->flags |= kTexturePixelsBorrowed;
    if (Graphics_IsUp())
        BindDefaultTexture();
    UploadTexture(texture);
    g_pMainLog->Output("finished(2)!!\n");
    return texture;
}

bool FillTexture(GLTexture* texture, int32_t width, int32_t height, const void* pixels)
{
    if (texture == nullptr || texture->pixels == nullptr || texture->width == 0 || texture->height == 0 ||
        width <= 0 || height <= 0 || pixels == nullptr)
        return true;
    CopyRows(texture, pixels, width, height);
    if (!Texture_IsResident(texture))
        UploadTexture(texture);
    g_pMainLog->Output("finished(2)!!\n");
    return true;
}

void CreateTexture(GLTexture* texture, int32_t width, int32_t height)
{
    if (texture == nullptr || texture->glTexture == -1 || !Graphics_IsUp())
        return;
    BindForChange(texture);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GLuint framebuffer = 0;
    Textures_RecordSourcePosition(kSourceFile, 1230);
    g_GL.GenFramebuffers(1, &framebuffer);
    texture->framebuffer = int32_t(framebuffer);
    g_GL.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, GLuint(texture->glTexture),
                              0);
    if (texture->flags & kTextureWantsDepth)
    {
        if (g_GraphicsCaps.packedDepthStencil)
        {
            texture->depthRenderbuffer =
                int32_t(NewRenderbuffer(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL_ATTACHMENT, width, height));
        }
        else
        {
            texture->depthRenderbuffer =
                int32_t(NewRenderbuffer(g_GraphicsCaps.depth24 ? GL_DEPTH_COMPONENT24 : GL_DEPTH_COMPONENT16,
                                        GL_DEPTH_ATTACHMENT, width, height));
            if (g_GraphicsCaps.separateStencil8)
            {
                texture->stencilRenderbuffer =
                    int32_t(NewRenderbuffer(GL_STENCIL_INDEX8, GL_STENCIL_ATTACHMENT, width, height));
                g_pMainLog->Output("StencilID: %d\n", texture->stencilRenderbuffer);
            }
        }
    }
    g_GL.Viewport(0, 0, width, height);
    g_GL.Scissor(0, 0, width, height);
    g_GL.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    g_GL.ClearDepth(1.0);
    g_GL.Disable(GL_SCISSOR_TEST);
    g_GL.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    g_GL.Enable(GL_SCISSOR_TEST);
    const int32_t* viewport = Graphics_GetViewportRect();
    Graphics_SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    const GLenum status = g_GL.CheckFramebufferStatus(GL_FRAMEBUFFER);
    const bool outOfMemory = GLErrorsRaised(GL_OUT_OF_MEMORY);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        g_pMainLog->Output("CreateTexture(): Ooops frame buffer Kaput(1) 0x%04x (%d)\n", status, status);
    Textures_RecordSourcePosition(kSourceFile, 1308);
    BindFramebuffer(Textures_CurrentFramebuffer());
    // A target the driver could not back (no memory for its pixels or its
    // depth, or a framebuffer it cannot draw to) is no target: it keeps no
    // GL objects, and the surface that asked for it is refused.
    if (status != GL_FRAMEBUFFER_COMPLETE || outOfMemory)
    {
        if (outOfMemory)
            g_pMainLog->Output("CreateTexture(): no memory for a %d x %d target\n", width, height);
        Unbind(texture);
        DeleteGLObjects(texture);
    }
}

void CreateDefaultTexture()
{
    g_Default = AllocTexture(16, 16, 0, kTextureFormatRGBA8);
    if (g_Default->pixels != nullptr)
        memset(g_Default->pixels, 0xFF, size_t(g_Default->width) * size_t(g_Default->height) * 4);
    UploadTexture(g_Default);
    g_pMainLog->Output("finished(2)!!\n");
}

void FreeDefaultTexture()
{
    if (g_Default != nullptr)
        DeleteTexture(g_Default);
    g_Default = nullptr;
}

void RecreateDefaultTexture()
{
    FreeDefaultTexture();
    CreateDefaultTexture();
}

GLTexture* Textures_DefaultTexture()
{
    return g_Default;
}

// ---- Binding ----------------------------------------------------------------------

void SetTexture(int32_t stage, GLTexture* texture)
{
    if (stage < 0 || stage > 7)
        return;
    GLTexture* target = texture != nullptr ? texture : g_Default;
    if (!g_TextureForceRebind && g_Stages[stage] == target && Texture_IsResident(target))
        return;
    if (!Graphics_IsUp() || target == nullptr)
        return;
    ActivateStage(stage);
    if (texture != nullptr && IsCurrentTarget(texture))
    {
        g_pMainLog->Output("Trying to set texture that is also bound as surface - bailing...\n");
        return;
    }
    const uint32_t mipMode =
        texture != nullptr ? g_RenderStateManager.GetAppliedSamplerState(stage, SS_MIPENABLE) : 0;
    if (NeedsUpload(target, mipMode))
    {
        if (Texture_IsResident(target))
            FlushTexture(target);
        UploadTexture(target, true, int32_t(mipMode));
    }
    ++g_TextureBindCount;
    // A texture that has no GL texture (a 0 x 0 one, a source that does not
    // decode) leaves nothing bound.
    g_GL.BindTexture(GL_TEXTURE_2D, target->glTexture != -1 ? GLuint(target->glTexture) : 0);
    g_Stages[stage] = target;
    g_TextureStageChanged[stage] = 0;
    ApplySamplerState();
}

void SetActiveTextureStage(int32_t stage)
{
    if (stage < 0 || stage > 7 || !Graphics_IsUp())
        return;
    ActivateStage(stage);
    if (g_Stages[stage] != nullptr)
        ApplySamplerState();
}

void BindDefaultTexture()
{
    if (g_Default == nullptr || !Graphics_IsUp())
        return;
    if (!Texture_IsResident(g_Default))
        UploadTexture(g_Default);
    if (g_Stages[g_ActiveStage] != g_Default)
        ++g_TextureBindCount;
    g_GL.BindTexture(GL_TEXTURE_2D, GLuint(g_Default->glTexture));
    g_Stages[g_ActiveStage] = g_Default;
    g_TextureStageChanged[g_ActiveStage] = 0;
    ApplySamplerState();
}

void ApplySamplerState()
{
    GLTexture* texture = g_Stages[g_ActiveStage] != nullptr ? g_Stages[g_ActiveStage] : g_Default;
    if (texture == nullptr || texture->glTexture == -1)
        return;
    if (g_TextureStageChanged[g_ActiveStage])
    {
        // GL holds another texture on this stage since an upload: the
        // parameters must reach the stage's own texture.
        g_GL.BindTexture(GL_TEXTURE_2D, GLuint(texture->glTexture));
        g_TextureStageChanged[g_ActiveStage] = 0;
    }
    GLTextureSamplerCache& cache = texture->sampler;
    if (!cache.force && cache.changeCount == g_SamplerChangeCount)
        return;
    const GraphicsSamplerStage& s = g_SamplerStages[g_ActiveStage];
    auto sendInt = [&](int32_t& cached, GLenum pname, int32_t value)
    {
        if (cache.force || cached != value)
        {
            g_GL.TexParameteri(GL_TEXTURE_2D, pname, value);
            cached = value;
        }
    };
    auto sendFloat = [&](float& cached, GLenum pname, float value)
    {
        if (cache.force || cached != value)
        {
            g_GL.TexParameterf(GL_TEXTURE_2D, pname, value);
            cached = value;
        }
    };
    sendInt(cache.magFilter, GL_TEXTURE_MAG_FILTER, s.magFilter == 1 ? GL_LINEAR : GL_NEAREST);
    const bool mipmaps = (texture->flags & kTextureHasMipmaps) != 0;
    sendInt(cache.minFilter, GL_TEXTURE_MIN_FILTER, SamplerMinFilter(s, mipmaps));
    if (mipmaps)
    {
        cache.mipFilter = int32_t(s.mipFilter);
        if (g_GraphicsCaps.lodBias)
            sendFloat(cache.lodBias, GL_TEXTURE_LOD_BIAS, s.lodBias);
        if (g_GraphicsCaps.anisotropic)
        {
            const int32_t anisotropy =
                s.mipFilter == 2 ? std::min(int32_t(s.maxAnisotropy), g_GraphicsCaps.maxAnisotropy) : 1;
            if (cache.force || cache.anisotropy != anisotropy)
            {
                g_GL.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, float(anisotropy));
                cache.anisotropy = anisotropy;
            }
        }
        if (g_GraphicsCaps.lodRange)
        {
            sendFloat(cache.minLod, GL_TEXTURE_MIN_LOD, s.minLod);
            sendFloat(cache.maxLod, GL_TEXTURE_MAX_LOD, s.maxLod);
        }
    }
    sendInt(cache.wrapU, GL_TEXTURE_WRAP_S, s.addressU == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    sendInt(cache.wrapV, GL_TEXTURE_WRAP_T, s.addressV == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    cache.force = false;
    cache.changeCount = g_SamplerChangeCount;
}

void MarkStageChanged()
{
    g_TextureStageChanged[g_ActiveStage] = 1;
}

GLTexture* Textures_StageBinding(int32_t stage)
{
    return stage >= 0 && stage < 8 ? g_Stages[stage] : nullptr;
}

int32_t Textures_ActiveStage()
{
    return g_ActiveStage;
}

void Textures_ResetActiveStage()
{
    g_GL.ActiveTexture(GL_TEXTURE0);
    g_ActiveStage = 0;
}

// ---- Residency ----------------------------------------------------------------------

void UploadTexture(GLTexture* texture, bool bindDefaultFirst, int32_t mipMode)
{
    if (texture == nullptr || !Graphics_IsUp())
        return;
    // The source bytes do not change: one that failed once fails again, and
    // a page drawn every frame would be decoded and logged every frame.
    if (texture->source != nullptr && (texture->flags & kTextureSourceFailed) != 0)
        return;
    // The driver keeps its own copy of the pixels (and a target's depth and
    // stencil), memory the memory manager never sees: a run under a limit (a
    // debugger's request) is charged for it before the driver is asked. A
    // charge refused makes nothing now and marks nothing failed; the texture
    // is made when it is next needed outside that run.
    if (!MemoryManager::ChargeRunLimit(DriverStoreBytes(texture)))
        return;
    if (bindDefaultFirst && texture != g_Default)
        BindDefaultTexture();
    if (texture->glTexture != -1)
        DeleteGLObjects(texture);
    texture->flags &= ~(kTextureHasMipmaps | kTextureNoRoom);
    if (texture->source != nullptr)
        UploadPage(texture, mipMode);
    else
    {
        g_pMainLog->Output("Texture #1 %d,%d\n", texture->width, texture->height);
        if (texture->pixels != nullptr)
        {
            g_pMainLog->Output("Texture #2 %d,%d\n", texture->width, texture->height);
            // The driver copies the pixels into memory of its own, from the
            // C library's heap the game's blocks may come from too: a copy
            // for the game leaves the same room as a target does.
            if (!DriverCopyHasRoom(texture))
                NoRoomForTexture(texture);
            else if (UploadPixels(texture, texture->pixels))
                PixelSteps(texture, mipMode, texture->pixels);
        }
        else if (texture->width > 0 && texture->height > 0 &&
                 !DriverHasRoom(DriverStoreBytes(texture), TargetShare()))
        {
            // Whoever asks for a target, the room it needs is asked for
            // first: a target that would take what its share must leave is
            // refused as one the driver could not back, before the driver is
            // asked.
            g_pMainLog->Output("CreateTexture(): no memory for a %d x %d target\n", texture->width,
                               texture->height);
        }
        else if (texture->width > 0 && texture->height > 0)
        {
            // Errors of earlier calls must not be taken for this target's.
            GLErrorsRaised(GL_OUT_OF_MEMORY);
            NewGLTexture(texture);
            g_GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texture->width, texture->height, 0, GL_RGBA,
                            GL_UNSIGNED_BYTE, nullptr);
            CreateTexture(texture, texture->width, texture->height);
        }
    }
    // Resident once it has a GL texture; a source that did not decode (or
    // whose kind is unknown) is marked failed above and never tried again.
    SetResident(texture, texture->glTexture != -1 || (texture->source == nullptr && texture->pixels == nullptr));
    if (!IsPowerOfTwo(texture->width) || !IsPowerOfTwo(texture->height))
        texture->flags |= kTextureNotPowerOfTwo;
    texture->sampler.force = true;
}

void PrefetchTexture(GLTexture* texture)
{
    if (texture == nullptr || !Graphics_IsUp())
        return;
    const uint32_t mipMode = g_RenderStateManager.GetSamplerState(0, SS_MIPENABLE);
    if (!NeedsUpload(texture, mipMode))
        return;
    if (Texture_IsResident(texture))
        FlushTexture(texture);
    UploadTexture(texture, true, int32_t(mipMode));
}

void Textures_PrepareForDraw(int32_t stage, GLTexture* texture)
{
    if (texture == nullptr || texture->source == nullptr || stage < 0 || stage > 7 || !Graphics_IsUp())
        return;
    const uint32_t mipMode = g_RenderStateManager.GetAppliedSamplerState(stage, SS_MIPENABLE);
    if (!NeedsUpload(texture, mipMode))
        return;
    if (Texture_IsResident(texture))
        FlushTexture(texture);
    UploadTexture(texture, true, int32_t(mipMode));
}

bool Textures_Drawable(const GLTexture* texture)
{
    return texture == nullptr || (texture->flags & kTextureNoRoom) == 0;
}

void FlushTexture(GLTexture* texture)
{
    if (texture == nullptr)
        return;
    SetResident(texture, false);
    texture->flags &= ~kTextureHasMipmaps;
    if (texture->glTexture != -1)
        Unbind(texture);
    DeleteGLObjects(texture);
    texture->sampler.force = true;
}

void DeleteTexture(GLTexture* texture)
{
    if (texture == nullptr)
        return;
    Graphics_ForgetBatchTexture(texture);
    Unbind(texture);
    SetResident(texture, false);
    DeleteGLObjects(texture);
    FreeStore(texture);
    Unlink(texture);
    if (texture == g_Default)
        g_Default = nullptr;
    delete texture;
}

bool UpdateTextureRegion(GLTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (texture == nullptr || texture->pixels == nullptr)
        return false;
    if (!Texture_IsResident(texture) || texture->glTexture == -1 || !Graphics_IsUp())
        return true;
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int32_t x1 = std::min(x + width, texture->width), y1 = std::min(y + height, texture->height);
    if (x1 <= x0 || y1 <= y0)
        return true;
    Graphics_FlushBatch();
    BindForChange(texture);
    g_GL.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    for (int32_t row = y0; row < y1; ++row)
        g_GL.TexSubImage2D(GL_TEXTURE_2D, 0, x0, row, x1 - x0, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                           texture->pixels + (size_t(row) * size_t(texture->width) + size_t(x0)) * 4);
    return true;
}

const uint8_t* GetTexturePixels(const GLTexture* texture, bool* pngOut, bool* compressedOut, int32_t* widthOut,
                                int32_t* heightOut)
{
    bool png = false, compressed = false;
    int width = 0, height = 0;
    const uint8_t* pixels = nullptr;
    if (texture != nullptr && texture->source == nullptr)
    {
        pixels = texture->pixels;
        width = texture->width;
        height = texture->height;
    }
    else if (texture != nullptr)
    {
        ImageSourceInfo info;
        const bool known = ImageSource_Read(texture->source, size_t(texture->sourceLength), &info);
        switch (info.kind)
        {
        case ImageSourceKind::Raw:
            if (known && info.rawKind != 1)
            {
                pixels = info.rawPixels;
                width = info.width;
                height = info.height;
            }
            break;
        case ImageSourceKind::Png:
            pixels = PNG_DecodeRGBA(texture->source, size_t(texture->sourceLength), &width, &height, false);
            png = pixels != nullptr;
            break;
        case ImageSourceKind::Qoif:
        case ImageSourceKind::QoifBzip2:
            pixels = QOIF_Decode(texture->source, size_t(texture->sourceLength), &width, &height, false);
            compressed = pixels != nullptr;
            break;
        case ImageSourceKind::PowerVR:
            break;
        default:
            g_pMainLog->Output("FAILED\n");
            break;
        }
    }
    if (pngOut != nullptr)
        *pngOut = png;
    if (compressedOut != nullptr)
        *compressedOut = compressed;
    if (widthOut != nullptr)
        *widthOut = pixels != nullptr ? width : 0;
    if (heightOut != nullptr)
        *heightOut = pixels != nullptr ? height : 0;
    return pixels;
}

void ReleaseTexturePixels(const uint8_t* pixels, bool png, bool compressed)
{
    if (png)
        PNG_Release(pixels);
    else if (compressed)
        QOIF_Free(pixels);
}

int32_t GetMaxTextureSize()
{
    return g_GraphicsCaps.maxTextureSize;
}

GLTexture* Textures_First()
{
    return g_First;
}

// ---- Render targets -----------------------------------------------------------------

bool PushRenderTarget()
{
    RenderTargets& t = Targets();
    if (t.top >= kMaxPushedTargets)
        return false;
    t.entries[t.top + 1] = t.entries[t.top];
    ++t.top;
    return true;
}

bool PopRenderTarget()
{
    RenderTargets& t = Targets();
    Graphics_FlushBatch();
    if (t.top == 0)
        return false;
    if (Graphics_IsUp())
        DetachExtraAttachments(t.entries[t.top]);
    const RenderTarget& below = t.entries[t.top - 1];
    Textures_RecordSourcePosition(kSourceFile, 2416);
    t.currentFramebuffer = below.framebuffer;
    if (Graphics_IsUp())
        BindFramebuffer(below.framebuffer);
    Graphics_SetTargetSize(below.width, below.height);
    --t.top;
    if (t.top == 0)
        g_GraphicsState.yFlip = 1;
    return true;
}

bool SetRenderTargetTexture(int32_t slot, GLTexture* texture)
{
    RenderTargets& t = Targets();
    Graphics_FlushBatch();
    if (slot < 0 || slot >= t.maxAttachments || texture == nullptr)
        return false;
    // A target whose GL objects were let go is made again; one that cannot
    // be made now (no room for it, or no framebuffer the driver can draw
    // to) is no target: the caller keeps drawing where it was.
    if (texture->glTexture == -1)
    {
        UploadTexture(texture, true, 0);
        if (texture->glTexture == -1 && Graphics_IsUp())
            return false;
    }
    if (slot == 0)
    {
        if (texture->framebuffer != 0)
        {
            SetFramebuffer(texture->framebuffer, texture->width, texture->height);
            g_GraphicsState.yFlip = -1;
        }
        return true;
    }
    RenderTarget& entry = t.entries[t.top];
    if (entry.framebuffer != 0 && Graphics_IsUp())
    {
        g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + GLenum(slot), GL_TEXTURE_2D,
                                  GLuint(texture->glTexture), 0);
        entry.attachments[slot] = texture->glTexture;
        SetDrawBuffers();
    }
    return true;
}

void SetFramebuffer(int32_t framebuffer, int32_t width, int32_t height)
{
    RenderTargets& t = Targets();
    RenderTarget& entry = t.entries[t.top];
    if (entry.framebuffer != 0 && Graphics_IsUp())
        DetachExtraAttachments(entry);
    Textures_RecordSourcePosition(kSourceFile, 396);
    if (Graphics_IsUp())
        BindFramebuffer(framebuffer);
    entry.framebuffer = framebuffer;
    entry.width = width;
    entry.height = height;
    t.currentFramebuffer = framebuffer;
    Graphics_SetTargetSize(width, height);
    SetDrawBuffers();
}

void SetDrawBuffers()
{
    RenderTargets& t = Targets();
    if (!Graphics_IsUp())
        return;
    const RenderTarget& entry = t.entries[t.top];
    if (entry.framebuffer == 0)
    {
        g_GL.DrawBuffer(GLenum(t.windowDrawBuffer));
        return;
    }
    GLenum buffers[kMaxAttachments] = {GL_COLOR_ATTACHMENT0};
    GLsizei n = 1;
    for (int32_t slot = 1; slot < t.maxAttachments; ++slot)
    {
        if (entry.attachments[slot] != 0)
            buffers[n++] = GL_COLOR_ATTACHMENT0 + GLenum(slot);
    }
    g_GL.DrawBuffers(n, buffers);
}

void BindFramebuffer(int32_t framebuffer)
{
    if (framebuffer == -1)
        g_pMainLog->Output("File: %s\n, Line: %d\n\n", g_Targets.file, g_Targets.line);
    g_GL.BindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
}

void Textures_RecordSourcePosition(const char* file, int32_t line)
{
    g_Targets.file = file;
    g_Targets.line = line;
}

int32_t Textures_CurrentFramebuffer()
{
    return g_Targets.currentFramebuffer;
}

int32_t Textures_RenderTargetTop()
{
    return g_Targets.top;
}

void Textures_ResetState()
{
    while (g_First != nullptr)
    {
        GLTexture* texture = g_First;
        g_First = texture->next;
        FreeStore(texture);
        delete texture;
    }
    g_Default = nullptr;
    std::fill(std::begin(g_Stages), std::end(g_Stages), nullptr);
    std::fill(std::begin(g_TextureStageChanged), std::end(g_TextureStageChanged), uint8_t(1));
    g_TextureForceRebind = false;
    g_TextureBindCount = 0;
    g_ActiveStage = 0;
    g_Targets = RenderTargets{};
}
