#include "Files/Font/Font_Class.h"

#include "Files/Code/Code_RValue.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Platform/MemoryManager.h"

bool g_FontAddEnableAA = true;
int32_t g_FontTexturePageSize = kFontTexturePageSizeDefault;

int32_t Font_StringLength(const uint32_t* text)
{
    int32_t n = 0;
    if (text != nullptr)
    {
        while (text[n] != 0)
            ++n;
    }
    return n;
}

CFontTX::CFontTX() = default;

CFontTX::~CFontTX()
{
    Clear();
    cache.Clear();
}

void CFontTX::Clear()
{
    MemFree(name);
    name = nullptr;
    MemFree(fontFileData);
    fontFileData = nullptr;
    fontFileSize = 0;
    // The face, and with it the records that only a FreeType font owns one
    // by one.
    if (cache.face != nullptr)
    {
        FreeType_DoneFace(cache.face);
        cache.face = nullptr;
    }
    if (glyphs != nullptr)
    {
        if (storage == Storage::PerGlyph)
        {
            for (int32_t i = 0; i < glyphCount; ++i)
                MemFree(glyphs[i]);
        }
        else if (storage == Storage::OneBlock && glyphCount > 0)
        {
            // Sprite and default fonts: the records lie in one block, and the
            // record with the lowest address starts it.
            FontGlyph* lowest = glyphs[0];
            for (int32_t i = 1; i < glyphCount; ++i)
            {
                if (glyphs[i] < lowest)
                    lowest = glyphs[i];
            }
            MemFree(lowest);
        }
        MemFree(glyphs);
        glyphs = nullptr;
    }
    MemFree(cacheCells);
    cacheCells = nullptr;
    m_directFor = nullptr;
    m_directCount = -1;
    ReleaseTexture();
    // The cells point at the records just freed.
    cache.Clear();
    if (ownsEntry && texturePageEntry != nullptr)
    {
        TexturePage_UnregisterEntry(texturePageEntry);
        MemFree(texturePageEntry);
    }
    texturePageEntry = nullptr;
    ownsEntry = false;
    storage = Storage::InFile;

    size = 12.0f;
    ascenderOffset = 0;
    charset = 0;
    antialias = 0;
    first = 32;
    last = 128;
    spriteIndex = -1;
    textureWidth = textureHeight = 0;
    maxHeight = 0;
    textureId = -1;
    glyphCount = 0;
    xScale = yScale = 1.0f;
    texelInset = 0.0f;
    bold = italic = false;
    valid = true;
}

void CFontTX::ReleaseTexture()
{
    if (textureId >= 0)
        GR_Texture_Free(textureId);
    textureId = -1;
}

int32_t CFontTX::FindIndex(uint32_t codePoint)
{
    if (codePoint >= kDirectCodePoints || glyphCount > INT16_MAX)
        return SearchIndex(codePoint);
    if (m_directFor != glyphs || m_directCount != glyphCount)
    {
        for (uint32_t c = 0; c < kDirectCodePoints; ++c)
            m_direct[c] = int16_t(SearchIndex(c));
        m_directFor = glyphs;
        m_directCount = glyphCount;
    }
    return m_direct[codePoint];
}

int32_t CFontTX::SearchIndex(uint32_t codePoint) const
{
    int32_t low = 0;
    int32_t high = glyphCount - 1;
    while (low <= high)
    {
        const int32_t middle = low + (high - low) / 2;
        const uint32_t c = glyphs[middle]->codePoint;
        if (c == codePoint)
            return middle;
        if (c < codePoint)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return -1;
}

FontGlyph* CFontTX::GetGlyph(uint32_t codePoint)
{
    int32_t index = FindIndex(codePoint);
    if (index < 0)
    {
        if (codePoint == kFallbackCodePoint)
            return nullptr;
        index = FindIndex(kFallbackCodePoint);
        if (index < 0)
            return nullptr;
    }
    FontGlyph* glyph = glyphs[index];
    if (cacheCells != nullptr)
    {
        if (glyph->x == -1 && glyph->y == -1)
            cacheCells[index] = cache.Fetch(glyph, g_TimingBars.frameCount, antialias != 0);
        if (cacheCells[index] != nullptr)
            cacheCells[index]->frame = g_TimingBars.frameCount;
    }
    return glyph;
}

int32_t CFontTX::GetShift(uint32_t codePoint)
{
    const FontGlyph* glyph = GetGlyph(codePoint);
    return glyph != nullptr ? glyph->shift : 0;
}

const KerningPair* CFontTX::FindKerning(const FontGlyph* glyph, uint32_t previous)
{
    if (glyph == nullptr || glyph->kerningCount <= 0)
        return nullptr;
    // Pairs are sorted by their key read as a signed 16-bit value, so the
    // code point is read the same way: every code point of a glyph (all are
    // below U+10000) finds its pair, those at U+8000 and above included.
    const int32_t key = int16_t(uint16_t(previous));
    if (previous > 0xFFFF)
        return nullptr;
    const KerningPair* pairs = glyph->Pairs();
    int32_t low = 0;
    int32_t high = glyph->kerningCount - 1;
    while (low <= high)
    {
        const int32_t middle = low + (high - low) / 2;
        const int32_t k = pairs[middle].previous;
        if (k == key)
            return &pairs[middle];
        if (k < key)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return nullptr;
}

int32_t CFontTX::StringWidth(const uint32_t* text)
{
    if (text == nullptr)
        return 0;
    // Texture fonts kern when they draw, so their width counts the same
    // amounts; sprite fonts never kern.
    const bool kerns = spriteIndex < 0;
    int32_t width = 0;
    GlyphWalk walk(*this, text);
    int32_t kerning = 0;
    // Scales come from the game file: a width past an int's range reads as
    // the conversion gives it on this machine, without undefined behaviour.
    while (const FontGlyph* glyph = walk.Next(&kerning))
        width = TruncToInt32(float(glyph->shift) * xScale +
                             (float(width) + (kerns ? float(kerning) * xScale : 0.0f)));
    return width;
}

int32_t CFontTX::LineHeight() const
{
    return TruncToInt32(float(maxHeight) * yScale);
}

FontPicture CFontTX::GetTexturePageEntry() const
{
    return FontPicture{texturePageEntry, texturePageEntry == nullptr ? textureId : -1};
}

int32_t CFontTX::PictureTexture() const
{
    if (texturePageEntry != nullptr)
        return TexturePage_EntryTexture(texturePageEntry);
    return textureId;
}

FontGlyph* GlyphWalk::Next(int32_t* kerning)
{
    *kerning = 0;
    for (; *m_text != 0; ++m_text)
    {
        FontGlyph* glyph = m_font.GetGlyph(*m_text);
        if (glyph == nullptr)
        {
            m_previous = nullptr;
            continue;
        }
        if (m_previous != nullptr)
        {
            if (const KerningPair* pair = CFontTX::FindKerning(glyph, m_previous->codePoint))
                *kerning = pair->amount;
        }
        m_previous = glyph;
        ++m_text;
        return glyph;
    }
    return nullptr;
}
