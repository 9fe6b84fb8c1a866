// One font: a table of glyph records sorted by code point, optional kerning
// pairs per glyph, and the picture the glyphs are cut from. The picture is a
// texture-page entry (fonts of the game data file and the built-in default
// fonts), a sprite whose frames are the glyphs (sprite fonts), or the glyph
// cache of a FreeType face into which glyphs are rendered on demand (fonts
// added from font files).
//
// Text handed to the draw routines is one line of 32-bit code points ending
// at the first 0. Colours are packed 0xBBGGRR, alpha 0.0 to 1.0. Main thread
// only.
#pragma once

#include <cstdint>

struct GLTexture;
struct TexturePageEntry;
struct FT_FaceRec_;

// A kerning pair: applies when the glyph that holds it directly follows the
// code point `previous`. A glyph's pairs are sorted ascending by `previous`
// read as a signed 16-bit value. File format, little-endian.
struct __attribute__((packed)) KerningPair
{
    int16_t previous;
    int16_t amount; // pixels
};
static_assert(sizeof(KerningPair) == 4);

// The glyph record. Fonts of the game data file use it in place in the file
// image (so it may lie at any byte offset); glyphs made at run time use the
// same layout, with their kerning pairs right behind the record.
struct __attribute__((packed)) FontGlyph
{
    uint16_t codePoint;
    // The glyph rectangle: relative to the texture-page entry's rectangle or
    // within the font's own texture; x = y = -1 marks a FreeType glyph that
    // is not in the cache. In a sprite font w is the sprite frame.
    int16_t x, y, w, h;
    int16_t shift;  // pen advance in pixels
    int16_t offset; // from the pen to the rectangle's left edge
    int16_t kerningCount;

    KerningPair* Pairs() { return reinterpret_cast<KerningPair*>(this + 1); }
    const KerningPair* Pairs() const { return reinterpret_cast<const KerningPair*>(this + 1); }
};
static_assert(sizeof(FontGlyph) == 16);

// The code point that stands in for one a font lacks.
constexpr uint32_t kFallbackCodePoint = 0x25AF;

struct GlyphCacheCell
{
    GlyphCacheCell* next;
    GlyphCacheCell* previous;
    FontGlyph* glyph; // the glyph the cell holds, or null
    int32_t x, y;     // top-left pixel of the cell
    // The frame in which the cell was last used: the debug overlay's frame
    // counter, which its end-of-frame statistics advance once per frame.
    int32_t frame;
};

// The texture that the glyphs of a FreeType face are rendered into, cut into
// cells of the face's largest advance by its line height. A cell is reused
// for another glyph when all are taken, least recently used first.
struct GlyphCache
{
    GlyphCacheCell* head = nullptr; // most recently used
    GlyphCacheCell* tail = nullptr; // least recently used
    GLTexture* texture = nullptr;
    int32_t textureId = -1;
    int32_t cellCount = 0;
    FT_FaceRec_* face = nullptr; // owned by the font
    int32_t cellWidth = 0, cellHeight = 0;
    int32_t textureWidth = 0, textureHeight = 0;
    int32_t spacingX = 2, spacingY = 2;
    // The ascender of the face's size in 26.6 units (where rows start).
    int32_t ascender = 0;

    // A texture of width x height (white at alpha 0) cut into cells; at most
    // maxCells of them, at least one, and always one that fits.
    bool Init(int32_t width, int32_t height, FT_FaceRec_* face, int32_t maxCells);
    // The cell that now holds the glyph: the least recently used one,
    // rendered anew (its old glyph forgotten).
    GlyphCacheCell* Fetch(FontGlyph* glyph, int32_t frame, bool antialiased);
    // Forgets the texture (the font frees it) and frees every cell.
    void Clear();
};

class CFontTX;

// The glyphs of a line in order, each with the kerning that applies before
// it: a code point without glyph is skipped and breaks kerning.
class GlyphWalk
{
public:
    GlyphWalk(CFontTX& font, const uint32_t* text) : m_font(font), m_text(text) {}
    // The next glyph (null at the end of the line) and the kerning amount in
    // pixels to add before it.
    FontGlyph* Next(int32_t* kerning);

private:
    CFontTX& m_font;
    const uint32_t* m_text;
    const FontGlyph* m_previous = nullptr;
};

// The picture of a font as GetTexturePageEntry reports it: the entry, or for
// a font without one its own texture id.
struct FontPicture
{
    TexturePageEntry* entry;
    int32_t textureId;
};

class CFontTX
{
public:
    // An empty, valid font (as Clear leaves it).
    CFontTX();
    // A FreeType font from a font file (save area first, then the bundle);
    // invalid when the file or the face cannot be read.
    CFontTX(const char* path, float size, bool bold, bool italic, int32_t first, int32_t last, int32_t antialias);
    virtual ~CFontTX();
    CFontTX(const CFontTX&) = delete;
    CFontTX& operator=(const CFontTX&) = delete;

    // The glyph of a code point, the fallback glyph (U+25AF) when the font
    // lacks it, or null. A FreeType glyph is rendered into the cache first.
    FontGlyph* GetGlyph(uint32_t codePoint);
    // The shift of the glyph GetGlyph returns, unscaled; 0 when none.
    int32_t GetShift(uint32_t codePoint);
    // The pair of glyph g that applies after `previous`, or null.
    static const KerningPair* FindKerning(const FontGlyph* glyph, uint32_t previous);
    // The width of one line in pixels at the font's x scale, with the
    // kerning that drawing applies; 0 for null.
    int32_t StringWidth(const uint32_t* text);
    // The unscaled line height times the y scale, truncated.
    int32_t LineHeight() const;
    FontPicture GetTexturePageEntry() const;

    void DrawString(const uint32_t* text, uint32_t colour, float x, float y, float alpha);
    void DrawStringExt(const uint32_t* text, uint32_t colour, float x, float y, float xScale, float yScale,
                       float angle, float alpha);
    // Corner colours top-left, top-right, bottom-right, bottom-left.
    void DrawStringColour(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x,
                          float y, float alpha);
    void DrawStringColourExt(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x,
                             float y, float xScale, float yScale, float angle, float alpha);

    // Releases everything and resets every field.
    void Clear();
    // Frees the font's own texture (id 0 or above) and forgets it.
    void ReleaseTexture();

    // Loads the font file, opens the face and builds the glyph table.
    bool LoadFreeType();

    // Fields, in the record's order.
    char* name = nullptr; // owned
    TexturePageEntry* texturePageEntry = nullptr;
    FontGlyph** glyphs = nullptr; // owned array, sorted by code point
    uint8_t* fontFileData = nullptr;
    GlyphCache cache;
    GlyphCacheCell** cacheCells = nullptr; // one per glyph, FreeType fonts only
    int64_t fontFileSize = 0;
    float size = 12.0f;
    int32_t ascenderOffset = 0;
    int32_t charset = 0;
    int32_t antialias = 0;
    int32_t first = 32, last = 128;
    int32_t spriteIndex = -1;
    int32_t textureWidth = 0, textureHeight = 0;
    int32_t maxHeight = 0;
    int32_t textureId = -1;
    int32_t glyphCount = 0;
    float xScale = 1.0f, yScale = 1.0f;
    float texelInset = 0.0f;
    bool bold = false, italic = false;
    bool valid = true;

    // What the glyph records and the entry are: in the game data file, one
    // block with the table (sprite fonts and default fonts), or one block
    // each (FreeType). Decides how Clear frees them.
    enum class Storage : uint8_t
    {
        InFile,
        OneBlock,
        PerGlyph,
    };
    Storage storage = Storage::InFile;
    // A texture-page entry the font made for itself (default fonts).
    bool ownsEntry = false;
    // The texture id of the glyph picture, or -1: the entry's page texture,
    // else the font's own texture.
    int32_t PictureTexture() const;

private:
    int32_t FindIndex(uint32_t codePoint);
    int32_t SearchIndex(uint32_t codePoint) const;

    // The glyph index of each code point below kDirectCodePoints (-1 for
    // none), read in place of the search; made on first use for the glyph
    // table it was made from, and made again when the table changes.
    static constexpr uint32_t kDirectCodePoints = 128;
    int16_t m_direct[kDirectCodePoints] = {};
    FontGlyph** m_directFor = nullptr;
    int32_t m_directCount = -1;
};

// The number of code points before the terminating 0.
int32_t Font_StringLength(const uint32_t* text);


// font_add_enable_aa (fonts made later render anti-aliased glyphs; on at
// start) and font_texture_page_size (the side of new glyph-cache textures,
// 1024 at start).
constexpr int32_t kFontTexturePageSizeDefault = 1024;
extern bool g_FontAddEnableAA;
extern int32_t g_FontTexturePageSize;
