// The world's particle system: liquid and soft-body particles that move with
// the world's step and meet its bodies. Its own solver (the library has
// none): particles are discs of one radius; each step finds the pairs
// closer than a diameter on a grid, gives each particle a density from the
// weights of its pairs and pushes pairs apart in proportion to the excess
// (the pressure of position-based particle fluids, applied to velocities),
// then adds what the particle flags ask for (viscosity, springs, powder,
// colour mixing), pulls elastic and rigid groups back to their shape by
// shape matching, and keeps particles out of the bodies' fixtures.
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
    // The springs that hold spring particles to their neighbours.
    int32_t SpringCount() const { return int32_t(m_springs.size()); }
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
    };
    int32_t AddParticle(uint32_t flags, PlVec position, PlVec velocity, PhysicsParticleColour colour, int64_t user,
                int32_t group);
    void RemoveZombies();
    void Reorder(const std::vector<int32_t>& order);
    void FindPairs();
    void SolveBodies(PlWorld* world, float dt);
    void SolveGroups(float dt);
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
    std::vector<float> m_weight;
    std::vector<Pair> m_pairs;
    std::vector<Spring> m_springs;
    std::vector<Group*> m_slots; // the group table; null slots are free
};
