// Destroying several instances from code inside a try, with the first one's
// Destroy event, its Clean Up event or both throwing: the walk stops after
// that instance, which still gets its Clean Up and is dead; the handler
// catches the last value thrown; and nothing of the exception is left
// pending once the code has run. A removal or change whose events cannot
// start raises before it changes anything.
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_VM.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Run/Run_Command.h"
#include "TestSupport/TestGameCode.h"
#include "TestSupport/TestScopedValue.h"

#include <gtest/gtest.h>

using namespace objtest;

namespace
{

constexpr int32_t kVictim = 0;

void DestroyVictims(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // (The Destroy and Clean Up events run through a door, as instance_destroy's do.)
    const CodeDoor events;
    Instance_Destroy(SelfObject(self), SelfObject(other), kVictim, true);
}

// An event that traces its tag and then throws the tag when the global of
// that name is set.
std::string Event(const std::string& name, const std::string& tag)
{
    std::string code = TraceCode(name, tag);
    code.erase(code.rfind("    exit.i\nend\n"));
    return code + "    push.v global." + tag + "\n    push.e 0\n    set.i.v eq\n    bt @none\n    push.s \"" +
           tag + "\"\n    conv.s.v\n    call.i \"@@throw@@\" 1\n    popz.v\n@none:\n    exit.i\nend\n";
}

const std::string kSource = Event("victim_destroy", "destroy") + Event("victim_cleanup", "cleanup") + R"(
object victim
    event destroy 0 victim_destroy
    event cleanup 0 victim_cleanup
end

code run
    local e
)" +
                            gamesrc::TryCatch("    call.i destroy_victims 0\n    popz.v\n",
                                              "    push.v local.e\n    pop.v.v global.caught\n") +
                            "    exit.i\nend\n";

} // namespace

TEST(InstanceRemoval, AnExceptionOutOfAnEventStopsTheWalkAfterThatInstanceIsRemovedWhole)
{
    struct Case
    {
        bool destroyThrows, cleanUpThrows;
        std::vector<std::string> traced;
        const char* caught; // null: nothing caught
        int dead;
    };
    const Case cases[] = {
        {false, false, {"destroy", "cleanup", "destroy", "cleanup", "destroy", "cleanup"}, nullptr, 3},
        {true, false, {"destroy", "cleanup"}, "destroy", 1},
        {false, true, {"destroy", "cleanup"}, "cleanup", 1},
        // The Clean Up's value takes the place of the Destroy's.
        {true, true, {"destroy", "cleanup"}, "cleanup", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "destroy throws " << c.destroyThrows << ", clean up throws " << c.cleanUpThrows);
        vmtest::GameOptions options;
        options.languageBuiltins = true;
        options.builtins.push_back({"destroy_victims", DestroyVictims, 0});
        World world(kSource, options);
        CInstance* victims[3] = {world.Create(kVictim), world.Create(kVictim), world.Create(kVictim)};
        vmtest::SetMember(g_pGlobalObject, "destroy", vmtest::Real(c.destroyThrows ? 1 : 0));
        vmtest::SetMember(g_pGlobalObject, "cleanup", vmtest::Real(c.cleanUpThrows ? 1 : 0));

        EXPECT_EQ(world.game.RunError("run"), "");
        EXPECT_EQ(TraceTags(), c.traced);
        const RValue* caught = world.game.Global("caught");
        if (c.caught == nullptr)
            EXPECT_TRUE(caught == nullptr || (caught->kind & KIND_MASK) != KIND_STRING);
        else
        {
            ASSERT_TRUE(caught != nullptr && (caught->kind & KIND_MASK) == KIND_STRING);
            EXPECT_STREQ(caught->str->Text(), c.caught);
        }
        int dead = 0;
        for (const CInstance* victim : victims)
            dead += (victim->m_instanceFlags & INSTANCE_DEAD) != 0 ? 1 : 0;
        EXPECT_EQ(dead, c.dead);
        EXPECT_EQ(victims[0]->m_instanceFlags & INSTANCE_DEAD, INSTANCE_DEAD);
        EXPECT_FALSE(JS_LeavingForHandler());
        EXPECT_FALSE(JS_ExceptionInFlight());
    }
}

namespace
{

constexpr int32_t kHeir = 1;
constexpr char kNestingFailure[] =
    "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting";

CInstance* g_Target = nullptr;

void DestroyTarget(RValue&, CInstance*, CInstance*, int, RValue*)
{
    const CodeDoor events;
    Command_Destroy(g_Target);
}

void RemoveTarget(RValue&, CInstance* self, CInstance* other, int, RValue*)
{
    const CodeDoor events;
    Instance_Destroy(SelfObject(self), SelfObject(other), g_Target->m_id, false);
}

void ChangeTarget(RValue&, CInstance*, CInstance*, int, RValue*)
{
    const CodeDoor events;
    Command_ChangeInstance(g_Target, kHeir, true);
}

// What each way does to the instance: its events, in order, and whether it
// is dead or an heir afterwards.
const std::string kStartSource =
    TraceCode("victim_destroy", "destroy") + TraceCode("victim_cleanup", "cleanup") +
    TraceCode("heir_create", "create") + R"(
object victim
    event destroy 0 victim_destroy
    event cleanup 0 victim_cleanup
end
object heir
    event create 0 heir_create
end
code run
    local e
    push.s ""
    pop.v.s global.caught
)" +
    gamesrc::TryCatch("    call.i way 0\n    popz.v\n",
                      "    push.v local.e\n    push.v stack.message\n    pop.v.v global.caught\n") +
    "    exit.i\nend\n";

} // namespace

// A removal or change asked for inside the 32nd nested event, whose events
// would be the 33rd: the nesting failure reaches the try around the call
// before anything has changed (the instance alive, its own object, not
// being destroyed, its Clean Up still owed); asked for again less deep, it
// is made whole, each event once.
TEST(InstanceRemoval, ARemovalOrChangeWhoseEventsCannotStartLeavesTheInstanceAsItWas)
{
    struct Case
    {
        const char* name;
        BuiltinFn way;
        std::vector<std::string> traced;
        bool dead;
    };
    const Case cases[] = {
        {"instance_destroy", DestroyTarget, {"destroy", "cleanup"}, true},
        {"instance_destroy without its event", RemoveTarget, {"cleanup"}, true},
        {"instance_change", ChangeTarget, {"destroy", "cleanup", "create"}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vmtest::GameOptions options;
        options.languageBuiltins = true;
        options.builtins.push_back({"way", c.way, 0});
        World world(kStartSource, options);
        g_Target = world.Create(kVictim);
        {
            ScopedValue<int32_t> nesting(g_EventNesting, EVENT_NESTING_LIMIT);
            EXPECT_EQ(world.game.RunError("run"), "");
        }
        const RValue* caught = world.game.Global("caught");
        ASSERT_TRUE(caught != nullptr && (caught->kind & KIND_MASK) == KIND_STRING);
        EXPECT_STREQ(caught->str->Text(), kNestingFailure);
        EXPECT_TRUE(TraceTags().empty());
        EXPECT_EQ(g_Target->m_objectIndex, kVictim);
        EXPECT_EQ(
            g_Target->m_instanceFlags & (INSTANCE_DEAD | INSTANCE_BEING_DESTROYED | INSTANCE_CLEANED_UP), 0u);
        EXPECT_EQ(g_EventNesting, 0);

        // One level less deep, as the 32nd event.
        {
            ScopedValue<int32_t> nesting(g_EventNesting, EVENT_NESTING_LIMIT - 1);
            EXPECT_EQ(world.game.RunError("run"), "");
        }
        caught = world.game.Global("caught");
        ASSERT_TRUE(caught != nullptr && (caught->kind & KIND_MASK) == KIND_STRING);
        EXPECT_STREQ(caught->str->Text(), "");
        EXPECT_EQ(TraceTags(), c.traced);
        EXPECT_EQ((g_Target->m_instanceFlags & INSTANCE_DEAD) != 0, c.dead);
        EXPECT_EQ(g_Target->m_objectIndex, c.dead ? kVictim : kHeir);
        // The heir's life owes its own Clean Up.
        if (!c.dead)
        {
            EXPECT_EQ(g_Target->m_instanceFlags & INSTANCE_CLEANED_UP, 0u);
        }
        EXPECT_FALSE(JS_LeavingForHandler());
        EXPECT_FALSE(JS_ExceptionInFlight());
        Traces().clear();
    }
}
