/*
 * Compares two RGBA images channel by channel and, when they differ, leaves both as PNG files in a
 * directory named after the running test. Packed colours and stored bytes meet in At and Set,
 * which put the colour's low byte first, so fills, comparisons and PNG rows agree on the channel
 * order. The PNG functions take the pixel bytes as they lie, rows packed with no padding.
 */
#include "TestSupport/TestGoldenImage.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace
{
// Parameterised tests have slashes in their names; "Sizes/Blit.Draws/0" becomes
// "Sizes_Blit.Draws_0", so each test gets one directory level. Outside a running test the name is
// "no-test".
std::string OutputDirectory()
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "no-test";
    for (char& c : name)
    {
        if (c == '/')
            c = '_';
    }
    return std::string(TALVEXION_BINARY_DIR) + "/test-output/" + name;
}

// Channel 0 is the low byte: channel 1 of 0xFF102030 is 0x20. The result is signed so that two
// channels can be subtracted.
int Channel(uint32_t colour, int channel)
{
    return int((colour >> (8 * channel)) & 0xFF);
}
} // namespace

TestImage::TestImage(int w, int h, uint32_t colour) : width(w), height(h), rgba(size_t(w) * size_t(h) * 4)
{
    FillRect(0, 0, w, h, colour);
}

TestImage TestImage::FromPixels(const uint8_t* pixels, int w, int h)
{
    TestImage image;
    image.width = w;
    image.height = h;
    // Null pixels give a zeroed image of the full size, so a comparison still reports pixels
    // rather than a size.
    if (pixels != nullptr)
        image.rgba.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
    else
        image.rgba.assign(size_t(w) * size_t(h) * 4, 0);
    return image;
}

uint32_t TestImage::At(int x, int y) const
{
    // A capture that failed is empty: its pixels read as 0, so the test
    // fails on its colours instead of reading outside the image.
    if (x < 0 || y < 0 || x >= width || y >= height || rgba.size() < size_t(width) * size_t(height) * 4)
        return 0;
    // Built by shifts, so the value does not depend on the machine's byte order.
    const uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Does no bounds check, unlike At: x and y must lie inside the image. FillRect clips before it
// calls this.
void TestImage::Set(int x, int y, uint32_t colour)
{
    uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
    for (int c = 0; c < 4; ++c)
        p[c] = uint8_t(Channel(colour, c));
}

void TestImage::FillRect(int x, int y, int w, int h, uint32_t colour)
{
    // With x = -2 and w = 4 only columns 0 and 1 are filled; a rectangle wholly outside runs no
    // iteration.
    for (int row = std::max(y, 0); row < std::min(y + h, height); ++row)
    {
        for (int column = std::max(x, 0); column < std::min(x + w, width); ++column)
            Set(column, row, colour);
    }
}

bool TestImage_WritePng(const std::string& path, const TestImage& image)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = png != nullptr && info != nullptr;
    // libpng reports an error by jumping back to this setjmp with a nonzero value, which lands in
    // the else branch; the cleanup below then runs on both paths.
    if (ok && setjmp(png_jmpbuf(png)) == 0)
    {
        png_init_io(png, file);
        png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGBA,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < image.height; ++y)
            png_write_row(png, image.rgba.data() + size_t(y) * size_t(image.width) * 4);
        png_write_end(png, nullptr);
    }
    else
    {
        ok = false;
    }
    png_destroy_write_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
    // fclose comes first so that the file is closed even after a failure; it also flushes, so a
    // full disk may show only here.
    return fclose(file) == 0 && ok;
}

bool TestImage_ReadPng(const std::string& path, TestImage* image)
{
    png_image file{};
    file.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&file, path.c_str()) == 0)
        return false;
    // Set between the two read calls: it makes libpng convert any colour type to four 8-bit
    // channels, which is what the buffer below is sized for.
    file.format = PNG_FORMAT_RGBA;
    TestImage read(int(file.width), int(file.height));
    // A row stride of 0 means tightly packed rows. The caller's image is assigned only after this
    // succeeds, so a failed read leaves it as it was.
    if (png_image_finish_read(&file, nullptr, read.rgba.data(), 0, nullptr) == 0)
    {
        png_image_free(&file);
        return false;
    }
    *image = std::move(read);
    return true;
}

testing::AssertionResult TestImage_Matches(const std::string& name, const TestImage& actual,
                                           const TestImage& expected, int tolerance)
{
    std::string problem;
    if (actual.width != expected.width || actual.height != expected.height)
    {
        problem = "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) +
                  ", expected " + std::to_string(expected.width) + "x" + std::to_string(expected.height);
    }
    else
    {
        int mismatches = 0;
        for (int y = 0; y < actual.height; ++y)
        {
            for (int x = 0; x < actual.width; ++x)
            {
                const uint32_t a = actual.At(x, y), e = expected.At(x, y);
                bool differs = false;
                for (int c = 0; c < 4; ++c)
                    differs = differs || std::abs(Channel(a, c) - Channel(e, c)) > tolerance;
                if (!differs)
                    continue;
                // Only the first differing pixel, in row order, is described; the later ones are
                // just counted.
                if (mismatches++ == 0)
                {
                    char text[128];
                    snprintf(text, sizeof text, "pixel (%d, %d) is 0x%08X, expected 0x%08X", x, y, a, e);
                    problem = text;
                }
            }
        }
        if (mismatches == 0)
            return testing::AssertionSuccess();
        problem += " (" + std::to_string(mismatches) + " pixels differ by more than " +
                   std::to_string(tolerance) + ")";
    }
    const std::string directory = OutputDirectory();
    std::filesystem::create_directories(directory);
    const std::string actualPath = directory + "/" + name + "-actual.png";
    const std::string expectedPath = directory + "/" + name + "-expected.png";
    TestImage_WritePng(actualPath, actual);
    TestImage_WritePng(expectedPath, expected);
    return testing::AssertionFailure()
           << name << ": " << problem << "; see " << actualPath << " and " << expectedPath;
}
