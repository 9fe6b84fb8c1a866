/*
 * Runs physics tests against a real room. Building a Scene loads the game source together with
 * three test builtins, which the source's collision events can call while the world steps. Those
 * builtins either change the body or fixtures in the middle of an event or append a reading to one
 * shared probe list. A test then creates instances, binds fixtures, steps the world and compares
 * the probes and phy_* values. Each new Scene clears that list, so two scenes alive at once would
 * mix their records.
 */
#include "Files/Physics/Physics_TestSupport.h"

#include "Files/Code/Code_Exception.h"
#include "Files/Function/Function_Physics.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_PhysicsHooks.h"

#include <cmath>
#include <cstring>

namespace phytest
{

namespace
{

// kill_body(): the caller's body goes at once (as instance_change or the
// instance's end would take it), from inside a collision event.
void KillBody(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    if (CInstance* instance = CInstance::From(self))
        g_RunPhysicsHooks.freeBody(instance);
    RValue_SetReal(&result, 0.0);
}

// shed_fixture(): physics_remove_fixture (self, 0) from inside a collision
// event.
void ShedFixture(RValue& result, CInstance* self, CInstance* other, int, RValue*)
{
    RValue args[2];
    // -1 names the calling instance, and the 0 after it picks the first fixture.
    RValue_SetReal(&args[0], -1.0);
    RValue_SetReal(&args[1], 0.0);
    fntest::Lookup("physics_remove_fixture")(result, self, other, 2, args);
}

// At file level because a builtin receives only its call's instances and arguments, with no way to
// reach the Scene.
std::vector<ContactProbe> g_Probes;

double ReadVariable(CInstance* self, PhysicsVariable variable, int32_t index)
{
    Value r;
    g_RunPhysicsHooks.read(self, variable, index, &r.Raw());
    // Any kind other than a real also becomes NaN. NaN equals nothing, itself included, so tests
    // have to check it with isnan.
    return r.Kind() == KIND_REAL ? r.Real() : std::nan("");
}

void ProbeContact(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    CInstance* instance = CInstance::From(self);
    g_Probes.push_back({instance != nullptr ? instance->m_id : -1, ReadVariable(instance, PHY_COLLISION_POINTS, 0),
                        ReadVariable(instance, PHY_COLLISION_X, 0), ReadVariable(instance, PHY_COL_NORMAL_Y, 0)});
    RValue_SetReal(&result, 0.0);
}

vmtest::GameOptions Options()
{
    vmtest::GameOptions options;
    options.builtins.push_back({"kill_body", KillBody, 0});
    options.builtins.push_back({"probe_contact", ProbeContact, 0});
    options.builtins.push_back({"shed_fixture", ShedFixture, 0});
    return options;
}

// The position in the table is the enum value, so the order must match PhysicsVariable:
// "phy_position_x" is found at 1 and gives PhysicsVariable(1).
PhysicsVariable VariableOf(const char* name)
{
    static const char* const kNames[] = {
        "phy_rotation",          "phy_position_x",         "phy_position_y",         "phy_angular_velocity",
        "phy_linear_velocity_x", "phy_linear_velocity_y",  "phy_speed_x",            "phy_speed_y",
        "phy_angular_damping",   "phy_linear_damping",     "phy_bullet",             "phy_fixed_rotation",
        "phy_active",            "phy_mass",               "phy_inertia",            "phy_com_x",
        "phy_com_y",             "phy_speed",              "phy_dynamic",            "phy_kinematic",
        "phy_sleeping",          "phy_position_xprevious", "phy_position_yprevious", "phy_collision_points",
        "phy_collision_x",       "phy_collision_y",        "phy_col_normal_x",       "phy_col_normal_y"};
    for (int32_t i = 0; i < int32_t(sizeof(kNames) / sizeof(kNames[0])); ++i)
        if (strcmp(kNames[i], name) == 0)
            return PhysicsVariable(i);
    throw std::runtime_error(std::string("no physics variable ") + name);
}

} // namespace

std::vector<ContactProbe>& Probes()
{
    return g_Probes;
}

// m_world is built first, with the test builtins already in its options. The physics world's
// update speed starts equal to the room speed, which gives one library step per game step until a
// test changes m_updateSpeed.
Scene::Scene(const std::string& source, int32_t roomSpeed, float scale) : m_world(source, Options())
{
    g_Probes.clear();
    Physics_RegisterBuiltins();
    ObjectLists_Build();
    m_world.room.m_speed = roomSpeed;
    m_world.room.m_pPhysicsWorld = new CPhysicsWorld(roomSpeed, scale);
}

// The hook runs before m_world is destroyed, so it still gets a live room.
Scene::~Scene()
{
    if (g_RunPhysicsHooks.roomCleared != nullptr)
        g_RunPhysicsHooks.roomCleared(&m_world.room);
}

CInstance* Scene::Create(int32_t objectIndex, float x, float y)
{
    return m_world.Create(objectIndex, 0.0f, x, y);
}

// The instance is passed as both self and other. CurrentBuiltinName is put back on return and on a
// throw alike, so a failing call doesn't leave its name behind for the next one.
Value Scene::Call(CInstance* self, const char* name, const std::vector<Value>& args)
{
    BuiltinFn fn = fntest::Lookup(name);
    if (fn == nullptr)
        throw ZrTXSException((std::string("no builtin ") + name).c_str());
    std::vector<RValue> raw;
    for (const Value& a : args)
        raw.push_back(a.Raw());
    Value result;
    const char* old = CurrentBuiltinName;
    CurrentBuiltinName = name;
    ResetStringScratch();
    try
    {
        fn(result.Raw(), self, self, int(raw.size()), raw.data());
    }
    catch (...)
    {
        CurrentBuiltinName = old;
        throw;
    }
    CurrentBuiltinName = old;
    return result;
}

// The builtin's result is dropped. Exceptions other than ZrTXSException pass through to the test.
std::string Scene::Error(CInstance* self, const char* name, const std::vector<Value>& args)
{
    try
    {
        Call(self, name, args);
    }
    catch (const ZrTXSException& e)
    {
        return e.Message();
    }
    return "";
}

// Half sizes are in pixels: 8 by 8 at scale 0.1 is a box of 1.6 by 1.6 metres, with mass 2.56 at
// density 1. Density 0 makes the body static.
int32_t Scene::BindBox(CInstance* instance, float halfWidth, float halfHeight, float density)
{
    const int32_t f = int32_t(Call(nullptr, "physics_fixture_create").Real());
    Call(nullptr, "physics_fixture_set_box_shape", {f, double(halfWidth), double(halfHeight)});
    Call(nullptr, "physics_fixture_set_density", {f, double(density)});
    Call(instance, "physics_fixture_bind", {f, instance->m_id});
    return f;
}

int32_t Scene::BindCircle(CInstance* instance, float radius, float density)
{
    const int32_t f = int32_t(Call(nullptr, "physics_fixture_create").Real());
    Call(nullptr, "physics_fixture_set_circle_shape", {f, double(radius)});
    Call(nullptr, "physics_fixture_set_density", {f, double(density)});
    Call(instance, "physics_fixture_bind", {f, instance->m_id});
    return f;
}

// One count is one game step, which may hold several library steps or none: update speed 120 at
// room speed 60 runs two. Collision events run inside this call, so probes are complete when it
// returns.
void Scene::Step(int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        PhysicsWorld().Step(&m_world.room, m_world.room.m_speed, false);
}

// Collision variables hold contact data only during an event; read from a test, the point count is
// 0 and the coordinates are NaN.
double Scene::Read(CInstance* instance, const char* variable, int32_t index)
{
    return ReadVariable(instance, VariableOf(variable), index);
}

// Returns the setter's error text, or "" on success. An unknown variable name throws
// std::runtime_error, which isn't caught here, so a misspelling fails the test instead of passing
// as a setter's message.
std::string Scene::Write(CInstance* instance, const char* variable, double value)
{
    Value v(value);
    try
    {
        g_RunPhysicsHooks.write(instance, VariableOf(variable), &v.Raw());
    }
    catch (const ZrTXSException& e)
    {
        return e.Message();
    }
    return "";
}

} // namespace phytest
