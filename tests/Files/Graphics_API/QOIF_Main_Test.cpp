// The compressed texture format: operation streams written out by hand, the
// bzip2-wrapped form, and streams and wrappers that do not hold what their
// headers say.
#include "Files/Graphics_API/Image_Main.h"
#include "Files/Graphics_API/QOIF_Main.h"
#include "Image_TestSupport.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <initializer_list>

using namespace imagetest;

namespace
{

// Builds the 12-byte header and the operation stream after it. Width and height are 16 bits each,
// low byte first, so 300 is stored as 0x2C, 0x01. The last four header bytes are the same for
// every stream, whatever its length.
Bytes Plain(int width, int height, std::initializer_list<uint8_t> stream)
{
    Bytes out = {
        'f',  'i',  'o',  'q', uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8),
        0xDE, 0xAD, 0xBE, 0xEF};
    for (uint8_t b : stream)
        out.push_back(b);
    return out;
}

Bytes Bzip2(const Bytes& data)
{
    // libbz2 asks for room of the input size plus 1% plus 600 bytes, so that data which does not
    // compress still fits.
    Bytes out(data.size() + data.size() / 100 + 600);
    // Goes in as the room available and comes back as the bytes written, to which the buffer is
    // then cut.
    unsigned length = unsigned(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &length,
                                       const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                       unsigned(data.size()), 9, 0, 0),
              BZ_OK);
    out.resize(length);
    return out;
}

// "2zoq" with the given outer size around any content.
Bytes Wrapped(int width, int height, const Bytes& inner)
{
    // The wrapper's own header is 8 bytes, and the compressed content brings its full header
    // along. The size is thus stored twice, and passing it separately lets a test make the two
    // disagree.
    Bytes out = {
        '2', 'z', 'o', 'q', uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8)};
    const Bytes packed = Bzip2(inner);
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

void DecodeQOIF(Decoded& out, const Bytes& data)
{
    Decode(out, data, [](const void* d, size_t n, int* w, int* h) { return QOIF_Decode(d, n, w, h, true); });
}

// Red is in the lowest byte: Px(0, 1, 255, 255) is 0xFFFF0100. Nothing is masked, so each channel
// must be 0 to 255, and a wrapped -2 is written as 254.
uint32_t Px(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return r | g << 8 | b << 16 | a << 24;
}

struct StreamCase
{
    const char* what;
    // The height is not stored, as every case is a single row.
    int width;
    Bytes data;
    std::vector<uint32_t> pixels; // expected row 0; a single entry repeats
};

} // namespace

// Each stream starts from opaque black with an index of transparent black entries. Differences are
// signed and wrap around at 256: 0xAA holds three two-bit fields of binary 10, each -2, so 0
// becomes 254. Short runs store the length less 1, long runs the length less 33: 0x7F 0xFF holds
// 8191 and makes 8224 pixels.
TEST(QOIF, OperationsFromTheInitialState)
{
    // The worked example: 0x87 adds 0, +1, -1 and gives 0, 1, 255; 0x41 repeats it twice; 0xF8
    // 0x10 sets only red to 16; 0x00 reads slot 0, still transparent black. In the case after it,
    // 0x3E reads slot 62 and must bring back the first colour, although another was stored in
    // between.
    const StreamCase cases[] = {
        {"one short run of the initial colour", 1, Plain(1, 1, {0x40}), {Px(0, 0, 0, 255)}},
        {"long run 0x60 0x00", 33, Plain(33, 1, {0x60, 0x00}), {Px(0, 0, 0, 255)}},
        {"longest run 0x7F 0xFF", 8224, Plain(8224, 1, {0x7F, 0xFF}), {Px(0, 0, 0, 255)}},
        {"index before any change is transparent black", 1, Plain(1, 1, {0x00}), {Px(0, 0, 0, 0)}},
        {"small difference -2 each", 1, Plain(1, 1, {0xAA}), {Px(254, 254, 254, 255)}},
        {"medium difference +15 -8 +1", 1, Plain(1, 1, {0xCF, 0x81}), {Px(15, 248, 1, 255)}},
        {"large difference -16 0 0 alpha -1", 1, Plain(1, 1, {0xE8, 0x00, 0x1F}), {Px(240, 0, 0, 254)}},
        {"literal green and alpha", 1, Plain(1, 1, {0xF5, 0x11, 0x22}), {Px(0, 0x11, 0, 0x22)}},
        {"literal of nothing re-emits", 2, Plain(2, 1, {0xAA, 0xF0}), {Px(254, 254, 254, 255)}},
        {"worked example",
         5,
         Plain(5, 1, {0x87, 0x41, 0xF8, 0x10, 0x00}),
         {Px(0, 1, 255, 255), Px(0, 1, 255, 255), Px(0, 1, 255, 255), Px(16, 1, 255, 255), Px(0, 0, 0, 0)}},
        {"a change is stored in its index slot",
         3,
         Plain(3, 1, {0x81, 0xF8, 0x07, 0x3E}),
         {Px(0, 0, 1, 255), Px(7, 0, 1, 255), Px(0, 0, 1, 255)}},
        {"a run past the last pixel stops there", 2, Plain(2, 1, {0x45}), {Px(0, 0, 0, 255)}},
        {"bytes after the last pixel are not read", 1, Plain(1, 1, {0x40, 0xFF}), {Px(0, 0, 0, 255)}},
    };
    for (const StreamCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        Decoded image;
        DecodeQOIF(image, c.data);
        ASSERT_TRUE(image);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, 1);
        for (int x = 0; x < c.width; ++x)
            ASSERT_EQ(image.At(x, 0), c.pixels.size() == 1 ? c.pixels[0] : c.pixels[size_t(x)])
                << "pixel " << x;

        // The wrapped form decodes to the same pixels.
        Decoded wrapped;
        // The outer size is the inner one here, as a mismatch is refused.
        DecodeQOIF(wrapped, Wrapped(c.width, 1, c.data));
        ASSERT_TRUE(wrapped);
        EXPECT_EQ(wrapped.Rgba(), image.Rgba());
    }
}

TEST(QOIF, RefusesWhatItsHeaderDoesNotHold)
{
    Bytes eleven = Plain(1, 1, {});
    // Drops the last header byte, so magic and size are still readable and only the length of 11
    // is wrong.
    eleven.pop_back();
    Bytes bigUnwrapped = Plain(1, 1, {0x40});
    // Makes 12 + 1 + 10 = 23 bytes, over the 1 x 1 x 4 + 12 = 16 that a wrapped image of one pixel
    // may unpack to.
    for (int i = 0; i < 10; ++i)
        bigUnwrapped.push_back(0x40);

    // The sizes are chosen to single out one check each. 2 x 1 around 1 x 2 has equal pixel
    // counts, so width and height must be compared separately. Two bytes make at most 8224 pixels,
    // far from the 16,000,000 of 4000 x 4000.
    const std::pair<const char*, Bytes> cases[] = {
        {"length 11 with an intact header", eleven},
        {"wrong magic", Bytes{'f', 'i', 'o', 'x', 1, 0, 1, 0, 0, 0, 0, 0, 0x40}},
        {"width 0", Plain(0, 1, {0x40})},
        {"height 0", Plain(1, 0, {0x40})},
        {"stream ends before the last pixel", Plain(2, 1, {0x40})},
        {"empty stream", Plain(1, 1, {})},
        {"long run cut off", Plain(40, 1, {0x60})},
        {"medium difference cut off", Plain(1, 1, {0xC0})},
        {"large difference cut off", Plain(1, 1, {0xE0, 0x00})},
        {"literal cut off", Plain(1, 1, {0xFF, 1, 2, 3})},
        {"more pixels than the stream can make", Plain(4000, 4000, {0x7F, 0xFF})},
        {"beyond the image limit", Plain(65535, 65535, {0x7F, 0xFF})},
        {"wrapped: inner size differs from the outer", Wrapped(2, 1, Plain(1, 2, {0x41}))},
        {"wrapped: inner image is not plain", Wrapped(1, 1, Wrapped(1, 1, Plain(1, 1, {0x40})))},
        {"wrapped: inner shorter than a header", Wrapped(1, 1, Bytes{'f', 'i', 'o', 'q'})},
        {"wrapped: more than width x height x 4 + 12 bytes", Wrapped(1, 1, bigUnwrapped)},
        {"wrapped: not a bzip2 stream", Bytes{'2', 'z', 'o', 'q', 1, 0, 1, 0, 'B', 'Z', 'h', '9', 0, 0}},
        {"wrapped: header only", Bytes{'2', 'z', 'o', 'q', 1, 0, 1, 0, 0, 0, 0, 0}},
    };
    for (const auto& [what, data] : cases)
    {
        SCOPED_TRACE(what);
        const int32_t before = Blocks();
        // A value no decode would give: a failure must leave the width alone, whereas the PNG
        // decoder sets it to -1.
        int w = -7, h = -7;
        EXPECT_EQ(QOIF_Decode(data.data(), data.size(), &w, &h, false), nullptr);
        EXPECT_EQ(Blocks(), before) << "a failed decode keeps nothing";
        EXPECT_EQ(w, -7);
    }

    // A cut-off bzip2 stream.
    Bytes cut = Wrapped(3, 3, Plain(3, 3, {0x48}));
    // The operations are complete, as 0x48 is a run of 9 for 3 x 3 pixels. Only the end of the
    // bzip2 stream is missing, and that alone must fail the decode.
    cut.resize(cut.size() - 4);
    int w = 0, h = 0;
    EXPECT_EQ(QOIF_Decode(cut.data(), cut.size(), &w, &h, false), nullptr);
}

TEST(QOIF, SizeFromEitherHeader)
{
    const Bytes plain = Plain(300, 2, {});
    int w = 0, h = 0;
    // Magic, width and height fill the first 8 bytes, so these are enough even for the plain form
    // with its 12-byte header.
    ASSERT_TRUE(QOIF_GetSize(plain.data(), 8, &w, &h));
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 2);
    const Bytes wrapped = {'2', 'z', 'o', 'q', 7, 0, 9, 0};
    ASSERT_TRUE(QOIF_GetSize(wrapped.data(), wrapped.size(), &w, &h));
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 9);
    // With 7 bytes the high byte of the height is missing.
    EXPECT_FALSE(QOIF_GetSize(wrapped.data(), 7, &w, &h));
}
