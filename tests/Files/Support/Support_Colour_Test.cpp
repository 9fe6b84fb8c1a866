#include "Files/Support/Support_Colour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

// Expected values come from an independent single-precision reference
// computation of the conversions.

TEST(Colour, ToHSV)
{
    struct Case
    {
        uint32_t colour;
        float hue, saturation, value;
    };
    const Case cases[] = {
        {0x0000FF, 0.0f, 255.0f, 255.0f},          // red
        {0x00FF00, 85.0f, 255.0f, 255.0f},         // green
        {0xFF0000, 170.0f, 255.0f, 255.0f},        // blue
        {0x000000, 0.0f, 0.0f, 0.0f},              // black
        {0xFFFFFF, 0.0f, 0.0f, 255.0f},            // white
        {0x808080, 0.0f, 0.0f, 128.0f},            // grey
        {0x00FFFF, 42.5f, 255.0f, 255.0f},         // yellow
        {0xFF00FF, 212.5f, 255.0f, 255.0f},        // magenta
        {0xFF0080, 191.33333f, 255.0f, 255.0f},    // red below blue: the hue wraps past 360
        {0x0080FF, 21.333334f, 255.0f, 255.0f},    // orange
        {0x123456, 21.249998f, 201.62791f, 86.0f}, // red is the maximum
        {0x7F3F1F, 155.83333f, 192.7559f, 127.0f}, // blue is the maximum
        {0x010203, 21.250002f, 169.99998f, 3.0f},  // very dark
    };
    for (const Case& c : cases)
    {
        for (uint32_t top : {0x00000000u, 0xFF000000u, 0x5A000000u})
        {
            const ColourHSV hsv = Colour_ToHSV(c.colour | top);
            EXPECT_FLOAT_EQ(hsv.hue, c.hue) << std::hex << (c.colour | top);
            EXPECT_FLOAT_EQ(hsv.saturation, c.saturation) << std::hex << (c.colour | top);
            EXPECT_FLOAT_EQ(hsv.value, c.value) << std::hex << (c.colour | top);
        }
    }
}

TEST(Colour, FromHSV)
{
    struct Case
    {
        float hue, saturation, value;
        uint32_t colour;
    };
    const Case cases[] = {
        {0, 0, 128, 0x808080},     // grey: saturation 0 ignores the hue
        {200, 0, 255, 0xFFFFFF},   //
        {0, 0, 0, 0x000000},       //
        {0, 255, 255, 0x0000FF},   // red
        {255, 255, 255, 0x0000FF}, // hue 255 is 360 degrees: red again
        {254.9f, 255, 255, 0x0100FF},
        {85, 255, 255, 0x00FF00},  // green
        {170, 255, 255, 0xFF0000}, // blue
        {42.5f, 255, 255, 0x00FFFF},
        {127.5f, 255, 255, 0xFFFF00},
        {212.5f, 255, 255, 0xFF00FF},
        {21, 200, 100, 0x163C64},
        {250, 128, 64, 0x242040},
        {10, 1, 255, 0xFEFEFF},
        {100, 255, 0, 0x000000},
        // Unclamped inputs: a hue beyond 255 falls in the last sector, a
        // negative one in the first, and channels are limited to 0..255.
        {300, 255, 255, 0xF000FF},
        {-30, 255, 255, 0x0000FF},
        {30, 300, 255, 0x00A7FF},
        {30, 255, 300, 0x00D4FF},
        {128, 128, -10, 0x000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Colour_FromHSV({c.hue, c.saturation, c.value}), c.colour)
            << c.hue << ", " << c.saturation << ", " << c.value;
}

TEST(Colour, FromHSVOfNonFiniteInputsStaysAColourWord)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const ColourHSV inputs[] = {{nan, 255, 255},  {128, nan, 255},   {128, 255, nan}, {inf, 255, 255},
                                {-inf, 255, 255}, {1e30f, 255, 255}, {128, 255, inf}, {128, -inf, 255}};
    for (const ColourHSV& in : inputs)
        EXPECT_EQ(Colour_FromHSV(in) & 0xFF000000u, 0u)
            << in.hue << ", " << in.saturation << ", " << in.value;
    EXPECT_EQ(Colour_FromHSV({1e30f, 255, 255}), 0xFF00FFu); // last sector (v, p, q), fraction 0
    EXPECT_EQ(Colour_FromHSV({128, 255, nan}), 0u);
}

TEST(Colour, HSVRoundTripsEveryColourOfAGrid)
{
    for (uint32_t c = 0; c < (1u << 24); c += 4099)
        ASSERT_EQ(Colour_FromHSV(Colour_ToHSV(c)), c) << std::hex << c;
    for (uint32_t grey = 0; grey < 256; ++grey)
    {
        const uint32_t c = grey * 0x010101u;
        ASSERT_EQ(Colour_FromHSV(Colour_ToHSV(c)), c) << std::hex << c;
    }
}

TEST(Colour, Clamp255)
{
    float a = -1.0f, b = 300.0f, c = 12.5f;
    Colour_Clamp255(a, b, c);
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(b, 255.0f);
    EXPECT_EQ(c, 12.5f);
    float lo = 0.0f, hi = 255.0f, ninf = -std::numeric_limits<float>::infinity();
    Colour_Clamp255(lo, hi, ninf);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 255.0f);
    EXPECT_EQ(ninf, 0.0f);
}

TEST(Colour, Merge)
{
    struct Case
    {
        uint32_t colour1, colour2;
        float amount;
        uint32_t merged;
    };
    const Case cases[] = {
        {0x000000, 0xFFFFFF, 0.5f, 0x808080}, // 127.5 rounds to 128
        {0x000001, 0x000002, 0.5f, 0x000002}, // 1.5 rounds to 2
        {0x000002, 0x000003, 0.5f, 0x000002}, // 2.5 rounds to 2: halves go to even
        {0x0A0B0C, 0xF0E0D0, 0.0f, 0x0A0B0C},
        {0x0A0B0C, 0xF0E0D0, 1.0f, 0xF0E0D0},
        {0x102030, 0x605040, 0.25f, 0x242C34},
        {0x0000FF, 0xFF0000, 0.3f, 0x4C00B2},
        {0x646464, 0xC8C8C8, 0.125f, 0x707070},
        // Amounts outside 0..1 wrap each channel modulo 256.
        {0x000000, 0xFFFFFF, 2.0f, 0xFEFEFE},
        {0xFFFFFF, 0x000000, -1.0f, 0xFEFEFE},
        {0x102030, 0x605040, -0.5f, 0xE80828},
        {0x0000FF, 0x00FF00, 1.5f, 0x007E80},
        // The top byte of the inputs is ignored and 0 in the result.
        {0xFF000000, 0xFFFFFFFF, 0.5f, 0x808080},
        {0x12345678, 0x9A345678, 0.7f, 0x345678},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Colour_Merge(c.colour1, c.colour2, c.amount), c.merged)
            << std::hex << c.colour1 << " " << c.colour2 << " " << c.amount;
    EXPECT_EQ(Colour_Merge(0x102030, 0x605040, std::numeric_limits<float>::quiet_NaN()) & 0xFF000000u, 0u);
}

TEST(Colour, PackingForParticles)
{
    EXPECT_EQ(Colour_PackRGB(0x12, 0x34, 0x56), 0x123456u);
    EXPECT_EQ(Colour_PackRGB(300, -1, 256), (300u << 16) | 0xFF00u); // only b and c are masked
    EXPECT_EQ(Colour_PackRGB(-1, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(Colour_FromBytes(0x12, 0x34, 0x56), 0x123456u);

    // The particle path: pack red, green, blue, keep the word's three low
    // bytes in memory order, read them back as a colour word.
    const int red = 0x11, green = 0x22, blue = 0x33;
    const uint32_t packed = Colour_PackRGB(red, green, blue);
    uint8_t bytes[4];
    std::memcpy(bytes, &packed, sizeof bytes);
    EXPECT_EQ(Colour_FromBytes(bytes[0], bytes[1], bytes[2]), 0x332211u);
}
