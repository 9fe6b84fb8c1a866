// The interpreter's view of instances before the instance layer exists: no
// target names an instance and no object has a name. The instance layer
// gives these functions their bodies.
#include "Files/Code/Code_InstanceLookup.h"

#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_Variable.h"

int32_t Instance_VisitTarget(int32_t target, InstanceVisitor visit, void* user)
{
    (void)visit;
    (void)user;
    // Without a current room, "all" names nothing at all.
    return target == VM_TARGET_ALL ? INSTANCE_TARGET_NO_ROOM : 0;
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
    (void)object;
    return true;
}

const char* Object_GetName(int32_t objectIndex)
{
    (void)objectIndex;
    return "<undefined>";
}

bool Object_Exists(int32_t objectIndex)
{
    (void)objectIndex;
    return false;
}

const char* Instance_GetObjectName(ZrObjectBase* instance)
{
    (void)instance;
    return nullptr;
}

int32_t Instance_GetId(ZrObjectBase* instance)
{
    (void)instance;
    return -1;
}
