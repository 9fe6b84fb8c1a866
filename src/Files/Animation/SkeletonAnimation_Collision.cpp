// Skeleton bounds and collision: the bounding-box attachments of the pose
// as world polygons, tests of points, lines, rectangles, ellipses, other
// skeletons and sprite masks against them, the bounds queries, and the
// slots under a point.
#include "Files/Animation/SkeletonAnimation_Class.h"

#include "Files/Animation/Skeleton_Kit.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Code/Code_Services.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>

namespace
{

// Answers from the last bounds update without refreshing it, so a caller that poses the skeleton
// in between has to ask again.
bool HasPolygons(const CSkeletonInstance* s)
{
    return s->m_bounds != nullptr && s->m_bounds->count > 0;
}

// Twice the signed area of the triangle made by the edge and the point; the sign tells the side
// and zero means on the line. For the edge (0,0) to (10,0), the point (5,3) gives 10 * 3 - 0 * 5 =
// 30 and (5,-3) gives -30. With y growing downwards, a positive result on each edge means the
// point is inside a convex outline that runs clockwise on screen.
inline float Edge(float xk, float yk, float xn, float yn, float px, float py)
{
    return (xn - xk) * (py - yk) - (yn - yk) * (px - xk);
}

} // namespace

bool CSkeletonInstance::GetBoundingBox(float box[4], float frame, float x, float y, float xscale,
                                       float yscale, float angle)
{
    if (!HasPolygons(this))
        return false;
    // The instance's events may release this skeleton, delete its sprite or
    // take its bounding boxes away: then it has no box of its own (the
    // skeleton goes when the hold ends).
    const SkeletonHold hold(this);
    // The polygons are asked for a second time because the pose, or an event it ran, may have
    // changed which attachments the slots carry.
    if (!Update(Skeleton_CurrentInstance(), nullptr, frame, x, y, xscale, yscale, angle) ||
        m_releasePending || !HasPolygons(this))
        return false;
    // Adding a half and truncating takes 10.6 to 11. Truncation goes towards zero, so -10.6
    // becomes -10.
    box[0] = std::trunc(m_bounds->minX + 0.5f);
    box[1] = std::trunc(m_bounds->minY + 0.5f);
    box[2] = std::trunc(m_bounds->maxX + 0.5f);
    box[3] = std::trunc(m_bounds->maxY + 0.5f);
    return true;
}

// Measures the pose as it stands: no frame is applied and no instance event runs, unlike
// GetBoundingBox. The values are not rounded.
bool CSkeletonInstance::GetMinMax(float* minX, float* minY, float* maxX, float* maxY)
{
    if (!HasPolygons(this))
        return false;
    // The bones' world transforms come first, since the polygons are computed from them; in the
    // other order the box would belong to the earlier bone positions.
    SkelSkeleton_UpdateWorldTransform(m_skeleton);
    SkelBounds_Update(m_bounds, m_skeleton, true);
    *minX = m_bounds->minX;
    *minY = m_bounds->minY;
    *maxX = m_bounds->maxX;
    *maxY = m_bounds->maxY;
    return true;
}

int32_t CSkeletonInstance::GetBoundsCount()
{
    if (m_bounds == nullptr || m_skeleton == nullptr)
        return 0;
    // Refreshes the polygons from the slots' present attachments, so the count follows attachment
    // changes made since the last pose. Bone world transforms are left as last computed.
    SkelBounds_Update(m_bounds, m_skeleton, true);
    return m_bounds->count;
}

bool CSkeletonInstance::GetBounds(int32_t n, const char** name, int32_t* vertexCount, float* vertices,
                                  int32_t capacity)
{
    if (n < 0 || m_bounds == nullptr || n >= m_bounds->count)
        return false;
    if (name != nullptr)
        *name = m_bounds->polygons[size_t(n)].attachment->name.c_str();
    SkelSkeleton_UpdateWorldTransform(m_skeleton);
    SkelBounds_Update(m_bounds, m_skeleton, true);
    // The refresh may leave fewer polygons than the first check saw, so n is checked again before
    // it is used as an index. The name may already have been written by then, so callers go by the
    // return value.
    if (n >= m_bounds->count)
        return false;
    const SkelVec<float>& v = m_bounds->polygons[size_t(n)].vertices;
    // The vertices are x, y pairs: the count is in points, while capacity is in floats. A
    // four-cornered box reports 4 and needs a capacity of 8; with a capacity of 6 three points are
    // copied and the count is still 4.
    if (vertexCount != nullptr)
        *vertexCount = int32_t(v.size() / 2);
    if (vertices != nullptr)
        for (size_t i = 0; i < v.size() && int32_t(i) < capacity; ++i)
            vertices[i] = v[i];
    return true;
}

bool CSkeletonInstance::CollidePoint(float frame, float x, float y, float xscale, float yscale, float angle,
                                     float px, float py)
{
    // Posing without an instance means no Animation Update event runs during the test. The
    // skeleton stays at the tested frame and placement afterwards.
    Update(nullptr, nullptr, frame, x, y, xscale, yscale, angle);
    return SkelBounds_ContainsPoint(m_bounds, px, py) != nullptr;
}

bool CSkeletonInstance::CollideLine(float frame, float x, float y, float xscale, float yscale, float angle,
                                    float x1, float y1, float x2, float y2)
{
    Update(nullptr, nullptr, frame, x, y, xscale, yscale, angle);
    return SkelBounds_IntersectsSegment(m_bounds, x1, y1, x2, y2) != nullptr;
}

bool CSkeletonInstance::CollideRectangle(float frame, float x, float y, float xscale, float yscale,
                                         float angle, float x1, float y1, float x2, float y2)
{
    Update(nullptr, nullptr, frame, x, y, xscale, yscale, angle);
    // One diagonal, then the four sides, stopping at the first hit. The diagonal finds a polygon
    // that touches no side but lies across the middle, such as a small one around (5,5) in the
    // rectangle (0,0) to (10,10).
    const float segments[5][4] = {
        {x1, y1, x2, y2}, {x1, y1, x2, y1}, {x2, y1, x2, y2}, {x2, y2, x1, y2}, {x1, y2, x1, y1}};
    for (const auto& s : segments)
        if (SkelBounds_IntersectsSegment(m_bounds, s[0], s[1], s[2], s[3]) != nullptr)
            return true;
    return false;
}

// The ellipse is given by its box: left, top, right, bottom. The test walks the whole-number
// positions where that box overlaps the skeleton's bounds and succeeds at the first one that
// passes the ellipse, local box and polygon tests, so its cost grows with the area of the overlap.
bool CSkeletonInstance::CollideEllipse(const float ellipse[4], float frame, float x, float y, float xscale,
                                       float yscale, float angle)
{
    Update(nullptr, nullptr, frame, x, y, xscale, yscale, angle);
    if (m_bounds == nullptr || m_skeleton == nullptr)
        return false;
    const float minX = m_bounds->minX, minY = m_bounds->minY, maxX = m_bounds->maxX, maxY = m_bounds->maxY;
    const float w = maxX - minX, h = maxY - minY;
    const float dx = m_skeleton->x - minX, dy = m_skeleton->y - minY;
    const float cx = (ellipse[0] + ellipse[2]) * 0.5f, cy = (ellipse[1] + ellipse[3]) * 0.5f;
    const float hw = (ellipse[2] - ellipse[0]) * 0.5f, hh = (ellipse[3] - ellipse[1]) * 0.5f;
    // The larger of the low edges and the smaller of the high ones. Boxes that are clearly apart
    // give an empty range: bounds of 10 to 50 against an ellipse of 60 to 80 give i0 = 60 and i1 =
    // 50, and the loop never starts.
    const int32_t i0 = int32_t(std::trunc(std::fmax(minX, ellipse[0])));
    const int32_t i1 = int32_t(std::trunc(std::fmin(maxX, ellipse[2])));
    const int32_t j0 = int32_t(std::trunc(std::fmax(minY, ellipse[1])));
    const int32_t j1 = int32_t(std::trunc(std::fmin(maxY, ellipse[3])));
    const bool plain = xscale == 1.0f && yscale == 1.0f && std::fabs(angle) < 0.0001f;
    const float a = angle * -3.14159265f / 180.0f;
    const float sa = std::sin(a), ca = std::cos(a);
    for (int32_t i = i0; i <= i1; ++i)
        for (int32_t j = j0; j <= j1; ++j)
        {
            // Distances from the centre in units of the half axes, so the ellipse becomes a unit
            // circle. With half axes 20 and 10, a point 10 across and 9 down gives 0.25 + 0.81 =
            // 1.06 and is skipped. A zero half axis adds nothing, which avoids dividing by zero.
            const float ex = hw != 0.0f ? (float(i) - cx) / hw : 0.0f;
            const float ey = hh != 0.0f ? (float(j) - cy) / hh : 0.0f;
            if (ex * ex + ey * ey > 1.0f)
                continue;
            float lx, ly;
            if (plain)
            {
                lx = float(i) - std::trunc(x - dx - 0.5f);
                ly = float(j) - std::trunc(y - dy - 0.5f);
            }
            else
            {
                lx = std::floor((sa * (float(j) - y) + ca * (float(i) - x)) / xscale + dx);
                ly = std::floor(((float(j) - y) * ca - (float(i) - x) * sa) / yscale + dy);
            }
            // Written as a negated range test so that a NaN, which a zero scale can produce above,
            // is rejected as well.
            if (!(lx >= 0.0f && lx < w && ly >= 0.0f && ly < h))
                continue;
            if (SkelBounds_ContainsPoint(m_bounds, float(i), float(j)) != nullptr)
                return true;
        }
    return false;
}

bool CSkeletonInstance::CollideSkeleton(float frame, float x, float y, float xscale, float yscale,
                                        float angle, CSkeletonInstance* other, float frame2, float x2,
                                        float y2, float xscale2, float yscale2, float angle2)
{
    if (other == nullptr)
        return false;
    Update(nullptr, nullptr, frame, x, y, xscale, yscale, angle);
    other->Update(nullptr, nullptr, frame2, x2, y2, xscale2, yscale2, angle2);
    if (m_bounds == nullptr || other->m_bounds == nullptr)
        return false;
    // Each edge of the other skeleton's polygons is tried as a segment against this skeleton's
    // polygons. Both poses must be done before this, as the two sets of vertices are compared in
    // world coordinates.
    for (int32_t p = 0; p < other->m_bounds->count; ++p)
    {
        const SkelVec<float>& v = other->m_bounds->polygons[size_t(p)].vertices;
        const size_t n = v.size() / 2;
        if (n < 2)
            continue;
        for (size_t i = 0; i < n; ++i)
        {
            // Wraps round so that the last point joins the first: with four points, i = 3 pairs
            // with k = 0.
            const size_t k = (i + 1) % n;
            if (SkelBounds_IntersectsSegment(m_bounds, v[i * 2], v[i * 2 + 1], v[k * 2], v[k * 2 + 1]) !=
                nullptr)
                return true;
        }
    }
    return false;
}

// Walks the whole-number positions in the overlap of the skeleton's bounds and the sprite's box,
// maps each back to a pixel of the sprite, and reports a hit when that pixel is solid and the
// position lies in a bounding polygon.
bool CSkeletonInstance::CollideSprite(CSprite* sprite, const float box[4], int32_t frameIndex, float frame,
                                      float x, float y, float xscale, float yscale, float angle, float sx0,
                                      float sy0, float sxscale, float syscale, float sangle)
{
    Update(nullptr, nullptr, frame, x, y, xscale, yscale, angle);
    if (sprite == nullptr || sprite->m_frameCount <= 0 || m_bounds == nullptr)
        return false;
    // Has to come before the masks are counted and read.
    sprite->UnpackMasks();
    const int32_t maskCount = sprite->m_masks.Count();
    const SpriteMask* mask = nullptr;
    if (maskCount > 0)
    {
        // The remainder keeps the sign of the frame index, so -1 with 4 masks gives -1 and then 3.
        // A sprite with a single mask uses it for every frame. Without masks the pointer stays
        // null and the sprite's whole rectangle counts as solid.
        int32_t f = frameIndex % maskCount;
        if (f < 0)
            f += maskCount;
        mask = &sprite->m_masks[f];
    }
    const int32_t i0 = int32_t(std::trunc(std::fmax(m_bounds->minX, box[0])));
    const int32_t i1 = int32_t(std::trunc(std::fmin(m_bounds->maxX, box[2])));
    const int32_t j0 = int32_t(std::trunc(std::fmax(m_bounds->minY, box[1])));
    const int32_t j1 = int32_t(std::trunc(std::fmin(m_bounds->maxY, box[3])));
    const float a = sangle * -0.017453292f;
    const float sa = std::sin(a), ca = std::cos(a);
    const int32_t width = sprite->m_width, height = sprite->m_height;
    for (int32_t i = i0; i <= i1; ++i)
        for (int32_t j = j0; j <= j1; ++j)
        {
            // Undoes the sprite's rotation, then its scale, then adds the origin. At an angle of
            // 90, sa is -1 and ca is 0, so a position 10 above the sprite's placement lands 10 /
            // sxscale to the right of the origin: with origin 16 and scale 2, fx = 21.
            const float fx =
                float(sprite->m_xOrigin) + (sa * (float(j) - sy0) + ca * (float(i) - sx0)) / sxscale;
            const float fy =
                float(sprite->m_yOrigin) + ((float(j) - sy0) * ca - (float(i) - sx0) * sa) / syscale;
            // Converting a float outside the range of int32_t is undefined, and a zero scale gives
            // infinity or NaN; both fail this test and the position is skipped.
            if (!(fx > -2147483648.0f && fx < 2147483647.0f && fy > -2147483648.0f && fy < 2147483647.0f))
                continue;
            const int32_t px = int32_t(std::trunc(fx)), py = int32_t(std::trunc(fy));
            if (px < 0 || px >= width || py < 0 || py >= height)
                continue;
            if (mask != nullptr)
            {
                // One mask entry per pixel, row after row: px 3, py 2 at width 32 is entry 67. The
                // index is 64-bit so that the product cannot overflow, and a mask shorter than the
                // sprite's area counts as empty past its end.
                const int64_t at = int64_t(px) + int64_t(py) * width;
                if (mask->pixels == nullptr || at >= mask->size || mask->pixels[at] == 0)
                    continue;
            }
            if (SkelBounds_ContainsPoint(m_bounds, float(i), float(j)) != nullptr)
                return true;
        }
    return false;
}

// ---------------------------------------------------------------------------
// Slots under a point

void CSkeletonSprite::FindSlotsAt(CInstance* instance, const char* animation, const char* skin,
                                  int32_t listIndex, float frame, float x, float y, float xscale,
                                  float yscale, float angle, float px, float py)
{
    CDS_List* list = g_DataServices.listGet != nullptr ? g_DataServices.listGet(listIndex) : nullptr;
    if (list == nullptr)
        return;
    // Cleared before the skeleton is looked for, so an instance without one leaves an empty list
    // rather than old results.
    g_DataServices.listClear(list);
    Skel_SetYDown(true);
    CSkeletonInstance* s = instance != nullptr ? instance->GetSkeletonAnimation() : nullptr;
    if (s == nullptr || s->m_skeleton == nullptr)
        return;
    SkeletonHold hold(s);
    // The pose runs the instance's Animation Update event, and the
    // animation's events go to the instance, through a door: they may delete
    // this sprite or the list, or release the skeleton. The sprite's data and
    // the skeleton stay until the search is done, and the list is looked up
    // again.
    const SkeletonSpriteHold self(this);
    if (animation != nullptr)
        s->SetAnimation(animation);
    // Only a change of skin puts the slots back to their setup pose. Doing it for the skin already
    // set would throw away attachments and colours changed at run time.
    if (skin != nullptr && std::strcmp(skin, s->GetSkinName()) != 0)
    {
        SkelSkeleton_SetSkinByName(s->m_skeleton, skin);
        SkelSkeleton_SetSlotsToSetupPose(s->m_skeleton);
    }
    {
        // The braces end the door and the current instance scope before the list is looked up
        // again.
        const SkeletonCurrentInstanceScope current(instance);
        const CodeDoor events;
        s->Update(instance, nullptr, frame, x, y, xscale, yscale, angle);
    }
    // The earlier pointer may be dead once the events have run, so only the index is relied on.
    list = g_DataServices.listGet(listIndex);
    if (list == nullptr || self.Released() || s->m_skeleton == nullptr)
        return;
    // Holds pointers into the skeleton data's slot names, not copies; the holds above keep that
    // data alive until the names are appended.
    SkelVec<const char*> found;
    const SkelSkeleton* skeleton = s->m_skeleton;
    for (size_t order = 0; order < skeleton->drawOrder.size() && !s->m_releasePending; ++order)
    {
        const SkelSlot& slot = skeleton->slots[size_t(skeleton->drawOrder[order])];
        const SkelAttachment* a = slot.attachment;
        if (a == nullptr)
            continue;
        bool inside = false;
        if (a->type == SkelAttachmentType::Region)
        {
            float c[8];
            SkelRegion_ComputeWorldVertices(a, skeleton->bones[size_t(slot.bone)], c);
            // Starts true and falls at the first edge that has the point on its other side. The
            // comparison is strict, so a point exactly on an edge is outside.
            inside = true;
            for (int k = 0; k < 4 && inside; ++k)
            {
                const int n = (k + 1) % 4;
                inside = Edge(c[k * 2], c[k * 2 + 1], c[n * 2], c[n * 2 + 1], px, py) > 0.0f;
            }
        }
        else if (a->type == SkelAttachmentType::Mesh)
        {
            float* world =
                static_cast<float*>(MemAllocNoClear(sizeof(float) * size_t(a->worldVerticesLength + 2)));
            if (world == nullptr)
                continue;
            SkelVertices_ComputeWorld(a, skeleton, slot, 0, a->worldVerticesLength, world, 0, 2);
            for (size_t t = 0; t + 2 < a->triangles.size() && !inside; t += 3)
            {
                // Triangles store vertex numbers; doubling gives the place of the x in the flat x,
                // y array, so vertex 3 is at floats 6 and 7. One triangle containing the point is
                // enough.
                const int32_t i0 = a->triangles[t] * 2, i1 = a->triangles[t + 1] * 2,
                              i2 = a->triangles[t + 2] * 2;
                inside = Edge(world[i0], world[i0 + 1], world[i1], world[i1 + 1], px, py) > 0.0f &&
                         Edge(world[i1], world[i1 + 1], world[i2], world[i2 + 1], px, py) > 0.0f &&
                         Edge(world[i2], world[i2 + 1], world[i0], world[i0 + 1], px, py) > 0.0f;
            }
            MemFree(world);
        }
        else if (a->type == SkelAttachmentType::BoundingBox)
        {
            SkelVec<float> v(size_t(a->worldVerticesLength));
            SkelVertices_ComputeWorld(a, skeleton, slot, 0, a->worldVerticesLength, v.data(), 0, 2);
            const size_t n = v.size() / 2;
            inside = n >= 2;
            for (size_t k = 0; k < n && inside; ++k)
            {
                const size_t m = (k + 1) % n;
                // The sign is the reverse of the one used for regions and meshes: the point has to
                // be on the negative side of every edge, which describes the inside of a convex
                // polygon wound the other way.
                inside = Edge(v[k * 2], v[k * 2 + 1], v[m * 2], v[m * 2 + 1], px, py) < 0.0f;
            }
        }
        if (inside)
            found.push_back(slot.data->name.c_str());
    }
    if (!s->m_releasePending)
        for (size_t i = found.size(); i-- > 0;)
        {
            ScopedRValue value;
            MakeStringValue(&value.v, found[i]);
            g_DataServices.listAppend(list, &value.v);
        }
}
