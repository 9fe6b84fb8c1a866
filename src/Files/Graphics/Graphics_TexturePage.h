// Texture-page entries: the 22-byte items of the TPAG chunk, each a
// rectangle on a texture page. Every sprite frame, background, font page
// and embedded image of the game data file is one; entries are used in
// place in the loaded file image.
//
// PENDING(textures): the texture pages, the entry table and the quad
// writers come with the texture layer; here is the record itself.
#pragma once

#include <cstdint>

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
