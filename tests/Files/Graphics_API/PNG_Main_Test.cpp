// PNG decoding and writing: generated images of every colour type and bit
// depth (plain and interlaced, with tRNS), the PNG test suite against
// libpng's own simplified reader, cut and damaged files, the texture scale,
// and PNG files written into the save area.
#include "Files/Graphics_API/Image_Main.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Image_TestSupport.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestLog.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <sys/stat.h>

using namespace imagetest;

namespace
{

// Every test here reaches PNG_DecodeRGBA through this wrapper or directly with the scale argument
// false. The lambda captures allowScale so that the five-argument decoder fits the four-argument
// shape Decode expects. The default is false, so a test sees the full image size unless it asks
// for scaling.
void DecodePNG(Decoded& out, const Bytes& data, bool allowScale = false)
{
    Decode(out, data,
           [allowScale](const void* d, size_t n, int* w, int* h)
           { return PNG_DecodeRGBA(d, n, w, h, allowScale); });
}

// PNG stores its integers most significant byte first. Each byte is widened before the shift, as a
// byte of 0x80 or more shifted by 24 would not fit a signed int. The bytes 0, 0, 1, 2 give 258.
uint32_t U32BE(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A chunk by its offsets into the file, so it stays usable on a copy of the file as long as no
// bytes are inserted or removed before it.
struct Chunk
{
    std::string type;
    size_t at;     // offset of the length field
    size_t length; // data bytes
    // The 12 bytes are the length field, the type and the CRC, four each. An IHDR chunk at 8 with
    // 13 data bytes ends at 33, where the next chunk starts.
    size_t End() const { return at + 12 + length; }
};

// Walks the file from chunk to chunk by their length fields, starting after the 8-byte signature.
// The lengths are taken as they stand, so this is for whole files, before a test cuts or damages
// them.
std::vector<Chunk> Chunks(const Bytes& png)
{
    std::vector<Chunk> out;
    for (size_t at = 8; at + 12 <= png.size();)
    {
        const size_t length = U32BE(&png[at]);
        out.push_back({std::string(reinterpret_cast<const char*>(&png[at + 4]), 4), at, length});
        at += 12 + length;
    }
    return out;
}

// The file without its gAMA chunk: libpng's simplified reader would
// otherwise convert the samples for the display's gamma, which the engine
// does not (textures keep the values they were drawn with).
Bytes WithoutGamma(const Bytes& png)
{
    // The signature is not a chunk, so it is copied on its own before the chunks are appended.
    Bytes out(png.begin(), png.begin() + 8);
    for (const Chunk& c : Chunks(png))
    {
        if (c.type != "gAMA")
            out.insert(out.end(), png.begin() + long(c.at), png.begin() + long(c.End()));
    }
    return out;
}

// Sets a chunk's CRC to match its (changed) type and data.
void FixCrc(Bytes& png, const Chunk& c)
{
    // A PNG chunk's CRC covers the type and the data but not the length field, hence the start at
    // offset 4 and the 4 extra bytes.
    const uint32_t crc = uint32_t(crc32(0, &png[c.at + 4], unsigned(c.length + 4)));
    for (int i = 0; i < 4; ++i)
        png[c.End() - 4 + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
}

// libpng's simplified reader, the reference the suite is checked against.
Bytes SimplifiedRead(const Bytes& png, uint32_t format, int* width, int* height)
{
    // The simplified API needs a zeroed structure with its version set before the first call. On
    // failure the result is empty and the caller's width and height stay as they were.
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return {};
    // The format is set between the two calls: the first fills in what the file holds, and
    // PNG_IMAGE_SIZE below works from the format asked for. It counts bytes, so the linear format
    // gets two per channel.
    image.format = format;
    Bytes out(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, the layout the comparisons index into.
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr))
        return {};
    *width = int(image.width);
    *height = int(image.height);
    return out;
}

// Base names: a test adds "png_" or "png_i_" in front, and ".png" or ".rgba" behind.
const char* const kGenerated[] = {
    "g1", "g2",  "g4",   "g8",    "g16",    "rgb8",    "rgb16",   "p1",       "p2",      "p4",
    "p8", "ga8", "ga16", "rgba8", "rgba16", "p4_trns", "g8_trns", "g16_trns", "g2_trns", "rgb8_trns",
};

// Each name also stands for an interlaced copy, which has an "i" in front of the whole name.
const char* const kSuite[] = {
    "basn0g01",  "basn0g02",  "basn0g04",  "basn0g08",  "basn0g16",  "basn2c08",  "basn2c16",  "basn3p01",
    "basn3p02",  "basn3p04",  "basn3p08",  "basn4a08",  "basn4a16",  "basn6a08",  "basn6a16",  "ftbbn0g01",
    "ftbbn0g02", "ftbbn0g04", "ftbbn2c16", "ftbbn3p08", "ftbgn2c16", "ftbgn3p08", "ftbrn2c08", "ftbwn0g16",
    "ftbwn3p08", "ftbyn3p08", "ftp0n0g08", "ftp0n2c08", "ftp0n3p08", "ftp1n3p08",
};

// 32 x 16 pixels whose channels differ from pixel to pixel.
Bytes Pattern(int width, int height)
{
    // The cast comes first so that the whole product is computed as size_t.
    Bytes pixels(size_t(width) * height * 4);
    // Going one pixel on adds 4 * 7 + 13 = 41 to a channel, modulo 256. Pixel 0 is 0, 7, 14, 21
    // and pixel 1 is 41, 48, 55, 62, so swapped channels or shifted pixels show up, and alpha
    // varies too.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7 + i / 4 * 13);
    return pixels;
}

// A failed encode is reported with EXPECT, since ASSERT cannot be used in a function that returns
// a value.
Bytes Encode(const Bytes& pixels, int width, int height)
{
    TArray<uint8_t> out;
    EXPECT_TRUE(PNG_EncodeRGBA(pixels.data(), width, height, &out));
    return Bytes(out.begin(), out.end());
}

} // namespace

TEST(PNG, EveryColourTypeAndDepthPlainAndInterlaced)
{
    for (const char* name : kGenerated)
    {
        // One set of expected pixels serves both forms, as interlacing changes only the order in
        // which pixels are stored.
        const Bytes expected = Fixture(std::string("png_") + name + ".rgba");
        for (const char* prefix : {"png_", "png_i_"})
        {
            SCOPED_TRACE(std::string(prefix) + name);
            Decoded image;
            DecodePNG(image, Fixture(std::string(prefix) + name + ".png"));
            ASSERT_TRUE(image);
            // 13 x 9 is a multiple of 8 in neither direction, so rows of low bit depth end inside
            // a byte (13 one-bit pixels take 1 byte and 5 bits) and the interlace pattern is cut
            // off at the edges.
            EXPECT_EQ(image.width, 13);
            EXPECT_EQ(image.height, 9);
            EXPECT_EQ(image.Rgba(), expected);
        }
    }
}

TEST(PNG, SuiteMatchesLibpngsSimplifiedReader)
{
    for (const char* name : kSuite)
    {
        SCOPED_TRACE(name);
        const Bytes file = WithoutGamma(PngSuite(std::string(name) + ".png"));
        // Offset 24 is the bit depth in IHDR: 8 signature bytes, 8 for length and type, then 4
        // each for width and height. IHDR comes first, so removing gAMA does not move it.
        const bool sixteen = file[24] == 16;
        Decoded image;
        DecodePNG(image, file);
        ASSERT_TRUE(image);
        int w = 0, h = 0;
        if (!sixteen)
        {
            const Bytes reference = SimplifiedRead(file, PNG_FORMAT_RGBA, &w, &h);
            EXPECT_EQ(image.width, w);
            EXPECT_EQ(image.height, h);
            EXPECT_EQ(image.Rgba(), reference);
        }
        else
        {
            // 16-bit samples without gamma are read as linear light; the
            // linear format keeps them (premultiplied by alpha), so every
            // opaque pixel's high bytes and every alpha must agree.
            const Bytes linear = SimplifiedRead(file, PNG_FORMAT_LINEAR_RGB_ALPHA, &w, &h);
            // Four channels of two bytes each make 8 bytes a pixel.
            ASSERT_EQ(linear.size(), size_t(w) * h * 8);
            // Keeps the loop below inside both buffers.
            ASSERT_EQ(image.width * image.height, w * h);
            const uint16_t* ref = reinterpret_cast<const uint16_t*>(linear.data());
            const Bytes got = image.Rgba();
            for (size_t i = 0; i < size_t(w) * h; ++i)
            {
                // The decoder is expected to keep the high byte and not to round: 0x12FF must give
                // 0x12, although 0x13 is nearer.
                ASSERT_EQ(got[i * 4 + 3], ref[i * 4 + 3] >> 8) << "alpha of pixel " << i;
                if (ref[i * 4 + 3] == 0xFFFF)
                {
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(got[i * 4 + size_t(c)], ref[i * 4 + size_t(c)] >> 8) << "pixel " << i;
                }
            }
        }
        // The interlaced copy gives the same pixels.
        Decoded interlaced;
        // This copy goes in with any gAMA chunk it has, so equal pixels also require that the
        // decoder ignores gamma.
        DecodePNG(interlaced, PngSuite(std::string("i") + name + ".png"));
        ASSERT_TRUE(interlaced);
        EXPECT_EQ(interlaced.Rgba(), image.Rgba());
    }
}

TEST(PNG, CutFilesFailUntilTheImageDataIsWhole)
{
    for (const char* name : {"png_rgba8.png", "png_i_p2.png", "png_g16_trns.png"})
    {
        SCOPED_TRACE(name);
        const Bytes file = Fixture(name);
        // A later IDAT overwrites an earlier one, so this ends up just past the CRC of the last.
        size_t dataEnd = 0;
        for (const Chunk& c : Chunks(file))
        {
            if (c.type == "IDAT")
                dataEnd = c.End();
        }
        ASSERT_GT(dataEnd, 0u);
        Decoded whole;
        DecodePNG(whole, file);
        ASSERT_TRUE(whole);
        // Starts after the whole file has been decoded, so the messages checked below come from
        // the cut files.
        MainLogCapture log;
        ExpectCutsFail(file, dataEnd,
                       [](const void* d, size_t n, int* w, int* h)
                       { return PNG_DecodeRGBA(d, n, w, h, false); });
        // Whatever follows the image data (IEND) is not needed.
        for (size_t n = dataEnd; n <= file.size(); ++n)
        {
            Decoded image;
            DecodePNG(image, Bytes(file.begin(), file.begin() + long(n)));
            ASSERT_TRUE(image) << "cut at " << n;
            EXPECT_EQ(image.Rgba(), whole.Rgba());
        }
        // The cuts must have met both refusals: the one for a bad signature and the one for an
        // error raised later in reading.
        EXPECT_NE(log.Text().find("Not a PNG\n"), std::string::npos);
        EXPECT_NE(log.Text().find("ReadPNG :: a PNG error occured\n"), std::string::npos);
    }
}

TEST(PNG, DamagedFilesFailWithoutKeepingAnything)
{
    const Bytes good = Fixture("png_rgb8.png");
    const std::vector<Chunk> chunks = Chunks(good);
    const Chunk& ihdr = chunks[0];
    const Chunk* idat = nullptr;
    for (const Chunk& c : chunks)
    {
        if (c.type == "IDAT")
            idat = &c;
    }
    ASSERT_NE(idat, nullptr);

    // Returns a copy of the good file with IHDR data bytes replaced from the given offset: 0 is
    // the width, 4 the height, 8 the bit depth, 9 the colour type. The CRC is made to match, so
    // that the value itself has to cause the refusal and not the checksum.
    auto withIhdr = [&](size_t field, std::initializer_list<uint8_t> bytes)
    {
        Bytes b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + long(ihdr.at + 8 + field));
        FixCrc(b, ihdr);
        return b;
    };
    Bytes flipped = good;
    // Flips one bit in the middle of the compressed data and leaves the CRC stale. The copy below
    // gets a matching CRC, so there the damage can only be noticed while decompressing.
    flipped[idat->at + 8 + idat->length / 2] ^= 0x40;
    Bytes flippedFixed = flipped;
    FixCrc(flippedFixed, *idat);
    Bytes unknownCritical = good;
    // A capital first letter marks a chunk as critical, and a reader must refuse a critical chunk
    // it does not know.
    memcpy(&unknownCritical[idat->at + 4], "IDAX", 4);
    FixCrc(unknownCritical, *idat);
    Bytes badSignature = good;
    badSignature[1] = 'p';

    // The bytes 0, 1, 0, 0 are 65536. At 4 bytes a pixel that image would take 16 GiB.
    const std::pair<const char*, Bytes> cases[] = {
        {"signature", badSignature},
        {"width 0", withIhdr(0, {0, 0, 0, 0})},
        {"bit depth 3", withIhdr(8, {3})},
        {"colour type 5", withIhdr(9, {5})},
        {"image data CRC", flipped},
        {"image data with a matching CRC", flippedFixed},
        {"no image data", unknownCritical},
        {"65536 x 65536 from a few hundred bytes", withIhdr(0, {0, 1, 0, 0, 0, 1, 0, 0})},
        {"empty", Bytes()},
    };
    MainLogCapture log;
    for (const auto& [what, data] : cases)
    {
        SCOPED_TRACE(what);
        // The block count is taken around each decode, so a buffer left behind by a failure shows
        // in the case that caused it.
        const int32_t before = Blocks();
        int w = 0, h = 0;
        EXPECT_EQ(PNG_DecodeRGBA(data.data(), data.size(), &w, &h, false), nullptr);
        // A failed decode overwrites the width with -1; the 0 set above would not pass.
        EXPECT_EQ(w, -1);
        EXPECT_EQ(Blocks(), before);
    }
}

TEST(PNG, EachDecodeHasItsOwnPixels)
{
    Decoded first, second;
    DecodePNG(first, Fixture("png_rgb8.png"));
    DecodePNG(second, Fixture("png_g4.png"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // Both images are alive here, and the first is compared only after the second decode, so a
    // shared buffer would show.
    EXPECT_NE(first.pixels, second.pixels);
    EXPECT_EQ(first.Rgba(), Fixture("png_rgb8.rgba"));
    EXPECT_EQ(second.Rgba(), Fixture("png_g4.rgba"));
}

TEST(PNG, TextureScaleHalvesScalableDecodes)
{
    const Bytes page = Encode(Pattern(256, 128), 256, 128);
    const Bytes strip = Encode(Pattern(256, 1), 256, 1);
    // The scale works in whole halvings: 2 and 3 halve once, 4 twice, 8 three times, so 256 x 128
    // at scale 8 gives 32 x 16. The strip, one pixel high, keeps its size even where scaling is
    // allowed.
    struct Case
    {
        int scale;
        const Bytes* file;
        bool allow;
        int width, height;
    } const cases[] = {
        {4, &page, true, 64, 32},  {3, &page, true, 128, 64},  {2, &page, true, 128, 64},
        {8, &page, true, 32, 16},  {1, &page, true, 256, 128}, {4, &page, false, 256, 128},
        {4, &strip, true, 256, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << (c.allow ? "" : " not allowed"));
        // The scale is global state. It is reset before the ASSERT below, which leaves the test on
        // failure and would otherwise pass the scale on to later tests.
        Image_SetTextureScale(c.scale);
        Decoded image;
        DecodePNG(image, *c.file, c.allow);
        Image_Reset();
        ASSERT_TRUE(image);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
    }
    EXPECT_EQ(Image_GetTextureScale(), 1);

    // One halving: each channel the truncated mean of its 2 x 2 block.
    const Bytes source = Pattern(256, 128);
    Image_SetTextureScale(2);
    Decoded half;
    DecodePNG(half, page, true);
    Image_Reset();
    ASSERT_TRUE(half);
    // The first, an inner and the last row and column of the 128 x 64 result; row 63 comes from
    // source rows 126 and 127.
    for (int y : {0, 17, 63})
    {
        for (int x : {0, 5, 127})
        {
            for (int c = 0; c < 4; ++c)
            {
                auto at = [&](int sx, int sy) { return int(source[(size_t(sy) * 256 + sx) * 4 + c]); };
                // For x, y and c all 0 the four samples are 0, 41, 0 and 41: 82 / 4 is 20, with
                // the half dropped.
                const int mean = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                                  at(2 * x + 1, 2 * y + 1)) /
                                 4;
                EXPECT_EQ(int(half.pixels[(size_t(y) * 128 + x) * 4 + c]), mean);
            }
        }
    }
}

TEST(PNG, SizeFromTheHeaderAlone)
{
    const Bytes file = Fixture("png_i_rgba16.png");
    int w = 0, h = 0;
    ASSERT_TRUE(PNG_ReadSize(file.data(), file.size(), &w, &h));
    EXPECT_EQ(w, 13);
    EXPECT_EQ(h, 9);
    // Enough: the chunks up to the image data's length and type.
    size_t dataAt = 0;
    // Takes the first IDAT, unlike the cut test, which needs the last.
    for (const Chunk& c : Chunks(file))
    {
        if (c.type == "IDAT" && dataAt == 0)
            dataAt = c.at;
    }
    // Cleared so that the sizes from the first call cannot satisfy the next check.
    w = h = 0;
    ASSERT_TRUE(PNG_ReadSize(file.data(), dataAt + 8, &w, &h));
    EXPECT_EQ(w, 13);

    MainLogCapture log;
    // 20 bytes end after the width, before the height. The second input is long enough for a
    // signature but holds the wrong one, and so logs two lines to the first one's single line.
    EXPECT_FALSE(PNG_ReadSize(file.data(), 20, &w, &h));
    EXPECT_FALSE(PNG_ReadSize("GIF89a..", 8, &w, &h));
    EXPECT_EQ(log.Text(),
              "getTextureInfo :: a PNG error occured\nNot a PNG\ngetTextureInfo :: a PNG error occured\n");
}

TEST(PNG, WrittenFilesReadBack)
{
    TestFileArea area;
    const Bytes pixels = Pattern(32, 16);
    // The name is relative to the save area, and neither directory in it exists beforehand, so the
    // writer has to make them.
    ASSERT_TRUE(write_png_file("shots/deep/picture.png", pixels.data(), 32, 16));
    const std::string path = area.SaveArea() + "shots/deep/picture.png";
    const std::string written = TestFileArea::ReadFile(path);
    Decoded image;
    DecodePNG(image, Bytes(written.begin(), written.end()));
    ASSERT_TRUE(image);
    EXPECT_EQ(image.width, 32);
    EXPECT_EQ(image.height, 16);
    EXPECT_EQ(image.Rgba(), pixels);
    const Bytes bytes(written.begin(), written.end());
    // Offsets into IHDR, whose data starts at 16: depth at 24, colour type at 25, interlace method
    // at 28.
    EXPECT_EQ(bytes[24], 8) << "8 bits a channel";
    EXPECT_EQ(bytes[25], 6) << "RGBA";
    EXPECT_EQ(bytes[28], 0) << "not interlaced";
}

TEST(PNG, FailedWritesReportAndKeepTheOldFile)
{
    TestFileArea area;
    const Bytes pixels = Pattern(4, 4);
    ASSERT_TRUE(write_png_file("keep.png", pixels.data(), 4, 4));
    const std::string path = area.SaveArea() + "keep.png";
    const std::string old = TestFileArea::ReadFile(path);

    MainLogCapture log;
    // Missing pixels, a zero width, a negative height and a missing name must all be refused
    // before the existing file is touched.
    EXPECT_FALSE(write_png_file("keep.png", nullptr, 4, 4));
    EXPECT_FALSE(write_png_file("keep.png", pixels.data(), 0, 4));
    EXPECT_FALSE(write_png_file("keep.png", pixels.data(), 4, -1));
    EXPECT_FALSE(write_png_file(nullptr, pixels.data(), 4, 4));
    EXPECT_EQ(TestFileArea::ReadFile(path), old);

    // libpng refuses a width beyond its own limit while writing the header.
    EXPECT_FALSE(write_png_file("keep.png", pixels.data(), 0x7FFFFFF, 1));
    // The buffer holds only 16 pixels, far fewer than this width claims, so the refusal has to
    // come before any row is read.
    EXPECT_NE(log.Text().find("[write_png_file] Error during writing header\n"), std::string::npos)
        << log.Text();
    EXPECT_EQ(TestFileArea::ReadFile(path), old);

    // A file that cannot be written: its directory is a plain file.
    TestFileArea::WriteFile(area.SaveArea() + "blocked", "not a directory");
    EXPECT_FALSE(write_png_file("blocked/picture.png", pixels.data(), 4, 4));
}
