/*
 * Turns font files into CFontTX fonts through FreeType and keeps rendered glyphs in a texture that
 * is filled on demand. Loading a font measures its glyphs and collects kerning pairs but puts no
 * picture in the cache; GlyphCache::Fetch renders one glyph at a time into the cell at the tail of
 * a linked list. The two share the open face and the position in the glyph record, where -1 means
 * that no cell holds the glyph. The library handle is one global that must be up before a face can
 * open, and the file's bytes stay with the font because the face reads from them.
 */
#include "Files/Font/Font_FreeType.h"

#include "Files/Font/Font_Class.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

namespace
{

// Null means not running: FreeType_IsUp tests just this, and a failed start must leave it null so
// that a later call tries again.
FT_Library g_FreeType = nullptr;

constexpr uint32_t kClearPixel = 0x00FFFFFFu; // white at alpha 0

// One code point of the face's Unicode charmap and its glyph index.
struct CharmapEntry
{
    uint32_t codePoint;
    uint32_t glyphIndex;
};

// The record and its kerning pairs share one allocation, with room for exactly the given number of
// pairs, so a glyph cannot gain pairs later without a new record.
FontGlyph* NewGlyph(int32_t pairs)
{
    return static_cast<FontGlyph*>(MemAlloc(sizeof(FontGlyph) + size_t(pairs) * sizeof(KerningPair)));
}

// Takes a 26.6 measure to whole pixels, rounding towards positive infinity: 65 gives 2, while -65
// gives -1. The result must fit 16 bits.
int16_t To16(int64_t value)
{
    return int16_t(FreeType_RoundUp(value));
}

// Packed modes hold the leftmost pixel in the highest bits of a byte. Mono column 10 is byte 1
// under mask 0x20; 2-bit column 5 is byte 1 shifted down by 4, and its level 2 becomes 170; 4-bit
// column 3 is byte 1 unshifted, and its level 9 becomes 153.
uint8_t PixelAlpha(const uint8_t* row, int32_t column, int32_t mode)
{
    switch (mode)
    {
    case FT_PIXEL_MODE_MONO:
        return (row[column >> 3] & (0x80 >> (column & 7))) != 0 ? 255 : 0;
    case FT_PIXEL_MODE_GRAY2:
        // Four levels, 0-3, spread so that 3 is fully opaque.
        return uint8_t(((row[column >> 2] >> (6 - 2 * (column & 3))) & 3) * 85);
    case FT_PIXEL_MODE_GRAY4:
        // Sixteen levels, 0-15, spread so that 15 is fully opaque.
        return uint8_t(((row[column >> 1] >> (4 - 4 * (column & 1))) & 15) * 17);
    default: // 8-bit grey and the two LCD modes
        return row[column];
    }
}

} // namespace

int32_t FreeType_Init()
{
    if (g_FreeType != nullptr)
        return 0;
    const FT_Error error = FT_Init_FreeType(&g_FreeType);
    if (error != 0)
        g_FreeType = nullptr;
    return error;
}

void FreeType_Done()
{
    // FT_Done_FreeType also destroys faces that are still open, so a FreeType_DoneFace on one of
    // them afterwards would touch freed memory.
    if (g_FreeType != nullptr)
        FT_Done_FreeType(g_FreeType);
    g_FreeType = nullptr;
}

bool FreeType_IsUp()
{
    return g_FreeType != nullptr;
}

void FreeType_DoneFace(FT_FaceRec_* face)
{
    if (face != nullptr)
        FT_Done_Face(face);
}

void GlyphCache_WriteBitmap(uint8_t* store, int32_t storeWidth, int32_t cellX, int32_t cellY, int32_t cellWidth,
                            int32_t cellHeight, int32_t top, const GlyphBitmap& bitmap)
{
    const int32_t mode = bitmap.pixelMode;
    // The mode is checked before any pixel is written because PixelAlpha treats an unlisted mode
    // as one byte per pixel, which would misread the rows.
    if (mode != FT_PIXEL_MODE_MONO && mode != FT_PIXEL_MODE_GRAY && mode != FT_PIXEL_MODE_GRAY2 &&
        mode != FT_PIXEL_MODE_GRAY4 && mode != FT_PIXEL_MODE_LCD && mode != FT_PIXEL_MODE_LCD_V)
        return;
    if (bitmap.buffer == nullptr || top < 0)
        return;
    // A bitmap larger than its cell is clipped at the cell, so it never
    // reaches a neighbour (or past the store).
    const int32_t rows = std::min(bitmap.rows, cellHeight - top);
    // Both limits may come out zero or negative, and then the loops do not run. With a cell 20
    // high and top at 3, a bitmap of 18 rows keeps 17.
    const int32_t columns = std::min(bitmap.width, cellWidth);
    const uint8_t* source = bitmap.buffer;
    for (int32_t r = 0; r < rows; ++r, source += bitmap.pitch)
    {
        // The store is addressed in 32-bit pixels, so the offset is in pixels and not bytes. The
        // source advances by pitch, which may be negative or include padding.
        uint32_t* target = reinterpret_cast<uint32_t*>(store) + size_t(cellY + top + r) * size_t(storeWidth) + cellX;
        for (int32_t c = 0; c < columns; ++c)
            target[c] = kClearPixel | uint32_t(PixelAlpha(source, c, mode)) << 24;
    }
}

int32_t GlyphCache_TextureSide(int32_t setting, int32_t cellWidth, int32_t cellHeight, int32_t codePoints)
{
    // The 4 is a 2-pixel border on both sides of a cell, the same spacing that GlyphCache::Init
    // lays out.
    const int64_t a = int64_t(cellWidth) + 4;
    const int64_t b = int64_t(cellHeight) + 4;
    int64_t side = setting;
    // With a setting of 1024, cells of 12 x 20 and 100 code points, a * b is 384 and the limit is
    // 400 cells: 1024 would hold 2730 and 512 would hold 682, so the side stops at 256 with 170. A
    // setting of zero or less skips the loop and the cell size decides. The 64-bit arithmetic
    // keeps the square from overflowing.
    while (side > 0 && side * side / (a * b) > 4 * int64_t(codePoints))
        side /= 2;
    // At least one cell with its spacing on every side.
    return int32_t(std::max({side, a, b}));
}

// ---- The glyph cache ---------------------------------------------------------

bool GlyphCache::Init(int32_t width, int32_t height, FT_FaceRec_* ftFace, int32_t maxCells)
{
    // Drops the cells of an earlier setup first; otherwise the loop below would append the new
    // cells to the old list.
    Clear();
    face = ftFace;
    spacingX = spacingY = 2;
    cellWidth = std::max(FreeType_RoundUp(face->size->metrics.max_advance), 1);
    cellHeight = std::max(FreeType_RoundUp(face->size->metrics.height), 1);
    ascender = int32_t(face->size->metrics.ascender);
    // Widening to one cell plus its borders keeps both divisions below at 1 or more.
    width = std::max(width, cellWidth + 4);
    height = std::max(height, cellHeight + 4);
    // Each cell is counted with one gap. A 256 x 256 texture with cells of 12 x 20 gives 252 / 14
    // = 18 columns and 252 / 22 = 11 rows, so 198 cells before the limit of maxCells applies.
    int64_t cells = int64_t((width - 4) / (cellWidth + 2)) * ((height - 4) / (cellHeight + 2));
    cells = std::clamp<int64_t>(cells, 1, std::max(maxCells, 1));

    textureId = GR_Texture_Create(width, height, false, 0, 6);
    texture = GR_Texture_GetGLTexture(textureId);
    // Failing here leaves the list empty, so Fetch returns null rather than writing to a store
    // that is not there.
    if (texture == nullptr || texture->pixels == nullptr)
        return false;
    textureWidth = width;
    textureHeight = height;
    uint32_t* pixels = reinterpret_cast<uint32_t*>(texture->pixels);
    std::fill(pixels, pixels + size_t(texture->width) * size_t(texture->height), kClearPixel);

    int32_t x = spacingX;
    int32_t y = spacingY;
    for (int64_t i = 0; i < cells; ++i)
    {
        GlyphCacheCell* cell = static_cast<GlyphCacheCell*>(MemAlloc(sizeof(GlyphCacheCell)));
        cell->x = x;
        cell->y = y;
        // A frame of -1 marks a cell that no frame has used yet.
        cell->frame = -1;
        cell->previous = tail;
        if (tail != nullptr)
            tail->next = cell;
        else
            head = cell;
        tail = cell;
        ++cellCount;
        x += cellWidth + spacingX;
        // Starts a new row when the next cell would cross the right edge. For width 256 and cells
        // 12 wide, x = 240 still fits and 254 wraps, giving the 18 columns counted above. A row
        // never holds fewer cells than were counted, so the last row stays inside the texture.
        if (x > textureWidth - cellWidth)
        {
            x = spacingX;
            y += cellHeight + spacingY;
        }
    }
    return true;
}

// Gives the glyph a cell by taking the one at the tail, moving it to the head and drawing the
// glyph there. The glyph that held the cell loses its position. Returns null when the cache has no
// cells. The frame is compared with the cell's own but not stored in it here.
GlyphCacheCell* GlyphCache::Fetch(FontGlyph* glyph, int32_t frame, bool antialiased)
{
    GlyphCacheCell* cell = tail;
    if (cell == nullptr || texture == nullptr)
        return nullptr;
    // A lone cell is both head and tail; relinking it would follow a null previous pointer.
    if (cell != head)
    {
        tail = cell->previous;
        tail->next = nullptr;
        cell->previous = nullptr;
        cell->next = head;
        head->previous = cell;
        head = cell;
    }
    if (cell->glyph != nullptr)
    {
        // Vertices of this frame may still read the old picture.
        if (cell->frame == frame)
            Graphics_FlushBatch();
        // The former owner must be marked as uncached, or its record would still point at a cell
        // that now shows another glyph.
        cell->glyph->x = -1;
        cell->glyph->y = -1;
    }
    cell->glyph = glyph;
    glyph->x = int16_t(cell->x);
    glyph->y = int16_t(cell->y);

    uint8_t* store = texture->pixels;
    const int32_t storeWidth = texture->width;
    // The whole cell is wiped, since the new picture may be smaller than the old one, and it also
    // leaves the cell blank when loading or rendering fails below.
    for (int32_t r = 0; r < cellHeight; ++r)
    {
        uint32_t* row = reinterpret_cast<uint32_t*>(store) + size_t(cell->y + r) * size_t(storeWidth) + cell->x;
        std::fill(row, row + cellWidth, kClearPixel);
    }

    const FT_UInt index = FT_Get_Char_Index(face, glyph->codePoint);
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) == 0 &&
        FT_Render_Glyph(face->glyph, antialiased ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) == 0)
    {
        const FT_Bitmap& rendered = face->glyph->bitmap;
        if (rendered.rows > 0)
        {
            // Distance from the top of the line to the top of the bitmap, rounded up: an ascender
            // of 960 and a bearing of 700 give 323 >> 6 = 5 pixels.
            const int64_t top = (int64_t(ascender) + 63 - face->glyph->metrics.horiBearingY) >> 6;
            GlyphBitmap bitmap;
            bitmap.rows = int32_t(rendered.rows);
            bitmap.width = int32_t(rendered.width);
            bitmap.pitch = rendered.pitch;
            bitmap.buffer = rendered.buffer;
            bitmap.pixelMode = rendered.pixel_mode;
            // With 10 rows and a pitch of -16 the pointer moves 144 bytes on, and each step of the
            // copy then goes 16 bytes back.
            if (bitmap.pitch < 0) // rows stored bottom-up: start at the top row
                bitmap.buffer -= int64_t(bitmap.pitch) * (bitmap.rows - 1);
            // The clamp puts a glyph that rises above the ascender at the cell's top edge; one
            // starting below the cell writes no rows.
            GlyphCache_WriteBitmap(store, storeWidth, cell->x, cell->y, cellWidth, cellHeight,
                                   int32_t(std::clamp<int64_t>(top, 0, cellHeight)), bitmap);
        }
    }
    UpdateTextureRegion(texture, cell->x, cell->y, cellWidth, cellHeight);
    return cell;
}

// Frees the cells only. The face stays open and the texture is merely forgotten here, so neither
// is released by this call.
void GlyphCache::Clear()
{
    GlyphCacheCell* cell = head;
    while (cell != nullptr)
    {
        GlyphCacheCell* next = cell->next;
        MemFree(cell);
        cell = next;
    }
    head = tail = nullptr;
    cellCount = 0;
    texture = nullptr;
    textureId = -1;
}

// ---- The FreeType font ---------------------------------------------------------

CFontTX::CFontTX(const char* path, float pointSize, bool isBold, bool isItalic, int32_t firstCode, int32_t lastCode,
                 int32_t antialiasLevel)
{
    // A constructor cannot return failure, so the outcome goes into valid, which has to be tested
    // before the font is used. The range clamped to 0-255 limits kerning alone: glyph records are
    // made for characters outside it too.
    name = MemCopyText(path != nullptr ? path : "");
    size = pointSize;
    bold = isBold;
    italic = isItalic;
    first = std::max(firstCode, 0);
    last = std::min(lastCode, 255);
    charset = 0;
    antialias = antialiasLevel;
    spriteIndex = -1;
    texelInset = 0.0f;
    storage = Storage::PerGlyph;
    valid = LoadFreeType();
}

bool CFontTX::LoadFreeType()
{
    int64_t length = 0;
    uint8_t* data = nullptr;
    if (LoadSave_SaveFileExists(name))
        data = LoadSave_ReadSaveFile(name, &length);
    else if (LoadSave_BundleFileExists(name))
        data = LoadSave_ReadBundleFile(name, &length);
    if (data == nullptr)
    {
        g_pMainLog->Output("FreeType :: unable to find font file %s\n", name);
        return false;
    }
    // FT_New_Memory_Face does not copy the bytes, so they must outlive the face. Storing them, and
    // later the face, before the next step that can fail keeps both reachable from the font on an
    // early return.
    fontFileData = data;
    fontFileSize = length;
    // Without a library the face cannot open, and says so below.
    FreeType_Init();

    FT_Face face = nullptr;
    FT_Error error = FT_New_Memory_Face(g_FreeType, data, FT_Long(length), 0, &face);
    if (error != 0)
    {
        g_pMainLog->Output("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", error, error, name);
        return false;
    }
    cache.face = face;
    // The height is in 1/64 point, and a width of 0 means the same as the height. At 96 dpi a size
    // of 12 is passed as 768 and comes out as 16 pixels per em.
    error = FT_Set_Char_Size(face, 0, FT_F26Dot6(size * 64.0f), 96, 96);
    if (error != 0)
    {
        g_pMainLog->Output("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", error, error);
        return false;
    }
    // The glyph cache is one texture that holds at least one cell with its
    // spacing: a size whose cell is wider or taller than the largest texture
    // the device takes is refused here, before a glyph is loaded.
    const int32_t cellWidth = FreeType_RoundUp(face->size->metrics.max_advance);
    const int32_t cellHeight = FreeType_RoundUp(face->size->metrics.height);
    const int32_t largestSide = GetMaxTextureSize();
    // A limit below 1 counts as unknown and skips the test. With a limit of 2048, a cell 2044 wide
    // passes and one of 2045 is refused.
    if (largestSide >= 1 && (int64_t(cellWidth) + 4 > largestSide || int64_t(cellHeight) + 4 > largestSide))
    {
        g_pMainLog->Output("FreeType :: glyph cell %d x %d is larger than the largest texture side %d :: Unable to "
                           "set font pixel size\n",
                           cellWidth, cellHeight, largestSide);
        return false;
    }
    error = FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    if (error != 0)
    {
        g_pMainLog->Output("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n", error,
                           error);
        return false;
    }

    // The charmap in ascending code-point order; and those inside the
    // kerning range.
    TArray<CharmapEntry> charmap;
    TArray<CharmapEntry> kerningRange;
    int32_t allCodePoints = 0;
    FT_UInt glyphIndex = 0;
    for (FT_ULong c = FT_Get_First_Char(face, &glyphIndex); glyphIndex != 0; c = FT_Get_Next_Char(face, c, &glyphIndex))
    {
        ++allCodePoints;
        // Glyph records keep the code point in 16 bits, so higher ones get no record. They still
        // count towards the size of the cache.
        if (c >= 0x10000)
            continue;
        charmap.Add(CharmapEntry{uint32_t(c), glyphIndex});
        if (int64_t(c) >= first && int64_t(c) <= last)
            kerningRange.Add(CharmapEntry{uint32_t(c), glyphIndex});
    }

    const int32_t n = 1 + charmap.Count();
    glyphs = static_cast<FontGlyph**>(MemAlloc(size_t(n) * sizeof(FontGlyph*)));
    glyphCount = 0;

    // Entry 0: a space that never needs the cache.
    FontGlyph* space = NewGlyph(0);
    space->codePoint = 32;
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, 32), FT_LOAD_DEFAULT) == 0)
        space->shift = To16(face->glyph->metrics.horiAdvance);
    glyphs[glyphCount++] = space;

    const bool kerning = FT_HAS_KERNING(face);
    TArray<KerningPair> pairs;
    pairs.Reserve(128);
    const int64_t ascender = face->size->metrics.ascender;
    for (const CharmapEntry& entry : charmap)
    {
        pairs.Clear();
        if (kerning && int64_t(entry.codePoint) >= first && int64_t(entry.codePoint) <= last)
        {
            // Pairs are stored with the right-hand glyph and keyed by the left one, in ascending
            // order because kerningRange is. Both sides lie in 0-255, so a font needs at most
            // 65536 lookups.
            for (const CharmapEntry& left : kerningRange)
            {
                FT_Vector amount = {};
                if (FT_Get_Kerning(face, left.glyphIndex, entry.glyphIndex, FT_KERNING_DEFAULT, &amount) == 0 &&
                    amount.x != 0)
                    pairs.Add(KerningPair{int16_t(left.codePoint), To16(amount.x)});
            }
        }
        FontGlyph* glyph = NewGlyph(pairs.Count());
        glyph->codePoint = uint16_t(entry.codePoint);
        // Nothing is rendered yet; the glyph stays without a cell until Fetch gives it one.
        glyph->x = glyph->y = -1;
        if (FT_Load_Glyph(face, entry.glyphIndex, FT_LOAD_DEFAULT) == 0)
        {
            const FT_Glyph_Metrics& m = face->glyph->metrics;
            glyph->w = To16(m.width);
            // Measured from the line's top to the bottom of the glyph, not just the outline's
            // height, to match the offset Fetch leaves above the bitmap.
            glyph->h = To16(ascender - m.horiBearingY + m.height);
            glyph->shift = To16(m.horiAdvance);
            glyph->offset = To16(m.horiBearingX);
        }
        glyph->kerningCount = int16_t(pairs.Count());
        for (int32_t i = 0; i < pairs.Count(); ++i)
            glyph->Pairs()[i] = pairs[i];
        glyphs[glyphCount++] = glyph;
    }
    // A face that maps code 32 yields a second space record; the stable sort keeps the one made
    // first ahead of it. Control codes below 32 sort before both.
    std::stable_sort(glyphs, glyphs + glyphCount,
                     [](const FontGlyph* a, const FontGlyph* b) { return a->codePoint < b->codePoint; });
    maxHeight = FreeType_RoundUp(face->size->metrics.height);

    const int32_t side = GlyphCache_TextureSide(g_FontTexturePageSize, cellWidth, cellHeight, 1 + allCodePoints);
    if (!cache.Init(side, side, face, 1 + allCodePoints))
        return false;
    // One slot per glyph record, so this has to follow the final glyphCount.
    cacheCells = static_cast<GlyphCacheCell**>(MemAlloc(size_t(glyphCount) * sizeof(GlyphCacheCell*)));
    textureId = cache.textureId;
    texelInset = 0.0f;
    return true;
}
