#include "Files/Room/Room_Layers_Tileset.h"

bool Tileset_GetInfo(int32_t index, TilesetInfo* out)
{
    (void)index;
    (void)out;
    // PENDING(assets): tilesets come with the background table.
    return false;
}
