/*
 * Recognises image data by its signature and either decodes it to RGBA or reads only its kind and
 * size. Image_DecodeRGBA hands the bytes to the JPEG, GIF or PNG decoder, while ImageSource_Read
 * fills an ImageSourceInfo from the header without decoding pixels. The limit checks and the pixel
 * allocation here serve decoders too, so that a header's claims are tested before memory is taken.
 * Image_Init puts the texture scale back to 1 and installs the window code's image hooks.
 */
#include "Files/Graphics_API/Image_Main.h"

#include "Files/Graphics_API/GIF_Main.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Graphics_API/QOIF_Main.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Linux/Window/X11_WindowM.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace
{

// 1 means no halving. Image_ApplyTextureScale does not read this value: its caller passes the
// scale.
int g_TextureScale = 1;

constexpr size_t kRawHeaderBytes = 16;
constexpr size_t kPowerVRMagicAt = 44;

// One halving: width / 2 x height / 2 pixels, each the average of a 2 x 2
// block, written over the start of the block.
void HalveRGBA(uint8_t* pixels, int* width, int* height)
{
    // An odd last column or row is dropped: 5 x 3 becomes 2 x 1. The stride keeps the old width,
    // and writing never overtakes the pixels still to be read.
    const int w = *width, h = *height, halfW = w / 2, halfH = h / 2;
    const size_t stride = size_t(w) * 4;
    uint8_t* out = pixels;
    for (int y = 0; y < halfH; ++y)
    {
        const uint8_t* top = pixels + size_t(y) * 2 * stride;
        const uint8_t* bottom = top + stride;
        for (int x = 0; x < halfW; ++x, top += 8, bottom += 8)
        {
            for (int c = 0; c < 4; ++c)
                *out++ = uint8_t((top[c] + top[c + 4] + bottom[c] + bottom[c + 4]) / 4);
        }
    }
    *width = halfW;
    *height = halfH;
}

// A size read from a source header: sides may be 0 (nothing to decode),
// but no more pixels than the image limit.
bool HeaderSizeFits(uint32_t width, uint32_t height)
{
    // The sides are tested as well as the product, because 0 x 4000000000 has a product of 0 yet
    // its width would not fit the later cast to int.
    return uint64_t(width) * height <= uint64_t(kImageMaxPixels) && width <= uint32_t(kImageMaxPixels) &&
           height <= uint32_t(kImageMaxPixels);
}

bool StartsWith(const uint8_t* data, size_t length, const char* prefix, size_t prefixLength)
{
    return length >= prefixLength && memcmp(data, prefix, prefixLength) == 0;
}

} // namespace

bool Image_SizeAllowed(int64_t width, int64_t height)
{
    // The sides are tested first, so the product is formed only from values already within the
    // limit.
    return width >= 1 && height >= 1 && width <= kImageMaxPixels && height <= kImageMaxPixels &&
           width * height <= kImageMaxPixels;
}

uint8_t* Image_AllocPixels(int width, int height)
{
    if (!Image_SizeAllowed(width, height))
        return nullptr;
    return static_cast<uint8_t*>(MemAlloc(size_t(width) * size_t(height) * 4));
}

// Tests whether units, rounded up to whole bytes, fit the remaining data. With 16384 units per
// byte, 16384 units need one byte and 16385 need two. No units pass even with no data left.
bool Image_DataCanEncode(int64_t units, size_t remainingBytes, int64_t unitsPerByte)
{
    if (units <= 0)
        return true;
    if (unitsPerByte <= 0)
        return false;
    // Divided rather than multiplied: no product can overflow.
    return uint64_t((units - 1) / unitsPerByte) < uint64_t(remainingBytes);
}

void Image_SetTextureScale(int scale)
{
    g_TextureScale = scale;
}

int Image_GetTextureScale()
{
    return g_TextureScale;
}

void Image_Reset()
{
    g_TextureScale = 1;
}

// Halves once per power of two in scale: 2 and 3 halve once, 4 to 7 twice. It stops early when a
// side drops below 2, so 8 x 2 at scale 4 ends as 4 x 1. The block keeps its allocated size.
void Image_ApplyTextureScale(uint8_t* pixels, int* width, int* height, int scale)
{
    while (scale > 1 && *width >= 2 && *height >= 2)
    {
        HalveRGBA(pixels, width, height);
        if (scale <= 3)
            break;
        scale /= 2;
    }
}

uint8_t* Image_DecodeRGBA(const void* data, size_t length, int* width, int* height)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint8_t* pixels = nullptr;
    if (bytes != nullptr && StartsWith(bytes, length, "\xFF\xD8\xFF", 3))
        pixels = JPEG_DecodeRGBA(data, length, width, height);
    else if (bytes != nullptr && StartsWith(bytes, length, "GIF8", 4))
        pixels = GIF_DecodeRGBA(data, length, width, height);
    // Reached for every other signature, and also when the JPEG or GIF decoder returned null.
    if (pixels == nullptr)
        pixels = PNG_DecodeRGBA(data, length, width, height, false);
    return pixels;
}

// On false, magic and kind may already be set, so a recognised but unusable source can be told
// from an unknown one.
bool ImageSource_Read(const void* data, size_t length, ImageSourceInfo* info)
{
    *info = ImageSourceInfo{};
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (bytes == nullptr || length < 4)
        return false;
    info->magic = GameFile_ReadU32(bytes);
    switch (info->magic)
    {
    case kImageMagicRaw:
    {
        info->kind = ImageSourceKind::Raw;
        if (length < kRawHeaderBytes)
            return false;
        const uint32_t width = GameFile_ReadU32(bytes + 4), height = GameFile_ReadU32(bytes + 8);
        info->rawKind = GameFile_ReadU32(bytes + 12);
        if (!HeaderSizeFits(width, height))
            return false;
        // Two bytes per pixel for rawKind 1, else four: 10 x 10 of rawKind 1 needs 200 bytes after
        // the 16-byte header. The earlier length check keeps the subtraction below from wrapping.
        const uint64_t needed = uint64_t(width) * height * (info->rawKind == 1 ? 2 : 4);
        if (needed > length - kRawHeaderBytes)
            return false;
        info->width = int(width);
        info->height = int(height);
        // Points into the caller's data, which must outlive info's use of it.
        info->rawPixels = bytes + kRawHeaderBytes;
        info->rawBytes = size_t(needed);
        return true;
    }
    case kImageMagicPng:
        info->kind = ImageSourceKind::Png;
        return PNG_ReadSize(data, length, &info->width, &info->height);
    case kImageMagicQoif:
    case kImageMagicQoifBzip2:
        info->kind = info->magic == kImageMagicQoif ? ImageSourceKind::Qoif : ImageSourceKind::QoifBzip2;
        return QOIF_GetSize(data, length, &info->width, &info->height);
    default:
        break;
    }
    // This signature lies at byte 44, so it is tried only after the first four bytes matched
    // nothing, and needs 48 bytes.
    if (length >= kPowerVRMagicAt + 4 && GameFile_ReadU32(bytes + kPowerVRMagicAt) == kImageMagicPowerVR)
    {
        info->kind = ImageSourceKind::PowerVR;
        // Height is stored before width here, the reverse of the raw header.
        const uint32_t height = GameFile_ReadU32(bytes + 4), width = GameFile_ReadU32(bytes + 8);
        if (!HeaderSizeFits(width, height))
            return false;
        info->width = int(width);
        info->height = int(height);
        return true;
    }
    return false;
}

void Image_Init()
{
    Image_Reset();
    // A negative size would turn into a huge size_t, hence the test before the cast.
    g_X11WindowHooks.decodeRGBA = [](const void* data, int size, int* width, int* height) -> const uint8_t*
    { return size > 0 ? PNG_DecodeRGBA(data, size_t(size), width, height, false) : nullptr; };
    g_X11WindowHooks.releaseImage = [](const uint8_t* pixels) { PNG_Release(pixels); };
}
