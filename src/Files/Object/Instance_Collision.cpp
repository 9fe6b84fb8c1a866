// The exact collision tests of an instance.
#include "Files/Object/Instance_Collision.h"
#include "Files/Support/Support_Profiler.h"

#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_SpriteServices.h"
#include "Files/Runner/Runner_GameFlags.h"

#include <algorithm>
#include <cmath>

namespace
{

// std::lrint follows the current rounding mode, by default to the nearest whole number with halves
// going to the even one: 2.5 gives 2 and 3.5 gives 4.
float Rint(float v)
{
    return float(std::lrint(v));
}

int32_t IRint(float v)
{
    return int32_t(std::lrint(v));
}

// Asked again after anything that runs the instance's events, since those may set the flag.
bool Dead(const CInstance* instance)
{
    return (instance->m_instanceFlags & INSTANCE_DEAD) != 0;
}

// Built anew for each call into the sprite layer, so that it carries what the instance's events
// may just have changed.
SkeletonPose PoseOf(const CInstance* instance)
{
    return {instance->m_imageIndex,  instance->m_x,           instance->m_y,
            instance->m_imageXScale, instance->m_imageYScale, instance->m_imageAngle};
}

// The caller picks the sprite and frame, because Collision_Instance passes a truncated frame on
// one path. The box goes in as a pointer, so the caller's array must live through the call that
// uses the pose.
SpriteCollisionPose SpritePoseOf(const CInstance* instance, int32_t sprite, float imageIndex,
                                 const float* box)
{
    return {sprite,
            imageIndex,
            box,
            instance->m_x,
            instance->m_y,
            instance->m_imageXScale,
            instance->m_imageYScale,
            instance->m_imageAngle};
}

// A skeleton's own bounds replace the instance's box when it has them. The
// pose runs the instance's events (skeletonBoundingBox), which may move it,
// change its sprite or destroy it: what follows reads the instance again.
void ApplySkeletonBox(CInstance* instance)
{
    const InstanceSpriteServices& sprites = Instance_SpriteServices();
    // Returning here leaves the out-of-date flag as it was, so the caller still falls back to
    // Compute_BoundingBox.
    if (instance->m_pSkeleton == nullptr || sprites.skeletonBoundingBox == nullptr)
        return;
    float box[4];
    if (!sprites.skeletonBoundingBox(instance, instance->m_pSkeleton, box, PoseOf(instance)))
        return;
    // Only the fields change here. Instance_RefreshCollisionBox tells the collision tree itself,
    // with the box it saved before.
    instance->m_bboxLeft = box[0];
    instance->m_bboxTop = box[1];
    instance->m_bboxRight = box[2];
    instance->m_bboxBottom = box[3];
    // The precise flag lets the rectangle, ellipse and line tests go on to the skeleton's
    // polygons. Clearing the dirty flag keeps the next check from replacing this box with the
    // sprite's.
    instance->m_instanceFlags |= INSTANCE_PRECISE;
    instance->m_instanceFlags &= ~INSTANCE_BBOX_DIRTY;
}

// The common start of the shape tests: the skeleton made and its box
// taken, or the box recomputed when out of date.
void PrepareShapeTest(CInstance* instance)
{
    // Called for its effect: ApplySkeletonBox reads m_pSkeleton directly, so the skeleton has to
    // be made first.
    instance->GetSkeletonAnimation();
    ApplySkeletonBox(instance);
    if ((instance->m_instanceFlags & INSTANCE_BBOX_DIRTY) != 0)
        Compute_BoundingBox(instance, true);
}

// The shape sprite with at least one frame; false when there is none.
bool ShapeSprite(const CInstance* instance, InstanceSpriteInfo* info)
{
    // The frame count is read only once the sprite was described, so info is not looked at after a
    // failure.
    return Instance_DescribeSprite(instance->ShapeSpriteIndex(), info) && info->frameCount > 0;
}

void BoxOf(const CInstance* instance, float box[4])
{
    box[0] = instance->m_bboxLeft;
    box[1] = instance->m_bboxTop;
    box[2] = instance->m_bboxRight;
    box[3] = instance->m_bboxBottom;
}

// --- Separating axes ---

struct Axis
{
    float x, y;
};

// Turns the edge a quarter turn and divides by its length: (0, 0)-(3, 4) gives (-0.8, 0.6). An
// edge of no length gives NaN, for which the callers' "apart" comparisons are false, so such an
// axis separates nothing.
Axis EdgeNormal(float x0, float y0, float x1, float y1)
{
    const float dx = x1 - x0, dy = y1 - y0;
    const float length = std::sqrt(dx * dx + dy * dy);
    return {-dy / length, dx / length};
}

// The box is convex, so the extremes of its four corners bound its whole shadow on the axis.
void Project(const OrientedBox& box, const Axis& axis, float* lo, float* hi)
{
    *lo = *hi = box.x[0] * axis.x + box.y[0] * axis.y;
    for (int i = 1; i < 4; ++i)
    {
        const float p = box.x[i] * axis.x + box.y[i] * axis.y;
        *lo = std::min(*lo, p);
        *hi = std::max(*hi, p);
    }
}

// Opposite sides are parallel, so two neighbouring edges give all the directions needed. This
// still holds for a box stretched in x, as the ellipse test makes it.
void BoxAxes(const OrientedBox& box, Axis axes[2])
{
    axes[0] = EdgeNormal(box.x[0], box.y[0], box.x[1], box.y[1]);
    axes[1] = EdgeNormal(box.x[1], box.y[1], box.x[2], box.y[2]);
}

} // namespace

bool OrientedBox_Overlap(const OrientedBox& a, const OrientedBox& b)
{
    Axis axes[4];
    BoxAxes(a, axes);
    BoxAxes(b, axes + 2);
    // Two rectangles are apart exactly when one of their four edge normals shows a gap, so the
    // first gap settles it.
    for (const Axis& axis : axes)
    {
        float aLo, aHi, bLo, bHi;
        Project(a, axis, &aLo, &aHi);
        Project(b, axis, &bLo, &bHi);
        // With squares 0..2 and 2..4 in x, the second axis is (-1, 0) and the shadows are -2..0
        // and -4..-2: aLo equals bHi, so they are apart.
        if (aHi <= bLo || aLo >= bHi)
            return false;
    }
    return true;
}

bool OrientedBox_ContainsPoint(const OrientedBox& box, float px, float py)
{
    Axis axes[2];
    BoxAxes(box, axes);
    for (const Axis& axis : axes)
    {
        float lo, hi;
        Project(box, axis, &lo, &hi);
        const float p = px * axis.x + py * axis.y;
        // Strict on both ends, so a point on an edge is outside. Written as a negation, it also
        // answers false when a box without width or height gives a NaN axis.
        if (!(lo < p && p < hi))
            return false;
    }
    return true;
}

bool OrientedBox_OverlapEllipse(const OrientedBox& box, float cx, float cy, float a, float b)
{
    // Scaled in x so that the ellipse becomes a circle of radius |b|.
    const float k = std::fabs(b / a);
    // With a = 4 and b = 2, k is 0.5 and the circle's radius is 2. Box and centre are scaled
    // alike, which keeps overlaps as they were. CollisionEllipse sends flat ellipses elsewhere, so
    // its a is not zero.
    const float radius = std::fabs(b);
    OrientedBox scaled = box;
    for (float& x : scaled.x)
        x *= k;
    const float scx = cx * k;
    Axis axes[2];
    // Taken from the scaled box: stretching in x changes the directions of a rotated box's
    // normals.
    BoxAxes(scaled, axes);
    for (const Axis& axis : axes)
    {
        float lo, hi;
        Project(scaled, axis, &lo, &hi);
        // On a unit axis a circle covers its centre's position plus and minus the radius. This is
        // why EdgeNormal has to divide by the length.
        const float d = scx * axis.x + cy * axis.y;
        if (d - radius >= hi || lo >= d + radius)
            return false;
    }
    return true;
}

bool OrientedBox_OverlapSegment(const OrientedBox& box, float x1, float y1, float x2, float y2)
{
    Axis axes[3];
    BoxAxes(box, axes);
    // Across its own direction the segment shrinks to one value, so this axis finds a box lying
    // wholly on one side of the line. For a segment of no length it is NaN and the box's two axes
    // decide.
    axes[2] = EdgeNormal(x1, y1, x2, y2);
    for (const Axis& axis : axes)
    {
        float lo, hi;
        Project(box, axis, &lo, &hi);
        const float p1 = x1 * axis.x + y1 * axis.y;
        const float p2 = x2 * axis.x + y2 * axis.y;
        if (std::min(p1, p2) >= hi || lo >= std::max(p1, p2))
            return false;
    }
    return true;
}

// The border counts as inside: for the rectangle (0, 0)-(4, 2) and the point (4, 1), dx is 1 and
// dy is 0, which makes exactly 1. A rectangle without width or height divides by zero and answers
// false.
bool PointInEllipse(float left, float top, float right, float bottom, float px, float py)
{
    const double cx = (double(left) + double(right)) / 2.0;
    const double cy = (double(top) + double(bottom)) / 2.0;
    const double rx = (double(right) - double(left)) / 2.0;
    const double ry = (double(bottom) - double(top)) / 2.0;
    const double dx = (double(px) - cx) / rx;
    const double dy = (double(py) - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
}

// --- Shape tests ---

namespace
{

// The start of a shape test: the skeleton made and its box taken, or the
// box recomputed when out of date; false for a dead instance.
bool BeginShapeTest(CInstance* self)
{
    PrepareShapeTest(self);
    // Checked after the preparation, because the skeleton's events may have destroyed the instance
    // during it.
    return !Dead(self);
}

// The rest of a shape test once its box test passed: the shape sprite must
// have frames, a rotated rectangle's oriented box must meet the shape
// (orientedMeets), and a precise test asked for where the shape is precise
// answers through the skeleton's polygons (skeletonShape with s1..s4) or
// the mask (maskMeets, given the services and the box). Where the sprite
// layer has no such test the box answers. The sprite layer installs the
// mask tests.
template <typename Oriented, typename Mask>
bool FinishShapeTest(CInstance* self, bool precise, bool preciseByKind, Oriented orientedMeets,
                     int32_t skeletonShape, float s1, float s2, float s3, float s4, Mask maskMeets)
{
    InstanceSpriteInfo info;
    if (!ShapeSprite(self, &info))
        return false;
    if (info.collisionKind == SPRITE_COLLISION_ROTATED)
    {
        OrientedBox box;
        self->GetOrientedBox(&box);
        if (!orientedMeets(box))
            return false;
    }
    // The point test goes by the sprite's kind, the other shapes by the instance's flag, which
    // ApplySkeletonBox also sets. A skeleton with bounds of its own is therefore precise for those
    // shapes whatever its sprite's kind.
    const bool preciseShape = preciseByKind ? info.collisionKind == SPRITE_COLLISION_PRECISE
                                            : (self->m_instanceFlags & INSTANCE_PRECISE) != 0;
    if (!precise || !preciseShape)
        return true;
    const InstanceSpriteServices& sprites = Instance_SpriteServices();
    if (self->m_pSkeleton != nullptr)
        return sprites.skeletonCollideShape == nullptr ||
               sprites.skeletonCollideShape(self->m_pSkeleton, PoseOf(self), skeletonShape, s1, s2, s3, s4);
    float box[4];
    BoxOf(self, box);
    return maskMeets(sprites, box);
}

// A box test against the rectangle of (x1, y1)-(x2, y2) in either order,
// with a margin past the box's right and bottom edges.
bool MissesBox(const CInstance* self, float x1, float y1, float x2, float y2, float margin)
{
    // With a right edge of 10 and a margin of 1, x = 10.5 hits and x = 11 misses. With a margin of
    // 0, x = 10 already misses. The left and top edges themselves hit under either margin.
    return std::min(x1, x2) >= self->m_bboxRight + margin || self->m_bboxLeft > std::max(x1, x2) ||
           std::min(y1, y2) >= self->m_bboxBottom + margin || self->m_bboxTop > std::max(y1, y2);
}

} // namespace

bool CInstance::CollisionPoint(bool precise, float px, float py)
{
    // The point goes in as a rectangle whose corners coincide.
    if (!BeginShapeTest(this) || MissesBox(this, px, py, px, py, 1.0f))
        return false;
    return FinishShapeTest(
        this, precise, true, [&](const OrientedBox& box) { return OrientedBox_ContainsPoint(box, px, py); },
        SKELETON_SHAPE_POINT, px, py, px, py,
        [&](const InstanceSpriteServices& sprites, const float box[4])
        {
            return sprites.collidePoint == nullptr ||
                   sprites.collidePoint(ShapeSpriteIndex(), m_imageIndex, box, IRint(m_x), IRint(m_y),
                                        IRint(px), IRint(py), m_imageXScale, m_imageYScale, m_imageAngle);
        });
}

bool CInstance::CollisionRectangle(bool precise, float x1, float y1, float x2, float y2)
{
    // Only this shape's margin depends on the option: without integer boxes a rectangle that just
    // touches the right or bottom edge misses.
    if (!BeginShapeTest(this) ||
        MissesBox(this, x1, y1, x2, y2, g_bOptionIntegerCollisionBoxes ? 1.0f : 0.0f))
        return false;
    // Corners given in reverse order only flip the direction of the normals. Both boxes are
    // projected on the same axis, so the answer stays the same.
    const OrientedBox rect = {{x1, x2, x2, x1}, {y1, y1, y2, y2}};
    // The mask test gets ordered, rounded corners, while the skeleton test below gets them as the
    // caller gave them.
    const int32_t rounded[4] = {IRint(std::min(x1, x2)), IRint(std::min(y1, y2)), IRint(std::max(x1, x2)),
                                IRint(std::max(y1, y2))};
    return FinishShapeTest(
        this, precise, false, [&](const OrientedBox& box) { return OrientedBox_Overlap(box, rect); },
        SKELETON_SHAPE_RECTANGLE, x1, y1, x2, y2,
        [&](const InstanceSpriteServices& sprites, const float box[4])
        {
            return sprites.collideRectangle == nullptr ||
                   sprites.collideRectangle(ShapeSpriteIndex(), m_imageIndex, box, IRint(m_x), IRint(m_y),
                                            rounded, m_imageXScale, m_imageYScale, m_imageAngle);
        });
}

bool CInstance::CollisionEllipse(bool precise, float x1, float y1, float x2, float y2)
{
    if (!BeginShapeTest(this) || MissesBox(this, x1, y1, x2, y2, 1.0f))
        return false;
    // An ellipse that rounds to no width or height, such as x from 3.2 to 3.4, is tested as a
    // rectangle. This also keeps zero radii out of the divisions below. The call starts the shape
    // test over, skeleton events included.
    if (Rint(x1) == Rint(x2) || Rint(y1) == Rint(y2))
        return CollisionRectangle(precise, x1, y1, x2, y2);
    const float rl = Rint(std::min(x1, x2)), rt = Rint(std::min(y1, y2));
    const float rr = Rint(std::max(x1, x2)), rb = Rint(std::max(y1, y2));
    const float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
    // When the centre is level with the box in x or y, the nearest part of the box is a side and
    // the box test was enough. Otherwise it is a corner, and one corner must lie in the ellipse.
    const bool spans = (cx >= m_bboxLeft && cx <= m_bboxRight) || (cy >= m_bboxTop && cy <= m_bboxBottom);
    if (!spans)
    {
        // Truncation goes toward zero, so -3.7 becomes -3, where Rint would give -4.
        const float l = std::trunc(m_bboxLeft), t = std::trunc(m_bboxTop);
        const float r = std::trunc(m_bboxRight), b = std::trunc(m_bboxBottom);
        // For the ellipse in (0, 0)-(10, 10) and a box from (9, 9) to (20, 20), the nearest corner
        // gives 0.64 + 0.64 = 1.28. That is over 1, so they miss although their rectangles
        // overlap.
        if (!PointInEllipse(rl, rt, rr, rb, l, t) && !PointInEllipse(rl, rt, rr, rb, r, t) &&
            !PointInEllipse(rl, rt, rr, rb, r, b) && !PointInEllipse(rl, rt, rr, rb, l, b))
            return false;
    }
    // The values are whole already, so the casts lose nothing.
    const int32_t rounded[4] = {int32_t(rl), int32_t(rt), int32_t(rr), int32_t(rb)};
    return FinishShapeTest(
        this, precise, false,
        [&](const OrientedBox& box) {
            return OrientedBox_OverlapEllipse(box, cx, cy, std::fabs(x2 - x1) / 2.0f,
                                              std::fabs(y2 - y1) / 2.0f);
        },
        SKELETON_SHAPE_ELLIPSE, rl, rt, rr, rb,
        [&](const InstanceSpriteServices& sprites, const float box[4])
        {
            return sprites.collideEllipse == nullptr ||
                   sprites.collideEllipse(ShapeSpriteIndex(), m_imageIndex, box, IRint(m_x), IRint(m_y),
                                          rounded, m_imageXScale, m_imageYScale, m_imageAngle);
        });
}

bool CInstance::CollisionLine(bool precise, float x1, float y1, float x2, float y2)
{
    if (!BeginShapeTest(this) || MissesBox(this, x1, y1, x2, y2, 1.0f))
        return false;
    // The part of the segment over the box's columns, left to right.
    float xa = x1, ya = y1, xb = x2, yb = y2;
    // Both coordinates are swapped together, so it stays the same segment, now with xa <= xb as
    // the cuts below need.
    if (xb < xa)
    {
        std::swap(xa, xb);
        std::swap(ya, yb);
    }
    // The box test made sure that xb reaches the left edge, so xb - xa is above zero here. For (0,
    // 0)-(10, 10) and a left edge of 4, the start moves to (4, 4).
    if (xa < m_bboxLeft)
    {
        ya = ya + (m_bboxLeft - xa) * (yb - ya) / (xb - xa);
        xa = m_bboxLeft;
    }
    // Cuts at the same one-unit margin as the box test, from the start already moved. With a right
    // edge of 7 the example's end becomes (8, 8).
    if (xb > m_bboxRight + 1.0f)
    {
        yb = ya + (m_bboxRight + 1.0f - xa) * (yb - ya) / (xb - xa);
        xb = m_bboxRight + 1.0f;
    }
    // Catches a segment that passes a corner of the box: (0, 0)-(10, 10) against a box from (8, 0)
    // to (20, 5) is cut to start at (8, 8), below the limit of 6.
    if ((m_bboxTop > ya && m_bboxTop > yb) || (ya >= m_bboxBottom + 1.0f && yb >= m_bboxBottom + 1.0f))
        return false;
    const int32_t segment[4] = {IRint(xa), IRint(ya), IRint(xb), IRint(yb)};
    return FinishShapeTest(
        this, precise, false,
        [&](const OrientedBox& box) { return OrientedBox_OverlapSegment(box, xa, ya, xb, yb); },
        SKELETON_SHAPE_LINE, xa, ya, xb, yb,
        [&](const InstanceSpriteServices& sprites, const float box[4])
        {
            return sprites.collideLine == nullptr ||
                   sprites.collideLine(ShapeSpriteIndex(), m_imageIndex, box, IRint(m_x), IRint(m_y), segment,
                                       m_imageXScale, m_imageYScale, m_imageAngle);
        });
}

// --- Instance against instance ---

namespace
{

// a has a skeleton.
bool CollisionSkeleton(CInstance* a, CInstance* b, bool precise)
{
    for (CInstance* instance : {a, b})
    {
        instance->GetSkeletonAnimation();
        ApplySkeletonBox(instance);
    }
    // Done once both skeletons have had their turn, since the events run for one may have put the
    // other's box out of date.
    Instance_EnsureBoundingBox(a);
    Instance_EnsureBoundingBox(b);
    // The margin is 1 here whatever g_bOptionIntegerCollisionBoxes says, unlike in
    // Collision_Instance.
    if (b->m_bboxLeft >= a->m_bboxRight + 1.0f || a->m_bboxLeft >= b->m_bboxRight + 1.0f ||
        b->m_bboxTop >= a->m_bboxBottom + 1.0f || a->m_bboxTop >= b->m_bboxBottom + 1.0f)
        return false;
    InstanceSpriteInfo sb;
    if (!Instance_DescribeSprite(b->ShapeSpriteIndex(), &sb))
        return false;
    if (sb.frameCount <= 0 || !precise)
        return sb.frameCount > 0;
    InstanceSpriteInfo sa;
    // Judged by a's own sprite, not its shape sprite: Collision_Instance passes an instance as a
    // only when its mask index is negative.
    const bool aPrecise =
        Instance_DescribeSprite(a->m_spriteIndex, &sa) && sa.collisionKind == SPRITE_COLLISION_PRECISE;
    // One precise side is enough to go on. With neither precise, the overlap of the boxes is the
    // answer.
    if (!aPrecise && sb.collisionKind != SPRITE_COLLISION_PRECISE)
        return true;
    const InstanceSpriteServices& sprites = Instance_SpriteServices();
    if (b->m_pSkeleton != nullptr)
    {
        if (sprites.skeletonCollideSkeleton == nullptr)
            return true; // without the sprite layer: the bounding-box answer
        return sprites.skeletonCollideSkeleton(a->m_pSkeleton, PoseOf(a), b->m_pSkeleton, PoseOf(b));
    }
    if (sprites.skeletonCollideSprite == nullptr)
        return true; // without the sprite layer: the bounding-box answer
    float box[4];
    BoxOf(b, box);
    return sprites.skeletonCollideSprite(a->m_pSkeleton, PoseOf(a),
                                         SpritePoseOf(b, b->ShapeSpriteIndex(), b->m_imageIndex, box));
}

} // namespace

void Instance_RefreshCollisionBox(CInstance* instance)
{
    // (A skeleton whose sprite was deleted goes first.)
    if (instance->m_pSkeleton != nullptr && instance->GetSkeletonAnimation() != nullptr &&
        Instance_SpriteServices().skeletonBoundingBox != nullptr)
    {
        // Saved before ApplySkeletonBox overwrites the fields, because the tree update takes the
        // previous box.
        const float old[4] = {instance->m_bboxLeft, instance->m_bboxTop, instance->m_bboxRight,
                              instance->m_bboxBottom};
        ApplySkeletonBox(instance);
        // Still dirty means the skeleton gave no bounds, and the box is then computed from the
        // sprite or mask below.
        if ((instance->m_instanceFlags & INSTANCE_BBOX_DIRTY) == 0)
        {
            Collision_UpdateInstance(instance, old);
            return;
        }
    }
    Compute_BoundingBox(instance, true);
}

bool Collision_Instance(CInstance* a, CInstance* b, bool precise, bool refreshBoxes)
{
    const ProfileScope profile(PROFILE_Collision_Instance);
    if (a == b || Dead(a) || Dead(b))
        return false;
    // A mask index set on the instance takes precedence over its skeleton and leads to the sprite
    // tests below.
    if (a->GetSkeletonAnimation() != nullptr && a->m_maskIndex < 0)
        return CollisionSkeleton(a, b, precise);
    // Swapped, because CollisionSkeleton needs the one with the skeleton first. Overlap is the
    // same either way round.
    if (b->GetSkeletonAnimation() != nullptr && b->m_maskIndex < 0)
        return CollisionSkeleton(b, a, precise);
    // Without refreshBoxes the boxes are used as they stand. The skeleton path above brings them
    // up to date regardless.
    if (refreshBoxes)
    {
        Instance_EnsureBoundingBox(b);
        Instance_EnsureBoundingBox(a);
    }
    // With a's right edge at 10, integer boxes let b's left edge at 10.5 overlap, since the limit
    // is 11. Otherwise the limit is just under 10, so boxes that only touch are apart.
    const float m = g_bOptionIntegerCollisionBoxes ? 1.0f : -0.00001f;
    if (b->m_bboxLeft >= a->m_bboxRight + m || a->m_bboxLeft >= b->m_bboxRight + m ||
        b->m_bboxTop >= a->m_bboxBottom + m || a->m_bboxTop >= b->m_bboxBottom + m)
        return false;
    InstanceSpriteInfo sa, sb;
    if (!ShapeSprite(a, &sa) || !ShapeSprite(b, &sb))
        return false;
    // One rotated side is enough to need both oriented boxes, since the test works on two sets of
    // corners.
    if (sa.collisionKind == SPRITE_COLLISION_ROTATED || sb.collisionKind == SPRITE_COLLISION_ROTATED)
    {
        OrientedBox boxA, boxB;
        a->GetOrientedBox(&boxA);
        b->GetOrientedBox(&boxB);
        if (!OrientedBox_Overlap(boxA, boxB))
            return false;
    }
    if (!precise)
        return true;
    if (sa.collisionKind != SPRITE_COLLISION_PRECISE && sb.collisionKind != SPRITE_COLLISION_PRECISE)
        return true;
    const InstanceSpriteServices& sprites = Instance_SpriteServices();
    float boxA[4], boxB[4];
    BoxOf(a, boxA);
    BoxOf(b, boxB);
    if (g_bOptionIntegerCollisionBoxes)
    {
        if (sprites.collideSprite == nullptr)
            return true; // no sprite layer: the bounding-box answer
        return sprites.collideSprite(SpritePoseOf(a, a->ShapeSpriteIndex(), a->m_imageIndex, boxA),
                                     SpritePoseOf(b, b->ShapeSpriteIndex(), b->m_imageIndex, boxB));
    }
    if (sprites.collideSpriteAlt == nullptr)
        return true; // no sprite layer: the bounding-box answer
    // This test gets whole frame numbers, 2.7 becoming 2, while collideSprite above gets the image
    // index unchanged.
    return sprites.collideSpriteAlt(
        SpritePoseOf(a, a->ShapeSpriteIndex(), std::trunc(a->m_imageIndex), boxA),
        SpritePoseOf(b, b->ShapeSpriteIndex(), std::trunc(b->m_imageIndex), boxB));
}
