// Texture pages of the game data file and the texture-page entries on them.
//
// A texture-page entry (the 22-byte item of the TPAG chunk) is a rectangle
// on a texture page: every sprite frame, background, font page and embedded
// image of the game data file is one. Entries are used in place in the
// loaded file image; the TXTR reader turns each page into a texture (decoded
// lazily, at its first use) and rewrites every entry's page index into that
// page's texture id.
//
// Scripts hold entries as pointer-kind texture values. A value is taken as
// an entry only when it is one: an entry of the loaded TPAG table or one
// registered by the code that made it at run time. Numbers never are.
#pragma once

#include <cstdint>

struct RValue;

// All fields little-endian signed 16-bit, in file order. Packed: entries lie
// at any byte offset of the file image.
struct __attribute__((packed)) TexturePageEntry
{
    int16_t x, y, w, h;                    // the rectangle on the page
    int16_t xOffset, yOffset;              // the drawn rectangle inside the uncropped image
    int16_t cropWidth, cropHeight;         // its size (0 is read as 1)
    int16_t originalWidth, originalHeight; // the uncropped image; the tiling period
    int16_t texture;                       // page index in the file, then the page's texture id
};
static_assert(sizeof(TexturePageEntry) == 22);

// The TXTR reader: one texture per page entry ({u32 flags; [u32 mip word in
// version-2 files;] u32 data offset}), each given the bytes from its data
// up to the next page's data or the chunk's end; then every TPAG entry's
// page index becomes the page's texture id ("what!!!!\n" for an index
// outside the pages), and the texture groups follow. Offsets that lie
// outside the file or the chunk raise "Error on load\nTXTR: ...". Returns
// false after a load error.
bool TXTR_Load(const uint8_t* payload, uint32_t length);
// After a main pass without texture pages: the entries of the TPAG table
// still name pages the file lacks, which the main log says (the game runs,
// its images without their pixels).
void TXTR_Missing();
// The texture id of page n, -1 outside the pages; the page count.
int32_t TexturePage_TextureId(int32_t page);
int32_t TexturePage_Count();

// The entry at a file offset of the loaded image; null for 0 and for an
// entry that does not lie wholly inside the file.
TexturePageEntry* TexturePage_EntryAtOffset(uint32_t offset);
// Entry n of the TPAG table; null outside it or for an empty slot.
TexturePageEntry* TexturePage_TableEntry(uint32_t index);
// Whether a pointer is a texture-page entry: one of the TPAG table's, or
// one registered at run time.
bool TexturePage_IsEntry(const void* pointer);
// Entries made at run time (sprites and backgrounds with their own
// textures, default fonts): registered while they live.
void TexturePage_RegisterEntry(const TexturePageEntry* entry);
void TexturePage_UnregisterEntry(const TexturePageEntry* entry);

// What a script's texture value names.
struct TextureValue
{
    enum class Kind
    {
        None,    // -1
        Id,      // a texture id in use
        Entry,   // a texture-page entry
        Invalid, // anything else: a number that names no texture, a pointer that is no entry
    };
    Kind kind = Kind::None;
    int32_t id = -1;
    TexturePageEntry* entry = nullptr;
};
// A texture value as sprite_get_texture and its siblings hand them out:
// -1 is none; a texture id in use is that texture; a pointer-kind value
// holding a known entry is that entry.
TextureValue Texture_ResolveValue(const RValue& value);
// The texture id an entry's page has; -1 for a null entry.
int32_t TexturePage_EntryTexture(const TexturePageEntry* entry);

// Forgets the pages, the entry table and the registered entries (the next
// game, tests).
void TexturePage_Reset();
