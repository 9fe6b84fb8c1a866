// GIF images over giflib: decoding the first image of GIF data held in
// memory into RGBA pixels.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes the first image of a GIF into a new zero-filled block of the
// logical screen's width x height RGBA pixels, owned by the caller
// (MemFree). The image is placed at its own position on the screen (the
// parts outside the screen are cut off; the rest of the screen stays
// transparent black) and interlaced images are put in row order. Colours
// come from the image's local colour table, else the global one; a pixel
// whose index is the transparent index of the image's graphic control block
// gets alpha 0, the others alpha 255; an index beyond the table, or no table
// at all, leaves the pixel transparent black. Null when the data is not a
// GIF, the screen is empty or beyond the image limit, the screen is larger
// than the first image can plausibly fill (a side past 16384, or more than
// 2048 x 2048 pixels and more than 4 times the image), the image declares
// more pixels than its data could encode, or the data ends before the first
// image does.
uint8_t* GIF_DecodeRGBA(const void* data, size_t length, int* width, int* height);
