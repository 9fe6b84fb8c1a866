// The layer, tilemap and tile builtins (layer_*, tilemap_*, tile_*,
// draw_tilemap, draw_tile), registered last of the builtin families.
#pragma once

void InitLayerFunctions();
