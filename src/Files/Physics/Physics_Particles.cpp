#include "Files/Physics/Physics_Particles.h"

#include <algorithm>
#include <cmath>

namespace
{

// Solver constants: particles of a group are laid a stride of 0.75
// diameters apart; the pressure, viscosity, powder and elastic strengths
// are fractions of what would cancel a pair's overlap in one step.
constexpr float kStride = 0.75f;
constexpr int32_t kMaxGroupParticles = 1000000;
constexpr float kPressureStrength = 0.05f;
constexpr float kViscousStrength = 0.25f;
constexpr float kPowderStrength = 0.5f;
constexpr float kSpringStrength = 0.25f;
constexpr float kElasticStrength = 0.25f;
constexpr float kElasticDamping = 0.25f;
constexpr float kColourMixing = 0.5f;
constexpr float kMaxWeight = 2.0f;
constexpr float kMinWeight = 1.0f;
constexpr float kDampingStrength = 4.0f;
// Surface tension: tensile pairs are held toward the spacing of a group's
// particles as springs of this strength are (pushed apart when closer,
// pulled together out to a diameter), so a tensile surface pulls itself
// together and a drop holds its round shape on a surface.
constexpr float kTensileStrength = 0.5f;
// Static pressure: each step relaxes it a few Jacobi iterations toward
// (the neighbours' static pressure + the excess weight × strength) ÷
// (weight + relaxation), from where the last step left it, so it spreads
// through a column and settles at strength ÷ relaxation times the excess.
constexpr int kStaticPressureIterations = 8;
constexpr float kStaticPressureStrength = 0.4f;
constexpr float kStaticPressureRelaxation = 0.1f;
constexpr float kMaxStaticPressure = 8.0f;
// Repulsion between groups, and ejection from a solid group growing with
// how deep a particle has got into it, as fractions of the critical
// velocity per unit of pair weight.
constexpr float kRepulsiveStrength = 0.5f;
constexpr float kEjectionStrength = 0.5f;
// Barriers: the distance (in radii) other particles keep from a barrier
// segment's line, and how far past its ends (in lengths) a segment holds.
constexpr float kBarrierMargin = 0.5f;
constexpr float kBarrierOverhang = 0.05f;
// Springs and bonds one particle can hold.
constexpr int32_t kMaxPartners = 8;
// Rigid groups meet fixtures as a body does: sequential impulses with
// Coulomb friction, a position correction of a share of the overlap beyond
// a slop (a fraction of the particle radius) that adds no speed, and the
// library's restitution threshold and sleep tolerances.
constexpr int kRigidVelocityIterations = 10;
constexpr int kRigidPushIterations = 4;
constexpr float kRigidPushShare = 0.2f;
constexpr float kRigidSlop = 0.05f;
constexpr float kRigidMaxPush = 0.5f;
constexpr float kBounceThreshold = 1.0f;
constexpr float kLinearSleepTolerance = 0.01f;
constexpr float kAngularSleepTolerance = 2.0f / 180.0f * 3.14159265f;
constexpr float kTimeToSleep = 0.5f;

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
PlVec Rotate(PlVec v, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    return PlVec{c * v.x - s * v.y, s * v.x + c * v.y};
}
PlVec InvRotate(PlVec v, float angle)
{
    return Rotate(v, -angle);
}

// Whether the point (in the shape's own frame) lies in the shape; chains
// and edges hold no area.
bool Inside(const PlShape& shape, PlVec p)
{
    if (shape.kind == PlShapeKind::Circle)
    {
        const PlVec d = Sub(p, shape.centre);
        return Dot(d, d) <= shape.radius * shape.radius;
    }
    if (shape.kind != PlShapeKind::Polygon || shape.vertices.size() < 3)
        return false;
    // Either winding: the point is on one side of every edge.
    int sign = 0;
    const size_t n = shape.vertices.size();
    for (size_t i = 0; i < n; ++i)
    {
        const PlVec a = shape.vertices[i];
        const PlVec b = shape.vertices[(i + 1) % n];
        const float c = Cross(Sub(b, a), Sub(p, a));
        const int s = c > 0.0f ? 1 : c < 0.0f ? -1 : 0;
        if (s == 0)
            continue;
        if (sign == 0)
            sign = s;
        else if (s != sign)
            return false;
    }
    return true;
}

void Bounds(const PlShape& shape, PlVec* lower, PlVec* upper)
{
    if (shape.kind == PlShapeKind::Circle)
    {
        *lower = Sub(shape.centre, PlVec{shape.radius, shape.radius});
        *upper = Add(shape.centre, PlVec{shape.radius, shape.radius});
        return;
    }
    *lower = PlVec{0.0f, 0.0f};
    *upper = PlVec{0.0f, 0.0f};
    for (size_t i = 0; i < shape.vertices.size(); ++i)
    {
        const PlVec v = shape.vertices[i];
        if (i == 0)
            *lower = *upper = v;
        lower->x = std::min(lower->x, v.x);
        lower->y = std::min(lower->y, v.y);
        upper->x = std::max(upper->x, v.x);
        upper->y = std::max(upper->y, v.y);
    }
}

// Whether a solid fixture's shape lies closer than reach to a particle at
// the point: its closest point, the distance and the normal out of the
// shape toward the particle. A particle inside the shape goes out the way
// it came in (from where it was) or away from the body's centre.
bool Touching(PlFixture* f, PlVec at, PlVec from, float reach, PlVec* closest, float* distance, PlVec* normal)
{
    if (PlFixture_IsSensor(f) || !PlFixture_Closest(f, at, closest, distance) || *distance >= reach)
        return false;
    if (*distance > 1e-6f)
    {
        *normal = Mul(Sub(at, *closest), 1.0f / *distance);
        return true;
    }
    PlVec away = Sub(from, PlBody_WorldCentre(PlFixture_Body(f)));
    if (PlFixture_Closest(f, from, closest, distance) && *distance > 1e-6f)
        away = Sub(from, *closest);
    const float len = std::sqrt(Dot(away, away));
    *normal = len > 0.0f ? Mul(away, 1.0f / len) : PlVec{0.0f, -1.0f};
    return true;
}

// --- The grid of cells ---

// A coordinate's cell; far-flung particles share the outermost cells.
int32_t CellOf(float v, float inv)
{
    return int32_t(std::clamp(std::floor(double(v) * double(inv)), -1.0e9, 1.0e9));
}
uint64_t CellKey(int32_t cx, int32_t cy)
{
    return (uint64_t(uint32_t(cy)) << 32) | uint32_t(cx);
}

template <typename CellT>
void BuildCells(const std::vector<PlVec>& position, int32_t first, int32_t end, float inv, std::vector<CellT>* cells)
{
    cells->clear();
    for (int32_t i = first; i < end; ++i)
    {
        const PlVec p = position[size_t(i)];
        cells->push_back(CellT{CellKey(CellOf(p.x, inv), CellOf(p.y, inv)), i});
    }
    std::sort(cells->begin(), cells->end(), [](const CellT& a, const CellT& b)
              { return a.key < b.key || (a.key == b.key && a.index < b.index); });
}

// Calls fn(index) for every particle of the cell, in order of index.
template <typename CellT, typename Fn>
void ForCell(const std::vector<CellT>& cells, int32_t cx, int32_t cy, Fn fn)
{
    const uint64_t key = CellKey(cx, cy);
    auto it = std::lower_bound(cells.begin(), cells.end(), key,
                               [](const CellT& c, uint64_t wanted) { return c.key < wanted; });
    for (; it != cells.end() && it->key == key; ++it)
        fn(it->index);
}

// Calls fn(i, j, j's position - i's, squared distance) for every pair i < j
// of the particles first .. end - 1 (whose cells of the distance's size
// these are) that lie closer than the distance, in order of i: only
// neighbouring cells are compared, so the cost follows the number of close
// pairs, not the square of the particles.
template <typename CellT, typename Fn>
void ForCellPairs(const std::vector<PlVec>& position, int32_t first, int32_t end, const std::vector<CellT>& cells,
                  float distance, Fn fn)
{
    const float inv = 1.0f / distance;
    const float d2 = distance * distance;
    for (int32_t i = first; i < end; ++i)
    {
        const PlVec pi = position[size_t(i)];
        const int32_t cx = CellOf(pi.x, inv), cy = CellOf(pi.y, inv);
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
                ForCell(cells, cx + dx, cy + dy,
                        [&](int32_t j)
                        {
                            if (j <= i)
                                return;
                            const PlVec d = Sub(position[size_t(j)], pi);
                            const float dist2 = Dot(d, d);
                            if (dist2 < d2)
                                fn(i, j, d, dist2);
                        });
    }
}

struct LocalCell
{
    uint64_t key;
    int32_t index;
};

// The close pairs of the particles first .. end - 1.
template <typename Fn>
void ForNeighbourPairs(const std::vector<PlVec>& position, int32_t first, int32_t end, float distance, Fn fn)
{
    std::vector<LocalCell> cells;
    BuildCells(position, first, end, 1.0f / distance, &cells);
    ForCellPairs(position, first, end, cells, distance, fn);
}

// Sums of floats in double, so that a group's mean does not carry the
// rounding of a long float sum (a bias that, repeated every step, would
// push a resting group along).
struct Mean
{
    double x = 0.0, y = 0.0;
    int32_t n = 0;
    void Add(PlVec v)
    {
        x += double(v.x);
        y += double(v.y);
        ++n;
    }
    PlVec Get() const { return n > 0 ? PlVec{float(x / n), float(y / n)} : PlVec{0.0f, 0.0f}; }
};

} // namespace

PhysicsParticles::~PhysicsParticles()
{
    for (Group* g : m_slots)
        delete g;
}

float PhysicsParticles::ParticleMass() const
{
    const float stride = kStride * 2.0f * m_radius;
    return m_density * stride * stride;
}

int32_t PhysicsParticles::AddParticle(uint32_t flags, PlVec position, PlVec velocity, PhysicsParticleColour colour,
                              int64_t user, int32_t group)
{
    if (m_maxCount > 0 && Count() >= m_maxCount)
        return -1;
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(velocity.x) ||
        !std::isfinite(velocity.y))
    {
        PhysLib_Fail("position.IsValid() && velocity.IsValid()");
        return -1;
    }
    m_flags.push_back(flags);
    m_position.push_back(position);
    m_velocity.push_back(velocity);
    m_colour.push_back(colour);
    m_user.push_back(user);
    m_group.push_back(group);
    m_rest.push_back(PlVec{0.0f, 0.0f});
    m_staticPressure.push_back(0.0f);
    m_depth.push_back(0.0f);
    m_partners.insert(m_partners.end(), size_t(kMaxPartners), -1);
    return Count() - 1;
}

int32_t PhysicsParticles::CreateParticle(uint32_t flags, PlVec position, PlVec velocity,
                                         PhysicsParticleColour colour, int64_t user)
{
    return AddParticle(flags, position, velocity, colour, user, -1);
}

void PhysicsParticles::DestroyParticle(int32_t index)
{
    if (index >= 0 && index < Count())
        m_flags[size_t(index)] |= kParticleZombie;
}

int32_t PhysicsParticles::DestroyInShape(const PlShape& shape, PlVec position, float angle)
{
    int32_t destroyed = 0;
    for (int32_t i = 0; i < Count(); ++i)
    {
        if (Inside(shape, InvRotate(Sub(m_position[size_t(i)], position), angle)))
        {
            m_flags[size_t(i)] |= kParticleZombie;
            ++destroyed;
        }
    }
    return destroyed;
}

// --- Springs and bonds ---

bool PhysicsParticles::Linked(int32_t a, int32_t b) const
{
    const int32_t* p = &m_partners[size_t(a) * kMaxPartners];
    for (int32_t k = 0; k < kMaxPartners; ++k)
        if (p[k] == b)
            return true;
    return false;
}

namespace
{

// Records b in a's places; false when they are all taken.
bool AddPartner(std::vector<int32_t>& partners, int32_t a, int32_t b)
{
    int32_t* p = &partners[size_t(a) * kMaxPartners];
    for (int32_t k = 0; k < kMaxPartners; ++k)
        if (p[k] < 0)
        {
            p[k] = b;
            return true;
        }
    return false;
}

bool HasPlace(const std::vector<int32_t>& partners, int32_t a)
{
    return partners[size_t(a) * kMaxPartners + kMaxPartners - 1] < 0;
}

} // namespace

void PhysicsParticles::FindPartners()
{
    m_partners.assign(m_flags.size() * kMaxPartners, -1);
    for (const Spring& s : m_springs)
    {
        AddPartner(m_partners, s.a, s.b);
        AddPartner(m_partners, s.b, s.a);
    }
}

// --- Groups ---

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
    const float stride = kStride * 2.0f * m_radius;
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
    int32_t slot = -1;
    for (size_t i = 0; i < m_slots.size(); ++i)
        if (m_slots[i] == nullptr)
        {
            slot = int32_t(i);
            break;
        }
    if (slot < 0)
    {
        const size_t length = m_slots.size();
        slot = int32_t(length);
        m_slots.resize((length * 3 + 3) / 2, nullptr);
    }
    Group* group = new Group();
    group->first = Count();
    group->groupFlags = def.groupFlags;
    group->strength = def.strength;
    group->position = def.position;
    group->angle = def.angle;
    group->user = def.user;
    group->depthStale = (def.groupFlags & kParticleGroupSolid) != 0;
    m_slots[size_t(slot)] = group;

    const int32_t first = Count();
    // Grid points counted as integers: a float sum could stop advancing far
    // from the origin.
    const double x0 = std::floor(double(lower.x) / stride), y0 = std::floor(double(lower.y) / stride);
    const int64_t nx = int64_t(std::ceil(double(upper.x) / stride) - x0);
    const int64_t ny = int64_t(std::ceil(double(upper.y) / stride) - y0);
    for (int64_t iy = 0; iy < ny; ++iy)
    {
        const float y = float((y0 + double(iy)) * stride);
        if (y >= upper.y)
            break;
        for (int64_t ix = 0; ix < nx; ++ix)
        {
            const float x = float((x0 + double(ix)) * stride);
            if (x >= upper.x)
                break;
            const PlVec local{x, y};
            if (!Inside(def.shape, local))
                continue;
            const PlVec world = Add(def.position, Rotate(local, def.angle));
            const PlVec r = Sub(world, def.position);
            const PlVec v = Add(def.linearVelocity, Spun(def.angularVelocity, r));
            if (AddParticle(def.flags, world, v, def.colour, def.user, slot) < 0)
                break;
        }
    }
    group->count = Count() - first;
    // The rest shape: positions about the group's centre, unrotated.
    Mean mean;
    for (int32_t i = first; i < Count(); ++i)
        mean.Add(m_position[size_t(i)]);
    const PlVec centre = mean.Get();
    for (int32_t i = first; i < Count(); ++i)
        m_rest[size_t(i)] = InvRotate(Sub(m_position[size_t(i)], centre), def.angle);
    group->origin = InvRotate(Sub(def.position, centre), def.angle);
    if (def.flags & kParticleSpring)
    {
        // Springs join the group's neighbours closer than a diameter, in
        // order of their first and then their second particle.
        const size_t before = m_springs.size();
        ForNeighbourPairs(m_position, first, Count(), 2.0f * m_radius, [&](int32_t a, int32_t b, PlVec, float dist2)
                          { m_springs.push_back(Spring{a, b, std::sqrt(dist2), false}); });
        std::sort(m_springs.begin() + std::ptrdiff_t(before), m_springs.end(),
                  [](const Spring& x, const Spring& y) { return x.a < y.a || (x.a == y.a && x.b < y.b); });
        for (size_t k = before; k < m_springs.size(); ++k)
        {
            AddPartner(m_partners, m_springs[k].a, m_springs[k].b);
            AddPartner(m_partners, m_springs[k].b, m_springs[k].a);
        }
    }
    if (group->count == 0)
    {
        // Nothing fits in the shape: the group is not kept.
        delete group;
        m_slots[size_t(slot)] = nullptr;
        return -1;
    }
    return slot;
}

const PhysicsParticles::Group* PhysicsParticles::GetGroup(int32_t index) const
{
    if (index < 0 || index >= GroupSlots())
        return nullptr;
    return m_slots[size_t(index)];
}

void PhysicsParticles::Reorder(const std::vector<int32_t>& order)
{
    // order[k] is the old index of the particle that goes to k; particles
    // missing from it are dropped.
    std::vector<int32_t> newIndex(m_flags.size(), -1);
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
    permute(m_flags);
    permute(m_position);
    permute(m_velocity);
    permute(m_colour);
    permute(m_user);
    permute(m_group);
    permute(m_rest);
    permute(m_staticPressure);
    permute(m_depth);
    std::vector<Spring> springs;
    for (const Spring& s : m_springs)
    {
        const int32_t a = newIndex[size_t(s.a)], b = newIndex[size_t(s.b)];
        if (a >= 0 && b >= 0)
            springs.push_back(Spring{a, b, s.rest, s.bond});
    }
    m_springs.swap(springs);
    FindPartners();
    // Groups take their ranges from their particles; groups left without
    // any go (they are destroyed automatically), freeing their slot.
    std::vector<int32_t> before(m_slots.size(), 0);
    for (size_t k = 0; k < m_slots.size(); ++k)
        if (Group* g = m_slots[k])
        {
            before[k] = g->count;
            g->first = -1;
            g->count = 0;
        }
    for (int32_t i = 0; i < Count(); ++i)
    {
        const int32_t slot = m_group[size_t(i)];
        if (slot < 0 || slot >= GroupSlots() || m_slots[size_t(slot)] == nullptr)
            continue;
        Group* g = m_slots[size_t(slot)];
        if (g->first < 0)
            g->first = i;
        ++g->count;
    }
    for (size_t k = 0; k < m_slots.size(); ++k)
    {
        Group*& g = m_slots[k];
        if (g != nullptr && g->count == 0)
        {
            delete g;
            g = nullptr;
        }
        if (g == nullptr || g->count == before[k])
            continue;
        // A group that lost particles keeps its rest shape centred on those
        // left, so that a rigid group placed about their centre does not
        // jump; it wakes, and a solid one finds its depths again.
        Mean mean;
        for (int32_t i = g->first; i < g->first + g->count; ++i)
            mean.Add(m_rest[size_t(i)]);
        const PlVec shift = mean.Get();
        for (int32_t i = g->first; i < g->first + g->count; ++i)
            m_rest[size_t(i)] = Sub(m_rest[size_t(i)], shift);
        g->origin = Sub(g->origin, shift);
        g->depthStale = (g->groupFlags & kParticleGroupSolid) != 0;
        g->restTime = 0.0f;
    }
}

void PhysicsParticles::RemoveZombies()
{
    bool any = false;
    for (uint32_t f : m_flags)
        any = any || (f & kParticleZombie) != 0;
    if (!any)
        return;
    std::vector<int32_t> order;
    order.reserve(m_flags.size());
    for (int32_t i = 0; i < Count(); ++i)
        if ((m_flags[size_t(i)] & kParticleZombie) == 0)
            order.push_back(i);
    Reorder(order);
}

void PhysicsParticles::JoinGroups(int32_t to, int32_t from)
{
    if (to == from || GetGroup(to) == nullptr || GetGroup(from) == nullptr)
        return;
    // The second group's particles move right behind the first's, so that
    // the joined group's particles stay one range of the buffer.
    std::vector<int32_t> order;
    order.reserve(m_flags.size());
    bool emitted = false;
    for (int32_t i = 0; i < Count(); ++i)
    {
        const int32_t g = m_group[size_t(i)];
        if (g != to && g != from)
        {
            order.push_back(i);
            continue;
        }
        if (emitted)
            continue;
        emitted = true;
        for (int32_t k = 0; k < Count(); ++k)
            if (m_group[size_t(k)] == to)
                order.push_back(k);
        for (int32_t k = 0; k < Count(); ++k)
            if (m_group[size_t(k)] == from)
                order.push_back(k);
    }
    for (int32_t& g : m_group)
        if (g == from)
            g = to;
    delete m_slots[size_t(from)];
    m_slots[size_t(from)] = nullptr;
    Reorder(order);
    // The joined group's rest shape is where its particles are now.
    Group* g = m_slots[size_t(to)];
    if (g != nullptr && g->count > 0)
    {
        const PlVec centre = GroupCentre(to);
        for (int32_t i = g->first; i < g->first + g->count; ++i)
            m_rest[size_t(i)] = InvRotate(Sub(m_position[size_t(i)], centre), g->angle);
        g->depthStale = true;
    }
}

void PhysicsParticles::DestroyGroup(int32_t index)
{
    const Group* g = GetGroup(index);
    if (g == nullptr)
        return;
    for (int32_t i = g->first; i < g->first + g->count; ++i)
        m_flags[size_t(i)] |= kParticleZombie;
    // The slot is free at once; the particles go at the next step.
    for (int32_t i = g->first; i < g->first + g->count; ++i)
    {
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

void PhysicsParticles::SetGroupFlags(int32_t index, uint32_t flags)
{
    if (Group* g = const_cast<Group*>(GetGroup(index)))
    {
        if ((g->groupFlags ^ flags) & kParticleGroupSolid)
            g->depthStale = true;
        g->groupFlags = flags;
        g->restTime = 0.0f;
    }
}

float PhysicsParticles::GroupMass(int32_t index) const
{
    const Group* g = GetGroup(index);
    return g != nullptr ? ParticleMass() * float(g->count) : 0.0f;
}

namespace
{

// The mean of a group's entries of one field.
PlVec GroupMean(const std::vector<PlVec>& field, const PhysicsParticles::Group* g)
{
    Mean mean;
    if (g != nullptr)
        for (int32_t i = g->first; i < g->first + g->count; ++i)
            mean.Add(field[size_t(i)]);
    return mean.Get();
}

} // namespace

PlVec PhysicsParticles::GroupCentre(int32_t index) const
{
    return GroupMean(m_position, GetGroup(index));
}

PlVec PhysicsParticles::GroupVelocity(int32_t index) const
{
    return GroupMean(m_velocity, GetGroup(index));
}

float PhysicsParticles::GroupInertia(int32_t index) const
{
    const Group* g = GetGroup(index);
    if (g == nullptr)
        return 0.0f;
    const PlVec c = GroupCentre(index);
    float sum = 0.0f;
    for (int32_t i = g->first; i < g->first + g->count; ++i)
    {
        const PlVec r = Sub(m_position[size_t(i)], c);
        sum += Dot(r, r);
    }
    return sum * ParticleMass();
}

float PhysicsParticles::Spin(const Group& g, PlVec centre, PlVec velocity) const
{
    double angular = 0.0, inertia = 0.0;
    for (int32_t i = g.first; i < g.first + g.count; ++i)
    {
        const PlVec r = Sub(m_position[size_t(i)], centre);
        angular += double(Cross(r, Sub(m_velocity[size_t(i)], velocity)));
        inertia += double(Dot(r, r));
    }
    return inertia > 0.0 ? float(angular / inertia) : 0.0f;
}

float PhysicsParticles::GroupAngularVelocity(int32_t index) const
{
    const Group* g = GetGroup(index);
    return g != nullptr ? Spin(*g, GroupCentre(index), GroupVelocity(index)) : 0.0f;
}

bool PhysicsParticles::SameRigidGroup(int32_t a, int32_t b) const
{
    const int32_t slot = m_group[size_t(a)];
    return slot >= 0 && slot == m_group[size_t(b)] && m_slots[size_t(slot)] != nullptr &&
           (m_slots[size_t(slot)]->groupFlags & kParticleGroupRigid) != 0;
}

// --- Solid groups ---

void PhysicsParticles::UpdateDepths()
{
    const float diameter = 2.0f * m_radius;
    const float stride = kStride * diameter;
    for (Group* g : m_slots)
    {
        if (g == nullptr || !g->depthStale)
            continue;
        g->depthStale = false;
        const int32_t first = g->first, n = g->count;
        if ((g->groupFlags & kParticleGroupSolid) == 0)
        {
            std::fill(m_depth.begin() + first, m_depth.begin() + first + n, 0.0f);
            continue;
        }
        // The group's own neighbours; a particle whose neighbours do not
        // surround it (their directions do not cancel) is on its surface.
        std::vector<std::pair<int32_t, int32_t>> links;
        std::vector<PlVec> around(size_t(n), PlVec{0.0f, 0.0f});
        ForNeighbourPairs(m_position, first, first + n, diameter,
                          [&](int32_t a, int32_t b, PlVec d, float dist2)
                          {
                              links.push_back({a - first, b - first});
                              links.push_back({b - first, a - first});
                              const PlVec u = dist2 > 0.0f ? Mul(d, 1.0f / std::sqrt(dist2)) : PlVec{0.0f, 0.0f};
                              around[size_t(a - first)] = Add(around[size_t(a - first)], u);
                              around[size_t(b - first)] = Sub(around[size_t(b - first)], u);
                          });
        std::sort(links.begin(), links.end());
        std::vector<int32_t> start(size_t(n) + 1, 0);
        for (const auto& l : links)
            ++start[size_t(l.first) + 1];
        for (int32_t k = 0; k < n; ++k)
            start[size_t(k) + 1] += start[size_t(k)];
        // Depth in strides from the surface, found breadth first; the
        // surface itself is one stride deep.
        std::vector<int32_t> hops(size_t(n), -1), queue;
        for (int32_t k = 0; k < n; ++k)
            if (Dot(around[size_t(k)], around[size_t(k)]) > 0.25f)
            {
                hops[size_t(k)] = 1;
                queue.push_back(k);
            }
        for (size_t q = 0; q < queue.size(); ++q)
        {
            const int32_t k = queue[q];
            for (int32_t e = start[size_t(k)]; e < start[size_t(k) + 1]; ++e)
            {
                const int32_t j = links[size_t(e)].second;
                if (hops[size_t(j)] < 0)
                {
                    hops[size_t(j)] = hops[size_t(k)] + 1;
                    queue.push_back(j);
                }
            }
        }
        for (int32_t k = 0; k < n; ++k)
            m_depth[size_t(first + k)] = float(std::max(hops[size_t(k)], 1)) * stride;
    }
}

// --- The step ---

void PhysicsParticles::FindPairs()
{
    m_pairs.clear();
    const float diameter = 2.0f * m_radius;
    BuildCells(m_position, 0, Count(), 1.0f / diameter, &m_cells);
    ForCellPairs(m_position, 0, Count(), m_cells, diameter,
                 [&](int32_t i, int32_t j, PlVec d, float dist2)
                 {
                     const float dist = std::sqrt(dist2);
                     const PlVec normal = dist > 0.0f ? Mul(d, 1.0f / dist) : PlVec{0.0f, 1.0f};
                     m_pairs.push_back(Pair{i, j, 1.0f - dist / diameter, normal});
                 });
}

void PhysicsParticles::SolveStaticPressure()
{
    const size_t n = m_flags.size();
    std::vector<float> sum(n);
    for (int iteration = 0; iteration < kStaticPressureIterations; ++iteration)
    {
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (const Pair& p : m_pairs)
            if (m_flags[size_t(p.a)] & m_flags[size_t(p.b)] & kParticleStaticPressure)
            {
                sum[size_t(p.a)] += p.weight * m_staticPressure[size_t(p.b)];
                sum[size_t(p.b)] += p.weight * m_staticPressure[size_t(p.a)];
            }
        for (size_t i = 0; i < n; ++i)
        {
            float& s = m_staticPressure[i];
            if ((m_flags[i] & kParticleStaticPressure) == 0)
            {
                s = 0.0f;
                continue;
            }
            const float w = m_weight[i];
            s = std::clamp((sum[i] + kStaticPressureStrength * (w - kMinWeight)) / (w + kStaticPressureRelaxation),
                           0.0f, kMaxStaticPressure);
        }
    }
}

void PhysicsParticles::SolvePairs(float dt)
{
    const float diameter = 2.0f * m_radius;
    const float criticalVelocity = diameter / dt;
    const float pressurePerWeight = kPressureStrength * m_density * criticalVelocity * criticalVelocity;
    const float velocityPerPressure = dt / (m_density * diameter);
    // Pressure, and what pushes a pair apart (or pulls it together) by
    // flag and by group.
    for (const Pair& p : m_pairs)
    {
        if (SameRigidGroup(p.a, p.b))
            continue;
        const uint32_t fa = m_flags[size_t(p.a)], fb = m_flags[size_t(p.b)];
        const float wa = std::min(m_weight[size_t(p.a)], kMaxWeight);
        const float wb = std::min(m_weight[size_t(p.b)], kMaxWeight);
        const float h = pressurePerWeight * (std::max(0.0f, wa - kMinWeight) + std::max(0.0f, wb - kMinWeight) +
                                             m_staticPressure[size_t(p.a)] + m_staticPressure[size_t(p.b)]);
        float push = velocityPerPressure * p.weight * h;
        if ((fa | fb) & kParticleTensile)
        {
            const float distance = diameter * (1.0f - p.weight);
            push += kTensileStrength * (kStride * diameter - distance) / dt * 0.5f;
        }
        const bool otherGroup = m_group[size_t(p.a)] != m_group[size_t(p.b)];
        if (otherGroup && ((fa | fb) & kParticleRepulsive))
            push += criticalVelocity * p.weight * kRepulsiveStrength;
        const float depth = m_depth[size_t(p.a)] + m_depth[size_t(p.b)];
        if (otherGroup && depth > 0.0f)
            push += criticalVelocity * p.weight * kEjectionStrength * depth / diameter;
        const PlVec f = Mul(p.normal, push);
        const bool wallA = (fa & kParticleWall) != 0;
        const bool wallB = (fb & kParticleWall) != 0;
        if (!wallA)
            m_velocity[size_t(p.a)] = Sub(m_velocity[size_t(p.a)], wallB ? Mul(f, 2.0f) : f);
        if (!wallB)
            m_velocity[size_t(p.b)] = Add(m_velocity[size_t(p.b)], wallA ? Mul(f, 2.0f) : f);
    }

    // Damping of approaching pairs; viscosity and powder by flag.
    for (const Pair& p : m_pairs)
    {
        PlVec& va = m_velocity[size_t(p.a)];
        PlVec& vb = m_velocity[size_t(p.b)];
        const uint32_t fa = m_flags[size_t(p.a)], fb = m_flags[size_t(p.b)];
        if (!SameRigidGroup(p.a, p.b))
        {
            const float vn = Dot(Sub(vb, va), p.normal);
            if (vn < 0.0f)
            {
                const PlVec f =
                    Mul(p.normal, 0.5f * std::min(1.0f, m_damping * p.weight * kDampingStrength) * vn);
                va = Add(va, f);
                vb = Sub(vb, f);
            }
            if ((fa | fb) & kParticleViscous)
            {
                const PlVec f = Mul(Sub(vb, va), 0.5f * kViscousStrength * p.weight);
                va = Add(va, f);
                vb = Sub(vb, f);
            }
            if (((fa | fb) & kParticlePowder) && p.weight > 0.25f)
            {
                const PlVec f = Mul(p.normal, 0.5f * kPowderStrength * criticalVelocity * (p.weight - 0.25f) * dt);
                va = Sub(va, f);
                vb = Add(vb, f);
            }
        }
        if ((fa & fb) & kParticleColourMixing)
        {
            PhysicsParticleColour& ca = m_colour[size_t(p.a)];
            PhysicsParticleColour& cb = m_colour[size_t(p.b)];
            auto mix = [](uint8_t& x, uint8_t& y)
            {
                const int d = int(float(int(y) - int(x)) * kColourMixing * 0.5f);
                x = uint8_t(int(x) + d);
                y = uint8_t(int(y) - d);
            };
            mix(ca.r, cb.r);
            mix(ca.g, cb.g);
            mix(ca.b, cb.b);
            mix(ca.a, cb.a);
        }
    }
}

void PhysicsParticles::SolveSprings(float dt)
{
    // A reactive particle bonds with every particle it touches, at the
    // distance they touch at, while both have a place for the bond.
    for (const Pair& p : m_pairs)
    {
        if (((m_flags[size_t(p.a)] | m_flags[size_t(p.b)]) & kParticleReactive) == 0 || Linked(p.a, p.b) ||
            !HasPlace(m_partners, p.a) || !HasPlace(m_partners, p.b))
            continue;
        m_springs.push_back(Spring{p.a, p.b, 2.0f * m_radius * (1.0f - p.weight), true});
        AddPartner(m_partners, p.a, p.b);
        AddPartner(m_partners, p.b, p.a);
    }
    for (const Spring& s : m_springs)
    {
        if (!s.bond && ((m_flags[size_t(s.a)] | m_flags[size_t(s.b)]) & kParticleSpring) == 0)
            continue;
        const PlVec d = Sub(m_position[size_t(s.b)], m_position[size_t(s.a)]);
        const float len = std::sqrt(Dot(d, d));
        if (len <= 0.0f)
            continue;
        const PlVec f = Mul(d, kSpringStrength * (s.rest - len) / len / dt * 0.5f);
        m_velocity[size_t(s.a)] = Sub(m_velocity[size_t(s.a)], f);
        m_velocity[size_t(s.b)] = Add(m_velocity[size_t(s.b)], f);
    }
}

void PhysicsParticles::SolveGroups(float dt)
{
    const float criticalVelocity = 2.0f * m_radius / dt;
    for (Group* g : m_slots)
    {
        if (g == nullptr || g->count == 0)
            continue;
        const bool rigid = (g->groupFlags & kParticleGroupRigid) != 0;
        bool elastic = false;
        for (int32_t i = g->first; i < g->first + g->count; ++i)
            elastic = elastic || (m_flags[size_t(i)] & kParticleElastic) != 0;
        if (!rigid && !elastic)
            continue;
        // Shape matching: the rotation that best maps the rest shape onto
        // the particles about their centre.
        const PlVec c = GroupMean(m_position, g);
        const PlVec vc = GroupMean(m_velocity, g);
        double sdot = 0.0, scross = 0.0;
        for (int32_t i = g->first; i < g->first + g->count; ++i)
        {
            const PlVec r0 = m_rest[size_t(i)];
            const PlVec r = Sub(m_position[size_t(i)], c);
            sdot += double(Dot(r0, r));
            scross += double(Cross(r0, r));
        }
        const float angle = float(std::atan2(scross, sdot));
        const float w = Spin(*g, c, vc);
        if (rigid)
        {
            // One body: the particles' momentum becomes the group's motion,
            // which the contacts with fixtures then change as a whole. No
            // particle outruns a diameter per step.
            float reach = 0.0f;
            for (int32_t i = g->first; i < g->first + g->count; ++i)
            {
                const PlVec r = Sub(m_position[size_t(i)], c);
                reach = std::max(reach, Dot(r, r));
            }
            const float fastest = std::sqrt(Dot(vc, vc)) + std::fabs(w) * std::sqrt(reach);
            const float scale = fastest > criticalVelocity ? criticalVelocity / fastest : 1.0f;
            g->centre = c;
            g->velocity = Mul(vc, scale);
            g->spin = w * scale;
            g->angle = angle;
            g->position = Add(c, Rotate(g->origin, angle));
            continue;
        }
        // Elastic particles are pulled toward their place in the matched
        // shape, and what they move apart from the group's own motion is
        // damped, so that a deformed group comes back to rest. Neither may
        // move the group as a whole: what the rounding of the centre would
        // add in common to every particle is taken off again.
        const float k = kElasticStrength * g->strength / dt;
        Mean common;
        std::vector<PlVec> change;
        for (int32_t i = g->first; i < g->first + g->count; ++i)
        {
            if ((m_flags[size_t(i)] & kParticleElastic) == 0)
                continue;
            const PlVec target = Add(c, Rotate(m_rest[size_t(i)], angle));
            const PlVec r = Sub(m_position[size_t(i)], c);
            const PlVec own = Add(vc, Spun(w, r));
            const PlVec v = m_velocity[size_t(i)];
            const PlVec d = Add(Mul(Sub(own, v), kElasticDamping),
                                Mul(Sub(target, m_position[size_t(i)]), k));
            change.push_back(d);
            common.Add(d);
        }
        const PlVec shift = common.Get();
        size_t next = 0;
        for (int32_t i = g->first; i < g->first + g->count; ++i)
            if (m_flags[size_t(i)] & kParticleElastic)
                m_velocity[size_t(i)] = Add(m_velocity[size_t(i)], Sub(change[next++], shift));
    }
}

void PhysicsParticles::SolveBodies(PlWorld* world, float dt)
{
    for (Group* g : m_slots)
        if (g != nullptr && g->count > 0 && (g->groupFlags & kParticleGroupRigid))
            SolveRigidContacts(world, *g, dt);
    if (world == nullptr)
        return;
    const float mass = ParticleMass();
    std::vector<PlFixture*> found;
    for (int32_t i = 0; i < Count(); ++i)
    {
        const uint32_t flags = m_flags[size_t(i)];
        const int32_t slot = m_group[size_t(i)];
        if ((flags & kParticleWall) ||
            (slot >= 0 && m_slots[size_t(slot)] != nullptr && (m_slots[size_t(slot)]->groupFlags & kParticleGroupRigid)))
            continue;
        // Particles that keep a shape hold on to surfaces by the fixture's
        // friction; liquids slide.
        const bool holds = (flags & (kParticleElastic | kParticleSpring)) != 0;
        PlVec& p = m_position[size_t(i)];
        PlVec& v = m_velocity[size_t(i)];
        // Where the particle will be after this step, so that it stops at a
        // surface instead of passing it.
        const PlVec next = Add(p, Mul(v, dt));
        found.clear();
        PlWorld_QueryBox(world, PlVec{std::min(p.x, next.x) - m_radius, std::min(p.y, next.y) - m_radius},
                         PlVec{std::max(p.x, next.x) + m_radius, std::max(p.y, next.y) + m_radius}, &found);
        for (PlFixture* f : found)
        {
            PlVec closest, normal;
            float distance = 0.0f;
            if (!Touching(f, next, p, m_radius, &closest, &distance, &normal))
                continue;
            PlBody* body = PlFixture_Body(f);
            const PlVec r = Sub(closest, PlBody_WorldCentre(body));
            const PlVec bodyV = Add(PlBody_LinearVelocity(body), Spun(PlBody_AngularVelocity(body), r));
            const float vn = Dot(Sub(v, bodyV), normal);
            const bool dynamic = PlBody_Type(body) == PlBodyType::Dynamic;
            // The particle stops moving into the surface (the body takes
            // the momentum it loses) ...
            if (vn < 0.0f)
            {
                v = Sub(v, Mul(normal, vn));
                if (dynamic)
                    PlBody_ApplyLinearImpulse(body, Mul(normal, vn * mass), closest);
                if (holds)
                {
                    // ... and, holding on, loses sliding speed up to the
                    // friction of the push.
                    const PlVec rel = Sub(v, bodyV);
                    const PlVec slide = Sub(rel, Mul(normal, Dot(rel, normal)));
                    const float speed = std::sqrt(Dot(slide, slide));
                    const float most = -vn * PlFixture_Friction(f);
                    if (speed > 0.0f)
                    {
                        const PlVec lost = Mul(slide, std::min(1.0f, most / speed));
                        v = Sub(v, lost);
                        if (dynamic)
                            PlBody_ApplyLinearImpulse(body, Mul(lost, mass), closest);
                    }
                }
            }
            // ... and what still overlaps is moved out without adding
            // speed, so that resting particles do not bounce.
            const float overlap = m_radius - distance + std::min(vn, 0.0f) * dt;
            if (overlap > 0.0f)
                p = Add(p, Mul(normal, overlap));
        }
    }
}

void PhysicsParticles::SolveRigidContacts(PlWorld* world, Group& g, float dt)
{
    const float mass = ParticleMass();
    const PlVec c = g.centre;
    PlVec& v = g.velocity;
    float& w = g.spin;
    double inertia = 0.0;
    for (int32_t i = g.first; i < g.first + g.count; ++i)
    {
        const PlVec r = Sub(m_position[size_t(i)], c);
        inertia += double(Dot(r, r));
    }
    const float invMass = 1.0f / (mass * float(g.count));
    const float invInertia = inertia > 0.0 ? float(1.0 / (double(mass) * inertia)) : 0.0f;

    // Contacts: every fixture within a radius of a particle, or within
    // what the particle covers in this step (a speculative contact, which
    // lets it close the gap and no more).
    m_contacts.clear();
    std::vector<PlFixture*> found;
    for (int32_t i = g.first; world != nullptr && i < g.first + g.count; ++i)
    {
        const PlVec p = m_position[size_t(i)];
        const PlVec r = Sub(p, c);
        const PlVec pv = Add(v, Spun(w, r));
        const float reach = m_radius + std::sqrt(Dot(pv, pv)) * dt;
        found.clear();
        PlWorld_QueryBox(world, PlVec{p.x - reach, p.y - reach}, PlVec{p.x + reach, p.y + reach}, &found);
        for (PlFixture* f : found)
        {
            PlVec closest, normal;
            float distance = 0.0f;
            if (!Touching(f, p, p, reach, &closest, &distance, &normal))
                continue;
            PlBody* body = PlFixture_Body(f);
            RigidContact k{};
            k.body = body;
            k.normal = normal;
            k.arm = Sub(closest, c);
            k.bodyArm = Sub(closest, PlBody_WorldCentre(body));
            k.separation = distance - m_radius;
            k.friction = PlFixture_Friction(f);
            auto effective = [&](PlVec dir)
            {
                const float ra = Cross(k.arm, dir);
                const float sum = invMass + invInertia * ra * ra;
                return sum > 0.0f ? 1.0f / sum : 0.0f;
            };
            k.normalMass = effective(normal);
            k.tangentMass = effective(PlVec{normal.y, -normal.x});
            const PlVec bodyV = Add(PlBody_LinearVelocity(body), Spun(PlBody_AngularVelocity(body), k.bodyArm));
            const float vn = Dot(Sub(Add(v, Spun(w, k.arm)), bodyV), normal);
            // A fast approach that reaches the surface in this step gives
            // back the fixture's restitution of its speed.
            if (vn < -kBounceThreshold && k.separation + vn * dt < 0.0f)
                k.bounce = -PlFixture_Restitution(f) * vn;
            m_contacts.push_back(k);
        }
    }

    auto applyToGroup = [&](const RigidContact& k, PlVec impulse)
    {
        v = Add(v, Mul(impulse, invMass));
        w += invInertia * Cross(k.arm, impulse);
    };
    for (int iteration = 0; iteration < kRigidVelocityIterations && !m_contacts.empty(); ++iteration)
    {
        for (RigidContact& k : m_contacts)
        {
            auto relative = [&]
            {
                const PlVec bodyV =
                    Add(PlBody_LinearVelocity(k.body), Spun(PlBody_AngularVelocity(k.body), k.bodyArm));
                return Sub(Add(v, Spun(w, k.arm)), bodyV);
            };
            // Friction first, bounded by the normal impulse so far.
            const PlVec tangent{k.normal.y, -k.normal.x};
            const float most = k.friction * k.normalImpulse;
            const float tangentImpulse =
                std::clamp(k.tangentImpulse - k.tangentMass * Dot(relative(), tangent), -most, most);
            const PlVec pt = Mul(tangent, tangentImpulse - k.tangentImpulse);
            k.tangentImpulse = tangentImpulse;
            applyToGroup(k, pt);
            // Then the normal: no approach beyond closing the gap.
            const float target = std::max(-std::max(k.separation, 0.0f) / dt, k.bounce);
            const float normalImpulse =
                std::max(0.0f, k.normalImpulse + k.normalMass * (target - Dot(relative(), k.normal)));
            const PlVec pn = Mul(k.normal, normalImpulse - k.normalImpulse);
            k.normalImpulse = normalImpulse;
            applyToGroup(k, pn);
        }
    }
    // The bodies take what the group gave them at the end, as they take a
    // liquid particle's push: within the group's solve they hold still, so
    // that a group resting on a body resting on the ground stands still
    // too (the world's next step passes the push on to the ground).
    for (const RigidContact& k : m_contacts)
        if (PlBody_Type(k.body) == PlBodyType::Dynamic)
        {
            const PlVec impulse =
                Add(Mul(k.normal, k.normalImpulse), Mul(PlVec{k.normal.y, -k.normal.x}, k.tangentImpulse));
            PlBody_ApplyLinearImpulse(k.body, Mul(impulse, -1.0f), Add(c, k.arm));
        }
    // The overlap beyond the slop is taken off a share at a time by moving
    // the group, not by speeding it up.
    g.pushVelocity = PlVec{0.0f, 0.0f};
    g.pushSpin = 0.0f;
    for (int iteration = 0; iteration < kRigidPushIterations && !m_contacts.empty(); ++iteration)
    {
        for (RigidContact& k : m_contacts)
        {
            const float overlap = -(k.separation + kRigidSlop * m_radius);
            const float target = std::min(kRigidPushShare * std::max(overlap, 0.0f), kRigidMaxPush * m_radius) / dt;
            const float vn = Dot(Add(g.pushVelocity, Spun(g.pushSpin, k.arm)), k.normal);
            const float pushImpulse = std::max(0.0f, k.pushImpulse + k.normalMass * (target - vn));
            const PlVec pn = Mul(k.normal, pushImpulse - k.pushImpulse);
            k.pushImpulse = pushImpulse;
            g.pushVelocity = Add(g.pushVelocity, Mul(pn, invMass));
            g.pushSpin += invInertia * Cross(k.arm, pn);
        }
    }
    // Slower than a body's sleep tolerances for the library's time to
    // sleep, the group stands still until something moves it faster.
    if (Dot(v, v) < kLinearSleepTolerance * kLinearSleepTolerance && std::fabs(w) < kAngularSleepTolerance)
        g.restTime += dt;
    else
        g.restTime = 0.0f;
    if (g.restTime >= kTimeToSleep)
    {
        v = PlVec{0.0f, 0.0f};
        w = 0.0f;
    }
    for (int32_t i = g.first; i < g.first + g.count; ++i)
        m_velocity[size_t(i)] = Add(v, Spun(w, Sub(m_position[size_t(i)], c)));
}

void PhysicsParticles::SolveBarriers(float dt)
{
    // Every pair of touching barrier particles is a segment that no other
    // particle crosses in this step: one that would, at the point where it
    // would cross, moves on with the barrier's velocity at that point.
    const float diameter = 2.0f * m_radius;
    const float inv = 1.0f / diameter;
    const float margin = kBarrierMargin * m_radius;
    // How a barrier particle moves in this step: a rigid group's particles
    // also with the push that takes the group out of fixtures.
    auto motion = [this](int32_t i)
    {
        const int32_t slot = m_group[size_t(i)];
        const Group* g = slot >= 0 ? m_slots[size_t(slot)] : nullptr;
        if (g == nullptr || (g->groupFlags & kParticleGroupRigid) == 0)
            return m_velocity[size_t(i)];
        return Add(Add(g->velocity, g->pushVelocity),
                   Spun(g->spin + g->pushSpin, Sub(m_position[size_t(i)], g->centre)));
    };
    for (const Pair& pair : m_pairs)
    {
        const int32_t a = pair.a, b = pair.b;
        if ((m_flags[size_t(a)] & m_flags[size_t(b)] & kParticleBarrier) == 0)
            continue;
        const PlVec pa = m_position[size_t(a)], pb = m_position[size_t(b)];
        const PlVec va = motion(a), vb = motion(b);
        const PlVec e0 = Sub(pb, pa);
        const PlVec de = Mul(Sub(vb, va), dt);
        // Whoever can reach the segment in one step (no particle moves
        // further than a diameter, and may have been moved out of a body
        // by a radius since the cells were made).
        const PlVec ends[] = {pa, pb, Add(pa, Mul(va, dt)), Add(pb, Mul(vb, dt))};
        PlVec lower = ends[0], upper = ends[0];
        for (const PlVec& q : ends)
        {
            lower = PlVec{std::min(lower.x, q.x), std::min(lower.y, q.y)};
            upper = PlVec{std::max(upper.x, q.x), std::max(upper.y, q.y)};
        }
        const float reach = diameter + m_radius;
        const int32_t x0 = CellOf(lower.x - reach, inv), x1 = std::min(CellOf(upper.x + reach, inv), x0 + 8);
        const int32_t y0 = CellOf(lower.y - reach, inv), y1 = std::min(CellOf(upper.y + reach, inv), y0 + 8);
        for (int32_t cy = y0; cy <= y1; ++cy)
            for (int32_t cx = x0; cx <= x1; ++cx)
                ForCell(m_cells, cx, cy,
                        [&](int32_t k)
                        {
                            if (k == a || k == b || (m_flags[size_t(k)] & (kParticleBarrier | kParticleWall)))
                                return;
                            const int32_t slot = m_group[size_t(k)];
                            if (slot >= 0 && m_slots[size_t(slot)] != nullptr &&
                                (m_slots[size_t(slot)]->groupFlags & kParticleGroupRigid))
                                return;
                            PlVec& vk = m_velocity[size_t(k)];
                            // The particle relative to a, and the segment,
                            // over the step's fraction t. The particle keeps
                            // a margin from the segment's line on the side it
                            // is on: its signed distance times the segment's
                            // length is a cross product, quadratic in t.
                            const PlVec q0 = Sub(m_position[size_t(k)], pa);
                            const PlVec dq = Mul(Sub(vk, va), dt);
                            const float length = std::sqrt(Dot(e0, e0));
                            if (!(length > 0.0f))
                                return;
                            const float qa = Cross(de, dq);
                            const float qb = Cross(e0, dq) + Cross(de, q0);
                            const float qc = Cross(e0, q0);
                            const float side = qc > 0.0f ? 1.0f : qc < 0.0f ? -1.0f : (qb > 0.0f ? -1.0f : 1.0f);
                            const float keep = margin * length;
                            auto along = [&](float t)
                            {
                                const PlVec e = Add(e0, Mul(de, t));
                                const float ee = Dot(e, e);
                                return ee > 0.0f ? Dot(Add(q0, Mul(dq, t)), e) / ee : -1.0f;
                            };
                            auto beside = [](float s) { return s >= -kBarrierOverhang && s <= 1.0f + kBarrierOverhang; };
                            const float s0 = along(0.0f);
                            if (side * qc < keep && beside(s0))
                            {
                                // Within the margin already: it may slide
                                // along the barrier but not come nearer.
                                const PlVec normal = Mul(PlVec{-e0.y, e0.x}, side / length);
                                const PlVec rel = Sub(vk, Add(va, Mul(Sub(vb, va), std::clamp(s0, 0.0f, 1.0f))));
                                const float vn = Dot(rel, normal);
                                if (vn < 0.0f)
                                    vk = Sub(vk, Mul(normal, vn));
                                return;
                            }
                            // Where side × cross - keep = 0 in [0, 1].
                            const float ca = side * qa, cb = side * qb, cc = side * qc - keep;
                            float roots[2];
                            int count = 0;
                            if (std::fabs(ca) < 1e-12f)
                            {
                                if (cb != 0.0f)
                                    roots[count++] = -cc / cb;
                            }
                            else
                            {
                                const float disc = cb * cb - 4.0f * ca * cc;
                                if (disc >= 0.0f)
                                {
                                    const float sq = std::sqrt(disc);
                                    const float r1 = (-cb - sq) / (2.0f * ca), r2 = (-cb + sq) / (2.0f * ca);
                                    roots[count++] = std::min(r1, r2);
                                    roots[count++] = std::max(r1, r2);
                                }
                            }
                            for (int r = 0; r < count; ++r)
                            {
                                const float t = roots[r];
                                if (!(t >= 0.0f && t <= 1.0f))
                                    continue;
                                const float s = along(t);
                                if (!beside(s))
                                    continue;
                                vk = Add(va, Mul(Sub(vb, va), std::clamp(s, 0.0f, 1.0f)));
                                break;
                            }
                        });
    }
}

void PhysicsParticles::Integrate(float dt)
{
    const int32_t n = Count();
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t slot = m_group[size_t(i)];
        if (slot >= 0 && m_slots[size_t(slot)] != nullptr && (m_slots[size_t(slot)]->groupFlags & kParticleGroupRigid))
            continue;
        m_position[size_t(i)] = Add(m_position[size_t(i)], Mul(m_velocity[size_t(i)], dt));
    }
    for (Group* g : m_slots)
    {
        if (g == nullptr || g->count == 0 || (g->groupFlags & kParticleGroupRigid) == 0)
            continue;
        const PlVec move = Add(g->velocity, g->pushVelocity);
        const float turn = g->spin + g->pushSpin;
        // A group standing still keeps its particles where they are.
        if (move.x == 0.0f && move.y == 0.0f && turn == 0.0f)
            continue;
        const PlVec centre = Add(g->centre, Mul(move, dt));
        const float angle = g->angle + turn * dt;
        for (int32_t i = g->first; i < g->first + g->count; ++i)
        {
            const PlVec r = Rotate(m_rest[size_t(i)], angle);
            m_position[size_t(i)] = Add(centre, r);
            m_velocity[size_t(i)] = Add(g->velocity, Spun(g->spin, r));
        }
        g->centre = centre;
        g->angle = angle;
        g->position = Add(centre, Rotate(g->origin, angle));
    }
}

void PhysicsParticles::Step(PlWorld* world, float dt)
{
    RemoveZombies();
    const int32_t n = Count();
    if (n == 0 || !(dt > 0.0f))
        return;
    UpdateDepths();
    const float diameter = 2.0f * m_radius;
    const PlVec gravity = world != nullptr ? Mul(PlWorld_Gravity(world), dt * m_gravityScale) : PlVec{0, 0};
    uint32_t all = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        all |= m_flags[size_t(i)];
        if ((m_flags[size_t(i)] & kParticleWall) == 0)
            m_velocity[size_t(i)] = Add(m_velocity[size_t(i)], gravity);
    }
    FindPairs();

    // Density from the pair weights.
    m_weight.assign(size_t(n), 0.0f);
    for (const Pair& p : m_pairs)
    {
        m_weight[size_t(p.a)] += p.weight;
        m_weight[size_t(p.b)] += p.weight;
    }
    if (all & kParticleStaticPressure)
        SolveStaticPressure();
    else
        std::fill(m_staticPressure.begin(), m_staticPressure.end(), 0.0f);
    SolvePairs(dt);
    SolveSprings(dt);
    SolveGroups(dt);
    // No particle outruns a diameter per step (it would pass through
    // others and thin shapes); rigid groups were held to that as a whole.
    const float criticalVelocity = diameter / dt;
    for (PlVec& v : m_velocity)
    {
        const float s2 = Dot(v, v);
        if (s2 > criticalVelocity * criticalVelocity)
            v = Mul(v, criticalVelocity / std::sqrt(s2));
    }
    SolveBodies(world, dt);
    for (int32_t i = 0; i < n; ++i)
        if (m_flags[size_t(i)] & kParticleWall)
            m_velocity[size_t(i)] = PlVec{0.0f, 0.0f};
    if (all & kParticleBarrier)
        SolveBarriers(dt);
    Integrate(dt);
}
