// The texturegroup_* builtins: the textures, sprites, fonts and tilesets of
// a texture group as arrays.
#pragma once

// Registers texturegroup_get_textures, _sprites, _fonts and _tilesets in
// their order (the texture builtins' registration places them).
void TextureGroup_RegisterBuiltins();
