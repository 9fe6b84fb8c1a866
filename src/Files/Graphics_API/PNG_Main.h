// PNG images over libpng: decoding PNG data held in memory into RGBA
// pixels, reading a PNG's size, and writing RGBA pixels as a PNG file into
// the save area.
#pragma once

#include "Platform/Platform_Array.h"

#include <cstddef>
#include <cstdint>

// Decodes a whole PNG into a new block of width x height RGBA pixels (8 bits
// a channel whatever the file's colour type and depth: grey becomes red =
// green = blue, palettes and tRNS become colours with alpha, 16-bit channels
// keep their high byte, 1- to 4-bit samples are widened, interlaced images
// are put together). With allowScale the global texture scale halves the
// image (Image_ApplyTextureScale). Each call returns its own block, which
// the caller frees with PNG_Release. On failure ("Not a PNG" or "ReadPNG ::
// a PNG error occured" on the main log) null, with width and height -1.
uint8_t* PNG_DecodeRGBA(const void* data, size_t length, int* width, int* height, bool allowScale);
// Frees pixels from PNG_DecodeRGBA; null is ignored.
void PNG_Release(const void* pixels);

// Reads only the header (signature and IHDR) for the image's size, as a
// texture page's size is read before it is decoded; false, with
// "getTextureInfo :: a PNG error occured" on the main log (after "Not a
// PNG" for a bad signature), when it is not a readable PNG.
bool PNG_ReadSize(const void* data, size_t length, int* width, int* height);

// Encodes width x height RGBA pixels as an 8-bit RGBA PNG (no interlace,
// default compression and filters), appending to out. False on any libpng
// error ("[write_png_file] ..." on the main log), with out cut back.
bool PNG_EncodeRGBA(const void* pixels, int width, int height, TArray<uint8_t>* out);

// Writes the pixels as an 8-bit RGBA PNG file under the name in the save
// area, creating the directories of the path. The file is written whole or
// not at all: false, leaving any old file as it was, when the name cannot
// be mapped into the save area, libpng reports an error, or the file cannot
// be written.
bool write_png_file(const char* name, const void* pixels, int width, int height);
