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

// Calls fn(i, j, j's position - i's, squared distance) for every pair i < j
// of the particles first .. end - 1 that lie closer than the distance, in
// order of i, through a grid of cells of that size: only neighbouring cells
// are compared, so the cost follows the number of close pairs, not the
// square of the particles.
template <typename Fn>
void ForNeighbourPairs(const std::vector<PlVec>& position, int32_t first, int32_t end, float distance, Fn fn)
{
    const int32_t n = end > first ? end - first : 0;
    const float inv = 1.0f / distance;
    struct Cell
    {
        uint64_t key;
        int32_t index;
    };
    auto keyOf = [](int32_t cx, int32_t cy) { return (uint64_t(uint32_t(cy)) << 32) | uint32_t(cx); };
    std::vector<Cell> cells(static_cast<size_t>(n));
    std::vector<int32_t> cx(cells.size()), cy(cells.size());
    for (int32_t k = 0; k < n; ++k)
    {
        const PlVec p = position[size_t(first + k)];
        cx[size_t(k)] = int32_t(std::floor(p.x * inv));
        cy[size_t(k)] = int32_t(std::floor(p.y * inv));
        cells[size_t(k)] = Cell{keyOf(cx[size_t(k)], cy[size_t(k)]), first + k};
    }
    std::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b)
              { return a.key < b.key || (a.key == b.key && a.index < b.index); });
    const float d2 = distance * distance;
    for (int32_t k = 0; k < n; ++k)
    {
        const int32_t i = first + k;
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
            {
                const uint64_t key = keyOf(cx[size_t(k)] + dx, cy[size_t(k)] + dy);
                auto it = std::lower_bound(cells.begin(), cells.end(), key,
                                           [](const Cell& c, uint64_t wanted) { return c.key < wanted; });
                for (; it != cells.end() && it->key == key; ++it)
                {
                    const int32_t j = it->index;
                    if (j <= i)
                        continue;
                    const PlVec d = Sub(position[size_t(j)], position[size_t(i)]);
                    const float dist2 = Dot(d, d);
                    if (dist2 < d2)
                        fn(i, j, d, dist2);
                }
            }
    }
}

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
    Group* group = new Group{Count(), 0, def.groupFlags, def.strength, def.position, def.angle, def.user, PlVec{0.0f, 0.0f}};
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
            const PlVec v = Add(def.linearVelocity, PlVec{-def.angularVelocity * r.y, def.angularVelocity * r.x});
            if (AddParticle(def.flags, world, v, def.colour, def.user, slot) < 0)
                break;
        }
    }
    group->count = Count() - first;
    // The rest shape: positions about the group's centre, unrotated.
    PlVec centre{0.0f, 0.0f};
    for (int32_t i = first; i < Count(); ++i)
        centre = Add(centre, m_position[size_t(i)]);
    if (group->count > 0)
        centre = Mul(centre, 1.0f / float(group->count));
    for (int32_t i = first; i < Count(); ++i)
        m_rest[size_t(i)] = InvRotate(Sub(m_position[size_t(i)], centre), def.angle);
    group->origin = InvRotate(Sub(def.position, centre), def.angle);
    if (def.flags & kParticleSpring)
    {
        // Springs join the group's neighbours closer than a diameter, in
        // order of their first and then their second particle.
        const size_t before = m_springs.size();
        ForNeighbourPairs(m_position, first, Count(), 2.0f * m_radius, [&](int32_t a, int32_t b, PlVec, float dist2)
                          { m_springs.push_back(Spring{a, b, std::sqrt(dist2)}); });
        std::sort(m_springs.begin() + std::ptrdiff_t(before), m_springs.end(),
                  [](const Spring& x, const Spring& y) { return x.a < y.a || (x.a == y.a && x.b < y.b); });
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
    std::vector<Spring> springs;
    for (const Spring& s : m_springs)
    {
        const int32_t a = newIndex[size_t(s.a)], b = newIndex[size_t(s.b)];
        if (a >= 0 && b >= 0)
            springs.push_back(Spring{a, b, s.rest});
    }
    m_springs.swap(springs);
    // Groups take their ranges from their particles; groups left without
    // any go (they are destroyed automatically), freeing their slot.
    for (Group* g : m_slots)
        if (g != nullptr)
        {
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
    for (Group*& g : m_slots)
        if (g != nullptr && g->count == 0)
        {
            delete g;
            g = nullptr;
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
        m_group[size_t(i)] = -1;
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
        g->groupFlags = flags;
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
    if (g == nullptr || g->count == 0)
        return PlVec{0.0f, 0.0f};
    PlVec sum{0.0f, 0.0f};
    for (int32_t i = g->first; i < g->first + g->count; ++i)
        sum = Add(sum, field[size_t(i)]);
    return Mul(sum, 1.0f / float(g->count));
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
    float angular = 0.0f, inertia = 0.0f;
    for (int32_t i = g.first; i < g.first + g.count; ++i)
    {
        const PlVec r = Sub(m_position[size_t(i)], centre);
        angular += Cross(r, Sub(m_velocity[size_t(i)], velocity));
        inertia += Dot(r, r);
    }
    return inertia > 0.0f ? angular / inertia : 0.0f;
}

float PhysicsParticles::GroupAngularVelocity(int32_t index) const
{
    const Group* g = GetGroup(index);
    return g != nullptr ? Spin(*g, GroupCentre(index), GroupVelocity(index)) : 0.0f;
}

// --- The step ---

void PhysicsParticles::FindPairs()
{
    m_pairs.clear();
    const float diameter = 2.0f * m_radius;
    ForNeighbourPairs(m_position, 0, Count(), diameter,
                      [&](int32_t i, int32_t j, PlVec d, float dist2)
                      {
                          const float dist = std::sqrt(dist2);
                          const PlVec normal = dist > 0.0f ? Mul(d, 1.0f / dist) : PlVec{0.0f, 1.0f};
                          m_pairs.push_back(Pair{i, j, 1.0f - dist / diameter, normal});
                      });
}

void PhysicsParticles::SolveBodies(PlWorld* world, float dt)
{
    if (world == nullptr)
        return;
    const float mass = ParticleMass();
    std::vector<PlFixture*> found;
    for (int32_t i = 0; i < Count(); ++i)
    {
        if (m_flags[size_t(i)] & kParticleWall)
            continue;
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
            if (PlFixture_IsSensor(f))
                continue;
            PlVec closest;
            float distance = 0.0f;
            if (!PlFixture_Closest(f, next, &closest, &distance) || distance >= m_radius)
                continue;
            PlBody* body = PlFixture_Body(f);
            PlVec normal;
            if (distance > 1e-6f)
                normal = Mul(Sub(next, closest), 1.0f / distance);
            else
            {
                // Inside the shape: out the way it came in, or away from
                // the body's centre.
                PlVec away = Sub(p, PlBody_WorldCentre(body));
                if (PlFixture_Closest(f, p, &closest, &distance) && distance > 1e-6f)
                    away = Sub(p, closest);
                const float len = std::sqrt(Dot(away, away));
                normal = len > 0.0f ? Mul(away, 1.0f / len) : PlVec{0.0f, -1.0f};
            }
            const PlVec r = Sub(closest, PlBody_WorldCentre(body));
            const float w = PlBody_AngularVelocity(body);
            const PlVec bodyV = Add(PlBody_LinearVelocity(body), PlVec{-w * r.y, w * r.x});
            const float vn = Dot(Sub(v, bodyV), normal);
            // The particle stops moving into the surface (the body takes
            // the momentum it loses) ...
            if (vn < 0.0f)
            {
                v = Sub(v, Mul(normal, vn));
                if (PlBody_Type(body) == PlBodyType::Dynamic)
                    PlBody_ApplyLinearImpulse(body, Mul(normal, vn * mass), closest);
            }
            // ... and what still overlaps is moved out without adding
            // speed, so that resting particles do not bounce.
            const float overlap = m_radius - distance + std::min(vn, 0.0f) * dt;
            if (overlap > 0.0f)
                p = Add(p, Mul(normal, overlap));
        }
    }
}

void PhysicsParticles::SolveGroups(float dt)
{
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
        float sdot = 0.0f, scross = 0.0f;
        for (int32_t i = g->first; i < g->first + g->count; ++i)
        {
            const PlVec r0 = m_rest[size_t(i)];
            const PlVec r = Sub(m_position[size_t(i)], c);
            sdot += Dot(r0, r);
            scross += Cross(r0, r);
        }
        const float angle = std::atan2(scross, sdot);
        if (rigid)
        {
            // One body: every particle moves with the group's mean linear
            // and angular velocity, and keeps its place in the shape.
            const float w = Spin(*g, c, vc);
            g->position = Add(c, Rotate(g->origin, angle));
            g->angle = angle;
            for (int32_t i = g->first; i < g->first + g->count; ++i)
            {
                const PlVec r = Rotate(m_rest[size_t(i)], angle);
                m_position[size_t(i)] = Add(c, r);
                m_velocity[size_t(i)] = Add(vc, PlVec{-w * r.y, w * r.x});
            }
            continue;
        }
        // Elastic particles are pulled toward their place in the matched
        // shape, and what they move apart from the group's own motion is
        // damped, so that a deformed group comes back to rest.
        const float w = Spin(*g, c, vc);
        const float k = kElasticStrength * g->strength / dt;
        for (int32_t i = g->first; i < g->first + g->count; ++i)
        {
            if ((m_flags[size_t(i)] & kParticleElastic) == 0)
                continue;
            const PlVec target = Add(c, Rotate(m_rest[size_t(i)], angle));
            const PlVec r = Sub(m_position[size_t(i)], c);
            const PlVec own = Add(vc, PlVec{-w * r.y, w * r.x});
            PlVec& v = m_velocity[size_t(i)];
            v = Add(v, Mul(Sub(own, v), kElasticDamping));
            v = Add(v, Mul(Sub(target, m_position[size_t(i)]), k));
        }
    }
}

void PhysicsParticles::Step(PlWorld* world, float dt)
{
    RemoveZombies();
    const int32_t n = Count();
    if (n == 0 || !(dt > 0.0f))
        return;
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

    // Density from the pair weights, pressure from its excess.
    m_weight.assign(size_t(n), 0.0f);
    for (const Pair& p : m_pairs)
    {
        m_weight[size_t(p.a)] += p.weight;
        m_weight[size_t(p.b)] += p.weight;
    }
    const float criticalVelocity = diameter / dt;
    const float pressurePerWeight = kPressureStrength * m_density * criticalVelocity * criticalVelocity;
    const float velocityPerPressure = dt / (m_density * diameter);
    for (const Pair& p : m_pairs)
    {
        const float wa = std::min(m_weight[size_t(p.a)], kMaxWeight);
        const float wb = std::min(m_weight[size_t(p.b)], kMaxWeight);
        const float h = pressurePerWeight * (std::max(0.0f, wa - kMinWeight) + std::max(0.0f, wb - kMinWeight));
        const PlVec f = Mul(p.normal, velocityPerPressure * p.weight * h);
        const bool wallA = (m_flags[size_t(p.a)] & kParticleWall) != 0;
        const bool wallB = (m_flags[size_t(p.b)] & kParticleWall) != 0;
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
        const float vn = Dot(Sub(vb, va), p.normal);
        if (vn < 0.0f)
        {
            const PlVec f = Mul(p.normal, 0.5f * std::min(1.0f, m_damping * p.weight * kDampingStrength) * vn);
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
    if (all & kParticleSpring)
    {
        for (const Spring& s : m_springs)
        {
            const PlVec d = Sub(m_position[size_t(s.b)], m_position[size_t(s.a)]);
            const float len = std::sqrt(Dot(d, d));
            if (len <= 0.0f)
                continue;
            const PlVec f = Mul(d, kSpringStrength * (s.rest - len) / len / dt * 0.5f);
            m_velocity[size_t(s.a)] = Sub(m_velocity[size_t(s.a)], f);
            m_velocity[size_t(s.b)] = Add(m_velocity[size_t(s.b)], f);
        }
    }
    SolveGroups(dt);
    // No particle outruns a diameter per step (it would pass through
    // others and thin shapes).
    for (PlVec& v : m_velocity)
    {
        const float s2 = Dot(v, v);
        if (s2 > criticalVelocity * criticalVelocity)
            v = Mul(v, criticalVelocity / std::sqrt(s2));
    }
    SolveBodies(world, dt);
    for (int32_t i = 0; i < n; ++i)
    {
        if (m_flags[size_t(i)] & kParticleWall)
            m_velocity[size_t(i)] = PlVec{0.0f, 0.0f};
        m_position[size_t(i)] = Add(m_position[size_t(i)], Mul(m_velocity[size_t(i)], dt));
    }
}
