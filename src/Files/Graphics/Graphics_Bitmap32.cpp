/*
 * Fills, edits and exports a 32-bit pixel store owned by one CBitmap32. The Init methods first
 * drop the old store, then obtain a new one through Allocate or take over a given block, and set
 * m_valid only once the pixels are in place. Loading from an IBitmap ends in optional background
 * removal and edge smoothing, which work on the stored pixels and do nothing while m_valid is
 * false. The editing methods change the store in place, except Resize, which swaps in a new one.
 * Transparency is judged by the alpha byte alone, so colour survives under alpha 0.
 */
#include "Files/Graphics/Graphics_Bitmap32.h"

#include "Files/Graphics_API/Image_Main.h"
#include "Files/Platform/TBitmap.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

constexpr uint32_t kAlphaMask = 0xFF000000u;
constexpr uint32_t kColourMask = 0x00FFFFFFu;

inline bool Transparent(uint32_t pixel)
{
    return (pixel & kAlphaMask) == 0;
}

inline uint32_t AlphaOf(uint32_t pixel)
{
    return pixel >> 24;
}

} // namespace

CBitmap32::~CBitmap32()
{
    Reset();
}

CBitmap32& CBitmap32::operator=(const CBitmap32& source)
{
    if (this == &source)
        return *this;
    InitCopy(source);
    return *this;
}

// Also runs on a bitmap that never had pixels, so it relies on MemFree accepting null.
void CBitmap32::Reset()
{
    MemFree(m_pixels);
    m_pixels = nullptr;
    m_byteLength = 0;
    m_width = 0;
    m_height = 0;
    m_valid = false;
}

// Unlike Reset, this keeps m_width and m_height, so GetWidth and GetHeight still report the old
// size afterwards.
void CBitmap32::Free()
{
    MemFree(m_pixels);
    m_pixels = nullptr;
    m_byteLength = 0;
    m_valid = false;
}

// Overwrites m_pixels without freeing it, so callers must Reset first or the old store leaks. It
// leaves m_valid alone: the caller sets that after filling the pixels.
bool CBitmap32::Allocate(int32_t width, int32_t height)
{
    if (!Image_SizeAllowed(width, height))
        return false;
    m_pixels = static_cast<uint32_t*>(MemAlloc(size_t(width) * size_t(height) * 4));
    if (m_pixels == nullptr)
        return false;
    m_width = width;
    m_height = height;
    // Computed in 32 bits, so width x height x 4 must stay below 2^31 for every size that
    // Image_SizeAllowed accepts.
    m_byteLength = width * height * 4;
    return true;
}

void CBitmap32::InitSolid(int32_t w, int32_t h, uint32_t colour)
{
    Reset();
    if (!Allocate(w > 1 ? w : 1, h > 1 ? h : 1))
        return;
    // The colour integer's low byte goes to the third byte of the pixel.
    const uint8_t bytes[4] = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour), 255};
    // Copying the bytes fixes their order in memory: colour 0x112233 is stored as 11 22 33 FF,
    // which a little-endian machine reads as the word 0xFF332211.
    uint32_t word = 0;
    std::memcpy(&word, bytes, 4);
    for (int64_t i = 0; i < int64_t(m_width) * m_height; ++i)
        m_pixels[i] = word;
    m_valid = true;
}

namespace
{

// The blend at t of one byte of the two colours.
uint8_t Blend(double t, uint32_t c1, uint32_t c2, int32_t shift)
{
    const double a = double((c1 >> shift) & 0xFF);
    const double b = double((c2 >> shift) & 0xFF);
    // Rounds to the nearest integer: t = 0.25 between 0 and 255 gives 63.75, stored as 64. t must
    // lie in 0..1 for the result to fit a byte.
    return uint8_t(std::lrint(t * b + (1.0 - t) * a));
}

} // namespace

// Each kind turns a pixel position into t, and put blends the two colours at that t. The result
// reaches this bitmap through a temporary, so it stays empty if the drawing surface cannot be
// locked.
void CBitmap32::InitGradient(int32_t w, int32_t h, uint32_t colour1, uint32_t colour2, int32_t kind)
{
    Reset();
    const int32_t width = w > 1 ? w : 1;
    const int32_t height = h > 1 ? h : 1;
    // Drawn through a 24-bit bitmap, then converted once (alpha 255).
    TBitmap* rgb = TBitmap_Create();
    rgb->SetPixelFormat(kBitmapFormat24);
    rgb->SetWidth(width);
    rgb->SetHeight(height);
    int stride = 0;
    uint8_t* rows = rgb->Lock(0, nullptr, &stride);
    if (rows == nullptr)
    {
        delete rgb;
        return;
    }
    // Writes bits 16-23 of the blend first, the same byte order as InitSolid, so t = 0 matches a
    // solid fill of colour1.
    auto put = [&](int32_t x, int32_t y, double t) {
        uint8_t* p = rows + size_t(y) * size_t(stride) + size_t(x) * 3;
        p[0] = Blend(t, colour1, colour2, 16);
        p[1] = Blend(t, colour1, colour2, 8);
        p[2] = Blend(t, colour1, colour2, 0);
    };
    // Half the shorter side, the number of steps from border to centre. It uses the raw w and h,
    // not the clamped ones.
    const double half = double(std::min(w, h)) / 2.0;
    if (kind == 3)
    {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                put(x, y, 0.0);
        // Each pass fills a smaller ellipse over the previous one, so a pixel keeps the t of the
        // innermost ellipse holding it. For 8 x 8, half is 4 and k = 0..3 gives t = 0, 0.25, 0.5,
        // 0.75. Because k < half, rx and ry stay above zero and the divisions are defined.
        for (int32_t k = 0; k < half; ++k)
        {
            const double rx = (double(w) - 2.0 * k) / 2.0;
            const double ry = (double(h) - 2.0 * k) / 2.0;
            for (int32_t y = k; y < h - k; ++y)
                for (int32_t x = k; x < w - k; ++x)
                {
                    const double dx = (x - w / 2.0) / rx;
                    const double dy = (y - h / 2.0) / ry;
                    if (dx * dx + dy * dy <= 1.0)
                        put(x, y, double(k) / half);
                }
        }
    }
    else if (kind >= 0 && kind <= 5)
    {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
            {
                double t = 0.0;
                switch (kind)
                {
                case 0:
                    // Dividing by w rather than w - 1 means colour2 is approached but not reached:
                    // w = 4 gives 0, 0.25, 0.5, 0.75.
                    t = double(x) / w;
                    break;
                case 1:
                    t = double(y) / h;
                    break;
                case 2:
                    // Distance to the nearest border over half the shorter side: in an 8 x 8
                    // picture, pixel (3, 4) has distance 3 and t = 0.75.
                    t = double(std::min(std::min(x, w - 1 - x), std::min(y, h - 1 - y))) / half;
                    break;
                case 4:
                    // Rises to the middle and falls again: w = 8 gives 0, 0.25, 0.5, 0.75, 0.75,
                    // 0.5, 0.25, 0.
                    t = double(std::min(x, w - 1 - x)) / (w / 2.0);
                    break;
                default:
                    t = double(std::min(y, h - 1 - y)) / (h / 2.0);
                    break;
                }
                put(x, y, t);
            }
    }
    // The assignment makes a deep copy, so converted frees its own store at the end of the scope.
    // A failed conversion leaves this bitmap invalid too.
    CBitmap32 converted;
    converted.InitFromRGB(rgb, false, false);
    *this = converted;
    delete rgb;
}

void CBitmap32::InitCopy(const CBitmap32& source)
{
    // Without this test Reset would free the very pixels about to be copied.
    if (this == &source)
        return;
    Reset();
    if (!source.m_valid)
        return;
    m_width = source.m_width;
    m_height = source.m_height;
    // A valid source without a store passes on its size and validity, with nothing to copy.
    if (source.m_pixels == nullptr)
    {
        m_valid = true;
        return;
    }
    if (!Allocate(source.m_width, source.m_height))
        return;
    std::memcpy(m_pixels, source.m_pixels, size_t(m_byteLength));
    m_valid = true;
}

// The source must be another bitmap: Reset runs first, so a bitmap cut from itself ends up empty.
// The bounds are added in 64 bits so that a large x + w cannot wrap around and pass the test.
void CBitmap32::InitSubRect(const CBitmap32& source, int32_t x, int32_t y, int32_t w, int32_t h)
{
    Reset();
    // A rectangle outside the source (negative corner included) is never read.
    if (!source.m_valid || source.m_pixels == nullptr || x < 0 || y < 0 || w < 1 || h < 1 ||
        int64_t(x) + w > source.m_width || int64_t(y) + h > source.m_height)
        return;
    if (!Allocate(w, h))
        return;
    // Rows are copied one at a time because the two widths differ. With a source width of 10, x =
    // 2 and y = 3, the first row starts at source pixel 32.
    for (int32_t row = 0; row < h; ++row)
        std::memcpy(m_pixels + size_t(row) * size_t(w),
                    source.m_pixels + size_t(y + row) * size_t(source.m_width) + x, size_t(w) * 4);
    m_valid = true;
}

// Ownership passes at the call, even on failure, so the caller must not use or free the block
// afterwards. It must not be the block this bitmap already holds, since Reset frees that first.
void CBitmap32::InitTakingPixels(uint32_t* pixels, int32_t w, int32_t h, bool removeBackground,
                                 bool smoothEdges, bool keepAlpha)
{
    Reset();
    if (pixels == nullptr || !Image_SizeAllowed(w, h))
    {
        MemFree(pixels);
        return;
    }
    m_pixels = pixels;
    m_width = w;
    m_height = h;
    m_byteLength = w * h * 4;
    if (!keepAlpha)
    {
        const size_t count = size_t(w) * size_t(h);
        for (size_t i = 0; i < count; ++i)
            m_pixels[i] |= kAlphaMask;
    }
    m_valid = true;
    ApplyBackgroundFlags(removeBackground, smoothEdges);
}

void CBitmap32::MoveTo(CBitmap32* target)
{
    // Moving onto itself would have target->Reset free the pixels before they are handed over.
    if (target == this)
        return;
    target->Reset();
    target->m_valid = m_valid;
    target->m_width = m_width;
    target->m_height = m_height;
    target->m_byteLength = m_byteLength;
    target->m_pixels = m_pixels;
    // Cleared before Reset, which would otherwise free the store target now owns.
    m_pixels = nullptr;
    Reset();
}

// The two paths accept different formats: with keepAlpha a bitmap that is not 32-bit gives an
// invalid result, while without it other formats are converted.
void CBitmap32::InitFromBitmap(IBitmap* bitmap, bool removeBackground, bool smoothEdges, bool keepAlpha)
{
    if (keepAlpha)
        InitFromRGBA(bitmap, removeBackground, smoothEdges);
    else
        InitFromBitmapOpaque(bitmap, removeBackground, smoothEdges);
}

void CBitmap32::InitFromBitmapOpaque(IBitmap* bitmap, bool removeBackground, bool smoothEdges)
{
    Reset();
    if (bitmap == nullptr)
        return;
    const int format = bitmap->GetPixelFormat();
    if (format == kBitmapFormat24 || format == kBitmapFormat32)
    {
        InitFromRGB(bitmap, removeBackground, smoothEdges);
        return;
    }
    // The copy can be deleted straight away because InitFromRGB has taken its own copy of the
    // pixels.
    TBitmap* copy = TBitmap_Create();
    copy->Assign(bitmap);
    InitFromRGB(copy, removeBackground, smoothEdges);
    delete copy;
}

void CBitmap32::InitFromRGB(IBitmap* bitmap, bool removeBackground, bool smoothEdges)
{
    Reset();
    if (bitmap == nullptr)
        return;
    const int format = bitmap->GetPixelFormat();
    if (format != kBitmapFormat24 && format != kBitmapFormat32)
        return;
    const int width = bitmap->GetWidth();
    const int height = bitmap->GetHeight();
    int stride = 0;
    const uint8_t* rows = bitmap->Lock(0, nullptr, &stride);
    // Unlock is called on this path even when Lock returned null.
    if (rows == nullptr || !Allocate(width, height))
    {
        bitmap->Unlock();
        return;
    }
    const int bytesPerPixel = format == kBitmapFormat24 ? 3 : 4;
    for (int y = 0; y < height; ++y)
    {
        // Steps by the bitmap's own stride, which may include row padding; the target rows have
        // none.
        const uint8_t* source = rows + int64_t(stride) * y;
        uint32_t* target = m_pixels + size_t(y) * size_t(width);
        // Source bytes 11 22 33 become 0xFF332211. In a 32-bit source the fourth byte is skipped,
        // not read as alpha.
        for (int x = 0; x < width; ++x, source += bytesPerPixel)
            target[x] =
                uint32_t(source[0]) | uint32_t(source[1]) << 8 | uint32_t(source[2]) << 16 | kAlphaMask;
    }
    bitmap->Unlock();
    // Must come before ApplyBackgroundFlags, whose steps return at once on an invalid bitmap.
    m_valid = true;
    ApplyBackgroundFlags(removeBackground, smoothEdges);
}

void CBitmap32::InitFromRGBA(IBitmap* bitmap, bool removeBackground, bool smoothEdges)
{
    Reset();
    if (bitmap == nullptr || bitmap->GetPixelFormat() != kBitmapFormat32)
        return;
    const int width = bitmap->GetWidth();
    const int height = bitmap->GetHeight();
    int stride = 0;
    const uint8_t* rows = bitmap->Lock(0, nullptr, &stride);
    if (rows == nullptr || !Allocate(width, height))
    {
        bitmap->Unlock();
        return;
    }
    for (int y = 0; y < height; ++y)
        std::memcpy(m_pixels + size_t(y) * size_t(width), rows + int64_t(stride) * y, size_t(width) * 4);
    bitmap->Unlock();
    m_valid = true;
    ApplyBackgroundFlags(removeBackground, smoothEdges);
}

void CBitmap32::ApplyBackgroundFlags(bool removeBackground, bool smoothEdges)
{
    // Smoothing is tied to removal and runs after it, because it works outward from the
    // transparent pixels that removal creates. smoothEdges alone has no effect.
    if (!removeBackground)
        return;
    RemoveBackground();
    if (smoothEdges)
        SmoothEdges();
}

void CBitmap32::RemoveBackground()
{
    if (!m_valid || m_pixels == nullptr || m_width == 0 || m_height == 0)
        return;
    // The key is the bottom-left pixel, index 8 in a 4 x 3 picture. Alpha is masked off, and
    // matching pixels are cleared anywhere in the picture, not just where they connect to that
    // corner.
    const uint32_t key = m_pixels[size_t(m_height - 1) * size_t(m_width)] & kColourMask;
    const size_t count = size_t(m_width) * size_t(m_height);
    for (size_t i = 0; i < count; ++i)
    {
        if ((m_pixels[i] & kColourMask) == key)
            m_pixels[i] &= kColourMask;
    }
    BleedColours();
}

// Reductions add up in place: an opaque pixel touching three transparent ones goes 255, 223, 191,
// 159. From 255 it stops at 31, after seven steps. A pixel that starts at 64 can reach 0, and if
// the scan has yet to visit it, it then counts as transparent itself and lowers its neighbours, so
// the scan order matters.
void CBitmap32::SmoothEdges()
{
    if (!m_valid || m_pixels == nullptr || m_width == 0 || m_height == 0)
        return;
    for (int32_t y = 0; y < m_height; ++y)
    {
        for (int32_t x = 0; x < m_width; ++x)
        {
            if (!Transparent(m_pixels[size_t(y) * size_t(m_width) + x]))
                continue;
            for (int32_t ny = y - 1; ny <= y + 1; ++ny)
            {
                if (ny < 0 || ny >= m_height)
                    continue;
                for (int32_t nx = x - 1; nx <= x + 1; ++nx)
                {
                    if (nx < 0 || nx >= m_width)
                        continue;
                    uint32_t& pixel = m_pixels[size_t(ny) * size_t(m_width) + nx];
                    const uint32_t alpha = AlphaOf(pixel);
                    // The test keeps the subtraction from wrapping below zero. It also passes over
                    // the transparent centre pixel, which lies inside its own block.
                    if (alpha >= 32)
                        pixel = (pixel & kColourMask) | (alpha - 32) << 24;
                }
            }
        }
    }
}

// Colour spreads by one pixel only: a filled pixel keeps alpha 0 and so never serves as a source
// for the next, which also makes the scan order irrelevant. A transparent pixel without a visible
// neighbour on its four sides keeps its colour.
void CBitmap32::BleedColours()
{
    if (!m_valid || m_pixels == nullptr || m_width == 0 || m_height == 0)
        return;
    for (int32_t y = 0; y < m_height; ++y)
    {
        uint32_t* row = m_pixels + size_t(y) * size_t(m_width);
        for (int32_t x = 0; x < m_width; ++x)
        {
            if (!Transparent(row[x]))
                continue;
            // The x and y tests come first in each condition so that no neighbour outside the
            // picture is read.
            const uint32_t* from = nullptr;
            if (x > 0 && !Transparent(row[x - 1]))
                from = &row[x - 1];
            else if (x + 1 < m_width && !Transparent(row[x + 1]))
                from = &row[x + 1];
            else if (y > 0 && !Transparent(row[x - m_width]))
                from = &row[x - m_width];
            else if (y + 1 < m_height && !Transparent(row[x + m_width]))
                from = &row[x + m_width];
            if (from != nullptr)
                row[x] = *from & kColourMask;
        }
    }
}

void CBitmap32::SetAlpha(uint8_t alpha)
{
    if (!m_valid || m_pixels == nullptr)
        return;
    const size_t count = size_t(m_width) * size_t(m_height);
    for (size_t i = 0; i < count; ++i)
        m_pixels[i] = (m_pixels[i] & kColourMask) | uint32_t(alpha) << 24;
}

void CBitmap32::SetAlphaFromBitmap(const CBitmap32* other)
{
    if (!m_valid || m_pixels == nullptr || other == nullptr || other->m_pixels == nullptr)
        return;
    // Only the overlap, aligned at the top-left corner, is changed; pixels beyond it keep their
    // alpha.
    const int32_t width = m_width < other->m_width ? m_width : other->m_width;
    const int32_t height = m_height < other->m_height ? m_height : other->m_height;
    for (int32_t y = 0; y < height; ++y)
    {
        uint32_t* row = m_pixels + size_t(y) * size_t(m_width);
        const uint32_t* source = other->m_pixels + size_t(y) * size_t(other->m_width);
        for (int32_t x = 0; x < width; ++x)
        {
            const uint32_t s = source[x];
            // For bytes 64, 128 and 255 the mean is 447 / 3 = 149: alpha 255 drops to 149, while
            // alpha 100 stays. Alpha can therefore only fall, and the other bitmap's own alpha
            // plays no part.
            const uint32_t mean = ((s & 0xFF) + (s >> 8 & 0xFF) + (s >> 16 & 0xFF)) / 3;
            const uint32_t alpha = AlphaOf(row[x]);
            row[x] = (row[x] & kColourMask) | (mean < alpha ? mean : alpha) << 24;
        }
    }
}

void CBitmap32::Resize(int32_t w, int32_t h)
{
    if (!m_valid || (w == m_width && h == m_height) || w < 1 || h < 1 || !Image_SizeAllowed(w, h))
        return;
    // The new store is obtained before the old one is touched, so running out of memory leaves the
    // picture unchanged.
    uint32_t* pixels = static_cast<uint32_t*>(MemAlloc(size_t(w) * size_t(h) * 4));
    if (pixels == nullptr)
        return;
    if (m_pixels != nullptr)
    {
        for (int32_t y = 0; y < h; ++y)
        {
            // Rounds down to a source row. As y < h, the result stays below m_height, and the
            // 64-bit product cannot overflow. Enlarging 4 rows to 8 maps y = 5 to 20 / 8 = 2.
            const int64_t sy = int64_t(m_height) * y / h;
            for (int32_t x = 0; x < w; ++x)
            {
                const int64_t sx = int64_t(m_width) * x / w;
                pixels[size_t(y) * size_t(w) + x] = m_pixels[size_t(sy) * size_t(m_width) + size_t(sx)];
            }
        }
    }
    // Freed only now, since the loop above still samples from it.
    MemFree(m_pixels);
    m_pixels = pixels;
    m_width = w;
    m_height = h;
    m_byteLength = w * h * 4;
}

BitmapBounds CBitmap32::GetOpaqueBounds() const
{
    if (!m_valid || m_pixels == nullptr || m_width == 0 || m_height == 0)
        return BitmapBounds{0.0f, 0.0f, 0.0f, 0.0f};
    // Starting from the opposite edges lets the first visible pixel set all four bounds. They are
    // inclusive: a single visible pixel at (2, 3) gives (2, 3, 2, 3). A 1 x 1 picture gives all
    // zeros whether or not its pixel is visible.
    int32_t left = m_width - 1, top = m_height - 1, right = 0, bottom = 0;
    for (int32_t y = 0; y < m_height; ++y)
    {
        const uint32_t* row = m_pixels + size_t(y) * size_t(m_width);
        for (int32_t x = 0; x < m_width; ++x)
        {
            if (Transparent(row[x]))
                continue;
            if (x < left)
                left = x;
            if (x > right)
                right = x;
            if (y < top)
                top = y;
            if (y > bottom)
                bottom = y;
        }
    }
    return BitmapBounds{float(left), float(top), float(right), float(bottom)};
}

// The caller must delete the returned bitmap. Null means either an invalid picture or a surface
// that could not be locked.
TBitmap* CBitmap32::ToBitmap() const
{
    if (!m_valid)
        return nullptr;
    TBitmap* bitmap = TBitmap_Create();
    bitmap->SetPixelFormat(kBitmapFormat32);
    bitmap->SetWidth(m_width);
    bitmap->SetHeight(m_height);
    int stride = 0;
    uint8_t* rows = bitmap->Lock(0, nullptr, &stride);
    if (rows == nullptr)
    {
        delete bitmap;
        return nullptr;
    }
    if (m_pixels != nullptr)
    {
        // Copied by row because the target's stride may differ from m_width x 4.
        for (int32_t y = 0; y < m_height; ++y)
            std::memcpy(rows + int64_t(stride) * y, m_pixels + size_t(y) * size_t(m_width),
                        size_t(m_width) * 4);
    }
    bitmap->Unlock();
    return bitmap;
}
