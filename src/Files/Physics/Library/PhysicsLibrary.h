// The physics library behind one narrow interface: worlds, bodies, fixtures,
// joints, contacts, shape tests and debug drawing, in the library's own
// units (metres, radians, kilograms). Only the files of this folder see the
// library itself; the rest of the physics layer works through these opaque
// handles and plain structs.
//
// Every call is checked first for what the library would otherwise assert
// on (vertex counts and convexity, numbers that are not finite, bodies of
// another world, a joint between one body, a world locked inside its step):
// such a call does nothing and the text of the failed condition goes to the
// failure handler (PhysLib_SetFailureHandler), which the runner turns into
// a runtime error.
#pragma once

#include <cstdint>
#include <vector>

struct PlVec
{
    float x, y;
};

struct PlWorld;   // a simulated world
struct PlBody;    // a rigid body of a world
struct PlFixture; // one shape on a body (a chain is one fixture)
struct PlJoint;   // a constraint between two bodies

enum class PlShapeKind : int32_t
{
    None = -1,
    Circle = 0,
    Edge = 1,
    Polygon = 2,
    Chain = 3,
};

// A shape in its body's frame. Circle: centre and radius. Edge: two
// vertices. Polygon: 3 to 8 convex vertices, counter-clockwise in the
// library's y-up sense (clockwise on a y-down screen). Chain: any number of
// vertices, closed into a loop or open; both sides of a chain collide.
struct PlShape
{
    PlShapeKind kind = PlShapeKind::None;
    float radius = 0.0f;
    PlVec centre{0.0f, 0.0f};
    std::vector<PlVec> vertices;
    bool loop = false;
};
constexpr int kPlMaxPolygonVertices = 8;

// The polygon the library's box constructor makes: half extents, centred.
PlShape PlShape_Box(float halfWidth, float halfHeight);
// Why the polygon's vertices cannot make a library polygon (too few or too
// many, a non-finite number, concave, wrongly wound, degenerate); null when
// they can.
const char* PlShape_PolygonFault(const std::vector<PlVec>& vertices);
// The polygon the library sets from points given in any order: their convex
// hull, counter-clockwise in the library's sense, with points closer than
// the library's weld distance taken as one. Null, or why no polygon comes of
// them (too few or too many points, a non-finite number, all on one line).
const char* PlShape_PolygonHull(const std::vector<PlVec>& points, std::vector<PlVec>* hull);

enum class PlBodyType : int32_t
{
    Static = 0,
    Kinematic = 1,
    Dynamic = 2,
};

struct PlBodyDef
{
    PlBodyType type = PlBodyType::Static;
    PlVec position{0.0f, 0.0f};
    float angle = 0.0f;
    PlVec linearVelocity{0.0f, 0.0f};
    float angularVelocity = 0.0f;
    float linearDamping = 0.0f;
    float angularDamping = 0.0f;
    bool allowSleep = true;
    bool awake = true;
    bool fixedRotation = false;
    bool bullet = false;
    bool active = true;
    float gravityScale = 1.0f;
    void* user = nullptr;
};

// Collision filtering over 32-bit words: two fixtures of the same non-zero
// group collide when the group is positive and never when it is negative;
// otherwise each one's mask must hold the other's category.
struct PlFilter
{
    uint32_t category = 1;
    uint32_t mask = 0xFFFF;
    int16_t group = 0;
};

struct PlFixtureDef
{
    const PlShape* shape = nullptr;
    float friction = 0.2f;
    float restitution = 0.0f;
    float density = 0.0f;
    bool sensor = false;
    PlFilter filter;
};

// A contact as the world reports it during its step: the two fixtures in
// the library's order and the contact's world manifold (metres).
struct PlContactInfo
{
    PlFixture* a;
    PlFixture* b;
    int32_t pointCount; // 0..2
    PlVec normal;
    PlVec points[2];
};

// What the world tells the runner while it steps and when it destroys
// things on its own. Null members are not called.
struct PlWorldCallbacks
{
    void* context = nullptr;
    // A sensor contact began (fixture a or b is a sensor).
    void (*sensorBegin)(void* context, const PlContactInfo& contact) = nullptr;
    // A solid contact was solved (normally once per step while touching).
    void (*solved)(void* context, const PlContactInfo& contact) = nullptr;
    // A joint went with one of its bodies.
    void (*jointGone)(void* context, PlJoint* joint) = nullptr;
};

// Debug drawing target: every coordinate in metres; colours are the
// library's (components 0..1).
struct PlColour
{
    float r, g, b;
};
class PlDebugDraw
{
public:
    virtual ~PlDebugDraw() = default;
    virtual void Polygon(const PlVec* vertices, int32_t count, const PlColour& colour) = 0;
    virtual void SolidPolygon(const PlVec* vertices, int32_t count, const PlColour& colour) = 0;
    virtual void Circle(const PlVec& centre, float radius, const PlColour& colour) = 0;
    virtual void SolidCircle(const PlVec& centre, float radius, const PlVec& axis, const PlColour& colour) = 0;
    virtual void Segment(const PlVec& p1, const PlVec& p2, const PlColour& colour) = 0;
    virtual void Transform(const PlVec& position, float angle) = 0;
};
// Flags of PlWorld_DebugDraw.
enum : uint32_t
{
    kPlDrawShapes = 1,
    kPlDrawJoints = 2,
    kPlDrawAabbs = 4,
    kPlDrawPairs = 8,
    kPlDrawCentres = 16,
};

// --- Failures ---
// The handler gets the text of the condition a call failed; it may throw
// (the runner raises a runtime error). Without one the text is dropped.
void PhysLib_SetFailureHandler(void (*handler)(const char* text));
// Reports a failure through the handler (for the runner's own checks of the
// same kind).
void PhysLib_Fail(const char* text);

// --- Worlds ---
PlWorld* PlWorld_Create(PlVec gravity);
void PlWorld_Destroy(PlWorld* world);
void PlWorld_SetCallbacks(PlWorld* world, const PlWorldCallbacks& callbacks);
void PlWorld_Step(PlWorld* world, float dt, int32_t velocityIterations, int32_t positionIterations);
void PlWorld_ClearForces(PlWorld* world);
void PlWorld_SetGravity(PlWorld* world, PlVec gravity);
PlVec PlWorld_Gravity(const PlWorld* world);
bool PlWorld_IsLocked(const PlWorld* world);
PlBody* PlWorld_FirstBody(PlWorld* world);
PlBody* PlBody_Next(PlBody* body);
PlJoint* PlWorld_FirstJoint(PlWorld* world);
PlJoint* PlJoint_Next(PlJoint* joint);
int32_t PlWorld_BodyCount(const PlWorld* world);
void PlWorld_DebugDraw(PlWorld* world, PlDebugDraw* draw, uint32_t flags);
// Every fixture whose bounding box overlaps the box (metres).
void PlWorld_QueryBox(PlWorld* world, PlVec lower, PlVec upper, std::vector<PlFixture*>* out);

// --- Bodies ---
PlBody* PlBody_Create(PlWorld* world, const PlBodyDef& def);
void PlBody_Destroy(PlBody* body); // its fixtures and joints go with it
PlWorld* PlBody_World(PlBody* body);
void* PlBody_User(const PlBody* body);
void PlBody_SetUser(PlBody* body, void* user);
PlBodyType PlBody_Type(const PlBody* body);
void PlBody_SetType(PlBody* body, PlBodyType type);
PlVec PlBody_Position(const PlBody* body);
float PlBody_Angle(const PlBody* body);
void PlBody_SetTransform(PlBody* body, PlVec position, float angle);
PlVec PlBody_WorldCentre(const PlBody* body);
PlVec PlBody_LocalCentre(const PlBody* body);
PlVec PlBody_LinearVelocity(const PlBody* body);
void PlBody_SetLinearVelocity(PlBody* body, PlVec velocity);
float PlBody_AngularVelocity(const PlBody* body);
void PlBody_SetAngularVelocity(PlBody* body, float omega);
float PlBody_LinearDamping(const PlBody* body);
void PlBody_SetLinearDamping(PlBody* body, float damping);
float PlBody_AngularDamping(const PlBody* body);
void PlBody_SetAngularDamping(PlBody* body, float damping);
bool PlBody_IsBullet(const PlBody* body);
void PlBody_SetBullet(PlBody* body, bool on);
bool PlBody_IsFixedRotation(const PlBody* body);
void PlBody_SetFixedRotation(PlBody* body, bool on);
bool PlBody_IsActive(const PlBody* body);
void PlBody_SetActive(PlBody* body, bool on);
bool PlBody_IsAwake(const PlBody* body);
void PlBody_SetAwake(PlBody* body, bool on);
float PlBody_Mass(const PlBody* body);
float PlBody_InvMass(const PlBody* body);
float PlBody_Inertia(const PlBody* body);    // about the body origin
float PlBody_InvInertia(const PlBody* body); // about the centre of mass
void PlBody_SetMassData(PlBody* body, float mass, PlVec centre, float inertia);
void PlBody_ResetMassData(PlBody* body);
void PlBody_ApplyForce(PlBody* body, PlVec force, PlVec point);
void PlBody_ApplyLinearImpulse(PlBody* body, PlVec impulse, PlVec point);
void PlBody_ApplyTorque(PlBody* body, float torque);
void PlBody_ApplyAngularImpulse(PlBody* body, float impulse);
PlVec PlBody_WorldPoint(const PlBody* body, PlVec local);
PlVec PlBody_WorldVector(const PlBody* body, PlVec local);
PlVec PlBody_LocalPoint(const PlBody* body, PlVec world);
PlFixture* PlBody_FirstFixture(PlBody* body);
PlFixture* PlFixture_Next(PlFixture* fixture);
bool PlBody_HasFixture(const PlBody* body);
// The joints attached to the body, in the library's order.
void PlBody_Joints(PlBody* body, std::vector<PlJoint*>* out);

// --- Fixtures ---
PlFixture* PlFixture_Create(PlBody* body, const PlFixtureDef& def);
void PlFixture_Destroy(PlFixture* fixture);
PlBody* PlFixture_Body(PlFixture* fixture);
const PlShape& PlFixture_Shape(const PlFixture* fixture);
bool PlFixture_IsSensor(const PlFixture* fixture);
float PlFixture_Friction(const PlFixture* fixture);
void PlFixture_SetFriction(PlFixture* fixture, float friction);
float PlFixture_Restitution(const PlFixture* fixture);
void PlFixture_SetRestitution(PlFixture* fixture, float restitution);
float PlFixture_Density(const PlFixture* fixture);
void PlFixture_SetDensity(PlFixture* fixture, float density); // the body's mass is not recomputed
PlFilter PlFixture_Filter(const PlFixture* fixture);
void PlFixture_SetFilter(PlFixture* fixture, const PlFilter& filter);
// Whether the point (metres, world) lies inside the fixture's shape.
bool PlFixture_TestPoint(const PlFixture* fixture, PlVec point);
// The closest point of the fixture's shape to the point, and the distance
// (0 inside a solid shape). False for a shape that cannot be measured.
bool PlFixture_Closest(const PlFixture* fixture, PlVec point, PlVec* closest, float* distance);
// Whether two shapes overlap with the given transforms (the first child of
// each: a chain's first edge).
bool PlShape_Overlap(const PlFixture* a, PlVec positionA, float angleA, const PlFixture* b, PlVec positionB,
                     float angleB);

// --- Particles ---
// A body's placement: position and the cosine and sine of its angle.
struct PlTransform
{
    PlVec p;
    float c, s;
};
// The body's transform before the world's last step (its current one when
// the body was placed by hand since, or was made after that step).
PlTransform PlBody_PreviousTransform(const PlBody* body);
PlTransform PlBody_Transform(const PlBody* body);

// One solid shape as particles meet it, placed in the world: a circle, a
// polygon, or an edge (a chain gives one per segment).
struct PlParticleShape
{
    PlFixture* fixture;
    PlBody* body;
    PlShapeKind kind; // Circle, Edge or Polygon
    int32_t count;    // polygon vertices; 2 for an edge
    PlVec vertices[kPlMaxPolygonVertices];
    PlVec normals[kPlMaxPolygonVertices]; // polygon faces, outward
    PlVec centre;                         // circle
    float radius;                         // circle
    PlVec lower, upper;                   // bounding box
};
// Every non-sensor shape whose broad-phase box overlaps the box, whatever
// its filter (particles meet every body); out is replaced.
void PlWorld_QueryParticleShapes(PlWorld* world, PlVec lower, PlVec upper, std::vector<PlParticleShape>* out);
// The signed distance from the shape to the point and the unit normal out
// of the shape towards it. Polygons: the largest plane distance of their
// faces (negative inside, no skin). Circles: from the rim. Edges: to the
// nearest point of the segment, from both sides (normal 0 on it).
void PlParticleShape_Distance(const PlParticleShape& shape, PlVec point, float* distance, PlVec* normal);
// Where the segment p1 -> p2 first enters the shape: the fraction along it
// and the surface normal. A polygon or circle is entered only from outside;
// an edge is crossed from either side.
bool PlParticleShape_RayCast(const PlParticleShape& shape, PlVec p1, PlVec p2, float* fraction, PlVec* normal);

// --- Joints ---
enum class PlJointKind : int32_t
{
    Unknown = 0,
    Revolute = 1,
    Prismatic = 2,
    Distance = 3,
    Pulley = 4,
    Gear = 6,
    Wheel = 7,
    Weld = 8,
    Friction = 9,
    Rope = 10,
};

struct PlJointDef
{
    PlJointKind kind = PlJointKind::Unknown;
    PlBody* bodyA = nullptr;
    PlBody* bodyB = nullptr;
    bool collideConnected = false;
    // World anchors (distance, rope: A and B; revolute, prismatic, wheel,
    // weld, friction: anchorA only).
    PlVec anchorA{0.0f, 0.0f};
    PlVec anchorB{0.0f, 0.0f};
    PlVec axis{1.0f, 0.0f};     // prismatic, wheel
    PlVec groundA{0.0f, 0.0f};  // pulley
    PlVec groundB{0.0f, 0.0f};  // pulley
    float ratio = 1.0f;         // pulley, gear
    float maxLength = 0.0f;     // rope
    float lower = 0.0f;         // revolute angle, prismatic translation
    float upper = 0.0f;
    bool enableLimit = false;
    bool enableMotor = false;
    float maxMotor = 0.0f;      // torque (revolute, wheel) or force (prismatic)
    float motorSpeed = 0.0f;
    float frequency = 0.0f;     // distance, wheel, weld (Hz)
    float dampingRatio = 0.0f;
    float referenceAngle = 0.0f; // weld (replaces the computed one when set)
    bool hasReferenceAngle = false;
    float maxForce = 0.0f;      // friction
    float maxTorque = 0.0f;
    PlJoint* jointA = nullptr;  // gear
    PlJoint* jointB = nullptr;
};

// Values of a joint by kind; a value that does not apply reads 0 and
// ignores writes (PlJoint_Get's applies flag tells).
enum class PlJointValue : int32_t
{
    MotorSpeed,
    JointAngle,       // revolute
    ReferenceAngle,   // weld
    MotorTorque,      // revolute, wheel (needs 1/dt)
    MaxMotorTorque,   // revolute, wheel
    Translation,      // prismatic, wheel
    LinearSpeed,      // prismatic
    AngularSpeed,     // wheel: body B's angular speed minus body A's
    MotorForce,       // prismatic (needs 1/dt)
    MaxMotorForce,    // prismatic
    Length,           // distance
    LengthA,          // pulley
    LengthB,          // pulley
    DampingRatio,     // distance, wheel, weld
    Frequency,        // distance, wheel, weld
    LowerLimit,       // revolute
    UpperLimit,       // revolute
    LimitEnabled,     // revolute
    MaxLength,        // rope
    MaxTorque,        // friction
    MaxForce,         // friction
};

PlJoint* PlJoint_Create(PlWorld* world, const PlJointDef& def);
void PlJoint_Destroy(PlWorld* world, PlJoint* joint);
PlJointKind PlJoint_Kind(const PlJoint* joint);
PlBody* PlJoint_BodyA(PlJoint* joint);
PlBody* PlJoint_BodyB(PlJoint* joint);
PlVec PlJoint_AnchorA(const PlJoint* joint);
PlVec PlJoint_AnchorB(const PlJoint* joint);
PlVec PlJoint_GroundA(const PlJoint* joint); // pulley
PlVec PlJoint_GroundB(const PlJoint* joint);
PlVec PlJoint_ReactionForce(const PlJoint* joint, float invDt);
float PlJoint_ReactionTorque(const PlJoint* joint, float invDt);
void PlJoint_EnableMotor(PlJoint* joint, bool on); // revolute, prismatic, wheel
float PlJoint_Get(const PlJoint* joint, PlJointValue value, float invDt, bool* applies = nullptr);
void PlJoint_Set(PlJoint* joint, PlJointValue value, float v);
