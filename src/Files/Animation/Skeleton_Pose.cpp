// Posed skeletons: bones with their world transforms, slots with their
// attachments and colours, skins, attachment geometry in world space, the
// bounds made of bounding-box attachments, and clipping.
#include "Files/Animation/Skeleton_Kit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{

// One setting for the whole process, read by UpdateBone and ParentLocal as a sign on the
// skeleton's y scale. A skeleton already posed keeps its old world matrices until its next
// SkelSkeleton_UpdateWorldTransform, so set this before updating.
bool g_yDown = false;

constexpr float kDegRad = 3.14159265358979323846f / 180.0f;
constexpr float kRadDeg = 180.0f / 3.14159265358979323846f;

inline float CosDeg(float d)
{
    return std::cos(d * kDegRad);
}
inline float SinDeg(float d)
{
    return std::sin(d * kDegRad);
}

} // namespace

void Skel_SetYDown(bool yDown)
{
    g_yDown = yDown;
}

bool Skel_GetYDown()
{
    return g_yDown;
}

// ---------------------------------------------------------------------------
// Attachment geometry

void SkelRegion_UpdateOffset(SkelAttachment* r)
{
    // Works out the four corners of the quad in the bone's space, so that drawing only needs the
    // bone matrix. Run it again after a change to the size, scale, rotation, position or region,
    // because SkelRegion_ComputeWorldVertices reads only the stored corners.
    const SkelAtlasRegion* region = r->region;
    const float rw = region != nullptr ? float(region->width) : r->width;
    const float rh = region != nullptr ? float(region->height) : r->height;
    float ow = region != nullptr ? float(region->originalWidth) : r->width;
    float oh = region != nullptr ? float(region->originalHeight) : r->height;
    // The original size is a divisor below, so a zero falls back to the packed size, and then to
    // 1.
    if (ow == 0.0f)
        ow = rw != 0.0f ? rw : 1.0f;
    if (oh == 0.0f)
        oh = rh != 0.0f ? rh : 1.0f;
    const float ox = region != nullptr ? float(region->offsetX) : 0.0f;
    const float oy = region != nullptr ? float(region->offsetY) : 0.0f;
    // f and g turn region pixels into attachment units. With width 100, original width 50, packed
    // width 40, offsetX 5 and scale 1, f is 2, x0 is -50 + 10 = -40 and x1 is -40 + 80 = 40, so
    // the trimmed border stays empty.
    const float f = r->width / ow * r->scaleX, g = r->height / oh * r->scaleY;
    const float x0 = -r->width * r->scaleX / 2.0f + ox * f;
    const float y0 = -r->height * r->scaleY / 2.0f + oy * g;
    const float x1 = x0 + rw * f, y1 = y0 + rh * g;
    const float c = CosDeg(r->rotation), s = SinDeg(r->rotation);
    // The corner order is (x0,y0), (x0,y1), (x1,y1), (x1,y0). The UV tables below and the output
    // of SkelRegion_ComputeWorldVertices follow the same order, so a change here must be made in
    // all of them.
    const float corners[8] = {x0, y0, x0, y1, x1, y1, x1, y0};
    for (int i = 0; i < 4; ++i)
    {
        const float px = corners[i * 2], py = corners[i * 2 + 1];
        r->offset[i * 2] = px * c - py * s + r->x;
        r->offset[i * 2 + 1] = px * s + py * c + r->y;
    }
    // Without a region the corners are still valid, but regionUVs keeps whatever it held before.
    if (region == nullptr)
        return;
    const float u = region->u, v = region->v, u2 = region->u2, v2 = region->v2;
    if (region->degrees == 90)
    {
        // The image lies turned by a quarter in the page, so each corner takes the UV pair one
        // step round from the upright table.
        const float uv[8] = {u2, v2, u, v2, u, v, u2, v};
        std::memcpy(r->regionUVs, uv, sizeof uv);
    }
    else
    {
        const float uv[8] = {u, v2, u, v, u2, v, u2, v2};
        std::memcpy(r->regionUVs, uv, sizeof uv);
    }
}

void SkelMesh_UpdateUVs(SkelAttachment* mesh)
{
    // Maps UVs that run from 0 to 1 over the untrimmed image to UVs over the atlas page. The
    // source, meshUVs, is left alone, so this can be run again when the region or page changes.
    const size_t n = mesh->meshUVs.size();
    mesh->uvs.resize(n);
    const SkelAtlasRegion* r = mesh->region;
    if (r == nullptr || mesh->page == nullptr)
    {
        mesh->uvs = mesh->meshUVs;
        return;
    }
    // A page without a size divides by 1 instead of 0, which leaves the results in pixels.
    const float pw = mesh->page->width > 0 ? float(mesh->page->width) : 1.0f;
    const float ph = mesh->page->height > 0 ? float(mesh->page->height) : 1.0f;
    const float rx = float(r->x), ry = float(r->y), rw = float(r->width), rh = float(r->height);
    const float ox = float(r->offsetX), oy = float(r->offsetY);
    const float ow = float(r->originalWidth), oh = float(r->originalHeight);
    for (size_t i = 0; i + 1 < n; i += 2)
    {
        const float s = mesh->meshUVs[i], t = mesh->meshUVs[i + 1];
        float X, Y;
        if (r->degrees == 90)
        {
            // In a region turned by 90 degrees the page's x runs along the image's t and the
            // page's y runs against its s, so the original width and height swap roles. The
            // brackets are the trimmed margins on the sides where the page coordinates begin.
            X = rx - (oh - oy - rh) + t * oh;
            Y = ry - (ow - ox - rw) + (1.0f - s) * ow;
        }
        else
        {
            // Steps back from the packed corner to where the untrimmed image would begin, then
            // goes along it by s and t. With rx 10, ox 2, ow 20 and s 0.5, X is 10 - 2 + 10 = 18,
            // which on a page 100 wide gives 0.18.
            X = rx - ox + s * ow;
            Y = ry - (oh - oy - rh) + t * oh;
        }
        mesh->uvs[i] = X / pw;
        mesh->uvs[i + 1] = Y / ph;
    }
}

void SkelRegion_ComputeWorldVertices(const SkelAttachment* region, const SkelBone& bone, float* out)
{
    // Writes eight floats to out, x and y for each corner. The bone's world matrix must be up to
    // date, so this belongs after SkelSkeleton_UpdateWorldTransform.
    for (int i = 0; i < 4; ++i)
    {
        const float x = region->offset[i * 2], y = region->offset[i * 2 + 1];
        out[i * 2] = x * bone.a + y * bone.b + bone.worldX;
        out[i * 2 + 1] = x * bone.c + y * bone.d + bone.worldY;
    }
}

void SkelVertices_ComputeWorld(const SkelAttachment* attachment, const SkelSkeleton* skeleton,
                               const SkelSlot& slot, int32_t start, int32_t count, float* out,
                               int32_t outOffset, int32_t stride)
{
    // start and count are in floats, two for each vertex, while outOffset and stride are in floats
    // of out. A count of 8 with stride 4 from offset 0 gives end 16, so four vertices are written
    // with two floats left free after each.
    const int32_t end = outOffset + (count >> 1) * stride;
    const float* deform = slot.deform.empty() ? nullptr : slot.deform.data();
    const size_t deformSize = slot.deform.size();
    if (attachment->bones.empty())
    {
        const SkelBone& bone = skeleton->bones[size_t(slot.bone)];
        // For an attachment tied to a single bone the deform holds complete positions that replace
        // the vertices. One that is too short for this attachment is ignored, which prevents reads
        // past its end.
        const float* vertices = deform != nullptr && deformSize >= attachment->vertices.size()
                                    ? deform
                                    : attachment->vertices.data();
        const int32_t available = int32_t(attachment->vertices.size());
        for (int32_t v = start, w = outOffset; w < end && v + 1 < available; v += 2, w += stride)
        {
            const float vx = vertices[v], vy = vertices[v + 1];
            out[w] = vx * bone.a + vy * bone.b + bone.worldX;
            out[w + 1] = vx * bone.c + vy * bone.d + bone.worldY;
        }
        return;
    }
    // Weighted vertices: the bones list holds, for each vertex, a number of influences and then
    // that many bone indices. The vertices list holds x, y and weight for each influence, with x
    // and y in that bone's own space.
    const SkelVec<int32_t>& bones = attachment->bones;
    const float* vertices = attachment->vertices.data();
    int32_t v = 0, skip = 0;
    // The records differ in length, so reaching the start vertex means walking over the earlier
    // ones. With bones {2, 0, 1, 1, 3} and start 2, v ends at 3 and skip at 2, so b begins at 6
    // and f at 4.
    for (int32_t i = 0; i < start; i += 2)
    {
        const int32_t n = bones[size_t(v)];
        v += n + 1;
        skip += n;
    }
    // The deform has two floats for each influence where the vertices have three: 12 vertex floats
    // are four influences and need 8 deform floats.
    const bool useDeform = deform != nullptr && deformSize >= attachment->vertices.size() / 3 * 2;
    int32_t b = skip * 3, f = skip * 2;
    for (int32_t w = outOffset; w < end && size_t(v) < bones.size(); w += stride)
    {
        float wx = 0, wy = 0;
        int32_t n = bones[size_t(v++)];
        // n changes here from the number of influences to the index just past this vertex's last
        // bone.
        n += v;
        for (; v < n; ++v, b += 3, f += 2)
        {
            const SkelBone& bone = skeleton->bones[size_t(bones[size_t(v)])];
            float vx = vertices[b], vy = vertices[b + 1];
            if (useDeform)
            {
                // In the weighted case the deform is an offset added to each influence, unlike the
                // single-bone case above, where it replaces the position.
                vx += deform[f];
                vy += deform[f + 1];
            }
            const float weight = vertices[b + 2];
            // Each bone places the point on its own and the results are blended. Nothing
            // normalises the weights, so they have to add up to one in the data or the vertex
            // drifts towards or away from the world origin.
            wx += (vx * bone.a + vy * bone.b + bone.worldX) * weight;
            wy += (vx * bone.c + vy * bone.d + bone.worldY) * weight;
        }
        out[w] = wx;
        out[w + 1] = wy;
    }
}

// ---------------------------------------------------------------------------
// Skeletons

SkelSkeleton* SkelSkeleton_Create(const SkelSkeletonData* data)
{
    // Returns null when the data is null or the allocation fails. The skeleton keeps pointers into
    // data, to its bones and slots as well, so the data must outlive it and its arrays must not be
    // resized meanwhile.
    if (data == nullptr)
        return nullptr;
    SkelSkeleton* skeleton = Skel_New<SkelSkeleton>();
    if (skeleton == nullptr)
        return nullptr;
    skeleton->data = data;
    skeleton->bones.resize(data->bones.size());
    for (size_t i = 0; i < data->bones.size(); ++i)
    {
        skeleton->bones[i].data = &data->bones[i];
        skeleton->bones[i].parent = data->bones[i].parent;
    }
    skeleton->slots.resize(data->slots.size());
    skeleton->drawOrder.resize(data->slots.size());
    for (size_t i = 0; i < data->slots.size(); ++i)
    {
        skeleton->slots[i].data = &data->slots[i];
        skeleton->slots[i].bone = data->slots[i].bone;
        skeleton->drawOrder[i] = int32_t(i);
    }
    // These arrays run parallel to the constraint lists of the data. Each transform constraint has
    // six floats and each path constraint five, and they must have their size before the setup
    // pose writes them by index.
    skeleton->ikMix.resize(data->ikConstraints.size());
    skeleton->ikSoftness.resize(data->ikConstraints.size());
    skeleton->ikBend.resize(data->ikConstraints.size());
    skeleton->transformMix.resize(data->transformConstraints.size() * 6);
    skeleton->pathValues.resize(data->pathConstraints.size() * 5);
    SkelSkeleton_SetToSetupPose(skeleton);
    // Gives a new skeleton valid world matrices at once, so it can be drawn or measured before its
    // first animation.
    SkelSkeleton_UpdateWorldTransform(skeleton);
    return skeleton;
}

void SkelSkeleton_Dispose(SkelSkeleton* skeleton)
{
    Skel_Delete(skeleton);
}

void SkelSkeleton_SetBonesToSetupPose(SkelSkeleton* skeleton)
{
    // Resets the local pose and the animated constraint values, but not the world matrices, which
    // stay as they were until the next SkelSkeleton_UpdateWorldTransform.
    for (SkelBone& bone : skeleton->bones)
    {
        const SkelBoneData& d = *bone.data;
        bone.x = d.x;
        bone.y = d.y;
        bone.rotation = d.rotation;
        bone.scaleX = d.scaleX;
        bone.scaleY = d.scaleY;
        bone.shearX = d.shearX;
        bone.shearY = d.shearY;
    }
    const SkelSkeletonData* data = skeleton->data;
    for (size_t i = 0; i < data->ikConstraints.size(); ++i)
    {
        skeleton->ikMix[i] = data->ikConstraints[i].mix;
        skeleton->ikSoftness[i] = data->ikConstraints[i].softness;
        skeleton->ikBend[i] = data->ikConstraints[i].bendDirection;
    }
    for (size_t i = 0; i < data->transformConstraints.size(); ++i)
    {
        const SkelTransformData& t = data->transformConstraints[i];
        // ApplyTransform reads these six by position, so the order is fixed: rotate, x, y, scale
        // x, scale y, shear y.
        float* m = &skeleton->transformMix[i * 6];
        m[0] = t.mixRotate;
        m[1] = t.mixX;
        m[2] = t.mixY;
        m[3] = t.mixScaleX;
        m[4] = t.mixScaleY;
        m[5] = t.mixShearY;
    }
    for (size_t i = 0; i < data->pathConstraints.size(); ++i)
    {
        const SkelPathData& p = data->pathConstraints[i];
        // ApplyPath reads these five by position: position, spacing, then the mixes for rotation,
        // x and y.
        float* v = &skeleton->pathValues[i * 5];
        v[0] = p.position;
        v[1] = p.spacing;
        v[2] = p.mixRotate;
        v[3] = p.mixX;
        v[4] = p.mixY;
    }
}

void SkelSlot_SetAttachment(SkelSlot* slot, const SkelAttachment* attachment)
{
    // Setting the attachment that is already shown returns before the deform is looked at, so a
    // running deform survives repeated calls.
    if (slot->attachment == attachment)
        return;
    // A mesh keeps its deform when the new one shares its deform keys.
    if (attachment == nullptr || slot->attachment == nullptr ||
        attachment->deformAttachment != slot->attachment->deformAttachment)
        slot->deform.clear();
    slot->attachment = attachment;
}

void SkelSkeleton_SetSlotsToSetupPose(SkelSkeleton* skeleton)
{
    // Restores the draw order too, to plain slot order. The attachments are looked up through the
    // current skin, so a skin has to be set before this call for its attachments to be used.
    for (size_t i = 0; i < skeleton->slots.size(); ++i)
    {
        SkelSlot& slot = skeleton->slots[i];
        const SkelSlotData& d = *slot.data;
        skeleton->drawOrder[i] = int32_t(i);
        std::memcpy(slot.color, d.color, sizeof slot.color);
        std::memcpy(slot.dark, d.dark, sizeof slot.dark);
        slot.hasDark = d.hasDark;
        slot.bone = d.bone;
        const SkelAttachment* attachment =
            d.hasAttachment ? SkelSkeleton_GetAttachment(skeleton, int32_t(i), d.attachmentName.c_str())
                            : nullptr;
        // Emptied first, because a slot that already shows its setup attachment would otherwise
        // leave SkelSlot_SetAttachment early and keep its animated deform.
        slot.attachment = nullptr;
        slot.deform.clear();
        SkelSlot_SetAttachment(&slot, attachment);
    }
}

void SkelSkeleton_SetToSetupPose(SkelSkeleton* skeleton)
{
    SkelSkeleton_SetBonesToSetupPose(skeleton);
    SkelSkeleton_SetSlotsToSetupPose(skeleton);
}

const SkelAttachment* SkelSkeleton_GetAttachment(const SkelSkeleton* skeleton, int32_t slot, const char* key)
{
    if (skeleton == nullptr || key == nullptr)
        return nullptr;
    // The current skin wins and the default skin fills the gaps, so a skin need only list what it
    // changes.
    if (skeleton->skin != nullptr)
        if (const SkelAttachment* a = SkelSkin_Get(skeleton->skin, slot, key))
            return a;
    return SkelSkin_Get(skeleton->data->defaultSkin, slot, key);
}

void SkelSkeleton_SetSkinByName(SkelSkeleton* skeleton, const char* name)
{
    // A null name takes the skin off: the slots go on showing what they showed, and only later
    // lookups fall back to the default skin. Bones that depend on a skin change their state at the
    // next world update.
    const SkelSkin* skin = name != nullptr ? SkelData_FindSkin(skeleton->data, name) : nullptr;
    // An unknown name changes nothing (draws may ask for one every frame).
    if (name != nullptr && skin == nullptr)
        return;
    if (skin == skeleton->skin)
        return;
    if (skin != nullptr)
    {
        if (skeleton->skin != nullptr)
        {
            // Slots showing an attachment of the old skin take the new
            // skin's attachment of the same key.
            for (const SkelSkinEntry& entry : skeleton->skin->entries)
            {
                SkelSlot& slot = skeleton->slots[size_t(entry.slot)];
                // Only slots still showing the old skin's attachment are switched, so one changed
                // to something else is left alone. If the new skin has no entry for the key, the
                // old attachment stays on the slot.
                if (slot.attachment == entry.attachment)
                    if (const SkelAttachment* a = SkelSkin_Get(skin, entry.slot, entry.key.c_str()))
                        SkelSlot_SetAttachment(&slot, a);
            }
        }
        else
        {
            // With no skin before, there are no entries to match against, so each slot's setup
            // attachment name is looked up in the new skin. A slot for which the skin has none
            // keeps what it shows.
            for (size_t i = 0; i < skeleton->slots.size(); ++i)
            {
                const SkelSlotData& d = *skeleton->slots[i].data;
                if (!d.hasAttachment)
                    continue;
                if (const SkelAttachment* a = SkelSkin_Get(skin, int32_t(i), d.attachmentName.c_str()))
                    SkelSlot_SetAttachment(&skeleton->slots[i], a);
            }
        }
    }
    skeleton->skin = skin;
}

int32_t SkelSkeleton_FindBone(const SkelSkeleton* skeleton, const char* name)
{
    // The index also fits skeleton->bones, which SkelSkeleton_Create fills in the order of the
    // data. A null skeleton gives -1.
    return skeleton != nullptr ? SkelData_FindBone(skeleton->data, name) : -1;
}

int32_t SkelSkeleton_FindSlot(const SkelSkeleton* skeleton, const char* name)
{
    return skeleton != nullptr ? SkelData_FindSlot(skeleton->data, name) : -1;
}

namespace
{

void UpdateBone(const SkelSkeleton* skeleton, SkelBone& bone)
{
    // Builds the world matrix from the applied values (ax, arotation and so on), not from the
    // local pose, so that changes by constraints count. The parent's matrix must already be up to
    // date. The columns (a, c) and (b, d) are the bone's x and y axes in the world.
    const float sx = skeleton->scaleX, sy = g_yDown ? -skeleton->scaleY : skeleton->scaleY;
    // The y axis is kept as an angle of its own, 90 degrees on from the x axis, so shear can tilt
    // either one. A rotation of 30 with no shear gives 30 and 120.
    const float rx = bone.arotation + bone.ashearX, ry = bone.arotation + 90.0f + bone.ashearY;
    float la = CosDeg(rx) * bone.ascaleX, lb = CosDeg(ry) * bone.ascaleY;
    float lc = SinDeg(rx) * bone.ascaleX, ld = SinDeg(ry) * bone.ascaleY;
    if (bone.parent < 0)
    {
        // The skeleton's scale and position enter at the root and reach the other bones through
        // their parents' matrices.
        bone.a = sx * la;
        bone.b = sx * lb;
        bone.c = sy * lc;
        bone.d = sy * ld;
        bone.worldX = sx * bone.ax + skeleton->x;
        bone.worldY = sy * bone.ay + skeleton->y;
        return;
    }
    const SkelBone& parent = skeleton->bones[size_t(bone.parent)];
    float pa = parent.a, pb = parent.b, pc = parent.c, pd = parent.d;
    // The position goes through the whole parent matrix in every mode. The modes differ only in
    // what the axes inherit.
    bone.worldX = pa * bone.ax + pb * bone.ay + parent.worldX;
    bone.worldY = pc * bone.ax + pd * bone.ay + parent.worldY;
    switch (bone.data->transformMode)
    {
    case SkelTransformMode::Normal:
        bone.a = pa * la + pb * lc;
        bone.b = pa * lb + pb * ld;
        bone.c = pc * la + pd * lc;
        bone.d = pc * lb + pd * ld;
        // Returns without the scaling at the end, because the parent's matrix already contains the
        // skeleton's scale.
        return;
    case SkelTransformMode::OnlyTranslation:
        bone.a = la;
        bone.b = lb;
        bone.c = lc;
        bone.d = ld;
        break;
    case SkelTransformMode::NoRotationOrReflection:
    {
        float s = pa * pa + pc * pc, prx;
        if (s > 0.0001f)
        {
            // Rebuilds the parent's y axis at a right angle to its x axis with the parent's area
            // kept. The absolute value drops a reflection. The skeleton's scale is divided out
            // because it is multiplied in again at the end.
            s = std::fabs(pa * pd - pb * pc) / s;
            pa /= sx;
            pc /= sy;
            pb = pc * s;
            pd = pa * s;
            prx = std::atan2(pc, pa) * kRadDeg;
        }
        else
        {
            // The parent's x axis has shrunk to almost nothing and gives no angle, so the angle
            // comes from its y axis.
            pa = 0;
            pc = 0;
            prx = 90.0f - std::atan2(pd, pb) * kRadDeg;
        }
        // Takes the parent's angle off before the parent's matrix puts it back. Under an evenly
        // scaled parent turned by 30, a bone with rotation 50 becomes 20 here and comes out at 50
        // in the world.
        const float rx2 = bone.arotation + bone.ashearX - prx,
                    ry2 = bone.arotation + bone.ashearY - prx + 90.0f;
        la = CosDeg(rx2) * bone.ascaleX;
        lb = CosDeg(ry2) * bone.ascaleY;
        lc = SinDeg(rx2) * bone.ascaleX;
        ld = SinDeg(ry2) * bone.ascaleY;
        bone.a = pa * la - pb * lc;
        bone.b = pa * lb - pb * ld;
        bone.c = pc * la + pd * lc;
        bone.d = pc * lb + pd * ld;
        break;
    }
    case SkelTransformMode::NoScale:
    case SkelTransformMode::NoScaleOrReflection:
    {
        const float cosine = CosDeg(bone.arotation), sine = SinDeg(bone.arotation);
        // Carries the bone's x direction through the parent and then brings it to length 1, which
        // keeps the parent's rotation but loses its scale. The test on s avoids dividing by a
        // length near zero.
        float za = (pa * cosine + pb * sine) / sx, zc = (pc * cosine + pd * sine) / sy;
        float s = std::sqrt(za * za + zc * zc);
        if (s > 0.00001f)
            s = 1.0f / s;
        za *= s;
        zc *= s;
        s = std::sqrt(za * za + zc * zc);
        // Only NoScale keeps a parent's reflection. A negative determinant that comes from the
        // skeleton's own flipped scale does not count: with sx 1 and sy -1 both sides are true for
        // an unmirrored parent, so nothing is flipped twice.
        if (bone.data->transformMode == SkelTransformMode::NoScale &&
            (pa * pd - pb * pc < 0) != ((sx < 0) != (sy < 0)))
            s = -s;
        // The y axis is set a quarter turn on from the x axis, since a skewed parent would not
        // keep the two at right angles.
        const float r = 3.14159265358979323846f / 2.0f + std::atan2(zc, za);
        const float zb = std::cos(r) * s, zd = std::sin(r) * s;
        // The rotation is already part of za and zc, so only shear and scale are left to apply.
        la = CosDeg(bone.ashearX) * bone.ascaleX;
        lb = CosDeg(90.0f + bone.ashearY) * bone.ascaleY;
        lc = SinDeg(bone.ashearX) * bone.ascaleX;
        ld = SinDeg(90.0f + bone.ashearY) * bone.ascaleY;
        bone.a = za * la + zb * lc;
        bone.b = za * lb + zb * ld;
        bone.c = zc * la + zd * lc;
        bone.d = zc * lb + zd * ld;
        break;
    }
    }
    // The modes that break out of the switch have no skeleton scale in their axes yet, so it is
    // applied here once.
    bone.a *= sx;
    bone.b *= sx;
    bone.c *= sy;
    bone.d *= sy;
}

} // namespace

namespace
{

// A constraint that only a skin brings applies while a skin is set.
bool ConstraintActive(const SkelSkeleton* skeleton, bool skinRequired)
{
    return !skinRequired || skeleton->skin != nullptr;
}

// A point of the skeleton's world in the local space of a bone's parent (the
// skeleton's own frame for the root).
void ParentLocal(const SkelSkeleton* skeleton, const SkelBone& bone, float wx, float wy, float* x, float* y)
{
    if (bone.parent >= 0)
    {
        SkelBone_WorldToLocal(skeleton->bones[size_t(bone.parent)], wx, wy, x, y);
        return;
    }
    // The reverse of how UpdateBone places a root bone. The two must use the same signed scale, or
    // constraints on a root would aim at a mirrored point.
    const float sx = skeleton->scaleX, sy = g_yDown ? -skeleton->scaleY : skeleton->scaleY;
    *x = sx != 0.0f ? (wx - skeleton->x) / sx : 0.0f;
    *y = sy != 0.0f ? (wy - skeleton->y) / sy : 0.0f;
}

// Two-bone and one-bone IK, solved in the parent's local space: the bone
// (or the pair) turned so that its tip reaches for the target, by the mix.
void ApplyIk(SkelSkeleton* skeleton, const SkelIkData& data, float mix, int32_t bend)
{
    // Changes only applied values. The caller has to run UpdateBone on the bones afterwards, and
    // the target and the parent need current world matrices before the call.
    const SkelBone& target = skeleton->bones[size_t(data.target)];
    SkelBone& first = skeleton->bones[size_t(data.bones[0])];
    float tx, ty;
    ParentLocal(skeleton, first, target.worldX, target.worldY, &tx, &ty);
    if (data.bones.size() == 1)
    {
        // The shear also turns the x axis, so it is taken off the wanted angle. A negative x scale
        // makes the bone point backwards, which the half turn below makes up for.
        float angle = std::atan2(ty - first.ay, tx - first.ax) * kRadDeg - first.ashearX;
        if (first.ascaleX < 0.0f)
            angle += 180.0f;
        // The difference is wrapped before the mix is applied so that a partial mix turns the
        // short way round.
        first.arotation += Skel_Wrap180(angle - first.arotation) * mix;
        if (data.compress || data.stretch)
        {
            const float length = first.data->length * std::fabs(first.ascaleX);
            const float dist =
                std::sqrt((tx - first.ax) * (tx - first.ax) + (ty - first.ay) * (ty - first.ay));
            // compress acts only when the target is nearer than the bone is long, and stretch only
            // when it is farther. With length 100, distance 150 and mix 0.5 the factor is 1.25.
            // The minimum length protects the division.
            if (length > 0.0001f && ((data.compress && dist < length) || (data.stretch && dist > length)))
            {
                const float s = (dist / length - 1.0f) * mix + 1.0f;
                first.ascaleX *= s;
                if (data.uniform)
                    first.ascaleY *= s;
            }
        }
        return;
    }
    // The second bone must be a child of the first: its ax and ay are read as the position of the
    // joint in the first bone's space.
    SkelBone& child = skeleton->bones[size_t(data.bones[1])];
    // Lengths in the parent's parent space (uniform scales assumed).
    const float scale = std::fabs(first.ascaleX);
    const float l1 = std::sqrt(child.ax * child.ax + child.ay * child.ay) * scale;
    const float l2 = child.data->length * std::fabs(child.ascaleX) * scale;
    const float dx = tx - first.ax, dy = ty - first.ay;
    float d = std::sqrt(dx * dx + dy * dy);
    const float toTarget = std::atan2(dy, dx);
    const float childOffset = std::atan2(child.ay, child.ax);
    // An arm with a part of no length forms no triangle, so the first bone simply turns until the
    // joint's direction faces the target.
    if (l1 < 0.0001f || l2 < 0.0001f)
    {
        first.arotation += Skel_Wrap180(toTarget * kRadDeg - childOffset * kRadDeg - first.arotation) * mix;
        return;
    }
    float stretch = 1.0f;
    // With lengths 60 and 40 and a target at 150, stretch becomes 1.5 and both parts grow to reach
    // it.
    if (data.stretch && d > l1 + l2)
        stretch = d / (l1 + l2);
    // Holds the distance to what the arm can reach, since no triangle exists outside that range.
    // Lengths 60 and 40 without stretch allow 20 to 100.
    d = std::fmin(std::fmax(d, std::fabs(l1 - l2)), (l1 + l2) * stretch);
    const float ls1 = l1 * stretch, ls2 = l2 * stretch;
    // Law of cosines: A is the angle at the first bone and B the inner angle at the joint. With
    // both lengths and the distance at 50, both cosines are 0.5 and both angles 60 degrees.
    float cosA = (ls1 * ls1 + d * d - ls2 * ls2) / (2.0f * ls1 * std::fmax(d, 0.0001f));
    float cosB = (ls1 * ls1 + ls2 * ls2 - d * d) / (2.0f * ls1 * ls2);
    // Rounding can push a cosine slightly past 1 for a straight arm, and acos would then return
    // NaN and spoil the pose.
    cosA = std::fmin(1.0f, std::fmax(-1.0f, cosA));
    cosB = std::fmin(1.0f, std::fmax(-1.0f, cosB));
    const float angleA = std::acos(cosA), angleB = std::acos(cosB);
    // A mirrored first bone bends the other way in the parent's space, so the sign is turned to
    // keep the chosen side.
    const float sign = float(bend) * (first.ascaleX < 0.0f ? -1.0f : 1.0f);
    const float parentRotation = (toTarget - sign * angleA - childOffset) * kRadDeg;
    // A straight arm has an inner angle of pi and so no bend; an inner angle of 60 degrees turns
    // the child by 120. childOffset comes in because the joint need not lie on the first bone's x
    // axis.
    const float childRotation = (childOffset + sign * (3.14159265358979f - angleB)) * kRadDeg - child.ashearX;
    first.arotation += Skel_Wrap180(parentRotation - first.arotation) * mix;
    child.arotation += Skel_Wrap180(childRotation - child.arotation) * mix;
    if (stretch != 1.0f)
    {
        // Only the first bone is scaled. The child takes up the stretch through its parent's
        // matrix when its transform mode inherits scale.
        const float s = (stretch - 1.0f) * mix + 1.0f;
        first.ascaleX *= s;
        if (data.uniform)
            first.ascaleY *= s;
    }
}

// A transform constraint: the bones' world transforms moved towards the
// target's (with the offsets) by the mixes; in local space, or relative,
// the local values instead.
void ApplyTransform(SkelSkeleton* skeleton, const SkelTransformData& data, const float* mix,
                    SkelVec<uint8_t>& changed)
{
    const SkelBone& target = skeleton->bones[size_t(data.target)];
    for (int32_t index : data.bones)
    {
        SkelBone& bone = skeleton->bones[size_t(index)];
        if (data.local || data.relative)
        {
            const float rotation = target.arotation + data.offsetRotation;
            const float x = target.ax + data.offsetX, y = target.ay + data.offsetY;
            if (data.relative)
            {
                // Relative mode adds the target's values to the bone's own. Scales count as a
                // distance from 1 and multiply: a target scale of 1.5 with no offset and mix 0.5
                // gives a factor of 1.25.
                bone.arotation += rotation * mix[0];
                bone.ax += x * mix[1];
                bone.ay += y * mix[2];
                bone.ascaleX *= 1.0f + (target.ascaleX - 1.0f + data.offsetScaleX) * mix[3];
                bone.ascaleY *= 1.0f + (target.ascaleY - 1.0f + data.offsetScaleY) * mix[4];
                bone.ashearY += (target.ashearY + data.offsetShearY) * mix[5];
            }
            else
            {
                bone.arotation += Skel_Wrap180(rotation - bone.arotation) * mix[0];
                bone.ax += (x - bone.ax) * mix[1];
                bone.ay += (y - bone.ay) * mix[2];
                bone.ascaleX += (target.ascaleX + data.offsetScaleX - bone.ascaleX) * mix[3];
                bone.ascaleY += (target.ascaleY + data.offsetScaleY - bone.ascaleY) * mix[4];
                bone.ashearY += Skel_Wrap180(target.ashearY + data.offsetShearY - bone.ashearY) * mix[5];
            }
            // Rebuilt at once, so that a bone later in the list that is its child is computed from
            // the new matrix.
            UpdateBone(skeleton, bone);
            changed[size_t(index)] = 1;
            continue;
        }
        // World space.
        const float ta = target.a, tb = target.b, tc = target.c, td = target.d;
        if (mix[0] != 0.0f)
        {
            // The turn is the angle between the two x axes plus the offset, wrapped and then
            // mixed. Turning both columns by the same angle leaves the bone's scale and shear as
            // they are.
            float r = std::atan2(tc, ta) - std::atan2(bone.c, bone.a) + data.offsetRotation * kDegRad;
            r = Skel_Wrap180(r * kRadDeg) * kDegRad * mix[0];
            const float cos = std::cos(r), sin = std::sin(r);
            // Copies, because each assignment below needs the values from before the turn.
            const float a = bone.a, b = bone.b, c = bone.c, d = bone.d;
            bone.a = cos * a - sin * c;
            bone.b = cos * b - sin * d;
            bone.c = sin * a + cos * c;
            bone.d = sin * b + cos * d;
        }
        if (mix[1] != 0.0f || mix[2] != 0.0f)
        {
            // The offset is a point in the target's space, so it turns and scales with the target.
            const float x = ta * data.offsetX + tb * data.offsetY + target.worldX;
            const float y = tc * data.offsetX + td * data.offsetY + target.worldY;
            bone.worldX += (x - bone.worldX) * mix[1];
            bone.worldY += (y - bone.worldY) * mix[2];
        }
        if (mix[3] != 0.0f)
        {
            const float s = std::sqrt(bone.a * bone.a + bone.c * bone.c);
            if (s > 0.00001f)
            {
                // Works on the length of the axis and leaves its direction alone. A length of 1
                // with a target length of 2, no offset and mix 0.5 gives k = 1.5.
                const float k = (s + (std::sqrt(ta * ta + tc * tc) - s + data.offsetScaleX) * mix[3]) / s;
                bone.a *= k;
                bone.c *= k;
            }
        }
        if (mix[4] != 0.0f)
        {
            const float s = std::sqrt(bone.b * bone.b + bone.d * bone.d);
            if (s > 0.00001f)
            {
                const float k = (s + (std::sqrt(tb * tb + td * td) - s + data.offsetScaleY) * mix[4]) / s;
                bone.b *= k;
                bone.d *= k;
            }
        }
        if (mix[5] != 0.0f)
        {
            // Compares the angle between the y and x axes in the target and in the bone, then
            // turns only the bone's y axis to close the gap. Its length is kept, so the scale set
            // above stands.
            const float by = std::atan2(bone.d, bone.b);
            float r = (std::atan2(td, tb) - std::atan2(tc, ta)) - (by - std::atan2(bone.c, bone.a));
            r = Skel_Wrap180(r * kRadDeg) * kDegRad;
            const float angle = by + (r + data.offsetShearY * kDegRad) * mix[5];
            const float s = std::sqrt(bone.b * bone.b + bone.d * bone.d);
            bone.b = std::cos(angle) * s;
            bone.d = std::sin(angle) * s;
        }
        // The caller's pass down the hierarchy skips marked bones, so this matrix is not rebuilt
        // from the applied values, while unmarked children are updated from it.
        changed[size_t(index)] = 1;
    }
}

// A point of a path's curves at a distance along them: the path's world
// vertices hold, per knot, the handle before it, the knot and the handle
// after it; each curve is cut into ten straight pieces for its length.
class PathWalker
{
public:
    // Measures the whole path once so that At can look distances up. The world array is only
    // pointed to and must outlive the walker.
    PathWalker(const float* world, int32_t knots, bool closed)
        : m_world(world), m_knots(knots), m_closed(closed)
    {
        // A closed path has an extra curve from the last knot back to the first: four knots make
        // four curves closed and three open.
        m_curves = closed ? knots : knots - 1;
        m_lengths.assign(size_t(m_curves > 0 ? m_curves : 0) * 10, 0.0f);
        float total = 0;
        for (int32_t c = 0; c < m_curves; ++c)
        {
            float px, py;
            Point(c, 0.0f, &px, &py);
            for (int32_t i = 1; i <= 10; ++i)
            {
                float x, y;
                Point(c, float(i) / 10.0f, &x, &y);
                total += std::sqrt((x - px) * (x - px) + (y - py) * (y - py));
                // The sum runs on over all the curves, so the table never decreases and one search
                // finds both the curve and the piece.
                m_lengths[size_t(c * 10 + i - 1)] = total;
                px = x;
                py = y;
            }
        }
        m_total = total;
    }
    float Length() const { return m_total; }

    // Point and direction (radians) at a distance along the path: wrapped
    // round a closed path, held at the ends of an open one.
    void At(float distance, float* x, float* y, float* angle) const
    {
        // Needs a path with at least one curve and a total above zero, which ApplyPath checks
        // before calling. A zero total would make fmod return NaN.
        if (m_closed)
        {
            // fmod keeps the sign of its first argument: with a total of 100, a distance of -30
            // stays -30 and becomes 70 by the addition.
            distance = std::fmod(distance, m_total);
            if (distance < 0)
                distance += m_total;
        }
        else
            distance = std::fmin(std::fmax(distance, 0.0f), m_total);
        size_t piece = 0;
        // Stops at the first piece that ends at or beyond the distance, and at the last piece at
        // the latest, so rounding cannot run past the table.
        while (piece + 1 < m_lengths.size() && m_lengths[piece] < distance)
            ++piece;
        const float start = piece > 0 ? m_lengths[piece - 1] : 0.0f;
        const float span = m_lengths[piece] - start;
        const float within = span > 0.0f ? (distance - start) / span : 0.0f;
        const int32_t curve = int32_t(piece / 10);
        // Turns the piece back into a curve and a position on it: piece 23 with half of it covered
        // is curve 2 at u = (3 + 0.5) / 10 = 0.35.
        const float u = (float(piece % 10) + std::fmin(1.0f, std::fmax(0.0f, within))) / 10.0f;
        Point(curve, u, x, y);
        float dx, dy;
        Tangent(curve, u, &dx, &dy);
        *angle = std::atan2(dy, dx);
    }

private:
    void Controls(int32_t curve, const float** p) const
    {
        // Each knot has three points, so a curve begins at its knot's middle point and takes the
        // handle after it, the next knot's first handle and the next knot. The remainder closes
        // the loop: with four knots, curve 3 uses points 10, 11, 0 and 1.
        const int32_t count = m_knots * 3;
        for (int32_t i = 0; i < 4; ++i)
            p[i] = m_world + size_t((curve * 3 + 1 + i) % count) * 2;
    }
    void Point(int32_t curve, float u, float* x, float* y) const
    {
        const float* p[4];
        Controls(curve, p);
        const float v = 1.0f - u;
        // Cubic Bezier weights, which add up to one for any u.
        const float w[4] = {v * v * v, 3 * v * v * u, 3 * v * u * u, u * u * u};
        *x = w[0] * p[0][0] + w[1] * p[1][0] + w[2] * p[2][0] + w[3] * p[3][0];
        *y = w[0] * p[0][1] + w[1] * p[1][1] + w[2] * p[2][1] + w[3] * p[3][1];
    }
    void Tangent(int32_t curve, float u, float* dx, float* dy) const
    {
        const float* p[4];
        Controls(curve, p);
        const float v = 1.0f - u;
        // Weights of the curve's derivative. Only the direction is used, so its length does not
        // matter.
        const float w[3] = {3 * v * v, 6 * v * u, 3 * u * u};
        *dx = w[0] * (p[1][0] - p[0][0]) + w[1] * (p[2][0] - p[1][0]) + w[2] * (p[3][0] - p[2][0]);
        *dy = w[0] * (p[1][1] - p[0][1]) + w[1] * (p[2][1] - p[1][1]) + w[2] * (p[3][1] - p[2][1]);
    }

    const float* m_world;
    int32_t m_knots;
    bool m_closed;
    int32_t m_curves = 0;
    SkelVec<float> m_lengths; // running length at the end of each piece
    float m_total = 0;
};

// A path constraint: the bones placed one after another along the path
// shown by the target slot, turned along it, by the mixes.
void ApplyPath(SkelSkeleton* skeleton, const SkelPathData& data, const float* values,
               SkelVec<uint8_t>& changed)
{
    // Reads the path from whatever the target slot shows now, so an animation can swap or hide it.
    // With no path attachment the bones stay as they are.
    const SkelSlot& slot = skeleton->slots[size_t(data.target)];
    const SkelAttachment* path = slot.attachment;
    if (path == nullptr || path->type != SkelAttachmentType::Path || data.bones.empty())
        return;
    const float mixRotate = values[2], mixX = values[3], mixY = values[4];
    if (mixRotate == 0.0f && mixX == 0.0f && mixY == 0.0f)
        return;
    // A knot is three points of two floats. An open path needs two knots for a curve, while a
    // closed one can loop back to a single knot.
    const int32_t knots = path->worldVerticesLength / 6;
    if (knots < (path->closed ? 1 : 2))
        return;
    SkelVec<float> world(size_t(path->worldVerticesLength));
    SkelVertices_ComputeWorld(path, skeleton, slot, 0, path->worldVerticesLength, world.data(), 0, 2);
    const PathWalker walker(world.data(), knots, path->closed);
    const float total = walker.Length();
    // Written as a negated test so that a NaN length is turned away as well as a zero one.
    if (!(total > 0.0f))
        return;
    const size_t count = data.bones.size();
    SkelVec<float> lengths(count), spaces(count);
    float sum = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const SkelBone& bone = skeleton->bones[size_t(data.bones[i])];
        // The length in the world, with the scale from the bone's current matrix, because the path
        // is measured in world units too.
        lengths[i] = bone.data->length * std::sqrt(bone.a * bone.a + bone.c * bone.c);
        sum += lengths[i];
    }
    const float spacing = values[1];
    for (size_t i = 0; i < count; ++i)
    {
        // Sets how far to move along the path after each bone. Mode 3 shares out the whole path by
        // bone length: lengths 10 and 30 on a path of 80 get 20 and 60. Any value other than 1 to
        // 3 uses the bone's length plus the spacing.
        switch (data.spacingMode)
        {
        case 1:
            spaces[i] = spacing;
            break;
        case 2:
            spaces[i] = spacing * total;
            break;
        case 3:
            spaces[i] = sum > 0.0f ? lengths[i] / sum * total : 0.0f;
            break;
        default:
            spaces[i] = lengths[i] + spacing;
            break;
        }
    }
    // The position is either a fraction of the path or a distance in world units; the rest of the
    // function works in distances only.
    float distance = data.positionPercent ? values[0] * total : values[0];
    for (size_t i = 0; i < count; ++i)
    {
        SkelBone& bone = skeleton->bones[size_t(data.bones[i])];
        float x, y, angle;
        walker.At(distance, &x, &y, &angle);
        bone.worldX += (x - bone.worldX) * mixX;
        bone.worldY += (y - bone.worldY) * mixY;
        if (mixRotate != 0.0f)
        {
            float scale = 1.0f;
            // Mode 0 follows the direction of the curve at the point. The other modes aim straight
            // at the point where the next bone would begin, so a chain bridges a bend instead of
            // lying along its tangents.
            if (data.rotateMode != 0)
            {
                float nx, ny, unused;
                walker.At(distance + spaces[i], &nx, &ny, &unused);
                angle = std::atan2(ny - y, nx - x);
                // Mode 2 also scales the bone to fill that gap: a gap of 30 for a length of 20
                // gives 1.5. Very short bones are left out because the length is the divisor.
                if (data.rotateMode == 2 && lengths[i] > 0.0001f)
                    scale = std::sqrt((nx - x) * (nx - x) + (ny - y) * (ny - y)) / lengths[i];
            }
            float r = angle - std::atan2(bone.c, bone.a) + data.offsetRotation * kDegRad;
            r = Skel_Wrap180(r * kRadDeg) * kDegRad * mixRotate;
            const float cos = std::cos(r), sin = std::sin(r);
            const float a = bone.a, b = bone.b, c = bone.c, d = bone.d;
            bone.a = cos * a - sin * c;
            bone.b = cos * b - sin * d;
            bone.c = sin * a + cos * c;
            bone.d = sin * b + cos * d;
            if (scale != 1.0f)
            {
                // Only the x axis is scaled, so the bone grows along its length but not in width.
                // The mix blends the factor from 1.
                const float k = 1.0f + (scale - 1.0f) * mixRotate;
                bone.a *= k;
                bone.c *= k;
            }
        }
        changed[size_t(data.bones[i])] = 1;
        distance += spaces[i];
    }
}

} // namespace

void SkelSkeleton_UpdateWorldTransform(SkelSkeleton* skeleton)
{
    if (skeleton == nullptr)
        return;
    // Bones that only a skin brings are active while the skin lists them.
    for (SkelBone& bone : skeleton->bones)
    {
        // A bone is also off when its parent is off. The parent's flag is read in this same pass,
        // which works only because parents come earlier in the array.
        bool active = !bone.data->skinRequired;
        if (!active && skeleton->skin != nullptr)
            for (int32_t b : skeleton->skin->bones)
                if (b == bone.data->index)
                    active = true;
        if (active && bone.parent >= 0 && !skeleton->bones[size_t(bone.parent)].active)
            active = false;
        bone.active = active;
        // Constraints change these copies and not the pose itself. Without the fresh copy on every
        // update their effect would add up from frame to frame.
        bone.ax = bone.x;
        bone.ay = bone.y;
        bone.arotation = bone.rotation;
        bone.ascaleX = bone.scaleX;
        bone.ascaleY = bone.scaleY;
        bone.ashearX = bone.shearX;
        bone.ashearY = bone.shearY;
    }
    // A first pass without constraints, since they read the world matrices of targets and parents.
    // Inactive bones are computed as well.
    for (SkelBone& bone : skeleton->bones)
        UpdateBone(skeleton, bone);
    const SkelSkeletonData* data = skeleton->data;
    const size_t ik = data->ikConstraints.size(), tc = data->transformConstraints.size();
    const size_t pc = data->pathConstraints.size();
    if (ik + tc + pc == 0)
        return;
    // Constraints in their order; after each, the bones below the ones it
    // moved follow them.
    SkelVec<uint8_t> done(ik + tc + pc, 0), changed(skeleton->bones.size(), 0);
    // Each step takes the lowest order not yet done. All three kinds share one index: IK first,
    // then transform, then path, and on equal orders the lower index wins. With one IK constraint
    // of order 2 and two transform constraints of orders 0 and 1, the picks are 1, 2, 0.
    for (size_t step = 0; step < ik + tc + pc; ++step)
    {
        size_t pick = SIZE_MAX;
        int32_t best = INT32_MAX;
        for (size_t i = 0; i < ik + tc + pc; ++i)
        {
            const int32_t order = i < ik        ? data->ikConstraints[i].order
                                  : i < ik + tc ? data->transformConstraints[i - ik].order
                                                : data->pathConstraints[i - ik - tc].order;
            if (!done[i] && (pick == SIZE_MAX || order < best))
            {
                best = order;
                pick = i;
            }
        }
        done[pick] = 1;
        // The marks belong to a single constraint. Old ones would make the pass below rebuild
        // children of bones that have not moved.
        std::fill(changed.begin(), changed.end(), 0);
        if (pick < ik)
        {
            const SkelIkData& c = data->ikConstraints[pick];
            if (!ConstraintActive(skeleton, c.skinRequired) || skeleton->ikMix[pick] == 0.0f)
                continue;
            ApplyIk(skeleton, c, skeleton->ikMix[pick], skeleton->ikBend[pick]);
            // Follows the list order, so the first bone of a pair is rebuilt before the child that
            // depends on it.
            for (int32_t b : c.bones)
            {
                UpdateBone(skeleton, skeleton->bones[size_t(b)]);
                changed[size_t(b)] = 1;
            }
        }
        else if (pick < ik + tc)
        {
            const SkelTransformData& c = data->transformConstraints[pick - ik];
            if (!ConstraintActive(skeleton, c.skinRequired))
                continue;
            ApplyTransform(skeleton, c, &skeleton->transformMix[(pick - ik) * 6], changed);
        }
        else
        {
            const size_t p = pick - ik - tc;
            const SkelPathData& c = data->pathConstraints[p];
            if (!ConstraintActive(skeleton, c.skinRequired))
                continue;
            ApplyPath(skeleton, c, &skeleton->pathValues[p * 5], changed);
        }
        // Parents come before their children: one pass carries the change
        // down the hierarchy.
        for (size_t i = 0; i < skeleton->bones.size(); ++i)
        {
            SkelBone& bone = skeleton->bones[i];
            // Skips the bones the constraint placed itself, whose matrices must stand, and those
            // whose parent did not move. A bone updated here is marked in turn, so the change
            // reaches its own children later in the loop.
            if (changed[i] || bone.parent < 0 || !changed[size_t(bone.parent)])
                continue;
            UpdateBone(skeleton, bone);
            changed[i] = 1;
        }
    }
}

float SkelBone_WorldRotationX(const SkelBone& bone)
{
    // The angle of the x axis in the world, in degrees. With shear, the y axis is not simply 90
    // degrees further on, hence the separate function for it.
    return std::atan2(bone.c, bone.a) * kRadDeg;
}

float SkelBone_WorldRotationY(const SkelBone& bone)
{
    return std::atan2(bone.d, bone.b) * kRadDeg;
}

float SkelBone_WorldScaleX(const SkelBone& bone)
{
    // The length of the x axis, so it is not negative even for a mirrored bone.
    return std::sqrt(bone.a * bone.a + bone.c * bone.c);
}

float SkelBone_WorldScaleY(const SkelBone& bone)
{
    return std::sqrt(bone.b * bone.b + bone.d * bone.d);
}

void SkelBone_WorldToLocal(const SkelBone& bone, float worldX, float worldY, float* localX, float* localY)
{
    // Inverts the bone's matrix. A bone scaled to nothing has no inverse, and the result is then
    // (0, 0) instead of a division by zero.
    const float det = bone.a * bone.d - bone.b * bone.c;
    const float inv = det != 0.0f ? 1.0f / det : 0.0f;
    const float x = worldX - bone.worldX, y = worldY - bone.worldY;
    *localX = (x * bone.d - y * bone.b) * inv;
    *localY = (y * bone.a - x * bone.c) * inv;
}

// ---------------------------------------------------------------------------
// Bounds

SkelBounds* SkelBounds_Create()
{
    return Skel_New<SkelBounds>();
}

void SkelBounds_Dispose(SkelBounds* bounds)
{
    Skel_Delete(bounds);
}

void SkelBounds_Update(SkelBounds* bounds, const SkelSkeleton* skeleton, bool updateBox)
{
    if (bounds == nullptr || skeleton == nullptr)
        return;
    // Only the count is reset. The polygons stay allocated to be filled again, so entries at or
    // beyond count are left over from earlier updates and must not be read.
    bounds->count = 0;
    float minX = 3.4e38f, minY = 3.4e38f, maxX = -3.4e38f, maxY = -3.4e38f;
    for (const SkelSlot& slot : skeleton->slots)
    {
        const SkelAttachment* a = slot.attachment;
        if (a == nullptr || a->type != SkelAttachmentType::BoundingBox ||
            !skeleton->bones[size_t(slot.bone)].active)
            continue;
        if (size_t(bounds->count) >= bounds->polygons.size())
            bounds->polygons.emplace_back();
        SkelPolygon& polygon = bounds->polygons[size_t(bounds->count++)];
        polygon.attachment = a;
        polygon.vertices.resize(size_t(a->worldVerticesLength));
        SkelVertices_ComputeWorld(a, skeleton, slot, 0, a->worldVerticesLength, polygon.vertices.data(), 0,
                                  2);
        if (updateBox)
            for (size_t i = 0; i + 1 < polygon.vertices.size(); i += 2)
            {
                minX = std::fmin(minX, polygon.vertices[i]);
                maxX = std::fmax(maxX, polygon.vertices[i]);
                minY = std::fmin(minY, polygon.vertices[i + 1]);
                maxY = std::fmax(maxY, polygon.vertices[i + 1]);
            }
    }
    // Without updateBox the old box remains, and both queries below test against it first. Once
    // the skeleton has moved, they need an update that includes the box.
    if (!updateBox)
        return;
    if (bounds->count == 0 || minX > maxX)
        minX = minY = maxX = maxY = 0;
    bounds->minX = minX;
    bounds->minY = minY;
    bounds->maxX = maxX;
    bounds->maxY = maxY;
}

bool SkelPolygon_ContainsPoint(const SkelPolygon& polygon, float x, float y)
{
    // Counts the edges that cross the point's height to its left; an odd number means inside. For
    // a square from 0 to 10, the point (5, 5) has one such edge and (15, 5) has two.
    const float* v = polygon.vertices.data();
    const int32_t n = int32_t(polygon.vertices.size()) & ~1;
    if (n < 6)
        return false;
    bool inside = false;
    int32_t prev = n - 2;
    for (int32_t i = 0; i < n; i += 2)
    {
        const float vy = v[i + 1], py = v[prev + 1];
        // One end is tested with < and the other with >=, so a corner at exactly this height is
        // not counted for both its edges when the outline passes through it, and level edges are
        // ignored.
        if ((vy < y && py >= y) || (py < y && vy >= y))
        {
            const float vx = v[i];
            if (vx + (y - vy) / (py - vy) * (v[prev] - vx) < x)
                inside = !inside;
        }
        prev = i;
    }
    return inside;
}

bool SkelPolygon_IntersectsSegment(const SkelPolygon& polygon, float x1, float y1, float x2, float y2)
{
    // Looks for an edge of the polygon that the segment meets. A segment lying wholly inside meets
    // none and gives false.
    const float* v = polygon.vertices.data();
    const int32_t n = int32_t(polygon.vertices.size()) & ~1;
    if (n < 4)
        return false;
    const float width12 = x1 - x2, height12 = y1 - y2;
    const float det1 = x1 * y2 - y1 * x2;
    // Begins with the last point, so the first edge tested is the one that closes the polygon.
    float x3 = v[n - 2], y3 = v[n - 1];
    for (int32_t i = 0; i < n; i += 2)
    {
        const float x4 = v[i], y4 = v[i + 1];
        const float det2 = x3 * y4 - y3 * x4;
        const float width34 = x3 - x4, height34 = y3 - y4;
        const float det3 = width12 * height34 - height12 * width34;
        // Zero means that the two lines are parallel, and those are passed over.
        if (det3 != 0.0f)
        {
            // This is where the two endless lines meet. It counts only if it lies within the x and
            // y ranges of both the edge and the segment.
            const float x = (det1 * width34 - width12 * det2) / det3;
            if (((x >= x3 && x <= x4) || (x >= x4 && x <= x3)) &&
                ((x >= x1 && x <= x2) || (x >= x2 && x <= x1)))
            {
                const float y = (det1 * height34 - height12 * det2) / det3;
                if (((y >= y3 && y <= y4) || (y >= y4 && y <= y3)) &&
                    ((y >= y1 && y <= y2) || (y >= y2 && y <= y1)))
                    return true;
            }
        }
        x3 = x4;
        y3 = y4;
    }
    return false;
}

const SkelAttachment* SkelBounds_ContainsPoint(const SkelBounds* bounds, float x, float y)
{
    if (bounds == nullptr || bounds->count == 0)
        return nullptr;
    // The box rejects most misses cheaply. It is the one from the last SkelBounds_Update that had
    // updateBox set.
    if (x < bounds->minX || x > bounds->maxX || y < bounds->minY || y > bounds->maxY)
        return nullptr;
    // The polygons are in slot order, not draw order, so where several overlap the lowest slot is
    // returned.
    for (int32_t i = 0; i < bounds->count; ++i)
        if (SkelPolygon_ContainsPoint(bounds->polygons[size_t(i)], x, y))
            return bounds->polygons[size_t(i)].attachment;
    return nullptr;
}

const SkelAttachment* SkelBounds_IntersectsSegment(const SkelBounds* bounds, float x1, float y1, float x2,
                                                   float y2)
{
    if (bounds == nullptr || bounds->count == 0)
        return nullptr;
    // The min/max box first: both ends on one outer side miss it.
    if ((x1 <= bounds->minX && x2 <= bounds->minX) || (y1 <= bounds->minY && y2 <= bounds->minY) ||
        (x1 >= bounds->maxX && x2 >= bounds->maxX) || (y1 >= bounds->maxY && y2 >= bounds->maxY))
        return nullptr;
    // Returns the first polygon hit in slot order, which need not be the one nearest to the
    // segment's start.
    for (int32_t i = 0; i < bounds->count; ++i)
        if (SkelPolygon_IntersectsSegment(bounds->polygons[size_t(i)], x1, y1, x2, y2))
            return bounds->polygons[size_t(i)].attachment;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Clipping: the clipping polygon is cut into triangles (ear clipping), and
// every drawn triangle is clipped against each of them (Sutherland-Hodgman).

namespace
{

float Cross(float ax, float ay, float bx, float by, float cx, float cy)
{
    // Twice the signed area of the triangle: positive when c lies to the left of the line from a
    // to b. For (0,0), (1,0), (0,1) it is 1. All the inside tests of the clipping rest on this
    // sign.
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Ear clipping of a simple counter-clockwise polygon into triangles.
void Triangulate(const SkelVec<float>& polygon, SkelVec<SkelVec<float>>* out)
{
    // Cuts off one corner at a time until three are left, so five points give three triangles. The
    // results are added to out, which the caller must empty first. X and Y take a place in the
    // shrinking index list, not a point number.
    const int32_t n = int32_t(polygon.size() / 2);
    SkelVec<int32_t> index(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        index[size_t(i)] = i;
    const auto X = [&](int32_t i) { return polygon[size_t(index[size_t(i)]) * 2]; };
    const auto Y = [&](int32_t i) { return polygon[size_t(index[size_t(i)]) * 2 + 1]; };
    int32_t guard = n * n + 8;
    while (index.size() > 3 && guard-- > 0)
    {
        const int32_t m = int32_t(index.size());
        bool cut = false;
        for (int32_t i = 0; i < m && !cut; ++i)
        {
            const int32_t p = (i + m - 1) % m, q = (i + 1) % m;
            // A corner that is flat or turns inwards cannot be cut off.
            if (Cross(X(p), Y(p), X(i), Y(i), X(q), Y(q)) <= 0.0f)
                continue;
            bool empty = true;
            for (int32_t j = 0; j < m && empty; ++j)
            {
                if (j == p || j == i || j == q)
                    continue;
                // Another corner inside the triangle or on its border blocks the cut, as the
                // triangle would then cover area outside the polygon.
                if (Cross(X(p), Y(p), X(i), Y(i), X(j), Y(j)) >= 0.0f &&
                    Cross(X(i), Y(i), X(q), Y(q), X(j), Y(j)) >= 0.0f &&
                    Cross(X(q), Y(q), X(p), Y(p), X(j), Y(j)) >= 0.0f)
                    empty = false;
            }
            if (!empty)
                continue;
            out->push_back(SkelVec<float>{X(p), Y(p), X(i), Y(i), X(q), Y(q)});
            index.erase(index.begin() + i);
            cut = true;
        }
        // No corner could be cut, as can happen with a polygon that crosses itself. The triangles
        // found so far are kept and the rest stays uncovered.
        if (!cut)
            break;
    }
    if (index.size() == 3)
        out->push_back(SkelVec<float>{X(0), Y(0), X(1), Y(1), X(2), Y(2)});
}

// Clips the polygon in `input` against the convex counter-clockwise polygon.
void ClipConvex(const SkelVec<float>& clip, SkelVec<float>& input, SkelVec<float>& output)
{
    // Cuts the polygon by one clip edge after another and leaves the result in input; output is
    // only working space. Fewer than six floats in input afterwards means that nothing is left.
    const size_t n = clip.size();
    for (size_t e = 0; e + 1 < n && input.size() >= 6; e += 2)
    {
        const float ex = clip[e], ey = clip[e + 1];
        const float fx = clip[(e + 2) % n], fy = clip[(e + 3) % n];
        output.clear();
        const size_t m = input.size();
        for (size_t i = 0; i < m; i += 2)
        {
            const float px = input[i], py = input[i + 1];
            const float qx = input[(i + 2) % m], qy = input[(i + 3) % m];
            const float sp = Cross(ex, ey, fx, fy, px, py), sq = Cross(ex, ey, fx, fy, qx, qy);
            if (sp >= 0.0f)
            {
                output.push_back(px);
                output.push_back(py);
            }
            // The two ends lie on different sides, so the crossing point is added. One value is at
            // least zero and the other below it, so the divisor is not zero: 3 and -1 give t =
            // 0.75.
            if ((sp >= 0.0f) != (sq >= 0.0f))
            {
                const float t = sp / (sp - sq);
                output.push_back(px + (qx - px) * t);
                output.push_back(py + (qy - py) * t);
            }
        }
        // The result of this edge becomes the input of the next, and swapping avoids a copy.
        input.swap(output);
    }
}

} // namespace

SkelClipper* SkelClipper_Create()
{
    return Skel_New<SkelClipper>();
}

void SkelClipper_Dispose(SkelClipper* clipper)
{
    Skel_Delete(clipper);
}

void SkelClipper_Start(SkelClipper* clipper, const SkelSkeleton* skeleton, int32_t slot,
                       const SkelAttachment* clip)
{
    // Clips do not nest: while one is running, a second start is ignored. A clip of fewer than
    // three points is ignored as well, and then drawing goes on unclipped.
    if (clipper == nullptr || clipper->clipSlot >= 0 || clip == nullptr || clip->worldVerticesLength < 6)
        return;
    clipper->clipSlot = slot;
    clipper->endSlot = clip->endSlot;
    clipper->attachment = clip;
    clipper->world.resize(size_t(clip->worldVerticesLength));
    // The clip's outline is taken in world space at this moment, so the triangles clipped later
    // must be in world coordinates and come from the same pose.
    SkelVertices_ComputeWorld(clip, skeleton, skeleton->slots[size_t(slot)], 0, clip->worldVerticesLength,
                              clipper->world.data(), 0, 2);
    // Counter-clockwise for the tests.
    float area = 0;
    // The shoelace sum, twice the signed area, with the remainders joining the last point to the
    // first. Its sign agrees with Cross whichever way y points on the screen.
    const size_t n = clipper->world.size();
    for (size_t i = 0; i + 1 < n; i += 2)
        area += clipper->world[i] * clipper->world[(i + 3) % n] -
                clipper->world[(i + 2) % n] * clipper->world[i + 1];
    // Reverses the order of the points while keeping each x with its y. With a clockwise outline
    // the inside tests would keep the wrong side.
    if (area < 0)
        for (size_t i = 0, j = n - 2; i < j; i += 2, j -= 2)
        {
            std::swap(clipper->world[i], clipper->world[j]);
            std::swap(clipper->world[i + 1], clipper->world[j + 1]);
        }
    clipper->convex.clear();
    Triangulate(clipper->world, &clipper->convex);
}

void SkelClipper_EndSlot(SkelClipper* clipper, int32_t slot)
{
    // To be called after each slot has been handled. It does nothing until the end slot named by
    // the clip comes up.
    if (clipper != nullptr && clipper->clipSlot >= 0 && clipper->endSlot == slot)
        SkelClipper_End(clipper);
}

void SkelClipper_End(SkelClipper* clipper)
{
    if (clipper == nullptr || clipper->clipSlot < 0)
        return;
    // A clipSlot of -1 marks the clipper as idle, which lets the next SkelClipper_Start through.
    clipper->clipSlot = -1;
    clipper->endSlot = -1;
    clipper->attachment = nullptr;
    clipper->convex.clear();
}

bool SkelClipper_IsClipping(const SkelClipper* clipper)
{
    return clipper != nullptr && clipper->clipSlot >= 0;
}

void SkelClipper_ClipTriangles(SkelClipper* clipper, const float* vertices, const uint16_t* triangles,
                               int32_t triangleIndexCount, const float* uvs)
{
    // Overwrites the results of the previous call, so they must be used before the next one.
    // Vertices and UVs are packed two floats to a vertex. With no clip running there are no
    // pieces, and the output is empty.
    clipper->clippedVertices.clear();
    clipper->clippedUVs.clear();
    clipper->clippedTriangles.clear();
    for (int32_t t = 0; t + 2 < triangleIndexCount; t += 3)
    {
        const int32_t i0 = triangles[t] * 2, i1 = triangles[t + 1] * 2, i2 = triangles[t + 2] * 2;
        const float x0 = vertices[i0], y0 = vertices[i0 + 1];
        const float x1 = vertices[i1], y1 = vertices[i1 + 1];
        const float x2 = vertices[i2], y2 = vertices[i2 + 1];
        // Twice the triangle's signed area and the divisor for the weights below. A triangle
        // without area is dropped.
        const float det = (y1 - y2) * (x0 - x2) + (x2 - x1) * (y0 - y2);
        if (det == 0.0f)
            continue;
        // The pieces do not overlap, so clipping against each in turn covers the whole clip area,
        // and one triangle may come out as several polygons.
        for (const SkelVec<float>& piece : clipper->convex)
        {
            SkelVec<float>& poly = clipper->scratch;
            poly.assign({x0, y0, x1, y1, x2, y2});
            // Counter-clockwise input keeps the output's winding simple.
            ClipConvex(piece, poly, clipper->scratch2);
            if (poly.size() < 6)
                continue;
            const size_t base = clipper->clippedVertices.size() / 2;
            // The indices are 16 bits wide. A polygon that would bring the total above 65535
            // vertices ends the call, and what was gathered before it stays in the output: base
            // 65530 still takes five points but not six.
            if (base + poly.size() / 2 > 65535)
                return;
            for (size_t i = 0; i + 1 < poly.size(); i += 2)
            {
                const float px = poly[i], py = poly[i + 1];
                // a, b and c say how much each corner of the source triangle counts at this point.
                // At corner 0 they are 1, 0 and 0. Dividing by det cancels its sign, so either
                // winding gives the right UVs.
                const float a = ((y1 - y2) * (px - x2) + (x2 - x1) * (py - y2)) / det;
                const float b = ((y2 - y0) * (px - x2) + (x0 - x2) * (py - y2)) / det;
                const float c = 1.0f - a - b;
                clipper->clippedVertices.push_back(px);
                clipper->clippedVertices.push_back(py);
                clipper->clippedUVs.push_back(uvs[i0] * a + uvs[i1] * b + uvs[i2] * c);
                clipper->clippedUVs.push_back(uvs[i0 + 1] * a + uvs[i1 + 1] * b + uvs[i2 + 1] * c);
            }
            // The clipped polygon is convex, so a fan from its first point fills it: five points
            // give (0,1,2), (0,2,3) and (0,3,4), each counted from base.
            for (size_t k = 1; k + 1 < poly.size() / 2; ++k)
            {
                clipper->clippedTriangles.push_back(uint16_t(base));
                clipper->clippedTriangles.push_back(uint16_t(base + k));
                clipper->clippedTriangles.push_back(uint16_t(base + k + 1));
            }
        }
    }
}
