// The asset builtins of the resource table.
#pragma once

// asset_get_index, asset_get_type.
void Asset_RegisterBuiltins();
// sprite_get_uvs, font_get_uvs, sprite_get_texture, font_get_texture and
// the texture_* queries: texture values of assets and their UVs.
void Texture_RegisterValueBuiltins();
