// JPEG and GIF decoding: generated files of each kind, the first GIF frame
// placed on its screen, transparency and colour indices beyond the table,
// cut and damaged files.
#include "Files/Graphics_API/GIF_Main.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Image_TestSupport.h"
#include "TestSupport/TestLog.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace imagetest;

namespace
{

void DecodeJPEG(Decoded& out, const Bytes& data)
{
    Decode(out, data, JPEG_DecodeRGBA);
}

void DecodeGIF(Decoded& out, const Bytes& data)
{
    Decode(out, data, GIF_DecodeRGBA);
}

// The file with its frame header (FF C0 baseline, FF C2 progressive:
// length, precision, height, width) claiming width x height.
Bytes WithFrameSize(Bytes file, int width, int height)
{
    for (size_t i = 0; i + 9 < file.size(); ++i)
    {
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2))
        {
            file[i + 5] = uint8_t(height >> 8);
            file[i + 6] = uint8_t(height);
            file[i + 7] = uint8_t(width >> 8);
            file[i + 8] = uint8_t(width);
            return file;
        }
    }
    ADD_FAILURE() << "no frame header";
    return file;
}

// The most this process has held at once, in kilobytes.
long PeakResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

TEST(JPEG, ColourGreyAndProgressive)
{
    struct Case
    {
        const char* file;
        const char* expected;
        int width, height;
    } const cases[] = {
        {"jpeg_rgb.jpg", "jpeg_rgb.rgba", 24, 16},
        {"jpeg_rgb_progressive.jpg", "jpeg_rgb.rgba", 24, 16},
        {"jpeg_grey.jpg", "jpeg_grey.rgba", 24, 16},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        Decoded image;
        DecodeJPEG(image, Fixture(c.file));
        ASSERT_TRUE(image);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        // Quality 100 without subsampling: within a few steps of the source.
        EXPECT_LE(MaxDifference(image.Rgba(), Fixture(c.expected)), 4);
        for (int y = 0; y < image.height; ++y)
        {
            for (int x = 0; x < image.width; ++x)
                ASSERT_EQ(image.At(x, y) >> 24, 255u) << "opaque";
        }
    }
    // Grey samples fill red, green and blue alike.
    Decoded grey;
    DecodeJPEG(grey, Fixture("jpeg_grey.jpg"));
    ASSERT_TRUE(grey);
    const uint8_t* p = grey.pixels + 4 * 37;
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[1], p[2]);
}

TEST(JPEG, FourComponentsPassThroughAsTheyCome)
{
    Decoded image;
    DecodeJPEG(image, Fixture("jpeg_cmyk.jpg"));
    ASSERT_TRUE(image);
    EXPECT_LE(MaxDifference(image.Rgba(), Fixture("jpeg_cmyk.rgba")), 2);
}

TEST(JPEG, ErrorsReturnFailureWithTheLibrarysMessage)
{
    const Bytes good = Fixture("jpeg_rgb.jpg");
    Bytes zeroWidth = good;
    // The frame header (FF C0): length, precision, height, width.
    for (size_t i = 0; i + 9 < zeroWidth.size(); ++i)
    {
        if (zeroWidth[i] == 0xFF && zeroWidth[i + 1] == 0xC0)
        {
            zeroWidth[i + 7] = 0;
            zeroWidth[i + 8] = 0;
            break;
        }
    }
    const std::pair<const char*, Bytes> cases[] = {
        {"start of image, then nothing", Bytes{0xFF, 0xD8, 0xFF}},
        {"start of image, then garbage", Bytes{0xFF, 0xD8, 0xFF, 0x12, 0x34, 0x00, 0x00, 0x99, 0x99}},
        {"width 0", zeroWidth},
        {"not a JPEG", Fixture("png_rgb8.png")},
        {"empty", Bytes()},
    };
    MainLogCapture log;
    for (const auto& [what, data] : cases)
    {
        SCOPED_TRACE(what);
        const int32_t before = Blocks();
        int w = -3, h = -3;
        EXPECT_EQ(JPEG_DecodeRGBA(data.data(), data.size(), &w, &h), nullptr);
        EXPECT_EQ(w, -3);
        EXPECT_EQ(Blocks(), before) << "a failed decode keeps nothing";
    }
    EXPECT_NE(log.Text().find("JPEG_DecodeRGBA :: "), std::string::npos);
}

TEST(JPEG, DataEndingBeforeTheImageFails)
{
    for (const char* name : {"jpeg_rgb.jpg", "jpeg_rgb_progressive.jpg"})
    {
        SCOPED_TRACE(name);
        const Bytes file = Fixture(name);
        MainLogCapture log;
        // Up to the last few bytes of entropy-coded data, every cut fails
        // instead of making up the missing pixels.
        ExpectCutsFail(file, file.size() - 16, JPEG_DecodeRGBA);
        Decoded whole;
        DecodeJPEG(whole, file);
        EXPECT_TRUE(whole);
    }
}

// A small real file whose frame header claims a vast image: refused with
// the premature-end message before its pixels are made (the 64023 x 4096
// claim is a 1 GiB image; the smaller ones take the path where the first
// scan's blocks would fit in the data but run out while it is read).
TEST(JPEG, AFrameItsDataCannotEncodeIsRefused)
{
    struct Case
    {
        const char* file;
        int width, height;
    } const cases[] = {
        {"jpeg_grey.jpg", 8192, 8192},
        {"jpeg_grey.jpg", 64023, 4096},
        {"jpeg_rgb.jpg", 8192, 8192},
        {"jpeg_rgb.jpg", 64023, 4096},
        {"jpeg_rgb_progressive.jpg", 8192, 8192},
        {"jpeg_rgb_progressive.jpg", 64023, 4096},
        {"jpeg_grey.jpg", 48, 32},
        {"jpeg_rgb.jpg", 48, 32},
        {"jpeg_rgb_progressive.jpg", 48, 32},
    };
    const long peakBefore = PeakResidentKb();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.file) + " as " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        const Bytes data = WithFrameSize(Fixture(c.file), c.width, c.height);
        ASSERT_LT(data.size(), 1000u);
        MainLogCapture log;
        const int32_t before = Blocks();
        int w = -3, h = -3;
        EXPECT_EQ(JPEG_DecodeRGBA(data.data(), data.size(), &w, &h), nullptr);
        EXPECT_EQ(w, -3);
        EXPECT_EQ(Blocks(), before) << "a failed decode keeps nothing";
        EXPECT_NE(log.Text().find("JPEG_DecodeRGBA :: "), std::string::npos) << log.Text();
    }
#if !TALVEXION_SANITIZED
    // The largest claim is 1 GiB of pixels (and half as much again of the
    // library's coefficients for the progressive file); refused before
    // either is made, the decodes together add less than 16 MiB.
    EXPECT_LT(PeakResidentKb() - peakBefore, 16 * 1024);
#endif
    // The same files at their own size decode.
    for (const char* file : {"jpeg_grey.jpg", "jpeg_rgb.jpg", "jpeg_rgb_progressive.jpg"})
    {
        Decoded image;
        DecodeJPEG(image, WithFrameSize(Fixture(file), 24, 16));
        EXPECT_TRUE(image) << file;
    }
}

// Data cut inside a scan and closed with an end-of-image marker, as a
// damaged download may be: the scan runs into the marker before its last
// block, so the file is refused rather than finished with made-up pixels.
// (A progressive file cut where a marker begins, or after its first byte,
// holds whole scans, a coarser picture of the whole image: a good file.)
TEST(JPEG, AScanCutShortBeforeItsEndMarkerIsRefused)
{
    for (const char* name : {"jpeg_rgb.jpg", "jpeg_grey.jpg", "jpeg_rgb_progressive.jpg"})
    {
        SCOPED_TRACE(name);
        const Bytes file = Fixture(name);
        MainLogCapture log;
        for (size_t n = 2; n + 16 < file.size(); ++n)
        {
            auto markerAt = [&](size_t i)
            { return file[i] == 0xFF && file[i + 1] != 0 && file[i + 1] != 0xFF; };
            if (markerAt(n) || markerAt(n - 1))
                continue;
            Bytes closed(file.begin(), file.begin() + long(n));
            closed.push_back(0xFF);
            closed.push_back(0xD9);
            const int32_t before = Blocks();
            int w = 0, h = 0;
            ASSERT_EQ(JPEG_DecodeRGBA(closed.data(), closed.size(), &w, &h), nullptr) << "cut at " << n;
            ASSERT_EQ(Blocks(), before) << "cut at " << n;
        }
        EXPECT_NE(log.Text().find("JPEG_DecodeRGBA :: Corrupt JPEG data: premature end of data segment"),
                  std::string::npos);
    }
}

TEST(GIF, FirstFramePlacedOnItsScreen)
{
    struct Case
    {
        const char* name;
        int width, height;
    } const cases[] = {
        {"global", 6, 4},      {"local", 5, 3},       {"small_frame", 8, 6},  {"clipped_frame", 6, 5},
        {"transparent", 4, 4}, {"interlaced", 3, 11}, {"out_of_range", 8, 2}, {"no_table", 3, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Decoded image;
        DecodeGIF(image, Fixture(std::string("gif_") + c.name + ".gif"));
        ASSERT_TRUE(image);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.Rgba(), Fixture(std::string("gif_") + c.name + ".rgba"));
    }

    // Spot checks of what the expected pixels say.
    Decoded local, transparent, outOfRange;
    DecodeGIF(local, Fixture("gif_local.gif"));
    EXPECT_EQ(local.At(0, 0), 0xFF0A1EC8u) << "the local table's first colour (200, 30, 10)";
    DecodeGIF(transparent, Fixture("gif_transparent.gif"));
    EXPECT_EQ(transparent.At(2, 0), 0x00AAAAAAu) << "index 2: its colour with alpha 0";
    EXPECT_EQ(transparent.At(1, 0), 0xFF555555u);
    DecodeGIF(outOfRange, Fixture("gif_out_of_range.gif"));
    EXPECT_EQ(outOfRange.At(1, 0), 0xFF555555u) << "index 1 of 2";
    EXPECT_EQ(outOfRange.At(2, 0), 0u) << "index 2 of 2: transparent black";
}

TEST(GIF, DataEndingBeforeTheFirstFrameFails)
{
    const Bytes file = Fixture("gif_small_frame.gif");
    // The frame's data ends with an empty block, then the trailer (';').
    ExpectCutsFail(file, file.size() - 1, GIF_DecodeRGBA);
    Decoded noTrailer;
    DecodeGIF(noTrailer, Bytes(file.begin(), file.end() - 1));
    ASSERT_TRUE(noTrailer);
    EXPECT_EQ(noTrailer.Rgba(), Fixture("gif_small_frame.rgba"));

    // Nothing past the first frame is read.
    const Bytes twoFrames = Fixture("gif_local.gif");
    Decoded firstOnly;
    DecodeGIF(firstOnly, Bytes(twoFrames.begin(), twoFrames.end() - 12));
    EXPECT_TRUE(firstOnly);

    int w = 0, h = 0;
    const Bytes png = Fixture("png_rgb8.png");
    EXPECT_EQ(GIF_DecodeRGBA(png.data(), png.size(), &w, &h), nullptr);
    const Bytes emptyScreen = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0,    0,    0, 0x2C, 0,
                               0,   0,   0,   1,   0,   1,   0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B};
    EXPECT_EQ(GIF_DecodeRGBA(emptyScreen.data(), emptyScreen.size(), &w, &h), nullptr);
}

TEST(GIF, AScreenItsImagesCannotFillIsABadImage)
{
    // 29 bytes: a logical screen of width x height with one 1 x 1 image.
    auto file = [](int width, int height, int imageWidth, int imageHeight)
    {
        return Bytes{'G',
                     'I',
                     'F',
                     '8',
                     '9',
                     'a',
                     uint8_t(width),
                     uint8_t(width >> 8),
                     uint8_t(height),
                     uint8_t(height >> 8),
                     0,
                     0,
                     0,
                     0x2C,
                     0,
                     0,
                     0,
                     0,
                     uint8_t(imageWidth),
                     uint8_t(imageWidth >> 8),
                     uint8_t(imageHeight),
                     uint8_t(imageHeight >> 8),
                     0,
                     2,
                     2,
                     0x4C,
                     0x01,
                     0,
                     0x3B};
    };
    struct Case
    {
        int width, height, imageWidth, imageHeight;
        bool decodes;
    } const cases[] = {
        {16384, 16384, 1, 1, false},    // 1 GiB of screen for one pixel
        {65535, 4, 1, 1, false},        // a side past the largest texture
        {2049, 2048, 1, 1, false},      // just past the floor
        {2048, 2048, 1, 1, true},       // a screen of at most 2048 x 2048 is always taken
        {1, 1, 60000, 60000, false},    // an image its 7 bytes of data cannot encode
        {8, 8, 1, 1, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const Bytes data = file(c.width, c.height, c.imageWidth, c.imageHeight);
        ASSERT_EQ(data.size(), 29u);
        Decoded image;
        DecodeGIF(image, data);
        EXPECT_EQ(bool(image), c.decodes);
        if (c.decodes)
        {
            EXPECT_EQ(image.width, c.width);
            EXPECT_EQ(image.height, c.height);
        }
    }
}
