#include "Files/Graphics_API/GIF_Main.h"

#include "Files/Graphics_API/Image_Main.h"
#include "Platform/MemoryManager.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace
{

struct MemoryReader
{
    const uint8_t* data;
    size_t length;
    size_t cursor;
};

// giflib treats a short read as the end of the data.
int ReadFromMemory(GifFileType* gif, GifByteType* out, int count)
{
    MemoryReader* reader = static_cast<MemoryReader*>(gif->UserData);
    const size_t n = std::min(size_t(count < 0 ? 0 : count), reader->length - reader->cursor);
    memcpy(out, reader->data + reader->cursor, n);
    reader->cursor += n;
    return int(n);
}

// Reads the records up to the first image descriptor, noting the
// transparent index of graphic control blocks on the way (the last one
// that sets it counts). False at an error or the end of the file.
bool SkipToFirstImage(GifFileType* gif, int* transparent)
{
    for (;;)
    {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            return false;
        if (type == IMAGE_DESC_RECORD_TYPE)
            return DGifGetImageDesc(gif) != GIF_ERROR;
        if (type != EXTENSION_RECORD_TYPE)
            return false;
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
            return false;
        // A graphic control block: length 4, packed flags (bit 0: has a
        // transparent colour), delay (2 bytes), transparent index.
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] == 4 && (block[1] & 1) != 0)
            *transparent = block[4];
        while (block != nullptr)
        {
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                return false;
        }
    }
}

// The image row held in the file's n-th stored line: interlaced images
// store every 8th row from 0, every 8th from 4, every 4th from 2, then
// every 2nd from 1.
int RowOfLine(int line, int height, bool interlaced)
{
    if (!interlaced)
        return line;
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
    {
        const int rows = height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
        if (line < rows)
            return kStart[pass] + line * kStep[pass];
        line -= rows;
    }
    return -1;
}

// Puts one decoded line of the image on the screen (left and top are
// unsigned 16-bit in the file, so only the right and bottom can fall off).
void PutRow(const GifByteType* line, const GifImageDesc& image, int row, const ColorMapObject* map,
            int transparent, uint8_t* pixels, int screenWidth, int screenHeight)
{
    const int y = image.Top + row;
    if (map == nullptr || y >= screenHeight || image.Left >= screenWidth)
        return;
    const int count = std::min(image.Width, screenWidth - image.Left);
    uint8_t* out = pixels + (size_t(y) * size_t(screenWidth) + size_t(image.Left)) * 4;
    for (int x = 0; x < count; ++x, out += 4)
    {
        const int index = line[x];
        if (index >= map->ColorCount)
            continue;
        const GifColorType& colour = map->Colors[index];
        out[0] = colour.Red;
        out[1] = colour.Green;
        out[2] = colour.Blue;
        out[3] = index == transparent ? 0 : 255;
    }
}

// Whether the file's first image can plausibly fill the logical screen it
// declares: the screen is cleared and kept whole, so a few bytes claiming a
// vast screen would otherwise cost its full size in memory. An image holds
// at most as many pixels as its remaining data can encode (an LZW code of at
// least 2 bits stands for at most 4096 pixels), no side may pass the
// largest texture the runner makes, and a screen beyond kGifScreenFloor
// pixels may be at most kGifScreenMultiple times the first image.
constexpr int64_t kGifLargestSide = 16384;
constexpr int64_t kGifPixelsPerByte = 4096 * 8 / 2;
constexpr int64_t kGifScreenFloor = int64_t(2048) * 2048;
constexpr int64_t kGifScreenMultiple = 4;

bool ScreenIsPlausible(const GifFileType* gif, size_t remainingBytes)
{
    const int64_t screenWidth = gif->SWidth, screenHeight = gif->SHeight;
    if (!Image_SizeAllowed(screenWidth, screenHeight) || screenWidth > kGifLargestSide ||
        screenHeight > kGifLargestSide)
        return false;
    const int64_t imagePixels = int64_t(std::max(gif->Image.Width, 0)) * int64_t(std::max(gif->Image.Height, 0));
    if (!Image_DataCanEncode(imagePixels, remainingBytes, kGifPixelsPerByte))
        return false;
    const int64_t screenPixels = screenWidth * screenHeight;
    return screenPixels <= kGifScreenFloor || screenPixels <= kGifScreenMultiple * imagePixels;
}

uint8_t* DecodeFirstImage(GifFileType* gif, int* width, int* height)
{
    int transparent = -1;
    if (!SkipToFirstImage(gif, &transparent))
        return nullptr;
    const MemoryReader* reader = static_cast<const MemoryReader*>(gif->UserData);
    if (!ScreenIsPlausible(gif, reader->length - reader->cursor))
        return nullptr;
    const int screenWidth = gif->SWidth, screenHeight = gif->SHeight;
    const GifImageDesc& image = gif->Image;
    const ColorMapObject* map = image.ColorMap != nullptr ? image.ColorMap : gif->SColorMap;
    uint8_t* pixels = nullptr;
    GifByteType* line = nullptr;
    // A picture decoded for a request whose blocks memory cannot hold fails
    // by a throw (MemoryManager_RequestScope): caught here, so that the
    // decoder's handle is closed by the caller.
    try
    {
        pixels = Image_AllocPixels(screenWidth, screenHeight);
        line = static_cast<GifByteType*>(MemAllocNoClear(size_t(std::max(image.Width, 1))));
    }
    catch (const std::bad_alloc&)
    {
    }
    bool ok = pixels != nullptr && line != nullptr;
    for (int n = 0; ok && image.Width > 0 && n < image.Height; ++n)
    {
        ok = DGifGetLine(gif, line, image.Width) != GIF_ERROR;
        if (ok)
            PutRow(line, image, RowOfLine(n, image.Height, image.Interlace), map, transparent, pixels,
                   screenWidth, screenHeight);
    }
    MemFree(line);
    if (!ok)
    {
        MemFree(pixels);
        return nullptr;
    }
    *width = screenWidth;
    *height = screenHeight;
    return pixels;
}

} // namespace

uint8_t* GIF_DecodeRGBA(const void* data, size_t length, int* width, int* height)
{
    if (data == nullptr)
        return nullptr;
    MemoryReader reader{static_cast<const uint8_t*>(data), length, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
    if (gif == nullptr)
        return nullptr;
    uint8_t* pixels = DecodeFirstImage(gif, width, height);
    DGifCloseFile(gif, &error);
    return pixels;
}
