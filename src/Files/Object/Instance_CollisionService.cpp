/*
 * Fills the shared collision service at startup with a point test that answers false for every
 * instance.
 */
#include "Files/Object/Instance_CollisionService.h"

namespace
{

bool NoShape(CInstance*, float, float, bool)
{
    return false;
}

} // namespace

InstanceCollisionService InstanceCollisionService_Default()
{
    return InstanceCollisionService{NoShape};
}

InstanceCollisionService g_InstanceCollision = InstanceCollisionService_Default();
