// Worlds: creation and destruction, the step with its sub-steps, instances
// following their bodies, collision categories, the contact stack and the
// dispatch of collision events, and the joint and fixture tables.
#include "Files/Physics/Physics_World.h"

#include "Files/Code/Code_RuntimeError.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/Physics_Debug.h"
#include "Files/Physics/Physics_Particles.h"
#include "Files/Room/Room_Class.h"
#include "Files/Support/Support_Console.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>

namespace
{

// Both limits are applied in CPhysicsWorld::Step and leave m_updateSpeed and m_iterations as the
// script set them.
constexpr int32_t kMaxSubSteps = 1000;
constexpr int32_t kMaxIterations = 1000;

// The program's fixtures and joints, by id; the counters only grow.
std::map<int32_t, CPhysicsFixture*>* g_pFixtures = nullptr;
int32_t g_NextFixtureId = 1;
std::map<int32_t, CPhysicsJoint*>* g_pJoints = nullptr;
// Reverse index from a library joint to its id. It is made and deleted together with g_pJoints,
// and only Joints() makes it, so code that reads it calls Joints() first.
std::unordered_map<const PlJoint*, int32_t>* g_pJointIds = nullptr;
int32_t g_NextJointId = 1;

// The table is made on first use, so a lookup after Physics_ResetTables starts from a new, empty
// one rather than a null pointer.
std::map<int32_t, CPhysicsFixture*>& Fixtures()
{
    if (g_pFixtures == nullptr)
        g_pFixtures = new std::map<int32_t, CPhysicsFixture*>();
    return *g_pFixtures;
}

std::map<int32_t, CPhysicsJoint*>& Joints()
{
    if (g_pJoints == nullptr)
    {
        g_pJoints = new std::map<int32_t, CPhysicsJoint*>();
        g_pJointIds = new std::unordered_map<const PlJoint*, int32_t>();
    }
    return *g_pJoints;
}

// A joint the library destroyed with one of its bodies leaves the table.
void ForgetJoint(void*, PlJoint* joint)
{
    // Called for its side effect: it makes g_pJointIds when no joint has been recorded yet.
    Joints();
    auto it = g_pJointIds->find(joint);
    if (it == g_pJointIds->end())
        return;
    auto record = g_pJoints->find(it->second);
    if (record != g_pJoints->end())
    {
        // Only the record is freed here. The library joint belongs to whoever is destroying it.
        delete record->second;
        g_pJoints->erase(record);
    }
    g_pJointIds->erase(it);
}

// Serves both the sensorBegin and the solved callback, so sensor contacts and solid contacts land
// in the same stack and are dispatched alike.
void PushContact(void* context, const PlContactInfo& contact)
{
    static_cast<CPhysicsWorld*>(context)->m_contacts.Push(contact);
}

// Null for a fixture that ForgetFixture has cleared from a record, and for a body whose user
// pointer DestroyBody has reset. Callers treat both as "no instance".
CInstance* InstanceOf(PlFixture* fixture)
{
    if (fixture == nullptr)
        return nullptr;
    PlBody* body = PlFixture_Body(fixture);
    return body != nullptr ? static_cast<CInstance*>(PlBody_User(body)) : nullptr;
}

} // namespace

// --- Fixture table ---

CPhysicsFixture* PhysicsFixture_CreateLoose()
{
    // Not entered in the table and given no id from the counter, so neither PhysicsFixture_Find
    // nor Physics_ResetTables reaches it: the caller owns it.
    return new CPhysicsFixture();
}

CPhysicsFixture* PhysicsFixture_Create()
{
    CPhysicsFixture* f = new CPhysicsFixture();
    f->m_id = g_NextFixtureId++;
    Fixtures()[f->m_id] = f;
    return f;
}

CPhysicsFixture* PhysicsFixture_Find(int32_t id)
{
    auto it = Fixtures().find(id);
    return it != Fixtures().end() ? it->second : nullptr;
}

// False when the id is not in the table, so a second delete of the same id does nothing.
bool PhysicsFixture_Delete(int32_t id)
{
    auto it = Fixtures().find(id);
    if (it == Fixtures().end())
        return false;
    delete it->second;
    Fixtures().erase(it);
    return true;
}

// --- Joint table ---

CPhysicsJoint* PhysicsJoint_Find(int32_t id)
{
    auto it = Joints().find(id);
    return it != Joints().end() ? it->second : nullptr;
}

CPhysicsJoint* PhysicsJoint_FindByJoint(const PlJoint* joint)
{
    Joints();
    auto it = g_pJointIds->find(joint);
    return it != g_pJointIds->end() ? PhysicsJoint_Find(it->second) : nullptr;
}

// Frees the records of both tables but not the library's joints, which stay in their worlds. A
// world destroyed later still calls ForgetJoint for them, which finds no entry and returns.
void Physics_ResetTables()
{
    if (g_pFixtures != nullptr)
        for (auto& [id, f] : *g_pFixtures)
            delete f;
    delete g_pFixtures;
    g_pFixtures = nullptr;
    if (g_pJoints != nullptr)
        for (auto& [id, j] : *g_pJoints)
            delete j;
    delete g_pJoints;
    delete g_pJointIds;
    g_pJoints = nullptr;
    g_pJointIds = nullptr;
    // Ids are unique only between two resets: the first fixture and the first joint made after
    // this get id 1 again.
    g_NextFixtureId = 1;
    g_NextJointId = 1;
}

// --- Contact stack ---

PhysicsContactStack::PhysicsContactStack()
    : m_records(static_cast<PhysicsContactRecord*>(calloc(10, sizeof(PhysicsContactRecord)))), m_count(0),
      m_capacity(10)
{
}

PhysicsContactStack::~PhysicsContactStack()
{
    free(m_records);
}

// A hash table with linear probing that maps a fixture pair to its record's index. With insert, a
// new pair gets the index -1, which the caller must fill in; without it, an unknown pair gives
// null. The returned pointer goes into m_slots, so it holds only until the next inserting call,
// which may regrow the table.
int32_t* PhysicsContactStack::FindPair(const void* lo, const void* hi, bool insert)
{
    // Keeps the table at most half full, so a probe always meets an unused slot and ends. With 64
    // slots the 32nd pair still fits (32 * 2 = 64); the 33rd doubles the table to 128.
    if (insert && (m_indexed + 1) * 2 > int32_t(m_slots.size()))
    {
        // Grown to twice the pairs gathered, the pairs entered again.
        std::vector<PairSlot> old;
        old.swap(m_slots);
        m_slots.assign(old.empty() ? 64 : old.size() * 2, PairSlot{nullptr, nullptr, 0, 0});
        const uint32_t stamp = m_stamp;
        // The nested inserts below count each pair again. They cannot trigger another growth, as
        // the pairs filled at most half of the old, smaller table.
        m_indexed = 0;
        for (const PairSlot& slot : old)
            if (slot.stamp == stamp)
            {
                *FindPair(slot.lo, slot.hi, true) = slot.record;
            }
    }
    if (m_slots.empty())
        return nullptr;
    // The size starts at 64 and only doubles, so it is a power of two and the mask can stand in
    // for a modulo.
    const size_t mask = m_slots.size() - 1;
    // The multiplication spreads the pointers' differences into the high bits and the shift brings
    // those down. The result is still wider than the table, hence the mask at the slot access as
    // well as in the loop's step.
    size_t at = (std::hash<const void*>()(lo) * 31u ^ std::hash<const void*>()(hi)) * 0x9E3779B97F4A7C15ull >> 20;
    for (;; at = (at + 1) & mask)
    {
        PairSlot& slot = m_slots[at & mask];
        // A slot is in use only if it carries the current stamp. Pairs are never removed one by
        // one, so the first slot with another stamp proves that the pair is not in the table.
        if (slot.stamp != m_stamp)
        {
            if (!insert)
                return nullptr;
            slot = PairSlot{lo, hi, -1, m_stamp};
            ++m_indexed;
            return &slot.record;
        }
        if (slot.lo == lo && slot.hi == hi)
            return &slot.record;
    }
}

void PhysicsContactStack::Push(const PlContactInfo& contact)
{
    // Ordered by address, so the pair finds the same record whichever fixture the library names
    // first. The record itself keeps a and b as its first contact gave them.
    const void* lo = contact.a < contact.b ? contact.a : contact.b;
    const void* hi = contact.a < contact.b ? contact.b : contact.a;
    PhysicsContactManifold m{contact.pointCount, contact.normal, {contact.points[0], contact.points[1]}};
    int32_t* index = FindPair(lo, hi, true);
    // The pair already has a record: the contact becomes another manifold of it, so a pair
    // touching in several sub-steps still gets one dispatch. Once the record is full, further
    // contacts are dropped with a warning.
    if (*index >= 0)
    {
        PhysicsContactRecord& r = m_records[*index];
        if (r.count >= kContactMaxManifolds)
        {
            g_pMainLog->Output("WARNING: Too many manifolds in collision\n");
            return;
        }
        r.manifolds[r.count++] = m;
        return;
    }
    // Growing moves m_records only; index points into m_slots and stays valid. The capacity runs
    // 10, 20, 30, 45 and so on.
    if (m_count == m_capacity)
    {
        // Grown by half its size (at least 10 records), the old records
        // copied: growing by a fixed block would copy the whole stack again
        // every few contacts of a step with thousands of them.
        const int32_t more = m_capacity / 2 > 10 ? m_capacity / 2 : 10;
        auto* grown =
            static_cast<PhysicsContactRecord*>(calloc(size_t(m_capacity + more), sizeof(PhysicsContactRecord)));
        memcpy(grown, m_records, size_t(m_count) * sizeof(PhysicsContactRecord));
        free(m_records);
        m_records = grown;
        m_capacity += more;
    }
    // This place may still hold a record popped earlier, so the count is set rather than added to.
    PhysicsContactRecord& r = m_records[m_count];
    r.count = 1;
    r.a = contact.a;
    r.b = contact.b;
    r.manifolds[0] = m;
    *index = m_count;
    ++m_count;
}

// Gives the newest pair first, and null when the stack is empty. The record stays in the array, so
// the pointer is good until a later Push overwrites that place or moves the array.
PhysicsContactRecord* PhysicsContactStack::Pop()
{
    // Records are complete once popping starts: the pair index is only for
    // gathering them, and a new stamp empties it.
    if (m_indexed > 0)
    {
        m_indexed = 0;
        if (++m_stamp == 0)
        {
            // The stamp has wrapped round. Slots left from long ago could carry a number that is
            // about to be used again, so all go back to 0, the mark of an empty slot, and counting
            // resumes at 1.
            for (PairSlot& slot : m_slots)
                slot.stamp = 0;
            m_stamp = 1;
        }
    }
    if (m_count == 0)
        return nullptr;
    return &m_records[--m_count];
}

// Records are kept with a null fixture instead of being removed, which leaves the indices in the
// pair table right. DispatchCollisions skips them.
void PhysicsContactStack::ForgetFixture(const PlFixture* fixture)
{
    for (int32_t i = 0; i < m_count; ++i)
    {
        if (m_records[i].a == fixture)
            m_records[i].a = nullptr;
        if (m_records[i].b == fixture)
            m_records[i].b = nullptr;
    }
}

// --- Worlds ---

void CPhysicsWorld::ForgetFixture(const PlFixture* fixture)
{
    m_contacts.ForgetFixture(fixture);
    // The record being dispatched has already been popped, so it lies beyond the stack's count and
    // the call above does not reach it.
    if (m_current != nullptr)
    {
        if (m_current->a == fixture)
            m_current->a = nullptr;
        if (m_current->b == fixture)
            m_current->b = nullptr;
    }
}

void CPhysicsWorld::Init(PlVec gravity)
{
    m_world = PlWorld_Create(gravity);
    PlWorldCallbacks callbacks;
    callbacks.context = this;
    callbacks.sensorBegin = PushContact;
    callbacks.solved = PushContact;
    callbacks.jointGone = ForgetJoint;
    PlWorld_SetCallbacks(m_world, callbacks);
    m_particles = new PhysicsParticles();
    m_debug = new PhysicsDebugRender(this);
    // An object of -1 marks a free slot, which is what AssignCategory searches for.
    for (PhysicsCategory& c : m_categories)
        c = PhysicsCategory{-1, 0, 0};
}

CPhysicsWorld::CPhysicsWorld(int32_t updateSpeed, float scale) : m_updateSpeed(updateSpeed), m_scale(scale)
{
    Init(PlVec{0.0f, 10.0f});
}

// Copies the settings and the gravity only. Bodies, joints, particles, categories and contacts are
// not carried over; Init gives the new world empty ones.
CPhysicsWorld::CPhysicsWorld(const CPhysicsWorld& other)
    : m_updateSpeed(other.m_updateSpeed), m_iterations(other.m_iterations), m_scale(other.m_scale)
{
    Init(PlWorld_Gravity(other.m_world));
}

CPhysicsWorld::~CPhysicsWorld()
{
    delete m_particles;
    m_particles = nullptr;
    // Bodies that instances still hold: their physics objects go (the
    // joints with them), whichever room they are in.
    for (PlBody* body = PlWorld_FirstBody(m_world); body != nullptr; body = PlBody_Next(body))
    {
        CInstance* instance = static_cast<CInstance*>(PlBody_User(body));
        // The last test makes sure that the instance's physics object really is the one for this
        // body before it is deleted.
        if (instance != nullptr && instance->m_pPhysicsObject != nullptr &&
            instance->m_pPhysicsObject->m_body == body)
        {
            instance->m_pPhysicsObject->Detach();
            delete instance->m_pPhysicsObject;
            instance->m_pPhysicsObject = nullptr;
        }
    }
    // Takes the ids of this world's joints out of the table while the joints can still be walked.
    // ForgetJoint leaves the library's list alone, so stepping to the next joint works.
    for (PlJoint* joint = PlWorld_FirstJoint(m_world); joint != nullptr; joint = PlJoint_Next(joint))
        ForgetJoint(nullptr, joint);
    PlWorld_Destroy(m_world);
    m_world = nullptr;
    delete m_debug;
}

CPhysicsWorld* Physics_CurrentWorld()
{
    return Run_Room != nullptr ? Run_Room->m_pPhysicsWorld : nullptr;
}

// The scale is a divisor when metres are turned back into pixels, so zero, negative, infinite and
// NaN values are all refused, with the error reported under the caller's name.
bool Physics_CheckScale(float scale, const char* who)
{
    if (std::isfinite(scale) && scale > 0.0f)
        return true;
    RuntimeError("%s: the physics world's scale (metres per pixel) must be a finite number above 0, not %g", who,
                 double(scale));
    return false;
}

void CPhysicsWorld::SetGravity(float x, float y)
{
    PlWorld_SetGravity(m_world, PlVec{x, y});
    // Without gravity nothing new pulls on the sleeping bodies, so they may sleep on. Otherwise
    // they are woken, or they would hang where they fell asleep under the old gravity.
    if (x == 0.0f && y == 0.0f)
        return;
    for (PlBody* body = PlWorld_FirstBody(m_world); body != nullptr; body = PlBody_Next(body))
        if (PlBody_Type(body) == PlBodyType::Dynamic && !PlBody_IsAwake(body))
            PlBody_SetAwake(body, true);
}

// Gives the object's slot in m_categories, -1 if it has no collision partners, or -2, with the
// error reported, if no slot is free. The slots are few, so the object shares the slot of its
// highest ancestor reachable through parents with as many partners as it has itself.
int32_t CPhysicsWorld::AssignCategory(int32_t objectIndex)
{
    std::vector<int32_t> partners;
    ObjectLists_CollisionPartners(objectIndex, &partners);
    if (partners.empty())
        return -1;
    int32_t owner = objectIndex;
    for (;;)
    {
        const CObject* o = Object_Get(owner);
        if (o == nullptr || o->m_parentIndex < 0 || !Object_Exists(o->m_parentIndex))
            break;
        std::vector<int32_t> parentPartners;
        ObjectLists_CollisionPartners(o->m_parentIndex, &parentPartners);
        if (parentPartners.size() != partners.size())
            break;
        owner = o->m_parentIndex;
    }
    int32_t slot = -1;
    for (int32_t k = 0; k < kPhysicsCategoryCount && slot < 0; ++k)
        if (m_categories[k].object == owner)
            slot = k;
    if (slot < 0)
    {
        for (int32_t k = 0; k < kPhysicsCategoryCount && slot < 0; ++k)
            if (m_categories[k].object == -1)
                slot = k;
        if (slot < 0)
        {
            RuntimeError("Unable to assign a collision category for object %s.\nConsider using parenting to reduce "
                         "collision overheads where possible.",
                         Object_GetName(owner));
            return -2;
        }
        // Bit 31 is kept sign-extended, as a 32-bit category word read as a
        // signed number.
        m_categories[slot] = PhysicsCategory{owner, int64_t(int32_t(uint32_t(1u) << slot)), 0};
        m_categoriesChanged = true;
    }
    // Masks are set on both sides, since each has to name the other's bit. If slots 0 and 1 are
    // partners, slot 0 (category 1) gets mask 2 and slot 1 (category 2) gets mask 1. A partner
    // without a slot yet is passed over here.
    for (int32_t p : partners)
        for (int32_t k = 0; k < kPhysicsCategoryCount; ++k)
            if (m_categories[k].object == p)
            {
                const int64_t mine = m_categories[slot].mask, theirs = m_categories[k].mask;
                m_categories[slot].mask |= m_categories[k].category;
                m_categories[k].mask |= m_categories[slot].category;
                // The flag is raised only when a bit is really new, so assigning the same object
                // again leaves it as it was.
                if (m_categories[slot].mask != mine || m_categories[k].mask != theirs)
                    m_categoriesChanged = true;
            }
    return slot;
}

void CPhysicsWorld::RefreshFilters()
{
    for (PlBody* body = PlWorld_FirstBody(m_world); body != nullptr; body = PlBody_Next(body))
    {
        CInstance* instance = static_cast<CInstance*>(PlBody_User(body));
        const CPhysicsObject* object = instance != nullptr ? instance->m_pPhysicsObject : nullptr;
        // A negative slot means no category, and would index outside m_categories.
        if (object == nullptr || object->m_slot < 0)
            continue;
        const PhysicsCategory& c = m_categories[object->m_slot];
        for (PlFixture* f = PlBody_FirstFixture(body); f != nullptr; f = PlFixture_Next(f))
        {
            PlFilter filter = PlFixture_Filter(f);
            // Drops the sign extension: slot 31 is stored as 0xFFFFFFFF80000000 and becomes
            // 0x80000000, the single bit the library's filter needs.
            const uint32_t category = uint32_t(uint64_t(c.category));
            const uint32_t mask = uint32_t(uint64_t(c.mask));
            // Unchanged words leave the library's pairs alone.
            if (filter.category == category && filter.mask == mask)
                continue;
            filter.category = category;
            filter.mask = mask;
            PlFixture_SetFilter(f, filter);
        }
    }
}

// Destroys the body but not the CPhysicsObject, which stays the caller's to delete, as Step does.
// Nothing happens when the object has no body.
void CPhysicsWorld::DestroyBody(CPhysicsObject* object)
{
    if (object == nullptr || object->m_body == nullptr)
        return;
    PlBody* body = object->m_body;
    object->Detach();
    // From here on InstanceOf gives null for this body, and the loops over the world's bodies pass
    // it by, even if its destruction is put off below.
    PlBody_SetUser(body, nullptr);
    for (PlFixture* f = PlBody_FirstFixture(body); f != nullptr; f = PlFixture_Next(f))
        ForgetFixture(f);
    if (Dispatching())
    {
        // The contacts being dispatched may still name its fixtures: the
        // body goes once the dispatch is over.
        m_deferredBodies.push_back(body);
        return;
    }
    PlBody_Destroy(body);
}

void CPhysicsWorld::InstancesFollowBodies()
{
    for (PlBody* body = PlWorld_FirstBody(m_world); body != nullptr; body = PlBody_Next(body))
    {
        CInstance* instance = static_cast<CInstance*>(PlBody_User(body));
        if (instance == nullptr || instance->m_pPhysicsObject == nullptr)
            continue;
        const CPhysicsObject* object = instance->m_pPhysicsObject;
        const float a = PlBody_Angle(body);
        float ox = object->m_offsetX, oy = object->m_offsetY;
        // Turns the offset with the body. An offset of (10, 0) at an angle of pi/2 becomes (0,
        // 10).
        if (ox != 0.0f || oy != 0.0f)
        {
            const float c = std::cos(a), s = std::sin(a);
            const float rx = ox * c - oy * s;
            const float ry = ox * s + oy * c;
            ox = rx;
            oy = ry;
        }
        const PlVec p = PlBody_Position(body);
        // The body's position is in metres and the offset in pixels, so only the position is
        // divided: at a scale of 0.1, 5 metres give 50 pixels, plus the offset.
        instance->m_x = p.x / m_scale + ox;
        instance->m_y = p.y / m_scale + oy;
        // Radians become degrees with the sign turned round: a body angle of pi/2 gives an image
        // angle of -90.
        instance->SetImageAngle(a * -180.0f / kPhysicsPi);
        instance->m_instanceFlags |= INSTANCE_BBOX_DIRTY;
        Collision_MarkDirty(instance);
    }
}

void CPhysicsWorld::Step(CRoom* room, int32_t roomSpeed, bool pathInstances)
{
    // The room speed is a divisor in the sub-step count below.
    if (roomSpeed <= 0)
        return;
    // Paths advance before the pause is looked at, so instances keep following them while the
    // physics stands still.
    if (pathInstances && room != nullptr)
    {
        const int64_t stamp = g_DispatchSerial++;
        CInstance* next = nullptr;
        for (CInstance* instance = room->m_pActiveFirst; instance != nullptr; instance = next)
        {
            // Read before the event runs, since its code may change the list around this instance.
            next = instance->m_pRoomNext;
            if (instance->m_pPathState == nullptr)
                continue;
            // An instance whose creation serial is above the stamp still advances along its path
            // but gets no event in this pass.
            if (instance->AdvancePath() && instance->m_creationSerial <= stamp)
                PerformEventInstance(instance, instance, EVENT_OTHER, 8);
            CPhysicsObject* object = instance->m_pPhysicsObject;
            // Bodies that the solver does not move by forces are carried to the path's position,
            // in metres. Otherwise InstancesFollowBodies would put the instance back where its
            // body was. Dynamic bodies stay with the solver.
            if (object != nullptr && object->m_body != nullptr && PlBody_Type(object->m_body) != PlBodyType::Dynamic)
                object->SetPosition(instance->m_x * m_scale, instance->m_y * m_scale);
        }
    }
    if (m_paused)
        return;
    for (PlBody* body = PlWorld_FirstBody(m_world); body != nullptr;)
    {
        // Read first, because DestroyBody may free this body.
        PlBody* next = PlBody_Next(body);
        CInstance* instance = static_cast<CInstance*>(PlBody_User(body));
        if (instance != nullptr && instance->m_pPhysicsObject != nullptr)
        {
            CPhysicsObject* object = instance->m_pPhysicsObject;
            if (instance->m_instanceFlags & INSTANCE_DEAD)
            {
                // The body goes now; the detached object is released at once.
                DestroyBody(object);
                delete object;
                instance->m_pPhysicsObject = nullptr;
            }
            else
            {
                const PlVec p = PlBody_Position(body);
                // The position before this step's movement, in metres.
                object->m_prevX = p.x;
                object->m_prevY = p.y;
            }
        }
        body = next;
    }
    const float step = 1.0f / float(m_updateSpeed);
    // A script's update speed or iteration count far beyond any use would
    // stall the frame: at most kMaxSubSteps library steps of at most
    // kMaxIterations iterations run per game step.
    const int32_t iterations = m_iterations < kMaxIterations ? m_iterations : kMaxIterations;
    int32_t steps = 0;
    // Here d is the number of library steps that one game step still owes, and its fraction
    // becomes a shorter last step. An update speed of 60 in a room at 40 gives d = 1.5: one step
    // of 1/60 and one of 1/120, together 1/40 second. At a room speed of 120, d = 0.5 gives a
    // single step of 1/120.
    for (float d = float(m_updateSpeed) / float(roomSpeed); d > 0.0f && steps < kMaxSubSteps; d -= 1.0f, ++steps)
    {
        const float dt = d > 1.0f ? step : step * d;
        // The particles go first, as inside the library's world step: the
        // bodies then integrate the impulses the particles gave them.
        m_particles->Step(m_world, dt);
        PlWorld_Step(m_world, dt, iterations, iterations);
    }
    // Cleared only after the last sub-step, so a force applied by a script acts through all of
    // them.
    PlWorld_ClearForces(m_world);
    // Must come before the dispatch, so that collision events see the instances where the step has
    // left them.
    InstancesFollowBodies();
    DispatchCollisions();
}

// --- Contacts ---

void CPhysicsWorld::DispatchCollisions()
{
    // Works through the contacts of all sub-steps and leaves the stack empty, as skipped records
    // are popped too.
    while (PhysicsContactRecord* r = m_contacts.Pop())
    {
        if (r->a == nullptr || r->b == nullptr)
            continue;
        CInstance* a = InstanceOf(r->a);
        CInstance* b = InstanceOf(r->b);
        if (a == nullptr || b == nullptr)
            continue;
        // Lets the events ask for contact points and normals through RecordOf. Outside the two
        // events it is null, and those queries report nothing.
        m_current = r;
        if ((a->m_instanceFlags & INSTANCE_DEAD) == 0 && (b->m_instanceFlags & INSTANCE_DEAD) == 0)
        {
            // Both indices are read before the first event, whose code could change either
            // instance.
            const int32_t objectA = a->m_objectIndex, objectB = b->m_objectIndex;
            PerformEventInstance(a, b, EVENT_COLLISION, objectB);
            PerformEventInstance(b, a, EVENT_COLLISION, objectA);
        }
        m_current = nullptr;
    }
    // By now every record has been popped, so none still leads to these bodies' fixtures.
    for (PlBody* body : m_deferredBodies)
        PlBody_Destroy(body);
    m_deferredBodies.clear();
}

const PhysicsContactRecord* CPhysicsWorld::RecordOf(const CInstance* instance) const
{
    const PhysicsContactRecord* r = m_current;
    if (r == nullptr || instance == nullptr)
        return nullptr;
    // Only the two instances of the contact being dispatched may read it.
    if (InstanceOf(r->a) != instance && InstanceOf(r->b) != instance)
        return nullptr;
    return r;
}

int32_t CPhysicsWorld::GetCollisionPointCount(const CInstance* instance) const
{
    const PhysicsContactRecord* r = RecordOf(instance);
    if (r == nullptr)
        return 0;
    int32_t total = 0;
    for (int32_t m = 0; m < r->count; ++m)
        total += r->manifolds[m].pointCount;
    return total;
}

namespace
{

// Finds a point by an index that runs on across the manifolds. With manifolds of 2 and 1 points,
// index 2 is point 0 of the second. Null past the last point; the index must not be negative,
// which the callers check.
const PhysicsContactManifold* ManifoldOf(const PhysicsContactRecord* r, int32_t index, int32_t* point)
{
    int32_t before = 0;
    for (int32_t m = 0; m < r->count; ++m)
    {
        const int32_t n = r->manifolds[m].pointCount;
        if (before + n > index)
        {
            *point = index - before;
            return &r->manifolds[m];
        }
        before += n;
    }
    return nullptr;
}

} // namespace

// Gives the point in pixels. When there is no such point it returns false and leaves x and y
// untouched.
bool CPhysicsWorld::GetCollisionPoint(const CInstance* instance, int32_t index, float* x, float* y) const
{
    const PhysicsContactRecord* r = RecordOf(instance);
    int32_t point = 0;
    const PhysicsContactManifold* m = r != nullptr && index >= 0 ? ManifoldOf(r, index, &point) : nullptr;
    if (m == nullptr)
        return false;
    *x = m->points[point].x / m_scale;
    *y = m->points[point].y / m_scale;
    return true;
}

// The index counts points, as in GetCollisionPoint, so all points of one manifold give the same
// normal. A direction needs no scaling to pixels.
bool CPhysicsWorld::GetCollisionNormal(const CInstance* instance, int32_t index, float* x, float* y) const
{
    const PhysicsContactRecord* r = RecordOf(instance);
    int32_t point = 0;
    const PhysicsContactManifold* m = r != nullptr && index >= 0 ? ManifoldOf(r, index, &point) : nullptr;
    if (m == nullptr)
        return false;
    *x = m->normal.x;
    *y = m->normal.y;
    return true;
}

// --- Joints ---

int32_t CPhysicsWorld::CreateJoint(const PlJointDef& def)
{
    // Sleeping bodies are woken so that the new joint can act on them at the next step.
    if (def.bodyA != nullptr)
        PlBody_SetAwake(def.bodyA, true);
    if (def.bodyB != nullptr)
        PlBody_SetAwake(def.bodyB, true);
    PlJoint* joint = PlJoint_Create(m_world, def);
    if (joint == nullptr)
        return -1;
    CPhysicsJoint* record = new CPhysicsJoint{this, joint, g_NextJointId++};
    // Joints() has to run before g_pJointIds is used on the next line, since it makes both tables.
    Joints()[record->id] = record;
    (*g_pJointIds)[joint] = record->id;
    return record->id;
}

// Ids are shared by all worlds, so the joint is destroyed in the world its record names, which
// need not be this one.
bool CPhysicsWorld::DeleteJoint(int32_t id)
{
    auto it = Joints().find(id);
    if (it == Joints().end())
        return false;
    CPhysicsJoint* record = it->second;
    // Both entries go before the library joint does. Should the library report the joint through
    // ForgetJoint, it finds no entry and the record is not freed twice.
    Joints().erase(it);
    g_pJointIds->erase(record->joint);
    PlJoint_Destroy(record->world->m_world, record->joint);
    delete record;
    return true;
}
