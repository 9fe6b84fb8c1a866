// The world's particle system: liquid and soft-body particles that move with
// the world's step and meet its bodies, solved the way the physics
// library's particle system solves them. Each step (one particle iteration
// of h seconds) finds the touching pairs in one sweep over the particles
// sorted by a cell tag, and the particles within a diameter of the bodies'
// shapes; gives each particle a weight (how crowded it is) and turns the
// excess over the creation lattice's weight into pressure; damps
// approaching pairs; adds what the flags ask for (viscosity, repulsion,
// powder, surface tension, ejection from solid groups, colour mixing,
// static pressure, elastic triads, springs, barriers); limits every speed to
// a diameter per step; stops each particle just outside the first surface
// its path would cross; moves rigid groups as one; and integrates. Bodies
// take their share of pressure, damping and viscosity as impulses.
// Everything is in metres, radians and seconds.
#pragma once

#include "Files/Physics/Library/PhysicsLibrary.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Particle flags (bits as scripts pass them).
enum : uint32_t
{
    kParticleWater = 0,
    kParticleZombie = 1u << 1, // goes at the next step
    kParticleWall = 1u << 2,
    kParticleSpring = 1u << 3,
    kParticleElastic = 1u << 4,
    kParticleViscous = 1u << 5,
    kParticlePowder = 1u << 6,
    kParticleTensile = 1u << 7,
    kParticleColourMixing = 1u << 8,
    // Destruction, contact-listener and contact-filter requests: kept with
    // the particle for scripts to read back; scripts have no listener or
    // filter for the solver to call, so they change nothing in the step.
    kParticleDestructionListener = 1u << 9,
    kParticleBarrier = 1u << 10,
    kParticleStaticPressure = 1u << 11,
    kParticleReactive = 1u << 12,
    kParticleRepulsive = 1u << 13,
    kParticleFixtureContactListener = 1u << 14,
    kParticleParticleContactListener = 1u << 15,
    kParticleFixtureContactFilter = 1u << 16,
    kParticleParticleContactFilter = 1u << 17,
};
// Group flags.
enum : uint32_t
{
    kParticleGroupSolid = 1u << 0,
    kParticleGroupRigid = 1u << 1,
    kParticleGroupCanBeEmpty = 1u << 2,
};

struct PhysicsParticleColour
{
    uint8_t r, g, b, a;
};

struct PhysicsParticleGroupDef
{
    uint32_t flags = 0;
    uint32_t groupFlags = 0;
    PlVec position{0.0f, 0.0f};
    float angle = 0.0f;
    PlVec linearVelocity{0.0f, 0.0f};
    float angularVelocity = 0.0f;
    PhysicsParticleColour colour{0, 0, 0, 0};
    float strength = 1.0f;
    PlShape shape; // kind None: no shape yet
    int64_t user = 0;
};

class PhysicsParticles
{
public:
    struct Group
    {
        int32_t first; // buffer index of its first particle
        int32_t count; // its particles are first .. first + count - 1
        uint32_t groupFlags;
        float strength;
        PlVec position; // the group's transform (rigid groups move it)
        float angle;
        int64_t user;

        // Statistics of the particles, found at most once per step (the
        // step counter they were found at; -1: not yet).
        int64_t timestamp;
        float mass, inertia;
        PlVec centre, velocity;
        float angularVelocity;
        bool needsDepth; // a solid group's depths are to be found again
    };

    PhysicsParticles() = default;
    ~PhysicsParticles();
    PhysicsParticles(const PhysicsParticles&) = delete;
    PhysicsParticles& operator=(const PhysicsParticles&) = delete;

    // A single particle; its buffer index (-1, with the failure reported,
    // for a position or velocity that is not finite). At the maximum count
    // the oldest particle makes room for it (MakeRoom).
    int32_t CreateParticle(uint32_t flags, PlVec position, PlVec velocity, PhysicsParticleColour colour,
                           int64_t user);
    // Marks the particle for destruction at the next step.
    void DestroyParticle(int32_t index);
    // Marks every particle inside the shape placed at (position, angle);
    // the number marked.
    int32_t DestroyInShape(const PlShape& shape, PlVec position, float angle);

    // Groups by script index (a slot of the table; -1 when not made). A
    // group is made whole or not at all: every particle of its shape is
    // laid out and checked before anything changes.
    int32_t CreateGroup(const PhysicsParticleGroupDef& def);
    void JoinGroups(int32_t to, int32_t from);
    void DestroyGroup(int32_t index);
    const Group* GetGroup(int32_t index) const;
    int32_t GroupSlots() const { return int32_t(m_slots.size()); }
    uint32_t GroupFlags(int32_t index) const;
    void SetGroupFlags(int32_t index, uint32_t flags);
    float GroupMass(int32_t index) const;
    float GroupInertia(int32_t index) const;
    PlVec GroupCentre(int32_t index) const;
    PlVec GroupVelocity(int32_t index) const;
    float GroupAngularVelocity(int32_t index) const;

    // One step of dt seconds in the world (gravity and bodies), before the
    // world steps its bodies.
    void Step(PlWorld* world, float dt);

    int32_t Count() const { return int32_t(m_position.size()); }
    float ParticleMass() const;
    // Whether a density and radius give particles a mass the solver can
    // divide by (a normal positive number, as is its inverse).
    static bool MassHolds(float density, float radius);
    // The pairs that hold spring and barrier particles to those they
    // touched when made (or, reactive, when they first touched).
    int32_t SpringCount() const { return int32_t(m_pairs.size()); }
    // The particles of the i-th pair.
    void SpringEnds(int32_t i, int32_t* a, int32_t* b) const
    {
        *a = m_pairs[size_t(i)].a;
        *b = m_pairs[size_t(i)].b;
    }
    int32_t TriadCount() const { return int32_t(m_triads.size()); }
    // The particle contacts of the last step.
    int32_t ContactCount() const { return int32_t(m_contacts.size()); }
    uint32_t& Flags(int32_t i) { return m_flags[size_t(i)]; }
    PlVec& Position(int32_t i) { return m_position[size_t(i)]; }
    PlVec& Velocity(int32_t i) { return m_velocity[size_t(i)]; }
    PhysicsParticleColour Colour(int32_t i) const { return m_colour[size_t(i)]; }
    int64_t User(int32_t i) const { return m_user[size_t(i)]; }
    // The particle's weight in the last step: the sum of its contacts'
    // weights (1 in a freshly made group's inside).
    float Weight(int32_t i) const { return m_weight[size_t(i)]; }

    // The group definition scripts fill step by step (begin, shape, points)
    // before they end it; its shape stays for the next group.
    PhysicsParticleGroupDef m_pending;

    int32_t m_maxCount = 0; // 0: no limit
    float m_radius = 1.0f;
    float m_density = 1.0f;
    float m_damping = 1.0f;
    float m_gravityScale = 1.0f;

private:
    // A particle's place in the order of cell tags.
    struct Proxy
    {
        uint32_t tag;
        int32_t index;
    };
    struct Contact
    {
        int32_t a, b;
        uint32_t flags; // both particles' flags
        float weight;   // 1 - distance / diameter
        PlVec normal;   // from a to b
    };
    struct BodyContact
    {
        int32_t index;
        PlBody* body;
        float weight;
        PlVec normal; // from the particle towards the body
        float mass;   // effective mass of the particle and the body along it
    };
    struct Pair
    {
        int32_t a, b;
        uint32_t flags;
        float strength;
        float distance; // rest length
    };
    struct Triad
    {
        int32_t a, b, c;
        uint32_t flags;
        float strength;
        PlVec pa, pb, pc; // rest offsets from the centroid
    };

    // Whether a particle may be made there with that velocity (both
    // finite); the failure is reported when not.
    static bool ParticleHolds(PlVec position, PlVec velocity);
    // At the maximum count, makes room for n particles about to be added:
    // see the definition. The number of the n that are not to be added.
    int32_t MakeRoom(int32_t n);
    int32_t AddParticle(uint32_t flags, PlVec position, PlVec velocity, PhysicsParticleColour colour, int64_t user,
                        int32_t group);
    int32_t FreeSlot();
    void RemoveZombies();
    void Reorder(const std::vector<int32_t>& order);
    void UpdateGroupRanges();
    void UpdateStatistics(const Group& g) const;
    // The group in the slot with its statistics up to date; null for none.
    const Group* Statistics(int32_t index) const;
    bool Connectable(int32_t i) const;
    float GroupStrength(int32_t i) const;
    bool InRigidGroup(int32_t i) const;
    const Group* GroupOf(int32_t i) const;
    PlVec VelocityOf(int32_t i) const; // its rigid group's at its place, or its own
    void AddForce(int32_t i, PlVec force);
    // The contact's first particle loses the velocity change, its second
    // gains it.
    void PushApart(const Contact& c, PlVec change);
    // Pairs and triads among the particles first .. end - 1 whose members
    // pass the test.
    template <typename Need> void CreatePairsAndTriads(int32_t first, int32_t end, Need need);

    void SortProxies();
    void RadixSortProxies();
    void FindContacts();
    template <typename Fn> void ForInside(PlVec lower, PlVec upper, Fn fn) const;
    void FindBodyContacts(PlWorld* world);
    void ComputeWeights();
    void ComputeDepth();
    void ApplyForces();
    void SolveViscous();
    void SolveRepulsive();
    void SolvePowder();
    void SolveTensile();
    void SolveSolid();
    void SolveColourMixing();
    void SolveStaticPressure();
    void SolvePressure();
    void SolveDamping();
    void SolveExtraDamping();
    void SolveElastic();
    void SolveSpring();
    void LimitVelocity();
    void SolveRigidDamping();
    void SolveBarrier();
    void SolveCollision(PlWorld* world);
    void SolveRigid();
    void SubStep(PlWorld* world);

    std::vector<uint32_t> m_flags;
    std::vector<PlVec> m_position;
    std::vector<PlVec> m_velocity;
    std::vector<PhysicsParticleColour> m_colour;
    std::vector<int64_t> m_user;
    std::vector<int32_t> m_group; // slot of the particle's group, -1 for none
    std::vector<int64_t> m_age;   // when it was made: the lower, the older
    std::vector<PlVec> m_force;   // handed back as velocity at the next step
    std::vector<float> m_staticPressure; // kept from step to step
    std::vector<float> m_depth;   // how deep in a solid group (0 outside one)
    std::vector<float> m_weight;
    std::vector<float> m_scratch;
    std::vector<PlVec> m_scratchVec;
    std::vector<Proxy> m_proxies;
    std::vector<Proxy> m_proxiesSpare; // the radix sort's other half
    std::vector<Contact> m_contacts;
    std::vector<BodyContact> m_bodyContacts;
    std::vector<PlParticleShape> m_shapes;
    std::vector<Pair> m_pairs;
    std::vector<Triad> m_triads;
    std::vector<Group*> m_slots; // the group table; null slots are free
    bool m_proxiesStale = true;  // particles came or went since the last sort
    bool m_hasForce = false;
    int64_t m_timestamp = 0;     // steps solved
    int64_t m_made = 0;          // particles made so far (the next one's age)
    uint32_t m_allFlags = 0;     // of all particles, this step
    uint32_t m_allGroupFlags = 0;
    // This step's sub-step, its inverse, and the quantities derived from it
    // and the radius.
    float m_h = 0.0f, m_invH = 0.0f;
    float m_diameter = 0.0f, m_invDiameter = 0.0f;
    float m_criticalVelocity = 0.0f, m_criticalPressure = 0.0f;
    float m_mass = 0.0f, m_invMass = 0.0f;
};
