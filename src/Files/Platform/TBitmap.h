// Pictures in memory: IBitmap, the interface of a bitmap of any pixel
// depth, and TBitmap, its one implementation; IBitmapLoader and
// BitmapLoader, which hand out the frames of a decoded image as bitmaps.
//
// A bitmap keeps its pixels in one block: a 52-byte header laid out as a BMP
// file header without its magic followed by a 40-byte info header
// (little-endian: u32 pixel offset at 8, u32 info size at 12, s32 width at
// 16, s32 height at 20, u16 planes at 24, u16 bits per pixel at 26, u32
// compression at 28), then the pixel rows, first row first, each row stride
// bytes long. 32-bit pixels are 0xAABBGGRR words.
#pragma once

#include <cstdint>

constexpr int kBitmapHeaderBytes = 52;

// Pixel formats and their bits per pixel; any other format value is 32-bit.
constexpr int kBitmapFormat1 = 1;  // 1 bit, stride width / 8
constexpr int kBitmapFormat4 = 2;  // 4 bits, stride width / 2
constexpr int kBitmapFormat8 = 3;  // 8 bits, stride width
constexpr int kBitmapFormat15 = 4; // 15 bits, stride width x 2
constexpr int kBitmapFormat16 = 5; // 16 bits, stride width x 2
constexpr int kBitmapFormat24 = 6; // 24 bits, stride width x 3
constexpr int kBitmapFormat32 = 7; // 32 bits, stride width x 4

int Bitmap_BitsPerPixel(int format);
// 1, 4, 8, 15, 16 and 24 bits give formats 1 to 6; anything else 7.
int Bitmap_FormatOfBits(int bitsPerPixel);
// The row stride in bytes (not rounded up for formats 1 and 2); INT32_MAX
// when it would not fit.
int Bitmap_Stride(int width, int format);

class IBitmap
{
public:
    virtual ~IBitmap() = default;
    virtual void SetWidth(int width) = 0;
    virtual int GetWidth() const = 0;
    virtual void SetHeight(int height) = 0;
    virtual int GetHeight() const = 0;
    virtual void SetPixelFormat(int format) = 0;
    virtual int GetPixelFormat() const = 0;
    // The first pixel row; rowPointer (when given) receives the address of
    // the row and stride (when given) the row stride in bytes.
    virtual uint8_t* Lock(int row, uint8_t** rowPointer, int* stride) = 0;
    virtual void Unlock() = 0;
    virtual void Assign(const IBitmap* source) = 0;
    virtual void FreeData() = 0;
    virtual void* GetExternalHandle() = 0;
    // Adopts a block from the memory manager (header and pixel rows).
    virtual void AttachBlock(uint8_t* block, int length) = 0;
};

class TBitmap final : public IBitmap
{
public:
    TBitmap() = default;
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    // Each setter adds 1 to the change count and works out the stride again.
    void SetWidth(int width) override;
    int GetWidth() const override { return m_width; }
    void SetHeight(int height) override;
    int GetHeight() const override { return m_height; }
    void SetPixelFormat(int format) override;
    int GetPixelFormat() const override { return m_format; }
    // Makes the block at the first call (zero-filled, with the whole header
    // written), and makes it again, empty, when the size or format has grown
    // past it since. Null (row pointer null too) for a negative size or one
    // whose block would not fit in an int.
    uint8_t* Lock(int row, uint8_t** rowPointer, int* stride) override;
    void Unlock() override {}
    // Frees the own block and takes the source's size; a source TBitmap
    // with a block gives a copy of it, whose header sets size and format.
    // Assigning a bitmap from itself keeps its pixels. A null source is
    // FreeData.
    void Assign(const IBitmap* source) override;
    // Frees the block; size and format stay.
    void FreeData() override;
    void* GetExternalHandle() override { return m_externalHandle; }
    // The block becomes this bitmap's (a 32-bit bitmap of the header's
    // size). A block too short for its header, or for the rows its header
    // declares, is freed and the bitmap is left empty (0 x 0, no block).
    void AttachBlock(uint8_t* block, int length) override;

    int GetStride() const { return m_stride; }
    int GetChangeCount() const { return m_changeCount; }
    bool HasBlock() const { return m_block != nullptr; }

private:
    void SetBlock(uint8_t* block, int length, int pixelOffset);

    uint8_t* m_block = nullptr;
    void* m_externalHandle = nullptr;
    uint8_t* m_pixels = nullptr;
    int m_blockLength = 0;
    int m_format = kBitmapFormat32;
    int m_width = 0;
    int m_height = 0;
    int m_stride = 0;
    int m_changeCount = -1;
};

// A new empty bitmap: 32-bit, 0 x 0, no block.
TBitmap* TBitmap_Create();

class IBitmapLoader
{
public:
    virtual ~IBitmapLoader() = default;
    // True when the loader's frames are the picture's frames; false when the
    // caller cuts the single image into a strip of frames itself.
    virtual bool HasOwnFrames() = 0;
    virtual int GetFrameCount() = 0;
    // A new bitmap owned by the caller, or null.
    virtual IBitmap* GetFrame(int index) = 0;
};

class BitmapLoader final : public IBitmapLoader
{
public:
    BitmapLoader(uint8_t* block, int length) : m_block(block), m_blockLength(length) {}
    ~BitmapLoader() override;
    BitmapLoader(const BitmapLoader&) = delete;
    BitmapLoader& operator=(const BitmapLoader&) = delete;

    bool HasOwnFrames() override { return false; }
    int GetFrameCount() override { return m_frameCount; }
    // A 32-bit TBitmap holding a copy of the whole block; null for an index
    // outside 0 .. frame count - 1.
    IBitmap* GetFrame(int index) override;

private:
    uint8_t* m_block;
    int m_blockLength;
    int m_frameCount = 1;
};

// A loader over a copy of width x height 32-bit pixels (one frame); null
// for a negative size, missing pixels, or a block that would not fit in an
// int.
BitmapLoader* BitmapLoader_CreateFromPixels(const void* pixels, int width, int height);
