// The two default fonts that text uses while no font is set: the built-in
// font of version-2 games (a PNG glyph page and glyph table compiled into the
// program, Font_DefaultData.cpp) and, for older games, the debug font cut
// from the debug overlay's font image.
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_DefaultData.h"
#include "Files/Font/Font_Text.h"

#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/MemoryManager.h"

TexturePageEntry* Font_WholeTextureEntry(int32_t texture, int32_t width, int32_t height)
{
    TexturePageEntry* entry = static_cast<TexturePageEntry*>(MemAlloc(sizeof(TexturePageEntry)));
    const int16_t w = int16_t(width), h = int16_t(height);
    *entry = TexturePageEntry{0, 0, w, h, 0, 0, w, h, w, h, int16_t(texture)};
    TexturePage_RegisterEntry(entry);
    return entry;
}

FontGlyph** Font_GlyphBlock(int32_t count)
{
    FontGlyph* records = static_cast<FontGlyph*>(MemAlloc(size_t(count) * sizeof(FontGlyph)));
    FontGlyph** table = static_cast<FontGlyph**>(MemAlloc(size_t(count) * sizeof(FontGlyph*)));
    for (int32_t i = 0; i < count; ++i)
        table[i] = &records[i];
    return table;
}

CFontTX* Text_MakeDefaultFont()
{
    return g_GameFile.version2Mode ? Text_MakeBuiltinFont() : Text_MakeDebugFont();
}

CFontTX* Text_MakeBuiltinFont()
{
    CFontTX* font = new CFontTX();
    const int32_t texture = GR_Texture_CreateFromImage(g_BuiltinFontPng, int32_t(g_BuiltinFontPngSize));
    const TextureSlot* slot = GR_Texture_GetEntry(texture);
    if (slot == nullptr)
        return font; // drawing finds no picture and draws nothing
    font->textureId = texture;
    font->texturePageEntry = Font_WholeTextureEntry(texture, slot->width, slot->height);
    font->ownsEntry = true;
    font->textureWidth = slot->width;
    font->textureHeight = slot->height;
    font->name = MemCopyText(g_BuiltinFontName);
    font->size = float(kBuiltinFontSize);
    font->bold = true;
    font->italic = false;
    // The packed word of a FONT entry: first 32, charset 1, antialias 2.
    const uint32_t word = 32u | 1u << 16 | 3u << 24;
    font->first = int32_t(word & 0xFFFF);
    font->charset = int32_t((word >> 16) & 0xFF);
    font->antialias = int32_t(word >> 24) - 1;
    font->last = 127;
    font->xScale = font->yScale = 1.0f;
    font->glyphs = Font_GlyphBlock(kBuiltinFontGlyphCount);
    font->glyphCount = kBuiltinFontGlyphCount;
    font->storage = CFontTX::Storage::OneBlock;
    for (int32_t i = 0; i < kBuiltinFontGlyphCount; ++i)
    {
        const BuiltinFontGlyph& m = g_BuiltinFontGlyphs[i];
        FontGlyph& g = *font->glyphs[i];
        g = FontGlyph{m.codePoint, m.x, m.y, m.w, m.h, m.shift, m.offset, 0};
        if (g.h > font->maxHeight)
            font->maxHeight = g.h;
    }
    return font;
}
