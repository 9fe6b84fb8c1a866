/*
 * Rasterises the wanted characters with FreeType, then packs them into one page. Each glyph is
 * first copied into a Picture of its own, because the page size is known only after all of them
 * have been measured. Kerning is read next, between the glyphs that were really rendered. Finally
 * the pictures are placed in rows, and their alpha is copied onto a white page.
 */
#include "gamebuilder/FontRaster.h"

#include "gamebuilder/Text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <memory>

namespace gamebuilder
{

namespace
{

struct Library
{
    FT_Library handle = nullptr;
    ~Library()
    {
        if (handle != nullptr)
            FT_Done_FreeType(handle);
    }
};

// A Face must be declared after its Library, as RasteriseFont does: locals are destroyed in
// reverse order, and FT_Done_Face needs the library still alive.
struct Face
{
    FT_Face handle = nullptr;
    ~Face()
    {
        if (handle != nullptr)
            FT_Done_Face(handle);
    }
};

// 26.6 to whole pixels, rounded to nearest.
int32_t Pixels(FT_Pos v)
{
    // Adding 32 is adding half a pixel: 96 (1.5 pixels) gives 2, 95 gives 1.
    return int32_t((v + 32) >> 6);
}

// One rendered glyph before packing.
struct Picture
{
    RasterGlyph glyph;
    int32_t top = 0; // rows of the rectangle above the bitmap
    int32_t rows = 0, columns = 0;
    std::vector<uint8_t> alpha; // rows x columns
};

// Mono bitmaps hold eight pixels per byte, leftmost in the top bit: column 10 is byte 1, mask
// 0x20. Pixel modes other than these two count as transparent.
uint8_t Coverage(const FT_Bitmap& b, const uint8_t* row, unsigned column)
{
    switch (b.pixel_mode)
    {
    case FT_PIXEL_MODE_MONO:
        return (row[column >> 3] & (0x80 >> (column & 7))) != 0 ? 255 : 0;
    case FT_PIXEL_MODE_GRAY:
        return row[column];
    default:
        return 0;
    }
}

} // namespace

RasterFont RasteriseFont(const RasterFontRequest& request, int line)
{
    Library library;
    if (FT_Init_FreeType(&library.handle) != 0)
        throw Error(line, "FreeType cannot start");
    Face face;
    if (FT_New_Face(library.handle, request.file.c_str(), 0, &face.handle) != 0)
        throw Error(line, "cannot read the font file '" + request.file + "'");
    FT_Face f = face.handle;
    // The size in points is scaled to 26.6 and taken at 96 dpi, so size 12 gives 16 pixels per em.
    // A width of 0 means the same as the height.
    if (FT_Set_Char_Size(f, 0, FT_F26Dot6(request.size * 64.0f), 96, 96) != 0 ||
        FT_Select_Charmap(f, FT_ENCODING_UNICODE) != 0)
        throw Error(line, "the font file '" + request.file + "' has no Unicode characters at that size");

    std::vector<uint32_t> codes = request.characters;
    if (codes.empty())
    {
        for (int32_t c = request.first; c <= request.last; ++c)
            codes.push_back(uint32_t(c));
    }
    // unique only drops equal neighbours, so the codes must be sorted first. The glyph records
    // inherit this ascending order.
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());

    RasterFont font;
    font.familyName = f->family_name != nullptr ? f->family_name : "";
    font.faceHasKerning = FT_HAS_KERNING(f);
    const int32_t ascender = Pixels(f->size->metrics.ascender);
    std::vector<Picture> pictures;
    for (uint32_t c : codes)
    {
        // Glyph records hold 16-bit code points, so higher ones are skipped.
        if (c > 0xFFFF)
            continue;
        const FT_UInt index = FT_Get_Char_Index(f, c);
        if (index == 0 && c != 32)
            continue; // the face has no such character
        if (FT_Load_Glyph(f, index, FT_LOAD_DEFAULT) != 0 ||
            FT_Render_Glyph(f->glyph, request.antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0)
            continue;
        // The slot belongs to the face and is overwritten by the next load, so metrics and pixels
        // are copied out now.
        const FT_GlyphSlot slot = f->glyph;
        Picture p;
        p.glyph.codePoint = uint16_t(c);
        p.glyph.shift = int16_t(Pixels(slot->advance.x));
        p.glyph.offset = int16_t(slot->bitmap_left);
        p.rows = int32_t(slot->bitmap.rows);
        p.columns = int32_t(slot->bitmap.width);
        // With an ascender of 15 and a bitmap top of 11, four empty rows lie above the bitmap. A
        // glyph rising above the ascender gets 0.
        p.top = std::max(ascender - slot->bitmap_top, 0);
        p.glyph.w = int16_t(p.columns);
        p.glyph.h = int16_t(p.top + p.rows);
        p.alpha.resize(size_t(p.rows) * size_t(p.columns));
        for (int32_t r = 0; r < p.rows; ++r)
        {
            // The pitch is the distance between rows in bytes, which may differ from the width and
            // may be negative.
            const uint8_t* row = slot->bitmap.buffer + int64_t(r) * slot->bitmap.pitch;
            for (int32_t col = 0; col < p.columns; ++col)
                p.alpha[size_t(r) * size_t(p.columns) + size_t(col)] = Coverage(slot->bitmap, row, unsigned(col));
        }
        pictures.push_back(std::move(p));
    }

    if (request.kerning && font.faceHasKerning)
    {
        for (Picture& right : pictures)
        {
            const FT_UInt r = FT_Get_Char_Index(f, right.glyph.codePoint);
            for (const Picture& left : pictures)
            {
                FT_Vector amount = {};
                const FT_UInt l = FT_Get_Char_Index(f, left.glyph.codePoint);
                // Pairs are stored with the right-hand glyph, and those that round to 0 pixels are
                // dropped.
                if (FT_Get_Kerning(f, l, r, FT_KERNING_DEFAULT, &amount) == 0 && Pixels(amount.x) != 0)
                    right.glyph.kerning.push_back({int16_t(left.glyph.codePoint), int16_t(Pixels(amount.x))});
            }
            // Code points from 0x8000 up turn negative as int16_t, so the ascending order of the
            // left glyphs is not yet the order needed here.
            std::sort(right.glyph.kerning.begin(), right.glyph.kerning.end());
        }
    }

    // Rows of glyphs, two pixels apart and from the edges, on a page 256
    // pixels wide (wider when a glyph needs it) and a power of two high.
    int32_t width = 256;
    for (const Picture& p : pictures)
        width = std::max(width, p.glyph.w + 4);
    int32_t x = 2, y = 2, rowHeight = 0;
    for (Picture& p : pictures)
    {
        // On a page 256 wide, a glyph 20 wide at x = 240 would need 262, so it starts a new row
        // below the tallest glyph of this one.
        if (x + p.glyph.w + 2 > width)
        {
            x = 2;
            y += rowHeight + 2;
            rowHeight = 0;
        }
        p.glyph.x = int16_t(x);
        p.glyph.y = int16_t(y);
        x += p.glyph.w + 2;
        rowHeight = std::max<int32_t>(rowHeight, p.glyph.h);
    }
    int32_t height = 1;
    // With y = 2 and a last row 20 high, 24 pixels are needed, so the page becomes 32 high.
    while (height < y + rowHeight + 2)
        height *= 2;

    font.width = width;
    font.height = height;
    font.rgba.assign(size_t(width) * size_t(height) * 4, 0);
    for (size_t i = 0; i < font.rgba.size(); i += 4)
        font.rgba[i] = font.rgba[i + 1] = font.rgba[i + 2] = 255;
    for (const Picture& p : pictures)
    {
        for (int32_t r = 0; r < p.rows; ++r)
        {
            // Only the bitmap's own rows are copied; the p.top rows above it keep alpha 0.
            for (int32_t col = 0; col < p.columns; ++col)
                font.rgba[(size_t(p.glyph.y + p.top + r) * size_t(width) + size_t(p.glyph.x + col)) * 4 + 3] =
                    p.alpha[size_t(r) * size_t(p.columns) + size_t(col)];
        }
        font.glyphs.push_back(p.glyph);
    }
    return font;
}

} // namespace gamebuilder
