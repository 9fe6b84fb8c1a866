// The built-in font of version-2 games: a PNG glyph page and the metrics of
// its 96 glyphs (U+0020 to U+007F), made by `tvxbuild --builtin-font` from
// DejaVu Sans Mono Bold at size 11 (Font_DefaultData.cpp).
#pragma once

#include <cstdint>

struct BuiltinFontGlyph
{
    uint16_t codePoint;
    int16_t x, y, w, h, shift, offset;
};

constexpr int32_t kBuiltinFontGlyphCount = 96;
constexpr int32_t kBuiltinFontSize = 11;

extern const char g_BuiltinFontName[];
extern const uint8_t g_BuiltinFontPng[];
extern const uint32_t g_BuiltinFontPngSize;
extern const BuiltinFontGlyph g_BuiltinFontGlyphs[kBuiltinFontGlyphCount];
