/*
 * Draws a background's image and works out where a tileset's tiles lie in it. Every draw goes to
 * the texture-page entry when there is one and to the texture id otherwise. For tiles, TileAt
 * turns a tile and an animation position into a tile id, TileRect turns that id into a place in
 * the image, and DrawTile chains both into DrawPart. The caller keeps the position and moves it on
 * with AdvanceAnimation, so one background can serve several positions at once.
 */
#include "Files/Background/Background_Class.h"

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Platform/TBitmap.h"
#include "Platform/MemoryManager.h"

#include <cmath>

CBackground::~CBackground()
{
    Release();
}

void CBackground::Release()
{
    // Ids from 0 up are textures to free. Each field is reset once handled, so a second call, such
    // as the destructor's, finds nothing left to do.
    if (textureId >= 0)
        GR_Texture_Free(textureId);
    textureId = -1;
    delete bitmap;
    bitmap = nullptr;
    // An entry that is not owned is merely forgotten, since its memory belongs elsewhere.
    if (ownsEntry && texturePageEntry != nullptr)
    {
        TexturePage_UnregisterEntry(texturePageEntry);
        MemFree(texturePageEntry);
    }
    texturePageEntry = nullptr;
    ownsEntry = false;
}

BackgroundPicture CBackground::GetTexturePageEntry() const
{
    // At most one half is set: with an entry the id is reported as -1, even if a texture id is
    // held.
    return BackgroundPicture{texturePageEntry, texturePageEntry == nullptr ? textureId : -1};
}

bool CBackground::DrawPart(float left, float top, float partWidth, float partHeight, float x, float y,
                           float xScale, float yScale, uint32_t colour, float alpha) const
{
    if (texturePageEntry != nullptr)
        return GR_Texture_DrawTPEPartExt(texturePageEntry, int32_t(colour), left, top, partWidth, partHeight, x, y,
                                         xScale, yScale, 0.0f, alpha);
    return GR_Texture_DrawPartExt(textureId, int32_t(colour), left, top, partWidth, partHeight, x, y, xScale,
                                  yScale, 0.0f, alpha);
}

bool CBackground::DrawGeneral(float left, float top, float partWidth, float partHeight, float x, float y,
                              float xScale, float yScale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                              uint32_t c4, float alpha) const
{
    const float radians = angle * float(M_PI) / 180.0f;
    if (texturePageEntry != nullptr)
        return GR_Texture_DrawTPEGeneral(texturePageEntry, int32_t(c1), int32_t(c2), int32_t(c3), int32_t(c4), left,
                                         top, partWidth, partHeight, x, y, xScale, yScale, radians, alpha);
    return GR_Texture_DrawGeneral(textureId, int32_t(c1), int32_t(c2), int32_t(c3), int32_t(c4), left, top,
                                  partWidth, partHeight, x, y, xScale, yScale, radians, alpha);
}

bool CBackground::DrawTiled(bool tileHorizontally, bool tileVertically, float x, float y, float xScale,
                            float yScale, uint32_t colour, float alpha) const
{
    // The visible area: the cull rectangle of the view being drawn.
    const GraphicsState& g = g_GraphicsState;
    const float areaLeft = g.cullLeft, areaTop = g.cullTop;
    const float areaWidth = g.cullRight - g.cullLeft, areaHeight = g.cullBottom - g.cullTop;
    if (texturePageEntry != nullptr)
        return GR_Texture_DrawTPETiled(texturePageEntry, tileHorizontally, tileVertically, int32_t(colour), 0.0f,
                                       0.0f, x, y, xScale, yScale, areaLeft, areaTop, areaWidth, areaHeight, alpha);
    return GR_Texture_DrawTiled(textureId, tileHorizontally, tileVertically, int32_t(colour), 0.0f, 0.0f, x, y,
                                xScale, yScale, areaLeft, areaTop, areaWidth, areaHeight, alpha);
}

uint32_t CBackground::TileAt(int32_t tile, float position) const
{
    if (tileIds == nullptr || tile < 0 || tile >= tileCount || framesPerTile <= 0)
        return 0;
    // NaN and infinities have no integer value, so they count as frame 0.
    int32_t frame = std::isfinite(position) ? int32_t(position) : 0;
    // A frame outside the table falls back to the tile's first frame, not to an empty tile.
    if (frame < 0 || frame >= framesPerTile)
        frame = 0;
    // With 4 frames per tile, tile 5 at frame 2 starts at byte (5 * 4 + 2) * 4 = 88. The product
    // is 64-bit so that large tables do not overflow it.
    const uint8_t* p = tileIds + (int64_t(tile) * framesPerTile + frame) * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

float CBackground::AdvanceAnimation(float position, float gameSpeed) const
{
    // Written as a negated comparison so that a NaN game speed also leaves the position alone.
    if (frameTime <= 0 || framesPerTile <= 1 || !(gameSpeed > 0.0f))
        return position;
    // A frame time of 100000 at game speed 60 gives 10 / 60, about 0.167 frames a step, so six
    // steps show one frame.
    const double step = (1000000.0 / double(frameTime)) / double(gameSpeed);
    const double next = std::fmod(double(position) + step, double(framesPerTile));
    // fmod keeps the sign of its first operand, so a negative result is lifted by one cycle: -1.5
    // of 4 frames becomes 2.5.
    return float(next < 0.0 ? next + framesPerTile : next);
}

bool CBackground::TileRect(uint32_t id, float* left, float* top) const
{
    if (tileWidth <= 0 || tileHeight <= 0 || columns <= 0 || int64_t(id) >= int64_t(tileCount))
        return false;
    // With 8 columns, 32-pixel tiles and a border of 2, id 19 is column 3, row 2: left 3 * 36 + 2
    // = 110, top 2 * 36 + 2 = 74.
    const int64_t column = int64_t(id) % columns;
    const int64_t row = int64_t(id) / columns;
    *left = float(column * (tileWidth + 2 * int64_t(borderX)) + borderX);
    *top = float(row * (tileHeight + 2 * int64_t(borderY)) + borderY);
    return true;
}

bool CBackground::DrawTile(int32_t tile, float position, float x, float y, float xScale, float yScale,
                           uint32_t colour, float alpha) const
{
    const uint32_t id = TileAt(tile, position);
    float left = 0.0f, top = 0.0f;
    // TileRect would accept id 0, so the empty tile has to be caught here first.
    if (id == 0 || !TileRect(id, &left, &top))
        return false;
    return DrawPart(left, top, float(tileWidth), float(tileHeight), x, y, xScale, yScale, colour, alpha);
}
