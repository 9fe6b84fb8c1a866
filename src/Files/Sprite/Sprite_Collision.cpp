// Precise collision tests: after the boxes allowed a collision, a precise
// sprite confirms it pixel by pixel against its frame's collision mask.
// Each test maps positions in the room into mask pixels of the frame and
// answers at the first solid pixel it meets; the area examined is the
// overlap of the boxes, so the cost follows the overlap, not the sprites'
// sizes.
//
// Rotation convention of every test: with a = angle x (-3.1415927) / 180 in
// single precision, s = sin a and c = cos a, an offset (dx, dy) from the
// instance position maps to the frame pixel u = (dx c + dy s) / xscale + ox,
// v = (dy c - dx s) / yscale + oy.
//
// A sprite without masks after UnpackMasks counts as solid everywhere: the
// single-sprite tests then answer true at once, and in the
// sprite-against-sprite tests every pixel inside its image is solid.
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Function/Function_Math.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_Profiler.h"

#include <cmath>

namespace
{

constexpr float kPi = 3.1415927f;

// Turns room offsets back into the unrotated frame, so the sprite itself appears turned
// counterclockwise on a screen whose y grows downwards. At 90 degrees s is -1 and c about 0: a
// point 10 above the position, offset (0, -10), maps to u = 10 + ox, right of the origin in the
// picture.
struct Rotation
{
    float s, c;
    explicit Rotation(float angle)
    {
        const float a = angle * -kPi / 180.0f;
        s = std::sin(a);
        c = std::cos(a);
    }
};

// One sprite's side of a test: its mask (null: solid everywhere), size,
// origin and transform.
struct MaskView
{
    const SpriteMask* mask;
    int32_t width, height;
    float ox, oy;

    // Build a view only after UnpackMasks has run on the sprite, as MaskForFrame answers from the
    // unpacked masks. The mask is held by pointer and not copied, so the view must not outlive a
    // change to the sprite's masks.
    MaskView(const CSprite* sprite, int32_t frame)
        : mask(sprite->MaskForFrame(frame)), width(sprite->m_width), height(sprite->m_height),
          ox(float(sprite->m_xOrigin)), oy(float(sprite->m_yOrigin))
    {
    }

    bool Inside(int32_t u, int32_t v) const { return u >= 0 && u < width && v >= 0 && v < height; }
    // Tests the float before it is converted to an int. A position of -0.3 would truncate to pixel
    // 0 and count as inside, and an infinite or huge value has no defined conversion. Not a number
    // fails the comparisons and is outside.
    bool InsideF(float u, float v) const
    {
        return u >= 0.0f && u < float(width) && v >= 0.0f && v < float(height);
    }
    // A pixel inside the image that is solid in the mask.
    bool Solid(int32_t u, int32_t v) const
    {
        if (!Inside(u, v))
            return false;
        if (mask == nullptr)
            return true;
        // The index is formed in 64 bits, since width times row can pass the range of an int in a
        // large picture. With width 10, pixel (3, 2) is byte 23; in a mask of 20 bytes it lies
        // past the end and is not solid.
        const int64_t at = int64_t(v) * width + u;
        return at < mask->size && mask->pixels[at] != 0;
    }
};

// floor and ceil as truncations after an offset, exact above -32768.
inline float FloorOffset(float v)
{
    // The offset makes the sum positive, where truncation equals floor: -2.5 becomes 32765.5,
    // truncates to 32765 and gives -3.
    return float(int32_t(v + 32768.0f) - 32768);
}
inline float CeilOffset(float v)
{
    // The negated floor of the negated value: 2.5 gives -2.5, whose floor -3 is negated to 3. The
    // negation also mirrors the range, so v may be at most 32768 here.
    return float(-(int32_t(-v + 32768.0f) - 32768));
}

inline float RoundHalfEven(float v)
{
    // Follows the current rounding mode, which by default takes halves to the even neighbour: 2.5
    // gives 2 and 3.5 gives 4.
    return std::nearbyint(v);
}

} // namespace

bool CSprite::CollidePoint(int32_t frame, int32_t x, int32_t y, int32_t px, int32_t py, float xscale,
                           float yscale, float angle)
{
    UnpackMasks();
    // Asked before the frame count, so a sprite that has neither masks nor frames answers true
    // here.
    if (!m_bMasksUnpacked)
        return true;
    if (m_frameCount <= 0)
        return false;
    const MaskView view(this, frame);
    // Half a pixel is added to the offset so that the centre of the room pixel is sampled. With x
    // = 10, origin 4 and scale 2, columns 10 and 11 give pixel 4, and 12 and 13 give pixel 5. With
    // scale -1, column 9 gives pixel 4 and column 10 pixel 3, so a mirrored picture shares no
    // column between two pixels.
    const float dx = float(px) - (float(x) - 0.5f);
    const float dy = float(py) - (float(y) - 0.5f);
    float u, v;
    if (std::fabs(angle) < 0.0001f)
    {
        u = std::floor(view.ox + dx / xscale);
        v = std::floor(view.oy + dy / yscale);
    }
    else
    {
        const Rotation r(angle);
        u = std::floor((dx * r.c + dy * r.s) / xscale + view.ox);
        v = std::floor((dy * r.c - dx * r.s) / yscale + view.oy);
    }
    // u and v are still floats at this point, so a scale of 0, which makes the quotient infinite,
    // ends here as a miss and never reaches the conversion below.
    if (!view.InsideF(u, v))
        return false;
    return view.Solid(int32_t(u), int32_t(v));
}

namespace
{

// The rectangle and ellipse tests: the pixels of the overlap of the
// instance box and the shape box, the ellipse keeping only those inside it.
bool CollideArea(CSprite* sprite, int32_t frame, const float box[4], int32_t x, int32_t y,
                 const float rect[4], float xscale, float yscale, float angle, bool ellipse)
{
    sprite->UnpackMasks();
    if (!sprite->m_bMasksUnpacked)
        return true;
    if (sprite->m_frameCount <= 0)
        return false;
    const MaskView view(sprite, frame);
    // The edges are truncated to whole pixels and both ends are visited: a box from 10 to 20 and a
    // shape from 15.7 to 30 give columns 15 to 20. When the two do not overlap, l passes r or t
    // passes b, the loops do not run and the answer is false.
    const int32_t l = int32_t(std::fmax(box[0], rect[0]));
    const int32_t t = int32_t(std::fmax(box[1], rect[1]));
    const int32_t r = int32_t(std::fmin(box[2], rect[2]));
    const int32_t b = int32_t(std::fmin(box[3], rect[3]));
    // Centre and radii come from the whole shape box rather than the overlap, so clipping to the
    // instance box does not change the form of the ellipse.
    const float cx = (rect[0] + rect[2]) / 2.0f, cy = (rect[1] + rect[3]) / 2.0f;
    const float rx = (rect[2] - rect[0]) / 2.0f, ry = (rect[3] - rect[1]) / 2.0f;
    const bool plain = xscale == 1.0f && yscale == 1.0f && std::fabs(angle) < 0.0001f;
    const Rotation rotation(plain ? 0.0f : angle);
    const float fx = float(x) - 0.5f, fy = float(y) - 0.5f;
    for (int32_t i = l; i <= r; ++i)
    {
        for (int32_t j = t; j <= b; ++j)
        {
            if (ellipse)
            {
                const float ex = (float(i) - cx) / rx, ey = (float(j) - cy) / ry;
                // For a shape box from 0 to 10 on both axes, (8, 8) gives 0.36 + 0.36 = 0.72 and
                // stays, while (9, 9) gives 1.28 and is skipped. The negated comparison also skips
                // not a number, which a radius of 0 yields at the centre.
                if (!(ex * ex + ey * ey <= 1.0f))
                    continue;
            }
            int32_t u, v;
            if (plain && !ellipse)
            {
                u = int32_t(float(i) - fx + view.ox);
                v = int32_t(float(j) - fy + view.oy);
            }
            else if (plain)
            {
                // The ellipse works in whole numbers when unscaled and unturned: column 12 with x
                // = 10 and origin 4 is pixel 6. Positions outside the image need no check of their
                // own, as Solid rejects them.
                u = i + int32_t(view.ox) - x;
                v = j + int32_t(view.oy) - y;
            }
            else
            {
                const float dx = float(i) - fx, dy = float(j) - fy;
                const float fu = std::floor((dx * rotation.c + dy * rotation.s) / xscale + view.ox);
                const float fv = std::floor((dy * rotation.c - dx * rotation.s) / yscale + view.oy);
                if (!view.InsideF(fu, fv))
                    continue;
                u = int32_t(fu);
                v = int32_t(fv);
            }
            if (view.Solid(u, v))
                return true;
        }
    }
    return false;
}

} // namespace

bool CSprite::CollideRectangle(int32_t frame, const float box[4], int32_t x, int32_t y, const float rect[4],
                               float xscale, float yscale, float angle)
{
    return CollideArea(this, frame, box, x, y, rect, xscale, yscale, angle, false);
}

bool CSprite::CollideEllipse(int32_t frame, const float box[4], int32_t x, int32_t y, const float rect[4],
                             float xscale, float yscale, float angle)
{
    return CollideArea(this, frame, box, x, y, rect, xscale, yscale, angle, true);
}

bool CSprite::CollideLine(int32_t frame, const float box[4], int32_t x, int32_t y, int32_t x1, int32_t y1,
                          int32_t x2, int32_t y2, float xscale, float yscale, float angle)
{
    UnpackMasks();
    if (!m_bMasksUnpacked)
        return true;
    if (m_frameCount < 1)
        return false;
    // A line along an axis becomes a rectangle of zero width or height. A single point is caught
    // here as well; in the stepping below it would divide 0 by 0.
    if (x1 == x2 || y1 == y2)
    {
        const float rect[4] = {float(x1), float(y1 < y2 ? y1 : y2), float(x2), float(y1 < y2 ? y2 : y1)};
        return CollideRectangle(frame, box, x, y, rect, xscale, yscale, angle);
    }
    const MaskView view(this, frame);
    const Rotation rotation(angle);
    const float fx = float(x) - 0.5f, fy = float(y) - 0.5f;
    // Maps one point of the line as CollidePoint does. One coordinate is usually fractional,
    // because the line is sampled at whole steps of the other.
    auto solidAt = [&](float px, float py)
    {
        const float dx = px - fx, dy = py - fy;
        const float u = std::floor((dx * rotation.c + dy * rotation.s) / xscale + view.ox);
        const float v = std::floor((dy * rotation.c - dx * rotation.s) / yscale + view.oy);
        return view.InsideF(u, v) && view.Solid(int32_t(u), int32_t(v));
    };
    // Steps along the longer axis, so that the other coordinate moves by at most one pixel a step
    // and the line has no gaps. From (0, 0) to (4, 10) the rows are walked, and row 5 samples x =
    // 2. A line at exactly 45 degrees goes by columns.
    if (std::abs(x2 - x1) < std::abs(y2 - y1))
    {
        // Both ends are exchanged together, which keeps the line the same but lets the loop count
        // upwards.
        const bool firstLower = y1 < y2;
        const float xa = float(firstLower ? x1 : x2), ya = float(firstLower ? y1 : y2);
        const float xb = float(firstLower ? x2 : x1), yb = float(firstLower ? y2 : y1);
        const float last = std::fmin(box[3], yb);
        // Only rows within both the line and the instance box are visited. The other axis is not
        // clipped; solidAt rejects samples beside the image.
        for (int32_t row = int32_t(std::fmax(box[1], ya)); float(row) <= last; ++row)
        {
            if (solidAt(xa + (float(row) - ya) * (xb - xa) / (yb - ya), float(row)))
                return true;
        }
        return false;
    }
    const bool firstLeft = x1 < x2;
    const float xa = float(firstLeft ? x1 : x2), ya = float(firstLeft ? y1 : y2);
    const float xb = float(firstLeft ? x2 : x1), yb = float(firstLeft ? y2 : y1);
    const float last = std::fmin(box[2], xb);
    // Same walk by columns: from (0, 10) to (10, 5), column 4 samples y = 10 + 4 * -5 / 10 = 8.
    for (int32_t column = int32_t(std::fmax(box[0], xa)); float(column) <= last; ++column)
    {
        if (solidAt(float(column), ya + (float(column) - xa) * (yb - ya) / (xb - xa)))
            return true;
    }
    return false;
}

bool CSprite::CollideSprite(int32_t frame1, const float box1[4], CSprite* sprite2, int32_t frame2,
                            const float box2[4], float x1, float y1, float xscale1, float yscale1,
                            float angle1, float x2, float y2, float xscale2, float yscale2, float angle2)
{
    const ProfileScope profile(PROFILE_PreciseCollision);
    // Zero scales are refused up front because the scaled and rotated paths use 1 / scale.
    if (sprite2 == nullptr || m_frameCount <= 0 || sprite2->m_frameCount <= 0 || xscale1 == 0.0f ||
        yscale1 == 0.0f || xscale2 == 0.0f || yscale2 == 0.0f)
        return false;
    UnpackMasks();
    sprite2->UnpackMasks();
    const MaskView a(this, frame1), b(sprite2, frame2);
    const int32_t l = int32_t(std::fmax(box1[0], box2[0]));
    const int32_t t = int32_t(std::fmax(box1[1], box2[1]));
    const int32_t r = int32_t(std::fmin(box1[2], box2[2]));
    const int32_t bottom = int32_t(std::fmin(box1[3], box2[3]));
    if (l > r || t > bottom)
        return false;

    const double e = g_MathEpsilon;
    const float high = float(1.0 + e), low = float(1.0 - e);
    // Scales within the epsilon of 1 count as unscaled. A mirrored scale of -1 lies below the band
    // and takes the scaled path.
    auto off = [&](float s) { return s > high || s < low; };
    const bool scaled = off(xscale1) || off(yscale1) || off(xscale2) || off(yscale2);
    const bool rotated =
        double(angle1) > e || double(angle1) < -e || double(angle2) > e || double(angle2) < -e;

    if (!scaled && !rotated)
    {
        // This path alone rounds the positions to whole pixels, which lets it run on integers: x1
        // = 10.5 becomes 10 and 11.5 becomes 12.
        const int32_t X1 = int32_t(RoundHalfEven(x1)), Y1 = int32_t(RoundHalfEven(y1));
        const int32_t X2 = int32_t(RoundHalfEven(x2)), Y2 = int32_t(RoundHalfEven(y2));
        const int32_t oxa = int32_t(a.ox), oya = int32_t(a.oy), oxb = int32_t(b.ox), oyb = int32_t(b.oy);
        for (int32_t i = l; i <= r; ++i)
        {
            for (int32_t j = t; j <= bottom; ++j)
            {
                if (a.Solid(i - X1 + oxa, j - Y1 + oya) && b.Solid(i - X2 + oxb, j - Y2 + oyb))
                    return true;
            }
        }
        return false;
    }

    // A position is taken one unit lower on a mirrored axis.
    const float ax = xscale1 < 0.0f ? x1 - 1.0f : x1, ay = yscale1 < 0.0f ? y1 - 1.0f : y1;
    // With x2 = 10, origin 4 and scale -1 the position becomes 9, so column 9 shows pixel 4 and
    // column 8 pixel 5, the same columns the half-pixel offset of CollidePoint gives.
    const float bx = xscale2 < 0.0f ? x2 - 1.0f : x2, by = yscale2 < 0.0f ? y2 - 1.0f : y2;
    const float rxa = 1.0f / xscale1, rya = 1.0f / yscale1, rxb = 1.0f / xscale2, ryb = 1.0f / yscale2;
    if (!rotated)
    {
        for (int32_t i = l; i <= r; ++i)
        {
            // Without rotation the mask column depends on i alone, so it is worked out once per
            // column of the overlap.
            const int32_t ua = int32_t(a.ox + (float(i) - ax) * rxa);
            const int32_t ub = int32_t(b.ox + (float(i) - bx) * rxb);
            for (int32_t j = t; j <= bottom; ++j)
            {
                const int32_t va = int32_t(a.oy + (float(j) - ay) * rya);
                const int32_t vb = int32_t(b.oy + (float(j) - by) * ryb);
                if (a.Solid(ua, va) && b.Solid(ub, vb))
                    return true;
            }
        }
        return false;
    }
    const Rotation ra(angle1), rb(angle2);
    for (int32_t i = l; i <= r; ++i)
    {
        for (int32_t j = t; j <= bottom; ++j)
        {
            const float dxa = float(i) - ax, dya = float(j) - ay;
            const float ua = (dxa * ra.c + dya * ra.s) * rxa + a.ox;
            const float va = (dya * ra.c - dxa * ra.s) * rya + a.oy;
            // Checked before truncation, which would pull -0.3 onto pixel 0, and before the second
            // sprite is mapped, which saves that work for samples outside the first.
            if (!a.InsideF(ua, va))
                continue;
            const float dxb = float(i) - bx, dyb = float(j) - by;
            const float ub = (dxb * rb.c + dyb * rb.s) * rxb + b.ox;
            const float vb = (dyb * rb.c - dxb * rb.s) * ryb + b.oy;
            if (!b.InsideF(ub, vb))
                continue;
            if (a.Solid(int32_t(ua), int32_t(va)) && b.Solid(int32_t(ub), int32_t(vb)))
                return true;
        }
    }
    return false;
}

bool CSprite::CollideSpriteAlt(int32_t frame1, const float box1[4], CSprite* sprite2, int32_t frame2,
                               const float box2[4], float x1, float y1, float xscale1, float yscale1,
                               float angle1, float x2, float y2, float xscale2, float yscale2, float angle2)
{
    const ProfileScope profile(PROFILE_PreciseCollision);
    if (sprite2 == nullptr || xscale1 == 0.0f || yscale1 == 0.0f || xscale2 == 0.0f || yscale2 == 0.0f)
        return false;
    UnpackMasks();
    sprite2->UnpackMasks();
    const MaskView a(this, frame1), b(sprite2, frame2);
    // Samples start at the centre of the first pixel and stop before the rounded-up end: an
    // overlap from 10.3 to 12.2 gives 10.5, 11.5 and 12.5. Boxes that merely touch at 10 give left
    // = 10.5 and right = 10, hence no sample, where CollideSprite still examines column 10.
    const float left = FloorOffset(std::fmax(box1[0], box2[0])) + 0.5f;
    const float right = CeilOffset(std::fmin(box1[2], box2[2]));
    const float top = FloorOffset(std::fmax(box1[1], box2[1])) + 0.5f;
    const float bottom = CeilOffset(std::fmin(box1[3], box2[3]));
    const double e = g_MathEpsilon;
    const bool rotatedA = double(angle1) > e || double(angle1) < -e;
    const bool rotatedB = double(angle2) > e || double(angle2) < -e;
    const float rxa = 1.0f / xscale1, rya = 1.0f / yscale1, rxb = 1.0f / xscale2, ryb = 1.0f / yscale2;

    if (!rotatedA && !rotatedB)
    {
        float ua = a.ox + (left - x1) * rxa;
        float ub = b.ox + (left - x2) * rxb;
        // ua and ub advance by one reciprocal scale per column instead of being computed anew. The
        // steps stand in the loop header so that the continue below keeps them matched to x.
        for (float x = left; x < right; x += 1.0f, ua += rxa, ub += rxb)
        {
            // Outside either image no row of this column can hit, so the whole column is skipped.
            if (!(ua >= 0.0f && ua < float(a.width) && ub >= 0.0f && ub < float(b.width)))
                continue;
            for (float y = top; y < bottom; y += 1.0f)
            {
                const float va = a.oy + (y - y1) * rya;
                if (!(va >= 0.0f && va < float(a.height)) || !a.Solid(int32_t(ua), int32_t(va)))
                    continue;
                const float vb = b.oy + (y - y2) * ryb;
                if (vb >= 0.0f && vb < float(b.height) && b.Solid(int32_t(ub), int32_t(vb)))
                    return true;
            }
        }
        return false;
    }
    const Rotation ra(rotatedA ? angle1 : 0.0f), rb(rotatedB ? angle2 : 0.0f);
    // One sprite's mask pixel of a sample point.
    auto map = [](const MaskView& view, bool rotated, const Rotation& rot, float rx, float ry, float px,
                  float py, float sx, float sy, float* u, float* v)
    {
        // Sampling at pixel centres needs no shift for mirrored axes: position 10, origin 4 and
        // scale -1 take sample 9.5 to 4.5, pixel 4. A sprite that is not turned keeps the plain
        // formula even when the other one is.
        const float dx = sx - px, dy = sy - py;
        if (rotated)
        {
            *u = (dx * rot.c + dy * rot.s) * rx + view.ox;
            *v = (dy * rot.c - dx * rot.s) * ry + view.oy;
        }
        else
        {
            *u = view.ox + dx * rx;
            *v = view.oy + dy * ry;
        }
    };
    for (float x = left; x < right; x += 1.0f)
    {
        for (float y = top; y < bottom; y += 1.0f)
        {
            float ua, va, ub, vb;
            map(a, rotatedA, ra, rxa, rya, x1, y1, x, y, &ua, &va);
            if (!a.InsideF(ua, va))
                continue;
            map(b, rotatedB, rb, rxb, ryb, x2, y2, x, y, &ub, &vb);
            if (!b.InsideF(ub, vb))
                continue;
            if (a.Solid(int32_t(ua), int32_t(va)) && b.Solid(int32_t(ub), int32_t(vb)))
                return true;
        }
    }
    return false;
}

bool CSprite::FindSkeletonSlots(CInstance* instance, int32_t list, float px, float py)
{
    // True means only that the search was run, not that a slot was found.
    if (instance == nullptr || list < 0 || m_kind != SPRITE_KIND_SKELETON || m_pSkeleton == nullptr)
        return false;
    float frame = instance->GetImageIndex();
    if (CSkeletonInstance* s = instance->GetSkeletonAnimation())
    {
        // The image index is wrapped into the length of track 0 when the instance has a skeleton
        // animation; without one it is passed on as it is. A length of 0 or less, or an infinite
        // one, also leaves it unchanged.
        frame = Math_WrapInto(frame, s->GetTrackFrameCount(this, 0));
    }
    m_pSkeleton->FindSlotsAt(instance, nullptr, nullptr, list, frame, instance->m_x, instance->m_y,
                             instance->m_imageXScale, instance->m_imageYScale, instance->m_imageAngle, px,
                             py);
    return true;
}
