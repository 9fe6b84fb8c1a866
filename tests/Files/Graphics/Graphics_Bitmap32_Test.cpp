// CBitmap32: conversion from bitmaps with background removal, colour bleeding
// and smoothing, sub-rectangles that must lie inside, nearest-neighbour
// resizing, opaque bounds and the alpha transfer.
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Platform/TBitmap.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{

// A bitmap of the given pixel format filled from 0xAABBGGRR words (24-bit:
// the alpha byte is dropped).
std::unique_ptr<TBitmap> MakeBitmap(int width, int height, const std::vector<uint32_t>& pixels,
                                    int format = kBitmapFormat32)
{
    std::unique_ptr<TBitmap> bitmap(TBitmap_Create());
    bitmap->SetPixelFormat(format);
    bitmap->SetWidth(width);
    bitmap->SetHeight(height);
    // Rows are addressed by the stride Lock reports and not by width times pixel size, because
    // bitmap rows may be padded, as 24-bit ones often are.
    int stride = 0;
    uint8_t* rows = bitmap->Lock(0, nullptr, &stride);
    // On a little-endian machine the word 0x00112233 lies in memory as 33 22 11 00, so copying
    // three bytes leaves out just the alpha.
    const int bytes = format == kBitmapFormat24 ? 3 : 4;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            memcpy(rows + y * stride + x * bytes, &pixels[size_t(y * width + x)], size_t(bytes));
    return bitmap;
}

// Takes a copy of width times height words; the rows follow each other without padding.
std::vector<uint32_t> PixelsOf(const CBitmap32& b)
{
    return std::vector<uint32_t>(b.Pixels(), b.Pixels() + size_t(b.GetWidth()) * size_t(b.GetHeight()));
}

// Words are 0xAABBGGRR: magenta has blue and red full, and red has its FF in the lowest byte.
constexpr uint32_t kMagenta = 0xFFFF00FF;
constexpr uint32_t kRed = 0xFF0000FF;

} // namespace

TEST(Bitmap32, ConversionKeepsOrDropsAlphaByPixelFormat)
{
    auto rgba = MakeBitmap(2, 1, {0x80112233, 0x00445566});
    CBitmap32 kept;
    kept.InitFromRGBA(rgba.get(), false, false);
    ASSERT_TRUE(kept.IsValid());
    EXPECT_EQ(PixelsOf(kept), (std::vector<uint32_t>{0x80112233, 0x00445566}));

    CBitmap32 opaque;
    // The same source with its alpha ignored: even the pixel with alpha 0 becomes FF.
    opaque.InitFromBitmapOpaque(rgba.get(), false, false);
    EXPECT_EQ(PixelsOf(opaque), (std::vector<uint32_t>{0xFF112233, 0xFF445566}));

    auto rgb = MakeBitmap(2, 1, {0x00112233, 0x00445566}, kBitmapFormat24);
    CBitmap32 fromRgb;
    fromRgb.InitFromRGB(rgb.get(), false, false);
    EXPECT_EQ(PixelsOf(fromRgb), (std::vector<uint32_t>{0xFF112233, 0xFF445566}));
    // Only 32-bit bitmaps keep their alpha; null gives an invalid bitmap.
    CBitmap32 refused;
    refused.InitFromRGBA(rgb.get(), false, false);
    EXPECT_FALSE(refused.IsValid());
    refused.InitFromBitmap(nullptr, false, false, false);
    EXPECT_FALSE(refused.IsValid());
}

TEST(Bitmap32, BackgroundRemovalTakesTheLastRowsFirstColourAndBleeds)
{
    // Magenta everywhere but a red pixel at (1, 0); the last row starts magenta.
    auto picture = MakeBitmap(3, 2, {kMagenta, kRed, kMagenta, kMagenta, kMagenta, kMagenta});
    // Pixels are indexed y * 3 + x, so the key colour is read from index 3, the start of the last
    // row. The opaque conversion gives each pixel alpha FF first, and removal then clears the
    // alpha of those matching the key.
    CBitmap32 b;
    b.InitFromBitmapOpaque(picture.get(), true, false);
    const std::vector<uint32_t> p = PixelsOf(b);
    EXPECT_EQ(p[1], kRed);
    // Beside the red pixel (left, right, below): its colour with alpha 0.
    EXPECT_EQ(p[0], 0x000000FFu);
    EXPECT_EQ(p[2], 0x000000FFu);
    EXPECT_EQ(p[4], 0x000000FFu);
    // The others keep magenta, transparent.
    EXPECT_EQ(p[3], 0x00FF00FFu);
    EXPECT_EQ(p[5], 0x00FF00FFu);
}

TEST(Bitmap32, SmoothingTakesThirtyTwoFromEveryNeighbourOfATransparentPixel)
{
    std::vector<uint32_t> pixels(9, 0xFF000000u);
    pixels[4] = 0; // the centre is transparent
    auto picture = MakeBitmap(3, 3, pixels);
    CBitmap32 b;
    b.InitFromRGBA(picture.get(), false, false);
    // Each of the eight outer pixels has exactly one transparent neighbour, the centre, and loses
    // 32 once: 255 - 32 = 223. The centre stays at 0 and does not wrap below it.
    b.SmoothEdges();
    const std::vector<uint32_t> p = PixelsOf(b);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(p[size_t(i)] >> 24, i == 4 ? 0u : 223u) << i;
}

TEST(Bitmap32, SubRectanglesMustLieInsideTheSource)
{
    std::vector<uint32_t> pixels(100);
    // The low byte holds the pixel's own index, y * 10 + x, so a copied pixel tells where it came
    // from.
    for (uint32_t i = 0; i < 100; ++i)
        pixels[i] = 0xFF000000u | i;
    auto picture = MakeBitmap(10, 10, pixels);
    CBitmap32 source;
    source.InitFromRGBA(picture.get(), false, false);

    CBitmap32 part;
    // The arguments are x, y, width and height: 5 + 6 = 11 passes the width of 10, and the whole
    // request is refused instead of being clipped.
    part.InitSubRect(source, 5, 0, 6, 1);
    EXPECT_FALSE(part.IsValid());
    part.InitSubRect(source, -1, 0, 2, 2);
    EXPECT_FALSE(part.IsValid());
    // 4 + 6 = 10 ends exactly on the right edge, which is allowed. The same object can be used
    // again after a refusal.
    part.InitSubRect(source, 4, 2, 6, 2);
    ASSERT_TRUE(part.IsValid());
    EXPECT_EQ(part.GetWidth(), 6);
    // The first pixel comes from (4, 2), index 24, and the last from (9, 3), index 39.
    EXPECT_EQ(part.Pixels()[0] & 0xFF, 24u);
    EXPECT_EQ(part.Pixels()[6 + 5] & 0xFF, 39u);
}

// A block taken as it is: the same picture InitFromBitmap makes of those
// pixels, in the block itself; handed on whole; a block no picture may have
// is freed.
TEST(Bitmap32, TakenPixelsAreThePictureAndMoveWhole)
{
    // Index 3 starts the last row, so its colour is the background, and it recurs at 0 and 5 to
    // give removal something to match. The differing alphas make the result depend on keepAlpha.
    const std::vector<uint32_t> source = {0x00112233u, 0x80445566u, 0xFF778899u, 0x00112233u,
                                          0x10AABBCCu, 0x00112233u};
    // Three bits, one for each option, so the eight rounds cover every combination.
    for (int flags = 0; flags < 8; ++flags)
    {
        const bool removeBackground = flags & 1, smooth = flags & 2, keepAlpha = flags & 4;
        SCOPED_TRACE(flags);
        auto picture = MakeBitmap(3, 2, source);
        CBitmap32 expected;
        expected.InitFromBitmap(picture.get(), removeBackground, smooth, keepAlpha);
        // The bitmap takes ownership of the block, so the block comes from the memory manager's
        // allocator and the test does not free it.
        uint32_t* block = static_cast<uint32_t*>(MemAllocNoClear(source.size() * 4));
        memcpy(block, source.data(), source.size() * 4);
        CBitmap32 taken;
        taken.InitTakingPixels(block, 3, 2, removeBackground, smooth, keepAlpha);
        ASSERT_TRUE(taken.IsValid());
        EXPECT_EQ(taken.Pixels(), block) << "not copied";
        EXPECT_EQ(taken.GetWidth(), 3);
        EXPECT_EQ(taken.GetHeight(), 2);
        int32_t bytes = 0;
        taken.GetData(&bytes);
        EXPECT_EQ(bytes, 24);
        EXPECT_EQ(memcmp(taken.Pixels(), expected.Pixels(), 24), 0);

        CBitmap32 target;
        // The target already holds a 5 x 5 picture, so the move has to replace pixels and size
        // together. The source is left empty, because two bitmaps holding one block would free it
        // twice.
        target.InitSolid(5, 5, 0);
        taken.MoveTo(&target);
        EXPECT_EQ(target.Pixels(), block);
        EXPECT_EQ(target.GetWidth(), 3);
        EXPECT_FALSE(taken.IsValid());
        EXPECT_EQ(taken.Pixels(), nullptr);
        EXPECT_EQ(taken.GetWidth(), 0);
    }
    // Taken after the loop, whose bitmaps are destroyed by then, so a later difference can come
    // only from the refused blocks.
    const int32_t before = MemoryManager::TrackedBlockCount();
    CBitmap32 refused;
    refused.InitTakingPixels(static_cast<uint32_t*>(MemAllocNoClear(16)), 0, 4, false, false, true);
    EXPECT_FALSE(refused.IsValid());
    // 2^15 x 2^14 pixels of 4 bytes are 2^31 bytes, one more than an int32_t can hold. The block
    // has only 16 bytes, so the size must be refused before any pixel is touched.
    refused.InitTakingPixels(static_cast<uint32_t*>(MemAllocNoClear(16)), 1 << 15, 1 << 14, false, false, true);
    EXPECT_FALSE(refused.IsValid());
    refused.InitTakingPixels(nullptr, 2, 2, false, false, true);
    EXPECT_FALSE(refused.IsValid());
    EXPECT_EQ(MemoryManager::TrackedBlockCount(), before) << "the refused blocks are freed";
}

TEST(Bitmap32, ResizeRepeatsPixelsAndKeepsAnUnchangedSize)
{
    auto picture = MakeBitmap(2, 2, {1, 2, 3, 4});
    CBitmap32 b;
    b.InitFromRGBA(picture.get(), false, false);
    const uint32_t* before = b.Pixels();
    // An unchanged size keeps the very same block, so pointers to the pixels stay valid; that
    // holds for this case only.
    b.Resize(2, 2);
    EXPECT_EQ(b.Pixels(), before);
    b.Resize(4, 4);
    // Doubling both sides turns each pixel into a 2 x 2 block: target columns 0 to 3 read source
    // columns 0, 0, 1, 1, and the rows do likewise.
    EXPECT_EQ(PixelsOf(b), (std::vector<uint32_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
    int32_t bytes = 0;
    b.GetData(&bytes);
    EXPECT_EQ(bytes, 64);
}

TEST(Bitmap32, OpaqueBoundsAndAlphaFromAnotherPicture)
{
    std::vector<uint32_t> clear(64, 0x00FFFFFFu);
    auto transparent = MakeBitmap(8, 8, clear);
    CBitmap32 b;
    b.InitFromRGBA(transparent.get(), false, false);
    BitmapBounds bounds = b.GetOpaqueBounds();
    // With no visible pixel the bounds come back inverted, left and top at size - 1 and right and
    // bottom at 0. Left greater than right thus marks an empty picture.
    EXPECT_EQ(bounds.left, 7.0f);
    EXPECT_EQ(bounds.top, 7.0f);
    EXPECT_EQ(bounds.right, 0.0f);
    EXPECT_EQ(bounds.bottom, 0.0f);

    // These are (3, 2) and (6, 5). An alpha of 1 is enough to count, and the bounds are inclusive:
    // right is 6, not 7.
    b.Pixels()[2 * 8 + 3] = 0x01000000u;
    b.Pixels()[5 * 8 + 6] = 0xFF000000u;
    bounds = b.GetOpaqueBounds();
    EXPECT_EQ(bounds.left, 3.0f);
    EXPECT_EQ(bounds.top, 2.0f);
    EXPECT_EQ(bounds.right, 6.0f);
    EXPECT_EQ(bounds.bottom, 5.0f);

    // Alpha = min(own alpha, mean of the other's red, green and blue), over
    // the part both cover.
    auto grey = MakeBitmap(1, 1, {0xFF3C1E00}); // mean (0 + 30 + 60) / 3 = 30
    CBitmap32 other;
    other.InitFromRGBA(grey.get(), false, false);
    b.Pixels()[0] = 0xFF123456u;
    b.Pixels()[1] = 0xFF123456u;
    b.SetAlphaFromBitmap(&other);
    // min(255, 30) is 30, or 0x1E, with the colour bits untouched. The other picture is 1 x 1, so
    // the pixel at index 1 lies outside the shared part and keeps its alpha.
    EXPECT_EQ(b.Pixels()[0], 0x1E123456u);
    EXPECT_EQ(b.Pixels()[1], 0xFF123456u);

    // The caller owns the bitmap that ToBitmap returns.
    std::unique_ptr<TBitmap> back(b.ToBitmap());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetWidth(), 8);
    // No stride is asked for because only the first pixel is read.
    uint8_t* rows = back->Lock(0, nullptr, nullptr);
    uint32_t first = 0;
    memcpy(&first, rows, 4);
    EXPECT_EQ(first, 0x1E123456u);
}

TEST(Bitmap32, SetAlphaRewritesEveryAlphaByteAndKeepsTheColours)
{
    // Full, zero, middle and least alpha all become 7F, so the value is written outright, neither
    // scaled nor limited by the old one.
    auto picture = MakeBitmap(2, 2, {0xFF102030, 0x00405060, 0x80FFFFFF, 0x01000000});
    CBitmap32 b;
    b.InitFromRGBA(picture.get(), false, false);
    b.SetAlpha(0x7F);
    EXPECT_EQ((std::vector<uint32_t>(b.Pixels(), b.Pixels() + 4)),
              (std::vector<uint32_t>{0x7F102030, 0x7F405060, 0x7FFFFFFF, 0x7F000000}));
    CBitmap32 invalid;
    invalid.SetAlpha(0x10); // no pixels: nothing happens
    EXPECT_FALSE(invalid.IsValid());
    EXPECT_EQ(invalid.Pixels(), nullptr);
}

TEST(Bitmap32, SolidAndGradientPictures)
{
    CBitmap32 solid;
    // Sizes of 0 are raised to 1, so the picture is valid. The colour's low byte lands in the
    // third byte of the pixel, and alpha is full.
    solid.InitSolid(0, 0, 0x0000FF);
    ASSERT_TRUE(solid.IsValid());
    EXPECT_EQ(solid.GetWidth(), 1);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(solid.Pixels());
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{0, 0, 0xFF, 0xFF}));

    // Columns 0, 64, 128, 191: lrint of 0, 63.75, 127.5 (to even) and 191.25.
    CBitmap32 ramp;
    // The step is 255 / 4 = 63.75, divided by the width and not by width - 1, so the last column
    // stops at 191 and does not reach colour 2. r[15] is that column's alpha.
    ramp.InitGradient(4, 2, 0, 0xFFFFFF, 0);
    ASSERT_TRUE(ramp.IsValid());
    const uint8_t* r = reinterpret_cast<const uint8_t*>(ramp.Pixels());
    EXPECT_EQ((std::vector<int>{r[0], r[4], r[8], r[12], r[15]}), (std::vector<int>{0, 64, 128, 191, 255}));
    // Vertical, mirrored and rectangle kinds start at colour 1 on the edge;
    // the ellipse reaches toward colour 2 in the centre.
    for (int kind : {1, 2, 3, 4, 5})
    {
        // An odd size gives a true centre pixel at (4, 4), whose byte offset is (4 * 9 + 4) * 4 =
        // 160.
        CBitmap32 g;
        g.InitGradient(9, 9, 0x000000, 0xFFFFFF, kind);
        ASSERT_TRUE(g.IsValid()) << kind;
        const uint8_t* px = reinterpret_cast<const uint8_t*>(g.Pixels());
        EXPECT_EQ(px[0], 0) << kind;
        EXPECT_EQ(px[3], 255) << kind;
        EXPECT_GT(px[(4 * 9 + 4) * 4], 0) << kind;
    }
}
