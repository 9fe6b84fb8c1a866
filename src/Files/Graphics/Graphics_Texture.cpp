/*
 * Keeps a table of textures addressed by integer ids and turns draw requests into textured
 * vertices for the back end's batches. Creation calls obtain a back-end texture and register it in
 * a slot with its image size and texel size. Draw calls look the slot up, place the corners, scale
 * pixel positions to texture coordinates and write triangles at the current GR_Depth. Draws come
 * by texture id, for an image or part of it, or by page entry, for a cropped rectangle on a page.
 * Freed slots stay in the table for reuse, so an id names its texture only until that texture is
 * freed.
 */
#include "Files/Graphics/Graphics_Texture.h"

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics/Graphics_TextureQuad.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchQuadM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Read through RenderTargetFlags each time a target is made or its room is asked about, so a
// change affects later targets and leaves existing ones as they are.
bool g_SurfaceDepthDisabled = false;

// The index is the texture id. Holding pointers keeps a slot's address steady while the array
// grows; only FreeSlots ends a slot's life.
TArray<TextureSlot*> g_TextureSlots;

namespace
{

// Hands out the lowest free id before growing the table: with slots 0 to 2 and slot 1 freed it
// returns 1, and with none free it returns 3. A reused slot still holds the old sizes until
// Register overwrites them.
int32_t TakeSlot()
{
    for (int32_t id = 0; id < g_TextureSlots.Count(); ++id)
    {
        if (!g_TextureSlots[id]->inUse)
        {
            g_TextureSlots[id]->inUse = 1;
            return id;
        }
    }
    TextureSlot* slot = new TextureSlot{};
    slot->inUse = 1;
    g_TextureSlots.Add(slot);
    return g_TextureSlots.Count() - 1;
}

// A side of 256 gives 0.00390625. A side of 0 or less gives 1, which avoids dividing by zero.
float Reciprocal(int32_t side)
{
    return side > 0 ? 1.0f / float(side) : 1.0f;
}

// A slot for the texture with the given image size and texel size.
int32_t Register(GLTexture* texture, int32_t width, int32_t height, float texelWidth, float texelHeight)
{
    const int32_t id = TakeSlot();
    TextureSlot& slot = *g_TextureSlots[id];
    slot.texture = texture;
    // The slot stores each side as a signed 16-bit number, which holds up to 32767.
    slot.width = int16_t(width);
    slot.height = int16_t(height);
    slot.texelWidth = texelWidth;
    slot.texelHeight = texelHeight;
    // Without a texture the slot is still taken and its id returned, so a valid id does not prove
    // that there is a texture behind it. With one, the texture gets its id written back.
    if (texture != nullptr)
        texture->textureIndex = id;
    return id;
}

// Texel size from the back end's store.
int32_t RegisterByStore(GLTexture* texture, int32_t width, int32_t height)
{
    // The store may be larger than the image. A 100-pixel-wide image in a store 128 wide gets a
    // texel width of 1/128, so its right edge lies at 100/128 = 0.78125 and not at 1.
    return Register(texture, width, height, texture != nullptr ? Reciprocal(texture->width) : 1.0f,
                    texture != nullptr ? Reciprocal(texture->height) : 1.0f);
}

// Size and texel size from a source's header.
int32_t RegisterByHeader(GLTexture* texture, const GLTextureInfo& info)
{
    // Positions are measured in the header's pixels whatever size the store has: on a page whose
    // header says 2048, x = 512 gives 0.25.
    return Register(texture, info.width, info.height, Reciprocal(info.width), Reciprocal(info.height));
}

// Deletes the slot records alone. Back-end textures still referenced by them are not deleted, so a
// caller that wants them gone must do that first.
void FreeSlots()
{
    for (TextureSlot* slot : g_TextureSlots)
        delete slot;
    g_TextureSlots.Clear();
}

// Null for a missing entry as well as for an entry whose texture id is not in use, so the entry
// draws need one check for both.
TextureSlot* EntrySlot(const TexturePageEntry* entry)
{
    return entry != nullptr ? GR_Texture_GetEntry(entry->texture) : nullptr;
}

// Drops the fraction: 0.5 gives 127.5 and so 127. The negated comparison sends NaN to 0 along with
// zero and negative values, and values from 1 up stop at 255, so the conversion stays in range.
uint32_t TruncatedAlphaByte(float alpha)
{
    const float scaled = alpha * 255.0f;
    if (!(scaled > 0.0f))
        return 0;
    return scaled >= 255.0f ? 255u : uint32_t(scaled);
}

// Same limits as TruncatedAlphaByte but rounded to nearest, so 0.5 gives 128 where the other gives
// 127. Exchanging the two shifts the alpha of translucent draws by one step.
uint32_t RoundedAlphaByte(float alpha)
{
    const float scaled = alpha * 255.0f;
    if (!(scaled > 0.0f))
        return 0;
    return scaled >= 255.0f ? 255u : uint32_t(std::lround(scaled));
}

// The colour's own top byte is discarded and replaced: 0xFFFFFF with alpha byte 127 becomes
// 0x7FFFFFFF.
uint32_t Packed(int32_t colour, uint32_t alphaByte)
{
    return (uint32_t(colour) & 0xFFFFFFu) | (alphaByte << 24);
}

// The texture's quad: six vertices of a triangle list, or null.
VertexTextured* Quad(GLTexture* texture)
{
    return Graphics_AllocTexturedQuad(texture);
}

struct Corner
{
    float x, y, u, v;
    uint32_t colour;
};

// The initialiser follows the vertex's field order, texture coordinates first and position after
// the colour. Depth is taken from GR_Depth at the moment of writing, so it has to be set before
// the draw call.
VertexTextured At(const Corner& c)
{
    return {c.u, c.v, c.colour, c.x, c.y, GR_Depth};
}

// The standard split: top-left, top-right, bottom-right, bottom-right,
// bottom-left, top-left.
void WriteStandard(VertexTextured* v, const Corner& tl, const Corner& tr, const Corner& br, const Corner& bl)
{
    // The caller must have room for six vertices. Both triangles share the diagonal from top-left
    // to bottom-right, and differing corner colours blend along it.
    v[0] = At(tl);
    v[1] = At(tr);
    v[2] = At(br);
    v[3] = At(br);
    v[4] = At(bl);
    v[5] = At(tl);
}

// Corners (x0, y0) to (x1, y1) at pivot (px, py): rotated by angle when
// |angle| reaches the threshold, else axis-aligned.
void PlaceCorners(float px, float py, float x0, float y0, float x1, float y1, float angle, float threshold,
                  Corner* tl, Corner* tr, Corner* br, Corner* bl)
{
    // Below the threshold the sine and cosine are skipped, so the edges stay exactly straight.
    if (std::fabs(angle) < threshold)
    {
        tl->x = px + x0, tl->y = py + y0;
        tr->x = px + x1, tr->y = py + y0;
        br->x = px + x1, br->y = py + y1;
        bl->x = px + x0, bl->y = py + y1;
        return;
    }
    // The angle is in radians. With y growing downward a positive angle turns counter-clockwise:
    // at a quarter turn the offset (10, 0) lands at (px, py - 10), straight above the pivot.
    const float s = std::sin(angle), c = std::cos(angle);
    auto turn = [&](Corner* corner, float lx, float ly)
    {
        corner->x = px + lx * c + ly * s;
        corner->y = py - lx * s + ly * c;
    };
    turn(tl, x0, y0);
    turn(tr, x1, y0);
    turn(br, x1, y1);
    turn(bl, x0, y1);
}

// Texture coordinates stay with their corners however PlaceCorners moved them, so the picture
// turns or mirrors with the quad.
void SetUV(Corner* tl, Corner* tr, Corner* br, Corner* bl, float u0, float v0, float u1, float v1)
{
    tl->u = u0, tl->v = v0;
    tr->u = u1, tr->v = v0;
    br->u = u1, br->v = v1;
    bl->u = u0, bl->v = v1;
}

// The four colours run clockwise from the top-left corner, the order in which the draw calls fill
// their arrays.
void SetColours(Corner* tl, Corner* tr, Corner* br, Corner* bl, const uint32_t* colours)
{
    tl->colour = colours[0];
    tr->colour = colours[1];
    br->colour = colours[2];
    bl->colour = colours[3];
}

// The texture coordinates of an entry's rectangle on its page.
struct EntryUV
{
    float u0, v0, u1, v1;
};
// The page size w and h is used here, not the crop size, since an item may be stored on the page
// at another scale. An entry at x = 64 with w = 32 on a page 256 wide spans 0.25 to 0.375.
inline EntryUV UVOf(const TexturePageEntry& e, const TextureSlot& slot)
{
    return {float(e.x) * slot.texelWidth, float(e.y) * slot.texelHeight, float(e.x + e.w) * slot.texelWidth,
            float(e.y + e.h) * slot.texelHeight};
}

// Changes the entry itself, not a copy. A zero crop side becomes 1 for good, after which the entry
// also qualifies for the quick path of GR_Texture_DrawTPE.
void FixCrop(TexturePageEntry* entry)
{
    if (entry->cropWidth == 0)
        entry->cropWidth = 1;
    if (entry->cropHeight == 0)
        entry->cropHeight = 1;
}

// The Ext quad turned by angle (out of line: the common unturned quad then
// keeps its values in registers).
__attribute__((noinline)) void WriteTurned(GLTexture* texture, const uint32_t* colours, float l, float t,
                                           float r, float b, float x, float y, float angle, float u0,
                                           float v0, float u1, float v1)
{
    // l and t are distances from the pivot back to the left and top edges, hence the minus signs;
    // r and b reach forward to the right and bottom edges.
    Corner tl, tr, br, bl;
    PlaceCorners(x, y, -l, -t, r, b, angle, 0.001f, &tl, &tr, &br, &bl);
    SetUV(&tl, &tr, &br, &bl, u0, v0, u1, v1);
    SetColours(&tl, &tr, &br, &bl, colours);
    VertexTextured* v = Quad(texture);
    if (v != nullptr)
        WriteStandard(v, tl, tr, br, bl);
}

__attribute__((always_inline)) inline void WriteUnturned(GLTexture* texture, const uint32_t* colours,
                                                         float x0, float y0, float x1, float y1, float u0,
                                                         float v0, float u1, float v1)
{
    // With the colours in locals, writing vertices through v cannot force them to be read again
    // from memory.
    const uint32_t c0 = colours[0], c1 = colours[1], c2 = colours[2], c3 = colours[3];
    if (VertexTextured* v = Quad(texture))
        GR_WriteUnturnedQuad(v, c0, c1, c2, c3, x0, y0, x1, y1, u0, v0, u1, v1);
}

// The Ext quad of a rectangle of crop size at an offset inside the image.
// Most draws are not turned.
bool WriteExt(GLTexture* texture, const uint32_t* colours, float xOffset, float yOffset, float cropWidth,
              float cropHeight, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale,
              float angle, float u0, float v0, float u1, float v1)
{
    // Distances from the pivot to the edges. With origin 16, offset 4, crop width 20 and scale 2,
    // l is 24 and r is 40 - 24 = 16, so the quad runs from x - 24 to x + 16. A negative scale
    // turns both signs round and mirrors the picture about the pivot.
    const float l = (xOrigin - xOffset) * xScale;
    const float t = (yOrigin - yOffset) * yScale;
    const float r = cropWidth * xScale - l;
    const float b = cropHeight * yScale - t;
    // The angle is in radians. WriteTurned passes the same 0.001 limit to PlaceCorners, so what is
    // sent there does get rotated; the negated test sends NaN that way too.
    if (!(std::fabs(angle) < 0.001f))
        WriteTurned(texture, colours, l, t, r, b, x, y, angle, u0, v0, u1, v1);
    else
        WriteUnturned(texture, colours, x + -l, y + -t, x + r, y + b, u0, v0, u1, v1);
    // True even when the batch gave no vertices: the result tells the caller that the texture was
    // found, not that something was drawn.
    return true;
}

// Steps 2 and 3 of drawing a part of an entry: a part that starts left of
// (above) the cropped rectangle moves the pivot by the cut-off amount and
// starts at its first column (row).
struct PartClip
{
    // The pivot after the move, the size that remains, and the start measured from the cropped
    // rectangle's own corner. left and top are never negative, since ClipPartStart sets them to 0
    // or to a distance inward.
    float x, y, width, height, left, top;
};
// Handles only the starting edges; the far edges are left to the caller. The result's width or
// height may be zero or negative when the part ends before the cropped rectangle begins: offset
// 10, left 0 and width 5 leave -5.
PartClip ClipPartStart(const TexturePageEntry& e, float left, float top, float width, float height, float x,
                       float y, float xScale, float yScale, float s, float c)
{
    PartClip p = {x, y, width, height, 0.0f, 0.0f};
    if (float(e.xOffset) > left)
    {
        // Offset 10, left 4, width 20 and scale 2 at angle 0: d is 6, the pivot moves right by 12,
        // and 14 columns remain, starting at column 0.
        const float d = float(e.xOffset) - left;
        p.x += c * d * xScale;
        p.y -= s * d * yScale;
        p.width -= d;
        p.left = 0.0f;
    }
    else
    {
        // A part that starts inside the crop keeps its pivot and width: offset 10 and left 15
        // start at column 5.
        p.left = left - float(e.xOffset);
    }
    if (float(e.yOffset) > top)
    {
        const float d = float(e.yOffset) - top;
        p.x += s * d * xScale;
        p.y += c * d * yScale;
        p.height -= d;
        p.top = 0.0f;
    }
    else
    {
        p.top = top - float(e.yOffset);
    }
    return p;
}

// Tile starts: the first column (row) from x rounded, brought to the
// remainder by the tile size in (-size, 0] and then moved right to the
// first tile that reaches the area.
int32_t FirstTile(int32_t at, int32_t size, float areaStart)
{
    // The remainder takes the sign of the dividend, so a positive one is moved back a tile. For 70
    // and size 32 the remainder 6 becomes -26. The size must be above 0, which
    // GR_Texture_DrawTiled checks before calling.
    int32_t r = at % size;
    if (r > 0)
        r -= size;
    // Skips the tiles that end before the area. From -26 with size 32 and an area starting at 100,
    // 126 / 32 rounds up to 4, less 1 is 3, giving -26 + 96 = 70; that tile reaches 102.
    const double needed = std::ceil((double(areaStart) - double(r)) / double(size)) - 1.0;
    const double k = std::max(0.0, needed);
    // Worked out in double and capped, so a far-off area cannot push the conversion beyond 32
    // bits.
    return int32_t(std::min(double(r) + k * double(size), double(INT32_MAX)));
}

// A render target's flags: with depth and stencil unless surfaces go without.
uint32_t RenderTargetFlags()
{
    // Shared by creation and by GR_Texture_TargetHasRoom, so the question about room is asked for
    // the same buffers that creation then requests.
    return kAllocRenderTarget | (g_SurfaceDepthDisabled ? 0 : kAllocDepthStencil);
}
} // namespace

// ---- Creation -------------------------------------------------------------------

int32_t GR_Texture_Create(int32_t width, int32_t height, bool renderTarget, uint8_t, int32_t format)
{
    // Formats 1 and 2 are translated to the back end's numbers; any other value, such as the 4
    // passed by GR_Texture_CreateFromAlpha8, falls back to RGBA with 8 bits a channel.
    const int32_t backEndFormat = format == 1 ? 12 : format == 2 ? 13 : kTextureFormatRGBA8;
    GLTexture* texture = AllocTexture(width, height, renderTarget ? RenderTargetFlags() : 0, backEndFormat);
    return RegisterByStore(texture, width, height);
}

bool GR_Texture_TargetHasRoom(int32_t width, int32_t height)
{
    return Textures_TargetHasRoom(width, height, RenderTargetFlags());
}

int32_t GR_Texture_CreateFromImage(const void* data, int32_t length)
{
    GLTextureInfo info;
    GLTexture* texture = CreateTextureFromData(data, length, &info, kTextureFormatRGBA8, false);
    return RegisterByHeader(texture, info);
}

// Wraps a texture made elsewhere. The texel size comes from the given size and not from the store,
// so the whole image spans 0 to 1. GR_Texture_Free will delete the texture; an owner that wants to
// keep it must use GR_Texture_Forget.
int32_t GR_Texture_CreateFromNative(GLTexture* texture, int32_t width, int32_t height)
{
    return Register(texture, width, height, Reciprocal(width), Reciprocal(height));
}

int32_t GR_Texture_CreateFromRGBA(int32_t width, int32_t height, const void* data, int32_t length)
{
    // The length decides how the data is read: exactly four bytes a pixel means raw pixels, so 64
    // x 64 needs 16384. The 64-bit product keeps large sizes from overflowing before the
    // comparison.
    if (width > 0 && height > 0 && int64_t(length) == int64_t(width) * height * 4)
        return RegisterByStore(CreateTextureFromPixels(data, width, height), width, height);
    // Any other length is taken as encoded image data. The slot then keeps the caller's size,
    // while the texel size follows the size in the data's header.
    GLTextureInfo info;
    GLTexture* texture = CreateTextureFromData(data, length, &info, kTextureFormatRGBA8, false);
    return Register(texture, width, height, Reciprocal(info.width), Reciprocal(info.height));
}

int32_t GR_Texture_CreateFromBitmap32(const CBitmap32* bitmap)
{
    if (bitmap == nullptr)
        return -1;
    int32_t length = 0;
    const uint32_t* pixels = bitmap->GetData(&length);
    const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
    // The bitmap is the one CPU copy of its pixels beside the driver's.
    if (pixels != nullptr && width > 0 && height > 0 && int64_t(length) == int64_t(width) * height * 4)
    {
        GLTexture* texture = CreateTextureOverPixels(pixels, width, height);
        // A copy the driver could not be given makes no texture: the frame's
        // maker answers for it rather than drawing nothing later.
        if ((texture->flags & kTextureNoRoom) != 0)
        {
            // No slot has been taken at this point, so deleting the texture undoes everything and
            // no id is used up.
            DeleteTexture(texture);
            return -1;
        }
        return RegisterByStore(texture, width, height);
    }
    // Reached when the pixels are missing, the size is empty or the length does not match; the
    // general call then sorts out the data by its length.
    return GR_Texture_CreateFromRGBA(width, height, pixels, length);
}

int32_t GR_Texture_CreateFromPage(const void* data, int32_t length, bool scalable)
{
    GLTextureInfo info;
    GLTexture* texture = CreateTextureFromData(data, length, &info, kTextureFormatRGBA8, scalable);
    return RegisterByHeader(texture, info);
}

int32_t GR_Texture_CreateFromAlpha8(int32_t width, int32_t height, const uint8_t* alpha)
{
    const int32_t id = GR_Texture_Create(width, height, false, 0, 4);
    GLTexture* texture = GR_Texture_GetGLTexture(id);
    // The id is returned even when there is nothing to fill, so the caller still owns a slot and
    // has to free it.
    if (texture == nullptr || alpha == nullptr || width <= 0 || height <= 0)
        return id;
    TArray<uint32_t> pixels;
    pixels.Resize(width * height);
    // Every pixel is white, with the mask value as its alpha in the top byte: 0x80 becomes
    // 0x80FFFFFF.
    for (int32_t i = 0; i < width * height; ++i)
        pixels[i] = 0xFFFFFFu | uint32_t(alpha[i]) << 24;
    FillTexture(texture, width, height, pixels.Data());
    return id;
}

// ---- Queries and life cycle -----------------------------------------------------

bool GR_Texture_Exists(int32_t id)
{
    // The range is tested before the slot is touched, so -1 and ids past the end are simply
    // unknown. An id that was freed and handed out again exists once more, now for another
    // texture.
    return id >= 0 && id < g_TextureSlots.Count() && g_TextureSlots[id]->inUse;
}

TextureSlot* GR_Texture_GetEntry(int32_t id)
{
    return GR_Texture_Exists(id) ? g_TextureSlots[id] : nullptr;
}

// Null has two meanings here: an unknown id, or a slot that was registered without a texture.
GLTexture* GR_Texture_GetGLTexture(int32_t id)
{
    TextureSlot* slot = GR_Texture_GetEntry(id);
    return slot != nullptr ? slot->texture : nullptr;
}

// The share of the store's width that the image covers, which is 1 when the two are equal. An
// unknown id also gives 1, so callers can scale by the result without a check.
float GR_Texture_GetUVWidth(int32_t id)
{
    const TextureSlot* slot = GR_Texture_GetEntry(id);
    return slot != nullptr ? float(slot->width) * slot->texelWidth : 1.0f;
}

float GR_Texture_GetUVHeight(int32_t id)
{
    const TextureSlot* slot = GR_Texture_GetEntry(id);
    return slot != nullptr ? float(slot->height) * slot->texelHeight : 1.0f;
}

// Counts free slots too, which makes it the upper bound for walking ids and not the number of live
// textures.
int32_t GR_Texture_Count()
{
    return g_TextureSlots.Count();
}

void GR_Texture_Free(int32_t id)
{
    TextureSlot* slot = GR_Texture_GetEntry(id);
    if (slot == nullptr)
        return;
    // The back-end texture goes first, then the slot is cleared and left for TakeSlot. Anything
    // still holding this id will find nothing, or a different texture once the slot is reused.
    DeleteTexture(slot->texture);
    slot->texture = nullptr;
    slot->inUse = 0;
}

// Gives up the id without deleting the texture, for a texture that has another owner or is already
// gone. Using it on a texture nobody else holds would leak it.
void GR_Texture_Forget(int32_t id)
{
    TextureSlot* slot = GR_Texture_GetEntry(id);
    if (slot == nullptr)
        return;
    slot->texture = nullptr;
    slot->inUse = 0;
}

// Neither this nor the priority call below does anything, so their ids need not be valid.
void GR_Texture_Preload(int32_t) {}

void GR_Texture_SetPriority(int32_t, int32_t) {}

// Drops the table but deletes no back-end texture and leaves the surface records alone;
// GR_Texture_FreeAll is the call that releases all three.
void GR_Texture_Shutdown()
{
    FreeSlots();
}

void GR_Texture_FreeAll()
{
    // Textures must be deleted while the slots still point to them. The table is emptied before
    // the surfaces are freed, so a GR_Texture_Free on a surface's old id finds no slot and cannot
    // delete a texture a second time.
    for (TextureSlot* slot : g_TextureSlots)
    {
        if (slot->inUse)
            DeleteTexture(slot->texture);
    }
    FreeSlots();
    // Every surface record goes with the textures (their ids name nothing
    // any more).
    Surface_FreeAll();
}

void GR_Texture_FlushAll()
{
    // Walks the back end's own list and not the slots, so it also reaches textures without an id.
    // The next link is read after the flush, so flushing must leave the texture in that list.
    for (GLTexture* texture = Textures_First(); texture != nullptr; texture = texture->next)
        FlushTexture(texture);
}

// ---- Quad writers -------------------------------------------------------------------

bool GR_Texture_Draw(int32_t id, float x, float y)
{
    const TextureSlot* slot = GR_Texture_GetEntry(id);
    if (slot == nullptr)
        return false;
    // White leaves the picture's own colours in place, and the current draw alpha applies.
    const uint32_t* colours = Draw_CornerColours(0xFFFFFFu, Draw_GetAlpha());
    WriteUnturned(slot->texture, colours, x + 0.0f, y + 0.0f, x + float(slot->width), y + float(slot->height),
                  0.0f, 0.0f, float(slot->width) * slot->texelWidth, float(slot->height) * slot->texelHeight);
    return true;
}

namespace
{
// Takes what the quick path of GR_Texture_DrawTPE turns away: a missing entry, a zero crop side,
// an alpha other than the kept one, or no batch open for the page. Here Quad may start a new
// batch.
__attribute__((noinline)) bool DrawTPEGeneral(TexturePageEntry* entry, float x, float y)
{
    const TextureSlot* slot = EntrySlot(entry);
    if (slot == nullptr)
        return false;
    FixCrop(entry);
    const uint32_t* colours = Draw_CornerColours(0xFFFFFFu, Draw_GetAlpha());
    const float px = x + float(entry->xOffset), py = y + float(entry->yOffset);
    const EntryUV uv = UVOf(*entry, *slot);
    WriteUnturned(slot->texture, colours, px + 0.0f, py + 0.0f, px + float(entry->cropWidth),
                  py + float(entry->cropHeight), uv.u0, uv.v0, uv.u1, uv.v1);
    return true;
}
} // namespace

bool GR_Texture_DrawTPE(TexturePageEntry* entry, float x, float y)
{
    // As the Ext draw: white at the kept alpha into a batch open for the
    // page without a call, anything else the general way.
    if (entry != nullptr && entry->cropWidth != 0 && entry->cropHeight != 0 &&
        !(std::fabs(Draw_GetAlpha() - g_DrawWhiteCorners.alpha) > 0.0001f))
    {
        const TextureSlot* slot = GR_Texture_GetEntry(entry->texture);
        if (slot != nullptr)
        {
            if (VertexTextured* v = Graphics_TryTexturedQuad(slot->texture))
            {
                // The kept corners stand in for alphas within 0.0001 of their own, about a
                // fortieth of one step of the alpha byte, so nothing needs packing here.
                const uint32_t* c = g_DrawWhiteCorners.corners;
                const float px = x + float(entry->xOffset), py = y + float(entry->yOffset);
                const EntryUV uv = UVOf(*entry, *slot);
                GR_WriteUnturnedQuad(v, c[0], c[1], c[2], c[3], px + 0.0f, py + 0.0f, px + float(entry->cropWidth),
                                     py + float(entry->cropHeight), uv.u0, uv.v0, uv.u1, uv.v1);
                return true;
            }
        }
    }
    return DrawTPEGeneral(entry, x, y);
}

bool GR_Texture_DrawTPEPos(TexturePageEntry* entry, int32_t colour, float x1, float y1, float x2, float y2,
                           float x3, float y3, float x4, float y4, float alpha)
{
    const TextureSlot* slot = EntrySlot(entry);
    if (slot == nullptr)
        return false;
    const uint32_t* colours = Draw_CornerColours(uint32_t(colour), alpha);
    // The four points run clockwise from the picture's top-left corner and are used as given,
    // without the entry's crop offset. Each triangle maps the picture separately, so a shape that
    // is not a parallelogram shows a bend along the diagonal.
    Corner tl = {x1, y1, 0, 0, 0}, tr = {x2, y2, 0, 0, 0}, br = {x3, y3, 0, 0, 0}, bl = {x4, y4, 0, 0, 0};
    SetUV(&tl, &tr, &br, &bl, float(entry->x) * slot->texelWidth, float(entry->y) * slot->texelHeight,
          float(entry->x + entry->w) * slot->texelWidth, float(entry->y + entry->h) * slot->texelHeight);
    SetColours(&tl, &tr, &br, &bl, colours);
    if (VertexTextured* v = Quad(slot->texture))
        WriteStandard(v, tl, tr, br, bl);
    return true;
}

bool GR_Texture_DrawExt(int32_t id, int32_t colour, float xOrigin, float yOrigin, float x, float y,
                        float xScale, float yScale, float angle, float alpha)
{
    TextureSlot* slot = GR_Texture_GetEntry(id);
    if (slot == nullptr)
        return false;
    if (slot->width == 0 || slot->height == 0)
    {
        // An empty slot is changed for good to 8 x 8 with a texel size of 1/8, so the quad has an
        // area and its coordinates still run from 0 to 1, as 8 x 0.125 = 1.
        slot->width = slot->height = 8;
        slot->texelWidth = slot->texelHeight = 0.125f;
    }
    const uint32_t packed = Packed(colour, TruncatedAlphaByte(alpha));
    const uint32_t colours[4] = {packed, packed, packed, packed};
    return WriteExt(slot->texture, colours, 0.0f, 0.0f, float(slot->width), float(slot->height), xOrigin,
                    yOrigin, x, y, xScale, yScale, angle, 0.0f, 0.0f, float(slot->width) * slot->texelWidth,
                    float(slot->height) * slot->texelHeight);
}

namespace
{
__attribute__((noinline)) bool DrawTPEExtGeneral(TexturePageEntry* entry, int32_t colour, float xOrigin,
                                                 float yOrigin, float x, float y, float xScale, float yScale,
                                                 float angle, float alpha)
{
    const TextureSlot* slot = EntrySlot(entry);
    if (slot == nullptr)
        return false;
    const uint32_t* colours = Draw_CornerColours(uint32_t(colour), alpha);
    // Must come before the crop sizes are read below, or an entry with a zero crop side would give
    // a quad without area.
    FixCrop(entry);
    const EntryUV uv = UVOf(*entry, *slot);
    return WriteExt(slot->texture, colours, float(entry->xOffset), float(entry->yOffset),
                    float(entry->cropWidth), float(entry->cropHeight), xOrigin, yOrigin, x, y, xScale, yScale,
                    angle, uv.u0, uv.v0, uv.u1, uv.v1);
}
} // namespace

bool GR_Texture_DrawTPEExt(TexturePageEntry* entry, int32_t colour, float xOrigin, float yOrigin, float x,
                           float y, float xScale, float yScale, float angle, float alpha)
{
    // True means the inline attempt has already written the quad. Drawing on after it would put
    // the picture down twice.
    if (GR_Texture_TryDrawTPEExtInline(entry, colour, xOrigin, yOrigin, x, y, xScale, yScale, angle, alpha))
        return true;
    return DrawTPEExtGeneral(entry, colour, xOrigin, yOrigin, x, y, xScale, yScale, angle, alpha);
}

bool GR_Texture_DrawPartExt(int32_t id, int32_t colour, float left, float top, float width, float height,
                            float x, float y, float xScale, float yScale, float angle, float alpha)
{
    const TextureSlot* slot = GR_Texture_GetEntry(id);
    if (slot == nullptr)
        return false;
    const uint32_t packed = Packed(colour, TruncatedAlphaByte(alpha));
    const uint32_t colours[4] = {packed, packed, packed, packed};
    Corner tl, tr, br, bl;
    // The pivot is the part's own top-left corner, so rotation turns about that point. The part is
    // not clipped to the image; a rectangle that reaches outside it gets coordinates outside it
    // too.
    PlaceCorners(x, y, 0.0f, 0.0f, width * xScale, height * yScale, angle, 0.001f, &tl, &tr, &br, &bl);
    SetUV(&tl, &tr, &br, &bl, left * slot->texelWidth, top * slot->texelHeight,
          (left + width) * slot->texelWidth, (top + height) * slot->texelHeight);
    SetColours(&tl, &tr, &br, &bl, colours);
    if (VertexTextured* v = Quad(slot->texture))
        WriteStandard(v, tl, tr, br, bl);
    return true;
}

bool GR_Texture_DrawTPEPartExt(TexturePageEntry* entry, int32_t colour, float left, float top, float width,
                               float height, float x, float y, float xScale, float yScale, float angle,
                               float alpha)
{
    const TextureSlot* slot = EntrySlot(entry);
    if (slot == nullptr)
        return false;
    const uint32_t* colours = Draw_CornerColours(uint32_t(colour), alpha);
    const float s = std::sin(angle), c = std::cos(angle);
    PartClip p = ClipPartStart(*entry, left, top, width, height, x, y, xScale, yScale, s, c);
    const float cropWidth = float(entry->cropWidth), cropHeight = float(entry->cropHeight);
    // Cuts the far edge to the crop: with a crop width of 30, a start at 20 and a width of 16,
    // only 10 columns remain.
    if (p.left + p.width > cropWidth)
        p.width = cropWidth - p.left;
    if (p.top + p.height > cropHeight)
        p.height = cropHeight - p.top;
    // A part that misses the picture is a successful draw of nothing. Past this point the crop
    // sides are above 0, because the remaining size is at most the crop less a start of 0 or more,
    // so the divisions below have a valid divisor.
    if (p.width <= 0.0f || p.height <= 0.0f)
        return true;
    Corner tl, tr, br, bl;
    PlaceCorners(p.x, p.y, 0.0f, 0.0f, p.width * xScale, p.height * yScale, angle, 0.001f, &tl, &tr, &br,
                 &bl);
    // The part's place on the page, where the item may be scaled.
    const float rx = float(entry->w) / cropWidth, ry = float(entry->h) / cropHeight;
    // An item cropped to 128 columns but stored in 64 has rx = 0.5, so a part starting at column
    // 20 reads from 10 page pixels into the item.
    const float u0 = (float(entry->x) + p.left * rx) * slot->texelWidth;
    const float v0 = (float(entry->y) + p.top * ry) * slot->texelHeight;
    const float u1 = (float(entry->x) + p.left * rx + p.width * rx) * slot->texelWidth;
    const float v1 = (float(entry->y) + p.top * ry + p.height * ry) * slot->texelHeight;
    SetUV(&tl, &tr, &br, &bl, u0, v0, u1, v1);
    SetColours(&tl, &tr, &br, &bl, colours);
    VertexTextured* v = Quad(slot->texture);
    if (v == nullptr)
        return true;
    // This member splits the quad the other way.
    v[0] = At(tl);
    // Both triangles share the diagonal from top-right to bottom-left, so differing corner colours
    // blend along that line and not along the one WriteStandard uses.
    v[1] = At(tr);
    v[2] = At(bl);
    v[3] = At(tr);
    v[4] = At(br);
    v[5] = At(bl);
    return true;
}

bool GR_Texture_DrawGeneral(int32_t id, int32_t colour1, int32_t colour2, int32_t colour3, int32_t colour4,
                            float left, float top, float width, float height, float x, float y, float xScale,
                            float yScale, float angle, float alpha)
{
    const TextureSlot* slot = GR_Texture_GetEntry(id);
    if (slot == nullptr)
        return false;
    // One alpha serves all four corners; only the colours differ. It is truncated here, while
    // GR_Texture_DrawTPEGeneral rounds, so alpha 0.5 gives 127 in one and 128 in the other.
    const uint32_t byte = TruncatedAlphaByte(alpha);
    const uint32_t colours[4] = {Packed(colour1, byte), Packed(colour2, byte), Packed(colour3, byte),
                                 Packed(colour4, byte)};
    Corner tl, tr, br, bl;
    // The limit for skipping rotation is a tenth of the one in GR_Texture_DrawPartExt, so an angle
    // of 0.0005 turns the quad here but not there.
    PlaceCorners(x, y, 0.0f, 0.0f, width * xScale, height * yScale, angle, 0.0001f, &tl, &tr, &br, &bl);
    SetUV(&tl, &tr, &br, &bl, left * slot->texelWidth, top * slot->texelHeight,
          (left + width) * slot->texelWidth, (top + height) * slot->texelHeight);
    SetColours(&tl, &tr, &br, &bl, colours);
    if (VertexTextured* v = Quad(slot->texture))
        WriteStandard(v, tl, tr, br, bl);
    return true;
}

bool GR_Texture_DrawTPEGeneral(TexturePageEntry* entry, int32_t colour1, int32_t colour2, int32_t colour3,
                               int32_t colour4, float left, float top, float width, float height, float x,
                               float y, float xScale, float yScale, float angle, float alpha)
{
    const TextureSlot* slot = EntrySlot(entry);
    if (slot == nullptr)
        return false;
    const uint32_t byte = RoundedAlphaByte(alpha);
    uint32_t colours[4] = {Packed(colour1, byte), Packed(colour2, byte), Packed(colour3, byte),
                           Packed(colour4, byte)};
    if (Draw_GetCornerIdOption())
    {
        // Marks each corner with its number in bits 0 and 16, at the cost of the lowest bit of two
        // colour channels. Opaque white becomes 0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE and 0xFFFFFFFF
        // in turn. Clearing the bits first means that adding 1 cannot carry.
        colours[0] = colours[0] & 0xFFFEFFFEu;
        colours[1] = (colours[1] & 0xFFFEFFFEu) + 1;
        colours[2] = (colours[2] & 0xFFFEFFFEu) | 0x10000u;
        colours[3] = colours[3] | 0x10001u;
    }
    const float s = std::sin(angle), c = std::cos(angle);
    const PartClip p = ClipPartStart(*entry, left, top, width, height, x, y, xScale, yScale, s, c);
    const float partWidth = std::min(float(entry->cropWidth), p.width);
    const float partHeight = std::min(float(entry->cropHeight), p.height);
    Corner tl, tr, br, bl;
    PlaceCorners(p.x, p.y, 0.0f, 0.0f, partWidth * xScale, partHeight * yScale, angle, 0.0001f, &tl, &tr, &br,
                 &bl);
    SetUV(&tl, &tr, &br, &bl, (float(entry->x) + p.left) * slot->texelWidth,
          (float(entry->y) + p.top) * slot->texelHeight,
          (float(entry->x) + p.left + partWidth) * slot->texelWidth,
          (float(entry->y) + p.top + partHeight) * slot->texelHeight);
    SetColours(&tl, &tr, &br, &bl, colours);
    if (VertexTextured* v = Quad(slot->texture))
        WriteStandard(v, tl, tr, br, bl);
    return true;
}

bool GR_Texture_DrawTiled(int32_t id, bool tileHorizontally, bool tileVertically, int32_t colour,
                          float xOrigin, float yOrigin, float x, float y, float xScale, float yScale,
                          float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha)
{
    const TextureSlot* slot = GR_Texture_GetEntry(id);
    if (slot == nullptr)
        return false;
    // A negative scale mirrors each tile inside its cell; the period is the
    // tile's size either way.
    const float tileWidth = std::fabs(std::trunc(float(slot->width) * xScale));
    // The period is cut to whole pixels while the quads keep their full size: 10 pixels at scale
    // 1.25 repeat every 12 but are drawn 12.5 wide.
    const float tileHeight = std::fabs(std::trunc(float(slot->height) * yScale));
    // Written as negated tests so that NaN is refused as well. A period of 0 would never advance
    // the loops, and the upper limit keeps the conversion to 32 bits in range.
    if (!(tileWidth > 0.0f) || !(tileHeight > 0.0f) || !(tileWidth < 2147483648.0f) ||
        !(tileHeight < 2147483648.0f))
        return false;
    const int32_t tw = int32_t(tileWidth), th = int32_t(tileHeight);
    // With width 32 and scale -1 the quad starts at column + 32 and runs back to column, filling
    // the same cell. Without tiling in that direction there is no cell, and the picture mirrors
    // about its position.
    const float mirrorX = tileHorizontally && xScale < 0.0f ? tileWidth : 0.0f;
    const float mirrorY = tileVertically && yScale < 0.0f ? tileHeight : 0.0f;
    const uint32_t packed = Packed(colour, RoundedAlphaByte(alpha));
    const float areaRight = areaLeft + areaWidth, areaBottom = areaTop + areaHeight;
    const float u1 = float(slot->width) * slot->texelWidth, v1 = float(slot->height) * slot->texelHeight;
    // lround returns a long, which may be wider than 32 bits, so the value is clamped before it is
    // narrowed.
    auto round = [](float f)
    { return int32_t(std::clamp(std::lround(f), long(INT32_MIN), long(INT32_MAX))); };
    // Held in 64 bits so that stepping on from a start near the 32-bit limit does not wrap.
    int64_t column = round(x);
    if (tileHorizontally)
        column = FirstTile(int32_t(column), tw, areaLeft);
    if (!(float(column) < areaRight))
        return true;
    for (;;)
    {
        // Worked out again for each column, because the inner loop moves it down to the bottom of
        // the area.
        int64_t row = round(y);
        if (tileVertically)
            row = FirstTile(int32_t(row), th, areaTop);
        while (float(row) < areaBottom)
        {
            const float x0 = float(column) + mirrorX - xOrigin * xScale;
            const float y0 = float(row) + mirrorY - yOrigin * yScale;
            const float x1 = x0 + float(slot->width) * xScale, y1 = y0 + float(slot->height) * yScale;
            // Each tile is a fan of its own with four vertices, clockwise from the top-left. A
            // failed allocation skips that tile and the loop carries on.
            auto* v = static_cast<VertexTextured*>(
                Graphics_AllocVertices(PRIMITIVE_TRIANGLE_FAN, slot->texture, LAYOUT_TEXTURED, 4));
            if (v != nullptr)
            {
                v[0] = {0.0f, 0.0f, packed, x0, y0, GR_Depth};
                v[1] = {u1, 0.0f, packed, x1, y0, GR_Depth};
                v[2] = {u1, v1, packed, x1, y1, GR_Depth};
                v[3] = {0.0f, v1, packed, x0, y1, GR_Depth};
            }
            if (!tileVertically)
                break;
            row += th;
        }
        if (!tileHorizontally)
            break;
        column += tw;
        if (!(float(column) < areaRight))
            break;
    }
    return true;
}

bool GR_Texture_DrawTPETiled(TexturePageEntry* entry, bool tileHorizontally, bool tileVertically,
                             int32_t colour, float xOrigin, float yOrigin, float x, float y, float xScale,
                             float yScale, float, float, float, float, float alpha)
{
    // A negative scale mirrors the tiles (each inside its own cell); a
    // scale too close to 0 draws nothing.
    const TextureSlot* slot = EntrySlot(entry);
    if (slot == nullptr || std::fabs(xScale) < 0.0001f || std::fabs(yScale) < 0.0001f)
        return false;
    // In version-2 mode an active camera that is not 2D keeps tiling off.
    if (g_GameFile.version2Mode)
    {
        // Clearing both directions sends the call to the single draw below.
        const CCamera* camera = g_CameraManager.GetActiveCamera();
        if (camera != nullptr && !camera->Is2D())
            tileHorizontally = tileVertically = false;
    }
    if (!tileHorizontally && !tileVertically)
        return GR_Texture_DrawTPEExt(entry, colour, xOrigin, yOrigin, x, y, xScale, yScale, 0.0f, alpha);
    FixCrop(entry);
    // The period comes from the original size and not the crop, so the empty margins cut from the
    // picture still show as gaps between tiles.
    const double px = double(entry->originalWidth) * std::fabs(xScale);
    const double py = double(entry->originalHeight) * std::fabs(yScale);
    const GraphicsState& g = g_GraphicsState;
    double columns = 1.0, rows = 1.0, startX = x, startY = y;
    if (tileHorizontally)
    {
        // An entry without a width has no period to repeat by.
        if (!(px > 0.0))
            return false;
        // For a view 640 wide and a period of 64 this is 703 / 64 + 2, cut to 12 columns. The
        // extra two make up for a start that can lie almost two periods left of the view.
        columns = std::trunc((double(g.cullRight - g.cullLeft) + px - 1.0) / px + 2.0);
        // x = 100 in a view starting at 0 with period 64 gives 36 - 64 = -28. A negative x gives a
        // negative remainder, so x = -10 starts at -74; twelve columns from there still reach 694.
        startX = g.cullLeft + std::fmod(double(x) - g.cullLeft, px) - px;
    }
    if (tileVertically)
    {
        if (!(py > 0.0))
            return false;
        rows = std::trunc((double(g.cullBottom - g.cullTop) + py - 1.0) / py + 2.0);
        startY = g.cullTop + std::fmod(double(y) - g.cullTop, py) - py;
    }
    if (!(columns > 0.0) || !(rows > 0.0))
        return true;
    // More vertices than a count can hold cannot be drawn.
    if (columns * rows * 6.0 > double(INT32_MAX))
        return false;
    // Both counts are at least 1 and six times their product fits in 32 bits, so each fits on its
    // own.
    const int32_t nx = int32_t(columns), ny = int32_t(rows);
    const uint32_t* corner = Draw_CornerColours(uint32_t(colour), alpha);
    // Copied so that the colours hold for the whole loop, across further batch allocations,
    // whatever happens to the storage the pointer refers to.
    const uint32_t colours[4] = {corner[0], corner[1], corner[2], corner[3]};
    const float u0 = float(entry->x) * slot->texelWidth, v0 = float(entry->y) * slot->texelHeight;
    const float u1 = float(entry->x + entry->w) * slot->texelWidth;
    const float v1 = float(entry->y + entry->h) * slot->texelHeight;
    // Sizes and offsets keep the sign of the scale and work with the mirror shift below. For
    // original width 32, offset 4, crop width 20 and scale -1, the tile runs from 32 - 4 = 28 back
    // to 8 in its cell, the mirror image of 4 to 24.
    const float w = float(entry->cropWidth) * xScale, h = float(entry->cropHeight) * yScale;
    const float ox = float(entry->xOffset) * xScale, oy = float(entry->yOffset) * yScale;
    const float mirrorX = tileHorizontally && xScale < 0.0f ? float(px) : 0.0f;
    const float mirrorY = tileVertically && yScale < 0.0f ? float(py) : 0.0f;

    // Counts vertices still to be written, so the last allocation asks for no more than the tiles
    // that are left.
    int64_t remaining = int64_t(nx) * ny * 6;
    VertexTextured* v = nullptr;
    int32_t room = 0;
    for (int32_t j = 0; j < ny; ++j)
    {
        for (int32_t i = 0; i < nx; ++i)
        {
            if (room == 0)
            {
                // One allocation serves many tiles, up to the batch limit. It is cut to whole
                // quads, 1000 vertices becoming 996, because each tile writes six at once and room
                // has to come down to exactly 0 for the next allocation.
                int64_t n = std::min<int64_t>(remaining, Graphics_GetMaxBatchVertices());
                if (n >= 7)
                    n -= n % 6;
                v = static_cast<VertexTextured*>(Graphics_AllocVertices(
                    PRIMITIVE_TRIANGLE_LIST, slot->texture, LAYOUT_TEXTURED, int32_t(n)));
                // Tiles written so far stay in their batches; the rest are dropped, and the call
                // still counts as done.
                if (v == nullptr)
                    return true;
                room = int32_t(n);
            }
            // Computed from the tile's index in double and not by adding up steps, so rounding
            // errors do not grow across the view.
            const float left = float(startX + double(i) * px) + mirrorX + ox;
            const float top = float(startY + double(j) * py) + mirrorY + oy;
            // The colours run clockwise from the bottom-left corner here, whereas SetColours
            // starts at the top-left; this matters once the four differ.
            const VertexTextured bottomLeft = {u0, v1, colours[0], left, top + h, GR_Depth};
            const VertexTextured topLeft = {u0, v0, colours[1], left, top, GR_Depth};
            const VertexTextured topRight = {u1, v0, colours[2], left + w, top, GR_Depth};
            const VertexTextured bottomRight = {u1, v1, colours[3], left + w, top + h, GR_Depth};
            v[0] = bottomLeft;
            v[1] = topLeft;
            v[2] = topRight;
            v[3] = topRight;
            v[4] = bottomRight;
            v[5] = bottomLeft;
            v += 6;
            room -= 6;
            remaining -= 6;
        }
    }
    return true;
}

// Takes the back-end texture itself and needs no slot. Colours arrive packed with their alpha and
// coordinates are already in texture units, so nothing is scaled. Unlike the draws by id, false
// here means that the batch gave no vertices.
bool GR_Texture_DrawQuad(GLTexture* texture, uint32_t colour1, uint32_t colour2, uint32_t colour3,
                         uint32_t colour4, float x1, float y1, float x2, float y2, float x3, float y3,
                         float x4, float y4, float leftU, float topV, float rightU, float bottomV)
{
    VertexTextured* v = Quad(texture);
    if (v == nullptr)
        return false;
    const Corner tl = {x1, y1, leftU, topV, colour1}, tr = {x2, y2, rightU, topV, colour2};
    const Corner br = {x3, y3, rightU, bottomV, colour3}, bl = {x4, y4, leftU, bottomV, colour4};
    WriteStandard(v, tl, tr, br, bl);
    return true;
}
