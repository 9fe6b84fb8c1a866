// FreeType 2 behind fonts made from font files: the library handle (one for
// the run), closing a face, and the conversion of a rendered glyph bitmap
// into the glyph cache's white-with-alpha pixels. Main thread only.
#pragma once

#include <cstdint>

struct FT_FaceRec_;

// Starts the library when it is not running yet; the FreeType error number
// (0 on success).
int32_t FreeType_Init();
// Stops the library (every face closed first); the next FreeType_Init
// starts it again.
void FreeType_Done();
bool FreeType_IsUp();
void FreeType_DoneFace(FT_FaceRec_* face);

// Rounds a 26.6 value up to whole pixels, the sign kept.
inline int32_t FreeType_RoundUp(int64_t value)
{
    return int32_t((value + 63) >> 6);
}

// A rendered glyph bitmap as FreeType hands it over.
struct GlyphBitmap
{
    int32_t rows = 0;
    int32_t width = 0;
    int32_t pitch = 0; // bytes from one row to the next (may be negative)
    const uint8_t* buffer = nullptr;
    int32_t pixelMode = 0; // FT_PIXEL_MODE_*
};

// Writes the bitmap white with its coverage as alpha into an RGBA store
// (storeWidth pixels a row) at the cell's (x, y + top), clipped to the cell
// of cellWidth x cellHeight: mono bits give 0 or 255, 2-bit and 4-bit grey
// levels are spread over 0-255, 8-bit grey and the LCD modes give the byte;
// rows of other modes are skipped.
void GlyphCache_WriteBitmap(uint8_t* store, int32_t storeWidth, int32_t cellX, int32_t cellY, int32_t cellWidth,
                            int32_t cellHeight, int32_t top, const GlyphBitmap& bitmap);

// The glyph-cache texture's side for cells of cellWidth x cellHeight and a
// face of `codePoints` code points: halved from the setting while the
// texture would hold more than four cells per code point, and never below
// the size of one cell with its spacing.
int32_t GlyphCache_TextureSide(int32_t setting, int32_t cellWidth, int32_t cellHeight, int32_t codePoints);
