#include "Files/Graphics_API/PNG_Main.h"

#include "Files/Graphics_API/Image_Main.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>

// libpng reports errors by long-jumping back to the setjmp of the function
// that made its structures. The functions below that call setjmp hold no
// C++ object with a destructor and keep everything that changes after the
// setjmp in a job record in memory, so the jump skips nothing and loses
// nothing.

namespace
{

// Deflate cannot expand data by more than 1032 to 1, so image data that
// would need more input than the file has left cannot be in it.
constexpr int64_t kDeflateMaxRatio = 1032;

void OnError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

struct ReadJob
{
    const uint8_t* data;
    size_t length;
    size_t cursor;
    bool headerOnly;
    int width;
    int height;
    uint8_t* pixels;
    png_bytep* rows;
};

void ReadFromMemory(png_structp png, png_bytep out, size_t count)
{
    ReadJob* job = static_cast<ReadJob*>(png_get_io_ptr(png));
    if (count > job->length - job->cursor)
        png_error(png, "read past the end of the data");
    memcpy(out, job->data + job->cursor, count);
    job->cursor += count;
}

bool HasSignature(const ReadJob& job)
{
    if (job.length < 8 || png_sig_cmp(job.data, 0, 8) != 0)
    {
        g_pMainLog->Output("Not a PNG\n");
        return false;
    }
    return true;
}

// Reads the header and, unless only the header is wanted, the whole image
// as 8-bit RGBA rows into job->pixels.
bool ReadPNG(ReadJob* job)
{
    if (!HasSignature(*job))
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        MemFree(job->rows);
        job->rows = nullptr;
        MemFree(job->pixels);
        job->pixels = nullptr;
        return false;
    }
    job->cursor = 8;
    png_set_read_fn(png, job, ReadFromMemory);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, nullptr, nullptr, nullptr);
    if (!Image_SizeAllowed(width, height))
        png_error(png, "image too large");
    job->width = int(width);
    job->height = int(height);
    if (job->headerOnly)
    {
        png_destroy_read_struct(&png, &info, nullptr);
        return true;
    }
    const uint64_t sampleBits = uint64_t(png_get_channels(png, info)) * uint64_t(depth);
    const uint64_t dataBytes = uint64_t(width) * height * sampleBits / 8;
    if (!Image_DataCanEncode(int64_t(dataBytes), job->length - job->cursor + 1, kDeflateMaxRatio))
        png_error(png, "image data cut short");

    // Every colour type and depth becomes 8-bit RGBA: palettes, grey below
    // 8 bits and tRNS are expanded, 16-bit channels keep their high byte,
    // grey is spread over red, green and blue, and images without any
    // transparency get an opaque alpha byte.
    const bool hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);
    png_set_strip_16(png);
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0)
        png_set_gray_to_rgb(png);
    if ((colourType & PNG_COLOR_MASK_ALPHA) == 0 && !hasTransparency)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = size_t(width) * 4;
    if (png_get_rowbytes(png, info) != rowBytes)
        png_error(png, "unexpected row layout");

    // A picture decoded for a request (an image the game fetched) whose
    // blocks memory cannot hold fails that request by a throw: caught here,
    // so that libpng's own error path frees what it made.
    try
    {
        job->pixels = Image_AllocPixels(job->width, job->height);
        job->rows = static_cast<png_bytep*>(MemAllocNoClear(sizeof(png_bytep) * height));
    }
    catch (const std::bad_alloc&)
    {
    }
    if (job->pixels == nullptr || job->rows == nullptr)
        png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < height; ++y)
        job->rows[y] = job->pixels + rowBytes * y;
    png_read_image(png, job->rows);

    png_destroy_read_struct(&png, &info, nullptr);
    MemFree(job->rows);
    job->rows = nullptr;
    return true;
}

struct WriteJob
{
    const uint8_t* pixels;
    int width;
    int height;
    TArray<uint8_t>* out;
    const char* stageError; // what to log when libpng fails from here on
    png_bytep* rows;
};

void WriteToArray(png_structp png, png_bytep bytes, size_t count)
{
    TArray<uint8_t>* out = static_cast<WriteJob*>(png_get_io_ptr(png))->out;
    const int64_t needed = int64_t(out->Count()) + int64_t(count);
    if (needed > INT32_MAX)
        png_error(png, "image too large");
    if (needed > out->Capacity() && !out->Reserve(int32_t(std::min<int64_t>(
                                        INT32_MAX, std::max<int64_t>(needed, int64_t(out->Capacity()) * 2)))))
        png_error(png, "out of memory");
    const int32_t at = out->Count();
    out->Resize(int32_t(needed));
    memcpy(out->Data() + at, bytes, count);
}

void FlushNothing(png_structp) {}

bool EncodePNG(WriteJob* job)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (png == nullptr)
    {
        g_pMainLog->Output("[write_png_file] png_create_write_struct failed\n");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr)
    {
        g_pMainLog->Output("[write_png_file] png_create_info_struct failed\n");
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    job->stageError = "[write_png_file] Error during init_io\n";
    if (setjmp(png_jmpbuf(png)))
    {
        g_pMainLog->Output("%s", job->stageError);
        png_destroy_write_struct(&png, &info);
        MemFree(job->rows);
        job->rows = nullptr;
        return false;
    }
    png_set_write_fn(png, job, WriteToArray, FlushNothing);

    job->stageError = "[write_png_file] Error during writing header\n";
    png_set_IHDR(png, info, png_uint_32(job->width), png_uint_32(job->height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);

    job->stageError = "[write_png_file] Error during writing bytes";
    const size_t rowBytes = size_t(job->width) * 4;
    job->rows = static_cast<png_bytep*>(MemAllocNoClear(sizeof(png_bytep) * size_t(job->height)));
    if (job->rows == nullptr)
        png_error(png, "out of memory");
    for (int y = 0; y < job->height; ++y)
        job->rows[y] = const_cast<png_bytep>(job->pixels + rowBytes * size_t(y));
    png_write_image(png, job->rows);

    job->stageError = "[write_png_file] Error during end of write";
    png_write_end(png, nullptr);

    png_destroy_write_struct(&png, &info);
    MemFree(job->rows);
    job->rows = nullptr;
    return true;
}

} // namespace

uint8_t* PNG_DecodeRGBA(const void* data, size_t length, int* width, int* height, bool allowScale)
{
    ReadJob job{static_cast<const uint8_t*>(data), data ? length : 0, 0, false, 0, 0, nullptr, nullptr};
    if (!ReadPNG(&job))
    {
        g_pMainLog->Output("ReadPNG :: a PNG error occured\n");
        *width = -1;
        *height = -1;
        return nullptr;
    }
    if (allowScale)
        Image_ApplyTextureScale(job.pixels, &job.width, &job.height, Image_GetTextureScale());
    *width = job.width;
    *height = job.height;
    return job.pixels;
}

void PNG_Release(const void* pixels)
{
    MemFree(const_cast<void*>(pixels));
}

bool PNG_ReadSize(const void* data, size_t length, int* width, int* height)
{
    ReadJob job{static_cast<const uint8_t*>(data), data ? length : 0, 0, true, 0, 0, nullptr, nullptr};
    if (!ReadPNG(&job))
    {
        g_pMainLog->Output("getTextureInfo :: a PNG error occured\n");
        return false;
    }
    *width = job.width;
    *height = job.height;
    return true;
}

bool PNG_EncodeRGBA(const void* pixels, int width, int height, TArray<uint8_t>* out)
{
    if (pixels == nullptr || out == nullptr || !Image_SizeAllowed(width, height))
        return false;
    const int32_t start = out->Count();
    WriteJob job{static_cast<const uint8_t*>(pixels), width, height, out, nullptr, nullptr};
    if (!EncodePNG(&job))
    {
        out->Resize(start);
        return false;
    }
    return true;
}

bool write_png_file(const char* name, const void* pixels, int width, int height)
{
    char path[kLoadSavePathMax];
    if (name == nullptr || LoadSave_MapSavePath(path, sizeof path, 0, name) != 0)
        return false;
    TArray<uint8_t> bytes;
    if (!PNG_EncodeRGBA(pixels, width, height, &bytes))
        return false;
    return LoadSave_WriteFile(name, bytes.Data(), size_t(bytes.Count()));
}
