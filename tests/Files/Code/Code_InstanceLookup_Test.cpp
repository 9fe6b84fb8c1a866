// The interpreter reaching instances: reads and writes through object,
// instance-id and all targets in real bytecode, and the lookups behind them.
#include "Files/Code/Code_InstanceLookup.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Object/Object_TestSupport.h"

#include <gtest/gtest.h>

using namespace objtest;

namespace
{

// The number before a dot is the target: 0, 1 and 2 are the objects in the order declared here,
// while 100002 and 100003 are the second and third instance created, since a world numbers its
// instances from 100001.
const char* kGame = R"(
object base
end
object kid parent=base
end
object lone_obj
end
code write_base
    push.e 5
    pop.v.i 0.score
    exit.i
end
code read_all
    push.v all.score
    pop.v.v global.result
    exit.i
end
code write_id
    push.e 7
    pop.v.i 100002.score
    exit.i
end
code read_base
    push.v 0.score
    pop.v.v global.result
    exit.i
end
code read_id
    push.v 100003.score
    pop.v.v global.result
    exit.i
end
code write_lone
    push.e 1
    pop.v.i 2.score
    exit.i
end
code read_lone
    push.v 2.score
    pop.v.v global.result
    exit.i
end
code read_self_other
    push.v self.score
    pop.v.v global.from_self
    push.v other.score
    pop.v.v global.from_other
    exit.i
end
)";

double Score(ZrObjectBase* o, const char* name = "score")
{
    // -1.0 stands for a missing member as well as for one that is not a real, so it reads as "not
    // written". The scripts push integers, and the kind check passes because the write stores them
    // as reals.
    const RValue* v = vmtest::Member(o, name);
    return v != nullptr && (v->kind & KIND_MASK) == KIND_REAL ? v->real : -1.0;
}

} // namespace

TEST(InstanceTargets, WritesReachEveryActiveInstanceOfAnObjectAndItsDescendants)
{
    World world(kGame);
    // The second argument is the depth, and the lowest comes first in the active list. The
    // sleeping and the dead instance get -5 and -10, ahead of the others, so "all" has to step
    // over them to reach k at 0.
    CInstance* b = world.Create(0, 1.0f);
    CInstance* k = world.Create(1, 0.0f);
    CInstance* l = world.Create(2, 2.0f);
    CInstance* asleep = world.Create(1, -5.0f);
    asleep->SetDeactivated(true);
    CInstance* dead = world.Create(0, -10.0f);
    dead->m_instanceFlags |= INSTANCE_DEAD;
    vmtest::Value result;
    // Object 0 covers its child object too, so k gets the 5 as well as b, while l belongs to
    // neither.
    world.game.Run("write_base", &result.v);
    EXPECT_EQ(Score(b), 5.0);
    EXPECT_EQ(Score(k), 5.0);
    EXPECT_EQ(Score(l), -1.0);
    EXPECT_EQ(Score(asleep), -1.0);
    EXPECT_EQ(Score(dead), -1.0);

    // An instance id names that instance, deactivated or not.
    world.game.Run("write_id", &result.v);
    EXPECT_EQ(Score(k), 7.0);
    // 100003 is l, which has no score.
    EXPECT_EQ(world.game.RunError("read_id").rfind("Push :: Execution Error - Variable Get 100003.score(", 0),
              0u);
    world.game.Run("read_base", &result.v);
    ASSERT_NE(world.game.Global("result"), nullptr);
    // b holds 5 and k now holds 7, so the value tells which instance was read.
    EXPECT_EQ(world.game.Global("result")->real, 5.0); // the first instance of base
    // "all": the first active instance of the room (by depth) that is
    // neither destroyed nor deactivated.
    world.game.Run("read_all", &result.v);
    EXPECT_EQ(world.game.Global("result")->real, 7.0);

    // self and other are the instances the code runs for.
    world.game.Run("read_self_other", &result.v, k, b);
    ASSERT_NE(world.game.Global("from_self"), nullptr);
    ASSERT_NE(world.game.Global("from_other"), nullptr);
    EXPECT_EQ(world.game.Global("from_self")->real, 7.0);
    EXPECT_EQ(world.game.Global("from_other")->real, 5.0);
}

TEST(InstanceTargets, TargetsThatNameNoInstance)
{
    World world(kGame);
    world.Create(0);
    // The world holds one instance, of base, so object 2 exists by name but has none.
    EXPECT_EQ(world.game.RunError("write_lone"),
              "Unable to find any instance for object index '2' name 'lone_obj'");
    EXPECT_EQ(world.game.RunError("read_lone"),
              "Unable to find any instance for object index '2' name 'lone_obj'");
    // A destroyed instance's id: the write does nothing, without an error.
    CInstance* k = world.Create(1);
    k->m_instanceFlags |= INSTANCE_DEAD;
    EXPECT_EQ(world.game.RunError("write_id"), "");
    EXPECT_EQ(Score(k), -1.0);
    // No room: "all" names nothing.
    Run_Room = nullptr;
    EXPECT_EQ(world.game.RunError("read_all"),
              "Unable to find any instance for object index '-3' name '<undefined>'");
}

TEST(InstanceTargets, TheLookupsBehindThem)
{
    World world(kGame);
    CInstance* b = world.Create(0);
    CInstance* k = world.Create(1, -1.0f);
    ZrObjectBase* s = vmtest::NewStruct();
    // -1 gives the self passed in, -2 the other, -5 the global object, -3 the first active
    // instance, and -4 nothing. Self may be a plain struct.
    EXPECT_EQ(FindTargetInstance(s, b, -1), s);
    EXPECT_EQ(FindTargetInstance(s, b, -2), b);
    EXPECT_EQ(FindTargetInstance(s, b, -5), g_pGlobalObject);
    EXPECT_EQ(FindTargetInstance(s, b, -3), k); // first of the active list
    // The active list starts with k, a descendant of object 0, yet the lookup by object index
    // gives b, so it does not follow depth order.
    EXPECT_EQ(FindTargetInstance(s, b, 0), b);
    EXPECT_EQ(FindTargetInstance(s, b, 1), k);
    EXPECT_EQ(FindTargetInstance(s, b, 100002), k);
    EXPECT_EQ(FindTargetInstance(s, b, 2), nullptr);
    EXPECT_EQ(FindTargetInstance(s, b, -4), nullptr);

    EXPECT_EQ(Instance_GetId(k), 100002);
    // A struct has no instance id or object name, but further down it still counts as active.
    EXPECT_EQ(Instance_GetId(s), -1);
    EXPECT_STREQ(Instance_GetObjectName(k), "kid");
    EXPECT_EQ(Instance_GetObjectName(s), nullptr);
    EXPECT_STREQ(Variable_TargetTypeName(s, k, -2), "kid");
    EXPECT_TRUE(Instance_IsActive(b));
    EXPECT_TRUE(Instance_IsActive(s));
    b->SetDeactivated(true);
    EXPECT_FALSE(Instance_IsActive(b));
    k->m_instanceFlags |= INSTANCE_DEAD;
    EXPECT_FALSE(Instance_IsActive(k));
    // The visitor accepts everything, so the status comes from the target alone: a dead instance
    // is told apart from a missing room.
    EXPECT_EQ(Instance_VisitTarget(
                  100002, [](ZrObjectBase*, void*) { return true; }, nullptr),
              INSTANCE_TARGET_DESTROYED);
    Run_Room = nullptr;
    EXPECT_EQ(Instance_VisitTarget(
                  -3, [](ZrObjectBase*, void*) { return true; }, nullptr),
              INSTANCE_TARGET_NO_ROOM);
    s->Free(false);
}
