#include "Files/Object/Instance_Walk.h"

#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Class.h"

// --- InstanceTargetWalk ---

namespace
{

bool Dead(const CInstance* instance)
{
    return (instance->m_instanceFlags & INSTANCE_DEAD) != 0;
}

// The serial of the last walk begun (0 is no walk's), and the innermost
// walk going on.
uint64_t g_TargetWalkSerial = 0;
InstanceTargetWalk* g_InnermostTargetWalk = nullptr;

} // namespace

InstanceTargetWalk::InstanceTargetWalk(const char* walk, int32_t target, ZrObjectBase* self, ZrObjectBase* other,
                                       InstanceTargetWalkWay way)
    : m_walk(walk), m_way(way), m_outer(g_InnermostTargetWalk), m_serial(++g_TargetWalkSerial),
      m_objects(walk, Walked::ObjectInstances), m_rooms(walk, Walked::Instances)
{
    if (m_outer != nullptr)
        m_outer->m_inner = this;
    g_InnermostTargetWalk = this;
    m_it.Init(target, self, other, false, way.reverse);
    m_single = m_it.m_phase == InstanceIterator::PHASE_SINGLE;
    if (m_single)
    {
        m_one = m_it.Current();
        return;
    }
    // Taken: the live instances met now, but those a walk further out took
    // and has still to visit, which stay that walk's. No game code runs
    // here.
    for (ZrObjectBase* object = m_it.Current(); object != nullptr; m_it.Next(), object = m_it.Current())
    {
        CInstance* instance = CInstance::From(object);
        if (instance == nullptr || !Meets(instance))
            continue;
        if (HeldFurtherOut(instance->m_walkMark))
        {
            ++m_shared;
            continue;
        }
        instance->m_walkMark = m_serial;
        ++m_taken;
    }
    m_it.Init(target, self, other, false, way.reverse);
    m_at = CInstance::From(m_it.Current());
}

int64_t InstanceTargetWalk::Count() const
{
    return m_single ? (m_one != nullptr ? 1 : 0) : m_taken + m_shared;
}

void InstanceTargetWalk::ForEachHeld(void (*visit)(const void* instance, void* user), void* user) const
{
    for (const CInstance* instance : {m_at, m_behind})
    {
        if (instance != nullptr)
            visit(instance, user);
    }
    // The room's lists hold what the walk has still to visit, and make it a
    // root; the walk holds it as well, whatever the lists do.
    if (m_met >= m_taken || Run_Room == nullptr)
        return;
    for (const CInstance* first : {Run_Room->m_pActiveFirst, Run_Room->m_pDeactivatedFirst})
    {
        for (const CInstance* instance = first; instance != nullptr; instance = instance->m_pRoomNext)
        {
            if (instance->m_walkMark == m_serial)
                visit(instance, user);
        }
    }
}

// Whether the walk meets the instance as it is now: live, and active for
// a walk of active ones.
bool InstanceTargetWalk::Meets(const CInstance* instance) const
{
    return !Dead(instance) && (!m_way.activeOnly || (instance->m_instanceFlags & INSTANCE_DEACTIVATED) == 0);
}

InstanceTargetWalk::~InstanceTargetWalk()
{
    // The marks of instances not met stay, naming a walk that is over.
    if (m_inner != nullptr)
        m_inner->m_outer = m_outer;
    if (m_outer != nullptr)
        m_outer->m_inner = m_inner;
    if (g_InnermostTargetWalk == this)
        g_InnermostTargetWalk = m_outer;
}

bool InstanceTargetWalk::HeldFurtherOut(uint64_t mark) const
{
    if (mark == 0)
        return false;
    for (const InstanceTargetWalk* walk = m_outer; walk != nullptr; walk = walk->m_outer)
    {
        if (walk->m_serial == mark)
            return true;
    }
    return false;
}

// Whether the walk visits the instance it meets: one it took (met once:
// its mark goes), unless destroyed since (for a walk that passes over the
// destroyed); or one a walk further out took, as it is now.
bool InstanceTargetWalk::Visits(CInstance* instance)
{
    const uint64_t mark = instance->m_walkMark;
    if (mark == m_serial)
    {
        instance->m_walkMark = 0;
        ++m_met;
        return m_way.destroyedToo || !Dead(instance);
    }
    return Meets(instance) && HeldFurtherOut(mark);
}

ZrObjectBase* InstanceTargetWalk::Next()
{
    if (m_single)
        return NextFromHeldPlace();
    // The queues of changes are not counted: their entries are found
    // again by the instance every time.
    const bool queue = m_it.m_phase == InstanceIterator::PHASE_OBJECT_CHANGES ||
                       m_it.m_phase == InstanceIterator::PHASE_ACTIVATIONS;
    if (m_objects.Changed() || m_rooms.Changed() || queue)
    {
        m_it.FindPlaceAgain(m_at, m_behind);
        m_objects.Refound();
        m_rooms.Refound();
    }
    // The instance held is met again as it is now: an object change queued
    // meanwhile may take it out of the walk here.
    if (m_at != nullptr)
        m_at = CInstance::From(m_it.Current());
    return NextFromHeldPlace();
}

ZrObjectBase* InstanceTargetWalk::NextFromHeldPlace()
{
    if (m_single)
    {
        ZrObjectBase* one = m_one;
        m_one = nullptr;
        return one;
    }
    m_objects.Resume();
    m_rooms.Resume();
    while (CInstance* instance = m_at)
    {
        const int32_t phase = m_it.m_phase;
        m_it.Next();
        m_at = CInstance::From(m_it.Current());
        m_behind = m_it.m_phase == phase ? instance : nullptr;
        if (Visits(instance))
            return instance;
    }
    return FromRoomLists();
}

// The instances taken that the walk along the target's lists did not meet:
// they left those lists, but not the room's (instances leave those only
// when the lists are settled).
CInstance* InstanceTargetWalk::FromRoomLists()
{
    while (m_met < m_taken && Run_Room != nullptr)
    {
        if (!m_roomWalk)
            m_roomWalk.emplace(m_walk, Run_Room, RoomList::Active);
        while (CInstance* instance = m_roomWalk->Next())
        {
            if (instance->m_walkMark == m_serial && Visits(instance))
                return instance;
            if (m_met == m_taken)
                return nullptr;
        }
        if (m_roomWalkDeactivated)
            break;
        m_roomWalk.emplace(m_walk, Run_Room, RoomList::Deactivated);
        m_roomWalkDeactivated = true;
    }
    return nullptr;
}
