// OpenGL textures: the GLTexture record behind every texture id, the eight
// texture stages with their bindings, the default texture bound wherever no
// texture is, the sampler parameters applied to bound textures, and the
// framebuffer of a render-target texture.
//
// PENDING(textures): only what the graphics core's start-up, frames and
// read-backs use is built here: textures from raw pixels (a CPU store
// uploaded on first bind) and render-target textures with their framebuffer.
// Textures that keep encoded image data as their source (texture pages,
// PNG, the compressed format, "RAW ", PowerVR), mipmap chains, the
// render-target stack and the texture debug log come with the texture
// layer; a data-source texture is never made here.
#pragma once

#include <cstdint>

// Sampler parameters last applied to a texture (-1: not yet applied).
struct GLTextureSamplerCache
{
    int32_t magFilter = -1;
    int32_t minFilter = -1;
    int32_t mipFilter = -1;
    int32_t wrapU = -1;
    int32_t wrapV = -1;
    float minLod = -1.0f;
    float maxLod = -1.0f;
    float lodBias = -1.0f;
    int32_t anisotropy = -1;
    bool force = true;
    int32_t changeCount = -1;
};

// GLTexture flags.
constexpr uint32_t kTextureWantsDepth = 0x1 | 0x8;
constexpr uint32_t kTextureNoScale = 0x2;
constexpr uint32_t kTextureNotPowerOfTwo = 0x4;
constexpr uint32_t kTextureWantsMipmaps = 0x10;
constexpr uint32_t kTextureHasMipmaps = 0x20;
constexpr uint32_t kTextureLevel0Pixels = 0x40;
constexpr uint32_t kTextureResident = 0x80;

struct GLTexture
{
    int32_t format = 6; // 6: RGBA, 8 bits a channel
    int32_t width = 0;  // store size in pixels
    int32_t height = 0;
    int32_t textureIndex = -1; // id in the texture table
    uint32_t flags = 0;
    int32_t glTexture = -1; // -1 while not in video memory
    int32_t framebuffer = -1;
    int32_t depthRenderbuffer = -1;
    int32_t stencilRenderbuffer = -1;
    GLTextureSamplerCache sampler;
    // The CPU copy of the pixels (width x height x 4 bytes), owned; null for
    // render targets.
    uint8_t* pixels = nullptr;
    GLTexture* next = nullptr;
};

// Flags of AllocTexture.
constexpr uint32_t kAllocRenderTarget = 0x2;
constexpr uint32_t kAllocDepthStencil = 0x4;

// A texture of width x height (rounded up to powers of two when the device
// has no non-power-of-two support). A render target gets its GL texture and
// framebuffer at once; any other texture a CPU store of its own, uploaded on
// first bind.
GLTexture* AllocTexture(int32_t width, int32_t height, uint32_t flags, int32_t format);
// A texture from width x height RGBA pixels, copied and uploaded at once.
GLTexture* CreateTextureFromPixels(const void* pixels, int32_t width, int32_t height);
// Unbinds it everywhere, deletes its GL objects and frees the record.
void DeleteTexture(GLTexture* texture);
// Unloads it from video memory; the next bind uploads it again (a render
// target comes back empty).
void FlushTexture(GLTexture* texture);
// Makes the GL texture from the CPU store (or the empty render target).
void UploadTexture(GLTexture* texture);
// The texture's pixels for reading back: its CPU store, or null.
const uint8_t* GetTexturePixels(const GLTexture* texture);
// Every texture record, newest first.
GLTexture* Textures_First();

// The default texture: 16 x 16 opaque white.
void CreateDefaultTexture();
void FreeDefaultTexture();
void RecreateDefaultTexture();
GLTexture* Textures_DefaultTexture();

// Binds a texture to stage 0-7 (null: the default texture), uploading it
// when it is not in video memory, and applies the stage's sampler state.
void SetTexture(int32_t stage, GLTexture* texture);
// Makes the stage active (glActiveTexture only when it changes) and applies
// the sampler state to the texture bound there.
void SetActiveTextureStage(int32_t stage);
// Binds the default texture to the active stage (start of every frame).
void BindDefaultTexture();
void ApplySamplerState();
// The stage-changed byte of the active stage: set whenever a GL texture is
// bound outside SetTexture or a bound texture loses its GL texture.
void MarkStageChanged();
// The texture bound on a stage (null: none recorded).
GLTexture* Textures_StageBinding(int32_t stage);
int32_t Textures_ActiveStage();
// Texture unit 0 active again (glActiveTexture) and recorded so (end of
// frame).
void Textures_ResetActiveStage();
// Set on a stage whose binding changed behind SetTexture's back; the draw
// binds such a stage again (forcing the bind) and clears it.
extern uint8_t g_TextureStageChanged[8];
// While set, SetTexture binds even a texture already bound.
extern bool g_TextureForceRebind;
// The number of real texture binds (statistics).
extern int32_t g_TextureBindCount;

// Binds a framebuffer (0: the window's back buffer).
void BindFramebuffer(int32_t framebuffer);
// The framebuffer drawing goes to.
int32_t Textures_CurrentFramebuffer();

// ---- Render targets ----------------------------------------------------------------
// The stack of targets that surfaces are drawn into: the base entry is the
// window's back buffer, at most 100 entries are pushed on it. While a
// framebuffer is the target the y-flip sign is -1 (surfaces are stored
// upside down and come out upright when sampled).
//
// PENDING(textures): the colour attachments 1-3 of programs with several
// outputs come with the texture layer's full stack; here slot 0 is the
// target and the other slots are refused.

// Copies the top entry onto a new one; false after 100 pushes.
bool PushRenderTarget();
// Back to the entry below; false at the base (the window).
bool PopRenderTarget();
// A render-target texture as colour slot 0 of the top entry.
bool SetRenderTargetTexture(int32_t slot, GLTexture* texture);
// The depth of the stack (0: only the window).
int32_t Textures_RenderTargetTop();

// Back to the start state: records forgotten (their GL objects go with the
// context), no bindings, framebuffer 0. No GL calls.
void Textures_ResetState();
