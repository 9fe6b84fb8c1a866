// The physics library adapter over Box2D 2.4.1. Where that version differs
// from what the runner expects of its library, the bridge is here:
// - Box2D filters collisions on 16-bit category and mask words; the runner
//   has 32 categories, so every fixture keeps its own 32-bit words and a
//   contact filter of the adapter's own decides (the library's filter words
//   stay at their defaults).
// - Box2D chains are one-sided; a runner chain collides on both sides, so it
//   is made of two-sided edge fixtures that together form one PlFixture.
// - Box2D has no rope joint; a rope is a distance joint whose length may
//   shrink to nothing and grow to the rope's maximum, with no spring.
// - Box2D's springy joints take a stiffness and a damping; the runner sets
//   a frequency (Hz) and a damping ratio, which are kept per joint and
//   turned into stiffness and damping for the joint's bodies.
// - Box2D has no particles. What the particle solver needs of the bodies is
//   here: each solid shape (a chain's segments one by one) placed in the
//   world, its signed distance to a point (a polygon's is the largest of its
//   faces' plane distances, without the skin), ray casts against it (edges
//   and chain segments from both sides), and each body's transform from
//   before the world's last step (reset when the body is moved by hand).
// - Box2D's assertions abort (or are compiled out); every call here is
//   checked first for what they guard, and a failing call does nothing but
//   report the condition's text.
#include "Files/Physics/Library/PhysicsLibrary.h"

#include <box2d/b2_distance.h>
#include <box2d/box2d.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

namespace
{

// Null until PhysLib_SetFailureHandler is called; failed checks are then dropped without a report,
// though the failing call still does nothing.
void (*g_FailureHandler)(const char*) = nullptr;

// V takes the adapter's vector into the library's type and P brings it back, so that no library
// type shows in the adapter's interface.
b2Vec2 V(PlVec v)
{
    return b2Vec2(v.x, v.y);
}
PlVec P(const b2Vec2& v)
{
    return PlVec{v.x, v.y};
}
// False for infinities and for NaN, the same test the library's own validity assertions make.
bool Finite(float v)
{
    return std::isfinite(v);
}
bool Finite(PlVec v)
{
    return std::isfinite(v.x) && std::isfinite(v.y);
}

struct BodyRec;
// Hangs on the library joint's user data. The kind is needed because a distance joint and a rope
// are the same library class, and the two spring numbers because the library keeps stiffness and
// damping, from which they cannot be read back directly.
struct JointRec
{
    PlJointKind kind;
    float frequency;
    float dampingRatio;
};

} // namespace

// One runner fixture. The user data of every library fixture in parts points back to this record,
// so contacts, queries and the filter can get from a part to its owner. It is linked into its
// body's record and deleted by PlFixture_Destroy or together with the body or world.
struct PlFixture
{
    PlBody* body;
    PlShape shape;
    std::vector<b2Fixture*> parts; // one, or one edge per segment of a chain
    // Read by the contact filter each time the library asks about a pair, so a change here needs a
    // refilter to reach contacts that already exist.
    PlFilter filter;
    bool sensor;
    // Copies of what the parts hold. The setters write both, and the getters answer from here
    // without choosing a part.
    float friction, restitution, density;
    PlFixture* next;
};

struct PlWorld;

namespace
{

// Created with the body and reached through the library body's user data. FreeRecords deletes it,
// after the library body is destroyed or just before the whole world is.
struct BodyRec
{
    PlWorld* world;
    void* user;
    PlFixture* fixtures; // newest first, as the library keeps its own
    b2Transform previous; // before the world's last step
};

// A PlBody pointer is the library's body pointer under another type; no object of its own stands
// behind it. What the adapter adds to a body lives in its BodyRec.
b2Body* B(PlBody* body)
{
    return reinterpret_cast<b2Body*>(body);
}
const b2Body* B(const PlBody* body)
{
    return reinterpret_cast<const b2Body*>(body);
}
// The const is cast away just to reach the user data; nothing is written through it.
BodyRec* Rec(const b2Body* body)
{
    return reinterpret_cast<BodyRec*>(const_cast<b2Body*>(body)->GetUserData().pointer);
}
b2Joint* J(PlJoint* joint)
{
    return reinterpret_cast<b2Joint*>(joint);
}
const b2Joint* J(const PlJoint* joint)
{
    return reinterpret_cast<const b2Joint*>(joint);
}
// Null once the joint's record has been deleted, because each place that deletes a record either
// clears this pointer or destroys the joint with it.
JointRec* JRec(const b2Joint* joint)
{
    return reinterpret_cast<JointRec*>(const_cast<b2Joint*>(joint)->GetUserData().pointer);
}
PlFixture* Owner(const b2Fixture* fixture)
{
    return reinterpret_cast<PlFixture*>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer);
}

class Filter : public b2ContactFilter
{
public:
    // Called by the library for a pair of parts whose bounds meet. The group decides first, and
    // the category and mask words count when the groups differ or are 0.
    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override
    {
        const PlFixture* fa = Owner(a);
        const PlFixture* fb = Owner(b);
        if (fa == nullptr || fb == nullptr)
            return true;
        // A shared positive group forces the contact and a shared negative one forbids it,
        // whatever the masks say: two fixtures of group -3 never touch.
        if (fa->filter.group == fb->filter.group && fa->filter.group != 0)
            return fa->filter.group > 0;
        // Both sides must agree. With category 1 and mask 2 against category 2 and mask 1 the pair
        // collides; change the second mask to 4 and it no longer does.
        return (fa->filter.mask & fb->filter.category) != 0 && (fb->filter.mask & fa->filter.category) != 0;
    }
};

// Turns the library's local manifold into world positions with the bodies' current transforms and
// the shapes' radii. Readers must look at pointCount first: points beyond it carry no meaning, and
// with a count of 0, as in a sensor contact, neither does the normal.
void Fill(b2Contact* contact, PlContactInfo* info)
{
    b2Fixture* fa = contact->GetFixtureA();
    b2Fixture* fb = contact->GetFixtureB();
    b2WorldManifold wm;
    wm.Initialize(contact->GetManifold(), fa->GetBody()->GetTransform(), fa->GetShape()->m_radius,
                  fb->GetBody()->GetTransform(), fb->GetShape()->m_radius);
    info->a = Owner(fa);
    info->b = Owner(fb);
    info->pointCount = contact->GetManifold()->pointCount;
    info->normal = P(wm.normal);
    info->points[0] = P(wm.points[0]);
    info->points[1] = P(wm.points[1]);
}

// One object serves as contact listener and destruction listener. The contact callbacks run inside
// the world's step while it is locked, so a runner callback that tries to create or destroy
// bodies, fixtures or joints fails the Unlocked check; such work has to wait until the step
// returns.
class Listener : public b2ContactListener, public b2DestructionListener
{
public:
    PlWorldCallbacks callbacks;

    void BeginContact(b2Contact* contact) override
    {
        if (callbacks.sensorBegin == nullptr)
            return;
        // Contacts between two solid fixtures are reported through PostSolve instead.
        if (!contact->GetFixtureA()->IsSensor() && !contact->GetFixtureB()->IsSensor())
            return;
        PlContactInfo info;
        Fill(contact, &info);
        callbacks.sensorBegin(callbacks.context, info);
    }
    // Called after the solver has handled a contact, so sensors, which are never solved, do not
    // arrive here. One contact may be reported more than once in a step, as continuous collision
    // solves some of them again.
    void PostSolve(b2Contact* contact, const b2ContactImpulse*) override
    {
        if (callbacks.solved == nullptr)
            return;
        PlContactInfo info;
        Fill(contact, &info);
        callbacks.solved(callbacks.context, info);
    }
    // Called by the library for each joint that goes with a destroyed body, and by DestroyGearsOf
    // by hand. The record is deleted and the pointer cleared before the runner hears of it, so
    // inside the callback PlJoint_Kind already answers Unknown. The joint itself is destroyed
    // after the callback returns, so the runner must drop the pointer there.
    void SayGoodbye(b2Joint* joint) override
    {
        delete JRec(joint);
        joint->GetUserData().pointer = 0;
        if (callbacks.jointGone != nullptr)
            callbacks.jointGone(callbacks.context, reinterpret_cast<PlJoint*>(joint));
    }
    // Nothing to do: the fixture records are freed by FreeRecords once the body is gone.
    void SayGoodbye(b2Fixture*) override {}
};

// Passes the library's debug drawing on to the runner's interface. The target is set for the
// length of PlWorld_DebugDraw and is null outside it.
class Drawer : public b2Draw
{
public:
    PlDebugDraw* target = nullptr;
    // The alpha of the library's colour is dropped.
    static PlColour C(const b2Color& c) { return PlColour{c.r, c.g, c.b}; }
    void DrawPolygon(const b2Vec2* v, int32 n, const b2Color& c) override
    {
        // The vertices are copied into the adapter's own type, and a count of 0 or less gives an
        // empty list instead of a huge size.
        std::vector<PlVec> p(size_t(n > 0 ? n : 0));
        for (int32 i = 0; i < n; ++i)
            p[size_t(i)] = P(v[i]);
        target->Polygon(p.data(), n, C(c));
    }
    void DrawSolidPolygon(const b2Vec2* v, int32 n, const b2Color& c) override
    {
        std::vector<PlVec> p(size_t(n > 0 ? n : 0));
        for (int32 i = 0; i < n; ++i)
            p[size_t(i)] = P(v[i]);
        target->SolidPolygon(p.data(), n, C(c));
    }
    void DrawCircle(const b2Vec2& centre, float r, const b2Color& c) override { target->Circle(P(centre), r, C(c)); }
    void DrawSolidCircle(const b2Vec2& centre, float r, const b2Vec2& axis, const b2Color& c) override
    {
        target->SolidCircle(P(centre), r, P(axis), C(c));
    }
    void DrawSegment(const b2Vec2& a, const b2Vec2& b, const b2Color& c) override
    {
        target->Segment(P(a), P(b), C(c));
    }
    // The rotation is handed on as an angle in radians, not as a sine and cosine.
    void DrawTransform(const b2Transform& xf) override { target->Transform(P(xf.p), xf.q.GetAngle()); }
    // Joint anchors: drawn as the smallest outlined circles.
    void DrawPoint(const b2Vec2&, float, const b2Color&) override {}
};

} // namespace

struct PlWorld
{
    // The handlers are connected in the body of the constructor, when all the members exist. The
    // library keeps their addresses, so a PlWorld must stay where it was made and cannot be moved
    // or copied.
    explicit PlWorld(PlVec gravity) : world(V(gravity))
    {
        world.SetContactFilter(&filter);
        world.SetContactListener(&listener);
        world.SetDestructionListener(&listener);
        world.SetDebugDraw(&drawer);
    }
    b2World world;
    Filter filter;
    Listener listener;
    Drawer drawer;
};

namespace
{

// A gear joint keeps the bodies of the two joints it couples and works
// through them at every step, but the library does not tie it to those
// joints: a gear left behind by one of them would go on using a body that
// may be gone. So the gears of a joint go first, the runner told of each as
// of a joint that went with its body.
void DestroyGearsOf(PlWorld* world, const b2Joint* joint)
{
    for (b2Joint* j = world->world.GetJointList(); j != nullptr;)
    {
        // Taken before the joint may be destroyed, since its own link is gone afterwards.
        b2Joint* next = j->GetNext();
        // The joint passed in may be a gear itself. It is left to the caller and skipped here.
        if (j != joint && j->GetType() == e_gearJoint)
        {
            auto* gear = static_cast<b2GearJoint*>(j);
            if (gear->GetJoint1() == joint || gear->GetJoint2() == joint)
            {
                // Destroying a single joint does not call the destruction listener, so it is
                // called by hand. It has to come before DestroyJoint because it still reads the
                // joint's user data.
                world->listener.SayGoodbye(j);
                world->world.DestroyJoint(j);
            }
        }
        j = next;
    }
}

} // namespace

// --- Failures ---

void PhysLib_SetFailureHandler(void (*handler)(const char*))
{
    // One handler serves all worlds; passing null turns the reports off.
    g_FailureHandler = handler;
}

void PhysLib_Fail(const char* text)
{
    if (g_FailureHandler != nullptr)
        g_FailureHandler(text);
}

namespace
{

// Returns the condition so that checks can be chained in one test. Joined with ||, the chain stops
// at the first that fails, and one call reports one text even when several conditions are broken.
bool Check(bool condition, const char* text)
{
    if (!condition)
        PhysLib_Fail(text);
    return condition;
}

// The library locks the world while it steps. Adding or removing bodies, fixtures or joints then
// would change lists the solver is walking.
bool Unlocked(const PlWorld* world)
{
    return Check(!world->world.IsLocked(), "IsLocked() == false");
}

// The library recomputes a dynamic body's mass from its fixtures whenever
// one is added or removed, a density changes, or the body turns dynamic or
// free to rotate, and asserts that the rotational inertia about the centre
// of mass stays above zero. A small shape far from the body's origin loses
// it to rounding, so the same computation, in the library's order (newest
// fixture first) and arithmetic, is done first.
struct MassPart
{
    // Borrowed from a fixture of the body or from a shape on the caller's stack, so a list of
    // parts must not outlive either.
    const b2Shape* shape;
    float density;
};

// The body's fixtures as the library lists them, one of them left out or
// given another density, and a new shape first when there is one.
std::vector<MassPart> MassParts(b2Body* body, const b2Shape* added = nullptr, float addedDensity = 0.0f,
                                const PlFixture* changed = nullptr, bool removed = false, float density = 0.0f)
{
    std::vector<MassPart> parts;
    // The library puts a new fixture at the head of its list, so the new shape has to be summed
    // first to get the same rounding.
    if (added != nullptr)
        parts.push_back(MassPart{added, addedDensity});
    for (b2Fixture* f = body->GetFixtureList(); f != nullptr; f = f->GetNext())
    {
        // All parts of a chain have the same owner, so they are left out or given the new density
        // together.
        const bool ofChanged = changed != nullptr && Owner(f) == changed;
        if (ofChanged && removed)
            continue;
        parts.push_back(MassPart{f->GetShape(), ofChanged ? density : f->GetDensity()});
    }
    return parts;
}

// Whether a body of these parts keeps its inertia (always true for a body
// that is not dynamic or does not rotate: the library skips the check).
bool InertiaHolds(b2BodyType type, bool fixedRotation, const std::vector<MassPart>& parts)
{
    // Tells beforehand whether the library's mass computation would pass its assertion, and
    // reports the failure if not. Callers run it before they change the body, so a refusal leaves
    // the body as it was.
    if (type != b2_dynamicBody || fixedRotation)
        return true;
    float mass = 0.0f, inertia = 0.0f;
    b2Vec2 centre = b2Vec2_zero;
    for (const MassPart& p : parts)
    {
        // The library skips fixtures of zero density too; they weigh nothing.
        if (p.density == 0.0f)
            continue;
        b2MassData md;
        p.shape->ComputeMass(&md, p.density);
        mass += md.mass;
        centre += md.mass * md.center;
        // Each part's inertia is taken about the body's origin, so the parts can simply be added
        // and the shift to the centre of mass comes once at the end.
        inertia += md.I;
    }
    if (mass > 0.0f)
        centre *= 1.0f / mass;
    // A body with no inertia at all is accepted, since the library then leaves the rotation
    // without inertia and does not reach the assertion.
    if (!(inertia > 0.0f))
        return true;
    // Moves the inertia from the origin to the centre of mass. A 1 x 1 box of density 1 has about
    // 0.17 of its own. Centred 5 units away the sum is 25.17 - 25, which still leaves it; 10000
    // units away the sum is near 100000000, where neighbouring floats lie 8 apart, so the 0.17 is
    // lost and nothing may remain.
    inertia -= mass * b2Dot(centre, centre);
    return Check(inertia > 0.0f, "m_I > 0.0f");
}

// For changes that touch the fixtures but leave the body's type and rotation flag as they are.
bool InertiaHolds(b2Body* body, const std::vector<MassPart>& parts)
{
    return InertiaHolds(body->GetType(), body->IsFixedRotation(), parts);
}

} // namespace

// --- Shapes ---

PlShape PlShape_Box(float hx, float hy)
{
    // Takes half extents. Sizes 2 and 1 give (-2,-1), (2,-1), (2,1), (-2,1), which is
    // anticlockwise from the lower left.
    PlShape s;
    s.kind = PlShapeKind::Polygon;
    // PlFixture_Create recognises a box by exactly this order and symmetry. Another starting
    // corner would send it through the general polygon path.
    s.vertices = {{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}};
    s.radius = b2_polygonRadius;
    return s;
}

// Returns null for a polygon that can be used as it stands, or the text of the first condition it
// breaks. The list must already be convex and in anticlockwise order; PlShape_PolygonHull makes
// such a list from loose points.
const char* PlShape_PolygonFault(const std::vector<PlVec>& v)
{
    const int n = int(v.size());
    if (n < 3 || n > b2_maxPolygonVertices)
        return "3 <= count && count <= b2_maxPolygonVertices";
    for (const PlVec& p : v)
        if (!Finite(p))
            return "b2IsValid(v)";
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
        {
            // The distance is compared squared, so the limit is half the linear slop. The library
            // would merge such vertices into one, leaving a polygon with fewer corners than were
            // asked for.
            const float dx = v[size_t(i)].x - v[size_t(j)].x, dy = v[size_t(i)].y - v[size_t(j)].y;
            if (dx * dx + dy * dy < 0.25f * b2_linearSlop * b2_linearSlop)
                return "n >= 3";
        }
    float area = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const PlVec& a = v[size_t(i)];
        const PlVec& b = v[size_t((i + 1) % n)];
        // Sums twice the signed area, which is positive for anticlockwise order; hence the half in
        // the test below.
        area += a.x * b.y - a.y * b.x;
        const PlVec e{b.x - a.x, b.y - a.y};
        for (int j = 0; j < n; ++j)
        {
            if (j == i || j == (i + 1) % n)
                continue;
            // The cross product is positive when the vertex lies left of the edge. In the square
            // (0,0), (1,0), (1,1), (0,1) the first edge and the vertex (1,1) give 1; walking the
            // square the other way gives -1 and is refused. The small negative limit lets nearly
            // collinear vertices pass despite rounding.
            const float cross = e.x * (v[size_t(j)].y - a.y) - e.y * (v[size_t(j)].x - a.x);
            if (cross <= -0.00001f)
                return "the polygon is convex and wound counter-clockwise";
        }
    }
    // Catches slivers whose vertices are all nearly on one line and so get past the tolerance
    // above.
    if (area * 0.5f <= b2_epsilon)
        return "area > b2_epsilon";
    return nullptr;
}

// Returns null and an anticlockwise hull, or the text of the broken condition and an empty hull.
// Points inside the hull are dropped without complaint.
const char* PlShape_PolygonHull(const std::vector<PlVec>& points, std::vector<PlVec>* hull)
{
    hull->clear();
    // The upper limit applies to the points as given, before close ones are merged.
    const int count = int(points.size());
    if (count < 3 || count > b2_maxPolygonVertices)
        return "3 <= count && count <= b2_maxPolygonVertices";
    // Points closer than half the linear slop are one point.
    std::vector<PlVec> ps;
    for (const PlVec& p : points)
    {
        if (!Finite(p))
            return "b2IsValid(v)";
        bool unique = true;
        for (const PlVec& q : ps)
        {
            const float dx = p.x - q.x, dy = p.y - q.y;
            if (dx * dx + dy * dy < 0.25f * b2_linearSlop * b2_linearSlop)
                unique = false;
        }
        if (unique)
            ps.push_back(p);
    }
    const int n = int(ps.size());
    if (n < 3)
        return "n >= 3";
    // Gift wrapping from the rightmost point (the lowest of equals): each
    // next point has no other to its right, the farthest of collinear ones.
    int start = 0;
    for (int i = 1; i < n; ++i)
        if (ps[size_t(i)].x > ps[size_t(start)].x ||
            (ps[size_t(i)].x == ps[size_t(start)].x && ps[size_t(i)].y < ps[size_t(start)].y))
            start = i;
    int current = start;
    for (;;)
    {
        hull->push_back(ps[size_t(current)]);
        // Any point other than the current one will do as the first candidate; the loop below
        // improves on it.
        int next = current == 0 ? 1 : 0;
        for (int j = 0; j < n; ++j)
        {
            if (j == current || j == next)
                continue;
            const PlVec& o = ps[size_t(current)];
            const float rx = ps[size_t(next)].x - o.x, ry = ps[size_t(next)].y - o.y;
            const float vx = ps[size_t(j)].x - o.x, vy = ps[size_t(j)].y - o.y;
            // Negative when point j lies to the right of the line from the current point to the
            // candidate. From (0,0) with candidate (1,0), the point (1,-1) gives 1 * -1 - 0 * 1 =
            // -1 and becomes the new candidate. When c is 0 the farther point wins, so points in
            // the middle of a side do not become corners.
            const float c = rx * vy - ry * vx;
            if (c < 0.0f || (c == 0.0f && vx * vx + vy * vy > rx * rx + ry * ry))
                next = j;
        }
        current = next;
        if (current == start)
            break;
        // A hull has at most n corners, so a walk that has taken n without returning to the start
        // would never end.
        if (int(hull->size()) >= n)
        {
            // Rounding kept the walk from closing: no hull to trust.
            hull->clear();
            return "n >= 3";
        }
    }
    if (hull->size() < 3)
    {
        hull->clear();
        return "n >= 3";
    }
    // Rounding may still leave a hull that PlFixture_Create would refuse, so it passes the same
    // test here and the caller learns of it at once.
    if (const char* fault = PlShape_PolygonFault(*hull))
    {
        hull->clear();
        return fault;
    }
    return nullptr;
}

// --- Worlds ---

PlWorld* PlWorld_Create(PlVec gravity)
{
    // Gravity that is not finite is replaced by zero without a report. The caller owns the world
    // and ends it with PlWorld_Destroy.
    return new PlWorld(Finite(gravity) ? gravity : PlVec{0.0f, 0.0f});
}

namespace
{

// Frees the adapter's records of a body and its fixtures, and does not touch the library's
// objects. The next pointer is read before each delete.
void FreeRecords(BodyRec* rec)
{
    if (rec == nullptr)
        return;
    for (PlFixture* f = rec->fixtures; f != nullptr;)
    {
        PlFixture* next = f->next;
        delete f;
        f = next;
    }
    delete rec;
}

} // namespace

// The library releases its own bodies and joints without calling the destruction listener, so the
// records are freed here first, while the lists that lead to them still exist. The runner is not
// told of the joints that go.
void PlWorld_Destroy(PlWorld* world)
{
    if (world == nullptr)
        return;
    for (b2Joint* j = world->world.GetJointList(); j != nullptr; j = j->GetNext())
    {
        delete JRec(j);
        j->GetUserData().pointer = 0;
    }
    for (b2Body* b = world->world.GetBodyList(); b != nullptr; b = b->GetNext())
    {
        FreeRecords(Rec(b));
        b->GetUserData().pointer = 0;
    }
    delete world;
}

// The callbacks are copied, so the caller's structure may go afterwards; what its context points
// to must last as long as the world uses it.
void PlWorld_SetCallbacks(PlWorld* world, const PlWorldCallbacks& callbacks)
{
    world->listener.callbacks = callbacks;
}

void PlWorld_Step(PlWorld* world, float dt, int32_t velocityIterations, int32_t positionIterations)
{
    if (!Unlocked(world) || !Check(Finite(dt), "b2IsValid(dt)"))
        return;
    // The transforms are saved before the step so that the particle solver can compare where each
    // body was with where it is. A step that is refused above leaves the earlier ones in place.
    for (b2Body* b = world->world.GetBodyList(); b != nullptr; b = b->GetNext())
        Rec(b)->previous = b->GetTransform();
    world->world.Step(dt, velocityIterations, positionIterations);
}

// The library already clears the forces at the end of a step by default, so this concerns those
// applied since.
void PlWorld_ClearForces(PlWorld* world)
{
    world->world.ClearForces();
}

// Sleeping bodies are not woken by this and feel the new gravity when something else wakes them.
void PlWorld_SetGravity(PlWorld* world, PlVec gravity)
{
    if (Check(Finite(gravity), "b2IsValid(gravity)"))
        world->world.SetGravity(V(gravity));
}

PlVec PlWorld_Gravity(const PlWorld* world)
{
    return P(world->world.GetGravity());
}

bool PlWorld_IsLocked(const PlWorld* world)
{
    return world->world.IsLocked();
}

// The newest body comes first. A caller that destroys bodies while walking the list must fetch
// PlBody_Next before it destroys the current one.
PlBody* PlWorld_FirstBody(PlWorld* world)
{
    return reinterpret_cast<PlBody*>(world->world.GetBodyList());
}

PlBody* PlBody_Next(PlBody* body)
{
    return reinterpret_cast<PlBody*>(B(body)->GetNext());
}

PlJoint* PlWorld_FirstJoint(PlWorld* world)
{
    return reinterpret_cast<PlJoint*>(world->world.GetJointList());
}

// The same rule holds as for bodies, and more strictly: destroying a joint also destroys the gears
// built on it, which may include the next one in the list.
PlJoint* PlJoint_Next(PlJoint* joint)
{
    return reinterpret_cast<PlJoint*>(J(joint)->GetNext());
}

int32_t PlWorld_BodyCount(const PlWorld* world)
{
    return world->world.GetBodyCount();
}

void PlWorld_DebugDraw(PlWorld* world, PlDebugDraw* draw, uint32_t flags)
{
    // The flags are translated one by one, so the runner's bits need not match the library's.
    uint32 f = 0;
    if (flags & kPlDrawShapes)
        f |= b2Draw::e_shapeBit;
    if (flags & kPlDrawJoints)
        f |= b2Draw::e_jointBit;
    if (flags & kPlDrawAabbs)
        f |= b2Draw::e_aabbBit;
    if (flags & kPlDrawPairs)
        f |= b2Draw::e_pairBit;
    if (flags & kPlDrawCentres)
        f |= b2Draw::e_centerOfMassBit;
    world->drawer.target = draw;
    world->drawer.SetFlags(f);
    world->world.DebugDraw();
    // Flags and target are put back so that the drawer does not keep a pointer to the caller's
    // object after the call.
    world->drawer.SetFlags(0);
    world->drawer.target = nullptr;
}

// The library compares slightly enlarged bounds, so the results are candidates and not proven
// overlaps. They are added to what the list already holds.
void PlWorld_QueryBox(PlWorld* world, PlVec lower, PlVec upper, std::vector<PlFixture*>* out)
{
    struct Query : b2QueryCallback
    {
        std::vector<PlFixture*>* out;
        bool ReportFixture(b2Fixture* f) override
        {
            PlFixture* owner = Owner(f);
            // The parts of a chain arrive as separate hits. Dropping a repeat of the last entry
            // covers parts reported one after another; when other fixtures come between them the
            // chain may appear again.
            if (owner != nullptr && (out->empty() || out->back() != owner))
                out->push_back(owner);
            // True asks the library to go on with the search.
            return true;
        }
    } query;
    query.out = out;
    b2AABB box;
    box.lowerBound = V(lower);
    box.upperBound = V(upper);
    world->world.QueryAABB(&query, box);
}

// --- Bodies ---

PlBody* PlBody_Create(PlWorld* world, const PlBodyDef& def)
{
    // Each value the library would assert on is tested first. A failure returns null before a
    // record or a body has been made.
    if (!Unlocked(world))
        return nullptr;
    if (!Check(Finite(def.position) && Finite(def.angle), "def->position.IsValid() && b2IsValid(def->angle)") ||
        !Check(Finite(def.linearVelocity) && Finite(def.angularVelocity),
               "def->linearVelocity.IsValid() && b2IsValid(def->angularVelocity)") ||
        !Check(Finite(def.linearDamping) && def.linearDamping >= 0.0f,
               "b2IsValid(def->linearDamping) && def->linearDamping >= 0.0f") ||
        !Check(Finite(def.angularDamping) && def.angularDamping >= 0.0f,
               "b2IsValid(def->angularDamping) && def->angularDamping >= 0.0f"))
        return nullptr;
    b2BodyDef bd;
    // The type is converted by its number, so the runner's enumeration must keep the library's
    // order: static, kinematic, dynamic. PlBody_Type relies on the same in the other direction.
    bd.type = b2BodyType(int(def.type));
    bd.position = V(def.position);
    bd.angle = def.angle;
    bd.linearVelocity = V(def.linearVelocity);
    bd.angularVelocity = def.angularVelocity;
    bd.linearDamping = def.linearDamping;
    bd.angularDamping = def.angularDamping;
    bd.allowSleep = def.allowSleep;
    bd.awake = def.awake;
    bd.fixedRotation = def.fixedRotation;
    bd.bullet = def.bullet;
    bd.enabled = def.active;
    bd.gravityScale = def.gravityScale;
    // The previous transform starts at the body's own position and angle, so before its first step
    // a new body does not seem to have moved.
    BodyRec* rec = new BodyRec{world, def.user, nullptr, b2Transform(bd.position, b2Rot(bd.angle))};
    // The record is in the definition, so the body has it from the moment it exists.
    bd.userData.pointer = reinterpret_cast<uintptr_t>(rec);
    return reinterpret_cast<PlBody*>(world->world.CreateBody(&bd));
}

void PlBody_Destroy(PlBody* body)
{
    if (body == nullptr)
        return;
    b2Body* b = B(body);
    BodyRec* rec = Rec(b);
    // A locked world leaves the body and its records untouched.
    if (!Unlocked(rec->world))
        return;
    // The gears of the body's joints go first; then the library says
    // goodbye to the body's own joints (their records go with them); the
    // fixtures' records go after the body.
    std::vector<const b2Joint*> joints;
    // The joints are copied into a list first, because destroying gears unlinks joints from the
    // body's list while it would be walked. DestroyGearsOf compares these pointers and never
    // follows them, which matters because a gear in the list may be gone by its turn.
    for (const b2JointEdge* e = b->GetJointList(); e != nullptr; e = e->next)
        joints.push_back(e->joint);
    for (const b2Joint* joint : joints)
        DestroyGearsOf(rec->world, joint);
    // The record is still needed while this runs; that is why it was fetched before and is freed
    // after.
    rec->world->world.DestroyBody(b);
    FreeRecords(rec);
}

PlWorld* PlBody_World(PlBody* body)
{
    return Rec(B(body))->world;
}

// The user pointer is kept for the runner and never read or freed here.
void* PlBody_User(const PlBody* body)
{
    const BodyRec* rec = Rec(B(body));
    return rec != nullptr ? rec->user : nullptr;
}

void PlBody_SetUser(PlBody* body, void* user)
{
    Rec(B(body))->user = user;
}

PlBodyType PlBody_Type(const PlBody* body)
{
    return PlBodyType(int(B(body)->GetType()));
}

void PlBody_SetType(PlBody* body, PlBodyType type)
{
    b2Body* b = B(body);
    // The check uses the new type with the present fixtures, because a body that turns dynamic
    // gets its mass computed anew. If it fails the body keeps its old type.
    if (Unlocked(Rec(b)->world) && InertiaHolds(b2BodyType(int(type)), b->IsFixedRotation(), MassParts(b)))
        b->SetType(b2BodyType(int(type)));
}

// The position of the body's origin, which need not be its centre of mass; PlBody_WorldCentre
// gives that.
PlVec PlBody_Position(const PlBody* body)
{
    return P(B(body)->GetPosition());
}

float PlBody_Angle(const PlBody* body)
{
    return B(body)->GetAngle();
}

void PlBody_SetTransform(PlBody* body, PlVec position, float angle)
{
    if (!Unlocked(Rec(B(body))->world) ||
        !Check(Finite(position) && Finite(angle), "position.IsValid() && b2IsValid(angle)"))
        return;
    B(body)->SetTransform(V(position), angle);
    // Without this the particle solver would take the jump for motion within one step: a body set
    // from (0,0) to (100,0) would seem to sweep all the way across.
    Rec(B(body))->previous = B(body)->GetTransform();
}

PlVec PlBody_WorldCentre(const PlBody* body)
{
    return P(B(body)->GetWorldCenter());
}

PlVec PlBody_LocalCentre(const PlBody* body)
{
    return P(B(body)->GetLocalCenter());
}

// The velocity of the centre of mass, not of the body's origin.
PlVec PlBody_LinearVelocity(const PlBody* body)
{
    return P(B(body)->GetLinearVelocity());
}

// The library ignores this for static bodies and wakes the body when the velocity is not zero.
void PlBody_SetLinearVelocity(PlBody* body, PlVec v)
{
    if (Check(Finite(v), "v.IsValid()"))
        B(body)->SetLinearVelocity(V(v));
}

float PlBody_AngularVelocity(const PlBody* body)
{
    return B(body)->GetAngularVelocity();
}

// In radians per second. As with the linear velocity, static bodies ignore it.
void PlBody_SetAngularVelocity(PlBody* body, float omega)
{
    if (Check(Finite(omega), "b2IsValid(w)"))
        B(body)->SetAngularVelocity(omega);
}

float PlBody_LinearDamping(const PlBody* body)
{
    return B(body)->GetLinearDamping();
}

void PlBody_SetLinearDamping(PlBody* body, float d)
{
    if (Check(Finite(d), "b2IsValid(linearDamping)"))
        B(body)->SetLinearDamping(d);
}

float PlBody_AngularDamping(const PlBody* body)
{
    return B(body)->GetAngularDamping();
}

void PlBody_SetAngularDamping(PlBody* body, float d)
{
    if (Check(Finite(d), "b2IsValid(angularDamping)"))
        B(body)->SetAngularDamping(d);
}

bool PlBody_IsBullet(const PlBody* body)
{
    return B(body)->IsBullet();
}

// A bullet is also tested for continuous collision against other moving bodies, at the cost of
// more work in each step.
void PlBody_SetBullet(PlBody* body, bool on)
{
    B(body)->SetBullet(on);
}

bool PlBody_IsFixedRotation(const PlBody* body)
{
    return B(body)->IsFixedRotation();
}

void PlBody_SetFixedRotation(PlBody* body, bool on)
{
    b2Body* b = B(body);
    // Matters when rotation is released: the body then needs an inertia again. Fixing it passes
    // the check in any case. A real change makes the library compute the mass from the fixtures,
    // so values given with PlBody_SetMassData are lost.
    if (InertiaHolds(b->GetType(), on, MassParts(b)))
        b->SetFixedRotation(on);
}

bool PlBody_IsActive(const PlBody* body)
{
    return B(body)->IsEnabled();
}

void PlBody_SetActive(PlBody* body, bool on)
{
    // Switching a body on or off creates or destroys its entries in the collision search, which
    // the library forbids during a step.
    if (Unlocked(Rec(B(body))->world))
        B(body)->SetEnabled(on);
}

bool PlBody_IsAwake(const PlBody* body)
{
    return B(body)->IsAwake();
}

void PlBody_SetAwake(PlBody* body, bool on)
{
    // Putting a body to sleep also sets its velocities and gathered forces to zero.
    B(body)->SetAwake(on);
}

float PlBody_Mass(const PlBody* body)
{
    return B(body)->GetMass();
}

float PlBody_InvMass(const PlBody* body)
{
    // Bodies that are not dynamic give 0, which stands for a mass that no push can move. A dynamic
    // body of mass 2 gives 0.5.
    const float m = B(body)->GetMass();
    return m > 0.0f && B(body)->GetType() == b2_dynamicBody ? 1.0f / m : 0.0f;
}

// Taken about the body's origin; PlBody_InvInertia shifts it to the centre of mass.
float PlBody_Inertia(const PlBody* body)
{
    return B(body)->GetInertia();
}

float PlBody_InvInertia(const PlBody* body)
{
    const b2Body* b = B(body);
    const b2Vec2 c = b->GetLocalCenter();
    // Shifts the inertia back to the centre of mass. With mass 2, centre (3,0) and an inertia of
    // 20 about the origin, 20 - 2 * 9 = 2 remains and the result is 0.5. Bodies that cannot rotate
    // give 0.
    const float i = b->GetInertia() - b->GetMass() * b2Dot(c, c);
    return i > 0.0f && b->GetType() == b2_dynamicBody && !b->IsFixedRotation() ? 1.0f / i : 0.0f;
}

void PlBody_SetMassData(PlBody* body, float mass, PlVec centre, float inertia)
{
    if (!Unlocked(Rec(B(body))->world) ||
        !Check(Finite(mass) && Finite(centre) && Finite(inertia), "b2IsValid(massData)"))
        return;
    b2Body* b = B(body);
    b2MassData md;
    md.mass = mass;
    md.center = V(centre);
    // The library takes the inertia about the body origin; one that would
    // leave none about the centre of mass is refused by its assertion.
    md.I = inertia;
    // The library replaces a mass of 0 or less by 1, so the test does the same. Mass 0 with centre
    // (2,0) and inertia 3 gives 3 - 1 * 4 = -1 and is refused. An inertia of 0 skips the test, as
    // the library does.
    if (b->GetType() == b2_dynamicBody && !b->IsFixedRotation() && inertia > 0.0f &&
        !Check(inertia - (mass > 0.0f ? mass : 1.0f) * b2Dot(md.center, md.center) > 0.0f, "m_I > 0.0f"))
        return;
    // These values last until the library next computes the mass from the fixtures, for instance
    // when one is added or removed.
    b->SetMassData(&md);
}

void PlBody_ResetMassData(PlBody* body)
{
    // Puts back the mass that follows from the fixtures and their densities, which is also the
    // step that brings a changed density into effect.
    if (InertiaHolds(B(body), MassParts(B(body))))
        B(body)->ResetMassData();
}

// The point is in world coordinates; a force that misses the centre of mass also turns the body.
// Forces gather until the next step. The last argument wakes a sleeping body, which would
// otherwise ignore the call.
void PlBody_ApplyForce(PlBody* body, PlVec force, PlVec point)
{
    if (Check(Finite(force) && Finite(point), "force.IsValid() && point.IsValid()"))
        B(body)->ApplyForce(V(force), V(point), true);
}

// Unlike a force, an impulse changes the velocity at once and does not depend on the length of the
// step.
void PlBody_ApplyLinearImpulse(PlBody* body, PlVec impulse, PlVec point)
{
    if (Check(Finite(impulse) && Finite(point), "impulse.IsValid() && point.IsValid()"))
        B(body)->ApplyLinearImpulse(V(impulse), V(point), true);
}

void PlBody_ApplyTorque(PlBody* body, float torque)
{
    if (Check(Finite(torque), "b2IsValid(torque)"))
        B(body)->ApplyTorque(torque, true);
}

void PlBody_ApplyAngularImpulse(PlBody* body, float impulse)
{
    if (Check(Finite(impulse), "b2IsValid(impulse)"))
        B(body)->ApplyAngularImpulse(impulse, true);
}

PlVec PlBody_WorldPoint(const PlBody* body, PlVec local)
{
    return P(B(body)->GetWorldPoint(V(local)));
}

// A direction is rotated but not moved, whereas PlBody_WorldPoint does both.
PlVec PlBody_WorldVector(const PlBody* body, PlVec local)
{
    return P(B(body)->GetWorldVector(V(local)));
}

PlVec PlBody_LocalPoint(const PlBody* body, PlVec world)
{
    return P(B(body)->GetLocalPoint(V(world)));
}

// Walks the adapter's own list, where a chain counts as one fixture however many parts it has.
PlFixture* PlBody_FirstFixture(PlBody* body)
{
    const BodyRec* rec = Rec(B(body));
    return rec != nullptr ? rec->fixtures : nullptr;
}

PlFixture* PlFixture_Next(PlFixture* fixture)
{
    return fixture->next;
}

bool PlBody_HasFixture(const PlBody* body)
{
    return B(body)->GetFixtureList() != nullptr;
}

// Adds to the list without clearing it. Gears that act on the body are listed with its other
// joints.
void PlBody_Joints(PlBody* body, std::vector<PlJoint*>* out)
{
    for (b2JointEdge* e = B(body)->GetJointList(); e != nullptr; e = e->next)
        out->push_back(reinterpret_cast<PlJoint*>(e->joint));
}

// --- Fixtures ---

namespace
{

// Returns null for a usable chain or the text of the first broken condition. An open chain needs
// two vertices and a loop three.
const char* ChainFault(const PlShape& s)
{
    const size_t n = s.vertices.size();
    if (n < (s.loop ? 3u : 2u))
        return s.loop ? "count >= 3" : "count >= 2";
    for (size_t i = 0; i < n; ++i)
    {
        if (!Finite(s.vertices[i]))
            return "b2IsValid(v)";
        // The last vertex has a successor only in a loop, where the remainder leads back to the
        // first: three vertices give two distances to test when open and three when closed.
        if (i + 1 < n || s.loop)
        {
            const b2Vec2 d = V(s.vertices[(i + 1) % n]) - V(s.vertices[i]);
            // Neighbours must be more than the linear slop apart. A successor that is not a number
            // passes this comparison and is caught when its own turn comes.
            if (d.LengthSquared() <= b2_linearSlop * b2_linearSlop)
                return "b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop";
        }
    }
    return nullptr;
}

// Each kind has its own rules; a kind outside the four is refused, so PlFixture_Create does not go
// on with a shape it cannot build.
const char* ShapeFault(const PlShape& s)
{
    switch (s.kind)
    {
    case PlShapeKind::Circle:
        if (!Finite(s.centre) || !Finite(s.radius) || s.radius < 0.0f)
            return "b2IsValid(radius) && radius >= 0.0f";
        return nullptr;
    case PlShapeKind::Edge:
        if (s.vertices.size() != 2 || !Finite(s.vertices[0]) || !Finite(s.vertices[1]))
            return "b2IsValid(v)";
        return nullptr;
    case PlShapeKind::Polygon:
        return PlShape_PolygonFault(s.vertices);
    case PlShapeKind::Chain:
        return ChainFault(s);
    default:
        return "shape != nullptr";
    }
}

// The library copies the shape, so callers may pass one from their stack. The owner's address goes
// into the user data, where Owner finds it again.
b2Fixture* MakePart(b2Body* body, const PlFixtureDef& def, const b2Shape* shape, PlFixture* owner)
{
    b2FixtureDef fd;
    fd.shape = shape;
    fd.friction = def.friction;
    fd.restitution = def.restitution;
    fd.density = def.density;
    fd.isSensor = def.sensor;
    fd.userData.pointer = reinterpret_cast<uintptr_t>(owner);
    return body->CreateFixture(&fd);
}

} // namespace

PlFixture* PlFixture_Create(PlBody* body, const PlFixtureDef& def)
{
    b2Body* b = B(body);
    BodyRec* rec = Rec(b);
    if (!Unlocked(rec->world) || !Check(def.shape != nullptr, "shape != nullptr"))
        return nullptr;
    // The text comes from the shape test itself, so it is reported directly instead of through
    // Check.
    if (const char* fault = ShapeFault(*def.shape))
    {
        PhysLib_Fail(fault);
        return nullptr;
    }
    if (!Check(Finite(def.density) && def.density >= 0.0f, "b2IsValid(def->density) && def->density >= 0.0f") ||
        !Check(Finite(def.friction) && Finite(def.restitution), "b2IsValid(friction)"))
        return nullptr;
    // Made before the parts because each of them stores its address. The shape is copied, so the
    // caller's may go after the call.
    PlFixture* f = new PlFixture{body, *def.shape, {}, def.filter, def.sensor, def.friction, def.restitution,
                                 def.density, nullptr};
    const PlShape& s = *def.shape;
    switch (s.kind)
    {
    case PlShapeKind::Circle:
    {
        b2CircleShape c;
        c.m_p = V(s.centre);
        c.m_radius = s.radius;
        // Tested while the shape is not yet part of the body. A refusal deletes the record and
        // leaves the body's fixtures unchanged.
        if (!InertiaHolds(b, MassParts(b, &c, def.density)))
        {
            delete f;
            return nullptr;
        }
        f->parts.push_back(MakePart(b, def, &c, f));
        break;
    }
    case PlShapeKind::Edge:
    {
        // No inertia test is needed here or for chains: an edge has no area and adds neither mass
        // nor inertia, whatever its density.
        b2EdgeShape e;
        e.SetTwoSided(V(s.vertices[0]), V(s.vertices[1]));
        f->parts.push_back(MakePart(b, def, &e, f));
        break;
    }
    case PlShapeKind::Polygon:
    {
        // ShapeFault has already held the number of vertices to the size of this array.
        b2Vec2 v[b2_maxPolygonVertices];
        for (size_t i = 0; i < s.vertices.size(); ++i)
            v[i] = V(s.vertices[i]);
        b2PolygonShape p;
        // The box PlShape_Box makes goes through the library's own box
        // constructor, whose exact normals and centre a hull would only
        // approximate.
        const std::vector<PlVec>& q = s.vertices;
        // The comparisons are exact on purpose. Half extents 2 and 1 give (-2,-1), (2,-1), (2,1),
        // (-2,1), which matches and becomes SetAsBox(2, 1); a box that is off centre or turned
        // fails them and goes through Set.
        if (q.size() == 4 && q[0].x == -q[1].x && q[0].y == q[1].y && q[2].x == q[1].x && q[2].y == -q[1].y &&
            q[3].x == q[0].x && q[3].y == q[2].y && q[1].x > 0.0f && q[2].y > 0.0f)
            p.SetAsBox(q[1].x, q[2].y);
        else
            p.Set(v, int32(s.vertices.size()));
        if (!InertiaHolds(b, MassParts(b, &p, def.density)))
        {
            delete f;
            return nullptr;
        }
        f->parts.push_back(MakePart(b, def, &p, f));
        break;
    }
    case PlShapeKind::Chain:
    {
        const size_t n = s.vertices.size();
        // Four vertices make three edges in an open chain and four in a loop, where the remainder
        // below joins the last vertex to the first.
        const size_t segments = s.loop ? n : n - 1;
        for (size_t i = 0; i < segments; ++i)
        {
            b2EdgeShape e;
            e.SetTwoSided(V(s.vertices[i]), V(s.vertices[(i + 1) % n]));
            f->parts.push_back(MakePart(b, def, &e, f));
        }
        break;
    }
    default:
        break;
    }
    // Put at the head, so the newest fixture comes first here as in the library.
    f->next = rec->fixtures;
    rec->fixtures = f;
    return f;
}

void PlFixture_Destroy(PlFixture* fixture)
{
    if (fixture == nullptr)
        return;
    b2Body* b = B(fixture->body);
    BodyRec* rec = Rec(b);
    // Taking away a fixture can cost the body its inertia too, for example when a large shape near
    // the origin goes and a small distant one stays. The fixture then remains in place.
    if (!Unlocked(rec->world) || !InertiaHolds(b, MassParts(b, nullptr, 0.0f, fixture, true)))
        return;
    // The library computes the mass again after each part. A solid shape has a single part and the
    // edges of a chain weigh nothing, so no state in between differs from the one tested above.
    for (b2Fixture* part : fixture->parts)
        b->DestroyFixture(part);
    // Walks the links themselves instead of the fixtures, so removing the first one needs no case
    // of its own.
    for (PlFixture** at = &rec->fixtures; *at != nullptr; at = &(*at)->next)
        if (*at == fixture)
        {
            *at = fixture->next;
            break;
        }
    delete fixture;
}

PlBody* PlFixture_Body(PlFixture* fixture)
{
    return fixture->body;
}

const PlShape& PlFixture_Shape(const PlFixture* fixture)
{
    return fixture->shape;
}

bool PlFixture_IsSensor(const PlFixture* fixture)
{
    return fixture->sensor;
}

float PlFixture_Friction(const PlFixture* fixture)
{
    return fixture->friction;
}

void PlFixture_SetFriction(PlFixture* fixture, float v)
{
    if (!Check(Finite(v), "b2IsValid(friction)"))
        return;
    // Record and parts are changed together. Contacts that already exist keep the mixed friction
    // they were made with; new ones use this value.
    fixture->friction = v;
    for (b2Fixture* part : fixture->parts)
        part->SetFriction(v);
}

float PlFixture_Restitution(const PlFixture* fixture)
{
    return fixture->restitution;
}

void PlFixture_SetRestitution(PlFixture* fixture, float v)
{
    if (!Check(Finite(v), "b2IsValid(restitution)"))
        return;
    // As with friction, contacts that already exist keep the value they were made with.
    fixture->restitution = v;
    for (b2Fixture* part : fixture->parts)
        part->SetRestitution(v);
}

float PlFixture_Density(const PlFixture* fixture)
{
    return fixture->density;
}

void PlFixture_SetDensity(PlFixture* fixture, float v)
{
    if (!Check(Finite(v) && v >= 0.0f, "b2IsValid(density) && density >= 0.0f"))
        return;
    b2Body* b = B(fixture->body);
    // The library does not compute the mass when a density changes, but the next computation will
    // use it. Testing it now means that a value which would fail then is refused here, before
    // anything is stored.
    if (!InertiaHolds(b, MassParts(b, nullptr, 0.0f, fixture, false, v)))
        return;
    fixture->density = v;
    for (b2Fixture* part : fixture->parts)
        part->SetDensity(v);
}

PlFilter PlFixture_Filter(const PlFixture* fixture)
{
    return fixture->filter;
}

void PlFixture_SetFilter(PlFixture* fixture, const PlFilter& filter)
{
    fixture->filter = filter;
    // Makes the library ask the contact filter again about pairs that are already in contact;
    // otherwise they would go on under the old words.
    for (b2Fixture* part : fixture->parts)
        part->Refilter();
}

// True when a part contains the point. Edges have no inside, so edge and chain fixtures give false
// for every point.
bool PlFixture_TestPoint(const PlFixture* fixture, PlVec point)
{
    for (const b2Fixture* part : fixture->parts)
        if (part->TestPoint(V(point)))
            return true;
    return false;
}

// Gives the nearest point and distance over all parts, in world coordinates. Without parts it
// returns false and leaves both outputs unwritten.
bool PlFixture_Closest(const PlFixture* fixture, PlVec point, PlVec* closest, float* distance)
{
    bool found = false;
    const b2Vec2 p = V(point);
    for (const b2Fixture* part : fixture->parts)
    {
        b2DistanceInput in;
        in.proxyA.Set(part->GetShape(), 0);
        // The point is passed as a shape of one vertex without radius. It is already in world
        // coordinates, hence the identity transform below.
        in.proxyB.Set(&p, 1, 0.0f);
        in.transformA = part->GetBody()->GetTransform();
        in.transformB.SetIdentity();
        // The shape's radius counts as part of it: for a circle the distance is measured from the
        // rim and for a polygon from its skin. A point inside gives 0, not a negative number.
        in.useRadii = true;
        b2SimplexCache cache;
        // An empty cache tells the library that there is no earlier result to start from.
        cache.count = 0;
        b2DistanceOutput out;
        b2Distance(&out, &cache, &in);
        // The found flag is tested first because the caller's distance holds nothing meaningful
        // before the first part.
        if (!found || out.distance < *distance)
        {
            *distance = out.distance;
            *closest = P(out.pointA);
            found = true;
        }
    }
    return found;
}

bool PlShape_Overlap(const PlFixture* a, PlVec positionA, float angleA, const PlFixture* b, PlVec positionB,
                     float angleB)
{
    if (a->parts.empty() || b->parts.empty())
        return false;
    // The shapes are placed where the caller says, so a position can be tried without moving
    // either body.
    const b2Transform xa(V(positionA), b2Rot(angleA));
    const b2Transform xb(V(positionB), b2Rot(angleB));
    return b2TestOverlap(a->parts[0]->GetShape(), 0, b->parts[0]->GetShape(), 0, xa, xb);
}

// --- Particles ---

namespace
{

// Keeps the rotation as cosine and sine, which the library already has, so the particle solver
// needs no trigonometry to use it.
PlTransform T(const b2Transform& xf)
{
    return PlTransform{P(xf.p), xf.q.c, xf.q.s};
}

PlVec Apply(const b2Transform& xf, const b2Vec2& v)
{
    return P(b2Mul(xf, v));
}

} // namespace

// Together with PlBody_Transform this gives a body's motion over the last step. The two are equal
// after PlBody_SetTransform and for a body that has not been stepped yet.
PlTransform PlBody_PreviousTransform(const PlBody* body)
{
    return T(Rec(B(body))->previous);
}

PlTransform PlBody_Transform(const PlBody* body)
{
    return T(B(body)->GetTransform());
}

// Copies the shapes near the box in world coordinates, so the particle solver can work without the
// library. The copies describe the bodies as they are now and are out of date once a body moves.
// Unlike PlWorld_QueryBox this clears the list first.
void PlWorld_QueryParticleShapes(PlWorld* world, PlVec lower, PlVec upper, std::vector<PlParticleShape>* out)
{
    struct Query : b2QueryCallback
    {
        std::vector<PlParticleShape>* out;
        bool ReportFixture(b2Fixture* f) override
        {
            PlFixture* owner = Owner(f);
            // Sensors do not stop particles, so they are left out; the search itself goes on.
            if (owner == nullptr || owner->sensor)
                return true;
            const b2Transform& xf = f->GetBody()->GetTransform();
            PlParticleShape s{};
            s.fixture = owner;
            s.body = owner->body;
            const b2Shape* shape = f->GetShape();
            switch (shape->GetType())
            {
            case b2Shape::e_circle:
            {
                const auto* c = static_cast<const b2CircleShape*>(shape);
                s.kind = PlShapeKind::Circle;
                s.centre = Apply(xf, c->m_p);
                s.radius = c->m_radius;
                s.lower = PlVec{s.centre.x - s.radius, s.centre.y - s.radius};
                s.upper = PlVec{s.centre.x + s.radius, s.centre.y + s.radius};
                break;
            }
            case b2Shape::e_polygon:
            {
                const auto* poly = static_cast<const b2PolygonShape*>(shape);
                s.kind = PlShapeKind::Polygon;
                s.count = poly->m_count;
                for (int32 i = 0; i < poly->m_count; ++i)
                {
                    s.vertices[i] = Apply(xf, poly->m_vertices[i]);
                    // Normals are directions, so they are rotated by the body but not shifted by
                    // its position.
                    s.normals[i] = P(b2Mul(xf.q, poly->m_normals[i]));
                }
                break;
            }
            case b2Shape::e_edge:
            {
                const auto* e = static_cast<const b2EdgeShape*>(shape);
                s.kind = PlShapeKind::Edge;
                s.count = 2;
                s.vertices[0] = Apply(xf, e->m_vertex1);
                s.vertices[1] = Apply(xf, e->m_vertex2);
                break;
            }
            default:
                return true;
            }
            if (s.kind != PlShapeKind::Circle)
            {
                // The bounds start at the first vertex and grow to hold the others. They are
                // exact, without the enlargement the library's search uses.
                s.lower = s.upper = s.vertices[0];
                for (int32_t i = 1; i < s.count; ++i)
                {
                    s.lower = PlVec{std::min(s.lower.x, s.vertices[i].x), std::min(s.lower.y, s.vertices[i].y)};
                    s.upper = PlVec{std::max(s.upper.x, s.vertices[i].x), std::max(s.upper.y, s.vertices[i].y)};
                }
            }
            out->push_back(s);
            return true;
        }
    } query;
    out->clear();
    query.out = out;
    b2AABB box;
    box.lowerBound = V(lower);
    box.upperBound = V(upper);
    world->world.QueryAABB(&query, box);
}

// Distances are negative inside circles and polygons and never negative for edges. The normal is
// the direction in which the distance grows.
void PlParticleShape_Distance(const PlParticleShape& s, PlVec point, float* distance, PlVec* normal)
{
    const b2Vec2 p = V(point);
    switch (s.kind)
    {
    case PlShapeKind::Circle:
    {
        const b2Vec2 d = p - V(s.centre);
        // At the exact centre there is no direction: the distance is minus the radius and the
        // normal is (0,0), which callers must be ready for.
        const float length = d.Length();
        *distance = length - s.radius;
        *normal = length > 0.0f ? P((1.0f / length) * d) : PlVec{0.0f, 0.0f};
        return;
    }
    case PlShapeKind::Polygon:
    {
        // Starts below every real distance so that the first face is taken whatever its value.
        float best = -FLT_MAX;
        PlVec n{0.0f, 0.0f};
        for (int32_t i = 0; i < s.count; ++i)
        {
            // The height of the point above the face's plane. For a box reaching from -1 to 1 both
            // ways, the point (0.5,0) gives -0.5 for the right face, -1.5 for the left and -1 for
            // the other two, so the result is -0.5 with the right face's normal. Beyond a corner
            // the value is smaller than the true distance: (2,2) gives 1.
            const float d = b2Dot(V(s.normals[i]), p - V(s.vertices[i]));
            if (d > best)
            {
                best = d;
                n = s.normals[i];
            }
        }
        *distance = best;
        *normal = n;
        return;
    }
    default:
    {
        const b2Vec2 a = V(s.vertices[0]), e = V(s.vertices[1]) - a;
        const float ee = b2Dot(e, e);
        // Projects the point onto the segment and holds it between the ends. For (0,0) to (4,0)
        // and the point (6,0), 24 / 16 = 1.5 becomes 1, so the nearest point is (4,0) and the
        // distance 2. A segment without length is treated as its first point.
        const float t = ee > 0.0f ? b2Clamp(b2Dot(p - a, e) / ee, 0.0f, 1.0f) : 0.0f;
        const b2Vec2 d = p - (a + t * e);
        const float length = d.Length();
        *distance = length;
        *normal = length > 0.0f ? P((1.0f / length) * d) : PlVec{0.0f, 0.0f};
        return;
    }
    }
}

// Finds where the segment from p1 to p2 first enters the shape. The fraction runs from 0 at p1 to
// 1 at p2; on a miss neither output is written.
bool PlParticleShape_RayCast(const PlParticleShape& s, PlVec p1, PlVec p2, float* fraction, PlVec* normal)
{
    const b2Vec2 a = V(p1), d = V(p2) - a;
    switch (s.kind)
    {
    case PlShapeKind::Circle:
    {
        const b2Vec2 m = a - V(s.centre);
        const float b = b2Dot(m, m) - s.radius * s.radius;
        const float c = b2Dot(m, d);
        const float rr = b2Dot(d, d);
        // The discriminant of the quadratic for the crossing, kept free of divisions. Negative
        // means that the line passes the circle by; a segment with almost no length is refused as
        // well.
        const float sigma = c * c - rr * b;
        if (sigma < 0.0f || rr < b2_epsilon)
            return false;
        // The nearer crossing, still multiplied by rr. With radius 1 at the origin and a segment
        // from (-3,0) to (1,0), b is 8, c is -12, rr is 16 and sigma is 16, so t is 8 and the
        // fraction 0.5, at (-1,0). A start inside the circle makes t negative and counts as a
        // miss.
        const float t = -(c + std::sqrt(sigma));
        if (!(0.0f <= t && t <= rr))
            return false;
        const b2Vec2 n = m + (t / rr) * d;
        const float length = n.Length();
        *fraction = t / rr;
        *normal = length > 0.0f ? P((1.0f / length) * n) : PlVec{0.0f, 0.0f};
        return true;
    }
    case PlShapeKind::Polygon:
    {
        // Clip the segment against every face's plane; it enters where the
        // last entering plane is crossed.
        float lower = 0.0f, upper = 1.0f;
        // Stays -1 while no face has been entered.
        int32_t index = -1;
        for (int32_t i = 0; i < s.count; ++i)
        {
            const b2Vec2 n = V(s.normals[i]);
            // Negative when the start lies outside this face. The denominator is negative when the
            // segment heads inward through the face and positive when it heads out.
            const float numerator = b2Dot(n, V(s.vertices[i]) - a);
            const float denominator = b2Dot(n, d);
            if (denominator == 0.0f)
            {
                // Parallel to the face and outside it, the segment can never get in.
                if (numerator < 0.0f)
                    return false;
            }
            else if (denominator < 0.0f && numerator < lower * denominator)
            {
                // The condition above multiplies instead of dividing, which turns the comparison
                // round because the denominator is negative. For the left face of a box from -1 to
                // 1 and a segment from (-3,0) to (1,0) this is -2 / -4 = 0.5.
                lower = numerator / denominator;
                index = i;
            }
            else if (denominator > 0.0f && numerator < upper * denominator)
                upper = numerator / denominator;
            // The segment would leave through one face before it enters through another, so it
            // passes the polygon by.
            if (upper < lower)
                return false;
        }
        // No face was entered, which means that the segment starts inside; that is no hit.
        if (index < 0)
            return false;
        *fraction = lower;
        *normal = s.normals[index];
        return true;
    }
    default:
    {
        const b2Vec2 v1 = V(s.vertices[0]), e = V(s.vertices[1]) - v1;
        // A perpendicular to the edge. Normalize returns the length it had, so 0 means an edge
        // without length.
        b2Vec2 n(e.y, -e.x);
        if (n.Normalize() == 0.0f)
            return false;
        // Positive when the start lies on the side away from n. The reported normal is then turned
        // round, so it always faces the side the segment came from and edges can be hit from
        // either.
        const float numerator = b2Dot(n, v1 - a);
        const float denominator = b2Dot(n, d);
        // A segment parallel to the edge is a miss, even when the two lie on one line.
        if (denominator == 0.0f)
            return false;
        const float t = numerator / denominator;
        if (!(0.0f <= t && t <= 1.0f))
            return false;
        const b2Vec2 q = a + t * d;
        const float ee = b2Dot(e, e);
        // The line through the edge was crossed; this tells where along it. Values outside 0 to 1
        // lie beyond the ends.
        const float along = b2Dot(q - v1, e) / ee;
        if (!(0.0f <= along && along <= 1.0f))
            return false;
        *fraction = t;
        *normal = P(numerator > 0.0f ? -n : n);
        return true;
    }
    }
}

// --- Joints ---

namespace
{

// Turns the frequency and damping ratio in the record into the library's numbers. The conversion
// uses the masses the bodies have at this moment, so it has to run again for a later change of
// mass to count. Kinds without a spring, the rope among them, are left alone.
void Springs(b2Joint* joint, const JointRec& rec)
{
    float stiffness = 0.0f, damping = 0.0f;
    b2Body* a = joint->GetBodyA();
    b2Body* b = joint->GetBodyB();
    switch (rec.kind)
    {
    case PlJointKind::Distance:
    {
        auto* d = static_cast<b2DistanceJoint*>(joint);
        if (rec.frequency > 0.0f)
        {
            b2LinearStiffness(stiffness, damping, rec.frequency, rec.dampingRatio, a, b);
            // A soft joint springs about its length without hard limits.
            d->SetMinLength(0.0f);
            d->SetMaxLength(FLT_MAX);
        }
        else
        {
            d->SetMinLength(d->GetLength());
            d->SetMaxLength(d->GetLength());
        }
        d->SetStiffness(stiffness);
        d->SetDamping(damping);
        break;
    }
    case PlJointKind::Wheel:
    {
        // A frequency of 0 gives a stiffness and damping of 0, which is a wheel without suspension
        // spring.
        b2LinearStiffness(stiffness, damping, rec.frequency, rec.dampingRatio, a, b);
        auto* w = static_cast<b2WheelJoint*>(joint);
        w->SetStiffness(stiffness);
        w->SetDamping(damping);
        break;
    }
    case PlJointKind::Weld:
    {
        // At a frequency of 0 both values stay 0, which the library takes as a rigid weld.
        if (rec.frequency > 0.0f)
            b2AngularStiffness(stiffness, damping, rec.frequency, rec.dampingRatio, a, b);
        auto* w = static_cast<b2WeldJoint*>(joint);
        w->SetStiffness(stiffness);
        w->SetDamping(damping);
        break;
    }
    default:
        break;
    }
}

// Guards the casts to a particular joint class. A joint whose record is gone matches no kind.
bool Kind(const b2Joint* joint, PlJointKind kind)
{
    const JointRec* rec = JRec(joint);
    return rec != nullptr && rec->kind == kind;
}

} // namespace

// Creates the joint in the library and then attaches its record. Every failure reports one text
// and returns null. Anchors are in world coordinates, and the library turns them into points on
// the bodies as they stand now, so the bodies must be in position first.
PlJoint* PlJoint_Create(PlWorld* world, const PlJointDef& def)
{
    if (!Unlocked(world) || !Check(def.bodyA != nullptr && def.bodyB != nullptr, "bodyA && bodyB") ||
        !Check(Rec(B(def.bodyA))->world == world && Rec(B(def.bodyB))->world == world,
               "the joint's bodies belong to its world") ||
        !Check(def.bodyA != def.bodyB, "def->bodyA != def->bodyB"))
        return nullptr;
    // All numbers are tested whatever the kind, so callers must leave finite values even in the
    // fields their kind does not use.
    const float numbers[] = {def.anchorA.x, def.anchorA.y, def.anchorB.x,  def.anchorB.y,   def.axis.x,
                             def.axis.y,    def.groundA.x, def.groundA.y,  def.groundB.x,   def.groundB.y,
                             def.ratio,     def.maxLength, def.lower,      def.upper,       def.maxMotor,
                             def.motorSpeed, def.frequency, def.dampingRatio, def.referenceAngle, def.maxForce,
                             def.maxTorque};
    for (float n : numbers)
        if (!Check(Finite(n), "b2IsValid(value)"))
            return nullptr;
    b2Body* a = B(def.bodyA);
    b2Body* b = B(def.bodyB);
    // Made before the joint and deleted below if a case leaves without creating one.
    JointRec* rec = new JointRec{def.kind, def.frequency, def.dampingRatio};
    b2Joint* joint = nullptr;
    switch (def.kind)
    {
    case PlJointKind::Distance:
    case PlJointKind::Rope:
    {
        b2DistanceJointDef d;
        d.Initialize(a, b, V(def.anchorA), V(def.anchorB));
        if (def.kind == PlJointKind::Rope)
        {
            d.localAnchorA = a->GetLocalPoint(V(def.anchorA));
            d.localAnchorB = b->GetLocalPoint(V(def.anchorB));
            // The rope's length starts at its maximum, and PlJoint_Set keeps the two together when
            // the maximum changes.
            d.length = def.maxLength;
            d.minLength = 0.0f;
            d.maxLength = def.maxLength;
        }
        d.collideConnected = def.collideConnected;
        joint = world->world.CreateJoint(&d);
        break;
    }
    case PlJointKind::Revolute:
    {
        // Limits in the wrong order are accepted while they are switched off.
        if (!Check(def.lower <= def.upper || !def.enableLimit, "lower <= upper"))
            break;
        b2RevoluteJointDef d;
        d.Initialize(a, b, V(def.anchorA));
        d.lowerAngle = def.lower;
        d.upperAngle = def.upper;
        d.enableLimit = def.enableLimit;
        d.maxMotorTorque = def.maxMotor;
        d.motorSpeed = def.motorSpeed;
        d.enableMotor = def.enableMotor;
        d.collideConnected = def.collideConnected;
        joint = world->world.CreateJoint(&d);
        break;
    }
    case PlJointKind::Prismatic:
    {
        b2PrismaticJointDef d;
        b2Vec2 axis = V(def.axis);
        // Normalize scales the axis to length 1 and returns the length it had, so one call both
        // prepares and tests it. The limits are tested even when they are switched off, because
        // the library asserts their order in either case.
        if (!Check(axis.Normalize() > b2_epsilon, "axis.Length() > b2_epsilon") ||
            !Check(def.lower <= def.upper, "m_lowerTranslation <= m_upperTranslation"))
            break;
        d.Initialize(a, b, V(def.anchorA), axis);
        d.lowerTranslation = def.lower;
        d.upperTranslation = def.upper;
        d.enableLimit = def.enableLimit;
        d.maxMotorForce = def.maxMotor;
        d.motorSpeed = def.motorSpeed;
        d.enableMotor = def.enableMotor;
        d.collideConnected = def.collideConnected;
        joint = world->world.CreateJoint(&d);
        break;
    }
    case PlJointKind::Pulley:
    {
        // The pulley keeps the first length plus the ratio times the second constant, so a ratio
        // of 0 would leave the second body free.
        if (!Check(def.ratio > b2_epsilon, "ratio > b2_epsilon"))
            break;
        b2PulleyJointDef d;
        d.Initialize(a, b, V(def.groundA), V(def.groundB), V(def.anchorA), V(def.anchorB), def.ratio);
        d.collideConnected = def.collideConnected;
        joint = world->world.CreateJoint(&d);
        break;
    }
    case PlJointKind::Wheel:
    {
        b2WheelJointDef d;
        b2Vec2 axis = V(def.axis);
        if (!Check(axis.Normalize() > b2_epsilon, "axis.Length() > b2_epsilon"))
            break;
        d.Initialize(a, b, V(def.anchorA), axis);
        d.enableMotor = def.enableMotor;
        d.maxMotorTorque = def.maxMotor;
        d.motorSpeed = def.motorSpeed;
        d.collideConnected = def.collideConnected;
        joint = world->world.CreateJoint(&d);
        break;
    }
    case PlJointKind::Gear:
    {
        b2Joint* ja = J(def.jointA);
        b2Joint* jb = J(def.jointB);
        auto movable = [](const b2Joint* j)
        { return j != nullptr && (j->GetType() == e_revoluteJoint || j->GetType() == e_prismaticJoint); };
        // A gear moves the second body of each joint, which must be
        // dynamic, and works in the joints' world: one made across worlds
        // would tie the bodies of one to the steps of the other.
        auto ours = [world](b2Joint* j) { return Rec(j->GetBodyA())->world == world; };
        // The order matters: the first test rejects null joints, and the later ones follow the
        // pointers.
        if (!Check(movable(ja) && movable(jb),
                   "m_typeA == e_revoluteJoint || m_typeA == e_prismaticJoint") ||
            !Check(ours(ja) && ours(jb), "the gear's joints belong to its world") ||
            !Check(ja->GetBodyB()->GetType() == b2_dynamicBody, "m_bodyA->m_type == b2_dynamicBody") ||
            !Check(jb->GetBodyB()->GetType() == b2_dynamicBody, "m_bodyB->m_type == b2_dynamicBody") ||
            !Check(def.ratio != 0.0f, "ratio != 0"))
            break;
        // The gear keeps pointers to both joints and must be gone before either of them;
        // PlJoint_Destroy and PlBody_Destroy see to that through DestroyGearsOf.
        b2GearJointDef d;
        d.bodyA = a;
        d.bodyB = b;
        d.joint1 = J(def.jointA);
        d.joint2 = J(def.jointB);
        d.ratio = def.ratio;
        d.collideConnected = def.collideConnected;
        joint = world->world.CreateJoint(&d);
        break;
    }
    case PlJointKind::Weld:
    {
        b2WeldJointDef d;
        d.Initialize(a, b, V(def.anchorA));
        // Initialize has set the angle the bodies have to each other now; a given one replaces it,
        // and the weld then pulls the bodies to that angle.
        if (def.hasReferenceAngle)
            d.referenceAngle = def.referenceAngle;
        d.collideConnected = def.collideConnected;
        joint = world->world.CreateJoint(&d);
        break;
    }
    case PlJointKind::Friction:
    {
        if (!Check(def.maxForce >= 0.0f, "b2IsValid(force) && force >= 0.0f") ||
            !Check(def.maxTorque >= 0.0f, "b2IsValid(torque) && torque >= 0.0f"))
            break;
        b2FrictionJointDef d;
        d.Initialize(a, b, V(def.anchorA));
        d.maxForce = def.maxForce;
        d.maxTorque = def.maxTorque;
        d.collideConnected = def.collideConnected;
        joint = world->world.CreateJoint(&d);
        break;
    }
    default:
        PhysLib_Fail("unknown joint type");
        break;
    }
    // Reached without a joint when a check inside a case failed or the kind is unknown.
    if (joint == nullptr)
    {
        delete rec;
        return nullptr;
    }
    // From here the joint owns the record, until SayGoodbye, PlJoint_Destroy or PlWorld_Destroy
    // deletes it. Springs comes last because it reads the finished joint's bodies and length.
    joint->GetUserData().pointer = reinterpret_cast<uintptr_t>(rec);
    Springs(joint, *rec);
    return reinterpret_cast<PlJoint*>(joint);
}

// The joint's own record is deleted here without calling jointGone, since the caller asked for it;
// gears that go along with it are reported.
void PlJoint_Destroy(PlWorld* world, PlJoint* joint)
{
    if (joint == nullptr || !Unlocked(world))
        return;
    DestroyGearsOf(world, J(joint));
    delete JRec(J(joint));
    J(joint)->GetUserData().pointer = 0;
    world->world.DestroyJoint(J(joint));
}

// Unknown for a joint whose record is already gone, as inside the jointGone callback.
PlJointKind PlJoint_Kind(const PlJoint* joint)
{
    const JointRec* rec = JRec(J(joint));
    return rec != nullptr ? rec->kind : PlJointKind::Unknown;
}

PlBody* PlJoint_BodyA(PlJoint* joint)
{
    return reinterpret_cast<PlBody*>(J(joint)->GetBodyA());
}

PlBody* PlJoint_BodyB(PlJoint* joint)
{
    return reinterpret_cast<PlBody*>(J(joint)->GetBodyB());
}

PlVec PlJoint_AnchorA(const PlJoint* joint)
{
    return P(J(joint)->GetAnchorA());
}

PlVec PlJoint_AnchorB(const PlJoint* joint)
{
    return P(J(joint)->GetAnchorB());
}

// Joints other than pulleys give (0,0), which cannot be told from a real anchor at the origin, so
// callers should look at the kind first.
PlVec PlJoint_GroundA(const PlJoint* joint)
{
    if (!Kind(J(joint), PlJointKind::Pulley))
        return PlVec{0.0f, 0.0f};
    return P(static_cast<const b2PulleyJoint*>(J(joint))->GetGroundAnchorA());
}

PlVec PlJoint_GroundB(const PlJoint* joint)
{
    if (!Kind(J(joint), PlJointKind::Pulley))
        return PlVec{0.0f, 0.0f};
    return P(static_cast<const b2PulleyJoint*>(J(joint))->GetGroundAnchorB());
}

// The library stores impulses, and invDt, one over the step's length, turns them into forces: an
// impulse of 2 in a step of 1/60 gives 2 * 60 = 120.
PlVec PlJoint_ReactionForce(const PlJoint* joint, float invDt)
{
    return P(J(joint)->GetReactionForce(invDt));
}

float PlJoint_ReactionTorque(const PlJoint* joint, float invDt)
{
    return J(joint)->GetReactionTorque(invDt);
}

// Kinds without a motor ignore the call and report nothing.
void PlJoint_EnableMotor(PlJoint* joint, bool on)
{
    b2Joint* j = J(joint);
    switch (PlJoint_Kind(joint))
    {
    case PlJointKind::Revolute:
        static_cast<b2RevoluteJoint*>(j)->EnableMotor(on);
        break;
    case PlJointKind::Prismatic:
        static_cast<b2PrismaticJoint*>(j)->EnableMotor(on);
        break;
    case PlJointKind::Wheel:
        static_cast<b2WheelJoint*>(j)->EnableMotor(on);
        break;
    default:
        break;
    }
}

// Reads one value from whichever kinds have it. For the others it returns 0 and sets applies to
// false, which is how a caller tells a real 0 from a value that does not exist. The applies
// pointer may be null.
float PlJoint_Get(const PlJoint* joint, PlJointValue value, float invDt, bool* applies)
{
    b2Joint* j = const_cast<b2Joint*>(J(joint));
    const JointRec* rec = JRec(j);
    const PlJointKind kind = rec != nullptr ? rec->kind : PlJointKind::Unknown;
    // At most one of these pointers is set, so each case below can pick its kind by testing them
    // in turn. In the last branch the comma expression clears ok and yields 0.
    auto* rev = kind == PlJointKind::Revolute ? static_cast<b2RevoluteJoint*>(j) : nullptr;
    auto* pri = kind == PlJointKind::Prismatic ? static_cast<b2PrismaticJoint*>(j) : nullptr;
    auto* whe = kind == PlJointKind::Wheel ? static_cast<b2WheelJoint*>(j) : nullptr;
    auto* dis = kind == PlJointKind::Distance ? static_cast<b2DistanceJoint*>(j) : nullptr;
    // Kept apart from the distance joint although both are the same library class, so a rope
    // answers to MaxLength and not to Length.
    auto* rope = kind == PlJointKind::Rope ? static_cast<b2DistanceJoint*>(j) : nullptr;
    auto* pul = kind == PlJointKind::Pulley ? static_cast<b2PulleyJoint*>(j) : nullptr;
    auto* wel = kind == PlJointKind::Weld ? static_cast<b2WeldJoint*>(j) : nullptr;
    auto* fri = kind == PlJointKind::Friction ? static_cast<b2FrictionJoint*>(j) : nullptr;
    bool ok = true;
    float r = 0.0f;
    switch (value)
    {
    case PlJointValue::MotorSpeed:
        r = rev ? rev->GetMotorSpeed() : pri ? pri->GetMotorSpeed() : whe ? whe->GetMotorSpeed() : (ok = false, 0.0f);
        break;
    case PlJointValue::JointAngle:
        r = rev ? rev->GetJointAngle() : (ok = false, 0.0f);
        break;
    case PlJointValue::ReferenceAngle:
        r = wel ? wel->GetReferenceAngle() : (ok = false, 0.0f);
        break;
    case PlJointValue::MotorTorque:
        r = rev ? rev->GetMotorTorque(invDt) : whe ? whe->GetMotorTorque(invDt) : (ok = false, 0.0f);
        break;
    case PlJointValue::MaxMotorTorque:
        r = rev ? rev->GetMaxMotorTorque() : whe ? whe->GetMaxMotorTorque() : (ok = false, 0.0f);
        break;
    case PlJointValue::Translation:
        r = pri ? pri->GetJointTranslation() : whe ? whe->GetJointTranslation() : (ok = false, 0.0f);
        break;
    case PlJointValue::LinearSpeed:
        r = pri ? pri->GetJointSpeed() : (ok = false, 0.0f);
        break;
    case PlJointValue::AngularSpeed:
        r = whe ? whe->GetJointAngularSpeed() : (ok = false, 0.0f);
        break;
    case PlJointValue::MotorForce:
        r = pri ? pri->GetMotorForce(invDt) : (ok = false, 0.0f);
        break;
    case PlJointValue::MaxMotorForce:
        r = pri ? pri->GetMaxMotorForce() : (ok = false, 0.0f);
        break;
    case PlJointValue::Length:
        // The length the joint aims for, not the present distance between its anchors.
        r = dis ? dis->GetLength() : (ok = false, 0.0f);
        break;
    case PlJointValue::LengthA:
        // The length on this side when the pulley was made; it does not follow the bodies.
        r = pul ? pul->GetLengthA() : (ok = false, 0.0f);
        break;
    case PlJointValue::LengthB:
        r = pul ? pul->GetLengthB() : (ok = false, 0.0f);
        break;
    case PlJointValue::DampingRatio:
        // Taken from the record, since the library knows only the stiffness and damping made from
        // it.
        r = (dis || whe || wel) ? rec->dampingRatio : (ok = false, 0.0f);
        break;
    case PlJointValue::Frequency:
        r = (dis || whe || wel) ? rec->frequency : (ok = false, 0.0f);
        break;
    case PlJointValue::LowerLimit:
        r = rev ? rev->GetLowerLimit() : (ok = false, 0.0f);
        break;
    case PlJointValue::UpperLimit:
        r = rev ? rev->GetUpperLimit() : (ok = false, 0.0f);
        break;
    case PlJointValue::LimitEnabled:
        r = rev ? (rev->IsLimitEnabled() ? 1.0f : 0.0f) : (ok = false, 0.0f);
        break;
    case PlJointValue::MaxLength:
        r = rope ? rope->GetMaxLength() : (ok = false, 0.0f);
        break;
    case PlJointValue::MaxTorque:
        r = fri ? fri->GetMaxTorque() : (ok = false, 0.0f);
        break;
    case PlJointValue::MaxForce:
        r = fri ? fri->GetMaxForce() : (ok = false, 0.0f);
        break;
    }
    if (applies != nullptr)
        *applies = ok;
    return r;
}

// A value the joint's kind does not have is ignored without a report, as is a joint without a
// record. A number that is not finite is reported for every kind.
void PlJoint_Set(PlJoint* joint, PlJointValue value, float v)
{
    b2Joint* j = J(joint);
    JointRec* rec = JRec(j);
    if (rec == nullptr)
        return;
    const PlJointKind kind = rec->kind;
    auto* rev = kind == PlJointKind::Revolute ? static_cast<b2RevoluteJoint*>(j) : nullptr;
    auto* pri = kind == PlJointKind::Prismatic ? static_cast<b2PrismaticJoint*>(j) : nullptr;
    auto* whe = kind == PlJointKind::Wheel ? static_cast<b2WheelJoint*>(j) : nullptr;
    auto* dis = kind == PlJointKind::Distance ? static_cast<b2DistanceJoint*>(j) : nullptr;
    auto* rope = kind == PlJointKind::Rope ? static_cast<b2DistanceJoint*>(j) : nullptr;
    auto* fri = kind == PlJointKind::Friction ? static_cast<b2FrictionJoint*>(j) : nullptr;
    if (!Check(Finite(v), "b2IsValid(value)"))
        return;
    switch (value)
    {
    case PlJointValue::MotorSpeed:
        if (rev)
            rev->SetMotorSpeed(v);
        else if (pri)
            pri->SetMotorSpeed(v);
        else if (whe)
            whe->SetMotorSpeed(v);
        break;
    case PlJointValue::MaxMotorTorque:
        if (rev)
            rev->SetMaxMotorTorque(v);
        else if (whe)
            whe->SetMaxMotorTorque(v);
        break;
    case PlJointValue::MaxMotorForce:
        if (pri)
            pri->SetMaxMotorForce(v);
        break;
    case PlJointValue::Length:
        if (dis)
        {
            dis->SetLength(v);
            // Springs reads the length to set the joint's limits, so it has to run after the
            // length has changed.
            Springs(j, *rec);
        }
        break;
    case PlJointValue::DampingRatio:
    case PlJointValue::Frequency:
        if (kind == PlJointKind::Distance || whe || kind == PlJointKind::Weld)
        {
            (value == PlJointValue::Frequency ? rec->frequency : rec->dampingRatio) = v;
            // The new value is stored in the record first, and the stiffness and damping are then
            // made from both numbers together.
            Springs(j, *rec);
        }
        break;
    case PlJointValue::LowerLimit:
        // Each limit is tested against the other as it stands, so the order of two calls matters.
        // To go from 0..1 to 2..3 the upper limit must be set first; a lower limit of 2 would be
        // refused against the upper one of 1.
        if (rev && Check(v <= rev->GetUpperLimit(), "lower <= upper"))
            rev->SetLimits(v, rev->GetUpperLimit());
        break;
    case PlJointValue::UpperLimit:
        if (rev && Check(rev->GetLowerLimit() <= v, "lower <= upper"))
            rev->SetLimits(rev->GetLowerLimit(), v);
        break;
    case PlJointValue::LimitEnabled:
        if (rev)
            rev->EnableLimit(v > 0.5f);
        break;
    case PlJointValue::MaxLength:
        if (rope)
        {
            // The length follows the maximum, as it does when the rope is made.
            rope->SetMaxLength(v);
            rope->SetLength(v);
        }
        break;
    case PlJointValue::MaxTorque:
        if (fri && Check(v >= 0.0f, "b2IsValid(torque) && torque >= 0.0f"))
            fri->SetMaxTorque(v);
        break;
    case PlJointValue::MaxForce:
        if (fri && Check(v >= 0.0f, "b2IsValid(force) && force >= 0.0f"))
            fri->SetMaxForce(v);
        break;
    // Measured values such as the joint angle, the translation or the motor force can be read but
    // not set.
    default:
        break;
    }
}
