#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"

#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Table.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_StatesM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_Util.h"
#include "Linux/X11_WindowM.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstring>
#include <iterator>

uint8_t g_TextureStageChanged[8] = {1, 1, 1, 1, 1, 1, 1, 1};
bool g_TextureForceRebind = false;
int32_t g_TextureBindCount = 0;

namespace
{
GLTexture* g_First = nullptr;
GLTexture* g_Default = nullptr;
GLTexture* g_Stages[8] = {};
int32_t g_ActiveStage = 0;
int32_t g_CurrentFramebuffer = 0;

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

GLuint NewRenderbuffer(GLenum format, GLenum attachment, int32_t width, int32_t height)
{
    GLuint name = 0;
    g_GL.GenRenderbuffers(1, &name);
    g_GL.BindRenderbuffer(GL_RENDERBUFFER, name);
    g_GL.RenderbufferStorage(GL_RENDERBUFFER, format, width, height);
    g_GL.FramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, name);
    return name;
}

// The framebuffer of a render-target texture, cleared.
void CreateFramebuffer(GLTexture* texture, int32_t width, int32_t height)
{
    if (texture->glTexture == -1)
        return;
    BindForChange(texture);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GLuint framebuffer = 0;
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
    const int32_t* viewport = Graphics_GetViewportRect();
    g_GL.Viewport(0, 0, width, height);
    g_GL.Scissor(0, 0, width, height);
    g_GL.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    g_GL.ClearDepth(1.0);
    g_GL.Disable(GL_SCISSOR_TEST);
    g_GL.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    g_GL.Enable(GL_SCISSOR_TEST);
    g_GL.Viewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    g_GL.Scissor(viewport[0], viewport[1], viewport[2], viewport[3]);
    const GLenum status = g_GL.CheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        g_pMainLog->Output("CreateTexture(): Ooops frame buffer Kaput(1) 0x%04x (%d)\n", status, status);
    BindFramebuffer(g_CurrentFramebuffer);
}

void UploadStore(GLTexture* texture)
{
    GLuint name = 0;
    g_GL.GenTextures(1, &name);
    texture->glTexture = int32_t(name);
    BindForChange(texture);
    g_GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, texture->width, texture->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    texture->pixels);
    if (texture->pixels != nullptr)
        texture->flags |= kTextureLevel0Pixels;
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
} // namespace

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
        // Cleared: a texture never shows what the memory held before.
        texture->pixels =
            static_cast<uint8_t*>(MemAlloc(size_t(texture->width) * size_t(texture->height) * 4 + 16));
    }
    return texture;
}

GLTexture* CreateTextureFromPixels(const void* pixels, int32_t width, int32_t height)
{
    GLTexture* texture = AllocTexture(width, height, 0, 6);
    if (texture->pixels == nullptr)
        return texture;
    CopyRows(texture, pixels, width, height);
    UploadTexture(texture);
    g_pMainLog->Output("finished(2)!!\n");
    return texture;
}

void UploadTexture(GLTexture* texture)
{
    if (texture == nullptr || !Graphics_IsUp())
        return;
    if (texture->glTexture != -1)
        DeleteGLObjects(texture);
    g_pMainLog->Output("Texture #1 %d,%d\n", texture->width, texture->height);
    if (texture->pixels != nullptr)
    {
        g_pMainLog->Output("Texture #2 %d,%d\n", texture->width, texture->height);
        UploadStore(texture);
    }
    else if (texture->width > 0 && texture->height > 0)
    {
        UploadStore(texture);
        CreateFramebuffer(texture, texture->width, texture->height);
    }
    // PENDING(textures): mipmap chains for stages that ask for them.
    texture->flags |= kTextureResident;
    if (!IsPowerOfTwo(texture->width) || !IsPowerOfTwo(texture->height))
        texture->flags |= kTextureNotPowerOfTwo;
    texture->sampler.force = true;
}

void FlushTexture(GLTexture* texture)
{
    if (texture == nullptr)
        return;
    texture->flags &= ~(kTextureResident | kTextureHasMipmaps);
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
    texture->flags &= ~kTextureResident;
    DeleteGLObjects(texture);
    MemFree(texture->pixels);
    Unlink(texture);
    if (texture == g_Default)
        g_Default = nullptr;
    delete texture;
}

const uint8_t* GetTexturePixels(const GLTexture* texture)
{
    // PENDING(textures): textures decoded from a source read it back here.
    return texture != nullptr ? texture->pixels : nullptr;
}

GLTexture* Textures_First()
{
    return g_First;
}

void CreateDefaultTexture()
{
    g_Default = AllocTexture(16, 16, 0, 6);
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

void SetTexture(int32_t stage, GLTexture* texture)
{
    if (stage < 0 || stage > 7)
        return;
    GLTexture* target = texture != nullptr ? texture : g_Default;
    if (!g_TextureForceRebind && g_Stages[stage] == target && target != nullptr &&
        (target->flags & kTextureResident) != 0)
        return;
    if (!Graphics_IsUp() || target == nullptr)
        return;
    ActivateStage(stage);
    if (texture != nullptr && texture->framebuffer != -1 && texture->framebuffer == g_CurrentFramebuffer &&
        g_CurrentFramebuffer != 0)
    {
        g_pMainLog->Output("Trying to set texture that is also bound as surface - bailing...\n");
        return;
    }
    // PENDING(textures): a texture whose mipmap state does not suit the
    // stage's mip setting is uploaded again once mipmap chains exist.
    if ((target->flags & kTextureResident) == 0)
        UploadTexture(target);
    ++g_TextureBindCount;
    // A texture without pixels (0 x 0) has no GL texture: nothing is bound.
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
    if ((g_Default->flags & kTextureResident) == 0)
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

void BindFramebuffer(int32_t framebuffer)
{
    g_GL.BindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
}

int32_t Textures_CurrentFramebuffer()
{
    return g_CurrentFramebuffer;
}

namespace
{
constexpr int32_t kMaxPushedTargets = 100;
struct RenderTarget
{
    int32_t framebuffer;
    int32_t width;
    int32_t height;
};
struct RenderTargets
{
    bool ready = false;
    int32_t top = 0;
    RenderTarget entries[kMaxPushedTargets + 1] = {};
};
RenderTargets g_Targets;

// Set up at the first use: the base entry is the window.
RenderTargets& Targets()
{
    if (!g_Targets.ready)
    {
        g_Targets.ready = true;
        g_Targets.top = 0;
        g_Targets.entries[0] = {0, g_ClientWidth, g_ClientHeight};
    }
    return g_Targets;
}

void MakeCurrent(const RenderTarget& entry)
{
    g_CurrentFramebuffer = entry.framebuffer;
    if (Graphics_IsUp())
        BindFramebuffer(entry.framebuffer);
    Graphics_SetTargetSize(entry.width, entry.height);
}
} // namespace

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
    --t.top;
    // The window may have been resized since the stack was set up.
    if (t.top == 0)
        t.entries[0] = {0, g_ClientWidth, g_ClientHeight};
    MakeCurrent(t.entries[t.top]);
    if (t.top == 0)
        g_GraphicsState.yFlip = 1;
    return true;
}

bool SetRenderTargetTexture(int32_t slot, GLTexture* texture)
{
    RenderTargets& t = Targets();
    Graphics_FlushBatch();
    if (slot != 0 || texture == nullptr)
        return false;
    if (texture->glTexture == -1)
        UploadTexture(texture);
    if (texture->framebuffer > 0)
    {
        RenderTarget& entry = t.entries[t.top];
        entry = {texture->framebuffer, texture->width, texture->height};
        MakeCurrent(entry);
        g_GraphicsState.yFlip = -1;
    }
    return true;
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
        MemFree(texture->pixels);
        delete texture;
    }
    g_Default = nullptr;
    std::fill(std::begin(g_Stages), std::end(g_Stages), nullptr);
    std::fill(std::begin(g_TextureStageChanged), std::end(g_TextureStageChanged), uint8_t(1));
    g_TextureForceRebind = false;
    g_TextureBindCount = 0;
    g_ActiveStage = 0;
    g_CurrentFramebuffer = 0;
    g_Targets = RenderTargets{};
}
