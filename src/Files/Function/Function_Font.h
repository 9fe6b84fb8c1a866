// The font and text builtins (assets layer).
#pragma once

// draw_get_font to draw_text_ext_transformed_colour: the text rows of the
// graphics family.
void Font_RegisterTextBuiltins();
// font_exists to font_delete and font_set_cache_size: the font rows of the
// resource family.
void Font_RegisterResourceBuiltins();
// font_get_uvs, font_get_info, font_cache_glyph and font_get_texture: rows
// of the graphics family.
void Font_RegisterTextureBuiltins();
