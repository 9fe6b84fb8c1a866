// A background: an image asset of the game data file (BGND chunk), used as a
// room background, as the image of legacy tiles and, when it carries tileset
// fields, as the tileset of tilemaps. Its image is a texture-page entry in
// place in the game data file (or a texture of its own). A tileset's
// animation table gives, for tile t and animation frame f, the tile shown:
// entry t x frames per tile + f, where 0 shows nothing. Main thread only.
#pragma once

#include <cstdint>

struct TexturePageEntry;
class IBitmap;

// The image of a background as GetTexturePageEntry reports it: the entry,
// or for a background without one its own texture id.
struct BackgroundPicture
{
    TexturePageEntry* entry;
    int32_t textureId;
};

class CBackground
{
public:
    CBackground() = default;
    ~CBackground();
    CBackground(const CBackground&) = delete;
    CBackground& operator=(const CBackground&) = delete;

    int32_t GetWidth() const { return width; }
    int32_t GetHeight() const { return height; }
    BackgroundPicture GetTexturePageEntry() const;

    // A part (left, top, width, height in image pixels) at (x, y), scaled,
    // colour 0xBBGGRR. False when there is no image to draw.
    bool DrawPart(float left, float top, float partWidth, float partHeight, float x, float y, float xScale,
                  float yScale, uint32_t colour, float alpha) const;
    // A part rotated by angle degrees with four corner colours (top-left,
    // top-right, bottom-right, bottom-left).
    bool DrawGeneral(float left, float top, float partWidth, float partHeight, float x, float y, float xScale,
                     float yScale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                     float alpha) const;
    // The image repeated over the visible area.
    bool DrawTiled(bool tileHorizontally, bool tileVertically, float x, float y, float xScale, float yScale,
                   uint32_t colour, float alpha) const;

    // Tileset: where tile id n lies in the image (tiles stored row by row,
    // `columns` a row, each with its border); false outside the tileset.
    bool TileRect(uint32_t id, float* left, float* top) const;
    // Tileset: tile t as the animation shows it at `position`, its top-left
    // at (x, y); nothing for an empty tile (id 0). False when nothing was
    // drawn.
    bool DrawTile(int32_t tile, float position, float x, float y, float xScale, float yScale, uint32_t colour,
                  float alpha) const;

    // Tileset: the tile shown for tile t at animation position `position`
    // (frames, truncated); 0 (nothing) for a tile or frame outside the table.
    uint32_t TileAt(int32_t tile, float position) const;
    // The animation position after one step at the game speed (frames per
    // second): (1000000 / frame time) / game speed frames on, modulo the
    // frames per tile. Unchanged without animation.
    float AdvanceAnimation(float position, float gameSpeed) const;

    // Releases what the record holds (own texture, bitmap, own entry).
    void Release();

    // Fields, in the record's order.
    int32_t width = 0, height = 0;
    bool transparent = false, smooth = false, preload = false;
    int32_t textureId = -1;
    IBitmap* bitmap = nullptr;
    TexturePageEntry* texturePageEntry = nullptr;
    bool ownsEntry = false;
    int32_t tileWidth = 0, tileHeight = 0;
    int32_t borderX = 0, borderY = 0;
    int32_t columns = 0;
    int32_t framesPerTile = 0;
    int32_t tileCount = 0;
    int64_t frameTime = 0;
    const uint8_t* tileIds = nullptr; // tileCount x framesPerTile little-endian u32, in place
};
