// A room with a physics world for the physics tests: a game built from
// .txs source (its objects, collision events and their traces), a running
// room with a world of the given update speed and scale, the physics
// builtins registered, and builtin calls with an instance as self.
#pragma once

#include "Files/Function/Function_TestSupport.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Physics/Physics_World.h"

#include <string>
#include <vector>

namespace phytest
{

using fntest::Value;

// What probe_contact() saw, once per call from a collision event: self's
// id, phy_collision_points, and phy_collision_x[0] / phy_col_normal_y[0]
// (NaN when not found).
struct ContactProbe
{
    int32_t self;
    double points;
    double x0;
    double normalY0;
};
std::vector<ContactProbe>& Probes();

class Scene
{
public:
    // Room speed 60, world update speed 60, 0.1 metres per pixel unless
    // told otherwise.
    explicit Scene(const std::string& source, int32_t roomSpeed = 60, float scale = 0.1f);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    CInstance* Create(int32_t objectIndex, float x, float y);
    // Runs the builtin with self as self; a runtime error propagates.
    Value Call(CInstance* self, const char* name, const std::vector<Value>& args = {});
    // The text of the error the call raised, "" for none.
    std::string Error(CInstance* self, const char* name, const std::vector<Value>& args = {});
    // A fixture of the shape, bound to the instance; the fixture's id.
    int32_t BindBox(CInstance* instance, float halfWidth, float halfHeight, float density);
    int32_t BindCircle(CInstance* instance, float radius, float density);
    // One game step of the world.
    void Step(int32_t count = 1);
    // A phy_* variable of the instance (undefined reads as NaN).
    double Read(CInstance* instance, const char* variable, int32_t index = 0);
    std::string Write(CInstance* instance, const char* variable, double value);

    CPhysicsWorld& PhysicsWorld() { return *m_world.room.m_pPhysicsWorld; }
    CRoom& Room() { return m_world.room; }

private:
    objtest::World m_world;
};

} // namespace phytest
