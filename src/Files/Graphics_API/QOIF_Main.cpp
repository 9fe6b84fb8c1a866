#include "Files/Graphics_API/QOIF_Main.h"

#include "Files/Graphics_API/Image_Main.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/MemoryManager.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>

namespace
{

constexpr size_t kHeaderBytes = 12;
// Where the bzip2 stream of the wrapped form starts.
constexpr size_t kWrappedStreamAt = 8;
// The most pixels a run can emit: a long run, 2 bytes.
constexpr uint64_t kLongRunMax = 8224;
constexpr uint64_t kShortRunMax = 32;

uint32_t U16At(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

// An n-bit two's-complement field.
int Signed(unsigned value, unsigned bits)
{
    const int half = 1 << (bits - 1);
    return int(value ^ unsigned(half)) - half;
}

uint32_t Pack(unsigned r, unsigned g, unsigned b, unsigned a)
{
    return (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16 | (a & 0xFF) << 24;
}

// Runs the operation stream [p, end) until count pixels were written to
// out. False when the stream ends first, or an operation's bytes do.
bool DecodeStream(const uint8_t* p, const uint8_t* end, uint32_t* out, uint64_t count)
{
    uint32_t index[64] = {};
    uint32_t colour = 0xFF000000; // opaque black
    uint32_t* const outEnd = out + count;
    while (out < outEnd)
    {
        if (p == end)
            return false;
        const unsigned tag = *p++;
        if (tag < 0x40) // index: the index itself is not written
        {
            colour = index[tag];
            *out++ = colour;
            continue;
        }
        if (tag < 0x80) // runs stop at the last pixel
        {
            uint64_t n = (tag & 0x1F) + 1;
            if (tag >= 0x60)
            {
                if (p == end)
                    return false;
                n = ((tag & 0x1F) << 8 | *p++) + 33;
            }
            n = std::min<uint64_t>(n, uint64_t(outEnd - out));
            std::fill_n(out, n, colour);
            out += n;
            continue;
        }
        unsigned r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF, a = colour >> 24;
        if (tag < 0xC0) // small difference 10rrggbb
        {
            r += Signed((tag >> 4) & 3, 2);
            g += Signed((tag >> 2) & 3, 2);
            b += Signed(tag & 3, 2);
        }
        else if (tag < 0xE0) // medium difference 110rrrrr ggggbbbb
        {
            if (p == end)
                return false;
            const unsigned second = *p++;
            r += Signed(tag & 0x1F, 5);
            g += Signed(second >> 4, 4);
            b += Signed(second & 0xF, 4);
        }
        else if (tag < 0xF0) // large difference 1110rrrr rgggggbb bbbaaaaa
        {
            if (end - p < 2)
                return false;
            const unsigned second = p[0], third = p[1];
            p += 2;
            r += Signed((tag & 0xF) << 1 | second >> 7, 5);
            g += Signed((second >> 2) & 0x1F, 5);
            b += Signed((second & 3) << 3 | third >> 5, 5);
            a += Signed(third & 0x1F, 5);
        }
        else // literal channels 1111RGBA
        {
            const int bytes = __builtin_popcount(tag & 0xF);
            if (end - p < bytes)
                return false;
            if (tag & 8)
                r = *p++;
            if (tag & 4)
                g = *p++;
            if (tag & 2)
                b = *p++;
            if (tag & 1)
                a = *p++;
        }
        colour = Pack(r, g, b, a);
        index[(r ^ g ^ b ^ a) & 63] = colour;
        *out++ = colour;
    }
    return true;
}

// The most pixels a stream of the given length can produce: every two
// bytes a long run, an odd last byte a short run.
uint64_t MaxPixelsOfStream(uint64_t streamBytes)
{
    return streamBytes / 2 * kLongRunMax + (streamBytes & 1) * kShortRunMax;
}

// A plain image whose header was checked: its pixels, or null.
uint8_t* DecodePlain(const uint8_t* data, size_t length, int width, int height)
{
    const uint64_t count = uint64_t(width) * uint64_t(height);
    if (count > MaxPixelsOfStream(length - kHeaderBytes))
        return nullptr;
    uint8_t* pixels = Image_AllocPixels(width, height);
    if (pixels == nullptr)
        return nullptr;
    if (!DecodeStream(data + kHeaderBytes, data + length, reinterpret_cast<uint32_t*>(pixels), count))
    {
        MemFree(pixels);
        return nullptr;
    }
    return pixels;
}

} // namespace

uint8_t* QOIF_Decode(const void* data, size_t length, int* width, int* height, bool)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (bytes == nullptr || length < kHeaderBytes)
        return nullptr;
    const uint32_t magic = GameFile_ReadU32(bytes);
    if (magic != kImageMagicQoif && magic != kImageMagicQoifBzip2)
        return nullptr;
    const int w = int(U16At(bytes + 4)), h = int(U16At(bytes + 6));
    if (!Image_SizeAllowed(w, h))
        return nullptr;

    uint8_t* pixels = nullptr;
    if (magic == kImageMagicQoif)
    {
        pixels = DecodePlain(bytes, length, w, h);
    }
    else
    {
        const size_t capacity = size_t(w) * size_t(h) * 4 + kHeaderBytes;
        if (length - kWrappedStreamAt > UINT_MAX)
            return nullptr;
        uint8_t* inner = static_cast<uint8_t*>(MemAllocNoClear(capacity));
        if (inner == nullptr)
            return nullptr;
        unsigned innerLength = unsigned(capacity);
        const int result = BZ2_bzBuffToBuffDecompress(
            reinterpret_cast<char*>(inner), &innerLength,
            const_cast<char*>(reinterpret_cast<const char*>(bytes)) + kWrappedStreamAt,
            unsigned(length - kWrappedStreamAt), 1, 0);
        // The wrapped image must be a plain image of the outer size: the
        // outer header is what the texture was sized from.
        if (result == BZ_OK && innerLength >= kHeaderBytes && GameFile_ReadU32(inner) == kImageMagicQoif &&
            int(U16At(inner + 4)) == w && int(U16At(inner + 6)) == h)
            pixels = DecodePlain(inner, innerLength, w, h);
        MemFree(inner);
    }
    if (pixels != nullptr)
    {
        *width = w;
        *height = h;
    }
    return pixels;
}

bool QOIF_GetSize(const void* data, size_t length, int* width, int* height)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (bytes == nullptr || length < 8)
        return false;
    *width = int(U16At(bytes + 4));
    *height = int(U16At(bytes + 6));
    return true;
}

void QOIF_Free(const void* pixels)
{
    MemFree(const_cast<void*>(pixels));
}
