// The instance record of a game save: fields in a fixed order, the alarms,
// the path and timeline state when the instance has one, the layer id and
// the members (variable id and value).
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_MemberMap.h"
#include "Files/Code/Code_Object.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Run/Run_SaveStream.h"

namespace
{

// Every member takes at least its variable id and a value's kind word.
constexpr int32_t kMemberMinBytes = 8;

// Fields 5 to 30 of the record, in record order.
struct FloatFields
{
    float* fields[26];
};

FloatFields FieldsOf(CInstance* i)
{
    return FloatFields{{&i->m_imageIndex,
                        &i->m_imageSpeed,
                        &i->m_imageXScale,
                        &i->m_imageYScale,
                        &i->m_imageAngle,
                        &i->m_imageAlpha,
                        nullptr /* blend, u32 */,
                        nullptr /* mask, s32 */,
                        &i->m_depth,
                        &i->m_x,
                        &i->m_y,
                        &i->m_xStart,
                        &i->m_yStart,
                        &i->m_xPrevious,
                        &i->m_yPrevious,
                        &i->m_direction,
                        &i->m_speed,
                        &i->m_friction,
                        &i->m_gravityDirection,
                        &i->m_gravity,
                        &i->m_hspeed,
                        &i->m_vspeed,
                        &i->m_bboxLeft,
                        &i->m_bboxRight,
                        &i->m_bboxTop,
                        &i->m_bboxBottom}};
}

} // namespace

void CInstance::Serialise(SaveWriter& out)
{
    // The box written is the current one, also when the instance moved in
    // this step.
    if ((m_instanceFlags & INSTANCE_BBOX_DIRTY) != 0)
        Compute_BoundingBox(this, true);
    out.S32(m_id);
    out.U32(m_instanceFlags & ~INSTANCE_UNSAVED_FLAGS);
    out.S32(m_objectIndex);
    out.S32(m_spriteIndex);
    FloatFields f = FieldsOf(this);
    for (int32_t k = 0; k < 26; ++k)
    {
        if (k == 6)
            out.U32(m_imageBlend);
        else if (k == 7)
            out.S32(m_maskIndex);
        else
            out.F32(*f.fields[k]);
    }
    out.Bool((m_instanceFlags & INSTANCE_PERSISTENT) != 0);
    for (int32_t alarm : Rare().alarms)
        out.S32(alarm);
    const PathAndTimelineState* s = m_pPathState;
    out.Bool(s != nullptr);
    if (s != nullptr)
    {
        out.S32(s->pathIndex);
        out.F32(s->pathPosition);
        out.F32(s->pathPreviousPosition);
        out.F32(s->pathSpeed);
        out.F32(s->pathScale);
        out.F32(s->pathOrientation);
        out.S32(s->pathEndAction);
        out.F32(s->pathXOffset);
        out.F32(s->pathYOffset);
        out.S32(s->timelineIndex);
        out.F32(s->timelinePreviousPosition);
        out.F32(s->timelinePosition);
        out.F32(s->timelineSpeed);
    }
    out.S32(m_layerId);
    const int32_t count = m_members != nullptr ? m_members->Count() : 0;
    out.S32(count);
    if (count == 0)
        return;
    for (int32_t i = 0; i < m_members->Slots(); ++i)
    {
        const RValue* cell = m_members->CellAt(i);
        if (cell == nullptr)
            continue;
        out.S32(m_members->IdAt(i));
        out.Value(cell);
    }
}

bool CInstance::Deserialise(SaveReader& in, bool addToLists)
{
    int32_t id = 0, objectIndex = 0, spriteIndex = 0;
    uint32_t flags = 0;
    if (!in.S32(&id) || !in.U32(&flags) || !in.S32(&objectIndex) || !in.S32(&spriteIndex))
        return false;
    float floats[26] = {};
    uint32_t blend = 0;
    int32_t mask = 0;
    for (int32_t k = 0; k < 26; ++k)
    {
        const bool ok = k == 6 ? in.U32(&blend) : k == 7 ? in.S32(&mask) : in.F32(&floats[k]);
        if (!ok)
            return false;
    }
    bool persistent = false;
    if (!in.Bool(&persistent))
        return false;
    int32_t alarms[INSTANCE_ALARM_COUNT];
    for (int32_t& alarm : alarms)
    {
        if (!in.S32(&alarm))
            return false;
    }
    bool hasState = false;
    if (!in.Bool(&hasState))
        return false;
    PathAndTimelineState state;
    if (hasState &&
        !(in.S32(&state.pathIndex) && in.F32(&state.pathPosition) && in.F32(&state.pathPreviousPosition) &&
          in.F32(&state.pathSpeed) && in.F32(&state.pathScale) && in.F32(&state.pathOrientation) &&
          in.S32(&state.pathEndAction) && in.F32(&state.pathXOffset) && in.F32(&state.pathYOffset) &&
          in.S32(&state.timelineIndex) && in.F32(&state.timelinePreviousPosition) &&
          in.F32(&state.timelinePosition) && in.F32(&state.timelineSpeed)))
        return false;
    int32_t layerId = -1, memberCount = 0;
    if (!in.S32(&layerId) || !in.Count(&memberCount, kMemberMinBytes, "members"))
        return false;

    m_id = id;
    SetObjectIndex(objectIndex, addToLists && (flags & INSTANCE_DEACTIVATED) == 0);
    // The saved flags hold over those the object gave (a hidden instance of
    // a visible object stays hidden); the bookkeeping stays the instance's
    // own (the room reader sets the deactivated-list flag).
    m_instanceFlags = InstanceFlags_TakenOver(m_instanceFlags, flags);
    if (persistent)
        m_instanceFlags |= INSTANCE_PERSISTENT;
    else
        m_instanceFlags &= ~INSTANCE_PERSISTENT;
    m_skeletonFrameCount = -1.0f;
    // Stored as they are, without the setters: the image index and the
    // skeleton are not reset by the sprite.
    m_spriteIndex = spriteIndex;
    FloatFields f = FieldsOf(this);
    for (int32_t k = 0; k < 26; ++k)
    {
        if (f.fields[k] != nullptr)
            *f.fields[k] = floats[k];
    }
    m_imageBlend = blend;
    m_maskIndex = mask;
    for (int32_t a = 0; a < INSTANCE_ALARM_COUNT; ++a)
        SetAlarm(a, alarms[a]);
    if (hasState)
    {
        auto clamp = [](float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; };
        state.pathPosition = clamp(state.pathPosition);
        state.pathPreviousPosition = clamp(state.pathPreviousPosition);
        *PathState() = state;
    }
    m_layerId = layerId;

    GCOwnerScope owner(this);
    for (int32_t i = 0; i < memberCount; ++i)
    {
        int32_t variable = 0;
        if (!in.S32(&variable))
            return false;
        if (variable < 0)
            return in.Fail("instance %d has a member with the variable id %d", id, variable);
        RValue* cell = GetOrCreateMember(variable);
        if (cell == nullptr)
            return in.Fail("no memory for the members of instance %d", id);
        if (!in.Value(cell))
            return false;
        if ((cell->kind & KIND_MASK) == KIND_ARRAY && cell->arr != nullptr)
            GC_WriteBarrier(this, cell->arr);
    }
    return true;
}
