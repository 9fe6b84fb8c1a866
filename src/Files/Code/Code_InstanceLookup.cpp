// The interpreter's view of instances, answered by the instance layer.
#include "Files/Code/Code_InstanceLookup.h"

#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Iterator.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"

namespace
{

bool IsActive(const CInstance* instance)
{
    return (instance->m_instanceFlags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED)) == 0;
}

} // namespace

int32_t Instance_VisitTarget(int32_t target, InstanceVisitor visit, void* user)
{
    if (target == VM_TARGET_ALL)
    {
        if (Run_Room == nullptr)
            return INSTANCE_TARGET_NO_ROOM;
        int32_t visited = 0;
        CInstance* next = nullptr;
        for (CInstance* instance = Run_Room->m_pActiveFirst; instance != nullptr; instance = next)
        {
            next = instance->m_pRoomNext;
            if (!IsActive(instance))
                continue;
            ++visited;
            if (!visit(instance, user))
                break;
        }
        return visited;
    }
    if (target >= VM_TARGET_INSTANCE_BASE)
    {
        CInstance* instance = InstanceIdMap_Find(target);
        if (instance == nullptr)
            return 0;
        if ((instance->m_instanceFlags & INSTANCE_DEAD) != 0)
            return INSTANCE_TARGET_DESTROYED;
        visit(instance, user);
        return 1;
    }
    if (target < 0 || target > VM_TARGET_OBJECT_LAST)
        return 0;
    // Object changes and activations wait for the end of the stage, so the
    // lists stay as they are while visitors run.
    int32_t visited = 0;
    InstanceIterator it;
    it.Init(target, nullptr, nullptr, false);
    for (ZrObjectBase* object = it.Current(); object != nullptr; it.Next(), object = it.Current())
    {
        CInstance* instance = CInstance::From(object);
        if (instance == nullptr || !IsActive(instance))
            continue;
        ++visited;
        if (!visit(instance, user))
            break;
    }
    return visited;
}

ZrObjectBase* FindTargetInstance(ZrObjectBase* self, ZrObjectBase* other, int32_t target)
{
    switch (target)
    {
    case VM_TARGET_SELF:
        return self;
    case VM_TARGET_OTHER:
        return other;
    case VM_TARGET_GLOBAL:
        return g_pGlobalObject;
    default:
        break;
    }
    struct First
    {
        ZrObjectBase* instance = nullptr;
    } first;
    Instance_VisitTarget(
        target,
        [](ZrObjectBase* instance, void* user) -> bool
        {
            static_cast<First*>(user)->instance = instance;
            return false;
        },
        &first);
    return first.instance;
}

bool Instance_IsActive(ZrObjectBase* object)
{
    const CInstance* instance = CInstance::From(object);
    return instance == nullptr || IsActive(instance);
}

const char* Instance_GetObjectName(ZrObjectBase* instance)
{
    const CInstance* i = CInstance::From(instance);
    if (i == nullptr)
        return nullptr;
    // By index: a destroyed instance may outlive its object.
    const CObject* object = Object_Get(i->m_objectIndex);
    return object != nullptr ? object->m_pName : nullptr;
}

int32_t Instance_GetId(ZrObjectBase* instance)
{
    const CInstance* i = CInstance::From(instance);
    return i != nullptr ? i->m_id : -1;
}
