/*
 * Gathers the instances of a walk into the copy before any of them is visited. Each way of filling
 * it reads its source straight through and appends to what the copy already holds, so several
 * calls add up and an instance met by two of them is visited twice. Neither the active list nor an
 * object's list is filtered here by destroyed state.
 */
#include "Files/Object/Instance_WalkCopy.h"

#include "Files/Code/Code_Walk.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Iterator.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"

bool InstanceWalkCopy::AddFound(CInstance* instance, void* copy)
{
    static_cast<InstanceWalkCopy*>(copy)->Add(instance);
    return true;
}

// The lists are walked from node to node with no game code between two
// steps (the hold says so to the walk check).
void InstanceWalkCopy::AddActive()
{
    if (Run_Room == nullptr)
        return;
    const CodeWalkHold hold{"the copy of the active list", Walked::Instances};
    for (CInstance* instance = Run_Room->m_pActiveFirst; instance != nullptr;
         instance = instance->m_pRoomNext)
    {
        hold.Resume();
        Add(instance);
    }
}

void InstanceWalkCopy::AddObject(int32_t objectIndex)
{
    const CObject* object = Object_Get(objectIndex);
    if (object == nullptr)
        return;
    const CodeWalkHold hold{"the copy of an object's instances", Walked::ObjectInstances};
    for (const InstanceListNode* node = object->m_allInstances.first; node != nullptr; node = node->next)
    {
        hold.Resume();
        Add(node->instance);
    }
}

void InstanceWalkCopy::AddTarget(int32_t target, ZrObjectBase* self, ZrObjectBase* other)
{
    InstanceIterator it;
    it.Init(target, self, other, false);
    // An object that is no instance makes From answer null; it is passed over and the loop goes
    // on.
    for (ZrObjectBase* object = it.Current(); object != nullptr; it.Next(), object = it.Current())
        if (CInstance* instance = CInstance::From(object))
            Add(instance);
}
