/*
 * Connects the room and instance life cycle to the physics library through a table of hooks. A
 * room with physics enabled gets a world when it loads. The step hook then advances that world,
 * and the copy and clear hooks duplicate or delete it with its room. Instance bodies are made,
 * rebuilt and freed through the same table. The phy_* variables are read from and written to an
 * instance's body, with world units converted to room pixels and per-second velocities to per-step
 * speeds on the way.
 */
#include "Files/Physics/Physics_Main.h"

#include "Files/Code/Code_RValue.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_PhysicsHooks.h"
#include "Files/Support/Support_FrameClock.h"
#include "Files/Runner/Runner_GameFlags.h"

#include <cmath>
#include <string>

void Physics_CreateInstanceBody(CInstance* instance, CRoom* room);

namespace
{

// Receives the condition text when the library reports a failure, and raises it as a runtime
// error. It takes effect once Physics_InstallAssertHook has registered it.
void Fail(const char* text)
{
    // The library's condition text, then the (empty) context text.
    RuntimeError("%s %s", text, "");
}

void RoomLoaded(CRoom* room)
{
    // A room that already holds a world keeps it, so a repeated load neither leaks the old world
    // nor resets it.
    if (!room->m_bPhysicsWorldEnabled || room->m_pPhysicsWorld != nullptr)
        return;
    // Building a std::string from a null pointer is undefined, so an unnamed room gets a
    // placeholder. The text tells Physics_CheckScale which room it is judging.
    const std::string who = std::string("Room ") + (room->m_pName != nullptr ? room->m_pName : "<undefined>");
    if (!Physics_CheckScale(room->m_pixelsToMetres, who.c_str()))
        return;
    // In version 2 mode a positive game-wide speed wins over the room's own. It is cut to a whole
    // number, so 59.9 gives 59.
    const int32_t speed = g_GameFile.version2Mode && g_GameHeader.gameSpeed > 0.0f ? int32_t(g_GameHeader.gameSpeed)
                                                                                    : room->m_speed;
    room->m_pPhysicsWorld = new CPhysicsWorld(speed, room->m_pixelsToMetres);
    room->m_pPhysicsWorld->SetGravity(room->m_gravityX, room->m_gravityY);
}

// The copy gets a world of its own rather than a shared pointer, because RoomCleared deletes the
// world of whichever room it is given. A copy that already has a world is left alone.
void RoomCopied(CRoom* copy, const CRoom* source)
{
    if (source->m_pPhysicsWorld != nullptr && copy->m_pPhysicsWorld == nullptr)
        copy->m_pPhysicsWorld = new CPhysicsWorld(*source->m_pPhysicsWorld);
}

void RoomCleared(CRoom* room)
{
    // Deleting null does nothing, so a room without physics passes through here too. The reset
    // pointer lets a later load create a new world.
    delete room->m_pPhysicsWorld;
    room->m_pPhysicsWorld = nullptr;
}

void Step(CRoom* room, int32_t speed, bool anyPath)
{
    if (room->m_pPhysicsWorld != nullptr)
        room->m_pPhysicsWorld->Step(room, speed, anyPath);
}

void FreeBody(CInstance* instance)
{
    CPhysicsObject* object = instance->m_pPhysicsObject;
    if (object == nullptr)
        return;
    // The link is cut before the delete, so code reached from the destructor finds the instance
    // already without a body.
    instance->m_pPhysicsObject = nullptr;
    delete object;
}

// Replaces the instance's body from scratch. Without an old body it goes straight to creation, so
// it also serves an instance that had none.
void RebuildBody(CInstance* instance, CRoom* room)
{
    if (CPhysicsObject* object = instance->m_pPhysicsObject)
    {
        // The old body goes (its joints with it, through the library).
        object->m_world->DestroyBody(object);
        instance->m_pPhysicsObject = nullptr;
        delete object;
    }
    Physics_CreateInstanceBody(instance, room);
}

// --- The phy_* variables ---

float StepsPerSecond()
{
    // The factor between velocity per second, as the library keeps it, and speed per step, as
    // scripts see it. Version 2 mode takes it from the frame clock instead of the current room.
    if (g_GameFile.version2Mode)
        return float(g_FrameClock.GetFrameRate());
    return Run_Room != nullptr ? float(Run_Room->m_speed) : 0.0f;
}

// Returns true so that Read can store a value and report success in one return statement.
bool Set(RValue* r, double value)
{
    BuiltinVar_SetReal(r, value);
    return true;
}

const char* NameOf(const CInstance* instance)
{
    const char* name = Object_GetName(instance->m_objectIndex);
    return name != nullptr ? name : "<undefined>";
}

// Returns false just for a negative collision index, after raising the error. A missing room,
// world, instance, body or collision point is no error: r stays undefined and the result is true.
bool Read(CInstance* self, PhysicsVariable variable, int32_t index, RValue* r)
{
    // What is not available reads undefined.
    RValue_Free(r);
    RValue_SetUndefined(r);
    CInstance* instance = CInstance::From(self);
    CPhysicsWorld* world = Physics_CurrentWorld();
    // Handled before the range test below, because the count takes no index and needs no body.
    if (variable == PHY_COLLISION_POINTS)
    {
        if (world == nullptr || instance == nullptr)
            return true;
        return Set(r, world->GetCollisionPointCount(instance));
    }
    // Relies on the enumeration's order: the two collision coordinates come first, then the two
    // normals, matching kNames, which is indexed by the distance from PHY_COLLISION_X.
    if (variable >= PHY_COLLISION_X)
    {
        static const char* const kNames[] = {"phy_collision_x", "phy_collision_y", "phy_col_normal_x",
                                             "phy_col_normal_y"};
        if (Run_Room == nullptr)
            return true;
        if (index < 0)
        {
            RuntimeError("Invalid index passed to %s %d", kNames[variable - PHY_COLLISION_X], index);
            return false;
        }
        if (world == nullptr || instance == nullptr)
            return true;
        float x = 0.0f, y = 0.0f;
        const bool normal = variable >= PHY_COL_NORMAL_X;
        const bool found = normal ? world->GetCollisionNormal(instance, index, &x, &y)
                                  : world->GetCollisionPoint(instance, index, &x, &y);
        if (!found)
            return true;
        const bool isX = variable == PHY_COLLISION_X || variable == PHY_COL_NORMAL_X;
        return Set(r, isX ? x : y);
    }
    CPhysicsObject* object = instance != nullptr ? instance->m_pPhysicsObject : nullptr;
    PlBody* body = object != nullptr ? object->m_body : nullptr;
    if (body == nullptr)
        return true;
    // These values are divided by the world's scale, so without a world they have no meaning in
    // pixels and stay undefined. Angles, damping, mass and the yes/no states need no world.
    const bool needsWorld = variable == PHY_POSITION_X || variable == PHY_POSITION_Y ||
                            variable == PHY_LINEAR_VELOCITY_X || variable == PHY_LINEAR_VELOCITY_Y ||
                            variable == PHY_SPEED_X || variable == PHY_SPEED_Y || variable == PHY_COM_X ||
                            variable == PHY_COM_Y || variable == PHY_SPEED || variable == PHY_POSITION_XPREVIOUS ||
                            variable == PHY_POSITION_YPREVIOUS;
    if (needsWorld && world == nullptr)
        return true;
    // Dividing by the scale turns world units into pixels: at a scale of 0.1, a body at x = 5
    // reads as 50.
    const float scale = world != nullptr ? world->m_scale : 1.0f;
    const PlVec v = PlBody_LinearVelocity(body);
    switch (variable)
    {
    case PHY_ROTATION:
        return Set(r, double(PlBody_Angle(body)) * 180.0 / double(kPhysicsPi));
    case PHY_POSITION_X:
        return Set(r, PlBody_Position(body).x / scale);
    case PHY_POSITION_Y:
        return Set(r, PlBody_Position(body).y / scale);
    case PHY_ANGULAR_VELOCITY:
        return Set(r, double(PlBody_AngularVelocity(body)) * 180.0 / double(kPhysicsPi));
    case PHY_LINEAR_VELOCITY_X:
        return Set(r, v.x / scale);
    case PHY_LINEAR_VELOCITY_Y:
        return Set(r, v.y / scale);
    case PHY_SPEED_X:
        // At a scale of 0.1 and 60 steps per second, a velocity of 3 reads as 3 / 0.1 / 60 = 0.5
        // pixels per step.
        return Set(r, v.x / scale / StepsPerSecond());
    case PHY_SPEED_Y:
        return Set(r, v.y / scale / StepsPerSecond());
    case PHY_SPEED:
    {
        const float sx = v.x / scale / StepsPerSecond(), sy = v.y / scale / StepsPerSecond();
        return Set(r, std::sqrt(sx * sx + sy * sy));
    }
    case PHY_ANGULAR_DAMPING:
        return Set(r, PlBody_AngularDamping(body));
    case PHY_LINEAR_DAMPING:
        return Set(r, PlBody_LinearDamping(body));
    case PHY_BULLET:
        return Set(r, PlBody_IsBullet(body) ? 1.0 : 0.0);
    case PHY_FIXED_ROTATION:
        return Set(r, PlBody_IsFixedRotation(body) ? 1.0 : 0.0);
    case PHY_ACTIVE:
        return Set(r, PlBody_IsActive(body) ? 1.0 : 0.0);
    case PHY_MASS:
        return Set(r, PlBody_Mass(body));
    case PHY_INERTIA:
        return Set(r, PlBody_Inertia(body));
    case PHY_COM_X:
        return Set(r, PlBody_WorldCentre(body).x / scale);
    case PHY_COM_Y:
        return Set(r, PlBody_WorldCentre(body).y / scale);
    case PHY_DYNAMIC:
        return Set(r, PlBody_Type(body) == PlBodyType::Dynamic ? 1.0 : 0.0);
    case PHY_KINEMATIC:
        return Set(r, PlBody_Type(body) == PlBodyType::Kinematic ? 1.0 : 0.0);
    case PHY_SLEEPING:
        return Set(r, PlBody_IsAwake(body) ? 0.0 : 1.0);
    case PHY_POSITION_XPREVIOUS:
        return Set(r, object->m_prevX / scale);
    case PHY_POSITION_YPREVIOUS:
        return Set(r, object->m_prevY / scale);
    default:
        return true;
    }
}

// Returns false for a missing instance, and after raising an error for a missing world or body.
// Without a current room, a write that needs the world is ignored and still succeeds.
bool Write(CInstance* self, PhysicsVariable variable, const RValue* value)
{
    CInstance* instance = CInstance::From(self);
    if (instance == nullptr)
        return false;
    const bool needsWorld = variable == PHY_POSITION_X || variable == PHY_POSITION_Y ||
                            variable == PHY_LINEAR_VELOCITY_X || variable == PHY_LINEAR_VELOCITY_Y ||
                            variable == PHY_SPEED_X || variable == PHY_SPEED_Y;
    CPhysicsWorld* world = Physics_CurrentWorld();
    if (needsWorld)
    {
        if (Run_Room == nullptr)
            return true;
        if (world == nullptr)
        {
            RuntimeError("Can not set any physics properties as physics has not been in this room.");
            return false;
        }
    }
    CPhysicsObject* object = instance->m_pPhysicsObject;
    if (object == nullptr || object->m_body == nullptr)
    {
        RuntimeError("Can not set the physics property for object \"%s\", as physics have not been enabled for "
                     "this object.",
                     NameOf(instance));
        return false;
    }
    PlBody* body = object->m_body;
    const float f = BuiltinVar_AsFloat(value);
    const float scale = world != nullptr ? world->m_scale : 1.0f;
    // The setters take both coordinates at once, so the current position and velocity supply the
    // one that is not being written.
    const PlVec p = PlBody_Position(body);
    const PlVec v = PlBody_LinearVelocity(body);
    switch (variable)
    {
    case PHY_ROTATION:
        object->SetAngle(f);
        break;
    case PHY_POSITION_X:
        object->SetPosition(f * scale, p.y);
        break;
    case PHY_POSITION_Y:
        object->SetPosition(p.x, f * scale);
        break;
    case PHY_ANGULAR_VELOCITY:
        object->SetAngularVelocity(f);
        break;
    case PHY_LINEAR_VELOCITY_X:
        object->SetLinearVelocity(f * scale, v.y);
        break;
    case PHY_LINEAR_VELOCITY_Y:
        object->SetLinearVelocity(v.x, f * scale);
        break;
    case PHY_SPEED_X:
        // The inverse of the read: 0.5 pixels per step at a scale of 0.1 and 60 steps per second
        // sets a velocity of 3.
        object->SetLinearVelocity(f * scale * StepsPerSecond(), v.y);
        break;
    case PHY_SPEED_Y:
        object->SetLinearVelocity(v.x, f * scale * StepsPerSecond());
        break;
    case PHY_ANGULAR_DAMPING:
        PlBody_SetAngularDamping(body, f);
        break;
    case PHY_LINEAR_DAMPING:
        PlBody_SetLinearDamping(body, f);
        break;
    case PHY_BULLET:
        // Flags count as on above 0.5, so 1 is true while 0 and 0.5 are false.
        PlBody_SetBullet(body, BuiltinVar_AsNumber(value) > 0.5);
        break;
    case PHY_FIXED_ROTATION:
        PlBody_SetFixedRotation(body, BuiltinVar_AsNumber(value) > 0.5);
        break;
    case PHY_ACTIVE:
        PlBody_SetActive(body, BuiltinVar_AsNumber(value) > 0.5);
        break;
    // Variables without a case, such as mass, inertia and the previous position, accept the write
    // and ignore it.
    default:
        break;
    }
    return true;
}

} // namespace

void Physics_InstallAssertHook()
{
    PhysLib_SetFailureHandler(Fail);
}

void Physics_InstallServices()
{
    // The failure handler goes in before the hooks, so a library failure met while they run
    // already has somewhere to report.
    Physics_InstallAssertHook();
    g_RunPhysicsHooks.roomLoaded = RoomLoaded;
    g_RunPhysicsHooks.roomCopied = RoomCopied;
    g_RunPhysicsHooks.roomCleared = RoomCleared;
    g_RunPhysicsHooks.step = Step;
    g_RunPhysicsHooks.createBody = Physics_CreateInstanceBody;
    g_RunPhysicsHooks.rebuildBody = RebuildBody;
    g_RunPhysicsHooks.freeBody = FreeBody;
    g_RunPhysicsHooks.read = Read;
    g_RunPhysicsHooks.write = Write;
}

void Physics_ResetState()
{
    // Rooms still holding worlds are cleared by the world's reset, which
    // runs after this one and still reaches the physics hooks.
    Physics_ResetTables();
}
