// What tilemaps need of a tileset (a background resource with tile fields).
#pragma once

#include <cstdint>

struct TilesetInfo
{
    int32_t tileWidth = 0;
    int32_t tileHeight = 0;
    int32_t tileCount = 0;
    int32_t framesPerTile = 0;
    int64_t frameTime = 0; // microseconds
};

// False when the index names no tileset.
bool Tileset_GetInfo(int32_t index, TilesetInfo* out);
