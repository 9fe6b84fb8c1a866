// Golden images for pixel tests: read-back pixels are compared with an
// expected image channel by channel within a tolerance. On a mismatch the
// actual and the expected image are written as PNG files beside the test's
// output (TALVEXION_BINARY_DIR/test-output/<suite>.<test>/<name>-actual.png
// and -expected.png) so a person can look at them, and the failure message
// names the first differing pixel and both files.
//
//   TestImage expected(64, 32, 0xFF000000);      // opaque black
//   expected.FillRect(8, 8, 16, 16, 0xFF0000FF); // a red square
//   EXPECT_TRUE(TestImage_Matches("square", actual, expected, 2));
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// RGBA pixels, row 0 the top row; a colour is 0xAABBGGRR (red in the low
// byte), as the renderer packs them.
struct TestImage
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    TestImage() = default;
    TestImage(int w, int h, uint32_t colour = 0);
    // A copy of width x height RGBA pixels (rows top to bottom).
    static TestImage FromPixels(const uint8_t* pixels, int w, int h);

    uint32_t At(int x, int y) const;
    void Set(int x, int y, uint32_t colour);
    // Fills the rectangle clipped to the image.
    void FillRect(int x, int y, int w, int h, uint32_t colour);
};

// True when both have the same size and every channel of every pixel
// differs by at most tolerance. Otherwise writes the two PNG files and
// returns a failure that names them.
testing::AssertionResult TestImage_Matches(const std::string& name, const TestImage& actual,
                                           const TestImage& expected, int tolerance);

// Writes RGBA pixels as a PNG file; false when it cannot.
bool TestImage_WritePng(const std::string& path, const TestImage& image);
// Reads a PNG file of any colour type as RGBA pixels, row 0 the file's top
// row; false when it cannot.
bool TestImage_ReadPng(const std::string& path, TestImage* image);
