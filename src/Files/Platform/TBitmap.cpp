/*
 * Keeps each image as one heap block: a header holding the pixel offset, size and bits per pixel,
 * then the rows of pixels. A bitmap owns its block and gets it by locking (which allocates and
 * writes the header), by copying another bitmap, or by taking over a finished block. The last two
 * read the size back from the header and accept it only when the rows it describes fit in the
 * block's length. The loader holds a 32-bit block of its own and gives out frames made from copies
 * of it, so a frame outlives its loader.
 */
#include "Files/Platform/TBitmap.h"

#include "Files/Runner/Runner_GameFile.h"
#include "Platform/MemoryManager.h"

#include <climits>
#include <cstring>

namespace
{

constexpr int kInfoHeaderBytes = 40;

// Signed, so that a stored width or height of 0xFFFFFFFF reads as -1 and the size checks can
// refuse it.
int32_t I32At(const uint8_t* p)
{
    return int32_t(GameFile_ReadU32(p));
}

uint32_t U16At(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

void WriteU16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void WriteHeader(uint8_t* block, int pixelOffset, int width, int height, int bitsPerPixel)
{
    // Fields not written below, such as the first 8 bytes, stay zero even when the block came from
    // an allocation that was not cleared.
    memset(block, 0, kBitmapHeaderBytes);
    GameFile_WriteU32(block + 8, uint32_t(pixelOffset));
    GameFile_WriteU32(block + 12, kInfoHeaderBytes);
    GameFile_WriteU32(block + 16, uint32_t(width));
    GameFile_WriteU32(block + 20, uint32_t(height));
    WriteU16(block + 24, 1);
    WriteU16(block + 26, uint32_t(bitsPerPixel));
    GameFile_WriteU32(block + 28, 0);
}

// The bytes a block needs for its header and height rows of stride bytes;
// -1 when a size is negative or the block would not fit in an int.
int64_t BlockBytes(int pixelOffset, int stride, int height)
{
    if (stride < 0 || height < 0)
        return -1;
    // Worked out in 64 bits because the product can pass an int: a 40000 x 40000 image at 32 bits
    // has a stride of 160000 and needs 6.4 billion bytes, which gives -1.
    const int64_t bytes = int64_t(pixelOffset) + int64_t(stride) * height;
    return bytes > INT_MAX ? -1 : bytes;
}

// The pixel offset of a block whose header is whole and whose offset lies
// inside it; -1 otherwise.
int HeaderPixelOffset(const uint8_t* block, int length)
{
    if (block == nullptr || length < kBitmapHeaderBytes)
        return -1;
    const uint32_t offset = GameFile_ReadU32(block + 8);
    // An offset equal to the length passes, since a block with no rows is only a header. The upper
    // bound also makes the cast to int lossless.
    return offset >= uint32_t(kBitmapHeaderBytes) && offset <= uint32_t(length) ? int(offset) : -1;
}

} // namespace

int Bitmap_BitsPerPixel(int format)
{
    switch (format)
    {
    case kBitmapFormat1:
        return 1;
    case kBitmapFormat4:
        return 4;
    case kBitmapFormat8:
        return 8;
    case kBitmapFormat15:
        return 15;
    case kBitmapFormat16:
        return 16;
    case kBitmapFormat24:
        return 24;
    default:
        // An unknown format counts as 32 bits, in step with the default of 4 bytes per pixel in
        // Bitmap_Stride.
        return 32;
    }
}

// Inverse of Bitmap_BitsPerPixel for the formats listed. Assign needs the two to agree, as it
// recovers the format from the bit count that Lock wrote in the header.
int Bitmap_FormatOfBits(int bitsPerPixel)
{
    switch (bitsPerPixel)
    {
    case 1:
        return kBitmapFormat1;
    case 4:
        return kBitmapFormat4;
    case 8:
        return kBitmapFormat8;
    case 15:
        return kBitmapFormat15;
    case 16:
        return kBitmapFormat16;
    case 24:
        return kBitmapFormat24;
    default:
        return kBitmapFormat32;
    }
}

int Bitmap_Stride(int width, int format)
{
    int64_t stride;
    switch (format)
    {
    case kBitmapFormat1:
        stride = width / 8;
        break;
    case kBitmapFormat4:
        stride = width / 2;
        break;
    case kBitmapFormat8:
        stride = width;
        break;
    case kBitmapFormat15:
    case kBitmapFormat16:
        stride = int64_t(width) * 2;
        break;
    case kBitmapFormat24:
        stride = int64_t(width) * 3;
        break;
    default:
        stride = int64_t(width) * 4;
        break;
    }
    // The cap keeps a huge width from wrapping: 600000000 pixels at 32 bits would need 2400000000
    // bytes per row. With a capped stride, BlockBytes refuses a height of 1 or more because the
    // header no longer fits.
    return stride > INT_MAX ? INT_MAX : int(stride);
}

// ---- TBitmap ----------------------------------------------------------------

TBitmap::~TBitmap()
{
    MemFree(m_block);
}

// Leaves the block alone; the next Lock replaces it if the new size needs more bytes than it has.
void TBitmap::SetWidth(int width)
{
    m_width = width;
    ++m_changeCount;
    m_stride = Bitmap_Stride(m_width, m_format);
}

void TBitmap::SetHeight(int height)
{
    m_height = height;
    ++m_changeCount;
    m_stride = Bitmap_Stride(m_width, m_format);
}

void TBitmap::SetPixelFormat(int format)
{
    m_format = format;
    ++m_changeCount;
    m_stride = Bitmap_Stride(m_width, m_format);
}

// Takes ownership of the block and frees the one held before, unless both are the same. A null
// block leaves the bitmap without pixels but with its size and format.
void TBitmap::SetBlock(uint8_t* block, int length, int pixelOffset)
{
    if (block != m_block)
        MemFree(m_block);
    m_block = block;
    m_blockLength = block != nullptr ? length : 0;
    m_pixels = block != nullptr ? block + pixelOffset : nullptr;
}

uint8_t* TBitmap::Lock(int row, uint8_t** rowPointer, int* stride)
{
    if (rowPointer != nullptr)
        *rowPointer = nullptr;
    if (stride != nullptr)
        *stride = m_stride;
    // An existing block keeps its own pixel offset, which may lie beyond the header if it was
    // attached or copied.
    int offset = m_block != nullptr ? int(m_pixels - m_block) : kBitmapHeaderBytes;
    int64_t needed = BlockBytes(offset, m_stride, m_height);
    if (needed < 0)
        return nullptr;
    // A block made for a smaller size or format cannot hold the rows that
    // the caller is about to write: a new one replaces it.
    if (m_block == nullptr || needed > m_blockLength)
    {
        offset = kBitmapHeaderBytes;
        needed = BlockBytes(offset, m_stride, m_height);
        uint8_t* block = static_cast<uint8_t*>(MemAlloc(size_t(needed)));
        if (block == nullptr)
            return nullptr;
        // The old block is freed here and its rows are not carried over, so pointers from an
        // earlier Lock become invalid.
        SetBlock(block, int(needed), offset);
    }
    // The whole header, so that the block can be assigned to another bitmap
    // with its size and format.
    WriteHeader(m_block, offset, m_width, m_height, Bitmap_BitsPerPixel(m_format));
    if (rowPointer != nullptr)
        *rowPointer = m_pixels + int64_t(m_stride) * row;
    return m_pixels;
}

void TBitmap::Assign(const IBitmap* source)
{
    if (source == nullptr)
    {
        FreeData();
        return;
    }
    const int width = source->GetWidth(), height = source->GetHeight();
    const TBitmap* bitmap = dynamic_cast<const TBitmap*>(source);
    uint8_t* copy = nullptr;
    int length = 0;
    if (bitmap != nullptr && bitmap->m_block != nullptr)
    {
        // Copied before the own block goes, which may be the source's.
        length = bitmap->m_blockLength;
        copy = static_cast<uint8_t*>(MemAlloc(size_t(length)));
        if (copy != nullptr)
            memcpy(copy, bitmap->m_block, size_t(length));
    }
    // The source's size stands when there is no usable block to copy; the format then stays as it
    // was.
    m_width = width;
    m_height = height;
    SetBlock(nullptr, 0, 0);
    const int offset = HeaderPixelOffset(copy, length);
    if (offset >= 0)
    {
        const int format = Bitmap_FormatOfBits(int(U16At(copy + 26)));
        const int headerWidth = I32At(copy + 16), headerHeight = I32At(copy + 20);
        const int64_t needed = BlockBytes(offset, Bitmap_Stride(headerWidth, format), headerHeight);
        // The header's size wins over the source's current one because it describes the copied
        // rows: a source locked at 64 wide and then set to 128 gives a bitmap 64 wide.
        if (needed >= 0 && needed <= length)
        {
            m_width = headerWidth;
            m_height = headerHeight;
            m_format = format;
            SetBlock(copy, length, offset);
            // Ownership has passed to the bitmap, so the MemFree below must not see this block.
            copy = nullptr;
        }
    }
    MemFree(copy);
    m_stride = Bitmap_Stride(m_width, m_format);
    ++m_changeCount;
}

void TBitmap::FreeData()
{
    SetBlock(nullptr, 0, 0);
    ++m_changeCount;
}

// Takes ownership of the block even when it refuses it, so the caller must not free it. The rows
// are measured and kept as 32-bit whatever bit count the header holds; a refused block leaves an
// empty 0 x 0 bitmap.
void TBitmap::AttachBlock(uint8_t* block, int length)
{
    const int offset = HeaderPixelOffset(block, length);
    int width = 0, height = 0;
    if (offset >= 0)
    {
        width = I32At(block + 16);
        height = I32At(block + 20);
        const int64_t needed = BlockBytes(offset, Bitmap_Stride(width, kBitmapFormat32), height);
        // A width of -1 marks the block as refused for the test below.
        if (needed < 0 || needed > length)
            width = height = -1;
    }
    if (offset < 0 || width < 0)
    {
        // If the refused block is the one already held, SetBlock frees it; freeing it here too
        // would free it twice.
        if (block != m_block)
            MemFree(block);
        SetBlock(nullptr, 0, 0);
        width = height = 0;
    }
    else
    {
        SetBlock(block, length, offset);
    }
    m_width = width;
    m_height = height;
    m_format = kBitmapFormat32;
    m_stride = Bitmap_Stride(m_width, m_format);
    ++m_changeCount;
}

TBitmap* TBitmap_Create()
{
    return new TBitmap;
}

// ---- BitmapLoader -----------------------------------------------------------

BitmapLoader::~BitmapLoader()
{
    MemFree(m_block);
}

// Each valid index gives a new bitmap with the same pixels, since the loader has a single block.
IBitmap* BitmapLoader::GetFrame(int index)
{
    if (index < 0 || index >= m_frameCount || m_block == nullptr)
        return nullptr;
    uint8_t* copy = static_cast<uint8_t*>(MemAllocNoClear(size_t(m_blockLength)));
    if (copy == nullptr)
        return nullptr;
    memcpy(copy, m_block, size_t(m_blockLength));
    TBitmap* frame = new TBitmap;
    frame->AttachBlock(copy, m_blockLength);
    return frame;
}

BitmapLoader* BitmapLoader_CreateFromPixels(const void* pixels, int width, int height)
{
    const int64_t length = BlockBytes(kBitmapHeaderBytes, Bitmap_Stride(width, kBitmapFormat32), height);
    // Null pixels are accepted only for an image without pixel bytes, such as one of height 0.
    if (width < 0 || length < 0 || (pixels == nullptr && length > kBitmapHeaderBytes))
        return nullptr;
    uint8_t* block = static_cast<uint8_t*>(MemAllocNoClear(size_t(length)));
    if (block == nullptr)
        return nullptr;
    WriteHeader(block, kBitmapHeaderBytes, width, height, 32);
    if (length > kBitmapHeaderBytes)
        memcpy(block + kBitmapHeaderBytes, pixels, size_t(length - kBitmapHeaderBytes));
    return new BitmapLoader(block, int(length));
}
