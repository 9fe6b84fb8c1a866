// The font table: every font of the running game by index, with its asset
// name: the fonts of the FONT chunk, then the fonts that scripts add from
// font files or sprites (named "__newfont<index>"). An index never changes
// while its font exists; a deleted font leaves an empty slot that is not
// reused. Main thread only.
#pragma once

#include <cstdint>

class CFontTX;

// Starts the FreeType library (once), deletes every font and name and
// empties the table (before the game data file's chunks are read).
void Font_FreeAll();
// Reads the FONT chunk: {u32 count, count x u32 entry offset (0 = empty
// slot)}; entry {name, face name, size (i32 up to bytecode 16, else f32),
// bold, italic, first/charset/antialias word, last, texture-page entry, f32
// x scale, f32 y scale, [ascender offset from bytecode 17], glyph count g,
// g x glyph record offset}; glyph records {u16 code point, i16 x, y, w, h,
// shift, offset, kerning count k, k x {i16 previous, i16 amount}} in
// ascending code-point order. Every offset and count is checked against the
// file; a bad one raises "Error on load\nFONT: ..." and gives false.
bool Font_Load(const uint8_t* payload, uint32_t length);

// A FreeType font from a font file; its index, or -1 when it cannot be made.
int32_t Font_AddFile(const char* path, float size, bool bold, bool italic, int32_t first, int32_t last);
// A font from a sprite's frames: code points first, first + 1, ... (one per
// frame) or those of a UTF-8 string; index or -1.
int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation);
int32_t Font_AddSpriteExt(int32_t sprite, const char* characters, bool proportional, int32_t separation);
// The font at an index made anew from a sprite (the slot keeps its name);
// false for an index outside the table or a font that cannot be made.
bool Font_ReplaceSprite(int32_t index, int32_t sprite, int32_t first, bool proportional, int32_t separation);
bool Font_ReplaceSpriteExt(int32_t index, int32_t sprite, const char* characters, bool proportional,
                           int32_t separation);
// Deletes the font and empties its slot; false when none.
bool Font_Delete(int32_t index);

bool Font_Exists(int32_t index);
CFontTX* Font_Get(int32_t index);
// The asset name; "<undefined>" when the index names no font.
const char* Font_GetName(int32_t index);
// The lowest index of an existing font with exactly that name; -1.
int32_t Font_Find(const char* name);
// Slots that hold a font / slots in all.
int32_t Font_Count();
int32_t Font_Number();

// The FONT reader, with Font_FreeAll before each file's chunks are read.
void Font_InstallChunkReaders();

// Runner shutdown: every font's own texture released, then the table
// emptied and the FreeType library stopped.
void Font_Shutdown();
// The fonts' part of the assets layer's reset: Font_Shutdown, and
// font_add_enable_aa, font_texture_page_size and the sprite table's service
// back to their start-up values.
void Font_ResetState();

// Builds a sprite font into `font` (cleared first); false (font invalid)
// when the sprite has no frames to cut glyphs from.
bool Font_BuildFromSprite(CFontTX* font, int32_t sprite, const char* characters, bool proportional,
                          int32_t separation);
