// Bitmaps and bitmap loaders: strides by format, the pixel block and its
// header, copies between bitmaps, adopted blocks, and loader frames.
#include "Files/Platform/TBitmap.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{

// Builds the value byte by byte, lowest byte first, so p needs no alignment: 34 00 00 00 reads as
// 52.
uint32_t U32At(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A block as a loader or a surface read-back would hand over.
uint8_t* MakeBlock(int width, int height, int length, uint32_t offset = kBitmapHeaderBytes)
{
    // The pixel bytes are left as MemAlloc returned them, so tests using these blocks compare
    // sizes and addresses, not contents. The length must cover the header fields written below.
    uint8_t* block = static_cast<uint8_t*>(MemAlloc(size_t(length)));
    // These four go to bytes 8, 12, 16 and 20: pixel offset, info header size, width, height. A
    // height of -1 is stored as 0xFFFFFFFF.
    const uint32_t fields[] = {offset, 40, uint32_t(width), uint32_t(height)};
    for (int i = 0; i < 4; ++i)
        memcpy(block + 8 + 4 * i, &fields[i], 4);
    // Byte 24 holds the plane count and byte 26 the bits per pixel.
    block[24] = 1;
    block[26] = 32;
    return block;
}

} // namespace

TEST(TBitmap, NewBitmapAndStrides)
{
    std::unique_ptr<TBitmap> b(TBitmap_Create());
    EXPECT_EQ(b->GetPixelFormat(), kBitmapFormat32);
    EXPECT_EQ(b->GetWidth(), 0);
    EXPECT_EQ(b->GetHeight(), 0);
    // The count starts at -1 and each setter call below adds one, so width, format and height
    // bring it to 2.
    EXPECT_EQ(b->GetChangeCount(), -1);
    EXPECT_FALSE(b->HasBlock());
    EXPECT_EQ(b->GetExternalHandle(), nullptr);
    b->SetWidth(10);
    EXPECT_EQ(b->GetStride(), 40);
    b->SetPixelFormat(kBitmapFormat24);
    // Rows are not padded to four bytes: 10 pixels of 3 bytes give 30, not 32.
    EXPECT_EQ(b->GetStride(), 30);
    b->SetHeight(2);
    EXPECT_EQ(b->GetChangeCount(), 2);

    // Strides round down to whole bytes: 12 pixels at 1 bit give 1, 13 at 4 bits give 6. Format 4
    // reports 15 bits but still takes 2 bytes a pixel, and the unknown format 99 counts as 32
    // bits.
    const struct
    {
        int format, width, stride, bits;
    } cases[] = {
        {1, 12, 1, 1},   {2, 13, 6, 4},   {3, 13, 13, 8},  {4, 13, 26, 15},
        {5, 13, 26, 16}, {6, 13, 39, 24}, {7, 13, 52, 32}, {99, 13, 52, 32},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(Bitmap_Stride(c.width, c.format), c.stride);
        EXPECT_EQ(Bitmap_BitsPerPixel(c.format), c.bits);
        // Format 99 cannot make the round trip, since its 32 bits map back to format 7.
        EXPECT_EQ(Bitmap_FormatOfBits(c.bits), c.format == 99 ? 7 : c.format);
    }
    EXPECT_EQ(Bitmap_FormatOfBits(0), kBitmapFormat32);
    EXPECT_EQ(Bitmap_Stride(0x7FFFFFFF, kBitmapFormat32), 0x7FFFFFFF) << "clamped, not wrapped";
}

TEST(TBitmap, LockMakesAZeroedBlockWithItsHeader)
{
    TBitmap b;
    b.SetWidth(4);
    b.SetHeight(4);
    EXPECT_EQ(b.GetChangeCount(), 1);
    uint8_t* row = nullptr;
    int stride = 0;
    uint8_t* pixels = b.Lock(3, &row, &stride);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(stride, 16);
    // The row pointer is the start plus row times stride, 3 * 16 = 48, while the return value
    // stays at the first pixel.
    EXPECT_EQ(row, pixels + 48);
    EXPECT_TRUE(std::all_of(pixels, pixels + 64, [](uint8_t v) { return v == 0; }));
    const uint8_t* block = pixels - kBitmapHeaderBytes;
    EXPECT_EQ(U32At(block + 8), 52u);
    EXPECT_EQ(U32At(block + 12), 40u);
    EXPECT_EQ(U32At(block + 16), 4u);
    EXPECT_EQ(U32At(block + 20), 4u);
    EXPECT_EQ(block[26], 32);
    EXPECT_EQ(b.Lock(0, nullptr, nullptr), pixels) << "the same block again";

    // Grown since: the old block cannot hold the rows, a new one replaces it.
    b.SetHeight(100);
    // The rows now need 100 * 16 = 1600 bytes against the 64 held, so pointers from the earlier
    // locks must not be used after this call.
    uint8_t* grown = b.Lock(99, &row, &stride);
    ASSERT_NE(grown, nullptr);
    grown[99 * 16 + 15] = 7; // the last byte is there
    EXPECT_EQ(row, grown + 99 * 16);

    // Sizes that cannot be held give nothing.
    TBitmap bad;
    bad.SetWidth(-1);
    bad.SetHeight(3);
    EXPECT_EQ(bad.Lock(0, &row, nullptr), nullptr);
    // row still held an address from the lock above, so null here shows that a failed Lock clears
    // it.
    EXPECT_EQ(row, nullptr);
    // 100000 * 4 * 100000 is 40,000,000,000 bytes, far beyond an int.
    bad.SetWidth(100000);
    bad.SetHeight(100000);
    EXPECT_EQ(bad.Lock(0, nullptr, nullptr), nullptr);
}

TEST(TBitmap, AssignCopiesTheBlockWithSizeAndFormat)
{
    TBitmap source;
    source.SetPixelFormat(kBitmapFormat24);
    source.SetWidth(3);
    source.SetHeight(2);
    uint8_t* pixels = source.Lock(0, nullptr, nullptr);
    // Non-zero, distinct values, so a freshly zeroed block could not pass for a copy.
    for (int i = 0; i < 18; ++i)
        pixels[i] = uint8_t(i + 1);

    TBitmap copy;
    // A differing width beforehand shows that Assign overwrites it. This call takes the change
    // count to 0 and Assign to 1.
    copy.SetWidth(50);
    copy.Assign(&source);
    EXPECT_EQ(copy.GetWidth(), 3);
    EXPECT_EQ(copy.GetHeight(), 2);
    EXPECT_EQ(copy.GetPixelFormat(), kBitmapFormat24);
    EXPECT_EQ(copy.GetStride(), 9);
    uint8_t* copied = copy.Lock(1, nullptr, nullptr);
    ASSERT_NE(copied, pixels);
    EXPECT_EQ(memcmp(copied, pixels, 18), 0);
    EXPECT_EQ(copy.GetChangeCount(), 1);

    // From itself: the pixels stay.
    copy.Assign(&copy);
    // Releasing the old block before reading the source would lose the pixels here.
    ASSERT_TRUE(copy.HasBlock());
    EXPECT_EQ(memcmp(copy.Lock(0, nullptr, nullptr), pixels, 18), 0);

    // A source without a block: its size, no block.
    TBitmap empty;
    empty.SetWidth(7);
    empty.SetHeight(5);
    copy.Assign(&empty);
    EXPECT_FALSE(copy.HasBlock());
    EXPECT_EQ(copy.GetWidth(), 7);
    EXPECT_EQ(copy.GetHeight(), 5);
    copy.Assign(nullptr);
    EXPECT_FALSE(copy.HasBlock());

    copy.FreeData();
    EXPECT_FALSE(copy.HasBlock());
    // Neither the null source nor FreeData resets the size taken from the empty bitmap.
    EXPECT_EQ(copy.GetWidth(), 7);
}

TEST(TBitmap, AttachBlockAdoptsOnlyWhatItsHeaderHolds)
{
    TBitmap b;
    uint8_t* block = MakeBlock(2, 3, 52 + 24);
    // The bitmap owns the block from here on, so the test never frees it.
    b.AttachBlock(block, 52 + 24);
    EXPECT_TRUE(b.HasBlock());
    EXPECT_EQ(b.GetWidth(), 2);
    EXPECT_EQ(b.GetHeight(), 3);
    EXPECT_EQ(b.GetStride(), 8);
    EXPECT_EQ(b.Lock(0, nullptr, nullptr), block + 52);

    // A pixel offset beyond the header is honoured.
    uint8_t* padded = MakeBlock(1, 1, 64 + 4, 64);
    b.AttachBlock(padded, 64 + 4);
    EXPECT_EQ(b.Lock(0, nullptr, nullptr), padded + 64);

    // The first case is one byte short: 2 * 3 * 4 = 24 pixel bytes are needed and 23 are given.
    const struct
    {
        const char* what;
        int width, height, length;
        uint32_t offset;
    } bad[] = {
        {"rows past the block", 2, 3, 52 + 23, 52},   {"offset inside the header", 1, 1, 52 + 4, 20},
        {"offset past the block", 1, 1, 52 + 4, 100}, {"negative height", 1, -1, 52 + 4, 52},
        {"shorter than a header", 0, 0, 40, 52},
    };
    for (const auto& c : bad)
    {
        SCOPED_TRACE(c.what);
        // Taken while b holds one block. MakeBlock adds one and the refusal frees two, leaving
        // before - 1.
        const int32_t before = MemoryManager::TrackedBlockCount();
        // The allocation is at least 52 bytes so that MakeBlock's header writes fit, even where
        // the length passed on is 40.
        b.AttachBlock(MakeBlock(c.width, c.height, std::max(c.length, 52), c.offset), c.length);
        EXPECT_FALSE(b.HasBlock());
        EXPECT_EQ(b.GetWidth(), 0);
        EXPECT_EQ(b.GetHeight(), 0);
        EXPECT_EQ(MemoryManager::TrackedBlockCount(), before - 1)
            << "the refused block and the old one are freed";
        // Gives b a valid block again, so the next case also has an old one to free.
        b.AttachBlock(MakeBlock(1, 1, 56), 56);
    }
}

TEST(BitmapLoader, OneFrameOfCopiedPixels)
{
    const uint32_t pixels[6] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0x80808080, 0, 0x12345678};
    std::unique_ptr<BitmapLoader> loader(BitmapLoader_CreateFromPixels(pixels, 3, 2));
    ASSERT_NE(loader, nullptr);
    EXPECT_FALSE(loader->HasOwnFrames());
    EXPECT_EQ(loader->GetFrameCount(), 1);
    EXPECT_EQ(loader->GetFrame(1), nullptr);
    EXPECT_EQ(loader->GetFrame(-1), nullptr);

    // The caller owns the returned frame.
    std::unique_ptr<IBitmap> frame(loader->GetFrame(0));
    ASSERT_NE(frame, nullptr);
    loader.reset(); // frames are independent copies
    EXPECT_EQ(frame->GetWidth(), 3);
    EXPECT_EQ(frame->GetHeight(), 2);
    EXPECT_EQ(frame->GetPixelFormat(), kBitmapFormat32);
    int stride = 0;
    const uint8_t* data = frame->Lock(0, nullptr, &stride);
    EXPECT_EQ(stride, 12);
    EXPECT_EQ(memcmp(data, pixels, sizeof pixels), 0);
    const uint8_t* header = data - kBitmapHeaderBytes;
    EXPECT_EQ(U32At(header + 8), 52u);
    EXPECT_EQ(header[24], 1);
    EXPECT_EQ(header[26], 32);

    // A frame's block can be assigned on with its size.
    TBitmap copy;
    copy.Assign(frame.get());
    EXPECT_EQ(copy.GetWidth(), 3);
    EXPECT_EQ(memcmp(copy.Lock(0, nullptr, nullptr), pixels, sizeof pixels), 0);

    // Null pixels are accepted for a 0 by 0 image, which still yields a frame, but refused below
    // for 3 by 2.
    std::unique_ptr<BitmapLoader> empty(BitmapLoader_CreateFromPixels(nullptr, 0, 0));
    ASSERT_NE(empty, nullptr);
    std::unique_ptr<IBitmap> none(empty->GetFrame(0));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->GetWidth(), 0);

    EXPECT_EQ(BitmapLoader_CreateFromPixels(pixels, -1, 2), nullptr);
    EXPECT_EQ(BitmapLoader_CreateFromPixels(nullptr, 3, 2), nullptr);
    // 30000 * 30000 * 4 is 3,600,000,000 bytes. The refusal has to come before any copying, as the
    // array holds just six pixels.
    EXPECT_EQ(BitmapLoader_CreateFromPixels(pixels, 30000, 30000), nullptr) << "beyond an int";
}
