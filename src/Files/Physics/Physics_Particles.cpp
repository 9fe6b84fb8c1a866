/*
 * Simulates particles that flow, stick, spring and collide with bodies. Particle data lies in
 * parallel arrays sharing one index, and groups own contiguous index ranges. Step drops marked
 * particles and derives the step's constants, then SubStep finds contacts, lets a fixed series of
 * stages change velocities, and moves the positions last. Pairs and triads record rest shapes when
 * particles are made or joined, for the spring, elastic and barrier stages to use later. Removal
 * and reordering renumber particles, so every stored index must be remapped or thrown away with
 * them.
 */
#include "Files/Physics/Physics_Particles.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{

// Particles of a group are laid a stride of 0.75 diameters apart, and each
// owns one square of that side: its mass is density × stride².
constexpr float kStride = 0.75f;
// A group whose shape would take more particles than this is refused.
constexpr int32_t kMaxGroupParticles = 1000000;
// Contacts kept per particle at most: a particle pressed to the pressure
// cap touches about a dozen others, so only particles piled on one point
// (which would touch every other one) reach it.
constexpr size_t kMaxContactsPerParticle = 32;
// The solver's strengths (what the system definition leaves at its
// defaults: scripts set only the radius, density, damping and gravity
// scale).
constexpr float kPressureStrength = 0.05f;
// The elastic and spring strengths are shares of a position error corrected per step: the solvers
// divide by the step length, and the final move multiplies by it again.
constexpr float kElasticStrength = 0.25f;
constexpr float kSpringStrength = 0.25f;
constexpr float kViscousStrength = 0.25f;
constexpr float kSurfaceTensionPressure = 0.2f;
constexpr float kSurfaceTensionNormal = 0.2f;
// The repulsive, powder and surface tension strengths multiply the critical velocity of one
// diameter per step, so they keep their effect when the radius or step length changes.
constexpr float kRepulsiveStrength = 1.0f;
constexpr float kPowderStrength = 0.5f;
constexpr float kEjectionStrength = 0.5f;
constexpr float kStaticPressureStrength = 0.2f;
// Added to the divisor in SolveStaticPressure, which keeps it above zero for a particle of weight
// 0.
constexpr float kStaticPressureRelaxation = 0.2f;
constexpr int kStaticPressureIterations = 8;
constexpr float kColourMixingStrength = 0.5f;
// A particle of the creation lattice has four neighbours at a stride, so
// weight 1: pressure starts above it and is capped at 0.25 of the critical
// pressure; a tensile contact's push at 0.5 of the critical velocity.
constexpr float kMinWeight = 1.0f;
// With a pressure strength of 0.05 the cap is met at weight 6, since 0.05 * (6 - 1) = 0.25.
constexpr float kMaxPressure = 0.25f;
constexpr float kMaxForce = 0.5f;
// Each particle of a pair takes this share of the closing speed, so at 0.5 the two together cancel
// it exactly. A larger share would turn the approach into a rebound.
constexpr float kMaxDamping = 0.5f;
constexpr float kExtraDamping = 0.5f;
// A triad's edges are at most two diameters long.
constexpr float kMaxTriadDistanceSquared = 4.0f;
// Barriers look this many steps ahead.
constexpr float kBarrierCollisionTime = 2.5f;
// A particle with less of its neighbours' weight than this is on the
// surface of its solid group.
constexpr float kSurfaceWeight = 0.8f;
// How far outside a surface a stopped particle is put (the bodies' slop).
constexpr float kLinearSlop = 0.005f;

// Cell tags: 12 bits of row (one diameter tall) above 20 bits of x in
// 1/256 of a diameter, both offset by 2048 cells.
constexpr int kXShift = 8;
constexpr int kYShift = 20;
constexpr double kXScale = double(1 << kXShift);
constexpr double kCellOffset = 2048.0;

PlVec Add(PlVec a, PlVec b)
{
    return PlVec{a.x + b.x, a.y + b.y};
}
PlVec Sub(PlVec a, PlVec b)
{
    return PlVec{a.x - b.x, a.y - b.y};
}
PlVec Mul(PlVec a, float s)
{
    return PlVec{a.x * s, a.y * s};
}
float Dot(PlVec a, PlVec b)
{
    return a.x * b.x + a.y * b.y;
}
float Cross(PlVec a, PlVec b)
{
    return a.x * b.y - a.y * b.x;
}
// The velocity of a point at r from the centre of something spinning at w.
PlVec Spun(float w, PlVec r)
{
    return PlVec{-w * r.y, w * r.x};
}
PlVec Rotate(PlVec v, float c, float s)
{
    return PlVec{c * v.x - s * v.y, s * v.x + c * v.y};
}
PlVec InvRotate(PlVec v, float c, float s)
{
    return PlVec{c * v.x + s * v.y, -s * v.x + c * v.y};
}

// The tag of a point given in diameters: wraps beyond 2048 cells from the
// origin (contacts out there can be missed, as in any cell scheme of this
// size); never undefined.
uint64_t TagPart(double v)
{
    // Bounded first (a NaN counts as 0), so that the conversion is defined.
    const double bounded = v >= -1e15 ? (v <= 1e15 ? v : 1e15) : (v < -1e15 ? -1e15 : 0.0);
    return uint64_t(int64_t(std::floor(bounded)));
}
// Orders particles by row first and by x within the row. For x = 1.5 and y = 0 the row is 2048 and
// the x part is 256 * 1.5 + 256 * 2048 = 524672, which fits below bit 20.
uint32_t Tag(float x, float y)
{
    const uint64_t r = TagPart(double(y) + kCellOffset);
    const uint64_t c = TagPart(kXScale * double(x) + kXScale * kCellOffset);
    return uint32_t((r << kYShift) + c);
}
// Moves a tag by whole cells. Unsigned wrap-around makes negative offsets subtract: (1, 1) adds
// 1048576 + 256, and (-1, 1) adds 1048576 - 256.
uint32_t RelativeTag(uint32_t tag, int32_t x, int32_t y)
{
    return tag + uint32_t(int32_t(uint32_t(y) << kYShift)) + uint32_t(int32_t(uint32_t(x) << kXShift));
}

// Whether the point (in the shape's own frame) lies in the shape, points on
// a polygon's edge included; chains and edges hold no area.
bool Inside(const PlShape& shape, PlVec p)
{
    if (shape.kind == PlShapeKind::Circle)
    {
        const PlVec d = Sub(p, shape.centre);
        return Dot(d, d) <= shape.radius * shape.radius;
    }
    // A polygon needs three corners to enclose anything, and other kinds fall out here as well.
    if (shape.kind != PlShapeKind::Polygon || shape.vertices.size() < 3)
        return false;
    // Either winding: the point is on no edge's outer side.
    int sign = 0;
    const size_t n = shape.vertices.size();
    for (size_t i = 0; i < n; ++i)
    {
        const PlVec a = shape.vertices[i];
        const PlVec b = shape.vertices[(i + 1) % n];
        const float c = Cross(Sub(b, a), Sub(p, a));
        const int s = c > 0.0f ? 1 : c < 0.0f ? -1 : 0;
        // A point exactly on an edge's line takes no side, which is what lets points on the
        // outline count as inside.
        if (s == 0)
            continue;
        if (sign == 0)
            sign = s;
        else if (s != sign)
            return false;
    }
    return true;
}

// The shape's box in its own frame; a polygon's grown by the library's skin.
void Bounds(const PlShape& shape, PlVec* lower, PlVec* upper)
{
    if (shape.kind == PlShapeKind::Circle)
    {
        *lower = Sub(shape.centre, PlVec{shape.radius, shape.radius});
        *upper = Add(shape.centre, PlVec{shape.radius, shape.radius});
        return;
    }
    // CreateGroup fills rows and columns strictly below the upper bound. The skin keeps a lattice
    // point lying exactly on a polygon's top or right edge within reach of the loop.
    constexpr float kSkin = 0.01f;
    *lower = PlVec{0.0f, 0.0f};
    *upper = PlVec{0.0f, 0.0f};
    for (size_t i = 0; i < shape.vertices.size(); ++i)
    {
        const PlVec v = shape.vertices[i];
        // The first vertex replaces the zero box, so a shape away from its origin does not get a
        // box stretched to include it.
        if (i == 0)
            *lower = *upper = v;
        lower->x = std::min(lower->x, v.x);
        lower->y = std::min(lower->y, v.y);
        upper->x = std::max(upper->x, v.x);
        upper->y = std::max(upper->y, v.y);
    }
    *lower = Sub(*lower, PlVec{kSkin, kSkin});
    *upper = Add(*upper, PlVec{kSkin, kSkin});
}

// A body's velocity at a point.
PlVec BodyVelocityAt(const PlBody* body, PlVec p)
{
    return Add(PlBody_LinearVelocity(body), Spun(PlBody_AngularVelocity(body), Sub(p, PlBody_WorldCentre(body))));
}

} // namespace

PhysicsParticles::~PhysicsParticles()
{
    // The slots own their groups. Free slots hold null, which delete accepts.
    for (Group* g : m_slots)
        delete g;
}

// With radius 0.5 the stride is 0.75 * 2 * 0.5 = 0.75, so a density of 2 gives a mass of 2 *
// 0.5625 = 1.125.
float PhysicsParticles::ParticleMass() const
{
    const float stride = kStride * 2.0f * m_radius;
    return m_density * stride * stride;
}

// Tests a density and radius before they are relied on. Both the mass and its reciprocal must be
// normal numbers, because Step divides by the mass and the stages multiply by the result. Zero,
// negative, infinite, NaN and denormal masses fail.
bool PhysicsParticles::MassHolds(float density, float radius)
{
    const float stride = kStride * 2.0f * radius;
    const float mass = density * stride * stride;
    return std::isnormal(mass) && mass > 0.0f && std::isnormal(1.0f / mass);
}

// --- Particles ---

bool PhysicsParticles::ParticleHolds(PlVec position, PlVec velocity)
{
    // A single infinite or NaN coordinate would spread through contacts to its neighbours, so such
    // a particle is reported to the library's failure handler and turned away.
    if (std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(velocity.x) &&
        std::isfinite(velocity.y))
        return true;
    PhysLib_Fail("position.IsValid() && velocity.IsValid()");
    return false;
}

// Full at the maximum count, the system recycles: each new particle that
// finds the count at the maximum first destroys the oldest particle (the
// one made first, whether or not it is already marked for destruction), and
// with it every particle marked for destruction goes at once, so that
// indices close up there and then. When the n new particles alone pass the
// maximum, the later ones recycle the first ones: those are not added.
int32_t PhysicsParticles::MakeRoom(int32_t n)
{
    // A maximum of zero or less means no limit. The sum is taken in 64 bits so that a large
    // request cannot overflow.
    if (m_maxCount <= 0 || n <= 0 || int64_t(Count()) + n <= int64_t(m_maxCount))
        return 0;
    auto marked = [this](int32_t i) { return (m_flags[size_t(i)] & kParticleZombie) != 0; };
    int64_t pending = 0;
    for (int32_t i = 0; i < Count(); ++i)
        pending += marked(i) ? 1 : 0;
    // Oldest first: as many as the n can recycle, and the marked ones they
    // may pass over.
    std::vector<int32_t> byAge(static_cast<size_t>(Count()));
    for (int32_t i = 0; i < Count(); ++i)
        byAge[size_t(i)] = i;
    // A partial sort is enough: n new particles recycle at most n old ones, and may step over at
    // most the pending marked ones on the way.
    const size_t sorted = size_t(std::min(int64_t(byAge.size()), int64_t(n) + pending));
    std::partial_sort(byAge.begin(), byAge.begin() + std::ptrdiff_t(sorted), byAge.end(),
                      [this](int32_t a, int32_t b) { return m_age[size_t(a)] < m_age[size_t(b)]; });
    int64_t count = Count();
    size_t next = 0;     // the oldest particle not yet recycled (< sorted)
    int32_t dropped = 0; // of the n, recycled by later ones of the n
    bool swept = false;  // the marked particles are gone
    // Plays the additions through on counters before touching the arrays. With a maximum of 3,
    // three unmarked old particles and n = 5, the first three additions recycle the old ones, the
    // last two each drop an earlier new one, and the result is 2.
    for (int32_t k = 0; k < n; ++k)
    {
        if (count >= int64_t(m_maxCount))
        {
            // Once the sweep has happened the particles marked earlier are gone, so they can no
            // longer be the oldest to recycle.
            while (swept && next < byAge.size() && marked(byAge[next]))
                ++next;
            if (next < byAge.size())
            {
                const int32_t oldest = byAge[next++];
                // A particle that was marked already is part of pending, which is taken off below.
                // Taking it off here too would count it twice.
                if (!marked(oldest))
                {
                    m_flags[size_t(oldest)] |= kParticleZombie;
                    --count;
                }
            }
            else
            {
                // No old particle is left, so the oldest is now one of the new ones made earlier
                // in this request.
                ++dropped;
                --count;
            }
            if (!swept)
            {
                // The first recycling takes the earlier marked particles with it, so their number
                // comes off once.
                count -= pending;
                swept = true;
            }
        }
        ++count;
    }
    // From here on old particle indices are invalid, and groups that lost their last particle may
    // have been deleted.
    if (swept)
        RemoveZombies();
    return dropped;
}

// Appends one entry to each per-particle array; they must stay equally long, since one index
// addresses them all. The age comes from a running counter, so creation order survives later
// reordering. The caller checks the values and makes room first.
int32_t PhysicsParticles::AddParticle(uint32_t flags, PlVec position, PlVec velocity, PhysicsParticleColour colour,
                                      int64_t user, int32_t group)
{
    m_flags.push_back(flags);
    m_position.push_back(position);
    m_velocity.push_back(velocity);
    m_colour.push_back(colour);
    m_user.push_back(user);
    m_group.push_back(group);
    m_age.push_back(m_made++);
    m_force.push_back(PlVec{0.0f, 0.0f});
    m_staticPressure.push_back(0.0f);
    m_depth.push_back(0.0f);
    m_weight.push_back(0.0f);
    m_proxiesStale = true;
    return Count() - 1;
}

// Returns the new index, or -1 for values that are not finite. The result of MakeRoom can be
// ignored: a full system has at least one old particle to recycle, so a single new one is not
// dropped.
int32_t PhysicsParticles::CreateParticle(uint32_t flags, PlVec position, PlVec velocity,
                                         PhysicsParticleColour colour, int64_t user)
{
    if (!ParticleHolds(position, velocity))
        return -1;
    MakeRoom(1);
    return AddParticle(flags, position, velocity, colour, user, -1);
}

// Only sets the mark, so indices stay valid for the moment. The particle leaves the arrays at the
// next step, or earlier if MakeRoom has to recycle. An index out of range is ignored.
void PhysicsParticles::DestroyParticle(int32_t index)
{
    if (index >= 0 && index < Count())
        m_flags[size_t(index)] |= kParticleZombie;
}

// Marks what lies inside the shape placed at the given position and angle. Each particle is moved
// back into the shape's own frame, so the shape need not be transformed. Particles inside that
// were already marked are counted again.
int32_t PhysicsParticles::DestroyInShape(const PlShape& shape, PlVec position, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    int32_t destroyed = 0;
    for (int32_t i = 0; i < Count(); ++i)
    {
        if (Inside(shape, InvRotate(Sub(m_position[size_t(i)], position), c, s)))
        {
            m_flags[size_t(i)] |= kParticleZombie;
            ++destroyed;
        }
    }
    return destroyed;
}

// Gives null for an ungrouped particle, for a slot out of range and for a slot whose group is
// gone, so callers need one test.
const PhysicsParticles::Group* PhysicsParticles::GroupOf(int32_t i) const
{
    const int32_t slot = m_group[size_t(i)];
    return slot >= 0 && slot < GroupSlots() ? m_slots[size_t(slot)] : nullptr;
}

bool PhysicsParticles::InRigidGroup(int32_t i) const
{
    const Group* g = GroupOf(i);
    return g != nullptr && (g->groupFlags & kParticleGroupRigid) != 0;
}

// Decides which particles may be the ends of pairs and corners of triads. A barrier particle
// therefore also needs to be a wall, spring or elastic particle, or belong to a rigid group.
bool PhysicsParticles::Connectable(int32_t i) const
{
    return (m_flags[size_t(i)] & (kParticleWall | kParticleSpring | kParticleElastic)) != 0 || InRigidGroup(i);
}

// Ungrouped particles count as full strength. Pairs and triads take the smallest strength of their
// members.
float PhysicsParticles::GroupStrength(int32_t i) const
{
    const Group* g = GroupOf(i);
    return g != nullptr ? g->strength : 1.0f;
}

// Collects a force for the next ApplyForces. The array is cleared here, at the first force after
// the last application, so while m_hasForce is false its contents are leftovers and must not be
// read. Walls take no force.
void PhysicsParticles::AddForce(int32_t i, PlVec force)
{
    if (m_flags[size_t(i)] & kParticleWall)
        return;
    if (!m_hasForce)
    {
        std::fill(m_force.begin(), m_force.end(), PlVec{0.0f, 0.0f});
        m_hasForce = true;
    }
    m_force[size_t(i)] = Add(m_force[size_t(i)], force);
}

// The normal points from a to b and the particles have equal mass, so equal and opposite changes
// keep their common momentum. A negative change pulls them together.
void PhysicsParticles::PushApart(const Contact& c, PlVec change)
{
    m_velocity[size_t(c.a)] = Sub(m_velocity[size_t(c.a)], change);
    m_velocity[size_t(c.b)] = Add(m_velocity[size_t(c.b)], change);
}

// --- Pairs and triads ---

template <typename Need> void PhysicsParticles::CreatePairsAndTriads(int32_t first, int32_t end, Need need)
{
    // Works from m_contacts, so FindContacts must have run on the current indices. Only particles
    // in [first, end) are linked, and need gets the final say; for a pair its third argument is
    // -1. The joined flags of the range let the costly triad part be skipped.
    uint32_t flags = 0;
    for (int32_t i = first; i < end; ++i)
        flags |= m_flags[size_t(i)];
    auto usable = [&](int32_t i)
    { return i >= first && i < end && (m_flags[size_t(i)] & kParticleZombie) == 0 && Connectable(i); };
    if (flags & (kParticleSpring | kParticleBarrier))
    {
        const size_t before = m_pairs.size();
        for (const Contact& c : m_contacts)
        {
            if ((c.flags & (kParticleSpring | kParticleBarrier)) == 0 || !usable(c.a) || !usable(c.b) ||
                !need(c.a, c.b, -1))
                continue;
            const PlVec d = Sub(m_position[size_t(c.b)], m_position[size_t(c.a)]);
            // The present distance becomes the rest length that SolveSpring later restores.
            m_pairs.push_back(Pair{c.a, c.b, c.flags, std::min(GroupStrength(c.a), GroupStrength(c.b)),
                                   std::sqrt(Dot(d, d))});
        }
        if (m_pairs.size() != before)
        {
            // New pairs were appended after the old ones, and the sort is stable, so unique keeps
            // the older of two equal pairs together with its original rest length.
            std::stable_sort(m_pairs.begin(), m_pairs.end(), [](const Pair& x, const Pair& y)
                             { return x.a < y.a || (x.a == y.a && x.b < y.b); });
            m_pairs.erase(std::unique(m_pairs.begin(), m_pairs.end(), [](const Pair& x, const Pair& y)
                                      { return x.a == y.a && x.b == y.b; }),
                          m_pairs.end());
        }
    }
    if ((flags & kParticleElastic) == 0)
        return;
    // Triads from a Voronoi diagram on a grid of half-stride cells over the
    // connectable particles: each 2 x 2 block of cells owned by three
    // different particles makes a triangle of them.
    std::vector<int32_t> generators;
    PlVec lower{FLT_MAX, FLT_MAX}, upper{-FLT_MAX, -FLT_MAX};
    for (int32_t i = first; i < end; ++i)
        if (usable(i))
        {
            generators.push_back(i);
            const PlVec p = m_position[size_t(i)];
            lower = PlVec{std::min(lower.x, p.x), std::min(lower.y, p.y)};
            upper = PlVec{std::max(upper.x, p.x), std::max(upper.y, p.y)};
        }
    if (generators.empty())
        return;
    // Cells are half a stride wide, so neighbours on the creation lattice lie two cells apart and
    // each can own cells of its own.
    const float stride = kStride * m_diameter;
    const float cell = stride * 0.5f;
    // A border of two strides, four cells, on each side lets the regions of outer particles spread
    // and meet beyond the particles themselves.
    lower = Sub(lower, PlVec{2.0f * stride, 2.0f * stride});
    upper = Add(upper, PlVec{2.0f * stride, 2.0f * stride});
    const double cellsX = 1.0 + std::floor(double(upper.x - lower.x) / cell);
    const double cellsY = 1.0 + std::floor(double(upper.y - lower.y) / cell);
    // Bounds the grid's memory when connectable particles lie far apart. Written as a negated test
    // so that a NaN size also ends here, before the conversion to integers.
    if (!(cellsX * cellsY <= 64.0 * double(kMaxGroupParticles)))
        return;
    const int32_t nx = int32_t(cellsX), ny = int32_t(cellsY);
    std::vector<int32_t> owner(size_t(nx) * size_t(ny), -1); // index into generators
    std::vector<PlVec> centre(generators.size());
    struct Task
    {
        int32_t x, y, k;
    };
    std::vector<Task> queue;
    for (size_t k = 0; k < generators.size(); ++k)
    {
        // Centres are kept in cell units relative to the grid's corner, so they compare directly
        // with cell coordinates.
        const PlVec p = Mul(Sub(m_position[size_t(generators[k])], lower), 1.0f / cell);
        centre[k] = p;
        const int32_t x = int32_t(p.x), y = int32_t(p.y);
        if (x >= 0 && y >= 0 && x < nx && y < ny)
            queue.push_back(Task{x, y, int32_t(k)});
    }
    auto at = [&](int32_t x, int32_t y) -> int32_t& { return owner[size_t(x) + size_t(y) * size_t(nx)]; };
    auto around = [&](std::vector<Task>& q, const Task& t)
    {
        if (t.x > 0)
            q.push_back(Task{t.x - 1, t.y, t.k});
        if (t.y > 0)
            q.push_back(Task{t.x, t.y - 1, t.k});
        if (t.x < nx - 1)
            q.push_back(Task{t.x + 1, t.y, t.k});
        if (t.y < ny - 1)
            q.push_back(Task{t.x, t.y + 1, t.k});
    };
    // Flood outwards breadth first (the queue read from its front).
    for (size_t q = 0; q < queue.size(); ++q)
    {
        // The task is copied because around appends to the same vector, and a reference could be
        // left dangling when it grows.
        const Task t = queue[q];
        // The first owner to arrive keeps the cell. Breadth-first order makes that the one fewest
        // cell steps away, which only approximates the nearest by straight distance; the second
        // pass corrects this.
        if (at(t.x, t.y) < 0)
        {
            at(t.x, t.y) = t.k;
            around(queue, t);
        }
    }
    // Then, where neighbouring cells have different owners, each owner tries
    // the other's cell and the nearer one to the cell's corner keeps it.
    std::vector<Task> pending;
    for (int32_t y = 0; y < ny; ++y)
        for (int32_t x = 0; x < nx - 1; ++x)
            if (at(x, y) != at(x + 1, y))
            {
                // Both directions are queued, since either owner may turn out to be the nearer one
                // for the other's cell.
                pending.push_back(Task{x, y, at(x + 1, y)});
                pending.push_back(Task{x + 1, y, at(x, y)});
            }
    for (int32_t y = 0; y < ny - 1; ++y)
        for (int32_t x = 0; x < nx; ++x)
            if (at(x, y) != at(x, y + 1))
            {
                pending.push_back(Task{x, y, at(x, y + 1)});
                pending.push_back(Task{x, y + 1, at(x, y)});
            }
    for (size_t q = 0; q < pending.size(); ++q)
    {
        const Task t = pending[q];
        const int32_t a = at(t.x, t.y);
        if (a == t.k || a < 0)
            continue;
        const PlVec da = Sub(centre[size_t(a)], PlVec{float(t.x), float(t.y)});
        const PlVec db = Sub(centre[size_t(t.k)], PlVec{float(t.x), float(t.y)});
        // The owner changes only for a strictly nearer particle. The distance stored for a cell
        // therefore falls at every change, and the queue runs dry instead of two equal owners
        // trading a cell for ever.
        if (Dot(da, da) > Dot(db, db))
        {
            at(t.x, t.y) = t.k;
            around(pending, t);
        }
    }
    const size_t before = m_triads.size();
    const float maxDistanceSquared = kMaxTriadDistanceSquared * m_diameter * m_diameter;
    auto emit = [&](int32_t ka, int32_t kb, int32_t kc)
    {
        // The arguments index generators, and are turned into particle indices here.
        const int32_t a = generators[size_t(ka)], b = generators[size_t(kb)], c = generators[size_t(kc)];
        const uint32_t f = m_flags[size_t(a)] | m_flags[size_t(b)] | m_flags[size_t(c)];
        if ((f & kParticleElastic) == 0 || !need(a, b, c))
            return;
        const PlVec pa = m_position[size_t(a)], pb = m_position[size_t(b)], pc = m_position[size_t(c)];
        const PlVec dab = Sub(pa, pb), dbc = Sub(pb, pc), dca = Sub(pc, pa);
        if (!(Dot(dab, dab) < maxDistanceSquared && Dot(dbc, dbc) < maxDistanceSquared &&
              Dot(dca, dca) < maxDistanceSquared))
            return;
        // The rest triangle is stored as offsets from its centroid, which sum to zero. Corners
        // (0,0), (3,0) and (0,3) have the centroid (1,1) and give (-1,-1), (2,-1) and (-1,2).
        const PlVec ba = Sub(pb, pa), ca = Sub(pc, pa);
        const PlVec mid = Mul(Add(ba, ca), 1.0f / 3.0f);
        m_triads.push_back(Triad{a, b, c, f,
                                 std::min({GroupStrength(a), GroupStrength(b), GroupStrength(c)}),
                                 Mul(mid, -1.0f), Sub(ba, mid), Sub(ca, mid)});
    };
    for (int32_t y = 0; y < ny - 1; ++y)
        for (int32_t x = 0; x < nx - 1; ++x)
        {
            // The block is cut along the diagonal from b to c. Four different owners give two
            // triangles, three give one, and b equal to c gives none, because both triangles would
            // need them to differ.
            const int32_t a = at(x, y), b = at(x + 1, y), c = at(x, y + 1), e = at(x + 1, y + 1);
            if (b == c || a < 0 || b < 0 || c < 0 || e < 0)
                continue;
            if (a != b && a != c)
                emit(a, b, c);
            if (e != b && e != c)
                emit(b, e, c);
        }
    if (m_triads.size() != before)
    {
        // As with pairs, the stable sort puts an existing triad before a new one with the same
        // corners, so its rest shape survives.
        std::stable_sort(m_triads.begin(), m_triads.end(), [](const Triad& x, const Triad& y)
                         {
                             if (x.a != y.a)
                                 return x.a < y.a;
                             if (x.b != y.b)
                                 return x.b < y.b;
                             return x.c < y.c;
                         });
        m_triads.erase(std::unique(m_triads.begin(), m_triads.end(), [](const Triad& x, const Triad& y)
                                   { return x.a == y.a && x.b == y.b && x.c == y.c; }),
                       m_triads.end());
    }
}

// --- Groups ---

int32_t PhysicsParticles::FreeSlot()
{
    // Reuses the lowest empty slot, otherwise grows the table by about half: lengths go 0, 1, 3,
    // 6, 10. Slots are not moved or closed up, so a group's index stays valid as long as the group
    // lives.
    for (size_t i = 0; i < m_slots.size(); ++i)
        if (m_slots[i] == nullptr)
            return int32_t(i);
    const size_t length = m_slots.size();
    m_slots.resize((length * 3 + 3) / 2, nullptr);
    return int32_t(length);
}

// Fills a circle or polygon with particles and returns the group's slot, or -1 when nothing was
// made. Refusals come before MakeRoom, so a failed call does not recycle existing particles.
int32_t PhysicsParticles::CreateGroup(const PhysicsParticleGroupDef& def)
{
    if (def.shape.kind != PlShapeKind::Circle && def.shape.kind != PlShapeKind::Polygon)
        return -1;
    if (def.shape.kind == PlShapeKind::Polygon)
    {
        if (const char* fault = PlShape_PolygonFault(def.shape.vertices))
        {
            PhysLib_Fail(fault);
            return -1;
        }
    }
    // Set here because the radius may have changed since the last contact search, and the stride
    // depends on it.
    m_diameter = 2.0f * m_radius;
    const float stride = kStride * m_diameter;
    PlVec lower, upper;
    Bounds(def.shape, &lower, &upper);
    // A shape that would hold millions of particles of this radius (a
    // radius or a shape far out of scale) is refused rather than filled.
    const double cells = (double(upper.x - lower.x) / stride + 2.0) * (double(upper.y - lower.y) / stride + 2.0);
    if (!(cells <= double(kMaxGroupParticles)))
    {
        PhysLib_Fail("the group's shape holds too many particles of this radius");
        return -1;
    }

    // The lattice is aligned to the shape's own origin, filled row by row
    // from the bottom, each row from the left. Every particle is laid out
    // and checked first, so that a group that cannot be made leaves nothing
    // behind (a spin far too fast for the shape's size gives its outer
    // particles no finite velocity).
    std::vector<PlVec> positions, velocities;
    const float c = std::cos(def.angle), s = std::sin(def.angle);
    // Rounds down to a multiple of the stride: with a stride of 1.5 and a lower bound of -2, the
    // first line is at -3. Points outside the shape are filtered by Inside.
    const float y0 = std::floor(lower.y / stride) * stride, x0 = std::floor(lower.x / stride) * stride;
    for (float y = y0; y < upper.y; y += stride)
    {
        for (float x = x0; x < upper.x; x += stride)
        {
            const PlVec local{x, y};
            if (Inside(def.shape, local))
            {
                // The test was made in the shape's frame, and the turn comes after it, so the
                // lattice turns with the shape. The spin's velocity uses the turned offset r.
                const PlVec r = Rotate(local, c, s);
                const PlVec position = Add(def.position, r);
                const PlVec velocity = Add(def.linearVelocity, Spun(def.angularVelocity, r));
                if (!ParticleHolds(position, velocity))
                    return -1;
                positions.push_back(position);
                velocities.push_back(velocity);
            }
            // Far from the origin a small stride can vanish in float rounding. The coordinate
            // would then stop advancing and the loop would not end.
            if (x + stride == x)
                break;
        }
        if (y + stride == y)
            break;
    }
    // Nothing fits in the shape: the group is not kept, unless it may be
    // empty.
    if (positions.empty() && (def.groupFlags & kParticleGroupCanBeEmpty) == 0)
        return -1;
    // May renumber existing particles, which is why the first index is read from Count only
    // afterwards.
    const int32_t dropped = MakeRoom(int32_t(positions.size()));
    // The slot is taken once the room is made: a group the recycling
    // emptied has given its slot back by then.
    const int32_t slot = FreeSlot();
    Group* group = new Group();
    group->groupFlags = def.groupFlags;
    group->strength = def.strength;
    group->position = def.position;
    group->angle = def.angle;
    group->user = def.user;
    group->timestamp = -1;
    group->needsDepth = (def.groupFlags & kParticleGroupSolid) != 0;
    m_slots[size_t(slot)] = group;
    const int32_t first = Count();
    // The first dropped positions are skipped, as later ones of this same group would have
    // recycled them.
    for (size_t k = size_t(dropped); k < positions.size(); ++k)
        AddParticle(def.flags, positions[k], velocities[k], def.colour, def.user, slot);
    // Appending without a break makes the group one contiguous range, which the loops over first
    // and count depend on.
    group->first = first;
    group->count = Count() - first;
    // The new particles are in no contact yet, and CreatePairsAndTriads links spring and barrier
    // particles only through contacts.
    FindContacts();
    CreatePairsAndTriads(first, Count(), [](int32_t, int32_t, int32_t) { return true; });
    return slot;
}

const PhysicsParticles::Group* PhysicsParticles::GetGroup(int32_t index) const
{
    if (index < 0 || index >= GroupSlots())
        return nullptr;
    return m_slots[size_t(index)];
}

void PhysicsParticles::UpdateGroupRanges()
{
    // Rebuilds each group's range from the slot stored per particle. The count spans from the
    // first member to the last, so it is right only while members lie side by side.
    for (Group* g : m_slots)
        if (g != nullptr)
        {
            g->first = -1;
            g->count = 0;
        }
    for (int32_t i = 0; i < Count(); ++i)
    {
        // A particle whose group is gone belongs to none.
        Group* g = const_cast<Group*>(GroupOf(i));
        if (g == nullptr)
        {
            // Clearing the stale slot number keeps the particle from joining whatever group later
            // takes that slot.
            m_group[size_t(i)] = -1;
            continue;
        }
        if (g->first < 0)
            g->first = i;
        g->count = i - g->first + 1;
    }
    // A group without members gets the empty range starting at 0, so loops over it do nothing and
    // no negative index remains.
    for (Group* g : m_slots)
        if (g != nullptr && g->first < 0)
            g->first = 0;
}

void PhysicsParticles::Reorder(const std::vector<int32_t>& order)
{
    // order[k] is the old index of the particle that goes to k; particles
    // missing from it are dropped, with every pair and triad they were in.
    std::vector<int32_t> newIndex(m_flags.size(), -1);
    // Entries left at -1 belong to particles that are being dropped.
    for (size_t k = 0; k < order.size(); ++k)
        newIndex[size_t(order[k])] = int32_t(k);
    auto permute = [&order](auto& v)
    {
        std::remove_reference_t<decltype(v)> out;
        out.reserve(order.size());
        for (int32_t i : order)
            out.push_back(v[size_t(i)]);
        v.swap(out);
    };
    // Each array filled by AddParticle must appear in this list. One left out would keep its old
    // order and length, and its values would belong to the wrong particles.
    permute(m_flags);
    permute(m_position);
    permute(m_velocity);
    permute(m_colour);
    permute(m_user);
    permute(m_group);
    permute(m_age);
    permute(m_force);
    permute(m_staticPressure);
    permute(m_depth);
    permute(m_weight);
    size_t kept = 0;
    for (const Pair& p : m_pairs)
    {
        const int32_t a = newIndex[size_t(p.a)], b = newIndex[size_t(p.b)];
        if (a >= 0 && b >= 0)
        {
            // Compacts in place. The write position does not pass the read position, so no unread
            // pair is overwritten.
            m_pairs[kept] = p;
            m_pairs[kept].a = a;
            m_pairs[kept].b = b;
            ++kept;
        }
    }
    m_pairs.resize(kept);
    kept = 0;
    for (const Triad& t : m_triads)
    {
        const int32_t a = newIndex[size_t(t.a)], b = newIndex[size_t(t.b)], c = newIndex[size_t(t.c)];
        if (a >= 0 && b >= 0 && c >= 0)
        {
            m_triads[kept] = t;
            m_triads[kept].a = a;
            m_triads[kept].b = b;
            m_triads[kept].c = c;
            ++kept;
        }
    }
    m_triads.resize(kept);
    // Contacts still hold old indices and are discarded rather than remapped. Whoever needs them
    // next must call FindContacts.
    m_contacts.clear();
    m_bodyContacts.clear();
    m_proxiesStale = true;
    // Counts from before the change show which groups lost particles. A pure reordering leaves
    // them equal, and such groups keep their statistics and depths.
    std::vector<int32_t> before(m_slots.size(), 0);
    for (size_t k = 0; k < m_slots.size(); ++k)
        if (m_slots[k] != nullptr)
            before[k] = m_slots[k]->count;
    UpdateGroupRanges();
    for (size_t k = 0; k < m_slots.size(); ++k)
    {
        Group*& g = m_slots[k];
        if (g == nullptr || g->count == before[k])
            continue;
        // Marks the cached mass, centre and velocities as out of date, because they were summed
        // over particles that have gone.
        g->timestamp = -1;
        if (g->groupFlags & kParticleGroupSolid)
            g->needsDepth = true;
        // A group left without particles goes (the library destroys such
        // groups itself), freeing its slot, unless it may be empty.
        if (g->count == 0 && (g->groupFlags & kParticleGroupCanBeEmpty) == 0)
        {
            delete g;
            g = nullptr;
        }
    }
}

void PhysicsParticles::RemoveZombies()
{
    // Survivors keep their relative order, so group ranges stay contiguous after the gaps close.
    std::vector<int32_t> order;
    order.reserve(m_flags.size());
    for (int32_t i = 0; i < Count(); ++i)
        if ((m_flags[size_t(i)] & kParticleZombie) == 0)
            order.push_back(i);
    Reorder(order);
}

// Merges the second group into the first, whose slot, strength, transform and user value remain.
// With ten particles, the first group at 0 to 2 and the second at 5 and 6, the others move to 0 to
// 4, the first group to 5 to 7 and the second to 8 and 9.
void PhysicsParticles::JoinGroups(int32_t to, int32_t from)
{
    if (to == from || GetGroup(to) == nullptr || GetGroup(from) == nullptr)
        return;
    // The first group's particles, then the second's, go to the end of the
    // buffer, each in its own order.
    std::vector<int32_t> order;
    order.reserve(m_flags.size());
    for (int32_t i = 0; i < Count(); ++i)
        if (m_group[size_t(i)] != to && m_group[size_t(i)] != from)
            order.push_back(i);
    for (int32_t i = 0; i < Count(); ++i)
        if (m_group[size_t(i)] == to)
            order.push_back(i);
    for (int32_t i = 0; i < Count(); ++i)
        if (m_group[size_t(i)] == from)
            order.push_back(i);
    Reorder(order);
    Group* a = m_slots[size_t(to)];
    Group* b = m_slots[size_t(from)];
    const int32_t split = a->first + a->count;
    const int32_t first = std::min(a->first, b->first), end = std::max(split, b->first + b->count);
    // Reorder has just discarded the contacts, and the new links are made from them.
    FindContacts();
    // Only what links the two groups is added.
    CreatePairsAndTriads(first, end,
                         [split](int32_t i, int32_t j, int32_t k)
                         {
                             // For a pair k is -1, which must not count as a member of the first
                             // group; the second test needs no such guard, as -1 lies below split.
                             const bool anyA = i < split || j < split || (k >= 0 && k < split);
                             const bool anyB = i >= split || j >= split || k >= split;
                             return anyA && anyB;
                         });
    // The particles change group only after the links are made, because strength and rigidity are
    // looked up through each particle's own group there.
    for (int32_t i = 0; i < Count(); ++i)
        if (m_group[size_t(i)] == from)
            m_group[size_t(i)] = to;
    a->groupFlags |= b->groupFlags;
    if (a->groupFlags & kParticleGroupSolid)
        a->needsDepth = true;
    // The mass and motion now cover more particles, and the flags may have changed, so the cached
    // statistics no longer apply.
    a->timestamp = -1;
    delete b;
    m_slots[size_t(from)] = nullptr;
    UpdateGroupRanges();
}

void PhysicsParticles::DestroyGroup(int32_t index)
{
    const Group* g = GetGroup(index);
    if (g == nullptr)
        return;
    // The slot is free at once; the particles go at the next step.
    for (int32_t i = g->first; i < g->first + g->count; ++i)
    {
        // The slot number is cleared with the mark. Otherwise a group created in the freed slot
        // before the next step would claim these particles.
        m_flags[size_t(i)] |= kParticleZombie;
        m_group[size_t(i)] = -1;
        m_depth[size_t(i)] = 0.0f;
    }
    delete m_slots[size_t(index)];
    m_slots[size_t(index)] = nullptr;
}

uint32_t PhysicsParticles::GroupFlags(int32_t index) const
{
    const Group* g = GetGroup(index);
    return g != nullptr ? g->groupFlags : 0u;
}

// A change of the solid flag in either direction asks for the depths again at the next step. Other
// flags need no preparation. An unknown index is ignored.
void PhysicsParticles::SetGroupFlags(int32_t index, uint32_t flags)
{
    if (Group* g = const_cast<Group*>(GetGroup(index)))
    {
        if ((g->groupFlags ^ flags) & kParticleGroupSolid)
            g->needsDepth = true;
        g->groupFlags = flags;
    }
}

// Computes mass, centre and motion at most once per timestamp and caches them in the group, hence
// the cast in a const method. The rigid stages rely on this: they write impulses straight into the
// cached velocity, and a recomputation in the same sub-step would wipe them out.
void PhysicsParticles::UpdateStatistics(const Group& cg) const
{
    if (cg.timestamp == m_timestamp)
        return;
    Group& g = const_cast<Group&>(cg);
    const float m = ParticleMass();
    // Summed in double so that large groups do not lose the contribution of later particles to
    // rounding.
    double cx = 0.0, cy = 0.0, vx = 0.0, vy = 0.0;
    for (int32_t i = g.first; i < g.first + g.count; ++i)
    {
        cx += double(m_position[size_t(i)].x);
        cy += double(m_position[size_t(i)].y);
        vx += double(m_velocity[size_t(i)].x);
        vy += double(m_velocity[size_t(i)].y);
    }
    g.mass = m * float(g.count);
    if (g.count > 0)
    {
        g.centre = PlVec{float(cx / g.count), float(cy / g.count)};
        g.velocity = PlVec{float(vx / g.count), float(vy / g.count)};
    }
    else
    {
        g.centre = g.velocity = PlVec{0.0f, 0.0f};
    }
    double inertia = 0.0, angular = 0.0;
    // A second pass, since offsets and relative velocities need the finished means. Two particles
    // of mass 1 at x = -1 and 1, moving at y speeds -1 and 1, give inertia 2 and angular momentum
    // 2, so they spin at 1.
    for (int32_t i = g.first; i < g.first + g.count; ++i)
    {
        const PlVec r = Sub(m_position[size_t(i)], g.centre);
        const PlVec v = Sub(m_velocity[size_t(i)], g.velocity);
        inertia += double(Dot(r, r));
        angular += double(Cross(r, v));
    }
    g.inertia = float(double(m) * inertia);
    // One particle, or several at one point, has no inertia; the spin is then 0 instead of a
    // division by zero.
    g.angularVelocity = g.inertia > 0.0f ? float(double(m) * angular / double(g.inertia)) : 0.0f;
    g.timestamp = m_timestamp;
}

// Common entry for the group getters: null for an index without a group, otherwise a group with
// current statistics.
const PhysicsParticles::Group* PhysicsParticles::Statistics(int32_t index) const
{
    const Group* g = GetGroup(index);
    if (g != nullptr)
        UpdateStatistics(*g);
    return g;
}

float PhysicsParticles::GroupMass(int32_t index) const
{
    const Group* g = Statistics(index);
    return g != nullptr ? g->mass : 0.0f;
}

float PhysicsParticles::GroupInertia(int32_t index) const
{
    const Group* g = Statistics(index);
    return g != nullptr ? g->inertia : 0.0f;
}

PlVec PhysicsParticles::GroupCentre(int32_t index) const
{
    const Group* g = Statistics(index);
    return g != nullptr ? g->centre : PlVec{0.0f, 0.0f};
}

PlVec PhysicsParticles::GroupVelocity(int32_t index) const
{
    const Group* g = Statistics(index);
    return g != nullptr ? g->velocity : PlVec{0.0f, 0.0f};
}

float PhysicsParticles::GroupAngularVelocity(int32_t index) const
{
    const Group* g = Statistics(index);
    return g != nullptr ? g->angularVelocity : 0.0f;
}

// In a rigid group the particle's stored velocity lags behind impulses given to the group until
// SolveRigid runs, so the velocity is derived from the group's motion instead.
PlVec PhysicsParticles::VelocityOf(int32_t i) const
{
    const Group* g = GroupOf(i);
    if (g == nullptr || (g->groupFlags & kParticleGroupRigid) == 0)
        return m_velocity[size_t(i)];
    UpdateStatistics(*g);
    return Add(g->velocity, Spun(g->angularVelocity, Sub(m_position[size_t(i)], g->centre)));
}

// --- Contacts ---

void PhysicsParticles::SortProxies()
{
    const int32_t n = Count();
    // After particles were added, removed or reordered the old order means nothing, so the list
    // restarts in index order.
    if (m_proxiesStale || m_proxies.size() != size_t(n))
    {
        m_proxies.resize(size_t(n));
        for (int32_t i = 0; i < n; ++i)
            m_proxies[size_t(i)].index = i;
        m_proxiesStale = false;
    }
    for (Proxy& p : m_proxies)
    {
        const PlVec x = m_position[size_t(p.index)];
        p.tag = Tag(x.x * m_invDiameter, x.y * m_invDiameter);
    }
    // From one step to the next particles move at most a diameter, so the
    // last order is nearly right and an insertion sort finishes it in about
    // linear time; where many particles changed rows (a falling block, new
    // particles) a radix sort on the tags takes over. Both keep the order
    // of equal tags, so the order is the same on every run.
    size_t budget = m_proxies.size() * 2 + 64;
    for (size_t i = 1; i < m_proxies.size(); ++i)
    {
        const Proxy p = m_proxies[i];
        size_t j = i;
        while (j > 0 && p.tag < m_proxies[j - 1].tag)
        {
            m_proxies[j] = m_proxies[j - 1];
            --j;
            // The budget is two moves per particle plus 64, so 1000 particles allow 2064. The
            // proxy in hand is put back before leaving, otherwise the radix sort would see one
            // entry twice and another not at all.
            if (--budget == 0)
            {
                m_proxies[j] = p;
                RadixSortProxies();
                return;
            }
        }
        m_proxies[j] = p;
    }
}

void PhysicsParticles::RadixSortProxies()
{
    m_proxiesSpare.resize(m_proxies.size());
    // Four passes of eight bits, lowest byte first; each pass must keep the order of equal bytes
    // for the earlier ones to count.
    for (int shift = 0; shift < 32; shift += 8)
    {
        size_t counts[257] = {};
        // Counting one place further up makes the running sum hold each byte value's start
        // position, which then moves along as entries are placed.
        for (const Proxy& p : m_proxies)
            ++counts[((p.tag >> shift) & 0xFF) + 1];
        for (int k = 0; k < 256; ++k)
            counts[k + 1] += counts[k];
        for (const Proxy& p : m_proxies)
            m_proxiesSpare[counts[(p.tag >> shift) & 0xFF]++] = p;
        m_proxies.swap(m_proxiesSpare);
    }
}

void PhysicsParticles::FindContacts()
{
    // Derived from the radius again here, because this also runs outside Step, where the radius
    // may have been changed.
    m_diameter = 2.0f * m_radius;
    m_invDiameter = 1.0f / m_diameter;
    SortProxies();
    m_contacts.clear();
    const float d2 = m_diameter * m_diameter;
    const Proxy* proxies = m_proxies.data();
    const size_t n = m_proxies.size();
    const PlVec* position = m_position.data();
    const uint32_t* flags = m_flags.data();
    // The limit applies to the list as a whole, not to one particle: 100 particles share 3200
    // contacts however they are spread.
    const size_t most = n * kMaxContactsPerParticle;
    auto add = [&](int32_t a, int32_t b)
    {
        const PlVec d = Sub(position[b], position[a]);
        const float dist2 = Dot(d, d);
        // Particles exactly a diameter apart do not touch, so a stored contact has a distance
        // below the diameter.
        if (dist2 >= d2 || m_contacts.size() >= most)
            return;
        const float dist = std::sqrt(dist2);
        // Two particles at one point push apart along a fixed direction.
        const PlVec normal = dist > 0.0f ? Mul(d, 1.0f / dist) : PlVec{0.0f, 1.0f};
        // The weight falls from 1 at the same point to 0 at a diameter: with diameter 1 and
        // distance 0.25 it is 0.75. The flags are the union of both particles, so stages test a
        // contact once for either side.
        m_contacts.push_back(Contact{a, b, flags[a] | flags[b], 1.0f - dist * m_invDiameter, normal});
    };
    // Tags ascend, so the start of the next row's window only moves forward, and one cursor serves
    // the whole loop.
    size_t below = 0;
    for (size_t i = 0; i < n && m_contacts.size() < most; ++i)
    {
        const uint32_t tag = proxies[i].tag;
        const int32_t a = proxies[i].index;
        // The rest of its row up to a cell to the right ...
        const uint32_t right = RelativeTag(tag, 1, 0);
        // Looks only at later proxies, and the row search below looks only upwards, so a pair is
        // found from one side and stored once.
        for (size_t j = i + 1; j < n && proxies[j].tag <= right; ++j)
            add(a, proxies[j].index);
        // ... and the next row from a cell to the left to a cell to the right.
        const uint32_t bottomLeft = RelativeTag(tag, -1, 1);
        const uint32_t bottomRight = RelativeTag(tag, 1, 1);
        if (bottomLeft < tag)
            continue; // past the last row of tags
        while (below < n && proxies[below].tag < bottomLeft)
            ++below;
        for (size_t j = below; j < n && proxies[j].tag <= bottomRight; ++j)
            add(a, proxies[j].index);
    }
}

// Calls fn(i) for every particle of the tag rows the box covers (grown by a
// cell each way) whose x lies within the grown box.
template <typename Fn> void PhysicsParticles::ForInside(PlVec lower, PlVec upper, Fn fn) const
{
    const uint32_t lowerTag = Tag(lower.x * m_invDiameter - 1.0f, lower.y * m_invDiameter - 1.0f);
    const uint32_t upperTag = Tag(upper.x * m_invDiameter + 1.0f, upper.y * m_invDiameter + 1.0f);
    // A box that wraps around the tag range has its corners in the wrong order and yields nothing.
    if (upperTag < lowerTag)
        return;
    const float x0 = lower.x - m_diameter, x1 = upper.x + m_diameter;
    // The search needs proxies sorted by their tags. Positions do not change until the end of
    // SubStep, so the tags made by FindContacts still fit when the later stages ask.
    auto it = std::lower_bound(m_proxies.begin(), m_proxies.end(), lowerTag,
                               [](const Proxy& p, uint32_t t) { return p.tag < t; });
    for (; it != m_proxies.end() && it->tag <= upperTag; ++it)
    {
        // The tag range runs through whole rows between the corners, so particles far to either
        // side are filtered by x here.
        const float x = m_position[size_t(it->index)].x;
        if (x >= x0 && x <= x1)
            fn(it->index);
    }
}

// Lists the particles lying less than a diameter from a body's shape, with all the solvers need to
// exchange impulses. Without a world or particles the list is simply empty.
void PhysicsParticles::FindBodyContacts(PlWorld* world)
{
    m_bodyContacts.clear();
    if (world == nullptr || Count() == 0)
        return;
    PlVec lower{FLT_MAX, FLT_MAX}, upper{-FLT_MAX, -FLT_MAX};
    for (const PlVec& p : m_position)
    {
        lower = PlVec{std::min(lower.x, p.x), std::min(lower.y, p.y)};
        upper = PlVec{std::max(upper.x, p.x), std::max(upper.y, p.y)};
    }
    // A shape just outside the particles' box can still be within contact distance, so the query
    // reaches one diameter further.
    lower = Sub(lower, PlVec{m_diameter, m_diameter});
    upper = Add(upper, PlVec{m_diameter, m_diameter});
    PlWorld_QueryParticleShapes(world, lower, upper, &m_shapes);
    for (const PlParticleShape& shape : m_shapes)
    {
        PlBody* body = shape.body;
        const float bodyInvMass = PlBody_InvMass(body);
        const float bodyInvInertia = PlBody_InvInertia(body);
        const PlVec bodyCentre = PlBody_WorldCentre(body);
        ForInside(shape.lower, shape.upper,
                  [&](int32_t i)
                  {
                      const PlVec p = m_position[size_t(i)];
                      float distance;
                      PlVec normal;
                      PlParticleShape_Distance(shape, p, &distance, &normal);
                      if (!(distance < m_diameter))
                          return;
                      // Reversed so that it points from the particle to the body, matching
                      // particle contacts, where it points from a to b. The solvers subtract along
                      // it to push the particle away.
                      const PlVec n{-normal.x, -normal.y};
                      // An inverse mass of zero makes a wall particle immovable in the impulse
                      // calculation.
                      const float particleInvMass = (m_flags[size_t(i)] & kParticleWall) ? 0.0f : m_invMass;
                      const float t = Cross(Sub(p, bodyCentre), n);
                      // The inverse mass felt along the normal, including the body's turning
                      // through the lever arm t. Against a body with no inverse mass or inertia
                      // the contact mass is the particle's own. A wall against such a body sums to
                      // 0, and the mass is set to 0 so no impulse passes.
                      const float sum = particleInvMass + bodyInvMass + bodyInvInertia * t * t;
                      m_bodyContacts.push_back(
                          BodyContact{i, body, 1.0f - distance * m_invDiameter, n, sum > 0.0f ? 1.0f / sum : 0.0f});
                  });
    }
}

// The weight measures crowding: the sum over the contacts of a particle, with bodies counted too.
// The pressure and tensile stages read it, so it must follow both contact searches.
void PhysicsParticles::ComputeWeights()
{
    float* weight = m_weight.data();
    std::fill(m_weight.begin(), m_weight.end(), 0.0f);
    for (const BodyContact& c : m_bodyContacts)
        weight[c.index] += c.weight;
    for (const Contact& c : m_contacts)
    {
        weight[c.a] += c.weight;
        weight[c.b] += c.weight;
    }
}

// --- The stages ---

void PhysicsParticles::ComputeDepth()
{
    // How deep each particle of a solid group lies below its surface, by
    // relaxation over the contacts inside the group, once per change.
    auto updating = [&](int32_t i)
    {
        const Group* g = GroupOf(i);
        return g != nullptr && g->needsDepth;
    };
    std::vector<const Contact*> inside;
    // Contacts across groups are left out, so touching another group does not make a particle
    // count as deeper inside its own.
    for (const Contact& c : m_contacts)
        if (m_group[size_t(c.a)] >= 0 && m_group[size_t(c.a)] == m_group[size_t(c.b)] && updating(c.a))
            inside.push_back(&c);
    m_scratch.assign(m_flags.size(), 0.0f);
    for (const Contact* c : inside)
    {
        m_scratch[size_t(c->a)] += c->weight;
        m_scratch[size_t(c->b)] += c->weight;
    }
    for (int32_t i = 0; i < Count(); ++i)
        if (updating(i))
            m_depth[size_t(i)] = m_scratch[size_t(i)] < kSurfaceWeight ? 0.0f : FLT_MAX;
    // A bound on the sweeps: 100 particles allow 10. It usually ends sooner, when a sweep changes
    // nothing.
    const int32_t iterations = int32_t(std::sqrt(double(Count())));
    for (int32_t t = 0; t < iterations; ++t)
    {
        bool updated = false;
        for (const Contact* c : inside)
        {
            // One minus the weight is the pair's distance in diameters. A particle can be no
            // deeper than its neighbour's depth plus that distance.
            const float r = 1.0f - c->weight;
            float& ap = m_depth[size_t(c->a)];
            float& bp = m_depth[size_t(c->b)];
            const float ap2 = bp + r, bp2 = ap + r;
            if (ap > ap2)
            {
                ap = ap2;
                updated = true;
            }
            if (bp > bp2)
            {
                bp = bp2;
                updated = true;
            }
        }
        if (!updated)
            break;
    }
    for (int32_t i = 0; i < Count(); ++i)
        if (updating(i))
        {
            float& p = m_depth[size_t(i)];
            // Turns diameters into length. A particle the sweeps did not reach from a surface gets
            // 0, not the huge starting value.
            p = p < FLT_MAX ? p * m_diameter : 0.0f;
        }
    for (Group* g : m_slots)
        if (g != nullptr)
            g->needsDepth = false;
}

void PhysicsParticles::ApplyForces()
{
    // Force times step length over mass is the velocity change. Only the flag is reset afterwards;
    // AddForce clears the array when it next needs it.
    const float k = m_h * m_invMass;
    for (size_t i = 0; i < m_velocity.size(); ++i)
        m_velocity[i] = Add(m_velocity[i], Mul(m_force[i], k));
    m_hasForce = false;
}

void PhysicsParticles::SolveViscous()
{
    for (const BodyContact& c : m_bodyContacts)
    {
        if ((m_flags[size_t(c.index)] & kParticleViscous) == 0)
            continue;
        const PlVec p = m_position[size_t(c.index)];
        PlVec& v = m_velocity[size_t(c.index)];
        // Moves the velocities towards each other by an impulse in proportion to their difference.
        // The body receives the opposite impulse at the particle's position, so momentum is kept.
        const PlVec f = Mul(Sub(BodyVelocityAt(c.body, p), v), kViscousStrength * c.mass * c.weight);
        v = Add(v, Mul(f, m_invMass));
        PlBody_ApplyLinearImpulse(c.body, Mul(f, -1.0f), p);
    }
    for (const Contact& c : m_contacts)
    {
        if ((c.flags & kParticleViscous) == 0)
            continue;
        PlVec& va = m_velocity[size_t(c.a)];
        PlVec& vb = m_velocity[size_t(c.b)];
        // Between particles the equal masses cancel out, so the exchange is written directly as a
        // velocity change.
        const PlVec f = Mul(Sub(vb, va), kViscousStrength * c.weight);
        va = Add(va, f);
        vb = Sub(vb, f);
    }
}

void PhysicsParticles::SolveRepulsive()
{
    const float k = kRepulsiveStrength * m_criticalVelocity;
    for (const Contact& c : m_contacts)
    {
        // Members of one group do not repel each other. Two ungrouped particles both carry -1 and
        // therefore count as one group as well.
        if ((c.flags & kParticleRepulsive) == 0 || m_group[size_t(c.a)] == m_group[size_t(c.b)])
            continue;
        const PlVec f = Mul(c.normal, k * c.weight);
        PushApart(c, f);
    }
}

void PhysicsParticles::SolvePowder()
{
    const float k = kPowderStrength * m_criticalVelocity;
    // The weight of two particles at lattice distance, 1 - 0.75 = 0.25. Powder pushes only when
    // packed closer than that: a weight of 0.4 counts as 0.15.
    const float minWeight = 1.0f - kStride;
    for (const Contact& c : m_contacts)
    {
        if ((c.flags & kParticlePowder) == 0 || !(c.weight > minWeight))
            continue;
        const PlVec f = Mul(c.normal, k * (c.weight - minWeight));
        PushApart(c, f);
    }
}

void PhysicsParticles::SolveTensile()
{
    // The outline's direction at each particle (from its tensile contacts),
    // then a push per contact from the pair's weight and how their outline
    // directions differ.
    m_scratchVec.assign(m_flags.size(), PlVec{0.0f, 0.0f});
    for (const Contact& c : m_contacts)
    {
        if ((c.flags & kParticleTensile) == 0)
            continue;
        // The factor vanishes both at zero distance and at a full diameter and peaks at half, so
        // neighbours enter and leave the sum without a jump.
        const PlVec w = Mul(c.normal, (1.0f - c.weight) * c.weight);
        m_scratchVec[size_t(c.a)] = Sub(m_scratchVec[size_t(c.a)], w);
        m_scratchVec[size_t(c.b)] = Add(m_scratchVec[size_t(c.b)], w);
    }
    const float pressure = kSurfaceTensionPressure * m_criticalVelocity;
    const float normal = kSurfaceTensionNormal * m_criticalVelocity;
    const float most = kMaxForce * m_criticalVelocity;
    for (const Contact& c : m_contacts)
    {
        if ((c.flags & kParticleTensile) == 0)
            continue;
        const float h = m_weight[size_t(c.a)] + m_weight[size_t(c.b)];
        const PlVec s = Sub(m_scratchVec[size_t(c.b)], m_scratchVec[size_t(c.a)]);
        // Neighbours with a combined weight below 2 are drawn together and above 2 driven apart:
        // weights 0.5 and 0.7 give 0.2 * (1.2 - 2) = -0.16 of the critical velocity before the
        // outline term. The cap limits the push, not the pull.
        const float fn = std::min(pressure * (h - 2.0f) + normal * Dot(s, c.normal), most) * c.weight;
        const PlVec f = Mul(c.normal, fn);
        PushApart(c, f);
    }
}

// Pushes foreign particles out of solid groups, harder the deeper they sit. Depth is a length, so
// dividing by the step length gives a velocity. Where both depths are 0 the push is 0, so no test
// for the solid flag is needed.
void PhysicsParticles::SolveSolid()
{
    const float k = kEjectionStrength * m_invH;
    for (const Contact& c : m_contacts)
    {
        if (m_group[size_t(c.a)] == m_group[size_t(c.b)])
            continue;
        const float h = m_depth[size_t(c.a)] + m_depth[size_t(c.b)];
        const PlVec f = Mul(c.normal, k * h * c.weight);
        PushApart(c, f);
    }
}

void PhysicsParticles::SolveColourMixing()
{
    // The shift by 8 divides by 256, so k = 64 moves each channel a quarter of the difference.
    // With 100 and 200 the step is 25, giving 125 and 175. Negative steps work through byte
    // wrap-around.
    const int32_t k = int32_t(128.0f * kColourMixingStrength);
    if (k == 0)
        return;
    auto mix = [k](uint8_t& a, uint8_t& b)
    {
        const uint8_t d = uint8_t((k * (int32_t(b) - int32_t(a))) >> 8);
        a = uint8_t(a + d);
        b = uint8_t(b - d);
    };
    for (const Contact& c : m_contacts)
    {
        // Both particles must mix, so this tests the common flags rather than the contact's union.
        if ((m_flags[size_t(c.a)] & m_flags[size_t(c.b)] & kParticleColourMixing) == 0)
            continue;
        PhysicsParticleColour& ca = m_colour[size_t(c.a)];
        PhysicsParticleColour& cb = m_colour[size_t(c.b)];
        mix(ca.r, cb.r);
        mix(ca.g, cb.g);
        mix(ca.b, cb.b);
        mix(ca.a, cb.a);
    }
}

void PhysicsParticles::SolveStaticPressure()
{
    // Jacobi sweeps towards the pressure field that carries each static-
    // pressure particle's excess weight, warm-started from the last step.
    const float pressurePerWeight = kStaticPressureStrength * m_criticalPressure;
    const float maxPressure = kMaxPressure * m_criticalPressure;
    m_scratch.resize(m_flags.size());
    for (int t = 0; t < kStaticPressureIterations; ++t)
    {
        // A sweep reads just the pressures of the sweep before, gathered here first, so the result
        // does not depend on the order of the particles.
        std::fill(m_scratch.begin(), m_scratch.end(), 0.0f);
        for (const Contact& c : m_contacts)
        {
            if ((c.flags & kParticleStaticPressure) == 0)
                continue;
            m_scratch[size_t(c.a)] += c.weight * m_staticPressure[size_t(c.b)];
            m_scratch[size_t(c.b)] += c.weight * m_staticPressure[size_t(c.a)];
        }
        for (size_t i = 0; i < m_flags.size(); ++i)
        {
            if ((m_flags[i] & kParticleStaticPressure) == 0)
            {
                // Keeps the stored value at 0 for other particles, so one that gains the flag
                // later does not start from an old pressure.
                m_staticPressure[i] = 0.0f;
                continue;
            }
            const float w = m_weight[i];
            // A particle's pressure is the weighted mean of its neighbours' plus a term for its
            // crowding above weight 1, damped by the relaxation. Negative results are clamped to
            // 0, so static pressure does not pull.
            const float p = (m_scratch[i] + pressurePerWeight * (w - kMinWeight)) / (w + kStaticPressureRelaxation);
            m_staticPressure[i] = std::clamp(p, 0.0f, maxPressure);
        }
    }
}

// Turns crowding into velocity: a particle packed above weight 1 gets a pressure, and contacts
// push along their normals by the sum of both sides. At weight 3 the pressure is 0.05 * 2 = 0.1 of
// the critical pressure.
void PhysicsParticles::SolvePressure()
{
    const float pressurePerWeight = kPressureStrength * m_criticalPressure;
    const float maxPressure = kMaxPressure * m_criticalPressure;
    const size_t n = m_flags.size();
    m_scratch.resize(n);
    float* pressure = m_scratch.data();
    const float* weight = m_weight.data();
    for (size_t i = 0; i < n; ++i)
        pressure[i] = std::min(pressurePerWeight * std::max(0.0f, weight[i] - kMinWeight), maxPressure);
    // Powder and tensile particles have stages of their own for keeping apart. This must precede
    // the static pressure below, which is added even to them.
    if (m_allFlags & (kParticlePowder | kParticleTensile))
        for (size_t i = 0; i < n; ++i)
            if (m_flags[i] & (kParticlePowder | kParticleTensile))
                pressure[i] = 0.0f;
    if (m_allFlags & kParticleStaticPressure)
        for (size_t i = 0; i < n; ++i)
            if (m_flags[i] & kParticleStaticPressure)
                pressure[i] += m_staticPressure[i];
    const float velocityPerPressure = m_h / (m_density * m_diameter);
    PlVec* velocity = m_velocity.data();
    for (const BodyContact& c : m_bodyContacts)
    {
        // A body has no pressure, so the contact's own weight stands in for its side. A particle
        // with no pressure is thus still pushed off a surface.
        const float h = pressure[c.index] + pressurePerWeight * c.weight;
        const PlVec f = Mul(c.normal, velocityPerPressure * c.weight * c.mass * h);
        velocity[c.index] = Sub(velocity[c.index], Mul(f, m_invMass));
        // The body gets the same impulse the other way, which is how particles carry and float
        // bodies.
        PlBody_ApplyLinearImpulse(c.body, f, m_position[size_t(c.index)]);
    }
    for (const Contact& c : m_contacts)
    {
        const float h = pressure[c.a] + pressure[c.b];
        const PlVec f = Mul(c.normal, velocityPerPressure * c.weight * h);
        velocity[c.a] = Sub(velocity[c.a], f);
        velocity[c.b] = Add(velocity[c.b], f);
    }
}

void PhysicsParticles::SolveDamping()
{
    const float linear = m_damping;
    const float quadratic = 1.0f / m_criticalVelocity;
    PlVec* velocity = m_velocity.data();
    for (const BodyContact& c : m_bodyContacts)
    {
        const PlVec p = m_position[size_t(c.index)];
        const PlVec u = Sub(BodyVelocityAt(c.body, p), velocity[c.index]);
        const float vn = Dot(u, c.normal);
        if (vn < 0.0f)
        {
            // The share removed is the larger of a linear part and a quadratic part capped at 0.5.
            // With damping 0.2, weight 0.5 and a closing speed of 0.3 critical velocities, the
            // parts are 0.1 and 0.3, so 0.3 is taken.
            const float damping = std::max(linear * c.weight, std::min(-quadratic * vn, kMaxDamping));
            const PlVec f = Mul(c.normal, damping * c.mass * vn);
            velocity[c.index] = Add(velocity[c.index], Mul(f, m_invMass));
            PlBody_ApplyLinearImpulse(c.body, Mul(f, -1.0f), p);
        }
    }
    for (const Contact& c : m_contacts)
    {
        // Only approaching pairs (vn < 0) are damped; a separating pair
        // gets a change of exactly 0 (no branch: half the pairs approach).
        const float vn = std::min(Dot(Sub(velocity[c.b], velocity[c.a]), c.normal), 0.0f);
        const float damping = std::max(linear * c.weight, std::min(-quadratic * vn, kMaxDamping));
        const PlVec f = Mul(c.normal, damping * vn);
        velocity[c.a] = Add(velocity[c.a], f);
        velocity[c.b] = Sub(velocity[c.b], f);
    }
}

void PhysicsParticles::SolveExtraDamping()
{
    // Static-pressure particles are damped a second time against bodies,
    // with a fixed half.
    for (const BodyContact& c : m_bodyContacts)
    {
        if ((m_flags[size_t(c.index)] & kParticleStaticPressure) == 0)
            continue;
        const PlVec p = m_position[size_t(c.index)];
        PlVec& v = m_velocity[size_t(c.index)];
        // Uses the velocity SolveDamping left behind, so half of the remaining approach is
        // removed, not half of the original.
        const float vn = Dot(Sub(BodyVelocityAt(c.body, p), v), c.normal);
        if (vn < 0.0f)
        {
            const PlVec f = Mul(c.normal, kExtraDamping * c.mass * vn);
            v = Add(v, Mul(f, m_invMass));
            PlBody_ApplyLinearImpulse(c.body, Mul(f, -1.0f), p);
        }
    }
}

void PhysicsParticles::SolveElastic()
{
    // Each triad is pulled towards its rest triangle, turned the best way
    // and placed on the triad's predicted centroid.
    const float k = kElasticStrength * m_invH;
    for (const Triad& t : m_triads)
    {
        if ((t.flags & kParticleElastic) == 0)
            continue;
        PlVec& va = m_velocity[size_t(t.a)];
        PlVec& vb = m_velocity[size_t(t.b)];
        PlVec& vc = m_velocity[size_t(t.c)];
        // The predicted positions about their centroid, formed from the
        // differences (small numbers) so that rounding far from the origin
        // does not push the triad as a whole.
        const PlVec xa = m_position[size_t(t.a)];
        // Works on the positions expected at the end of the step, so the correction accounts for
        // motion already under way.
        const PlVec ba = Add(Sub(m_position[size_t(t.b)], xa), Mul(Sub(vb, va), m_h));
        const PlVec ca = Add(Sub(m_position[size_t(t.c)], xa), Mul(Sub(vc, va), m_h));
        const PlVec mid = Mul(Add(ba, ca), 1.0f / 3.0f);
        const PlVec pa = Mul(mid, -1.0f);
        const PlVec pb = Sub(ba, mid);
        const PlVec pc = Sub(ca, mid);
        // The summed cross and dot products are the sine and cosine of the best-fitting turn, up
        // to a common factor. A triangle turned by exactly 90 degrees has a dot sum of 0 and a
        // positive cross sum, giving c = 0 and s = 1.
        float s = Cross(t.pa, pa) + Cross(t.pb, pb) + Cross(t.pc, pc);
        float c = Dot(t.pa, pa) + Dot(t.pb, pb) + Dot(t.pc, pc);
        const float length = std::sqrt(s * s + c * c);
        // When the corners collapse to one point no direction can be found, and dividing by the
        // length would give NaN.
        if (!(length > 0.0f))
            continue;
        s /= length;
        c /= length;
        const float strength = k * t.strength;
        // Each corner is steered to its turned rest offset. Both sets of offsets sum to zero, so
        // the three changes cancel and the triad's overall motion stays as it was.
        va = Add(va, Mul(Sub(Rotate(t.pa, c, s), pa), strength));
        vb = Add(vb, Mul(Sub(Rotate(t.pb, c, s), pb), strength));
        vc = Add(vc, Mul(Sub(Rotate(t.pc, c, s), pc), strength));
    }
}

void PhysicsParticles::SolveSpring()
{
    const float k = kSpringStrength * m_invH;
    for (const Pair& p : m_pairs)
    {
        if ((p.flags & kParticleSpring) == 0)
            continue;
        PlVec& va = m_velocity[size_t(p.a)];
        PlVec& vb = m_velocity[size_t(p.b)];
        const PlVec d = Add(Sub(m_position[size_t(p.b)], m_position[size_t(p.a)]), Mul(Sub(vb, va), m_h));
        const float length = std::sqrt(Dot(d, d));
        if (!(length > 0.0f))
            continue;
        // Positive when too short, pushing the ends apart, and negative when stretched. With rest
        // length 1, predicted length 1.2 and full strength, each end moves 0.25 * 0.2 = 0.05
        // inwards during the step.
        const PlVec f = Mul(d, k * p.strength * (p.distance - length) / length);
        va = Sub(va, f);
        vb = Add(vb, f);
    }
}

// Caps speeds at one diameter per step while keeping direction: with a limit of 3, (6, 8) becomes
// (1.8, 2.4). The near-linear sort in SortProxies and the reach of ForInside are fitted to such
// short moves.
void PhysicsParticles::LimitVelocity()
{
    const float vc2 = m_criticalVelocity * m_criticalVelocity;
    for (PlVec& v : m_velocity)
    {
        const float v2 = Dot(v, v);
        if (v2 > vc2)
            v = Mul(v, std::sqrt(vc2 / v2));
    }
}

void PhysicsParticles::SolveRigidDamping()
{
    // Approaching contacts of rigid groups are damped as contacts between
    // bodies: impulses from the group's mass and inertia, into the group's
    // motion for this step.
    auto rigid = [&](int32_t i) -> Group*
    {
        const int32_t slot = m_group[size_t(i)];
        Group* g = slot >= 0 ? m_slots[size_t(slot)] : nullptr;
        if (g == nullptr || (g->groupFlags & kParticleGroupRigid) == 0)
            return nullptr;
        // The first call in a sub-step gathers the group's motion from its particles. Later calls
        // find the timestamp current and leave the impulses added since in place.
        UpdateStatistics(*g);
        return g;
    };
    auto invMass = [](const Group* g) { return g->mass > 0.0f ? 1.0f / g->mass : 0.0f; };
    auto invInertia = [](const Group* g) { return g->inertia > 0.0f ? 1.0f / g->inertia : 0.0f; };
    auto velocityAt = [](const Group* g, PlVec p) { return Add(g->velocity, Spun(g->angularVelocity, Sub(p, g->centre))); };
    // Applies an impulse f along n at the point p. The lever arm from the centre decides how much
    // goes into spin. A zero mass or inertia gives no change.
    auto push = [&](Group* g, PlVec p, PlVec n, float f)
    {
        g->velocity = Add(g->velocity, Mul(n, f * invMass(g)));
        g->angularVelocity += f * Cross(Sub(p, g->centre), n) * invInertia(g);
    };
    for (const BodyContact& c : m_bodyContacts)
    {
        Group* g = rigid(c.index);
        if (g == nullptr)
            continue;
        const PlVec p = m_position[size_t(c.index)];
        const float vn = Dot(Sub(BodyVelocityAt(c.body, p), velocityAt(g, p)), c.normal);
        if (!(vn < 0.0f))
            continue;
        const float ta = Cross(Sub(p, g->centre), c.normal);
        const float tb = Cross(Sub(p, PlBody_WorldCentre(c.body)), c.normal);
        // Resistance of both sides to a push at this point, linear and turning parts together; it
        // converts a closing speed into an impulse.
        const float k = invMass(g) + invInertia(g) * ta * ta + PlBody_InvMass(c.body) +
                        PlBody_InvInertia(c.body) * tb * tb;
        // A particle inside a shape can have a weight above 1, which is capped here. Since vn is
        // negative, f is too, and the group is pushed back from the body.
        const float f = k > 0.0f ? m_damping * std::min(c.weight, 1.0f) * vn / k : 0.0f;
        push(g, p, c.normal, f);
        PlBody_ApplyLinearImpulse(c.body, Mul(c.normal, -f), p);
    }
    for (const Contact& c : m_contacts)
    {
        Group* ga = rigid(c.a);
        Group* gb = rigid(c.b);
        // Contacts within one group are left out, as its particles move as one piece, and contacts
        // with no rigid side were handled by SolveDamping.
        if (m_group[size_t(c.a)] == m_group[size_t(c.b)] || (ga == nullptr && gb == nullptr))
            continue;
        // Both sides are judged at the midpoint, so the two impulses act at one place and cancel
        // in turning as well.
        const PlVec p = Mul(Add(m_position[size_t(c.a)], m_position[size_t(c.b)]), 0.5f);
        const PlVec va = ga != nullptr ? velocityAt(ga, p) : m_velocity[size_t(c.a)];
        const PlVec vb = gb != nullptr ? velocityAt(gb, p) : m_velocity[size_t(c.b)];
        const float vn = Dot(Sub(vb, va), c.normal);
        if (!(vn < 0.0f))
            continue;
        auto side = [&](const Group* g, int32_t i)
        {
            if (g != nullptr)
            {
                const float t = Cross(Sub(p, g->centre), c.normal);
                return invMass(g) + invInertia(g) * t * t;
            }
            return (m_flags[size_t(i)] & kParticleWall) ? 0.0f : m_invMass;
        };
        const float k = side(ga, c.a) + side(gb, c.b);
        const float f = k > 0.0f ? m_damping * c.weight * vn / k : 0.0f;
        // A rigid side takes the impulse as a whole group and a loose particle takes it alone. A
        // wall takes nothing, matching the zero it added to k.
        if (ga != nullptr)
            push(ga, p, c.normal, f);
        else if ((m_flags[size_t(c.a)] & kParticleWall) == 0)
            m_velocity[size_t(c.a)] = Add(m_velocity[size_t(c.a)], Mul(c.normal, f * m_invMass));
        if (gb != nullptr)
            push(gb, p, c.normal, -f);
        else if ((m_flags[size_t(c.b)] & kParticleWall) == 0)
            m_velocity[size_t(c.b)] = Sub(m_velocity[size_t(c.b)], Mul(c.normal, f * m_invMass));
    }
}

void PhysicsParticles::SolveBarrier()
{
    // Fixed barrier particles may have picked up gravity or pushes by now. Zeroing them first lets
    // the crossing test treat the barrier as standing still.
    for (size_t i = 0; i < m_flags.size(); ++i)
        if ((m_flags[i] & (kParticleBarrier | kParticleWall)) == (kParticleBarrier | kParticleWall))
            m_velocity[i] = PlVec{0.0f, 0.0f};
    const float tmax = kBarrierCollisionTime * m_h;
    for (const Pair& pair : m_pairs)
    {
        if ((pair.flags & kParticleBarrier) == 0)
            continue;
        const int32_t a = pair.a, b = pair.b;
        const PlVec pa = m_position[size_t(a)], pb = m_position[size_t(b)];
        const PlVec lower{std::min(pa.x, pb.x), std::min(pa.y, pb.y)};
        const PlVec upper{std::max(pa.x, pb.x), std::max(pa.y, pb.y)};
        const int32_t aGroup = m_group[size_t(a)], bGroup = m_group[size_t(b)];
        const PlVec va = VelocityOf(a), vb = VelocityOf(b);
        const PlVec pba = Sub(pb, pa), vba = Sub(vb, va);
        ForInside(lower, upper,
                  [&](int32_t c)
                  {
                      const int32_t cGroup = m_group[size_t(c)];
                      // Particles of either end's group pass through, which also excludes the ends
                      // themselves. An ungrouped barrier likewise lets ungrouped particles pass,
                      // as they share -1.
                      if (cGroup == aGroup || cGroup == bGroup)
                          return;
                      const PlVec pc = m_position[size_t(c)];
                      const PlVec vc = VelocityOf(c);
                      // Where c meets the moving segment: (1 - s)(pa + t va)
                      // + s (pb + t vb) = pc + t vc.
                      const PlVec pca = Sub(pc, pa), vca = Sub(vc, va);
                      // The particle meets the line through the moving ends when e2 t² + e1 t + e0
                      // = 0. For ends (0,0) and (1,0) at rest and a particle at (0.5, 0.2) falling
                      // at 1, e2 = 0, e1 = -1 and e0 = 0.2, so t = 0.2.
                      const float e2 = Cross(vba, vca);
                      const float e1 = Cross(pba, vca) - Cross(pca, vba);
                      const float e0 = Cross(pba, pca);
                      auto along = [&](float t)
                      {
                          // The place along the segment at time t: 0 at the first end, 1 at the
                          // second. The equation covers the endless line, so a hit counts only for
                          // values between them.
                          const PlVec qba = Add(pba, Mul(vba, t)), qca = Add(pca, Mul(vca, t));
                          return Dot(qba, qca) / Dot(qba, qba);
                      };
                      float s = 0.0f, t = 0.0f;
                      // Without a squared term the quadratic formula would divide by zero. This is
                      // the usual case when both ends move alike.
                      if (e2 == 0.0f)
                      {
                          if (e1 == 0.0f)
                              return;
                          t = -e0 / e1;
                          if (!(t >= 0.0f && t < tmax))
                              return;
                          s = along(t);
                          if (!(s >= 0.0f && s <= 1.0f))
                              return;
                      }
                      else
                      {
                          const float det = e1 * e1 - 4.0f * e0 * e2;
                          if (det < 0.0f)
                              return;
                          const float root = std::sqrt(det);
                          float t1 = (-e1 - root) / (2.0f * e2);
                          float t2 = (-e1 + root) / (2.0f * e2);
                          // The earlier meeting is tried first. The later one counts only if the
                          // earlier lies in the past, too far ahead or beside the segment.
                          if (t1 > t2)
                              std::swap(t1, t2);
                          t = t1;
                          s = along(t);
                          if (!(t >= 0.0f && t < tmax && s >= 0.0f && s <= 1.0f))
                          {
                              t = t2;
                              if (!(t >= 0.0f && t < tmax))
                                  return;
                              s = along(t);
                              if (!(s >= 0.0f && s <= 1.0f))
                                  return;
                          }
                      }
                      // c takes the barrier's velocity where it would cross.
                      const PlVec dv = Sub(Add(va, Mul(vba, s)), vc);
                      const PlVec f = Mul(dv, m_mass);
                      Group* g = cGroup >= 0 ? m_slots[size_t(cGroup)] : nullptr;
                      if (g != nullptr && (g->groupFlags & kParticleGroupRigid))
                      {
                          // A rigid group takes the impulse as a whole, because SolveRigid will
                          // overwrite the velocities of its particles.
                          UpdateStatistics(*g);
                          if (g->mass > 0.0f)
                              g->velocity = Add(g->velocity, Mul(f, 1.0f / g->mass));
                          if (g->inertia > 0.0f)
                              g->angularVelocity += Cross(Sub(pc, g->centre), f) / g->inertia;
                      }
                      else
                      {
                          m_velocity[size_t(c)] = Add(m_velocity[size_t(c)], dv);
                      }
                      // ApplyForces has already run in this sub-step, so this waits for the next
                      // one, where it returns the velocity taken from the particle here.
                      AddForce(c, Mul(f, -m_invH));
                  });
    }
}

void PhysicsParticles::SolveCollision(PlWorld* world)
{
    // Each particle's path in this step is cast against the shapes; one
    // that would cross a surface stops just outside it, and the velocity
    // it loses comes back as a force at the next step.
    if (world == nullptr || Count() == 0)
        return;
    PlVec lower{FLT_MAX, FLT_MAX}, upper{-FLT_MAX, -FLT_MAX};
    for (size_t i = 0; i < m_position.size(); ++i)
    {
        // Start and end of the path both go into the box, so shapes in between are found even if
        // they touch neither.
        const PlVec p1 = m_position[i];
        const PlVec p2 = Add(p1, Mul(m_velocity[i], m_h));
        lower = PlVec{std::min(lower.x, std::min(p1.x, p2.x)), std::min(lower.y, std::min(p1.y, p2.y))};
        upper = PlVec{std::max(upper.x, std::max(p1.x, p2.x)), std::max(upper.y, std::max(p1.y, p2.y))};
    }
    PlWorld_QueryParticleShapes(world, lower, upper, &m_shapes);
    for (const PlParticleShape& shape : m_shapes)
    {
        // Where the body's last step carried the particle: the ray starts
        // there (a circle only moves it by its centre's travel).
        const PlTransform before = PlBody_PreviousTransform(shape.body);
        const PlTransform now = PlBody_Transform(shape.body);
        const bool moved = before.p.x != now.p.x || before.p.y != now.p.y || before.c != now.c || before.s != now.s;
        const PlVec local = PlBody_LocalCentre(shape.body);
        // How far the body's centre of mass travelled in its last step, computed once per shape
        // and used for circles.
        const PlVec centreMove =
            Sub(Add(now.p, Rotate(local, now.c, now.s)), Add(before.p, Rotate(local, before.c, before.s)));
        ForInside(shape.lower, shape.upper,
                  [&](int32_t i)
                  {
                      const PlVec x = m_position[size_t(i)];
                      PlVec& v = m_velocity[size_t(i)];
                      // Starting from the carried-along point makes the cast measure motion
                      // relative to the body. A surface that moved past a resting particle is
                      // therefore still hit.
                      PlVec p1 = x;
                      if (moved)
                      {
                          if (shape.kind == PlShapeKind::Circle)
                              p1 = Add(x, centreMove);
                          else
                              p1 = Add(now.p, Rotate(InvRotate(Sub(x, before.p), before.c, before.s), now.c, now.s));
                      }
                      const PlVec p2 = Add(x, Mul(v, m_h));
                      float t;
                      PlVec n;
                      if (!PlParticleShape_RayCast(shape, p1, p2, &t, &n))
                          return;
                      // The hit point moved slightly out along the surface normal, so the next
                      // cast does not begin on the surface. A path from 0 to 2 meeting a wall at 1
                      // gives t = 0.5 and a target of 0.995.
                      const PlVec target = Add(Add(Mul(p1, 1.0f - t), Mul(p2, t)), Mul(n, kLinearSlop));
                      // The velocity that ends the step exactly at the target. As v is updated in
                      // place, later shapes are tested against the shortened path.
                      const PlVec nv = Mul(Sub(target, x), m_invH);
                      // Multiplied by the step length and divided by mass in ApplyForces, this
                      // gives back exactly v - nv.
                      AddForce(i, Mul(Sub(v, nv), m_mass * m_invH));
                      v = nv;
                  });
    }
}

void PhysicsParticles::SolveRigid()
{
    for (Group* g : m_slots)
    {
        if (g == nullptr || (g->groupFlags & kParticleGroupRigid) == 0 || g->count == 0)
            continue;
        UpdateStatistics(*g);
        // The step's rigid motion: turn by h Ω about the centre and move by
        // h V; the group's transform follows, and each particle gets the
        // velocity that lands it exactly there.
        const float angle = m_h * g->angularVelocity;
        const float c = std::cos(angle), s = std::sin(angle);
        // Chosen so that turning about the origin and adding shift equals turning about the
        // centre. A quarter turn about (1, 0) at rest gives the shift (1, -1), which brings the
        // turned centre (0, 1) back to (1, 0).
        const PlVec shift = Sub(Add(g->centre, Mul(g->velocity, m_h)), Rotate(g->centre, c, s));
        g->position = Add(Rotate(g->position, c, s), shift);
        const float gc = std::cos(g->angle), gs = std::sin(g->angle);
        // Adds the angles through their sines and cosines, which keeps the stored angle between
        // minus and plus pi however long the group spins.
        g->angle = std::atan2(s * gc + c * gs, c * gc - s * gs);
        for (int32_t i = g->first; i < g->first + g->count; ++i)
        {
            const PlVec x = m_position[size_t(i)];
            // Overwrites what other stages left in the particle's own velocity. Impulses meant for
            // a rigid group must therefore go into the group's velocity and spin.
            m_velocity[size_t(i)] = Mul(Sub(Add(Rotate(x, c, s), shift), x), m_invH);
        }
    }
}

void PhysicsParticles::SubStep(PlWorld* world)
{
    // A new timestamp makes the cached group statistics out of date, so the first stage that asks
    // sums them from current velocities.
    ++m_timestamp;
    // Contacts, weights and depths are built in this order because each needs the one before. They
    // stay fixed while the stages run.
    FindContacts();
    FindBodyContacts(world);
    ComputeWeights();
    bool needsDepth = false;
    for (const Group* g : m_slots)
        needsDepth = needsDepth || (g != nullptr && g->needsDepth);
    if (needsDepth)
        ComputeDepth();
    // Reactive is a one-time request to link a particle with its neighbours. At least one member
    // of a new link must carry it, and the flag is cleared so links are not sought again at the
    // next step.
    if (m_allFlags & kParticleReactive)
    {
        CreatePairsAndTriads(0, Count(),
                             [this](int32_t a, int32_t b, int32_t c)
                             {
                                 return ((m_flags[size_t(a)] | m_flags[size_t(b)] |
                                          (c >= 0 ? m_flags[size_t(c)] : 0u)) &
                                         kParticleReactive) != 0;
                             });
        for (uint32_t& f : m_flags)
            f &= ~kParticleReactive;
        m_allFlags &= ~kParticleReactive;
    }
    if (m_hasForce)
        ApplyForces();
    if (m_allFlags & kParticleViscous)
        SolveViscous();
    if (m_allFlags & kParticleRepulsive)
        SolveRepulsive();
    if (m_allFlags & kParticlePowder)
        SolvePowder();
    if (m_allFlags & kParticleTensile)
        SolveTensile();
    if (m_allGroupFlags & kParticleGroupSolid)
        SolveSolid();
    if (m_allFlags & kParticleColourMixing)
        SolveColourMixing();
    // Without a world there is no gravity, but the particles still act on one another.
    const PlVec gravity =
        world != nullptr ? Mul(PlWorld_Gravity(world), m_h * m_gravityScale) : PlVec{0.0f, 0.0f};
    for (PlVec& v : m_velocity)
        v = Add(v, gravity);
    if (m_allFlags & kParticleStaticPressure)
        SolveStaticPressure();
    // Pressure comes after gravity and damping after pressure, so damping acts on the approach
    // speeds that remain once both have been added.
    SolvePressure();
    SolveDamping();
    if (m_allFlags & kParticleStaticPressure)
        SolveExtraDamping();
    if (m_allFlags & kParticleElastic)
        SolveElastic();
    if (m_allFlags & kParticleSpring)
        SolveSpring();
    // Everything up to here may have added speed. The rigid, barrier and collision stages follow
    // the cap because they decide where particles may end up.
    LimitVelocity();
    if (m_allGroupFlags & kParticleGroupRigid)
        SolveRigidDamping();
    if (m_allFlags & kParticleBarrier)
        SolveBarrier();
    // Runs after the barrier stage, so the paths it casts include the velocities changed there.
    SolveCollision(world);
    if (m_allGroupFlags & kParticleGroupRigid)
        SolveRigid();
    // Last change before the move, so nothing an earlier stage did can shift a wall particle.
    if (m_allFlags & kParticleWall)
        for (size_t i = 0; i < m_flags.size(); ++i)
            if (m_flags[i] & kParticleWall)
                m_velocity[i] = PlVec{0.0f, 0.0f};
    // The one place in the step where positions change. The contacts, tags and distances used
    // above all assume it.
    for (size_t i = 0; i < m_position.size(); ++i)
        m_position[i] = Add(m_position[i], Mul(m_velocity[i], m_h));
}

void PhysicsParticles::Step(PlWorld* world, float dt)
{
    // The negated test also turns away a NaN step length. Without particles there is nothing to
    // do, so marked ones are looked for only after this.
    if (Count() == 0 || !(dt > 0.0f))
        return;
    bool zombies = false;
    for (uint32_t f : m_flags)
        zombies = zombies || (f & kParticleZombie) != 0;
    // Must come before the flags are gathered, so that particles already marked neither touch
    // others nor switch stages on.
    if (zombies)
        RemoveZombies();
    if (Count() == 0)
        return;
    m_allFlags = 0;
    // The union over all particles lets SubStep skip stages nobody needs.
    for (uint32_t f : m_flags)
        m_allFlags |= f;
    m_allGroupFlags = 0;
    for (const Group* g : m_slots)
        if (g != nullptr)
            m_allGroupFlags |= g->groupFlags;
    // One particle iteration per world step: the sub-step is the step.
    m_h = dt;
    m_invH = 1.0f / dt;
    m_diameter = 2.0f * m_radius;
    m_invDiameter = 1.0f / m_diameter;
    // One diameter per step: a radius of 0.05 at 60 steps per second gives 0.1 * 60 = 6. The
    // stages scale their strengths by this speed and by the pressure derived from it.
    m_criticalVelocity = m_diameter * m_invH;
    m_criticalPressure = m_density * m_criticalVelocity * m_criticalVelocity;
    m_mass = ParticleMass();
    // Needs a mass that is not zero and whose reciprocal is finite, the condition MassHolds tests.
    m_invMass = 1.0f / m_mass;
    SubStep(world);
}
