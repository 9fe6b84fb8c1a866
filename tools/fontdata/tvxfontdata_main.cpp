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

#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr float kSize = 11.0f;

void WriteBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void Flush(png_structp) {}

std::vector<uint8_t> EncodePng(const std::vector<uint8_t>& rgba, int width, int height)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, WriteBytes, Flush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(&rgba[size_t(y) * size_t(width) * 4]));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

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
    const std::vector<uint8_t> png = EncodePng(font.rgba, font.width, font.height);
    if (png.empty())
    {
        fprintf(stderr, "tvxfontdata: cannot encode the glyph page\n");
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
