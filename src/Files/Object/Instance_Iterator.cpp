#include "Files/Object/Instance_Iterator.h"

#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_Walk.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Deferred.h"

void InstanceIterator::Init(int32_t target, ZrObjectBase* self, ZrObjectBase* other, bool includeDeactivated,
                            bool reverse)
{
    m_reverse = reverse;
    m_objectCursor = nullptr;
    m_allCursor = nullptr;
    m_deactivatedCursor = nullptr;
    m_pTargetObject = nullptr;
    m_single = nullptr;
    m_target = target;
    m_phase = PHASE_SINGLE;
    m_queueIndex = 0;
    m_includeDeactivated = includeDeactivated;
    m_listChanges = 0;
    switch (target)
    {
    case VM_TARGET_GLOBAL:
        m_single = g_pGlobalObject;
        return;
    case VM_TARGET_ALL:
        if (Run_Room != nullptr)
        {
            m_allCursor = reverse ? Run_Room->m_pActiveLast : Run_Room->m_pActiveFirst;
            m_phase = PHASE_ALL;
        }
        return;
    case VM_TARGET_OTHER:
        m_single = other;
        return;
    case VM_TARGET_SELF:
        m_single = self;
        return;
    default:
        break;
    }
    if (target >= VM_TARGET_INSTANCE_BASE)
    {
        m_single = InstanceIdMap_Find(target);
        return;
    }
    m_phase = PHASE_OBJECT_LIST;
    m_pTargetObject = Object_Get(target);
    if (m_pTargetObject == nullptr)
        return;
    if (reverse)
    {
        m_phase = PHASE_DEACTIVATED;
        m_deactivatedCursor =
            includeDeactivated && Run_Room != nullptr ? Run_Room->m_pDeactivatedLast : nullptr;
        return;
    }
    m_objectCursor = m_pTargetObject->m_allInstances.first;
    m_listChanges = Walk_Changes(Walked::ObjectInstances);
    if (m_objectCursor == nullptr || m_objectCursor->instance == nullptr)
    {
        m_objectCursor = nullptr;
        m_phase = PHASE_OBJECT_CHANGES;
    }
}

// What a walk over an object meets of the changes that wait for the list
// update between the stages. An instance is the object it is now (its
// events are that object's already), but it joins an object's lists, and
// with them the walks over that object's ancestors, only when the update
// appends it there. So the walk over the target meets each instance once:
//  - the instances the target's lists hold (its own and its descendants')
//    whose object is still the target or a descendant of it; one queued to
//    become an object outside it is passed over at once;
//  - the instances its lists do not hold that wait to join exactly the
//    target's own lists: queued to become the target, or waiting in the
//    deactivated list for their activation as one (an instance waiting for
//    both is met once, with the changes);
//  - with include deactivated, the instances of the target or a descendant
//    in the deactivated list that it did not meet already (that list holds
//    every instance the activations would give, so they are met there).
// instance_number, instance_find, instance_exists, with and
// instance_destroy of an object all count and visit what this walk meets.

// The instance's object (the new one while its change waits) is the
// target or a descendant of it.
bool InstanceIterator::Matches(const CInstance* instance) const
{
    return instance->m_objectIndex == m_target ||
           (instance->m_pObject != nullptr && instance->m_pObject->HasAncestor(m_target));
}

bool InstanceIterator::ChangingAway(const CInstance* instance) const
{
    return instance != nullptr && (instance->m_instanceFlags & INSTANCE_OBJECT_CHANGE_QUEUED) != 0 &&
           !Matches(instance);
}

// An instance the target's lists hold already was judged by the list walk.
bool InstanceIterator::AlreadyWalked(const CInstance* instance) const
{
    const CObject* holder = instance->m_pListObject;
    if (holder == nullptr || m_pTargetObject == nullptr)
        return false;
    return holder == m_pTargetObject || holder->HasAncestor(m_target);
}

// Waits to join exactly the target's own lists, which do not hold it yet.
bool InstanceIterator::JoinsTarget(const CInstance* instance) const
{
    return instance->m_objectIndex == m_target && !AlreadyWalked(instance);
}

// Met with the queued object changes.
bool InstanceIterator::MetWithChanges(const CInstance* instance) const
{
    return (instance->m_instanceFlags & INSTANCE_OBJECT_CHANGE_QUEUED) != 0 && JoinsTarget(instance);
}

void InstanceIterator::EnterDeactivated()
{
    m_phase = PHASE_DEACTIVATED;
    m_queueIndex = 0;
    m_deactivatedCursor =
        m_includeDeactivated && Run_Room != nullptr ? Run_Room->m_pDeactivatedFirst : nullptr;
}

ZrObjectBase* InstanceIterator::Current()
{
    switch (m_phase)
    {
    case PHASE_SINGLE:
        return m_single;
    case PHASE_ALL:
        return m_allCursor;
    default:
        break;
    }
    if (m_reverse)
        return CurrentReverse();
    if (m_phase == PHASE_OBJECT_LIST)
    {
        while (m_objectCursor != nullptr && ChangingAway(m_objectCursor->instance))
            m_objectCursor = m_objectCursor->next;
        if (m_objectCursor != nullptr && m_objectCursor->instance != nullptr)
            return m_objectCursor->instance;
        if (m_pTargetObject == nullptr)
            return nullptr;
        m_objectCursor = nullptr;
        m_phase = PHASE_OBJECT_CHANGES;
        m_queueIndex = 0;
    }
    if (m_phase == PHASE_OBJECT_CHANGES)
    {
        for (; m_queueIndex < Run_ObjectChangeQueue.Count(); ++m_queueIndex)
        {
            CInstance* instance = Run_ObjectChangeQueue[m_queueIndex];
            if (JoinsTarget(instance))
                return instance;
        }
        m_phase = PHASE_ACTIVATIONS;
        m_queueIndex = 0;
    }
    if (m_phase == PHASE_ACTIVATIONS)
    {
        for (; !m_includeDeactivated && m_queueIndex < Run_ActivationQueue.Count(); ++m_queueIndex)
        {
            CInstance* instance = Run_ActivationQueue[m_queueIndex];
            if ((instance->m_instanceFlags & INSTANCE_IN_DEACTIVATED_LIST) != 0 && JoinsTarget(instance) &&
                !MetWithChanges(instance))
                return instance;
        }
        EnterDeactivated();
    }
    for (; m_deactivatedCursor != nullptr; m_deactivatedCursor = m_deactivatedCursor->m_pRoomNext)
    {
        CInstance* instance = m_deactivatedCursor;
        if (Matches(instance) && !MetWithChanges(instance))
            return instance;
    }
    return nullptr;
}

namespace
{

// The instance's node in the object's all-instances list, found along its
// chain of nodes (its own list's node, then one for each object up from
// its own); null when that list does not hold it.
InstanceListNode* NodeInAllInstances(const CObject* object, const CInstance* instance)
{
    if (instance->m_pListNode == nullptr)
        return nullptr;
    InstanceListNode* node = instance->m_pListNode->up;
    for (const CObject* holder = instance->m_pListObject; holder != nullptr && node != nullptr;
         holder = holder->m_pParent, node = node->up)
    {
        if (holder == object)
            return node;
    }
    return nullptr;
}

// The instance's entry in the queue (an instance waits in a queue once),
// or -1.
int32_t QueueIndex(const InstanceQueue& queue, const CInstance* instance)
{
    for (int32_t i = 0; i < queue.Count(); ++i)
    {
        if (queue[i] == instance)
            return i;
    }
    return -1;
}

bool InRoomList(const CInstance* instance, RoomList list)
{
    return Run_Room != nullptr && instance->m_pListRoom == Run_Room && instance->m_roomList == list;
}

} // namespace

void InstanceIterator::FindPlaceAgain(const CInstance* at, const CInstance* behind)
{
    if (at == nullptr)
        return;
    // A room list's place: the instance held, else the one after the
    // instance behind it, else the end.
    const auto roomPlace = [&](RoomList list) -> CInstance*
    {
        if (InRoomList(at, list))
            return const_cast<CInstance*>(at);
        if (behind == nullptr || !InRoomList(behind, list))
            return nullptr;
        return m_reverse ? behind->m_pRoomPrevious : behind->m_pRoomNext;
    };
    switch (m_phase)
    {
    case PHASE_ALL:
        m_allCursor = roomPlace(RoomList::Active);
        return;
    case PHASE_OBJECT_LIST:
    {
        // The object may have been deleted (its lists went with it), or
        // another made under its index.
        CObject* now = Object_Get(m_target);
        InstanceListNode* node = nullptr;
        if (now == m_pTargetObject && now != nullptr)
        {
            node = NodeInAllInstances(now, at);
            if (node == nullptr && behind != nullptr)
            {
                InstanceListNode* before = NodeInAllInstances(now, behind);
                node = before == nullptr ? nullptr : m_reverse ? before->previous : before->next;
            }
        }
        m_pTargetObject = now;
        m_listChanges = Walk_Changes(Walked::ObjectInstances);
        m_objectCursor = node;
        if (node == nullptr || node->instance == nullptr)
        {
            m_objectCursor = nullptr;
            m_phase = m_reverse ? PHASE_DONE : PHASE_OBJECT_CHANGES;
            m_queueIndex = 0;
        }
        return;
    }
    case PHASE_OBJECT_CHANGES:
    case PHASE_ACTIVATIONS:
    {
        // Entries only join a queue's end while the lists are not settled;
        // where the queue holds the instance no longer, its part ends.
        const InstanceQueue& queue = m_phase == PHASE_ACTIVATIONS ? Run_ActivationQueue : Run_ObjectChangeQueue;
        if (m_queueIndex >= 0 && m_queueIndex < queue.Count() && queue[m_queueIndex] == at)
            return;
        const int32_t index = QueueIndex(queue, at);
        m_queueIndex = index >= 0 ? index : m_reverse ? -1 : queue.Count();
        return;
    }
    case PHASE_DEACTIVATED:
        m_deactivatedCursor = roomPlace(RoomList::Deactivated);
        return;
    default:
        return;
    }
}

// The walk goes on from a node of the object's list: the list must be as
// it was when the walk took its place.
void InstanceIterator::ResumeObjectList() const
{
    if (__builtin_expect(Walk_Changes(Walked::ObjectInstances) != m_listChanges, 0))
        CodeWalk_ReportResume("the instance iterator's walk of an object's instances", Walked::ObjectInstances);
}

// The same parts and rules as Current, in the other order.
ZrObjectBase* InstanceIterator::CurrentReverse()
{
    if (m_phase == PHASE_DEACTIVATED)
    {
        for (; m_deactivatedCursor != nullptr; m_deactivatedCursor = m_deactivatedCursor->m_pRoomPrevious)
        {
            if (Matches(m_deactivatedCursor) && !MetWithChanges(m_deactivatedCursor))
                return m_deactivatedCursor;
        }
        m_phase = PHASE_ACTIVATIONS;
        m_queueIndex = Run_ActivationQueue.Count() - 1;
    }
    if (m_phase == PHASE_ACTIVATIONS)
    {
        for (; !m_includeDeactivated && m_queueIndex >= 0; --m_queueIndex)
        {
            CInstance* instance = Run_ActivationQueue[m_queueIndex];
            if ((instance->m_instanceFlags & INSTANCE_IN_DEACTIVATED_LIST) != 0 && JoinsTarget(instance) &&
                !MetWithChanges(instance))
                return instance;
        }
        m_phase = PHASE_OBJECT_CHANGES;
        m_queueIndex = Run_ObjectChangeQueue.Count() - 1;
    }
    if (m_phase == PHASE_OBJECT_CHANGES)
    {
        for (; m_queueIndex >= 0; --m_queueIndex)
        {
            CInstance* instance = Run_ObjectChangeQueue[m_queueIndex];
            if (JoinsTarget(instance))
                return instance;
        }
        m_phase = PHASE_OBJECT_LIST;
        m_objectCursor = m_pTargetObject != nullptr ? m_pTargetObject->m_allInstances.last : nullptr;
        m_listChanges = Walk_Changes(Walked::ObjectInstances);
    }
    if (m_phase == PHASE_OBJECT_LIST)
    {
        while (m_objectCursor != nullptr && ChangingAway(m_objectCursor->instance))
            m_objectCursor = m_objectCursor->previous;
        if (m_objectCursor != nullptr && m_objectCursor->instance != nullptr)
            return m_objectCursor->instance;
        m_objectCursor = nullptr;
        m_phase = PHASE_DONE;
    }
    return nullptr;
}

void InstanceIterator::NextReverse()
{
    switch (m_phase)
    {
    case PHASE_OBJECT_LIST:
        if (m_objectCursor != nullptr)
        {
            ResumeObjectList();
            m_objectCursor = m_objectCursor->previous;
        }
        break;
    case PHASE_OBJECT_CHANGES:
    case PHASE_ACTIVATIONS:
        if (m_queueIndex >= 0)
            --m_queueIndex;
        break;
    case PHASE_DEACTIVATED:
        if (m_deactivatedCursor != nullptr)
            m_deactivatedCursor = m_deactivatedCursor->m_pRoomPrevious;
        break;
    default:
        break;
    }
}

void InstanceIterator::Next()
{
    switch (m_phase)
    {
    case PHASE_SINGLE:
        m_single = nullptr;
        break;
    case PHASE_ALL:
        if (m_allCursor != nullptr)
            m_allCursor = m_reverse ? m_allCursor->m_pRoomPrevious : m_allCursor->m_pRoomNext;
        break;
    default:
        if (m_reverse)
            NextReverse();
        else
            NextForward();
        break;
    }
}

void InstanceIterator::NextForward()
{
    switch (m_phase)
    {
    case PHASE_OBJECT_LIST:
        if (m_objectCursor != nullptr)
        {
            ResumeObjectList();
            m_objectCursor = m_objectCursor->next;
        }
        if (m_objectCursor == nullptr || m_objectCursor->instance == nullptr)
        {
            m_objectCursor = nullptr;
            m_phase = m_pTargetObject != nullptr ? PHASE_OBJECT_CHANGES : PHASE_OBJECT_LIST;
            m_queueIndex = 0;
        }
        break;
    case PHASE_OBJECT_CHANGES:
        if (m_queueIndex < Run_ObjectChangeQueue.Count())
            ++m_queueIndex;
        else
        {
            m_phase = PHASE_ACTIVATIONS;
            m_queueIndex = 0;
        }
        break;
    case PHASE_ACTIVATIONS:
        if (m_queueIndex < Run_ActivationQueue.Count())
            ++m_queueIndex;
        else
            EnterDeactivated();
        break;
    case PHASE_DEACTIVATED:
        if (m_deactivatedCursor != nullptr)
            m_deactivatedCursor = m_deactivatedCursor->m_pRoomNext;
        break;
    default:
        break;
    }
}
