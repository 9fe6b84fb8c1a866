// Drawing the layers of the running room, deepest first, and their
// elements: backgrounds, instances, sprites, tiles and tilemaps (batched
// straight into the vertex batch when the tileset's image is uncropped, as
// image parts otherwise).
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Layers_Draw.h"
#include "Files/Room/Room_LayersInternal.h"
#include "Files/Room/Room_Layers_SequenceServices.h"
#include "Files/Room/Room_Layers_Tileset.h"

#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Main.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{

// The begin and end scripts of a layer are both run with this event number, so they count as draw
// code.
constexpr int32_t kDrawEvent = 8;
constexpr int32_t kRenderStateCull = 8;

// Looks up the image a tile shows in one frame of its animation. The table is flat: framesPerTile
// entries of four bytes for each tile, one tile after the other. A result of 0 means nothing to
// draw, and the callers test for it before they draw.
uint32_t TileId(const CBackground* bg, uint32_t index, int32_t frame)
{
    // An index past the tileset, or a frame past its animation, shows
    // nothing: the read stays inside the table.
    if (bg->tileIds == nullptr || index >= uint32_t(std::max(bg->tileCount, 0)) || frame < 0 ||
        frame >= bg->framesPerTile)
        return 0;
    uint32_t id;
    // With 4 frames per tile, index 3 and frame 2 give entry 3 * 4 + 2 = 14, at byte 56. The
    // product is taken in 64 bits so that a large index cannot wrap, and memcpy reads the entry
    // whatever the alignment of the table.
    memcpy(&id, bg->tileIds + 4 * (uint64_t(index) * uint32_t(bg->framesPerTile) + uint32_t(frame)), 4);
    return id;
}

// The top-left texture coordinate of tile image e.
struct TileUV
{
    // A negative u never comes from a real image; FrameTable uses it to mark a tile that shows
    // nothing.
    float u, v;
};
// Needs columns to be at least 1, which the callers ensure with std::max. The base already holds
// the first image's border, so a whole stride leads from one image to the same corner of the next.
TileUV ImageUV(const TilesetDrawInfo& info, uint32_t columns, uint32_t e)
{
    // With 8 columns, image 19 lies in column 19 % 8 = 3 and row 19 / 8 = 2.
    return {float(e % columns) * info.strideU + info.baseU, float(e / columns) * info.strideV + info.baseV};
}

// Writes one tile quad (six vertices) with the orientation of the word.
void WriteQuadAt(VertexTextured* v, const TilesetDrawInfo& info, TileUV uv, uint32_t word, float x, float y, float w,
                 float h, float z)
{
    // Works on texture coordinates alone: the quad keeps its place and its w by h box whatever the
    // orientation, and only the image corner shown at each quad corner changes.
    float uL = uv.u, vT = uv.v;
    float uR = uL + info.tileU, vB = vT + info.tileV;
    // Mirror and flip come before the rotation, which then turns the image already mirrored. In
    // the other order, a tile that is both mirrored and rotated would come out differently.
    if ((word & TILE_MIRROR) != 0)
        std::swap(uL, uR);
    if ((word & TILE_FLIP) != 0)
        std::swap(vT, vB);
    float tl[2] = {uL, vT}, tr[2] = {uR, vT}, bl[2] = {uL, vB}, br[2] = {uR, vB};
    if ((word & TILE_ROTATE) != 0)
    {
        // A quarter turn clockwise: the image's bottom left corner goes to the quad's top left,
        // and its top left to the top right. DrawTilePart must turn the same way, or cropped and
        // uncropped tilesets would show the same cell differently.
        tl[0] = uL, tl[1] = vB;
        tr[0] = uL, tr[1] = vT;
        bl[0] = uR, bl[1] = vB;
        br[0] = uR, br[1] = vT;
    }
    // Plain white with full alpha leaves the texture's own colours as they are; tiles carry no
    // blend of their own here.
    const uint32_t white = 0xFFFFFFFF;
    v[0] = {tl[0], tl[1], white, x, y, z};
    v[1] = {tr[0], tr[1], white, x + w, y, z};
    v[2] = {bl[0], bl[1], white, x, y + h, z};
    // The two triangles share the diagonal from top right to bottom left, so these corners are
    // repeated: a triangle list has no shared vertices.
    v[3] = v[2];
    v[4] = v[1];
    v[5] = {br[0], br[1], white, x + w, y + h, z};
}

// For a single tile, where the division in ImageUV costs less than filling a whole FrameTable.
void WriteQuad(VertexTextured* v, const TilesetDrawInfo& info, uint32_t columns, uint32_t e, uint32_t word,
               float x, float y, float w, float h, float z)
{
    WriteQuadAt(v, info, ImageUV(info, columns, e), word, x, y, w, h, z);
}

// Per tile index, the image its current frame shows (u < 0: nothing), so
// the cell loop does no table reads or divisions. Reused between draws.
std::vector<TileUV>& FrameTable(const CBackground* bg, const TilesetDrawInfo& info, uint32_t columns, int32_t frame)
{
    // Static, so its memory is kept from one draw to the next. The next call overwrites it, so a
    // caller may hold the returned reference only until then, and two threads must not draw
    // tilemaps at once.
    static std::vector<TileUV> table;
    const int32_t count = std::max(bg->tileCount, 0);
    // One entry for each tile of this tileset, so the table's size is also the bound for cell
    // indices in Tilemap_DrawWith. All entries are rewritten below, so nothing remains of the
    // tileset drawn before.
    table.resize(size_t(count));
    for (int32_t t = 0; t < count; ++t)
    {
        const uint32_t e = TileId(bg, uint32_t(t), frame);
        table[size_t(t)] = e != 0 ? ImageUV(info, columns, e) : TileUV{-1.0f, 0.0f};
    }
    return table;
}

// One tile as an image part (cropped tilesets).
void DrawTilePart(const CBackground* bg, const TilesetDrawInfo& info, uint32_t e, uint32_t word, float px, float py)
{
    // Reckons in pixels of the picture as it is stored, which may be smaller than the tileset's
    // nominal size; scaleU and scaleV lead from nominal to stored pixels.
    const uint32_t columns = uint32_t(std::max(bg->columns, 1));
    const float tw = float(bg->tileWidth), th = float(bg->tileHeight);
    const float srcW = tw * info.scaleU, srcH = th * info.scaleV;
    const float borderX = float(bg->borderX) * info.scaleU, borderY = float(bg->borderY) * info.scaleV;
    // Each image has a border on both sides, so columns lie two borders and one image apart. With
    // tiles 32 wide, a border of 2 and a scale of 0.5, column 3 starts at 3 * (2 + 16) + 1 = 55.
    const float left = float(e % columns) * (2 * borderX + srcW) + borderX;
    const float top = float(e / columns) * (2 * borderY + srcH) + borderY;
    const bool mirror = (word & TILE_MIRROR) != 0, flip = (word & TILE_FLIP) != 0, rotate = (word & TILE_ROTATE) != 0;
    // A negative scale mirrors the part about its drawing point and so puts it on the other side
    // of that point; the shifts below bring it back into its cell.
    const float sx = mirror ? -1.0f : 1.0f, sy = flip ? -1.0f : 1.0f;
    float dx, dy;
    if (!rotate)
    {
        dx = mirror ? tw : 0.0f;
        dy = flip ? th : 0.0f;
    }
    else
    {
        // The turn by -90 degrees swings the part to the left of its drawing point, by the tile's
        // height. A tile 32 wide and 16 high thus needs dx = 16 and then covers 16 by 32. Under
        // the turn, a flip acts along x and a mirror along y, which is why the two change places
        // here.
        dx = flip ? 0.0f : th;
        dy = mirror ? tw : 0.0f;
    }
    // Dividing by the scale undoes the shrinking of the stored picture: 16 stored pixels at a
    // scale of 0.5 are drawn 32 wide.
    bg->DrawGeneral(left, top, srcW, srcH, px + dx, py + dy, sx / info.scaleU, sy / info.scaleV,
                    rotate ? -90.0f : 0.0f, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1.0f);
}

// True when the box lies wholly beside the view given as left, top, right, bottom. A box that just
// touches an edge counts as inside.
bool Outside(const float cull[4], float x, float y, float right, float bottom)
{
    // With a negative scale the far edge comes before the near one: x = 100 with width 32 and
    // scale -1 gives right = 68. Hence the min and max instead of the plain edges.
    return cull[2] < std::min(x, right) || cull[3] < std::min(y, bottom) || std::max(x, right) < cull[0] ||
           std::max(y, bottom) < cull[1];
}

// A background with a sprite is tiled from the layer's offset; one without fills the view with its
// colour.
void DrawBackground(const float cull[4], const CLayer* layer, const CLayerBackgroundElement* e)
{
    const LayerBackgroundData* d = e->m_pData;
    if (d == nullptr || !d->visible)
        return;
    if (CSprite* sprite = Sprite_Get(d->sprite))
    {
        float xs = d->xscale, ys = d->yscale;
        // Stretching replaces the background's own scales by room size over sprite size, so one
        // copy covers the room: a room 1024 wide and a sprite 256 wide give 4. The size tests keep
        // the divisions away from zero.
        if (d->stretch && Run_Room != nullptr && sprite->m_width > 0 && sprite->m_height > 0)
        {
            xs = float(Run_Room->m_width) / float(sprite->m_width);
            ys = float(Run_Room->m_height) / float(sprite->m_height);
        }
        // The origin is set to zero for this one draw, so that the tiling starts with the sprite's
        // top left corner at the layer's offset. The fields belong to the sprite itself, so they
        // must be put back, or later draws of the sprite would be shifted.
        const int32_t ox = sprite->m_xOrigin, oy = sprite->m_yOrigin;
        sprite->m_xOrigin = sprite->m_yOrigin = 0;
        // The view is handed over as left, top, width and height, not as the four edges that cull
        // holds.
        sprite->DrawTiled(int32_t(std::trunc(d->imageIndex)), d->htiled, d->vtiled, d->blend & 0xFFFFFF,
                          layer->m_xOffset, layer->m_yOffset, xs, ys, cull[0], cull[1], cull[2] - cull[0],
                          cull[3] - cull[1], d->alpha);
        sprite->m_xOrigin = ox;
        sprite->m_yOrigin = oy;
        return;
    }
    // No sprite: the whole view in the colour.
    Matrix4x4 saved[3], identity;
    // With all three matrices set to identity, corners at -1 and 1 are the edges of the clip
    // space, so the quad fills the view wherever the camera stands.
    identity.SetIdentity();
    for (int32_t k = 0; k < 3; ++k)
    {
        Graphics_GetMatrix(k, saved[k]);
        Graphics_SetMatrix(k, identity);
    }
    g_RenderStateManager.Push();
    // Without culling, the quad shows whichever winding counts as the front.
    g_RenderStateManager.SetRenderState(kRenderStateCull, 0);
    // The clamp keeps an alpha outside 0 to 1 from spilling over the byte; 0.5 becomes 127. Alpha
    // takes the top byte, and the mask clears whatever the blend holds there.
    const int32_t a = std::clamp(int32_t(d->alpha * 255.0f), 0, 255);
    const uint32_t colour = (uint32_t(d->blend) & 0xFFFFFF) | uint32_t(a) << 24;
    // A shader in use gets vertices with texture coordinates and a white texture, so that one
    // which multiplies by its texture still yields the plain colour. Otherwise position and colour
    // are enough.
    if (Shader_Current() != nullptr && g_GraphicsState.whiteTexture != nullptr)
    {
        auto* v = static_cast<VertexTextured*>(
            Graphics_AllocVertices(PRIMITIVE_TRIANGLE_STRIP, g_GraphicsState.whiteTexture, LAYOUT_TEXTURED, 4));
        v[0] = {0, 0, colour, -1, -1, 1};
        v[1] = {1, 0, colour, 1, -1, 1};
        v[2] = {0, 1, colour, -1, 1, 1};
        v[3] = {1, 1, colour, 1, 1, 1};
    }
    else
    {
        auto* v = static_cast<VertexPositionColour*>(
            Graphics_AllocVertices(PRIMITIVE_TRIANGLE_STRIP, nullptr, LAYOUT_POSITION_COLOUR, 4));
        v[0] = {-1, -1, 1, colour};
        v[1] = {1, -1, 1, colour};
        v[2] = {-1, 1, 1, colour};
        v[3] = {1, 1, 1, colour};
    }
    // The quad has to leave the batch while the identity matrices and the culling state still
    // hold; only then are the saved ones put back.
    Graphics_FlushBatch();
    for (int32_t k = 0; k < 3; ++k)
        Graphics_SetMatrix(k, saved[k]);
    g_RenderStateManager.Pop();
}

void DrawInstance(CInstance* instance)
{
    const uint32_t flags = instance->m_instanceFlags;
    // Instances that a sequence draws are passed over here, so that this walk does not draw them
    // as well. The flags are read anew for each instance, since the drawing of an earlier one can
    // change them.
    if ((flags & INSTANCE_VISIBLE) == 0 ||
        (flags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED | INSTANCE_DRAWN_BY_SEQUENCE)) != 0)
        return;
    if (instance->m_pObject != nullptr)
        Room_DrawInstance(instance);
}

void DrawSprite(const CLayer* layer, const CLayerSpriteElement* e)
{
    // A sprite number with no sprite behind it draws nothing. Unlike the tiles, sprites are not
    // tested against the view here.
    if (CSprite* sprite = Sprite_Get(e->m_sprite))
        sprite->Draw(int32_t(e->m_blend & 0xFFFFFF), e->m_imageIndex, e->m_x + layer->m_xOffset,
                     e->m_y + layer->m_yOffset, e->m_xscale, e->m_yscale, e->m_angle, e->m_alpha);
}

void DrawTileElement(const float cull[4], const CLayer* layer, const CLayerTileElement* e)
{
    if (!e->m_bVisible)
        return;
    CSprite* sprite = Sprite_Get(e->m_sprite);
    if (sprite == nullptr)
        return;
    // The layer's offset is added at drawing time and the element keeps its own position, so
    // moving a layer means no change to its elements.
    const float x = e->m_x + layer->m_xOffset, y = e->m_y + layer->m_yOffset;
    const float right = x + float(e->m_width) * e->m_xscale, bottom = y + float(e->m_height) * e->m_yscale;
    if (Outside(cull, x, y, right, bottom))
        return;
    sprite->DrawPart(0, int32_t(e->m_blend & 0xFFFFFF), float(e->m_left), float(e->m_top), float(e->m_width),
                     float(e->m_height), x, y, e->m_xscale, e->m_yscale, e->m_alpha);
}

// Each visible tile whose sprite exists and whose part, moved by the layer's
// offset, is not wholly beside the view: the part of the sprite's first
// frame.
void DrawLegacyTiles(const float cull[4], const CLayer* layer, const CLayerLegacyTilesElement* e)
{
    // The slots lie in a chain of blocks, and only the first "used" slots of each block count.
    for (const LegacyTileBlock* block = e->m_pFirstBlock; block != nullptr; block = block->next)
    {
        for (int32_t i = 0; i < block->used; ++i)
        {
            const LegacyTileSlot& t = block->slots[i];
            if (!t.visible)
                continue;
            // The number in the slot's background field is looked up among the sprites, not among
            // the backgrounds.
            CSprite* sprite = Sprite_Get(t.background);
            if (sprite == nullptr)
                continue;
            const float x = t.x + layer->m_xOffset, y = t.y + layer->m_yOffset;
            const float right = x + float(t.width) * t.xscale, bottom = y + float(t.height) * t.yscale;
            if (Outside(cull, x, y, right, bottom))
                continue;
            sprite->DrawPart(0, int32_t(t.blend & 0xFFFFFF), float(t.left), float(t.top), float(t.width), float(t.height), x,
                             y, t.xscale, t.yscale, t.alpha);
        }
    }
}

} // namespace

// False for an index with no tileset, and then out is left untouched.
bool Tileset_GetInfo(int32_t index, TilesetInfo* out)
{
    const CBackground* bg = Background_Get(index);
    if (bg == nullptr)
        return false;
    out->tileWidth = bg->tileWidth;
    out->tileHeight = bg->tileHeight;
    out->tileCount = bg->tileCount;
    out->framesPerTile = bg->framesPerTile;
    out->frameTime = bg->frameTime;
    return true;
}

// Tells the tile drawing which of two ways to take. For a picture whose tiles lie evenly in the
// texture it fills in the texture coordinates and sets batched; for a cropped one only the scales
// are of use, and DrawTilePart draws each tile. False means there is nothing to draw with.
bool Tileset_GetDrawInfo(const CBackground* bg, TilesetDrawInfo* out)
{
    *out = TilesetDrawInfo{};
    if (bg == nullptr)
        return false;
    const BackgroundPicture picture = bg->GetTexturePageEntry();
    const float tw = float(bg->tileWidth), th = float(bg->tileHeight);
    const float bx = float(bg->borderX), by = float(bg->borderY);
    if (picture.entry == nullptr)
    {
        // A picture outside the texture pages fills its texture, so its own size turns pixels into
        // coordinates. The size test also keeps the divisions below away from zero.
        if (!GR_Texture_Exists(picture.textureId) || bg->GetWidth() <= 0 || bg->GetHeight() <= 0)
            return false;
        const float w = float(bg->GetWidth()), h = float(bg->GetHeight());
        out->texture = GR_Texture_GetGLTexture(picture.textureId);
        out->tileU = tw / w;
        out->tileV = th / h;
        out->baseU = bx / w;
        out->baseV = by / h;
        // A stride is one tile and its two borders. In a picture 256 wide, tiles of 32 with
        // borders of 2 give tileU = 0.125 and strideU = 36 / 256 = 0.140625.
        out->strideU = 2 * out->baseU + out->tileU;
        out->strideV = 2 * out->baseV + out->tileV;
        out->scaleU = out->scaleV = 1.0f;
        out->batched = true;
        return out->texture != nullptr;
    }
    const TexturePageEntry* entry = picture.entry;
    const int32_t textureId = TexturePage_EntryTexture(entry);
    const TextureSlot* slot = GR_Texture_Exists(textureId) ? GR_Texture_GetEntry(textureId) : nullptr;
    if (slot == nullptr)
        return false;
    out->texture = slot->texture;
    // A crop size of zero is taken as 1, so that the scales can be divided out.
    const float cropW = float(entry->cropWidth != 0 ? entry->cropWidth : 1);
    const float cropH = float(entry->cropHeight != 0 ? entry->cropHeight : 1);
    // Only when nothing was cut off the picture's edges does the first tile begin at the entry's
    // corner. With a cut edge, tiles there may be partly missing from the page, so quads with
    // plain coordinates would show neighbouring pictures.
    if (entry->xOffset == 0 && entry->yOffset == 0 && entry->cropWidth == entry->originalWidth &&
        entry->cropHeight == entry->originalHeight)
    {
        const float rW = slot->texelWidth, rH = slot->texelHeight;
        // The picture may be stored smaller on the page than it was: 256 pixels kept in 128 give a
        // scale of 0.5, and tiles and borders shrink alike.
        out->scaleU = float(entry->w) / cropW;
        out->scaleV = float(entry->h) / cropH;
        out->tileU = tw * rW * out->scaleU;
        out->tileV = th * rH * out->scaleV;
        const float borderU = bx * rW * out->scaleU, borderV = by * rH * out->scaleV;
        out->baseU = float(entry->x) * rW + borderU;
        out->baseV = float(entry->y) * rH + borderV;
        out->strideU = 2 * borderU + out->tileU;
        out->strideV = 2 * borderV + out->tileV;
        out->batched = true;
    }
    else
    {
        // The coordinates stay zero in this case, so callers must look at batched before they use
        // them.
        out->scaleU = float(entry->w) / float(entry->originalWidth != 0 ? entry->originalWidth : 1);
        out->scaleV = float(entry->h) / float(entry->originalHeight != 0 ? entry->originalHeight : 1);
        out->batched = false;
    }
    return out->texture != nullptr;
}

void Tilemap_Draw(const float cull[4], const CLayer* layer, const CLayerTilemapElement* map, float x, float y,
                  float depth)
{
    Tilemap_DrawWith(cull, Background_Get(map->m_tileset), layer, map, x, y, depth);
}

void Tilemap_DrawWith(const float cull[4], const CBackground* bg, const CLayer* layer,
                      const CLayerTilemapElement* map, float x, float y, float depth)
{
    // Tile sizes above zero are needed for the divisions that find the visible cells, and at least
    // one frame for the table lookup.
    if (bg == nullptr || map->m_pCells == nullptr || bg->tileWidth <= 0 || bg->tileHeight <= 0 ||
        bg->framesPerTile <= 0)
        return;
    TilesetDrawInfo info;
    if (!Tileset_GetDrawInfo(bg, &info))
        return;
    // With a layer, the arguments x, y and depth are ignored; Layer_DrawLayers passes zeros for
    // them.
    const float ox = layer != nullptr ? layer->m_xOffset + map->m_x : x;
    const float oy = layer != nullptr ? layer->m_yOffset + map->m_y : y;
    const float z = layer != nullptr ? GR_Depth : depth;
    // A bit must be set in both the map's own mask and the global one to count. This covers the
    // index bits as well as the orientation bits.
    const uint32_t mask = map->m_mask & g_TileGlobalMask;
    const int32_t frame = int32_t(map->m_frame);
    const int32_t tw = bg->tileWidth, th = bg->tileHeight;
    const uint32_t columns = uint32_t(std::max(bg->columns, 1));
    if (!info.batched)
    {
        // Image parts are drawn for all cells of the map, without first narrowing them to the
        // view.
        for (int32_t r = 0; r < map->m_height; ++r)
        {
            for (int32_t c = 0; c < map->m_width; ++c)
            {
                const uint32_t word = map->m_pCells[c + int64_t(r) * map->m_width] & mask;
                const uint32_t index = word & TILE_INDEX_MASK;
                const uint32_t e = index != 0 ? TileId(bg, index, frame) : 0;
                if (e != 0)
                    DrawTilePart(bg, info, e, word, ox + float(c * tw), oy + float(r * th));
            }
        }
        return;
    }
    // The origin is cut to whole pixels only to find the visible cells; the quads themselves are
    // placed at the exact origin.
    const float ix = float(int32_t(ox)), iy = float(int32_t(oy));
    int32_t firstColumn = int32_t((cull[0] - ix) / float(tw));
    // The end is exclusive. With the map at 0, tiles 32 wide and a view from 100 to 420, the first
    // column is 100 / 32 = 3 and the end 452 / 32 = 14, so the last column drawn is 13, covering
    // 416 to 448.
    int32_t endColumn = int32_t((cull[2] - ix + float(tw)) / float(tw));
    int32_t firstRow = int32_t((cull[1] - iy) / float(th));
    int32_t endRow = int32_t((cull[3] - iy + float(th)) / float(th));
    // The view may reach beyond the map on any side; these four bounds keep the reads inside the
    // map's cells. A map wholly outside leaves an empty range and returns before anything is
    // allocated.
    firstColumn = std::max(firstColumn, 0);
    firstRow = std::max(firstRow, 0);
    endColumn = std::min(endColumn, map->m_width);
    endRow = std::min(endRow, map->m_height);
    if (endRow <= firstRow || endColumn <= firstColumn)
        return;
    // The whole map shows one frame, so the table is filled once and stands for all cells.
    const std::vector<TileUV>& uvs = FrameTable(bg, info, columns, frame);
    const uint32_t known = uint32_t(uvs.size());
    const int32_t batchTiles = Graphics_GetMaxBatchVertices() / 6;
    const int64_t windowCells = int64_t(endRow - firstRow) * (endColumn - firstColumn);
    // Counts the cells passed, empty ones too, since continue still runs the loop's increment. The
    // cells not yet passed are the most tiles that can still follow.
    int64_t visited = 0;
    VertexTextured* v = nullptr;
    int32_t room = 0;
    for (int32_t r = firstRow; r < endRow; ++r)
    {
        const uint32_t* row = map->m_pCells + int64_t(r) * map->m_width;
        for (int32_t c = firstColumn; c < endColumn; ++c, ++visited)
        {
            const uint32_t word = row[c] & mask;
            const uint32_t index = word & TILE_INDEX_MASK;
            // Index 0 is empty; an index past the tileset draws nothing.
            if (index == 0 || index >= known || uvs[index].u < 0.0f)
                continue;
            if (room == 0)
            {
                // Asks for as many quads as may still be needed, but no more than one batch can
                // hold. In a window of 1200 cells whose first tile is the hundred-and-first cell,
                // that is 1100. When they are used up, the next tile asks again.
                room = int32_t(std::min<int64_t>(batchTiles, windowCells - visited));
                v = static_cast<VertexTextured*>(
                    Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, info.texture, LAYOUT_TEXTURED, room * 6));
            }
            WriteQuadAt(v, info, uvs[index], word, float(c * tw) + ox, float(r * th) + oy, float(tw), float(th), z);
            v += 6;
            --room;
        }
    }
    // Empty cells leave part of the last request unwritten. It is given back, or whatever those
    // vertices held would be drawn.
    if (room > 0)
        Graphics_UnallocVertices(room * 6);
}

void Tileset_DrawTile(const CBackground* bg, uint32_t word, int32_t frame, float x, float y, float depth)
{
    TilesetDrawInfo info;
    if (bg == nullptr || bg->framesPerTile <= 0 || !Tileset_GetDrawInfo(bg, &info))
        return;
    // A truncating remainder: a negative frame counts back from the tile's
    // first entry, which stays inside the table only when the tile is not
    // the first; TileId refuses anything outside.
    frame %= bg->framesPerTile;
    if (!info.batched)
        word &= g_TileGlobalMask;
    const uint32_t index = word & TILE_INDEX_MASK;
    if (index == 0)
        return;
    // A negative frame is read from the tile before. With 4 frames per tile, index 5 and frame -1
    // become index 4 and frame 3, which is entry 19, the one just ahead of tile 5's first entry,
    // 20.
    uint32_t e = 0;
    if (frame >= 0)
        e = TileId(bg, index, frame);
    else if (index > 0)
        e = TileId(bg, index - 1, bg->framesPerTile + frame);
    if (e == 0)
        return;
    if (!info.batched)
    {
        DrawTilePart(bg, info, e, word, x, y);
        return;
    }
    auto* v = static_cast<VertexTextured*>(
        Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, info.texture, LAYOUT_TEXTURED, 6));
    WriteQuad(v, info, uint32_t(std::max(bg->columns, 1)), e, word, x, y, float(bg->tileWidth),
              float(bg->tileHeight), depth);
}

void Layer_DrawLayers(const float cull[4])
{
    CRoom* room = Run_Room;
    if (room == nullptr)
        return;
    // Draw events, layer scripts, effects' methods and sequences run game
    // code between the walk's steps (LayerWalk).
    LayerWalk walk(room, "the drawing of the room's layers", true);
    // Run_Room is read again before each layer, because code run by the last one may have changed
    // the room; the walk then ends instead of going on through a room no longer running.
    while (CLayer* layer = Run_Room == room ? walk.NextLayer() : nullptr)
    {
        if (!layer->m_bVisible)
            continue;
        GR_SetDepth(g_LayerForceDrawDepth ? g_LayerForcedDepth : float(layer->m_depth));
        EffectsManager_LayerHook(layer, "layer_begin");
        // Kept in a local, so that the reset below matches this set even if a script gives the
        // layer another shader in between.
        const int32_t shader = layer->m_shader;
        if (shader != -1)
            Shader_Set(shader);
        RunLayerScript(layer->m_id, layer->m_beginScript, kDrawEvent, 0);
        const CInstance* previous = nullptr;
        // Code run by one element can start to destroy the layer, so the flag is tested before
        // each further element is drawn.
        for (CLayerElement* e = walk.FirstElement(layer); e != nullptr && !layer->m_bDestroying;
             e = walk.NextElement(layer, e))
        {
            // Marked before it is drawn, since drawing may run code that moves the element's
            // instance to another layer; the mark goes along with it (Layer_CarryWalkMark).
            walk.Visit(e);
            if (e->m_pNext != nullptr)
                PrefetchAlongStride(e, e->m_pNext);
            switch (e->m_kind)
            {
            case LAYER_ELEMENT_BACKGROUND:
                DrawBackground(cull, layer, static_cast<CLayerBackgroundElement*>(e));
                break;
            case LAYER_ELEMENT_INSTANCE:
            {
                // The rest of the list holds instances the lists hold as
                // deactivated; one deactivated since is not drawn.
                if (Layer_HeldDeactivated(e))
                    goto elementsDone;
                CInstance* instance = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
                if (instance != nullptr)
                {
                    // Serves speed alone: what is drawn does not depend on previous.
                    if (previous != nullptr)
                        Instance_PrefetchAhead(previous, instance);
                    previous = instance;
                    DrawInstance(instance);
                }
                break;
            }
            case LAYER_ELEMENT_LEGACY_TILES:
                DrawLegacyTiles(cull, layer, static_cast<CLayerLegacyTilesElement*>(e));
                break;
            case LAYER_ELEMENT_SPRITE:
                DrawSprite(layer, static_cast<CLayerSpriteElement*>(e));
                break;
            case LAYER_ELEMENT_TILEMAP:
                Tilemap_Draw(cull, layer, static_cast<CLayerTilemapElement*>(e), 0.0f, 0.0f, 0.0f);
                break;
            case LAYER_ELEMENT_TILE:
                DrawTileElement(cull, layer, static_cast<CLayerTileElement*>(e));
                break;
            case LAYER_ELEMENT_SEQUENCE:
                // Sequences are drawn through a service that may not be installed; their elements
                // are then passed over.
                if (g_LayerSequenceServices.drawElement != nullptr)
                    g_LayerSequenceServices.drawElement(room, layer, static_cast<CLayerSequenceElement*>(e));
                break;
            case LAYER_ELEMENT_PARTICLES:
                ParticleSystem_Draw(static_cast<CLayerParticleSystemElement*>(e)->m_systemIndex);
                break;
            default:
                break;
            }
        }
    elementsDone:
        // Also reached by the jump out of the element loop, so a layer with deactivated instances
        // still gets its end script. A layer being destroyed gets neither the script nor the end
        // hook, but its shader is reset all the same, or it would stay on for the layers after it.
        if (!layer->m_bDestroying)
            RunLayerScript(layer->m_id, layer->m_endScript, kDrawEvent, 0);
        if (shader != -1)
            Shader_Reset();
        if (!layer->m_bDestroying)
            EffectsManager_LayerHook(layer, "layer_end");
    }
    // Vertices still waiting in the batch are drawn now, before other code changes the state they
    // were meant for.
    Graphics_FlushBatch();
}

namespace
{

constexpr int32_t kPreDrawSubtype = 76;

// A draw event over the layers, deepest first, and each layer's active
// instances in element order.
void PerformDrawEvent(int32_t type, int32_t subtype, void (*before)(void* user), void* user)
{
    // The callback "before" runs once, just ahead of the first instance that performs the event,
    // and not at all if none does. A caller can thus leave its preparation to the case where it is
    // needed.
    CRoom* room = Run_Room;
    if (room == nullptr)
        return;
    // When no object has the event, the walk would run nothing: only the
    // layers' depths are set, as the walk sets them.
    const ObjectEventList* withEvent = ObjectLists_Get(type, subtype);
    // No list at all is not proof that no object has the event, so the walk then runs in full and
    // asks each object.
    const bool anyHasEvent = withEvent == nullptr || withEvent->Count() > 0;
    LayerWalk walk(room, "a draw event's walk of the room's layers", true);
    while (CLayer* layer = Run_Room == room ? walk.NextLayer() : nullptr)
    {
        if (!layer->m_bVisible)
            continue;
        // The pre-draw event never sets the draw depth.
        if (subtype != kPreDrawSubtype)
            GR_SetDepth(g_LayerForceDrawDepth ? g_LayerForcedDepth : float(layer->m_depth));
        if (!anyHasEvent)
            continue;
        for (CLayerElement* e = walk.FirstElement(layer); e != nullptr && !layer->m_bDestroying;
             e = walk.NextElement(layer, e))
        {
            walk.Visit(e);
            if (e->m_kind != LAYER_ELEMENT_INSTANCE)
                continue;
            CInstance* instance = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
            if (instance == nullptr)
                continue;
            const uint32_t flags = instance->m_instanceFlags;
            // Leaves only this layer's elements; the walk goes on with the next layer.
            if ((flags & INSTANCE_IN_DEACTIVATED_LIST) != 0)
                break; // as are the rest (Layer_HeldDeactivated)
            if ((flags & INSTANCE_VISIBLE) == 0 || (flags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED)) != 0 ||
                instance->m_pObject == nullptr ||
                !instance->m_pObject->HasEvent(type, subtype))
                continue;
            if (before != nullptr)
            {
                before(user);
                // Cleared after its one call, so that later instances and layers do not run it
                // again.
                before = nullptr;
            }
            PerformEventInstance(instance, instance, type, subtype);
        }
    }
}

} // namespace

// Room drawing reaches the functions here through these two pointers, so this has to run before
// the first room with layers is drawn.
void Layer_InstallDrawServices()
{
    g_RoomLayerDraw.drawRoomLayers = Layer_DrawLayers;
    g_RoomLayerDraw.performDrawEvent = PerformDrawEvent;
}
