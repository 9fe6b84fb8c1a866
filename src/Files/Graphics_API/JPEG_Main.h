// JPEG images over libjpeg: decoding JPEG data held in memory into RGBA
// pixels.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes a JPEG into a new zero-filled block of width x height RGBA pixels
// owned by the caller (MemFree). Grey images give red = green = blue, colour
// images alpha 255; images with 4 output components (CMYK) pass their four
// bytes through as they come. Null when libjpeg reports an error (its
// message goes to the main log) or the data ends before the image does; the
// caller may then try the data as PNG.
uint8_t* JPEG_DecodeRGBA(const void* data, size_t length, int* width, int* height);
