// The world's particle system: liquid and soft-body particles that move with
// the world's step and meet its bodies. Its own solver (the library has
// none): particles are discs of one radius; each step finds the pairs
// closer than a diameter on a grid, gives each particle a density from the
// weights of its pairs and pushes pairs apart in proportion to the excess
// (the pressure of position-based particle fluids, applied to velocities),
// then adds what the particle flags ask for (viscosity, springs, powder,
// colour mixing, surface tension, static pressure, bonds on contact,
// repulsion between groups, barriers), pushes other groups out of solid
// groups, pulls elastic groups back to their shape by shape matching,
// moves rigid groups as single bodies that rest, slide and tip on the
// bodies' fixtures, and keeps particles out of the fixtures.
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
    kParticleZombie = 1u << 1,
    kParticleWall = 1u << 2,
    kParticleSpring = 1u << 3,
    kParticleElastic = 1u << 4,
    kParticleViscous = 1u << 5,
    kParticlePowder = 1u << 6,
    kParticleTensile = 1u << 7,
    kParticleColourMixing = 1u << 8,
    // Destruction, contact-listener and contact-filter requests: kept with
    // the particle for scripts to read back; the solver has no listener or
    // filter to call, so they change nothing in the step.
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
        int32_t first;    // buffer index of its first particle
        int32_t count;    // its particles are first .. first + count - 1
        uint32_t groupFlags;
        float strength;
        PlVec position;   // the group's transform (rigid groups follow their particles)
        float angle;
        int64_t user;
        PlVec origin; // the transform's position in the rest frame of the particles' centre
        // A rigid group's motion in the step being solved: its centre, the
        // velocity of the centre and the spin about it, and the position
        // correction that pushes it out of fixtures without adding speed.
        PlVec centre;
        PlVec velocity;
        float spin;
        PlVec pushVelocity;
        float pushSpin;
        // How long a rigid group has moved slower than a body's sleep
        // tolerances; past the library's time to sleep it stands still.
        float restTime;
        // Whether the solid group's depths must be found again.
        bool depthStale;
    };

    PhysicsParticles() = default;
    ~PhysicsParticles();
    PhysicsParticles(const PhysicsParticles&) = delete;
    PhysicsParticles& operator=(const PhysicsParticles&) = delete;

    // A single particle; its buffer index, or -1 at the maximum count.
    int32_t CreateParticle(uint32_t flags, PlVec position, PlVec velocity, PhysicsParticleColour colour,
                           int64_t user);
    // Marks the particle for destruction at the next step.
    void DestroyParticle(int32_t index);
    // Marks every particle inside the shape placed at (position, angle);
    // the number marked.
    int32_t DestroyInShape(const PlShape& shape, PlVec position, float angle);

    // Groups by script index (a slot of the table; -1 when not made).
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

    // One step of dt seconds in the world (gravity and bodies).
    void Step(PlWorld* world, float dt);

    int32_t Count() const { return int32_t(m_position.size()); }
    float ParticleMass() const;
    // The springs that hold spring particles to their neighbours, and the
    // bonds reactive particles made with those they touched.
    int32_t SpringCount() const { return int32_t(m_springs.size()); }
    // The particles of the i-th spring.
    void SpringEnds(int32_t i, int32_t* a, int32_t* b) const
    {
        *a = m_springs[size_t(i)].a;
        *b = m_springs[size_t(i)].b;
    }
    uint32_t& Flags(int32_t i) { return m_flags[size_t(i)]; }
    PlVec& Position(int32_t i) { return m_position[size_t(i)]; }
    PlVec& Velocity(int32_t i) { return m_velocity[size_t(i)]; }
    PhysicsParticleColour Colour(int32_t i) const { return m_colour[size_t(i)]; }
    int64_t User(int32_t i) const { return m_user[size_t(i)]; }

    // The group definition scripts fill step by step (begin, shape, points)
    // before they end it; its shape stays for the next group.
    PhysicsParticleGroupDef m_pending;

    int32_t m_maxCount = 0; // 0: no limit
    float m_radius = 1.0f;
    float m_density = 1.0f;
    float m_damping = 1.0f;
    float m_gravityScale = 1.0f;

private:
    struct Pair
    {
        int32_t a, b;
        float weight;
        PlVec normal; // from a to b
    };
    struct Spring
    {
        int32_t a, b;
        float rest;
        bool bond; // made by a reactive particle's touch: acts whatever the flags
    };
    // A rigid group's contact with a fixture.
    struct RigidContact
    {
        PlBody* body;
        PlVec normal;     // out of the fixture
        PlVec arm;        // from the group's centre to the contact point
        PlVec bodyArm;    // from the body's centre of mass to the contact point
        float separation; // negative when overlapping
        float friction;
        float bounce;     // the normal speed the contact gives back
        float normalMass, tangentMass;
        float normalImpulse, tangentImpulse, pushImpulse;
    };
    // The particles' cells of one diameter, sorted by cell.
    struct Cell
    {
        uint64_t key;
        int32_t index;
    };
    int32_t AddParticle(uint32_t flags, PlVec position, PlVec velocity, PhysicsParticleColour colour, int64_t user,
                int32_t group);
    void RemoveZombies();
    void Reorder(const std::vector<int32_t>& order);
    void FindPairs();
    void SolveStaticPressure();
    void SolvePairs(float dt);
    void SolveSprings(float dt);
    void SolveBodies(PlWorld* world, float dt);
    void SolveGroups(float dt);
    void SolveRigidContacts(PlWorld* world, Group& g, float dt);
    void SolveBarriers(float dt);
    void Integrate(float dt);
    void UpdateDepths();
    void FindPartners();
    bool Linked(int32_t a, int32_t b) const;
    // Whether the pair lies in one rigid group (its forces cancel there).
    bool SameRigidGroup(int32_t a, int32_t b) const;
    // The group's angular velocity about the centre, relative to the
    // velocity (of its centre).
    float Spin(const Group& g, PlVec centre, PlVec velocity) const;

    std::vector<uint32_t> m_flags;
    std::vector<PlVec> m_position;
    std::vector<PlVec> m_velocity;
    std::vector<PhysicsParticleColour> m_colour;
    std::vector<int64_t> m_user;
    std::vector<int32_t> m_group; // slot of the particle's group, -1 for none
    std::vector<PlVec> m_rest;    // position in its group's frame when made
    std::vector<float> m_staticPressure; // relaxed from step to step
    std::vector<float> m_depth;   // how deep in a solid group (0 outside one)
    // The particles each one is held to by springs or bonds, a fixed
    // number of places per particle (-1 empty).
    std::vector<int32_t> m_partners;
    std::vector<float> m_weight;
    std::vector<Pair> m_pairs;
    std::vector<Spring> m_springs;
    std::vector<Cell> m_cells;
    std::vector<RigidContact> m_contacts;
    std::vector<Group*> m_slots; // the group table; null slots are free
};
