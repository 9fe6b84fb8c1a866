// Nine-slice settings of a bitmap sprite (CNineSliceData): four border
// widths that cut each frame into a 3 x 3 grid, an enabled flag and a tile
// mode for each edge and the centre. While the settings are enabled the
// sprite's instances take their boxes from CSprite::GetNineSliceBBox, and
// the sprite draws through nine-slice.
//
// The settings are a collector object (ObjectKind 20). While the collector
// runs (it has its root container), a sprite keeps its settings alive
// through a Sprite_GCProxy, a root object that marks them; otherwise the
// sprite owns them and deletes them when it lets them go, unless another
// sprite still holds the same settings.
//
// PENDING(nine-slice): the script-visible struct "NineSlice" (its
// properties and prototype), the geometry cache and nine-slice drawing come
// with the nine-slice builtins; here are the fields the sprite entry reader
// fills and the bounding boxes read.
#pragma once

#include "Files/Code/Code_Object.h"

#include <cstdint>

class CSprite;
struct DeferredReleaseList;

// Tile modes of the five cells (left, top, right, bottom edge, centre).
constexpr int32_t NINESLICE_STRETCH = 0;
constexpr int32_t NINESLICE_REPEAT = 1;
constexpr int32_t NINESLICE_MIRROR = 2;
constexpr int32_t NINESLICE_BLANK = 3;
constexpr int32_t NINESLICE_HIDE = 4;

class CNineSliceData final : public ZrObjectBase
{
public:
    // Registered, ObjectKind 20; borders 0, disabled, all modes stretch, dirty.
    CNineSliceData();

    // Releases the members and deletes the object.
    void Clear(bool keepSmallMap) override;
    void ClearDeferred(bool keepSmallMap, DeferredReleaseList* list) override;

    int32_t m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
    bool m_enabled = false;
    int32_t m_tileModes[5] = {};
    bool m_dirty = true;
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
