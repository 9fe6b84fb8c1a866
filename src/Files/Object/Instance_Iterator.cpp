#include "Files/Object/Instance_Iterator.h"

#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Deferred.h"

void InstanceIterator::Init(int32_t target, ZrObjectBase* self, ZrObjectBase* other, bool includeDeactivated)
{
    m_objectCursor = nullptr;
    m_allCursor = nullptr;
    m_deactivatedCursor = nullptr;
    m_pTargetObject = nullptr;
    m_single = nullptr;
    m_target = target;
    m_phase = PHASE_SINGLE;
    m_queueIndex = 0;
    m_includeDeactivated = includeDeactivated;
    switch (target)
    {
    case VM_TARGET_GLOBAL:
        m_single = g_pGlobalObject;
        return;
    case VM_TARGET_ALL:
        if (Run_Room != nullptr)
        {
            m_allCursor = Run_Room->m_pActiveFirst;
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
    m_objectCursor = m_pTargetObject->m_allInstances.first;
    if (m_objectCursor == nullptr || m_objectCursor->instance == nullptr)
    {
        m_objectCursor = nullptr;
        m_phase = PHASE_OBJECT_CHANGES;
    }
}

// Whether the instance's object is the target object or one of its
// descendants. An instance waiting in the object-change queue is its new
// object already (its events are the new object's), so the walk judges it
// by that object: the lists that hold it until the change is applied
// yield it only when it still matches, and the queue yields it when it
// matches and those lists did not.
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

// An instance queued to become the target object (or a descendant) that
// the object's lists already hold was judged by the list walk already.
bool InstanceIterator::AlreadyWalked(const CInstance* instance) const
{
    const CObject* holder = instance->m_pListObject;
    if (holder == nullptr || m_pTargetObject == nullptr)
        return false;
    return holder == m_pTargetObject || holder->HasAncestor(m_target);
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
            if (Matches(instance) && !AlreadyWalked(instance))
                return instance;
        }
        m_phase = PHASE_ACTIVATIONS;
        m_queueIndex = 0;
    }
    if (m_phase == PHASE_ACTIVATIONS)
    {
        for (; m_queueIndex < Run_ActivationQueue.Count(); ++m_queueIndex)
        {
            CInstance* instance = Run_ActivationQueue[m_queueIndex];
            if (instance->m_objectIndex == m_target &&
                (instance->m_instanceFlags & INSTANCE_IN_DEACTIVATED_LIST) != 0)
                return instance;
        }
        EnterDeactivated();
    }
    for (; m_deactivatedCursor != nullptr; m_deactivatedCursor = m_deactivatedCursor->m_pRoomNext)
    {
        CInstance* instance = m_deactivatedCursor;
        if (Matches(instance))
            return instance;
    }
    return nullptr;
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
            m_allCursor = m_allCursor->m_pRoomNext;
        break;
    case PHASE_OBJECT_LIST:
        if (m_objectCursor != nullptr)
            m_objectCursor = m_objectCursor->next;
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
