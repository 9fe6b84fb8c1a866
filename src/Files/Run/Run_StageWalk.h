// The walk of an event stage: for each object that has the event (the
// per-event object lists), each of the object's own instances, the next
// node taken before the instance is visited. Stages skip instances that
// are dead, deactivated or newer than their stamp.
#pragma once

#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Main.h"

#include <cstdint>

inline bool Run_SkippedByStage(const CInstance* instance, int64_t stamp)
{
    return (instance->m_instanceFlags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED)) != 0 ||
           instance->m_creationSerial > stamp;
}

// Whether any object has the event (type, subtype).
inline bool Run_AnyListed(int32_t type, int32_t subtype)
{
    const ObjectEventList* list = ObjectLists_Get(type, subtype);
    return list != nullptr && list->count > 0;
}

template <typename Fn> void Run_ForEachListed(int32_t type, int32_t subtype, Fn fn)
{
    const ObjectEventList* list = ObjectLists_Get(type, subtype);
    if (list == nullptr)
        return;
    for (int32_t i = 0; i < list->count; ++i)
    {
        CObject* object = Object_Get(list->objects[i]);
        if (object == nullptr)
            continue;
        InstanceListNode* next = nullptr;
        for (InstanceListNode* node = object->m_instances.first; node != nullptr; node = next)
        {
            next = node->next;
            if (node->instance == nullptr)
                break;
            fn(node->instance);
        }
    }
}
