// Motion fields kept coupled (with the snap to integers), friction and
// gravity, image fields, and bounding boxes computed from the sprite or
// mask with scale, angle and origin, lazily through the bbox variables.
#include "Files/Run/Variable_BuiltIn_Accessors.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Files/Object/Collision_TestSupport.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Runner/Runner_GameFlags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace objtest;

namespace
{

struct MotionCase
{
    const char* what;
    std::function<void(CInstance*)> act;
    float direction, speed, hspeed, vspeed;
};

const char* kOneObject = R"(
object obj sprite=0
end
object bare
end
)";

} // namespace

TEST(InstanceMotion, DirectionSpeedAndComponentsFollowEachOther)
{
    World w(kOneObject);
    const MotionCase cases[] = {
        {"direction -90 wraps to 270", [](CInstance* i) { i->SetDirection(-90.0f); }, 270.0f, 0.0f, 0.0f,
         0.0f},
        {"no motion gives direction 0", [](CInstance* i) { i->SetHSpeed(0.0f); }, 0.0f, 0.0f, 0.0f, 0.0f},
        {"speed 5 at 90 is straight up, the cosine residue snapped",
         [](CInstance* i)
         {
             i->SetDirection(90.0f);
             i->SetSpeed(5.0f);
         },
         90.0f, 5.0f, 0.0f, -5.0f},
        {"hspeed 3 then vspeed -4",
         [](CInstance* i)
         {
             i->SetHSpeed(3.0f);
             i->SetVSpeed(-4.0f);
         },
         53.130104f, 5.0f, 3.0f, -4.0f},
        {"straight down from the components", [](CInstance* i) { i->SetVSpeed(2.0f); }, 270.0f, 2.0f, 0.0f,
         2.0f},
        {"motion_add of two right angles",
         [](CInstance* i)
         {
             i->AddMotion(0.0f, 3.0f);
             i->AddMotion(90.0f, 3.0f);
         },
         45.0f, 4.2426405f, 3.0f, -3.0f},
        {"speed 0.2 against friction 0.3 stops, not reverses",
         [](CInstance* i)
         {
             i->SetDirection(0.0f);
             i->SetSpeed(0.2f);
             i->m_friction = 0.3f;
             i->ApplyFrictionGravity();
         },
         0.0f, 0.0f, 0.0f, 0.0f},
        {"gravity pulls along its direction",
         [](CInstance* i)
         {
             i->m_gravity = 2.0f; // gravity_direction 270: down
             i->ApplyFrictionGravity();
             i->ApplyFrictionGravity();
         },
         270.0f, 4.0f, 0.0f, 4.0f},
    };
    for (const MotionCase& c : cases)
    {
        CInstance* i = w.Create(1);
        c.act(i);
        EXPECT_NEAR(i->m_direction, c.direction, 1e-4) << c.what;
        EXPECT_NEAR(i->m_speed, c.speed, 1e-5) << c.what;
        EXPECT_NEAR(i->m_hspeed, c.hspeed, 1e-6) << c.what;
        EXPECT_NEAR(i->m_vspeed, c.vspeed, 1e-6) << c.what;
    }
    // The residue of cos(90) is snapped away where speeds are derived, not
    // where gravity adds to them.
    CInstance* up = w.Create(1);
    up->SetDirection(90.0f);
    up->SetSpeed(5.0f);
    EXPECT_EQ(up->m_hspeed, 0.0f);
    EXPECT_EQ(up->m_vspeed, -5.0f);
}

TEST(InstanceMotion, FrictionSlowsWithoutTurning)
{
    World w(kOneObject);
    CInstance* i = w.Create(1);
    i->SetDirection(180.0f);
    i->SetSpeed(2.0f);
    i->m_friction = 0.5f;
    i->ApplyFrictionGravity();
    EXPECT_FLOAT_EQ(i->m_speed, 1.5f);
    EXPECT_EQ(i->m_direction, 180.0f);
    EXPECT_EQ(i->m_hspeed, -1.5f);
}

TEST(InstanceMotion, ChangesMarkTheBoxOutOfDateAndListTheSolid)
{
    World w(R"(
object wall solid=1
end
)");
    CInstance* i = w.Create(0, 0.0f, 10.0f, 10.0f);
    Compute_BoundingBox(i, true);
    EXPECT_EQ(i->m_instanceFlags & INSTANCE_BBOX_DIRTY, 0u);
    Collision_RefreshDirty();
    i->SetPosition(10.0f, 10.0f); // unchanged: nothing
    EXPECT_EQ(i->m_instanceFlags & INSTANCE_BBOX_DIRTY, 0u);
    EXPECT_EQ(Collision_DirtyCount(), 0);
    i->SetPosition(12.0f, 10.0f);
    EXPECT_NE(i->m_instanceFlags & INSTANCE_BBOX_DIRTY, 0u);
    EXPECT_EQ(Collision_DirtyCount(), 1);
    i->SetImageXScale(2.0f); // listed once, moved to the head
    EXPECT_EQ(Collision_DirtyCount(), 1);
    EXPECT_EQ(i->m_instanceFlags & INSTANCE_UNTRANSFORMED, 0u);
    i->SetImageXScale(1.0f);
    EXPECT_NE(i->m_instanceFlags & INSTANCE_UNTRANSFORMED, 0u);
}

TEST(InstanceImage, ANewSpriteKeepsOrResetsTheImageIndexByItsFrames)
{
    World w(kOneObject);
    coltest::TestSprites sprites;
    sprites.Add(0, coltest::RectSprite(8, 8, 0, 0, SPRITE_COLLISION_RECTANGLE, 4));
    sprites.Add(1, coltest::RectSprite(8, 8, 0, 0, SPRITE_COLLISION_RECTANGLE, 2));
    CInstance* i = w.Create(0);
    EXPECT_EQ(i->GetImageNumber(), 4.0f);
    i->SetImageIndexRaw(1.5f);
    i->SetSpriteIndex(1); // 1 < 2 frames: kept
    EXPECT_EQ(i->GetImageIndex(), 1.5f);
    i->SetImageIndexRaw(3.0f);
    i->SetSpriteIndex(0);
    i->SetSpriteIndex(1); // 3 >= 2 frames: back to 0
    EXPECT_EQ(i->GetImageIndex(), 0.0f);
    i->SetSpriteIndex(7); // names no sprite: no frames
    EXPECT_EQ(i->GetImageNumber(), 0.0f);
    EXPECT_EQ(i->GetAlarm(12), -1);
    i->SetAlarm(12, 5);
    i->SetAlarm(11, 5);
    EXPECT_EQ(i->GetAlarm(11), 5);
}

namespace
{

struct BoxCase
{
    const char* what;
    bool integer;
    float xscale, yscale, angle;
    float left, top, right, bottom;
};

} // namespace

TEST(BoundingBox, FromTheSpriteWithScaleAngleOriginAndMode)
{
    World w(kOneObject);
    coltest::TestSprites sprites;
    sprites.Add(0, coltest::RectSprite(32, 32, 16, 16));
    const BoxCase cases[] = {
        {"fractional: right is one past the last pixel", false, 1, 1, 0, 84, 34, 116, 66},
        {"integer: right is the last pixel", true, 1, 1, 0, 84, 34, 115, 65},
        {"a mirrored sprite gives an ordered box", false, -1, 1, 0, 84, 34, 116, 66},
        {"scaled twice about the origin", false, 2, 0.5f, 0, 68, 42, 132, 58},
        {"turned a quarter", false, 1, 1, 90, 84, 34, 116, 66},
        {"turned a quarter, integer", true, 1, 1, 90, 84, 34, 115, 65},
        {"turned an eighth", false, 1, 1, 45, 77.372583f, 27.372583f, 122.627417f, 72.627417f},
    };
    for (const BoxCase& c : cases)
    {
        g_bOptionIntegerCollisionBoxes = c.integer;
        CInstance* i = w.Create(0, 0.0f, 100.0f, 50.0f);
        i->SetImageXScale(c.xscale);
        i->SetImageYScale(c.yscale);
        i->SetImageAngle(c.angle);
        Compute_BoundingBox(i, true);
        EXPECT_NEAR(i->m_bboxLeft, c.left, 1e-3) << c.what;
        EXPECT_NEAR(i->m_bboxTop, c.top, 1e-3) << c.what;
        EXPECT_NEAR(i->m_bboxRight, c.right, 1e-3) << c.what;
        EXPECT_NEAR(i->m_bboxBottom, c.bottom, 1e-3) << c.what;
    }
}

TEST(BoundingBox, TheMaskShapesTheBoxAndNoSpriteGivesAPoint)
{
    World w(R"(
object masked sprite=0 mask=1
end
object bare
end
)");
    coltest::TestSprites sprites;
    sprites.Add(0, coltest::RectSprite(32, 32));
    sprites.Add(1, coltest::RectSprite(4, 6, 2, 3, SPRITE_COLLISION_PRECISE));
    CInstance* masked = w.Create(0, 0.0f, 10.0f, 20.0f);
    Compute_BoundingBox(masked, true);
    EXPECT_EQ(masked->m_bboxLeft, 8.0f);
    EXPECT_EQ(masked->m_bboxTop, 17.0f);
    EXPECT_EQ(masked->m_bboxRight, 12.0f);
    EXPECT_EQ(masked->m_bboxBottom, 23.0f);
    EXPECT_NE(masked->m_instanceFlags & INSTANCE_PRECISE, 0u);
    CInstance* bare = w.Create(1, 0.0f, 7.0f, 9.0f);
    Compute_BoundingBox(bare, true);
    EXPECT_EQ(bare->m_bboxLeft, 7.0f);
    EXPECT_EQ(bare->m_bboxRight, 7.0f);
    EXPECT_EQ(bare->m_bboxTop, 9.0f);
    EXPECT_EQ(bare->m_bboxBottom, 9.0f);
    EXPECT_EQ(bare->m_instanceFlags & (INSTANCE_PRECISE | INSTANCE_BBOX_DIRTY), 0u);
}

TEST(BoundingBox, TheBboxVariablesComputeAStaleBoxFirst)
{
    World w(kOneObject);
    Variable_BuiltIn_Init();
    coltest::TestSprites sprites;
    sprites.Add(0, coltest::RectSprite(10, 10, 5, 5));
    CInstance* i = w.Create(0, 0.0f, 100.0f, 100.0f);
    auto read = [&](const char* name)
    {
        RValue r;
        RValue_SetUndefined(&r);
        Variable_BuiltIn_Get(i, Variable_BuiltIn_Find(name), BUILTIN_VARIABLE_NO_INDEX, &r);
        return r.real;
    };
    EXPECT_EQ(read("bbox_left"), 95.0);
    i->SetPosition(200.0f, 300.0f);
    EXPECT_NE(i->m_instanceFlags & INSTANCE_BBOX_DIRTY, 0u);
    EXPECT_EQ(read("bbox_right"), 205.0);
    EXPECT_EQ(i->m_instanceFlags & INSTANCE_BBOX_DIRTY, 0u);
    EXPECT_EQ(read("bbox_top"), 295.0);
    EXPECT_EQ(read("bbox_bottom"), 305.0);
    EXPECT_EQ(read("sprite_width"), 10.0);
    EXPECT_EQ(read("image_number"), 1.0);
}

// Code reads x, y and the other float builtins of an instance from its
// fields, in pushes and in the fused compare and arithmetic runs, and
// stores numbers into them through their setters (which keep the box and
// the motion components in step), giving what the general read and store
// give.
namespace
{
std::vector<double> g_Recorded;

void RecordNumbers(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetUndefined(&result);
    for (int i = 0; i < argc; ++i)
        g_Recorded.push_back((args[i].kind & KIND_MASK) == KIND_REAL ? args[i].real : -999.0);
}

// Options that give a world the game's own instance variables, in their
// order; names keeps their texts.
vmtest::GameOptions FloatBuiltinOptions(std::vector<std::string>& names)
{
    Variable_BuiltIn_Init();
    vmtest::GameOptions options;
    names.clear();
    for (int32_t id = 0; id < Variable_BuiltIn_InstanceCount(); ++id)
        names.push_back(Variable_BuiltIn_GetName(id));
    for (int32_t id = 0; id < Variable_BuiltIn_InstanceCount(); ++id)
    {
        const BuiltinVariable* v = Variable_BuiltIn_Record(id);
        options.instanceVariables.push_back({names[size_t(id)].c_str(), v->getter, v->setter});
    }
    options.builtins.push_back({"record", RecordNumbers, -1});
    return options;
}

} // namespace

TEST(InstanceMotion, CodeReadsTheFloatBuiltinsAndStoresThroughTheirSetters)
{
    // The game's own instance variables, in their order, for the world's
    // table.
    std::vector<std::string> names;
    vmtest::GameOptions options = FloatBuiltinOptions(names);
    World w(std::string(kOneObject) + R"(
code moves
    push.v self.x
    push.i 3
    add.i.v
    pop.v.v self.x
    push.v self.x
    push.v self.y
    add.v.v
    pop.v.v self.hspeed
    push.v self.x
    push.i 12
    set.i.v gt
    bf @small
    push.v other.x
    push.v self.hspeed
    call.i record 2
    popz.v
@small:
    push.v self.direction
    push.v self.speed
    call.i record 2
    popz.v
    exit.i
end
code countsupto
    local n
    push.e 0
    conv.i.v
    pop.v.v local.n
@top:
    push.l.v local.n
    push.v self.x
    set.v.v lt
    bf @done
    push.l.v local.n
    push.e 1
    add.i.v
    pop.v.v local.n
    b @top
@done:
    push.l.v local.n
    call.i record 1
    popz.v
    exit.i
end
)",
            options);
    Variable_BuiltIn_AddFloatFields();
    ASSERT_GE(g_BuiltinFloatField[Variable_BuiltIn_Find("x")], 0);
    CCode* code = w.game.Code("moves");
    ASSERT_NE(code, nullptr);

    CInstance* big = w.Create(0, 0.0f, 10.0f, 20.0f);
    CInstance* other = w.Create(0, 0.0f, 7.0f, 0.0f);
    big->m_instanceFlags &= ~INSTANCE_BBOX_DIRTY;
    g_Recorded.clear();
    Code_Run(big, other, code, nullptr, 0);
    EXPECT_EQ(big->m_x, 13.0f);
    EXPECT_NE(big->m_instanceFlags & INSTANCE_BBOX_DIRTY, 0u); // the setter ran
    EXPECT_EQ(big->m_hspeed, 33.0f);
    // The last argument pushed comes first.
    EXPECT_EQ(g_Recorded, (std::vector<double>{33.0, 7.0, 33.0, 0.0}));

    // Not past the compare; a leftward speed turns the direction.
    CInstance* small = w.Create(0, 0.0f, 5.0f, -30.0f);
    g_Recorded.clear();
    Code_Run(small, other, code, nullptr, 0);
    EXPECT_EQ(small->m_x, 8.0f);
    EXPECT_EQ(small->m_hspeed, -22.0f);
    EXPECT_EQ(g_Recorded, (std::vector<double>{22.0, 180.0}));

    // A struct as self (a method's or a with body's self) has no such
    // fields: the joined runs leave its x to the general read, which the
    // debug loop's handlers make too.
    std::vector<double> recorded[2];
    bool failed[2] = {};
    vmtest::InBothLoops(
        [&](bool debugLoop)
        {
            ZrObjectBase* holder = vmtest::NewStruct();
            g_Recorded.clear();
            try
            {
                ExecuteCode(code, holder, other, nullptr, nullptr, 0, nullptr);
            }
            catch (...)
            {
                failed[debugLoop] = true; // the error of the read, which nothing catches here
            }
            recorded[debugLoop] = g_Recorded;
        });
    EXPECT_TRUE(failed[1]); // the general read of a struct's x
    EXPECT_EQ(failed[0], failed[1]);
    EXPECT_EQ(recorded[0], recorded[1]);

    // A loop whose test reads x: the loop's own handler has no cell for it,
    // and the joined runs read it round by round.
    vmtest::InBothLoops(
        [&](bool debugLoop)
        {
            g_Recorded.clear();
            Code_Run(small, other, w.game.Code("countsupto"), nullptr, 0);
            EXPECT_EQ(g_Recorded, (std::vector<double>{8.0})) << debugLoop;
        });
}

// The joined store into x or y (the ordinary loop) moves the instance as the
// setter does (the debug loop runs the general store): the position, the box
// marked out of date and the instance listed for the collision tree only
// when it moved, a solid one listed, one of an object without collisions
// not; into self or other, and as the last instruction of the code.
TEST(InstanceMotion, JoinedStoresIntoXAndYMoveAsTheSetterDoes)
{
    std::vector<std::string> names;
    vmtest::GameOptions options = FloatBuiltinOptions(names);
    World w(R"(
object wall solid=1
end
object bare
end
code addx args=1
    push.v self.x
    push.v argument.argument0
    add.v.v
    pop.v.v self.x
    exit.i
end
code suby args=1
    push.v argument.argument0
    push.v self.y
    sub.v.v
    pop.v.v self.y
    exit.i
end
code otherxlast args=1
    push.v self.y
    push.v argument.argument0
    mul.v.v
    pop.v.v other.x
end
)",
            options);
    Variable_BuiltIn_AddFloatFields();
    const double nan = std::nan("");
    struct Case
    {
        const char* code;
        int32_t object; // 0 the solid wall, 1 bare
        double argument;
        float x, y;     // the position after (other's for otherxlast)
        bool moved;
    };
    const Case cases[] = {
        {"addx", 0, 0.0, 10.0f, 20.0f, false}, // unchanged: nothing
        {"addx", 0, 2.5, 12.5f, 20.0f, true},
        {"addx", 1, 2.5, 12.5f, 20.0f, true},
        {"addx", 1, -1e40, -INFINITY, 20.0f, true}, // past a float's range
        {"addx", 0, nan, NAN, 20.0f, true},
        {"suby", 0, 40.0, 10.0f, 20.0f, false},
        {"suby", 1, 0.0, 10.0f, -20.0f, true},
        {"otherxlast", 0, 0.5, 10.0f, 4.0f, true}, // other.x = 20 * 0.5, from 3
        {"otherxlast", 1, 0.15, 3.0f, 4.0f, false}, // 20 * 0.15 rounds to 3
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.argument) + " on " + std::to_string(c.object));
        std::string outcomes[2];
        vmtest::InBothLoops(
            [&](bool debugLoop)
            {
                CInstance* self = w.Create(c.object, 0.0f, 10.0f, 20.0f);
                CInstance* other = w.Create(c.object, 0.0f, 3.0f, 4.0f);
                CInstance* moving = std::string(c.code) == "otherxlast" ? other : self;
                Compute_BoundingBox(self, true);
                Compute_BoundingBox(other, true);
                Collision_RefreshDirty();
                ASSERT_EQ(Collision_DirtyCount(), 0);
                RValue argument;
                RValue_SetReal(&argument, c.argument);
                ExecuteCode(w.game.Code(c.code), self, other, nullptr, nullptr, 1, &argument);
                const bool dirty = (moving->m_instanceFlags & INSTANCE_BBOX_DIRTY) != 0;
                outcomes[debugLoop] = std::to_string(moving->m_x) + " " + std::to_string(moving->m_y) + " " +
                                      std::to_string(dirty) + " " + std::to_string(Collision_DirtyCount());
                if (std::isnan(c.x))
                    EXPECT_TRUE(std::isnan(moving->m_x));
                else
                    EXPECT_EQ(moving->m_x, c.x);
                EXPECT_EQ(moving->m_y, c.y);
                EXPECT_EQ(dirty, c.moved);
                EXPECT_EQ(Collision_DirtyCount(), c.moved && c.object == 0 ? 1 : 0);
            });
        EXPECT_EQ(outcomes[0], outcomes[1]);
    }
}
