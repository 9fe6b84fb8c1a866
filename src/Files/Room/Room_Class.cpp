#include "Files/Room/Room_Class.h"

#include "Files/Code/Code_GC.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"

CRoom* Run_Room = nullptr;

void CRoom::InsertByDepth(CInstance* instance)
{
    if (instance->m_pListRoom != nullptr)
        instance->m_pListRoom->UnlinkInstance(instance);
    const float depth = instance->m_depth;
    CInstance* after = m_pActiveLast;
    while (after != nullptr && !(after->m_sortDepth <= depth))
        after = after->m_pRoomPrevious;
    instance->m_pRoomPrevious = after;
    if (after != nullptr)
    {
        instance->m_pRoomNext = after->m_pRoomNext;
        after->m_pRoomNext = instance;
    }
    else
    {
        instance->m_pRoomNext = m_pActiveFirst;
        m_pActiveFirst = instance;
    }
    if (instance->m_pRoomNext != nullptr)
        instance->m_pRoomNext->m_pRoomPrevious = instance;
    else
        m_pActiveLast = instance;
    instance->m_sortDepth = depth;
    instance->m_pListRoom = this;
    instance->m_roomList = RoomList::Active;
    instance->m_bDetached = false;
    ++m_activeCount;
}

void CRoom::UnlinkActive(CInstance* instance)
{
    if (instance->m_pListRoom != this || instance->m_roomList != RoomList::Active)
        return;
    if (instance->m_pRoomPrevious != nullptr)
        instance->m_pRoomPrevious->m_pRoomNext = instance->m_pRoomNext;
    else
        m_pActiveFirst = instance->m_pRoomNext;
    if (instance->m_pRoomNext != nullptr)
        instance->m_pRoomNext->m_pRoomPrevious = instance->m_pRoomPrevious;
    else
        m_pActiveLast = instance->m_pRoomPrevious;
    instance->m_pRoomNext = instance->m_pRoomPrevious = nullptr;
    instance->m_pListRoom = nullptr;
    instance->m_roomList = RoomList::None;
    --m_activeCount;
}

void CRoom::UnlinkDeactivated(CInstance* instance)
{
    if (instance->m_pListRoom != this || instance->m_roomList != RoomList::Deactivated)
        return;
    if (instance->m_pRoomPrevious != nullptr)
        instance->m_pRoomPrevious->m_pRoomNext = instance->m_pRoomNext;
    else
        m_pDeactivatedFirst = instance->m_pRoomNext;
    if (instance->m_pRoomNext != nullptr)
        instance->m_pRoomNext->m_pRoomPrevious = instance->m_pRoomPrevious;
    else
        m_pDeactivatedLast = instance->m_pRoomPrevious;
    instance->m_pRoomNext = instance->m_pRoomPrevious = nullptr;
    instance->m_pListRoom = nullptr;
    instance->m_roomList = RoomList::None;
    --m_deactivatedCount;
}

void CRoom::AppendDeactivated(CInstance* instance)
{
    instance->m_pRoomNext = nullptr;
    instance->m_pRoomPrevious = m_pDeactivatedLast;
    if (m_pDeactivatedLast != nullptr)
        m_pDeactivatedLast->m_pRoomNext = instance;
    else
        m_pDeactivatedFirst = instance;
    m_pDeactivatedLast = instance;
    instance->m_pListRoom = this;
    instance->m_roomList = RoomList::Deactivated;
    ++m_deactivatedCount;
}

void CRoom::UnlinkInstance(CInstance* instance)
{
    if (instance->m_pListRoom != this)
        return;
    if (instance->m_roomList == RoomList::Deactivated)
        UnlinkDeactivated(instance);
    else
        UnlinkActive(instance);
    GC_RemoveRoot(instance);
}

void CRoom::UpdateActivation()
{
    CInstance* next = nullptr;
    for (CInstance* instance = m_pDeactivatedFirst; instance != nullptr; instance = next)
    {
        next = instance->m_pRoomNext;
        if ((instance->m_instanceFlags & INSTANCE_DEACTIVATED) != 0)
            continue;
        UnlinkDeactivated(instance);
        InsertByDepth(instance);
        instance->m_instanceFlags &= ~INSTANCE_IN_DEACTIVATED_LIST;
        if (instance->m_pObject != nullptr)
            instance->m_pObject->AddInstance(instance);
        // The layer moves the instance's element to the head of its list here.
    }
    for (CInstance* instance = m_pActiveFirst; instance != nullptr; instance = next)
    {
        next = instance->m_pRoomNext;
        if ((instance->m_instanceFlags & INSTANCE_DEACTIVATED) == 0)
            continue;
        UnlinkActive(instance);
        AppendDeactivated(instance);
        instance->LeaveObjectLists();
        instance->m_instanceFlags |= INSTANCE_IN_DEACTIVATED_LIST;
        // The layer moves the instance's element to the tail of its list here.
    }
}
