// Animation timelines and the animation state: tracks of entries, their
// times, mixing from one animation into the next, and the events passed.
#include "Files/Animation/Skeleton_Kit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// How a timeline's value meets the property.
enum class Blend
{
    Setup, // from the setup value: p = setup + (target - setup) * alpha; before the first key: setup
    Mix    // from the current value: p += (target - p) * alpha; before the first key: untouched
};

enum PropertyKind : uint64_t
{
    PROP_ROTATE = 1,
    PROP_X,
    PROP_Y,
    PROP_SCALE_X,
    PROP_SCALE_Y,
    PROP_SHEAR_X,
    PROP_SHEAR_Y,
    PROP_RGB,
    PROP_ALPHA,
    PROP_DARK,
    PROP_ATTACHMENT,
    PROP_DEFORM,
    PROP_DRAW_ORDER,
    PROP_EVENT,
    PROP_IK,
    PROP_TRANSFORM,
    PROP_PATH,
    PROP_PATH_SPACING,
    PROP_PATH_MIX
};

inline uint64_t Prop(uint64_t kind, uint64_t target)
{
    return (kind << 40) | (target & 0xFFFFFFFFFFull);
}

// The last key at or before the time; -1 before the first key.
int32_t KeyAt(const SkelTimeline& timeline, float time)
{
    const int32_t keys = timeline.KeyCount();
    if (keys == 0 || time < timeline.KeyTime(0))
        return -1;
    int32_t lo = 0, hi = keys - 1;
    while (lo < hi)
    {
        const int32_t mid = (lo + hi + 1) / 2;
        if (timeline.KeyTime(mid) <= time)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// One coordinate of the cubic through p0, c1, c2, p1 at u.
inline float Cubic(float p0, float c1, float c2, float p1, float u)
{
    const float v = 1.0f - u;
    return v * v * v * p0 + 3.0f * v * v * u * c1 + 3.0f * v * u * u * c2 + u * u * u * p1;
}

// The value of a channel at the time, key k being the last key at or
// before it.
float ChannelValue(const SkelTimeline& timeline, int32_t k, float time, int32_t channel)
{
    const int32_t stride = timeline.channels + 1;
    const float v0 = timeline.frames[size_t(k * stride + 1 + channel)];
    if (k + 1 >= timeline.KeyCount())
        return v0;
    const uint8_t curve = timeline.curves[size_t(k)];
    if (curve == SKEL_CURVE_STEPPED)
        return v0;
    const float t0 = timeline.KeyTime(k), t1 = timeline.KeyTime(k + 1);
    const float v1 = timeline.frames[size_t((k + 1) * stride + 1 + channel)];
    if (t1 <= t0)
        return v1;
    const int32_t start = timeline.bezierStart[size_t(k)];
    if (curve == SKEL_CURVE_LINEAR || start < 0 || size_t(start + channel * 4 + 3) >= timeline.bezier.size())
        return v0 + (time - t0) / (t1 - t0) * (v1 - v0);
    // The curve as ten straight pieces from (t0, v0).
    const float* points = &timeline.bezierPoints[size_t(start / 4 + channel) * 20];
    float px = t0, py = v0;
    for (int i = 0; i < 10; ++i)
    {
        const float qx = points[i * 2], qy = points[i * 2 + 1];
        if (time <= qx)
            return qx > px ? py + (time - px) / (qx - px) * (qy - py) : qy;
        px = qx;
        py = qy;
    }
    return v1;
}

void MixValue(float* p, float setup, float target, float alpha, Blend blend)
{
    if (blend == Blend::Setup)
        *p = setup + (target - setup) * alpha;
    else
        *p += (target - *p) * alpha;
}

// Setup value of a bone property.
void BoneProperty(SkelBone& bone, SkelTimelineType type, float** p, float* setup, int axis)
{
    const SkelBoneData& d = *bone.data;
    switch (type)
    {
    case SkelTimelineType::Translate:
    case SkelTimelineType::TranslateX:
    case SkelTimelineType::TranslateY:
        *p = axis == 0 ? &bone.x : &bone.y;
        *setup = axis == 0 ? d.x : d.y;
        break;
    case SkelTimelineType::Scale:
    case SkelTimelineType::ScaleX:
    case SkelTimelineType::ScaleY:
        *p = axis == 0 ? &bone.scaleX : &bone.scaleY;
        *setup = axis == 0 ? d.scaleX : d.scaleY;
        break;
    default:
        *p = axis == 0 ? &bone.shearX : &bone.shearY;
        *setup = axis == 0 ? d.shearX : d.shearY;
        break;
    }
}

bool IsScale(SkelTimelineType type)
{
    return type == SkelTimelineType::Scale || type == SkelTimelineType::ScaleX ||
           type == SkelTimelineType::ScaleY;
}

void ApplyDeform(const SkelTimeline& timeline, SkelSkeleton* skeleton, int32_t k, float time, float alpha,
                 Blend blend)
{
    SkelSlot& slot = skeleton->slots[size_t(timeline.target)];
    const SkelAttachment* a = slot.attachment;
    if (a == nullptr || a->deformAttachment != timeline.attachment ||
        !skeleton->bones[size_t(slot.bone)].active)
        return;
    const bool weighted = !a->bones.empty();
    const size_t length = timeline.deforms.empty() ? 0 : timeline.deforms[0].size();
    const auto setupAt = [&](size_t i) { return weighted ? 0.0f : a->vertices[i]; };
    if (k < 0)
    {
        if (blend == Blend::Setup)
            slot.deform.clear();
        return;
    }
    if (slot.deform.size() != length)
    {
        slot.deform.resize(length);
        for (size_t i = 0; i < length; ++i)
            slot.deform[i] = setupAt(i);
    }
    const SkelVec<float>& from = timeline.deforms[size_t(k)];
    const bool last = k + 1 >= timeline.KeyCount();
    const SkelVec<float>& to = last ? from : timeline.deforms[size_t(k + 1)];
    const float percent = last ? 0.0f : ChannelValue(timeline, k, time, 0) - float(k);
    for (size_t i = 0; i < length; ++i)
    {
        const float target = from[i] + (to[i] - from[i]) * percent;
        MixValue(&slot.deform[i], setupAt(i), target, alpha, blend);
    }
}

void ApplyTimeline(const SkelTimeline& timeline, SkelSkeleton* skeleton, float time, float alpha, Blend blend,
                   bool discrete)
{
    const int32_t k = KeyAt(timeline, time);
    switch (timeline.type)
    {
    case SkelTimelineType::Rotate:
    {
        SkelBone& bone = skeleton->bones[size_t(timeline.target)];
        if (!bone.active)
            return;
        const float setup = bone.data->rotation;
        if (k < 0)
        {
            if (blend == Blend::Setup)
                bone.rotation = setup;
            return;
        }
        const float value = ChannelValue(timeline, k, time, 0);
        if (blend == Blend::Setup)
            bone.rotation = setup + value * alpha;
        else
            bone.rotation += Skel_Wrap180(setup + value - bone.rotation) * alpha;
        return;
    }
    case SkelTimelineType::Translate:
    case SkelTimelineType::Scale:
    case SkelTimelineType::Shear:
    case SkelTimelineType::TranslateX:
    case SkelTimelineType::TranslateY:
    case SkelTimelineType::ScaleX:
    case SkelTimelineType::ScaleY:
    case SkelTimelineType::ShearX:
    case SkelTimelineType::ShearY:
    {
        SkelBone& bone = skeleton->bones[size_t(timeline.target)];
        if (!bone.active)
            return;
        const bool both = timeline.channels == 2;
        const int firstAxis =
            (timeline.type == SkelTimelineType::TranslateY || timeline.type == SkelTimelineType::ScaleY ||
             timeline.type == SkelTimelineType::ShearY)
                ? 1
                : 0;
        for (int ch = 0; ch < (both ? 2 : 1); ++ch)
        {
            float* p = nullptr;
            float setup = 0;
            BoneProperty(bone, timeline.type, &p, &setup, both ? ch : firstAxis);
            if (k < 0)
            {
                if (blend == Blend::Setup)
                    *p = setup;
                continue;
            }
            const float value = ChannelValue(timeline, k, time, ch);
            const float target = IsScale(timeline.type) ? setup * value : setup + value;
            MixValue(p, setup, target, alpha, blend);
        }
        return;
    }
    case SkelTimelineType::RGBA:
    case SkelTimelineType::RGB:
    case SkelTimelineType::Alpha:
    case SkelTimelineType::RGBA2:
    case SkelTimelineType::RGB2:
    {
        SkelSlot& slot = skeleton->slots[size_t(timeline.target)];
        if (!skeleton->bones[size_t(slot.bone)].active)
            return;
        const SkelSlotData& d = *slot.data;
        // Channel targets: colour channels 0-3, dark channels 4-6.
        int32_t map[7];
        int32_t n = 0;
        switch (timeline.type)
        {
        case SkelTimelineType::RGBA:
            n = 4;
            for (int i = 0; i < 4; ++i)
                map[i] = i;
            break;
        case SkelTimelineType::RGB:
            n = 3;
            for (int i = 0; i < 3; ++i)
                map[i] = i;
            break;
        case SkelTimelineType::Alpha:
            n = 1;
            map[0] = 3;
            break;
        case SkelTimelineType::RGBA2:
            n = 7;
            for (int i = 0; i < 7; ++i)
                map[i] = i;
            break;
        default:
            n = 6;
            map[0] = 0;
            map[1] = 1;
            map[2] = 2;
            map[3] = 4;
            map[4] = 5;
            map[5] = 6;
            break;
        }
        for (int32_t ch = 0; ch < n; ++ch)
        {
            const int32_t m = map[ch];
            float* p = m < 4 ? &slot.color[m] : &slot.dark[m - 4];
            const float setup = m < 4 ? d.color[m] : d.dark[m - 4];
            if (k < 0)
            {
                if (blend == Blend::Setup)
                    *p = setup;
                continue;
            }
            MixValue(p, setup, ChannelValue(timeline, k, time, ch), alpha, blend);
        }
        return;
    }
    case SkelTimelineType::Attachment:
    {
        if (!discrete)
            return;
        SkelSlot& slot = skeleton->slots[size_t(timeline.target)];
        if (!skeleton->bones[size_t(slot.bone)].active)
            return;
        if (k < 0)
        {
            if (blend == Blend::Setup)
            {
                const SkelSlotData& d = *slot.data;
                SkelSlot_SetAttachment(&slot, d.hasAttachment
                                                  ? SkelSkeleton_GetAttachment(skeleton, timeline.target,
                                                                               d.attachmentName.c_str())
                                                  : nullptr);
            }
            return;
        }
        SkelSlot_SetAttachment(&slot, timeline.hasName[size_t(k)] != 0
                                          ? SkelSkeleton_GetAttachment(skeleton, timeline.target,
                                                                       timeline.names[size_t(k)].c_str())
                                          : nullptr);
        return;
    }
    case SkelTimelineType::Deform:
        ApplyDeform(timeline, skeleton, k, time, alpha, blend);
        return;
    case SkelTimelineType::DrawOrder:
    {
        if (!discrete)
            return;
        const size_t n = skeleton->drawOrder.size();
        if (k < 0)
        {
            if (blend == Blend::Setup)
                for (size_t i = 0; i < n; ++i)
                    skeleton->drawOrder[i] = int32_t(i);
            return;
        }
        const SkelVec<int32_t>& order = timeline.drawOrders[size_t(k)];
        for (size_t i = 0; i < n; ++i)
            skeleton->drawOrder[i] = order.size() == n ? order[i] : int32_t(i);
        return;
    }
    case SkelTimelineType::IkConstraint:
    {
        const size_t i = size_t(timeline.target);
        const SkelIkData& d = skeleton->data->ikConstraints[i];
        if (k < 0)
        {
            if (blend == Blend::Setup)
            {
                skeleton->ikMix[i] = d.mix;
                skeleton->ikSoftness[i] = d.softness;
                skeleton->ikBend[i] = d.bendDirection;
            }
            return;
        }
        MixValue(&skeleton->ikMix[i], d.mix, ChannelValue(timeline, k, time, 0), alpha, blend);
        MixValue(&skeleton->ikSoftness[i], d.softness, ChannelValue(timeline, k, time, 1), alpha, blend);
        if (discrete)
            skeleton->ikBend[i] = ChannelValue(timeline, k, time, 2) < 0 ? -1 : 1;
        return;
    }
    case SkelTimelineType::TransformConstraint:
    {
        const size_t i = size_t(timeline.target);
        const SkelTransformData& d = skeleton->data->transformConstraints[i];
        const float setup[6] = {d.mixRotate, d.mixX, d.mixY, d.mixScaleX, d.mixScaleY, d.mixShearY};
        for (int ch = 0; ch < 6; ++ch)
        {
            float* p = &skeleton->transformMix[i * 6 + size_t(ch)];
            if (k < 0)
            {
                if (blend == Blend::Setup)
                    *p = setup[ch];
                continue;
            }
            MixValue(p, setup[ch], ChannelValue(timeline, k, time, ch), alpha, blend);
        }
        return;
    }
    case SkelTimelineType::PathPosition:
    case SkelTimelineType::PathSpacing:
    case SkelTimelineType::PathMix:
    {
        const size_t i = size_t(timeline.target);
        const SkelPathData& d = skeleton->data->pathConstraints[i];
        const float setup[5] = {d.position, d.spacing, d.mixRotate, d.mixX, d.mixY};
        const int32_t first = timeline.type == SkelTimelineType::PathPosition  ? 0
                              : timeline.type == SkelTimelineType::PathSpacing ? 1
                                                                               : 2;
        for (int32_t ch = 0; ch < timeline.channels; ++ch)
        {
            float* p = &skeleton->pathValues[i * 5 + size_t(first + ch)];
            if (k < 0)
            {
                if (blend == Blend::Setup)
                    *p = setup[first + ch];
                continue;
            }
            MixValue(p, setup[first + ch], ChannelValue(timeline, k, time, ch), alpha, blend);
        }
        return;
    }
    default:
        return;
    }
}

// Moves what the timeline keys towards its setup value (a mix out of an
// animation whose property the next one does not key).
void TowardsSetup(const SkelTimeline& timeline, SkelSkeleton* skeleton, float alpha)
{
    switch (timeline.type)
    {
    case SkelTimelineType::Rotate:
    {
        SkelBone& bone = skeleton->bones[size_t(timeline.target)];
        bone.rotation += Skel_Wrap180(bone.data->rotation - bone.rotation) * alpha;
        return;
    }
    case SkelTimelineType::Translate:
    case SkelTimelineType::Scale:
    case SkelTimelineType::Shear:
    case SkelTimelineType::TranslateX:
    case SkelTimelineType::TranslateY:
    case SkelTimelineType::ScaleX:
    case SkelTimelineType::ScaleY:
    case SkelTimelineType::ShearX:
    case SkelTimelineType::ShearY:
    {
        SkelBone& bone = skeleton->bones[size_t(timeline.target)];
        for (int axis = 0; axis < 2; ++axis)
        {
            float* p = nullptr;
            float setup = 0;
            BoneProperty(bone, timeline.type, &p, &setup, axis);
            *p += (setup - *p) * alpha;
        }
        return;
    }
    case SkelTimelineType::RGBA:
    case SkelTimelineType::RGB:
    case SkelTimelineType::Alpha:
    case SkelTimelineType::RGBA2:
    case SkelTimelineType::RGB2:
    {
        SkelSlot& slot = skeleton->slots[size_t(timeline.target)];
        for (int i = 0; i < 4; ++i)
            slot.color[i] += (slot.data->color[i] - slot.color[i]) * alpha;
        for (int i = 0; i < 3; ++i)
            slot.dark[i] += (slot.data->dark[i] - slot.dark[i]) * alpha;
        return;
    }
    case SkelTimelineType::Deform:
    {
        SkelSlot& slot = skeleton->slots[size_t(timeline.target)];
        const SkelAttachment* a = slot.attachment;
        if (a == nullptr || a->deformAttachment != timeline.attachment || slot.deform.empty())
            return;
        const bool weighted = !a->bones.empty();
        for (size_t i = 0; i < slot.deform.size(); ++i)
        {
            const float setup = weighted || i >= a->vertices.size() ? 0.0f : a->vertices[i];
            slot.deform[i] += (setup - slot.deform[i]) * alpha;
        }
        return;
    }
    default:
        return;
    }
}

bool Keys(const SkelAnimation* animation, const SkelTimeline& timeline)
{
    if (animation == nullptr)
        return false;
    uint64_t ids[3];
    const int32_t n = SkelTimeline_Properties(timeline, ids);
    for (int32_t i = 0; i < n; ++i)
        if (std::binary_search(animation->properties.begin(), animation->properties.end(), ids[i]))
            return true;
    return false;
}

void QueueEvents(SkelAnimationState* state, SkelTrackEntry* entry, float from, float to)
{
    for (const SkelTimeline& timeline : entry->animation->timelines)
    {
        if (timeline.type != SkelTimelineType::Event)
            continue;
        for (const SkelEvent& event : timeline.events)
            if (event.time > from && event.time <= to)
                state->events.push_back(SkelAnimationState::Pending{entry, &event});
    }
}

// The event keys passed since the entry's last apply.
void CollectEvents(SkelAnimationState* state, SkelTrackEntry* entry)
{
    const float duration = entry->animation->duration;
    const float time = entry->trackTime;
    const bool first = !entry->applied;
    const float last = entry->trackLast;
    if (!first && time <= last)
        return; // backwards or still: nothing is passed
    if (entry->loop && duration > 0.0f)
    {
        const float cycle = std::floor(time / duration);
        const float mod = time - cycle * duration;
        if (first)
        {
            QueueEvents(state, entry, -1.0f, mod);
            return;
        }
        const float lastCycle = std::floor(last / duration);
        const float lastMod = last - lastCycle * duration;
        if (cycle == lastCycle)
            QueueEvents(state, entry, lastMod, mod);
        else
        {
            QueueEvents(state, entry, lastMod, duration);
            QueueEvents(state, entry, -1.0f, mod);
        }
        return;
    }
    const float to = std::fmin(time, duration);
    const float from = first ? -1.0f : std::fmin(last, duration);
    if (to > from)
        QueueEvents(state, entry, from, to);
}

void DisposeEntry(SkelTrackEntry* entry)
{
    while (entry != nullptr)
    {
        SkelTrackEntry* from = entry->mixingFrom;
        Skel_Delete(entry);
        entry = from;
    }
}

} // namespace

void SkelTimeline_SampleCurves(SkelTimeline& timeline)
{
    const int32_t stride = timeline.channels + 1;
    const int32_t keys = timeline.KeyCount();
    timeline.bezierPoints.assign(timeline.bezier.size() / 4 * 20, 0.0f);
    for (int32_t k = 0; k + 1 < keys; ++k)
    {
        const int32_t start = timeline.bezierStart[size_t(k)];
        if (timeline.curves[size_t(k)] != SKEL_CURVE_BEZIER || start < 0)
            continue;
        const float t0 = timeline.KeyTime(k), t1 = timeline.KeyTime(k + 1);
        for (int32_t ch = 0; ch < timeline.channels; ++ch)
        {
            const float v0 = timeline.frames[size_t(k * stride + 1 + ch)];
            const float v1 = timeline.frames[size_t((k + 1) * stride + 1 + ch)];
            const float* c = &timeline.bezier[size_t(start + ch * 4)];
            float* points = &timeline.bezierPoints[size_t(start / 4 + ch) * 20];
            for (int i = 1; i <= 10; ++i)
            {
                const float u = float(i) / 10.0f;
                // Times never run backwards along the curve.
                const float x = std::fmin(t1, std::fmax(t0, Cubic(t0, c[0], c[2], t1, u)));
                points[(i - 1) * 2] = i > 1 ? std::fmax(x, points[(i - 2) * 2]) : x;
                points[(i - 1) * 2 + 1] = Cubic(v0, c[1], c[3], v1, u);
            }
        }
    }
}

int32_t SkelTimeline_Properties(const SkelTimeline& t, uint64_t out[3])
{
    // Per timeline type (in its order), the properties it keys.
    static const uint8_t kKeys[][3] = {
        {PROP_ROTATE},                     // Rotate
        {PROP_X, PROP_Y},                  // Translate
        {PROP_X},                          // TranslateX
        {PROP_Y},                          // TranslateY
        {PROP_SCALE_X, PROP_SCALE_Y},      // Scale
        {PROP_SCALE_X},                    // ScaleX
        {PROP_SCALE_Y},                    // ScaleY
        {PROP_SHEAR_X, PROP_SHEAR_Y},      // Shear
        {PROP_SHEAR_X},                    // ShearX
        {PROP_SHEAR_Y},                    // ShearY
        {PROP_RGB, PROP_ALPHA},            // RGBA
        {PROP_RGB},                        // RGB
        {PROP_ALPHA},                      // Alpha
        {PROP_RGB, PROP_ALPHA, PROP_DARK}, // RGBA2
        {PROP_RGB, PROP_DARK},             // RGB2
        {PROP_ATTACHMENT},                 // Attachment
        {PROP_DEFORM},                     // Deform
        {PROP_DRAW_ORDER},                 // DrawOrder
        {PROP_EVENT},                      // Event
        {PROP_IK},                         // IkConstraint
        {PROP_TRANSFORM},                  // TransformConstraint
    };
    const size_t type = size_t(t.type);
    if (type >= sizeof kKeys / sizeof kKeys[0])
        return 0;
    uint64_t target = uint64_t(uint32_t(t.target));
    if (t.type == SkelTimelineType::DrawOrder || t.type == SkelTimelineType::Event)
        target = 0;
    else if (t.type == SkelTimelineType::Deform)
        target = (target << 24) ^ uint64_t(reinterpret_cast<uintptr_t>(t.attachment) & 0xFFFFFF);
    int32_t n = 0;
    for (int i = 0; i < 3 && kKeys[type][i] != 0; ++i)
        out[n++] = Prop(kKeys[type][i], target);
    return n;
}

void SkelAnimation_CollectProperties(SkelAnimation* animation)
{
    animation->properties.clear();
    for (const SkelTimeline& timeline : animation->timelines)
    {
        uint64_t ids[3];
        const int32_t n = SkelTimeline_Properties(timeline, ids);
        for (int32_t i = 0; i < n; ++i)
            animation->properties.push_back(ids[i]);
    }
    std::sort(animation->properties.begin(), animation->properties.end());
    animation->properties.erase(std::unique(animation->properties.begin(), animation->properties.end()),
                                animation->properties.end());
}

void SkelAnimation_Apply(const SkelAnimation* animation, SkelSkeleton* skeleton, float time, bool loop)
{
    if (animation == nullptr || skeleton == nullptr)
        return;
    if (loop && animation->duration > 0.0f)
    {
        time = std::fmod(time, animation->duration);
        if (time < 0.0f)
            time += animation->duration;
    }
    for (const SkelTimeline& timeline : animation->timelines)
        ApplyTimeline(timeline, skeleton, time, 1.0f, Blend::Setup, true);
}

// ---------------------------------------------------------------------------
// Animation state data

SkelAnimationStateData* SkelStateData_Create(const SkelSkeletonData* data)
{
    if (data == nullptr)
        return nullptr;
    SkelAnimationStateData* stateData = Skel_New<SkelAnimationStateData>();
    if (stateData != nullptr)
        stateData->skeletonData = data;
    return stateData;
}

void SkelStateData_Dispose(SkelAnimationStateData* data)
{
    Skel_Delete(data);
}

void SkelStateData_SetMix(SkelAnimationStateData* data, const SkelAnimation* from, const SkelAnimation* to,
                          float duration)
{
    if (data == nullptr || from == nullptr || to == nullptr)
        return;
    for (SkelMix& mix : data->mixes)
        if (mix.from == from && mix.to == to)
        {
            mix.duration = duration;
            return;
        }
    data->mixes.push_back(SkelMix{from, to, duration});
}

void SkelStateData_SetMixByName(SkelAnimationStateData* data, const char* from, const char* to,
                                float duration)
{
    if (data == nullptr)
        return;
    const SkelAnimation* a = SkelData_FindAnimation(data->skeletonData, from);
    const SkelAnimation* b = SkelData_FindAnimation(data->skeletonData, to);
    if (a == nullptr)
        Skel_Error("Animation not found: %s", from != nullptr ? from : "");
    else if (b == nullptr)
        Skel_Error("Animation not found: %s", to != nullptr ? to : "");
    else
        SkelStateData_SetMix(data, a, b, duration);
}

float SkelStateData_GetMix(const SkelAnimationStateData* data, const SkelAnimation* from,
                           const SkelAnimation* to)
{
    if (data == nullptr)
        return 0.0f;
    for (const SkelMix& mix : data->mixes)
        if (mix.from == from && mix.to == to)
            return mix.duration;
    return data->defaultMix;
}

// ---------------------------------------------------------------------------
// Animation state

SkelAnimationState* SkelState_Create(SkelAnimationStateData* data)
{
    if (data == nullptr)
        return nullptr;
    SkelAnimationState* state = Skel_New<SkelAnimationState>();
    if (state != nullptr)
        state->data = data;
    return state;
}

void SkelState_Dispose(SkelAnimationState* state)
{
    if (state == nullptr)
        return;
    for (SkelTrackEntry* entry : state->tracks)
        DisposeEntry(entry);
    Skel_Delete(state);
}

float SkelTrack_AnimationTime(const SkelTrackEntry* entry)
{
    if (entry == nullptr || entry->animation == nullptr)
        return 0.0f;
    const float duration = entry->animation->duration;
    if (entry->loop && duration > 0.0f)
    {
        const float t = std::fmod(entry->trackTime, duration);
        return t < 0.0f ? t + duration : t;
    }
    return std::fmax(0.0f, std::fmin(entry->trackTime, duration));
}

SkelTrackEntry* SkelState_GetCurrent(const SkelAnimationState* state, int32_t track)
{
    if (state == nullptr || track < 0 || size_t(track) >= state->tracks.size())
        return nullptr;
    return state->tracks[size_t(track)];
}

SkelTrackEntry* SkelState_SetAnimation(SkelAnimationState* state, int32_t track,
                                       const SkelAnimation* animation, bool loop)
{
    if (state == nullptr || animation == nullptr || track < 0 || track > 1000)
        return nullptr;
    if (size_t(track) >= state->tracks.size())
        state->tracks.resize(size_t(track) + 1, nullptr);
    SkelTrackEntry* current = state->tracks[size_t(track)];
    SkelTrackEntry* entry = Skel_New<SkelTrackEntry>();
    if (entry == nullptr)
        return nullptr;
    entry->animation = animation;
    entry->trackIndex = track;
    entry->loop = loop;
    if (current != nullptr)
    {
        entry->mixDuration = SkelStateData_GetMix(state->data, current->animation, animation);
        // Only one animation is mixed out of at a time.
        DisposeEntry(current->mixingFrom);
        current->mixingFrom = nullptr;
        if (entry->mixDuration > 0.0f && current->applied)
            entry->mixingFrom = current;
        else
            DisposeEntry(current);
    }
    state->tracks[size_t(track)] = entry;
    return entry;
}

void SkelState_ClearTrack(SkelAnimationState* state, int32_t track)
{
    if (state == nullptr || track < 0 || size_t(track) >= state->tracks.size())
        return;
    DisposeEntry(state->tracks[size_t(track)]);
    state->tracks[size_t(track)] = nullptr;
}

void SkelState_ClearTracks(SkelAnimationState* state)
{
    if (state == nullptr)
        return;
    for (size_t i = 0; i < state->tracks.size(); ++i)
        SkelState_ClearTrack(state, int32_t(i));
}

void SkelState_Update(SkelAnimationState* state, float delta)
{
    if (state == nullptr)
        return;
    delta *= state->timeScale;
    for (SkelTrackEntry* entry : state->tracks)
    {
        if (entry == nullptr)
            continue;
        entry->trackTime += delta;
        if (SkelTrackEntry* from = entry->mixingFrom)
        {
            from->trackTime += delta;
            entry->mixTime += delta;
            // The old entry goes once the mix was applied in full, so that
            // what only it keyed ends at the setup pose.
            if (entry->mixApplied)
            {
                DisposeEntry(from);
                entry->mixingFrom = nullptr;
            }
        }
    }
}

void SkelState_Apply(SkelAnimationState* state, SkelSkeleton* skeleton)
{
    if (state == nullptr || skeleton == nullptr)
        return;
    for (SkelTrackEntry* entry : state->tracks)
    {
        if (entry == nullptr || entry->animation == nullptr)
            continue;
        const bool first = entry->trackIndex == 0;
        const float time = SkelTrack_AnimationTime(entry);
        const SkelTrackEntry* from = entry->mixingFrom;
        if (from != nullptr && from->animation != nullptr && entry->mixDuration > 0.0f)
        {
            const float m = std::fmin(1.0f, std::fmax(0.0f, entry->mixTime / entry->mixDuration));
            const float fromTime = SkelTrack_AnimationTime(from);
            // The old animation in full, then towards setup where only it
            // keys, then the new one over it by the mix.
            for (const SkelTimeline& timeline : from->animation->timelines)
                ApplyTimeline(timeline, skeleton, fromTime, 1.0f, first ? Blend::Setup : Blend::Mix, false);
            if (first)
                for (const SkelTimeline& timeline : from->animation->timelines)
                    if (!Keys(entry->animation, timeline))
                        TowardsSetup(timeline, skeleton, m);
            for (const SkelTimeline& timeline : entry->animation->timelines)
            {
                const Blend blend = first && !Keys(from->animation, timeline) ? Blend::Setup : Blend::Mix;
                ApplyTimeline(timeline, skeleton, time, m * entry->alpha, blend, true);
            }
            entry->mixApplied = m >= 1.0f;
        }
        else
        {
            for (const SkelTimeline& timeline : entry->animation->timelines)
                ApplyTimeline(timeline, skeleton, time, entry->alpha, first ? Blend::Setup : Blend::Mix,
                              true);
        }
        CollectEvents(state, entry);
        entry->applied = true;
        entry->trackLast = entry->trackTime;
    }
    if (state->dispatching)
        return;
    // The listener may set animations or clear tracks: entries are looked
    // up again for each event, and events of entries gone are dropped.
    state->dispatching = true;
    for (size_t i = 0; i < state->events.size(); ++i)
    {
        const SkelAnimationState::Pending pending = state->events[i];
        bool live = false;
        for (SkelTrackEntry* entry : state->tracks)
            if (entry == pending.entry)
                live = true;
        if (live && state->listener != nullptr)
            state->listener(state, pending.entry, SKEL_EVENT_EVENT, pending.event);
    }
    state->events.clear();
    state->dispatching = false;
}
