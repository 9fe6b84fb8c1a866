// physics_*: the physics builtins (worlds, fixtures, bodies, joints,
// particles and debug drawing), thin bindings over the physics layer. They
// raise runtime errors where a world, a body, a fixture or a joint is
// missing; positions and lengths are pixels and angles degrees.
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Files/Function/Function_Physics.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Iterator.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/Physics_Debug.h"
#include "Files/Physics/Physics_Particles.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Room/Room_Class.h"
#include "Files/Support/Support_DsList.h"
#include "Files/Support/Support_FrameClock.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{

// Also used as the tail of a prefixed message, as in "physics_particle_create() The current room
// does not have...", so its wording has to read well after a builtin's name.
constexpr const char* kNoWorld = "The current room does not have a physics world representation";
constexpr const char* kNoBody = "The instance does not have an associated physics representation";
constexpr const char* kNoFixture = "The physics fixture does not exist";
constexpr const char* kNoJoint = "A joint does not exist";
constexpr const char* kNoBindWorld = "Cannot bind a fixture if no physics world exists for the current room";
constexpr const char* kNoRoom = "No room is available to create a physics world for";

// Raises the message and gives null (RuntimeError returns only while errors
// are suppressed).
template <typename T> T* Fail(const char* message)
{
    // The text is passed as finished text, not as a format. T cannot be deduced from the argument,
    // so callers name it, as in Fail<CPhysicsWorld>.
    RuntimeErrorText(message);
    return nullptr;
}

// Gives null without raising an error, for callers that have a message of their own. The world is
// asked for afresh each time, so a world made or replaced between two builtin calls is picked up.
CPhysicsWorld* World()
{
    return Physics_CurrentWorld();
}

CPhysicsWorld* NeedWorld()
{
    CPhysicsWorld* w = World();
    return w != nullptr ? w : Fail<CPhysicsWorld>(kNoWorld);
}

// The particle builtins name themselves in the message.
CPhysicsWorld* NeedParticleWorld(const char* prefix)
{
    CPhysicsWorld* w = World();
    if (w == nullptr)
        RuntimeError("%s() %s", prefix, kNoWorld);
    // After the error the null is still returned, so callers must test it: with errors suppressed,
    // execution carries on.
    return w;
}

// Three cases share one message: self is no instance, it has no physics object, or that object has
// no body. A caller that gets a pointer may therefore use m_body without checking it again.
CPhysicsObject* NeedBody(CInstance* self)
{
    CInstance* instance = CInstance::From(self);
    CPhysicsObject* o = instance != nullptr ? instance->m_pPhysicsObject : nullptr;
    if (o == nullptr || o->m_body == nullptr)
        return Fail<CPhysicsObject>(kNoBody);
    return o;
}

// Scripts hold fixtures by id, and the id is resolved on each call, so an id whose fixture is gone
// ends in the error and not in a stale pointer.
CPhysicsFixture* NeedFixture(int32_t id)
{
    CPhysicsFixture* f = PhysicsFixture_Find(id);
    return f != nullptr ? f : Fail<CPhysicsFixture>(kNoFixture);
}

CPhysicsJoint* NeedJoint(int32_t id)
{
    CPhysicsJoint* j = PhysicsJoint_Find(id);
    return j != nullptr ? j : Fail<CPhysicsJoint>(kNoJoint);
}

// Null counts as not live, so ForTargets can pass on the result of From directly. Either flag
// alone is enough to exclude an instance.
bool Live(const CInstance* instance)
{
    return instance != nullptr && (instance->m_instanceFlags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED)) == 0;
}

// Calls fn for every live instance the target names.
template <typename Fn> void ForTargets(BuiltinCall& c, int32_t target, Fn fn)
{
    // A target without live instances is no error: fn is simply not called. Callers therefore set
    // their result to the "nothing happened" value before the loop.
    InstanceIterator it;
    it.Init(target, reinterpret_cast<ZrObjectBase*>(c.self), reinterpret_cast<ZrObjectBase*>(c.other), false);
    for (ZrObjectBase* o; (o = it.Current()) != nullptr; it.Next())
    {
        CInstance* instance = CInstance::From(o);
        if (Live(instance))
            fn(instance);
    }
}

// --- World ---

void WorldCreate(float scale)
{
    // Room and scale are both checked before anything is changed, so a refused call leaves an
    // existing world as it was.
    if (Run_Room == nullptr)
    {
        RuntimeErrorText(kNoRoom);
        return;
    }
    if (!Physics_CheckScale(scale, "physics_world_create"))
        return;
    // Version-2 games take the step rate from the frame clock, cut to a whole number (a rate of
    // 59.94 would give 59); other games take the room's own speed.
    const int32_t speed = g_GameFile.version2Mode ? int32_t(g_FrameClock.GetFrameRate()) : Run_Room->m_speed;
    // A second create keeps the world and replaces just its scale and update speed. Its bodies,
    // gravity and iteration count are not touched here, but a speed set by
    // physics_world_update_speed is overwritten.
    if (CPhysicsWorld* w = Run_Room->m_pPhysicsWorld)
    {
        w->m_scale = scale;
        w->m_updateSpeed = speed;
        return;
    }
    // The room holds the world through a raw pointer, so this line must be reached only when the
    // pointer was null, or the former world would leak.
    Run_Room->m_pPhysicsWorld = new CPhysicsWorld(speed, scale);
}

// Tells two failures apart: no room at all, and a room without a world. NeedWorld alone would give
// the second message for both.
CPhysicsWorld* WorldForSetter()
{
    if (Run_Room == nullptr)
        return Fail<CPhysicsWorld>(kNoRoom);
    return NeedWorld();
}

// Gravity goes to the world as given, without the pixel scale that positions and lengths get.
void WorldGravity(float x, float y)
{
    if (CPhysicsWorld* w = WorldForSetter())
        w->SetGravity(x, y);
}

void WorldUpdateSpeed(int32_t n)
{
    if (CPhysicsWorld* w = WorldForSetter())
        w->m_updateSpeed = n;
}

// This value survives a second physics_world_create, which rewrites the scale and the update speed
// but not the iterations.
void WorldUpdateIterations(int32_t n)
{
    if (CPhysicsWorld* w = WorldForSetter())
        w->m_iterations = n;
}

// Uses World and not NeedWorld so that the message can begin with the builtin's name.
void PauseEnable(bool on)
{
    CPhysicsWorld* w = World();
    if (w == nullptr)
    {
        RuntimeError("physics_pause_enable() %s", kNoWorld);
        return;
    }
    w->m_paused = on;
}

void WorldDrawDebug(uint32_t flags)
{
    if (CPhysicsWorld* w = NeedWorld())
        w->DrawDebug(flags);
}

void DrawDebug(BuiltinCall& c)
{
    if (CPhysicsWorld* w = NeedWorld())
        Physics_DrawInstanceDebug(w, CInstance::From(c.self));
}

// --- Fixtures ---

double FixtureCreate()
{
    // Needs no world: a fixture is a description that scripts fill in by id and later bind. The
    // world comes in when a length has to be scaled and at the bind itself.
    return double(PhysicsFixture_Create()->m_id);
}

void FixtureDelete(int32_t id)
{
    // The id is not checked through NeedFixture, so this builtin raises no error of its own for an
    // unknown fixture.
    PhysicsFixture_Delete(id);
}

// Takes no on/off argument, unlike the awake and sensor setters: a call can turn the mark on but
// not off.
void FixtureSetKinematic(int32_t id)
{
    if (CPhysicsFixture* f = NeedFixture(id))
        f->m_kinematic = true;
}

void FixtureSetAwake(int32_t id, bool on)
{
    if (CPhysicsFixture* f = NeedFixture(id))
        f->m_awake = on;
}

void FixtureSetSensor(int32_t id, bool on)
{
    if (CPhysicsFixture* f = NeedFixture(id))
        f->m_sensor = on;
}

void FixtureSetDensity(int32_t id, float v)
{
    if (CPhysicsFixture* f = NeedFixture(id))
        f->m_density = v;
}

void FixtureSetRestitution(int32_t id, float v)
{
    if (CPhysicsFixture* f = NeedFixture(id))
        f->m_restitution = v;
}

void FixtureSetFriction(int32_t id, float v)
{
    // A negative friction becomes 0, so -0.5 is stored as 0. SetFriction applies the same rule to
    // a fixture already on a body; density, restitution and damping are stored as given.
    if (CPhysicsFixture* f = NeedFixture(id))
        f->m_friction = v < 0.0f ? 0.0f : v;
}

void FixtureSetLinearDamping(int32_t id, float v)
{
    if (CPhysicsFixture* f = NeedFixture(id))
        f->m_linearDamping = v;
}

void FixtureSetAngularDamping(int32_t id, float v)
{
    if (CPhysicsFixture* f = NeedFixture(id))
        f->m_angularDamping = v;
}

void FixtureSetCollisionGroup(int32_t id, int32_t group)
{
    // Keeps the low 16 bits and reads them as signed: -1 stays -1, 65537 becomes 1 and 40000
    // becomes -25536. Going through unsigned types makes the masking independent of the sign.
    if (CPhysicsFixture* f = NeedFixture(id))
        f->m_filter.group = int16_t(uint16_t(uint32_t(group) & 0xFFFFu));
}

// The fixture and the world scale, in that order of checks.
CPhysicsFixture* FixtureWithScale(int32_t id, float* scale)
{
    // The fixture comes first, so with both missing the error is about the fixture. The scale is
    // written only when both were found; callers use it only after testing the returned pointer.
    CPhysicsFixture* f = NeedFixture(id);
    if (f == nullptr)
        return nullptr;
    CPhysicsWorld* w = NeedWorld();
    if (w == nullptr)
        return nullptr;
    *scale = w->m_scale;
    return f;
}

void FixtureSetCircleShape(int32_t id, float radius)
{
    float s = 0.0f;
    if (CPhysicsFixture* f = FixtureWithScale(id, &s))
        f->SetCircleShape(radius * s);
}

void FixtureSetBoxShape(int32_t id, float hw, float hh)
{
    float s = 0.0f;
    if (CPhysicsFixture* f = FixtureWithScale(id, &s))
        f->SetBoxShape(hw * s, hh * s);
}

void FixtureSetEdgeShape(int32_t id, float x1, float y1, float x2, float y2)
{
    float s = 0.0f;
    if (CPhysicsFixture* f = FixtureWithScale(id, &s))
        f->SetEdgeShape(x1 * s, y1 * s, x2 * s, y2 * s);
}

// No world is needed, because choosing the kind involves no length. The points follow through
// FixtureAddPoint, which scales them one by one.
void FixtureSetPolygonShape(int32_t id)
{
    if (CPhysicsFixture* f = NeedFixture(id))
        f->SetPolygonShape();
}

void FixtureSetChainShape(int32_t id, bool loop)
{
    if (CPhysicsFixture* f = NeedFixture(id))
        f->SetChainShape(loop);
}

void FixtureAddPoint(int32_t id, float x, float y)
{
    float s = 0.0f;
    CPhysicsFixture* f = FixtureWithScale(id, &s);
    if (f == nullptr)
        return;
    // With no shape chosen yet, AddPoint raises the error; returning at once keeps the general
    // message below from being raised as a second one.
    if (f->m_shape.kind == PlShapeKind::None)
    {
        f->AddPoint(x * s, y * s); // raises its own message
        return;
    }
    // The count is taken first because a false from AddPoint does not tell enough. The message is
    // raised only when AddPoint gave false and the number of points stayed the same, which means
    // the point was turned away.
    const size_t before = f->m_points.size();
    if (!f->AddPoint(x * s, y * s) && f->m_points.size() == before)
        RuntimeErrorText("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
}

// Shared by both bind builtins. The fixture is checked before the world, and either failure gives
// -1. The offsets are handed on without being multiplied by the scale here.
double Bind(BuiltinCall& c, int32_t fixture, int32_t target, float ox, float oy)
{
    CPhysicsFixture* f = NeedFixture(fixture);
    if (f == nullptr)
        return -1.0;
    CPhysicsWorld* w = World();
    if (w == nullptr)
    {
        RuntimeErrorText(kNoBindWorld);
        return -1.0;
    }
    double result = -1.0;
    // Every live target gets the fixture, but the result keeps only the last value: with three
    // instances the script receives what the third call returned. With no live target it stays -1.
    ForTargets(c, target, [&](CInstance* instance) { result = w->CreatePhysicsObject(f, instance, false, ox, oy); });
    return result;
}

double FixtureBind(BuiltinCall& c, int32_t fixture, int32_t target)
{
    return Bind(c, fixture, target, 0.0f, 0.0f);
}

double FixtureBindExt(BuiltinCall& c, int32_t fixture, int32_t target, float ox, float oy)
{
    return Bind(c, fixture, target, ox, oy);
}

double RemoveFixture(BuiltinCall& c, int32_t target, int32_t id)
{
    // The world is needed only to exist; the work is done by each instance's physics object.
    if (World() == nullptr)
    {
        RuntimeErrorText(kNoBindWorld);
        return -1.0;
    }
    double result = -1.0;
    ForTargets(c, target,
               [&](CInstance* instance)
               {
                   // An instance without a body leaves the result alone. If the first target
                   // removes the fixture (1) and the second has a body without it (0), the script
                   // gets 0; if the second has no body, the 1 stands.
                   if (instance->m_pPhysicsObject != nullptr && instance->m_pPhysicsObject->m_body != nullptr)
                       result = instance->m_pPhysicsObject->RemoveFixture(id) ? 1.0 : 0.0;
               });
    return result;
}

// --- Bodies ---

// The world (checked first) and self's body.
CPhysicsObject* WorldBody(BuiltinCall& c, float* scale)
{
    // The world comes before the body in the order of errors. The scale may already be written
    // when the body turns out to be missing, so the returned pointer, not the scale, tells whether
    // the call succeeded.
    CPhysicsWorld* w = NeedWorld();
    if (w == nullptr)
        return nullptr;
    *scale = w->m_scale;
    return NeedBody(c.self);
}

// The centre is a position and is scaled; mass and inertia go through as given.
void MassProperties(BuiltinCall& c, float mass, float cx, float cy, float inertia)
{
    float s = 0.0f;
    if (CPhysicsObject* o = WorldBody(c, &s))
        o->SetMassData(mass, cx * s, cy * s, inertia);
}

// The point is scaled but the force is not: at a scale of 0.1 the point (100, 50) becomes (10, 5)
// while fx and fy stay as they are. The impulse and the local variants follow the same rule.
void ApplyForce(BuiltinCall& c, float x, float y, float fx, float fy)
{
    float s = 0.0f;
    if (CPhysicsObject* o = WorldBody(c, &s))
        o->ApplyForce(x * s, y * s, fx, fy);
}

void ApplyImpulse(BuiltinCall& c, float x, float y, float ix, float iy)
{
    float s = 0.0f;
    if (CPhysicsObject* o = WorldBody(c, &s))
        o->ApplyImpulse(x * s, y * s, ix, iy);
}

void ApplyLocalForce(BuiltinCall& c, float x, float y, float fx, float fy)
{
    float s = 0.0f;
    if (CPhysicsObject* o = WorldBody(c, &s))
        o->ApplyLocalForce(x * s, y * s, fx, fy);
}

void ApplyLocalImpulse(BuiltinCall& c, float x, float y, float ix, float iy)
{
    float s = 0.0f;
    if (CPhysicsObject* o = WorldBody(c, &s))
        o->ApplyLocalImpulse(x * s, y * s, ix, iy);
}

// A torque has no position to scale, so only the body is required.
void ApplyTorque(BuiltinCall& c, float torque)
{
    if (CPhysicsObject* o = NeedBody(c.self))
        o->ApplyTorque(torque);
}

// Goes through WorldBody, so a missing world is reported before a missing body, unlike in
// ApplyTorque.
void ApplyAngularImpulse(BuiltinCall& c, float impulse)
{
    float s = 0.0f;
    if (CPhysicsObject* o = WorldBody(c, &s))
        o->ApplyAngularImpulse(impulse);
}

// Checks the body before the world, the reverse of WorldBody, which decides the message when both
// are missing. Either failure gives 0, the same as no overlap.
double TestOverlap(BuiltinCall& c, float x, float y, float angle, int32_t object)
{
    CPhysicsObject* o = NeedBody(c.self);
    if (o == nullptr)
        return 0.0;
    CPhysicsWorld* w = NeedWorld();
    if (w == nullptr)
        return 0.0;
    CInstance* self = CInstance::From(c.self);
    // Self cannot be null here, because NeedBody has already found a body through it. Replacing -1
    // by the instance's own id makes the loop visit that one instance.
    const int32_t target = object == -1 ? self->m_id : object;
    double result = 0.0;
    ForTargets(c, target,
               [&](CInstance* instance)
               {
                   // The test on result comes first, so after the first hit the remaining targets
                   // are walked but not tested. The angle becomes radians with its sign kept: 90
                   // gives about 1.571.
                   if (result == 0.0 &&
                       w->TestOverlap(self, instance, x * w->m_scale, y * w->m_scale, angle * kPhysicsPi / 180.0f))
                       result = 1.0;
               });
    return result;
}

// The id is answered by the body's own object and not by PhysicsFixture_Find, so this reads the
// value in use on self's body, not the one in the fixture description.
double GetFriction(BuiltinCall& c, int32_t id)
{
    CPhysicsObject* o = NeedBody(c.self);
    return o != nullptr ? o->GetFriction(id) : -1.0;
}

double GetDensity(BuiltinCall& c, int32_t id)
{
    CPhysicsObject* o = NeedBody(c.self);
    return o != nullptr ? o->GetDensity(id) : -1.0;
}

double GetRestitution(BuiltinCall& c, int32_t id)
{
    CPhysicsObject* o = NeedBody(c.self);
    return o != nullptr ? o->GetRestitution(id) : -1.0;
}

void SetFriction(BuiltinCall& c, int32_t id, float v)
{
    if (CPhysicsObject* o = NeedBody(c.self))
        o->SetFriction(id, v < 0.0f ? 0.0f : v);
}

void SetDensity(BuiltinCall& c, int32_t id, float v)
{
    if (CPhysicsObject* o = NeedBody(c.self))
        o->SetDensity(id, v);
}

void SetRestitution(BuiltinCall& c, int32_t id, float v)
{
    if (CPhysicsObject* o = NeedBody(c.self))
        o->SetRestitution(id, v);
}

// --- Joints ---

// The instance a joint argument names: -1 self, -2 other, an object index
// (its first instance, descendants included), or an instance id.
CInstance* JointInstance(BuiltinCall& c, int32_t arg)
{
    // Ids start at 100000, so 99999 is still tried as an object index. Values below -2, an unknown
    // index and an object without instances leave found null and end in the error. Unlike
    // ForTargets, this picks one instance and applies no Live test.
    CInstance* found = nullptr;
    if (arg == -1)
        found = CInstance::From(c.self);
    else if (arg == -2)
        found = CInstance::From(c.other);
    else if (arg >= 100000)
        found = InstanceIdMap_Find(arg);
    else if (arg >= 0)
    {
        const CObject* o = Object_Get(arg);
        if (o != nullptr && o->m_allInstances.first != nullptr)
            found = o->m_allInstances.first->instance;
    }
    if (found == nullptr)
        RuntimeError("Unable to find instance: %d", arg);
    return found;
}

// Both bodies and the world, with the builtin's own message when a body is
// missing; false after an error.
bool JointBodies(BuiltinCall& c, const char* name, int32_t i1, int32_t i2, CPhysicsWorld** world,
                 PlJointDef* def)
{
    // Errors come in a fixed order: first instance, second instance, world, bodies. The second
    // instance is not looked up once the first has failed, so one call raises one message.
    CInstance* a = JointInstance(c, i1);
    if (a == nullptr)
        return false;
    CInstance* b = JointInstance(c, i2);
    if (b == nullptr)
        return false;
    CPhysicsWorld* w = World();
    // Worked out before the world check but reported after it, so a missing world wins over a
    // missing body.
    const bool bodies = a->m_pPhysicsObject != nullptr && a->m_pPhysicsObject->m_body != nullptr &&
                        b->m_pPhysicsObject != nullptr && b->m_pPhysicsObject->m_body != nullptr;
    if (w == nullptr)
    {
        RuntimeErrorText(kNoWorld);
        return false;
    }
    if (!bodies)
    {
        RuntimeError("%s: An instance does not have an associated physics representation", name);
        return false;
    }
    *world = w;
    // The outputs are written only after all the checks, so a false return leaves the caller's
    // world pointer null and its definition untouched.
    def->bodyA = a->m_pPhysicsObject->m_body;
    def->bodyB = b->m_pPhysicsObject->m_body;
    return true;
}

// Turns a position in pixels into metres: (320, 240) at a scale of 0.1 gives (32, 24). It is meant
// for positions; directions such as a joint's axis must not pass through it.
PlVec Px(CPhysicsWorld* w, float x, float y)
{
    return PlVec{x * w->m_scale, y * w->m_scale};
}

// The pattern of the joint builtins: JointBodies fills in both bodies, then the kind and the
// fields that matter to it are set, and CreateJoint's value goes back to the script. Fields not
// set stay as PlJointDef starts them. Any failed check gives -1.
double JointDistance(BuiltinCall& c, int32_t i1, int32_t i2, float x1, float y1, float x2, float y2, bool collide)
{
    CPhysicsWorld* w = nullptr;
    PlJointDef d;
    if (!JointBodies(c, "physics_joint_distance_create", i1, i2, &w, &d))
        return -1.0;
    d.kind = PlJointKind::Distance;
    d.anchorA = Px(w, x1, y1);
    d.anchorB = Px(w, x2, y2);
    d.collideConnected = collide;
    return w->CreateJoint(d);
}

double JointRope(BuiltinCall& c, int32_t i1, int32_t i2, float x1, float y1, float x2, float y2, float maxLength,
                 bool collide)
{
    CPhysicsWorld* w = nullptr;
    PlJointDef d;
    if (!JointBodies(c, "physics_rope_distance_create", i1, i2, &w, &d))
        return -1.0;
    d.kind = PlJointKind::Rope;
    d.anchorA = Px(w, x1, y1);
    d.anchorB = Px(w, x2, y2);
    // The rope's limit is a length, so it is scaled like the anchors; left in pixels it would be
    // far longer than the anchors' distance at a scale below 1.
    d.maxLength = maxLength * w->m_scale;
    d.collideConnected = collide;
    return w->CreateJoint(d);
}

double JointRevolute(BuiltinCall& c, int32_t i1, int32_t i2, float x, float y, float lower, float upper,
                     bool enableLimit, float maxTorque, float speed, bool enableMotor, bool collide)
{
    CPhysicsWorld* w = nullptr;
    PlJointDef d;
    if (!JointBodies(c, "physics_joint_revolute_create", i1, i2, &w, &d))
        return -1.0;
    d.kind = PlJointKind::Revolute;
    d.anchorA = Px(w, x, y);
    // The limits of a turning joint are angles, so they go from degrees to radians: -45 becomes
    // about -0.785. Motor speed and torque are passed on as given.
    d.lower = lower * kPhysicsPi / 180.0f;
    d.upper = upper * kPhysicsPi / 180.0f;
    d.enableLimit = enableLimit;
    d.maxMotor = maxTorque;
    d.motorSpeed = speed;
    d.enableMotor = enableMotor;
    d.collideConnected = collide;
    return w->CreateJoint(d);
}

double JointPrismatic(BuiltinCall& c, int32_t i1, int32_t i2, float x, float y, float ax, float ay, float lower,
                      float upper, bool enableLimit, float maxForce, float speed, bool enableMotor, bool collide)
{
    CPhysicsWorld* w = nullptr;
    PlJointDef d;
    if (!JointBodies(c, "physics_joint_prismatic_create", i1, i2, &w, &d))
        return -1.0;
    d.kind = PlJointKind::Prismatic;
    d.anchorA = Px(w, x, y);
    // A direction, so it is not scaled.
    d.axis = PlVec{ax, ay};
    // The limits of a sliding joint are distances, so they take the world scale where the revolute
    // joint converts degrees: -50 pixels at 0.1 become -5.
    d.lower = lower * w->m_scale;
    d.upper = upper * w->m_scale;
    d.enableLimit = enableLimit;
    d.maxMotor = maxForce;
    d.motorSpeed = speed;
    d.enableMotor = enableMotor;
    d.collideConnected = collide;
    return w->CreateJoint(d);
}

double JointPulley(BuiltinCall& c, int32_t i1, int32_t i2, float gx1, float gy1, float gx2, float gy2, float lx1,
                   float ly1, float lx2, float ly2, float ratio, bool collide)
{
    CPhysicsWorld* w = nullptr;
    PlJointDef d;
    if (!JointBodies(c, "physics_joint_pulley_create", i1, i2, &w, &d))
        return -1.0;
    // Mixes two spaces: the ground points are room pixels and are scaled, while the points on the
    // bodies are given in each body's own frame.
    d.kind = PlJointKind::Pulley;
    d.groundA = Px(w, gx1, gy1);
    d.groundB = Px(w, gx2, gy2);
    // The local anchors are taken in metres, as given.
    d.anchorA = PlBody_WorldPoint(d.bodyA, PlVec{lx1, ly1});
    // Needs the bodies that JointBodies put into the definition. The local point is turned into a
    // world point because the other joint kinds also give their anchors in world space.
    d.anchorB = PlBody_WorldPoint(d.bodyB, PlVec{lx2, ly2});
    d.ratio = ratio;
    d.collideConnected = collide;
    return w->CreateJoint(d);
}

// The anchor is scaled and the axis is not. Motor, frequency and damping values reach the
// definition as given.
double JointWheel(BuiltinCall& c, int32_t i1, int32_t i2, float x, float y, float ax, float ay, bool enableMotor,
                  float maxTorque, float speed, float frequency, float dampingRatio, bool collide)
{
    CPhysicsWorld* w = nullptr;
    PlJointDef d;
    if (!JointBodies(c, "physics_joint_wheel_create", i1, i2, &w, &d))
        return -1.0;
    d.kind = PlJointKind::Wheel;
    d.anchorA = Px(w, x, y);
    d.axis = PlVec{ax, ay};
    d.enableMotor = enableMotor;
    d.maxMotor = maxTorque;
    d.motorSpeed = speed;
    d.frequency = frequency;
    d.dampingRatio = dampingRatio;
    d.collideConnected = collide;
    return w->CreateJoint(d);
}

// Ties together two joints that already exist, so after the bodies both joint ids must be found as
// well. The definition carries the joints themselves and has no anchor.
double JointGear(BuiltinCall& c, int32_t i1, int32_t i2, int32_t j1, int32_t j2, float ratio)
{
    CPhysicsWorld* w = nullptr;
    PlJointDef d;
    if (!JointBodies(c, "physics_joint_gear_create", i1, i2, &w, &d))
        return -1.0;
    CPhysicsJoint* a = NeedJoint(j1);
    if (a == nullptr)
        return -1.0;
    CPhysicsJoint* b = NeedJoint(j2);
    if (b == nullptr)
        return -1.0;
    auto movable = [](const CPhysicsJoint* j)
    {
        const PlJointKind k = PlJoint_Kind(j->joint);
        return k == PlJointKind::Revolute || k == PlJointKind::Prismatic;
    };
    // A gear works on turning or sliding joints. Another kind gives -1 without an error message,
    // unlike a joint id that does not exist.
    if (!movable(a) || !movable(b))
        return -1.0;
    d.kind = PlJointKind::Gear;
    d.jointA = a->joint;
    d.jointB = b->joint;
    d.ratio = ratio;
    return w->CreateJoint(d);
}

double JointWeld(BuiltinCall& c, int32_t i1, int32_t i2, float x, float y, float reference, float frequency,
                 float dampingRatio, bool collide)
{
    CPhysicsWorld* w = nullptr;
    PlJointDef d;
    if (!JointBodies(c, "physics_joint_weld_create", i1, i2, &w, &d))
        return -1.0;
    d.kind = PlJointKind::Weld;
    d.anchorA = Px(w, x, y);
    // The sign is turned round as well as the unit: a reference of 90 degrees becomes about -1.571
    // radians. The flag that follows is set even for 0, so a zero angle still counts as given.
    d.referenceAngle = reference * -kPhysicsPi / 180.0f;
    d.hasReferenceAngle = true;
    d.frequency = frequency;
    d.dampingRatio = dampingRatio;
    d.collideConnected = collide;
    return w->CreateJoint(d);
}

double JointFriction(BuiltinCall& c, int32_t i1, int32_t i2, float x, float y, float maxForce, float maxTorque,
                     bool collide)
{
    CPhysicsWorld* w = nullptr;
    PlJointDef d;
    if (!JointBodies(c, "physics_joint_friction_create", i1, i2, &w, &d))
        return -1.0;
    d.kind = PlJointKind::Friction;
    d.anchorA = Px(w, x, y);
    // The two limits have fields of their own here; the motor joints above put their limit into
    // maxMotor.
    d.maxForce = maxForce;
    d.maxTorque = maxTorque;
    d.collideConnected = collide;
    return w->CreateJoint(d);
}

void JointEnableMotor(int32_t id, bool on)
{
    if (CPhysicsJoint* j = NeedJoint(id))
        j->EnableMotor(on);
}

// The value is returned as the joint gives it; no conversion to pixels or degrees is made here. A
// missing joint gives -1, which a real value may equal too.
double JointGetValue(int32_t id, int32_t selector)
{
    CPhysicsJoint* j = NeedJoint(id);
    return j != nullptr ? j->GetValue(selector) : -1.0;
}

void JointSetValue(int32_t id, int32_t selector, float value)
{
    if (CPhysicsJoint* j = NeedJoint(id))
        j->SetValue(selector, value);
}

// Asks for the world and not for the joint, so an unknown id is left to DeleteJoint and raises no
// error here.
void JointDelete(int32_t id)
{
    if (CPhysicsWorld* w = NeedWorld())
        w->DeleteJoint(id);
}

// --- Particles ---

PhysicsParticleColour ColourOf(int32_t colour, float alpha)
{
    // The fields are filled from the lowest byte of the colour upwards, with alpha last, so the
    // result depends on the field order of PhysicsParticleColour. Alpha is cut, not rounded: 0.5
    // gives 127. It also wraps above 1: 1.5 gives 382, of which the low byte is 126.
    return PhysicsParticleColour{uint8_t(colour & 0xFF), uint8_t((colour >> 8) & 0xFF),
                                 uint8_t((colour >> 16) & 0xFF), uint8_t(int32_t(alpha * 255.0f) & 0xFF)};
}

// The one group description of a world, which the builtins from GroupBegin to GroupEnd fill in
// over several script calls. None of them clears it afterwards, so what a later group does not set
// again is carried over.
PhysicsParticleGroupDef& Pending(CPhysicsWorld* w)
{
    return w->Particles().m_pending;
}

double ParticleCreate(uint32_t flags, float x, float y, float xv, float yv, int32_t colour, float alpha,
                      int32_t category)
{
    CPhysicsWorld* w = NeedParticleWorld("physics_particle_create");
    if (w == nullptr)
        return -1.0;
    const float s = w->m_scale;
    return w->Particles().CreateParticle(flags, PlVec{x * s, y * s}, PlVec{xv * s, yv * s}, ColourOf(colour, alpha),
                                         category);
}

void ParticleDelete(int32_t index)
{
    if (CPhysicsWorld* w = NeedParticleWorld("physics_particle_delete"))
        w->Particles().DestroyParticle(index);
}

// The circle itself carries only its radius; where it lies is passed separately. The value of
// DestroyInShape goes back to the script.
double DeleteRegionCircle(float x, float y, float r)
{
    CPhysicsWorld* w = NeedParticleWorld("physics_particle_delete_region_circle");
    if (w == nullptr)
        return -1.0;
    const float s = w->m_scale;
    PlShape shape;
    shape.kind = PlShapeKind::Circle;
    shape.radius = r * s;
    return w->Particles().DestroyInShape(shape, PlVec{x * s, y * s}, 0.0f);
}

double DeleteRegionBox(float x, float y, float hw, float hh)
{
    CPhysicsWorld* w = NeedParticleWorld("physics_particle_delete_region_box");
    if (w == nullptr)
        return -1.0;
    const float s = w->m_scale;
    return w->Particles().DestroyInShape(PlShape_Box(hw * s, hh * s), PlVec{x * s, y * s}, 0.0f);
}

// A particle polygon is set from its points as the library sets polygons,
// in either order (fixtures keep their own clockwise rule); false, with the
// failure reported, when the points make no polygon.
bool SetPolygonFromPoints(PlShape* shape)
{
    // The hull is built in a second list, because PlShape_PolygonHull reads the points while it
    // produces the outline. They are exchanged only on success, so after a failure the shape still
    // has the points as given.
    std::vector<PlVec> hull;
    if (const char* fault = PlShape_PolygonHull(shape->vertices, &hull))
    {
        PhysLib_Fail(fault);
        return false;
    }
    shape->vertices.swap(hull);
    return true;
}

double DeleteRegionPoly(int32_t listIndex)
{
    // Only a test: the pointer is not kept, because the world may be gone once the list's values
    // have been made plain.
    if (NeedParticleWorld("physics_particle_delete_region_poly") == nullptr)
        return -1.0;
    const CDS_List* list = DsList_Get(listIndex);
    if (list == nullptr)
        return -1.0;
    // The points are copied, then made plain: a struct's valueOf may destroy
    // the list (or make another under its index) or the world, which are
    // looked up again afterwards; a list that is gone deletes nothing.
    const uint64_t serial = list->Serial();
    // Whole pairs only, up to the library's limit for a polygon: a list of 7 values gives 3 pairs,
    // so 6 values are copied and the last one is ignored.
    const int32_t pairs = std::min(list->Size() / 2, kPlMaxPolygonVertices);
    GCHeldValues<16> points;
    if (!points.Reserve(2 * int64_t(pairs)))
        return -1.0;
    for (int32_t i = 0; i < 2 * pairs; ++i)
        points.Add(*list->GetValue(i));
    // The step that may run script code. Nothing fetched before it except the serial and the
    // copied points may be used after it.
    BuiltinPlainArgs<16> plain(points.Data(), points.Count());
    // The index alone is not enough, since a new list may have been given the same one; the serial
    // tells them apart.
    const CDS_List* again = DsList_Get(listIndex);
    if (again == nullptr || again->Serial() != serial)
    {
        DS_RaiseNoIndex();
        return -1.0;
    }
    CPhysicsWorld* w = NeedParticleWorld("physics_particle_delete_region_poly");
    if (w == nullptr)
        return -1.0;
    // Read from the world just looked up again, so the points are scaled by the value in force
    // after any script code has run.
    const float s = w->m_scale;
    PlShape shape;
    shape.kind = PlShapeKind::Polygon;
    for (int32_t i = 0; i + 1 < plain.Count(); i += 2)
    {
        const RValue* vx = &plain.Args()[i];
        const RValue* vy = &plain.Args()[i + 1];
        shape.vertices.push_back(PlVec{float(BuiltinVar_AsNumber(vx)) * s, float(BuiltinVar_AsNumber(vy)) * s});
    }
    // A list with fewer than two values has no point and so deletes nothing. Returning 0 here
    // keeps it from being reported as a bad polygon.
    if (shape.vertices.empty())
        return 0.0;
    if (!SetPolygonFromPoints(&shape))
        return -1.0;
    // The vertices already are positions in the world, so the shape is placed at the origin
    // without rotation; any other position would shift it a second time.
    return w->Particles().DestroyInShape(shape, PlVec{0.0f, 0.0f}, 0.0f);
}

// A missing world is an error, but an index outside 0 to Count - 1 is ignored silently. The check
// has to precede Flags, which is used here as a reference to write through.
void SetParticleFlags(int32_t index, uint32_t flags)
{
    CPhysicsWorld* w = NeedWorld();
    if (w != nullptr && index >= 0 && index < w->Particles().Count())
        w->Particles().Flags(index) = flags;
}

void SetCategoryFlags(int32_t category, uint32_t flags)
{
    CPhysicsWorld* w = NeedWorld();
    if (w == nullptr)
        return;
    PhysicsParticles& p = w->Particles();
    // Category 0 matches every particle, so particles of category 0 cannot be picked out alone.
    // Otherwise the low 32 bits of the user value are compared as a signed number, so a category
    // of -1 is matched however the wider value was extended.
    for (int32_t i = 0; i < p.Count(); ++i)
        if (category == 0 || int32_t(uint32_t(uint64_t(p.User(i)))) == category)
            p.Flags(i) = flags;
}

void SetGroupFlags(int32_t group, uint32_t flags)
{
    if (CPhysicsWorld* w = NeedWorld())
        w->Particles().SetGroupFlags(group, flags);
}

double GetGroupFlags(int32_t group)
{
    CPhysicsWorld* w = NeedWorld();
    return w != nullptr ? double(w->Particles().GroupFlags(group)) : -1.0;
}

// Sets every field of the pending group that it has an argument for, but not the shape. The shape
// comes from the circle, box or polygon builtin called before GroupEnd; without one, the shape
// already pending is used again.
void GroupBegin(uint32_t flags, uint32_t groupFlags, float x, float y, float angle, float xv, float yv, float av,
                int32_t colour, float alpha, float strength, int32_t category)
{
    CPhysicsWorld* w = NeedParticleWorld("physics_particle_group_begin");
    if (w == nullptr)
        return;
    const float s = w->m_scale;
    PhysicsParticleGroupDef& d = Pending(w);
    d.flags = flags;
    d.groupFlags = groupFlags;
    d.position = PlVec{x * s, y * s};
    // The angle changes its sign on the way to radians, but the angular velocity below does not:
    // 90 degrees become about -1.571, and 180 degrees per second about 3.142.
    d.angle = angle * -kPhysicsPi / 180.0f;
    d.linearVelocity = PlVec{xv * s, yv * s};
    d.angularVelocity = av * kPhysicsPi / 180.0f;
    d.colour = ColourOf(colour, alpha);
    d.strength = strength;
    d.user = category;
}

void GroupCircle(float r)
{
    if (CPhysicsWorld* w = NeedParticleWorld("physics_particle_group_circle"))
    {
        PlShape& shape = Pending(w).shape;
        // Starting from a fresh shape drops the points of an earlier polygon, which would
        // otherwise stay in the description beside the radius.
        shape = PlShape();
        shape.kind = PlShapeKind::Circle;
        // The sign of the radius is ignored: -16 at a scale of 0.1 gives 1.6.
        shape.radius = std::fabs(r) * w->m_scale;
    }
}

// A size of 0 is taken as 1 pixel before scaling, so the box does not collapse to a line or a
// point. Negative sizes are passed on unchanged.
void GroupBox(float hw, float hh)
{
    if (CPhysicsWorld* w = NeedParticleWorld("physics_particle_group_box"))
        Pending(w).shape = PlShape_Box((hw == 0.0f ? 1.0f : hw) * w->m_scale, (hh == 0.0f ? 1.0f : hh) * w->m_scale);
}

// Begins an empty outline and drops any points added before. It has to come before GroupAddPoint,
// which accepts points only while the pending shape is a polygon.
void GroupPolygon()
{
    if (CPhysicsWorld* w = NeedParticleWorld("physics_particle_group_polygon"))
    {
        PlShape& shape = Pending(w).shape;
        shape = PlShape();
        shape.kind = PlShapeKind::Polygon;
    }
}

void GroupAddPoint(float x, float y)
{
    if (CPhysicsWorld* w = NeedParticleWorld("physics_particle_group_add_point"))
    {
        PlShape& shape = Pending(w).shape;
        // A point is dropped without a message when no polygon was begun or when it already has
        // kPlMaxPolygonVertices points.
        if (shape.kind == PlShapeKind::Polygon && shape.vertices.size() < size_t(kPlMaxPolygonVertices))
            shape.vertices.push_back(PlVec{x * w->m_scale, y * w->m_scale});
    }
}

double GroupEnd()
{
    CPhysicsWorld* w = NeedParticleWorld("physics_particle_group_end");
    if (w == nullptr)
        return -1.0;
    PlShape& shape = Pending(w).shape;
    // The outline is judged here because only now are all its points in; while they are being
    // added it may not yet form a polygon. On failure no group is made, and the pending shape
    // keeps its points.
    if (shape.kind == PlShapeKind::Polygon && !SetPolygonFromPoints(&shape))
        return -1.0;
    return w->Particles().CreateGroup(Pending(w));
}

// Neither group is looked up here, so an unknown number is JoinGroups' concern; only a missing
// world raises the error.
void GroupJoin(int32_t to, int32_t from)
{
    if (CPhysicsWorld* w = NeedParticleWorld("physics_particle_group_join"))
        w->Particles().JoinGroups(to, from);
}

void GroupDelete(int32_t group)
{
    if (CPhysicsWorld* w = NeedParticleWorld("physics_particle_group_delete"))
        w->Particles().DestroyGroup(group);
}

void ParticleDraw(uint32_t mask, int32_t category, int32_t sprite, int32_t frame)
{
    if (CPhysicsWorld* w = NeedParticleWorld("physics_particles_draw"))
        Physics_DrawParticles(w, mask, category, sprite, frame);
}

// The rotation is turned into radians with its sign kept; the two scales are passed on as given.
void ParticleDrawExt(uint32_t mask, int32_t category, int32_t sprite, int32_t frame, float xs, float ys, float angle,
                     int32_t colour, float alpha)
{
    if (CPhysicsWorld* w = NeedParticleWorld("physics_particles_draw"))
        Physics_DrawParticlesExt(w, mask, category, sprite, frame, xs, ys, angle * kPhysicsPi / 180.0f,
                                 uint32_t(colour), alpha);
}

double ParticleCount()
{
    CPhysicsWorld* w = NeedParticleWorld("physics_particle_count");
    return w != nullptr ? w->Particles().Count() : -1.0;
}

// Writes particles first .. end-1 into the buffer and puts its position back.
void WriteParticles(CPhysicsWorld* w, int32_t bufferIndex, uint32_t mask, int32_t first, int32_t end)
{
    // The buffer is checked before the range, so a bad buffer index raises its error even when
    // there is nothing to write.
    IBuffer* buffer = Buffer_Get(bufferIndex);
    if (buffer == nullptr)
    {
        RuntimeErrorText("Illegal Buffer Index");
        return;
    }
    PhysicsParticles& p = w->Particles();
    // A range outside the particles writes nothing and raises no error. With 5 particles, index 5
    // asks for 5 to 6 and is refused; with no particles, even 0 to 0 is refused, since first must
    // lie below Count.
    if (end > p.Count() || end < first || first < 0 || first >= p.Count())
        return;
    // Remembered so that the script can read the data from where its buffer stood before the call;
    // without the Seek at the end the position would be behind the last value.
    const int32_t start = buffer->m_Position;
    const float s = w->m_scale;
    RValue v;
    auto put = [&](int32_t type, double value)
    {
        RValue_SetReal(&v, value);
        buffer->Write(type, &v);
    };
    // One record per particle with no header or gaps, in the order flags, position, velocity,
    // colour, category. A mask of 31 writes seven values each, a mask of 5 three: the flags and
    // the two velocity parts. The reader must use the same mask to stay in step.
    for (int32_t i = first; i < end; ++i)
    {
        if (mask & 1)
            put(5, double(p.Flags(i)));
        if (mask & 2)
        {
            // Divided by the scale to undo the multiplication made when the particle was created:
            // 3.2 at a scale of 0.1 reads as 32 pixels.
            put(8, double(p.Position(i).x / s));
            put(8, double(p.Position(i).y / s));
        }
        if (mask & 4)
        {
            put(8, double(p.Velocity(i).x / s));
            put(8, double(p.Velocity(i).y / s));
        }
        if (mask & 8)
        {
            const PhysicsParticleColour c = p.Colour(i);
            // Alpha goes into the top byte, then red, green and blue: alpha 255, red 255, green
            // 128 and blue 0 give 0xFFFF8000. The casts to uint32_t come before the shifts, since
            // an alpha of 128 or more would not fit a signed int shifted by 24.
            put(5, double(uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b)));
        }
        if (mask & 16)
            put(6, double(int32_t(uint32_t(uint64_t(p.User(i))))));
    }
    buffer->Seek(0, start);
}

// The data goes into the buffer; the returned value is -1 on success as well as on failure, so it
// tells the script nothing about the outcome.
double GetData(int32_t buffer, uint32_t mask)
{
    if (CPhysicsWorld* w = NeedParticleWorld("physics_particle_data"))
        WriteParticles(w, buffer, mask, 0, w->Particles().Count());
    return -1.0;
}

// (index, buffer, mask); a call without the mask writes every field.
double GetDataParticle(BuiltinCall& c, int32_t index, int32_t buffer)
{
    // The default of 31 is 1 + 2 + 4 + 8 + 16, the five bits that WriteParticles tests. Checking
    // argc first keeps the third argument from being read when it was not passed.
    const uint32_t mask = c.argc > 2 ? GetArgUInt32(c.args, 2) : 31u;
    if (CPhysicsWorld* w = NeedParticleWorld("physics_particle_get_data_particle"))
        WriteParticles(w, buffer, mask, index, index + 1);
    return -1.0;
}

double GroupGetData(int32_t group, int32_t buffer, uint32_t mask)
{
    if (CPhysicsWorld* w = NeedParticleWorld("physics_particle_group_get_data"))
    {
        const PhysicsParticles::Group* g = w->Particles().GetGroup(group);
        if (g == nullptr)
        {
            // WriteParticles is not reached for a missing group, so the buffer is checked here to
            // raise the same error for a bad index. With a valid buffer a missing group is passed
            // over silently.
            if (Buffer_Get(buffer) == nullptr)
                RuntimeErrorText("Illegal Buffer Index");
            return -1.0;
        }
        // A group's particles lie next to each other, so first and count describe them fully:
        // first 10 and count 4 write particles 10 to 13.
        WriteParticles(w, buffer, mask, g->first, g->first + g->count);
    }
    return -1.0;
}

// A group getter: its message prefix and the value from the world.
template <typename Fn> double GroupValue(const char* prefix, int32_t group, Fn fn)
{
    // Three outcomes: -1 without a world, 0 without the group, and otherwise the value of fn.
    // Since the group is found before fn runs, the getters below may use GetGroup(g) without
    // testing it. A null prefix chooses the message that names no builtin.
    CPhysicsWorld* w = prefix != nullptr ? NeedParticleWorld(prefix) : NeedWorld();
    if (w == nullptr)
        return -1.0;
    if (w->Particles().GetGroup(group) == nullptr)
        return 0.0;
    return fn(w, w->Particles());
}

double GroupCount(int32_t g)
{
    return GroupValue("physics_particle_group_count", g,
                      [g](CPhysicsWorld*, PhysicsParticles& p) { return double(p.GetGroup(g)->count); });
}
double GroupMass(int32_t g)
{
    return GroupValue("physics_particle_group_get_mass", g,
                      [g](CPhysicsWorld*, PhysicsParticles& p) { return double(p.GroupMass(g)); });
}
double GroupInertia(int32_t g)
{
    return GroupValue("physics_particle_group_get_inertia", g,
                      [g](CPhysicsWorld*, PhysicsParticles& p) { return double(p.GroupInertia(g)); });
}
// Divides by the scale to give pixels, as the getters for velocity and position below do; mass and
// inertia are returned as they are stored.
double GroupCentreX(int32_t g)
{
    return GroupValue("physics_particle_group_get_centre_x", g, [g](CPhysicsWorld* w, PhysicsParticles& p)
                      { return double(p.GroupCentre(g).x / w->m_scale); });
}
double GroupCentreY(int32_t g)
{
    return GroupValue("physics_particle_group_get_centre_y", g, [g](CPhysicsWorld* w, PhysicsParticles& p)
                      { return double(p.GroupCentre(g).y / w->m_scale); });
}
double GroupVelX(int32_t g)
{
    return GroupValue("physics_particle_group_get_vel_x", g, [g](CPhysicsWorld* w, PhysicsParticles& p)
                      { return double(p.GroupVelocity(g).x / w->m_scale); });
}
double GroupVelY(int32_t g)
{
    return GroupValue("physics_particle_group_get_vel_y", g, [g](CPhysicsWorld* w, PhysicsParticles& p)
                      { return double(p.GroupVelocity(g).y / w->m_scale); });
}
// Turns radians per second into degrees per second: 3.14159 gives about 180. The null prefix makes
// GroupValue use NeedWorld's message.
double GroupAngVel(int32_t g)
{
    return GroupValue(nullptr, g, [g](CPhysicsWorld*, PhysicsParticles& p)
                      { return double(p.GroupAngularVelocity(g)) * 180.0 / double(kPhysicsPi); });
}
// Reads the position stored in the group, whereas GroupCentreX asks GroupCentre, so the two can
// differ.
double GroupX(int32_t g)
{
    return GroupValue("physics_particle_group_get_x", g, [g](CPhysicsWorld* w, PhysicsParticles& p)
                      { return double(p.GetGroup(g)->position.x / w->m_scale); });
}
double GroupY(int32_t g)
{
    return GroupValue("physics_particle_group_get_y", g, [g](CPhysicsWorld* w, PhysicsParticles& p)
                      { return double(p.GetGroup(g)->position.y / w->m_scale); });
}
double GroupAngle(int32_t g)
{
    return GroupValue("physics_particle_group_get_angle", g, [g](CPhysicsWorld*, PhysicsParticles& p)
                      { return double(p.GetGroup(g)->angle) * 180.0 / double(kPhysicsPi); });
}

double GetMaxCount()
{
    CPhysicsWorld* w = NeedParticleWorld("physics_particle_max_count");
    return w != nullptr ? double(w->Particles().m_maxCount) : -1.0;
}
// The radius is held in metres and given back in pixels, the reverse of SetRadius.
double GetRadius()
{
    CPhysicsWorld* w = NeedParticleWorld("physics_particle_radius");
    return w != nullptr ? double(w->Particles().m_radius / w->m_scale) : -1.0;
}
double ParticleGetDensity()
{
    CPhysicsWorld* w = NeedParticleWorld("physics_particle_density");
    return w != nullptr ? double(w->Particles().m_density) : -1.0;
}
double GetDamping()
{
    CPhysicsWorld* w = NeedParticleWorld("physics_particle_damping");
    return w != nullptr ? double(w->Particles().m_damping) : -1.0;
}
double GetGravityScale()
{
    CPhysicsWorld* w = NeedParticleWorld("physics_particle_gravity_scale");
    return w != nullptr ? double(w->Particles().m_gravityScale) : -1.0;
}
// A negative count is stored as 0, so the limit cannot go below zero.
void SetMaxCount(int32_t n)
{
    if (CPhysicsWorld* w = NeedParticleWorld("physics_particle_set_max_count"))
        w->Particles().m_maxCount = n < 0 ? 0 : n;
}
void SetRadius(float r)
{
    CPhysicsWorld* w = NeedParticleWorld("physics_particle_set_radius");
    if (w == nullptr)
        return;
    // The checks are made on the scaled value, because that is what the solver uses: a small
    // radius in pixels may shrink to nothing when multiplied by the scale.
    const float metres = r * w->m_scale;
    // A radius of nothing (or not a number) would divide the solver by zero.
    if (!(metres > 0.0f) || !std::isfinite(metres))
    {
        PhysLib_Fail("radius > 0.0f");
        return;
    }
    // Mass depends on density and radius together, so the new radius is tested with the present
    // density. ParticleSetDensity does the reverse, and so neither setter can store a pair that
    // fails MassHolds.
    if (!PhysicsParticles::MassHolds(w->Particles().m_density, metres))
    {
        PhysLib_Fail("particle mass is a normal positive number");
        return;
    }
    // Reached only after every check, so a refused radius leaves the former one in force.
    w->Particles().m_radius = metres;
}
void ParticleSetDensity(float v)
{
    CPhysicsWorld* w = NeedWorld();
    if (w == nullptr)
        return;
    // Written as a negated comparison because every comparison with NaN is false: v <= 0 would let
    // NaN through, while this form catches it.
    if (!(v > 0.0f) || !std::isfinite(v))
    {
        PhysLib_Fail("density > 0.0f");
        return;
    }
    // A density so small (or large) that a particle's mass or its inverse
    // is no normal number would turn every contact's impulse into NaN.
    if (!PhysicsParticles::MassHolds(v, w->Particles().m_radius))
    {
        PhysLib_Fail("particle mass is a normal positive number");
        return;
    }
    w->Particles().m_density = v;
}
void SetDamping(float v)
{
    if (CPhysicsWorld* w = NeedParticleWorld("physics_particle_set_damping"))
        w->Particles().m_damping = v;
}
void SetGravityScale(float v)
{
    if (CPhysicsWorld* w = NeedParticleWorld("physics_particle_set_gravity_scale"))
        w->Particles().m_gravityScale = v;
}

// The result starts at -1 for the builtins that give a value.
template <auto F> void Minus1(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // Must come before the bound call, which may write its own result over it. A call that ends
    // without writing a result leaves -1 for the script.
    RValue_SetReal(&result, -1.0);
    Builtin_Bind<F>(result, self, other, argc, args);
}

} // namespace

// Ties script names to the functions above, with the number of arguments as the last value. Rows
// through Minus1 start their result at -1; the others go straight to Builtin_Bind.
void Physics_RegisterBuiltins()
{
    // World.
    RegisterBuiltin("physics_world_create", Builtin_Bind<WorldCreate>, 1);
    RegisterBuiltin("physics_world_gravity", Builtin_Bind<WorldGravity>, 2);
    RegisterBuiltin("physics_world_update_speed", Builtin_Bind<WorldUpdateSpeed>, 1);
    RegisterBuiltin("physics_world_update_iterations", Builtin_Bind<WorldUpdateIterations>, 1);
    RegisterBuiltin("physics_pause_enable", Builtin_Bind<PauseEnable>, 1);
    RegisterBuiltin("physics_world_draw_debug", Builtin_Bind<WorldDrawDebug>, 1);
    RegisterBuiltin("physics_draw_debug", Builtin_Bind<DrawDebug>, 0);
    // Fixtures.
    RegisterBuiltin("physics_fixture_create", Builtin_Bind<FixtureCreate>, 0);
    RegisterBuiltin("physics_fixture_delete", Builtin_Bind<FixtureDelete>, 1);
    RegisterBuiltin("physics_fixture_set_kinematic", Builtin_Bind<FixtureSetKinematic>, 1);
    RegisterBuiltin("physics_fixture_set_awake", Builtin_Bind<FixtureSetAwake>, 2);
    RegisterBuiltin("physics_fixture_set_circle_shape", Builtin_Bind<FixtureSetCircleShape>, 2);
    RegisterBuiltin("physics_fixture_set_box_shape", Builtin_Bind<FixtureSetBoxShape>, 3);
    RegisterBuiltin("physics_fixture_set_edge_shape", Builtin_Bind<FixtureSetEdgeShape>, 5);
    RegisterBuiltin("physics_fixture_set_polygon_shape", Builtin_Bind<FixtureSetPolygonShape>, 1);
    RegisterBuiltin("physics_fixture_set_chain_shape", Builtin_Bind<FixtureSetChainShape>, 2);
    RegisterBuiltin("physics_fixture_add_point", Builtin_Bind<FixtureAddPoint>, 3);
    RegisterBuiltin("physics_fixture_set_density", Builtin_Bind<FixtureSetDensity>, 2);
    RegisterBuiltin("physics_fixture_set_restitution", Builtin_Bind<FixtureSetRestitution>, 2);
    RegisterBuiltin("physics_fixture_set_friction", Builtin_Bind<FixtureSetFriction>, 2);
    RegisterBuiltin("physics_fixture_set_collision_group", Builtin_Bind<FixtureSetCollisionGroup>, 2);
    RegisterBuiltin("physics_fixture_set_sensor", Builtin_Bind<FixtureSetSensor>, 2);
    RegisterBuiltin("physics_fixture_set_linear_damping", Builtin_Bind<FixtureSetLinearDamping>, 2);
    RegisterBuiltin("physics_fixture_set_angular_damping", Builtin_Bind<FixtureSetAngularDamping>, 2);
    RegisterBuiltin("physics_fixture_bind", Minus1<FixtureBind>, 2);
    RegisterBuiltin("physics_fixture_bind_ext", Minus1<FixtureBindExt>, 4);
    RegisterBuiltin("physics_remove_fixture", Minus1<RemoveFixture>, 2);
    // Bodies.
    RegisterBuiltin("physics_mass_properties", Builtin_Bind<MassProperties>, 4);
    RegisterBuiltin("physics_apply_force", Builtin_Bind<ApplyForce>, 4);
    RegisterBuiltin("physics_apply_impulse", Builtin_Bind<ApplyImpulse>, 4);
    RegisterBuiltin("physics_apply_local_force", Builtin_Bind<ApplyLocalForce>, 4);
    RegisterBuiltin("physics_apply_local_impulse", Builtin_Bind<ApplyLocalImpulse>, 4);
    RegisterBuiltin("physics_apply_torque", Builtin_Bind<ApplyTorque>, 1);
    RegisterBuiltin("physics_apply_angular_impulse", Builtin_Bind<ApplyAngularImpulse>, 1);
    RegisterBuiltin("physics_test_overlap", Builtin_Bind<TestOverlap>, 4);
    RegisterBuiltin("physics_get_friction", Minus1<GetFriction>, 1);
    RegisterBuiltin("physics_get_density", Minus1<GetDensity>, 1);
    RegisterBuiltin("physics_get_restitution", Minus1<GetRestitution>, 1);
    RegisterBuiltin("physics_set_friction", Builtin_Bind<SetFriction>, 2);
    RegisterBuiltin("physics_set_density", Builtin_Bind<SetDensity>, 2);
    RegisterBuiltin("physics_set_restitution", Builtin_Bind<SetRestitution>, 2);
    // Joints.
    RegisterBuiltin("physics_joint_distance_create", Minus1<JointDistance>, 7);
    RegisterBuiltin("physics_joint_rope_create", Minus1<JointRope>, 8);
    RegisterBuiltin("physics_joint_revolute_create", Minus1<JointRevolute>, 11);
    RegisterBuiltin("physics_joint_prismatic_create", Minus1<JointPrismatic>, 13);
    RegisterBuiltin("physics_joint_pulley_create", Minus1<JointPulley>, 12);
    RegisterBuiltin("physics_joint_wheel_create", Minus1<JointWheel>, 12);
    RegisterBuiltin("physics_joint_gear_create", Minus1<JointGear>, 5);
    RegisterBuiltin("physics_joint_weld_create", Minus1<JointWeld>, 8);
    RegisterBuiltin("physics_joint_friction_create", Minus1<JointFriction>, 7);
    RegisterBuiltin("physics_joint_enable_motor", Builtin_Bind<JointEnableMotor>, 2);
    RegisterBuiltin("physics_joint_get_value", Builtin_Bind<JointGetValue>, 2);
    RegisterBuiltin("physics_joint_set_value", Builtin_Bind<JointSetValue>, 3);
    RegisterBuiltin("physics_joint_delete", Builtin_Bind<JointDelete>, 1);
    // Particles.
    RegisterBuiltin("physics_particle_create", Minus1<ParticleCreate>, 8);
    RegisterBuiltin("physics_particle_delete", Builtin_Bind<ParticleDelete>, 1);
    RegisterBuiltin("physics_particle_delete_region_circle", Minus1<DeleteRegionCircle>, 3);
    RegisterBuiltin("physics_particle_delete_region_box", Minus1<DeleteRegionBox>, 4);
    RegisterBuiltin("physics_particle_delete_region_poly", Minus1<DeleteRegionPoly>, 1);
    RegisterBuiltin("physics_particle_set_flags", Builtin_Bind<SetParticleFlags>, 2);
    RegisterBuiltin("physics_particle_set_category_flags", Builtin_Bind<SetCategoryFlags>, 2);
    RegisterBuiltin("physics_particle_set_group_flags", Builtin_Bind<SetGroupFlags>, 2);
    RegisterBuiltin("physics_particle_get_group_flags", Minus1<GetGroupFlags>, 1);
    RegisterBuiltin("physics_particle_group_begin", Builtin_Bind<GroupBegin>, 12);
    RegisterBuiltin("physics_particle_group_circle", Builtin_Bind<GroupCircle>, 2);
    RegisterBuiltin("physics_particle_group_box", Builtin_Bind<GroupBox>, 3);
    RegisterBuiltin("physics_particle_group_polygon", Builtin_Bind<GroupPolygon>, 1);
    RegisterBuiltin("physics_particle_group_add_point", Builtin_Bind<GroupAddPoint>, 3);
    RegisterBuiltin("physics_particle_group_end", Minus1<GroupEnd>, 0);
    RegisterBuiltin("physics_particle_group_join", Builtin_Bind<GroupJoin>, 2);
    RegisterBuiltin("physics_particle_group_delete", Builtin_Bind<GroupDelete>, 1);
    RegisterBuiltin("physics_particle_draw", Builtin_Bind<ParticleDraw>, 4);
    RegisterBuiltin("physics_particle_draw_ext", Builtin_Bind<ParticleDrawExt>, 9);
    RegisterBuiltin("physics_particle_count", Minus1<ParticleCount>, 0);
    RegisterBuiltin("physics_particle_get_data", Minus1<GetData>, 2);
    // Registered with two arguments although a third, the mask, may follow; GetDataParticle looks
    // at argc to see whether it came.
    RegisterBuiltin("physics_particle_get_data_particle", Minus1<GetDataParticle>, 2);
    RegisterBuiltin("physics_particle_group_count", Minus1<GroupCount>, 1);
    RegisterBuiltin("physics_particle_group_get_data", Minus1<GroupGetData>, 3);
    RegisterBuiltin("physics_particle_group_get_mass", Minus1<GroupMass>, 1);
    RegisterBuiltin("physics_particle_group_get_inertia", Minus1<GroupInertia>, 1);
    RegisterBuiltin("physics_particle_group_get_centre_x", Minus1<GroupCentreX>, 1);
    RegisterBuiltin("physics_particle_group_get_centre_y", Minus1<GroupCentreY>, 1);
    RegisterBuiltin("physics_particle_group_get_vel_x", Minus1<GroupVelX>, 1);
    RegisterBuiltin("physics_particle_group_get_vel_y", Minus1<GroupVelY>, 1);
    RegisterBuiltin("physics_particle_group_get_ang_vel", Minus1<GroupAngVel>, 1);
    RegisterBuiltin("physics_particle_group_get_x", Minus1<GroupX>, 1);
    RegisterBuiltin("physics_particle_group_get_y", Minus1<GroupY>, 1);
    RegisterBuiltin("physics_particle_group_get_angle", Minus1<GroupAngle>, 1);
    RegisterBuiltin("physics_particle_get_max_count", Minus1<GetMaxCount>, 0);
    RegisterBuiltin("physics_particle_get_radius", Minus1<GetRadius>, 0);
    RegisterBuiltin("physics_particle_get_density", Minus1<ParticleGetDensity>, 0);
    RegisterBuiltin("physics_particle_get_damping", Minus1<GetDamping>, 0);
    RegisterBuiltin("physics_particle_get_gravity_scale", Minus1<GetGravityScale>, 0);
    RegisterBuiltin("physics_particle_set_max_count", Builtin_Bind<SetMaxCount>, 1);
    RegisterBuiltin("physics_particle_set_radius", Builtin_Bind<SetRadius>, 1);
    RegisterBuiltin("physics_particle_set_density", Builtin_Bind<ParticleSetDensity>, 1);
    RegisterBuiltin("physics_particle_set_damping", Builtin_Bind<SetDamping>, 1);
    RegisterBuiltin("physics_particle_set_gravity_scale", Builtin_Bind<SetGravityScale>, 1);
}
