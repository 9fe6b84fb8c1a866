#include "gamebuilder/TextureImage.h"

#include "gamebuilder/Text.h"

#include <bzlib.h>
#include <png.h>

#include <cstring>

namespace gamebuilder
{

namespace
{

// The defaults make opaque black, the colour EncodeQOIF starts from. Its slot is 0 ^ 0 ^ 0 ^ 255
// cut to 6 bits, which is 63.
struct Colour
{
    uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Colour&) const = default;
    int Slot() const { return (r ^ g ^ b ^ a) & 63; }
};

// Appends eight bytes: four of magic, then both sides as 16-bit little-endian numbers, so 300
// becomes 2C 01. The size check keeps each side within its two bytes.
void PutHeader(std::vector<uint8_t>& out, const char* magic, int width, int height)
{
    if (width < 1 || height < 1 || width > 65535 || height > 65535)
        throw Error(0, "texture image size " + std::to_string(width) + "x" + std::to_string(height) +
                           " is outside 1..65535");
    out.insert(out.end(), magic, magic + 4);
    for (int v : {width, height})
    {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    }
}

// A run of n (1..8224) repeats of the current colour.
void PutRun(std::vector<uint8_t>& out, int n)
{
    if (n <= 32)
    {
        out.push_back(uint8_t(0x40 | (n - 1)));
        return;
    }
    // The long form has 13 bits for n - 33: 100 gives 67 and the bytes 60 43, and 8224 gives 8191
    // and 7F FF, the largest that fits.
    const int v = n - 33;
    out.push_back(uint8_t(0x60 | (v >> 8)));
    out.push_back(uint8_t(v));
}

bool Within(int v, int low, int high)
{
    return v >= low && v <= high;
}

// The operation that turns the current colour into c: the smallest
// difference that reaches it, else the changed channels as literals.
void PutChange(std::vector<uint8_t>& out, const Colour& from, const Colour& c)
{
    // Differences wrap at 8 bits, so 255 to 0 counts as +1. Opaque black to opaque white is -1 in
    // each colour channel and takes the single byte BF.
    const int dr = int8_t(c.r - from.r), dg = int8_t(c.g - from.g), db = int8_t(c.b - from.b),
              da = int8_t(c.a - from.a);
    if (da == 0 && Within(dr, -2, 1) && Within(dg, -2, 1) && Within(db, -2, 1))
    {
        out.push_back(uint8_t(0x80 | (dr & 3) << 4 | (dg & 3) << 2 | (db & 3)));
    }
    else if (da == 0 && Within(dr, -16, 15) && Within(dg, -8, 7) && Within(db, -8, 7))
    {
        out.push_back(uint8_t(0xC0 | (dr & 0x1F)));
        out.push_back(uint8_t((dg & 0xF) << 4 | (db & 0xF)));
    }
    else if (Within(dr, -16, 15) && Within(dg, -16, 15) && Within(db, -16, 15) && Within(da, -16, 15))
    {
        // Four 5-bit differences share 20 bits, so red and blue each straddle a byte boundary.
        out.push_back(uint8_t(0xE0 | (dr & 0x1F) >> 1));
        out.push_back(uint8_t((dr & 1) << 7 | (dg & 0x1F) << 2 | (db & 0x1F) >> 3));
        out.push_back(uint8_t((db & 7) << 5 | (da & 0x1F)));
    }
    else
    {
        const uint8_t mask =
            uint8_t((c.r != from.r) << 3 | (c.g != from.g) << 2 | (c.b != from.b) << 1 | (c.a != from.a));
        out.push_back(uint8_t(0xF0 | mask));
        if (mask & 8)
            out.push_back(c.r);
        if (mask & 4)
            out.push_back(c.g);
        if (mask & 2)
            out.push_back(c.b);
        if (mask & 1)
            out.push_back(c.a);
    }
}

} // namespace

std::vector<uint8_t> EncodeQOIF(const uint8_t* rgba, int width, int height)
{
    std::vector<uint8_t> out;
    PutHeader(out, "fioq", width, height);
    out.insert(out.end(), 4, 0);

    Colour index[64] = {};
    for (Colour& slot : index)
        slot.a = 0; // the decoder's index starts all zero
    Colour current;
    int run = 0;
    const size_t count = size_t(width) * size_t(height);
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t* p = rgba + i * 4;
        const Colour c{p[0], p[1], p[2], p[3]};
        if (c == current)
        {
            // 8224 is the most PutRun can express, so a longer run is split.
            if (++run == 8224)
            {
                PutRun(out, run);
                run = 0;
            }
            continue;
        }
        // The pending run repeats the old colour, so it must be written before this pixel's
        // operation.
        if (run > 0)
        {
            PutRun(out, run);
            run = 0;
        }
        if (index[c.Slot()] == c)
        {
            out.push_back(uint8_t(c.Slot())); // an index op does not write the index
        }
        else
        {
            PutChange(out, current, c);
            index[c.Slot()] = c;
        }
        current = c;
    }
    if (run > 0)
        PutRun(out, run);
    return out;
}

std::vector<uint8_t> EncodeQOIFBzip2(const uint8_t* rgba, int width, int height)
{
    std::vector<uint8_t> plain = EncodeQOIF(rgba, width, height);
    std::vector<uint8_t> out;
    PutHeader(out, "2zoq", width, height);
    // bzip2's own bound for the worst case: 1% and 600 bytes over the input.
    unsigned length = unsigned(plain.size() + plain.size() / 100 + 600);
    // length goes in as the room available and comes back as the size used; the resize after the
    // call trims the spare bytes. The 8 is the header written above.
    out.resize(8 + length);
    const int result =
        BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data() + 8), &length,
                                 reinterpret_cast<char*>(plain.data()), unsigned(plain.size()), 9, 0, 0);
    if (result != BZ_OK)
        throw Error(0, "bzip2 compression failed (" + std::to_string(result) + ")");
    out.resize(8 + length);
    return out;
}

std::vector<uint8_t> DecodePNG(const std::vector<uint8_t>& png, int* width, int* height, const std::string& what)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        throw Error(0, what + " is not a readable PNG file: " + image.message);
    // The format has to be set before PNG_IMAGE_SIZE, which computes the buffer size from it.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
    {
        const std::string message = image.message;
        png_image_free(&image);
        throw Error(0, what + " is not a readable PNG file: " + message);
    }
    *width = int(image.width);
    *height = int(image.height);
    return pixels;
}

std::vector<uint8_t> EncodePNG(const uint8_t* rgba, int width, int height)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer this call only works out the size; the second one writes the file.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba, 0, nullptr))
        throw Error(0, std::string("PNG encoding failed: ") + image.message);
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba, 0, nullptr))
        throw Error(0, std::string("PNG encoding failed: ") + image.message);
    out.resize(size);
    return out;
}

} // namespace gamebuilder
