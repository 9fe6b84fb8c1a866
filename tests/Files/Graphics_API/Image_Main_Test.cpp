// The decoder choice by first bytes, the texture scale's halvings, and the
// headers of encoded texture sources.
#include "Files/Graphics_API/Image_Main.h"
#include "Image_TestSupport.h"
#include "TestSupport/TestLog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace imagetest;

namespace
{

void DecodeAny(Decoded& out, const Bytes& data)
{
    Decode(out, data, Image_DecodeRGBA);
}

// Written low byte first by shifts, so the test data is the same whatever the host's byte order.
Bytes U32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// A 16-byte header (the tag, then three 32-bit values) followed by filler. pixelBytes is
// independent of width and height, so a test can build a source whose header claims more than it
// holds.
Bytes Raw(uint32_t width, uint32_t height, uint32_t kind, size_t pixelBytes)
{
    Bytes out = {'R', 'A', 'W', ' '};
    for (uint32_t v : {width, height, kind})
    {
        const Bytes b = U32(v);
        out.insert(out.end(), b.begin(), b.end());
    }
    out.resize(out.size() + pixelBytes, 0x5A);
    return out;
}

} // namespace

TEST(ImageDecode, ChoosesByTheFirstBytesAndFallsBackToPNG)
{
    Image_SetTextureScale(4); // never applies here
    const std::pair<const char*, const char*> cases[] = {
        {"jpeg_grey.jpg", "jpeg_grey.rgba"},
        {"gif_local.gif", "gif_local.rgba"},
        {"png_rgba8.png", "png_rgba8.rgba"},
    };
    for (const auto& [file, expected] : cases)
    {
        SCOPED_TRACE(file);
        Decoded image;
        DecodeAny(image, Fixture(file));
        ASSERT_TRUE(image);
        // MaxDifference returns at least 256 when the lengths differ, so this bound also fails an
        // image that came out at another size.
        EXPECT_LE(MaxDifference(image.Rgba(), Fixture(expected)), 4);
    }
    Image_Reset();

    // A PNG behind a JPEG or GIF start is still tried as PNG, and fails
    // cleanly.
    MainLogCapture log;
    for (const char* start : {"\xFF\xD8\xFF", "GIF89a"})
    {
        Bytes data(start, start + strlen(start));
        const Bytes png = Fixture("png_rgb8.png");
        data.insert(data.end(), png.begin(), png.end());
        const int32_t before = Blocks();
        Decoded image;
        DecodeAny(image, data);
        EXPECT_FALSE(image);
        // Decode starts the width at 0, so the -1 was written by the failing decoder itself.
        // JPEG_DecodeRGBA, by contrast, is expected to leave the caller's sizes alone.
        EXPECT_EQ(image.width, -1);
        EXPECT_EQ(Blocks(), before);
    }
    EXPECT_NE(log.Text().find("Not a PNG\nReadPNG :: a PNG error occured\n"), std::string::npos)
        << log.Text();
}

// How much a header may claim of its data: units up to bytes x units per
// byte, nothing past it, and no product that overflows on the way.
TEST(ImageDecode, DataCanEncodeUpToItsLargestExpansion)
{
    // The 1032 pair sits on either side of the limit for 1048576 units: 1017 bytes give 1049544,
    // enough, while 1016 give 1048512, 64 short. In the rows with INT64_MAX units that fit, bytes
    // times perByte exceeds 64 bits, and a wrapped product could wrongly refuse them. Zero or
    // negative units fit even in no data.
    struct Case
    {
        int64_t units;
        size_t bytes;
        int64_t perByte;
        bool fits;
    } const cases[] = {
        {0, 0, 4, true},
        {-5, 0, 4, true},
        {4, 1, 4, true},
        {5, 1, 4, false},
        {1, 0, 4, false},
        {int64_t(1) << 20, (size_t(1) << 20) / 1032 + 1, 1032, true},
        {int64_t(1) << 20, (size_t(1) << 20) / 1032, 1032, false},
        {INT64_MAX, SIZE_MAX, 16384, true},
        {INT64_MAX, 1000, INT64_MAX, true},
        {INT64_MAX, 10, INT64_MAX / 100, false},
        {1, 100, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Image_DataCanEncode(c.units, c.bytes, c.perByte), c.fits)
            << c.units << " units in " << c.bytes << " bytes at " << c.perByte << " a byte";
}

TEST(ImageDecode, TextureScaleHalvings)
{
    // Both sides halve together, once for each whole power of two in the scale: 3 halves once, 8
    // three times, 0 and 1 not at all. Odd sides round down (5 x 3 gives 2 x 1), and halving stops
    // once either side is 1, so 256 x 1 stays whole and 4 x 4 at scale 64 ends at 1 x 1.
    struct Case
    {
        int width, height, scale, outWidth, outHeight;
    } const cases[] = {
        {256, 128, 4, 64, 32}, {256, 128, 3, 128, 64}, {256, 128, 8, 32, 16}, {256, 128, 1, 256, 128},
        {256, 1, 4, 256, 1},   {5, 3, 2, 2, 1},        {4, 4, 64, 1, 1},      {256, 128, 0, 256, 128},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " scale " << c.scale);
        Bytes pixels(size_t(c.width) * c.height * 4, 0x80);
        int w = c.width, h = c.height;
        // The pixels are scaled in place, and w and h carry the old size in and the new one out.
        Image_ApplyTextureScale(pixels.data(), &w, &h, c.scale);
        EXPECT_EQ(w, c.outWidth);
        EXPECT_EQ(h, c.outHeight);
    }
    // 3 x 3 to 1 x 1: the top-left 2 x 2 block only.
    Bytes pixels = {10, 0,   0,  0,  20, 0,  0,  0,  99, 99, 99, 99, 31, 0,  0,  0,  40, 0,
                    0,  255, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    int w = 3, h = 3;
    // A source row is 12 bytes, so the block's lower pixels start at bytes 12 and 16. The 99s fill
    // the third column and row, and would raise the averages if they were read.
    Image_ApplyTextureScale(pixels.data(), &w, &h, 2);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(pixels[0], 25); // (10 + 20 + 31 + 40) / 4, truncated
    EXPECT_EQ(pixels[3], 63); // 255 / 4
}

TEST(ImageSource, HeadersOfEveryKind)
{
    ImageSourceInfo info;
    const Bytes raw32 = Raw(3, 2, 0, 24);
    ASSERT_TRUE(ImageSource_Read(raw32.data(), raw32.size(), &info));
    EXPECT_EQ(info.kind, ImageSourceKind::Raw);
    EXPECT_EQ(info.width, 3);
    EXPECT_EQ(info.height, 2);
    // The pixels are not copied: the pointer leads into the caller's data just past the header, so
    // that data must outlive the info.
    EXPECT_EQ(info.rawPixels, raw32.data() + 16);
    EXPECT_EQ(info.rawBytes, 24u);

    // Kind 1 takes two bytes a pixel where kind 0 takes four: 3 x 2 x 2 = 12.
    const Bytes raw16 = Raw(3, 2, 1, 12);
    ASSERT_TRUE(ImageSource_Read(raw16.data(), raw16.size(), &info));
    EXPECT_EQ(info.rawKind, 1u);
    EXPECT_EQ(info.rawBytes, 12u);

    const Bytes png = Fixture("png_p2.png");
    ASSERT_TRUE(ImageSource_Read(png.data(), png.size(), &info));
    EXPECT_EQ(info.kind, ImageSourceKind::Png);
    EXPECT_EQ(info.width, 13);
    EXPECT_EQ(info.height, 9);

    // The width bytes 0x10, 0x01 are low byte first: 0x0110 = 272. Read the other way round they
    // would give 4097.
    const Bytes fioq = {'f', 'i', 'o', 'q', 0x10, 0x01, 7, 0, 0, 0, 0, 0};
    ASSERT_TRUE(ImageSource_Read(fioq.data(), fioq.size(), &info));
    EXPECT_EQ(info.kind, ImageSourceKind::Qoif);
    EXPECT_EQ(info.width, 272);
    EXPECT_EQ(info.height, 7);
    const Bytes zoq = {'2', 'z', 'o', 'q', 1, 0, 2, 0, 'B', 'Z'};
    ASSERT_TRUE(ImageSource_Read(zoq.data(), zoq.size(), &info));
    EXPECT_EQ(info.kind, ImageSourceKind::QoifBzip2);
    EXPECT_EQ(info.magic, kImageMagicQoifBzip2);

    Bytes pvr(52, 0);
    // Height comes before width in this header; the unequal sizes make a swap show.
    memcpy(pvr.data() + 4, U32(64).data(), 4);  // height
    memcpy(pvr.data() + 8, U32(128).data(), 4); // width
    memcpy(pvr.data() + 44, "PVR!", 4);
    ASSERT_TRUE(ImageSource_Read(pvr.data(), pvr.size(), &info));
    EXPECT_EQ(info.kind, ImageSourceKind::PowerVR);
    EXPECT_EQ(info.width, 128);
    EXPECT_EQ(info.height, 64);
}

TEST(ImageSource, SourcesShorterThanTheirHeadersSay)
{
    MainLogCapture log;
    const Bytes rawShort = Raw(3, 2, 0, 23);
    const Bytes rawShort16 = Raw(3, 2, 1, 11);
    const Bytes rawHeader = Raw(1, 1, 0, 0);
    // 65536 x 65536 x 4 is 2^34, which is 0 in 32 bits, so a size computed that narrowly would
    // accept these 16 bytes.
    const Bytes rawHuge = Raw(0x10000, 0x10000, 0, 16);
    const Bytes png = Fixture("png_rgb8.png");
    // 20 bytes end right after the width in the PNG header, before the height.
    const Bytes pngCut(png.begin(), png.begin() + 20);
    // The tag would occupy bytes 44 to 47, so 47 bytes stop one short of its end.
    const Bytes pvrShort = []
    {
        Bytes b(47, 0);
        memcpy(b.data() + 44, "PVR", 3);
        return b;
    }();
    const Bytes unknown = {'J', 'U', 'N', 'K', 1, 2, 3, 4};
    const Bytes fioqShort = {'f', 'i', 'o', 'q', 1, 0, 1};
    const std::pair<const char*, const Bytes*> cases[] = {
        {"RAW one byte short", &rawShort},  {"RAW 16-bit one byte short", &rawShort16},
        {"RAW header only", &rawHeader},    {"RAW beyond the image limit", &rawHuge},
        {"PNG cut in its header", &pngCut}, {"PowerVR magic cut off", &pvrShort},
        {"unknown magic", &unknown},        {"fioq without its size", &fioqShort},
    };
    for (const auto& [what, data] : cases)
    {
        SCOPED_TRACE(what);
        // A new info for each case, so no result of an earlier source can stand in for this one.
        ImageSourceInfo info;
        EXPECT_FALSE(ImageSource_Read(data->data(), data->size(), &info));
        EXPECT_EQ(info.rawPixels, nullptr);
    }
    ImageSourceInfo info;
    EXPECT_FALSE(ImageSource_Read(unknown.data(), unknown.size(), &info));
    EXPECT_EQ(info.kind, ImageSourceKind::Unknown);
    // The first byte is the lowest: J, U, N, K are 4A, 55, 4E, 4B. The magic is filled in even
    // though the read fails.
    EXPECT_EQ(info.magic, 0x4B4E554Au) << "for the unknown-format message";
    // Three bytes cannot hold the four-byte magic.
    EXPECT_FALSE(ImageSource_Read(unknown.data(), 3, &info));
}
