// The instance collision tests that layers above the instances ask for
// (input asks whether the mouse is on an instance). The collision tests put
// theirs in; until then no instance has a collision shape (there are no
// sprites to give one), so no point lies on any instance.
#pragma once

class CInstance;

struct InstanceCollisionService
{
    // Whether the room point lies on the instance; precise asks for the
    // per-pixel test where the shape has one.
    bool (*collisionPoint)(CInstance* instance, float x, float y, bool precise);
};
extern InstanceCollisionService g_InstanceCollision;

// PENDING(collision): CInstance::CollisionPoint replaces this.
InstanceCollisionService InstanceCollisionService_Default();
