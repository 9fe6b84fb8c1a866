// The instance's bounding box and oriented box, and the sprite services
// they are computed from.
#include "Files/Object/Collision_Tree.h"
#include "Files/Support/Support_Profiler.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Instance_SpriteServices.h"
#include "Files/Runner/Runner_GameFlags.h"

#include <algorithm>
#include <cmath>

namespace
{

// Starts with every pointer null, in which state no sprite can be described and each box is a
// point.
InstanceSpriteServices g_SpriteServices = {};

// lrint follows the current rounding mode, by default to nearest with halves to even: 2.5 gives 2
// and 3.5 gives 4.
float Rint(float v)
{
    return float(std::lrint(v));
}

// Both the sprite's flag and the service are needed; without the service such a sprite is measured
// by its plain box.
bool UsesNineSlice(const InstanceSpriteInfo& info)
{
    return info.nineSlice && g_SpriteServices.nineSliceBBox != nullptr;
}

// Corner extents (l, t, r, b) of the shape around the origin, scaled.
void ShapeExtents(int32_t sprite, const InstanceSpriteInfo& info, float xscale, float yscale, float* l,
                  float* t, float* r, float* b)
{
    if (UsesNineSlice(info))
    {
        // The service gets the scales and its box is taken as relative to the origin, so no origin
        // is subtracted and no scale applied here.
        float box[4];
        g_SpriteServices.nineSliceBBox(sprite, xscale, yscale, box);
        *l = box[0];
        *t = box[1];
        *r = box[2];
        *b = box[3];
        return;
    }
    // Box edges name pixels, both included, hence the 1 on the far side: edges 0 and 15 with
    // origin 8 and scale 2 give -16 and 16. A negative scale leaves l above r, so callers must not
    // count on their order.
    const float ox = float(info.originX), oy = float(info.originY);
    *l = (std::min(info.bboxLeft, info.bboxRight) - ox) * xscale;
    *r = (std::max(info.bboxLeft, info.bboxRight) - ox + 1.0f) * xscale;
    *t = (std::min(info.bboxTop, info.bboxBottom) - oy) * yscale;
    *b = (std::max(info.bboxTop, info.bboxBottom) - oy + 1.0f) * yscale;
}

// One axis of an unrotated box: from the sprite's box edges (lo, hi), its
// origin, the scale and the position; ordered, and in integer mode rounded
// with the far edge on the last covered pixel.
void AxisSpan(float lo, float hi, int32_t origin, float scale, float position, bool integer, float* first,
              float* last)
{
    // With edges 0 and 15, origin 8, scale 1 and position 100, a is 92 and b is 108; integer mode
    // then stores 92 and 107.
    float a = (lo - float(origin)) * scale + position;
    float b = (hi - lo + 1.0f) * scale + a;
    if (integer)
    {
        a = Rint(a);
        b = Rint(b);
    }
    // Scale -1 gives 108 and 92 for the same sprite. Swapping before the 1 comes off makes the
    // larger edge lose it, so the mirrored box is 92 to 107 as well.
    if (b < a)
        std::swap(a, b);
    *first = a;
    *last = integer ? b - 1.0f : b;
}

} // namespace

bool g_InstanceSkeletonSprites = false;

// The table is copied, so the caller's may go afterwards; null puts the empty one back.
void Instance_SetSpriteServices(const InstanceSpriteServices* services)
{
    g_SpriteServices = services != nullptr ? *services : InstanceSpriteServices{};
}

const InstanceSpriteServices& Instance_SpriteServices()
{
    return g_SpriteServices;
}

bool Instance_DescribeSprite(int32_t sprite, InstanceSpriteInfo* out)
{
    // No sprite has a negative index (an instance without a sprite asks
    // with -1 every step).
    return sprite >= 0 && g_SpriteServices.describe != nullptr && g_SpriteServices.describe(sprite, out);
}

bool Instance_SpriteExists(int32_t sprite)
{
    InstanceSpriteInfo info;
    return Instance_DescribeSprite(sprite, &info);
}

// With updateTree false a tree entry stays filed under its old rectangle; Collision_EnterInstance
// asks for that because it inserts the instance itself.
void Compute_BoundingBox(CInstance* instance, bool updateTree)
{
    const ProfileScope profile(PROFILE_Compute_BoundingBox);
    // Taken before the fields are overwritten: Collision_UpdateInstance looks for the tree entry
    // under this box.
    const float old[4] = {instance->m_bboxLeft, instance->m_bboxTop, instance->m_bboxRight,
                          instance->m_bboxBottom};
    const int32_t sprite = instance->ShapeSpriteIndex();
    InstanceSpriteInfo info;
    if (!Instance_DescribeSprite(sprite, &info))
    {
        // Without a sprite the box shrinks to the position, and the tree is still told, since an
        // entry made with an earlier sprite has to move.
        instance->m_bboxLeft = instance->m_bboxRight = instance->m_x;
        instance->m_bboxTop = instance->m_bboxBottom = instance->m_y;
        instance->m_instanceFlags &= ~(INSTANCE_PRECISE | INSTANCE_BBOX_DIRTY);
        if (updateTree)
            Collision_UpdateInstance(instance, old);
        return;
    }
    const bool integer = g_bOptionIntegerCollisionBoxes;
    const float x = instance->m_x, y = instance->m_y;
    const float xs = instance->m_imageXScale, ys = instance->m_imageYScale;
    const float angle = instance->m_imageAngle;
    float left, top, right, bottom;
    if (angle != 0.0f) // NaN counts as rotated
    {
        float l, t, r, b;
        ShapeExtents(sprite, info, xs, ys, &l, &t, &r, &b);
        // Makes up for the 1 taken off the far edges after rounding below, which the plain extents
        // already allow for.
        if (UsesNineSlice(info) && integer)
        {
            r += 1.0f;
            b += 1.0f;
        }
        const float a = Instance_Radians(angle);
        const float c = std::cos(a), s = std::sin(a);
        // A corner (u, v) lands at x + u*c + v*s and y + v*c - u*s. The two terms vary
        // independently, so their extremes can be added without visiting four corners. For l 0, r
        // 10, t 0, b 4 with c 0 and s 1, the box runs from x to x + 4 and from y - 10 to y.
        left = std::min(r * c, l * c) + x + std::min(b * s, t * s);
        right = std::max(r * c, l * c) + x + std::max(b * s, t * s);
        top = std::min(b * c, t * c) + y - std::max(r * s, l * s);
        bottom = std::max(b * c, t * c) + y - std::min(r * s, l * s);
        if (integer)
        {
            left = Rint(left);
            right = Rint(right) - 1.0f;
            top = Rint(top);
            bottom = Rint(bottom) - 1.0f;
        }
    }
    else if (!UsesNineSlice(info))
    {
        AxisSpan(info.bboxLeft, info.bboxRight, info.originX, xs, x, integer, &left, &right);
        AxisSpan(info.bboxTop, info.bboxBottom, info.originY, ys, y, integer, &top, &bottom);
    }
    else
    {
        // This box is neither rounded nor ordered, even in integer mode; Collision_InstanceRect
        // orders the edges for the tree.
        float box[4];
        g_SpriteServices.nineSliceBBox(sprite, xs, ys, box);
        left = x + box[0];
        top = y + box[1];
        right = x + box[2];
        bottom = y + box[3];
    }
    instance->m_bboxLeft = left;
    instance->m_bboxTop = top;
    instance->m_bboxRight = right;
    instance->m_bboxBottom = bottom;
    if (info.collisionKind == SPRITE_COLLISION_PRECISE)
        instance->m_instanceFlags |= INSTANCE_PRECISE;
    else
        instance->m_instanceFlags &= ~INSTANCE_PRECISE;
    instance->m_instanceFlags &= ~INSTANCE_BBOX_DIRTY;
    if (updateTree)
        Collision_UpdateInstance(instance, old);
}

// Recomputes only when flagged, and moves the tree entry along with the box, so reading a box can
// change the tree.
void Instance_EnsureBoundingBox(CInstance* instance)
{
    if ((instance->m_instanceFlags & INSTANCE_BBOX_DIRTY) != 0)
        Compute_BoundingBox(instance, true);
}

void CInstance::GetOrientedBox(OrientedBox* out)
{
    const int32_t sprite = ShapeSpriteIndex();
    InstanceSpriteInfo info;
    float l = 0.0f, t = 0.0f, r = 0.0f, b = 0.0f;
    if (Instance_DescribeSprite(sprite, &info))
        ShapeExtents(sprite, info, m_imageXScale, m_imageYScale, &l, &t, &r, &b);
    // The angle is negated because the formula below has the opposite signs from
    // Compute_BoundingBox; the two then turn the shape the same way.
    const float a = Instance_Radians(-m_imageAngle);
    const float c = std::cos(a), s = std::sin(a);
    // The corners go round the shape: left top, right top, right bottom, left bottom. Without a
    // sprite all four fall on one point.
    const float us[4] = {l, r, r, l};
    const float vs[4] = {t, t, b, b};
    for (int i = 0; i < 4; ++i)
    {
        out->x[i] = m_x - 0.5f + us[i] * c - vs[i] * s;
        out->y[i] = m_y - 0.5f + us[i] * s + vs[i] * c;
    }
}
