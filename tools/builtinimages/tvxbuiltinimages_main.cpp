// tvxbuiltinimages: makes the runner's built-in image table and the debug
// overlay's font metrics, and writes them as one C++ source file.
//
//     tvxbuiltinimages /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
//                      -o src/Files/Graphics/Graphics_BuiltinImageData.cpp
//
// The table holds 18 images: 0 to 14 raw 64 x 64 (0 a plain white square, 1
// to 14 the particle shapes: pixel, disk, square, line, star, circle, ring,
// sphere, flare, spark, explosion, cloud, smoke, snow, each white with its
// shape in the alpha channel, centred), 15 the raw 256 x 128 overlay font
// rendered from the given TrueType font, 16 a 64 x 64 PNG (a soft disk) and
// 17 a 1920 x 1080 PNG (plain black). A raw image is the 16-byte header
// "RAW ", u32 width, u32 height, u32 0, then 4-byte pixels; the table is
// int32 count, then count pairs {u32 size, u32 offset from the table's
// start}, then the images. The source file holds the table zlib-compressed,
// its size, and one entry of four bytes per character code 32 to 136 (u and
// v of the glyph's top-left corner in the font image, width, height).
//
// The output is deterministic for one FreeType and zlib; the project's test
// runs the tool again and compares.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr int kShapeSize = 64;
constexpr int kFontWidth = 256;
constexpr int kFontHeight = 128;
constexpr int kFirstCode = 32;
constexpr int kLastCode = 136;
constexpr int kGlyphHeight = 13;
constexpr int kRowPitch = 16;
constexpr int kPixelSize = 11;

struct Image
{
    int width = 0, height = 0;
    std::vector<uint8_t> rgba; // rows top to bottom

    Image(int w, int h) : width(w), height(h), rgba(size_t(w) * size_t(h) * 4, 0) {}
    void Set(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return;
        uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    }
};

uint8_t Byte(double v)
{
    return uint8_t(std::clamp(std::lround(v * 255.0), 0L, 255L));
}

// A white 64 x 64 shape whose alpha is coverage(x, y) for the pixel centre
// relative to the image centre (in pixels).
template <typename F> Image Shape(F coverage)
{
    Image image(kShapeSize, kShapeSize);
    for (int y = 0; y < kShapeSize; ++y)
    {
        for (int x = 0; x < kShapeSize; ++x)
        {
            const double dx = x + 0.5 - kShapeSize / 2.0, dy = y + 0.5 - kShapeSize / 2.0;
            image.Set(x, y, 255, 255, 255, Byte(coverage(dx, dy)));
        }
    }
    return image;
}

double Smooth(double edge, double value)
{
    // Antialiased step: 1 inside (value < edge), 0 outside, over one pixel.
    return std::clamp(edge - value + 0.5, 0.0, 1.0);
}

// A small repeatable noise in [0, 1) for the soft shapes.
double Noise(int x, int y, uint32_t seed)
{
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return double((h ^ (h >> 16)) & 0xFFFF) / 65536.0;
}

double SmoothNoise(double x, double y, uint32_t seed)
{
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    const double a = Noise(x0, y0, seed), b = Noise(x0 + 1, y0, seed);
    const double c = Noise(x0, y0 + 1, seed), d = Noise(x0 + 1, y0 + 1, seed);
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}

double Turbulence(double x, double y, uint32_t seed)
{
    double sum = 0.0, scale = 1.0, total = 0.0;
    for (int octave = 0; octave < 4; ++octave)
    {
        sum += SmoothNoise(x / (8.0 * scale), y / (8.0 * scale), seed + uint32_t(octave)) * scale;
        total += scale;
        scale *= 0.5;
    }
    return sum / total;
}

double Star(double dx, double dy, int points, double outer, double inner)
{
    const double r = std::hypot(dx, dy);
    double angle = std::atan2(dx, -dy);
    const double sector = 2.0 * M_PI / points;
    angle = std::fmod(angle + 2.0 * M_PI, sector);
    const double t = std::fabs(angle - sector / 2.0) / (sector / 2.0);
    const double edge = inner + (outer - inner) * t * t;
    return Smooth(edge, r);
}

std::vector<Image> ParticleShapes()
{
    std::vector<Image> shapes;
    shapes.push_back(
        Shape([](double dx, double dy) { return std::fabs(dx) < 1.5 && std::fabs(dy) < 1.5 ? 1.0 : 0.0; }));
    shapes.push_back(Shape([](double dx, double dy) { return Smooth(30.0, std::hypot(dx, dy)); }));
    shapes.push_back(Shape([](double dx, double dy)
                           { return std::max(std::fabs(dx), std::fabs(dy)) < 30.0 ? 1.0 : 0.0; }));
    shapes.push_back(
        Shape([](double dx, double dy)
              { return std::fabs(dy) < 2.0 ? std::clamp((32.0 - std::fabs(dx)) / 8.0, 0.0, 1.0) : 0.0; }));
    shapes.push_back(Shape([](double dx, double dy) { return Star(dx, dy, 5, 30.0, 12.0); }));
    shapes.push_back(Shape(
        [](double dx, double dy)
        {
            const double r = std::hypot(dx, dy);
            return Smooth(30.0, r) * (1.0 - Smooth(27.0, r));
        }));
    shapes.push_back(Shape(
        [](double dx, double dy)
        {
            const double d = (std::hypot(dx, dy) - 22.0) / 6.0;
            return std::exp(-d * d);
        }));
    shapes.push_back(
        Shape([](double dx, double dy) { return std::clamp(1.0 - std::hypot(dx, dy) / 31.0, 0.0, 1.0); }));
    shapes.push_back(Shape(
        [](double dx, double dy)
        {
            const double r = std::hypot(dx, dy) / 31.0;
            const double core = std::clamp(1.0 - r, 0.0, 1.0);
            const double rays = std::pow(std::fabs(std::cos(3.0 * std::atan2(dy, dx))), 24.0) * (1.0 - r);
            return std::clamp(core * core * core + std::max(rays, 0.0), 0.0, 1.0);
        }));
    shapes.push_back(Shape(
        [](double dx, double dy)
        {
            const double along = std::max(0.0, 1.0 - std::min(std::fabs(dx), std::fabs(dy)) / 2.0);
            return along * std::clamp(1.0 - std::hypot(dx, dy) / 31.0, 0.0, 1.0);
        }));
    shapes.push_back(Shape(
        [](double dx, double dy)
        {
            const double r = std::hypot(dx, dy) / 30.0;
            const double edge = 0.7 + 0.3 * Turbulence(dx + 32, dy + 32, 11);
            return std::clamp((edge - r) * 4.0, 0.0, 1.0);
        }));
    shapes.push_back(Shape(
        [](double dx, double dy)
        {
            const double falloff = std::clamp(1.0 - std::hypot(dx, dy) / 31.0, 0.0, 1.0);
            return std::clamp(falloff * 1.6 * Turbulence(dx + 32, dy + 32, 23), 0.0, 1.0);
        }));
    shapes.push_back(Shape(
        [](double dx, double dy)
        {
            const double falloff = std::clamp(1.0 - std::hypot(dx, dy) / 31.0, 0.0, 1.0);
            return std::clamp(falloff * falloff * 1.4 * Turbulence(dx * 0.7 + 32, dy * 0.7 + 32, 37), 0.0,
                              1.0);
        }));
    shapes.push_back(Shape(
        [](double dx, double dy)
        {
            double best = 0.0;
            for (int arm = 0; arm < 6; ++arm)
            {
                const double a = arm * M_PI / 3.0;
                const double along = dx * std::cos(a) + dy * std::sin(a);
                const double across = -dx * std::sin(a) + dy * std::cos(a);
                if (along < 0.0 || along > 29.0)
                    continue;
                best = std::max(best, Smooth(1.5, std::fabs(across)));
            }
            return best;
        }));
    return shapes;
}

struct Metric
{
    uint8_t u, v, width, height;
};

bool Fail(const char* message)
{
    std::fprintf(stderr, "tvxbuiltinimages: %s\n", message);
    return false;
}

// The overlay font: white glyphs with their coverage in alpha, packed left
// to right in rows 16 pixels apart; the at sign starts row 2 (v 32) and the
// capital letters follow it. The space takes no room; only its advance
// counts.
bool RenderFont(const char* path, Image& image, Metric metrics[kLastCode - kFirstCode + 1])
{
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0)
        return Fail("FreeType cannot start");
    FT_Face face;
    if (FT_New_Face(library, path, 0, &face) != 0)
        return Fail("cannot open the font");
    FT_Set_Pixel_Sizes(face, 0, kPixelSize);
    const int ascender = int(face->size->metrics.ascender >> 6);
    int penX = 0, row = 0;
    for (int code = kFirstCode; code <= kLastCode; ++code)
    {
        Metric& m = metrics[code - kFirstCode];
        if (code == ' ')
        {
            m = {255, 2, 7, kGlyphHeight};
            continue;
        }
        // Codes above 126 have no glyph of their own here: the font's glyph
        // for a missing character stands in.
        const FT_UInt glyph = FT_Get_Char_Index(face, FT_ULong(code));
        if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0)
            return Fail("cannot render a glyph");
        const FT_GlyphSlot slot = face->glyph;
        int width = int((slot->advance.x + 32) >> 6);
        width = std::max(width, int(slot->bitmap_left + int(slot->bitmap.width)));
        if (code == '@')
        {
            // The at sign opens its own row.
            width = 13;
            penX = 0;
            row = 2;
        }
        else if (code == 'A')
        {
            width = 11;
        }
        width = std::clamp(width, 1, 20);
        if (penX + width > kFontWidth)
        {
            penX = 0;
            ++row;
        }
        if ((row + 1) * kRowPitch > kFontHeight)
            return Fail("the glyphs do not fit the font image");
        m = {uint8_t(penX), uint8_t(row * kRowPitch), uint8_t(width), uint8_t(kGlyphHeight)};
        // Centre the bitmap in its cell when the cell is narrower than the
        // advance (the two forced widths).
        const bool forced = code == '@' || code == 'A';
        const int left = forced ? std::max(0, (width - int(slot->bitmap.width)) / 2) : slot->bitmap_left;
        for (unsigned by = 0; by < slot->bitmap.rows; ++by)
        {
            for (unsigned bx = 0; bx < slot->bitmap.width; ++bx)
            {
                const int x = left + int(bx), y = ascender - slot->bitmap_top + int(by);
                if (x < 0 || x >= width || y < 0 || y >= kGlyphHeight)
                    continue;
                const uint8_t a = slot->bitmap.buffer[by * unsigned(slot->bitmap.pitch) + bx];
                image.Set(penX + x, row * kRowPitch + y, 255, 255, 255, a);
            }
        }
        penX += width + 1;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return true;
}

std::vector<uint8_t> Raw(const Image& image)
{
    std::vector<uint8_t> out(16 + image.rgba.size());
    const uint32_t header[4] = {0x20574152u /* "RAW " */, uint32_t(image.width), uint32_t(image.height), 0};
    memcpy(out.data(), header, sizeof header);
    memcpy(out.data() + 16, image.rgba.data(), image.rgba.size());
    return out;
}

void PngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

std::vector<uint8_t> Png(const Image& image)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, PngWrite, nullptr);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, const_cast<png_bytep>(&image.rgba[size_t(y) * size_t(image.width) * 4]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    const char* fontPath = nullptr;
    const char* outPath = nullptr;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            outPath = argv[++i];
        else
            fontPath = argv[i];
    }
    if (fontPath == nullptr || outPath == nullptr)
    {
        std::fprintf(stderr, "usage: tvxbuiltinimages FONT.ttf -o OUTPUT.cpp\n");
        return 2;
    }

    std::vector<std::vector<uint8_t>> images;
    Image white(kShapeSize, kShapeSize);
    for (int y = 0; y < kShapeSize; ++y)
        for (int x = 0; x < kShapeSize; ++x)
            white.Set(x, y, 255, 255, 255, 255);
    images.push_back(Raw(white));
    for (const Image& shape : ParticleShapes())
        images.push_back(Raw(shape));
    Image font(kFontWidth, kFontHeight);
    Metric metrics[kLastCode - kFirstCode + 1] = {};
    if (!RenderFont(fontPath, font, metrics))
        return 1;
    images.push_back(Raw(font));
    images.push_back(Png(
        Shape([](double dx, double dy) { return std::clamp(1.0 - std::hypot(dx, dy) / 31.0, 0.0, 1.0); })));
    Image backdrop(1920, 1080);
    for (int y = 0; y < backdrop.height; ++y)
        for (int x = 0; x < backdrop.width; ++x)
            backdrop.Set(x, y, 0, 0, 0, 255);
    images.push_back(Png(backdrop));

    std::vector<uint8_t> table(4 + images.size() * 8);
    const int32_t count = int32_t(images.size());
    memcpy(table.data(), &count, 4);
    for (size_t i = 0; i < images.size(); ++i)
    {
        const uint32_t size = uint32_t(images[i].size()), offset = uint32_t(table.size());
        memcpy(&table[4 + i * 8], &size, 4);
        memcpy(&table[8 + i * 8], &offset, 4);
        table.insert(table.end(), images[i].begin(), images[i].end());
    }
    uLongf packedSize = compressBound(uLong(table.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, table.data(), uLong(table.size()), 9) != Z_OK)
        return Fail("zlib cannot compress the table") ? 0 : 1;
    packed.resize(packedSize);

    std::string text =
        "// Generated by tvxbuiltinimages (tools/builtinimages) from DejaVu Sans Bold; do not edit.\n"
        "// The built-in image table, zlib-compressed, and the overlay font's metrics.\n"
        "#include \"Files/Graphics/Graphics_BuiltinImage.h\"\n\n"
        "extern const uint32_t g_BuiltinImageTableSize = " +
        std::to_string(table.size()) +
        ";\nextern const uint32_t g_BuiltinImageTablePackedSize = " + std::to_string(packed.size()) +
        ";\nextern const uint8_t g_BuiltinImageTablePacked[] = {";
    for (size_t i = 0; i < packed.size(); ++i)
        text += (i % 24 == 0 ? "\n    " : " ") + std::to_string(packed[i]) + ",";
    text += "\n};\n\nextern const uint8_t g_OverlayFontMetrics[" +
            std::to_string(kLastCode - kFirstCode + 1) + "][4] = {\n";
    for (int code = kFirstCode; code <= kLastCode; ++code)
    {
        const Metric& m = metrics[code - kFirstCode];
        text += "    {" + std::to_string(m.u) + ", " + std::to_string(m.v) + ", " + std::to_string(m.width) +
                ", " + std::to_string(m.height) + "}, // " + std::to_string(code) + "\n";
    }
    text += "};\n";
    FILE* out = std::fopen(outPath, "wb");
    if (out == nullptr)
        return Fail("cannot write the output") ? 0 : 1;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    return 0;
}
