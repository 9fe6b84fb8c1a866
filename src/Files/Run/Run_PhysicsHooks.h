// What the world asks of the physics layer, which fills these at start-up
// (Physics_InstallServices). Null members do nothing: rooms then have no
// world and instances no body.
#pragma once

#include <cstdint>

class CInstance;
class CRoom;
struct RValue;

// The phy_* instance variables, in the order the variable table lists them.
enum PhysicsVariable : int32_t
{
    PHY_ROTATION,
    PHY_POSITION_X,
    PHY_POSITION_Y,
    PHY_ANGULAR_VELOCITY,
    PHY_LINEAR_VELOCITY_X,
    PHY_LINEAR_VELOCITY_Y,
    PHY_SPEED_X,
    PHY_SPEED_Y,
    PHY_ANGULAR_DAMPING,
    PHY_LINEAR_DAMPING,
    PHY_BULLET,
    PHY_FIXED_ROTATION,
    PHY_ACTIVE,
    PHY_MASS,
    PHY_INERTIA,
    PHY_COM_X,
    PHY_COM_Y,
    PHY_SPEED,
    PHY_DYNAMIC,
    PHY_KINEMATIC,
    PHY_SLEEPING,
    PHY_POSITION_XPREVIOUS,
    PHY_POSITION_YPREVIOUS,
    PHY_COLLISION_POINTS,
    PHY_COLLISION_X,
    PHY_COLLISION_Y,
    PHY_COL_NORMAL_X,
    PHY_COL_NORMAL_Y,
};

struct RunPhysicsHooks
{
    // A room record with physics was read: the room gets its world.
    void (*roomLoaded)(CRoom* room);
    // A copy of a room with a world gets a world of its own.
    void (*roomCopied)(CRoom* copy, const CRoom* source);
    // The room is cleared (made the current room meanwhile): its world goes.
    void (*roomCleared)(CRoom* room);
    // The instance-movement stage of a room with a world: steps it at the
    // given steps per second; anyPath tells whether an instance follows a
    // path.
    void (*step)(CRoom* room, int32_t speed, bool anyPath);
    // The body of a new instance of a physics object, and its rebuilding
    // (instance_change, a persistent instance entering a room).
    void (*createBody)(CInstance* instance, CRoom* room);
    void (*rebuildBody)(CInstance* instance, CRoom* room);
    // The instance goes: its body and joints leave the world.
    void (*freeBody)(CInstance* instance);
    // The phy_* variables: read (false when an error was raised; an
    // unavailable value leaves the result undefined) and write.
    bool (*read)(CInstance* self, PhysicsVariable variable, int32_t index, RValue* result);
    bool (*write)(CInstance* self, PhysicsVariable variable, const RValue* value);
};
extern RunPhysicsHooks g_RunPhysicsHooks;
