// The physics subsystem's model: a room's world (CPhysicsWorld), an
// instance's body (CPhysicsObject), the fixture templates scripts fill and
// bind (CPhysicsFixture) and the joint records (CPhysicsJoint). Script
// units are pixels and degrees; the library's are metres and radians: the
// world's scale is metres per pixel, and a body's angle is the negated
// image_angle in radians.
#pragma once

#include "Files/Physics/Library/PhysicsLibrary.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class CInstance;
class CRoom;
class CPhysicsObject;
class PhysicsParticles;
class PhysicsDebugRender;

constexpr float kPhysicsPi = 3.1415927f;
constexpr int32_t kPhysicsCategoryCount = 32;
constexpr int32_t kContactMaxManifolds = 8;

// --- Fixtures ---

class CPhysicsFixture
{
public:
    CPhysicsFixture();

    void SetCircleShape(float radius);
    void SetBoxShape(float halfWidth, float halfHeight);
    void SetEdgeShape(float x1, float y1, float x2, float y2);
    void SetPolygonShape();
    void SetChainShape(bool loop);
    // Appends a point (metres); false when refused (a runtime error may have
    // been raised as the rules say).
    bool AddPoint(float x, float y);
    // Completes the shape from the points before a binding; raises "Too few
    // vertices in polygon shape fixture for %s" for a short polygon.
    bool FinishShape(CInstance* instance);

    float m_linearDamping = 0.0f;
    float m_angularDamping = 0.0f;
    bool m_awake = true;
    bool m_kinematic = false;
    bool m_hasPoints = false; // the shape is made from m_points
    int32_t m_id = 0;
    std::vector<PlVec> m_points;
    PlShape m_shape; // kind None: no shape
    float m_friction = 0.2f;
    float m_restitution = 0.0f;
    float m_density = 0.0f;
    bool m_sensor = false;
    PlFilter m_filter; // category 1, mask 0xFFFF, group 0
};

CPhysicsFixture* PhysicsFixture_Create();
CPhysicsFixture* PhysicsFixture_Find(int32_t id);
bool PhysicsFixture_Delete(int32_t id);
// A fixture outside the table (the instance layer's temporary one).
CPhysicsFixture* PhysicsFixture_CreateLoose();

// --- Joints ---

class CPhysicsWorld;

struct CPhysicsJoint
{
    CPhysicsWorld* world;
    PlJoint* joint;
    int32_t id;

    void EnableMotor(bool on);
    float GetValue(int32_t selector) const;
    void SetValue(int32_t selector, float value);
};

CPhysicsJoint* PhysicsJoint_Find(int32_t id);
CPhysicsJoint* PhysicsJoint_FindByJoint(const PlJoint* joint);

// --- Contacts ---

struct PhysicsContactManifold
{
    int32_t pointCount;
    PlVec normal;
    PlVec points[2];
};

struct PhysicsContactRecord
{
    int32_t count;
    PlFixture* a;
    PlFixture* b;
    PhysicsContactManifold manifolds[kContactMaxManifolds];
};

// The contacts of one game step, in order of first contact. A pair seen
// again appends its manifold to its record (found through an index of the
// pairs, so that many touching bodies cost no quadratic search).
class PhysicsContactStack
{
public:
    PhysicsContactStack();
    ~PhysicsContactStack();
    PhysicsContactStack(const PhysicsContactStack&) = delete;
    PhysicsContactStack& operator=(const PhysicsContactStack&) = delete;

    void Push(const PlContactInfo& contact);
    // The last record in use (records go last in, first out); null when
    // empty.
    PhysicsContactRecord* Pop();
    void ForgetFixture(const PlFixture* fixture);
    int32_t Count() const { return m_count; }
    int32_t Capacity() const { return m_capacity; }
    const PhysicsContactRecord& At(int32_t i) const { return m_records[i]; }

private:
    // The pair index: open addressing over (lower, higher) fixture
    // addresses; a slot belongs to the current gathering when its stamp is
    // the current one, so emptying it costs nothing.
    struct PairSlot
    {
        const void* lo;
        const void* hi;
        int32_t record;
        uint32_t stamp;
    };
    int32_t* FindPair(const void* lo, const void* hi, bool insert);
    PhysicsContactRecord* m_records;
    int32_t m_count;
    int32_t m_capacity;
    std::vector<PairSlot> m_slots;
    uint32_t m_stamp = 1;
    int32_t m_indexed = 0;
};

// --- Worlds ---

struct PhysicsCategory
{
    int32_t object; // -1: free
    int64_t category;
    int64_t mask;
};

class CPhysicsWorld
{
public:
    CPhysicsWorld(int32_t updateSpeed, float scale);
    CPhysicsWorld(const CPhysicsWorld& other);
    ~CPhysicsWorld();
    CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;

    void Step(CRoom* room, int32_t roomSpeed, bool pathInstances);
    void SetGravity(float x, float y);
    int32_t AssignCategory(int32_t objectIndex);
    void DestroyBody(CPhysicsObject* object);
    int32_t CreatePhysicsObject(CPhysicsFixture* fixture, CInstance* instance, bool fromObject, float offsetX,
                                float offsetY);
    bool TestOverlap(CInstance* self, CInstance* other, float x, float y, float angle);

    // Contacts.
    void DispatchCollisions();
    // Clears the fixture from the pending contacts and from the one being
    // dispatched (a collision event may remove it), so that none of them
    // reaches it once the library has freed it.
    void ForgetFixture(const PlFixture* fixture);
    int32_t GetCollisionPointCount(const CInstance* instance) const;
    bool GetCollisionPoint(const CInstance* instance, int32_t index, float* x, float* y) const;
    bool GetCollisionNormal(const CInstance* instance, int32_t index, float* x, float* y) const;

    // Joints.
    int32_t CreateJoint(const PlJointDef& def);
    bool DeleteJoint(int32_t id);

    // Debug drawing (script flags).
    void DrawDebug(uint32_t flags);

    PlWorld* Library() const { return m_world; }
    PhysicsParticles& Particles() { return *m_particles; }
    bool Dispatching() const { return m_current != nullptr; }

    PhysicsContactStack m_contacts;
    PhysicsContactRecord* m_current = nullptr;
    PlWorld* m_world;
    PhysicsParticles* m_particles;
    PhysicsDebugRender* m_debug;
    int32_t m_updateSpeed;
    int32_t m_iterations = 10;
    float m_scale;
    bool m_paused = false;
    PhysicsCategory m_categories[kPhysicsCategoryCount];
    // Bodies whose instance went while their contacts were being
    // dispatched: destroyed once the dispatch is over.
    std::vector<PlBody*> m_deferredBodies;
    // Set when a category slot was taken or a mask grew: the fixtures of
    // the world take the new words at the next refresh.
    bool m_categoriesChanged = false;

private:
    void Init(PlVec gravity);
    void RefreshFilters();
    void InstancesFollowBodies();
    const PhysicsContactRecord* RecordOf(const CInstance* instance) const;
};

// The world of the current room, or null.
CPhysicsWorld* Physics_CurrentWorld();

// True for a scale a world can work with: a finite number of metres per
// pixel above 0 (0 collapses every shape to a point, a negative scale
// mirrors the room, NaN and the infinities poison every position).
// Otherwise raises a runtime error naming the scale after `who` (the room
// or the builtin) and gives false.
bool Physics_CheckScale(float scale, const char* who);

// --- Instance bodies ---

class CPhysicsObject
{
public:
    CPhysicsObject(CPhysicsWorld* world, PlBody* body, float offsetX, float offsetY, int32_t slot);
    ~CPhysicsObject();
    CPhysicsObject(const CPhysicsObject&) = delete;
    CPhysicsObject& operator=(const CPhysicsObject&) = delete;

    int32_t AddFixture(PlFixture* fixture);
    bool RemoveFixture(int32_t id);
    PlFixture* Fixture(int32_t id) const;
    float GetFriction(int32_t id) const;
    float GetDensity(int32_t id) const;
    float GetRestitution(int32_t id) const;
    void SetFriction(int32_t id, float value);
    void SetDensity(int32_t id, float value);
    void SetRestitution(int32_t id, float value);
    void SetMassData(float mass, float cx, float cy, float inertia);
    void SetPosition(float x, float y);
    void SetAngle(float degrees);
    void SetLinearVelocity(float x, float y);
    void SetAngularVelocity(float degreesPerSecond);
    void ApplyForce(float px, float py, float fx, float fy);
    void ApplyImpulse(float px, float py, float ix, float iy);
    void ApplyLocalForce(float px, float py, float fx, float fy);
    void ApplyLocalImpulse(float px, float py, float ix, float iy);
    void ApplyTorque(float torque);
    void ApplyAngularImpulse(float impulse);
    // Forgets the body without touching it (the world destroyed it).
    void Detach() { m_body = nullptr; }

    CPhysicsWorld* m_world;
    PlBody* m_body;
    float m_offsetX, m_offsetY;
    float m_prevX, m_prevY;
    int32_t m_slot;
    int32_t m_nextFixtureId = 0;
    std::vector<std::pair<int32_t, PlFixture*>> m_fixtures;

private:
    bool Dynamic() const;
};

// Raises the runtime error of a failed library condition (installed as the
// library's failure handler).
void Physics_InstallAssertHook();
// Program state: fixture and joint tables and their counters.
void Physics_ResetTables();
