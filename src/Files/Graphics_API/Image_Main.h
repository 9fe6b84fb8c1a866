// What the image decoders share: the size limit of a decoded image, its
// pixel block, the global texture scale with the halving it asks for, the
// choice of decoder by an image's first bytes, and the header of an encoded
// texture source.
//
// Pixels are 32-bit words 0xAABBGGRR (in memory red, green, blue, alpha),
// rows top to bottom without padding. Every decoder hands back a block of
// its own per call, from the memory manager; the caller frees it (MemFree,
// or the decoder's own release name).
#pragma once

#include <cstddef>
#include <cstdint>

// The largest image a decoder makes: 2^28 pixels (1 GiB of RGBA pixels).
constexpr int64_t kImageMaxPixels = int64_t(1) << 28;

// Both sides at least 1 and width x height within kImageMaxPixels.
bool Image_SizeAllowed(int64_t width, int64_t height);
// A zero-filled block of width x height pixels; null when the size is not
// allowed.
uint8_t* Image_AllocPixels(int width, int height);

// Whether remainingBytes of encoded data can hold units things (pixels,
// bytes, blocks) when one byte of the format encodes at most unitsPerByte of
// them: a header that claims more than its data could encode is refused
// before its image is made.
bool Image_DataCanEncode(int64_t units, size_t remainingBytes, int64_t unitsPerByte);

// ---- Global texture scale -------------------------------------------------
// 1 by default; texture_global_scale sets it. Scalable texture pages are
// halved floor(log2 scale) times when they are decoded.
void Image_SetTextureScale(int scale);
int Image_GetTextureScale();
// Back to the start-up state (scale 1).
void Image_Reset();
// Each start of a game: Image_Reset, and the window gets the PNG decoder
// for its icon ("icon.png" from the bundle).
void Image_Init();
// Halves the image in place while both sides are at least 2, once per
// power of two in scale (floor(log2 scale) times, fewer when a side reaches
// 1); each new pixel is the per-channel average (truncated) of the 2 x 2
// block at twice its position. The block keeps its size.
void Image_ApplyTextureScale(uint8_t* pixels, int* width, int* height, int scale);

// ---- Choosing a decoder ---------------------------------------------------
// Decodes an image file held in memory: FF D8 FF as JPEG, "GIF8" as GIF;
// when either fails, and for any other data, as PNG without texture scale.
// Null (width and height -1) when nothing decodes it.
uint8_t* Image_DecodeRGBA(const void* data, size_t length, int* width, int* height);

// ---- Encoded texture sources ----------------------------------------------
// The forms a texture's source may take, told apart by its first four bytes
// (a PowerVR header by "PVR!" at byte 44).
enum class ImageSourceKind
{
    Unknown,
    Raw,       // "RAW ": u32 width, height, kind at bytes 4, 8, 12; rows from 16
    Png,       // 89 "PNG"
    Qoif,      // "fioq"
    QoifBzip2, // "2zoq"
    PowerVR,   // u32 height at 4, width at 8; no pixels are taken
};

constexpr uint32_t kImageMagicRaw = 0x20574152;       // "RAW "
constexpr uint32_t kImageMagicPng = 0x474E5089;       // 89 "PNG"
constexpr uint32_t kImageMagicQoif = 0x716F6966;      // "fioq"
constexpr uint32_t kImageMagicQoifBzip2 = 0x716F7A32; // "2zoq"
constexpr uint32_t kImageMagicPowerVR = 0x21525650;   // "PVR!" at byte 44

struct ImageSourceInfo
{
    ImageSourceKind kind = ImageSourceKind::Unknown;
    uint32_t magic = 0; // the first four bytes (0 when there are fewer)
    int width = 0;
    int height = 0;
    // "RAW " only: the kind word (1 = 16-bit 4:4:4:4 pixels, else 32-bit)
    // and the pixel rows, exactly width x height x (2 or 4) bytes.
    uint32_t rawKind = 0;
    const uint8_t* rawPixels = nullptr;
    size_t rawBytes = 0;
};

// Reads the header of a texture source of length bytes. False when the
// kind is unknown, the header is cut short, a "RAW " source holds fewer
// pixel bytes than its header declares, or a size is beyond the limit; the
// kind and magic are filled in either way. A PNG's size is read by
// PNG_ReadSize (which logs "Not a PNG" for a bad signature).
bool ImageSource_Read(const void* data, size_t length, ImageSourceInfo* info);
