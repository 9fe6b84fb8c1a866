// How the collector clears its most common dead objects: a struct whose
// members fit its map's own block and an array. Inline, so that the
// collector's batch loop runs them without a call per object; the objects'
// own clearing functions take the same paths.
#pragma once

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_MemberMap.h"
#include "Files/Code/Code_Object.h"
#include "Platform/Platform_CellPool.h"

static_assert(alignof(RefString) > 1, "a string record's address leaves the list's array mark free");

// Leaves the reference a member's string or array holds on the collector's
// list, for the main thread to drop; false, with nothing done, for any other
// kind of value.
inline bool GC_DeferMemberReference(const RValue* cell, DeferredReleaseList* list)
{
    const uint32_t kind = cell->kind & KIND_MASK;
    if (kind == KIND_STRING)
        list->AddRecord(cell->str, false);
    else if (kind == KIND_ARRAY)
        list->AddRecord(cell->arr, true);
    else
        return false;
    return true;
}

// ReleaseMembers of a dead object onto the collector's list, for a map
// that is still small (or no map): true when done. The members sit in the
// block's own cells, which go with the block, so nothing needs resetting or
// giving back; strings and arrays are left on the list, other values hold
// nothing to release. False, with nothing done, for a hashed map.
inline bool GC_ReleaseSmallMembers(ZrObjectBase* object, DeferredReleaseList* list)
{
    MemberMap* members = object->m_members;
    if (members != nullptr)
    {
        if (members->IsHashed())
            return false;
        members->ForEachCell([list](const RValue* cell) { GC_DeferMemberReference(cell, list); });
        delete members;
        object->m_members = nullptr;
    }
    object->m_memberCount = 0;
    object->m_prototype = nullptr;
    return true;
}

// Whether the list has room for the references every member of object may
// hold (growing it when needed): members are then released onto it whole.
// Without room (memory has run out) nothing is done and the object's
// members are left for the main thread to release.
inline bool GC_RoomForMembers(const ZrObjectBase* object, DeferredReleaseList* list)
{
    const MemberMap* members = object->m_members;
    return members == nullptr || list->ReserveRecords(members->Count());
}

// Clears a dead array onto the collector's list and puts it on the list's
// arrays to delete, linked through the word that held its owner. String
// and array elements wait in place for the main thread, which drops them
// before it deletes the array; the other kinds hold nothing to release (an
// object is the collector's), and no element is read again once the length
// is 0. Its count and owner stay: nothing reads them any more. When the
// list has no room left for an element's value or for the members, the
// array keeps its length and members and is counted among the arrays still
// holding: the main thread drops what they hold before it deletes any of
// the list's arrays (what did fit on the list is unset by then), so that no
// reference is lost for want of room when a collection runs short.
inline void GC_ClearDeadArray(RefDynamicArrayOfRValue* array, DeferredReleaseList* list)
{
    bool holding = false;
    if (array->m_members != nullptr)
    {
        if (GC_RoomForMembers(array, list))
            array->ReleaseMembers(false, list);
        else
            holding = true;
    }
    const int32_t n = array->length;
    RValue* elements = array->items;
    for (int32_t i = 0; i < n; ++i)
    {
        const uint32_t kind = elements[i].kind & KIND_MASK;
        if ((kind == KIND_STRING || kind == KIND_ARRAY) && !list->AddValue(&elements[i], 0))
            holding = true;
    }
    if (holding)
        ++list->arraysStillHolding;
    else
        array->length = 0;
    array->m_freeNext = list->arrayHead;
    list->arrayHead = array;
    ++list->arrayCount;
}
