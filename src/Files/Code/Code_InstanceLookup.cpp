// The interpreter's view of the world, answered by the services the world
// installs.
#include "Files/Code/Code_InstanceLookup.h"

#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_Object.h"

// Answers the interpreter's questions about instances and objects by forwarding each to a function
// pointer in one shared table. The table starts zeroed, and every function here tests its own
// pointer first, so calls made before the table is filled get a fixed fallback.
WorldServices g_WorldServices = {};

int32_t Instance_VisitTarget(int32_t target, InstanceVisitor visit, void* user)
{
    // With no service, target -3 gives -2, while an instance id such as 100001 gives 0, not -1.
    if (g_WorldServices.visitTarget == nullptr)
        return target == VM_TARGET_ALL ? INSTANCE_TARGET_NO_ROOM : 0;
    return g_WorldServices.visitTarget(target, visit, user);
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
    // Everything else, -4 included, goes to the visitor.
    default:
        break;
    }
    struct First
    {
        ZrObjectBase* instance = nullptr;
    } first;
    // The count is ignored: if nothing is visited, first.instance stays null. InstanceVisitor is a
    // plain function pointer, so the lambda cannot capture and writes through user.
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
    // A missing service means active, whereas Code_ObjectExists then answers false.
    return g_WorldServices.isActive == nullptr || g_WorldServices.isActive(object);
}

const char* Instance_GetObjectName(ZrObjectBase* instance)
{
    return g_WorldServices.instanceObjectName != nullptr ? g_WorldServices.instanceObjectName(instance) : nullptr;
}

int32_t Instance_GetId(ZrObjectBase* instance)
{
    return g_WorldServices.instanceId != nullptr ? g_WorldServices.instanceId(instance) : -1;
}

const char* Code_ObjectName(int32_t objectIndex)
{
    return g_WorldServices.objectName != nullptr ? g_WorldServices.objectName(objectIndex) : "<undefined>";
}

bool Code_ObjectExists(int32_t objectIndex)
{
    return g_WorldServices.objectExists != nullptr && g_WorldServices.objectExists(objectIndex);
}
