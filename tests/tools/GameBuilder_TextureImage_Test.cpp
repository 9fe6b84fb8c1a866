// The compressed texture format written by the game-file builder: every
// kind of operation it picks decodes back to the source pixels, plain and
// bzip2-wrapped.
#include "Files/Graphics_API/Image_TestSupport.h"
#include "Files/Graphics_API/QOIF_Main.h"
#include "gamebuilder/Text.h"
#include "gamebuilder/TextureImage.h"

#include <gtest/gtest.h>

using namespace imagetest;

namespace
{

void DecodeQOIF(Decoded& out, const Bytes& data)
{
    Decode(out, data, [](const void* d, size_t n, int* w, int* h) { return QOIF_Decode(d, n, w, h, false); });
}

} // namespace

TEST(GameBuilderTextureImage, DecodesToItsPixels)
{
    // Pictures with every kind of step: runs longer than a long run can
    // hold, small, medium and large differences, alpha changes, colours
    // that come back through the index, and literal jumps.
    const int w = 257, h = 67;
    Bytes source(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            uint8_t* p = &source[(size_t(y) * w + x) * 4];
            if (y < 40) // flat: runs across rows
            {
                p[0] = p[1] = p[2] = 10;
                p[3] = 255;
            }
            else if (y < 50) // gradients of every slope
            {
                p[0] = uint8_t(x * (y - 39));
                p[1] = uint8_t(x / 2 + y);
                p[2] = uint8_t(255 - x);
                p[3] = uint8_t(200 + (x % 7));
            }
            else // a few colours repeating, and noise
            {
                const uint32_t noise = uint32_t(x * 2654435761u ^ y * 40503u);
                const bool repeat = (x / 3) % 2 == 0;
                p[0] = repeat ? uint8_t(x % 4 * 60) : uint8_t(noise);
                p[1] = repeat ? 30 : uint8_t(noise >> 8);
                p[2] = repeat ? uint8_t(y) : uint8_t(noise >> 16);
                p[3] = repeat ? 255 : uint8_t(noise >> 24);
            }
        }
    }
    for (bool wrapped : {false, true})
    {
        SCOPED_TRACE(wrapped ? "2zoq" : "fioq");
        const Bytes page = wrapped ? gamebuilder::EncodeQOIFBzip2(source.data(), w, h)
                                   : gamebuilder::EncodeQOIF(source.data(), w, h);
        Decoded image;
        DecodeQOIF(image, page);
        ASSERT_TRUE(image);
        EXPECT_EQ(image.width, w);
        EXPECT_EQ(image.height, h);
        EXPECT_EQ(image.Rgba(), source);
    }

    // The fixtures' expected pixels (alpha, palettes, grey) survive too.
    for (const char* name : {"png_rgba8.rgba", "png_p4_trns.rgba", "png_g16_trns.rgba"})
    {
        const Bytes pixels = Fixture(name);
        const Bytes page = gamebuilder::EncodeQOIF(pixels.data(), 13, 9);
        Decoded image;
        DecodeQOIF(image, page);
        ASSERT_TRUE(image) << name;
        EXPECT_EQ(image.Rgba(), pixels) << name;
    }
}

TEST(GameBuilderTextureImage, SizesOutsideTheHeader)
{
    const uint8_t pixel[4] = {1, 2, 3, 4};
    EXPECT_THROW(gamebuilder::EncodeQOIF(pixel, 0, 1), gamebuilder::Error);
    EXPECT_THROW(gamebuilder::EncodeQOIFBzip2(pixel, 65536, 1), gamebuilder::Error);
}
