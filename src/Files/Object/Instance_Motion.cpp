// CInstance: motion fields kept coupled, image fields, alarms, and path
// following.
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_SpriteServices.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Run/Run_SequenceHooks.h"

#include <cmath>

namespace
{

// A value within 0.0001 of the nearest integer becomes that integer.
float Snap(float v)
{
    // NaN and infinities go back unchanged, since lrint has no integer to give for them.
    if (!std::isfinite(v))
        return v;
    // The rounding clears the dust of the trigonometry: a cosine of 90 degrees times 4 comes out
    // near -0.0000002 and becomes 0, while 2.5 stays 2.5.
    const float r = float(std::lrint(v));
    return std::fabs(v - r) < 0.0001f ? r : v;
}

} // namespace

// Gives degrees counted anticlockwise on the screen: (1, -1) has an atan2 of -45 and gives 45, (1,
// 1) gives 360 - 45 = 315. No motion at all gives 0.
float Instance_Direction(float dx, float dy)
{
    if (dx == 0.0f) // NaN takes the other way
        return dy > 0.0f ? 270.0f : (dy < 0.0f ? 90.0f : 0.0f);
    // y grows downwards: an upward motion (negative dy) is 90.
    const float a = std::atan2(dy, dx) * 180.0f / 3.1415927f;
    return a <= 0.0f ? -a : 360.0f - a;
}

// --- Motion ---

namespace
{

// SetPosition's body, made once into each of the functions below.
__attribute__((always_inline)) inline void MoveInstance(CInstance* instance, float x, float y)
{
    // This comes before the early return below, so a call that leaves the position alone can still
    // give the instance its skeleton.
    if (g_InstanceSkeletonSprites && instance->m_pSkeleton == nullptr)
        instance->GetSkeletonAnimation();
    if (instance->MoveKeeps(x, y))
        return;
    instance->m_x = x;
    instance->m_y = y;
    // The flag and the collision mark go together wherever this file changes what the box may
    // depend on; readers such as Serialise test the flag to know that the stored box is stale.
    instance->m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    Collision_MarkDirty(instance);
}

} // namespace

void CInstance::SetPosition(float x, float y)
{
    MoveInstance(this, x, y);
}

void CInstance::StoreX(CInstance* instance, float x)
{
    MoveInstance(instance, x, instance->m_y);
}

void CInstance::StoreY(CInstance* instance, float y)
{
    MoveInstance(instance, instance->m_x, y);
}

void CInstance::SetDirection(float direction)
{
    // fmod keeps the sign of its argument, so -90 stays -90 and needs the turn added below to
    // become 270; 450 becomes 90.
    float d = std::fmod(direction, 360.0f);
    if (d < 0.0f)
        d += 360.0f;
    m_direction = d;
    UpdateHVSpeed();
}

void CInstance::SetSpeed(float speed)
{
    // An unchanged speed leaves hspeed and vspeed exactly as they are, without the rounding of a
    // new cosine and sine.
    if (speed == m_speed)
        return;
    m_speed = speed;
    UpdateHVSpeed();
}

void CInstance::SetHSpeed(float hspeed)
{
    // A real change rebuilds direction and speed from both components, so a negative speed does
    // not survive it: the new speed is a length, and the direction turns to match.
    if (hspeed == m_hspeed)
        return;
    m_hspeed = hspeed;
    UpdateDirectionSpeed();
}

void CInstance::SetVSpeed(float vspeed)
{
    if (vspeed == m_vspeed)
        return;
    m_vspeed = vspeed;
    UpdateDirectionSpeed();
}

void CInstance::AddMotion(float direction, float speed)
{
    // Adds a vector to the present motion. With hspeed 3 and vspeed 0, adding direction 90 at
    // speed 4 gives vspeed -4, hence speed 5 and a direction of about 53.13.
    const float r = Instance_Radians(direction);
    m_hspeed += std::cos(r) * speed;
    m_vspeed -= std::sin(r) * speed;
    UpdateDirectionSpeed();
}

void CInstance::UpdateHVSpeed()
{
    // Direction and speed lead here and the components follow. The direction is not written, so an
    // instance whose speed becomes 0 still remembers where it was heading.
    const float r = Instance_Radians(m_direction);
    m_hspeed = Snap(std::cos(r) * m_speed);
    m_vspeed = Snap(-(std::sin(r) * m_speed));
    m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    Collision_MarkDirty(this);
}

void CInstance::UpdateDirectionSpeed()
{
    // Snap can lift an angle just below a full turn to 360, which fmod brings back to 0. When both
    // components are 0 the direction becomes 0 and the earlier one is lost.
    m_direction = std::fmod(Snap(Instance_Direction(m_hspeed, m_vspeed)), 360.0f);
    m_speed = Snap(std::sqrt(m_hspeed * m_hspeed + m_vspeed * m_vspeed));
    m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    Collision_MarkDirty(this);
}

void CInstance::ApplyFrictionGravity()
{
    if (m_friction != 0.0f)
    {
        // Friction works towards 0 from either side: with friction 0.5, a speed of 5 becomes 4.5
        // and -5 becomes -4.5.
        const float n = m_speed > 0.0f ? m_speed - m_friction : m_speed + m_friction;
        // Passing 0 means the instance stops rather than turns round: speed 0.3 with friction 0.5
        // would give -0.2 and is set to 0. An instance at rest meets neither branch, so friction
        // cannot start it.
        if ((m_speed > 0.0f && n < 0.0f) || (m_speed < 0.0f && n > 0.0f))
        {
            m_speed = 0.0f;
            UpdateHVSpeed();
        }
        else if (m_speed != 0.0f && m_speed != n)
        {
            m_speed = n;
            UpdateHVSpeed();
        }
    }
    if (m_gravity != 0.0f)
    {
        // Gravity comes after friction and adds to the components friction has just rebuilt. A
        // gravity of 1 in direction 270 adds 1 to vspeed, which is downwards.
        const float r = Instance_Radians(m_gravityDirection);
        m_hspeed += std::cos(r) * m_gravity;
        m_vspeed -= std::sin(r) * m_gravity;
        UpdateDirectionSpeed();
    }
}

// --- Image fields ---

void CInstance::UpdateUntransformed()
{
    // The flag is a stored summary of these five fields, so code that writes one of them directly
    // must call this afterwards or the flag goes stale.
    if (m_imageXScale == 1.0f && m_imageYScale == 1.0f && m_imageAngle == 0.0f && m_imageBlend == 0xFFFFFFu &&
        m_imageAlpha == 1.0f)
        m_instanceFlags |= INSTANCE_UNTRANSFORMED;
    else
        m_instanceFlags &= ~INSTANCE_UNTRANSFORMED;
}

namespace
{

void SetTransform(CInstance* instance, float CInstance::*field, float value)
{
    if (instance->*field == value)
        return;
    instance->*field = value;
    // Must follow the store above, because it reads the field back from the instance.
    instance->UpdateUntransformed();
    instance->m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    Collision_MarkDirty(instance);
}

} // namespace

void CInstance::SetImageXScale(float value)
{
    SetTransform(this, &CInstance::m_imageXScale, value);
}

void CInstance::SetImageYScale(float value)
{
    SetTransform(this, &CInstance::m_imageYScale, value);
}

void CInstance::SetImageAngle(float value)
{
    SetTransform(this, &CInstance::m_imageAngle, value);
}

void CInstance::SetSpriteIndex(int32_t index)
{
    if (index == m_spriteIndex)
        return;
    // Any count not above 0 tells GetImageIndex that none is recorded yet, so its next call notes
    // the new sprite's count instead of rescaling the image index by a ratio between two different
    // sprites.
    m_skeletonFrameCount = -1.0f;
    m_spriteIndex = index;
    InstanceSpriteInfo info;
    // Stays 0 when the index names no sprite, so the test below then resets any image index from 0
    // up.
    int32_t frames = 0;
    // The skeleton belongs to the old sprite, also when the new index names
    // no sprite at all.
    const InstanceSpriteServices& sprites = Instance_SpriteServices();
    if (m_pSkeleton != nullptr && sprites.skeletonFree != nullptr)
        sprites.skeletonFree(m_pSkeleton);
    m_pSkeleton = nullptr;
    if (Instance_DescribeSprite(index, &info))
    {
        frames = info.frameCount;
        if (info.kind == SPRITE_KIND_SKELETON && sprites.skeletonCreate != nullptr)
            m_pSkeleton = sprites.skeletonCreate(index);
    }
    // The fraction is dropped before the comparison: with 4 frames, 3.9 counts as frame 3 and is
    // kept, while 7.5 starts again at 0.
    if (int32_t(m_imageIndex) >= frames)
        SetImageIndexRaw(0.0f);
    m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    Collision_MarkDirty(this);
}

void CInstance::SetImageIndexRaw(float value)
{
    // A sprite whose frames come from its sequence's sprite-frames track
    // also moves the sequence head to the key of the frame.
    if (g_RunSequenceHooks.imageIndexSet != nullptr)
        g_RunSequenceHooks.imageIndexSet(this, value);
    // Stored after the hook, which therefore still finds the old value in the instance. The value
    // is neither wrapped nor limited to the frame count.
    m_imageIndex = value;
}

float CInstance::GetImageIndex()
{
    if (m_kind != OBJECT_KIND_INSTANCE)
        return 0.0f;
    if (m_pSkeleton != nullptr)
    {
        // This call may replace or drop a stale skeleton. It then also clears the recorded count,
        // so the branch below records a new one and never rescales with a skeleton that is gone.
        const float n = GetImageNumber();
        if (n > 0.0f)
        {
            if (m_skeletonFrameCount <= 0.0f)
            {
                m_skeletonFrameCount = n;
            }
            else if (n != m_skeletonFrameCount)
            {
                // Keeps the same relative place in an animation whose length changed: image index
                // 5 of 10 frames becomes 10 when the count grows to 20. The skeleton's own frame
                // number is scaled alike so that the two agree.
                const float ratio = n / m_skeletonFrameCount;
                m_imageIndex *= ratio;
                if (Instance_SpriteServices().skeletonRescaleFrame != nullptr)
                    Instance_SpriteServices().skeletonRescaleFrame(m_pSkeleton, ratio);
                m_skeletonFrameCount = n;
            }
        }
    }
    return m_imageIndex;
}

float CInstance::GetImageNumber()
{
    InstanceSpriteInfo info;
    if (!Instance_DescribeSprite(m_spriteIndex, &info))
        return 0.0f;
    if (info.kind != SPRITE_KIND_SKELETON)
        return float(info.frameCount);
    // A skeleton sprite takes its count from its running animation, and falls back to the sprite's
    // own count when no skeleton could be made or the service is not installed.
    const InstanceSpriteServices& sprites = Instance_SpriteServices();
    CSkeletonInstance* skeleton = GetSkeletonAnimation();
    if (skeleton == nullptr || sprites.skeletonFrameCount == nullptr)
        return float(info.frameCount);
    return sprites.skeletonFrameCount(skeleton, m_spriteIndex);
}

CSkeletonInstance* CInstance::GetSkeletonAnimation()
{
    // While no skeleton sprite is noted, the pointer is returned as it is, without a check or a
    // sprite look-up.
    if (!g_InstanceSkeletonSprites)
        return m_pSkeleton;
    const InstanceSpriteServices& sprites = Instance_SpriteServices();
    if (m_pSkeleton != nullptr)
    {
        // Without a skeletonCurrent service an existing skeleton is taken as current and kept.
        if (sprites.skeletonCurrent == nullptr || sprites.skeletonCurrent(m_pSkeleton, m_spriteIndex))
            return m_pSkeleton;
        // The sprite was deleted or replaced: the skeleton of its old data
        // goes, and a skeleton sprite now under the index makes a new one.
        if (sprites.skeletonFree != nullptr)
            sprites.skeletonFree(m_pSkeleton);
        m_pSkeleton = nullptr;
        m_skeletonFrameCount = -1.0f;
    }
    InstanceSpriteInfo info;
    if (sprites.skeletonCreate != nullptr && Instance_DescribeSprite(m_spriteIndex, &info) &&
        info.kind == SPRITE_KIND_SKELETON)
        m_pSkeleton = sprites.skeletonCreate(m_spriteIndex);
    return m_pSkeleton;
}

void CInstance::SetMaskIndex(int32_t index)
{
    if (index == m_maskIndex)
        return;
    m_maskIndex = index;
    m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    Collision_MarkDirty(this);
}

const InstanceRareState CInstance::kNoRareState{};

InstanceRareState& CInstance::RareForWrite()
{
    // Allocated at the first write only, so instances that never set such state carry just a null
    // pointer.
    if (m_pRare == nullptr)
        m_pRare = new InstanceRareState;
    return *m_pRare;
}

int32_t CInstance::GetAlarm(int32_t i) const
{
    // An index out of range reads as -1, the same answer as an alarm that is not set.
    return i >= 0 && i < INSTANCE_ALARM_COUNT ? Rare().alarms[i] : -1;
}

void CInstance::SetAlarm(int32_t i, int32_t value)
{
    if (i < 0 || i >= INSTANCE_ALARM_COUNT)
        return;
    // An instance without alarms has every one at -1 already.
    if (m_pRare == nullptr && value == -1)
        return;
    RareForWrite().alarms[i] = value;
}

// --- Paths ---

PathAndTimelineState* CInstance::PathState()
{
    // The flag is set together with the allocation. AdvancePath reads the pointer directly
    // instead, so instances that never had a path get no state from being stepped.
    if (m_pPathState == nullptr)
    {
        m_pPathState = new PathAndTimelineState();
        m_instanceFlags |= INSTANCE_HAS_PATH_STATE;
    }
    return m_pPathState;
}

namespace
{

float Clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// The path's offset from its first point at t, rotated by the orientation
// and scaled.
void PathOffset(const CPath* path, float t, float orientation, float scale, float* dx, float* dy)
{
    // Measuring from the first point makes the offset at t = 0 zero whatever the rotation and
    // scale. A point 10 to the right, with orientation 90 and scale 2, gives (0, -20): upwards, as
    // directions turn.
    const CPathPoint p = path->GetPosition(t);
    const CPathPoint first = path->GetPosition(0.0f);
    const float px = p.x - first.x, py = p.y - first.y;
    const float o = Instance_Radians(orientation);
    const float c = std::cos(o), s = std::sin(o);
    *dx = (px * c + py * s) * scale;
    *dy = (py * c - px * s) * scale;
}

} // namespace

void CInstance::SetPathPosition(float position)
{
    // Only stores the place on the path; the instance itself moves at the next AdvancePath.
    PathState()->pathPosition = Clamp01(position);
}

void CInstance::SetPathPositionPrevious(float position)
{
    PathState()->pathPreviousPosition = Clamp01(position);
}

void CInstance::StartPath(int32_t path, bool relative, int32_t endAction, float speed, float scale,
                          float orientation)
{
    PathAndTimelineState* state = PathState();
    state->pathIndex = path;
    if (path < 0)
        return;
    const CPath* p = Path_Find(path);
    // Written as a negated comparison so that a NaN length is refused along with 0. AdvancePath
    // divides by this length.
    if (p == nullptr || !(p->GetLength() > 0.0f))
    {
        state->pathIndex = -1;
        return;
    }
    state->pathSpeed = speed;
    // A negative speed travels the path backwards, so it begins at the far end.
    state->pathPosition = speed >= 0.0f ? 0.0f : 1.0f;
    state->pathPreviousPosition = state->pathPosition;
    state->pathScale = scale;
    // A scale of 0 would divide every step's advance by zero: refused as a
    // negative one is.
    if (!(scale > 0.0f))
    {
        state->pathIndex = -1;
        return;
    }
    state->pathOrientation = orientation;
    state->pathEndAction = endAction;
    if (relative)
    {
        // The path's first point is laid on the instance's present place, and the instance is not
        // moved now.
        state->pathXOffset = m_x;
        state->pathYOffset = m_y;
        return;
    }
    const CPathPoint start = p->GetPosition(state->pathPosition);
    SetPosition(start.x, start.y);
    // The offset is the point at 0 even when travel starts at 1, because PathOffset measures from
    // that point. With scale 1 and orientation 0 the sums then give the path's own coordinates.
    const CPathPoint first = p->GetPosition(0.0f);
    state->pathXOffset = first.x;
    state->pathYOffset = first.y;
}

bool CInstance::AdvancePath()
{
    PathAndTimelineState* state = m_pPathState;
    if (state == nullptr || state->pathIndex < 0)
        return false;
    const CPath* path = Path_Find(state->pathIndex);
    if (path == nullptr || !(path->GetLength() > 0.0f))
        return false;
    // A scale of 0 (path_scale = 0) gives no step rather than a division
    // by zero.
    if (state->pathScale == 0.0f)
        return false;
    const float factor = path->GetPosition(state->pathPosition).speed;
    // With a point speed of 100, scale 1, path speed 4 and length 200, a step covers 4 / 200 =
    // 0.02 of the path. Scale 2 halves that, as the scaled path is twice as long. The clamp drops
    // any overshoot: 0.99 + 0.02 gives 1.
    float position = Clamp01(factor / (state->pathScale * 100.0f) * state->pathSpeed / path->GetLength() +
                             state->pathPosition);
    bool ended = false;
    if (position >= 1.0f || position <= 0.0f)
    {
        ended = state->pathSpeed != 0.0f;
        // An end counts as reached only when travel is towards it, so a path standing at 0 with a
        // positive speed is not handled as arriving at its start.
        const bool atStart = position <= 0.0f && state->pathSpeed < 0.0f;
        const bool atEnd = position >= 1.0f && state->pathSpeed > 0.0f;
        switch (state->pathEndAction)
        {
        case 0: // stop
            if (atStart)
            {
                // The next call stops at its first test, but this one still goes on to place the
                // instance on the end point.
                state->pathIndex = -1;
                position = 0.0f;
            }
            else if (atEnd)
            {
                state->pathIndex = -1;
                position = 1.0f;
            }
            break;
        case 1: // restart
            if (atStart)
                position += 1.0f;
            else if (atEnd)
                position -= 1.0f;
            break;
        case 2: // continue from the end
            if (atStart || atEnd)
            {
                float dx, dy;
                // Shifts the whole path by its start-to-end vector, so the jump in position does
                // not show. For a path 100 long to the right at x offset 50, the offset becomes
                // 150 and the position 0, which is the point just reached.
                PathOffset(path, 1.0f, state->pathOrientation, state->pathScale, &dx, &dy);
                const float sign = atStart ? -1.0f : 1.0f;
                state->pathXOffset += sign * dx;
                state->pathYOffset += sign * dy;
                position -= sign;
            }
            break;
        case 3: // reverse
            if (atStart)
            {
                position = -position;
                state->pathSpeed = std::fabs(state->pathSpeed);
            }
            else if (atEnd)
            {
                position = 2.0f - position;
                state->pathSpeed = -state->pathSpeed;
            }
            break;
        default:
            break;
        }
    }
    state->pathPosition = position;
    float dx, dy;
    PathOffset(path, position, state->pathOrientation, state->pathScale, &dx, &dy);
    const float tx = dx + state->pathXOffset;
    const float ty = dy + state->pathYOffset;
    // The step's displacement is set as speed so that the setters derive the direction from it.
    // When the instance stays put and both components are already 0, they return early and the old
    // direction remains.
    SetHSpeed(tx - m_x);
    SetVSpeed(ty - m_y);
    // The instance keeps the direction of its path motion and ends the
    // step with no speed of its own.
    if (m_speed != 0.0f)
    {
        m_speed = 0.0f;
        UpdateHVSpeed();
    }
    // Moves to the computed point itself rather than adding a speed, so rounding does not build up
    // along the path.
    SetPosition(tx, ty);
    return ended;
}
