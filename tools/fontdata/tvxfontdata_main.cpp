// tvxfontdata: makes the runner's built-in font (the default font of
// version-2 games) from a TrueType font and writes it as one C++ source
// file: the glyph page as PNG bytes and the metrics of the 96 glyphs U+0020
// to U+007F.
//
//     tvxfontdata /usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf
//                 -o src/Files/Font/Font_DefaultData.cpp
//
// The output is deterministic for one FreeType and libpng; the project's
// test runs the tool again and compares.
#include "gamebuilder/FontRaster.h"
#include "gamebuilder/Text.h"
#include "gamebuilder/TextureImage.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr float kSize = 11.0f;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || strcmp(argv[2], "-o") != 0)
    {
        fprintf(stderr, "usage: tvxfontdata font.ttf -o Font_DefaultData.cpp\n");
        return 2;
    }
    gamebuilder::RasterFontRequest request;
    request.file = argv[1];
    request.size = kSize;
    request.first = 32;
    request.last = 127;
    request.kerning = false;
    gamebuilder::RasterFont font;
    try
    {
        font = gamebuilder::RasteriseFont(request, 0);
    }
    catch (const gamebuilder::Error& e)
    {
        fprintf(stderr, "tvxfontdata: %s\n", e.message().c_str());
        return 1;
    }
    // U+007F has no picture in most faces: it gets an empty glyph of the
    // space's advance, so the table always holds all 96.
    std::vector<gamebuilder::RasterGlyph> glyphs(96);
    for (int i = 0; i < 96; ++i)
        glyphs[size_t(i)].codePoint = uint16_t(32 + i);
    for (const gamebuilder::RasterGlyph& g : font.glyphs)
        glyphs[g.codePoint - 32u] = g;
    for (gamebuilder::RasterGlyph& g : glyphs)
        if (g.shift == 0)
            g.shift = glyphs[0].shift;
    std::vector<uint8_t> png;
    try
    {
        png = gamebuilder::EncodePNG(font.rgba.data(), font.width, font.height);
    }
    catch (const gamebuilder::Error& e)
    {
        fprintf(stderr, "tvxfontdata: %s\n", e.message().c_str());
        return 1;
    }

    FILE* out = fopen(argv[3], "w");
    if (out == nullptr)
    {
        fprintf(stderr, "tvxfontdata: cannot write %s\n", argv[3]);
        return 1;
    }
    fprintf(out, "// Made by tvxfontdata from %s (%s at size %g, %d x %d page); do not edit.\n",
            strrchr(argv[1], '/') != nullptr ? strrchr(argv[1], '/') + 1 : argv[1], font.familyName.c_str(),
            double(kSize), font.width, font.height);
    fprintf(out, "#include \"Files/Font/Font_DefaultData.h\"\n\n");
    fprintf(out, "const char g_BuiltinFontName[] = \"%s\";\n\n", font.familyName.c_str());
    fprintf(out, "const uint32_t g_BuiltinFontPngSize = %zu;\n\n", png.size());
    fprintf(out, "const uint8_t g_BuiltinFontPng[] = {");
    for (size_t i = 0; i < png.size(); ++i)
        fprintf(out, "%s0x%02x,", i % 16 == 0 ? "\n    " : " ", png[i]);
    fprintf(out, "\n};\n\n");
    fprintf(out, "// code point, x, y, w, h, shift, offset\n");
    fprintf(out, "const BuiltinFontGlyph g_BuiltinFontGlyphs[kBuiltinFontGlyphCount] = {\n");
    for (const gamebuilder::RasterGlyph& g : glyphs)
        fprintf(out, "    {%u, %d, %d, %d, %d, %d, %d},\n", g.codePoint, g.x, g.y, g.w, g.h, g.shift, g.offset);
    fprintf(out, "};\n");
    return fclose(out) == 0 ? 0 : 1;
}
