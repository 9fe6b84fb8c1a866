// The sprite builtins (assets layer).
#pragma once

// draw_self and the draw_sprite family: the sprite rows of the graphics
// family.
void Sprite_RegisterDrawBuiltins();
// The sprite_* rows of the resource family (the creation rows in the form
// of the game's header format, the speed rows in version-2 mode only).
void Sprite_RegisterResourceBuiltins();
// sprite_get_uvs and sprite_get_texture: rows of the graphics family.
void Sprite_RegisterTextureBuiltins();
