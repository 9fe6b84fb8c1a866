// Bounding boxes and collision masks of sprites: the box and its three
// modes, the bounding radius, the box of a nine-slice sprite at a scale, and
// the masks: packed ones from the game data file (unpacked on first use),
// masks rebuilt from frame bitmaps, and generated masks of a shape and alpha
// tolerance (sprite_collision_mask). Every mask made here holds width x
// height bytes (a vector sprite's may hold fewer, Sprite_Vector) and nothing
// is written outside it, whatever box or mode it is built for.
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Platform/MemoryManager.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{

inline uint32_t Alpha(uint32_t pixel)
{
    return pixel >> 24;
}

// A pixel is solid for a precise shape when its alpha in the top byte is
// above the tolerance word.
inline bool PassesTolerance(uint32_t pixel, uint32_t tolerance)
{
    // The tolerance is compared as a whole 32-bit word, so it has to carry its level in the top
    // byte: with 0x80000000 an alpha of 128 fails and 129 passes. A tolerance of 0 lets through
    // each pixel whose alpha is not 0.
    return (Alpha(pixel) << 24) > tolerance;
}

bool AllocMask(SpriteMask* mask, int32_t width, int32_t height)
{
    // The product is formed in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the
    // check. On success the block is not cleared here, so the caller must write each byte.
    // FreeMasks releases it.
    const int64_t size = int64_t(width) * int64_t(height);
    if (width < 1 || height < 1 || size > INT32_MAX)
        return false;
    mask->pixels = static_cast<uint8_t*>(MemAlloc(size_t(size)));
    mask->size = mask->pixels != nullptr ? int32_t(size) : 0;
    return mask->pixels != nullptr;
}

// The last pixel of a size (size - 1) as a float. Sizes come from the game
// data file, so the subtraction is made in 64 bits.
inline float LastPixel(int32_t size)
{
    return float(int64_t(size) - 1);
}

// A nine-slice border coordinate mapped from frame pixels to the scaled
// size: borders keep their size, the centre stretches.
float MapBorder(float v, int32_t lowBorder, int64_t highStart, float centreSource, float displayedLow,
                float displayedCentre)
{
    // Example for a 100 pixel frame with borders of 10 shown 200 wide (centre 80 becomes 180): 50
    // maps to 40 / 80 * 180 + 10 = 100, and 95 maps to 95 - 90 + 10 + 180 = 195. Testing both
    // borders first leaves the division to values strictly between them, so centreSource is above
    // 0 there.
    if (v <= float(lowBorder))
        return v;
    if (v >= float(highStart))
        return v - float(highStart) + displayedLow + displayedCentre;
    return (v - float(lowBorder)) / centreSource * displayedCentre + displayedLow;
}

// The displayed low border and centre of one axis for a scaled size.
void DisplayedBorders(int32_t low, int32_t high, float scaled, float* displayedLow, float* displayedCentre)
{
    // With borders 10 and 10, a scaled size of 8 gives low 8 and centre 0, 15 gives 10 and 0, and
    // 200 gives 10 and 180. The centre is thus never negative. In the first two cases the high
    // border does not fit whole, which the caller handles by clamping to the scaled size.
    if (float(low) > scaled)
    {
        *displayedLow = scaled;
        *displayedCentre = 0.0f;
    }
    else if (float(int64_t(low) + high) > scaled)
    {
        *displayedLow = float(low);
        *displayedCentre = 0.0f;
    }
    else
    {
        *displayedLow = float(low);
        *displayedCentre = scaled - float(low) - float(high);
    }
}

} // namespace

void CSprite::ComputeBoundingRadius()
{
    // The radius is the distance from the origin to the farthest corner, rounded up so that the
    // circle still covers it. A 30 x 40 sprite gives 50 with its origin at (0, 0) and 25 with its
    // origin at (15, 20).
    const int64_t corners[4][2] = {{0, 0}, {m_width, 0}, {0, m_height}, {m_width, m_height}};
    float largest = 0.0f;
    for (const auto& corner : corners)
    {
        // Sizes and origins come from the game data file and from scripts:
        // the differences are formed in 64 bits, where 32 would overflow,
        // and their squares as doubles (exact for every real size), the
        // root in single precision.
        const double dx = double(corner[0] - m_xOrigin);
        const double dy = double(corner[1] - m_yOrigin);
        const float r = std::ceil(std::sqrt(float(dx * dx + dy * dy)));
        if (r > largest)
            largest = r;
    }
    // A radius past the range of an int is the largest one.
    m_boundingRadius = Sprite_FrameNumber(largest, false);
}

void CSprite::SetBBoxMode(int32_t mode)
{
    // The unsigned cast turns a negative mode into a huge one, so one comparison rejects both
    // ends. Switching to manual keeps the present box as the starting point, because
    // ComputeBoundingBox leaves a manual box alone.
    if (uint32_t(mode) > uint32_t(SPRITE_BBOX_MANUAL) || mode == m_bboxMode)
        return;
    m_bboxMode = mode;
    ComputeBoundingBox();
}

void CSprite::SetManualBBox(float left, float top, float right, float bottom)
{
    // The mode has to be set to manual before this call, otherwise the values are dropped. They
    // are stored as given, neither clamped to the sprite nor put in order.
    if (m_bboxMode != SPRITE_BBOX_MANUAL)
        return;
    m_bboxLeft = left;
    m_bboxTop = top;
    m_bboxRight = right;
    m_bboxBottom = bottom;
}

void CSprite::ComputeBoundingBox()
{
    // The radius depends on size and origin, not on the box, so it is refreshed before the first
    // early return. A manual sprite whose origin has changed needs it too.
    ComputeBoundingRadius();
    if (m_bboxMode == SPRITE_BBOX_MANUAL)
        return;
    // For an automatic sprite that is not transparent this is the fallback, kept when no frame
    // bitmaps can be had below. A transparent automatic sprite in that situation keeps the box it
    // had.
    if (m_bboxMode == SPRITE_BBOX_FULL || !m_bTransparent)
    {
        m_bboxLeft = 0.0f;
        m_bboxTop = 0.0f;
        m_bboxRight = LastPixel(m_width);
        m_bboxBottom = LastPixel(m_height);
    }
    if (m_frameCount == 0)
        m_bboxLeft = m_bboxTop = m_bboxRight = m_bboxBottom = 0.0f;
    // Vector bounds replace whatever box was set above, in full mode as well. Truncation goes
    // toward zero, so 10.7 becomes 10 and -0.5 becomes 0.
    if (m_kind == SPRITE_KIND_VECTOR && m_pVectorFrames != nullptr)
    {
        float bounds[4];
        GetVectorBounds(bounds);
        m_bboxLeft = std::trunc(bounds[0]);
        m_bboxTop = std::trunc(bounds[1]);
        m_bboxRight = std::trunc(bounds[2]);
        m_bboxBottom = std::trunc(bounds[3]);
        return;
    }
    if (m_bboxMode != SPRITE_BBOX_AUTOMATIC)
        return;
    // Bitmaps are made on demand, since the opaque bounds can only be read from pixels. The
    // attempt may produce none, hence the second check of the count.
    if (m_bitmaps.Count() == 0)
        BuildBitmapsFromTexturePages();
    if (m_bitmaps.Count() == 0)
        return;
    // The start values are inside out so that the first frame's bounds replace them; the result is
    // the union over the frames. In a 32 pixel wide sprite, frames opaque over 4..20 and 8..27
    // give 4..27.
    float left = LastPixel(m_width), top = LastPixel(m_height), right = 0.0f, bottom = 0.0f;
    for (int32_t i = 0; i < m_frameCount && i < m_bitmaps.Count(); ++i)
    {
        if (m_bitmaps[i] == nullptr)
            continue;
        const BitmapBounds b = m_bitmaps[i]->GetOpaqueBounds();
        left = b.left < left ? b.left : left;
        top = b.top < top ? b.top : top;
        right = b.right > right ? b.right : right;
        bottom = b.bottom > bottom ? b.bottom : bottom;
    }
    m_bboxLeft = left;
    m_bboxTop = top;
    m_bboxRight = right;
    m_bboxBottom = bottom;
}

void CSprite::GetNineSliceBBox(float xs, float ys, float out[4]) const
{
    // Scaling works on exclusive right and bottom edges (last pixel + 1), and m takes the one back
    // at the end when boxes are whole pixels. A right of 31 with origin 0 and scale 2 becomes 32 *
    // 2 = 64, returned as 63 with the option on and as 64 with it off.
    const float m = g_bOptionIntegerCollisionBoxes ? 1.0f : 0.0f;
    const float ax = std::fabs(xs), ay = std::fabs(ys);
    const float l0 = m_bboxLeft, t0 = m_bboxTop, r1 = m_bboxRight + 1.0f, b1 = m_bboxBottom + 1.0f;
    float left, top, right, bottom;
    const CNineSliceData* settings = NineSliceEnabled() ? m_pNineSlice : nullptr;
    if (settings == nullptr)
    {
        left = (l0 - float(m_xOrigin)) * ax;
        right = (r1 - float(m_xOrigin)) * ax;
        top = (t0 - float(m_yOrigin)) * ay;
        bottom = (b1 - float(m_yOrigin)) * ay;
    }
    else
    {
        // A box over the whole sprite scales directly, with no need to map its edges through the
        // borders. With the integer option on, a 32 pixel wide sprite with a right of 31 compares
        // 32 with 32 and takes this path.
        if (l0 == 0.0f && t0 == 0.0f &&
            Sprite_FrameNumber(r1, false) == Sprite_FrameNumber(LastPixel(m_width) + m, false) &&
            Sprite_FrameNumber(b1, false) == Sprite_FrameNumber(LastPixel(m_height) + m, false))
        {
            left = top = 0.0f;
            right = r1 * ax;
            bottom = b1 * ay;
        }
        else
        {
            const float sw = float(m_width) * ax, sh = float(m_height) * ay;
            float a, c, d, e;
            DisplayedBorders(settings->m_left, settings->m_right, sw, &a, &c);
            DisplayedBorders(settings->m_top, settings->m_bottom, sh, &d, &e);
            // Borders are the game's own numbers: 64-bit differences.
            const int64_t rightStart = int64_t(m_width) - settings->m_right;
            const int64_t bottomStart = int64_t(m_height) - settings->m_bottom;
            const float cw = float(rightStart - settings->m_left);
            const float ch = float(bottomStart - settings->m_top);
            left = MapBorder(l0, settings->m_left, rightStart, cw, a, c);
            right = MapBorder(r1, settings->m_left, rightStart, cw, a, c);
            top = MapBorder(t0, settings->m_top, bottomStart, ch, d, e);
            bottom = MapBorder(b1, settings->m_top, bottomStart, ch, d, e);
            // When the borders do not fit, the high edge maps past the scaled size. Width 100 with
            // borders of 10 shown 15 wide sends edge 100 to 100 - 90 + 10 + 0 = 20, which is cut
            // back to 15.
            left = left < sw ? left : sw;
            right = right < sw ? right : sw;
            top = top < sh ? top : sh;
            bottom = bottom < sh ? bottom : sh;
        }
        // The mapping above measures from the sprite's top left corner. The origin is taken off
        // afterwards, scaled linearly and not through the borders, so that both branches give a
        // box relative to it.
        left -= float(m_xOrigin) * ax;
        right -= float(m_xOrigin) * ax;
        top -= float(m_yOrigin) * ay;
        bottom -= float(m_yOrigin) * ay;
    }
    // Everything above used the absolute scale, so the mirroring is done here: negate, then swap
    // to keep left <= right. The old left edge is truncated as it becomes the right one: 2.5..10
    // turns into -10..-2.
    if (xs < 0.0f)
    {
        left = -left;
        right = -right;
        if (left > right)
        {
            const float oldLeft = left;
            left = right;
            right = std::trunc(oldLeft);
        }
    }
    if (ys < 0.0f)
    {
        top = -top;
        bottom = -bottom;
        if (top > bottom)
        {
            const float oldTop = top;
            top = bottom;
            bottom = std::trunc(oldTop);
        }
    }
    out[0] = left;
    out[1] = top;
    out[2] = right - m;
    out[3] = bottom - m;
}

void CSprite::FreeMasks()
{
    // The pixel blocks must go before the array, which holds the only pointers to them seen here.
    // Clearing the flag makes MaskForFrame return null and lets UnpackMasks run again; the packed
    // data is not touched.
    for (SpriteMask& mask : m_masks)
        MemFree(mask.pixels);
    m_masks.Free();
    m_bMasksUnpacked = false;
}

int64_t CSprite::MaskBytes() const
{
    // Counts unpacked masks only, not the packed data. One mask may take up to INT32_MAX bytes, so
    // the sum needs 64 bits.
    int64_t bytes = 0;
    for (const SpriteMask& mask : m_masks)
        bytes += mask.size;
    return bytes;
}

const SpriteMask* CSprite::MaskForFrame(int32_t frame) const
{
    const int32_t count = m_masks.Count();
    if (!m_bMasksUnpacked || count == 0)
        return nullptr;
    // Frames wrap round in both directions: with 4 masks, frame 5 gives mask 1 and frame -1 gives
    // mask 3. With a single mask, every frame shares it. The pointer goes stale once the masks are
    // freed or rebuilt.
    int32_t i = frame % count;
    if (i < 0)
        i += count;
    return &m_masks[i];
}

void CSprite::UnpackMasks()
{
    // Repeated calls return here at once, so this can be called ahead of each use. It also leaves
    // masks that were rebuilt or generated in place, since those set the same flag.
    if (m_bMasksUnpacked || m_packedMaskCount <= 0 || m_pPackedMasks == nullptr)
        return;
    // Packed masks were stored for the size the entry had; a sprite that
    // was refilled at another size has none to unpack.
    if (m_width != m_packedMaskWidth || m_height != m_packedMaskHeight)
        return;
    // Each packed row starts on a new byte, with the leftmost pixel in the highest bit. A width of
    // 10 takes 2 bytes per row, and x = 9 is bit 6 of the second. The masks follow one another
    // with no gap, so the read pointer simply runs on.
    const int32_t rowBytes = (m_width + 7) / 8;
    const uint8_t* packed = m_pPackedMasks;
    if (!m_masks.Resize(m_packedMaskCount))
        return;
    for (SpriteMask& mask : m_masks)
    {
        if (!AllocMask(&mask, m_width, m_height))
        {
            // All masks or none: a failure part way drops those already made, so no frame is left
            // with a missing mask.
            FreeMasks();
            return;
        }
        uint8_t* out = mask.pixels;
        for (int32_t y = 0; y < m_height; ++y, packed += rowBytes)
        {
            for (int32_t x = 0; x < m_width; ++x)
                *out++ = (packed[x >> 3] >> (7 - (x & 7))) & 1;
        }
    }
    m_bMasksUnpacked = true;
}

void CSprite::RebuildMasks()
{
    // Freeing comes before the checks, so a sprite that is no longer precise or transparent ends
    // with no masks instead of stale ones.
    FreeMasks();
    if (!m_bPrecise || !m_bTransparent)
        return;
    if (m_frameCount == 0 || m_kind != SPRITE_KIND_BITMAP || HasFileFrames())
        return;
    if (!m_masks.Resize(m_frameCount))
        return;
    for (int32_t i = 0; i < m_frameCount; ++i)
    {
        if (!AllocMask(&m_masks[i], m_width, m_height))
        {
            FreeMasks();
            return;
        }
        // A frame without a bitmap still gets a mask, an empty one, because BuildMask clears the
        // target before it looks at the pixels. This keeps mask numbers equal to frame numbers.
        const CBitmap32* bitmap = i < m_bitmaps.Count() ? m_bitmaps[i] : nullptr;
        // Solid where the alpha byte is not 0.
        BuildMask(nullptr, &m_masks[i], bitmap, SPRITE_MASK_PRECISE, 0);
    }
    m_bMasksUnpacked = true;
}

void CSprite::GenerateMasks(bool separate, int32_t bboxMode, const float box[4], int32_t shape,
                            uint32_t tolerance)
{
    // Sprites of other kinds keep their masks, as this returns before FreeMasks. For bitmap
    // sprites the order below matters: allocate first, so that a failure leaves mode and box as
    // they were, then set the box, then build, since the shapes are drawn from the box.
    if (m_kind != SPRITE_KIND_BITMAP)
        return;
    FreeMasks();
    if (HasFileFrames())
        return;
    if (m_frameCount < 1 || !m_masks.Resize(m_frameCount))
        return;
    for (SpriteMask& mask : m_masks)
    {
        if (!AllocMask(&mask, m_width, m_height))
        {
            FreeMasks();
            return;
        }
    }

    // The box for the masks of a shape. A mode outside 0..2 changes neither
    // the mode nor the box.
    if (bboxMode == SPRITE_BBOX_FULL)
    {
        m_bboxMode = bboxMode;
        m_bboxLeft = m_bboxTop = 0.0f;
        m_bboxRight = LastPixel(m_width);
        m_bboxBottom = LastPixel(m_height);
    }
    else if (bboxMode == SPRITE_BBOX_MANUAL)
    {
        m_bboxMode = bboxMode;
        // Both ends are limited to the sprite's pixels: in a width of 32, a left of -3 becomes 0
        // and a right of 50 becomes 31. The upper limit cannot be negative here, because AllocMask
        // has already refused sizes below 1.
        auto clamp = [](float v, float high) { return v < 0.0f ? 0.0f : (v > high ? high : v); };
        m_bboxLeft = clamp(box[0], LastPixel(m_width));
        m_bboxTop = clamp(box[1], LastPixel(m_height));
        m_bboxRight = clamp(box[2], LastPixel(m_width));
        m_bboxBottom = clamp(box[3], LastPixel(m_height));
    }
    else if (bboxMode == SPRITE_BBOX_AUTOMATIC)
    {
        m_bboxMode = bboxMode;
        float left = FLT_MAX, top = FLT_MAX, right = -FLT_MAX, bottom = -FLT_MAX;
        for (int32_t i = 0; i < m_frameCount; ++i)
        {
            const CBitmap32* bitmap = i < m_bitmaps.Count() ? m_bitmaps[i] : nullptr;
            if (bitmap == nullptr || bitmap->Pixels() == nullptr)
                continue;
            const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
            int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
            for (int32_t y = 0; y < h; ++y)
            {
                const uint32_t* row = bitmap->Pixels() + size_t(y) * size_t(w);
                for (int32_t x = 0; x < w; ++x)
                {
                    // Two extents are gathered in one pass. Pixels above the tolerance widen the
                    // collision box, shared by all frames, while pixels with any alpha set the
                    // trim of this frame's entry. A high tolerance therefore shrinks the box
                    // without cutting faint pixels from the entry.
                    if (PassesTolerance(row[x], tolerance))
                    {
                        left = float(x) < left ? float(x) : left;
                        top = float(y) < top ? float(y) : top;
                        right = float(x) > right ? float(x) : right;
                        bottom = float(y) > bottom ? float(y) : bottom;
                    }
                    if (Alpha(row[x]) != 0)
                    {
                        minX = x < minX ? x : minX;
                        minY = y < minY ? y : minY;
                        maxX = x > maxX ? x : maxX;
                        maxY = y > maxY ? y : maxY;
                    }
                }
            }
            // An owned frame entry is trimmed to the frame's visible pixels.
            // It always covers its own texture from (0, 0), so trimming it
            // again gives the same entry.
            TexturePageEntry* entry = m_bOwnFrameEntries ? FrameEntry(i) : nullptr;
            if (entry == nullptr)
                continue;
            // No visible pixel was found, so minX and minY still hold INT32_MAX and must not reach
            // the entry. It gets a crop of one pixel instead.
            if (maxX < 0)
            {
                entry->xOffset = 0;
                entry->yOffset = 0;
                entry->cropWidth = 1;
                entry->cropHeight = 1;
                continue;
            }
            entry->xOffset = int16_t(minX);
            entry->yOffset = int16_t(minY);
            // Both ends are inclusive, hence the + 1: visible columns 4..27 give an offset of 4
            // and a width of 24.
            entry->cropWidth = entry->w = int16_t(maxX - minX + 1);
            entry->cropHeight = entry->h = int16_t(maxY - minY + 1);
            entry->x = int16_t(minX);
            entry->y = int16_t(minY);
        }
        // No pixel passed in any frame. The box falls back to zero, which a rectangle mask turns
        // into the single pixel (0, 0).
        if (left == FLT_MAX)
            left = top = right = bottom = 0.0f;
        m_bboxLeft = left;
        m_bboxTop = top;
        m_bboxRight = right;
        m_bboxBottom = bottom;
    }

    for (int32_t i = 0; i < m_frameCount; ++i)
    {
        const CBitmap32* bitmap = i < m_bitmaps.Count() ? m_bitmaps[i] : nullptr;
        // With separate off, later masks also take in the solid pixels of mask 0, so mask 0 has to
        // be built first and the loop must run upward.
        const SpriteMask* merge = separate || i == 0 ? nullptr : &m_masks[0];
        BuildMask(merge, &m_masks[i], bitmap, shape, tolerance);
    }
    m_bMasksUnpacked = true;
}

void CSprite::BuildMask(const SpriteMask* merge, SpriteMask* target, const CBitmap32* bitmap, int32_t shape,
                        uint32_t tolerance) const
{
    if (target == nullptr || target->pixels == nullptr)
        return;
    const int64_t size = target->size;
    if (shape == SPRITE_MASK_PRECISE)
    {
        memset(target->pixels, 0, size_t(size));
        if (bitmap != nullptr && bitmap->Pixels() != nullptr)
        {
            // Bitmap and sprite may differ in size, so only the common part is read. Source rows
            // step by the bitmap's width and target rows by the sprite's; pixels outside the
            // common part stay 0.
            const int32_t w = bitmap->GetWidth() < m_width ? bitmap->GetWidth() : m_width;
            const int32_t h = bitmap->GetHeight() < m_height ? bitmap->GetHeight() : m_height;
            for (int32_t y = 0; y < h; ++y)
            {
                const uint32_t* row = bitmap->Pixels() + size_t(y) * size_t(bitmap->GetWidth());
                uint8_t* out = target->pixels + int64_t(y) * m_width;
                for (int32_t x = 0; x < w && int64_t(y) * m_width + x < size; ++x)
                    out[x] = PassesTolerance(row[x], tolerance) ? 1 : 0;
            }
        }
    }
    else
    {
        memset(target->pixels, 0, size_t(size));
        const float l = m_bboxLeft, tp = m_bboxTop, r = m_bboxRight, b = m_bboxBottom;
        // The extra 0.5 carries the radii to the outer edge of the border pixels. A 0..31 box has
        // its centre at 15.5 and radii of 16: for an ellipse pixel (0, 15) gives about 0.94 and is
        // solid, while corner (0, 0) gives about 1.88 and is not. A diamond gives exactly 1 at (0,
        // 15), so its solid pixels start at (1, 15).
        const float cx = (l + r) / 2.0f, cy = (tp + b) / 2.0f;
        const float rx = cx - l + 0.5f, ry = cy - tp + 0.5f;
        // The rows and columns of the box that lie inside the mask.
        const float firstRow = std::trunc(tp) > 0.0f ? std::trunc(tp) : 0.0f;
        const float firstColumn = std::trunc(l) > 0.0f ? std::trunc(l) : 0.0f;
        // Fractional edges cover whole pixels: a box from 2.7 to 5.4 fills rows 2 to 5. The limit
        // by the height matters for manual boxes, which may reach outside the sprite.
        for (float y = firstRow; y <= b && y < float(m_height); y += 1.0f)
        {
            for (float x = firstColumn; x <= r && x < float(m_width); x += 1.0f)
            {
                bool solid = false;
                if (shape == SPRITE_MASK_RECTANGLE)
                    solid = true;
                else if (shape == SPRITE_MASK_ELLIPSE && rx > 0.0f && ry > 0.0f)
                {
                    const float dx = (x - cx) / rx, dy = (y - cy) / ry;
                    solid = dx * dx + dy * dy < 1.0f;
                }
                else if (shape == SPRITE_MASK_DIAMOND && rx > 0.0f && ry > 0.0f)
                    solid = std::fabs(x - cx) / rx + std::fabs(y - cy) / ry < 1.0f;
                // The index is checked against the mask's real size as well, since a mask may hold
                // fewer bytes than width x height.
                const int64_t at = int64_t(y) * m_width + int64_t(x);
                if (solid && at < size)
                    target->pixels[at] = 1;
            }
        }
    }
    if (merge != nullptr && merge->pixels != nullptr)
    {
        // Merging only adds solid pixels and clears none, and it stops at the shorter of the two
        // masks.
        const int32_t n = merge->size < target->size ? merge->size : target->size;
        for (int32_t i = 0; i < n; ++i)
        {
            if (merge->pixels[i] != 0)
                target->pixels[i] = 1;
        }
    }
}
