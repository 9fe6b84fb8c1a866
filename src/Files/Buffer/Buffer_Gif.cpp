/*
 * Records frames as palette indices in memory and encodes them through giflib only when the
 * recording is finished. Gif_Open ties an encoder to a new grow buffer and stores both in a slot
 * of g_Gifs, whose index is the id. Gif_AddFrame turns a rectangle of surface pixels into a raster
 * with its palette, and Gif_Finish writes the header and the frames, then hands the buffer to the
 * caller. Gif_FreeAll drops what was never finished.
 */
#include "Files/Buffer/Buffer_Gif.h"

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Graphics/Graphics_ColourQuantiser.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <gif_lib.h>

#include <cstring>

namespace
{

struct GifFrame
{
    // Owned by the recording once the frame is in its list; FreeRecording frees it.
    uint8_t* raster; // width x height palette indices
    uint8_t palette[256 * 3];
    int32_t delay;
};

struct GifRecording
{
    GifFileType* file;
    // An index into the buffer table, not a pointer, so a buffer freed elsewhere can be noticed.
    int32_t buffer;
    int32_t width;
    int32_t height;
    // An index into the 3-3-2 palette, which is also the file's global colour table.
    int32_t background;
    TArray<GifFrame> frames;
};

TArray<GifRecording*> g_Gifs;

// The output callback of giflib. The buffer index travels in UserData cast to a pointer, and a
// return value other than count makes the encoder report a failed write.
int WriteToBuffer(GifFileType* file, const GifByteType* bytes, int count)
{
    // The buffer may have gone with its game while the recording was open.
    const int32_t buffer = int32_t(reinterpret_cast<intptr_t>(file->UserData));
    if (Buffer_Get(buffer) == nullptr)
        return 0;
    Buffer_WriteBytesByIndex(buffer, bytes, count);
    return count;
}

GifRecording* Recording(int32_t id)
{
    return id >= 0 && id < g_Gifs.Count() ? g_Gifs[id] : nullptr;
}

// The encoder and the buffer are not touched: Gif_Finish and Gif_FreeAll close the first, and the
// buffer has its own owner by then.
void FreeRecording(GifRecording* gif)
{
    for (int32_t i = 0; i < gif->frames.Count(); ++i)
        MemFree(gif->frames[i].raster);
    delete gif;
}

ColorMapObject* MapOf(const uint8_t* palette)
{
    GifColorType colours[256];
    for (int32_t i = 0; i < 256; ++i)
        colours[i] = GifColorType{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
    // GifMakeMapObject copies the colours, so the local array may go; the caller frees the map. It
    // accepts only powers of two as the count, which 256 is.
    return GifMakeMapObject(256, colours);
}

void Palette332(uint8_t out[256 * 3])
{
    for (int32_t i = 0; i < 256; ++i)
        Palette332_Entry(i, out + 3 * i);
}

bool WriteFrame(GifFileType* file, const GifRecording& gif, const GifFrame& frame)
{
    // Loop for ever: the application extension "NETSCAPE2.0" and its
    // sub-block 1, 0, 0 (loop count 0).
    static const GifByteType kLoop[3] = {1, 0, 0};
    if (EGifPutExtensionLeader(file, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(file, 11, "NETSCAPE2.0") == GIF_ERROR ||
        EGifPutExtensionBlock(file, 3, kLoop) == GIF_ERROR || EGifPutExtensionTrailer(file) == GIF_ERROR)
        return false;
    // A graphics control extension applies to the image that follows it, so it has to be written
    // before the image descriptor.
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.UserInputFlag = false;
    control.DelayTime = frame.delay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType controlBytes[4];
    const size_t n = EGifGCBToExtension(&control, controlBytes);
    if (EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, int(n), controlBytes) == GIF_ERROR)
        return false;
    // The encoder keeps its own copy of the map, so this one is freed on success and failure
    // alike. The raster has no padding between rows and goes out in one call.
    ColorMapObject* map = MapOf(frame.palette);
    const bool ok = map != nullptr &&
                    EGifPutImageDesc(file, 0, 0, gif.width, gif.height, false, map) != GIF_ERROR &&
                    EGifPutLine(file, frame.raster, gif.width * gif.height) != GIF_ERROR;
    GifFreeMapObject(map);
    return ok;
}

} // namespace

int32_t Gif_Open(int32_t width, int32_t height, int64_t background)
{
    // Keeps width * height * 4 within an int32_t, which the pixel loops and the quantiser's pixel
    // count rely on. 4096 x 4096 passes; 40000 x 40000 does not.
    if (width <= 0 || height <= 0 || int64_t(width) * height > INT32_MAX / 4)
        return -1;
    int32_t slot = -1;
    for (int32_t i = 0; i < g_Gifs.Count(); ++i)
        if (g_Gifs[i] == nullptr)
        {
            slot = i;
            break;
        }
    if (slot < 0)
    {
        slot = g_Gifs.Count();
        // The table doubles when full: with 2 recordings open it grows to 4 slots, id 2 is used
        // and slot 3 stays null for the next call.
        const int32_t grown = slot == 0 ? 1 : slot * 2;
        while (g_Gifs.Count() < grown)
            if (g_Gifs.Add(nullptr) == nullptr)
                return -1;
    }
    const int32_t buffer = Buffer_Create(16384, eBuffer_Grow, 1);
    if (buffer < 0)
        return -1;
    int error = 0;
    GifFileType* file = EGifOpen(reinterpret_cast<void*>(intptr_t(buffer)), WriteToBuffer, &error);
    if (file == nullptr)
    {
        Buffer_Free(buffer);
        return -1;
    }
    GifRecording* gif = new GifRecording();
    gif->file = file;
    gif->buffer = buffer;
    gif->width = width;
    gif->height = height;
    gif->background = 0;
    // The colour is 0xBBGGRR, so 0x336699 is red 0x99, green 0x66 and blue 0x33.
    if (background >= 0)
        gif->background = Palette332_Index(uint8_t(background & 0xFF), uint8_t((background >> 8) & 0xFF),
                                           uint8_t((background >> 16) & 0xFF));
    g_Gifs[slot] = gif;
    return slot;
}

bool Gif_Size(int32_t id, int32_t* width, int32_t* height)
{
    const GifRecording* gif = Recording(id);
    if (gif == nullptr)
        return false;
    *width = gif->width;
    *height = gif->height;
    return true;
}

bool Gif_AddFrame(int32_t id, const uint8_t* pixels, int32_t surfaceWidth, int32_t surfaceHeight, int32_t delay,
                  int32_t x, int32_t y, bool quantise)
{
    GifRecording* gif = Recording(id);
    if (gif == nullptr)
        return false;
    const int32_t w = gif->width;
    const int32_t h = gif->height;
    GifFrame frame{};
    frame.delay = delay;
    frame.raster = static_cast<uint8_t*>(MemAllocNoClear(size_t(w) * size_t(h)));
    if (frame.raster == nullptr)
        return false;
    // Frame pixels that fall outside the surface keep this index in the unquantised case; the
    // quantised case overwrites the whole raster.
    std::memset(frame.raster, gif->background, size_t(w) * size_t(h));

    auto inside = [&](int64_t sx, int64_t sy) { return sx >= 0 && sy >= 0 && sx < surfaceWidth && sy < surfaceHeight; };
    if (!quantise)
    {
        Palette332(frame.palette);
        for (int32_t i = 0; i < h; ++i)
            for (int32_t j = 0; j < w; ++j)
            {
                // Widened to 64 bits so that a large offset cannot overflow. With x = -5, frame
                // columns 0 to 4 lie left of the surface and are skipped.
                const int64_t sx = int64_t(x) + j;
                const int64_t sy = int64_t(y) + i;
                if (!inside(sx, sy))
                    continue;
                const uint8_t* p = pixels + (sy * surfaceWidth + sx) * 4;
                frame.raster[size_t(i) * w + j] = Palette332_Index(p[0], p[1], p[2]);
            }
    }
    else
    {
        uint8_t* block = static_cast<uint8_t*>(MemAlloc(size_t(w) * size_t(h) * 4));
        if (block == nullptr)
        {
            MemFree(frame.raster);
            return false;
        }
        for (int32_t i = 0; i < h; ++i)
            for (int32_t j = 0; j < w; ++j)
            {
                const int64_t sx = int64_t(x) + j;
                const int64_t sy = int64_t(y) + i;
                if (inside(sx, sy))
                    std::memcpy(block + (size_t(i) * w + j) * 4, pixels + (sy * surfaceWidth + sx) * 4, 4);
            }
        // The net learns from the whole frame first; only then is its palette read and each pixel
        // matched to an entry of it.
        NeuQuantNet* net = new NeuQuantNet();
        net->Learn(block, w * h);
        net->Palette(frame.palette);
        for (int32_t k = 0; k < w * h; ++k)
        {
            const uint8_t* p = block + size_t(k) * 4;
            frame.raster[k] = net->Search(p[0], p[1], p[2]);
        }
        delete net;
        MemFree(block);
    }
    // The list takes a copy of the frame and with it the raster, so the raster is freed here only
    // when the add fails.
    if (gif->frames.Add(frame) == nullptr)
    {
        MemFree(frame.raster);
        return false;
    }
    return true;
}

int32_t Gif_Finish(int32_t id)
{
    GifRecording* gif = Recording(id);
    if (gif == nullptr)
        return -1;
    GifFileType* file = gif->file;
    // Must come before the screen descriptor, because the version is part of the header written
    // there. The extensions used here belong to GIF89a.
    EGifSetGifVersion(file, true);
    uint8_t global[256 * 3];
    Palette332(global);
    ColorMapObject* map = MapOf(global);
    bool ok = map != nullptr &&
              EGifPutScreenDesc(file, gif->width, gif->height, 8, gif->background, map) != GIF_ERROR;
    GifFreeMapObject(map);
    // The first failure ends the loop, but the encoder is still closed and the buffer index still
    // returned, with the bytes written so far.
    for (int32_t i = 0; ok && i < gif->frames.Count(); ++i)
        ok = WriteFrame(file, *gif, gif->frames[i]);
    int error = 0;
    EGifCloseFile(file, &error); // writes the trailer and frees the encoder
    const int32_t buffer = gif->buffer;
    FreeRecording(gif);
    g_Gifs[id] = nullptr;
    return buffer;
}

void Gif_FreeAll()
{
    for (int32_t i = 0; i < g_Gifs.Count(); ++i)
    {
        GifRecording* gif = g_Gifs[i];
        if (gif == nullptr)
            continue;
        int error = 0;
        // Closing writes the trailer through WriteToBuffer, so the buffer is freed afterwards.
        EGifCloseFile(gif->file, &error);
        Buffer_Free(gif->buffer);
        FreeRecording(gif);
    }
    g_Gifs.Clear();
}
