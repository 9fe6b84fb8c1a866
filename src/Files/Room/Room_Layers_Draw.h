// Layer drawing: the walk over the running room's layers and the tilemap
// and single-tile drawing it and the draw_tilemap / draw_tile builtins use.
#pragma once

#include <cstdint>

class CBackground;
class CLayer;
class CLayerTilemapElement;
struct GLTexture;

// How a tileset's tile images are found in its texture.
struct TilesetDrawInfo
{
    GLTexture* texture = nullptr;
    bool batched = false; // the texture coordinates below are valid
    float baseU = 0, baseV = 0, tileU = 0, tileV = 0, strideU = 0, strideV = 0;
    float scaleU = 1, scaleV = 1;
};
bool Tileset_GetDrawInfo(const CBackground* tileset, TilesetDrawInfo* out);

// The visible cells of a tilemap. With a layer the origin is the layer's
// offset plus the map's and the depth the current draw depth; without, the
// origin is (x, y) and the depth the one given. cull: left, top, right,
// bottom.
void Tilemap_Draw(const float cull[4], const CLayer* layer, const CLayerTilemapElement* map, float x, float y,
                  float depth);
// The same with the tileset given.
void Tilemap_DrawWith(const float cull[4], const CBackground* tileset, const CLayer* layer,
                      const CLayerTilemapElement* map, float x, float y, float depth);
// One cell word of a tileset at (x, y).
void Tileset_DrawTile(const CBackground* tileset, uint32_t word, int32_t frame, float x, float y, float depth);

// Every visible layer of the running room, deepest first; the batch is
// flushed at the end.
void Layer_DrawLayers(const float cull[4]);
