// CBitmap32: the graphics core's 32-bit picture in memory. Sprite frames
// made at run time, pictures waiting to become textures and pictures handed
// out for saving are held as CBitmap32 between the image loaders (IBitmap)
// and the texture table.
//
// A pixel is four bytes in memory, red, green, blue, alpha (the word
// 0xAABBGGRR), rows top to bottom without padding; a pixel is fully
// transparent when its alpha byte is 0. A bitmap is valid once one of the
// Init operations succeeded; an invalid bitmap has no pixels. Main thread
// only.
#pragma once

#include <cstdint>

class IBitmap;
class TBitmap;

// A box of four floats (left, top, right, bottom).
struct BitmapBounds
{
    float left, top, right, bottom;
};

class CBitmap32
{
public:
    CBitmap32() = default;
    virtual ~CBitmap32();
    CBitmap32(const CBitmap32&) = delete;
    CBitmap32& operator=(const CBitmap32& source);

    // Each Init first makes the bitmap invalid and empty.
    // A copy of the source (an invalid source gives an invalid bitmap).
    void InitCopy(const CBitmap32& source);
    // The w x h rectangle whose first pixel is (x, y); invalid when the
    // source is invalid or the rectangle does not lie inside it.
    void InitSubRect(const CBitmap32& source, int32_t x, int32_t y, int32_t w, int32_t h);
    // A max(w, 1) x max(h, 1) picture of the colour (0xBBGGRR), opaque.
    void InitSolid(int32_t w, int32_t h, uint32_t colour);
    // An opaque max(w, 1) x max(h, 1) gradient from colour1 (t = 0) toward
    // colour2: kind 0 horizontal, 1 vertical, 2 rectangle (from the border
    // in), 3 ellipse (rings toward the centre), 4 and 5 horizontal and
    // vertical mirrored; another kind gives black.
    void InitGradient(int32_t w, int32_t h, uint32_t colour1, uint32_t colour2, int32_t kind);
    // Takes a block of w x h pixels from the memory manager as its own
    // (never copied; freed with the bitmap) and makes it what InitFromBitmap
    // makes of a 32-bit picture of those pixels: with keepAlpha they stay as
    // they are, else they become opaque; then the background flags. A null
    // block or a size beyond the image limit gives an invalid bitmap (the
    // block is freed).
    void InitTakingPixels(uint32_t* pixels, int32_t w, int32_t h, bool removeBackground, bool smoothEdges,
                          bool keepAlpha);
    // Hands the pixels to target, which frees what it held; this bitmap
    // becomes invalid and empty.
    void MoveTo(CBitmap32* target);
    // With keepAlpha InitFromRGBA, else InitFromBitmapOpaque.
    void InitFromBitmap(IBitmap* bitmap, bool removeBackground, bool smoothEdges, bool keepAlpha);
    // A 24- or 32-bit bitmap through InitFromRGB; another pixel format is
    // first converted into a 32-bit copy; null gives an invalid bitmap.
    void InitFromBitmapOpaque(IBitmap* bitmap, bool removeBackground, bool smoothEdges);
    // 24- and 32-bit bitmaps only: colour bytes kept, alpha 255. Then, with
    // removeBackground, background removal, followed by edge smoothing when
    // smoothEdges is set too.
    void InitFromRGB(IBitmap* bitmap, bool removeBackground, bool smoothEdges);
    // 32-bit bitmaps only: pixels copied as they are (alpha kept); then the
    // same optional background removal and smoothing.
    void InitFromRGBA(IBitmap* bitmap, bool removeBackground, bool smoothEdges);

    // The pixels of the first pixel's colour in the last row become
    // transparent (colour kept), then BleedColours.
    void RemoveBackground();
    // Every fully transparent pixel takes 32 of the alpha of each pixel of
    // the 3 x 3 block around it that has at least 32.
    void SmoothEdges();
    // Every fully transparent pixel takes the colour (not the alpha) of its
    // first non-transparent neighbour: left, right, above, below.
    void BleedColours();
    // Every pixel's alpha byte becomes alpha (colours kept); nothing when the
    // bitmap is invalid or empty.
    void SetAlpha(uint8_t alpha);
    // Over the part both bitmaps cover, alpha = min(alpha, mean of the
    // other's red, green and blue).
    void SetAlphaFromBitmap(const CBitmap32* other);
    // Nearest-neighbour resampling to w x h (nothing for an unchanged size;
    // a size below 1 leaves the bitmap as it is).
    void Resize(int32_t w, int32_t h);
    // The extent of the pixels with non-zero alpha: (width - 1, height - 1,
    // 0, 0) when there is none, (0, 0, 0, 0) for an invalid or empty bitmap.
    BitmapBounds GetOpaqueBounds() const;
    // A new 32-bit TBitmap with a copy of the pixels (owned by the caller),
    // or null when invalid.
    TBitmap* ToBitmap() const;
    // Frees the pixels; the bitmap becomes invalid.
    void Free();

    bool IsValid() const { return m_valid; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // The pixel bytes (width x height x 4) and their length.
    uint32_t* GetData(int32_t* byteLength) const
    {
        if (byteLength != nullptr)
            *byteLength = m_byteLength;
        return m_pixels;
    }
    uint32_t* Pixels() const { return m_pixels; }

private:
    // Invalid, empty; the store freed.
    void Reset();
    // A new store of width x height pixels (zero-filled); false when the size
    // is not allowed or no memory is left.
    bool Allocate(int32_t width, int32_t height);
    void ApplyBackgroundFlags(bool removeBackground, bool smoothEdges);

    bool m_valid = false;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_byteLength = 0;
    uint32_t* m_pixels = nullptr;
};
