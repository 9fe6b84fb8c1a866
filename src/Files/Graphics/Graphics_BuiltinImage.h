// The built-in image table: images compiled into the program. 18 images:
// 0 to 14 raw 64 x 64 (1 to 14 the particle shapes), 15 the raw 256 x 128
// debug overlay font, 16 a 64 x 64 PNG and 17 a 1920 x 1080 PNG. The table
// is int32 count, then count records {u32 size, u32 offset from the table's
// start}, then the images; a raw image is "RAW ", u32 width, u32 height,
// u32 0 and 4-byte pixels. The program keeps it zlib-compressed and unpacks
// it once (tools/builtinimages makes it). Main thread only.
#pragma once

#include <cstdint>

struct GLTexture;

// The data made by tools/builtinimages (Graphics_BuiltinImageData.cpp).
extern const uint32_t g_BuiltinImageTableSize;
extern const uint32_t g_BuiltinImageTablePackedSize;
extern const uint8_t g_BuiltinImageTablePacked[];
// The overlay font: u and v of each glyph's top-left corner in image 15,
// width and height, for codes 32 to 136.
extern const uint8_t g_OverlayFontMetrics[105][4];

constexpr int32_t kBuiltinImageOverlayFont = 15;

// The program's own table, unpacked at the first call (null when it cannot
// be unpacked).
const uint8_t* BuiltinImage_DefaultTable();
// Remembers a table (null forgets it) and the sum of its image sizes.
void BuiltinImage_Init(const uint8_t* table);
int32_t BuiltinImage_Count();
uint32_t BuiltinImage_TotalSize();
// Image n's data and size (null and 0 for n outside the table).
const uint8_t* BuiltinImage_GetData(int32_t n);
uint32_t BuiltinImage_GetSize(int32_t n);
// A texture decoded from image n (raw pixels or PNG); null when n names no
// image or it cannot be decoded.
GLTexture* BuiltinImage_Load(int32_t n);
// Whether a pointer lies within the table's image data.
bool BuiltinImage_Contains(const void* pointer);
// Forgets the table and frees the unpacked copy (runner shutdown, tests).
void BuiltinImage_Reset();
