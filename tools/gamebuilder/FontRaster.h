// Rasterises a font file (TrueType or OpenType, through FreeType) into one
// glyph page: white pixels whose alpha is the glyph's coverage, each glyph
// with a transparent border of at least one pixel, and the glyph records
// and kerning pairs that the FONT chunk stores for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gamebuilder
{

struct RasterGlyph
{
    uint16_t codePoint = 0;
    // The rectangle on the page: its top is the top of the line, so h runs
    // from there to the glyph's bottom.
    int16_t x = 0, y = 0, w = 0, h = 0;
    int16_t shift = 0;  // pen advance
    int16_t offset = 0; // pen to the rectangle's left edge
    // Kerning pairs {preceding code point, amount}, sorted by the code point
    // read as a signed 16-bit value.
    std::vector<std::pair<int16_t, int16_t>> kerning;
};

struct RasterFontRequest
{
    std::string file; // the font file
    float size = 12.0f;
    int32_t first = 32, last = 127; // the code points rasterised (when `characters` is empty)
    std::vector<uint32_t> characters;
    bool antialias = true;
    bool kerning = true; // pairs from the face's kerning table, when it has one
};

struct RasterFont
{
    std::string familyName;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba; // width x height x 4
    std::vector<RasterGlyph> glyphs; // ascending code points
    bool faceHasKerning = false;
};

// Throws Error(line, ...) when the file cannot be read or is no font.
RasterFont RasteriseFont(const RasterFontRequest& request, int line);

} // namespace gamebuilder
