// Instance bodies (CPhysicsObject), the fixture templates that make them
// (CPhysicsFixture), binding a fixture to an instance, the body an object's
// physics settings give a new instance, and joint values by selector.
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Room/Room_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Console.h"

#include <cmath>

namespace
{

// Gives the object name for error messages. A null instance or a missing name becomes
// "<undefined>", so the result can go straight into a %s.
const char* NameOf(const CInstance* instance)
{
    const char* name = instance != nullptr ? Object_GetName(instance->m_objectIndex) : nullptr;
    return name != nullptr ? name : "<undefined>";
}

// Plain rotation about the origin by an angle in radians: (1, 0) turned by pi/2 becomes (0, 1).
PlVec Rotated(PlVec v, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    return PlVec{v.x * c - v.y * s, v.x * s + v.y * c};
}

// Moves every coordinate of the shape by d (the binding offset).
void Shift(PlShape* shape, PlVec d)
{
    // A circle has no vertices, so its centre carries the offset. Every other kind is moved
    // through its vertex list.
    if (shape->kind == PlShapeKind::Circle)
    {
        shape->centre.x += d.x;
        shape->centre.y += d.y;
        return;
    }
    for (PlVec& v : shape->vertices)
    {
        v.x += d.x;
        v.y += d.y;
    }
}

} // namespace

// --- Fixture templates ---

CPhysicsFixture::CPhysicsFixture() = default;

// The whole shape is replaced, so nothing of an earlier kind stays behind. With m_hasPoints false,
// AddPoint refuses points and FinishShape leaves the shape as it is.
void CPhysicsFixture::SetCircleShape(float radius)
{
    m_points.clear();
    m_hasPoints = false;
    m_shape = PlShape();
    m_shape.kind = PlShapeKind::Circle;
    m_shape.radius = radius;
}

// PlShape_Box fills the vertices itself. m_hasPoints must stay false, or FinishShape would
// overwrite them with the empty point list.
void CPhysicsFixture::SetBoxShape(float halfWidth, float halfHeight)
{
    m_points.clear();
    m_hasPoints = false;
    m_shape = PlShape_Box(halfWidth, halfHeight);
}

// Both ends are known here, so the vertices are filled at once and FinishShape has nothing to
// copy. AddPoint turns further points away because the kind is neither chain nor polygon.
void CPhysicsFixture::SetEdgeShape(float x1, float y1, float x2, float y2)
{
    m_points = {{x1, y1}, {x2, y2}};
    m_hasPoints = true;
    m_shape = PlShape();
    m_shape.kind = PlShapeKind::Edge;
    m_shape.vertices = m_points;
}

// Only the kind is set here. The points gather in m_points, and m_shape.vertices stays empty until
// FinishShape copies them at binding time.
void CPhysicsFixture::SetPolygonShape()
{
    m_points.clear();
    m_points.reserve(8);
    m_hasPoints = true;
    m_shape = PlShape();
    m_shape.kind = PlShapeKind::Polygon;
}

// The reserve is only a starting size: a chain may grow past 8 points, while AddPoint stops a
// polygon there.
void CPhysicsFixture::SetChainShape(bool loop)
{
    m_points.clear();
    m_points.reserve(8);
    m_hasPoints = true;
    m_shape = PlShape();
    m_shape.kind = PlShapeKind::Chain;
    m_shape.loop = loop;
}

// Returns true when the point was taken. A fixture without a shape and a wrongly ordered polygon
// raise a runtime error; a box, circle, edge or full polygon just gives false.
bool CPhysicsFixture::AddPoint(float x, float y)
{
    if (m_shape.kind == PlShapeKind::None)
    {
        RuntimeError("physics_fixture_add_point called without shape having been set");
        return false;
    }
    // A box is a polygon without a point list: it takes no points.
    if (!m_hasPoints)
        return false;
    // A chain may bend either way and cross any line, so its points are taken without the
    // convexity test below.
    if (m_shape.kind == PlShapeKind::Chain)
    {
        m_points.push_back(PlVec{x, y});
        return true;
    }
    if (m_shape.kind != PlShapeKind::Polygon || m_points.size() >= size_t(kPlMaxPolygonVertices))
        return false;
    m_points.push_back(PlVec{x, y});
    const size_t n = m_points.size();
    if (n < 3)
        return true;
    // Takes each edge in turn, the last one wrapping to the first point, and asks that every other
    // vertex lie on its positive side. For (0,0), (1,0), (1,1) the first edge gives 1*1 - 0*1 = 1,
    // which passes; in the order (0,0), (1,1), (1,0) it gives 1*0 - 1*1 = -1, which fails. The
    // test runs from the third point on, so points must arrive in outline order.
    for (size_t i = 0; i < n; ++i)
    {
        const PlVec a = m_points[i];
        const PlVec e{m_points[(i + 1) % n].x - a.x, m_points[(i + 1) % n].y - a.y};
        for (size_t j = 0; j < n; ++j)
        {
            if (j == i || j == (i + 1) % n)
                continue;
            const float cross = e.x * (m_points[j].y - a.y) - e.y * (m_points[j].x - a.x);
            // The small negative bound lets points on one line through, as their cross product is
            // 0. Writing the test as a negated comparison also rejects a NaN, which compares false
            // with everything.
            if (!(cross > -0.00001f))
            {
                RuntimeError("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", m_id);
                return false;
            }
        }
    }
    return true;
}

// Copies the collected points into the shape just before binding. m_points is kept, so the same
// template can be bound again, with more points if some were added. Circles and boxes leave at the
// first test, and an edge falls through because its vertices are already set.
bool CPhysicsFixture::FinishShape(CInstance* instance)
{
    if (!m_hasPoints)
        return true;
    if (m_shape.kind == PlShapeKind::Chain)
    {
        m_shape.vertices = m_points;
        return true;
    }
    if (m_shape.kind == PlShapeKind::Polygon)
    {
        // Only the lower count is tested here. AddPoint holds the upper one, but
        // Physics_CreateInstanceBody fills m_points directly, so for its polygons the count and
        // convexity are left to the library layer's checks.
        if (m_points.size() < 3)
        {
            RuntimeError("Too few vertices in polygon shape fixture for %s", NameOf(instance));
            return false;
        }
        m_shape.vertices = m_points;
    }
    return true;
}

// --- Bodies ---

CPhysicsObject::CPhysicsObject(CPhysicsWorld* world, PlBody* body, float offsetX, float offsetY, int32_t slot)
    : m_world(world), m_body(body), m_offsetX(offsetX), m_offsetY(offsetY), m_slot(slot)
{
    // The previous position starts equal to the current one, in metres, so a new body shows no
    // movement before its first update.
    const PlVec p = PlBody_Position(body);
    m_prevX = p.x;
    m_prevY = p.y;
}

// Joints go first, through their records, while the body still exists; destroying the body would
// take the library's joints with it. An object whose body is already gone has only its list to
// clear.
CPhysicsObject::~CPhysicsObject()
{
    if (m_body != nullptr)
    {
        std::vector<PlJoint*> joints;
        // The joints are copied into a vector because deleting one takes it off the body's own
        // list, which could not be walked at the same time.
        PlBody_Joints(m_body, &joints);
        for (PlJoint* joint : joints)
            if (CPhysicsJoint* record = PhysicsJoint_FindByJoint(joint))
                record->world->DeleteJoint(record->id);
        m_world->DestroyBody(this);
    }
    m_fixtures.clear();
}

// False also for an object without a body, so the force, impulse and torque methods below need no
// null test of their own.
bool CPhysicsObject::Dynamic() const
{
    return m_body != nullptr && PlBody_Type(m_body) == PlBodyType::Dynamic;
}

// Ids count up per object and are not handed out again after RemoveFixture, so an old id cannot
// come to mean a newer fixture. A null fixture uses up an id but gets no entry, and later lookups
// of that id find nothing.
int32_t CPhysicsObject::AddFixture(PlFixture* fixture)
{
    const int32_t id = m_nextFixtureId++;
    if (fixture != nullptr)
        m_fixtures.emplace_back(id, fixture);
    return id;
}

// Null for an unknown id, which the getters below turn into 0 and the setters into no action.
PlFixture* CPhysicsObject::Fixture(int32_t id) const
{
    for (const auto& [key, fixture] : m_fixtures)
        if (key == id)
            return fixture;
    return nullptr;
}

bool CPhysicsObject::RemoveFixture(int32_t id)
{
    for (auto it = m_fixtures.begin(); it != m_fixtures.end(); ++it)
        if (it->first == id)
        {
            // The world must drop its references while the pointer is still valid, so this comes
            // before the destroy. The body stays even when its last fixture goes; the next fixture
            // bound to it then chooses its type again.
            m_world->ForgetFixture(it->second);
            PlFixture_Destroy(it->second);
            // Erasing invalidates the iterator, so the method returns at once instead of going on
            // with the loop.
            m_fixtures.erase(it);
            return true;
        }
    return false;
}

// An unknown id reads 0, which a caller cannot tell from a fixture whose friction really is 0.
// Density and restitution behave the same way.
float CPhysicsObject::GetFriction(int32_t id) const
{
    const PlFixture* f = Fixture(id);
    return f != nullptr ? PlFixture_Friction(f) : 0.0f;
}

float CPhysicsObject::GetDensity(int32_t id) const
{
    const PlFixture* f = Fixture(id);
    return f != nullptr ? PlFixture_Density(f) : 0.0f;
}

float CPhysicsObject::GetRestitution(int32_t id) const
{
    const PlFixture* f = Fixture(id);
    return f != nullptr ? PlFixture_Restitution(f) : 0.0f;
}

void CPhysicsObject::SetFriction(int32_t id, float value)
{
    if (PlFixture* f = Fixture(id))
        PlFixture_SetFriction(f, value);
}

void CPhysicsObject::SetDensity(int32_t id, float value)
{
    if (PlFixture* f = Fixture(id))
    {
        PlFixture_SetDensity(f, value);
        // Setting the density leaves the body's mass alone, so it is recomputed here from all
        // fixtures. This also replaces a mass given earlier through SetMassData.
        PlBody_ResetMassData(m_body);
    }
}

void CPhysicsObject::SetRestitution(int32_t id, float value)
{
    if (PlFixture* f = Fixture(id))
        PlFixture_SetRestitution(f, value);
}

// The centre is in the body's own frame and in metres; no pixel scale is applied here.
void CPhysicsObject::SetMassData(float mass, float cx, float cy, float inertia)
{
    PlBody_SetMassData(m_body, mass, PlVec{cx, cy}, inertia);
}

// Takes metres, keeps the current angle, and wakes the body so that the next step simulates it
// from its new place.
void CPhysicsObject::SetPosition(float x, float y)
{
    PlBody_SetTransform(m_body, PlVec{x, y}, PlBody_Angle(m_body));
    PlBody_SetAwake(m_body, true);
}

// Degrees become radians, so 90 gives about 1.571. The sign is kept, unlike in
// CreatePhysicsObject, which negates the image angle.
void CPhysicsObject::SetAngle(float degrees)
{
    PlBody_SetTransform(m_body, PlBody_Position(m_body), degrees * kPhysicsPi / 180.0f);
    PlBody_SetAwake(m_body, true);
}

void CPhysicsObject::SetLinearVelocity(float x, float y)
{
    const bool moving = x != 0.0f || y != 0.0f;
    // A static body cannot move, so a non-zero velocity makes it kinematic, and it stays so
    // afterwards. A zero velocity leaves it static.
    if (moving && PlBody_Type(m_body) == PlBodyType::Static)
        PlBody_SetType(m_body, PlBodyType::Kinematic);
    if (PlBody_Type(m_body) != PlBodyType::Static)
    {
        if (moving)
            PlBody_SetAwake(m_body, true);
        PlBody_SetLinearVelocity(m_body, PlVec{x, y});
    }
    PlBody_SetAwake(m_body, true);
}

void CPhysicsObject::SetAngularVelocity(float degreesPerSecond)
{
    // Unlike SetLinearVelocity, this does not change the body's type: on a static body the speed
    // is dropped and only the wake call below takes effect.
    if (PlBody_Type(m_body) != PlBodyType::Static)
    {
        const float w = degreesPerSecond * kPhysicsPi / 180.0f;
        if (w != 0.0f)
            PlBody_SetAwake(m_body, true);
        PlBody_SetAngularVelocity(m_body, w);
    }
    PlBody_SetAwake(m_body, true);
}

// Point and force are both in world axes, the point in metres. Bodies that are not dynamic ignore
// the call.
void CPhysicsObject::ApplyForce(float px, float py, float fx, float fy)
{
    if (Dynamic())
        PlBody_ApplyForce(m_body, PlVec{fx, fy}, PlVec{px, py});
}

void CPhysicsObject::ApplyImpulse(float px, float py, float ix, float iy)
{
    if (Dynamic())
        PlBody_ApplyLinearImpulse(m_body, PlVec{ix, iy}, PlVec{px, py});
}

void CPhysicsObject::ApplyLocalForce(float px, float py, float fx, float fy)
{
    // The force is a direction and is only rotated, while the point is rotated and moved. For a
    // body at (5, 0) turned by 90 degrees, local force (1, 0) becomes (0, 1) and local point (1,
    // 0) becomes (5, 1).
    if (Dynamic())
        PlBody_ApplyForce(m_body, PlBody_WorldVector(m_body, PlVec{fx, fy}), PlBody_WorldPoint(m_body, PlVec{px, py}));
}

void CPhysicsObject::ApplyLocalImpulse(float px, float py, float ix, float iy)
{
    if (Dynamic())
        PlBody_ApplyLinearImpulse(m_body, PlBody_WorldVector(m_body, PlVec{ix, iy}),
                                  PlBody_WorldPoint(m_body, PlVec{px, py}));
}

void CPhysicsObject::ApplyTorque(float torque)
{
    if (Dynamic())
        PlBody_ApplyTorque(m_body, torque);
}

void CPhysicsObject::ApplyAngularImpulse(float impulse)
{
    if (Dynamic())
        PlBody_ApplyAngularImpulse(m_body, impulse);
}

// --- Binding ---

int32_t CPhysicsWorld::CreatePhysicsObject(CPhysicsFixture* f, CInstance* instance, bool fromObject, float ox,
                                           float oy)
{
    // Binds the template to the instance and returns the new fixture's id, or -1. FinishShape has
    // to come first, since it puts the collected points into m_shape, which is copied further
    // down.
    if (!f->FinishShape(instance))
        return -1;
    if (f->m_shape.kind == PlShapeKind::None)
    {
        RuntimeError("No fixture shape data present for %s\n", NameOf(instance));
        return -1;
    }
    const int32_t slot = AssignCategory(instance->m_objectIndex);
    // Only -2 stops the binding. Any other negative slot goes on with category and mask 0, and by
    // the filter rule such a fixture collides only through a shared positive group.
    if (slot == -2)
        return -1;
    PlFixtureDef def;
    def.friction = f->m_friction;
    def.restitution = f->m_restitution;
    def.density = f->m_density;
    def.sensor = f->m_sensor;
    def.filter.group = f->m_filter.group;
    // The filter holds 32-bit words, so only the low 32 bits of the slot's category and mask are
    // used.
    def.filter.category = slot >= 0 ? uint32_t(uint64_t(m_categories[slot].category)) : 0u;
    def.filter.mask = slot >= 0 ? uint32_t(uint64_t(m_categories[slot].mask)) : 0u;
    // Density decides first: above 0 the body is dynamic even if the template is marked kinematic.
    // With no density the kinematic flag chooses between kinematic and static.
    const PlBodyType type = f->m_density > 0.0f ? PlBodyType::Dynamic
                            : f->m_kinematic    ? PlBodyType::Kinematic
                                                : PlBodyType::Static;
    // Image angles are in degrees and turn the opposite way to body angles, hence the minus: 90
    // becomes about -1.571 radians.
    const float angle = instance->m_imageAngle * -kPhysicsPi / 180.0f;
    // The offset is applied to a local copy, so the template keeps its own coordinates for the
    // next instance. def.shape points at this copy, so a Shift made later still reaches the
    // library.
    PlShape shape = f->m_shape;
    def.shape = &shape;

    // With a live body the call only adds a fixture to it. The template's damping and awake
    // settings are not used on this path, and neither is fromObject.
    if (CPhysicsObject* object = instance->m_pPhysicsObject; object != nullptr && object->m_body != nullptr)
    {
        // Only a body without fixtures takes the type from this one. Adding a fixture of density 0
        // to a dynamic body that already has a fixture leaves it dynamic.
        if (!PlBody_HasFixture(object->m_body))
            PlBody_SetType(object->m_body, type);
        // The offset is in pixels along the unrotated image. With scale 0.1 and image angle 90, an
        // offset of (10, 0) becomes 1 metre and then turns to (0, -1).
        if (ox != 0.0f || oy != 0.0f)
            Shift(&shape, Rotated(PlVec{ox * m_scale, oy * m_scale}, angle));
        PlFixture* fixture = PlFixture_Create(object->m_body, def);
        if (fixture == nullptr)
            return -1;
        return object->AddFixture(fixture);
    }

    PlBodyDef bd;
    bd.type = type;
    bd.angle = angle;
    PlVec e{0.0f, 0.0f};
    // For an object's own settings the offset moves the body, not the shape, and is kept in the
    // CPhysicsObject below. With x = 100, ox = -16, angle 0 and scale 0.1 the body lands at (100 +
    // 16) * 0.1 = 11.6 metres.
    if (fromObject)
        e = Rotated(PlVec{ox, oy}, angle);
    bd.position = PlVec{(instance->m_x - e.x) * m_scale, (instance->m_y - e.y) * m_scale};
    bd.linearDamping = f->m_linearDamping;
    bd.angularDamping = f->m_angularDamping;
    bd.awake = f->m_awake;
    bd.user = instance;
    // For a fixture bound by hand the body stays on the instance's position and the shape is moved
    // inside it, so the new object records offset 0.
    if (!fromObject && (ox != 0.0f || oy != 0.0f))
        Shift(&shape, Rotated(PlVec{ox * m_scale, oy * m_scale}, angle));
    PlBody* body = PlBody_Create(m_world, bd);
    if (body == nullptr)
        return -1;
    PlFixture* fixture = nullptr;
    try
    {
        fixture = PlFixture_Create(body, def);
    }
    catch (...)
    {
        // The library refused the fixture with a runtime error: the body goes
        // too, or it would stay in the world with the instance's address
        // (moving the instance, and outliving it).
        PlBody_Destroy(body);
        throw;
    }
    // The failure handler may also return instead of throwing. The fixture is then null, and the
    // body is removed here for the same reason as above.
    if (fixture == nullptr)
    {
        PlBody_Destroy(body);
        return -1;
    }
    CPhysicsObject* object = new CPhysicsObject(this, body, fromObject ? ox : 0.0f, fromObject ? oy : 0.0f, slot);
    // The old object, if there is one, has a null m_body, or the earlier branch would have taken
    // it. Its destructor therefore leaves the world alone.
    delete instance->m_pPhysicsObject; // a detached one left from a dead body
    instance->m_pPhysicsObject = object;
    const int32_t id = object->AddFixture(fixture);
    // Every fixture of the world takes its slot's words; while no slot or
    // mask changed they have them already.
    if (m_categoriesChanged)
    {
        m_categoriesChanged = false;
        RefreshFilters();
    }
    return id;
}

// Tests self as if it stood at x, y (metres) and angle (radians), without moving its body; other
// is tested where it is. Fixtures are compared pair by pair up to the first overlap, and a chain
// counts with its first edge only. self must not be null, while a null other or a missing body
// gives false.
bool CPhysicsWorld::TestOverlap(CInstance* self, CInstance* other, float x, float y, float angle)
{
    const CPhysicsObject* a = self->m_pPhysicsObject;
    const CPhysicsObject* b = other != nullptr ? other->m_pPhysicsObject : nullptr;
    if (a == nullptr || b == nullptr || a->m_body == nullptr || b->m_body == nullptr)
        return false;
    for (PlFixture* fa = PlBody_FirstFixture(a->m_body); fa != nullptr; fa = PlFixture_Next(fa))
        for (PlFixture* fb = PlBody_FirstFixture(b->m_body); fb != nullptr; fb = PlFixture_Next(fb))
            if (PlShape_Overlap(fa, PlVec{x, y}, angle, fb, PlBody_Position(b->m_body), PlBody_Angle(b->m_body)))
                return true;
    return false;
}

// --- The body of a new instance ---

void Physics_CreateInstanceBody(CInstance* instance, CRoom* room)
{
    // Turns the object's physics settings into a temporary template and binds it with fromObject
    // set. Without an object that uses physics, or a room with a physics world, the instance
    // simply gets no body.
    const CObject* o = instance->m_pObject;
    if (o == nullptr || !o->m_bUsesPhysics || room == nullptr || room->m_pPhysicsWorld == nullptr)
        return;
    if (!Sprite_Exists(instance->m_spriteIndex))
        return;
    CPhysicsWorld* world = room->m_pPhysicsWorld;
    // Missing vertices are only logged, and the instance goes on without a body.
    if (o->m_vertexCount < 1 || o->m_pPhysicsVertices == nullptr)
    {
        g_pMainLog->Output("Physics data with no vertices found, ignoring\n");
        return;
    }
    CPhysicsFixture* f = PhysicsFixture_CreateLoose();
    const float scale = world->m_scale;
    const float sx = instance->m_imageXScale, sy = instance->m_imageYScale;
    float ox = 0.0f, oy = 0.0f;
    bool ok = true;
    switch (o->m_physicsShape)
    {
    case 1:
    case 2:
    {
        f->SetPolygonShape();
        const int32_t n = o->m_vertexCount;
        for (int32_t k = 0; k < n; ++k)
        {
            // Mirroring on one axis reverses the winding, which the library would refuse, so the
            // vertices are read backwards: with 4 of them, k = 0 takes vertex 3. Mirroring on both
            // axes amounts to a half turn and keeps the order.
            const int32_t i = sx * sy < 0.0f ? n - 1 - k : k;
            f->m_points.push_back(PlVec{o->m_pPhysicsVertices[2 * i] * scale * sx,
                                        o->m_pPhysicsVertices[2 * i + 1] * scale * sy});
        }
        break;
    }
    case 0:
        // A circle is stored as two coordinate pairs: the centre, then a pair whose first number
        // is the radius. That is why two vertices are needed.
        if (o->m_vertexCount < 2)
        {
            RuntimeError("Corrupt shape data for %s\n", NameOf(instance));
            ok = false;
            break;
        }
        // Unequal scales would make an ellipse, which a circle shape cannot hold. Past this test
        // sx stands for both axes.
        if (std::fabs(sx - sy) >= 0.0001f)
        {
            RuntimeError("Image scale for physics object using circle collision should not vary across axes: %s\n",
                         NameOf(instance));
            ok = false;
            break;
        }
        // The radius is converted to metres, but the offset stays in pixels because
        // CreatePhysicsObject scales it. Centre (16, 16), radius 8, image scale 2 and world scale
        // 0.1 give radius 1.6 and offset (-32, -32), which puts the body's origin on the circle's
        // centre.
        f->SetCircleShape(o->m_pPhysicsVertices[2] * scale * sx);
        ox = -o->m_pPhysicsVertices[0] * sx;
        oy = -o->m_pPhysicsVertices[1] * sx;
        break;
    // Any other shape number leaves the template without a shape, and CreatePhysicsObject then
    // reports that no shape data is present.
    default:
        break;
    }
    if (ok)
    {
        f->m_linearDamping = o->m_linearDamping;
        f->m_angularDamping = o->m_angularDamping;
        f->m_sensor = o->m_bSensor;
        f->m_filter.group = int16_t(o->m_collisionGroup);
        f->m_density = o->m_density;
        f->m_restitution = o->m_restitution;
        f->m_friction = o->m_friction;
        f->m_awake = o->m_bAwake;
        f->m_kinematic = o->m_bKinematic;
        try
        {
            world->CreatePhysicsObject(f, instance, true, ox, oy);
        }
        catch (...)
        {
            // The error passes on to the caller, so the template is freed here; the delete at the
            // end is not reached.
            delete f;
            throw;
        }
    }
    // CreatePhysicsObject copies the shape and the settings and keeps no pointer to the template,
    // so it can go as soon as the call is over.
    delete f;
}

// --- Joint values ---

void CPhysicsJoint::EnableMotor(bool on)
{
    // Only these three kinds have a motor. For the others the method returns before it wakes the
    // bodies.
    const PlJointKind kind = PlJoint_Kind(joint);
    if (kind != PlJointKind::Revolute && kind != PlJointKind::Prismatic && kind != PlJointKind::Wheel)
        return;
    // A sleeping body is not simulated, so both are woken for the motor change to show.
    PlBody_SetAwake(PlJoint_BodyA(joint), true);
    PlBody_SetAwake(PlJoint_BodyB(joint), true);
    PlJoint_EnableMotor(joint, on);
}

// Reads one value chosen by number. Positions and lengths are divided by the world scale to give
// pixels, so 5 metres at scale 0.1 read 50; forces and torques stay in the library's units. A
// value the joint's kind does not have reads 0, as does an unknown selector.
float CPhysicsJoint::GetValue(int32_t selector) const
{
    const float scale = world->m_scale;
    // The steps per second serve as 1/dt, which the library needs to turn the impulses of a step
    // into forces and torques.
    const float invDt = float(world->m_updateSpeed);
    const PlJointKind kind = PlJoint_Kind(joint);
    switch (selector)
    {
    case 0:
        return PlJoint_AnchorA(joint).x / scale;
    case 1:
        return PlJoint_AnchorA(joint).y / scale;
    case 2:
        return PlJoint_AnchorB(joint).x / scale;
    case 3:
        return PlJoint_AnchorB(joint).y / scale;
    case 4:
        return PlJoint_ReactionForce(joint, invDt).x;
    case 5:
        return PlJoint_ReactionForce(joint, invDt).y;
    case 6:
        return PlJoint_ReactionTorque(joint, invDt);
    case 7:
        return PlJoint_Get(joint, PlJointValue::MotorSpeed, invDt);
    case 8:
        // One selector serves two kinds: the reference angle for a weld, the current angle for a
        // revolute. Both come back in radians, unlike the limits of selectors 19 and 20.
        return kind == PlJointKind::Weld ? PlJoint_Get(joint, PlJointValue::ReferenceAngle, invDt)
                                         : PlJoint_Get(joint, PlJointValue::JointAngle, invDt);
    case 9:
        return PlJoint_Get(joint, PlJointValue::MotorTorque, invDt);
    case 10:
        return PlJoint_Get(joint, PlJointValue::MaxMotorTorque, invDt);
    case 11:
        return PlJoint_Get(joint, PlJointValue::Translation, invDt) / scale;
    case 12:
        // A wheel reports how fast body B turns relative to body A; for the rest this is the
        // sliding speed, which only a prismatic joint has.
        return kind == PlJointKind::Wheel ? PlJoint_Get(joint, PlJointValue::AngularSpeed, invDt)
                                          : PlJoint_Get(joint, PlJointValue::LinearSpeed, invDt);
    case 13:
        return PlJoint_Get(joint, PlJointValue::MotorForce, invDt);
    case 14:
        return PlJoint_Get(joint, PlJointValue::MaxMotorForce, invDt);
    case 15:
        // For a pulley this is the length on side A, with side B under selector 16. Otherwise it
        // is the length of a distance joint.
        return kind == PlJointKind::Pulley ? PlJoint_Get(joint, PlJointValue::LengthA, invDt) / scale
                                           : PlJoint_Get(joint, PlJointValue::Length, invDt) / scale;
    case 16:
        return PlJoint_Get(joint, PlJointValue::LengthB, invDt) / scale;
    case 17:
        return PlJoint_Get(joint, PlJointValue::DampingRatio, invDt);
    case 18:
        return PlJoint_Get(joint, PlJointValue::Frequency, invDt);
    case 19:
        // Limits are held in radians and read in degrees, so pi/2 gives 90.
        return PlJoint_Get(joint, PlJointValue::LowerLimit, invDt) * 180.0f / kPhysicsPi;
    case 20:
        return PlJoint_Get(joint, PlJointValue::UpperLimit, invDt) * 180.0f / kPhysicsPi;
    case 21:
        return PlJoint_Get(joint, PlJointValue::LimitEnabled, invDt);
    case 22:
        return PlJoint_Get(joint, PlJointValue::MaxLength, invDt) / scale;
    case 23:
        return PlJoint_Get(joint, PlJointValue::MaxTorque, invDt);
    case 24:
        return PlJoint_Get(joint, PlJointValue::MaxForce, invDt);
    default:
        return 0.0f;
    }
}

// Only the settable selectors have a case. Measured values such as anchors, reactions, speeds and
// the joint angle fall to the default and change nothing.
void CPhysicsJoint::SetValue(int32_t selector, float value)
{
    switch (selector)
    {
    case 7:
    {
        const PlJointKind kind = PlJoint_Kind(joint);
        // The kind is tested first so that a joint without a motor does not have its bodies woken
        // for nothing.
        if (kind == PlJointKind::Revolute || kind == PlJointKind::Prismatic || kind == PlJointKind::Wheel)
        {
            PlBody_SetAwake(PlJoint_BodyA(joint), true);
            PlBody_SetAwake(PlJoint_BodyB(joint), true);
            PlJoint_Set(joint, PlJointValue::MotorSpeed, value);
        }
        break;
    }
    case 10:
        PlJoint_Set(joint, PlJointValue::MaxMotorTorque, value);
        break;
    case 14:
        PlJoint_Set(joint, PlJointValue::MaxMotorForce, value);
        break;
    case 15:
        PlJoint_Set(joint, PlJointValue::Length, value);
        break;
    case 17:
        PlJoint_Set(joint, PlJointValue::DampingRatio, value);
        break;
    case 18:
        PlJoint_Set(joint, PlJointValue::Frequency, value);
        break;
    case 19:
        // Limits arrive in degrees and are stored in radians, the reverse of GetValue: 90 is
        // stored as about 1.571.
        PlJoint_Set(joint, PlJointValue::LowerLimit, value * kPhysicsPi / 180.0f);
        break;
    case 20:
        PlJoint_Set(joint, PlJointValue::UpperLimit, value * kPhysicsPi / 180.0f);
        break;
    case 21:
        PlJoint_Set(joint, PlJointValue::LimitEnabled, value);
        break;
    case 22:
        PlJoint_Set(joint, PlJointValue::MaxLength, value);
        break;
    case 23:
        PlJoint_Set(joint, PlJointValue::MaxTorque, value);
        break;
    case 24:
        PlJoint_Set(joint, PlJointValue::MaxForce, value);
        break;
    default:
        break;
    }
}
