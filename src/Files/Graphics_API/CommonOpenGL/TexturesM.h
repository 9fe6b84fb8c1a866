// OpenGL textures: the GLTexture record behind every texture id, whatever
// its origin (an encoded image kept in memory and decoded only when first
// drawn, raw pixels kept in a CPU copy, or a render target with its
// framebuffer); the eight texture stages with their bindings; lazy uploads
// that choose the decoder by the source's first four bytes; mipmap chains
// built on the CPU when the stage's mip setting asks for them; the sampler
// parameters applied to bound textures with a per-texture cache; unloading
// from video memory and reloading on the next use; and the stack of render
// targets (framebuffers with up to four colour attachments) that surfaces
// are drawn into. Every GL operation does nothing while graphics are down.
// Main thread only.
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
// The source did not decode (or its kind is unknown): it is not decoded,
// nor its failure logged, again; the texture stays without GL texture.
constexpr uint32_t kTextureSourceFailed = 0x100;
// The CPU copy is the creator's pixels (CreateTextureOverPixels): read, never
// written or freed here.
constexpr uint32_t kTexturePixelsBorrowed = 0x200;
// The last upload of the pixels was refused: the driver's copy of them would
// have taken the room of the address space that the runner and the driver
// keep. The texture stays without GL texture until an upload finds room.
constexpr uint32_t kTextureNoRoom = 0x400;

// Back-end formats.
constexpr int32_t kTextureFormatRGBA8 = 6;
constexpr int32_t kTextureFormatRGBA4 = 11;

struct GLTexture
{
    int32_t format = kTextureFormatRGBA8;
    int32_t width = 0; // store size in pixels
    int32_t height = 0;
    int32_t textureIndex = -1; // id in the texture table
    uint32_t flags = 0;
    int32_t glTexture = -1; // -1 while not in video memory
    int32_t framebuffer = -1;
    int32_t depthRenderbuffer = -1;
    int32_t stencilRenderbuffer = -1;
    GLTextureSamplerCache sampler;
    // The CPU copy of the pixels (width x height x 4 bytes), owned unless
    // kTexturePixelsBorrowed; null for data sources and render targets.
    uint8_t* pixels = nullptr;
    // Encoded image data the texture is decoded from (not owned: it lies in
    // the loaded game data file or in the creator's memory, which outlives
    // the texture), and the bytes available there.
    const uint8_t* source = nullptr;
    int32_t sourceLength = 0;
    // The mip word of a texture page (version-2 files); not 0 marks the
    // texture for mipmaps.
    uint32_t mipWord = 0;
    GLTexture* next = nullptr;
};

// What a creator reports of the texture it made.
struct GLTextureInfo
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t format = 0;
};

// ---- Creation (nothing is uploaded unless said) ------------------------------

// Flags of AllocTexture.
constexpr uint32_t kAllocRenderTarget = 0x2;
constexpr uint32_t kAllocDepthStencil = 0x4;

// A texture of width x height: a store rounded up to powers of two (not
// above the maximum texture size) when the device has no non-power-of-two
// support. A render target gets its GL texture and framebuffer at once; any
// other texture a cleared CPU store of its own, uploaded on first bind. A
// side of 0 gives a 0 x 0 record.
GLTexture* AllocTexture(int32_t width, int32_t height, uint32_t flags, int32_t format);
// A texture that keeps length bytes at data as its source; its size and
// format come from the source's header (0 x 0 for an unknown one). Not
// scalable: exempt from the global texture scale.
GLTexture* CreateTextureFromData(const void* data, int32_t length, GLTextureInfo* info, int32_t format,
                                 bool scalable);
// A texture from width x height RGBA pixels, copied and uploaded at once
// without mipmaps.
GLTexture* CreateTextureFromPixels(const void* pixels, int32_t width, int32_t height,
                                   GLTextureInfo* info = nullptr);
// A texture over width x height RGBA pixels that stay the caller's: they are
// not copied but read again whenever the texture is uploaded anew (after an
// unload, for other mipmaps), so they must stay alive and unchanged until the
// texture is deleted. Uploaded at once without mipmaps. A store larger than
// the picture (sides rounded up to powers of two) is made and filled as by
// CreateTextureFromPixels.
GLTexture* CreateTextureOverPixels(const void* pixels, int32_t width, int32_t height);
// Copies the rows into the CPU store and, when the texture is not in video
// memory, uploads it at once (a resident texture keeps its GL contents).
bool FillTexture(GLTexture* texture, int32_t width, int32_t height, const void* pixels);
// The framebuffer of a render target, cleared to transparent black.
void CreateTexture(GLTexture* texture, int32_t width, int32_t height);
// Whether an 8-bit RGBA render target of width x height (with AllocTexture's
// flags) has room now: the room asked for before the driver is asked for
// one, whoever asks, and refused without it. A target the game's code asks
// for leaves the game's room (MemoryManager_GameMayTakeOutside), one the
// runner's own drawing makes what the runner's own blocks leave
// (MemoryManager_RunnerMayTakeOutside). True without a limit.
bool Textures_TargetHasRoom(int32_t width, int32_t height, uint32_t flags);

// The default texture: 16 x 16 opaque white, bound wherever no texture is.
void CreateDefaultTexture();
void FreeDefaultTexture();
void RecreateDefaultTexture();
GLTexture* Textures_DefaultTexture();

// ---- Binding and sampling -----------------------------------------------------

// Binds a texture to stage 0-7 (null: the default texture), uploading it
// (again) when it is not in video memory or its mipmaps do not suit the
// stage's mip setting, and applies the stage's sampler state. A texture that
// is the current render target is not bound ("Trying to set texture that is
// also bound as surface - bailing...").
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

// ---- Residency -------------------------------------------------------------------

// Decodes and uploads. mipMode: the stage's mip-enable state (0 off, 1 on,
// 2 only for textures marked for mipmaps) or -1 for none. Room for the
// driver's copy of the pixels, and for a page's decode, is known before
// the driver is asked (a page the game's memory cannot take is asked of the
// runner's share next); a texture memory cannot take now, or whose copy the
// driver could not make, is marked kTextureNoRoom and made when it is next
// needed. For a page of the game file, game code (the game's share) gets
// that failure as its catchable out-of-memory error; the runner's own work
// only the mark and the log line "CreateTexture(): no memory for a W x H
// texture".
void UploadTexture(GLTexture* texture, bool bindDefaultFirst = false, int32_t mipMode = -1);
// Uploads now when the texture is not resident or its mipmaps do not suit
// stage 0's requested mip setting.
void PrefetchTexture(GLTexture* texture);
// Uploads a page of the game file that a draw is about to use (as its bind
// on the stage would) while the draw is being asked for, before it joins
// the batch: its decode and upload fail into the code that asked for the
// draw (UploadTexture), never into a later flush of the batch. Textures over
// pixels of the runner's (sprites made at run time, glyph caches) are
// uploaded at the flush as before.
void Textures_PrepareForDraw(int32_t stage, GLTexture* texture);
// False for a texture whose last upload found no room (kTextureNoRoom): a
// draw with it is passed over, this time.
bool Textures_Drawable(const GLTexture* texture);
// Unloads it from video memory; the next bind uploads it again (a render
// target comes back empty).
void FlushTexture(GLTexture* texture);
// Unbinds it everywhere, deletes its GL objects and frees the record.
void DeleteTexture(GLTexture* texture);
// A rectangle of the CPU store into the GL texture; false without a CPU
// store, true (nothing done) when not resident or the clipped rectangle is
// empty.
bool UpdateTextureRegion(GLTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
// The texture's image for reading back, with its size: the CPU store when
// there is no source; "RAW " rows (null for 16-bit ones); a fresh decode
// without the texture scale for PNG (*pngOut set: release with PNG_Release)
// and the compressed format (*compressedOut: QOIF_Free); null for PowerVR
// and, after "FAILED\n", for an unknown source.
const uint8_t* GetTexturePixels(const GLTexture* texture, bool* pngOut, bool* compressedOut,
                                int32_t* widthOut = nullptr, int32_t* heightOut = nullptr);
// Frees what GetTexturePixels handed out as its flags say.
void ReleaseTexturePixels(const uint8_t* pixels, bool png, bool compressed);
int32_t GetMaxTextureSize();
// Whether a texture is resident in video memory.
inline bool Texture_IsResident(const GLTexture* texture)
{
    return texture != nullptr && (texture->flags & kTextureResident) != 0;
}
// Every texture record, newest first.
GLTexture* Textures_First();

// ---- Render targets ----------------------------------------------------------------

// Copies the top entry onto a new one; false after 100 pushes.
bool PushRenderTarget();
// Back to the entry below; false at the base (the window).
bool PopRenderTarget();
// A render-target texture as colour slot 0-3 of the top entry; false for a
// slot outside the attachments the device offers (at most 4), and for a
// target whose GL objects went and cannot be made again now.
bool SetRenderTargetTexture(int32_t slot, GLTexture* texture);
void SetFramebuffer(int32_t framebuffer, int32_t width, int32_t height);
void SetDrawBuffers();
// Binds a framebuffer (0: the window's back buffer). Binding the name -1
// (a texture that is no render target) first logs the source position
// recorded last.
void BindFramebuffer(int32_t framebuffer);
void Textures_RecordSourcePosition(const char* file, int32_t line);
// The framebuffer drawing goes to, and the depth of the stack (0: only the
// window).
int32_t Textures_CurrentFramebuffer();
int32_t Textures_RenderTargetTop();

// Back to the start state: records forgotten (their GL objects go with the
// context), no bindings, framebuffer 0, the render-target stack unset. No GL
// calls.
void Textures_ResetState();
