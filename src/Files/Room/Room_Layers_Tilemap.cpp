// Tilemap cells: allocation, resizing and the conversion from room pixels
// to cells; and the per-step layer update (scrolling and animation).
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Layers_SequenceServices.h"
#include "Files/Room/Room_LayersInternal.h"

#include "Files/Object/Instance_Class.h"

#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Room/Room_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_FrameClock.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void Tilemap_AllocCells(CLayerTilemapElement* tilemap)
{
    const int64_t cells = int64_t(std::max(tilemap->m_width, 0)) * int64_t(std::max(tilemap->m_height, 0));
    if (cells <= 0 || cells > int64_t(INT32_MAX) / 4)
    {
        // A map of no cells (or one too large to hold) has none.
        tilemap->m_pCells = nullptr;
        tilemap->m_bOwnsCells = false;
        if (cells > 0)
            tilemap->m_width = tilemap->m_height = 0;
        return;
    }
    tilemap->m_pCells = static_cast<uint32_t*>(MemAlloc(size_t(cells) * 4)); // zero-filled
    tilemap->m_bOwnsCells = tilemap->m_pCells != nullptr;
    if (tilemap->m_pCells == nullptr)
        tilemap->m_width = tilemap->m_height = 0;
}

void Tilemap_Resize(CLayerTilemapElement* tilemap, int32_t width, int32_t height)
{
    if (tilemap == nullptr || (width == tilemap->m_width && height == tilemap->m_height))
        return;
    width = std::max(width, 1);
    height = std::max(height, 1);
    uint32_t* old = tilemap->m_pCells;
    const bool ownedOld = tilemap->m_bOwnsCells;
    const int32_t oldWidth = tilemap->m_width, oldHeight = tilemap->m_height;
    tilemap->m_width = width;
    tilemap->m_height = height;
    Tilemap_AllocCells(tilemap);
    if (tilemap->m_pCells != nullptr && old != nullptr)
    {
        const int32_t rows = std::min(oldHeight, height), columns = std::min(oldWidth, width);
        for (int32_t r = 0; r < rows; ++r)
            memcpy(tilemap->m_pCells + int64_t(r) * width, old + int64_t(r) * oldWidth, 4 * size_t(columns));
    }
    if (ownedOld)
        MemFree(old);
}

bool Tilemap_PixelToCell(const CLayerTilemapElement* tilemap, float x, float y, int32_t tileWidth,
                         int32_t tileHeight, int32_t* column, int32_t* row)
{
    const CLayer* layer = tilemap->m_pLayer;
    const float ox = tilemap->m_x + (layer != nullptr ? layer->m_xOffset : 0.0f);
    const float oy = tilemap->m_y + (layer != nullptr ? layer->m_yOffset : 0.0f);
    const float rx = x - ox, ry = y - oy;
    if (rx < 0.0f || ry >= float(int64_t(tileHeight) * tilemap->m_height) ||
        rx >= float(int64_t(tileWidth) * tilemap->m_width) || ry < 0.0f)
        return false;
    *column = int32_t(std::floor(rx * (1.0f / float(tileWidth))));
    *row = int32_t(std::floor(ry * (1.0f / float(tileHeight))));
    return true;
}

namespace
{

// An image index advanced by its speed (per game step, or in frames per
// second), wrapped into the sprite's frames.
float Advance(float index, float speed, int32_t speedType, int32_t sprite, double rate)
{
    const CSprite* s = Sprite_Get(sprite);
    if (s == nullptr || s->m_frameCount <= 0)
        return index;
    index += speedType == 1 ? speed : float(double(speed) / rate);
    index = std::fmod(index, float(s->m_frameCount));
    return index < 0.0f ? index + float(s->m_frameCount) : index;
}

void AnimateTilemap(CLayerTilemapElement* map, double rate)
{
    const CBackground* bg = Background_Get(map->m_tileset);
    // A frame time of 0 (or a tileset without frames) does not animate.
    if (bg == nullptr || bg->frameTime <= 0 || bg->framesPerTile <= 0)
        return;
    const double frame = double(map->m_frame) + (1000000.0 / double(bg->frameTime)) / rate;
    map->m_frame = std::fmod(float(frame), float(bg->framesPerTile));
}

} // namespace

void Layer_UpdateRoomLayers(CRoom* room)
{
    if (room == nullptr)
        return;
    double rate = g_FrameClock.GetFrameRate();
    if (!(rate > 0.0))
        rate = 30.0;
    for (CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext)
    {
        layer->m_xOffset += layer->m_hSpeed;
        layer->m_yOffset += layer->m_vSpeed;
        // Instance elements are passed over (the walk would only look at
        // each of thousands of instances to find nothing to advance).
        if (layer->m_instanceElementCount == layer->m_elementCount)
            continue;
        for (CLayerElement* e = layer->m_pFirstElement; e != nullptr; e = e->m_pNext)
        {
            switch (e->m_kind)
            {
            case LAYER_ELEMENT_INSTANCE:
            {
                // The rest of the list holds instances the lists hold as
                // deactivated.
                if (Layer_HeldDeactivated(e))
                    e = nullptr;
                break;
            }
            case LAYER_ELEMENT_BACKGROUND:
                if (LayerBackgroundData* d = static_cast<CLayerBackgroundElement*>(e)->m_pData)
                    d->imageIndex = Advance(d->imageIndex, d->imageSpeed, d->speedType, d->sprite, rate);
                break;
            case LAYER_ELEMENT_SPRITE:
            {
                auto* s = static_cast<CLayerSpriteElement*>(e);
                // A sprite with a sequence of its own plays it instead.
                if (g_LayerSequenceServices.advanceSprite != nullptr &&
                    g_LayerSequenceServices.advanceSprite(s, rate))
                    break;
                s->m_imageIndex = Advance(s->m_imageIndex, s->m_imageSpeed, s->m_speedType, s->m_sprite, rate);
                break;
            }
            case LAYER_ELEMENT_TILEMAP:
                AnimateTilemap(static_cast<CLayerTilemapElement*>(e), rate);
                break;
            default:
                break;
            }
            if (e == nullptr)
                break;
        }
    }
}
