// Nine-slice settings of a bitmap sprite (CNineSliceData): four border
// widths that cut each frame into a 3 x 3 grid, an enabled flag and a tile
// mode for each edge and the centre. While the settings are enabled the
// sprite's instances take their boxes from CSprite::GetNineSliceBBox, and
// the sprite draws through nine-slice: the corners keep their size, the
// edges and the centre are stretched, repeated, mirrored, drawn once or
// hidden.
//
// The settings are also the script-visible struct "NineSlice" (class name
// "NineSlice", prototype "NineSlicePrototype") with the properties "left",
// "top", "right", "bottom", "enabled" and "tilemode".
//
// Geometry. When any tile mode is not stretch, a draw asks for the geometry
// of a target size: the quads of the nine cells, built once and kept until
// the settings change (dirty) or a draw asks for another size, sprite or
// frame. Positions are in the sprite's local space, (0, 0) the top-left of
// the full frame; drawing adds the position (and the origin scaled to the
// target size) or applies the rotation. With every mode stretch the sprite
// draws its nine cells directly (CSprite::DrawNineSlice).
//
// The settings are a collector object (ObjectKind 20). While the collector
// runs (it has its root container), a sprite keeps its settings alive
// through a Sprite_GCProxy, a root object that marks them; otherwise the
// sprite owns them and deletes them when it lets them go, unless another
// sprite still holds the same settings.
#pragma once

#include "Files/Code/Code_Object.h"

#include <cstdint>

class CSprite;
struct DeferredReleaseList;
struct GLTexture;

// Tile modes of the five cells (left, top, right, bottom edge, centre).
// Any other value draws as blank.
constexpr int32_t NINESLICE_STRETCH = 0;
constexpr int32_t NINESLICE_REPEAT = 1;
constexpr int32_t NINESLICE_MIRROR = 2;
constexpr int32_t NINESLICE_BLANK = 3;
constexpr int32_t NINESLICE_HIDE = 4;

// Indices of the five tile modes.
constexpr int32_t NINESLICE_LEFT = 0;
constexpr int32_t NINESLICE_TOP = 1;
constexpr int32_t NINESLICE_RIGHT = 2;
constexpr int32_t NINESLICE_BOTTOM = 3;
constexpr int32_t NINESLICE_CENTRE = 4;

class CNineSliceData final : public ZrObjectBase
{
public:
    // Registered, ObjectKind 20, with the struct's class and prototype;
    // borders 0, disabled, all modes stretch, dirty.
    CNineSliceData();
    ~CNineSliceData() override;

    // Releases the members and deletes the object.
    void Clear(bool keepSmallMap) override;
    void ClearDeferred(bool keepSmallMap, DeferredReleaseList* list) override;

    // Whether the built geometry serves a draw of that frame of the sprite
    // at that target size (exact comparison).
    bool GeometryCurrent(int32_t frame, const CSprite* sprite, float width, float height) const;
    // Rebuilds the geometry for the target size (negative sizes mirror) and
    // records the cache key; clears dirty.
    void BuildGeometry(int32_t frame, const CSprite* sprite, float width, float height);
    // Draws the built geometry of the cached frame: (x, y) is the top-left
    // corner when positionIsCorner, else where the scaled origin lands;
    // rotated by angle degrees about (x, y). Colour 0xBBGGRR.
    void DrawGeometry(int32_t colour, const CSprite* sprite, bool positionIsCorner, float x, float y,
                      float angle, float alpha) const;

    // Every mode is stretch.
    bool AllStretch() const;

    // Forgets the shared prototype (program reset: the objects are gone).
    static void ResetPrototype();

    int32_t m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
    bool m_enabled = false;
    int32_t m_tileModes[5] = {};
    bool m_dirty = true;

    // The key of the built geometry.
    float m_cacheWidth = 0.0f, m_cacheHeight = 0.0f;
    int32_t m_cacheSprite = 0, m_cacheFrame = 0;
    // The origin scaled to the target size (mirrored with it).
    float m_originX = 0.0f, m_originY = 0.0f;
    int32_t m_vertexCapacity = 0, m_vertexCount = 0;
    float* m_positions = nullptr; // (x, y) per vertex
    float* m_uvs = nullptr;       // (u, v) per vertex

private:
    // Appends one vertex, growing both arrays (capacity doubled); false when
    // no memory was had.
    bool AddVertex(float x, float y, float u, float v);
    friend struct NineSliceBuilder;
};

// The collector's view of a sprite's nine-slice settings: a root object
// that marks the settings while its sprite holds them (ObjectKind 7).
class Sprite_GCProxy final : public ZrObjectBase
{
public:
    explicit Sprite_GCProxy(CSprite* sprite);

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Clear(bool keepSmallMap) override;
    void ClearDeferred(bool keepSmallMap, DeferredReleaseList* list) override;

    CSprite* m_pSprite; // null once the sprite let go
};

// Whether the collector keeps the settings (it has its root container).
bool Sprite_CollectorKeepsSettings();

// Where a frame's pixels come from: the texture, the corner of the stored
// part on it, the stored part's offset inside the full frame and its size.
struct NineSliceSource
{
    GLTexture* texture = nullptr;
    float texelWidth = 0.0f, texelHeight = 0.0f; // 1 / the texture's store size
    float pageX = 0.0f, pageY = 0.0f;
    float offsetX = 0.0f, offsetY = 0.0f;
    float storedWidth = 0.0f, storedHeight = 0.0f;
};
// The frame's texture-page entry, or its own texture (the whole frame);
// false when the texture does not exist.
bool NineSlice_FrameSource(const CSprite* sprite, int32_t frame, NineSliceSource* out);
// Where a point (x, y) of the local space lands: turned by the angle about
// the origin, the origin put on the position.
struct NineSlicePlacement
{
    float m00, m01, m10, m11, tx, ty;
    float X(float x, float y) const { return x * m00 + y * m10 + tx; }
    float Y(float x, float y) const { return x * m01 + y * m11 + ty; }
};
NineSlicePlacement NineSlice_Placement(float x, float y, float originX, float originY, float angle);
// 0xAABBGGRR of a colour 0xBBGGRR and an alpha 0..1 (truncated, clamped).
uint32_t NineSlice_PackColour(int32_t colour, float alpha);
// One axis of the grid for a target extent: the displayed low and high
// border widths and the factor the centre (of that source size) is scaled
// by. A target narrower than the borders crops them; a frame without a
// centre gives factor 0.
void NineSlice_Columns(float low, float high, float centre, float extent, float* lowWidth, float* highWidth,
                       float* factor);
// The six corners of a cell's two triangles as (column, row) picks of its
// start (0) and end (1) bounds; the other winding when exactly one of the
// target sizes is negative, so that mirrored cells keep their facing.
using NineSliceCorners = int[6][2];
inline const NineSliceCorners& NineSlice_CornerOrder(bool flipped)
{
    static constexpr int kNormal[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 1}};
    static constexpr int kFlipped[6][2] = {{0, 1}, {1, 0}, {0, 0}, {1, 1}, {1, 0}, {0, 1}};
    return flipped ? kFlipped : kNormal;
}
